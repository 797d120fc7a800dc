// The row loop: every buffered PNG row becomes one row of Pixels under the
// alpha mode, the gamma table and the background, and is written out.
//
// compose_pixel is the arithmetic of record. Its inputs are a few small
// integers, so the loop reads tables that compose_pixel filled once
// instead of evaluating the extended-precision blend for every pixel.
#include <cstring>

#include "converter/converter.h"

Sample maxval = 255;
Color16 background = {0, 0, 0};
const std::uint16_t* gamma_table = nullptr;

std::uint16_t read_sample(const png_byte*& cursor, int bit_depth)
{
    if (bit_depth == 16) {
        const auto value = std::uint16_t(cursor[0] << 8 | cursor[1]);
        cursor += 2;
        return value;
    }
    return *cursor++;
}

// v * alpha / maxval + (1 - alpha / maxval) * bg, each operation rounded in
// the 64-bit significand of long double, the sum truncated.
static std::uint16_t mix_component(std::uint16_t value, std::uint16_t alpha, std::uint16_t bg)
{
    const long double scale = maxval;
    const long double own = static_cast<long double>(std::uint32_t(value) * alpha) / scale;
    const long double rest = (1.0L - static_cast<long double>(alpha) / scale) * bg;
    const long double sum = own + rest;
    // The sum lies between 0 and the larger of value and bg.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(sum));
}

void compose_pixel(Pixel* place, std::uint16_t red, std::uint16_t green, std::uint16_t blue,
                   std::uint16_t alpha)
{
    const ConverterSettings& settings = converter_settings;
    if (settings.alpha_mode == AlphaMode::Extract) {
        *place = Pixel{0, 0, Sample(alpha & 0xFF)};
        return;
    }
    if (gamma_table) {
        // The table has an entry for every Sample value; samples reach here
        // on the maxval scale.
        red = gamma_table[red & 0xFF];
        green = gamma_table[green & 0xFF];
        blue = gamma_table[blue & 0xFF];
    }
    if (settings.alpha_mode == AlphaMode::Mix) {
        red = mix_component(red, alpha, background.red);
        green = mix_component(green, alpha, background.green);
        blue = mix_component(blue, alpha, background.blue);
    }
    *place = Pixel{Sample(red & 0xFF), Sample(green & 0xFF), Sample(blue & 0xFF)};
}

// Stored sample of each channel -> the same sample on the maxval scale.
// Indexed by the stored value, so 16-bit channels take 65536 entries.
static Sample channel_scale[4][65536];
// compose_pixel's result for (v, v, v, alpha), at [alpha][v]; a colour's
// red comes from one entry's red, its green from another's green.
static Pixel composed[256][256];
// A palette index -> its finished Pixel.
static Pixel palette_pixels[256];

// Right shift to the significant bits, then, where more than 8 are left,
// rounding to 8 bits.
static Sample scale_sample(unsigned stored, int shift, int bits)
{
    const unsigned value = stored >> shift;
    const unsigned top = (1u << bits) - 1;
    if (top <= 255)
        return Sample(value & 0xFF);
    return Sample((value * 255 + top / 2) / top);
}

static void fill_channel_scales(const DecodedImage& image)
{
    const unsigned stored_values = image.bit_depth == 16 ? 65536u : 256u;
    for (int channel = 0; channel < image.channels; ++channel) {
        for (unsigned stored = 0; stored < stored_values; ++stored)
            channel_scale[channel][stored] =
                scale_sample(stored, image.shift[channel], image.bits[channel]);
    }
}

static void fill_composed()
{
    // Without Mix the alpha has no effect, so one row of the table serves.
    const bool mix = converter_settings.alpha_mode == AlphaMode::Mix;
    for (unsigned alpha = mix ? 0u : maxval; alpha <= maxval; ++alpha) {
        for (unsigned value = 0; value <= maxval; ++value)
            compose_pixel(&composed[alpha][value], std::uint16_t(value), std::uint16_t(value),
                          std::uint16_t(value), std::uint16_t(alpha));
    }
}

static void fill_palette_pixels(const DecodedImage& image)
{
    for (int index = 0; index < 256; ++index) {
        // An index beyond the palette has no colour: black, opaque.
        png_color color = {0, 0, 0};
        std::uint16_t alpha = maxval;
        if (index < image.palette_count) {
            color = image.palette[index];
            if (index < image.trans_count) {
                alpha = image.trans_alpha[index];
                // A reduced palette's alpha table holds only 0 and 255;
                // opaque must stay opaque on the lowered scale.
                if (image.palette_reduced && alpha == 255)
                    alpha = maxval;
            }
        }
        compose_pixel(&palette_pixels[index], color.red, color.green, color.blue, alpha);
    }
}

static Pixel compose_from_tables(Sample red, Sample green, Sample blue, Sample alpha)
{
    if (converter_settings.alpha_mode == AlphaMode::Extract)
        return Pixel{0, 0, alpha};
    if (converter_settings.alpha_mode != AlphaMode::Mix)
        alpha = maxval;
    return Pixel{composed[alpha][red].red, composed[alpha][green].green,
                 composed[alpha][blue].blue};
}

static void convert_row(const DecodedImage& image, const png_byte* cursor, Pixel* out)
{
    const int depth = image.bit_depth;
    const png_color_16& trans = image.trans_color;
    for (png_uint_32 column = 0; column < image.width; ++column, ++out) {
        const std::uint16_t first = read_sample(cursor, depth);
        switch (image.color_type) {
        case PNG_COLOR_TYPE_GRAY: {
            // Transparency is a property of the stored value, before any
            // reduction makes several stored values alike.
            const bool clear = image.has_trns && first == trans.gray;
            const Sample gray = channel_scale[0][first];
            *out = compose_from_tables(gray, gray, gray, clear ? 0 : maxval);
            break;
        }
        case PNG_COLOR_TYPE_RGB: {
            const std::uint16_t green = read_sample(cursor, depth);
            const std::uint16_t blue = read_sample(cursor, depth);
            const bool clear = image.has_trns && first == trans.red && green == trans.green &&
                               blue == trans.blue;
            *out = compose_from_tables(channel_scale[0][first], channel_scale[1][green],
                                       channel_scale[2][blue], clear ? 0 : maxval);
            break;
        }
        case PNG_COLOR_TYPE_PALETTE:
            *out = palette_pixels[first & 0xFF];
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
            const Sample gray = channel_scale[0][first];
            const Sample alpha = channel_scale[1][read_sample(cursor, depth)];
            *out = compose_from_tables(gray, gray, gray, alpha);
            break;
        }
        case PNG_COLOR_TYPE_RGB_ALPHA: {
            const std::uint16_t green = read_sample(cursor, depth);
            const std::uint16_t blue = read_sample(cursor, depth);
            const Sample alpha = channel_scale[3][read_sample(cursor, depth)];
            *out = compose_from_tables(channel_scale[0][first], channel_scale[1][green],
                                       channel_scale[2][blue], alpha);
            break;
        }
        default:
            tool_error("unknown PNG color type");
        }
    }
}

void convert_rows(const DecodedImage& image, const png_byte* const* image_rows,
                  Pixel* pixel_row, AnymapFormat output_format)
{
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
        fill_palette_pixels(image);
    } else {
        fill_channel_scales(image);
        fill_composed();
    }
    const int cols = int(image.width);
    for (png_uint_32 row = 0; row < image.height; ++row) {
        convert_row(image, image_rows[row], pixel_row);
        pnm_write_row(stdout, pixel_row, cols, maxval, output_format, 0);
    }
}
