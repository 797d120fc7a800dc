// Writes the 16-bit PNG that the -wide examples of the README and of the
// manual convert: a gray scan whose ramp runs through all 65536 levels, so
// that rounding to 8 bits would lose what -wide keeps.
//   make_wide_png scan16.png
#include "png_fixture.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_wide_png OUTPUT.png\n");
        return 2;
    }
    PngRecipe recipe;
    recipe.width = 256;
    recipe.height = 256;
    recipe.color_type = 0;
    recipe.bit_depth = 16;
    // Row y, column x holds 256 * y + x: every level once, and neighbours
    // that differ only in the low byte.
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        for (std::uint32_t x = 0; x < recipe.width; ++x)
            recipe.samples.push_back(std::uint16_t(y * 256 + x));
    }
    try {
        png_fixture_write_file(argv[1], png_fixture_encode(recipe));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_wide_png: %s\n", error.what());
        return 1;
    }
    return 0;
}
