// What the processor offers hand-written vector code, asked of cpuid once:
// the one place that asks, for the row kernels and for the family's tools.
// Internal to the project's sources: this header is not installed.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ANYMAP_CPU_X86 1
#else
#define ANYMAP_CPU_X86 0
#endif

struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;       // with the operating system saving the ymm registers
    bool bmi2 = false;
    bool slow_pdep = false;  // AMD families 15h and 17h run pdep in microcode
};

// All false on other processors than x86.
const CpuFeatures& cpu_features();
