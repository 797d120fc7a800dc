// Small PNG images written with libpng's writer. Everything libpng is given
// is laid out first; the setjmp frame holds pointers only, so an error
// inside libpng skips no destructor.
#include "seed_images.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds PNG byte streams from a fixed table of recipes. For each recipe plan_of first works out
// the pixels, palette, colours, texts and time, then encode hands them to libpng, whose output
// append_bytes gathers into one Bytes. The flags below travel in a recipe's extras: gray_palette
// and opaque_or_clear change what plan_of computes, the others decide what encode writes. Nothing
// depends on the clock or on random numbers. A recipe that libpng refuses, or a name that is not
// in the table, aborts the process.
enum Extra : unsigned {
    transparency = 1u << 0,
    background = 1u << 1,
    significant_bits = 1u << 2,
    gamma = 1u << 3,
    physical = 1u << 4,
    text_before = 1u << 5,
    text_after = 1u << 6,
    time_after = 1u << 7,
    gray_palette = 1u << 8,   // every palette entry gray
    opaque_or_clear = 1u << 9,  // palette alpha table of 0 and 255 only
    stored = 1u << 10,          // image data uncompressed and unfiltered, so
                                // each changed byte of it is a changed sample
};

// The table fills this by position, so the order of the fields is part of the table's format. The
// name is the lookup key, and the first match wins, so a new entry needs a name of its own.
struct SeedRecipe {
    const char* name;
    std::uint32_t width, height;
    int color_type, bit_depth;
    bool interlaced;
    unsigned extras;
    png_color_8 sig;  // counts for the channels the colour type has
};

// Gray and palette images both fall to the default: a palette pixel is one index, whatever the
// number of channels in its colours.
static int channels_of(int color_type)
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

// Depths 1, 2 and 4 get 2, 4 and 16 entries, which is the full range of their indexes, so no
// packed index can point past the palette.
static int palette_size(const SeedRecipe& recipe)
{
    // Depth 8 gets a palette shorter than 256, so that indexes beyond it
    // can be reached by changing a byte.
    return recipe.bit_depth == 8 ? 20 : 1 << recipe.bit_depth;
}

// A sample that varies with position and channel in its high and low
// bits; alpha channels also take the two ends of their range.
static unsigned sample_at(const SeedRecipe& recipe, std::uint32_t x, std::uint32_t y, int channel)
{
    // The wrap keeps each index inside the palette: with 20 entries, pixel (4, 3) gets (4 + 9) %
    // 20 = 13.
    if (recipe.color_type == PNG_COLOR_TYPE_PALETTE)
        return (x + 3 * y) % unsigned(palette_size(recipe));
    const unsigned top = recipe.bit_depth == 16 ? 65535u : (1u << recipe.bit_depth) - 1u;
    // Alpha is the last channel of both alpha colour types, channel 1 of two or channel 3 of four.
    const bool alpha = (recipe.color_type & PNG_COLOR_MASK_ALPHA) &&
                       channel == channels_of(recipe.color_type) - 1;
    if (alpha) {
        // At depth 8 these are 255, 0, 128 and 255, so neighbouring pixels run through opaque,
        // clear and about half. Pixel (1, 0) takes the second entry and is clear.
        const unsigned ends[4] = {top, 0, top / 2 + 1, top};
        return ends[(x + y) % 4];
    }
    // The arithmetic is unsigned, so large positions wrap instead of overflowing. For pixel (1,
    // 0), channel 0, the sum is 97 * 2731 = 264907, which gives 203 at depth 8 and 2763 at depth
    // 16.
    const unsigned mixed = (x * 97u + y * 61u + unsigned(channel) * 31u) * 2731u + x * y * 17u;
    return mixed % (top + 1u);
}

// Owns what encode passes to libpng by pointer, so it must outlive that call. The rows point into
// pixels: moving a Plan keeps them valid, but resizing pixels or copying the Plan would leave rows
// that point at another buffer.
struct Plan {
    Bytes pixels;
    std::vector<png_bytep> rows;
    std::vector<png_color> palette;
    std::vector<png_byte> alpha_table;
    png_color_16 trans_color{};
    png_color_16 background_color{};
    png_color_8 sig{};
    std::vector<png_text> before, after;
    png_time time{};
};

