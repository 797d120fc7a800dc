// The x86-64 kernels, in SSE2, which every x86-64 has: the 8-bit Mix blend
// several pixels at a time in 16-bit lanes, with -gamma too; rows that
// only lose their alpha; and 16-bit samples rounded to 8 bits. Each gives
// its portable twin's bytes, which the tests hold it to.
#ifdef __SSE2__
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "converter/row_code.h"

// The lanes pay while few of their groups need the scalar way: over a
// background such as white, an image with many black or white pixels of
// partial alpha lands on integers in half its groups, and the table's
// kernel is faster. After each row the blend counts its groups; once it
// has seen enough of them, and more than an eighth took the scalar way,
// the rest of the image goes to the portable kernel, which gives the same
// bits.
static bool lanes_given_up(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    if (!converter.state->lanes_given_up)
        return false;
    converter.portable_kernel(converter, in, out, count);
    return true;
}

static void count_lane_groups(KernelState& state, png_uint_32 groups, png_uint_32 scalar)
{
    constexpr std::uint64_t enough = 1024;
    state.lane_groups += groups;
    state.scalar_groups += scalar;
    if (state.lane_groups >= enough && 8 * state.scalar_groups > state.lane_groups)
        state.lanes_given_up = true;
}

// Each 16-bit lane blended over bg's lane by alpha's lane, n / 255 for
// n = v * a + bg * (255 - a); exact takes the lanes of checked whose blend
// needs the scalar way: n a multiple of 255, alpha strictly between 0 and
// 255.
static __m128i blend_lanes(__m128i lanes, __m128i alpha, __m128i bg, __m128i checked,
                           __m128i& exact)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i n = _mm_add_epi16(_mm_mullo_epi16(lanes, alpha),
                                    _mm_mullo_epi16(bg, _mm_sub_epi16(full, alpha)));
    const __m128i q = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(n, _mm_set1_epi16(1)), _mm_srli_epi16(n, 8)), 8);
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi16(alpha, zero), _mm_cmpeq_epi16(alpha, full));
    exact = _mm_and_si128(_mm_cmpeq_epi16(_mm_mullo_epi16(q, full), n),
                          _mm_andnot_si128(ends, checked));
    return q;
}

// The sixteen lanes of low and high that exact_low and exact_high mark, each
// decided by at_integer(lane, quotient); whether there were any.
template <class AtInteger>
static bool settle_lanes(__m128i& low, __m128i& high, __m128i exact_low, __m128i exact_high,
                         AtInteger at_integer)
{
    // A bit a lane, in order.
    unsigned exact = unsigned(_mm_movemask_epi8(_mm_packs_epi16(exact_low, exact_high)));
    if (exact == 0)
        return false;
    alignas(16) std::uint16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), high);
    for (; exact != 0; exact &= exact - 1) {
        const int at = std::countr_zero(exact);
        lanes[at] = at_integer(at, lanes[at]);
    }
    low = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    high = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 8));
    return true;
}

// lanes with each 16-bit lane named set to the gamma entry of the byte at
// the same place in bytes: the entries of an 8-bit table are at most 255,
// so they go straight in.
template <int... Lane>
static __m128i with_gamma_entries(__m128i lanes, const std::uint16_t* gamma,
                                  const png_byte* bytes)
{
    ((lanes = _mm_insert_epi16(lanes, static_cast<short>(gamma[bytes[Lane]]), Lane)), ...);
    return lanes;
}

