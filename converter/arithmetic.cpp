// The arithmetic of record in x86-64 long double, whose 64-bit significand
// is the precision the results are defined in.
#include "converter/arithmetic.h"

#include <cmath>

double total_gamma_of(bool has_image_gamma, float image_gamma, float display_gamma)
{
    // Both gammas are floats; their product is exact in long double.
    const long double display = display_gamma;
    return has_image_gamma ? double(1.0L / (static_cast<long double>(image_gamma) * display))
                           : double(1.0L / display);
}

std::uint16_t gamma_entry(unsigned i, unsigned maxval, double total_gamma)
{
    // The quotient rounds to a double for pow; the product with maxval is
    // exact in long double and truncated, never rounded.
    const long double top = maxval;
    const auto base = static_cast<double>(static_cast<long double>(i) / top);
    const long double product = static_cast<long double>(std::pow(base, total_gamma)) * top;
    return static_cast<std::uint16_t>(product);
}

std::uint16_t mix_component(unsigned value, unsigned alpha, unsigned background, unsigned maxval)
{
    const long double scale = maxval;
    const long double own = static_cast<long double>(std::uint32_t(value) * alpha) / scale;
    const long double rest = (1.0L - static_cast<long double>(alpha) / scale) * background;
    const long double sum = own + rest;
    // The sum lies between 0 and the larger of value and background.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(sum));
}
