// ISA-L, loaded when an image first needs it. Linking it would cost every
// run its loading (about 90 us here, a tenth of converting an icon), and
// most runs that convert small files never inflate with it. Where the
// library is missing the fast path is simply not taken.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstdint>

struct IsalCalls {
    void (*inflate_init)(inflate_state*);
    void (*inflate_reset)(inflate_state*);
    int (*inflate_set_dict)(inflate_state*, std::uint8_t*, std::uint32_t);
    int (*inflate)(inflate_state*);
    std::uint32_t (*crc32)(std::uint32_t, const unsigned char*, std::uint64_t);
};

// The calls, the library loaded at the first request; nullptr where it
// cannot be loaded (then every later request says the same).
const IsalCalls* isal_calls();

// ISA-L's calls where it has been loaded already, else nullptr; loads
// nothing.
const IsalCalls* isal_calls_if_loaded();
