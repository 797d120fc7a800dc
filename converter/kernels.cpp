// Pixel conversion: compose_pixel, the tables it fills, and the row kernels
// that turn decoded PNG rows into anymap rows through those tables.
//
// compose_pixel is the arithmetic of record. Its inputs are a few small
// integers, so the rows are converted through tables that compose_pixel
// filled once, and the extended-precision blend costs a lookup per pixel.
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "converter/arithmetic.h"
#include "converter/converter.h"

Sample maxval = 255;
Color16 background = {0, 0, 0};
const std::uint16_t* gamma_table = nullptr;

std::uint16_t read_sample(const png_byte*& cursor, int bit_depth)
{
    if (bit_depth == 16) {
        const auto value = std::uint16_t(cursor[0] << 8 | cursor[1]);
        cursor += 2;
        return value;
    }
    return *cursor++;
}

void compose_pixel(Pixel* place, std::uint16_t red, std::uint16_t green, std::uint16_t blue,
                   std::uint16_t alpha)
{
    const ConverterSettings& settings = converter_settings;
    if (settings.alpha_mode == AlphaMode::Extract) {
        *place = Pixel{0, 0, Sample(alpha & 0xFF)};
        return;
    }
    if (gamma_table) {
        // The table has an entry for every Sample value; samples reach here
        // on the maxval scale.
        red = gamma_table[red & 0xFF];
        green = gamma_table[green & 0xFF];
        blue = gamma_table[blue & 0xFF];
    }
    if (settings.alpha_mode == AlphaMode::Mix) {
        red = mix_component(red, alpha, background.red, maxval);
        green = mix_component(green, alpha, background.green, maxval);
        blue = mix_component(blue, alpha, background.blue, maxval);
    }
    *place = Pixel{Sample(red & 0xFF), Sample(green & 0xFF), Sample(blue & 0xFF)};
}

std::uint16_t scale_sample(unsigned stored, int shift, int bits)
{
    const unsigned value = stored >> shift;
    const unsigned top = (1u << bits) - 1;
    if (top <= 255)
        return std::uint16_t(value);
    return std::uint16_t((value * 255 + top / 2) / top);
}

// The stored values the row conversion can meet in one channel.
static unsigned stored_values(const ImageFacts& image, const OutputPlan& plan)
{
    return image.bit_depth == 16 && !plan.decoder_scales ? 65536u : 256u;
}

void fill_tables(const ImageFacts& image, const OutputPlan& plan, RowTables* tables)
{
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int index = 0; index < 256; ++index) {
            // An index beyond the palette has no colour: black, opaque.
            png_color color = {0, 0, 0};
            std::uint16_t alpha = plan.maxval;
            if (index < image.palette_count) {
                color = plan.palette[index];
                if (index < image.trans_count) {
                    alpha = image.trans_alpha[index];
                    // A reduced palette's alpha table holds only 0 and 255;
                    // opaque must stay opaque on the lowered scale.
                    if (plan.palette_reduced && alpha == 255)
                        alpha = plan.maxval;
                }
            }
            Pixel& pixel = tables->palette_pixels[index];
            compose_pixel(&pixel, color.red, color.green, color.blue, alpha);
            tables->palette_words[index] = std::uint32_t(pixel.red) |
                                           std::uint32_t(pixel.green) << 8 |
                                           std::uint32_t(pixel.blue) << 16;
        }
        return;
    }

    const unsigned values = stored_values(image, plan);
    for (int channel = 0; channel < image.channels; ++channel) {
        for (unsigned stored = 0; stored < values; ++stored)
            tables->scaled[channel][stored] =
                plan.decoder_scales
                    ? Sample(stored)
                    : Sample(scale_sample(stored, plan.shift[channel], plan.bits[channel]));
    }

    const unsigned top = plan.maxval;
    const bool mix = converter_settings.alpha_mode == AlphaMode::Mix;
    for (unsigned alpha = mix ? 0u : top; alpha <= top; ++alpha) {
        for (unsigned value = 0; value <= top; ++value)
            compose_pixel(&tables->composed[alpha][value], std::uint16_t(value),
                          std::uint16_t(value), std::uint16_t(value), std::uint16_t(alpha));
    }

    const Pixel* opaque = tables->composed[top];
    const int colors = image.color_type & PNG_COLOR_MASK_COLOR ? 3 : 1;
    for (int channel = 0; channel < colors; ++channel) {
        const Sample* scaled = tables->scaled[channel];
        Sample* finished = tables->finished[channel];
        for (unsigned stored = 0; stored < values; ++stored) {
            const Pixel& pixel = opaque[scaled[stored]];
            // A gray value goes into all three components; the graymap and
            // bitmap rows take blue.
            finished[stored] = colors == 1     ? pixel.blue
                               : channel == 0 ? pixel.red
                               : channel == 1 ? pixel.green
                                              : pixel.blue;
        }
    }
}

