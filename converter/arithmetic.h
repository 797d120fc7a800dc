// The arithmetic of record: the Mix blend and the gamma table, each in a
// fixed order of operations on a 64-bit significand, rounded to nearest at
// every step, the result truncated. Every faster path in the converter
// fills its tables from these functions, so they alone decide the bits.
#pragma once

#include <cfloat>
#include <cstdint>

// 1 / (image_gamma * display_gamma), or 1 / display_gamma for an image
// without a gamma of its own, formed in extended precision and stored as a
// double for pow.
double total_gamma_of(bool has_image_gamma, float image_gamma, float display_gamma);

// Entry i of a gamma table over 0 to maxval: pow(i / maxval, total_gamma)
// * maxval, the quotient rounded to a double for pow, the product formed
// in extended precision and truncated.
std::uint16_t gamma_entry(unsigned i, unsigned maxval, double total_gamma);

// gamma_entry of first to first + count - 1 into entries, the same bits,
// almost always without pow: for the 65,536-entry tables of wide samples.
// The scaled power is approximated in doubles, within 2^-41 of pow's
// result relative; where it lies more than 2^-20 from an integer the
// truncation cannot differ, and elsewhere gamma_entry decides. Exponents
// outside 1/64 to 64 go to gamma_entry whole.
void gamma_entries(unsigned first, unsigned count, unsigned maxval, double total_gamma,
                   std::uint16_t* entries);

// The two halves of gamma_entry, on either side of pow: the base i / maxval
// as pow takes it, and pow's result on the maxval scale, truncated.
double gamma_base(unsigned i, unsigned maxval);
std::uint16_t gamma_scaled(double power, unsigned maxval);

// value * alpha / maxval + (1 - alpha / maxval) * background, truncated.
// maxval is at least 1; value and background are on its scale.
std::uint16_t mix_component(unsigned value, unsigned alpha, unsigned background,
                            unsigned maxval);

// mix_component where the blend's exact value, (value * alpha + (maxval -
// alpha) * background) / maxval, is the integer exact and alpha lies
// strictly between 0 and maxval: the computed sum is then within 2^-45 of
// exact, so it truncates to exact or to exact - 1, and a comparison tells
// which, without changing the x87 rounding mode for the truncation.
std::uint16_t mix_component_at_integer(unsigned value, unsigned alpha, unsigned background,
                                       unsigned maxval, unsigned exact);

// The two ways to the same bits. The portable twins compute in integers
// (converter/extended.h) on any CPU. Where long double has a 64-bit
// significand, the x87 format of x86, the hardware computes the same
// thing faster, and the three functions above are the hardware twins;
// elsewhere they are the portable ones. pow is the C library's either way.
double total_gamma_of_portable(bool has_image_gamma, float image_gamma, float display_gamma);
std::uint16_t gamma_entry_portable(unsigned i, unsigned maxval, double total_gamma);
double gamma_base_portable(unsigned i, unsigned maxval);
std::uint16_t gamma_scaled_portable(double power, unsigned maxval);
std::uint16_t mix_component_portable(unsigned value, unsigned alpha, unsigned background,
                                     unsigned maxval);

#if LDBL_MANT_DIG == 64
#define ARITHMETIC_HAS_HARDWARE 1
double total_gamma_of_hardware(bool has_image_gamma, float image_gamma, float display_gamma);
std::uint16_t gamma_entry_hardware(unsigned i, unsigned maxval, double total_gamma);
double gamma_base_hardware(unsigned i, unsigned maxval);
std::uint16_t gamma_scaled_hardware(double power, unsigned maxval);
std::uint16_t mix_component_hardware(unsigned value, unsigned alpha, unsigned background,
                                     unsigned maxval);
#else
#define ARITHMETIC_HAS_HARDWARE 0
#endif