// 8-bit colours with alpha blended over a background at maxval 255, four
// pixels at a time in 16-bit lanes: n = v * a + bg * (255 - a) is at most
// 255 * 255, and so is (n + 1 + (n >> 8)) >> 8, which is n / 255 for every
// such n. That quotient is blend_component's bits wherever n is no multiple
// of 255, alpha is 0 or 255, or the background component is 0; any other
// component is decided by mix_component_at_integer. Four opaque pixels are
// their colours and four clear ones the background, with no blend. With
// Gamma each colour first goes through the gamma table.
template <bool Gamma>
static void blend_rgba_sse2(const RowConverter& converter, const png_byte* in, png_byte* out,
                            png_uint_32 count)
{
    if (lanes_given_up(converter, in, out, count))
        return;
    const Conversion& conversion = *converter.conversion;
    png_uint_32 scalar = 0;
    const __m128i zero = _mm_setzero_si128();
    const Color16 background = conversion.plan.background;
    const unsigned bgs[3] = {background.red, background.green, background.blue};
    const auto red = short(bgs[0]), green = short(bgs[1]), blue = short(bgs[2]);
    const __m128i bg = _mm_setr_epi16(red, green, blue, 0, red, green, blue, 0);
    const __m128i clear = _mm_packus_epi16(bg, bg);
    // Over a background component of 0 the blend is v * a / 255 alone, a
    // division that lands on an integer exactly where the quotient is one:
    // only the other colour lanes can need the scalar way.
    const auto lane = [](unsigned component) { return short(component == 0 ? 0 : -1); };
    const short red_lane = lane(bgs[0]), green_lane = lane(bgs[1]), blue_lane = lane(bgs[2]);
    const __m128i colour_lanes =
        _mm_setr_epi16(red_lane, green_lane, blue_lane, 0, red_lane, green_lane, blue_lane, 0);
    // Two pixels' lanes, alpha last in each.
    const auto blend = [&](__m128i lanes, __m128i& exact) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0xFF), 0xFF);
        return blend_lanes(lanes, alpha, bg, colour_lanes, exact);
    };
    const std::uint16_t* const gamma = conversion.gamma_table;
    // Two pixels' lanes, each colour through the table.
    const auto corrected = [gamma](__m128i lanes, const png_byte* two) {
        if constexpr (Gamma)
            return with_gamma_entries<0, 1, 2, 4, 5, 6>(lanes, gamma, two);
        return lanes;
    };
    // Four pixels, four bytes each, blended where they are neither all
    // opaque nor all clear.
    const auto blended = [&](const png_byte* stored) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
        const int alphas = _mm_movemask_epi8(_mm_cmpeq_epi8(pixels, _mm_cmpeq_epi8(zero, zero)));
        const bool opaque = (alphas & 0x8888) == 0x8888;
        if (!Gamma && opaque)
            return pixels;
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)) & 0x8888) == 0x8888)
            return clear;
        __m128i low = corrected(_mm_unpacklo_epi8(pixels, zero), stored);
        __m128i high = corrected(_mm_unpackhi_epi8(pixels, zero), stored + 8);
        if (Gamma && opaque)
            return _mm_packus_epi16(low, high);
        __m128i exact_low, exact_high;
        low = blend(low, exact_low);
        high = blend(high, exact_high);
        // Lanes pixel by pixel, red to alpha.
        scalar += settle_lanes(low, high, exact_low, exact_high, [&](int at, unsigned q) {
            const unsigned value = Gamma ? gamma[stored[at]] : stored[at];
            return mix_component_at_integer(value, stored[at | 3], bgs[at & 3], 255, q);
        });
        return _mm_packus_epi16(low, high);
    };
    // Two pixels' four bytes each to their six colour bytes.
    const auto colours_of = [](std::uint64_t two) {
        return (two & 0xFFFFFF) | (two >> 32 & 0xFFFFFF) << 24;
    };
    png_uint_32 column = 0;
    // One pixel more than the four: the second store's last two bytes are
    // the next pixel's, which writes over them.
    for (; column + 4 < count; column += 4, in += 16, out += 12) {
        // Copied first: in place, the output overwrites these bytes.
        png_byte stored[16];
        std::memcpy(stored, in, sizeof stored);
        const __m128i packed = blended(stored);
        const std::uint64_t first = colours_of(std::uint64_t(_mm_cvtsi128_si64(packed)));
        const std::uint64_t second =
            colours_of(std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(packed, packed))));
        std::memcpy(out, &first, 8);
        std::memcpy(out + 6, &second, 8);
    }
    count_lane_groups(*converter.state, column / 4, scalar);
    for (; column < count; ++column, in += 4, out += 3) {
        Pixel composed;
        compose_pixel_fast(conversion, &composed, in[0], in[1], in[2], in[3]);
        out[0] = composed.red;
        out[1] = composed.green;
        out[2] = composed.blue;
    }
}

