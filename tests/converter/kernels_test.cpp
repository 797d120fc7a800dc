// The row kernels against compose_pixel, the arithmetic of record: through
// the blend table and pixel by pixel, every (value, alpha) pair gives the
// Pixel compose_pixel gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "converter/arithmetic.h"
#include "converter/converter.h"

namespace {

// Holds the row kernels to the scalar arithmetic they must reproduce bit for bit: compose_pixel,
// compose_wide_pixel, mix_component, or a formula or byte copy written out in the test. Most tests
// describe an image, let make_conversion plan it, run the kernels of one or both families on a
// generated row, and compute the expected samples from the untouched input. The gamma table is a
// vector owned by the test; the Conversion points into it, so the vector must outlive it. Where a
// kernel takes tables or state, they are made before its RowConverter and freed after its last
// row.
struct KernelCase {
    const char* name;
    int color_type;
    float display_gamma;
    int significant = 0;  // sBIT count of every channel, or 0 for none
    // The members of png_color_16 run index, red, green, blue, gray, so colour cases blend over
    // 200, 13, 255 and gray ones over 77. Unequal components make a swapped channel show up as a
    // mismatch.
    png_color_16 bkgd = {0, 200, 13, 255, 77};
};

// A row holding every (value, alpha) pair once, the other colour
// components running in other orders.
std::vector<png_byte> every_pair(int channels)
{
    // The low byte of the pair number is the value and the high byte the alpha, so a pixel number
    // in a failure message can be read back: pixel 33023 is 0x80FF, value 255 at alpha 128.
    std::vector<png_byte> row;
    for (unsigned pair = 0; pair < 65536; ++pair) {
        const unsigned value = pair & 0xFF, alpha = pair >> 8;
        if (channels == 2) {
            row.insert(row.end(), {png_byte(value), png_byte(alpha)});
        } else {
            // For a fixed alpha each of the three components runs through all 256 values, because
            // 7 is odd and so value * 7 repeats nothing modulo 256. Every channel thus meets every
            // pair, not just red. Value 3 at alpha 128 gives the bytes 3, 252, 149, 128.
            row.insert(row.end(), {png_byte(value), png_byte(255 - value),
                                   png_byte(value * 7 + alpha), png_byte(alpha)});
        }
    }
    return row;
}

// Tests that collect one output per family rely on this order: the output at position f belongs to
// families[f].
const KernelFamily families[] = {KernelFamily::Native, KernelFamily::Portable};

const char* family_name(KernelFamily family)
{
    return family == KernelFamily::Native ? "native" : "portable";
}

// The conversion of an image under settings as the decoding run builds
// it, its gamma table in table (entries from gamma_entry). The plan may
// be changed before the conversion is used; by_maxval follows maxval.
Conversion make_conversion(const ImageFacts& image, const ConverterSettings& settings,
                           std::vector<std::uint16_t>& table)
{
    // Value-initialised, so members not set below start as zero or null.
    Conversion conversion = {};
    conversion.settings = settings;
    conversion.image = image;
    conversion.plan = plan_output(image, settings);
    const OutputPlan& plan = conversion.plan;
    conversion.by_maxval = divisor_of(plan.maxval);
    // Sized by the sample width and not by maxval, and filled with zeros first. With a maxval of
    // 31, entries 0 to 31 are computed below and 32 to 255 stay 0.
    table.assign(plan.wide ? 65536 : 256, 0);
    for (unsigned i = 0; i <= plan.maxval; ++i)
        table[i] = gamma_entry(i, plan.maxval, plan.total_gamma);
    // A null gamma_table stands for no gamma correction. Otherwise the pointer goes into the
    // caller's vector, and a copy of the Conversion shares it, so the vector must not be resized
    // or destroyed while either is in use.
    conversion.gamma_table = plan.gamma ? table.data() : nullptr;
    return conversion;
}

// Runs one family's kernel for the conversion on each row in turn, as the
// decoder would, in place; the rows cut to the anymap's row.
std::vector<std::vector<png_byte>> convert_rows(const Conversion& conversion,
                                                std::vector<std::vector<png_byte>> rows,
                                                KernelFamily family)
{
    // Tables and state belong to this function and are released with std::free below. Both are
    // built from the conversion as it is now, so a change to the plan has to come before this
    // call.
    RowTables* tables = make_row_tables(conversion);
    // One state serves all the rows, so whatever a kernel records on one row is still there for
    // the next. A separate call to this function starts afresh.
    KernelState* state = make_kernel_state(conversion);
    const RowConverter converter = make_row_converter(conversion, tables, state, family);
    for (std::vector<png_byte>& row : rows) {
        // Source and destination are the same buffer, which requires an output row no longer than
        // the input row. For 65536 RGBA pixels, 262144 bytes go in and 196608 come out at the
        // front; the resize then cuts off the leftover input.
        converter.kernel(converter, row.data(), row.data(), conversion.image.width);
        row.resize(conversion.plan.anymap_row_bytes);
    }
    std::free(state);
    std::free(tables);
    return rows;
}

// The row is taken by value, so the caller's copy survives the in-place conversion and can still
// supply the input for the expected pixels.
std::vector<png_byte> convert(const Conversion& conversion, std::vector<png_byte> row,
                              KernelFamily family)
{
    return convert_rows(conversion, {std::move(row)}, family).front();
}

}  // namespace

