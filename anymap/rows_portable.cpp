// The portable row kernels: plain C++ for every processor, and the twin
// that the kernels of every instruction set must match byte for byte.
#include "anymap/rows.h"

#include "anymap/numbers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// Eight entries into one byte, the first in the top bit, any nonzero entry
// a set bit.
static Sample pack_eight(const Bit* entries)
{
    if constexpr (std::endian::native == std::endian::little) {
        // Branch-free: a byte's top bit is set when the byte is nonzero, and
        // the multiply gathers the eight top bits, first entry highest.
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, entries, sizeof bytes);
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        std::uint64_t nonzero = (((bytes & low7) + low7) | bytes) >> 7;
        nonzero &= 0x0101010101010101ull;
        return static_cast<Sample>((nonzero * 0x8040201008040201ull) >> 56);
    } else {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            byte = (byte << 1) | (entries[bit] != 0 ? 1u : 0u);
        return static_cast<Sample>(byte);
    }
}

int rows_portable_pack_bits(const Bit* bits, int count, Sample* packed)
{
    // Byte k is written after entries 8k to 8k + 7 are read, and k <= 8k,
    // so packing in place never overwrites an entry still to be read.
    int whole = count / 8;
    for (int byte = 0; byte < whole; ++byte)
        packed[byte] = pack_eight(bits + 8 * byte);
    int rest = count - 8 * whole;
    if (rest > 0) {
        unsigned last = 0;
        for (int bit = 0; bit < rest; ++bit)
            if (bits[8 * whole + bit] != 0)
                last |= 0x80u >> bit;
        packed[whole] = static_cast<Sample>(last);
        return whole + 1;
    }
    return whole;
}

// For each byte value, its eight bits as eight Bit entries in memory order,
// the top bit first.
static constexpr std::array<std::array<Bit, 8>, 256> unpacked_bytes = [] {
    std::array<std::array<Bit, 8>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned bit = 0; bit < 8; ++bit)
            table[byte][bit] = static_cast<Bit>((byte >> (7 - bit)) & 1u);
    return table;
}();

void rows_portable_unpack_bits(const Sample* packed, int count, Bit* bits)
{
    int whole = count / 8;
    for (int byte = 0; byte < whole; ++byte)
        std::memcpy(bits + 8 * byte, unpacked_bytes[packed[byte]].data(), 8);
    if (int rest = count - 8 * whole; rest > 0)
        std::memcpy(bits + 8 * whole, unpacked_bytes[packed[whole]].data(), std::size_t(rest));
}

// Eight Pixels are three 64-bit words; read little-endian, their blues sit
// at bytes 2 and 5 of the first word, 0, 3 and 6 of the second and 1, 4
// and 7 of the third: never two at one place. So the three words masked
// and merged hold the eight blues in one word, in the byte order below,
// and the kernels move eight pixels with a few word operations. A
// big-endian processor takes the plain loops.
constexpr bool words_little = std::endian::native == std::endian::little;
constexpr std::array<std::uint64_t, 3> blue_bytes = {
    0x0000FF0000FF0000ull, 0x00FF0000FF0000FFull, 0xFF0000FF0000FF00ull};
// The pixel whose blue is at each byte of the merged word.
constexpr std::array<int, 8> pixel_at_byte = {2, 5, 0, 3, 6, 1, 4, 7};

// One word at a time: a block copy of all three goes through the stack.
static std::array<std::uint64_t, 3> load_words(const Pixel* row)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    std::array<std::uint64_t, 3> words{};
    for (std::size_t k = 0; k < 3; ++k)
        std::memcpy(&words[k], bytes + 8 * k, 8);
    return words;
}

static void store_words(const std::array<std::uint64_t, 3>& words, Pixel* row)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    for (std::size_t k = 0; k < 3; ++k)
        std::memcpy(bytes + 8 * k, &words[k], 8);
}

// The top bit of each byte set where the byte is nonzero.
static std::uint64_t nonzero_bytes(std::uint64_t bytes)
{
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((bytes & low7) + low7) | bytes) & ~low7;
}

// A multiply that moves the top bit of byte k of a word to bit 63 - pixel,
// that is to the bit of a bitmap byte that the byte's pixel takes: each
// product term lands on a bit of its own, so nothing carries.
constexpr std::uint64_t gather_black = [] {
    std::uint64_t magic = 0;
    for (int byte = 0; byte < 8; ++byte)
        magic |= std::uint64_t(1) << (56 + (7 - pixel_at_byte[std::size_t(byte)]) - 8 * byte);
    return magic;
}();

