// Binary floating point with a 64-bit significand, held in integers: the
// precision the Mix blend and the gamma table are defined in, computed the
// same way on every CPU, whatever its long double is.
#pragma once

#include <cstdint>

// value = (negative ? -1 : 1) * significand * 2^exponent. A nonzero value
// has bit 63 of its significand set; zero has a significand of 0 and no
// sign, which no result of the converter's formulas depends on. The
// exponent is an int, wider than the 15 bits of the x87 format: the values
// the converter forms lie far inside that format's range, where the two
// cannot differ.
struct Extended {
    std::uint64_t significand;
    int exponent;
    bool negative;
};

// Exact: every 64-bit integer and every finite double fits the significand.
Extended extended_from_integer(std::uint64_t value);
Extended extended_from_double(double value);

// Each result is the exact one rounded to nearest on 64 bits, ties to even.
Extended extended_add(Extended a, Extended b);
Extended extended_subtract(Extended a, Extended b);
Extended extended_multiply(Extended a, Extended b);
// divisor is not zero.
Extended extended_divide(Extended dividend, Extended divisor);

// Rounded to nearest on the double's 53 bits, ties to even; subnormal and
// infinite results as a double has them.
double extended_to_double(Extended value);

// Truncated toward zero; the magnitude is below 2^63.
std::int64_t extended_truncate(Extended value);
