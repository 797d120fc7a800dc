// The any-kind layer: rows of Pixels written as, and read from, whichever
// kind a format code names, handing the work to that kind's layer.
#include "anymap/pnm.h"

#include <algorithm>
#include <array>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define ANYMAP_SSSE3_ROWS
#endif

Sample pnm_bitmap_maxval = 1;

// Row conversions between Pixels and one byte per pixel. A Pixel row
// interleaves its samples, so the plain loops move a byte at a time; where
// the processor has byte shuffles (SSSE3), 16 pixels move in a few
// instructions, which keeps a converted row close to the cost of writing
// or reading its bytes.
#ifdef ANYMAP_SSSE3_ROWS
static bool have_ssse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

using ShuffleMasks = std::array<std::array<char, 16>, 3>;

// Shuffle masks that take, from the three 16-byte thirds of 16 Pixels,
// byte `from(p)` to position p; -128 (the top bit) yields 0 there.
template <class From>
static constexpr ShuffleMasks gather_masks(From from)
{
    ShuffleMasks masks{};
    for (int third = 0; third < 3; ++third)
        for (int position = 0; position < 16; ++position) {
            int source = from(position);
            bool here = source / 16 == third;
            masks[std::size_t(third)][std::size_t(position)] =
                static_cast<char>(here ? source % 16 : -128);
        }
    return masks;
}

// Blue of pixel p to position p.
constexpr ShuffleMasks blue_masks = gather_masks([](int p) { return 3 * p + 2; });
// Blue of pixels 7..0 and 15..8, so that a movemask puts the first pixel
// of each group of eight in the top bit of its byte.
constexpr ShuffleMasks reversed_blue_masks =
    gather_masks([](int p) { return 3 * ((p & 8) | (7 - (p & 7))) + 2; });

// Masks that spread 16 values into the blue of 16 Pixels: for output
// third t, byte j is blue (from value (16t + j) / 3) or 0.
constexpr ShuffleMasks spread_masks = [] {
    ShuffleMasks masks{};
    for (int third = 0; third < 3; ++third)
        for (int position = 0; position < 16; ++position) {
            int byte = 16 * third + position;
            masks[std::size_t(third)][std::size_t(position)] =
                static_cast<char>(byte % 3 == 2 ? byte / 3 : -128);
        }
    return masks;
}();

[[gnu::target("ssse3")]] static __m128i load(const void* bytes)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}

[[gnu::target("ssse3")]] static __m128i mask(const ShuffleMasks& masks, int third)
{
    return load(masks[std::size_t(third)].data());
}

// The 16 blues of row[0..15], gathered by the given masks.
[[gnu::target("ssse3")]] static __m128i gather16(const Pixel* row, const ShuffleMasks& masks)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    __m128i first = _mm_shuffle_epi8(load(bytes), mask(masks, 0));
    __m128i second = _mm_shuffle_epi8(load(bytes + 16), mask(masks, 1));
    __m128i third = _mm_shuffle_epi8(load(bytes + 32), mask(masks, 2));
    return _mm_or_si128(_mm_or_si128(first, second), third);
}

// Pixels (0, 0, v) for the 16 values in `values`, into row[0..15].
[[gnu::target("ssse3")]] static void spread16(__m128i values, Pixel* row)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    for (int third = 0; third < 3; ++third)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * third),
                         _mm_shuffle_epi8(values, mask(spread_masks, third)));
}

[[gnu::target("ssse3")]] static int blues_ssse3(const Pixel* row, Sample* out, int count)
{
    int done = 0;
    for (; done + 16 <= count; done += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done),
                         gather16(row + done, blue_masks));
    return done;
}

[[gnu::target("ssse3")]] static int black_bits_ssse3(const Pixel* row, Sample* out, int count)
{
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        __m128i blues = gather16(row + done, reversed_blue_masks);
        auto black = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(blues, _mm_setzero_si128())));
        out[done / 8] = static_cast<Sample>(black & 0xFFu);
        out[done / 8 + 1] = static_cast<Sample>(black >> 8);
    }
    return done;
}

[[gnu::target("ssse3")]] static int spread_grays_ssse3(const Sample* values, Pixel* row,
                                                      int count)
{
    int done = 0;
    for (; done + 16 <= count; done += 16)
        spread16(load(values + done), row + done);
    return done;
}

[[gnu::target("ssse3")]] static int spread_bits_ssse3(const Bit* bits, Pixel* row, int count,
                                                     Sample white)
{
    int done = 0;
    __m128i whites = _mm_set1_epi8(static_cast<char>(white));
    for (; done + 16 <= count; done += 16) {
        __m128i is_white = _mm_cmpeq_epi8(load(bits + done), _mm_setzero_si128());
        spread16(_mm_and_si128(is_white, whites), row + done);
    }
    return done;
}
#endif

// out[i] = blue of row[i].
static void blues_of(const Pixel* row, Sample* out, int count)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_ssse3())
        done = blues_ssse3(row, out, count);
#endif
    for (; done < count; ++done)
        out[done] = row[done].blue;
}

// The row packed as a raw bitmap row of count / 8 bytes (count a multiple
// of 8): a set bit where blue is 0, the first pixel in the top bit.
static void pack_black_bits(const Pixel* row, Sample* out, int count)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_ssse3())
        done = black_bits_ssse3(row, out, count);
#endif
    for (; done < count; done += 8) {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            byte = (byte << 1) | (row[done + bit].blue == 0 ? 1u : 0u);
        out[done / 8] = static_cast<Sample>(byte);
    }
}

