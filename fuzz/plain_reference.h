// The anymap that png2anymap must write for a PNG under its plainest rules
// (no alpha option, no gamma, no background, no sBIT chunk), worked out
// from libpng's own decoding of the stream: gray and truecolor samples as
// stored (16-bit ones rounded to 8 bits, or kept whole when wide), alpha
// dropped, palette entries looked up (black past the palette's end), a
// graymap when every palette entry is gray; raw, or in the plain form. The
// fuzz target holds the converter's fast row paths to it.
#pragma once

#include "png_chunks.h"

enum class ReferenceResult {
    Made,           // *anymap holds the expected file
    NotApplicable,  // the stream has an sBIT chunk, or is too large to decode twice
    Refused,        // libpng refused the stream
};

// The options that change the form but not the pixels' plain rules.
struct ReferenceForm {
    bool wide = false;   // -wide: 16-bit samples keep their 16 bits
    bool plain = false;  // -plain: the text form, P1, P2 or P3
};

ReferenceResult plain_reference(const Bytes& png, Bytes* anymap, ReferenceForm form = {});
