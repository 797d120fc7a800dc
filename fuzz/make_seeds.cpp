// Writes the seed corpora of the fuzz targets: the seed PNGs behind a few
// option bytes for the converter, small anymaps of every kind and form,
// written by the library and by hand, for the readers, and zlib streams
// for the inflater (inflate_seeds.cpp).
//   fuzz_make_seeds fuzz/corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "anymap/pnm.h"
#include "inflate_seeds.h"
#include "seed_images.h"

namespace fs = std::filesystem;

static void write_file(const fs::path& path, unsigned char first, const Bytes& body)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fputc(first, file) == EOF ||
        std::fwrite(body.data(), 1, body.size(), file) != body.size() || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

static std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

// A converter seed: the two option bytes, then the PNG, named after them.
static void write_converter_seed(const fs::path& dir, const std::string& name, unsigned options,
                                 unsigned form, const Bytes& png)
{
    Bytes body{static_cast<unsigned char>(form)};
    body.insert(body.end(), png.begin(), png.end());
    write_file(dir / (name + "-x" + hex(options) + hex(form)),
               static_cast<unsigned char>(options), body);
}

// Converter seeds: each image with the default options, with one more
// first option byte from a cycle that covers -alpha, -mix, -text, -verbose
// and a usual gamma, and with a pair of option bytes from a cycle that
// adds -wide, -plain and the well-formed -background colours to them;
// 16-bit images also -wide alone and with -plain, where libpng's decoding
// checks every sample. The odd gamma values end the run before the input
// is read, and so does a malformed colour, so one small image carries
// them.
static void write_converter_seeds(const fs::path& dir)
{
    const unsigned cycle[] = {0x01, 0x02, 0x0c, 0x12, 0x05, 0x1e, 0x03};
    // Second byte: bit 0 -wide, bit 1 -plain, bits 2-4 the background.
    struct Pair {
        unsigned options, form;
    };
    const Pair form_cycle[] = {{0x00, 0x01}, {0x00, 0x02}, {0x02, 0x01}, {0x20, 0x01},
                               {0x01, 0x03}, {0x00, 0x04}, {0x00, 0x18}, {0x20, 0x0d},
                               {0x00, 0x16}, {0x22, 0x03}, {0x0c, 0x11}, {0x00, 0x0b}};
    std::size_t turn = 0;
    for (const SeedImage& image : seed_images()) {
        write_converter_seed(dir, image.name, 0x00, 0x00, image.png);
        write_converter_seed(dir, image.name, cycle[turn % std::size(cycle)], 0x00, image.png);
        const Pair& pair = form_cycle[turn % std::size(form_cycle)];
        write_converter_seed(dir, image.name, pair.options, pair.form, image.png);
        if (image.name.find("-16") != std::string::npos) {
            for (const unsigned form : {0x01u, 0x03u}) {
                if (pair.options != 0x00 || pair.form != form)
                    write_converter_seed(dir, image.name, 0x00, form, image.png);
            }
        }
        ++turn;
    }
    const Bytes small = seed_image("gray-2");
    for (unsigned gamma = 2; gamma < 8; ++gamma)
        write_converter_seed(dir, "gray-2", gamma << 4, 0x00, small);
    write_converter_seed(dir, "gray-2", 0x00, 0x1c, small);
    // Checksums left as they are: one broken after the image data.
    Bytes broken = seed_image("rgb-8-text-after-image");
    const long text = png_find_chunk(broken, "IEND") - 20;
    if (text > 0)
        broken[std::size_t(text)] ^= 0x01;
    write_converter_seed(dir, "rgb-8-text-after-image-bad-crc", 0x84, 0x00, broken);
}

static Bytes to_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The library's writers, each kind in each form: a 3 x 2 image whose
// values include 0 and the maxval.
static Bytes written(AnymapFormat format, int plain, int cols)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    if (!file)
        std::exit(1);
    const int rows = 2;
    std::vector<Pixel> row(static_cast<std::size_t>(cols));
    pnm_write_header(file, cols, rows, 200, format, plain);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            row[std::size_t(x)] = Pixel{Sample(x * 70 + y), Sample((200 - x * 50) & 0xFF),
                                        Sample((x + y) % 2 ? 0 : 200)};
        pnm_write_row(file, row.data(), cols, 200, format, plain);
    }
    std::fclose(file);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// The same through the wide writers at a maxval above 255, so that values
// take two bytes in raw form and up to five digits in plain form.
static Bytes written_wide(AnymapFormat format, int plain, int cols, WideSample maxval)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    if (!file)
        std::exit(1);
    const int rows = 2;
    std::vector<WidePixel> row(static_cast<std::size_t>(cols));
    pnm_write_header_wide(file, cols, rows, maxval, format, plain);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            row[std::size_t(x)] =
                WidePixel{WideSample((x * 997 + y) % (maxval + 1)), WideSample(maxval - x),
                          WideSample((x + y) % 3 ? maxval - (x * 997) % (maxval / 2) : 0)};
        pnm_write_row_wide(file, row.data(), cols, maxval, format, plain);
    }
    std::fclose(file);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Seeds of the wide calls (option bit 5): raw and plain graymaps and
