// The kernels that write 8-bit samples: from stored samples of 1 to 16
// bits through the tables (scaling, gamma, the Mix blend), palette
// indexes through their finished colours, rows that only lose their
// alpha, and 1-bit rows that are already bitmaps.
#include <bit>
#include <cstring>
#include <type_traits>

#include "converter/row_code.h"

// Whole words of a row, for the kernels that move several samples at once.
static std::uint64_t load_word(const png_byte* in)
{
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
}

// The low sample of each pair in a little-endian word: bytes 0, 2, 4 and 6
// or byte pairs 0-1 and 4-5, packed into the low half.
template <int SampleBytes>
static std::uint64_t even_samples(std::uint64_t word)
{
    if constexpr (SampleBytes == 1) {
        word &= 0x00FF00FF00FF00FFu;
        word = (word | word >> 8) & 0x0000FFFF0000FFFFu;
    } else {
        word &= 0x0000FFFF0000FFFFu;
    }
    return (word | word >> 16) & 0xFFFFFFFFu;
}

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

// A Bit a pixel, packed in place by the library's packer once the row is
// complete: each Bit lands at or before the pixel it comes from.
template <>
struct RowEmitter<AnymapKind::Bitmap> {
    png_byte* out;
    png_byte* start = out;
    // Only a blue of exactly 0 is black.
    void put(Sample, Sample, Sample blue) { *out++ = Bit(blue == 0); }
    void finish() { pbm_pack_bits(start, int(out - start), start); }
};

template <AnymapKind Kind>
static RowEmitter<Kind> emitter_at(png_byte* out)
{
    return RowEmitter<Kind>{out};
}

// Eight pixels of an 8-bit image with alpha, as Mix sees them: all opaque,
// all clear, or some of each or between. Read as little-endian words.
enum class RunOfEight { Mixed, Opaque, Clear };

template <int Channels>
static RunOfEight run_of_eight(const png_byte* in)
{
    // The alpha byte of each pixel in a word: the last of two or of four.
    constexpr std::uint64_t alphas =
        Channels == 2 ? 0xFF00FF00FF00FF00u : 0xFF000000FF000000u;
    constexpr int words = Channels;  // eight pixels are Channels words
    std::uint64_t all = alphas, any = 0;
    for (int at = 0; at < words; ++at) {
        const std::uint64_t word = load_word(in + 8 * at) & alphas;
        all &= word;
        any |= word;
    }
    return all == alphas ? RunOfEight::Opaque : any == 0 ? RunOfEight::Clear : RunOfEight::Mixed;
}

// Puts eight opaque pixels whose colours come out as stored: a gray row
// keeps the even bytes, a colour row moves each pixel whole (the output
// goes on after these eight, so the last store's alpha byte has a place).
template <int Channels>
static void put_opaque_as_stored(const png_byte* in, png_byte* out)
{
    if constexpr (Channels == 2) {
        const std::uint64_t kept =
            even_samples<1>(load_word(in)) | even_samples<1>(load_word(in + 8)) << 32;
        std::memcpy(out, &kept, 8);
    } else {
        for (int at = 0; at < 8; ++at) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in + 4 * at, 4);
            std::memcpy(out + 3 * at, &pixel, 4);
        }
    }
}

// Eight pixels of an 8-bit image with alpha under Mix, at once, where they
// are all clear (the background) or all opaque (their opaque colours,
// moved as stored where nothing changes them, the output going on after
// them); false, with nothing put, where they are mixed.
template <int Channels, AnymapKind Kind>
[[gnu::always_inline]] static inline bool put_run_of_eight(
    const png_byte* in, RowEmitter<Kind>& emit, const Sample* const (&finished)[3],
    const Pixel& clear, bool opaque_as_stored)
{
    const RunOfEight run = run_of_eight<Channels>(in);
    if (run == RunOfEight::Mixed)
        return false;
    // Moved straight into the row only where a gray row stays gray, or a
    // colour row a pixmap.
    constexpr bool same_kind = (Channels == 2) == (Kind == AnymapKind::Graymap);
    if (run == RunOfEight::Opaque && same_kind && opaque_as_stored) {
        put_opaque_as_stored<Channels>(in, emit.out);
        emit.out += Channels == 2 ? 8 : 24;
        return true;
    }
    for (int at = 0; at < 8; ++at) {
        const png_byte* pixel = in + Channels * at;
        if (run == RunOfEight::Clear)
            emit.put(clear.red, clear.green, clear.blue);
        else if constexpr (Channels == 2)
            emit.put(finished[0][pixel[0]], finished[0][pixel[0]], finished[0][pixel[0]]);
        else
            emit.put(finished[0][pixel[0]], finished[1][pixel[1]], finished[2][pixel[2]]);
    }
    return true;
}