// Each case is converted four times, by two families with two settings of compose_directly, and
// all four outputs must agree with compose_pixel at each byte.
TEST(RowKernels, BlendTableAndDirectBlendGiveComposePixelsBits)
{
    const KernelCase cases[] = {
        {"rgba mix", PNG_COLOR_TYPE_RGB_ALPHA, no_display_gamma},
        {"rgba mix gamma", PNG_COLOR_TYPE_RGB_ALPHA, 2.2f},
        {"gray+alpha mix", PNG_COLOR_TYPE_GRAY_ALPHA, no_display_gamma},
        {"gray+alpha mix gamma", PNG_COLOR_TYPE_GRAY_ALPHA, 0.6f},
        // Mix leaves the significant bits of an image with alpha unused.
        {"rgba mix, 5 significant bits", PNG_COLOR_TYPE_RGB_ALPHA, no_display_gamma, 5},
        // A background component of 0 blends with no case at an integer.
        {"rgba mix over 0, 77, 0", PNG_COLOR_TYPE_RGB_ALPHA, no_display_gamma, 0,
         {0, 0, 77, 0, 0}},
    };
    for (const KernelCase& c : cases) {
        ImageFacts image;
        // Zero bytes make each feature a case does not mention, such as has_trns or has_sbit, read
        // as absent.
        std::memset(&image, 0, sizeof image);
        // One pixel for each pair of every_pair, and as many as a table of 256 values by 256
        // alphas has entries. A smaller image could be planned for direct blending, which the
        // assertion below rules out.
        image.width = 65536;
        image.height = 1;
        image.bit_depth = 8;
        image.color_type = c.color_type;
        // Has to agree with color_type: every_pair lays out the row by this count, and the loop
        // below steps through the input by it.
        image.channels = c.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
        image.has_bkgd = true;
        image.bkgd = c.bkgd;
        if (c.significant) {
            const auto n = png_byte(c.significant);
            image.has_sbit = true;
            image.sbit = png_color_8{n, n, n, n, n};
        }
        ConverterSettings settings;
        settings.alpha_mode = AlphaMode::Mix;
        settings.display_gamma = c.display_gamma;
        std::vector<std::uint16_t> table;
        Conversion conversion = make_conversion(image, settings, table);
        const OutputPlan& plan = conversion.plan;
        // Without this check a change in the planning threshold could make the table runs blend
        // directly too, and the table path would go untested with the test still passing.
        ASSERT_FALSE(plan.compose_directly) << c.name << ": as many pixels as table entries";

        // Both families through the blend table, and pixel by pixel as a
        // small image is blended, where the native one may blend several
        // pixels at once either way.
        const std::vector<png_byte> row = every_pair(image.channels);
        const std::vector<png_byte> through_table = convert(conversion, row, KernelFamily::Portable);
        const std::vector<png_byte> chosen = convert(conversion, row, KernelFamily::Native);
        // Only this flag changes between the two pairs of runs. Each convert call builds its own
        // tables and state, so nothing made for the table path carries over to the direct one.
        conversion.plan.compose_directly = true;
        const std::vector<png_byte> direct = convert(conversion, row, KernelFamily::Portable);
        const std::vector<png_byte> chosen_small = convert(conversion, row, KernelFamily::Native);

        const bool color = c.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
        const std::size_t out_bytes = color ? 3 : 1;
        int mismatches = 0;
        // The limit is tested once per pixel, which keeps a broken kernel from flooding the log. A
        // colour pixel with several wrong bytes may still take the count slightly past five.
        for (std::size_t pixel = 0; pixel < 65536 && mismatches < 5; ++pixel) {
            const png_byte* in = row.data() + pixel * std::size_t(image.channels);
            // Each sample on the maxval scale of its significant bits.
            const auto on_scale = [&](int channel) {
                // The channel number is the position in the stored pixel and also the index into
                // the plan's shift and bits, so for gray with alpha the alpha is channel 1, not 3.
                return scale_sample(in[channel], plan.shift[channel], plan.bits[channel]);
            };
            Pixel want;
            if (color)
                compose_pixel(conversion, &want, on_scale(0), on_scale(1), on_scale(2),
                              on_scale(3));
            else
                compose_pixel(conversion, &want, on_scale(0), on_scale(0), on_scale(0),
                              on_scale(1));
            const png_byte wanted[3] = {want.red, want.green, want.blue};
            for (std::size_t k = 0; k < out_bytes; ++k) {
                // A gray pixel is composed with its value in all three colours, and the single
                // output sample is compared with blue.
                const png_byte expect = color ? wanted[k] : want.blue;
                // Output pixels are packed without alpha: byte 2 of colour pixel 10 is at 32,
                // while the same pixel starts at 40 in the input.
                const std::size_t at = pixel * out_bytes + k;
                if (through_table[at] != expect || direct[at] != expect ||
                    chosen[at] != expect || chosen_small[at] != expect) {
                    ++mismatches;
                    ADD_FAILURE() << c.name << ", pixel " << pixel << " byte " << k << ": table "
                                  << int(through_table[at]) << ", direct " << int(direct[at])
                                  << ", chosen " << int(chosen[at]) << ", chosen small "
                                  << int(chosen_small[at]) << ", want " << int(expect);
                }
            }
        }
    }
}

