// The pixmap layer: PPM writers and readers. The readers also take
// graymaps and bitmaps, each value v becoming the pixel (v, v, v).
#include "anymap/ppm.h"

#include "anymap/numbers.h"
#include "anymap/samples.h"

// Turns pixel rows and images into PPM files and back, leaving number parsing, text and raw bytes
// to the layers below. A file is handled in order: the header first, then its rows from the top,
// since the format and maxval found in the header decide how each row is decoded. The templates
// hold the shared logic, and the public functions fix the sample width through their argument
// types. The one piece of shared state is this variable, which the header reader copies out as the
// maxval of a bitmap.
Sample ppm_bitmap_maxval = 1;

void ppm_startup(int* argc, char** argv)
{
    pgm_startup(argc, argv);
}

// Each operation is written once for both sample widths; the public calls
// of the 8-bit and wide forms below pick one.
template <class S>
static void write_header(std::FILE* file, int cols, int rows, S maxval, int force_plain)
{
    // The digit announces how the rows are encoded, so the rows that follow must be written with
    // the same force_plain: nonzero gives P3, zero gives P6.
    numbers_write_header(file, force_plain ? '3' : '6', cols, rows, int(maxval));
}

template <class S>
static void write_image(std::FILE* file, PixelOf<S>* const* image, int cols, int rows,
                        S maxval, int force_plain)
{
    write_header(file, cols, rows, maxval, force_plain);
    for (int row = 0; row < rows; ++row)
        samples_write_row(file, image[row], cols, maxval, force_plain);
}

// Reads the magic number first, as it decides which header layout follows, and leaves the stream
// at the first row. The format stored here must be handed on unchanged to read_row.
template <class S>
static void read_header(std::FILE* file, int* cols, int* rows, S* maxval, AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    if (*format == ppm_plain_format || *format == ppm_raw_format) {
        SampleForm<S>::ppm_read_header_rest(file, cols, rows, maxval);
    } else if (*format == pgm_plain_format || *format == pgm_raw_format) {
        // A graymap keeps the graymap's message for a deep maxval.
        SampleForm<S>::pgm_read_header_rest(file, cols, rows, maxval);
    } else if (*format == pbm_plain_format || *format == pbm_raw_format) {
        // A bitmap header holds only the two sizes, so maxval comes from ppm_bitmap_maxval. That
        // value later becomes the white of every row: set to 255, it makes white pixels (255, 255,
        // 255).
        pbm_read_header_rest(file, cols, rows);
        *maxval = ppm_bitmap_maxval;
    } else {
        tool_error("bad magic number - not a ppm, pgm, or pbm file");
    }
}

// Decodes one row at the stream's current position, with the format and maxval that read_header
// gave. The raw pixmap branch views the pixels as a flat run of samples, so PixelOf<S> must stay
// three S values in the order red, green, blue with no padding: 4 pixels are 12 samples.
template <class S>
static void read_row(std::FILE* file, PixelOf<S>* row, int cols, S maxval, AnymapFormat format)
{
    if (format == ppm_plain_format) {
        for (int col = 0; col < cols; ++col) {
            row[col].red = samples_read_plain<S>(file);
            row[col].green = samples_read_plain<S>(file);
            row[col].blue = samples_read_plain<S>(file);
        }
    } else if (format == ppm_raw_format) {
        // The row is its raw bytes; block reads take exactly those.
        if (cols > 0)
            samples_read_raw(file, reinterpret_cast<S*>(row), 3 * std::size_t(cols), maxval);
    } else if (format == pgm_plain_format || format == pgm_raw_format) {
        // An empty row returns before any buffer is allocated or anything is read.
        if (cols <= 0)
            return;
        S* grays = tool_alloc_row_of<S>(cols);
        SampleForm<S>::pgm_read_row(file, grays, cols, maxval, format);
        // Grays are copied without scaling: with a maxval of 255 or 15 alike, a gray of 9 becomes
        // (9, 9, 9).
        for (int col = 0; col < cols; ++col)
            row[col] = PixelOf<S>{grays[col], grays[col], grays[col]};
        tool_free_row(grays);
    } else if (format == pbm_plain_format || format == pbm_raw_format) {
        if (cols <= 0)
            return;
        Bit* bits = tool_alloc_row_of<Bit>(cols);
        pbm_read_row(file, bits, cols, format);
        for (int col = 0; col < cols; ++col) {
            // A set bit is black in a bitmap, the reverse of a sample's sense, where 0 is black.
            // With a maxval of 1, the bits 1, 0 become (0, 0, 0), (1, 1, 1).
            S value = bits[col] ? S(0) : maxval;
            row[col] = PixelOf<S>{value, value, value};
        }
        tool_free_row(bits);
    } else {
        // read_header lets no other format through, so only a format from elsewhere leads here.
        tool_error("can't happen");
    }
}

