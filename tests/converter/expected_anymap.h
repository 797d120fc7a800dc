// What png2anymap must write for a decoded PNG, worked out from the stored
// samples and chunks with the converter's documented rules: the tests'
// oracle for output kind, maxval, gamma table, blending and the bytes.
#pragma once

#include "png_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

enum class AlphaHandling { Ignore, Extract, Mix };

// What a run asks for that changes the output. mode is the alpha handling
// the command line ends with (-background sets Mix, a later -alpha or -mix
// overrides it); background is the -background word, empty for none; it
// counts only in Mix.
struct ModelOptions {
    AlphaHandling mode = AlphaHandling::Ignore;
    float display_gamma = -1.0f;  // -1: no -gamma
    bool wide = false;            // -wide: samples keep up to 16 bits
    bool plain = false;           // -plain: P1, P2 or P3
    std::string background{};
};

// The output a run must produce: 'P4', 'P5' or 'P6' (the raw kind also
// under -plain), and the maxval (1 for a bitmap, whose header has none).
struct ExpectedPlan {
    char kind = '6';
    unsigned maxval = 255;
};

// Only what the decoder sees counts: the described chunks that stand before
// the image data. After-image tRNS, bKGD, sBIT, gAMA and pHYs chunks and raw
// chunks are out of place or invalid and are not read.
ExpectedPlan expected_plan(const PngRecipe& recipe, const ModelOptions& options);
ExpectedPlan expected_plan(const PngRecipe& recipe, AlphaHandling mode);

// The whole anymap file, header and body.
std::string expected_anymap(const PngRecipe& recipe, const ModelOptions& options);
// The same without -wide, -plain and -background. display_gamma -1 means none.
std::string expected_anymap(const PngRecipe& recipe, AlphaHandling mode, float display_gamma);

// A -background word as red, green, blue and the hex digits per component
// (2 or 4); false when the word is no such colour.
struct BackgroundWord {
    unsigned component[3] = {0, 0, 0};
    unsigned digits = 0;
};
bool parse_background_word(const std::string& word, BackgroundWord& colour);

// One component of a -background colour on the output scale.
unsigned expected_background_component(unsigned component, unsigned digits, unsigned maxval);

// Gamma table for sample values 0 to maxval, built from the image gamma
// (gAMA integer, or 0 for none) and the display gamma with the converter's
// extended-precision recipe.
std::vector<unsigned> expected_gamma_table(unsigned maxval, std::uint32_t gama, float display_gamma);

// Mix of one component v with the background component under alpha, in
// extended precision and truncated.
unsigned expected_mix(unsigned v, unsigned alpha, unsigned background, unsigned maxval);
