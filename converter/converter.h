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

// Where the row conversion runs.
enum class RowPath {
    Direct,       // the decoded rows already are the anymap rows
    InDecode,     // each row is converted in place as the decoder delivers it
    AfterDecode,  // rows grow (palette to pixmap): converted in batches as written
};

// What the row loop needs to know of the decoded image. Everything a
// stored channel needs to reach the maxval scale is here: a right shift to
// its significant bits, then, where those are more than 8, a scaling.
struct DecodedImage {
    png_uint_32 width, height;
    int bit_depth;       // 1, 2, 4, 8 or 16
    int color_type;      // PNG colour type
    int channels;        // stored samples per pixel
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

    // How the rows are decoded and converted.
    AnymapFormat output_format;
    RowPath path;
    bool packed;           // 1-bit rows left at eight pixels to a byte
    bool decoder_scales;   // 16-bit samples reach the conversion rounded to 8 bits
    std::size_t row_bytes; // of each row of the image buffer
};
static_assert(std::is_trivially_destructible_v<DecodedImage>);

// Chooses the row path and the row layout for an image whose conversion
// values are fixed, and fills the tables the row conversion reads.
void plan_rows(DecodedImage* image);

// Requests from the decoder whatever transforms the row path needs; must
// come before the image is read.
void request_row_transforms(png_structp png, const DecodedImage& image);

// Writes every row of the image buffer as an anymap row. pixel_row holds
// batch_pixels Pixels, at least one row's worth.
void convert_rows(const DecodedImage& image, png_byte* const* image_rows, Pixel* pixel_row,
                  int batch_pixels);

// The Pixels a batch buffer for convert_rows should hold; 0 when the row
// path writes straight from the image buffer.
int batch_pixels_for(const DecodedImage& image);

// crc32 of zlib, continued over length more bytes at data.
std::uint32_t chunk_crc(std::uint32_t crc, const png_byte* data, std::size_t length);

// Has the decoder read the PNG stream from input, every chunk's CRC
// checked: a damaged chunk, ancillary or critical, is a decoder error.
void read_png_stream(png_structp png, std::FILE* input);

// Reads one PNG stream and writes it to standard output as an anymap.
// Returns only on success; every failure ends the process.
void convert_image(std::FILE* input);

// One stored sample at cursor, moving cursor on: two bytes, most
// significant first, at bit depth 16, else one.
std::uint16_t read_sample(const png_byte*& cursor, int bit_depth);

// A stored sample on the maxval scale: shifted right to its significant
// bits, then, where more than 8 are left, rounded to 8 bits.
std::uint16_t scale_sample(unsigned stored, int shift, int bits);

// One output Pixel from samples already on the maxval scale.
void compose_pixel(Pixel* place, std::uint16_t red, std::uint16_t green,
                   std::uint16_t blue, std::uint16_t alpha);

// Prints the text entries and the modification time with tool_message.
void report_text_chunks(png_structp png, png_infop info);
