// The pixmap layer: PPM writers and readers. The readers also take
// graymaps and bitmaps, each value v becoming the pixel (v, v, v).
#include "anymap/ppm.h"

#include <algorithm>
#include <array>

#include "anymap/numbers.h"

// Moves rows of Pixels to and from streams: the writers produce P3 or P6, while the readers accept
// P1 to P6. A header call reads the magic number first, lets the matching layer parse the rest,
// and hands back the format code and maxval that the row calls need to decode what follows on the
// same stream. Digits and wide byte order are left to the numbers functions, gray and bit rows to
// the graymap and bitmap layers. The wide functions repeat the scheme with 16-bit samples. Both
// header readers share this variable as the maxval of a bitmap.
Sample ppm_bitmap_maxval = 1;

void ppm_startup(int* argc, char** argv)
{
    pgm_startup(argc, argv);
}

// A nonzero force_plain gives the digit 3, zero gives 6. The rows that follow must be written with
// the same force_plain, or their bytes will not match the form the header announces.
void ppm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      int force_plain)
{
    numbers_write_header(file, force_plain ? '3' : '6', cols, rows, int(maxval));
}

void ppm_write_row(std::FILE* file, const Pixel* row, int cols, Sample maxval,
                   int force_plain)
{
    if (force_plain)
        ppm_write_row_plain(file, row, cols, maxval);
    else
        ppm_write_row_raw(file, row, cols, maxval);
}

// The maxval goes unused because an 8-bit raw sample is one byte at every maxval; samples are
// neither scaled nor checked against it.
void ppm_write_row_raw(std::FILE* file, const Pixel* row, int cols, Sample)
{
    // A negative cols cast to std::size_t would become a huge pixel count, so it has to be stopped
    // before the write.
    if (cols <= 0)
        return;
    // Pixel is three packed Samples, so a row is already its raw bytes.
    std::fwrite(row, sizeof(Pixel), std::size_t(cols), file);
}

// The one-row case of ppm_write_rows_plain. A row of no columns writes nothing at all, not even a
// newline.
void ppm_write_row_plain(std::FILE* file, const Pixel* row, int cols, Sample)
{
    if (cols > 0)
        numbers_write_plain_pixels(file, row, std::size_t(cols), 1);
}

void ppm_write_rows_plain(std::FILE* file, const Pixel* rows, int cols, int count, Sample)
{
    if (cols > 0 && count > 0)
        numbers_write_plain_pixels(file, rows, std::size_t(cols), std::size_t(count));
}

// Passes the indexes and the map on together, so no row of Pixels has to be built here first. Both
// counts must be positive before they are cast to unsigned.
void ppm_write_mapped_rows_plain(std::FILE* file, const Sample* indexes, const Pixel* colormap,
                                 int cols, int count, Sample)
{
    if (cols > 0 && count > 0)
        numbers_write_plain_mapped(file, indexes, colormap, std::size_t(cols),
                                   std::size_t(count));
}

// Each row is reached through its own pointer, so rows need not be adjacent in memory. With rows
// at 0 or below, the header alone is written.
void ppm_write_image(std::FILE* file, Pixel* const* image, int cols, int rows,
                     Sample maxval, int force_plain)
{
    ppm_write_header(file, cols, rows, maxval, force_plain);
    for (int row = 0; row < rows; ++row)
        ppm_write_row(file, image[row], cols, maxval, force_plain);
}

// The graymap layer's decimal writer: one operation, offered by each layer.
void ppm_put_number(std::uint16_t value, std::FILE* file)
{
    pgm_put_number(value, file);
}

void ppm_read_header_rest(std::FILE* file, int* cols, int* rows, Sample* maxval)
{
    // Samples are one byte, so a deeper file cannot be held. Scripts of the
    // tool family match this two-line text, build option names and all.
    *maxval = static_cast<Sample>(
        numbers_read_header_rest(file, cols, rows, 255,
                                 "maxval is too large - try reconfiguring with PGM_BIGGRAYS\n"
                                 "    or without PPM_PACKCOLORS"));
}