// Packs bits most significant first; a partial last byte ends in zeros.
struct BitPacker {
    png_byte* out;
    unsigned byte = 0;
    int filled = 0;

    void put(bool black)
    {
        byte = byte << 1 | unsigned(black);
        if (++filled == 8) {
            *out++ = png_byte(byte);
            byte = 0;
            filled = 0;
        }
    }
    void finish()
    {
        if (filled)
            *out++ = png_byte(byte << (8 - filled));
    }
};

template <AnymapKind Kind>
struct RowEmitter;

template <>
struct RowEmitter<AnymapKind::Pixmap> {
    png_byte* out;
    void put(Sample red, Sample green, Sample blue)
    {
        out[0] = red;
        out[1] = green;
        out[2] = blue;
        out += 3;
    }
    void finish() {}
};

template <>
struct RowEmitter<AnymapKind::Graymap> {
    png_byte* out;
    void put(Sample, Sample, Sample blue) { *out++ = blue; }
    void finish() {}
};

template <>
struct RowEmitter<AnymapKind::Bitmap> {
    BitPacker bits;
    // Only a blue of exactly 0 is black.
    void put(Sample, Sample, Sample blue) { bits.put(blue == 0); }
    void finish() { bits.finish(); }
};

template <AnymapKind Kind>
static RowEmitter<Kind> emitter_at(png_byte* out)
{
    if constexpr (Kind == AnymapKind::Bitmap)
        return RowEmitter<Kind>{BitPacker{out}};
    else
        return RowEmitter<Kind>{out};
}

template <int ColorType, int Depth, AlphaMode Mode, AnymapKind Kind>
static void convert_pixels(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    const ImageFacts& image = *converter.image;
    const RowTables& tables = *converter.tables;
    const png_color_16 trans = image.trans_color;
    const bool has_trns = image.has_trns;
    const Sample opaque = converter.plan->maxval;
    auto emit = emitter_at<Kind>(out);
    for (png_uint_32 column = 0; column < count; ++column) {
        const std::uint16_t first = read_sample(in, Depth);
        if constexpr (ColorType == PNG_COLOR_TYPE_PALETTE) {
            const Pixel& pixel = tables.palette_pixels[first & 0xFF];
            emit.put(pixel.red, pixel.green, pixel.blue);
        } else if constexpr (ColorType == PNG_COLOR_TYPE_GRAY ||
                             ColorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            Sample alpha = opaque;
            if constexpr (ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                alpha = tables.scaled[1][read_sample(in, Depth)];
            // Transparency belongs to the stored value, before a reduction
            // makes several stored values alike.
            else if (Mode != AlphaMode::Ignore && has_trns && first == trans.gray)
                alpha = 0;
            if constexpr (Mode == AlphaMode::Extract) {
                emit.put(0, 0, alpha);
            } else if constexpr (Mode == AlphaMode::Mix) {
                const Pixel& pixel = tables.composed[alpha][tables.scaled[0][first]];
                emit.put(pixel.red, pixel.green, pixel.blue);
            } else {
                const Sample gray = tables.finished[0][first];
                emit.put(gray, gray, gray);
            }
        } else {
            const std::uint16_t green = read_sample(in, Depth);
            const std::uint16_t blue = read_sample(in, Depth);
            Sample alpha = opaque;
            if constexpr (ColorType == PNG_COLOR_TYPE_RGB_ALPHA)
                alpha = tables.scaled[3][read_sample(in, Depth)];
            else if (Mode != AlphaMode::Ignore && has_trns && first == trans.red &&
                     green == trans.green && blue == trans.blue)
                alpha = 0;
            if constexpr (Mode == AlphaMode::Extract) {
                emit.put(0, 0, alpha);
            } else if constexpr (Mode == AlphaMode::Mix) {
                emit.put(tables.composed[alpha][tables.scaled[0][first]].red,
                         tables.composed[alpha][tables.scaled[1][green]].green,
                         tables.composed[alpha][tables.scaled[2][blue]].blue);
            } else {
                emit.put(tables.finished[0][first], tables.finished[1][green],
                         tables.finished[2][blue]);
            }
        }
    }
    emit.finish();
}

// A 1-bit gray row is the bitmap row with every bit inverted: PNG's 1 is
// white, the bitmap's 1 black.
static void invert_bits(const RowConverter&, const png_byte* in, png_byte* out,
                        png_uint_32 count)
{
    const png_uint_32 bytes = count / 8;
    for (png_uint_32 at = 0; at < bytes; ++at)
        out[at] = png_byte(~in[at]);
    if (const png_uint_32 rest = count % 8)
        out[bytes] = png_byte(~in[bytes] & (0xFF00u >> rest));
}

// Palette to pixmap. Two pixels are six bytes, put with one 8-byte store
// whose last two bytes the next store overwrites; the indexes are read
// eight at a time. The words are laid out for a little-endian store.
static void expand_palette(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    const std::uint32_t* words = converter.tables->palette_words;
    png_uint_32 column = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eleven pixels left: the eight converted and the next whose bytes
        // take the last store's overhang.
        for (; column + 11 <= count; column += 8, in += 8, out += 24) {
            std::uint64_t indexes = 0;
            std::memcpy(&indexes, in, 8);
            for (int pair = 0; pair < 4; ++pair, indexes >>= 16) {
                const std::uint64_t two = words[indexes & 0xFF] |
                                          std::uint64_t(words[indexes >> 8 & 0xFF]) << 24;
                std::memcpy(out + 6 * pair, &two, 8);
            }
        }
    }
    for (; column < count; ++column, ++in, out += 3) {
        const std::uint32_t word = words[*in];
        out[0] = png_byte(word);
        out[1] = png_byte(word >> 8);
        out[2] = png_byte(word >> 16);
    }
}

