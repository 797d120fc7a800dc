// Row kernels with 256-bit registers (AVX2) and bit deposits (BMI2): bitmap
// rows move 32 pixels at a time, and plain text is worked out 32 values at
// a time. Gray rows gain nothing over the SSSE3 kernels, which this set
// shares; each kernel leaves the last pixels of a row that fill no block to
// its SSSE3 or portable twin.
#include "anymap/rows.h"

#include "anymap/numbers.h"

#if ANYMAP_ROWS_X86
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

// 32 pixels at a time into four bitmap bytes. The 96 bytes of 32 pixels are
// three 32-byte loads, and since 32 leaves 2 over 3, each byte position
// holds a blue in exactly one of the three: masking and merging them gives
// the 32 blues in one register. A byte shuffle stays inside its 128-bit
// lane, so it only orders each lane's 16 blues by the bit each pixel takes
// in the bitmap bytes (the low lanes hold pixels 0-4, 10-15 and 21-25); a
// bit deposit (pdep) per lane then moves the lane's 16 mask bits to those
// bits, the first pixel of a byte in its top bit.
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

[[gnu::target("avx2,bmi2")]] static int pack_black_avx2(const Pixel* row, int count,
                                                        Sample* packed)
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
        std::memcpy(packed + done / 8, &black, sizeof black);
    }
    for (; done + 32 <= count; done += 32) {
        std::uint32_t black = pack_block(bytes + 3 * done, masks);
        std::memcpy(packed + done / 8, &black, sizeof black);
    }
    if (done < count) {
        // The last pixels through a block padded with white ones, which the
        // portable loop would take a pixel at a time; the padding gives the
        // 0 bits that end a partial last byte.
        std::array<Pixel, 32> block{};
        block.fill(Pixel{0, 0, 1});
        std::copy(row + done, row + count, block.begin());
        std::uint32_t black =
            pack_block(reinterpret_cast<const unsigned char*>(block.data()), masks);
        std::memcpy(packed + done / 8, &black, std::size_t(count - done + 7) / 8);
    }
    return (count + 7) / 8;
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

// Four packed bitmap bytes at a time into 32 Pixels.
[[gnu::target("avx2")]] static void spread_packed_avx2(const Sample* packed, int count,
                                                      Sample white, Pixel* row)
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
    }
}

// The same for wide rows: 16 WidePixels are three 32-byte stores, and both
// bytes of a blue take its pixel's packed byte (of two) and test its bit.
struct WideBitSpreadMasks {
    std::array<std::array<char, 32>, 3> source;
    std::array<std::array<char, 32>, 3> bit;
    // 0xFF in the low (first) byte of each blue, 0xFF in the high byte.
    std::array<std::array<char, 32>, 3> low, high;
};
constexpr WideBitSpreadMasks wide_bit_spread_masks = [] {
    WideBitSpreadMasks masks{};
    for (int store = 0; store < 3; ++store)
        for (int position = 0; position < 32; ++position) {
            int byte = 32 * store + position;
            int pixel = byte / 6;
            bool blue = byte % 6 >= 4;
            auto at = std::size_t(position);
            masks.source[std::size_t(store)][at] = static_cast<char>(blue ? pixel / 8 : -128);
            masks.bit[std::size_t(store)][at] = static_cast<char>(blue ? 0x80 >> (pixel % 8) : 0);
            masks.low[std::size_t(store)][at] = static_cast<char>(byte % 6 == 4 ? -1 : 0);
            masks.high[std::size_t(store)][at] = static_cast<char>(byte % 6 == 5 ? -1 : 0);
        }
    return masks;
}();

