// Interlacing changes how a PNG is stored, never the picture: every seed
// image converts to the same bytes whether it is stored with Adam7 or not,
// under each alpha mode, with and without gamma. The converter reads
// interlaced rows pass by pass, in the decoder and after it, so this holds
// each of its row paths to the plain one.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "promise.h"
#include "run_process.h"
#include "seed_images.h"

const std::vector<std::string> option_sets[] = {
    {},
    {"-alpha"},
    {"-mix"},
    {"-mix", "-gamma", "2.2"},
    {"-gamma", "0.45"},
};

static std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text.empty() ? "no options" : text;
}

TEST(Interlace, EveryImageConvertsAlikeWithAndWithoutAdam7)
{
    const std::vector<SeedImage> images = seed_images();
    const std::size_t sets = std::size(option_sets);
    std::mutex lock;
    std::vector<std::string> failures;
    int compared = 0;
    run_pool(images.size() * sets, pool_workers(2), [&](std::size_t job) {
        const SeedImage& image = images[job / sets];
        const std::vector<std::string>& words = option_sets[job % sets];
        const Bytes toggled = seed_image_interlace_toggled(image.name);
        ProcessRun runs[2];
        for (int i = 0; i < 2; ++i) {
            const Bytes& png = i == 0 ? image.png : toggled;
            ProcessRecipe recipe;
            recipe.argv = {PNG2ANYMAP};
            recipe.argv.insert(recipe.argv.end(), words.begin(), words.end());
            recipe.input.assign(png.begin(), png.end());
            runs[i] = run_process(recipe);
        }
        const std::string name = image.name + " (" + joined(words) + ")";
        const std::lock_guard<std::mutex> guard(lock);
        if (runs[0].status != 0 || runs[1].status != 0)
            failures.push_back(name + ": " + describe(runs[0]) + " / toggled: " + describe(runs[1]));
        else if (runs[0].out != runs[1].out)
            failures.push_back(name + ": outputs differ, " + std::to_string(runs[0].out.size()) +
                               " and " + std::to_string(runs[1].out.size()) + " bytes:\n  \"" +
                               escaped(runs[0].out, 120) + "\"\n  \"" + escaped(runs[1].out, 120) +
                               "\"");
        else
            ++compared;
    });
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(compared, int(images.size() * sets));
}