template <class S>
static PixelOf<S>** read_image(std::FILE* file, int* cols, int* rows, S* maxval)
{
    AnymapFormat format = 0;
    read_header(file, cols, rows, maxval, &format);
    // The sizes are known only once the header is read, so the allocation has to come after it.
    PixelOf<S>** image = tool_alloc_array_of<PixelOf<S>>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        read_row(file, image[row], *cols, *maxval, format);
    return image;
}

void ppm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      int force_plain)
{
    // The type of maxval selects the template's width: Sample here, WideSample in the wide form.
    write_header(file, cols, rows, maxval, force_plain);
}

void ppm_write_row(std::FILE* file, const Pixel* row, int cols, Sample maxval,
                   int force_plain)
{
    samples_write_row(file, row, cols, maxval, force_plain);
}

void ppm_write_row_raw(std::FILE* file, const Pixel* row, int cols, Sample maxval)
{
    samples_write_row(file, row, cols, maxval, 0);
}

void ppm_write_row_plain(std::FILE* file, const Pixel* row, int cols, Sample maxval)
{
    samples_write_row(file, row, cols, maxval, 1);
}

// The maxval goes unused because plain text holds just the sample values. The counts are tested
// before their conversion to size_t, where a negative one would turn into a huge length.
void ppm_write_rows_plain(std::FILE* file, const Pixel* rows, int cols, int count, Sample)
{
    if (cols > 0 && count > 0)
        numbers_write_plain_pixels(file, rows, std::size_t(cols), std::size_t(count));
}

// Here too maxval is unused and an empty block writes nothing. An index of 7 puts out the three
// samples of colormap[7].
void ppm_write_mapped_rows_plain(std::FILE* file, const Sample* indexes, const Pixel* colormap,
                                 int cols, int count, Sample)
{
    if (cols > 0 && count > 0)
        numbers_write_plain_mapped(file, indexes, colormap, std::size_t(cols),
                                   std::size_t(count));
}

void ppm_write_image(std::FILE* file, Pixel* const* image, int cols, int rows,
                     Sample maxval, int force_plain)
{
    write_image(file, image, cols, rows, maxval, force_plain);
}

// The graymap layer's decimal writer: one operation, offered by each layer.
void ppm_put_number(std::uint16_t value, std::FILE* file)
{
    pgm_put_number(value, file);
}

// Expects the magic number to have been consumed already. The limit of 255 is what lets the result
// be narrowed to a Sample without loss.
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
    read_header(file, cols, rows, maxval, format);
}

void ppm_read_row(std::FILE* file, Pixel* row, int cols, Sample maxval,
                  AnymapFormat format)
{
    read_row(file, row, cols, maxval, format);
}

Pixel** ppm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval)
{
    return read_image(file, cols, rows, maxval);
}

// Wide samples.

void ppm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           int force_plain)
{
    write_header(file, cols, rows, maxval, force_plain);
}

void ppm_write_row_wide(std::FILE* file, const WidePixel* row, int cols, WideSample maxval,
                        int force_plain)
{
    samples_write_row(file, row, cols, maxval, force_plain);
}

void ppm_write_image_wide(std::FILE* file, WidePixel* const* image, int cols, int rows,
                          WideSample maxval, int force_plain)
{
    write_image(file, image, cols, rows, maxval, force_plain);
}

void ppm_read_header_rest_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval)
{
    *maxval = numbers_read_header_rest_wide(file, cols, rows);
}

void ppm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format)
{
    read_header(file, cols, rows, maxval, format);
}

// For raw rows maxval also sets the bytes taken from the file: 10 pixmap pixels are 30 bytes at a
// maxval of 255 and 60 at 65535, so a wrong maxval would misplace every later row.
void ppm_read_row_wide(std::FILE* file, WidePixel* row, int cols, WideSample maxval,
                       AnymapFormat format)
{
    read_row(file, row, cols, maxval, format);
}

WidePixel** ppm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval)
{
    return read_image(file, cols, rows, maxval);
}
