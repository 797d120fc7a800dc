// Row kernels with byte shuffles (SSSE3): 16 pixels move in a few
// instructions where the portable loops move a byte at a time, since a
// Pixel row interleaves its samples. Each kernel does whole blocks of 16
// and leaves the rest of the row to its portable twin.
#include "anymap/rows.h"

#include "anymap/numbers.h"

#if ANYMAP_ROWS_X86
#include <immintrin.h>

#include <array>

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

// Two packed bytes as 16 entries of 0xFF (bit set) or 0, the top bit of
// each byte first: each byte is copied to eight places, and each place
// tests its own bit.
[[gnu::target("ssse3")]] static __m128i set_bits16(__m128i bytes, int pair)
{
    const __m128i bit_of_place =
        _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    char low = static_cast<char>(2 * pair);
    char high = static_cast<char>(2 * pair + 1);
    __m128i spread = _mm_shuffle_epi8(bytes, _mm_setr_epi8(low, low, low, low, low, low, low,
                                                           low, high, high, high, high, high,
                                                           high, high, high));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bit_of_place), bit_of_place);
}

[[gnu::target("ssse3")]] void rows_ssse3_blues(const Pixel* row, int count, Sample* out)
{
    int done = 0;
    for (; done + 16 <= count; done += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done),
                         gather16(row + done, blue_masks));
    rows_portable_blues(row + done, count - done, out + done);
}

[[gnu::target("ssse3")]] static int pack_black_ssse3(const Pixel* row, int count, Sample* packed)
{
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        __m128i blues = gather16(row + done, reversed_blue_masks);
        auto black = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(blues, _mm_setzero_si128())));
        packed[done / 8] = static_cast<Sample>(black & 0xFFu);
        packed[done / 8 + 1] = static_cast<Sample>(black >> 8);
    }
    return done / 8 + rows_portable_pack_black(row + done, count - done, packed + done / 8);
}

[[gnu::target("ssse3")]] void rows_ssse3_spread_grays(const Sample* values, int count,
                                                       Pixel* row)
{
    int done = 0;
    for (; done + 16 <= count; done += 16)
        spread16(load(values + done), row + done);
    rows_portable_spread_grays(values + done, count - done, row + done);
}

[[gnu::target("ssse3")]] void rows_ssse3_spread_bits(const Bit* bits, int count, Sample white,
                                                      Pixel* row)
{
    int done = 0;
    __m128i whites = _mm_set1_epi8(static_cast<char>(white));
    for (; done + 16 <= count; done += 16) {
        __m128i is_white = _mm_cmpeq_epi8(load(bits + done), _mm_setzero_si128());
        spread16(_mm_and_si128(is_white, whites), row + done);
    }
    rows_portable_spread_bits(bits + done, count - done, white, row + done);
}

[[gnu::target("ssse3")]] static void spread_packed_ssse3(const Sample* packed, int count,
                                                        Sample white, Pixel* row)
{
    int done = 0;
    __m128i whites = _mm_set1_epi8(static_cast<char>(white));
    // 128 pixels per 16-byte load, 16 pixels per pair of its bytes.
    for (; done + 128 <= count; done += 128) {
        __m128i sixteen = load(packed + done / 8);
        for (int pair = 0; pair < 8; ++pair)
            spread16(_mm_andnot_si128(set_bits16(sixteen, pair), whites), row + done + 16 * pair);
    }
    rows_portable_spread_packed(packed + done / 8, count - done, white, row + done);
}

[[gnu::target("ssse3")]] static int pack_bits_ssse3(const Bit* bits, int count, Sample* packed)
{
    // Each group of eight reversed, so that a movemask puts its first entry
    // in the top bit. Bytes 2k and 2k + 1 are stored after entries 16k to
    // 16k + 15 are loaded, so packing in place is safe.
    const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        __m128i entries = _mm_shuffle_epi8(load(bits + done), reverse);
        auto white = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(entries, _mm_setzero_si128())));
        unsigned black = ~white;
        packed[done / 8] = static_cast<Sample>(black & 0xFFu);
        packed[done / 8 + 1] = static_cast<Sample>((black >> 8) & 0xFFu);
    }
    return done / 8 + rows_portable_pack_bits(bits + done, count - done, packed + done / 8);
}

[[gnu::target("ssse3")]] static void unpack_bits_ssse3(const Sample* packed, int count, Bit* bits)
{
    const __m128i one = _mm_set1_epi8(1);
    int done = 0;
    for (; done + 128 <= count; done += 128) {
        __m128i sixteen = load(packed + done / 8);
        for (int pair = 0; pair < 8; ++pair)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + done + 16 * pair),
                             _mm_and_si128(set_bits16(sixteen, pair), one));
    }
    rows_portable_unpack_bits(packed + done / 8, count - done, bits + done);
}

