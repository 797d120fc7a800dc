// The any-kind layer: rows of Pixels written as, and read from, whichever
// kind a format code names, handing the work to that kind's layer.
#include "anymap/pnm.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ANYMAP_SSSE3_ROWS
#endif

Sample pnm_bitmap_maxval = 1;

// Row conversions between Pixels and one byte or one bit per pixel. A Pixel
// row interleaves its samples, so the plain loops move a byte at a time;
// where the processor has byte shuffles (SSSE3), 16 pixels move in a few
// instructions, and with 256-bit registers (AVX2) a bitmap row moves 32
// pixels at a time, which keeps a converted row close to the cost of
// writing or reading its bytes.
#ifdef ANYMAP_SSSE3_ROWS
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

using ShuffleMasks = std::array<std::array<char, 16>, 3>;

// Shuffle masks that take, from the three 16-byte thirds of 16 Pixels,
// byte `from(p)` to position p; -128 (the top bit) yields 0 there.
template <class From>
static constexpr ShuffleMasks gather_masks(From from)
{
    ShuffleMasks masks{};
    for (int third = 0; third < 3; ++third)
        for (int position = 0; position < 16; ++position) {
            int source = from(position);
            bool here = source / 16 == third;
            masks[std::size_t(third)][std::size_t(position)] =
                static_cast<char>(here ? source % 16 : -128);
        }
    return masks;
}

// Blue of pixel p to position p.
constexpr ShuffleMasks blue_masks = gather_masks([](int p) { return 3 * p + 2; });
// Blue of pixels 7..0 and 15..8, so that a movemask puts the first pixel
// of each group of eight in the top bit of its byte.
constexpr ShuffleMasks reversed_blue_masks =
    gather_masks([](int p) { return 3 * ((p & 8) | (7 - (p & 7))) + 2; });

// Masks that spread 16 values into the blue of 16 Pixels: for output
// third t, byte j is blue (from value (16t + j) / 3) or 0.
constexpr ShuffleMasks spread_masks = [] {
    ShuffleMasks masks{};
    for (int third = 0; third < 3; ++third)
        for (int position = 0; position < 16; ++position) {
            int byte = 16 * third + position;
            masks[std::size_t(third)][std::size_t(position)] =
                static_cast<char>(byte % 3 == 2 ? byte / 3 : -128);
        }
    return masks;
}();

[[gnu::target("ssse3")]] static __m128i load(const void* bytes)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}

[[gnu::target("ssse3")]] static __m128i mask(const ShuffleMasks& masks, int third)
{
    return load(masks[std::size_t(third)].data());
}

// The 16 blues of row[0..15], gathered by the given masks.
[[gnu::target("ssse3")]] static __m128i gather16(const Pixel* row, const ShuffleMasks& masks)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    __m128i first = _mm_shuffle_epi8(load(bytes), mask(masks, 0));
    __m128i second = _mm_shuffle_epi8(load(bytes + 16), mask(masks, 1));
    __m128i third = _mm_shuffle_epi8(load(bytes + 32), mask(masks, 2));
    return _mm_or_si128(_mm_or_si128(first, second), third);
}

// Pixels (0, 0, v) for the 16 values in `values`, into row[0..15].
[[gnu::target("ssse3")]] static void spread16(__m128i values, Pixel* row)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    for (int third = 0; third < 3; ++third)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * third),
                         _mm_shuffle_epi8(values, mask(spread_masks, third)));
}

[[gnu::target("ssse3")]] static int blues_ssse3(const Pixel* row, Sample* out, int count)
{
    int done = 0;
    for (; done + 16 <= count; done += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done),
                         gather16(row + done, blue_masks));
    return done;
}

[[gnu::target("ssse3")]] static int black_bits_ssse3(const Pixel* row, Sample* out, int count)
{
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        __m128i blues = gather16(row + done, reversed_blue_masks);
        auto black = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(blues, _mm_setzero_si128())));
        out[done / 8] = static_cast<Sample>(black & 0xFFu);
        out[done / 8 + 1] = static_cast<Sample>(black >> 8);
    }
    return done;
}

