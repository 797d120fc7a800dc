// The decoding run and the output plan: one PNG stream is read whole, then
// written as one anymap. A decoder error anywhere in the stream therefore
// leaves standard output empty.
//
// libpng reports errors by longjmp back to convert_image. Everything that
// lives in that frame, or in a function it calls that calls libpng, is
// plain data: no destructor may be skipped.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "converter/arithmetic.h"
#include "converter/converter.h"

#ifdef __linux__
#include <sys/mman.h>
static constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;
#endif

static constexpr std::size_t input_buffer_bytes = std::size_t(256) << 10;

// Entries 0 to maxval; a Sample never indexes past the end.
static std::uint16_t gamma_entries[256];

// The decoded image and the batch buffer live until the process ends.
static png_bytep image_block = nullptr;
static png_bytepp image_rows = nullptr;
static Pixel* pixel_row = nullptr;

static int sample_depth(const DecodedImage& image)
{
    return image.color_type == PNG_COLOR_TYPE_PALETTE ? 8 : image.bit_depth;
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

static Sample maxval_of_bits(int bits)
{
    return bits >= 8 ? Sample(255) : Sample((1 << bits) - 1);
}

static bool palette_entry_is_gray(png_color entry)
{
    return entry.red == entry.green && entry.green == entry.blue;
}

// A palette alpha table that blends: one entry neither clear nor opaque.
static bool has_partial_alpha(const DecodedImage& image, int opaque)
{
    for (int index = 0; index < image.trans_count; ++index) {
        if (image.trans_alpha[index] != 0 && image.trans_alpha[index] != opaque)
            return true;
    }
    return false;
}

static void read_decoded_image(png_structp png, png_infop info, DecodedImage* image)
{
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr,
                 nullptr);
    std::memset(image, 0, sizeof *image);
    image->width = width;
    image->height = height;
    image->bit_depth = bit_depth;
    image->color_type = color_type;
    image->channels = stored_channels(color_type);
    for (int channel = 0; channel < 4; ++channel)
        image->bits[channel] = bit_depth;

    png_colorp palette = nullptr;
    int palette_count = 0;
    if (png_get_PLTE(png, info, &palette, &palette_count) && palette) {
        image->palette_count = palette_count < 0 ? 0 : palette_count > 256 ? 256 : palette_count;
        std::memcpy(image->palette, palette, sizeof(png_color) * std::size_t(image->palette_count));
    }

    png_bytep trans_alpha = nullptr;
    int trans_count = 0;
    png_color_16p trans_color = nullptr;
    if (png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_color)) {
        image->has_trns = true;
        if (color_type == PNG_COLOR_TYPE_PALETTE && trans_alpha) {
            image->trans_count = trans_count < 0 ? 0 : trans_count > 256 ? 256 : trans_count;
            std::memcpy(image->trans_alpha, trans_alpha, std::size_t(image->trans_count));
        } else if (trans_color) {
            image->trans_color = *trans_color;
        }
    }
}

static bool image_gamma_of(png_structp png, png_infop info, float* image_gamma)
{
    png_fixed_point fixed = 0;
    if (!png_get_gAMA_fixed(png, info, &fixed))
        return false;
    *image_gamma = float(fixed / 100000.0);
    return true;
}

static void report_header(png_structp png, png_infop info, const DecodedImage& image)
{
    static const char* const kind_words[7] = {"gray", "", "truecolor", "palette",
                                              "gray", "", "truecolor"};
    const int type = image.color_type;
    const char* suffix = type & PNG_COLOR_MASK_ALPHA ? "+alpha" : "";
    if (image.has_trns)
        suffix = "+transparency";
    char gamma_text[64] = "";
    float image_gamma = 1.0f;
    if (image_gamma_of(png, info, &image_gamma))
        std::snprintf(gamma_text, sizeof gamma_text, ", image gamma = %4.2f", double(image_gamma));
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    tool_message("reading a %d x %d image, %d bit%s %s%s%s%s", int(image.width),
                 int(image.height), image.bit_depth, image.bit_depth > 1 ? "s" : "",
                 type >= 0 && type <= 6 ? kind_words[type] : "", suffix, gamma_text,
                 interlaced ? ", Adam7 interlaced" : "");
}

