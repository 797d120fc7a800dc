// The -pam model. Written from the mode's rules, not from the converter:
// every sample is computed per pixel from the stored values.
#include "pam_model.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// The file as decode leaves it: unscaled samples, one byte each, or two at 16 bits. depth and type
// are the file's own; trans_alpha is filled for palette files, trans_color for the others.
struct Decoded {
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0;
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_color> palette;
    std::vector<png_byte> trans_alpha;
    bool has_trns = false;
    png_color_16 trans_color = {};
    bool has_gamma = false;
    float image_gamma = 0;
};

void quiet_warning(png_structp, png_const_charp) {}

bool decode(const std::string& path, Decoded* d)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                             quiet_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers;
    // A libpng error in any call below lands here, so one as late as png_read_end also gives
    // false, with *d perhaps partly filled.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    int interlace = 0;
    // Read before png_read_update_info, after which a packed depth of 1, 2 or 4 would be reported
    // as 8; maxval needs the file's depth.
    png_get_IHDR(png, info, &d->width, &d->height, &d->depth, &d->type, &interlace, nullptr,
                 nullptr);
    if (d->depth < 8)
        png_set_packing(png);
    // Has to precede png_read_update_info, so that png_read_image merges the passes of an
    // interlaced file into whole rows.
    png_set_interlace_handling(png);
    // Makes png_get_rowbytes count unpacked samples: 10 pixels at 1 bit take 10 bytes, not 2, and
    // the row buffers are sized from that.
    png_read_update_info(png, info);
    png_colorp palette = nullptr;
    int count = 0;
    // Copied, because the array belongs to info and goes when the read struct is destroyed.
    if (png_get_PLTE(png, info, &palette, &count))
        d->palette.assign(palette, palette + count);
    png_bytep alpha = nullptr;
    png_color_16p color = nullptr;
    if (png_get_tRNS(png, info, &alpha, &count, &color)) {
        d->has_trns = true;
        if (d->type == PNG_COLOR_TYPE_PALETTE && alpha)
            d->trans_alpha.assign(alpha, alpha + count);
        else if (color)
            d->trans_color = *color;
    }
    png_fixed_point gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA_fixed(png, info, &gamma)) {
        d->has_gamma = true;
        d->image_gamma = float(gamma / 100000.0);
    }
    d->rows.assign(d->height, std::vector<png_byte>(png_get_rowbytes(png, info)));
    for (auto& row : d->rows)
        pointers.push_back(row.data());
    png_read_image(png, pointers.data());
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// sample counts across channels, not pixels. 16-bit samples stand high byte first: 0x12 0x34 gives
// 0x1234.
unsigned stored_at(const Decoded& d, const std::vector<png_byte>& row, std::size_t sample)
{
    if (d.depth == 16)
        return unsigned(row[2 * sample]) << 8 | row[2 * sample + 1];
    return row[sample];
}

}  // namespace