// Wide rows, 8 WidePixels (48 bytes, three thirds) at a time. x86 is
// little-endian: the low byte of a sample comes first in memory.

// Masks that spread 16 bytes into the blues of 8 WidePixels: for output
// third t, byte j takes byte `from(pixel, high)` of the input for the low
// (high 0) or high (high 1) byte of a blue, and is 0 elsewhere.
template <class From>
static constexpr ShuffleMasks wide_spread_masks(From from)
{
    ShuffleMasks masks{};
    for (int third = 0; third < 3; ++third)
        for (int position = 0; position < 16; ++position) {
            int byte = 16 * third + position;
            int in_pixel = byte % 6;
            masks[std::size_t(third)][std::size_t(position)] =
                static_cast<char>(in_pixel >= 4 ? from(byte / 6, in_pixel - 4) : -128);
        }
    return masks;
}

// Big-endian samples: the high byte first.
constexpr ShuffleMasks wide_spread_be_masks =
    wide_spread_masks([](int pixel, int high) { return 2 * pixel + 1 - high; });
// Native 16-bit values.
constexpr ShuffleMasks wide_spread_native_masks =
    wide_spread_masks([](int pixel, int high) { return 2 * pixel + high; });
// The blues of 8 WidePixels as big-endian samples, or as native values.
constexpr ShuffleMasks wide_blue_be_masks =
    gather_masks([](int p) { return 6 * (p / 2) + 5 - p % 2; });
constexpr ShuffleMasks wide_blue_native_masks =
    gather_masks([](int p) { return 6 * (p / 2) + 4 + p % 2; });

[[gnu::target("ssse3")]] static __m128i gather8_wide(const WidePixel* row,
                                                     const ShuffleMasks& masks)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    __m128i first = _mm_shuffle_epi8(load(bytes), mask(masks, 0));
    __m128i second = _mm_shuffle_epi8(load(bytes + 16), mask(masks, 1));
    __m128i third = _mm_shuffle_epi8(load(bytes + 32), mask(masks, 2));
    return _mm_or_si128(_mm_or_si128(first, second), third);
}

[[gnu::target("ssse3")]] static void spread8_wide(__m128i values, const ShuffleMasks& masks,
                                                  WidePixel* row)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    for (int third = 0; third < 3; ++third)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * third),
                         _mm_shuffle_epi8(values, mask(masks, third)));
}

[[gnu::target("ssse3")]] void rows_ssse3_wide_blues_be(const WidePixel* row, int count,
                                                       Sample* out)
{
    int done = 0;
    for (; done + 8 <= count; done += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done),
                         gather8_wide(row + done, wide_blue_be_masks));
    rows_portable_wide_blues_be(row + done, count - done, out + 2 * done);
}

[[gnu::target("ssse3")]] int rows_ssse3_wide_pack_black(const WidePixel* row, int count,
                                                        Sample* packed)
{
    // Each group of eight reversed, so that a movemask puts its first pixel
    // in the top bit.
    const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i zero = _mm_setzero_si128();
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        __m128i first = _mm_cmpeq_epi16(gather8_wide(row + done, wide_blue_native_masks), zero);
        __m128i second =
            _mm_cmpeq_epi16(gather8_wide(row + done + 8, wide_blue_native_masks), zero);
        // Entries of 0 or -1 pack to bytes of 0 or 0xFF, one a pixel.
        __m128i black = _mm_shuffle_epi8(_mm_packs_epi16(first, second), reverse);
        auto bits = unsigned(_mm_movemask_epi8(black));
        packed[done / 8] = static_cast<Sample>(bits & 0xFFu);
        packed[done / 8 + 1] = static_cast<Sample>(bits >> 8);
    }
    return done / 8 + rows_portable_wide_pack_black(row + done, count - done, packed + done / 8);
}

[[gnu::target("ssse3")]] void rows_ssse3_wide_spread_be(const Sample* bytes, int count,
                                                        WidePixel* row)
{
    int done = 0;
    for (; done + 8 <= count; done += 8)
        spread8_wide(load(bytes + 2 * done), wide_spread_be_masks, row + done);
    rows_portable_wide_spread_be(bytes + 2 * done, count - done, row + done);
}

