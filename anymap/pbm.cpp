// The bitmap layer: PBM writers and readers, and the character-level
// readers (characters, comments, numbers, bits, magic) that every layer uses.
#include "anymap/pbm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ANYMAP_SSSE3_ROWS
#endif

void pbm_startup(int* argc, char** argv)
{
    tool_init(argc, argv);
}

void pbm_write_header(std::FILE* file, int cols, int rows, int force_plain)
{
    std::fprintf(file, "%c%c\n%d %d\n", 'P', force_plain ? '1' : '4', cols, rows);
}

void pbm_write_row(std::FILE* file, const Bit* row, int cols, int force_plain)
{
    if (force_plain)
        pbm_write_row_plain(file, row, cols);
    else
        pbm_write_row_raw(file, row, cols);
}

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

void pbm_write_row_raw(std::FILE* file, const Bit* row, int cols)
{
    if (cols <= 0)
        return;
    // Packed in chunks on the stack and written a chunk at a time, so a row
    // costs a few block writes rather than one put per byte.
    constexpr int chunk_bytes = 512;
    std::array<Sample, chunk_bytes> packed{};
    int done = 0;
    while (done < cols) {
        int count = std::min(cols - done, chunk_bytes * 8);
        const Bit* entries = row + done;
        int whole = count / 8;
        for (int byte = 0; byte < whole; ++byte)
            packed[std::size_t(byte)] = pack_eight(entries + 8 * byte);
        int bytes = whole;
        if (int rest = count % 8; rest != 0) {
            // The unused low bits of the last byte stay 0.
            unsigned last = 0;
            for (int bit = 0; bit < rest; ++bit)
                if (entries[8 * whole + bit] != 0)
                    last |= 0x80u >> bit;
            packed[std::size_t(bytes++)] = static_cast<Sample>(last);
        }
        std::fwrite(packed.data(), 1, std::size_t(bytes), file);
        done += count;
    }
}

void pbm_write_row_plain(std::FILE* file, const Bit* row, int cols)
{
    // Seventy digits to a line, no separators; a row always ends with a
    // newline, so even an empty row writes one.
    constexpr int line_digits = 70;
    std::array<char, line_digits + 1> line{};
    int done = 0;
    do {
        int count = std::clamp(cols - done, 0, line_digits);
        for (int i = 0; i < count; ++i)
            line[std::size_t(i)] = row[done + i] != 0 ? '1' : '0';
        line[std::size_t(count)] = '\n';
        std::fwrite(line.data(), 1, std::size_t(count) + 1, file);
        done += count;
    } while (done < cols);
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

// For each byte value, its eight bits as eight Bit entries in memory order,
// the top bit first.
static constexpr std::array<std::array<Bit, 8>, 256> unpacked_bytes = [] {
    std::array<std::array<Bit, 8>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned bit = 0; bit < 8; ++bit)
            table[byte][bit] = static_cast<Bit>((byte >> (7 - bit)) & 1u);
    return table;
}();

#ifdef ANYMAP_SSSE3_ROWS
// With byte shuffles (SSSE3), two bytes become 16 entries in a handful of
// instructions: each byte is copied to eight places, and each place tests
// its own bit.
[[gnu::target("ssse3")]] static int unpack_bytes_ssse3(const Sample* packed, Bit* entries,
                                                       int bytes)
{
    const __m128i bit_of_place =
        _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i one = _mm_set1_epi8(1);
    int done = 0;
    for (; done + 16 <= bytes; done += 16) {
        __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + done));
        for (int pair = 0; pair < 8; ++pair) {
            char low = static_cast<char>(2 * pair);
            char high = static_cast<char>(2 * pair + 1);
            __m128i spread = _mm_shuffle_epi8(
                sixteen, _mm_setr_epi8(low, low, low, low, low, low, low, low, high, high,
                                       high, high, high, high, high, high));
            // A place's own bit, or 0; capped at 1 it is the entry.
            __m128i bit = _mm_and_si128(spread, bit_of_place);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + 8 * (done + 2 * pair)),
                             _mm_min_epu8(bit, one));
        }
    }
    return done;
}

// With 256-bit registers (AVX2), four bytes become 32 entries per step:
// the four bytes are copied into every 32-bit slot, and each 128-bit lane
// spreads its own two of them, as above.
[[gnu::target("avx2")]] static int unpack_bytes_avx2(const Sample* packed, Bit* entries,
                                                     int bytes)
{
    const __m256i bit_of_place = _mm256_setr_epi8(
        -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2,
        1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m256i byte_of_place =
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                         2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i one = _mm256_set1_epi8(1);
    int done = 0;
    for (; done + 4 <= bytes; done += 4) {
        std::uint32_t four = 0;
        std::memcpy(&four, packed + done, sizeof four);
        __m256i spread =
            _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), byte_of_place);
        __m256i bit = _mm256_and_si256(spread, bit_of_place);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + 8 * done),
                            _mm256_min_epu8(bit, one));
    }
    return done;
}

static bool have_ssse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

static bool have_avx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// Spreads whole bytes of a raw row into Bit entries, eight per byte, the top
// bit first; returns how many bytes it did.
static int unpack_bytes(const Sample* packed, Bit* entries, int bytes)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_avx2())
        done = unpack_bytes_avx2(packed, entries, bytes);
    else if (have_ssse3())
        done = unpack_bytes_ssse3(packed, entries, bytes);
#endif
    for (; done < bytes; ++done)
        std::memcpy(entries + 8 * done, unpacked_bytes[packed[done]].data(), 8);
    return done;
}

// The row's bytes spread into Bit entries.
static void unpack_row(const Sample* packed, Bit* row, int cols)
{
    int whole = unpack_bytes(packed, row, cols / 8);
    if (int rest = cols % 8; rest != 0)
        std::memcpy(row + 8 * whole, unpacked_bytes[packed[whole]].data(), std::size_t(rest));
}

static void read_row_raw(std::FILE* file, Bit* row, int cols)
{
#ifdef __GLIBC__
    // A row that lies whole in the stream's buffer is unpacked in place,
    // through the pointers glibc's getc_unlocked uses, saving a copy and a
    // library call.
    if (cols > 0) {
        auto bytes = std::size_t(cols / 8 + (cols % 8 != 0 ? 1 : 0));
        flockfile(file);
        bool ready = file->_IO_read_ptr &&
                     std::size_t(file->_IO_read_end - file->_IO_read_ptr) >= bytes;
        if (ready) {
            unpack_row(reinterpret_cast<const Sample*>(file->_IO_read_ptr), row, cols);
            file->_IO_read_ptr += bytes;
        }
        funlockfile(file);
        if (ready)
            return;
    }
#endif
    // Block reads of exactly the row's bytes: nothing past the row is taken
    // from the stream, and a short read is the end of the data. A chunk of
    // 4 KiB reads a row of up to 32768 pixels in one call; it is not zeroed,
    // as every byte used is read first.
    constexpr int chunk_bytes = 4096;
    std::array<Sample, chunk_bytes> packed;
    int done = 0;
    while (done < cols) {
        int count = std::min(cols - done, chunk_bytes * 8);
        std::size_t bytes = std::size_t(count + 7) / 8;
        if (std::fread(packed.data(), 1, bytes, file) != bytes)
            tool_error("EOF / read error");
        unpack_row(packed.data(), row + done, count);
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
