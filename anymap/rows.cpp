// The one place that picks the row kernels: the best instruction set this
// processor has, unless ANYMAP_ROW_PATH names another, so that tests and
// benchmarks can run every path on one machine.
#include "anymap/rows.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#if ANYMAP_ROWS_X86
#include <cpuid.h>

// What the processor offers the kernels, asked of cpuid itself: the
// compiler's own feature checks would bring in a start-up routine that
// every run of a tool pays for, kernels or not.
struct X86Features {
    bool ssse3 = false;
    bool avx2_bmi2 = false;  // with the operating system saving the ymm registers
    bool slow_pdep = false;  // AMD families 15h and 17h run pdep in microcode
};

static X86Features x86_features()
{
    X86Features features;
    unsigned top, vendor_b, vendor_c, vendor_d;
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &top, &vendor_b, &vendor_c, &vendor_d) || top < 1)
        return features;
    __cpuid(1, a, b, c, d);
    features.ssse3 = (c & bit_SSSE3) != 0;
    const unsigned base_family = (a >> 8) & 0xF;
    const unsigned family = base_family == 0xF ? base_family + ((a >> 20) & 0xFF) : base_family;
    bool ymm_saved = false;
    if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
        unsigned xcr0_low, xcr0_high;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        ymm_saved = (xcr0_low & 6) == 6;
    }
    if (ymm_saved && top >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        features.avx2_bmi2 = (b & bit_AVX2) && (b & bit_BMI2);
    }
    const bool amd = vendor_b == signature_AMD_ebx && vendor_c == signature_AMD_ecx &&
                     vendor_d == signature_AMD_edx;
    features.slow_pdep = amd && (family == 0x15 || family == 0x17);
    return features;
}

static X86Features known_features;
static pthread_once_t features_known = PTHREAD_ONCE_INIT;

static const X86Features& features()
{
    pthread_once(&features_known, [] { known_features = x86_features(); });
    return known_features;
}
#endif

bool rows_path_supported(RowPath path)
{
    switch (path) {
    case RowPath::Portable:
        return true;
    case RowPath::Ssse3:
#if ANYMAP_ROWS_X86
        return features().ssse3;
#else
        return false;
#endif
    case RowPath::Avx2:
#if ANYMAP_ROWS_X86
        return features().avx2_bmi2;
#else
        return false;
#endif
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
    if (path == RowPath::Avx2 && !named && features().slow_pdep)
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
