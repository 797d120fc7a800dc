// The parts of the decoding run (decode.cpp) that need no libpng frame of
// their own: the messages it prints and the image facts it reports
// (report.cpp), where standard output leads and how a failed run takes
// back what it wrote (output.cpp), and the whole-image buffer
// (image_buffer.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "converter/converter.h"

// ---------------------------------------------------------------- messages

// What a run has printed, and how much of it a second run leaves out.
struct Messages {
    int said;
    int to_skip;
    // A check of an image too large to hold says nothing from the point
    // where the image would have been allocated: unmuted_said messages.
    bool muted;
    int unmuted_said;
};

// Counts one message; whether to print it.
bool say_now(Messages& messages);
// tool_message through the count.
[[gnu::format(printf, 2, 3)]] void say(Messages& messages, const char* format, ...);

// Copies out of the info record everything the plan and the rows need.
void read_image_facts(png_structp png, png_infop info, ImageFacts* image);
void report_header(Messages& messages, const ImageFacts& image);
void report_significant_bits(Messages& messages, const ImageFacts& image,
                             SignificantBitsNote note);
void report_gamma(Messages& messages, const ImageFacts& image,
                  const ConverterSettings& settings);
// The pHYs warning: a ratio other than 1.
void warn_non_square(png_structp png, png_infop info);

// ---------------------------------------------------------- standard output

// Where standard output leads, as a failed run sees it.
enum class OutputKind : int {
    Kept,       // a pipe, a terminal, a device: what is written stays
    TakeBack,   // a regular file the run only adds to: cut back on failure
    Discarded,  // the null device: nobody sees what is written
};

struct Output {
    OutputKind kind;
    int descriptor;
    off_t length;  // of the file when the run began
};

// Decoded images up to this many bytes are held where the output is
// kept, unless PNG2ANYMAP_MEMORY says otherwise.
std::uint64_t memory_budget();
// What standard output (descriptor) is, and its length now.
Output output_of(int descriptor);
// Whatever the run has put into standard output, gone.
void take_back(const Output& output);

// ---------------------------------------------------------- the image buffer

// The decoded image: one block, rows top first and back to back, so that
// the anymap body can go out in one write, and the row table over it. The
// pointers change after the setjmp; volatile keeps them where a leak
// checker finds them when a decoder error ends the run.
struct ImageBuffer {
    png_bytep volatile block;
    std::size_t size;
    bool mapped;
    png_bytepp volatile rows;
};
static_assert(std::is_trivially_destructible_v<ImageBuffer>);

// The block and its row table; ends the process where memory is short.
void alloc_image(const ImageFacts& image, const OutputPlan& plan, ImageBuffer* buffer);
void release_image(ImageBuffer* buffer);
// Whether alloc_image would have had the block, asked for and given back.
bool image_would_fit(const ImageFacts& image, const OutputPlan& plan);
