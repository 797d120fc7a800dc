// cpuid, asked once. The compiler's own feature checks would bring in a
// start-up routine that every run of a tool pays for, vector code or not.
#include "anymap/cpu.h"

#include <pthread.h>

#if ANYMAP_CPU_X86
#include <cpuid.h>

// Builds the feature flags from cpuid leaves 0, 1 and 7, leaving false whatever the processor
// cannot report. Callers share one static copy, filled under pthread_once, so threads racing on
// the first call wait until it is complete.
static CpuFeatures asked_features()
{
    CpuFeatures features;
    unsigned top, vendor_b, vendor_c, vendor_d;
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &top, &vendor_b, &vendor_c, &vendor_d) || top < 1)
        return features;
    __cpuid(1, a, b, c, d);
    features.ssse3 = (c & bit_SSSE3) != 0;
    const unsigned base_family = (a >> 8) & 0xF;
    // The extended family counts only when the base field is full: 0xF + 8 gives 0x17.
    const unsigned family = base_family == 0xF ? base_family + ((a >> 20) & 0xFF) : base_family;
    bool ymm_saved = false;
    // Without OSXSAVE, xgetbv raises an invalid-opcode fault.
    if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
        unsigned xcr0_low, xcr0_high;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        // Bits 1 and 2 are the xmm and ymm state; AVX needs both.
        ymm_saved = (xcr0_low & 6) == 6;
    }
    if (ymm_saved && top >= 7) {
        // Overwrites a to d, so leaf 1's values must be used before this.
        __cpuid_count(7, 0, a, b, c, d);
        features.avx2 = (b & bit_AVX2) != 0;
        features.bmi2 = (b & bit_BMI2) != 0;
    }
    const bool amd = vendor_b == signature_AMD_ebx && vendor_c == signature_AMD_ecx &&
                     vendor_d == signature_AMD_edx;
    features.slow_pdep = amd && (family == 0x15 || family == 0x17);
    return features;
}
#else
static CpuFeatures asked_features()
{
    return CpuFeatures{};
}
#endif

static CpuFeatures known_features;
static pthread_once_t features_known = PTHREAD_ONCE_INIT;

const CpuFeatures& cpu_features()
{
    pthread_once(&features_known, [] { known_features = asked_features(); });
    return known_features;
}