[[gnu::target("ssse3")]] static int spread_grays_ssse3(const Sample* values, Pixel* row,
                                                      int count)
{
    int done = 0;
    for (; done + 16 <= count; done += 16)
        spread16(load(values + done), row + done);
    return done;
}

[[gnu::target("ssse3")]] static int spread_bits_ssse3(const Bit* bits, Pixel* row, int count,
                                                     Sample white)
{
    int done = 0;
    __m128i whites = _mm_set1_epi8(static_cast<char>(white));
    for (; done + 16 <= count; done += 16) {
        __m128i is_white = _mm_cmpeq_epi8(load(bits + done), _mm_setzero_si128());
        spread16(_mm_and_si128(is_white, whites), row + done);
    }
    return done;
}

// 32 pixels at a time into four bitmap bytes (AVX2 and BMI2). The 96 bytes
// of 32 pixels are three 32-byte loads, and since 32 leaves 2 over 3, each
// byte position holds a blue in exactly one of the three: masking and
// merging them gives the 32 blues in one register. A byte shuffle stays
// inside its 128-bit lane, so it only orders each lane's 16 blues by the
// bit each pixel takes in the bitmap bytes (the low lanes hold pixels 0-4,
// 10-15 and 21-25); a bit deposit (pdep) per lane then moves the lane's 16
// mask bits to those bits, the first pixel of a byte in its top bit.
struct BlueGather {
    std::array<std::array<char, 32>, 3> keep;
    std::array<char, 32> order;
    std::array<std::uint32_t, 2> deposit;
};
constexpr BlueGather blue_gather = [] {
    BlueGather gather{};
    // The bit of a pixel within the four bitmap bytes read as a
    // little-endian word.
    auto bit_of = [](int pixel) { return 8 * (pixel / 8) + 7 - pixel % 8; };
    auto pixel_at = [](int position) {
        int load = 0;
        while ((32 * load + position) % 3 != 2)
            ++load;
        return std::array<int, 2>{load, (32 * load + position) / 3};
    };
    for (int position = 0; position < 32; ++position)
        gather.keep[std::size_t(pixel_at(position)[0])][std::size_t(position)] = -1;
    for (int lane = 0; lane < 2; ++lane) {
        std::array<int, 16> positions{};
        for (int place = 0; place < 16; ++place)
            positions[std::size_t(place)] = place;
        std::sort(positions.begin(), positions.end(), [&](int a, int b) {
            return bit_of(pixel_at(16 * lane + a)[1]) < bit_of(pixel_at(16 * lane + b)[1]);
        });
        for (std::size_t place = 0; place < 16; ++place) {
            int position = positions[place];
            gather.order[std::size_t(16 * lane) + place] = static_cast<char>(position);
            gather.deposit[std::size_t(lane)] |= 1u << bit_of(pixel_at(16 * lane + position)[1]);
        }
    }
    return gather;
}();

// Pdep is one fast instruction on Intel processors and on AMD from the
// family 19h on; the earlier AMD families with BMI2 run it in microcode,
// slower than the SSSE3 path.
static bool have_avx2_fast_pdep()
{
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                             !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
    return have;
}

[[gnu::target("avx2")]] static __m256i load_bytes(const unsigned char* bytes)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

[[gnu::target("avx2")]] static __m256i load_wide(const std::array<char, 32>& bytes)
{
    return load_bytes(reinterpret_cast<const unsigned char*>(bytes.data()));
}

// The masks that keep each load's blues, and the order within the lanes.
struct GatherMasks {
    __m256i keep_first, keep_second, keep_third, order;
};

// One bit per byte of the 96 bytes at `block` set where the byte is a blue
// of 0: the low lane's in the low 16 bits, the high lane's above them.
[[gnu::target("avx2")]] static std::uint32_t black_lanes(const unsigned char* block,
                                                         const GatherMasks& masks)
{
    __m256i blues = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(load_bytes(block), masks.keep_first),
                        _mm256_and_si256(load_bytes(block + 32), masks.keep_second)),
        _mm256_and_si256(load_bytes(block + 64), masks.keep_third));
    __m256i ordered = _mm256_shuffle_epi8(blues, masks.order);
    return std::uint32_t(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(ordered, _mm256_setzero_si256())));
}

