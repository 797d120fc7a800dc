// libpng read paths for the tests. Each setjmp frame holds only pointers and
// numbers; the containers it fills live in the caller's frame.
#include "png_decode.h"

#include <png.h>

#include <cstdio>

// Reads a PNG with libpng into storage owned by the caller. decode_stored and decode_expanded open
// the file, let read_stored or read_expanded run libpng, close the file and then turn the raw rows
// into samples. Both readers keep libpng's order: header, transforms, png_read_update_info, row
// buffers sized from its result, then the pixels. On an error decode_error stores the message in
// DecodeState and jumps to the reader's setjmp, which frees libpng's structs and returns false, so
// the message outlives them.
struct DecodeState {
    std::string error;
};

// libpng requires that an error handler does not return. The text is copied into the state before
// the jump, because message need not stay valid once libpng's frames are gone.
static void decode_error(png_structp png, png_const_charp message)
{
    static_cast<DecodeState*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// The converter's own run shows libpng's warnings; here they would be noise.
static void decode_warning(png_structp, png_const_charp) {}

// pointers refers into bytes, so the rows must keep their size while libpng writes through it.
struct DecodeRows {
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<png_bytep> pointers;
};

static void make_rows(DecodeRows* rows, std::uint32_t height, std::size_t row_bytes)
{
    rows->bytes.assign(height, std::vector<unsigned char>(row_bytes));
    rows->pointers.clear();
    for (auto& row : rows->bytes)
        rows->pointers.push_back(row.data());
}

// Has to run before png_destroy_read_struct, since the pointers that the getters return belong to
// info. recipe->color_type must already be set, because it decides how tRNS is read.
static void take_chunks(png_structp png, png_infop info, PngRecipe* recipe)
{
    png_colorp palette = nullptr;
    int palette_count = 0;
    if (png_get_PLTE(png, info, &palette, &palette_count) != 0)
        for (int i = 0; i < palette_count; ++i)
            recipe->palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alpha, &alpha_count, &colour) != 0) {
        PngTransparency t;
        // A palette's tRNS is a list of alphas that may be shorter than the palette; gray and RGB
        // images have a single transparent colour instead.
        if (recipe->color_type == PNG_COLOR_TYPE_PALETTE) {
            t.alpha.assign(alpha, alpha + alpha_count);
        } else {
            t.gray = colour->gray;
            t.red = colour->red;
            t.green = colour->green;
            t.blue = colour->blue;
        }
        recipe->transparency = t;
    }
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) != 0)
        recipe->background = PngBackground{background->index, background->gray, background->red,
                                          background->green, background->blue,
                                          PngPlace::BeforeImage};
    png_color_8p bits = nullptr;
    if (png_get_sBIT(png, info, &bits) != 0)
        recipe->significant_bits = PngSignificantBits{bits->red, bits->green, bits->blue, bits->gray,
                                                    bits->alpha, PngPlace::BeforeImage};
    // The fixed-point value is the gamma times 100000, so 45455 stands for about 1 / 2.2.
    png_fixed_point gama = 0;
    if (png_get_gAMA_fixed(png, info, &gama) != 0)
        recipe->gamma = PngGamma{static_cast<std::uint32_t>(gama), PngPlace::BeforeImage};
}

