// The arithmetic of record, twice: in integers, which give the same bits
// on every CPU, and in long double where that is the x87 format with its
// 64-bit significand, the precision the results are defined in.
#include "converter/arithmetic.h"

#include <cmath>

#include "converter/extended.h"

// An unsigned of 32 bits fits the 64-bit significand whole, so bringing an operand in this way
// adds no rounding of its own.
static Extended extended_of(unsigned value)
{
    return extended_from_integer(value);
}

// Only the division and the final conversion to double can round. An image gamma of 0.5 with a
// display gamma of 4 gives 1 / 2 = 0.5; without an image gamma the same display gives 0.25.
double total_gamma_of_portable(bool has_image_gamma, float image_gamma, float display_gamma)
{
    // Both gammas are floats; their product is exact in 64 bits.
    const Extended one = extended_of(1);
    const Extended display = extended_from_double(double(display_gamma));
    const Extended divisor =
        has_image_gamma ? extended_multiply(extended_from_double(double(image_gamma)), display)
                        : display;
    return extended_to_double(extended_divide(one, divisor));
}

double gamma_base_portable(unsigned i, unsigned maxval)
{
    // The quotient rounds twice, to 64 bits and then to a double.
    return extended_to_double(extended_divide(extended_of(i), extended_of(maxval)));
}

std::uint16_t gamma_scaled_portable(double power, unsigned maxval)
{
    // Exact in 64 bits up to a maxval of 2047, rounded beyond; either way
    // truncated, never rounded to the nearest integer.
    const Extended product = extended_multiply(extended_from_double(power), extended_of(maxval));
    return std::uint16_t(extended_truncate(product));
}

// With i 64, maxval 255 and an exponent of 0.5, the power is about 0.50098 and the scaled value
// 127.75, so the entry is 127. Both twins call the same pow, so they agree as long as the base and
// the scaling do.
std::uint16_t gamma_entry_portable(unsigned i, unsigned maxval, double total_gamma)
{
    return gamma_scaled_portable(std::pow(gamma_base_portable(i, maxval), total_gamma), maxval);
}

// Value 200, alpha 128, background 100 and maxval 255 give about 100.392 + 49.804 = 150.196, hence
// 150. Alpha must not exceed maxval, or the background's weight turns negative.
std::uint16_t mix_component_portable(unsigned value, unsigned alpha, unsigned background,
                                     unsigned maxval)
{
    const Extended scale = extended_of(maxval);
    // The product is formed in 32 bits before the division: 65535 * 65535 is 4294836225, which
    // still fits.
    const Extended own =
        extended_divide(extended_from_integer(std::uint64_t(std::uint32_t(value) * alpha)), scale);
    // This quotient is rounded before it is taken from 1. Folding the steps into (maxval - alpha)
    // * background / maxval would round elsewhere and could change the truncated result.
    const Extended share = extended_divide(extended_of(alpha), scale);
    const Extended rest =
        extended_multiply(extended_subtract(extended_of(1), share), extended_of(background));
    const Extended sum = extended_add(own, rest);
    // The low bits, as the hardware twin keeps them.
    return std::uint16_t(std::uint32_t(extended_truncate(sum)));
}

#if ARITHMETIC_HAS_HARDWARE

double total_gamma_of_hardware(bool has_image_gamma, float image_gamma, float display_gamma)
{
    // Widened first, so that the product below is formed in long double and not rounded to a
    // float's 24 bits.
    const long double display = display_gamma;
    return has_image_gamma ? double(1.0L / (static_cast<long double>(image_gamma) * display))
                           : double(1.0L / display);
}

double gamma_base_hardware(unsigned i, unsigned maxval)
{
    // Without the casts this would be an integer division, giving 0 for every i below maxval.
    return static_cast<double>(static_cast<long double>(i) / static_cast<long double>(maxval));
}

