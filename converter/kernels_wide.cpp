// The kernels that write wide samples: stored 16-bit samples to anymap
// samples of up to 16 bits, two bytes each, most significant first. Each
// colour is shifted to its significant bits, corrected through the gamma
// table and blended as compose_wide_pixel does; the blend takes
// blend_component's integer way.
#include <cstring>
#include <type_traits>

#include "converter/row_code.h"

// Two stores a pixel: red and green in one, blue in the other.
template <AnymapKind Kind>
static png_byte* put_wide(png_byte* out, std::uint16_t red, std::uint16_t green,
                          std::uint16_t blue)
{
    const std::uint16_t last = big_endian(blue);
    if constexpr (Kind == AnymapKind::Pixmap) {
        const std::uint16_t first[2] = {big_endian(red), big_endian(green)};
        std::memcpy(out, first, sizeof first);
        std::memcpy(out + 4, &last, 2);
        return out + 6;
    }
    std::memcpy(out, &last, 2);
    return out + 2;
}

// The stored samples as they are: no gamma table.
struct AsStored {
    unsigned operator()(unsigned value) const { return value; }
};

// A pixel of 16-bit colours at maxval 65535, corrected: blended over bg
// unless it is opaque, and written.
[[gnu::always_inline]] inline void put_mixed_wide(png_byte* out, unsigned red, unsigned green,
                                                  unsigned blue, unsigned alpha, Color16 bg,
                                                  const Divisor& by_top)
{
    constexpr unsigned top = 65535;
    if (alpha != top) {
        red = blend_between(red, alpha, bg.red, top, by_top);
        green = blend_between(green, alpha, bg.green, top, by_top);
        blue = blend_between(blue, alpha, bg.blue, top, by_top);
    }
    put_wide<AnymapKind::Pixmap>(out, std::uint16_t(red), std::uint16_t(green),
                                 std::uint16_t(blue));
}

// Each pixel of a row of 16-bit colours with alpha, read whole with one
// load: a clear one is the background, and any other goes to
// blend(out, stored, alpha), stored as it came. In place, a pixel is read
// before its colours are written over its first six bytes.
template <class Blend>
[[gnu::always_inline]] inline void mix_wide_pixels(const png_byte* in, png_byte* out,
                                                   png_uint_32 count, Color16 bg, Blend blend)
{
    const std::uint16_t clear[3] = {big_endian(bg.red), big_endian(bg.green),
                                    big_endian(bg.blue)};
    for (png_uint_32 column = 0; column < count; ++column, in += 8, out += 6) {
        std::uint16_t stored[4];
        std::memcpy(stored, in, sizeof stored);
        const unsigned alpha = big_endian(stored[3]);
        if (alpha == 0)
            std::memcpy(out, clear, 6);
        else
            blend(out, stored, alpha);
    }
}

// A blend of 16-bit colours with alpha at maxval 65535, no shift: most
// pixels of an icon are opaque, their corrected colours, or clear, the
// background, and only the others go through blend_between.
template <class Correct>
static void mix_wide_rgba(const png_byte* in, png_byte* out, png_uint_32 count,
                          Correct correct, Color16 bg, const Divisor& by_top)
{
    const auto blend = [&](png_byte* place, const std::uint16_t* stored, unsigned alpha) {
        if (alpha == 65535 && std::is_same_v<Correct, AsStored>)
            std::memcpy(place, stored, 6);
        else
            put_mixed_wide(place, correct(big_endian(stored[0])), correct(big_endian(stored[1])),
                           correct(big_endian(stored[2])), alpha, bg, by_top);
    };
    mix_wide_pixels(in, out, count, bg, blend);
}

template <int ColorType, AlphaMode Mode, AnymapKind Kind>
static void convert_wide_pixels(const RowConverter& converter, const png_byte* in,
                                png_byte* out, png_uint_32 count)
{
    const Conversion& conversion = *converter.conversion;
    const ImageFacts& image = conversion.image;
    const OutputPlan& plan = conversion.plan;
    constexpr bool gray = !(ColorType & PNG_COLOR_MASK_COLOR);
    constexpr bool has_alpha = ColorType & PNG_COLOR_MASK_ALPHA;
    const png_color_16 trans = image.trans_color;
    const bool keyed = Mode != AlphaMode::Ignore && image.has_trns;
    const unsigned top = plan.maxval;
    const int alpha_shift = plan.shift[gray ? 1 : 3];
    const int shift_red = plan.shift[0];
    const int shift_green = plan.shift[gray ? 0 : 1];
    const int shift_blue = plan.shift[gray ? 0 : 2];
    const std::uint16_t* gamma = conversion.gamma_table;
    const Color16 bg = plan.background;
    // A copy: the row's byte stores may alias anything the record holds.
    const Divisor by_top = conversion.by_maxval;
    // One loop for each way of correcting, so that none tests for the
    // others at every pixel.
    const auto convert_with = [&](auto correct) {
        for (png_uint_32 column = 0; column < count; ++column) {
            const unsigned first = read_sample(in, 16);
            const unsigned second = gray ? first : read_sample(in, 16);
            const unsigned third = gray ? first : read_sample(in, 16);
            unsigned alpha = top;
            if constexpr (has_alpha) {
                alpha = unsigned(read_sample(in, 16)) >> alpha_shift;
            } else {
                // Transparency belongs to the stored value.
                if (keyed && (gray ? first == trans.gray
                                   : first == trans.red && second == trans.green &&
                                         third == trans.blue))
                    alpha = 0;
            }
            if constexpr (Mode == AlphaMode::Extract) {
                out = put_wide<AnymapKind::Graymap>(out, 0, 0, std::uint16_t(alpha));
                continue;
            }
            // Where a blend finds alpha 0 the background stands, whatever the
            // colour, which is therefore not corrected.
            if (Mode == AlphaMode::Mix && alpha == 0) {
                out = put_wide<Kind>(out, bg.red, bg.green, bg.blue);
                continue;
            }
            unsigned red = correct(first >> shift_red);
            unsigned green = gray ? red : correct(second >> shift_green);
            unsigned blue = gray ? red : correct(third >> shift_blue);
            if constexpr (Mode == AlphaMode::Mix) {
                // blend_component's other ways, each alpha tested once a pixel.
                if (alpha < top) {
                    red = blend_between(red, alpha, bg.red, top, by_top);
                    green = blend_between(green, alpha, bg.green, top, by_top);
                    blue = blend_between(blue, alpha, bg.blue, top, by_top);
                } else if (alpha > top) {
                    red = mix_component(red, alpha, bg.red, top);
                    green = mix_component(green, alpha, bg.green, top);
                    blue = mix_component(blue, alpha, bg.blue, top);
                }
            }
            out = put_wide<Kind>(out, std::uint16_t(red), std::uint16_t(green),
                                 std::uint16_t(blue));
        }
    };
    const auto through_table = [gamma](unsigned value) -> unsigned { return gamma[value]; };
    if constexpr (ColorType == PNG_COLOR_TYPE_RGB_ALPHA && Mode == AlphaMode::Mix &&
                  Kind == AnymapKind::Pixmap) {
        if (top == 65535 && shift_red == 0 && shift_green == 0 && shift_blue == 0 &&
            alpha_shift == 0) {
            if (gamma)
                mix_wide_rgba(in, out, count, through_table, bg, by_top);
            else
                mix_wide_rgba(in, out, count, AsStored{}, bg, by_top);
            return;
        }
    }
    if (gamma)
        convert_with(through_table);
    else
        convert_with(AsStored{});
}