// Compose: Mix composes each pixel instead of reading the blend table.
template <int ColorType, int Depth, AlphaMode Mode, AnymapKind Kind, bool Compose = false>
static void convert_pixels(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    const Conversion& conversion = *converter.conversion;
    const ImageFacts& image = conversion.image;
    const RowTables& tables = *converter.tables;
    if constexpr (ColorType == PNG_COLOR_TYPE_PALETTE && Kind == AnymapKind::Graymap) {
        // A graymap takes each index's finished blue, the third byte of
        // its palette word: an index load, a byte load and a store, eight
        // pixels a step.
        const std::uint32_t* const words = tables.palette_words;
        png_uint_32 column = 0;
        if constexpr (std::endian::native == std::endian::little) {
            const auto* const blues = reinterpret_cast<const png_byte*>(words) + 2;
            for (; column + 8 <= count; column += 8)
                for (png_uint_32 at = column; at < column + 8; ++at)
                    out[at] = blues[4 * std::size_t(in[at])];
        }
        for (; column < count; ++column)
            out[column] = png_byte(words[in[column]] >> 16);
        return;
    }
    // The table pointers in locals: every store to the row is a byte store,
    // which may alias anything, and would have them read again each pixel.
    const Sample* const scaled[4] = {tables.scaled[0], tables.scaled[1], tables.scaled[2],
                                     tables.scaled[3]};
    const Sample* const finished[3] = {tables.finished[0], tables.finished[1],
                                       tables.finished[2]};
    const Pixel* const* const composed = converter.state->blend_rows;
    const Pixel* const palette = tables.palette_pixels;
    const png_color_16 trans = image.trans_color;
    const bool has_trns = image.has_trns;
    const auto opaque = Sample(conversion.plan.maxval);
    // Mix leaves an opaque colour as the opaque tables have it and puts
    // the background where alpha is 0: only the pixels between are blended.
    const Color16 background = conversion.plan.background;
    [[maybe_unused]] const Pixel clear = {Sample(background.red & 0xFF),
                                          Sample(background.green & 0xFF),
                                          Sample(background.blue & 0xFF)};
    auto emit = emitter_at<Kind>(out);
    // Runs of eight opaque or clear pixels skip the blend: icons are mostly
    // such runs around a few edge pixels.
    constexpr bool runs = Mode == AlphaMode::Mix && Depth == 8 &&
                          (ColorType & PNG_COLOR_MASK_ALPHA) && Kind != AnymapKind::Bitmap &&
                          std::endian::native == std::endian::little;
    constexpr int channels = ColorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
    [[maybe_unused]] const bool stored_alpha_opaque = tables.stored_alpha_opaque;
    [[maybe_unused]] const bool opaque_as_stored = tables.opaque_as_stored;
    // Every channel's scaled table maps a sample to itself: 8-bit samples
    // with no shift skip the lookups.
    const bool unscaled = Depth == 8 && tables.unscaled;
    // Eight pixels found mixed are taken one by one before the next test.
    [[maybe_unused]] png_uint_32 next_test = 0;
    for (png_uint_32 column = 0; column < count; ++column) {
        if constexpr (runs) {
            // Eight more after these, for the colour moves' last store.
            if (stored_alpha_opaque && column >= next_test && column + 8 < count) {
                next_test = column + 8;
                if (put_run_of_eight<channels>(in, emit, finished, clear, opaque_as_stored)) {
                    in += 8 * channels;
                    column += 7;
                    continue;
                }
            }
        }
        const std::uint16_t first = read_sample(in, Depth);
        if constexpr (ColorType == PNG_COLOR_TYPE_PALETTE) {
            const Pixel& pixel = palette[first & 0xFF];
            emit.put(pixel.red, pixel.green, pixel.blue);
        } else if constexpr (ColorType == PNG_COLOR_TYPE_GRAY ||
                             ColorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            Sample alpha = opaque;
            if constexpr (ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                alpha = scaled[1][read_sample(in, Depth)];
            // Transparency belongs to the stored value, before a reduction
            // makes several stored values alike.
            else if (Mode != AlphaMode::Ignore && has_trns && first == trans.gray)
                alpha = 0;
            if constexpr (Mode == AlphaMode::Extract) {
                emit.put(0, 0, alpha);
            } else if constexpr (Mode == AlphaMode::Mix && !Compose) {
                const Sample gray = scaled[0][first];
                const Pixel* row = composed[alpha];
                const Pixel pixel =
                    row ? row[gray] : blend_unready(converter, gray, gray, gray, alpha);
                emit.put(pixel.red, pixel.green, pixel.blue);
            } else if constexpr (Mode == AlphaMode::Mix) {
                if (alpha == opaque) {
                    const Sample gray = finished[0][first];
                    emit.put(gray, gray, gray);
                } else if (alpha == 0) {
                    emit.put(clear.red, clear.green, clear.blue);
                } else {
                    const Sample gray = scaled[0][first];
                    Pixel pixel;
                    compose_pixel_fast(conversion, &pixel, gray, gray, gray, alpha);
                    emit.put(pixel.red, pixel.green, pixel.blue);
                }
            } else {
                const Sample gray = finished[0][first];
                emit.put(gray, gray, gray);
            }
        } else {
            const std::uint16_t green = read_sample(in, Depth);
            const std::uint16_t blue = read_sample(in, Depth);
            Sample alpha = opaque;
            if constexpr (ColorType == PNG_COLOR_TYPE_RGB_ALPHA) {
                alpha = unscaled ? Sample(read_sample(in, Depth))
                                 : scaled[3][read_sample(in, Depth)];
            } else if (Mode != AlphaMode::Ignore && has_trns && first == trans.red &&
                       green == trans.green && blue == trans.blue) {
                alpha = 0;
            }
            if constexpr (Mode == AlphaMode::Extract) {
                emit.put(0, 0, alpha);
            } else if constexpr (Mode == AlphaMode::Mix && !Compose) {
                if (const Pixel* row = composed[alpha]) {
                    if (unscaled)
                        emit.put(row[first].red, row[green].green, row[blue].blue);
                    else
                        emit.put(row[scaled[0][first]].red, row[scaled[1][green]].green,
                                 row[scaled[2][blue]].blue);
                } else {
                    const Pixel pixel = blend_unready(converter, scaled[0][first], scaled[1][green],
                                                      scaled[2][blue], alpha);
                    emit.put(pixel.red, pixel.green, pixel.blue);
                }
            } else if constexpr (Mode == AlphaMode::Mix) {
                if (alpha == opaque) {
                    emit.put(finished[0][first], finished[1][green], finished[2][blue]);
                } else if (alpha == 0) {
                    emit.put(clear.red, clear.green, clear.blue);
                } else {
                    Pixel pixel;
                    compose_pixel_fast(conversion, &pixel, scaled[0][first], scaled[1][green],
                                       scaled[2][blue], alpha);
                    emit.put(pixel.red, pixel.green, pixel.blue);
                }
            } else {
                emit.put(finished[0][first], finished[1][green],
                         finished[2][blue]);
            }
        }
    }
    emit.finish();
}

// Colours that come out as they are stored, and an alpha channel that
// does not count: each pixel loses its last sample, of one byte or two.
//
// A colour pixel is moved whole, alpha and all, in one load and one store
// whose alpha bytes the next pixel's store overwrites; the last pixel goes
// byte by byte, as the output may end right after it. A gray row keeps the
// even bytes (byte pairs) of two words, stored as one. Either way a store
// lands below every byte still to be read, so in and out may be the same.
template <int Colors, int SampleBytes>
static void drop_alpha(const RowConverter&, const png_byte* in, png_byte* out, png_uint_32 count)
{
    constexpr int keep = Colors * SampleBytes;
    constexpr int step = keep + SampleBytes;
    png_uint_32 column = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (Colors == 3) {
            using Whole = std::conditional_t<step == 4, std::uint32_t, std::uint64_t>;
            const auto move = [](const png_byte* from, png_byte* to) {
                Whole pixel;
                std::memcpy(&pixel, from, step);
                std::memcpy(to, &pixel, step);
            };
            for (; column + 5 <= count; column += 4, in += 4 * step, out += 4 * keep) {
                for (int at = 0; at < 4; ++at)
                    move(in + at * step, out + at * keep);
            }
            for (; column + 1 < count; ++column, in += step, out += keep)
                move(in, out);
        } else {
            constexpr png_uint_32 per_word = 8 / step;
            for (; column + 2 * per_word <= count;
                 column += 2 * per_word, in += 16, out += 8) {
                const std::uint64_t kept = even_samples<SampleBytes>(load_word(in)) |
                                           even_samples<SampleBytes>(load_word(in + 8)) << 32;
                std::memcpy(out, &kept, 8);
            }
        }
    }
    for (; column < count; ++column, in += step, out += keep) {
        for (int at = 0; at < keep; ++at)
            out[at] = in[at];
    }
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

// Palette to pixmap. Each pixel is one 4-byte store of its colour's word,
// whose last byte the next pixel's store overwrites: three instructions a
// pixel, an index load, a word load and the store. The words are laid out
// for a little-endian store.
static void expand_palette(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    const std::uint32_t* words = converter.tables->palette_words;
    png_uint_32 column = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Nine pixels left: the eight converted and the next whose bytes
        // take the last store's overhang.
        for (; column + 9 <= count; column += 8, in += 8, out += 24) {
            for (int at = 0; at < 8; ++at)
                std::memcpy(out + 3 * at, &words[in[at]], 4);
        }
    }
    for (; column < count; ++column, ++in, out += 3) {
        const std::uint32_t word = words[*in];
        out[0] = png_byte(word);
        out[1] = png_byte(word >> 8);
        out[2] = png_byte(word >> 16);
    }
}