// An sBIT chunk whose counts a channel of this image cannot have (0, or
// more than the sample depth) says nothing usable.
static bool significant_bits_usable(const DecodedImage& image, const png_color_8& sig)
{
    const int depth = sample_depth(image);
    auto fits = [depth](png_byte count) { return count >= 1 && count <= depth; };
    switch (image.color_type) {
    case PNG_COLOR_TYPE_GRAY:
        return fits(sig.gray);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return fits(sig.gray) && fits(sig.alpha);
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE:
        return fits(sig.red) && fits(sig.green) && fits(sig.blue);
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return fits(sig.red) && fits(sig.green) && fits(sig.blue) && fits(sig.alpha);
    default:
        return false;
    }
}

// Brings every channel down to its significant bits: the palette in place,
// other images by a right shift of each stored channel.
static void reduce_to_significant_bits(DecodedImage* image, const png_color_8& sig)
{
    if (image->color_type == PNG_COLOR_TYPE_PALETTE) {
        const int shift = 8 - sig.red;
        for (int index = 0; index < image->palette_count; ++index) {
            png_color& entry = image->palette[index];
            entry.red = png_byte(entry.red >> shift);
            entry.green = png_byte(entry.green >> shift);
            entry.blue = png_byte(entry.blue >> shift);
        }
        image->palette_reduced = true;
        return;
    }
    png_byte counts[4] = {sig.gray, sig.alpha, 0, 0};
    if (image->color_type & PNG_COLOR_MASK_COLOR) {
        counts[0] = sig.red;
        counts[1] = sig.green;
        counts[2] = sig.blue;
        counts[3] = sig.alpha;
    }
    for (int channel = 0; channel < image->channels; ++channel) {
        image->bits[channel] = counts[channel];
        image->shift[channel] = image->bit_depth - counts[channel];
    }
}

// Which significant-bit message the plan calls for; printed once the
// image buffer has been allocated.
enum class SignificantBitsNote { None, Gray, Alpha, Channels, Unequal };

static SignificantBitsNote plan_significant_bits(png_structp png, png_infop info,
                                                 DecodedImage* image, png_color_8* sig_out)
{
    png_color_8p sig_pointer = nullptr;
    if (!png_get_sBIT(png, info, &sig_pointer) || !sig_pointer)
        return SignificantBitsNote::None;
    const png_color_8 sig = *sig_pointer;
    *sig_out = sig;
    if (!significant_bits_usable(*image, sig))
        return SignificantBitsNote::None;

    const int type = image->color_type;
    const AlphaMode mode = converter_settings.alpha_mode;
    if (mode == AlphaMode::Extract) {
        if (!(type & PNG_COLOR_MASK_ALPHA))
            return SignificantBitsNote::None;
        reduce_to_significant_bits(image, sig);
        maxval = maxval_of_bits(sig.alpha);
        return SignificantBitsNote::Alpha;
    }
    if (mode == AlphaMode::Mix) {
        // Blending needs the alpha on the colour's scale; leave such images whole.
        if (type & PNG_COLOR_MASK_ALPHA)
            return SignificantBitsNote::None;
        if (type == PNG_COLOR_TYPE_PALETTE && has_partial_alpha(*image, 255))
            return SignificantBitsNote::None;
    }
    if (!(type & PNG_COLOR_MASK_COLOR)) {
        reduce_to_significant_bits(image, sig);
        maxval = maxval_of_bits(sig.gray);
        return SignificantBitsNote::Gray;
    }
    if (sig.red == sig.green && sig.green == sig.blue) {
        reduce_to_significant_bits(image, sig);
        maxval = maxval_of_bits(sig.red);
        return SignificantBitsNote::Channels;
    }
    return SignificantBitsNote::Unequal;
}