void ppm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    // The magic number is already consumed here, so each branch calls a function that continues
    // after it; calling a full header reader instead would look for a second magic number.
    if (*format == ppm_plain_format || *format == ppm_raw_format) {
        ppm_read_header_rest(file, cols, rows, maxval);
    } else if (*format == pgm_plain_format || *format == pgm_raw_format) {
        // A graymap keeps the graymap's message for a deep maxval.
        pgm_read_header_rest(file, cols, rows, maxval);
    } else if (*format == pbm_plain_format || *format == pbm_raw_format) {
        // A bitmap header holds only a width and a height, so the maxval comes from the layer's
        // variable.
        pbm_read_header_rest(file, cols, rows);
        *maxval = ppm_bitmap_maxval;
    } else {
        tool_error("bad magic number - not a ppm, pgm, or pbm file");
    }
}

// The format must be the one the header reader reported. The pixmap branches ignore maxval; the
// graymap branch passes it on, and the bitmap branch uses it as the value of white.
void ppm_read_row(std::FILE* file, Pixel* row, int cols, Sample maxval,
                  AnymapFormat format)
{
    if (format == ppm_plain_format) {
        // Plain values are not held to the maxval; the low byte is kept.
        for (int col = 0; col < cols; ++col) {
            // Three separate statements keep the reads in stream order: red, green, blue. A value
            // of 300 is stored as 300 & 0xFF = 44.
            row[col].red = static_cast<Sample>(pbm_read_number(file) & 0xFF);
            row[col].green = static_cast<Sample>(pbm_read_number(file) & 0xFF);
            row[col].blue = static_cast<Sample>(pbm_read_number(file) & 0xFF);
        }
    } else if (format == ppm_raw_format) {
        if (cols <= 0)
            return;
        // The row is its raw bytes; one block read takes exactly those.
        if (std::fread(row, sizeof(Pixel), std::size_t(cols), file) != std::size_t(cols))
            tool_error("EOF / read error");
    } else if (format == pgm_plain_format || format == pgm_raw_format) {
        if (cols <= 0)
            return;
        // Grays are one Sample each and Pixels three, so the row is decoded into a temporary and
        // then widened: a gray of 90 becomes (90, 90, 90).
        Sample* grays = tool_alloc_row_of<Sample>(cols);
        pgm_read_row(file, grays, cols, maxval, format);
        for (int col = 0; col < cols; ++col)
            row[col] = Pixel{grays[col], grays[col], grays[col]};
        tool_free_row(grays);
    } else if (format == pbm_plain_format || format == pbm_raw_format) {
        if (cols <= 0)
            return;
        Bit* bits = tool_alloc_row_of<Bit>(cols);
        pbm_read_row(file, bits, cols, format);
        for (int col = 0; col < cols; ++col) {
            // A set bit is black. With the maxval of 1 reported for bitmaps by default, bits 1 0
            // become (0, 0, 0) and (1, 1, 1).
            Sample value = bits[col] ? Sample(0) : maxval;
            row[col] = Pixel{value, value, value};
        }
        tool_free_row(bits);
    } else {
        tool_error("can't happen");
    }
}

// The size is known only after the header, so allocation has to wait for it. The format stays
// local: the caller gets plain Pixels and cannot tell which kind the file was.
Pixel** ppm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval)
{
    AnymapFormat format = 0;
    ppm_read_header(file, cols, rows, maxval, &format);
    Pixel** image = tool_alloc_array_of<Pixel>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        ppm_read_row(file, image[row], *cols, *maxval, format);
    return image;
}

// Wide samples. A WidePixel is three packed WideSamples, so a row is 3 *
// cols samples in a row, and raw and plain rows are written and read as such.
static const WideSample* samples_of(const WidePixel* row)
{
    // Holds only while WidePixel has no padding and keeps red, green, blue in that order; the raw
    // branch of ppm_read_row_wide relies on the same layout.
    return reinterpret_cast<const WideSample*>(row);
}

void ppm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           int force_plain)
{
    numbers_write_header(file, force_plain ? '3' : '6', cols, rows, int(maxval));
}