// The white of every blue of one 32-byte piece of 16 WidePixels, 0 elsewhere.
[[gnu::target("avx2")]] static __m256i wide_piece_whites(int store, WideSample white)
{
    auto piece = std::size_t(store);
    __m256i low = _mm256_and_si256(load_wide(wide_bit_spread_masks.low[piece]),
                                   _mm256_set1_epi8(static_cast<char>(white & 0xFF)));
    __m256i high = _mm256_and_si256(load_wide(wide_bit_spread_masks.high[piece]),
                                    _mm256_set1_epi8(static_cast<char>(white >> 8)));
    return _mm256_or_si256(low, high);
}

[[gnu::target("avx2")]] static void wide_spread_store(__m256i copies, int store, __m256i whites,
                                                      unsigned char* out)
{
    auto piece = std::size_t(store);
    __m256i bits = load_wide(wide_bit_spread_masks.bit[piece]);
    __m256i own = _mm256_and_si256(
        _mm256_shuffle_epi8(copies, load_wide(wide_bit_spread_masks.source[piece])), bits);
    __m256i black = _mm256_cmpeq_epi8(own, bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * store),
                        _mm256_andnot_si256(black, whites));
}

// The whites of the three stores of a block, loaded once a row.
struct PieceWhites {
    __m256i first, second, third;
};

// Pixels first to first + 15 of a row, from their two packed bytes.
[[gnu::target("avx2")]] static void wide_spread_block(const Sample* packed, int first,
                                                      const PieceWhites& whites,
                                                      unsigned char* bytes)
{
    std::uint16_t two = 0;
    std::memcpy(&two, packed + first / 8, sizeof two);
    __m256i copies = _mm256_set1_epi16(static_cast<short>(two));
    unsigned char* out = bytes + 6 * first;
    wide_spread_store(copies, 0, whites.first, out);
    wide_spread_store(copies, 1, whites.second, out);
    wide_spread_store(copies, 2, whites.third, out);
}

// 16 WidePixels from each two packed bitmap bytes.
[[gnu::target("avx2")]] static void wide_spread_packed_avx2(const Sample* packed, int count,
                                                           WideSample white, WidePixel* row)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    const PieceWhites whites = {wide_piece_whites(0, white), wide_piece_whites(1, white),
                                wide_piece_whites(2, white)};
    int done = 0;
    // Two blocks a turn: the loop's own work is a fair share of one block.
    for (; done + 32 <= count; done += 32) {
        wide_spread_block(packed, done, whites, bytes);
        wide_spread_block(packed, done + 16, whites, bytes);
    }
    for (; done + 16 <= count; done += 16)
        wide_spread_block(packed, done, whites, bytes);
    rows_ssse3_wide_spread_packed(packed + done / 8, count - done, white, row + done);
}

[[gnu::target("avx2")]] static int pack_bits_avx2(const Bit* bits, int count, Sample* packed)
{
    // Each group of eight reversed inside its lane, so that a movemask puts
    // its first entry in the top bit. The four bytes are stored after their
    // 32 entries are loaded, so packing in place is safe.
    const __m256i reverse =
        _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                         1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int done = 0;
    for (; done + 32 <= count; done += 32) {
        __m256i entries = _mm256_shuffle_epi8(load_bytes(bits + done), reverse);
        auto white =
            std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(entries, _mm256_setzero_si256())));
        std::uint32_t black = ~white;
        std::memcpy(packed + done / 8, &black, sizeof black);
    }
    return done / 8 + rows_portable_pack_bits(bits + done, count - done, packed + done / 8);
}

// Four packed bytes become 32 entries per step: the four bytes are copied
// into every 32-bit slot, each place picks its own byte and tests its bit.
[[gnu::target("avx2")]] static void unpack_bits_avx2(const Sample* packed, int count, Bit* bits)
{
    const __m256i bit_of_place = _mm256_setr_epi8(
        -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2,
        1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m256i byte_of_place =
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                         2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i one = _mm256_set1_epi8(1);
    int done = 0;
    for (; done + 32 <= count; done += 32) {
        std::uint32_t four = 0;
        std::memcpy(&four, packed + done / 8, sizeof four);
        __m256i spread =
            _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), byte_of_place);
        __m256i bit = _mm256_and_si256(spread, bit_of_place);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bits + done), _mm256_min_epu8(bit, one));
    }
    rows_portable_unpack_bits(packed + done / 8, count - done, bits + done);
}

