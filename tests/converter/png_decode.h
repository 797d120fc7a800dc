// Reads PNG files with libpng for the tests: once as stored (the samples and
// chunks the converter starts from), once through libpng's own expansion to
// 8-bit gray or RGB (a second opinion on the default conversion).
#pragma once

#include "png_fixture.h"

#include <string>
#include <vector>

// The file as a PngRecipe: its stored samples (packed depths unpacked, no
// scaling) and the PLTE, tRNS, bKGD, sBIT and gAMA chunks that libpng
// accepted, all marked as standing before the image data. Returns an error
// text, empty on success.
std::string decode_stored(const std::string& path, PngRecipe& recipe);

// libpng's expansion: palettes to RGB (or, for an all-gray palette, to the
// palette's gray), alpha stripped, 16-bit samples scaled to 8 bits (or,
// with keep_16, kept as two bytes, high byte first), gray below 8 bits
// unpacked without scaling. channels is 1 or 3.
struct ExpandedImage {
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    int bytes_per_sample = 1;
    std::vector<unsigned char> samples{};
};
std::string decode_expanded(const std::string& path, bool gray_palette, ExpandedImage& image,
                            bool keep_16 = false);