[[gnu::target("ssse3")]] void rows_ssse3_wide_spread_bits(const Bit* bits, int count,
                                                          WideSample white, WidePixel* row)
{
    const __m128i whites = _mm_set1_epi16(static_cast<short>(white));
    int done = 0;
    for (; done + 8 <= count; done += 8) {
        __m128i is_white = _mm_cmpeq_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits + done)), _mm_setzero_si128());
        __m128i values = _mm_and_si128(_mm_unpacklo_epi8(is_white, is_white), whites);
        spread8_wide(values, wide_spread_native_masks, row + done);
    }
    rows_portable_wide_spread_bits(bits + done, count - done, white, row + done);
}

[[gnu::target("ssse3")]] void rows_ssse3_wide_spread_packed(const Sample* packed, int count,
                                                            WideSample white, WidePixel* row)
{
    // Each bitmap byte copied to the eight 16-bit places, and each place
    // tests its own bit, the top bit first.
    const __m128i bit_of_place = _mm_setr_epi16(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
    const __m128i whites = _mm_set1_epi16(static_cast<short>(white));
    int done = 0;
    for (; done + 8 <= count; done += 8) {
        __m128i copies = _mm_set1_epi16(packed[done / 8]);
        __m128i black = _mm_cmpeq_epi16(_mm_and_si128(copies, bit_of_place), bit_of_place);
        spread8_wide(_mm_andnot_si128(black, whites), wide_spread_native_masks, row + done);
    }
    rows_portable_wide_spread_packed(packed + done / 8, count - done, white, row + done);
}

[[gnu::target("ssse3")]] void rows_ssse3_wide_from_be(WideSample* samples, int count)
{
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    int done = 0;
    for (; done + 8 <= count; done += 8) {
        auto* block = reinterpret_cast<__m128i*>(samples + done);
        _mm_storeu_si128(block, _mm_shuffle_epi8(_mm_loadu_si128(block), swap));
    }
    rows_portable_wide_from_be(samples + done, count - done);
}

// Plain text, sixteen values at a time (see TextShuffles). A shuffle puts
// slots slots' texts, then a copy of the last slot's space if
// second_space: the two spaces between pixels.
static constexpr TextShuffles text_shuffles(int slots, bool second_space)
{
    TextShuffles shuffles{};
    for (int index = 0; index < 256; ++index) {
        std::array<char, 16>& mask = shuffles.masks[std::size_t(index)];
        int size = 0;
        for (int slot = 0; slot < slots; ++slot) {
            const int zeros = (index >> slot & 1) + (index >> (4 + slot) & 1);
            for (int byte = 4 * slot + zeros; byte < 4 * slot + 4; ++byte)
                mask[std::size_t(size++)] = static_cast<char>(byte);
        }
        if (second_space)
            mask[std::size_t(size++)] = static_cast<char>(4 * slots - 1);
        shuffles.sizes[std::size_t(index)] = static_cast<unsigned char>(size);
        for (int rest = size; rest < 16; ++rest)
            mask[std::size_t(rest)] = -128;
        if (second_space)
            mask[15] = static_cast<char>(size);
    }
    return shuffles;
}

constexpr TextShuffles rows_gray_shuffles = text_shuffles(4, false);
constexpr TextShuffles rows_pixel_shuffles = text_shuffles(3, true);

// The slots of 16 values, four to a register in order; byte k of indexes
// is the index of slots[k].
struct TextSlots {
    __m128i slots[4];
    unsigned indexes;
};

// Byte-wise, and with no low multiply by a constant, which the compiler
// turns into shifts and adds: the hundreds come from two compares, the
// tens from one multiply-high on each half of the 16-bit lanes, and ten
// times the tens from a shuffle.
[[gnu::target("ssse3"), gnu::always_inline]] inline TextSlots text_slots(__m128i values)
{
    const __m128i below_100 = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(99)), values);
    const __m128i below_10 = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    const __m128i from_200 =
        _mm_cmpeq_epi8(_mm_max_epu8(values, _mm_set1_epi8(char(200))), values);
    TextSlots text;
    text.indexes = unsigned(_mm_movemask_epi8(_mm_unpacklo_epi32(below_100, below_10))) |
                   unsigned(_mm_movemask_epi8(_mm_unpackhi_epi32(below_100, below_10))) << 16;
    const __m128i hundred = _mm_set1_epi8(100);
    const __m128i rest = _mm_sub_epi8(_mm_sub_epi8(values, _mm_andnot_si128(below_100, hundred)),
                                      _mm_and_si128(from_200, hundred));
    // '1' less one below 100, more one from 200.
    const __m128i hundreds = _mm_sub_epi8(_mm_add_epi8(_mm_set1_epi8('1'), below_100), from_200);
    // r / 10 is (r * 6554) >> 16 for every r below 100.
    const __m128i tenth = _mm_set1_epi16(6554);
    const __m128i even = _mm_mulhi_epu16(_mm_and_si128(rest, _mm_set1_epi16(0xFF)), tenth);
    const __m128i odd = _mm_mulhi_epu16(_mm_srli_epi16(rest, 8), tenth);
    const __m128i tens = _mm_or_si128(even, _mm_slli_epi16(odd, 8));
    const __m128i times_ten =
        _mm_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0);
    const __m128i ones = _mm_sub_epi8(rest, _mm_shuffle_epi8(times_ten, tens));
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i first_lo = _mm_unpacklo_epi8(hundreds, _mm_add_epi8(tens, zero));
    const __m128i first_hi = _mm_unpackhi_epi8(hundreds, _mm_add_epi8(tens, zero));
    const __m128i last = _mm_add_epi8(ones, zero);
    const __m128i last_lo = _mm_unpacklo_epi8(last, _mm_set1_epi8(' '));
    const __m128i last_hi = _mm_unpackhi_epi8(last, _mm_set1_epi8(' '));
    text.slots[0] = _mm_unpacklo_epi16(first_lo, last_lo);
    text.slots[1] = _mm_unpackhi_epi16(first_lo, last_lo);
    text.slots[2] = _mm_unpacklo_epi16(first_hi, last_hi);
    text.slots[3] = _mm_unpackhi_epi16(first_hi, last_hi);
    return text;
}

