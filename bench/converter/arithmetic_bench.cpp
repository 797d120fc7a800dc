// The cost of filling the converter's tables through the arithmetic of
// record: the Mix table (256 x 256 blends at maxval 255) and gamma tables,
// through the twin the build chose and through the portable one, and the
// gamma tables the converter fills, whole or for a list of values, through
// the approximation that gives the same bits. Built for arm64 too, where
// the portable twin is the only one, and run under qemu.
#include "converter/arithmetic.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using MixFunction = std::uint16_t (*)(unsigned, unsigned, unsigned, unsigned);
using GammaFunction = std::uint16_t (*)(unsigned, unsigned, double);

static void fill_mix_table(benchmark::State& state, MixFunction mix)
{
    std::vector<std::uint16_t> table(256 * 256);
    for (auto _ : state) {
        for (unsigned alpha = 0; alpha < 256; ++alpha)
            for (unsigned value = 0; value < 256; ++value)
                table[alpha * 256 + value] = mix(value, alpha, 200, 255);
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

static void fill_gamma_table(benchmark::State& state, GammaFunction gamma)
{
    const auto maxval = unsigned(state.range(0));
    const double total_gamma = total_gamma_of(true, 0.45455f, 2.2f);
    std::vector<std::uint16_t> table(maxval + 1);
    for (auto _ : state) {
        for (unsigned i = 0; i <= maxval; ++i)
            table[i] = gamma(i, maxval, total_gamma);
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(state.iterations() * (maxval + 1));
}

// A display gamma of 2.2 over an image without a gamma of its own.
static void fill_gamma_entries(benchmark::State& state)
{
    const auto maxval = unsigned(state.range(0));
    const double total_gamma = total_gamma_of(false, 1.0f, 2.2f);
    std::vector<std::uint16_t> table(maxval + 1);
    for (auto _ : state) {
        gamma_entries(0, maxval + 1, maxval, total_gamma, table.data());
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(state.iterations() * (maxval + 1));
}

BENCHMARK_CAPTURE(fill_mix_table, chosen, mix_component);
BENCHMARK_CAPTURE(fill_mix_table, portable, mix_component_portable);
BENCHMARK_CAPTURE(fill_gamma_table, chosen, gamma_entry)->Arg(255)->Arg(65535);
BENCHMARK_CAPTURE(fill_gamma_table, portable, gamma_entry_portable)->Arg(255)->Arg(65535);
BENCHMARK(fill_gamma_entries)->Arg(255)->Arg(65535);

BENCHMARK_MAIN();