// A libpng text entry over string literals; libpng copies what it keeps.
static png_text text_entry(int compression, const char* key, const char* text,
                           const char* lang = nullptr)
{
    // Value initialisation leaves the fields not set below at zero or null. The casts are there
    // because png_text declares its strings as plain char pointers.
    png_text entry{};
    entry.compression = compression;
    entry.key = const_cast<char*>(key);
    entry.text = const_cast<char*>(text);
    // Counts bytes, not characters: the UTF-8 author name below has three letters and a length of
    // 4.
    entry.text_length = std::strlen(text);
    entry.lang = const_cast<char*>(lang);
    entry.lang_key = nullptr;
    return entry;
}

// Texts, time and the two colours are filled in whether or not the recipe asks for them, since
// encode looks at the flags. The palette and its alpha table are filled for palette images alone,
// and encode takes an empty palette to mean that there is no PLTE to write.
static Plan plan_of(const SeedRecipe& recipe)
{
    Plan plan;
    const int channels = channels_of(recipe.color_type);
    const std::size_t bytes_per_sample = recipe.bit_depth == 16 ? 2 : 1;
    // PNG allows depths below 8 only for one-channel images, so the packed case needs no channel
    // count. It rounds up to whole bytes: 11 pixels of 1 bit take 2 bytes, 5 pixels of 4 bits take
    // 3. Four RGBA pixels at depth 16 take 4 * 4 * 2 = 32.
    const std::size_t row_bytes =
        recipe.bit_depth < 8 ? (std::size_t(recipe.width) * std::size_t(recipe.bit_depth) + 7) / 8
                           : std::size_t(recipe.width) * std::size_t(channels) * bytes_per_sample;
    // The zero fill matters: packed samples are ORed into place below, and the unused bits at the
    // end of a row stay 0.
    plan.pixels.assign(row_bytes * recipe.height, 0);
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        unsigned char* row = plan.pixels.data() + y * row_bytes;
        for (std::uint32_t x = 0; x < recipe.width; ++x) {
            for (int channel = 0; channel < channels; ++channel) {
                const unsigned value = sample_at(recipe, x, y, channel);
                if (recipe.bit_depth < 8) {
                    // PNG packs the leftmost pixel into the highest bits. At depth 2, pixel 3
                    // starts at bit 6 and goes into byte 0 with shift 0, while pixel 4 starts at
                    // bit 8 and goes into byte 1 with shift 6.
                    const std::size_t bit = std::size_t(x) * std::size_t(recipe.bit_depth);
                    const unsigned shift = 8u - unsigned(recipe.bit_depth) - unsigned(bit % 8);
                    row[bit / 8] = static_cast<unsigned char>(row[bit / 8] | value << shift);
                } else if (recipe.bit_depth == 8) {
                    row[std::size_t(x) * std::size_t(channels) + std::size_t(channel)] =
                        static_cast<unsigned char>(value);
                } else {
                    // Samples of 16 bits go high byte first, as PNG stores them, so encode needs
                    // no byte swap on any machine: 2763 is written as 0x0A, 0xCB.
                    unsigned char* at = row + (std::size_t(x) * std::size_t(channels) +
                                               std::size_t(channel)) * 2;
                    at[0] = static_cast<unsigned char>(value >> 8);
                    at[1] = static_cast<unsigned char>(value & 0xFFu);
                }
            }
        }
    }
    // The row pointers are taken once pixels has its final size, because a later reallocation
    // would leave them dangling.
    for (std::uint32_t y = 0; y < recipe.height; ++y)
        plan.rows.push_back(plan.pixels.data() + y * row_bytes);

    if (recipe.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < palette_size(recipe); ++i) {
            const auto u = unsigned(i);
            if (recipe.extras & gray_palette) {
                // Twenty entries reach 19 * 13 = 247 without wrapping, so the grays of an 8-bit
                // palette are all different.
                const auto gray = static_cast<png_byte>(u * 13u % 256u);
                plan.palette.push_back(png_color{gray, gray, gray});
            } else {
                // The remainder binds tighter than the subtraction, so the blue value stays within
                // 0 to 255. Entry 1 is (40, 90, 240) and entry 19 is (248, 174, 226).
                plan.palette.push_back(png_color{static_cast<png_byte>(u * 40u % 256u),
                                                 static_cast<png_byte>(u * 90u % 256u),
                                                 static_cast<png_byte>(255u - u * 15u % 256u)});
            }
        }
        // One entry short of the palette, so the last index is opaque by
        // default.
        for (int i = 0; i + 1 < palette_size(recipe); ++i) {
            // The alphas repeat as clear, opaque, partial. A four-entry palette gets the table 0,
            // 255, 128, or 0, 255, 255 with opaque_or_clear.
            const int kind = i % 3;
            const png_byte partial = (recipe.extras & opaque_or_clear) ? 255 : 128;
            plan.alpha_table.push_back(kind == 0 ? 0 : kind == 1 ? 255 : partial);
        }
    }
    // The transparent colour is that of pixel (1, 0), so some pixels match.
    const auto at = [&](int channel) {
        return static_cast<png_uint_16>(sample_at(recipe, 1, 0, channel));
    };
    // png_color_16 holds index, red, green, blue and gray in that order, so a gray image's value
    // goes last. Palette images also take the first branch, but encode gives them the alpha table
    // instead of this colour.
    if (recipe.color_type & PNG_COLOR_MASK_COLOR)
        plan.trans_color = png_color_16{0, at(0), at(1), at(2), 0};
    else
        plan.trans_color = png_color_16{0, 0, 0, 0, at(0)};
    const unsigned top = recipe.bit_depth == 16 ? 65535u : (1u << recipe.bit_depth) - 1u;
    // Takes sevenths of the full range, rounded down: at depth 8 the parts 6, 3, 1 and 5 are 218,
    // 109, 36 and 182. The largest product, 65535 * 6, fits an unsigned.
    const auto part = [top](unsigned numerator) {
        return static_cast<png_uint_16>(top * numerator / 7u);
    };
    // All the forms of the colour are filled in, and the colour type decides which one is stored.
    // Index 1 exists in the smallest palette, which has two entries.
    plan.background_color = png_color_16{1, part(6), part(3), part(1), part(5)};
    plan.sig = recipe.sig;

    // One text of each uncompressed and compressed Latin-1 kind and an uncompressed international
    // one; the list for after the image adds the compressed international kind.
    plan.before.push_back(text_entry(PNG_TEXT_COMPRESSION_NONE, "Title", "seed image"));
    plan.before.push_back(text_entry(PNG_TEXT_COMPRESSION_zTXt, "Comment",
                                     "compressed text, long enough to be worth it"));
    plan.before.push_back(text_entry(PNG_ITXT_COMPRESSION_NONE, "Author", "Zo\xc3\xab", "en"));
    plan.after.push_back(text_entry(PNG_TEXT_COMPRESSION_NONE, "Software", "after the data"));
    plan.after.push_back(text_entry(PNG_ITXT_COMPRESSION_zTXt, "Description",
                                    "international, compressed, after IDAT", "fr"));
    // A constant time, not the current one, keeps the file's bytes the same from run to run.
    plan.time = png_time{2021, 7, 14, 12, 30, 59};
    return plan;
}

