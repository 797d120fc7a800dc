#include "converter/isal.h"

#include <dlfcn.h>

// The library the build's libisal-dev links to; its soname is the ABI the
// declarations in igzip_lib.h describe.
static constexpr const char* isal_soname = "libisal.so.2";

namespace {

// The process's one copy: loading is a fact about the process, not about
// an image, and it happens once.
struct Loaded {
    bool tried = false;
    bool ok = false;
    IsalCalls calls{};
};

Loaded& loaded()
{
    static Loaded state;
    return state;
}

template <class Function>
bool bind(void* library, const char* name, Function*& to)
{
    to = reinterpret_cast<Function*>(dlsym(library, name));
    return to != nullptr;
}

}  // namespace

const IsalCalls* isal_calls()
{
    Loaded& state = loaded();
    if (!state.tried) {
        state.tried = true;
        void* library = dlopen(isal_soname, RTLD_LAZY | RTLD_LOCAL);
        IsalCalls& c = state.calls;
        state.ok = library && bind(library, "isal_inflate_init", c.inflate_init) &&
                   bind(library, "isal_inflate_reset", c.inflate_reset) &&
                   bind(library, "isal_inflate_set_dict", c.inflate_set_dict) &&
                   bind(library, "isal_inflate", c.inflate) &&
                   bind(library, "crc32_gzip_refl", c.crc32);
    }
    return state.ok ? &state.calls : nullptr;
}

const IsalCalls* isal_calls_if_loaded()
{
    const Loaded& state = loaded();
    return state.ok ? &state.calls : nullptr;
}
