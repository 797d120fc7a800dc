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

struct KernelCase {
    const char* name;
    int color_type;
    float display_gamma;
};

// A row holding every (value, alpha) pair once, the other colour
// components running in other orders.
std::vector<png_byte> every_pair(int channels)
{
    std::vector<png_byte> row;
    for (unsigned pair = 0; pair < 65536; ++pair) {
        const unsigned value = pair & 0xFF, alpha = pair >> 8;
        if (channels == 2) {
            row.insert(row.end(), {png_byte(value), png_byte(alpha)});
        } else {
            row.insert(row.end(), {png_byte(value), png_byte(255 - value),
                                   png_byte(value * 7 + alpha), png_byte(alpha)});
        }
    }
    return row;
}

// Runs the plan's kernel on the row, as the decoder would, in place.
std::vector<png_byte> convert(const ImageFacts& image, const OutputPlan& plan,
                              std::vector<png_byte> row)
{
    RowTables* tables = make_row_tables(image, plan);
    const RowConverter converter{&image, &plan, tables, select_kernel(image, plan)};
    converter.kernel(converter, row.data(), row.data(), image.width);
    std::free(tables);
    row.resize(plan.anymap_row_bytes);
    return row;
}

}  // namespace

TEST(RowKernels, BlendTableAndDirectBlendGiveComposePixelsBits)
{
    const KernelCase cases[] = {
        {"rgba mix", PNG_COLOR_TYPE_RGB_ALPHA, no_display_gamma},
        {"rgba mix gamma", PNG_COLOR_TYPE_RGB_ALPHA, 2.2f},
        {"gray+alpha mix", PNG_COLOR_TYPE_GRAY_ALPHA, no_display_gamma},
        {"gray+alpha mix gamma", PNG_COLOR_TYPE_GRAY_ALPHA, 0.6f},
    };
    for (const KernelCase& c : cases) {
        ImageFacts image;
        std::memset(&image, 0, sizeof image);
        image.width = 65536;
        image.height = 1;
        image.bit_depth = 8;
        image.color_type = c.color_type;
        image.channels = c.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
        image.has_bkgd = true;
        image.bkgd = png_color_16{0, 200, 13, 255, 77};
        converter_settings.alpha_mode = AlphaMode::Mix;
        converter_settings.display_gamma = c.display_gamma;

        OutputPlan plan = plan_output(image, converter_settings);
        ASSERT_FALSE(plan.compose_directly) << c.name << ": as many pixels as table entries";
        maxval = plan.maxval;
        background = plan.background;
        std::vector<std::uint16_t> table(256);
        for (unsigned i = 0; i < 256; ++i)
            table[i] = gamma_entry(i, 255, plan.total_gamma);
        gamma_table = plan.gamma ? table.data() : nullptr;

        const std::vector<png_byte> row = every_pair(image.channels);
        const std::vector<png_byte> through_table = convert(image, plan, row);
        plan.compose_directly = true;
        const std::vector<png_byte> direct = convert(image, plan, row);

        const bool color = c.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
        const std::size_t out_bytes = color ? 3 : 1;
        int mismatches = 0;
        for (std::size_t pixel = 0; pixel < 65536 && mismatches < 5; ++pixel) {
            const png_byte* in = row.data() + pixel * std::size_t(image.channels);
            Pixel want;
            if (color)
                compose_pixel(&want, in[0], in[1], in[2], in[3]);
            else
                compose_pixel(&want, in[0], in[0], in[0], in[1]);
            const png_byte wanted[3] = {want.red, want.green, want.blue};
            for (std::size_t k = 0; k < out_bytes; ++k) {
                const png_byte expect = color ? wanted[k] : want.blue;
                const std::size_t at = pixel * out_bytes + k;
                if (through_table[at] != expect || direct[at] != expect) {
                    ++mismatches;
                    ADD_FAILURE() << c.name << ", pixel " << pixel << " byte " << k << ": table "
                                  << int(through_table[at]) << ", direct " << int(direct[at])
                                  << ", want " << int(expect);
                }
            }
        }
        gamma_table = nullptr;
    }
    converter_settings = ConverterSettings();
}

TEST(RowKernels, SixteenBitRoundingMatchesTheFormulaAtEveryValueAndOffset)
{
    // Every 16-bit value, at every alignment of the wide path and its tail.
    for (std::size_t offset = 0; offset < 17; ++offset) {
        std::vector<png_byte> row(2 * (65536 + offset));
        for (unsigned v = 0; v < 65536; ++v) {
            row[2 * (offset + v)] = png_byte(v >> 8);
            row[2 * (offset + v) + 1] = png_byte(v);
        }
        scale_16_to_8(row.data(), 65536 + offset);
        for (unsigned v = 0; v < 65536; ++v) {
            const unsigned want = (v * 255 + 32767) / 65535;
            ASSERT_EQ(row[offset + v], want) << "value " << v << ", offset " << offset;
        }
    }
}
