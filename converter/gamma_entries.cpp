// Gamma table entries without pow, for the 65,536-entry tables of wide
// samples, where pow for every entry would cost a 16-bit icon several
// times its whole conversion: an approximation decides nearly every entry,
// and the arithmetic of record the few it cannot. The loops are
// whole-word integer and double steps without branches, so that the
// compiler runs them several entries at a time (see CMakeLists.txt for the
// vectorizer's options). Nothing here fuses a multiply and an add.
//
// Why every entry has gamma_entry's bits, for every maxval up to 65535 and
// every exponent g from 1/64 to 64 (other exponents, and g = 1, go to the
// arithmetic of record or to the exact scaled base whole):
// - Each entry is the truncation of an approximate scaled power; it is
//   kept only where that lies more than 2^-20 (the screen) above an
//   integer and more than 2^-20 below the next, and gamma_entry decides
//   every other entry. So an entry can only differ where the
//   approximation is 2^-20 or more away from gamma_entry's scaled power.
// - Logarithm and power: for a base x = i / maxval of at least 2^-16, only
//   z = g * log2(x) in [-60, 0] needs 2^z: below it the entry is 0 whatever
//   the rounding. log2 comes within 2^-48 (absolute; |log2 x| is at most
//   16), so z within 64 * 2^-48 + 60 * 2^-53 < 2^-41.9, and 2^z within
//   2^-50 relative. With pow within one unit (2^-52) and x within 2^-51 of
//   gamma_base, the power is within 2^-41 of pow's result relative.
// - Runs: from an entry i0 on, the power of i0 + d is that of i0 times
//   (1 + u)^g, u = d / i0, whose binomial series to u^5 leaves
//   |C(g, 6)| u^6 (1 + u)^max(0, g - 6). A run is as long as keeps u within
//   reach, where that rest is at most 2^-45 relative (series_runs): such an
//   entry stays within 2^-40.8 of pow's result relative.
// - Either way the scaled power, at most 65535 = 2^16, is within
//   2^16 * 2^-40.8 < 2^-24 of pow's times maxval: far inside the screen.
// The tests hold whole tables at a spread of exponents and maxvals, the
// ends of the range among them, to gamma_entry.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "converter/arithmetic.h"