// The merged word's byte order (pixel_at_byte) to the pixels' order, and
// back, since the order swaps bytes 0 and 2, 1 and 5, 4 and 6 and keeps 3
// and 7: a few shifts in place of eight byte moves.
static std::uint64_t blue_order_swapped(std::uint64_t word)
{
    return (word & 0xFF000000FF000000ull) | ((word >> 16) & 0x000000FF000000FFull) |
           ((word << 16) & 0x00FF000000FF0000ull) | ((word >> 32) & 0x000000000000FF00ull) |
           ((word << 32) & 0x0000FF0000000000ull);
}

void rows_portable_blues(const Pixel* row, int count, Sample* out)
{
    int done = 0;
    if constexpr (words_little) {
        for (; done + 8 <= count; done += 8) {
            auto w = load_words(row + done);
            std::uint64_t eight = blue_order_swapped((w[0] & blue_bytes[0]) |
                                                     (w[1] & blue_bytes[1]) |
                                                     (w[2] & blue_bytes[2]));
            std::memcpy(out + done, &eight, sizeof eight);
        }
    }
    for (; done < count; ++done)
        out[done] = row[done].blue;
}

int rows_portable_pack_black(const Pixel* row, int count, Sample* packed)
{
    int done = 0;
    if constexpr (words_little) {
        for (; done + 8 <= count; done += 8) {
            // The blues merged first, so one test covers all eight.
            auto words = load_words(row + done);
            std::uint64_t blues = (words[0] & blue_bytes[0]) | (words[1] & blue_bytes[1]) |
                                  (words[2] & blue_bytes[2]);
            std::uint64_t black = (~nonzero_bytes(blues) >> 7) & 0x0101010101010101ull;
            packed[done / 8] = static_cast<Sample>((black * gather_black) >> 56);
        }
    }
    // The last pixels as Bits, packed by the one bit packer.
    std::array<Bit, 8> bits{};
    for (int i = 0; done + i < count; ++i)
        bits[std::size_t(i)] = row[done + i].blue == 0 ? Bit(1) : Bit(0);
    return done / 8 + rows_portable_pack_bits(bits.data(), count - done, packed + done / 8);
}

// For each bitmap byte, the three words of its eight Pixels with 0xFF in
// the blue of each white (clear) pixel and 0 elsewhere.
static constexpr std::array<std::array<std::uint64_t, 3>, 256> white_words = [] {
    std::array<std::array<std::uint64_t, 3>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned pixel = 0; pixel < 8; ++pixel)
            if (((byte >> (7 - pixel)) & 1u) == 0) {
                unsigned place = 3 * pixel + 2;
                table[byte][place / 8] |= std::uint64_t(0xFF) << (8 * (place % 8));
            }
    return table;
}();

static void spread_byte(Sample byte, std::uint64_t whites, Pixel* row)
{
    const auto& mask = white_words[byte];
    store_words({mask[0] & whites, mask[1] & whites, mask[2] & whites}, row);
}

void rows_portable_spread_grays(const Sample* values, int count, Pixel* row)
{
    int done = 0;
    if constexpr (words_little) {
        for (; done + 8 <= count; done += 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, values + done, sizeof v);
            std::uint64_t merged = blue_order_swapped(v);
            store_words({merged & blue_bytes[0], merged & blue_bytes[1], merged & blue_bytes[2]},
                        row + done);
        }
    }
    for (; done < count; ++done)
        row[done] = Pixel{0, 0, values[done]};
}

void rows_portable_spread_bits(const Bit* bits, int count, Sample white, Pixel* row)
{
    int done = 0;
    if constexpr (words_little) {
        const std::uint64_t whites = 0x0101010101010101ull * white;
        for (; done + 8 <= count; done += 8)
            spread_byte(pack_eight(bits + done), whites, row + done);
    }
    for (; done < count; ++done)
        row[done] = Pixel{0, 0, bits[done] ? Sample(0) : white};
}

void rows_portable_spread_packed(const Sample* packed, int count, Sample white, Pixel* row)
{
    int done = 0;
    if constexpr (words_little) {
        const std::uint64_t whites = 0x0101010101010101ull * white;
        for (; done + 8 <= count; done += 8)
            spread_byte(packed[done / 8], whites, row + done);
    }
    for (; done < count; ++done) {
        bool black = ((packed[done / 8] >> (7 - done % 8)) & 1) != 0;
        row[done] = Pixel{0, 0, black ? Sample(0) : white};
    }
}

