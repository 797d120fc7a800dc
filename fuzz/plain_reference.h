// The anymap that png2anymap must write for a PNG under its plainest rules
// (no alpha option, no gamma, no sBIT chunk), worked out from libpng's own
// decoding of the stream: gray and truecolor samples as stored (16-bit ones
// rounded to 8 bits), alpha dropped, palette entries looked up (black past
// the palette's end), a graymap when every palette entry is gray. The fuzz
// target holds the converter's fast row paths to it.
#pragma once

#include "png_chunks.h"

enum class ReferenceResult {
    Made,           // *anymap holds the expected file
    NotApplicable,  // the stream has an sBIT chunk, or is too large to decode twice
    Refused,        // libpng refused the stream
};

ReferenceResult plain_reference(const Bytes& png, Bytes* anymap);
