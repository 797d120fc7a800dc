// Small PNG images written with libpng's own writer: every colour type and
// bit depth, interlaced and not, with the ancillary chunks the converter
// reads (tRNS, bKGD, sBIT, gAMA, pHYs, text before and after the image
// data, tIME). They seed the fuzz corpus and drive the corruption sweep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "png_chunks.h"

struct SeedImage {
    std::string name;  // usable as a file name
    Bytes png;
};

// The whole set, in a fixed order; the same bytes on every call.
std::vector<SeedImage> seed_images();

// The one of that name; aborts when there is none.
Bytes seed_image(const std::string& name);

// The same image with Adam7 interlacing on or off, whichever the named one
// has; the pixels are the same, only the encoding differs.
Bytes seed_image_interlace_toggled(const std::string& name);

// An 8-bit truecolor gradient of the given size, compressing well, for runs
// that need a large output from a small file.
Bytes seed_large_image(std::uint32_t width, std::uint32_t height);
