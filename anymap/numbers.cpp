// The decimal text of plain graymap and pixmap rows, 8-bit and wide. Plain
// text is several times the size of the raw bytes, so a row's text is built
// a chunk at a time and each chunk goes out in one write. The text of
// 8-bit rows comes from the row kernels (rows.h), which have one for each
// instruction set; other numbers are copied from tables rather than divided
// out digit by digit.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "anymap/numbers.h"
#include "anymap/rows.h"
#include "anymap/tool.h"

// The four digits of 0 to 9999 with leading zeros, the first in the low
// byte: one load where dividing out the digits costs several multiplies.
static constexpr std::array<std::uint32_t, 10000> make_four_digits()
{
    std::array<std::uint32_t, 10000> texts{};
    for (std::uint32_t value = 0; value < 10000; ++value)
        texts[value] = ('0' + value / 1000) | ('0' + value / 100 % 10) << 8 |
                       ('0' + value / 10 % 10) << 16 | ('0' + value % 10) << 24;
    return texts;
}

constexpr std::array<std::uint32_t, 10000> four_digits = make_four_digits();

// Stores value's text (0 to 65535) and a space at out, eight bytes in all;
// returns the end of the space.
static char* put_wide(char* out, unsigned value)
{
    if constexpr (std::endian::native == std::endian::little) {
        // Five digits with leading zeros and the space, the first
        // character in the low byte, shifted so that the first digit that
        // counts leads.
        const unsigned high = value / 10000;
        std::uint64_t text = std::uint64_t('0' + high) |
                             std::uint64_t(four_digits[value - high * 10000]) << 8 |
                             std::uint64_t(' ') << 40;
        const unsigned digits = 1u + (value >= 10) + (value >= 100) + (value >= 1000) +
                                (value >= 10000);
        text >>= 8 * (5 - digits);
        std::memcpy(out, &text, sizeof text);
        return out + digits + 1;
    } else {
        out = numbers_append(out, value);
        *out++ = ' ';
        return out;
    }
}

// 64 KiB holds the text of a 6000-pixel graymap row in one chunk; a chunk
// is written once fewer than line_room bytes are left, which a line of the
// widest kind (6 pixels of three 5-digit values: 114 bytes) and the
// eight-byte stores of its last number always fit.
constexpr std::size_t chunk_bytes = 64 * 1024;
constexpr std::size_t line_room = 256;

// Any int in decimal, a minus sign first where it is negative.
static char* put_int(char* out, int value)
{
    auto magnitude = static_cast<unsigned>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    char* at = digits + sizeof digits;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const auto length = static_cast<std::size_t>(digits + sizeof digits - at);
    std::memcpy(out, at, length);
    return out + length;
}

// Formatted here rather than by fprintf: a converter that writes one small
// image per process would otherwise fault in printf's code for the header.
void numbers_write_header(std::FILE* file, char magic, int cols, int rows, int maxval)
{
    char text[40];
    char* end = text;
    *end++ = 'P';
    *end++ = magic;
    *end++ = '\n';
    end = put_int(end, cols);
    *end++ = ' ';
    end = put_int(end, rows);
    *end++ = '\n';
    if (maxval >= 0) {
        end = put_int(end, maxval);
        *end++ = '\n';
    }
    std::fwrite(text, 1, static_cast<std::size_t>(end - text), file);
}

// Rows of items (gray values or pixels) each, back to back, every row's
// lines as though it were written alone. put_lines(out, row, first, size)
// puts the text of that row's items first to first + size - 1 as whole
// lines, first being a line's first item, and returns its end; size is at
// most per_call, and the text with the bytes stored past its end at most
// room. The chunk is carried from row to row, so that small rows still
// leave in large writes.
template <std::size_t per_call, std::size_t room, class PutLines>
static void write_plain_rows(std::FILE* file, std::size_t items, std::size_t rows,
                             PutLines put_lines)
{
    static_assert(room <= chunk_bytes);
    // From the heap rather than the stack: memory a caller has freed, as
    // the converter frees its decoder's, takes the text in pages already
    // touched, where untouched stack costs a fault every 4 KiB. Not
    // zeroed: only the bytes built are written.
    char* const start = tool_alloc_row_of<char>(int(chunk_bytes));
    char* const full = start + chunk_bytes - room;
    char* out = start;
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t done = 0; done < items; done += per_call) {
            out = put_lines(out, row, done, std::min(items - done, per_call));
            if (out >= full) {
                tool_write_block(file, start, std::size_t(out - start));
                out = start;
            }
        }
    }
    if (out != start)
        tool_write_block(file, start, std::size_t(out - start));
    tool_free_row(start);
}