void ppm_write_row_wide(std::FILE* file, const WidePixel* row, int cols, WideSample maxval,
                        int force_plain)
{
    if (cols <= 0)
        return;
    // Widening cols before multiplying keeps the sample count out of int range limits: 800,000,000
    // columns make 2,400,000,000 samples, more than a 32-bit int holds. At maxval 1023 a raw row
    // of 2 pixels takes 12 bytes, at 255 it takes 6.
    if (force_plain)
        numbers_write_wide_plain(file, samples_of(row), 3 * std::size_t(cols), 3);
    else
        numbers_write_wide_raw(file, samples_of(row), 3 * std::size_t(cols), maxval);
}

void ppm_write_image_wide(std::FILE* file, WidePixel* const* image, int cols, int rows,
                          WideSample maxval, int force_plain)
{
    ppm_write_header_wide(file, cols, rows, maxval, force_plain);
    for (int row = 0; row < rows; ++row)
        ppm_write_row_wide(file, image[row], cols, maxval, force_plain);
}

void ppm_read_header_rest_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval)
{
    *maxval = numbers_read_header_rest_wide(file, cols, rows);
}

void ppm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    if (*format == ppm_plain_format || *format == ppm_raw_format) {
        ppm_read_header_rest_wide(file, cols, rows, maxval);
    } else if (*format == pgm_plain_format || *format == pgm_raw_format) {
        pgm_read_header_rest_wide(file, cols, rows, maxval);
    } else if (*format == pbm_plain_format || *format == pbm_raw_format) {
        pbm_read_header_rest(file, cols, rows);
        *maxval = ppm_bitmap_maxval;
    } else {
        tool_error("bad magic number - not a ppm, pgm, or pbm file");
    }
}

// Here maxval also matters for raw pixmaps, since it decides between one and two bytes a sample; a
// wrong one would put every later row out of step.
void ppm_read_row_wide(std::FILE* file, WidePixel* row, int cols, WideSample maxval,
                       AnymapFormat format)
{
    if (format == ppm_plain_format) {
        // Plain values are not held to the maxval; the low 16 bits are kept.
        for (int col = 0; col < cols; ++col) {
            // The mask keeps the low 16 bits, so 70000 is stored as 70000 - 65536 = 4464.
            row[col].red = static_cast<WideSample>(pbm_read_number(file) & 0xFFFF);
            row[col].green = static_cast<WideSample>(pbm_read_number(file) & 0xFFFF);
            row[col].blue = static_cast<WideSample>(pbm_read_number(file) & 0xFFFF);
        }
    } else if (format == ppm_raw_format) {
        // The file's samples land directly in the caller's row, three per pixel, with no
        // temporary.
        if (cols > 0)
            numbers_read_wide_raw(file, reinterpret_cast<WideSample*>(row),
                                  3 * std::size_t(cols), maxval);
    } else if (format == pgm_plain_format || format == pgm_raw_format) {
        if (cols <= 0)
            return;
        auto* grays = tool_alloc_row_of<WideSample>(cols);
        pgm_read_row_wide(file, grays, cols, maxval, format);
        for (int col = 0; col < cols; ++col)
            row[col] = WidePixel{grays[col], grays[col], grays[col]};
        tool_free_row(grays);
    } else if (format == pbm_plain_format || format == pbm_raw_format) {
        if (cols <= 0)
            return;
        Bit* bits = tool_alloc_row_of<Bit>(cols);
        pbm_read_row(file, bits, cols, format);
        for (int col = 0; col < cols; ++col) {
            // White is the maxval passed in, not ppm_bitmap_maxval itself; the two agree when the
            // caller passes on what the header reader reported.
            WideSample value = bits[col] ? WideSample(0) : maxval;
            row[col] = WidePixel{value, value, value};
        }
        tool_free_row(bits);
    } else {
        tool_error("can't happen");
    }
}

// Every row is read with the maxval and format from the one header, in top to bottom order,
// because the stream is read straight through.
WidePixel** ppm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval)
{
    AnymapFormat format = 0;
    ppm_read_header_wide(file, cols, rows, maxval, &format);
    WidePixel** image = tool_alloc_array_of<WidePixel>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        ppm_read_row_wide(file, image[row], *cols, *maxval, format);
    return image;
}