[[gnu::target("avx2")]] static void wide_from_be_avx2(WideSample* samples, int count)
{
    // The same swap in each 128-bit lane.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                          1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        auto* block = reinterpret_cast<__m256i*>(samples + done);
        _mm256_storeu_si256(block, _mm256_shuffle_epi8(_mm256_loadu_si256(block), swap));
    }
    rows_ssse3_wide_from_be(samples + done, count - done);
}

// Plain text, 32 values at a time: the SSSE3 kernels' slots and shuffles,
// with the digits of two 16-value groups worked out side by side, one in
// each 128-bit lane.
struct WideTextSlots {
    __m256i slots[4];
    // Group g's index times 16, its shuffle's offset in the masks: g is 0
    // to 3 for slots[g] in the low lane, 4 to 7 in the high lane.
    alignas(32) std::array<std::uint32_t, 8> offsets;
};

[[gnu::target("avx2"), gnu::always_inline]] inline WideTextSlots text_slots(__m256i values)
{
    const __m256i below_100 =
        _mm256_cmpeq_epi8(_mm256_min_epu8(values, _mm256_set1_epi8(99)), values);
    const __m256i below_10 =
        _mm256_cmpeq_epi8(_mm256_min_epu8(values, _mm256_set1_epi8(9)), values);
    const __m256i from_200 =
        _mm256_cmpeq_epi8(_mm256_max_epu8(values, _mm256_set1_epi8(char(200))), values);
    WideTextSlots text;
    // Each byte's bits of the index, summed over the four bytes of its group.
    const __m256i bits = _mm256_or_si256(
        _mm256_and_si256(below_100, _mm256_set1_epi32(0x08040201)),
        _mm256_and_si256(below_10, _mm256_set1_epi32(int(0x80402010))));
    const __m256i offsets = _mm256_madd_epi16(_mm256_maddubs_epi16(bits, _mm256_set1_epi8(1)),
                                              _mm256_set1_epi16(16));
    _mm256_store_si256(reinterpret_cast<__m256i*>(text.offsets.data()), offsets);
    const __m256i hundred = _mm256_set1_epi8(100);
    const __m256i rest =
        _mm256_sub_epi8(_mm256_sub_epi8(values, _mm256_andnot_si256(below_100, hundred)),
                        _mm256_and_si256(from_200, hundred));
    const __m256i hundreds =
        _mm256_sub_epi8(_mm256_add_epi8(_mm256_set1_epi8('1'), below_100), from_200);
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i even = _mm256_mulhi_epu16(_mm256_and_si256(rest, _mm256_set1_epi16(0xFF)), tenth);
    const __m256i odd = _mm256_mulhi_epu16(_mm256_srli_epi16(rest, 8), tenth);
    const __m256i tens = _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
    const __m256i times_ten = _mm256_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0,
                                               0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0,
                                               0, 0, 0, 0);
    const __m256i ones = _mm256_sub_epi8(rest, _mm256_shuffle_epi8(times_ten, tens));
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i first_lo = _mm256_unpacklo_epi8(hundreds, _mm256_add_epi8(tens, zero));
    const __m256i first_hi = _mm256_unpackhi_epi8(hundreds, _mm256_add_epi8(tens, zero));
    const __m256i last = _mm256_add_epi8(ones, zero);
    const __m256i last_lo = _mm256_unpacklo_epi8(last, _mm256_set1_epi8(' '));
    const __m256i last_hi = _mm256_unpackhi_epi8(last, _mm256_set1_epi8(' '));
    text.slots[0] = _mm256_unpacklo_epi16(first_lo, last_lo);
    text.slots[1] = _mm256_unpackhi_epi16(first_lo, last_lo);
    text.slots[2] = _mm256_unpacklo_epi16(first_hi, last_hi);
    text.slots[3] = _mm256_unpackhi_epi16(first_hi, last_hi);
    return text;
}