// Gray values 17 to a line, or pixels 6 to a line, one line a call.
// put(out, row, first, size) puts the text of items first to first + size
// - 1, each followed by its separator: one space after a gray value, two
// after a pixel.
template <bool pixels, class Put>
static void write_plain_lines(std::FILE* file, std::size_t items, std::size_t rows, Put put)
{
    constexpr std::size_t per_line = pixels ? 6 : 17;
    write_plain_rows<per_line, line_room>(
        file, items, rows, [put](char* out, std::size_t row, std::size_t first, std::size_t size) {
            out = size == per_line ? put(out, row, first, per_line) : put(out, row, first, size);
            if constexpr (pixels)
                return numbers_end_pixel_line(out);
            // The space after the line's last value becomes its line end.
            out[-1] = '\n';
            return out;
        });
}

// 8-bit rows go to the row kernels' text, 16 lines a call: at most 16 * 17
// values of four bytes, or 16 * 6 pixels of 13, and the 16 bytes stored
// past the text.
template <bool pixels>
static void write_plain_bytes(std::FILE* file, const Sample* samples, std::size_t items,
                              std::size_t rows)
{
    constexpr std::size_t per_call = 16 * (pixels ? 6 : 17);
    constexpr std::size_t room = per_call * (pixels ? 13 : 4) + 16;
    static_assert(room <= 4096);
    const RowKernels& kernels = rows_kernels();
    const auto put = pixels ? kernels.plain_pixels : kernels.plain_grays;
    const std::size_t per_item = pixels ? 3 : 1;
    write_plain_rows<per_call, room>(
        file, items, rows,
        [samples, items, per_item, put](char* out, std::size_t row, std::size_t first,
                                        std::size_t size) {
            return put(samples + (row * items + first) * per_item, int(size), out);
        });
}

void numbers_write_plain_grays(std::FILE* file, const Sample* values, std::size_t count,
                               std::size_t rows)
{
    write_plain_bytes<false>(file, values, count, rows);
}

void numbers_write_plain_pixels(std::FILE* file, const Pixel* pixels, std::size_t count,
                                std::size_t rows)
{
    // A Pixel is three packed Samples.
    write_plain_bytes<true>(file, reinterpret_cast<const Sample*>(pixels), count, rows);
}

void numbers_write_plain_mapped(std::FILE* file, const Sample* indexes, const Pixel* colormap,
                                std::size_t count, std::size_t rows)
{
    // The text of each colour's pixel and its two spaces, at most 13
    // bytes, with its size in the last byte: one copy a pixel.
    struct PixelText {
        std::array<char, 15> text;
        std::uint8_t size;
    };
    static_assert(sizeof(PixelText) == 16);
    std::array<PixelText, 256> texts;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        // Room for the eight-byte stores past the last number.
        char text[32] = {};
        char* end = numbers_put_byte(text, colormap[index].red);
        end = numbers_put_byte(end, colormap[index].green);
        end = numbers_put_byte(end, colormap[index].blue);
        *end++ = ' ';
        std::memcpy(texts[index].text.data(), text, texts[index].text.size());
        texts[index].size = std::uint8_t(end - text);
    }
    // 16 lines a call, as the 8-bit rows go.
    constexpr std::size_t per_line = 6, per_call = 16 * per_line;
    const auto put_line = [&texts](char* out, const Sample* line, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            const PixelText& entry = texts[line[i]];
            std::memcpy(out, &entry, sizeof entry);
            out += entry.size;
        }
        return numbers_end_pixel_line(out);
    };
    write_plain_rows<per_call, per_call * 13 + 16>(
        file, count, rows,
        [indexes, count, put_line](char* out, std::size_t row, std::size_t first,
                                   std::size_t size) {
            const Sample* line = indexes + row * count + first;
            std::size_t done = 0;
            // A full line's size is a constant, so that its loop is unrolled.
            for (; done + per_line <= size; done += per_line)
                out = put_line(out, line + done, per_line);
            if (done < size)
                out = put_line(out, line + done, size - done);
            return out;
        });
}

// Rows of wide samples, per_pixel to an item.
template <std::size_t per_pixel>
static void write_wide_plain(std::FILE* file, const WideSample* samples, std::size_t count)
{
    write_plain_lines<per_pixel != 1>(
        file, count / per_pixel, 1,
        [samples](char* out, std::size_t, std::size_t first, std::size_t size) {
            const WideSample* line = samples + first * per_pixel;
            for (std::size_t i = 0; i < size * per_pixel; i += per_pixel) {
                for (std::size_t c = 0; c < per_pixel; ++c)
                    out = put_wide(out, line[i + c]);
                if constexpr (per_pixel != 1)
                    *out++ = ' ';
            }
            return out;
        });
}

void numbers_write_wide_plain(std::FILE* file, const WideSample* samples, std::size_t count,
                              int per_pixel)
{
    if (per_pixel == 1)
        write_wide_plain<1>(file, samples, count);
    else
        write_wide_plain<3>(file, samples, count);
}
