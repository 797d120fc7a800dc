// The expected anymap under the plainest rules, from libpng's decoding.
// The decoding frame holds plain data only: libpng longjmps back into it.
#include "plain_reference.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Decoding twice costs time the fuzzer would rather spend elsewhere.
static constexpr std::size_t largest_image_bytes = std::size_t(64) << 20;

// The bytes are borrowed, and at is the read position, which read_memory keeps from passing size.
struct MemoryStream {
    const unsigned char* bytes;
    std::size_t size, at;
};

// Filled by decode. The fields describe a usable image only after ReferenceResult::Made, and from
// then on the caller owns pixels and must free it.
struct Decoded {
    png_uint_32 width, height;
    int depth, type;
    bool has_sbit;
    png_color palette[256];
    int palette_count;
    std::size_t row_bytes;
    unsigned char* pixels;  // malloc'd, row after row
};

// Installed as libpng's read callback. It delivers exactly length bytes or raises an error, so a
// truncated stream ends as Refused.
static void read_memory(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<MemoryStream*>(png_get_io_ptr(png));
    // Subtracting from size keeps the test free of overflow for a huge length. png_error does not
    // return, so the copy below runs only when the bytes are there.
    if (length > stream->size - stream->at)
        png_error(png, "Read Error");
    std::memcpy(data, stream->bytes + stream->at, length);
    stream->at += length;
}

// libpng requires an error handler that does not return. This one drops the message and jumps to
// the setjmp in decode.
static void quiet_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// The converter stops at this warning too: libpng would go on to allocate
// whatever the chunk claims.
static void quiet_warning(png_structp png, png_const_charp message)
{
    // Other warnings are swallowed, and decoding goes on after them.
    if (std::strstr(message, "chunk data is too large"))
        png_error(png, message);
}