// The same for gray and alpha over a gray background, eight pixels at a
// time, each gray first through the gamma table where there is one.
template <bool Gamma>
static void blend_gray_alpha_sse2(const RowConverter& converter, const png_byte* in,
                                  png_byte* out, png_uint_32 count)
{
    if (lanes_given_up(converter, in, out, count))
        return;
    const Conversion& conversion = *converter.conversion;
    png_uint_32 scalar = 0;
    const __m128i zero = _mm_setzero_si128();
    const unsigned bg_gray = conversion.plan.background.blue;
    const __m128i bg = _mm_set1_epi32(int(bg_gray));
    const __m128i clear = _mm_set1_epi8(char(bg_gray));
    // Gray lanes, and only those over a background above 0 (see above).
    const __m128i gray_lanes = _mm_set1_epi32(bg_gray == 0 ? 0 : 0xFFFF);
    const __m128i low_words = _mm_set1_epi32(0xFFFF);
    const std::uint16_t* const gamma = conversion.gamma_table;
    // Four pixels' lanes, alpha after each gray: the blended grays in the
    // gray lanes, 0 in the others, and the lanes that need the scalar way.
    const auto blend = [&](__m128i lanes, __m128i& exact) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0xF5), 0xF5);
        return _mm_and_si128(blend_lanes(lanes, alpha, bg, gray_lanes, exact), low_words);
    };
    // Four pixels' lanes, each gray through the table.
    const auto corrected = [gamma](__m128i lanes, const png_byte* four) {
        if constexpr (Gamma)
            return with_gamma_entries<0, 2, 4, 6>(lanes, gamma, four);
        return lanes;
    };
    for (png_uint_32 column = 0; column + 8 <= count; column += 8, in += 16, out += 8) {
        // Copied first: in place, the output overwrites these bytes.
        png_byte stored[16];
        std::memcpy(stored, in, sizeof stored);
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)) & 0xAAAA) == 0xAAAA) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), clear);
            continue;
        }
        __m128i exact_low, exact_high;
        __m128i low = blend(corrected(_mm_unpacklo_epi8(pixels, zero), stored), exact_low);
        __m128i high = blend(corrected(_mm_unpackhi_epi8(pixels, zero), stored + 8), exact_high);
        // Lanes gray and alpha by turns.
        scalar += settle_lanes(low, high, exact_low, exact_high, [&](int at, unsigned q) {
            const unsigned gray = Gamma ? gamma[stored[at]] : stored[at];
            return mix_component_at_integer(gray, stored[at + 1], bg_gray, 255, q);
        });
        // Each gray is a 32-bit lane's low word; two packs make them bytes.
        const __m128i grays = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(grays, grays));
    }
    count_lane_groups(*converter.state, count / 8, scalar);
    for (png_uint_32 column = count / 8 * 8; column < count; ++column, in += 2) {
        Pixel composed;
        compose_pixel_fast(conversion, &composed, in[0], in[0], in[0], in[1]);
        *out++ = composed.blue;
    }
}

// Whether an 8-bit image with alpha is blended at maxval 255 with no
// shift, which the lanes above take: colours, or gray over a gray
// background.
static RowKernel lanes_kernel_for(const ImageFacts& image, const OutputPlan& plan)
{
    const bool color = image.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
    if ((!color && image.color_type != PNG_COLOR_TYPE_GRAY_ALPHA) || image.bit_depth != 8 ||
        plan.wide || plan.path != ConversionPath::InDecode || plan.kernel_mode != AlphaMode::Mix ||
        plan.maxval != 255)
        return nullptr;
    for (int channel = 0; channel < image.channels; ++channel)
        if (plan.shift[channel] != 0)
            return nullptr;
    const Color16 bg = plan.background;
    if (bg.red > 255 || bg.green > 255 || bg.blue > 255)
        return nullptr;
    if (color)
        return plan.kind != AnymapKind::Pixmap ? nullptr
               : plan.gamma                    ? blend_rgba_sse2<true>
                                               : blend_rgba_sse2<false>;
    if (plan.kind != AnymapKind::Graymap || bg.red != bg.blue || bg.green != bg.blue)
        return nullptr;
    return plan.gamma ? blend_gray_alpha_sse2<true> : blend_gray_alpha_sse2<false>;
}