// row[i] = (0, 0, values[i]).
static void spread_grays(const Sample* values, Pixel* row, int count)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_ssse3())
        done = spread_grays_ssse3(values, row, count);
#endif
    for (; done < count; ++done)
        row[done] = Pixel{0, 0, values[done]};
}

// row[i] = (0, 0, 0) where bits[i] is black, (0, 0, white) elsewhere.
static void spread_bits(const Bit* bits, Pixel* row, int count, Sample white)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_ssse3())
        done = spread_bits_ssse3(bits, row, count, white);
#endif
    for (; done < count; ++done)
        row[done] = Pixel{0, 0, bits[done] ? Sample(0) : white};
}

// A raw bitmap row packed straight from the pixels, a stack chunk at a
// time, so no temporary row of Bits is needed.
static void write_black_bits_raw(std::FILE* file, const Pixel* row, int cols)
{
    constexpr int chunk_bytes = 512;
    std::array<Sample, chunk_bytes> packed{};
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, chunk_bytes * 8);
        int whole = count / 8 * 8;
        pack_black_bits(row + done, packed.data(), whole);
        int bytes = whole / 8;
        if (whole < count) {
            // The unused low bits of the last byte stay 0.
            unsigned last = 0;
            for (int bit = 0; whole + bit < count; ++bit)
                if (row[done + whole + bit].blue == 0)
                    last |= 0x80u >> bit;
            packed[std::size_t(bytes++)] = static_cast<Sample>(last);
        }
        std::fwrite(packed.data(), 1, std::size_t(bytes), file);
        done += count;
    }
}

void pnm_startup(int* argc, char** argv)
{
    ppm_startup(argc, argv);
}

AnymapKind pnm_kind_of(AnymapFormat format)
{
    switch (format) {
    case pbm_plain_format:
    case pbm_raw_format:
        return AnymapKind::Bitmap;
    case pgm_plain_format:
    case pgm_raw_format:
        return AnymapKind::Graymap;
    case ppm_plain_format:
    case ppm_raw_format:
        return AnymapKind::Pixmap;
    default:
        return AnymapKind::None;
    }
}

void pnm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      AnymapFormat format, int force_plain)
{
    switch (pnm_kind_of(format)) {
    case AnymapKind::Pixmap:
        ppm_write_header(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Graymap:
        pgm_write_header(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Bitmap:
        pbm_write_header(file, cols, rows, force_plain);
        return;
    case AnymapKind::None:
        break;
    }
    tool_error("can't happen");
}

void pnm_write_row(std::FILE* file, const Pixel* row, int cols, Sample maxval,
                   AnymapFormat format, int force_plain)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        ppm_write_row(file, row, cols, maxval, force_plain);
        return;
    }
    // Only a blue of exactly 0 is black; there is no threshold.
    if (kind == AnymapKind::Bitmap && !force_plain) {
        write_black_bits_raw(file, row, cols);
        return;
    }
    // A count of 0 or less writes no values, but a plain bitmap row still
    // gets its newline, so the call goes through with an empty row.
    int count = std::max(cols, 0);
    auto* values = tool_alloc_row_of<Sample>(count);
    if (kind == AnymapKind::Graymap) {
        blues_of(row, values, count);
        pgm_write_row(file, values, cols, maxval, force_plain);
    } else {
        for (int col = 0; col < count; ++col)
            values[col] = row[col].blue == 0 ? Bit(1) : Bit(0);
        pbm_write_row(file, values, cols, force_plain);
    }
    tool_free_row(values);
}

void pnm_write_image(std::FILE* file, Pixel* const* image, int cols, int rows,
                     Sample maxval, AnymapFormat format, int force_plain)
{
    pnm_write_header(file, cols, rows, maxval, format, force_plain);
    for (int row = 0; row < rows; ++row)
        pnm_write_row(file, image[row], cols, maxval, format, force_plain);
}

void pnm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    switch (pnm_kind_of(*format)) {
    case AnymapKind::Pixmap:
        ppm_read_header_rest(file, cols, rows, maxval);
        return;
    case AnymapKind::Graymap:
        pgm_read_header_rest(file, cols, rows, maxval);
        return;
    case AnymapKind::Bitmap:
        pbm_read_header_rest(file, cols, rows);
        *maxval = pnm_bitmap_maxval;
        return;
    case AnymapKind::None:
        break;
    }
    tool_error("bad magic number - not a ppm, pgm, or pbm file");
}

void pnm_read_row(std::FILE* file, Pixel* row, int cols, Sample maxval,
                  AnymapFormat format)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        ppm_read_row(file, row, cols, maxval, format);
        return;
    }
    if (cols <= 0)
        return;
    auto* values = tool_alloc_row_of<Sample>(cols);
    if (kind == AnymapKind::Graymap) {
        pgm_read_row(file, values, cols, maxval, format);
        spread_grays(values, row, cols);
    } else {
        // White takes the layer's bitmap maxval, whatever maxval was given.
        pbm_read_row(file, values, cols, format);
        spread_bits(values, row, cols, pnm_bitmap_maxval);
    }
    tool_free_row(values);
}

Pixel** pnm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval,
                       AnymapFormat* format)
{
    pnm_read_header(file, cols, rows, maxval, format);
    Pixel** image = tool_alloc_array_of<Pixel>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        pnm_read_row(file, image[row], *cols, *maxval, *format);
    return image;
}
