// Pixel conversion: every decoded PNG pixel becomes one anymap pixel under
// the alpha mode, the gamma table and the background.
//
// compose_pixel is the arithmetic of record. Its inputs are a few small
// integers, so the rows are converted through tables that compose_pixel
// filled once, and the extended-precision blend costs a lookup per pixel.
// Where the anymap row is no larger than the decoded row, the conversion
// runs inside the decoder's row pipeline, in place, while the row is still
// in cache; the image buffer then holds the anymap rows and goes out in
// one write. Rows that grow (palette to pixmap) are expanded after the
// read, in batches, on a second thread while the first writes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <system_error>
#include <thread>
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

// The tables. They are indexed by Samples or stored values, so no lookup
// can leave them, whatever a malformed file holds.
//
// A stored sample of each channel -> the same sample on the maxval scale;
// 16-bit channels take all 65536 entries.
static Sample scaled[4][65536];
// compose_pixel's result for (v, v, v, alpha), at [alpha][v]: a colour's
// red comes from one entry's red, its green from another's green. Without
// Mix only the row alpha = maxval is filled and read.
static Pixel composed[256][256];
// A stored colour sample of each channel -> its finished component, for
// the modes in which alpha has no effect on colour.
static Sample finished[3][65536];
// A palette index -> its finished Pixel, and the same as four bytes, so
// that a pixmap row is written with one store per pixel.
static Pixel palette_pixels[256];
static std::uint32_t palette_words[256];

std::uint16_t scale_sample(unsigned stored, int shift, int bits)
{
    const unsigned value = stored >> shift;
    const unsigned top = (1u << bits) - 1;
    if (top <= 255)
        return std::uint16_t(value);
    return std::uint16_t((value * 255 + top / 2) / top);
}

// The stored values the row conversion can meet in one channel.
static unsigned stored_values(const DecodedImage& image)
{
    return image.bit_depth == 16 && !image.decoder_scales ? 65536u : 256u;
}

static void fill_tables(const DecodedImage& image)
{
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int index = 0; index < 256; ++index) {
            // An index beyond the palette has no colour: black, opaque.
            png_color color = {0, 0, 0};
            std::uint16_t alpha = maxval;
            if (index < image.palette_count) {
                color = image.palette[index];
                if (index < image.trans_count) {
                    alpha = image.trans_alpha[index];
                    // A reduced palette's alpha table holds only 0 and 255;
                    // opaque must stay opaque on the lowered scale.
                    if (image.palette_reduced && alpha == 255)
                        alpha = maxval;
                }
            }
            Pixel& pixel = palette_pixels[index];
            compose_pixel(&pixel, color.red, color.green, color.blue, alpha);
            palette_words[index] = std::uint32_t(pixel.red) | std::uint32_t(pixel.green) << 8 |
                                   std::uint32_t(pixel.blue) << 16;
        }
        return;
    }

    const unsigned values = stored_values(image);
    for (int channel = 0; channel < image.channels; ++channel) {
        for (unsigned stored = 0; stored < values; ++stored)
            scaled[channel][stored] =
                image.decoder_scales
                    ? Sample(stored)
                    : Sample(scale_sample(stored, image.shift[channel], image.bits[channel]));
    }

    const bool mix = converter_settings.alpha_mode == AlphaMode::Mix;
    for (unsigned alpha = mix ? 0u : maxval; alpha <= maxval; ++alpha) {
        for (unsigned value = 0; value <= maxval; ++value)
            compose_pixel(&composed[alpha][value], std::uint16_t(value), std::uint16_t(value),
                          std::uint16_t(value), std::uint16_t(alpha));
    }

    const int colors = image.color_type & PNG_COLOR_MASK_COLOR ? 3 : 1;
    for (int channel = 0; channel < colors; ++channel) {
        for (unsigned stored = 0; stored < values; ++stored) {
            const Pixel& pixel = composed[maxval][scaled[channel][stored]];
            finished[channel][stored] = channel == 0 ? pixel.red : channel == 1 ? pixel.green
                                                                                : pixel.blue;
        }
    }
    // A gray value goes into all three components; the graymap and bitmap
    // rows take blue.
    if (colors == 1) {
        for (unsigned stored = 0; stored < values; ++stored)
            finished[0][stored] = composed[maxval][scaled[0][stored]].blue;
    }
}

