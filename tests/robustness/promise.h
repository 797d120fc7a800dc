// What every run of png2anymap must end in, whatever its input: status 0
// with one complete, well-formed anymap on standard output, or status 1
// with a message on standard error and nothing on standard output. Never a
// signal, a hang or a sanitizer report.
#pragma once

#include <string>

#include "run_process.h"

// What a converted image must look like, from the PNG header alone: its
// size, the magic digits its colour type, bit depth, alpha mode and form
// allow ("4" bitmap, "5" graymap, "6" pixmap, "7" PAM; "1", "2", "3" in
// plain form),
// and the largest maxval: a sample keeps more than 8 bits only with -wide,
// and only when the PNG stores 16. Empty digits allow any.
struct ExpectedShape {
    long width = -1, height = -1;
    char kinds[3] = "";  // at most two kinds fit
    int largest_maxval = 65535;
};

// The options besides the alpha mode that change what an image becomes.
struct ShapeOptions {
    bool plain = false;              // -plain
    bool wide = false;               // -wide
    bool colour_background = false;  // -background with red, green and blue not all equal
};

// alpha_mode: 0 default, 1 -alpha, 2 -mix, 3 -pam. A stream too short for a
// header expects nothing in particular.
ExpectedShape expected_shape(const std::string& png, int alpha_mode, ShapeOptions options = {});

// Empty when the run kept the promise, else what went wrong. A status-0
// output is read back by the anymap checker program at checker_path, and
// must have the expected shape.
std::string broken_promise(const ProcessRun& run, const std::string& checker_path,
                           const ExpectedShape& shape = {});

// The same for a tool that may print nothing at all on success (the reader
// harness): status 0, or status 1 with a message and no output.
std::string broken_exit_promise(const ProcessRun& run);
