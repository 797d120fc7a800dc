// The portable twin of the gamma entries, and the one place that picks a
// twin: AVX2's where the processor runs it.
#include "converter/gamma_entries_code.h"

#include "anymap/cpu.h"

const GammaEntriesPath gamma_entries_portable = {"portable", entries_from, entries_of_values};

const GammaEntriesPath& gamma_entries_path()
{
#if ANYMAP_CPU_X86
    if (cpu_features().avx2)
        return gamma_entries_avx2;
#endif
    return gamma_entries_portable;
}

void gamma_entries(unsigned first, unsigned count, unsigned maxval, double total_gamma,
                   std::uint16_t* entries)
{
    gamma_entries_path().entries(first, count, maxval, total_gamma, entries);
}

void gamma_entries_of(const std::uint16_t* values, unsigned count, unsigned maxval,
                      double total_gamma, std::uint16_t* entries)
{
    gamma_entries_path().entries_of(values, count, maxval, total_gamma, entries);
}
