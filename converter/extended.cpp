// Binary floating point with a 64-bit significand in plain integers. Each
// operation forms its exact result, or enough of it to round correctly, in
// a 128-bit integer, then rounds once to 64 bits.
#include "converter/extended.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

// GCC and Clang have a 128-bit integer on every 64-bit target; __extension__
// keeps -Wpedantic quiet about it.
__extension__ typedef unsigned __int128 Wide;

static constexpr Extended extended_zero = {0, 0, false};

static int bit_width_of(Wide value)
{
    const auto high = std::uint64_t(value >> 64);
    if (high != 0)
        return 128 - std::countl_zero(high);
    return 64 - std::countl_zero(std::uint64_t(value));
}

// Rounds (magnitude + f) * 2^exponent to 64 bits, where 0 <= f < 1 and
// more_below says whether f is above 0. The bits dropped from magnitude,
// read as a fraction of the last kept bit, decide: above one half rounds
// up, below rounds down, exactly one half (more_below false) rounds to the
// even neighbour, and one half with more below is above one half. Callers
// never pass more_below with a magnitude of 64 bits or fewer: there the
// result is exact.
static Extended round_wide(Wide magnitude, long exponent, bool more_below, bool negative)
{
    if (magnitude == 0)
        return extended_zero;
    const int width = bit_width_of(magnitude);
    if (width <= 64)
        return Extended{std::uint64_t(magnitude) << (64 - width),
                        int(exponent - (64 - width)), negative};
    const int drop = width - 64;
    auto kept = std::uint64_t(magnitude >> drop);
    const Wide rest = magnitude & ((Wide(1) << drop) - 1);
    const Wide half = Wide(1) << (drop - 1);
    exponent += drop;
    if (rest > half || (rest == half && (more_below || (kept & 1) != 0))) {
        ++kept;
        // All ones rounded up: the carry leaves the significand.
        if (kept == 0) {
            kept = std::uint64_t(1) << 63;
            ++exponent;
        }
    }
    return Extended{kept, int(exponent), negative};
}

Extended extended_from_integer(std::uint64_t value)
{
    if (value == 0)
        return extended_zero;
    const int shift = std::countl_zero(value);
    return Extended{value << shift, -shift, false};
}

Extended extended_from_double(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const auto field = int(bits >> 52 & 0x7FF);
    std::uint64_t fraction = bits & ((std::uint64_t(1) << 52) - 1);
    int exponent = -1074;  // a subnormal's last bit, and the smallest normal's
    if (field != 0) {
        fraction |= std::uint64_t(1) << 52;
        exponent = field - 1075;
    }
    if (fraction == 0)
        return extended_zero;
    const int shift = std::countl_zero(fraction);
    return Extended{fraction << shift, exponent - shift, negative};
}

Extended extended_add(Extended a, Extended b)
{
    if (b.significand == 0)
        return a;
    if (a.significand == 0)
        return b;
    // a is the larger in magnitude; both significands have bit 63 set.
    if (b.exponent > a.exponent || (b.exponent == a.exponent && b.significand > a.significand))
        std::swap(a, b);
    // 63 spare bits below a's significand hold b's bits exactly when the
    // two are at most 63 places apart. Further apart, the sum or difference
    // has at least 126 bits, and b's bits below those 63 only tell that
    // something was there.
    const long distance = long(a.exponent) - b.exponent;
    const Wide big = Wide(a.significand) << 63;
    Wide small = 0;
    bool lost = true;
    if (distance < 127) {
        const Wide shifted = Wide(b.significand) << 63;
        small = shifted >> distance;
        lost = (shifted & ((Wide(1) << distance) - 1)) != 0;
    }
    const long exponent = long(a.exponent) - 63;
    if (a.negative == b.negative)
        return round_wide(big + small, exponent, lost, a.negative);
    if (big == small)
        return extended_zero;
    // When bits of b were lost, b is a little more than small: take one
    // unit more off and carry what is left of that unit as more_below.
    return round_wide(big - small - (lost ? 1 : 0), exponent, lost, a.negative);
}

Extended extended_subtract(Extended a, Extended b)
{
    b.negative = !b.negative;
    return extended_add(a, b);
}

Extended extended_multiply(Extended a, Extended b)
{
    if (a.significand == 0 || b.significand == 0)
        return extended_zero;
    // The 128-bit product is exact.
    return round_wide(Wide(a.significand) * b.significand, long(a.exponent) + b.exponent, false,
                      a.negative != b.negative);
}

Extended extended_divide(Extended dividend, Extended divisor)
{
    if (dividend.significand == 0)
        return extended_zero;
    // Both significands lie in [2^63, 2^64), so this quotient lies in
    // (2^63, 2^65): possibly 64 bits and no bit to round on. Two more bits
    // from the remainder give at least 66, and the final remainder says
    // whether anything is left below them.
    const Wide numerator = Wide(dividend.significand) << 64;
    Wide quotient = numerator / divisor.significand;
    const Wide remainder = (numerator % divisor.significand) << 2;
    quotient = quotient << 2 | remainder / divisor.significand;
    const bool more_below = remainder % divisor.significand != 0;
    return round_wide(quotient, long(dividend.exponent) - divisor.exponent - 66, more_below,
                      dividend.negative != divisor.negative);
}

double extended_to_double(Extended value)
{
    const double sign = value.negative ? -1.0 : 1.0;
    if (value.significand == 0)
        return std::copysign(0.0, sign);
    // A double keeps the 53 bits from its top bit down, and no bit below
    // 2^-1074, where the subnormals end.
    const long top = long(value.exponent) + 63;
    const long lowest = std::max(top - 52, -1074L);
    const long drop = lowest - value.exponent;  // at least 11
    if (drop > 64)
        return std::copysign(0.0, sign);  // below half the smallest subnormal
    std::uint64_t kept = 0;
    std::uint64_t rest = value.significand;
    std::uint64_t half = std::uint64_t(1) << 63;
    if (drop < 64) {
        kept = value.significand >> drop;
        rest = value.significand & ((std::uint64_t(1) << drop) - 1);
        half = std::uint64_t(1) << (drop - 1);
    }
    if (rest > half || (rest == half && (kept & 1) != 0))
        ++kept;
    // kept is at most 2^53, so the scaling is exact, or overflows to
    // infinity exactly when the rounded value is beyond the largest double.
    return sign * std::ldexp(double(kept), int(lowest));
}

std::int64_t extended_truncate(Extended value)
{
    if (value.significand == 0 || value.exponent <= -64)
        return 0;
    // Beyond int64, as the x87's own conversion gives.
    if (value.exponent >= 0)
        return INT64_MIN;
    const std::uint64_t magnitude = value.significand >> -value.exponent;
    return value.negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
}
