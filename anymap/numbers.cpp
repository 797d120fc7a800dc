// The decimal text of plain graymap and pixmap rows, 8-bit and wide. Plain
// text is several times the size of the raw bytes, so a row's text is built
// a chunk at a time and each chunk goes out in one fwrite, and numbers are
// copied from tables rather than divided out digit by digit.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "anymap/numbers.h"

// The text of a number followed by one space, padded; size counts the
// digits and the space. Eight bytes an entry, so an entry is one copy.
struct DecimalText {
    std::array<char, 7> text;
    std::uint8_t size;
};
static_assert(sizeof(DecimalText) == 8);

static constexpr std::array<DecimalText, 256> make_byte_texts()
{
    std::array<DecimalText, 256> texts{};
    for (unsigned value = 0; value < 256; ++value) {
        std::array<char, 7> text{};
        char* end = numbers_append(text.data(), value);
        *end++ = ' ';
        texts[value] = DecimalText{text, static_cast<std::uint8_t>(end - text.data())};
    }
    return texts;
}

constexpr std::array<DecimalText, 256> byte_texts = make_byte_texts();

// Both put calls store the number and a space at out and may store up to
// eight bytes there in all; they return the end of the space.
static char* put_byte(char* out, unsigned value)
{
    const DecimalText& entry = byte_texts[value];
    std::memcpy(out, &entry, sizeof entry);
    return out + entry.size;
}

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

// The text of a line's values. A value's text and its space are a table
// entry's low bytes, zeros after them, and its size in the top byte; two
// gray values or the first two values of a pixel go out in one store, each
// pixel's last value and its second space in one more.
template <class Value, std::size_t per_pixel, char* (*put)(char*, unsigned)>
static char* put_values(char* out, const Value* line, std::size_t size)
{
    if constexpr (sizeof(Value) == 1 && std::endian::native == std::endian::little) {
        constexpr std::uint64_t text_bytes = ~std::uint64_t(0) >> 8;
        const auto word = [](unsigned value) {
            std::uint64_t entry;
            std::memcpy(&entry, &byte_texts[value], sizeof entry);
            return entry;
        };
        // The entry after the first is shifted past the first's text; its
        // size byte leaves the word, as every text is at least two bytes.
        const auto put_two = [&word](char* at, unsigned first, unsigned second) {
            const std::uint64_t head = word(first), tail = word(second);
            const unsigned head_size = unsigned(head >> 56);
            const std::uint64_t text = (head & text_bytes) | tail << (8 * head_size);
            std::memcpy(at, &text, sizeof text);
            return at + head_size + unsigned(tail >> 56);
        };
        std::size_t i = 0;
        if constexpr (per_pixel == 1) {
            for (; i + 2 <= size; i += 2)
                out = put_two(out, line[i], line[i + 1]);
            if (i < size)
                out = put(out, line[i]);
        } else {
            for (; i < size; i += 3) {
                out = put_two(out, line[i], line[i + 1]);
                // The size byte may stay behind the space: the next store
                // covers it, and no byte beyond the text is written out.
                const std::uint64_t last = word(line[i + 2]);
                const unsigned last_size = unsigned(last >> 56);
                const std::uint64_t text = last | std::uint64_t(' ') << (8 * last_size);
                std::memcpy(out, &text, sizeof text);
                out += last_size + 1;
            }
        }
        return out;
    } else {
        for (std::size_t i = 0; i < size; i += per_pixel) {
            for (std::size_t c = 0; c < per_pixel; ++c)
                out = put(out, line[i + c]);
            if constexpr (per_pixel != 1)
                *out++ = ' ';
        }
        return out;
    }
}

// Rows of items (gray values or pixels) each, back to back, every row's
// lines as though it were written alone: gray values 17 to a line, or
// pixels 6 to a line. put(out, row, first, size) puts the text of that
// row's items first to first + size - 1, each followed by its separator:
// one space after a gray value, two after a pixel. The chunk is carried
// from row to row, so that small rows still leave in large writes.
template <bool pixels, class Put>
static void write_plain_lines(std::FILE* file, std::size_t items, std::size_t rows, Put put)
{
    constexpr std::size_t per_line = pixels ? 6 : 17;
    // Not zeroed: only the bytes built are written.
    std::array<char, chunk_bytes> chunk;
    char* const start = chunk.data();
    char* const full = start + chunk_bytes - line_room;
    char* out = start;
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t done = 0; done < items; done += per_line) {
            const std::size_t size = std::min(items - done, per_line);
            out = size == per_line ? put(out, row, done, per_line) : put(out, row, done, size);
            // The second space after a line's last pixel is no separator.
            if constexpr (pixels)
                --out;
            // The space after the line's last value becomes its line end.
            out[-1] = '\n';
            if (out >= full) {
                std::fwrite(start, 1, std::size_t(out - start), file);
                out = start;
            }
        }
    }
    if (out != start)
        std::fwrite(start, 1, std::size_t(out - start), file);
}

// Rows of count samples, per_pixel to an item.
template <class Value, std::size_t per_pixel, char* (*put)(char*, unsigned)>
static void write_plain(std::FILE* file, const Value* samples, std::size_t count,
                        std::size_t rows)
{
    write_plain_lines<per_pixel != 1>(
        file, count / per_pixel, rows,
        [samples, count](char* out, std::size_t row, std::size_t first, std::size_t size) {
            return put_values<Value, per_pixel, put>(out, samples + row * count + first * per_pixel,
                                                     size * per_pixel);
        });
}

void numbers_write_plain_grays(std::FILE* file, const Sample* values, std::size_t count,
                               std::size_t rows)
{
    write_plain<Sample, 1, put_byte>(file, values, count, rows);
}

void numbers_write_plain_pixels(std::FILE* file, const Pixel* pixels, std::size_t count,
                                std::size_t rows)
{
    // A Pixel is three packed Samples, so a row is 3 * count samples.
    write_plain<Sample, 3, put_byte>(file, reinterpret_cast<const Sample*>(pixels), 3 * count,
                                     rows);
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
        // Room for put_byte's eight-byte stores past the last number.
        char text[32] = {};
        char* end = put_byte(text, colormap[index].red);
        end = put_byte(end, colormap[index].green);
        end = put_byte(end, colormap[index].blue);
        *end++ = ' ';
        std::memcpy(texts[index].text.data(), text, texts[index].text.size());
        texts[index].size = std::uint8_t(end - text);
    }
    write_plain_lines<true>(
        file, count, rows,
        [indexes, count, &texts](char* out, std::size_t row, std::size_t first, std::size_t size) {
            const Sample* line = indexes + row * count + first;
            for (std::size_t i = 0; i < size; ++i) {
                const PixelText& entry = texts[line[i]];
                std::memcpy(out, &entry, sizeof entry);
                out += entry.size;
            }
            return out;
        });
}

void numbers_write_wide_plain(std::FILE* file, const WideSample* samples, std::size_t count,
                              int per_pixel)
{
    if (per_pixel == 1)
        write_plain<WideSample, 1, put_wide>(file, samples, count, 1);
    else
        write_plain<WideSample, 3, put_wide>(file, samples, count, 1);
}