// Wide colours that need no shift and no blend, each sample through the
// gamma table: a load, two byte swaps, a lookup and a store.
template <int ColorType>
static void correct_wide_samples(const RowConverter& converter, const png_byte* in,
                                 png_byte* out, png_uint_32 count)
{
    constexpr std::size_t colors = ColorType & PNG_COLOR_MASK_COLOR ? 3 : 1;
    constexpr std::size_t channels = colors + (ColorType & PNG_COLOR_MASK_ALPHA ? 1 : 0);
    const std::uint16_t* const gamma = converter.conversion->gamma_table;
    for (png_uint_32 column = 0; column < count; ++column) {
        // Each sample is read before it or any later one is overwritten.
        for (std::size_t channel = 0; channel < colors; ++channel) {
            std::uint16_t sample;
            std::memcpy(&sample, in + 2 * channel, 2);
            sample = big_endian(gamma[big_endian(sample)]);
            std::memcpy(out + 2 * channel, &sample, 2);
        }
        in += 2 * channels;
        out += 2 * colors;
    }
}

// Whether the wide colours need nothing but their gamma entries.
static bool corrects_wide_samples(const ImageFacts& image, const OutputPlan& plan)
{
    if (!plan.wide || !plan.gamma || plan.kernel_mode != AlphaMode::Ignore)
        return false;
    const bool color = image.color_type & PNG_COLOR_MASK_COLOR;
    if (plan.kind != (color ? AnymapKind::Pixmap : AnymapKind::Graymap))
        return false;
    for (int channel = 0; channel < (color ? 3 : 1); ++channel)
        if (plan.shift[channel] != 0)
            return false;
    return true;
}

template <int ColorType, AlphaMode Mode>
static RowKernel wide_kernel_for_kind(AnymapKind kind)
{
    if (kind == AnymapKind::Pixmap)
        return convert_wide_pixels<ColorType, Mode, AnymapKind::Pixmap>;
    return convert_wide_pixels<ColorType, Mode, AnymapKind::Graymap>;
}

template <int ColorType>
static RowKernel wide_kernel_for(const OutputPlan& plan)
{
    switch (plan.kernel_mode) {
    case AlphaMode::Extract:
        return wide_kernel_for_kind<ColorType, AlphaMode::Extract>(plan.kind);
    case AlphaMode::Mix:
        return wide_kernel_for_kind<ColorType, AlphaMode::Mix>(plan.kind);
    default:
        return wide_kernel_for_kind<ColorType, AlphaMode::Ignore>(plan.kind);
    }
}


RowKernel select_wide_kernel(const Conversion& conversion)
{
    const ImageFacts& image = conversion.image;
    const OutputPlan& plan = conversion.plan;
    if (corrects_wide_samples(image, plan)) {
        switch (image.color_type) {
        case PNG_COLOR_TYPE_GRAY:
            return correct_wide_samples<PNG_COLOR_TYPE_GRAY>;
        case PNG_COLOR_TYPE_RGB:
            return correct_wide_samples<PNG_COLOR_TYPE_RGB>;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return correct_wide_samples<PNG_COLOR_TYPE_GRAY_ALPHA>;
        default:
            return correct_wide_samples<PNG_COLOR_TYPE_RGB_ALPHA>;
        }
    }
    switch (image.color_type) {
    case PNG_COLOR_TYPE_GRAY:
        return wide_kernel_for<PNG_COLOR_TYPE_GRAY>(plan);
    case PNG_COLOR_TYPE_RGB:
        return wide_kernel_for<PNG_COLOR_TYPE_RGB>(plan);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return wide_kernel_for<PNG_COLOR_TYPE_GRAY_ALPHA>(plan);
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return wide_kernel_for<PNG_COLOR_TYPE_RGB_ALPHA>(plan);
    default:
        tool_error("unknown PNG color type");
    }
}