template <int ColorType, int Depth, AlphaMode Mode>
static RowKernel kernel_for_kind(AnymapKind kind)
{
    switch (kind) {
    case AnymapKind::Bitmap:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Bitmap>;
    case AnymapKind::Graymap:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Graymap>;
    default:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Pixmap>;
    }
}

template <int ColorType, int Depth>
static RowKernel kernel_for_mode(AlphaMode mode, AnymapKind kind)
{
    switch (mode) {
    case AlphaMode::Extract:
        return kernel_for_kind<ColorType, Depth, AlphaMode::Extract>(kind);
    case AlphaMode::Mix:
        return kernel_for_kind<ColorType, Depth, AlphaMode::Mix>(kind);
    default:
        return kernel_for_kind<ColorType, Depth, AlphaMode::Ignore>(kind);
    }
}

template <int ColorType>
static RowKernel kernel_for_depth(bool wide, AlphaMode mode, AnymapKind kind)
{
    return wide ? kernel_for_mode<ColorType, 16>(mode, kind)
                : kernel_for_mode<ColorType, 8>(mode, kind);
}

RowKernel select_kernel(const ImageFacts& image, const OutputPlan& plan)
{
    if (plan.path == RowPath::Direct)
        return nullptr;
    if (plan.packed)
        return invert_bits;
    if (plan.path == RowPath::AfterDecode && plan.kind == AnymapKind::Pixmap &&
        image.color_type == PNG_COLOR_TYPE_PALETTE)
        return expand_palette;
    const bool wide = image.bit_depth == 16 && !plan.decoder_scales;
    const AlphaMode mode = plan.kernel_mode;
    const AnymapKind kind = plan.kind;
    switch (image.color_type) {
    case PNG_COLOR_TYPE_GRAY:
        return kernel_for_depth<PNG_COLOR_TYPE_GRAY>(wide, mode, kind);
    case PNG_COLOR_TYPE_RGB:
        return kernel_for_depth<PNG_COLOR_TYPE_RGB>(wide, mode, kind);
    case PNG_COLOR_TYPE_PALETTE:
        return kernel_for_depth<PNG_COLOR_TYPE_PALETTE>(false, mode, kind);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return kernel_for_depth<PNG_COLOR_TYPE_GRAY_ALPHA>(wide, mode, kind);
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return kernel_for_depth<PNG_COLOR_TYPE_RGB_ALPHA>(wide, mode, kind);
    default:
        tool_error("unknown PNG color type");
    }
}

void scale_16_to_8(png_byte* row, std::size_t samples)
{
    std::size_t at = 0;
#ifdef __SSE2__
    // Sixteen samples a step; the sixteen results land at or before the
    // bytes already read.
    const __m128i factor = _mm_set1_epi16(short(65281));
    const __m128i half = _mm_set1_epi16(128);
    const auto scale = [&](__m128i stored) {
        const __m128i value = _mm_or_si128(_mm_slli_epi16(stored, 8), _mm_srli_epi16(stored, 8));
        return _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(value, factor), half), 8);
    };
    for (; at + 16 <= samples; at += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + at),
                         _mm_packus_epi16(scale(low), scale(high)));
    }
#endif
    for (; at < samples; ++at) {
        const unsigned value = unsigned(row[2 * at]) << 8 | row[2 * at + 1];
        row[at] = png_byte(((value * 65281u >> 16) + 128) >> 8);
    }
}
