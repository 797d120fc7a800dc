// Replays the fuzz corpora and every input that ever crashed or hung a
// target, through the fuzz targets themselves, and holds each run to the
// promise: no signal, no hang, no sanitizer report; the converter ends with
// a well-formed anymap and status 0, or with a message, status 1 and no
// output; the reader and inflater targets with status 0, or 1 and a
// message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "promise.h"
#include "run_process.h"
#include "target_options.h"

namespace fs = std::filesystem;

struct ReplaySet {
    const char* name;
    const char* target;
    const char* dir;
    bool converter;  // the converter's promise, else the reader target's
    bool required;   // a corpus must be there; regressions may be none yet
};

const ReplaySet replay_sets[] = {
    {"converter_corpus", FUZZ_PNG2ANYMAP, FUZZ_DIR "/corpus/png2anymap", true, true},
    {"converter_regressions", FUZZ_PNG2ANYMAP, FUZZ_DIR "/regressions/png2anymap", true, false},
    {"anymap_corpus", FUZZ_ANYMAP, FUZZ_DIR "/corpus/anymap", false, true},
    {"anymap_regressions", FUZZ_ANYMAP, FUZZ_DIR "/regressions/anymap", false, false},
    {"inflate_corpus", FUZZ_INFLATE, FUZZ_DIR "/corpus/inflate", false, true},
    {"inflate_regressions", FUZZ_INFLATE, FUZZ_DIR "/regressions/inflate", false, false},
};

static std::vector<fs::path> inputs_in(const fs::path& dir)
{
    std::vector<fs::path> files;
    if (!fs::is_directory(dir))
        return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Names the set in test listings instead of its bytes.
void PrintTo(const ReplaySet& set, std::ostream* out)
{
    *out << set.name;
}

class Replay : public testing::TestWithParam<ReplaySet> {};

TEST_P(Replay, EveryInputKeepsThePromise)
{
    const ReplaySet& set = GetParam();
    const std::vector<fs::path> files = inputs_in(set.dir);
    if (files.empty()) {
        ASSERT_FALSE(set.required) << set.dir << " holds no inputs";
        GTEST_SKIP() << "no inputs kept in " << set.dir;
    }
    std::mutex lock;
    std::vector<std::string> failures;
    int successes = 0;
    run_pool(files.size(), pool_workers(2), [&](std::size_t i) {
        ProcessRecipe recipe;
        recipe.argv = {set.target};
        recipe.input = read_file(files[i].string());
        recipe.timeout_seconds = 30;
        const ProcessRun run = run_process(recipe);
        // The converter target's first two bytes hold the options.
        std::string broken;
        if (set.converter && recipe.input.size() >= 2) {
            const TargetOptions options =
                target_options(static_cast<unsigned char>(recipe.input[0]),
                               static_cast<unsigned char>(recipe.input[1]));
            broken = broken_promise(
                run, ANYMAP_CHECK,
                expected_shape(recipe.input.substr(2), options.alpha_mode,
                               {options.plain, options.wide, options.colour_background}));
        } else if (set.converter) {
            broken = broken_promise(run, ANYMAP_CHECK);
        } else {
            broken = broken_exit_promise(run);
        }
        const std::lock_guard<std::mutex> guard(lock);
        if (!broken.empty())
            failures.push_back(files[i].filename().string() + ": " + broken);
        else if (run.status == 0)
            ++successes;
    });
    std::sort(failures.begin(), failures.end());
    for (const std::string& failure : failures)
        ADD_FAILURE() << set.name << ": " << failure;
    // A corpus that no longer converts at all would replay nothing useful.
    if (set.required) {
        EXPECT_GT(successes, 0) << set.name << ": no input of the corpus succeeds";
    }
    std::printf("%s: %zu inputs, %d with status 0\n", set.name, files.size(), successes);
}

// The inflater target compares only the streams the fast path takes: a
// fast path that declined everything would pass every replay. Its seeds
// hold streams it must take and streams it must decline.
TEST(InflateCorpus, TheFastPathTakesSomeStreamsAndDeclinesOthers)
{
    std::vector<std::string> argv = {FUZZ_INFLATE};
    for (const fs::path& file : inputs_in(FUZZ_DIR "/corpus/inflate"))
        argv.push_back(file.string());
    ASSERT_GT(argv.size(), 1u);
    ProcessRecipe recipe;
    recipe.argv = argv;
    recipe.timeout_seconds = 120;
    const ProcessRun run = run_process(recipe);
    ASSERT_EQ(run.status, 0) << describe(run);
    unsigned long inputs = 0, zlib_took = 0, tried = 0, took = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(),
                          "%lu inputs: zlib took %lu, the fast path was tried on %lu and took %lu",
                          &inputs, &zlib_took, &tried, &took),
              4)
        << run.out;
    EXPECT_EQ(inputs, argv.size() - 1);
    EXPECT_GT(took, 0u) << run.out;
    EXPECT_LT(took, tried) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(replay_sets),
                         [](const testing::TestParamInfo<ReplaySet>& param_info) {
                             return std::string(param_info.param.name);
                         });