static void report_significant_bits(SignificantBitsNote note, const png_color_8& sig,
                                    const DecodedImage& image)
{
    switch (note) {
    case SignificantBitsNote::Gray:
        tool_message("image has fewer significant bits, writing file with %d bits", sig.gray);
        break;
    case SignificantBitsNote::Alpha:
        tool_message("image has fewer significant bits, writing file with %d bits", sig.alpha);
        break;
    case SignificantBitsNote::Channels:
        tool_message("image has fewer significant bits, writing file with %d bits per channel",
                     sig.red);
        break;
    case SignificantBitsNote::Unequal:
        tool_message("different bit depths for color channels not supported");
        tool_message("writing file with %dbit resolution", image.bit_depth);
        break;
    case SignificantBitsNote::None:
        break;
    }
}

// The background goes through the shift and scaling of its channel, so
// Mix blends on one scale.
static std::uint16_t scale_background(const DecodedImage& image, int channel, unsigned value)
{
    return scale_sample(value, image.shift[channel], image.bits[channel]);
}

static void plan_background(png_structp png, png_infop info, const DecodedImage& image)
{
    background = Color16{0, 0, 0};
    png_color_16p chunk = nullptr;
    if (!png_get_bKGD(png, info, &chunk) || !chunk)
        return;
    switch (image.color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
        const std::uint16_t gray = scale_background(image, 0, chunk->gray);
        background = Color16{gray, gray, gray};
        break;
    }
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        background = Color16{scale_background(image, 0, chunk->red),
                             scale_background(image, 1, chunk->green),
                             scale_background(image, 2, chunk->blue)};
        break;
    case PNG_COLOR_TYPE_PALETTE:
        // An index beyond the palette names no colour: stay black.
        if (chunk->index < image.palette_count) {
            const png_color entry = image.palette[chunk->index];
            background = Color16{entry.red, entry.green, entry.blue};
        }
        break;
    default:
        break;
    }
}

static void plan_gamma(png_structp png, png_infop info)
{
    const ConverterSettings& settings = converter_settings;
    if (settings.display_gamma == no_display_gamma)
        return;
    float image_gamma = 1.0f;
    const bool has_image_gamma = image_gamma_of(png, info, &image_gamma);
    const double total_gamma =
        total_gamma_of(has_image_gamma, image_gamma, settings.display_gamma);
    for (unsigned i = 0; i <= maxval; ++i)
        gamma_entries[i] = gamma_entry(i, maxval, total_gamma);
    gamma_table = gamma_entries;
}

static void report_gamma(png_structp png, png_infop info)
{
    const ConverterSettings& settings = converter_settings;
    if (settings.display_gamma == no_display_gamma || !settings.verbose)
        return;
    float image_gamma = 1.0f;
    if (image_gamma_of(png, info, &image_gamma))
        tool_message("image gamma is %4.2f, converted for display gamma of %4.2f",
                     double(image_gamma), double(settings.display_gamma));
    else
        tool_message("image gamma assumed 1.0, converted for display gamma of %4.2f",
                     double(settings.display_gamma));
}