static bool read_stored(std::FILE* file, PngRecipe* recipe, DecodeRows* rows, DecodeState* state)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, decode_error,
                                             decode_warning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Errors raised below come back here with a nonzero result. png and info are set before setjmp
    // and not reassigned while a jump can still happen; a local changed in between would be
    // indeterminate here.
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    recipe->width = png_get_image_width(png, info);
    recipe->height = png_get_image_height(png, info);
    // Taken before png_read_update_info, after which a packed depth would be reported as 8.
    recipe->bit_depth = png_get_bit_depth(png, info);
    recipe->color_type = png_get_color_type(png, info);
    recipe->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Spreads packed samples to one byte each without scaling: a 2-bit 3 stays 3 and does not
    // become 255.
    if (recipe->bit_depth < 8)
        png_set_packing(png);
    // Must precede png_read_update_info. It lets png_read_image merge the passes of an interlaced
    // file into whole rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    make_rows(rows, recipe->height, png_get_rowbytes(png, info));
    png_read_image(png, rows->pointers.data());
    // Reads the chunks that follow the pixels as well, so take_chunks sees the complete info.
    png_read_end(png, info);
    take_chunks(png, info, recipe);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::string decode_stored(const std::string& path, PngRecipe& recipe)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "cannot open " + path;
    recipe = PngRecipe{};
    DecodeRows rows;
    DecodeState state;
    const bool ok = read_stored(file, &recipe, &rows, &state);
    std::fclose(file);
    if (!ok)
        return "libpng: " + (state.error.empty() ? std::string("no memory") : state.error);
    // Counts samples per row, not bytes. At 16 bits each sample takes two bytes, high byte first,
    // so 0x12, 0x34 becomes 0x1234.
    const std::size_t values = std::size_t(recipe.width) * std::size_t(png_fixture_channels(recipe.color_type));
    for (const auto& row : rows.bytes)
        for (std::size_t i = 0; i < values; ++i)
            recipe.samples.push_back(recipe.bit_depth == 16
                                       ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1])
                                       : row[i]);
    return {};
}

static bool read_expanded(std::FILE* file, bool keep_16, ExpandedImage* image, DecodeRows* rows,
                          DecodeState* state)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, decode_error,
                                             decode_warning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int color_type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    // Palette images are left out because png_set_palette_to_rgb already yields 8-bit channels.
    if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_packing(png);
    // Scales by value instead of dropping the low byte: 0x00FF is 255 / 257 of an 8-bit step and
    // becomes 1, not 0.
    if (depth == 16 && !keep_16)
        png_set_scale_16(png);
    // Expanding a palette also expands its tRNS into alpha; strip that too.
    if (color_type == PNG_COLOR_TYPE_PALETTE || (color_type & PNG_COLOR_MASK_ALPHA) != 0)
        png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Taken after the update, unlike in read_stored, so these values describe the expanded rows.
    image->width = png_get_image_width(png, info);
    image->height = png_get_image_height(png, info);
    image->channels = png_get_channels(png, info);
    image->bytes_per_sample = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    make_rows(rows, image->height, png_get_rowbytes(png, info));
    png_read_image(png, rows->pointers.data());
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::string decode_expanded(const std::string& path, bool gray_palette, ExpandedImage& image,
                            bool keep_16)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "cannot open " + path;
    image = ExpandedImage{};
    DecodeRows rows;
    DecodeState state;
    const bool ok = read_expanded(file, keep_16, &image, &rows, &state);
    std::fclose(file);
    if (!ok)
        return "libpng: " + (state.error.empty() ? std::string("no memory") : state.error);
    if (image.channels != 1 && image.channels != 3)
        return "libpng expanded to " + std::to_string(image.channels) + " channels";
    // A 16-bit image is never a palette, so only 8-bit pixels are cut to gray.
    const std::size_t pixel = std::size_t(image.channels) * std::size_t(image.bytes_per_sample);
    // In a gray palette red, green and blue are equal, so the red byte alone stands for the pixel;
    // otherwise whole pixels are copied.
    for (const auto& row : rows.bytes)
        for (std::size_t x = 0; x < image.width; ++x)
            if (gray_palette && image.channels == 3)
                image.samples.push_back(row[3 * x]);
            else
                image.samples.insert(image.samples.end(), row.begin() + std::ptrdiff_t(x * pixel),
                                     row.begin() + std::ptrdiff_t((x + 1) * pixel));
    // Changed only after the loop, which needs the decoded channel count to find each pixel.
    if (gray_palette)
        image.channels = 1;
    return {};
}