PamModel model_pam(const std::string& path, bool wide, float display_gamma)
{
    PamModel model;
    Decoded d;
    if (!decode(path, &d))
        return model;
    model.ok = true;

    const bool palette = d.type == PNG_COLOR_TYPE_PALETTE;
    const bool stored_alpha = (d.type & PNG_COLOR_MASK_ALPHA) != 0;
    const bool alpha = stored_alpha || d.has_trns;
    bool gray = !(d.type & PNG_COLOR_MASK_COLOR);
    // The palette type carries the colour bit, so gray is decided anew from the entries, whether
    // or not a pixel uses them; one coloured entry makes the whole file RGB.
    if (palette) {
        gray = true;
        for (const png_color& c : d.palette)
            gray = gray && c.red == c.green && c.green == c.blue;
    }
    const bool bits = d.type == PNG_COLOR_TYPE_GRAY && d.depth == 1;
    unsigned maxval = 255;
    // 2-bit gray gives 3 and 4-bit gray 15, but a palette file keeps 255 at any depth, since its
    // entries are 8-bit colours and the samples mere indices.
    if (!palette && d.depth < 16)
        maxval = (1u << d.depth) - 1;
    if (d.depth == 16 && wide)
        maxval = 65535;
    const bool rounded = d.depth == 16 && !wide;

    std::string type = bits ? "BLACKANDWHITE" : gray ? "GRAYSCALE" : "RGB";
    if (alpha)
        type += "_ALPHA";
    const int colors = gray ? 1 : 3;
    const int depth = colors + (alpha ? 1 : 0);

    // The gamma table over 0 to maxval: pow of the quotient, in extended
    // precision, times maxval, truncated.
    std::vector<unsigned> table;
    // Without -gamma the table stays empty, which colour_of takes as leaving values unchanged.
    if (display_gamma != -1.0f) {
        using Extended = long double;
        const Extended product = d.has_gamma ? Extended(d.image_gamma) * Extended(display_gamma)
                                             : Extended(display_gamma);
        // The exponent is 1 / (file gamma * display gamma), the file's left out if it has none. At
        // 2.2 without gAMA, 128 of 255 becomes 186.4 and is stored as 186.
        const double total = double(1.0L / product);
        for (unsigned i = 0; i <= maxval; ++i) {
            const double base = double(Extended(i) / Extended(maxval));
            table.push_back(unsigned(std::truncl(Extended(std::pow(base, total)) * maxval)));
        }
    }
    const auto sample_of = [&](unsigned stored) {
        // Rounds 16 bits to the nearest of 255 steps: 128 gives 0, 129 gives 1. The largest
        // product, 65535 * 255, fits in 32 bits.
        return rounded ? (stored * 255 + 32767) / 65535 : stored;
    };
    const auto colour_of = [&](unsigned value) { return table.empty() ? value : table[value]; };

    std::string body;
    const auto put = [&](unsigned value) {
        if (maxval > 255)
            body += char(value >> 8);
        body += char(value & 0xFF);
    };
    // Channels in the stored row, not in the output: alpha that comes from tRNS has no sample
    // there.
    const int channels = palette ? 1 : colors + (stored_alpha ? 1 : 0);
    for (const auto& row : d.rows) {
        for (png_uint_32 x = 0; x < d.width; ++x) {
            unsigned stored[4] = {};
            for (int c = 0; c < channels; ++c)
                stored[c] = stored_at(d, row, std::size_t(x) * unsigned(channels) + unsigned(c));
            unsigned rgb[3] = {0, 0, 0};
            unsigned a = maxval;
            if (palette) {
                const unsigned index = stored[0];
                if (index < d.palette.size()) {
                    rgb[0] = d.palette[index].red;
                    rgb[1] = d.palette[index].green;
                    rgb[2] = d.palette[index].blue;
                }
                // tRNS may be shorter than the palette; entries past its end are opaque.
                a = index < d.trans_alpha.size() ? d.trans_alpha[index] : 255;
            } else {
                for (int c = 0; c < colors; ++c)
                    rgb[c] = sample_of(stored[c]);
                if (stored_alpha) {
                    a = sample_of(stored[colors]);
                } else if (d.has_trns) {
                    // Compared before scaling. With a 16-bit gray key of 1000, sample 1001 also
                    // scales to 4 but stays opaque.
                    const bool clear = gray ? stored[0] == d.trans_color.gray
                                            : stored[0] == d.trans_color.red &&
                                                  stored[1] == d.trans_color.green &&
                                                  stored[2] == d.trans_color.blue;
                    if (clear)
                        a = 0;
                }
            }
            if (gray) {
                // Gray samples fill rgb[0] alone; in a gray palette all three parts are equal, so
                // rgb[2] serves as well.
                put(colour_of(palette ? rgb[2] : rgb[0]));
            } else {
                for (int c = 0; c < 3; ++c)
                    put(colour_of(rgb[c]));
            }
            // Alpha bypasses colour_of: gamma applies to colours only.
            if (alpha)
                put(a);
        }
    }
    model.file = "P7\nWIDTH " + std::to_string(d.width) + "\nHEIGHT " + std::to_string(d.height) +
                 "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) +
                 "\nTUPLTYPE " + type + "\nENDHDR\n" + body;
    return model;
}
