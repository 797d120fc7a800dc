// The gamma entries' code built for AVX2. Only the code below the pragma
// is: the headers' code, which other files share, stays the baseline's.
#include <bit>
#include <cstdint>
#include <cstring>

#include "anymap/cpu.h"
#include "converter/arithmetic.h"

#if ANYMAP_CPU_X86
#pragma GCC push_options
#pragma GCC target("avx2")
#include "converter/gamma_entries_code.h"
#pragma GCC pop_options

const GammaEntriesPath gamma_entries_avx2 = {"avx2", entries_from, entries_of_values};
#endif
