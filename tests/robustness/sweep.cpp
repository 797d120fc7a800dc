// Corruption sweep: small PNGs of every colour type, interlaced ones, one
// with text after the image data and ones with sBIT, tRNS and bKGD, cut at
// every length and changed in one byte at a fixed, seeded sample of places,
// half of them with the checksums mended (chunk CRCs and the image data's
// Adler-32) so the change reaches libpng's parsers and the converter behind
// them. Every run, under each alpha mode,
// must keep the converter's promise. Inputs that break it are saved under
// sweep-failures/ in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "plain_reference.h"
#include "promise.h"
#include "run_process.h"
#include "seed_images.h"

namespace fs = std::filesystem;

const char* const sweep_fixtures[] = {
    "gray-1",           "gray-16",
    "rgb-8",            "palette-4",
    "gray-alpha-8",     "rgba-16",
    "rgb-8-interlaced", "rgb-8-text-after-image",
    "gray-16-sbit-trns-bkgd", "palette-4-sbit-trns-bkgd",
    "gray-1-interlaced",      "palette-2-interlaced",
    "rgb-8-trns-stored",      "gray-16-trns-stored",
};

// Single-byte changes per fixture, half of them with the checksums mended.
constexpr int changes_per_fixture = 300;

struct AlphaMode {
    const char* name;
    int mode;  // as expected_shape takes it
    std::vector<std::string> words;
};

// -text everywhere and a gamma under Mix reach more of the converter in
// the same number of runs.
const AlphaMode alpha_modes[] = {
    {"default", 0, {"-text"}},
    {"-alpha", 1, {"-alpha", "-text"}},
    {"-mix", 2, {"-mix", "-gamma", "2.2", "-text"}},
    {"-pam", 3, {"-pam", "-gamma", "2.2", "-text"}},
};

struct SweepCase {
    std::string name;
    Bytes png;
};

static std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

static std::vector<SweepCase> sweep_cases(const Bytes& png, unsigned seed)
{
    std::vector<SweepCase> cases;
    for (std::size_t length = 0; length < png.size(); ++length)
        cases.push_back({"cut-" + std::to_string(length),
                         Bytes(png.begin(), png.begin() + long(length))});
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> place(0, png.size() - 1);
    std::uniform_int_distribution<unsigned> step(1, 255);
    for (int i = 0; i < changes_per_fixture; ++i) {
        const std::size_t at = place(random);
        const unsigned old_byte = png[at];
        const unsigned new_byte = (old_byte + step(random)) & 0xFFu;
        Bytes changed = png;
        changed[at] = static_cast<unsigned char>(new_byte);
        const bool mend = i % 2 == 1;
        if (mend)
            png_repair_checksums(changed);
        cases.push_back({"byte-" + std::to_string(at) + "-" + hex(old_byte) + "-to-" +
                             hex(new_byte) + (mend ? "-checksums-mended" : ""),
                         changed});
    }
    return cases;
}

static void save_failure(const std::string& name, const Bytes& png)
{
    const fs::path dir = fs::path(WORK_DIR) / "sweep-failures";
    fs::create_directories(dir);
    if (std::FILE* file = std::fopen((dir / (name + ".png")).c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
    }
}

class Sweep : public testing::TestWithParam<const char*> {};

TEST_P(Sweep, EveryDamagedFileKeepsThePromise)
{
    const std::string fixture = GetParam();
    const Bytes png = seed_image(fixture);
    // A fixed seed per fixture: the same sample on every run and machine.
    const auto index = std::find(std::begin(sweep_fixtures), std::end(sweep_fixtures), GetParam()) -
                       std::begin(sweep_fixtures);
    const unsigned seed = 20240601u + unsigned(index);
    const std::vector<SweepCase> cases = sweep_cases(png, seed);
    const std::size_t modes = std::size(alpha_modes);

    std::mutex lock;
    std::vector<std::string> failures;
    int status_counts[2] = {0, 0};
    int compared = 0;
    run_pool(cases.size() * modes, pool_workers(2), [&](std::size_t job) {
        const SweepCase& sweep_case = cases[job / modes];
        const AlphaMode& mode = alpha_modes[job % modes];
        ProcessRecipe recipe;
        recipe.argv = {PNG2ANYMAP};
        recipe.argv.insert(recipe.argv.end(), mode.words.begin(), mode.words.end());
        recipe.input.assign(sweep_case.png.begin(), sweep_case.png.end());
        recipe.timeout_seconds = 30;
        recipe.symbolize = false;
        const ProcessRun run = run_process(recipe);
        std::string broken = broken_promise(run, ANYMAP_CHECK, expected_shape(recipe.input, mode.mode));
        Bytes expected;
        const bool compare = broken.empty() && run.status == 0 && mode.mode == 0 &&
                             plain_reference(sweep_case.png, &expected) == ReferenceResult::Made;
        if (compare && run.out != std::string(expected.begin(), expected.end()))
            broken = "the output differs from libpng's plain decoding (" +
                     std::to_string(run.out.size()) + " bytes, want " +
                     std::to_string(expected.size()) + ")";
        const std::lock_guard<std::mutex> guard(lock);
        compared += compare ? 1 : 0;
        if (!broken.empty()) {
            const std::string name = fixture + "-" + sweep_case.name;
            failures.push_back(name + " " + mode.name + ": " + broken);
            save_failure(name, sweep_case.png);
        } else {
            ++status_counts[run.status == 0 ? 0 : 1];
        }
    });
    std::sort(failures.begin(), failures.end());
    for (std::size_t i = 0; i < failures.size() && i < 20; ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases.size() * modes
                                  << " runs broke the promise";
    // The undamaged file is not among the cases; some mended changes (in
    // unused palette entries, in text) must still convert.
    EXPECT_GT(status_counts[0], 0) << fixture << ": no damaged file converted";
    std::printf("%s: %zu bytes, %zu runs, %d converted (%d of them compared with libpng's "
                "decoding), %d refused\n",
                fixture.c_str(), png.size(), cases.size() * modes, status_counts[0], compared,
                status_counts[1]);
}

INSTANTIATE_TEST_SUITE_P(Corruption, Sweep, testing::ValuesIn(sweep_fixtures),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                             std::string name = param_info.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });
