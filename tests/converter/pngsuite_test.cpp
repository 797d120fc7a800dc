// Conformance over the PngSuite corpus, found through PNGSUITE_DIR or the
// copy beside the source tree: corrupt files (names starting with x) must
// fail cleanly, every other file must convert in each alpha mode to the
// kind, size, maxval and samples its colour type, depth and chunks call for,
// and the default conversion must agree with libpng's own expansion. Under
// -wide, files of 8 bits and below must give the bytes of the run without
// it, and 16-bit files their model and libpng's 16-bit expansion.
#include "expected_anymap.h"
#include "harness.h"
#include "png_decode.h"
#include "suite_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Pairs a command-line flag with the mode the model uses for it; a null flag is the default run,
// which passes no mode option.
struct SuiteMode {
    const char* flag;
    AlphaHandling mode;
};
static const SuiteMode suite_modes[] = {{nullptr, AlphaHandling::Ignore},
                                        {"-alpha", AlphaHandling::Extract},
                                        {"-mix", AlphaHandling::Mix}};

static ProgramRun convert(const std::string& path, const SuiteMode& m, bool wide = false)
{
    std::vector<std::string> args;
    if (m.flag != nullptr)
        args.push_back(m.flag);
    if (wide)
        args.push_back("-wide");
    args.push_back(path);
    return run_converter(args);
}

// "" when equal; else the sizes and the first differing byte. Wide files
// have two bytes a sample, which describe_difference does not parse.
static std::string byte_difference(const std::string& have, const std::string& want)
{
    if (have == want)
        return {};
    // If one string is a prefix of the other, the loop stops at the shorter length, and the
    // message then gives sizes and position but no byte values.
    std::size_t at = 0;
    while (at < have.size() && at < want.size() && have[at] == want[at])
        ++at;
    std::string text = "have " + std::to_string(have.size()) + " bytes, want " +
                       std::to_string(want.size()) + "; first difference at byte " +
                       std::to_string(at);
    if (at < have.size() && at < want.size())
        text += ": have " + std::to_string(static_cast<unsigned char>(have[at])) + ", want " +
                std::to_string(static_cast<unsigned char>(want[at]));
    return text + "; header \"" + printable(have, 20) + "\"";
}

// The default conversion as libpng expands the file on its own.
static std::string anymap_from_expansion(const ExpandedImage& image, const ExpectedPlan& plan)
{
    std::string file = std::string("P") + plan.kind + "\n" + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n";
    if (plan.kind != '4')
        file += std::to_string(plan.maxval) + "\n";
    if (plan.kind != '4') {
        // Raw samples, two bytes high first at 16 bits, are libpng's row bytes.
        file.append(image.samples.begin(), image.samples.end());
        return file;
    }
    // PBM packs eight pixels to a byte, leftmost in the top bit, and a set bit is black, so a
    // sample of 0 sets it. Each row starts a new byte: 10 black pixels give 0xFF and 0xC0, with
    // the last six bits left 0.
    for (std::size_t y = 0; y < image.height; ++y)
        for (std::size_t x = 0; x < image.width; x += 8) {
            unsigned byte = 0;
            for (std::size_t j = 0; j < 8 && x + j < image.width; ++j)
                if (image.samples[y * image.width + x + j] == 0)
                    byte |= 0x80u >> j;
            file.push_back(static_cast<char>(byte));
        }
    return file;
}

class PngSuite : public testing::TestWithParam<std::string> {};

