// The graymap layer: PGM writers and readers. The readers also take
// bitmaps, white becoming the maxval and black 0.
#include "anymap/pgm.h"

#include <algorithm>
#include <array>
#include <climits>

#include "anymap/numbers.h"
#include "anymap/rows.h"
#include "anymap/samples.h"

// Reads and writes graymaps at two sample widths. Most public calls are thin wrappers, and the
// type of the maxval argument decides which instance of the file-local templates runs. Reading
// follows the file's order: magic, rest of the header, then rows. The format and maxval found in
// the header must be passed on to each row read, because they decide how the row's bytes are
// taken. Bitmap files share this path and report the variable below as their maxval.
Sample pgm_bitmap_maxval = 1;

void pgm_startup(int* argc, char** argv)
{
    pbm_startup(argc, argv);
}

// Each operation is written once for both sample widths; the public calls
// of the 8-bit and wide forms below pick one.
template <class S>
static void write_header(std::FILE* file, int cols, int rows, S maxval, int force_plain)
{
    // The character completes the magic: '2' after 'P' marks the plain form and '5' the raw one.
    // Converting maxval to int lets both widths share this call.
    numbers_write_header(file, force_plain ? '2' : '5', cols, rows, int(maxval));
}

template <class S>
static void write_image(std::FILE* file, S* const* image, int cols, int rows, S maxval,
                        int force_plain)
{
    write_header(file, cols, rows, maxval, force_plain);
    // Each row is reached through its own pointer, so rows need not lie back to back. With rows at
    // 0 only the header is written.
    for (int row = 0; row < rows; ++row)
        samples_write_row(file, image[row], cols, maxval, force_plain);
}

template <class S>
static void read_header(std::FILE* file, int* cols, int* rows, S* maxval, AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    // Only the two magic bytes are gone from the stream here, so either branch carries on at the
    // width field.
    if (*format == pgm_plain_format || *format == pgm_raw_format) {
        SampleForm<S>::pgm_read_header_rest(file, cols, rows, maxval);
    } else if (*format == pbm_plain_format || *format == pbm_raw_format) {
        // A bitmap header ends after its two sizes. Asking for a third number here would eat into
        // the raster.
        pbm_read_header_rest(file, cols, rows);
        *maxval = pgm_bitmap_maxval;
    } else {
        tool_error("bad magic number - not a pgm or pbm file");
    }
}

template <class S>
static void read_row(std::FILE* file, S* row, int cols, S maxval, AnymapFormat format)
{
    if (format == pgm_plain_format) {
        for (int col = 0; col < cols; ++col)
            row[col] = samples_read_plain<S>(file);
    } else if (format == pgm_raw_format) {
        // The test comes before the cast because a negative cols would turn into a huge
        // std::size_t.
        if (cols > 0)
            samples_read_raw(file, row, std::size_t(cols), maxval);
    } else if (format == pbm_plain_format || format == pbm_raw_format) {
        if (cols <= 0)
            return;
        Bit* bits = tool_alloc_row_of<Bit>(cols);
        pbm_read_row(file, bits, cols, format);
        // A set bit is black, so the values turn over: with a maxval of 255, bits 1, 0, 1 become
        // 0, 255, 0. White takes the maxval the caller passed, not pgm_bitmap_maxval.
        for (int col = 0; col < cols; ++col)
            row[col] = bits[col] ? S(0) : maxval;
        tool_free_row(bits);
    } else {
        tool_error("can't happen");
    }
}

template <class S>
static S** read_image(std::FILE* file, int* cols, int* rows, S* maxval)
{
    AnymapFormat format = 0;
    // This has to run first: the allocation needs the sizes, and the row reads need the maxval and
    // format it fills in.
    read_header(file, cols, rows, maxval, &format);
    S** image = tool_alloc_array_of<S>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        read_row(file, image[row], *cols, *maxval, format);
    return image;
}

void pgm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      int force_plain)
{
    write_header(file, cols, rows, maxval, force_plain);
}

void pgm_write_row(std::FILE* file, const Sample* row, int cols, Sample maxval,
                   int force_plain)
{
    samples_write_row(file, row, cols, maxval, force_plain);
}

void pgm_write_row_raw(std::FILE* file, const Sample* row, int cols, Sample maxval)
{
    samples_write_row(file, row, cols, maxval, 0);
}

void pgm_write_row_plain(std::FILE* file, const Sample* row, int cols, Sample maxval)
{
    samples_write_row(file, row, cols, maxval, 1);
}

// The maxval stays unnamed because the plain number writer is not given one.
void pgm_write_rows_plain(std::FILE* file, const Sample* rows, int cols, int count, Sample)
{
    if (cols > 0 && count > 0)
        numbers_write_plain_grays(file, rows, std::size_t(cols), std::size_t(count));
}

void pgm_write_image(std::FILE* file, Sample* const* image, int cols, int rows,
                     Sample maxval, int force_plain)
{
    write_image(file, image, cols, rows, maxval, force_plain);
}

void pgm_put_number(std::uint16_t value, std::FILE* file)
{
    // Recursion puts the leading digits out first: 305 calls itself with 30, then 3, which prints
    // '3', and the returning calls add '0' and '5'. A value of 0 skips the test and still prints
    // one '0'.
    if (value > 9)
        pgm_put_number(static_cast<std::uint16_t>(value / 10), file);
    // putc_unlocked takes no stream lock, so no other thread may use the file meanwhile.
    putc_unlocked('0' + value % 10, file);
}

