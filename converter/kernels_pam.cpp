// The kernels of PAM tuples with alpha: the colours as the default mode
// gives them (through the tables, or the gamma table for wide samples),
// then the alpha, stored or from the transparency chunk, never corrected.
// On the in-place path a tuple is never larger than the pixel it comes
// from, and each pixel is read whole before its tuple is stored.
#include <cstring>

#include "converter/row_code.h"

// A palette index's colours and alpha, one word whose bytes are in tuple
// order on a little-endian machine.
template <AnymapKind Kind>
static void expand_palette_tuples(const RowConverter& converter, const png_byte* in,
                                  png_byte* out, png_uint_32 count)
{
    const std::uint32_t* words = converter.tables->palette_words;
    png_uint_32 column = 0;
    if constexpr (Kind == AnymapKind::Pixmap && std::endian::native == std::endian::little) {
        // Eight at a time, each word stored whole, as the pixmap rows go.
        for (; column + 8 <= count; column += 8, in += 8, out += 32) {
            for (int at = 0; at < 8; ++at)
                std::memcpy(out + 4 * at, &words[in[at]], 4);
        }
    }
    for (; column < count; ++column, ++in) {
        const std::uint32_t word = words[*in];
        if constexpr (Kind == AnymapKind::Pixmap) {
            out[0] = png_byte(word);
            out[1] = png_byte(word >> 8);
            out[2] = png_byte(word >> 16);
            out[3] = png_byte(word >> 24);
            out += 4;
        } else {
            out[0] = png_byte(word >> 16);
            out[1] = png_byte(word >> 24);
            out += 2;
        }
    }
}

// 8-bit samples out, from stored samples of one byte or two: each colour
// through its finished table, the alpha through its scaled one, or 0 where
// the stored colour is the transparent one.
template <int ColorType, int Depth>
static void convert_tuples(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    const Conversion& conversion = *converter.conversion;
    const RowTables& tables = *converter.tables;
    const Sample* const finished[3] = {tables.finished[0], tables.finished[1],
                                       tables.finished[2]};
    const Sample* const alphas = tables.scaled[conversion.image.channels - 1];
    const png_color_16 trans = conversion.image.trans_color;
    const bool has_trns = conversion.image.has_trns;
    const auto opaque = Sample(conversion.plan.maxval);
    for (png_uint_32 column = 0; column < count; ++column) {
        const std::uint16_t first = read_sample(in, Depth);
        if constexpr (ColorType & PNG_COLOR_MASK_COLOR) {
            const std::uint16_t green = read_sample(in, Depth);
            const std::uint16_t blue = read_sample(in, Depth);
            Sample alpha = opaque;
            if constexpr (ColorType & PNG_COLOR_MASK_ALPHA)
                alpha = alphas[read_sample(in, Depth)];
            else if (has_trns && first == trans.red && green == trans.green && blue == trans.blue)
                alpha = 0;
            out[0] = finished[0][first];
            out[1] = finished[1][green];
            out[2] = finished[2][blue];
            out[3] = alpha;
            out += 4;
        } else {
            Sample alpha = opaque;
            if constexpr (ColorType & PNG_COLOR_MASK_ALPHA)
                alpha = alphas[read_sample(in, Depth)];
            else if (has_trns && first == trans.gray)
                alpha = 0;
            out[0] = finished[0][first];
            out[1] = alpha;
            out += 2;
        }
    }
}

// Wide samples out, two bytes each, from stored 16-bit samples: each
// colour through the gamma table where there is one.
template <int ColorType>
static void convert_wide_tuples(const RowConverter& converter, const png_byte* in,
                                png_byte* out, png_uint_32 count)
{
    const Conversion& conversion = *converter.conversion;
    const std::uint16_t* gamma = conversion.gamma_table;
    const png_color_16 trans = conversion.image.trans_color;
    const bool has_trns = conversion.image.has_trns;
    const auto opaque = std::uint16_t(conversion.plan.maxval);
    constexpr int colors = ColorType & PNG_COLOR_MASK_COLOR ? 3 : 1;
    for (png_uint_32 column = 0; column < count; ++column) {
        std::uint16_t tuple[4];
        bool transparent = has_trns;
        for (int c = 0; c < colors; ++c) {
            const std::uint16_t stored = read_sample(in, 16);
            const std::uint16_t key = c == 0 && colors == 1 ? trans.gray
                                      : c == 0              ? trans.red
                                      : c == 1              ? trans.green
                                                            : trans.blue;
            transparent = transparent && stored == key;
            tuple[c] = big_endian(gamma ? gamma[stored] : stored);
        }
        std::uint16_t alpha = transparent ? 0 : opaque;
        if constexpr (ColorType & PNG_COLOR_MASK_ALPHA)
            alpha = read_sample(in, 16);
        tuple[colors] = big_endian(alpha);
        std::memcpy(out, tuple, 2 * (colors + 1));
        out += 2 * (colors + 1);
    }
}

template <int ColorType>
static RowKernel tuple_kernel(const OutputPlan& plan, bool stored_16)
{
    if (plan.wide)
        return convert_wide_tuples<ColorType>;
    return stored_16 ? convert_tuples<ColorType, 16> : convert_tuples<ColorType, 8>;
}

RowKernel select_pam_kernel(const Conversion& conversion)
{
    const ImageFacts& image = conversion.image;
    const OutputPlan& plan = conversion.plan;
    const bool stored_16 = image.bit_depth == 16 && !plan.decoder_scales;
    switch (image.color_type) {
    case PNG_COLOR_TYPE_PALETTE:
        return plan.kind == AnymapKind::Pixmap ? expand_palette_tuples<AnymapKind::Pixmap>
                                               : expand_palette_tuples<AnymapKind::Graymap>;
    case PNG_COLOR_TYPE_GRAY:
        return tuple_kernel<PNG_COLOR_TYPE_GRAY>(plan, stored_16);
    case PNG_COLOR_TYPE_RGB:
        return tuple_kernel<PNG_COLOR_TYPE_RGB>(plan, stored_16);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return tuple_kernel<PNG_COLOR_TYPE_GRAY_ALPHA>(plan, stored_16);
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return tuple_kernel<PNG_COLOR_TYPE_RGB_ALPHA>(plan, stored_16);
    default:
        tool_error("unknown PNG color type");
    }
}