TEST_P(PngSuite, ConvertsAsItsChunksCallFor)
{
    const std::string& name = GetParam();
    if (name.empty())
        GTEST_SKIP() << "no PngSuite corpus: set PNGSUITE_DIR to its directory";
    const std::string path = suite_dir() + "/" + name;

    if (name[0] == 'x') {
        for (const bool wide : {false, true}) {
            for (const SuiteMode& m : suite_modes) {
                const std::string label =
                    std::string(m.flag != nullptr ? m.flag : "default") + (wide ? " -wide" : "");
                const ProgramRun run = convert(path, m, wide);
                EXPECT_EQ(run.signal, 0) << name << " " << label;
                EXPECT_EQ(run.status, 1) << name << " " << label << ": corrupt file accepted";
                EXPECT_EQ(run.out.size(), 0u) << name << " " << label << ": wrote to standard output";
                const std::vector<std::string> lines = split_lines(run.err);
                ASSERT_FALSE(lines.empty()) << name << " " << label << ": no message";
                EXPECT_EQ(lines.back(), "png2anymap: setjmp returns error condition")
                    << name << " " << label;
            }
        }
        return;
    }

    PngRecipe recipe;
    const std::string decoded = decode_stored(path, recipe);
    ASSERT_EQ(decoded, "") << name << ": libpng cannot read it in the test";

    // Where the fast inflate path is asked for, every sound file takes it:
    // a silent fall back to zlib would pass every check below.
    const char* inflate = std::getenv("PNG2ANYMAP_INFLATE");
    if (inflate && std::string(inflate) == "isa-l") {
        setenv("PNG2ANYMAP_TRACE_INFLATE", "1", 1);
        const ProgramRun traced = run_converter({path});
        unsetenv("PNG2ANYMAP_TRACE_INFLATE");
        const std::vector<std::string> lines = split_lines(traced.err);
        ASSERT_FALSE(lines.empty()) << name;
        EXPECT_EQ(lines.back(), "png2anymap: image data inflated by ISA-L") << name;
    }

    for (const SuiteMode& m : suite_modes) {
        const char* label = m.flag != nullptr ? m.flag : "default";
        const ProgramRun run = convert(path, m);
        ASSERT_EQ(run.signal, 0) << name << " " << label;
        ASSERT_EQ(run.status, 0) << name << " " << label << ": stderr " << run.err;
        const ParsedAnymap out = parse_anymap(run.out);
        ASSERT_TRUE(out.ok) << name << " " << label << ": " << out.error;
        const ExpectedPlan plan = expected_plan(recipe, m.mode);
        EXPECT_EQ(out.kind, plan.kind) << name << " " << label << ": kind P" << out.kind
                                       << ", want P" << plan.kind;
        EXPECT_EQ(out.width, recipe.width) << name << " " << label;
        EXPECT_EQ(out.height, recipe.height) << name << " " << label;
        if (plan.kind != '4') {
            EXPECT_EQ(out.maxval, plan.maxval) << name << " " << label;
        }
        EXPECT_EQ(describe_difference(run.out, expected_anymap(recipe, m.mode, -1.0f)), "")
            << name << " " << label;

        if (m.mode == AlphaHandling::Ignore && !recipe.significant_bits) {
            bool gray_palette = recipe.color_type == 3;
            for (const PngRgb8& e : recipe.palette)
                gray_palette = gray_palette && e.red == e.green && e.green == e.blue;
            ExpandedImage image;
            const std::string expanded = decode_expanded(path, gray_palette, image);
            ASSERT_EQ(expanded, "") << name;
            EXPECT_EQ(describe_difference(run.out, anymap_from_expansion(image, plan)), "")
                << name << ": default conversion differs from libpng's expansion";
        }

        const std::string wide_label = std::string(label) + " -wide";
        const ProgramRun wide = convert(path, m, true);
        ASSERT_EQ(wide.signal, 0) << name << " " << wide_label;
        ASSERT_EQ(wide.status, 0) << name << " " << wide_label << ": stderr " << wide.err;
        EXPECT_EQ(wide.err, run.err) << name << " " << wide_label << ": messages differ from "
                                     << label;
        if (recipe.bit_depth <= 8) {
            EXPECT_EQ(byte_difference(wide.out, run.out), "")
                << name << " " << wide_label << ": differs from " << label;
            continue;
        }
        const ModelOptions options{.mode = m.mode, .wide = true};
        EXPECT_EQ(byte_difference(wide.out, expected_anymap(recipe, options)), "")
            << name << " " << wide_label;
        const ExpectedPlan wide_plan = expected_plan(recipe, options);
        if (m.mode == AlphaHandling::Ignore && !recipe.significant_bits) {
            ASSERT_EQ(wide_plan.maxval, 65535u) << name;
            ExpandedImage image;
            const std::string expanded = decode_expanded(path, false, image, true);
            ASSERT_EQ(expanded, "") << name;
            EXPECT_EQ(byte_difference(wide.out, anymap_from_expansion(image, wide_plan)), "")
                << name << ": -wide differs from libpng's 16-bit expansion";
        }
    }
}

// The file list is built when the tests are registered, so PNGSUITE_DIR has to be set before the
// program starts.
INSTANTIATE_TEST_SUITE_P(Corpus, PngSuite, testing::ValuesIn(suite_files()), test_name);