// Over white, black pixels of partial alpha land exactly on integers, and
// a blend that meets many of them hands the rest of the image to the
// portable kernel: the rows after such a row keep compose_pixel's bits.
TEST(RowKernels, BlendThatMeetsManyIntegersKeepsItsBitsOnLaterRows)
{
    ImageFacts image;
    std::memset(&image, 0, sizeof image);
    image.width = 65536;
    image.height = 2;
    image.bit_depth = 8;
    image.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    image.channels = 4;
    ConverterSettings settings;
    settings.alpha_mode = AlphaMode::Mix;
    settings.has_background = true;
    settings.background = BackgroundColor{0xFF, 0xFF, 0xFF, 2};
    std::vector<std::uint16_t> table;
    const Conversion conversion = make_conversion(image, settings, table);
    // Confirms that the background from the settings reached the plan as full white on the 255
    // scale, on which the exact integers of this test depend.
    ASSERT_EQ(conversion.plan.background.red, 255);

    // The parts of convert_rows are spelled out here because the test has to look at the kernel
    // state between the two rows.
    RowTables* tables = make_row_tables(conversion);
    KernelState* state = make_kernel_state(conversion);
    // The same converter and state must convert both rows; a new state for the second would forget
    // what the first row caused.
    const RowConverter converter =
        make_row_converter(conversion, tables, state, KernelFamily::Native);
    std::vector<png_byte> black(std::size_t(image.width) * 4);
    // The vector starts as zeros, so only alpha is set and the colours stay black. Alphas run 1 to
    // 254 and repeat, leaving out clear and opaque pixels. Black at alpha a over white is exactly
    // 255 - a, for example 155 at alpha 100, so each pixel of the row lands on an integer.
    for (std::size_t pixel = 0; pixel < image.width; ++pixel)
        black[4 * pixel + 3] = png_byte(1 + pixel % 254);
    // The kernel overwrites its buffer, and black is needed later to compute the expected pixels.
    std::vector<png_byte> first = black;
    converter.kernel(converter, first.data(), first.data(), image.width);
#ifdef __SSE2__
    // Shows that the first row really triggered the hand-over; otherwise the second row would not
    // test the portable kernel taking over. The flag is checked just in SSE2 builds, the output
    // bytes in all of them.
    EXPECT_TRUE(state->lanes_given_up);
#endif
    const std::vector<png_byte> pairs = every_pair(4);
    std::vector<png_byte> second = pairs;
    converter.kernel(converter, second.data(), second.data(), image.width);

    int mismatches = 0;
    for (int at = 0; at < 2; ++at) {
        const std::vector<png_byte>& in = at == 0 ? black : pairs;
        const std::vector<png_byte>& out = at == 0 ? first : second;
        for (std::size_t pixel = 0; pixel < image.width && mismatches < 5; ++pixel) {
            const png_byte* stored = in.data() + 4 * pixel;
            Pixel want;
            // The stored bytes go in unscaled: the image is 8 bits deep and declares no
            // significant bits, so they are already on the 255 scale.
            compose_pixel(conversion, &want, stored[0], stored[1], stored[2], stored[3]);
            const png_byte wanted[3] = {want.red, want.green, want.blue};
            for (std::size_t k = 0; k < 3; ++k) {
                if (out[3 * pixel + k] != wanted[k]) {
                    ++mismatches;
                    ADD_FAILURE() << "row " << at << ", pixel " << pixel << " byte " << k << ": "
                                  << int(out[3 * pixel + k]) << ", want " << int(wanted[k]);
                }
            }
        }
    }
    std::free(state);
    std::free(tables);
}

