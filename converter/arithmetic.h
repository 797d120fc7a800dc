// The arithmetic of record: the Mix blend and the gamma table, each in a
// fixed order of operations on a 64-bit significand, rounded to nearest at
// every step, the result truncated. Every faster path in the converter
// fills its tables from these functions, so they alone decide the bits.
#pragma once

#include <cstdint>

// 1 / (image_gamma * display_gamma), or 1 / display_gamma for an image
// without a gamma of its own, formed in extended precision and stored as a
// double for pow.
double total_gamma_of(bool has_image_gamma, float image_gamma, float display_gamma);

// Entry i of a gamma table over 0 to maxval: pow(i / maxval, total_gamma)
// * maxval, the quotient rounded to a double for pow, the product formed
// in extended precision and truncated.
std::uint16_t gamma_entry(unsigned i, unsigned maxval, double total_gamma);

// value * alpha / maxval + (1 - alpha / maxval) * background, truncated.
// maxval is at least 1; value and background are on its scale.
std::uint16_t mix_component(unsigned value, unsigned alpha, unsigned background,
                            unsigned maxval);
