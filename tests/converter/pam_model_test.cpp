// -pam over the PngSuite corpus against the independent model: every file
// under -pam, -pam -wide and -pam -gamma 2.2 gives the model's bytes (or,
// where libpng refuses the file, status 1 and no output), and of -alpha,
// -mix, -background and -pam the last one given decides.
#include "harness.h"
#include "pam_model.h"
#include "suite_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// "" when equal, else the sizes and the first byte that differs.
static std::string first_difference(const std::string& have, const std::string& want)
{
    if (have == want)
        return "";
    // This form of std::mismatch does not check the end of want, so the range is cut to the
    // shorter length. If one text is a prefix of the other, at is that length: 3 for "abc" and
    // "abcd".
    const auto at = std::size_t(
        std::mismatch(have.begin(), have.begin() + std::ptrdiff_t(std::min(have.size(), want.size())),
                      want.begin())
            .first -
        have.begin());
    return "sizes " + std::to_string(have.size()) + " and " + std::to_string(want.size()) +
           ", first difference at byte " + std::to_string(at) + " of " +
           printable(want.substr(0, std::min<std::size_t>(want.size(), 120)));
}

// The parameter is a file name under suite_dir(); an empty one stands for a missing corpus and
// skips the test.
class PamSuite : public testing::TestWithParam<std::string> {};

TEST_P(PamSuite, MatchesTheModel)
{
    if (GetParam().empty())
        GTEST_SKIP() << "no PngSuite: set PNGSUITE_DIR";
    const std::string path = suite_dir() + "/" + GetParam();
    struct Options {
        std::vector<std::string> args;
        bool wide;
        float gamma;
    };
    // wide and gamma repeat for the model what args tell the converter, so the two must be changed
    // together.
    const Options sets[] = {{{"-pam"}, false, -1.0f},
                            {{"-pam", "-wide"}, true, -1.0f},
                            {{"-pam", "-gamma", "2.2"}, false, 2.2f}};
    for (const Options& o : sets) {
        // Every set starts with -pam, so the second argument, where there is one, tells the runs
        // apart.
        SCOPED_TRACE(o.args.size() > 1 ? o.args[1] : o.args[0]);
        std::vector<std::string> args = o.args;
        args.push_back(path);
        const ProgramRun run = run_converter(args);
        const PamModel model = model_pam(path, o.wide, o.gamma);
        // Whether a file counts as damaged is settled by libpng's refusal in the model, not by the
        // file's name.
        if (!model.ok) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(first_difference(run.out, model.file), "");
    }
}

TEST_P(PamSuite, LastAlphaModeDecides)
{
    if (GetParam().empty())
        GTEST_SKIP() << "no PngSuite: set PNGSUITE_DIR";
    // Such files give no output, so the comparisons below would only match empty against empty.
    if (GetParam()[0] == 'x')
        GTEST_SKIP() << "a damaged file converts in no mode";
    const std::string path = suite_dir() + "/" + GetParam();
    const std::string pam = run_converter({"-pam", path}).out;
    // Each mode is a list because -background brings its colour as a second argument.
    const std::vector<std::vector<std::string>> others = {
        {"-alpha"}, {"-mix"}, {"-background", "#336699"}};
    for (const auto& other : others) {
        SCOPED_TRACE(other[0]);
        // before puts -pam last and must match -pam alone; after puts the other mode last and must
        // match that mode alone. For -alpha these are "-alpha -pam" against "-pam", and "-pam
        // -alpha" against "-alpha".
        std::vector<std::string> before = other, after = {"-pam"}, alone = other;
        before.push_back("-pam");
        before.push_back(path);
        after.insert(after.end(), other.begin(), other.end());
        after.push_back(path);
        alone.push_back(path);
        EXPECT_EQ(first_difference(run_converter(before).out, pam), "");
        EXPECT_EQ(first_difference(run_converter(after).out, run_converter(alone).out), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PamSuite, testing::ValuesIn(suite_files()), test_name);