void rows_portable_wide_blues_be(const WidePixel* row, int count, Sample* out)
{
    for (int i = 0; i < count; ++i) {
        out[2 * i] = static_cast<Sample>(row[i].blue >> 8);
        out[2 * i + 1] = static_cast<Sample>(row[i].blue & 0xFF);
    }
}

// A multiply that moves bit 8k of a word to bit 56 + 7 - pixel, the bit of
// a bitmap byte that the word's byte k holds: bytes 2j and 2j + 1 hold
// pixels j and 4 + j (see rows_portable_wide_pack_black). As gather_black,
// each term lands on a bit of its own, so nothing carries.
constexpr std::uint64_t gather_wide_black = [] {
    std::uint64_t magic = 0;
    for (int byte = 0; byte < 8; ++byte) {
        int pixel = byte % 2 == 0 ? byte / 2 : 4 + byte / 2;
        magic |= std::uint64_t(1) << (56 + (7 - pixel) - 8 * byte);
    }
    return magic;
}();

// The blues of four WidePixels (laid out as for wide_white_words below), as
// four 16-bit lanes of one word; the top bit of each lane set where the
// blue is 0.
static std::uint64_t wide_black_lanes(const WidePixel* row)
{
    // One word at a time: a block copy of all three goes through the stack.
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    std::uint64_t first = 0, second = 0, third = 0;
    std::memcpy(&first, bytes, 8);
    std::memcpy(&second, bytes + 8, 8);
    std::memcpy(&third, bytes + 16, 8);
    std::uint64_t blues = ((first >> 32) & 0xFFFF) | (second & 0xFFFF0000u) |
                          (third & 0xFFFF) << 32 | (third & 0xFFFF000000000000ull);
    constexpr std::uint64_t low15 = 0x7FFF7FFF7FFF7FFFull;
    return ~(((blues & low15) + low15) | blues) & ~low15;
}

int rows_portable_wide_pack_black(const WidePixel* row, int count, Sample* packed)
{
    int done = 0;
    if constexpr (words_little) {
        static_assert(sizeof(WidePixel) == 6);
        for (; done + 8 <= count; done += 8) {
            // Pixels 0-3 at the top bits of bytes 0, 2, 4, 6; 4-7 of 1, 3, 5, 7.
            std::uint64_t black = wide_black_lanes(row + done) >> 8 |
                                  wide_black_lanes(row + done + 4);
            packed[done / 8] = static_cast<Sample>(((black >> 7) * gather_wide_black) >> 56);
        }
    }
    std::array<Bit, 8> bits{};
    for (int i = 0; done + i < count; ++i)
        bits[std::size_t(i)] = row[done + i].blue == 0 ? Bit(1) : Bit(0);
    return done / 8 + rows_portable_pack_bits(bits.data(), count - done, packed + done / 8);
}

void rows_portable_wide_spread_be(const Sample* bytes, int count, WidePixel* row)
{
    for (int i = 0; i < count; ++i)
        row[i] = WidePixel{0, 0, static_cast<WideSample>(bytes[2 * i] << 8 | bytes[2 * i + 1])};
}

void rows_portable_wide_spread_bits(const Bit* bits, int count, WideSample white,
                                    WidePixel* row)
{
    for (int i = 0; i < count; ++i)
        row[i] = WidePixel{0, 0, bits[i] != 0 ? WideSample(0) : white};
}

// Four WidePixels are three 64-bit words; read little-endian, their blues
// are bits 32-47 of the first word, 16-31 of the second and 0-15 and 48-63
// of the third. For each half of a bitmap byte, the three words with
// 0xFFFF in the blue of each white (clear) pixel and 0 elsewhere.
static constexpr std::array<std::array<std::uint64_t, 3>, 16> wide_white_words = [] {
    constexpr std::array<int, 4> blue_bit = {32, 64 + 16, 128, 128 + 48};
    std::array<std::array<std::uint64_t, 3>, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble)
        for (unsigned pixel = 0; pixel < 4; ++pixel)
            if (((nibble >> (3 - pixel)) & 1u) == 0) {
                int bit = blue_bit[pixel];
                table[nibble][std::size_t(bit / 64)] |= std::uint64_t(0xFFFF) << (bit % 64);
            }
    return table;
}();

static void store_wide_words(const std::array<std::uint64_t, 3>& mask, std::uint64_t whites,
                             WidePixel* row)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    for (std::size_t k = 0; k < 3; ++k) {
        std::uint64_t word = mask[k] & whites;
        std::memcpy(bytes + 8 * k, &word, 8);
    }
}