// Group g (0 to 7: the four of the low lane, then the high lane's) of the
// slots.
template <bool pixel>
[[gnu::target("avx2"), gnu::always_inline]] inline char* put_group(char* out,
                                                                  const WideTextSlots& text,
                                                                  int group)
{
    const int lane = group / 4, slot = group % 4;
    const __m128i slots = lane == 0 ? _mm256_castsi256_si128(text.slots[slot])
                                    : _mm256_extracti128_si256(text.slots[slot], 1);
    const TextShuffles& shuffles = pixel ? rows_pixel_shuffles : rows_gray_shuffles;
    const std::uint32_t offset = text.offsets[std::size_t(group)];
    const char* mask = shuffles.masks[0].data() + offset;
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(slots, order));
    return out + (pixel ? mask[15] : shuffles.sizes[offset / 16]);
}

[[gnu::target("avx2")]] static __m256i load_lanes(const Sample* low, const Sample* high)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Two lines of 17 at a time: the first 16 of each in a lane, the last from
// the table.
[[gnu::target("avx2")]] static char* plain_grays_avx2(const Sample* values, int count, char* out)
{
    int done = 0;
    for (; done + 34 <= count; done += 34, values += 34) {
        const WideTextSlots text = text_slots(load_lanes(values, values + 17));
        #pragma GCC unroll 2
        for (int line = 0; line < 2; ++line) {
            #pragma GCC unroll 4
            for (int group = 4 * line; group < 4 * line + 4; ++group)
                out = put_group<false>(out, text, group);
            out = numbers_put_byte(out, values[17 * line + 16]);
            out[-1] = '\n';
        }
    }
    return rows_ssse3_plain_grays(values, count - done, out);
}

// Four lines, 24 pixels, at a time: six lanes of four pixels, each pixel's
// samples spread to the first three bytes of four. The last four pixels are
// taken from a load that ends with the fourth line, so that nothing past it
// is read.
[[gnu::target("avx2")]] static char* plain_pixels_avx2(const Sample* samples, int count,
                                                      char* out)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10,
                                            11, -128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128,
                                            9, 10, 11, -128);
    const __m256i spread_last = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9,
                                                 10, 11, -128, 4, 5, 6, -128, 7, 8, 9, -128, 10,
                                                 11, 12, -128, 13, 14, 15, -128);
    int done = 0;
    for (; done + 24 <= count; done += 24, samples += 72) {
        const WideTextSlots texts[3] = {
            text_slots(_mm256_shuffle_epi8(load_lanes(samples, samples + 12), spread)),
            text_slots(_mm256_shuffle_epi8(load_lanes(samples + 24, samples + 36), spread)),
            text_slots(_mm256_shuffle_epi8(load_lanes(samples + 48, samples + 56), spread_last)),
        };
        #pragma GCC unroll 24
        for (int pixel = 0; pixel < 24; ++pixel) {
            out = put_group<true>(out, texts[pixel / 8], pixel % 8);
            if (pixel % 6 == 5)
                out = numbers_end_pixel_line(out);
        }
    }
    return rows_ssse3_plain_pixels(samples, count - done, out);
}

const RowKernels rows_avx2 = {
    "avx2",
    rows_ssse3_blues,
    pack_black_avx2,
    rows_ssse3_spread_grays,
    rows_ssse3_spread_bits,
    spread_packed_avx2,
    pack_bits_avx2,
    unpack_bits_avx2,
    rows_ssse3_wide_blues_be,
    rows_ssse3_wide_pack_black,
    rows_ssse3_wide_spread_be,
    rows_ssse3_wide_spread_bits,
    wide_spread_packed_avx2,
    wide_from_be_avx2,
    plain_grays_avx2,
    plain_pixels_avx2,
};
#endif