// The four bitmap bytes of the 32 pixels at `block`, as a little-endian word.
[[gnu::target("avx2,bmi2")]] static std::uint32_t pack_block(const unsigned char* block,
                                                             const GatherMasks& masks)
{
    std::uint32_t lanes = black_lanes(block, masks);
    return _pdep_u32(lanes, blue_gather.deposit[0]) |
           _pdep_u32(lanes >> 16, blue_gather.deposit[1]);
}

[[gnu::target("avx2,bmi2")]] static int black_bits_avx2(const Pixel* row, Sample* out,
                                                        int count)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const GatherMasks masks = {load_wide(blue_gather.keep[0]), load_wide(blue_gather.keep[1]),
                               load_wide(blue_gather.keep[2]), load_wide(blue_gather.order)};
    const std::uint32_t low_deposit = blue_gather.deposit[0];
    const std::uint32_t high_deposit = blue_gather.deposit[1];
    int done = 0;
    // Two blocks share one 64-bit deposit per lane, half the deposits.
    for (; done + 64 <= count; done += 64) {
        const unsigned char* block = bytes + 3 * done;
        std::uint64_t first = black_lanes(block, masks);
        std::uint64_t second = black_lanes(block + 96, masks);
        std::uint64_t lows = (first & 0xFFFFu) | (second & 0xFFFFu) << 16;
        std::uint64_t highs = first >> 16 | (second & 0xFFFF0000u);
        std::uint64_t black =
            _pdep_u64(lows, low_deposit | std::uint64_t(low_deposit) << 32) |
            _pdep_u64(highs, high_deposit | std::uint64_t(high_deposit) << 32);
        // x86 stores little-endian: the word's low byte is the first byte.
        std::memcpy(out + done / 8, &black, sizeof black);
    }
    for (; done + 32 <= count; done += 32) {
        std::uint32_t black = pack_block(bytes + 3 * done, masks);
        std::memcpy(out + done / 8, &black, sizeof black);
    }
    if (done < count) {
        // The last whole bytes through a block padded with white pixels,
        // which the plain loop would take a pixel at a time.
        std::array<Pixel, 32> block{};
        block.fill(Pixel{0, 0, 1});
        std::copy(row + done, row + count, block.begin());
        std::uint32_t black = pack_block(reinterpret_cast<const unsigned char*>(block.data()), masks);
        std::memcpy(out + done / 8, &black, std::size_t(count - done) / 8);
        done = count;
    }
    return done;
}

// For each byte of three 32-byte stores of 32 Pixels: which of the four
// packed bytes holds its pixel's bit (-128 where the byte is not a blue),
// and that bit (0 where the byte is not a blue).
struct BitSpreadMasks {
    std::array<std::array<char, 32>, 3> source;
    std::array<std::array<char, 32>, 3> bit;
};
constexpr BitSpreadMasks bit_spread_masks = [] {
    BitSpreadMasks masks{};
    for (int store = 0; store < 3; ++store)
        for (int position = 0; position < 32; ++position) {
            int byte = 32 * store + position;
            int pixel = byte / 3;
            bool blue = byte % 3 == 2;
            masks.source[std::size_t(store)][std::size_t(position)] =
                static_cast<char>(blue ? pixel / 8 : -128);
            masks.bit[std::size_t(store)][std::size_t(position)] =
                static_cast<char>(blue ? 0x80 >> (pixel % 8) : 0);
        }
    return masks;
}();

// A 32-byte piece of 32 Pixels from the four packed bytes copied into every
// 32-bit slot: each blue takes its pixel's packed byte and tests its own
// bit. Where a byte is no blue, its bit and its white are both 0.
[[gnu::target("avx2")]] static void spread_store(__m256i copies, int store, __m256i whites,
                                                 unsigned char* out)
{
    __m256i bits = load_wide(bit_spread_masks.bit[std::size_t(store)]);
    __m256i own = _mm256_and_si256(
        _mm256_shuffle_epi8(copies, load_wide(bit_spread_masks.source[std::size_t(store)])),
        bits);
    __m256i black = _mm256_cmpeq_epi8(own, bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * store),
                        _mm256_andnot_si256(black, whites));
}