std::uint16_t gamma_scaled_hardware(double power, unsigned maxval)
{
    // A product rounded to a double could reach the next integer and truncate one too high, so the
    // power is widened before the multiplication.
    const long double product = static_cast<long double>(power) * maxval;
    // The product must lie within 16 bits, as it does for a power from 0 to 1 and a maxval up to
    // 65535; the language leaves the conversion undefined beyond that.
    return static_cast<std::uint16_t>(product);
}

std::uint16_t gamma_entry_hardware(unsigned i, unsigned maxval, double total_gamma)
{
    return gamma_scaled_hardware(std::pow(gamma_base_hardware(i, maxval), total_gamma), maxval);
}

// The steps and their order follow mix_component_portable one for one, since each intermediate
// rounding can decide the last bit.
std::uint16_t mix_component_hardware(unsigned value, unsigned alpha, unsigned background,
                                     unsigned maxval)
{
    const long double scale = maxval;
    const long double own = static_cast<long double>(std::uint32_t(value) * alpha) / scale;
    const long double rest = (1.0L - static_cast<long double>(alpha) / scale) * background;
    const long double sum = own + rest;
    // The sum lies between 0 and the larger of value and background.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(sum));
}

double total_gamma_of(bool has_image_gamma, float image_gamma, float display_gamma)
{
    return total_gamma_of_hardware(has_image_gamma, image_gamma, display_gamma);
}

// Value and background 100 with alpha 85 of 255 blend to exactly 100, but the thirds are rounded
// on the way: a sum of 100 or more gives 100, one just below gives 99.
std::uint16_t mix_component_at_integer(unsigned value, unsigned alpha, unsigned background,
                                       unsigned maxval, unsigned exact)
{
    // mix_component_hardware's steps, in its order.
    const long double scale = maxval;
    const long double own = static_cast<long double>(std::uint32_t(value) * alpha) / scale;
    const long double rest = (1.0L - static_cast<long double>(alpha) / scale) * background;
    const long double sum = own + rest;
    // An exact of 0 does not wrap round: with alpha strictly inside its range, value and
    // background are then both 0, and the sum is 0, not less.
    return std::uint16_t(sum < static_cast<long double>(exact) ? exact - 1 : exact);
}

std::uint16_t gamma_entry(unsigned i, unsigned maxval, double total_gamma)
{
    return gamma_entry_hardware(i, maxval, total_gamma);
}

double gamma_base(unsigned i, unsigned maxval)
{
    return gamma_base_hardware(i, maxval);
}

std::uint16_t gamma_scaled(double power, unsigned maxval)
{
    return gamma_scaled_hardware(power, maxval);
}

std::uint16_t mix_component(unsigned value, unsigned alpha, unsigned background, unsigned maxval)
{
    return mix_component_hardware(value, alpha, background, maxval);
}

#else

double total_gamma_of(bool has_image_gamma, float image_gamma, float display_gamma)
{
    return total_gamma_of_portable(has_image_gamma, image_gamma, display_gamma);
}

std::uint16_t gamma_entry(unsigned i, unsigned maxval, double total_gamma)
{
    return gamma_entry_portable(i, maxval, total_gamma);
}

double gamma_base(unsigned i, unsigned maxval)
{
    return gamma_base_portable(i, maxval);
}

std::uint16_t gamma_scaled(double power, unsigned maxval)
{
    return gamma_scaled_portable(power, maxval);
}

std::uint16_t mix_component(unsigned value, unsigned alpha, unsigned background, unsigned maxval)
{
    return mix_component_portable(value, alpha, background, maxval);
}

// The exact value goes unused here: the truncation is done in integers, with no x87 rounding mode
// to spare, so the full blend gives the answer directly.
std::uint16_t mix_component_at_integer(unsigned value, unsigned alpha, unsigned background,
                                       unsigned maxval, unsigned)
{
    return mix_component_portable(value, alpha, background, maxval);
}

#endif