// drop_alpha's 8-bit gray rows in SSE2: the low byte of each 16-bit lane,
// sixteen pixels a step, stored below every byte still to be read, so that
// in and out may be the same; drop_alpha takes the last pixels.
static void drop_gray_alpha_sse2(const RowConverter& converter, const png_byte* in,
                                 png_byte* out, png_uint_32 count)
{
    const __m128i gray = _mm_set1_epi16(0xFF);
    png_uint_32 column = 0;
    for (; column + 16 <= count; column += 16, in += 32, out += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packus_epi16(_mm_and_si128(first, gray), _mm_and_si128(second, gray)));
    }
    drop_gray_alpha(converter, in, out, count - column);
}

// drop_alpha's 8-bit colour rows in SSE2: in each 64-bit lane the second
// pixel moves down a byte onto the first's alpha, and each lane's six bytes
// go out in one store whose last two bytes the next store overwrites;
// sixteen pixels a step, so that the loop's own work is spread thin. Each
// store lands below the bytes still to be read, so in and out may be the
// same.
static void drop_rgba_alpha_sse2(const RowConverter& converter, const png_byte* in,
                                 png_byte* out, png_uint_32 count)
{
    const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
    png_uint_32 column = 0;
    // Seventeen pixels left: the sixteen moved and the next, which takes
    // the last store's overhang.
    for (; column + 17 <= count; column += 16, in += 64, out += 48) {
        for (int four = 0; four < 4; ++four) {
            const auto* block = reinterpret_cast<const __m128i*>(in + 16 * four);
            const __m128i pixels = _mm_loadu_si128(block);
            const __m128i kept = _mm_or_si128(_mm_and_si128(pixels, first),
                                              _mm_and_si128(_mm_srli_epi64(pixels, 8), second));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * four), kept);
            _mm_storeh_pi(reinterpret_cast<__m64*>(out + 12 * four + 6), _mm_castsi128_ps(kept));
        }
    }
    drop_rgba_alpha(converter, in, out, count - column);
}
void scale_16_to_8_sse2(png_byte* row, std::size_t samples)
{
    // Sixteen samples a step; the sixteen results land at or before the
    // bytes already read. The rest goes the portable way.
    const __m128i factor = _mm_set1_epi16(short(65281));
    const __m128i half = _mm_set1_epi16(128);
    const auto scale = [&](__m128i stored) {
        const __m128i value = _mm_or_si128(_mm_slli_epi16(stored, 8), _mm_srli_epi16(stored, 8));
        return _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(value, factor), half), 8);
    };
    std::size_t at = 0;
    for (; at + 16 <= samples; at += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + at),
                         _mm_packus_epi16(scale(low), scale(high)));
    }
    // The tail's results land before its samples too: at + k < 2 * at.
    for (; at < samples; ++at) {
        const unsigned value = unsigned(row[2 * at]) << 8 | row[2 * at + 1];
        row[at] = png_byte(((value * 65281u >> 16) + 128) >> 8);
    }
}

RowKernel select_x86_kernel(const Conversion& conversion, RowKernel portable)
{
    if (const RowKernel lanes = lanes_kernel_for(conversion.image, conversion.plan))
        return lanes;
    if (portable == drop_gray_alpha)
        return drop_gray_alpha_sse2;
    if (portable == drop_rgba_alpha)
        return drop_rgba_alpha_sse2;
    return portable;
}
#endif