// White in every blue of one 32-byte piece of 32 Pixels, 0 elsewhere.
[[gnu::target("avx2")]] static __m256i piece_whites(int store, Sample white)
{
    __m256i not_blue = _mm256_cmpeq_epi8(load_wide(bit_spread_masks.bit[std::size_t(store)]),
                                         _mm256_setzero_si256());
    return _mm256_andnot_si256(not_blue, _mm256_set1_epi8(static_cast<char>(white)));
}

// Four packed bitmap bytes at a time into 32 Pixels, (0, 0, 0) for a set
// bit and (0, 0, white) for a clear one.
[[gnu::target("avx2")]] static int spread_packed_bits_avx2(const Sample* packed, Pixel* row,
                                                          int count, Sample white)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    const __m256i first_whites = piece_whites(0, white);
    const __m256i second_whites = piece_whites(1, white);
    const __m256i third_whites = piece_whites(2, white);
    int done = 0;
    for (; done + 32 <= count; done += 32) {
        std::uint32_t four = 0;
        std::memcpy(&four, packed + done / 8, sizeof four);
        __m256i copies = _mm256_set1_epi32(static_cast<int>(four));
        unsigned char* out = bytes + 3 * done;
        spread_store(copies, 0, first_whites, out);
        spread_store(copies, 1, second_whites, out);
        spread_store(copies, 2, third_whites, out);
    }
    if (done < count) {
        // The last pixels through a block of their bytes padded with 0,
        // spread on the stack, of which only the row's pixels are kept.
        int rest = count - done;
        std::uint32_t four = 0;
        std::memcpy(&four, packed + done / 8, std::size_t(rest + 7) / 8);
        __m256i copies = _mm256_set1_epi32(static_cast<int>(four));
        std::array<unsigned char, 96> block;
        spread_store(copies, 0, first_whites, block.data());
        spread_store(copies, 1, second_whites, block.data());
        spread_store(copies, 2, third_whites, block.data());
        std::memcpy(bytes + 3 * done, block.data(), 3 * std::size_t(rest));
        done = count;
    }
    return done;
}
#endif

// out[i] = blue of row[i].
static void blues_of(const Pixel* row, Sample* out, int count)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_ssse3())
        done = blues_ssse3(row, out, count);
#endif
    for (; done < count; ++done)
        out[done] = row[done].blue;
}

// The row packed as a raw bitmap row of count / 8 bytes (count a multiple
// of 8): a set bit where blue is 0, the first pixel in the top bit.
static void pack_black_bits(const Pixel* row, Sample* out, int count)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_avx2_fast_pdep())
        done = black_bits_avx2(row, out, count);
    else if (have_ssse3())
        done = black_bits_ssse3(row, out, count);
#endif
    for (; done < count; done += 8) {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            byte = (byte << 1) | (row[done + bit].blue == 0 ? 1u : 0u);
        out[done / 8] = static_cast<Sample>(byte);
    }
}

// row[i] = (0, 0, values[i]).
static void spread_grays(const Sample* values, Pixel* row, int count)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_ssse3())
        done = spread_grays_ssse3(values, row, count);
#endif
    for (; done < count; ++done)
        row[done] = Pixel{0, 0, values[done]};
}

// row[i] = (0, 0, 0) where bits[i] is black, (0, 0, white) elsewhere.
static void spread_bits(const Bit* bits, Pixel* row, int count, Sample white)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_ssse3())
        done = spread_bits_ssse3(bits, row, count, white);
#endif
    for (; done < count; ++done)
        row[done] = Pixel{0, 0, bits[done] ? Sample(0) : white};
}

// row[i] = (0, 0, 0) where bit i of the packed raw bitmap row is set,
// (0, 0, white) elsewhere; bit i is bit 7 - i % 8 of byte i / 8.
static void spread_packed_bits(const Sample* packed, Pixel* row, int count, Sample white)
{
    int done = 0;
#ifdef ANYMAP_SSSE3_ROWS
    if (have_avx2())
        done = spread_packed_bits_avx2(packed, row, count, white);
#endif
    for (; done < count; ++done) {
        bool black = ((packed[done / 8] >> (7 - done % 8)) & 1) != 0;
        row[done] = Pixel{0, 0, black ? Sample(0) : white};
    }
}