TEST(RowKernels, SixteenBitRoundingMatchesTheFormulaAtEveryValueAndOffset)
{
    // The scaler is called directly, without a Conversion. It takes a row and a count of samples,
    // not bytes, and reduces each two-byte sample to one byte in place.
    struct Twin {
        const char* name;
        void (*scale)(png_byte*, std::size_t);
    };
    const Twin twins[] = {
        {"native", select_sample_scaler(KernelFamily::Native)},
        {"portable", select_sample_scaler(KernelFamily::Portable)},
    };
    // Every 16-bit value, at every alignment of the wide path and its tail.
    for (const Twin& twin : twins) {
        for (std::size_t offset = 0; offset < 17; ++offset) {
            // The first offset samples stay zero and push the tested values along, so value v is
            // sample offset + v. The offset changes the length of the row as well, and with it the
            // size of the remainder after the last full block.
            std::vector<png_byte> row(2 * (65536 + offset));
            for (unsigned v = 0; v < 65536; ++v) {
                // PNG stores 16-bit samples with the high byte first: 0x1234 becomes 0x12, 0x34.
                row[2 * (offset + v)] = png_byte(v >> 8);
                row[2 * (offset + v) + 1] = png_byte(v);
            }
            twin.scale(row.data(), 65536 + offset);
            for (unsigned v = 0; v < 65536; ++v) {
                // Half the divisor, rounded down, is added so that the division rounds to nearest.
                // Value 128 gives 65407 / 65535 = 0 and value 129 gives 65662 / 65535 = 1. The
                // largest sum, 16744192, fits easily in 32 bits.
                const unsigned want = (v * 255 + 32767) / 65535;
                // The output has one byte per sample, so the index is offset + v without the
                // factor 2 used for the input.
                ASSERT_EQ(row[offset + v], want)
                    << twin.name << ": value " << v << ", offset " << offset;
            }
        }
    }
}

TEST(RowKernels, IntegerBlendGivesMixComponentsBits)
{
    // Every triple at maxval 255; at wider maxvals the alphas at both ends
    // and a dense spread of the rest.
    for (unsigned value = 0; value < 256; ++value) {
        for (unsigned alpha = 0; alpha < 256; ++alpha) {
            for (unsigned bg = 0; bg < 256; ++bg) {
                ASSERT_EQ(blend_component(value, alpha, bg, 255),
                          mix_component(value, alpha, bg, 255))
                    << value << " " << alpha << " " << bg;
            }
        }
    }
    // A fixed seed makes the sequence the same on each run, so a reported triple can be
    // reproduced. The unsigned arithmetic wraps modulo 2 to the 32nd by design.
    std::uint32_t state = 12345;
    const auto next = [&state](unsigned limit) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainder is taken. The result lies in 0 to limit, both included.
        return (state >> 8) % (limit + 1);
    };
    for (unsigned top : {1u, 3u, 511u, 4095u, 65534u, 65535u}) {
        // For a top of 1 the list begins 0, 1, 0, 1; the duplicates merely repeat work. The
        // smallest top is 1, so top - 1 cannot wrap.
        std::vector<unsigned> alphas = {0, 1, top - 1, top};
        for (int i = 0; i < 400; ++i)
            alphas.push_back(next(top));
        for (unsigned alpha : alphas) {
            for (int i = 0; i < 2000; ++i) {
                // The first four rounds are the corners: value and background are 0 and 0, top and
                // 0, 0 and top, then top and top. Random triples follow.
                const unsigned value = i < 4 ? (i & 1 ? top : 0) : next(top);
                const unsigned bg = i < 4 ? (i & 2 ? top : 0) : next(top);
                ASSERT_EQ(blend_component(value, alpha, bg, top),
                          mix_component(value, alpha, bg, top))
                    << "maxval " << top << ": " << value << " " << alpha << " " << bg;
            }
            // A value over a background of its own lands on an integer at
            // every alpha: the case where the computed sum may fall short.
            for (int i = 0; i < 300; ++i) {
                const unsigned value = next(top);
                ASSERT_EQ(blend_component(value, alpha, value, top),
                          mix_component(value, alpha, value, top))
                    << "maxval " << top << ": " << value << " over itself at " << alpha;
            }
        }
    }
}