// Row kernels. Each converts count pixels from the decoded layout at in to
// the anymap layout at out. out may be in: an anymap pixel is never larger
// than the decoded one on these paths, and it is written only after the
// pixel it comes from has been read.
using RowKernel = void (*)(const png_byte* in, png_byte* out, png_uint_32 count);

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

// The decoder's view of the image that every kernel reads.
static DecodedImage row_image;

template <int ColorType, int Depth, AlphaMode Mode, AnymapKind Kind>
static void convert_pixels(const png_byte* in, png_byte* out, png_uint_32 count)
{
    const DecodedImage& image = row_image;
    const png_color_16 trans = image.trans_color;
    const bool has_trns = image.has_trns;
    const Sample opaque = maxval;
    auto emit = emitter_at<Kind>(out);
    for (png_uint_32 column = 0; column < count; ++column) {
        const std::uint16_t first = read_sample(in, Depth);
        if constexpr (ColorType == PNG_COLOR_TYPE_PALETTE) {
            const Pixel& pixel = palette_pixels[first & 0xFF];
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
            } else if constexpr (Mode == AlphaMode::Mix) {
                const Pixel& pixel = composed[alpha][scaled[0][first]];
                emit.put(pixel.red, pixel.green, pixel.blue);
            } else {
                const Sample gray = finished[0][first];
                emit.put(gray, gray, gray);
            }
        } else {
            const std::uint16_t green = read_sample(in, Depth);
            const std::uint16_t blue = read_sample(in, Depth);
            Sample alpha = opaque;
            if constexpr (ColorType == PNG_COLOR_TYPE_RGB_ALPHA)
                alpha = scaled[3][read_sample(in, Depth)];
            else if (Mode != AlphaMode::Ignore && has_trns && first == trans.red &&
                     green == trans.green && blue == trans.blue)
                alpha = 0;
            if constexpr (Mode == AlphaMode::Extract) {
                emit.put(0, 0, alpha);
            } else if constexpr (Mode == AlphaMode::Mix) {
                emit.put(composed[alpha][scaled[0][first]].red,
                         composed[alpha][scaled[1][green]].green,
                         composed[alpha][scaled[2][blue]].blue);
            } else {
                emit.put(finished[0][first], finished[1][green], finished[2][blue]);
            }
        }
    }
    emit.finish();
}

