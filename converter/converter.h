// What the converter's files share: the settings the driver fills, the
// conversion values the output plan fixes, and the record of the decoded
// image that the row loop reads.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "anymap/pnm.h"

enum class AlphaMode : int { Ignore = 0, Extract = 1, Mix = 2 };

// -1 means "no -gamma given"; any other value is a display gamma.
constexpr float no_display_gamma = -1.0f;

struct ConverterSettings {
    int verbose = 0;
    float display_gamma = no_display_gamma;
    AlphaMode alpha_mode = AlphaMode::Ignore;
    int show_text = 0;
};

// Filled by the driver's option loop, read by the conversion core.
extern ConverterSettings converter_settings;

// Three 16-bit components, for the background.
struct Color16 {
    std::uint16_t red, green, blue;
};

// The conversion values: fixed by the output plan before the image is
// read, only read by the row loop. gamma_table is null without -gamma.
extern Sample maxval;
extern Color16 background;
extern const std::uint16_t* gamma_table;

// What the row loop needs to know of the decoded image. Everything a
// stored channel needs to reach the maxval scale is here: a right shift to
// its significant bits, then, where those are more than 8, a scaling.
struct DecodedImage {
    png_uint_32 width, height;
    int bit_depth;       // 1, 2, 4, 8 or 16
    int color_type;      // PNG colour type
    int channels;        // stored samples per pixel
    bool packed;         // 1-bit rows left at eight pixels to a byte
    int shift[4];        // per stored channel, in PNG order
    int bits[4];         // significant bits left after the shift
    // Palette images: the palette after any reduction, and its alpha table.
    png_color palette[256];
    int palette_count;
    bool palette_reduced;
    png_byte trans_alpha[256];
    int trans_count;
    // Gray and truecolor images: the transparent colour as stored.
    bool has_trns;
    png_color_16 trans_color;
};
static_assert(std::is_trivially_destructible_v<DecodedImage>);

// Reads one PNG stream and writes it to standard output as an anymap.
// Returns only on success; every failure ends the process.
void convert_image(std::FILE* input);

// Converts every buffered row into pixel_row and writes it.
void convert_rows(const DecodedImage& image, const png_byte* const* image_rows,
                  Pixel* pixel_row, AnymapFormat output_format);

// One stored sample at cursor, moving cursor on: two bytes, most
// significant first, at bit depth 16, else one.
std::uint16_t read_sample(const png_byte*& cursor, int bit_depth);

// One output Pixel from samples already on the maxval scale.
void compose_pixel(Pixel* place, std::uint16_t red, std::uint16_t green,
                   std::uint16_t blue, std::uint16_t alpha);

// Prints the text entries and the modification time with tool_message.
void report_text_chunks(png_structp png, png_infop info);