TEST(RowKernels, WideKernelsGiveComposeWidePixelsBits)
{
    // Unlike KernelCase this carries the alpha mode, since the cases cover blending, extracting
    // the alpha and ignoring it.
    struct WideCase {
        const char* name;
        int color_type;
        AlphaMode mode;
        float display_gamma;
        int significant;  // sBIT count of every channel, or 0 for none
    };
    const WideCase cases[] = {
        {"rgba mix", PNG_COLOR_TYPE_RGB_ALPHA, AlphaMode::Mix, no_display_gamma, 0},
        {"rgba mix gamma", PNG_COLOR_TYPE_RGB_ALPHA, AlphaMode::Mix, 2.2f, 0},
        {"rgba extract", PNG_COLOR_TYPE_RGB_ALPHA, AlphaMode::Extract, no_display_gamma, 0},
        {"rgba gamma", PNG_COLOR_TYPE_RGB_ALPHA, AlphaMode::Ignore, 2.2f, 0},
        {"rgb gamma", PNG_COLOR_TYPE_RGB, AlphaMode::Ignore, 0.45f, 0},
        {"gray+alpha gamma", PNG_COLOR_TYPE_GRAY_ALPHA, AlphaMode::Ignore, 1.8f, 0},
        {"rgb gamma 12 bits", PNG_COLOR_TYPE_RGB, AlphaMode::Ignore, 1.8f, 12},
        {"gray+alpha mix gamma", PNG_COLOR_TYPE_GRAY_ALPHA, AlphaMode::Mix, 0.7f, 0},
        {"gray+alpha extract 10 bits", PNG_COLOR_TYPE_GRAY_ALPHA, AlphaMode::Extract,
         no_display_gamma, 10},
    };
    for (const WideCase& c : cases) {
        ImageFacts image;
        std::memset(&image, 0, sizeof image);
        image.width = 20000;
        image.height = 1;
        image.bit_depth = 16;
        image.color_type = c.color_type;
        image.channels = c.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : c.color_type == PNG_COLOR_TYPE_RGB     ? 3
                                                                  : 2;
        image.has_bkgd = true;
        // Red sits at the top of the range, green next to the bottom, and blue and gray in
        // between, so that the blend meets extreme and ordinary backgrounds in the same row.
        image.bkgd = png_color_16{0, 65535, 1, 40000, 30000};
        if (c.significant) {
            const auto n = png_byte(c.significant);
            image.has_sbit = true;
            image.sbit = png_color_8{n, n, n, n, n};
        }
        ConverterSettings settings;
        settings.alpha_mode = c.mode;
        settings.display_gamma = c.display_gamma;
        // Asks for 16-bit output, which the assertion on plan.wide confirms; without it the output
        // would not hold the two-byte samples read back below.
        settings.wide = 1;
        std::vector<std::uint16_t> table;
        const Conversion conversion = make_conversion(image, settings, table);
        const OutputPlan& plan = conversion.plan;
        ASSERT_TRUE(plan.wide) << c.name;

        std::vector<png_byte> row(std::size_t(image.width) * std::size_t(image.channels) * 2);
        std::uint32_t state = 99;
        for (std::size_t at = 0; at < row.size(); ++at) {
            state = state * 1664525u + 1013904223u;
            // The highest byte of the generator is used, since its high bits vary best.
            row[at] = png_byte(state >> 24);
        }
        // Opaque and clear pixels among the others, their colours at random.
        if (image.channels % 2 == 0) {
            const std::size_t pixel_bytes = 2 * std::size_t(image.channels);
            for (std::size_t pixel = 0; pixel < image.width; ++pixel) {
                // Alpha is the last sample of the pixel, hence the last two bytes. Pixel 1 becomes
                // opaque and pixel 2 clear; pixel 16 meets both conditions and becomes opaque, as
                // that test comes first. The first four pixels are overwritten afterwards, two
                // with zeros and two with 0xFF bytes.
                png_byte* alpha = row.data() + pixel * pixel_bytes + pixel_bytes - 2;
                if (pixel % 3 == 1)
                    alpha[0] = alpha[1] = 0xFF;
                else if (pixel % 7 == 2)
                    alpha[0] = alpha[1] = 0;
            }
        }
        // Both ends of every channel's range.
        for (std::size_t at = 0; at < 8 * std::size_t(image.channels); ++at)
            row[at] = at < 4 * std::size_t(image.channels) ? 0 : 0xFF;
        std::vector<std::vector<png_byte>> outs;
        for (KernelFamily family : families)
            outs.push_back(convert(conversion, row, family));

        // The kind of the anymap decides this, not the input colour type: an RGBA image whose
        // alpha is extracted yields one sample per pixel.
        const int samples = plan.kind == AnymapKind::Pixmap ? 3 : 1;
        for (png_uint_32 pixel = 0; pixel < image.width; ++pixel) {
            const png_byte* in = row.data() + std::size_t(pixel) * std::size_t(image.channels) * 2;
            const auto stored = [in](int channel) {
                return unsigned(in[2 * channel] << 8 | in[2 * channel + 1]);
            };
            const bool gray = image.channels == 2;
            const auto shifted = [&](int channel) {
                // The shift drops low bits that are not significant, leaving the sample on the
                // scale of maxval. A shift of 4, for instance, takes 65535 to 4095.
                return std::uint16_t(stored(channel) >> plan.shift[channel]);
            };
            WidePixel want;
            // Gray goes in as all three colours with its alpha from channel 1. RGB without alpha
            // has no channel 3 to read, so maxval is passed as a fully opaque alpha.
            if (gray)
                compose_wide_pixel(conversion, &want, shifted(0), shifted(0), shifted(0),
                                   shifted(1));
            else
                compose_wide_pixel(conversion, &want, shifted(0), shifted(1), shifted(2),
                                   image.channels == 4 ? shifted(3) : std::uint16_t(plan.maxval));
            const WideSample wanted[3] = {want.red, want.green, want.blue};
            for (int k = 0; k < samples; ++k) {
                // The sample number is doubled because each output sample takes two bytes: sample
                // 2 of colour pixel 5 starts at byte 34.
                const std::size_t at = (std::size_t(pixel) * std::size_t(samples) + std::size_t(k)) * 2;
                const unsigned expect = samples == 3 ? wanted[k] : want.blue;
                for (std::size_t f = 0; f < outs.size(); ++f) {
                    const unsigned have = unsigned(outs[f][at] << 8 | outs[f][at + 1]);
                    ASSERT_EQ(have, expect) << c.name << ", " << family_name(families[f])
                                            << ", pixel " << pixel << " sample " << k;
                }
            }
        }
    }
}