int numbers_read_header_rest(std::FILE* file, int* cols, int* rows, int largest,
                             const char* too_large)
{
    *cols = pbm_read_number(file);
    *rows = pbm_read_number(file);
    // pbm_read_number also takes the one character that ends the number, so after this call the
    // stream stands on the first byte of a raw raster.
    int maxval = pbm_read_number(file);
    if (maxval > largest)
        tool_error("%s", too_large);
    return maxval;
}

// The limit is checked before the narrowing cast, so no bits are lost; unchecked, 256 would become
// a maxval of 0.
void pgm_read_header_rest(std::FILE* file, int* cols, int* rows, Sample* maxval)
{
    // Samples are one byte, so a deeper file cannot be held. Scripts of the
    // tool family match this text, build option name and all: keep it.
    *maxval = static_cast<Sample>(numbers_read_header_rest(
        file, cols, rows, 255, "maxval is too large - try reconfiguring with PGM_BIGGRAYS"));
}

void pgm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format)
{
    read_header(file, cols, rows, maxval, format);
}

void pgm_read_row(std::FILE* file, Sample* row, int cols, Sample maxval,
                  AnymapFormat format)
{
    read_row(file, row, cols, maxval, format);
}

Sample** pgm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval)
{
    return read_image(file, cols, rows, maxval);
}

// Wide samples.

// Raw rows go through a stack chunk of whole samples, one block write or
// read per chunk.
constexpr std::size_t wide_chunk_samples = 4096;

void numbers_write_wide_raw(std::FILE* file, const WideSample* samples, std::size_t count,
                            WideSample maxval)
{
    // Sized for two bytes a sample; one-byte rows fill only the first half.
    std::array<Sample, 2 * wide_chunk_samples> bytes;
    const bool two_bytes = maxval > 255;
    for (std::size_t done = 0; done < count;) {
        // A count of 10000 goes out as 4096, 4096 and 1808 samples.
        std::size_t size = std::min(count - done, wide_chunk_samples);
        const WideSample* chunk = samples + done;
        if (two_bytes) {
            for (std::size_t i = 0; i < size; ++i) {
                // Shifting gives the file's byte order on any host: 0x1234 is stored as 0x12, then
                // 0x34.
                bytes[2 * i] = static_cast<Sample>(chunk[i] >> 8);
                bytes[2 * i + 1] = static_cast<Sample>(chunk[i] & 0xFF);
            }
        } else {
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<Sample>(chunk[i] & 0xFF);
        }
        std::fwrite(bytes.data(), two_bytes ? 2 : 1, size, file);
        done += size;
    }
}

void numbers_read_wide_raw(std::FILE* file, WideSample* samples, std::size_t count,
                           WideSample maxval)
{
    if (maxval > 255) {
        // Straight into place, exactly the row's bytes (a short read is the
        // end of the data), then each sample put in native order there.
        if (std::fread(samples, 2, count, file) != count)
            tool_error("EOF / read error");
        // Rows hold at most INT_MAX samples a call: three per pixel of an
        // int count of pixels can be more.
        for (std::size_t done = 0; done < count;) {
            // Pieces of at most 2^30 samples keep the int cast below from overflowing.
            const std::size_t size = std::min<std::size_t>(count - done, 1u << 30);
            rows_kernels().wide_from_be(samples + done, int(size));
            done += size;
        }
        return;
    }
    // One-byte samples need this buffer, since each must widen to fill a WideSample.
    std::array<Sample, wide_chunk_samples> bytes;
    for (std::size_t done = 0; done < count;) {
        std::size_t size = std::min(count - done, wide_chunk_samples);
        if (std::fread(bytes.data(), 1, size, file) != size)
            tool_error("EOF / read error");
        std::copy_n(bytes.data(), size, samples + done);
        done += size;
    }
}

WideSample numbers_read_header_rest_wide(std::FILE* file, int* cols, int* rows)
{
    // No int exceeds INT_MAX, so the shared limit never fires and the check below can name the
    // actual maxval.
    int maxval = numbers_read_header_rest(file, cols, rows, INT_MAX, "");
    if (maxval > 65535)
        tool_error("maxval of %d is too large - wide samples hold 65535 at most", maxval);
    return static_cast<WideSample>(maxval);
}

void pgm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           int force_plain)
{
    write_header(file, cols, rows, maxval, force_plain);
}

void pgm_write_row_wide(std::FILE* file, const WideSample* row, int cols, WideSample maxval,
                        int force_plain)
{
    samples_write_row(file, row, cols, maxval, force_plain);
}

void pgm_write_image_wide(std::FILE* file, WideSample* const* image, int cols, int rows,
                          WideSample maxval, int force_plain)
{
    write_image(file, image, cols, rows, maxval, force_plain);
}

void pgm_read_header_rest_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval)
{
    *maxval = numbers_read_header_rest_wide(file, cols, rows);
}

// A bitmap file is accepted here too, its maxval widened from pgm_bitmap_maxval.
void pgm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format)
{
    read_header(file, cols, rows, maxval, format);
}

// Pass the maxval from the file's header: in a raw graymap it sets one or two bytes per sample,
// and a value on the wrong side of 255 would misplace every later row.
void pgm_read_row_wide(std::FILE* file, WideSample* row, int cols, WideSample maxval,
                       AnymapFormat format)
{
    read_row(file, row, cols, maxval, format);
}

WideSample** pgm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval)
{
    return read_image(file, cols, rows, maxval);
}