// pixmaps above a byte, through their own layer and the any-kind one, and
// raw bitmaps through the any-kind layer, whose wide reader spreads the
// packed bytes itself; 37 columns fill one 32-pixel block and end inside a
// byte.
static void write_wide_anymap_seeds(const fs::path& dir)
{
    struct Wide {
        const char* name;
        AnymapFormat format;
        int plain, cols;
        WideSample maxval;
        unsigned options;
    };
    const Wide wides[] = {
        {"graymap-wide-raw", pgm_plain_format, 0, 11, 1000, 0x22},
        {"graymap-wide-raw", pgm_plain_format, 0, 11, 65535, 0x20},
        {"graymap-wide-plain", pgm_plain_format, 1, 11, 65535, 0x2a},
        {"pixmap-wide-raw", ppm_plain_format, 0, 11, 65535, 0x21},
        {"pixmap-wide-raw", ppm_plain_format, 0, 11, 4095, 0x24},
        {"pixmap-wide-plain", ppm_plain_format, 1, 11, 65535, 0x2d},
        {"bitmap-wide-raw", pbm_plain_format, 0, 11, 65535, 0x20},
        {"bitmap-wide-raw-37-columns", pbm_plain_format, 0, 37, 65535, 0x24},
        {"bitmap-wide-plain", pbm_plain_format, 1, 11, 65535, 0x28},
    };
    for (const Wide& wide : wides)
        write_file(dir / (std::string(wide.name) + "-x" + hex(wide.options)),
                   static_cast<unsigned char>(wide.options),
                   written_wide(wide.format, wide.plain, wide.cols, wide.maxval));
}

// Reader seeds, behind the option byte of the layer that reads them, of
// the any-kind whole-image path in plain form, and of the layer's own
// path through the whole-stream reader.
static void write_anymap_seeds(const fs::path& dir)
{
    struct Kind {
        const char* name;
        AnymapFormat format;
        unsigned layer;
    };
    const Kind kinds[] = {{"bitmap", pbm_plain_format, 3},
                          {"graymap", pgm_plain_format, 2},
                          {"pixmap", ppm_plain_format, 1}};
    for (const Kind& kind : kinds) {
        for (int plain = 0; plain < 2; ++plain) {
            const std::string name = std::string(kind.name) + (plain ? "-plain" : "-raw");
            // Eleven columns: a bitmap row that ends inside a byte.
            const Bytes bytes = written(kind.format, plain, 11);
            write_file(dir / (name + "-x" + hex(kind.layer)), static_cast<unsigned char>(kind.layer),
                       bytes);
            write_file(dir / (name + "-x0c"), 0x0c, bytes);
            const unsigned whole_stream = 0x10u | kind.layer;
            write_file(dir / (name + "-x" + hex(whole_stream)),
                       static_cast<unsigned char>(whole_stream), bytes);
        }
    }
    struct Hand {
        const char* name;
        std::string text;
        unsigned options;
    };
    const Hand hands[] = {
        {"graymap-comments", "P2\n# made by hand\n3 2\n# depth\n255\n0 128 255\n1 2 3\n", 0x02},
        {"bitmap-digits-run-together", "P1\n4 2\n0110\n01 10\n", 0x03},
        {"bitmap-raw-10-columns", std::string("P4\n10 2\n\x80\x7f\x40\xff", 12), 0x00},
        {"graymap-comment-ends-header", "P5 3 1 255#comment\n\x01\x02\x03", 0x06},
        {"pixmap-carriage-returns", "P6\r\n2 1\r\n255\r\nabcdef", 0x01},
        {"pixmap-plain-above-maxval", "P3\n1 1\n0\n300 0 7\n", 0x09},
        {"graymap-no-columns", "P5\n0 5\n255\n", 0x04},
        {"graymap-magic-runs-into-width", "P23 1\n7\n5 6 7\n", 0x0a},
        {"bitmap-as-pixmap", "P1 2 2 1 0 0 1", 0x01},
    };
    for (const Hand& hand : hands)
        write_file(dir / (std::string(hand.name) + "-x" + hex(hand.options)),
                   static_cast<unsigned char>(hand.options), to_bytes(hand.text));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 1;
    }
    const fs::path root = argv[1];
    fs::create_directories(root / "png2anymap");
    fs::create_directories(root / "anymap");
    write_converter_seeds(root / "png2anymap");
    write_anymap_seeds(root / "anymap");
    write_wide_anymap_seeds(root / "anymap");
    fs::create_directories(root / "inflate");
    write_inflate_seeds(root / "inflate");
    return 0;
}