// Colours kept as stored lose only their alpha. The kernel moves whole
// pixels and lets the next store overwrite the alpha, so every width, in
// place and into a buffer that ends right after the last pixel, must give
// the colour bytes and nothing past them.
TEST(RowKernels, DroppingTheAlphaKeepsEveryColourByteAtEveryWidth)
{
    struct DropCase {
        const char* name;
        int color_type;
        int bit_depth;
    };
    const DropCase cases[] = {
        {"gray+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"gray+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    for (const DropCase& c : cases) {
        const std::size_t colors = c.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 3 : 1;
        const std::size_t sample_bytes = std::size_t(c.bit_depth) / 8;
        // The two strides differ by one alpha sample: 16-bit RGBA reads 8 bytes and writes 6 for
        // each pixel.
        const std::size_t in_pixel = (colors + 1) * sample_bytes;
        const std::size_t out_pixel = colors * sample_bytes;
        // Widths from 1 to 41 take in rows shorter than a vector block and, for longer ones, many
        // different remainders after the last full block.
        for (png_uint_32 width = 1; width <= 41; ++width) {
            ImageFacts image;
            std::memset(&image, 0, sizeof image);
            image.width = width;
            image.height = 1;
            image.bit_depth = c.bit_depth;
            image.color_type = c.color_type;
            image.channels = int(colors) + 1;
            ConverterSettings settings;
            // 16-bit samples must stay 16 bits wide to count as kept; narrowing them would change
            // the colour bytes, and colours_kept is asserted below.
            settings.wide = c.bit_depth == 16;
            std::vector<std::uint16_t> table;
            const Conversion conversion = make_conversion(image, settings, table);
            const OutputPlan& plan = conversion.plan;
            ASSERT_TRUE(plan.colours_kept) << c.name;
            ASSERT_EQ(plan.anymap_row_bytes, width * out_pixel) << c.name;

            std::vector<png_byte> row(width * in_pixel), want;
            // As 37 is odd, any 256 consecutive bytes are distinct, so a byte copied from the
            // wrong nearby position shows.
            for (std::size_t at = 0; at < row.size(); ++at)
                row[at] = png_byte(at * 37 + 11);
            for (std::size_t pixel = 0; pixel < width; ++pixel)
                want.insert(want.end(), row.begin() + std::ptrdiff_t(pixel * in_pixel),
                            row.begin() + std::ptrdiff_t(pixel * in_pixel + out_pixel));

            for (KernelFamily family : families) {
                // Tables and state are null because this kernel only moves bytes. A change that
                // makes it read either one has to change these calls too.
                const RowConverter converter =
                    make_row_converter(conversion, nullptr, nullptr, family);
                std::vector<png_byte> in_place = row;
                converter.kernel(converter, in_place.data(), in_place.data(), width);
                // The end of the buffer still holds old input after an in-place run, so it is cut
                // off before the comparison.
                in_place.resize(want.size());
                EXPECT_EQ(in_place, want)
                    << c.name << ", " << family_name(family) << ", " << width << " pixels in place";
                // One guard byte after the output: the kernel may not reach it.
                std::vector<png_byte> apart(want.size() + 1, 0xA5);
                // The const row is the source here and stays intact for the next family.
                converter.kernel(converter, row.data(), apart.data(), width);
                EXPECT_EQ(apart.back(), 0xA5) << c.name << ", " << width << " pixels: overrun";
                // The guard is checked first and then removed, so that the vector compared with
                // want holds just the output.
                apart.pop_back();
                EXPECT_EQ(apart, want)
                    << c.name << ", " << family_name(family) << ", " << width << " pixels apart";
            }
        }
    }
}

// Palette rows: the colours of a pixmap, whose stores reach past the
// pixel they put, or the alphas of a graymap (-alpha), eight at a time. A
// row of any width must end where its last pixel does.
TEST(RowKernels, PaletteRowsConvertAtEveryWidthWithoutOverrun)
{
    for (AlphaMode mode : {AlphaMode::Ignore, AlphaMode::Extract}) {
        ConverterSettings settings;
        settings.alpha_mode = mode;
        for (png_uint_32 width = 1; width <= 41; ++width) {
            ImageFacts image;
            std::memset(&image, 0, sizeof image);
            image.width = width;
            image.height = 1;
            image.bit_depth = 8;
            image.color_type = PNG_COLOR_TYPE_PALETTE;
            image.channels = 1;
            image.palette_count = 256;
            image.has_trns = true;
            // Fewer alphas than palette entries, so that indices from 200 up have no alpha of
            // their own and must come out opaque.
            image.trans_count = 200;
            for (int index = 0; index < 256; ++index) {
                image.palette[index] = {png_byte(index), png_byte(255 - index),
                                        png_byte(index * 7)};
                // Filled past trans_count on purpose: entry 210 holds 119, yet the expected alpha
                // is 255. A kernel that read the array without regard to the count would fail.
                image.trans_alpha[index] = png_byte(index * 3 + 1);
            }
            std::vector<std::uint16_t> table;
            const Conversion conversion = make_conversion(image, settings, table);
            const OutputPlan& plan = conversion.plan;
            const bool colours = mode == AlphaMode::Ignore;
            // Makes sure that each mode reaches the kernel it is meant for: expansion to colours,
            // or one alpha per index.
            ASSERT_EQ(expands_palette(image, plan), colours);
            ASSERT_EQ(plan.kind, colours ? AnymapKind::Pixmap : AnymapKind::Graymap);

            std::vector<png_byte> row(width), want;
            for (std::size_t at = 0; at < row.size(); ++at) {
                // The indices start 11, 48, 85, 122, 159, 196, 233, so rows of seven pixels or
                // more include one beyond the 200 stored alphas.
                const png_byte index = png_byte(at * 37 + 11);
                row[at] = index;
                const png_color& colour = image.palette[index];
                if (colours)
                    want.insert(want.end(), {colour.red, colour.green, colour.blue});
                else
                    want.push_back(index < 200 ? image.trans_alpha[index] : png_byte(255));
            }
            // Both families share one set of tables, freed after the last of them has run; the
            // state is null for these kernels.
            RowTables* tables = make_row_tables(conversion);
            for (KernelFamily family : families) {
                const RowConverter converter =
                    make_row_converter(conversion, tables, nullptr, family);
                // One guard byte after the output: the kernel may not reach it.
                std::vector<png_byte> out(want.size() + 1, 0xA5);
                converter.kernel(converter, row.data(), out.data(), width);
                // Alphas take one byte per index, so they fit in place. Colours take three and
                // would run past the end of a buffer the size of the input.
                if (!colours) {
                    // Graymap rows are converted in place as decoded.
                    std::vector<png_byte> in_place = row;
                    converter.kernel(converter, in_place.data(), in_place.data(), width);
                    EXPECT_EQ(in_place, want) << width << " pixels in place";
                }
                EXPECT_EQ(out.back(), 0xA5) << width << " pixels: overrun";
                out.pop_back();
                EXPECT_EQ(out, want) << (colours ? "colours, " : "alphas, ")
                                     << family_name(family) << ", " << width << " pixels";
            }
            std::free(tables);
        }
    }
}

// A colour key over fewer significant bits: Mix shifts the samples to
// their scale and blends the keyed colour through the table's rows.
TEST(RowKernels, KeyedColourOfFewerBitsBlendsOnItsScale)
{
    ImageFacts image;
    std::memset(&image, 0, sizeof image);
    image.width = 5000;  // more pixels than the 32 x 32 table entries
    image.height = 1;
    image.bit_depth = 8;
    image.color_type = PNG_COLOR_TYPE_RGB;
    image.channels = 3;
    image.has_sbit = true;
    // Five bits in each colour give the maxval of 31 asserted below; gray and alpha do not apply
    // to RGB and are 0.
    image.sbit = png_color_8{5, 5, 5, 0, 0};
    image.has_trns = true;
    // The key is given in stored 8-bit samples, not on the 31 scale.
    image.trans_color = png_color_16{0, 40, 200, 7, 0};
    image.has_bkgd = true;
    image.bkgd = png_color_16{0, 255, 128, 3, 0};
    ConverterSettings settings;
    settings.alpha_mode = AlphaMode::Mix;
    std::vector<std::uint16_t> table;
    const Conversion conversion = make_conversion(image, settings, table);
    const OutputPlan& plan = conversion.plan;
    ASSERT_EQ(plan.maxval, 31);
    // Keeps the test on the blend table: a direct blend would never read the table rows it is
    // about.
    ASSERT_FALSE(plan.compose_directly);

    std::vector<png_byte> row(std::size_t(image.width) * 3);
    std::uint32_t state = 7;
    for (std::size_t at = 0; at < row.size(); ++at) {
        state = state * 1664525u + 1013904223u;
        row[at] = png_byte(state >> 24);
    }
    // Every third pixel has the key's colour.
    for (std::size_t pixel = 0; pixel < image.width; pixel += 3) {
        row[3 * pixel] = 40;
        row[3 * pixel + 1] = 200;
        row[3 * pixel + 2] = 7;
    }
    const std::vector<png_byte> out = convert(conversion, row, KernelFamily::Portable);
    for (std::size_t pixel = 0; pixel < image.width; ++pixel) {
        const png_byte* in = row.data() + 3 * pixel;
        // The key is compared with the stored bytes before scaling. 41, 200, 7 shares its top five
        // bits with the key in each channel, yet it is a different colour and must stay opaque.
        const bool keyed = in[0] == 40 && in[1] == 200 && in[2] == 7;
        const auto on_scale = [&](int channel) {
            return scale_sample(in[channel], plan.shift[channel], plan.bits[channel]);
        };
        Pixel want;
        // A keyed pixel is composed with alpha 0 and any other with maxval, the two ends of the
        // alpha scale.
        compose_pixel(conversion, &want, on_scale(0), on_scale(1), on_scale(2),
                      keyed ? std::uint16_t(0) : std::uint16_t(plan.maxval));
        ASSERT_EQ(out[3 * pixel], want.red) << "pixel " << pixel;
        ASSERT_EQ(out[3 * pixel + 1], want.green) << "pixel " << pixel;
        ASSERT_EQ(out[3 * pixel + 2], want.blue) << "pixel " << pixel;
    }
}

// PNG2ANYMAP_KERNELS=portable, and that word alone, turns the processor's
// own kernels off, so that the end-to-end tests run the portable ones too.
TEST(RowKernels, TheEnvironmentPicksTheFamily)
{
    // A null value means that the variable is unset, which is a separate case from set but empty.
    struct Setting {
        const char* value;
        KernelFamily family;
    };
    const Setting settings[] = {{"portable", KernelFamily::Portable},
                                {nullptr, KernelFamily::Native},
                                {"", KernelFamily::Native},
                                {"PORTABLE", KernelFamily::Native},
                                {"sse2", KernelFamily::Native}};
    for (const Setting& setting : settings) {
        if (setting.value)
            setenv("PNG2ANYMAP_KERNELS", setting.value, 1);
        else
            unsetenv("PNG2ANYMAP_KERNELS");
        // The environment changes between rounds within one process, so kernel_family has to look
        // at it on each call; a remembered first answer would fail from the second setting on.
        EXPECT_EQ(kernel_family(), setting.family) << (setting.value ? setting.value : "unset");
    }
    // The loop ends with the variable set to sse2. The environment is shared by the whole process,
    // so it is removed before other tests run.
    unsetenv("PNG2ANYMAP_KERNELS");
#ifdef __SSE2__
    // The families differ where the processor has a kernel of its own: an
    // 8-bit blend of colours with alpha.
    ImageFacts image = {};
    // 300 by 300 is 90000 pixels, more than the 65536 pairs of an 8-bit value and alpha.
    image.width = 300;
    image.height = 300;
    image.bit_depth = 8;
    image.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    image.channels = 4;
    ConverterSettings mix;
    mix.alpha_mode = AlphaMode::Mix;
    std::vector<std::uint16_t> table;
    const Conversion conversion = make_conversion(image, mix, table);
    // Comparing the selected functions catches a Native choice that quietly falls back to the
    // portable kernel. The tests above would still pass then, but would run the same code twice.
    EXPECT_NE(select_kernel(conversion, KernelFamily::Native),
              select_kernel(conversion, KernelFamily::Portable));
#endif
}