template <int ColorType, int Depth, AlphaMode Mode, bool Compose = false>
static RowKernel kernel_for_kind(AnymapKind kind)
{
    switch (kind) {
    case AnymapKind::Bitmap:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Bitmap, Compose>;
    case AnymapKind::Graymap:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Graymap, Compose>;
    default:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Pixmap, Compose>;
    }
}

template <int ColorType, int Depth>
static RowKernel kernel_for_mode(const OutputPlan& plan)
{
    switch (plan.kernel_mode) {
    case AlphaMode::Extract:
        return kernel_for_kind<ColorType, Depth, AlphaMode::Extract>(plan.kind);
    case AlphaMode::Mix:
        if (plan.compose_directly)
            return kernel_for_kind<ColorType, Depth, AlphaMode::Mix, true>(plan.kind);
        return kernel_for_kind<ColorType, Depth, AlphaMode::Mix>(plan.kind);
    default:
        return kernel_for_kind<ColorType, Depth, AlphaMode::Ignore>(plan.kind);
    }
}

template <int ColorType>
static RowKernel kernel_for_depth(bool wide, const OutputPlan& plan)
{
    return wide ? kernel_for_mode<ColorType, 16>(plan) : kernel_for_mode<ColorType, 8>(plan);
}


void drop_gray_alpha(const RowConverter& converter, const png_byte* in, png_byte* out,
                     png_uint_32 count)
{
    drop_alpha<1, 1>(converter, in, out, count);
}

