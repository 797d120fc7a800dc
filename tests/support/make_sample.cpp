// Writes the sample picture that the README converts: a small truecolor+alpha
// gradient card with soft transparent edges, a background colour, text and a
// modification time, so that every option of png2anymap has something to show.
//   make_sample samples/sample.png
#include "png_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

static double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

// Distance inside a rounded rectangle, in pixels from its edge (negative
// outside); the corners are quarter circles of the given radius.
static double inside_distance(double x, double y, double width, double height, double radius)
{
    const double dx = std::max(radius - x, x - (width - radius));
    const double dy = std::max(radius - y, y - (height - radius));
    if (dx > 0 && dy > 0)
        return radius - std::hypot(dx, dy);
    return std::min({x, y, width - x, height - y});
}

static std::uint16_t to_sample(double value)
{
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 255L));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.png\n");
        return 2;
    }
    PngRecipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.color_type = 6;
    recipe.bit_depth = 8;
    // Sunset corners: orange and pink above, blue and teal below.
    const double top_left[3] = {255, 150, 60}, top_right[3] = {225, 60, 125};
    const double bottom_left[3] = {55, 110, 215}, bottom_right[3] = {35, 195, 165};
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        for (std::uint32_t x = 0; x < recipe.width; ++x) {
            const double u = (x + 0.5) / recipe.width, v = (y + 0.5) / recipe.height;
            // A soft light disc in the upper left gives the gradient a focus.
            const double glow = std::exp(-(std::pow(u - 0.3, 2) + std::pow(v - 0.35, 2)) / 0.02);
            for (int c = 0; c < 3; ++c) {
                const double colour =
                    mix(mix(top_left[c], top_right[c], u), mix(bottom_left[c], bottom_right[c], u), v);
                recipe.samples.push_back(to_sample(mix(colour, 255, 0.55 * glow)));
            }
            // Opaque inside, fading to fully transparent over the last 6 pixels.
            const double d = inside_distance(x + 0.5, y + 0.5, recipe.width, recipe.height, 14);
            recipe.samples.push_back(to_sample(255 * std::clamp((d - 0.5) / 6, 0.0, 1.0)));
        }
    }
    recipe.background = PngBackground{.gray = 0, .red = 250, .green = 244, .blue = 228};
    recipe.gamma = PngGamma{.value = 45455};
    recipe.time = PngTime{.year = 2024, .month = 3, .day = 1, .hour = 12, .minute = 30, .second = 0};
    recipe.texts.push_back({.kind = PngTextKind::Text, .keyword = "Title",
                          .text = "png2anymap sample card"});
    recipe.texts.push_back({.kind = PngTextKind::CompressedText, .keyword = "Description",
                          .text = "A sunset gradient with soft transparent edges.",
                          .place = PngPlace::AfterImage});
    try {
        png_fixture_write_file(argv[1], png_fixture_encode(recipe));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_sample: %s\n", error.what());
        return 1;
    }
    return 0;
}