// Gray and palette images fall to the default: a palette pixel is a single index.
static std::size_t samples_per_pixel(int type)
{
    switch (type) {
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

// Only plain data from here to the end of the decoding: pointers, numbers
// and the record passed in.
static ReferenceResult decode(const Bytes& png, Decoded* d)
{
    MemoryStream stream{png.data(), png.size(), 0};
    png_structp reader =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = reader ? png_create_info_struct(reader) : nullptr;
    if (!reader || !info)
        std::abort();
    // Set before the jump point, read after it.
    unsigned char* volatile pixels = nullptr;
    png_bytepp volatile rows = nullptr;
    // The direct call gives 0, and an error in a later libpng call comes back here with 1. The two
    // buffer pointers are assigned after this point, so without volatile their values would be
    // indeterminate here. Before allocation they are null, which free accepts.
    if (setjmp(png_jmpbuf(reader))) {  // NOLINT(cert-err52-cpp)
        png_destroy_read_struct(&reader, &info, nullptr);
        std::free(pixels);
        std::free(rows);
        return ReferenceResult::Refused;
    }
    // The converter's checks: any CRC error is fatal, and so is a chunk
    // that claims more data than libpng would allocate for it.
    png_set_crc_action(reader, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_set_read_fn(reader, &stream, read_memory);
    png_read_info(reader, info);

    int interlace = 0;
    png_get_IHDR(reader, info, &d->width, &d->height, &d->depth, &d->type, &interlace, nullptr,
                 nullptr);
    d->has_sbit = png_get_valid(reader, info, PNG_INFO_sBIT) != 0;
    png_colorp palette = nullptr;
    d->palette_count = 0;
    // The palette belongs to the reader and goes away with it, so the entries are copied out.
    if (png_get_PLTE(reader, info, &palette, &d->palette_count) && palette) {
        if (d->palette_count > 256)
            d->palette_count = 256;
        std::memcpy(d->palette, palette, sizeof(png_color) * std::size_t(d->palette_count));
    }
    // Below 16 bits each sample takes a whole byte, because packing is expanded further down. A
    // 16-bit RGB row of 10 pixels takes 10 * 2 * 3 = 60 bytes.
    const std::size_t sample_bytes = d->depth == 16 ? 2 : 1;
    d->row_bytes = std::size_t(d->width) * sample_bytes * samples_per_pixel(d->type);
    // Testing for zero first protects the division, and dividing avoids overflow in height times
    // row size. With rows of 4096 bytes, up to 16384 rows pass.
    if (d->has_sbit || d->row_bytes == 0 ||
        std::size_t(d->height) > largest_image_bytes / d->row_bytes) {
        png_destroy_read_struct(&reader, &info, nullptr);
        return ReferenceResult::NotApplicable;
    }
    // Spreads small samples to one byte each without scaling them: a 2-bit sample stays within 0
    // to 3, which the maxval chosen later relies on.
    if (d->depth < 8)
        png_set_packing(reader);
    pixels = static_cast<unsigned char*>(std::calloc(d->height, d->row_bytes));
    rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * d->height));
    if (!pixels || !rows)
        std::abort();
    for (png_uint_32 y = 0; y < d->height; ++y)
        rows[y] = pixels + std::size_t(y) * d->row_bytes;
    // Takes all rows at once, so libpng can run the passes of an interlaced image over the same
    // buffer.
    png_read_image(reader, rows);
    // Reading on past the image data lets an error in a later chunk refuse the stream too.
    png_read_end(reader, info);
    png_destroy_read_struct(&reader, &info, nullptr);
    std::free(rows);
    d->pixels = pixels;
    return ReferenceResult::Made;
}

static unsigned sample(const unsigned char* at, int depth, bool wide)
{
    if (depth != 16)
        return *at;
    const unsigned value = unsigned(at[0]) << 8 | at[1];
    if (wide)
        return value;
    // Sixteen bits to eight, rounded: (v * 255 + 65535 / 2) / 65535.
    return (value * 255u + 32767u) / 65535u;
}

static void append_text(Bytes* out, const std::string& text)
{
    out->insert(out->end(), text.begin(), text.end());
}

// Starts the next item of a plain row, *items of them written so far: a
// line holds per_line items with gap between them, and the row's end ends
// its last line.
static void start_plain_item(Bytes* out, int* items, int per_line, const char* gap)
{
    if (*items > 0) {
        if (*items % per_line == 0)
            out->push_back('\n');
        else
            append_text(out, gap);
    }
    ++*items;
}

static void append_number(Bytes* out, unsigned value)
{
    append_text(out, std::to_string(value));
}

// A raw sample: one byte, or two, the high one first, above 255.
static void append_raw(Bytes* out, unsigned value, unsigned maxval)
{
    if (maxval > 255)
        out->push_back(static_cast<unsigned char>(value >> 8));
    out->push_back(static_cast<unsigned char>(value));
}

ReferenceResult plain_reference(const Bytes& png, Bytes* anymap, ReferenceForm form)
{
    Decoded d{};
    const ReferenceResult result = decode(png, &d);
    if (result != ReferenceResult::Made)
        return result;
    anymap->clear();
    const std::string size = std::to_string(d.width) + " " + std::to_string(d.height) + "\n";
    const std::size_t width = d.depth == 16 ? 2 : 1;
    const std::size_t step = width * samples_per_pixel(d.type);
    bool gray_palette = true;
    for (int i = 0; i < d.palette_count; ++i) {
        const png_color& e = d.palette[i];
        gray_palette = gray_palette && e.red == e.green && e.green == e.blue;
    }
    const bool bitmap = d.type == PNG_COLOR_TYPE_GRAY && d.depth == 1;
    const bool graymap = !bitmap && (!(d.type & PNG_COLOR_MASK_COLOR) ||
                                     (d.type == PNG_COLOR_TYPE_PALETTE && gray_palette));
    const bool wide = form.wide && d.depth == 16;
    unsigned maxval = 255;
    if (bitmap)
        maxval = 1;
    else if (wide)
        maxval = 65535;
    else if (d.type != PNG_COLOR_TYPE_PALETTE && d.depth < 8)
        maxval = (1u << d.depth) - 1;
    const char magic = bitmap ? (form.plain ? '1' : '4')
                       : graymap ? (form.plain ? '2' : '5')
                                 : (form.plain ? '3' : '6');
    append_text(anymap, std::string{'P', magic, '\n'} + size);
    if (!bitmap)
        append_text(anymap, std::to_string(maxval) + "\n");
    for (png_uint_32 y = 0; y < d.height; ++y) {
        const unsigned char* row = d.pixels + std::size_t(y) * d.row_bytes;
        // Plain lines hold 70 bitmap digits, 17 gray values or 6 pixels.
        const int per_line = bitmap ? 70 : graymap ? 17 : 6;
        const char* gap = bitmap ? "" : graymap ? " " : "  ";
        int items = 0;
        unsigned bits = 0;
        int filled = 0;
        for (png_uint_32 x = 0; x < d.width; ++x) {
            const unsigned char* at = row + std::size_t(x) * step;
            unsigned red = 0, green = 0, blue = 0;
            if (d.type == PNG_COLOR_TYPE_PALETTE) {
                // An index past the palette is black.
                if (*at < d.palette_count) {
                    const png_color& e = d.palette[*at];
                    red = e.red;
                    green = e.green;
                    blue = e.blue;
                }
            } else if (d.type & PNG_COLOR_MASK_COLOR) {
                red = sample(at, d.depth, wide);
                green = sample(at + width, d.depth, wide);
                blue = sample(at + 2 * width, d.depth, wide);
            } else {
                red = green = blue = sample(at, d.depth, wide);
            }
            if (form.plain) {
                start_plain_item(anymap, &items, per_line, gap);
                if (bitmap) {
                    // PNG's 0 is black, and a bitmap's 1 is black.
                    anymap->push_back(blue == 0 ? '1' : '0');
                } else if (graymap) {
                    append_number(anymap, blue);
                } else {
                    append_number(anymap, red);
                    anymap->push_back(' ');
                    append_number(anymap, green);
                    anymap->push_back(' ');
                    append_number(anymap, blue);
                }
            } else if (bitmap) {
                // PNG's 0 is black, and a set bit of a bitmap is black.
                bits = bits << 1 | (blue == 0 ? 1u : 0u);
                if (++filled == 8) {
                    anymap->push_back(static_cast<unsigned char>(bits));
                    bits = 0;
                    filled = 0;
                }
            } else if (graymap) {
                append_raw(anymap, blue, maxval);
            } else {
                append_raw(anymap, red, maxval);
                append_raw(anymap, green, maxval);
                append_raw(anymap, blue, maxval);
            }
        }
        if (form.plain)
            anymap->push_back('\n');
        else if (bitmap && filled != 0)
            anymap->push_back(static_cast<unsigned char>(bits << (8 - filled)));
    }
    std::free(d.pixels);
    return ReferenceResult::Made;
}