// A 1-bit gray row is the bitmap row with every bit inverted: PNG's 1 is
// white, the bitmap's 1 black.
static void invert_bits(const png_byte* in, png_byte* out, png_uint_32 count)
{
    const png_uint_32 bytes = count / 8;
    for (png_uint_32 at = 0; at < bytes; ++at)
        out[at] = png_byte(~in[at]);
    if (const png_uint_32 rest = count % 8)
        out[bytes] = png_byte(~in[bytes] & (0xFF00u >> rest));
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

static RowKernel row_kernel = nullptr;

static RowKernel select_kernel(const DecodedImage& image)
{
    if (image.packed)
        return invert_bits;
    const bool wide = image.bit_depth == 16 && !image.decoder_scales;
    AlphaMode mode = converter_settings.alpha_mode;
    // Without an alpha channel or a transparent colour every pixel is
    // opaque, and Mix leaves an opaque colour exactly as it is.
    if (mode == AlphaMode::Mix && !(image.color_type & PNG_COLOR_MASK_ALPHA) && !image.has_trns)
        mode = AlphaMode::Ignore;
    const AnymapKind kind = pnm_kind_of(image.output_format);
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

// True when every stored value of every channel comes out as it went in,
// so the decoded rows can be written as they are.
static bool conversion_is_identity(const DecodedImage& image)
{
    const int type = image.color_type;
    if (converter_settings.alpha_mode == AlphaMode::Extract || image.packed)
        return false;
    if (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_RGB)
        return false;
    if (image.bit_depth == 16 && !image.decoder_scales)
        return false;
    // In Mix a transparent pixel takes the background.
    if (converter_settings.alpha_mode == AlphaMode::Mix && image.has_trns)
        return false;
    const AnymapKind want = type == PNG_COLOR_TYPE_RGB ? AnymapKind::Pixmap : AnymapKind::Graymap;
    if (pnm_kind_of(image.output_format) != want)
        return false;
    const int colors = type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const unsigned top = image.bit_depth >= 8 ? 255u : (1u << image.bit_depth) - 1;
    for (int channel = 0; channel < colors; ++channel) {
        for (unsigned stored = 0; stored <= top; ++stored) {
            if (finished[channel][stored] != stored)
                return false;
        }
    }
    return true;
}

static std::size_t anymap_row_bytes(AnymapKind kind, png_uint_32 width)
{
    switch (kind) {
    case AnymapKind::Bitmap:
        return (std::size_t(width) + 7) / 8;
    case AnymapKind::Graymap:
        return width;
    default:
        return std::size_t(width) * 3;
    }
}

void plan_rows(DecodedImage* image)
{
    const AlphaMode mode = converter_settings.alpha_mode;
    const int type = image->color_type;
    const AnymapKind kind = pnm_kind_of(image->output_format);

    // A 1-bit gray image without transparency to honour is already a
    // bitmap, bits inverted.
    image->packed = type == PNG_COLOR_TYPE_GRAY && image->bit_depth == 1 &&
                    kind == AnymapKind::Bitmap && mode != AlphaMode::Extract &&
                    !(mode == AlphaMode::Mix && image->has_trns);

    // Unreduced 16-bit channels are rounded to 8 bits as each row is
    // decoded, before the conversion sees them, unless transparency must
    // still see the stored 16-bit values.
    bool full_bits = true;
    for (int channel = 0; channel < image->channels; ++channel)
        full_bits = full_bits && image->shift[channel] == 0 && image->bits[channel] == 16;
    const bool needs_stored = mode != AlphaMode::Ignore && image->has_trns;
    image->decoder_scales = image->bit_depth == 16 && full_bits && !needs_stored;

    fill_tables(*image);

    const std::size_t sample_bytes = image->bit_depth == 16 && !image->decoder_scales ? 2 : 1;
    const std::size_t decoded_bytes = image->packed
                                          ? (std::size_t(image->width) + 7) / 8
                                          : std::size_t(image->width) * sample_bytes *
                                                std::size_t(image->channels);
    const std::size_t anymap_bytes = anymap_row_bytes(kind, image->width);
    if (image->packed) {
        image->path = RowPath::InDecode;
        image->row_bytes = decoded_bytes;
    } else if (conversion_is_identity(*image)) {
        image->path = RowPath::Direct;
        image->row_bytes = decoded_bytes;
    } else if (anymap_bytes <= decoded_bytes) {
        image->path = RowPath::InDecode;
        image->row_bytes = anymap_bytes;
    } else {
        image->path = RowPath::AfterDecode;
        image->row_bytes = decoded_bytes;
    }
    row_image = *image;
    row_kernel = image->path == RowPath::Direct ? nullptr : select_kernel(*image);
}

// Unreduced 16-bit samples, stored most significant byte first, rounded to
// 8 bits in place: (v * 255 + 32767) / 65535, which for every 16-bit v is
// also ((v * 65281 >> 16) + 128) >> 8, a form that needs no wide product.
static void scale_16_to_8(png_byte* row, std::size_t samples)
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

// The kernel that runs inside the decoder: null unless the rows are
// converted in place.
static RowKernel decoder_kernel = nullptr;

// libpng calls this for every row (or interlace pass row) once its own
// transforms are done; the row is converted where it lies.
static void convert_in_decoder(png_structp, png_row_infop row_info, png_bytep data)
{
    if (row_image.decoder_scales)
        scale_16_to_8(data, std::size_t(row_info->width) * row_info->channels);
    if (decoder_kernel)
        decoder_kernel(data, data, row_info->width);
}

void request_row_transforms(png_structp png, const DecodedImage& image)
{
    if (image.bit_depth < 8 && !image.packed)
        png_set_packing(png);
    decoder_kernel = image.path == RowPath::InDecode ? row_kernel : nullptr;
    if (!image.decoder_scales && !decoder_kernel)
        return;
    png_set_read_user_transform_fn(png, convert_in_decoder);
    if (!decoder_kernel) {
        png_set_user_transform_info(png, nullptr, 8, image.channels);
        return;
    }
    switch (pnm_kind_of(image.output_format)) {
    case AnymapKind::Bitmap:
        png_set_user_transform_info(png, nullptr, 1, 1);
        break;
    case AnymapKind::Graymap:
        png_set_user_transform_info(png, nullptr, 8, 1);
        break;
    default:
        png_set_user_transform_info(png, nullptr, 8, 3);
        break;
    }
}

// The after-decode path's batches in flight: a second thread converts
// them ahead of the writer, which copies each into the output while the
// next is being filled.
struct BatchRing {
    static constexpr int slots = 3;
    png_byte* slot[slots];
    std::atomic<std::uint32_t> filled{0};   // batches converted so far
    std::atomic<std::uint32_t> written{0};  // batches written so far
};

// Rows per batch in the after-decode path: about 256 KiB of output, which
// stays in cache until the write has copied it out.
static constexpr int batch_bytes = 256 << 10;

int batch_pixels_for(const DecodedImage& image)
{
    if (image.path != RowPath::AfterDecode)
        return 0;
    const auto row_pixels = std::size_t(image.width);
    std::size_t rows = std::size_t(batch_bytes) / (row_pixels * sizeof(Pixel));
    rows = rows < 1 ? 1 : rows > image.height ? image.height : rows;
    return int(rows * row_pixels * BatchRing::slots);
}

// Palette to pixmap. Two pixels are six bytes, put with one 8-byte store
// whose last two bytes the next store overwrites; the indexes are read
// eight at a time. The words are laid out for a little-endian store.
static void expand_palette(const png_byte* in, png_byte* out, png_uint_32 count)
{
    const std::uint32_t* words = palette_words;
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

// Waits until counter, which only grows, exceeds least.
static void wait_beyond(const std::atomic<std::uint32_t>& counter, std::uint32_t least)
{
    for (std::uint32_t seen = counter.load(); seen <= least; seen = counter.load())
        counter.wait(seen);
}

void convert_rows(const DecodedImage& image, png_byte* const* image_rows, Pixel* pixel_row,
                  int batch_pixels)
{
    if (image.height == 0)
        return;
    if (image.path != RowPath::AfterDecode) {
        // The buffer is one block, rows back to back: the anymap body.
        std::fwrite(image_rows[0], image.row_bytes, image.height, stdout);
        return;
    }
    const RowKernel kernel =
        pnm_kind_of(image.output_format) == AnymapKind::Pixmap &&
                image.color_type == PNG_COLOR_TYPE_PALETTE
            ? expand_palette
            : row_kernel;
    const std::size_t out_row = anymap_row_bytes(pnm_kind_of(image.output_format), image.width);
    const png_uint_32 batch_rows =
        png_uint_32(std::size_t(batch_pixels) / BatchRing::slots / image.width);
    const png_uint_32 batches = (image.height - 1) / batch_rows + 1;
    BatchRing ring;
    for (int at = 0; at < BatchRing::slots; ++at)
        ring.slot[at] = reinterpret_cast<png_byte*>(pixel_row) + std::size_t(at) * batch_rows * out_row;
    const auto rows_in = [&](png_uint_32 batch) {
        return std::min(batch_rows, image.height - batch * batch_rows);
    };
    const auto convert = [&](png_uint_32 batch) {
        png_byte* out = ring.slot[batch % BatchRing::slots];
        const png_uint_32 first = batch * batch_rows;
        for (png_uint_32 at = 0; at < rows_in(batch); ++at)
            kernel(image_rows[first + at], out + at * out_row, image.width);
    };

    std::thread converter;
    try {
        converter = std::thread([&] {
            for (png_uint_32 batch = 0; batch < batches; ++batch) {
                // A slot is free once the batch it held has been written.
                if (batch >= BatchRing::slots)
                    wait_beyond(ring.written, batch - BatchRing::slots);
                convert(batch);
                ring.filled.store(batch + 1);
                ring.filled.notify_one();
            }
        });
    } catch (const std::system_error&) {
        // No second thread to be had: each batch is converted just before
        // it is written.
    }
    for (png_uint_32 batch = 0; batch < batches; ++batch) {
        if (converter.joinable())
            wait_beyond(ring.filled, batch);
        else
            convert(batch);
        std::fwrite(ring.slot[batch % BatchRing::slots], out_row, rows_in(batch), stdout);
        ring.written.store(batch + 1);
        ring.written.notify_one();
    }
    if (converter.joinable())
        converter.join();
}
