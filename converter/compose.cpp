// compose_pixel, the arithmetic of record for one pixel, and the integer
// blend that gives its bits at a fraction of the cost. Every table and row
// kernel is filled from or checked against these.
#include "converter/row_code.h"

std::uint16_t scale_sample(unsigned stored, int shift, int bits)
{
    const unsigned value = stored >> shift;
    const unsigned top = (1u << bits) - 1;
    if (top <= 255)
        return std::uint16_t(value);
    return std::uint16_t((value * 255 + top / 2) / top);
}

// One pixel of either width. An 8-bit pixel's samples are at most 255 and
// its table has an entry for each: the mask keeps every index within the
// table whatever it is handed, and every component within a Sample.
template <class Out, unsigned Mask>
static Out composed(const Conversion& conversion, unsigned red, unsigned green, unsigned blue,
                    unsigned alpha)
{
    using Component = decltype(Out::red);
    const AlphaMode mode = conversion.settings.alpha_mode;
    if (mode == AlphaMode::Extract)
        return Out{0, 0, Component(alpha & Mask)};
    if (const std::uint16_t* gamma = conversion.gamma_table) {
        red = gamma[red & Mask];
        green = gamma[green & Mask];
        blue = gamma[blue & Mask];
    }
    if (mode == AlphaMode::Mix) {
        const Color16 bg = conversion.plan.background;
        const unsigned top = conversion.plan.maxval;
        red = mix_component(red, alpha, bg.red, top);
        green = mix_component(green, alpha, bg.green, top);
        blue = mix_component(blue, alpha, bg.blue, top);
    }
    return Out{Component(red & Mask), Component(green & Mask), Component(blue & Mask)};
}

void compose_pixel(const Conversion& conversion, Pixel* place, std::uint16_t red,
                   std::uint16_t green, std::uint16_t blue, std::uint16_t alpha)
{
    *place = composed<Pixel, 0xFF>(conversion, red, green, blue, alpha);
}

void compose_wide_pixel(const Conversion& conversion, WidePixel* place, std::uint16_t red,
                        std::uint16_t green, std::uint16_t blue, std::uint16_t alpha)
{
    *place = composed<WidePixel, 0xFFFF>(conversion, red, green, blue, alpha);
}

std::uint16_t blend_component(unsigned value, unsigned alpha, unsigned bg, unsigned top)
{
    return blend_component_by(value, alpha, bg, top, divisor_of(top));
}

void compose_pixel_fast(const Conversion& conversion, Pixel* place, std::uint16_t red,
                        std::uint16_t green, std::uint16_t blue, std::uint16_t alpha)
{
    if (conversion.settings.alpha_mode != AlphaMode::Mix) {
        compose_pixel(conversion, place, red, green, blue, alpha);
        return;
    }
    if (const std::uint16_t* gamma = conversion.gamma_table) {
        red = gamma[red & 0xFF];
        green = gamma[green & 0xFF];
        blue = gamma[blue & 0xFF];
    }
    const Color16 bg = conversion.plan.background;
    const unsigned top = conversion.plan.maxval;
    const Divisor& by_top = conversion.by_maxval;
    // A gray over a gray background blends the same way three times.
    if (red == green && green == blue && bg.red == bg.green && bg.green == bg.blue) {
        const auto gray = Sample(blend_component_by(red, alpha, bg.red, top, by_top) & 0xFF);
        *place = Pixel{gray, gray, gray};
        return;
    }
    red = blend_component_by(red, alpha, bg.red, top, by_top);
    green = blend_component_by(green, alpha, bg.green, top, by_top);
    blue = blend_component_by(blue, alpha, bg.blue, top, by_top);
    *place = Pixel{Sample(red & 0xFF), Sample(green & 0xFF), Sample(blue & 0xFF)};
}
