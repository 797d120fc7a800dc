// The one place that picks the row kernels: the best instruction set this
// processor has, unless ANYMAP_ROW_PATH names another, so that tests and
// benchmarks can run every path on one machine.
#include "anymap/rows.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

bool rows_path_supported(RowPath path)
{
    switch (path) {
    case RowPath::Portable:
        return true;
    case RowPath::Ssse3:
        return cpu_features().ssse3;
    case RowPath::Avx2:
        return cpu_features().avx2 && cpu_features().bmi2;
    }
    return false;
}

static RowPath best_path()
{
    if (rows_path_supported(RowPath::Avx2))
        return RowPath::Avx2;
    if (rows_path_supported(RowPath::Ssse3))
        return RowPath::Ssse3;
    return RowPath::Portable;
}

const RowKernels& rows_kernels_of(RowPath path)
{
#if ANYMAP_ROWS_X86
    if (path == RowPath::Avx2)
        return rows_avx2;
    if (path == RowPath::Ssse3)
        return rows_ssse3;
#else
    (void)path;
#endif
    return rows_portable;
}

// The path ANYMAP_ROW_PATH names, if the processor runs it; otherwise the
// best one it runs. An unknown name is no error: the variable only steers
// which kernels give the same bytes.
static RowPath chosen_path()
{
    const char* name = std::getenv("ANYMAP_ROW_PATH");
    RowPath path = best_path();
    if (!name)
        return path;
    if (std::strcmp(name, "portable") == 0)
        return RowPath::Portable;
    if (std::strcmp(name, "ssse3") == 0 && rows_path_supported(RowPath::Ssse3))
        return RowPath::Ssse3;
    return path;
}

static RowKernels choose()
{
    RowPath path = chosen_path();
    RowKernels kernels = rows_kernels_of(path);
#if ANYMAP_ROWS_X86
    // The AVX2 bitmap packer leans on pdep, one fast instruction on Intel
    // processors and on AMD from family 19h on; the earlier AMD families
    // with BMI2 run it in microcode, slower than the SSSE3 packer. A path
    // named in the environment is run as it is.
    bool named = std::getenv("ANYMAP_ROW_PATH") != nullptr;
    if (path == RowPath::Avx2 && !named && cpu_features().slow_pdep)
        kernels.pack_black = rows_ssse3.pack_black;
#endif
    return kernels;
}

static RowKernels chosen_kernels;
static pthread_once_t kernels_chosen = PTHREAD_ONCE_INIT;

const RowKernels& rows_kernels()
{
    pthread_once(&kernels_chosen, [] { chosen_kernels = choose(); });
    return chosen_kernels;
}