void rows_portable_wide_spread_packed(const Sample* packed, int count, WideSample white,
                                      WidePixel* row)
{
    int done = 0;
    if constexpr (words_little) {
        static_assert(sizeof(WidePixel) == 6);
        const std::uint64_t whites = 0x0001000100010001ull * white;
        for (; done + 8 <= count; done += 8) {
            const Sample byte = packed[done / 8];
            store_wide_words(wide_white_words[byte >> 4], whites, row + done);
            store_wide_words(wide_white_words[byte & 0xF], whites, row + done + 4);
        }
    }
    for (; done < count; ++done) {
        bool black = ((packed[done / 8] >> (7 - done % 8)) & 1) != 0;
        row[done] = WidePixel{0, 0, black ? WideSample(0) : white};
    }
}

void rows_portable_wide_from_be(WideSample* samples, int count)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (int i = 0; i < count; ++i)
            samples[i] = static_cast<WideSample>(samples[i] << 8 | samples[i] >> 8);
    }
}

// Plain text. A value's text and its space are a byte_texts entry's low
// bytes, zeros after them, and its size in the top byte; two gray values or
// the first two values of a pixel go out in one store, each pixel's last
// value and its second space in one more.
static std::uint64_t text_word(unsigned value)
{
    std::uint64_t entry;
    std::memcpy(&entry, &byte_texts[value], sizeof entry);
    return entry;
}

// The entry after the first is shifted past the first's text; its size
// byte leaves the word, as every text is at least two bytes.
static char* put_two(char* out, unsigned first, unsigned second)
{
    constexpr std::uint64_t text_bytes = ~std::uint64_t(0) >> 8;
    const std::uint64_t head = text_word(first), tail = text_word(second);
    const unsigned head_size = unsigned(head >> 56);
    const std::uint64_t text = (head & text_bytes) | tail << (8 * head_size);
    std::memcpy(out, &text, sizeof text);
    return out + head_size + unsigned(tail >> 56);
}

// size gray values, each followed by a space.
static char* put_grays(char* out, const Sample* line, int size)
{
    int i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 2 <= size; i += 2)
            out = put_two(out, line[i], line[i + 1]);
    for (; i < size; ++i)
        out = numbers_put_byte(out, line[i]);
    return out;
}

// size pixels, each followed by two spaces.
static char* put_pixels(char* out, const Sample* line, int size)
{
    for (int i = 0; i < 3 * size; i += 3) {
        if constexpr (std::endian::native == std::endian::little) {
            out = put_two(out, line[i], line[i + 1]);
            // The size byte may stay behind the space: the next store
            // covers it, and no byte beyond the text is counted.
            const std::uint64_t last = text_word(line[i + 2]);
            const unsigned last_size = unsigned(last >> 56);
            const std::uint64_t text = last | std::uint64_t(' ') << (8 * last_size);
            std::memcpy(out, &text, sizeof text);
            out += last_size + 1;
        } else {
            for (int c = 0; c < 3; ++c)
                out = numbers_put_byte(out, line[i + c]);
            *out++ = ' ';
        }
    }
    return out;
}

// A full line's size is a constant, so that its loop is unrolled.
char* rows_portable_plain_grays(const Sample* values, int count, char* out)
{
    constexpr int per_line = 17;
    for (int done = 0; done < count; done += per_line) {
        const int size = std::min(count - done, per_line);
        out = size == per_line ? put_grays(out, values + done, per_line)
                               : put_grays(out, values + done, size);
        // The space after the line's last value becomes its line end.
        out[-1] = '\n';
    }
    return out;
}

char* rows_portable_plain_pixels(const Sample* samples, int count, char* out)
{
    constexpr int per_line = 6;
    for (int done = 0; done < count; done += per_line) {
        const int size = std::min(count - done, per_line);
        const Sample* line = samples + 3 * done;
        out = size == per_line ? put_pixels(out, line, per_line) : put_pixels(out, line, size);
        out = numbers_end_pixel_line(out);
    }
    return out;
}

const RowKernels rows_portable = {
    "portable",
    rows_portable_blues,
    rows_portable_pack_black,
    rows_portable_spread_grays,
    rows_portable_spread_bits,
    rows_portable_spread_packed,
    rows_portable_pack_bits,
    rows_portable_unpack_bits,
    rows_portable_wide_blues_be,
    rows_portable_wide_pack_black,
    rows_portable_wide_spread_be,
    rows_portable_wide_spread_bits,
    rows_portable_wide_spread_packed,
    rows_portable_wide_from_be,
    rows_portable_plain_grays,
    rows_portable_plain_pixels,
};
