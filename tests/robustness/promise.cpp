// The converter's promise, checked on a finished run.
#include "promise.h"

#include <cstdio>
#include <cstring>

// Judges a finished run and returns an empty string when it is acceptable, else text saying what
// broke. The exit checks come first, since output is worth reading only after status 0. For a
// converter run, the output then goes through a separate checker process, whose one-line summary
// is compared with the shape predicted from the PNG header and the options. The functions share no
// state, so parallel jobs can call them at once.
std::string broken_exit_promise(const ProcessRun& run)
{
    if (run.timed_out)
        return "hang: " + describe(run);
    if (run.signal != 0)
        return "crash: " + describe(run);
    if (has_sanitizer_report(run.err))
        return "sanitizer report: " + describe(run);
    if (run.status == 1) {
        if (!run.out.empty())
            return "status 1 with output: " + describe(run);
        if (run.err.empty() || run.err.back() != '\n')
            return "status 1 without a whole message line: " + describe(run);
        return {};
    }
    if (run.status != 0)
        return "unexpected status: " + describe(run);
    return {};
}

// The caller must ensure that four bytes exist from this offset. The unsigned cast stops a byte of
// 128 or more from turning negative and spoiling the bits above it: 00 00 01 00 gives 256.
static long big_endian(const std::string& bytes, std::size_t at)
{
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

ExpectedShape expected_shape(const std::string& png, int alpha_mode, ShapeOptions options)
{
    // Returned untouched for a short or foreign stream, this has width -1 and no digits, which
    // turn off the size and kind comparisons in broken_promise.
    ExpectedShape shape;
    // Signature (8), IHDR length and type (8), then width, height, depth
    // and colour type: libpng accepts no stream that starts otherwise.
    if (png.size() < 26 || png.compare(12, 4, "IHDR") != 0)
        return shape;
    shape.width = big_endian(png, 16);
    shape.height = big_endian(png, 20);
    const int depth = static_cast<unsigned char>(png[24]);
    const int type = static_cast<unsigned char>(png[25]);
    const char* kinds = "";
    if (alpha_mode == 3) {
        // PAM has no plain form: -plain is refused.
        shape.kinds[0] = '7';
        shape.largest_maxval = options.wide && depth == 16 ? 65535 : 255;
        return shape;
    }
    if (alpha_mode == 1) {
        // In types 0 and 2 tRNS marks a single colour as transparent, so alpha is all or nothing
        // and fits a bitmap. Palette entries and alpha channels can hold values in between.
        kinds = type == 0 || type == 2 ? "4" : "45";
    } else {
        switch (type) {
        case 0:
        case 4:
            // A colour shows through wherever a gray pixel is not opaque,
            // and a tRNS chunk may make one so.
            if (alpha_mode == 2 && options.colour_background)
                kinds = depth == 1 ? "46" : "56";
            else
                kinds = depth == 1 ? "4" : "5";
            break;
        case 3:
            kinds = "56";
            break;
        default:
            kinds = "6";
            break;
        }
    }
    // Each kind's plain digit is its raw one less three.
    for (std::size_t at = 0; kinds[at] != '\0'; ++at)
        shape.kinds[at] = char(options.plain ? kinds[at] - 3 : kinds[at]);
    shape.largest_maxval = options.wide && depth == 16 ? 65535 : 255;
    return shape;
}

std::string broken_promise(const ProcessRun& run, const std::string& checker_path,
                           const ExpectedShape& shape)
{
    std::string broken = broken_exit_promise(run);
    // Status 1 can keep the promise too, but it leaves no image to check, so it ends here with an
    // empty result.
    if (!broken.empty() || run.status != 0)
        return broken;
    if (run.out.empty())
        return "status 0 without output: " + describe(run);
    ProcessRecipe check;
    check.argv = {checker_path};
    check.input = run.out;
    const ProcessRun checked = run_process(check);
    if (checked.status != 0 || checked.signal != 0 || checked.timed_out ||
        has_sanitizer_report(checked.err))
        return "status 0 with a malformed anymap (" + describe(run) + "); the checker: " +
               describe(checked);
    // The checker's line: magic, width, height, maxval.
    char magic[3] = {};
    long width = 0, height = 0;
    int maxval = 0;
    if (std::sscanf(checked.out.c_str(), "%2s %ld %ld %d", magic, &width, &height, &maxval) != 4)
        return "the checker printed \"" + escaped(checked.out) + "\"";
    if (shape.width >= 0 && (width != shape.width || height != shape.height))
        return "a " + std::to_string(width) + " x " + std::to_string(height) + " anymap for a " +
               std::to_string(shape.width) + " x " + std::to_string(shape.height) + " PNG";
    // Without the first test, an empty set of digits would reject every file instead of allowing
    // any.
    if (*shape.kinds && !std::strchr(shape.kinds, magic[1])) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "a %s file where only P%s (any of these digits) fits the PNG's colour "
                      "type, depth, mode and form",
                      magic, shape.kinds);
        return text;
    }
    if ((magic[1] == '4' || magic[1] == '1') && maxval != 1)
        return "a bitmap read back with maxval " + std::to_string(maxval);
    // With -wide, an 8-bit PNG still has a limit of 255, so a maxval of 65535 is reported here.
    if (maxval > shape.largest_maxval)
        return "maxval " + std::to_string(maxval) + " where at most " +
               std::to_string(shape.largest_maxval) + " fits the PNG's depth and options";
    return {};
}
