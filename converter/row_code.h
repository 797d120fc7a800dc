// What the table and row-kernel files share and nothing else needs: the
// integer blend, which gives the arithmetic of record's bits, and the
// pieces one kernel file lends another.
#pragma once

#include <bit>
#include <cstdint>

#include "converter/arithmetic.h"
#include "converter/converter.h"

__extension__ typedef unsigned __int128 DivisorProduct;

inline std::uint64_t divide(std::uint64_t n, const Divisor& d)
{
    if (d.value == 1)
        return n;
    return std::uint64_t((DivisorProduct(n) * d.magic) >> 64);
}

// The blend is v * a / m + (1 - a / m) * b, whose exact value is
// n / m with n = v * a + (m - a) * b. Each extended-precision step is off
// by at most half a unit in the 64th bit, so for components below 2^16
// the computed sum is within 2^-45 of n / m, while n / m is an integer or
// at least 1 / m >= 2^-16 away from one: truncating it gives n / m's floor
// except where n / m is an integer, which may come out just below it.
// Alpha 0 and alpha m are exact in every step.
//
// blend_between takes an alpha strictly between 0 and top, and divides by
// top with by_top's multiplication: n is below 2^32, as value and bg are
// at most top.
inline std::uint16_t blend_between(unsigned value, unsigned alpha, unsigned bg, unsigned top,
                                   const Divisor& by_top)
{
    const std::uint64_t n = std::uint64_t(value) * alpha + std::uint64_t(top - alpha) * bg;
    const std::uint64_t q = divide(n, by_top);
    if (q * top == n)
        return mix_component_at_integer(value, alpha, bg, top, unsigned(q));
    return std::uint16_t(q);
}

// blend_component with top's divisor at hand.
inline std::uint16_t blend_component_by(unsigned value, unsigned alpha, unsigned bg,
                                        unsigned top, const Divisor& by_top)
{
    if (alpha == 0)
        return std::uint16_t(bg);
    if (alpha == top)
        return std::uint16_t(value);
    // The bound holds for an alpha on the maxval scale only.
    if (alpha > top)
        return mix_component(value, alpha, bg, top);
    return blend_between(value, alpha, bg, top, by_top);
}

// compose_pixel's result with the blend through blend_component, which
// gives mix_component's bits at a fraction of the cost: what the tables
// and the per-pixel blend are filled with.
void compose_pixel_fast(const Conversion& conversion, Pixel* place, std::uint16_t red,
                        std::uint16_t green, std::uint16_t blue, std::uint16_t alpha);

// A sample's two bytes, most significant first, as one value; and a
// value as those two bytes, the form a row holds it in.
inline std::uint16_t big_endian(std::uint16_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::uint16_t(value >> 8 | value << 8);
    return value;
}

// The composed pixel of an alpha whose blend-table row is not filled yet
// (tables.cpp): through the row if the alpha has now come often enough to
// fill it, else on its own.
Pixel blend_unready(const RowConverter& converter, Sample red, Sample green, Sample blue,
                    Sample alpha);

// The portable choosers: the 8-bit kernels (kernels_8bit.cpp), the wide
// ones (kernels_wide.cpp).
RowKernel select_8bit_kernel(const Conversion& conversion);
RowKernel select_wide_kernel(const Conversion& conversion);
// PAM tuples with alpha (kernels_pam.cpp), for either width.
RowKernel select_pam_kernel(const Conversion& conversion);

// 8-bit rows that only lose their alpha (kernels_8bit.cpp), which the x86
// kernels finish rows with.
void drop_gray_alpha(const RowConverter& converter, const png_byte* in, png_byte* out,
                     png_uint_32 count);
void drop_rgba_alpha(const RowConverter& converter, const png_byte* in, png_byte* out,
                     png_uint_32 count);

void scale_16_to_8_portable(png_byte* row, std::size_t samples);

#ifdef __SSE2__
// The x86-64 kernels (kernels_x86.cpp): the faster twin of portable for
// the conversion, or portable itself where there is none.
RowKernel select_x86_kernel(const Conversion& conversion, RowKernel portable);
void scale_16_to_8_sse2(png_byte* row, std::size_t samples);
#endif
