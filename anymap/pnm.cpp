// The any-kind layer: rows of Pixels written as, and read from, whichever
// kind a format code names, handing the work to that kind's layer.
#include "anymap/pnm.h"

#include <algorithm>
#include <array>

#include "anymap/rows.h"

Sample pnm_bitmap_maxval = 1;

// Raw bitmap rows move through one stack chunk: 4 KiB holds a row of up to
// 32768 pixels, so a row of any common width is a single block write or
// read, and no temporary row of Bits is needed.
constexpr int bitmap_chunk_bytes = 4096;

static void write_black_bits_raw(std::FILE* file, const Pixel* row, int cols)
{
    // Not zeroed: every byte written is set first.
    std::array<Sample, bitmap_chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, bitmap_chunk_bytes * 8);
        int bytes = rows_kernels().pack_black(row + done, count, packed.data());
        std::fwrite(packed.data(), 1, std::size_t(bytes), file);
        done += count;
    }
}

// Reads exactly the row's bytes, as the bitmap layer does: nothing past the
// row is taken from the stream, and a short read is the end of the data.
static void read_bits_raw(std::FILE* file, Pixel* row, int cols, Sample white)
{
    std::array<Sample, bitmap_chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, bitmap_chunk_bytes * 8);
        std::size_t bytes = std::size_t(count + 7) / 8;
        if (std::fread(packed.data(), 1, bytes, file) != bytes)
            tool_error("EOF / read error");
        rows_kernels().spread_packed(packed.data(), count, white, row + done);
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
        rows_kernels().blues(row, count, values);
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
    // White takes the layer's bitmap maxval, whatever maxval was given.
    if (format == pbm_raw_format) {
        read_bits_raw(file, row, cols, pnm_bitmap_maxval);
        return;
    }
    auto* values = tool_alloc_row_of<Sample>(cols);
    if (kind == AnymapKind::Graymap) {
        pgm_read_row(file, values, cols, maxval, format);
        rows_kernels().spread_grays(values, cols, row);
    } else {
        pbm_read_row(file, values, cols, format);
        rows_kernels().spread_bits(values, cols, pnm_bitmap_maxval, row);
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

// Wide samples.

void pnm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           AnymapFormat format, int force_plain)
{
    switch (pnm_kind_of(format)) {
    case AnymapKind::Pixmap:
        ppm_write_header_wide(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Graymap:
        pgm_write_header_wide(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Bitmap:
        pbm_write_header(file, cols, rows, force_plain);
        return;
    case AnymapKind::None:
        break;
    }
    tool_error("can't happen");
}

// Wide graymap and bitmap rows are built from WidePixels a chunk at a time
// on the stack, with no temporary row: 8192 samples of two bytes.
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

static void write_wide_black_bits_raw(std::FILE* file, const WidePixel* row, int cols)
{
    // Not zeroed: every byte written is set first.
    std::array<Sample, wide_chunk / 8> packed;
    for (int done = 0; done < cols;) {
        const int count = std::min(cols - done, wide_chunk);
        const int bytes = rows_kernels().wide_pack_black(row + done, count, packed.data());
        std::fwrite(packed.data(), 1, std::size_t(bytes), file);
        done += count;
    }
}

void pnm_write_row_wide(std::FILE* file, const WidePixel* row, int cols, WideSample maxval,
                        AnymapFormat format, int force_plain)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        ppm_write_row_wide(file, row, cols, maxval, force_plain);
        return;
    }
    // Only a blue of exactly 0 is black.
    if (!force_plain) {
        if (kind == AnymapKind::Graymap)
            write_wide_blues_raw(file, row, cols, maxval);
        else
            write_wide_black_bits_raw(file, row, cols);
        return;
    }
    // As the 8-bit writer: a plain bitmap row of no columns still gets its
    // newline, so the call goes through with an empty row.
    int count = std::max(cols, 0);
    if (kind == AnymapKind::Graymap) {
        auto* values = tool_alloc_row_of<WideSample>(count);
        for (int col = 0; col < count; ++col)
            values[col] = row[col].blue;
        pgm_write_row_wide(file, values, cols, maxval, force_plain);
        tool_free_row(values);
        return;
    }
    auto* bits = tool_alloc_row_of<Bit>(count);
    for (int col = 0; col < count; ++col)
        bits[col] = row[col].blue == 0 ? Bit(1) : Bit(0);
    pbm_write_row(file, bits, cols, force_plain);
    tool_free_row(bits);
}

void pnm_write_image_wide(std::FILE* file, WidePixel* const* image, int cols, int rows,
                          WideSample maxval, AnymapFormat format, int force_plain)
{
    pnm_write_header_wide(file, cols, rows, maxval, format, force_plain);
    for (int row = 0; row < rows; ++row)
        pnm_write_row_wide(file, image[row], cols, maxval, format, force_plain);
}

void pnm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    switch (pnm_kind_of(*format)) {
    case AnymapKind::Pixmap:
        ppm_read_header_rest_wide(file, cols, rows, maxval);
        return;
    case AnymapKind::Graymap:
        pgm_read_header_rest_wide(file, cols, rows, maxval);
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

static void read_wide_bits_raw(std::FILE* file, WidePixel* row, int cols, WideSample white)
{
    // Spread straight from the packed bytes, with no row of Bits between.
    std::array<Sample, wide_chunk / 8> packed;
    for (int done = 0; done < cols;) {
        const int count = std::min(cols - done, wide_chunk);
        const auto bytes = std::size_t(count + 7) / 8;
        if (std::fread(packed.data(), 1, bytes, file) != bytes)
            tool_error("EOF / read error");
        rows_kernels().wide_spread_packed(packed.data(), count, white, row + done);
        done += count;
    }
}

void pnm_read_row_wide(std::FILE* file, WidePixel* row, int cols, WideSample maxval,
                       AnymapFormat format)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        ppm_read_row_wide(file, row, cols, maxval, format);
        return;
    }
    if (cols <= 0)
        return;
    // White takes the layer's bitmap maxval, whatever maxval was given.
    if (format == pgm_raw_format) {
        read_wide_grays_raw(file, row, cols, maxval);
        return;
    }
    if (format == pbm_raw_format) {
        read_wide_bits_raw(file, row, cols, pnm_bitmap_maxval);
        return;
    }
    if (kind == AnymapKind::Graymap) {
        auto* values = tool_alloc_row_of<WideSample>(cols);
        pgm_read_row_wide(file, values, cols, maxval, format);
        for (int col = 0; col < cols; ++col)
            row[col] = WidePixel{0, 0, values[col]};
        tool_free_row(values);
        return;
    }
    Bit* bits = tool_alloc_row_of<Bit>(cols);
    pbm_read_row(file, bits, cols, format);
    for (int col = 0; col < cols; ++col)
        row[col] = WidePixel{0, 0, bits[col] ? WideSample(0) : WideSample(pnm_bitmap_maxval)};
    tool_free_row(bits);
}

WidePixel** pnm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                                AnymapFormat* format)
{
    pnm_read_header_wide(file, cols, rows, maxval, format);
    WidePixel** image = tool_alloc_array_of<WidePixel>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        pnm_read_row_wide(file, image[row], *cols, *maxval, *format);
    return image;
}