static void warn_non_square(png_structp png, png_infop info)
{
    png_uint_32 x_density = 0, y_density = 0;
    int unit = 0;
    if (!png_get_pHYs(png, info, &x_density, &y_density, &unit))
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

static AnymapFormat choose_output_format(const DecodedImage& image)
{
    const int type = image.color_type;
    if (converter_settings.alpha_mode == AlphaMode::Extract) {
        switch (type) {
        case PNG_COLOR_TYPE_PALETTE:
            return has_partial_alpha(image, 255) ? pgm_plain_format : pbm_plain_format;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return maxval == 1 ? pbm_plain_format : pgm_plain_format;
        default:
            return pbm_plain_format;
        }
    }
    switch (type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return image.bit_depth == 1 ? pbm_plain_format : pgm_plain_format;
    case PNG_COLOR_TYPE_PALETTE:
        for (int index = 0; index < image.palette_count; ++index) {
            if (!palette_entry_is_gray(image.palette[index]))
                return ppm_plain_format;
        }
        return pgm_plain_format;
    default:
        return ppm_plain_format;
    }
}

static const char* kind_name(AnymapFormat format)
{
    switch (pnm_kind_of(format)) {
    case AnymapKind::Bitmap:
        return "PBM";
    case AnymapKind::Graymap:
        return "PGM";
    default:
        return "PPM";
    }
}

// Fresh zeroed memory. On Linux the block is mapped directly and asked to
// use huge pages: an image is written once, front to back, and 2 MiB pages
// cost the decoder a few hundred page faults instead of one every 4 KiB.
static void* alloc_zeroed_block(std::size_t size)
{
#ifdef __linux__
    if (size >= huge_page_bytes) {
        void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        if (block == MAP_FAILED)
            return nullptr;
        madvise(block, size, MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::calloc(size, 1);
}

// The whole image in one block, rows top first and back to back, so that
// the anymap body can go out in one write. One request fails at once for a
// header that declares more than memory holds. The block starts zeroed:
// the decoder leaves the unused bits of a bitmap row's last byte alone.
static png_bytepp alloc_image_rows(const DecodedImage& image)
{
    const std::size_t row_bytes = image.row_bytes;
    const std::size_t rows = image.height;
    if (row_bytes != 0 && rows > (SIZE_MAX - 1) / row_bytes)
        tool_error("couldn't alloc space for image");
    // The block first: a header that declares more than memory holds
    // fails there, before anything else is taken. Both stay reachable
    // from here on, whatever ends the run.
    image_block = static_cast<png_bytep>(alloc_zeroed_block(rows * row_bytes + 1));
    if (!image_block)
        tool_error("couldn't alloc space for image");
    // libpng refuses a height of 0, so the table has at least one entry.
    auto* table = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * rows));
    if (!table)
        tool_error("couldn't alloc space for image");
    for (std::size_t row = 0; row < rows; ++row)
        table[row] = image_block + row * row_bytes;
    return table;
}

// libpng's own warning line, except for one warning that must stop the
// run: a chunk that declares more data than libpng would ever allocate for
// one is only warned about, and then allocated and cleared in full before
// the read fails, so a file of forty bytes could take two gigabytes.
static void decoder_warning(png_structp png, png_const_charp message)
{
    if (std::strstr(message, "chunk data is too large"))
        png_error(png, message);
    std::fprintf(stderr, "libpng warning: %s\n", message);
}

void convert_image(std::FILE* input)
{
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, decoder_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
        tool_error("Cannot allocate PNGLIB structures");

    // libpng has already printed its line when it jumps back here.
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
        png_destroy_read_struct(&png, &info, nullptr);
        tool_error("setjmp returns error condition");
    }
    // The decoder asks for a few kilobytes at a time; a larger stream
    // buffer saves most of the system calls. Nothing has been read yet.
    std::setvbuf(input, nullptr, _IOFBF, input_buffer_bytes);
    // A damaged chunk, ancillary or critical, ends the run.
    read_png_stream(png, input);
    png_read_info(png, info);

    const ConverterSettings& settings = converter_settings;
    static DecodedImage image;
    read_decoded_image(png, info, &image);
    if (settings.verbose)
        report_header(png, info, image);

    // The plan is fixed before the image is read; its messages follow the
    // allocation, whose failure would come first.
    maxval = image.color_type == PNG_COLOR_TYPE_PALETTE ? 255 : maxval_of_bits(image.bit_depth);
    png_color_8 sig = {};
    const SignificantBitsNote note = plan_significant_bits(png, info, &image, &sig);
    plan_background(png, info, image);
    plan_gamma(png, info);
    image.output_format = choose_output_format(image);
    plan_rows(&image);

    image_rows = alloc_image_rows(image);
    request_row_transforms(png, image);
    report_significant_bits(note, sig, image);
    report_gamma(png, info);

    png_read_image(png, image_rows);
    png_read_end(png, info);

    if (settings.show_text)
        report_text_chunks(png, info);
    warn_non_square(png, info);

    const int batch_pixels = batch_pixels_for(image);
    if (batch_pixels)
        pixel_row = tool_alloc_row_of<Pixel>(batch_pixels);
    if (settings.verbose)
        tool_message("writing a %s file", kind_name(image.output_format));

    pnm_write_header(stdout, int(image.width), int(image.height), maxval, image.output_format,
                     0);
    convert_rows(image, image_rows, pixel_row, batch_pixels);

    png_destroy_read_struct(&png, &info, nullptr);
}