// Packs count pixels into (count + 7) / 8 raw bitmap bytes; the unused low
// bits of a partial last byte stay 0.
static std::size_t pack_row_bits(const Pixel* row, Sample* out, int count)
{
    int whole = count / 8 * 8;
    pack_black_bits(row, out, whole);
    auto bytes = std::size_t(whole / 8);
    if (whole < count) {
        unsigned last = 0;
        for (int bit = 0; whole + bit < count; ++bit)
            if (row[whole + bit].blue == 0)
                last |= 0x80u >> bit;
        out[bytes++] = static_cast<Sample>(last);
    }
    return bytes;
}

// With glibc, a row that fits the room left in the stream's buffer is
// packed or unpacked in place, through the same buffer pointers that its
// putc_unlocked and getc_unlocked macros use; that saves a copy and a
// library call per row. A line-buffered or unbuffered stream keeps its
// write end at its write pointer, so it never offers room and keeps its
// flushing; a stream last used the other way round offers none either.
#ifdef __GLIBC__
static bool pack_into_stream(std::FILE* file, const Pixel* row, int cols)
{
    auto bytes = std::size_t(cols / 8 + (cols % 8 != 0 ? 1 : 0));
    flockfile(file);
    bool room = file->_IO_write_ptr && std::size_t(file->_IO_write_end - file->_IO_write_ptr) >= bytes;
    if (room)
        file->_IO_write_ptr +=
            pack_row_bits(row, reinterpret_cast<Sample*>(file->_IO_write_ptr), cols);
    funlockfile(file);
    return room;
}

static bool spread_from_stream(std::FILE* file, Pixel* row, int cols, Sample white)
{
    auto bytes = std::size_t(cols / 8 + (cols % 8 != 0 ? 1 : 0));
    flockfile(file);
    bool ready = file->_IO_read_ptr && std::size_t(file->_IO_read_end - file->_IO_read_ptr) >= bytes;
    if (ready) {
        spread_packed_bits(reinterpret_cast<const Sample*>(file->_IO_read_ptr), row, cols, white);
        file->_IO_read_ptr += bytes;
    }
    funlockfile(file);
    return ready;
}
#endif

// Otherwise raw bitmap rows move through one stack chunk: 4 KiB holds a row
// of up to 32768 pixels, so a row of any common width is a single block
// write or read, and no temporary row of Bits is needed.
constexpr int bitmap_chunk_bytes = 4096;

static void write_black_bits_raw(std::FILE* file, const Pixel* row, int cols)
{
    if (cols <= 0)
        return;
#ifdef __GLIBC__
    if (pack_into_stream(file, row, cols))
        return;
#endif
    // Not zeroed: every byte written is set first.
    std::array<Sample, bitmap_chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, bitmap_chunk_bytes * 8);
        std::size_t bytes = pack_row_bits(row + done, packed.data(), count);
        std::fwrite(packed.data(), 1, bytes, file);
        done += count;
    }
}

// Reads exactly the row's bytes, as the bitmap layer does: nothing past the
// row is taken from the stream, and a short read is the end of the data.
static void read_bits_raw(std::FILE* file, Pixel* row, int cols, Sample white)
{
#ifdef __GLIBC__
    if (spread_from_stream(file, row, cols, white))
        return;
#endif
    std::array<Sample, bitmap_chunk_bytes> packed;
    for (int done = 0; done < cols;) {
        int count = std::min(cols - done, bitmap_chunk_bytes * 8);
        std::size_t bytes = std::size_t(count + 7) / 8;
        if (std::fread(packed.data(), 1, bytes, file) != bytes)
            tool_error("EOF / read error");
        spread_packed_bits(packed.data(), row + done, count, white);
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
        blues_of(row, values, count);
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
        spread_grays(values, row, cols);
    } else {
        pbm_read_row(file, values, cols, format);
        spread_bits(values, row, cols, pnm_bitmap_maxval);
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
