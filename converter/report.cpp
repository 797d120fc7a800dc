// The run's messages, counted so that a second reading of the stream can
// leave out what the first has said, and what it reports of the image.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "converter/run_parts.h"

bool say_now(Messages& messages)
{
    ++messages.said;
    if (messages.muted)
        return false;
    if (messages.to_skip > 0) {
        --messages.to_skip;
        return false;
    }
    return true;
}

void say(Messages& messages, const char* format, ...)
{
    if (!say_now(messages))
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    tool_message("%s", text);
}

static int stored_channels(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Copies out of the info record everything the plan and the rows need.
void read_image_facts(png_structp png, png_infop info, ImageFacts* image)
{
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr,
                 nullptr);
    // Each getter answers only for a chunk the info record holds. Asking
    // for those first spares a run the calls, and their binding at the
    // first call, for the chunks an image lacks: most have none of them.
    const png_uint_32 valid = png_get_valid(
        png, info, PNG_INFO_PLTE | PNG_INFO_tRNS | PNG_INFO_sBIT | PNG_INFO_bKGD | PNG_INFO_gAMA);
    std::memset(image, 0, sizeof *image);
    image->width = width;
    image->height = height;
    image->bit_depth = bit_depth;
    image->color_type = color_type;
    image->channels = stored_channels(color_type);
    image->interlaced = interlace != PNG_INTERLACE_NONE;

    png_colorp palette = nullptr;
    int palette_count = 0;
    if ((valid & PNG_INFO_PLTE) && png_get_PLTE(png, info, &palette, &palette_count) &&
        palette) {
        image->palette_count = palette_count < 0 ? 0 : palette_count > 256 ? 256 : palette_count;
        std::memcpy(image->palette, palette, sizeof(png_color) * std::size_t(image->palette_count));
    }

    png_bytep trans_alpha = nullptr;
    int trans_count = 0;
    png_color_16p trans_color = nullptr;
    if ((valid & PNG_INFO_tRNS) &&
        png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_color)) {
        image->has_trns = true;
        if (color_type == PNG_COLOR_TYPE_PALETTE && trans_alpha) {
            image->trans_count = trans_count < 0 ? 0 : trans_count > 256 ? 256 : trans_count;
            std::memcpy(image->trans_alpha, trans_alpha, std::size_t(image->trans_count));
        } else if (trans_color) {
            image->trans_color = *trans_color;
        }
    }

    png_color_8p sig = nullptr;
    if ((valid & PNG_INFO_sBIT) && png_get_sBIT(png, info, &sig) && sig) {
        image->has_sbit = true;
        image->sbit = *sig;
    }
    png_color_16p bkgd = nullptr;
    if ((valid & PNG_INFO_bKGD) && png_get_bKGD(png, info, &bkgd) && bkgd) {
        image->has_bkgd = true;
        image->bkgd = *bkgd;
    }
    // The info record's flag says whether the image has a usable gAMA: libpng
    // clears it when it finds the colour information inconsistent (a second
    // gAMA, a bad sRGB after the gAMA), yet still answers the value.
    png_fixed_point gamma = 0;
    if ((valid & PNG_INFO_gAMA) && png_get_gAMA_fixed(png, info, &gamma)) {
        image->has_gamma = true;
        image->image_gamma = float(gamma / 100000.0);
    }
}

void report_header(Messages& messages, const ImageFacts& image)
{
    static const char* const kind_words[7] = {"gray", "", "truecolor", "palette",
                                              "gray", "", "truecolor"};
    const int type = image.color_type;
    const char* suffix = type & PNG_COLOR_MASK_ALPHA ? "+alpha" : "";
    if (image.has_trns)
        suffix = "+transparency";
    char gamma_text[64] = "";
    if (image.has_gamma)
        std::snprintf(gamma_text, sizeof gamma_text, ", image gamma = %4.2f",
                      double(image.image_gamma));
    say(messages, "reading a %d x %d image, %d bit%s %s%s%s%s", int(image.width),
                 int(image.height), image.bit_depth, image.bit_depth > 1 ? "s" : "",
                 type >= 0 && type <= 6 ? kind_words[type] : "", suffix, gamma_text,
                 image.interlaced ? ", Adam7 interlaced" : "");
}

void report_significant_bits(Messages& messages, const ImageFacts& image,
                                    SignificantBitsNote note)
{
    const png_color_8& sig = image.sbit;
    switch (note) {
    case SignificantBitsNote::Gray:
        say(messages, "image has fewer significant bits, writing file with %d bits", sig.gray);
        break;
    case SignificantBitsNote::Alpha:
        say(messages, "image has fewer significant bits, writing file with %d bits", sig.alpha);
        break;
    case SignificantBitsNote::Channels:
        say(messages, "image has fewer significant bits, writing file with %d bits per channel",
                     sig.red);
        break;
    case SignificantBitsNote::Unequal:
        say(messages, "different bit depths for color channels not supported");
        say(messages, "writing file with %dbit resolution", image.bit_depth);
        break;
    case SignificantBitsNote::None:
        break;
    }
}

void report_gamma(Messages& messages, const ImageFacts& image,
                         const ConverterSettings& settings)
{
    if (settings.display_gamma == no_display_gamma || !settings.verbose)
        return;
    if (image.has_gamma)
        say(messages, "image gamma is %4.2f, converted for display gamma of %4.2f",
                     double(image.image_gamma), double(settings.display_gamma));
    else
        say(messages, "image gamma assumed 1.0, converted for display gamma of %4.2f",
                     double(settings.display_gamma));
}

// The hint names a tool of the same family; scripts match this line, so
// it stays word for word.
void warn_non_square(png_structp png, png_infop info)
{
    png_uint_32 x_density = 0, y_density = 0;
    int unit = 0;
    if (!png_get_valid(png, info, PNG_INFO_pHYs) ||
        !png_get_pHYs(png, info, &x_density, &y_density, &unit))
        return;
    // A density of 0 gives no ratio to correct by.
    if (x_density == 0 || y_density == 0)
        return;
    const float ratio = float(double(x_density) / double(y_density));
    if (ratio == 1.0f)
        return;
    if (ratio < 1.0f)
        tool_message("warning - non-square pixels; to fix do a 'gridfit -%cscale %g'", 'x',
                     1.0 / double(ratio));
    else
        tool_message("warning - non-square pixels; to fix do a 'gridfit -%cscale %g'", 'y',
                     double(ratio));
}
