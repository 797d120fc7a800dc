// The bitmap layer: PBM writers and readers, and the character-level
// readers (characters, comments, numbers, bits, magic) that every layer uses.
#include "anymap/pbm.h"

#include <algorithm>
#include <array>
#include <climits>

#include "anymap/numbers.h"
#include "anymap/rows.h"
#include "anymap/tool.h"

void pbm_startup(int* argc, char** argv)
{
    tool_init(argc, argv);
}

void pbm_write_header(std::FILE* file, int cols, int rows, int force_plain)
{
    numbers_write_header(file, force_plain ? '1' : '4', cols, rows, -1);
}

void pbm_write_row(std::FILE* file, const Bit* row, int cols, int force_plain)
{
    if (force_plain)
        pbm_write_row_plain(file, row, cols);
    else
        pbm_write_row_raw(file, row, cols);
}

int pbm_pack_bits(const Bit* bits, int cols, Sample* packed)
{
    if (cols <= 0)
        return 0;
    return rows_kernels().pack_bits(bits, cols, packed);
}

void pbm_unpack_bits(const Sample* packed, int cols, Bit* bits)
{
    if (cols <= 0)
        return;
    rows_kernels().unpack_bits(packed, cols, bits);
}

// Raw bitmap rows move through one stack chunk: 4 KiB holds a row of up to
// 32768 pixels, so a row of any common width is a single block write or
// read. Chunks hold whole bytes, so a wide row packs as one row would.
constexpr int chunk_bytes = 4096;

void pbm_write_row_raw(std::FILE* file, const Bit* row, int cols)
{
    // Not zeroed: every byte written is set first.
    std::array<Sample, chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, chunk_bytes * 8);
        int bytes = pbm_pack_bits(row + done, count, packed.data());
        std::fwrite(packed.data(), 1, std::size_t(bytes), file);
        done += count;
    }
}

void pbm_write_row_plain(std::FILE* file, const Bit* row, int cols)
{
    // Seventy digits to a line, no separators; a row always ends with a
    // newline, so even an empty row writes one. The text is built in a
    // chunk that goes out in one write: 64 KiB holds a row of 63000
    // pixels, and a chunk is written once a line might not fit.
    constexpr int line_digits = 70;
    constexpr std::size_t text_bytes = 64 * 1024;
    // Not zeroed: only the bytes built are written.
    std::array<char, text_bytes> text;
    char* const start = text.data();
    char* const full = start + text_bytes - (line_digits + 1);
    char* out = start;
    int done = 0;
    do {
        const int count = std::clamp(cols - done, 0, line_digits);
        const Bit* line = row + done;
        // A whole line is a loop of fixed length, which the compiler turns
        // into vector code; only a row's last line takes the other.
        if (count == line_digits) {
            for (int i = 0; i < line_digits; ++i)
                out[i] = static_cast<char>('0' + (line[i] != 0));
        } else {
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<char>('0' + (line[i] != 0));
        }
        out += count;
        *out++ = '\n';
        if (out > full) {
            tool_write_block(file, start, std::size_t(out - start));
            out = start;
        }
        done += count;
    } while (done < cols);
    if (out != start)
        tool_write_block(file, start, std::size_t(out - start));
}

void pbm_write_image(std::FILE* file, Bit* const* image, int cols, int rows,
                     int force_plain)
{
    pbm_write_header(file, cols, rows, force_plain);
    for (int row = 0; row < rows; ++row)
        pbm_write_row(file, image[row], cols, force_plain);
}

static bool is_whitespace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int pbm_read_char(std::FILE* file)
{
    int c = getc_unlocked(file);
    if (c == EOF)
        tool_error("EOF / read error");
    if (c == '#') {
        // A comment reads as the line end that closes it.
        do {
            c = getc_unlocked(file);
            if (c == EOF)
                tool_error("EOF / read error");
        } while (c != '\n' && c != '\r');
    }
    return c;
}

Sample pbm_read_raw_byte(std::FILE* file)
{
    int c = getc_unlocked(file);
    if (c == EOF)
        tool_error("EOF / read error");
    return static_cast<Sample>(c);
}

int pbm_read_number(std::FILE* file)
{
    int c = pbm_read_char(file);
    while (is_whitespace(c))
        c = pbm_read_char(file);
    if (c < '0' || c > '9')
        tool_error("junk in file where an integer should be");
    int number = 0;
    do {
        int digit = c - '0';
        if (number > (INT_MAX - digit) / 10)
            tool_error("number in file is too large");
        number = number * 10 + digit;
        // The character that ends the number is consumed with it.
        c = pbm_read_char(file);
    } while (c >= '0' && c <= '9');
    return number;
}

Bit pbm_read_bit(std::FILE* file)
{
    int c = pbm_read_char(file);
    while (is_whitespace(c))
        c = pbm_read_char(file);
    if (c != '0' && c != '1')
        tool_error("junk in file where bits should be");
    return c == '1' ? 1 : 0;
}

AnymapFormat pbm_read_magic(std::FILE* file)
{
    int first = getc_unlocked(file);
    if (first == EOF)
        tool_error("EOF / read error reading magic number");
    int second = getc_unlocked(file);
    if (second == EOF)
        tool_error("EOF / read error reading magic number");
    return first * 256 + second;
}

void pbm_read_header_rest(std::FILE* file, int* cols, int* rows)
{
    *cols = pbm_read_number(file);
    *rows = pbm_read_number(file);
}

void pbm_read_header(std::FILE* file, int* cols, int* rows, AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    if (*format != pbm_plain_format && *format != pbm_raw_format)
        tool_error("bad magic number - not a pbm file");
    pbm_read_header_rest(file, cols, rows);
}

// Block reads of exactly the row's bytes: nothing past the row is taken
// from the stream, and a short read is the end of the data.
static void read_row_raw(std::FILE* file, Bit* row, int cols)
{
    std::array<Sample, chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, chunk_bytes * 8);
        std::size_t bytes = std::size_t(count + 7) / 8;
        if (std::fread(packed.data(), 1, bytes, file) != bytes)
            tool_error("EOF / read error");
        pbm_unpack_bits(packed.data(), count, row + done);
        done += count;
    }
}

void pbm_read_row(std::FILE* file, Bit* row, int cols, AnymapFormat format)
{
    if (format == pbm_plain_format) {
        for (int col = 0; col < cols; ++col)
            row[col] = pbm_read_bit(file);
    } else if (format == pbm_raw_format) {
        read_row_raw(file, row, cols);
    } else {
        tool_error("can't happen");
    }
}

Bit** pbm_read_image(std::FILE* file, int* cols, int* rows)
{
    AnymapFormat format = 0;
    pbm_read_header(file, cols, rows, &format);
    Bit** image = tool_alloc_array_of<Bit>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        pbm_read_row(file, image[row], *cols, format);
    return image;
}