// libpng calls this for each piece of output in stream order. The io pointer is the Bytes that
// encode passed to png_set_write_fn, so the cast must match the type given there.
static void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// With a null flush function libpng falls back to its stdio one, which would take the io pointer
// for a FILE.
static void flush_nothing(png_structp) {}

// Only pointers and numbers live here: libpng longjmps back on error.
static bool encode(const SeedRecipe& recipe, Plan& plan, Bytes* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
        return false;
    // An error in any later libpng call comes back here with a nonzero value, so this must stand
    // before the first of them. Both pointers are set before setjmp and not changed until they are
    // destroyed, which keeps their values defined after the jump. The output may then hold the
    // start of a file.
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    // Row filters would store differences between neighbours, so one changed byte would alter
    // later samples too. With no filter and level 0 the row bytes stand in the stream as they are.
    if (recipe.extras & stored) {
        png_set_compression_level(png, 0);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    // The header comes before the other setters because libpng judges some of them, such as the
    // palette length, by the colour type and depth set here.
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.color_type,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plan.palette.empty())
        png_set_PLTE(png, info, plan.palette.data(), int(plan.palette.size()));
    if (recipe.extras & transparency) {
        if (recipe.color_type == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, plan.alpha_table.data(), int(plan.alpha_table.size()),
                         nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &plan.trans_color);
    }
    if (recipe.extras & background)
        png_set_bKGD(png, info, &plan.background_color);
    if (recipe.extras & significant_bits)
        png_set_sBIT(png, info, &plan.sig);
    // The fixed-point call takes the gamma times 100000, so this is 0.45455, with no
    // floating-point rounding.
    if (recipe.extras & gamma)
        png_set_gAMA_fixed(png, info, 45455);
    // Twice as many pixels per metre down as across, so that the pixels are not square.
    if (recipe.extras & physical)
        png_set_pHYs(png, info, 2835, 5670, PNG_RESOLUTION_METER);
    if (recipe.extras & text_before)
        png_set_text(png, info, plan.before.data(), int(plan.before.size()));
    png_write_info(png, info);
    if (recipe.interlaced)
        png_set_interlace_handling(png);
    // The rows are the full-size image in either case. For Adam7 libpng goes over them once per
    // pass and picks the pixels itself, so plan_of needs no knowledge of interlacing.
    png_write_image(png, plan.rows.data());
    // Texts and a time set now are written by png_write_end, after IDAT.
    if (recipe.extras & text_after)
        png_set_text(png, info, plan.after.data(), int(plan.after.size()));
    if (recipe.extras & time_after)
        png_set_tIME(png, info, &plan.time);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The plan stays alive in this frame while encode uses its pointers. Aborting on failure keeps a
// partly written stream from reaching a caller as a seed.
static Bytes encode_or_die(const SeedRecipe& recipe)
{
    Plan plan = plan_of(recipe);
    Bytes out;
    if (!encode(recipe, plan, &out)) {
        std::fprintf(stderr, "seed image %s: libpng refused it\n", recipe.name);
        std::abort();
    }
    return out;
}

// Gives the five counts in the field order of png_color_8. Channels the image lacks are passed as
// 0, while each channel it has needs a count from 1 up to its sample depth.
static png_color_8 counts(png_byte red, png_byte green, png_byte blue, png_byte gray,
                          png_byte alpha)
{
    return png_color_8{red, green, blue, gray, alpha};
}

// The columns are name, width, height, colour type, depth, interlacing, extras and significant
// bits. The colour types are PNG's numbers: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGB
// with alpha. The odd widths at low depths make rows end inside a byte: 11 pixels of 1 bit leave 5
// bits unused. The last column matters only together with significant_bits.
static const SeedRecipe recipes[] = {
    // Every colour type and bit depth, plain.
    {"gray-1", 11, 3, 0, 1, false, 0, {}},
    {"gray-2", 5, 3, 0, 2, false, 0, {}},
    {"gray-4", 5, 3, 0, 4, false, 0, {}},
    {"gray-8", 4, 3, 0, 8, false, 0, {}},
    {"gray-16", 4, 3, 0, 16, false, 0, {}},
    {"rgb-8", 4, 3, 2, 8, false, 0, {}},
    {"rgb-16", 4, 3, 2, 16, false, 0, {}},
    {"palette-1", 11, 3, 3, 1, false, 0, {}},
    {"palette-2", 5, 3, 3, 2, false, 0, {}},
    {"palette-4", 5, 3, 3, 4, false, 0, {}},
    {"palette-8", 5, 4, 3, 8, false, 0, {}},
    {"palette-8-gray-entries", 5, 4, 3, 8, false, gray_palette, {}},
    {"gray-alpha-8", 4, 3, 4, 8, false, 0, {}},
    {"gray-alpha-16", 4, 3, 4, 16, false, 0, {}},
    {"rgba-8", 4, 3, 6, 8, false, 0, {}},
    {"rgba-16", 4, 3, 6, 16, false, 0, {}},
    // Adam7: at least 5 x 5, so that every pass has pixels.
    {"gray-1-interlaced", 9, 9, 0, 1, true, 0, {}},
    {"gray-4-interlaced", 9, 6, 0, 4, true, 0, {}},
    {"palette-2-interlaced", 7, 7, 3, 2, true, transparency, {}},
    {"rgb-8-interlaced", 9, 9, 2, 8, true, 0, {}},
    {"gray-alpha-8-interlaced", 6, 5, 4, 8, true, 0, {}},
    {"rgba-16-interlaced", 5, 5, 6, 16, true, background, {}},
    // Significant bits, transparency and background together.
    {"gray-8-sbit-trns-bkgd", 4, 3, 0, 8, false, transparency | background | significant_bits,
     counts(0, 0, 0, 5, 0)},
    {"gray-16-sbit-trns-bkgd", 4, 3, 0, 16, false,
     transparency | background | significant_bits, counts(0, 0, 0, 12, 0)},
    {"rgb-8-sbit-trns-bkgd", 4, 3, 2, 8, false, transparency | background | significant_bits,
     counts(5, 5, 5, 0, 0)},
    {"rgb-8-sbit-unequal", 4, 3, 2, 8, false, background | significant_bits,
     counts(5, 6, 5, 0, 0)},
    {"rgb-16-sbit-trns-bkgd", 4, 3, 2, 16, false,
     transparency | background | significant_bits, counts(10, 10, 10, 0, 0)},
    {"palette-4-sbit-trns-bkgd", 5, 3, 3, 4, false,
     transparency | background | significant_bits, counts(4, 4, 4, 0, 0)},
    {"palette-8-clear-opaque-sbit-bkgd", 5, 4, 3, 8, false,
     transparency | background | significant_bits | opaque_or_clear, counts(5, 5, 5, 0, 0)},
    {"gray-alpha-8-sbit-bkgd", 4, 3, 4, 8, false, background | significant_bits,
     counts(0, 0, 0, 6, 1)},
    {"gray-alpha-16-sbit", 4, 3, 4, 16, false, significant_bits, counts(0, 0, 0, 16, 9)},
    {"rgba-8-sbit-bkgd", 4, 3, 6, 8, false, background | significant_bits,
     counts(4, 4, 4, 0, 4)},
    {"rgba-16-bkgd-gama", 4, 3, 6, 16, false, background | gamma, {}},
    // Text, time, gamma and pixel shape.
    {"rgb-8-text-after-image", 4, 3, 2, 8, false, text_before | text_after | time_after, {}},
    {"palette-2-text-time", 5, 3, 3, 2, false, text_before | time_after, {}},
    {"gray-8-gama-phys", 4, 3, 0, 8, false, gamma | physical, {}},
    // Stored image data: a changed byte changes a sample, and the fuzz
    // target mends the checksums behind it.
    {"rgb-8-trns-stored", 4, 3, 2, 8, false, transparency | background | stored, {}},
    {"palette-4-trns-stored", 5, 3, 3, 4, false, transparency | background | stored, {}},
    {"gray-16-trns-stored", 4, 3, 0, 16, false, transparency | background | stored, {}},
    {"rgba-16-stored", 4, 3, 6, 16, false, background | stored, {}},
    {"gray-alpha-8-interlaced-stored", 6, 5, 4, 8, true, background | stored, {}},
};

// Encodes the whole table afresh on each call and keeps its order.
std::vector<SeedImage> seed_images()
{
    std::vector<SeedImage> images;
    for (const SeedRecipe& recipe : recipes)
        images.push_back(SeedImage{recipe.name, encode_or_die(recipe)});
    return images;
}

Bytes seed_image(const std::string& name)
{
    for (const SeedRecipe& recipe : recipes) {
        if (name == recipe.name)
            return encode_or_die(recipe);
    }
    std::fprintf(stderr, "no seed image named %s\n", name.c_str());
    std::abort();
}

// Works on a copy of the recipe, leaving the table as it was. The samples depend on position,
// colour type and depth but not on the interlacing flag, which is why the pixels stay the same.
Bytes seed_image_interlace_toggled(const std::string& name)
{
    for (const SeedRecipe& recipe : recipes) {
        if (name == recipe.name) {
            SeedRecipe toggled = recipe;
            toggled.interlaced = !recipe.interlaced;
            return encode_or_die(toggled);
        }
    }
    std::fprintf(stderr, "no seed image named %s\n", name.c_str());
    std::abort();
}

// The plan holds the whole image, three bytes a pixel, and the encoded stream grows in memory
// beside it. A width or height of 0 is refused by libpng and so aborts; the recipe's name appears
// only in that message.
Bytes seed_large_image(std::uint32_t width, std::uint32_t height)
{
    const SeedRecipe recipe{"large", width, height, 2, 8, false, 0, {}};
    return encode_or_die(recipe);
}
