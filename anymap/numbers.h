// What the graymap and pixmap layers share for their numbers: the decimal
// text of plain rows and the numbers of a header after its magic. Internal
// to the library: this header is not installed.
#pragma once

#include <array>
#include <cstring>

#include "anymap/tool.h"

// Appends value (0 to 65535) in decimal, without sign or leading zeros;
// returns the new end. The plain writers' tables are built with it.
constexpr char* numbers_append(char* out, unsigned value)
{
    if (value >= 10000)
        *out++ = static_cast<char>('0' + value / 10000);
    if (value >= 1000)
        *out++ = static_cast<char>('0' + value / 1000 % 10);
    if (value >= 100)
        *out++ = static_cast<char>('0' + value / 100 % 10);
    if (value >= 10)
        *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// The text of a byte's value followed by one space, padded; size counts
// the digits and the space. Eight bytes an entry, so an entry is one copy.
struct DecimalText {
    std::array<char, 7> text;
    std::uint8_t size;
};
static_assert(sizeof(DecimalText) == 8);

inline constexpr std::array<DecimalText, 256> byte_texts = [] {
    std::array<DecimalText, 256> texts{};
    for (unsigned value = 0; value < 256; ++value) {
        std::array<char, 7> text{};
        char* end = numbers_append(text.data(), value);
        *end++ = ' ';
        texts[value] = DecimalText{text, static_cast<std::uint8_t>(end - text.data())};
    }
    return texts;
}();

// Stores value's text and a space at out, eight bytes in all; returns the
// end of the space.
inline char* numbers_put_byte(char* out, unsigned value)
{
    const DecimalText& entry = byte_texts[value];
    std::memcpy(out, &entry, sizeof entry);
    return out + entry.size;
}

// Ends a plain pixmap line whose text ends at out: the first of the two
// spaces after its last pixel becomes the newline, and the second, no
// separator, is dropped. Returns the line's new end.
inline char* numbers_end_pixel_line(char* out)
{
    out[-2] = '\n';
    return out - 1;
}

// A header: "P", the magic digit, a newline, width and height one space
// apart and a newline, then the maxval and a newline where maxval is not
// negative (bitmaps have none). Numbers as printf's %d writes them.
void numbers_write_header(std::FILE* file, char magic, int cols, int rows, int maxval);

// Width, height and maxval after the magic; a maxval above largest ends the
// process with the message too_large. Returns the maxval.
int numbers_read_header_rest(std::FILE* file, int* cols, int* rows, int largest,
                             const char* too_large);

// Raw wide samples, count of them in native order at samples: two bytes
// each, the most significant first, when maxval is above 255, else one
// byte, the low 8 bits. The reader ends the process at end of data.
void numbers_write_wide_raw(std::FILE* file, const WideSample* samples, std::size_t count,
                            WideSample maxval);
void numbers_read_wide_raw(std::FILE* file, WideSample* samples, std::size_t count,
                           WideSample maxval);

// Plain rows: 17 gray values to a line, one space apart, or 6 pixels to a
// line, a pixel's three values one space apart and the pixels two; each
// line ends in a newline. rows rows of count values or pixels each, back to
// back, each row's lines as though it were written alone. Nothing at all
// for a count of 0.
void numbers_write_plain_grays(std::FILE* file, const Sample* values, std::size_t count,
                               std::size_t rows);
void numbers_write_plain_pixels(std::FILE* file, const Pixel* pixels, std::size_t count,
                                std::size_t rows);
// The same pixmap lines from rows of colour-map indexes, each pixel
// colormap[index]; the colour map has 256 entries.
void numbers_write_plain_mapped(std::FILE* file, const Sample* indexes, const Pixel* colormap,
                                std::size_t count, std::size_t rows);
// The same lines of wide samples: count samples, per_pixel (1 or 3) to an
// item.
void numbers_write_wide_plain(std::FILE* file, const WideSample* samples, std::size_t count,
                              int per_pixel);

// Width, height and a wide maxval; above 65535 is fatal.
WideSample numbers_read_header_rest_wide(std::FILE* file, int* cols, int* rows);
