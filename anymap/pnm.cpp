// The any-kind layer: rows of Pixels written as, and read from, whichever
// kind a format code names, handing the work to that kind's layer.
#include "anymap/pnm.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "anymap/rows.h"
#include "anymap/samples.h"

Sample pnm_bitmap_maxval = 1;

// The row kernels of each width under one name; the wide form has no
// kernel for the gray values, which take a plain loop.
static void take_blues(const Pixel* row, int count, Sample* out)
{
    rows_kernels().blues(row, count, out);
}
static void take_blues(const WidePixel* row, int count, WideSample* out)
{
    for (int col = 0; col < count; ++col)
        out[col] = row[col].blue;
}
static int pack_black(const Pixel* row, int count, Sample* packed)
{
    return rows_kernels().pack_black(row, count, packed);
}
static int pack_black(const WidePixel* row, int count, Sample* packed)
{
    return rows_kernels().wide_pack_black(row, count, packed);
}
static void spread_grays(const Sample* values, int count, Pixel* row)
{
    rows_kernels().spread_grays(values, count, row);
}
static void spread_grays(const WideSample* values, int count, WidePixel* row)
{
    for (int col = 0; col < count; ++col)
        row[col] = WidePixel{0, 0, values[col]};
}
static void spread_bits(const Bit* bits, int count, Sample white, Pixel* row)
{
    rows_kernels().spread_bits(bits, count, white, row);
}
static void spread_bits(const Bit* bits, int count, WideSample white, WidePixel* row)
{
    rows_kernels().wide_spread_bits(bits, count, white, row);
}
static void spread_packed(const Sample* packed, int count, Sample white, Pixel* row)
{
    rows_kernels().spread_packed(packed, count, white, row);
}
static void spread_packed(const Sample* packed, int count, WideSample white, WidePixel* row)
{
    rows_kernels().wide_spread_packed(packed, count, white, row);
}

// Raw bitmap rows move through one stack chunk: 4 KiB holds a row of up to
// 32768 pixels, so a row of any common width is a single block write or
// read, and no temporary row of Bits is needed.
constexpr int bitmap_chunk_bytes = 4096;

template <class P>
static void write_black_bits_raw(std::FILE* file, const P* row, int cols)
{
    // Not zeroed: every byte written is set first.
    std::array<Sample, bitmap_chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, bitmap_chunk_bytes * 8);
        int bytes = pack_black(row + done, count, packed.data());
        std::fwrite(packed.data(), 1, std::size_t(bytes), file);
        done += count;
    }
}

// Reads exactly the row's bytes, as the bitmap layer does: nothing past the
// row is taken from the stream, and a short read is the end of the data.
template <class P, class S>
static void read_bits_raw(std::FILE* file, P* row, int cols, S white)
{
    std::array<Sample, bitmap_chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, bitmap_chunk_bytes * 8);
        std::size_t bytes = std::size_t(count + 7) / 8;
        if (std::fread(packed.data(), 1, bytes, file) != bytes)
            tool_error("EOF / read error");
        spread_packed(packed.data(), count, white, row + done);
        done += count;
    }
}

// Raw wide graymap rows are built from WidePixels a chunk at a time on the
// stack, with no temporary row: 8192 samples of two bytes.
constexpr int wide_chunk = 8192;

static void write_wide_blues_raw(std::FILE* file, const WidePixel* row, int cols,
                                 WideSample maxval)
{
    // Not zeroed: every byte written is set first.
    std::array<Sample, 2 * wide_chunk> bytes;
    for (int done = 0; done < cols;) {
        const int count = std::min(cols - done, wide_chunk);
        const WidePixel* pixels = row + done;
        // Two bytes a sample, the most significant first, above 255; the
        // low byte alone at 255 or below.
        if (maxval > 255) {
            rows_kernels().wide_blues_be(pixels, count, bytes.data());
            std::fwrite(bytes.data(), 2, std::size_t(count), file);
        } else {
            for (int i = 0; i < count; ++i)
                bytes[std::size_t(i)] = static_cast<Sample>(pixels[i].blue & 0xFF);
            std::fwrite(bytes.data(), 1, std::size_t(count), file);
        }
        done += count;
    }
}