template <bool pixel>
[[gnu::target("ssse3"), gnu::always_inline]] inline char* put_slots(char* out, __m128i slots,
                                                                   unsigned index)
{
    const TextShuffles& shuffles = pixel ? rows_pixel_shuffles : rows_gray_shuffles;
    const __m128i text = _mm_shuffle_epi8(slots, load(shuffles.masks[index].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
    return out + (pixel ? shuffles.masks[index][15] : shuffles.sizes[index]);
}

// Each line of 17 values is 16 in the registers and one from the table.
[[gnu::target("ssse3")]] char* rows_ssse3_plain_grays(const Sample* values, int count, char* out)
{
    int done = 0;
    for (; done + 17 <= count; done += 17, values += 17) {
        const TextSlots text = text_slots(load(values));
        #pragma GCC unroll 4
        for (int group = 0; group < 4; ++group)
            out = put_slots<false>(out, text.slots[group], text.indexes >> 8 * group & 0xFF);
        out = numbers_put_byte(out, values[16]);
        out[-1] = '\n';
    }
    return rows_portable_plain_grays(values, count - done, out);
}

// Two lines, 12 pixels, at a time: three registers of four pixels, each
// pixel's samples spread to the first three bytes of four. The last four
// pixels are taken from a load that ends with the second line, so that
// nothing past it is read.
[[gnu::target("ssse3")]] char* rows_ssse3_plain_pixels(const Sample* samples, int count,
                                                      char* out)
{
    const __m128i spread_first = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9,
                                               10, 11, -128);
    const __m128i spread_last = _mm_setr_epi8(4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128,
                                              13, 14, 15, -128);
    int done = 0;
    for (; done + 12 <= count; done += 12, samples += 36) {
        const TextSlots texts[3] = {
            text_slots(_mm_shuffle_epi8(load(samples), spread_first)),
            text_slots(_mm_shuffle_epi8(load(samples + 12), spread_first)),
            text_slots(_mm_shuffle_epi8(load(samples + 20), spread_last)),
        };
        #pragma GCC unroll 12
        for (int pixel = 0; pixel < 12; ++pixel) {
            const TextSlots& text = texts[pixel / 4];
            out = put_slots<true>(out, text.slots[pixel % 4],
                                  text.indexes >> 8 * (pixel % 4) & 0xFF);
            if (pixel % 6 == 5)
                out = numbers_end_pixel_line(out);
        }
    }
    return rows_portable_plain_pixels(samples, count - done, out);
}

const RowKernels rows_ssse3 = {
    "ssse3",
    rows_ssse3_blues,
    pack_black_ssse3,
    rows_ssse3_spread_grays,
    rows_ssse3_spread_bits,
    spread_packed_ssse3,
    pack_bits_ssse3,
    unpack_bits_ssse3,
    rows_ssse3_wide_blues_be,
    rows_ssse3_wide_pack_black,
    rows_ssse3_wide_spread_be,
    rows_ssse3_wide_spread_bits,
    rows_ssse3_wide_spread_packed,
    rows_ssse3_wide_from_be,
    rows_ssse3_plain_grays,
    rows_ssse3_plain_pixels,
};
#endif