namespace {

constexpr double screen = 0x1p-20;

double double_of(std::uint64_t bits)
{
    return std::bit_cast<double>(bits);
}

std::uint64_t bits_of(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

// x = 2^e * m with m in [sqrt(1/2), sqrt(2)); ln(m) = 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| < 0.1716, summed to s^17: the rest is below
// 2^-50 of the sum. e is carried with 2048 added, to shift it out without
// sign.
// Inlined, or the loops below cannot run several entries at a time.
[[gnu::always_inline]] inline double approximate_log2(double x)
{
    constexpr std::uint64_t root_half = std::bit_cast<std::uint64_t>(0.70710678118654752440);
    constexpr std::uint64_t bias = std::uint64_t(2048) << 52;
    const std::uint64_t bits = bits_of(x);
    const std::uint64_t biased_e = (bits - root_half + bias) >> 52;
    const double m = double_of(bits - (biased_e << 52) + (std::uint64_t(1) << 63));
    // 2^52 + biased_e, less 2^52 + 2048.
    const double e = double_of(0x4330000000000000u | biased_e) - (0x1p52 + 2048);
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    // In Estrin's order, for a shorter chain of dependent steps.
    const double s4 = s2 * s2;
    const double s8 = s4 * s4;
    const double sum = ((1.0 + 1.0 / 3 * s2) + (1.0 / 5 + 1.0 / 7 * s2) * s4) +
                       ((1.0 / 9 + 1.0 / 11 * s2) + (1.0 / 13 + 1.0 / 15 * s2) * s4) * s8 +
                       1.0 / 17 * (s8 * s8);
    constexpr double two_over_ln2 = 0x1.71547652b82fep+1;
    return e + s * two_over_ln2 * sum;
}

// 2^z for z in [-60, 0]: 2^n * 2^r with n the nearest integer and r in
// [-1/2, 1/2], whose Taylor series to r^12 leaves less than 2^-51. n comes
// out of the low bits of z + 1.5 * 2^52.
[[gnu::always_inline]] inline double approximate_exp2(double z)
{
    constexpr double shifter = 0x1.8p52;
    const double shifted = z + shifter;
    const double r = z - (shifted - shifter);
    // The coefficients are (ln 2)^k / k!, rounded to doubles, summed in
    // Estrin's order.
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double low = (1.0 + 0x1.62e42fefa39efp-1 * r) +
                       (0x1.ebfbdff82c58fp-3 + 0x1.c6b08d704a0c0p-5 * r) * r2;
    const double middle = (0x1.3b2ab6fba4e77p-7 + 0x1.5d87fe78a6731p-10 * r) +
                          (0x1.430912f86c787p-13 + 0x1.ffcbfc588b0c7p-17 * r) * r2;
    const double high = (0x1.62c0223a5c824p-20 + 0x1.b5253d395e7c4p-24 * r) +
                        (0x1.e4cf5158b8ecap-28 + 0x1.e8cac7351bb25p-32 * r) * r2;
    const double sum = (low + middle * r4) + (high + 0x1.c3bd650fc2986p-36 * r4) * r8;
    const std::uint64_t n = bits_of(shifted) - bits_of(shifter);
    return sum * double_of((n + 1023) << 52);
}

// The approximate power of i / maxval on the maxval scale, for an i of at
// least 1, given inverse = 1 / maxval and top = maxval. Below z = -60 the
// entry is 0; -61 keeps 2^z in range and says so.
[[gnu::always_inline]] inline double approximate_scaled(int i, double inverse,
                                                        double total_gamma, double top)
{
    const double z = total_gamma * approximate_log2(double(i) * inverse);
    return approximate_exp2(z < -60 ? -61.0 : z) * top;
}

constexpr unsigned block = 256;

// The entries of values value(start) to value(start + size - 1), at most a
// block, from their approximate scaled powers: the truncation wherever it
// is sure, the arithmetic of record elsewhere.
template <typename Values>
void screen_block(Values value, unsigned start, unsigned size, const double* scaled,
                  bool zeros, unsigned maxval, double total_gamma, std::uint16_t* out)
{
    // One word a lane, as wide as a double, so that every step of the
    // loop below runs in the same number of lanes.
    std::int64_t undecided[block];
    for (unsigned k = 0; k < size; ++k) {
        const int whole = int(scaled[k]);
        const double fraction = scaled[k] - double(whole);
        // The power is never negative, so a scaled value just above 0 is 0.
        const bool decided = (fraction > screen || whole == 0) && fraction < 1 - screen;
        out[k] = std::uint16_t(whole);
        undecided[k] = std::int64_t(!decided);
    }
    // Most blocks have no entry left to decide.
    std::int64_t left = zeros;
    for (unsigned k = 0; k < size; ++k)
        left |= undecided[k];
    if (!left)
        return;
    for (unsigned k = 0; k < size; ++k) {
        const unsigned i = value(start + k);
        if (!undecided[k] && i != 0)
            continue;
        // pow(+0, y) is +0 for every y > 0, pow(1, y) is 1 for every y.
        out[k] = i == 0         ? 0
                 : i >= maxval ? std::uint16_t(maxval)
                               : gamma_entry(i, maxval, total_gamma);
    }
}

bool exponent_covered(double total_gamma)
{
    return total_gamma >= 1.0 / 64 && total_gamma <= 64;
}

// The entries of the values value(0) to value(count - 1), each from its own
// logarithm.
template <typename Values>
void entries_of(Values value, unsigned count, unsigned maxval, double total_gamma,
                std::uint16_t* entries)
{
    // Every entry of an exponent of 1 lies at or just below an integer,
    // where the screen would leave them all to pow; but pow(x, 1) is x,
    // the C library's pow being within 0.52 units of the exact power, so
    // the scaled base alone gives them.
    if (total_gamma == 1.0) {
        for (unsigned k = 0; k < count; ++k)
            entries[k] = gamma_scaled(gamma_base(value(k), maxval), maxval);
        return;
    }
    if (!exponent_covered(total_gamma)) {
        for (unsigned k = 0; k < count; ++k)
            entries[k] = gamma_entry(value(k), maxval, total_gamma);
        return;
    }
    const double inverse = 1.0 / double(maxval);
    const double top = double(maxval);
    // 0 has no logarithm: it stands in as 1, and the screen sets its entry.
    int bases[block];
    double scaled[block];
    for (unsigned start = 0; start < count; start += block) {
        const unsigned size = count - start < block ? count - start : block;
        // The least value, to tell whether 0 is among them. Indexed in
        // size_t, which cannot wrap, or the compiler leaves this loop to
        // one value at a time.
        int least = 1;
        for (std::size_t k = 0; k < size; ++k) {
            const int i = int(value(std::size_t(start) + k));
            least = i < least ? i : least;
            bases[k] = i > 1 ? i : 1;
        }
        const bool zeros = least == 0;
        for (unsigned k = 0; k < size; ++k)
            scaled[k] = approximate_scaled(bases[k], inverse, total_gamma, top);
        screen_block(value, start, size, scaled, zeros, maxval, total_gamma, entries + start);
    }
}

// Runs of consecutive entries from one power each, by the binomial series
// of the comment above.
struct SeriesRuns {
    double reach;     // the largest u a run may take
    unsigned start;   // the first entry worth a run of 16 or more
};

SeriesRuns series_runs(double total_gamma)
{
    double c6 = total_gamma;
    for (int k = 1; k < 6; ++k)
        c6 *= total_gamma - k;
    c6 = (c6 < 0 ? -c6 : c6) / 720;
    // C(g, 6) u^6 at most (0.95^6) 2^-46; (1 + u)^g at most 2 while g u is
    // at most 0.69; and at most an eighth, where C(g, 6) vanishes or nearly.
    double reach = 0.125;
    if (c6 > 0x1p-46)
        reach = 0.95 * approximate_exp2((-46 - approximate_log2(c6)) / 6);
    if (reach > 0.125)
        reach = 0.125;
    if (reach > 0.69 / total_gamma)
        reach = 0.69 / total_gamma;
    const double first = 15 / reach;
    return {reach, first < 1024 ? 1024u : first > 65536 ? 65536u : unsigned(first) + 1};
}

void entries_from(unsigned first, unsigned count, unsigned maxval, double total_gamma,
                  std::uint16_t* entries)
{
    const auto consecutive = [first](std::size_t k) { return first + unsigned(k); };
    // A few entries, or entries near 0, each from its own logarithm.
    if (!exponent_covered(total_gamma) || total_gamma == 1.0 || count < 64 ||
        first + count <= 1024) {
        entries_of(consecutive, count, maxval, total_gamma, entries);
        return;
    }
    const SeriesRuns runs = series_runs(total_gamma);
    const double inverse = 1.0 / double(maxval);
    const double top = double(maxval);
    const unsigned end = first + count;
    unsigned i = first;
    if (i < runs.start) {
        const unsigned direct = (end < runs.start ? end : runs.start) - i;
        entries_of(consecutive, direct, maxval, total_gamma, entries);
        i += direct;
    }
    double scaled[block];
    while (i < end) {
        unsigned size = unsigned(runs.reach * double(i)) + 1;
        if (size > block)
            size = block;
        if (size > end - i)
            size = end - i;
        // The terms of the series on the maxval scale: a_k = a_(k-1)
        // (g - k + 1) / (k i0).
        double term[6];
        term[0] = approximate_scaled(int(i), inverse, total_gamma, top);
        for (int k = 1; k < 6; ++k)
            term[k] = term[k - 1] * (total_gamma - (k - 1)) / (k * double(i));
        for (unsigned d = 0; d < size; ++d) {
            const double step = double(int(d));
            scaled[d] =
                ((((term[5] * step + term[4]) * step + term[3]) * step + term[2]) * step +
                 term[1]) * step + term[0];
        }
        screen_block(consecutive, i - first, size, scaled, false, maxval, total_gamma,
                     entries + (i - first));
        i += size;
    }
}

}  // namespace

void gamma_entries(unsigned first, unsigned count, unsigned maxval, double total_gamma,
                   std::uint16_t* entries)
{
    entries_from(first, count, maxval, total_gamma, entries);
}