// Exactly the row's bytes, a chunk at a time, as the other raw readers
// take them: a short read is the end of the data.
static void read_wide_grays_raw(std::FILE* file, WidePixel* row, int cols, WideSample maxval)
{
    std::array<Sample, 2 * wide_chunk> bytes;
    const bool two_bytes = maxval > 255;
    for (int done = 0; done < cols;) {
        const int count = std::min(cols - done, wide_chunk);
        if (std::fread(bytes.data(), two_bytes ? 2 : 1, std::size_t(count), file) !=
            std::size_t(count))
            tool_error("EOF / read error");
        WidePixel* pixels = row + done;
        if (two_bytes) {
            rows_kernels().wide_spread_be(bytes.data(), count, pixels);
        } else {
            for (int i = 0; i < count; ++i)
                pixels[i] = WidePixel{0, 0, bytes[std::size_t(i)]};
        }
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

// Each operation is written once for both sample widths; the public calls
// of the 8-bit and wide forms below pick one.
template <class S>
static void write_header(std::FILE* file, int cols, int rows, S maxval, AnymapFormat format,
                         int force_plain)
{
    switch (pnm_kind_of(format)) {
    case AnymapKind::Pixmap:
        SampleForm<S>::ppm_write_header(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Graymap:
        SampleForm<S>::pgm_write_header(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Bitmap:
        pbm_write_header(file, cols, rows, force_plain);
        return;
    case AnymapKind::None:
        break;
    }
    tool_error("can't happen");
}

template <class S>
static void write_row(std::FILE* file, const PixelOf<S>* row, int cols, S maxval,
                      AnymapFormat format, int force_plain)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        SampleForm<S>::ppm_write_row(file, row, cols, maxval, force_plain);
        return;
    }
    // Only a blue of exactly 0 is black; there is no threshold.
    if (kind == AnymapKind::Bitmap && !force_plain) {
        write_black_bits_raw(file, row, cols);
        return;
    }
    // A raw wide graymap row goes out from the pixels a chunk at a time;
    // an 8-bit one takes the blues kernel into a row and one write.
    if constexpr (std::is_same_v<S, WideSample>) {
        if (!force_plain) {
            write_wide_blues_raw(file, row, cols, maxval);
            return;
        }
    }
    // A count of 0 or less writes no values, but a plain bitmap row still
    // gets its newline, so the call goes through with an empty row.
    int count = std::max(cols, 0);
    if (kind == AnymapKind::Graymap) {
        S* values = tool_alloc_row_of<S>(count);
        take_blues(row, count, values);
        SampleForm<S>::pgm_write_row(file, values, cols, maxval, force_plain);
        tool_free_row(values);
        return;
    }
    Bit* bits = tool_alloc_row_of<Bit>(count);
    for (int col = 0; col < count; ++col)
        bits[col] = row[col].blue == 0 ? Bit(1) : Bit(0);
    pbm_write_row(file, bits, cols, force_plain);
    tool_free_row(bits);
}

template <class S>
static void write_image(std::FILE* file, PixelOf<S>* const* image, int cols, int rows,
                        S maxval, AnymapFormat format, int force_plain)
{
    write_header(file, cols, rows, maxval, format, force_plain);
    for (int row = 0; row < rows; ++row)
        write_row(file, image[row], cols, maxval, format, force_plain);
}

template <class S>
static void read_header(std::FILE* file, int* cols, int* rows, S* maxval, AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    switch (pnm_kind_of(*format)) {
    case AnymapKind::Pixmap:
        SampleForm<S>::ppm_read_header_rest(file, cols, rows, maxval);
        return;
    case AnymapKind::Graymap:
        SampleForm<S>::pgm_read_header_rest(file, cols, rows, maxval);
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

template <class S>
static void read_row(std::FILE* file, PixelOf<S>* row, int cols, S maxval, AnymapFormat format)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        SampleForm<S>::ppm_read_row(file, row, cols, maxval, format);
        return;
    }
    if (cols <= 0)
        return;
    // White takes the layer's bitmap maxval, whatever maxval was given.
    const S white = pnm_bitmap_maxval;
    if (format == pbm_raw_format) {
        read_bits_raw(file, row, cols, white);
        return;
    }
    // A raw wide graymap row, likewise, comes in a chunk at a time.
    if constexpr (std::is_same_v<S, WideSample>) {
        if (format == pgm_raw_format) {
            read_wide_grays_raw(file, row, cols, maxval);
            return;
        }
    }
    if (kind == AnymapKind::Graymap) {
        S* values = tool_alloc_row_of<S>(cols);
        SampleForm<S>::pgm_read_row(file, values, cols, maxval, format);
        spread_grays(values, cols, row);
        tool_free_row(values);
        return;
    }
    Bit* bits = tool_alloc_row_of<Bit>(cols);
    pbm_read_row(file, bits, cols, format);
    spread_bits(bits, cols, white, row);
    tool_free_row(bits);
}

template <class S>
static PixelOf<S>** read_image(std::FILE* file, int* cols, int* rows, S* maxval,
                               AnymapFormat* format)
{
    read_header(file, cols, rows, maxval, format);
    PixelOf<S>** image = tool_alloc_array_of<PixelOf<S>>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        read_row(file, image[row], *cols, *maxval, *format);
    return image;
}

void pnm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      AnymapFormat format, int force_plain)
{
    write_header(file, cols, rows, maxval, format, force_plain);
}

void pnm_write_row(std::FILE* file, const Pixel* row, int cols, Sample maxval,
                   AnymapFormat format, int force_plain)
{
    write_row(file, row, cols, maxval, format, force_plain);
}

void pnm_write_image(std::FILE* file, Pixel* const* image, int cols, int rows,
                     Sample maxval, AnymapFormat format, int force_plain)
{
    write_image(file, image, cols, rows, maxval, format, force_plain);
}

void pnm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format)
{
    read_header(file, cols, rows, maxval, format);
}

void pnm_read_row(std::FILE* file, Pixel* row, int cols, Sample maxval,
                  AnymapFormat format)
{
    read_row(file, row, cols, maxval, format);
}

Pixel** pnm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval,
                       AnymapFormat* format)
{
    return read_image(file, cols, rows, maxval, format);
}

// Wide samples.

void pnm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           AnymapFormat format, int force_plain)
{
    write_header(file, cols, rows, maxval, format, force_plain);
}

void pnm_write_row_wide(std::FILE* file, const WidePixel* row, int cols, WideSample maxval,
                        AnymapFormat format, int force_plain)
{
    write_row(file, row, cols, maxval, format, force_plain);
}

void pnm_write_image_wide(std::FILE* file, WidePixel* const* image, int cols, int rows,
                          WideSample maxval, AnymapFormat format, int force_plain)
{
    write_image(file, image, cols, rows, maxval, format, force_plain);
}

void pnm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format)
{
    read_header(file, cols, rows, maxval, format);
}

void pnm_read_row_wide(std::FILE* file, WidePixel* row, int cols, WideSample maxval,
                       AnymapFormat format)
{
    read_row(file, row, cols, maxval, format);
}

WidePixel** pnm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                                AnymapFormat* format)
{
    return read_image(file, cols, rows, maxval, format);
}