void drop_rgba_alpha(const RowConverter& converter, const png_byte* in, png_byte* out,
                     png_uint_32 count)
{
    drop_alpha<3, 1>(converter, in, out, count);
}

RowKernel select_8bit_kernel(const Conversion& conversion)
{
    const ImageFacts& image = conversion.image;
    const OutputPlan& plan = conversion.plan;
    if (plan.packed)
        return invert_bits;
    if (expands_palette(image, plan))
        return expand_palette;
    if (plan.colours_kept) {
        const bool color = image.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
        if (plan.wide)
            return color ? drop_alpha<3, 2> : drop_alpha<1, 2>;
        return color ? drop_rgba_alpha : drop_gray_alpha;
    }
    // 16-bit samples that reach the conversion unrounded go through
    // 65536-entry tables.
    const bool stored_16 = image.bit_depth == 16 && !plan.decoder_scales;
    switch (image.color_type) {
    case PNG_COLOR_TYPE_GRAY:
        return kernel_for_depth<PNG_COLOR_TYPE_GRAY>(stored_16, plan);
    case PNG_COLOR_TYPE_RGB:
        return kernel_for_depth<PNG_COLOR_TYPE_RGB>(stored_16, plan);
    case PNG_COLOR_TYPE_PALETTE:
        return kernel_for_depth<PNG_COLOR_TYPE_PALETTE>(false, plan);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return kernel_for_depth<PNG_COLOR_TYPE_GRAY_ALPHA>(stored_16, plan);
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return kernel_for_depth<PNG_COLOR_TYPE_RGB_ALPHA>(stored_16, plan);
    default:
        tool_error("unknown PNG color type");
    }
}
