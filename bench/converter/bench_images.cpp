// Writes the converter benchmark's set of large photo-like PNG images: smooth
// structure with object edges and a fine grain, so that they compress as a
// photograph does. Every pixel comes from a fixed-seed hash, so each run
// writes the same files.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

constexpr std::uint32_t image_width = 6000;
constexpr std::uint32_t image_height = 4000;
constexpr std::uint32_t seed = 0x5eed2024u;

// One avalanche hash serves as the lattice of every noise field and as the
// grain; mixing in a field number keeps the fields independent.
static std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t field)
{
    std::uint32_t h = seed ^ (field * 0x9e3779b9u);
    h ^= x * 0x85ebca6bu;
    h = (h ^ (h >> 15)) * 0x2c1b3c6du;
    h ^= y * 0xc2b2ae35u;
    h = (h ^ (h >> 13)) * 0x297a2d39u;
    h ^= h >> 16;
    return h;
}

static float unit_hash(std::uint32_t x, std::uint32_t y, std::uint32_t field)
{
    return static_cast<float>(hash3(x, y, field) >> 8) * (1.0f / 16777216.0f);
}

static float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise of one row: for each octave the two lattice rows around y are
// blended once, so a pixel costs one interpolation per octave. Cell sizes
// halve per octave and amplitudes fall with them, as the spectrum of a
// photograph falls with frequency.
struct Octave { std::uint32_t cell; float amplitude; };

static void noise_row(std::uint32_t y, std::uint32_t field, const Octave* octaves,
               std::size_t octave_count, float* out)
{
    std::fill(out, out + image_width, 0.0f);
    float total = 0.0f;
    std::vector<float> column;
    for (std::size_t o = 0; o < octave_count; ++o) {
        const std::uint32_t cell = octaves[o].cell;
        const float amplitude = octaves[o].amplitude;
        const std::uint32_t field_o = field * 64u + static_cast<std::uint32_t>(o);
        const std::uint32_t iy = y / cell;
        const float fy = smooth(static_cast<float>(y % cell) / static_cast<float>(cell));
        const std::uint32_t columns = image_width / cell + 2;
        column.resize(columns);
        for (std::uint32_t ix = 0; ix < columns; ++ix) {
            const float top = unit_hash(ix, iy, field_o);
            const float bottom = unit_hash(ix, iy + 1, field_o);
            column[ix] = top + (bottom - top) * fy;
        }
        const float inverse_cell = 1.0f / static_cast<float>(cell);
        for (std::uint32_t x = 0; x < image_width; ++x) {
            const std::uint32_t ix = x / cell;
            const float fx = smooth(static_cast<float>(x % cell) * inverse_cell);
            const float left = column[ix];
            out[x] += amplitude * (left + (column[ix + 1] - left) * fx);
        }
        total += amplitude;
    }
    for (std::uint32_t x = 0; x < image_width; ++x)
        out[x] /= total;
}

// One row of the scene, every value in 0..1: colour, luma and a matte.
struct SceneRow {
    std::vector<float> red, green, blue, luma, alpha;
    SceneRow()
        : red(image_width), green(image_width), blue(image_width),
          luma(image_width), alpha(image_width) {}
};

static float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

static void scene_row(std::uint32_t y, SceneRow& row)
{
    static const Octave detail[] = {
        {1024, 1.0f}, {512, 0.62f}, {256, 0.40f}, {128, 0.26f}, {64, 0.17f},
        {32, 0.11f},  {16, 0.075f}, {8, 0.05f},   {4, 0.035f},  {2, 0.02f}};
    static const Octave broad[] = {{1024, 1.0f}, {512, 0.6f}, {256, 0.35f}, {128, 0.2f}};
    static const Octave shapes[] = {{256, 1.0f}, {128, 0.5f}, {64, 0.25f}, {32, 0.1f}};
    std::vector<float> lum(image_width), lum2(image_width), chroma1(image_width),
        chroma2(image_width), shape(image_width), matte(image_width);
    noise_row(y, 1, detail, std::size(detail), lum.data());
    noise_row(y, 2, detail, std::size(detail), lum2.data());
    noise_row(y, 3, broad, std::size(broad), chroma1.data());
    noise_row(y, 4, broad, std::size(broad), chroma2.data());
    noise_row(y, 5, shapes, std::size(shapes), shape.data());
    noise_row(y, 6, broad, std::size(broad), matte.data());
    for (std::uint32_t x = 0; x < image_width; ++x) {
        // A steep curve on a mid-scale field cuts the picture into "objects"
        // with sharp borders; each side has its own texture and tint.
        const float edge = 1.0f / (1.0f + std::exp(-(shape[x] - 0.5f) * 60.0f));
        const float l = (lum[x] - 0.5f) * 2.2f * (1.0f - edge) +
                        (lum2[x] - 0.5f) * 2.6f * edge + 0.5f + (edge - 0.5f) * 0.25f;
        const float c1 = (chroma1[x] - 0.5f) * 1.4f + (edge - 0.5f) * 0.2f;
        const float c2 = (chroma2[x] - 0.5f) * 1.4f - (edge - 0.5f) * 0.15f;
        row.red[x] = clamp01(l + 0.7f * c1);
        row.green[x] = clamp01(l - 0.35f * c1 - 0.3f * c2);
        row.blue[x] = clamp01(l + 0.8f * c2);
        row.luma[x] = clamp01(0.299f * row.red[x] + 0.587f * row.green[x] +
                              0.114f * row.blue[x]);
        // Stretched so that the matte spends a good share of the picture at
        // 0 and at 1 and runs smoothly through every value in between.
        row.alpha[x] = clamp01((matte[x] - 0.5f) * 3.0f + 0.5f);
    }
}

// Sensor grain: a small triangular noise, in units of one 8-bit level.
static float grain(std::uint32_t x, std::uint32_t y, std::uint32_t channel)
{
    const std::uint32_t h = hash3(x, y, 100 + channel);
    const float a = static_cast<float>(h & 0xffffu) * (1.0f / 65536.0f);
    const float b = static_cast<float>(h >> 16) * (1.0f / 65536.0f);
    return (a + b - 1.0f) * 5.0f;
}

static png_byte to8(float v, float noise)
{
    return static_cast<png_byte>(std::lround(std::min(255.0f, std::max(0.0f, v * 255.0f + noise))));
}

static std::uint16_t to16(float v, float noise)
{
    return static_cast<std::uint16_t>(
        std::lround(std::min(65535.0f, std::max(0.0f, v * 65535.0f + noise * 257.0f))));
}

// A 256-entry palette: an 8 x 8 x 4 colour cube, with a partial alpha table
// whose values are spread over the whole range.
constexpr int palette_reds = 8, palette_greens = 8, palette_blues = 4;
constexpr int alpha_entries = 192;

static int bayer8(std::uint32_t x, std::uint32_t y)
{
    // Ordered-dither threshold 0..63 from the bits of x and y interleaved.
    const std::uint32_t a = x & 7u, b = (x ^ y) & 7u;
    const std::uint32_t v = ((b & 1u) << 5) | ((a & 1u) << 4) | ((b & 2u) << 2) |
                            ((a & 2u) << 1) | ((b & 4u) >> 1) | ((a & 4u) >> 2);
    return static_cast<int>(v);
}

static png_byte dither_level(float v, int levels, std::uint32_t x, std::uint32_t y)
{
    const float scaled = v * static_cast<float>(levels - 1) +
                         (static_cast<float>(bayer8(x, y)) + 0.5f) / 64.0f;
    return static_cast<png_byte>(std::min(levels - 1, static_cast<int>(scaled)));
}

enum class Kind { Rgb8, Rgba8, Gray8, Palette8, Rgb16, Gray1, Rgb8Adam7 };

struct ImageDef { const char* name; Kind kind; };
static const ImageDef image_defs[] = {
    {"rgb8", Kind::Rgb8},         {"rgba8", Kind::Rgba8}, {"gray8", Kind::Gray8},
    {"palette8", Kind::Palette8}, {"rgb16", Kind::Rgb16}, {"gray1", Kind::Gray1},
    {"rgb8-adam7", Kind::Rgb8Adam7}};

[[noreturn]] static void on_png_error(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "bench_images: libpng error: %s\n", message);
    std::exit(1);
}

static void on_png_warning(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "bench_images: libpng warning: %s\n", message);
}

static std::size_t row_bytes(Kind kind)
{
    switch (kind) {
    case Kind::Rgb8: case Kind::Rgb8Adam7: return image_width * 3;
    case Kind::Rgba8: return image_width * 4;
    case Kind::Gray8: case Kind::Palette8: return image_width;
    case Kind::Rgb16: return image_width * 6;
    case Kind::Gray1: return (image_width + 7) / 8;
    }
    return 0;
}

static void fill_row(Kind kind, std::uint32_t y, const SceneRow& s, png_byte* out)
{
    switch (kind) {
    case Kind::Rgb8: case Kind::Rgb8Adam7:
        for (std::uint32_t x = 0; x < image_width; ++x) {
            out[3 * x] = to8(s.red[x], grain(x, y, 0));
            out[3 * x + 1] = to8(s.green[x], grain(x, y, 1));
            out[3 * x + 2] = to8(s.blue[x], grain(x, y, 2));
        }
        break;
    case Kind::Rgba8:
        for (std::uint32_t x = 0; x < image_width; ++x) {
            out[4 * x] = to8(s.red[x], grain(x, y, 0));
            out[4 * x + 1] = to8(s.green[x], grain(x, y, 1));
            out[4 * x + 2] = to8(s.blue[x], grain(x, y, 2));
            out[4 * x + 3] = to8(s.alpha[x], 0.0f);
        }
        break;
    case Kind::Gray8:
        for (std::uint32_t x = 0; x < image_width; ++x)
            out[x] = to8(s.luma[x], grain(x, y, 0));
        break;
    case Kind::Palette8:
        for (std::uint32_t x = 0; x < image_width; ++x) {
            const int r = dither_level(s.red[x], palette_reds, x, y);
            const int g = dither_level(s.green[x], palette_greens, x + 3, y + 5);
            const int b = dither_level(s.blue[x], palette_blues, x + 6, y + 2);
            out[x] = static_cast<png_byte>((r * palette_greens + g) * palette_blues + b);
        }
        break;
    case Kind::Rgb16:
        for (std::uint32_t x = 0; x < image_width; ++x) {
            const std::uint16_t v[3] = {to16(s.red[x], grain(x, y, 0)),
                                        to16(s.green[x], grain(x, y, 1)),
                                        to16(s.blue[x], grain(x, y, 2))};
            for (std::uint32_t c = 0; c < 3; ++c) {
                out[6 * x + 2 * c] = static_cast<png_byte>(v[c] >> 8);
                out[6 * x + 2 * c + 1] = static_cast<png_byte>(v[c] & 0xffu);
            }
        }
        break;
    case Kind::Gray1:
        std::memset(out, 0, row_bytes(kind));
        for (std::uint32_t x = 0; x < image_width; ++x)
            if (dither_level(s.luma[x], 2, x, y) != 0)
                out[x / 8] = static_cast<png_byte>(out[x / 8] | (0x80u >> (x % 8)));
        break;
    }
}

static void set_header(png_structp png, png_infop info, Kind kind)
{
    int depth = 8, colour = PNG_COLOR_TYPE_RGB;
    int interlace = PNG_INTERLACE_NONE;
    switch (kind) {
    case Kind::Rgb8: break;
    case Kind::Rgb8Adam7: interlace = PNG_INTERLACE_ADAM7; break;
    case Kind::Rgba8: colour = PNG_COLOR_TYPE_RGB_ALPHA; break;
    case Kind::Gray8: colour = PNG_COLOR_TYPE_GRAY; break;
    case Kind::Palette8: colour = PNG_COLOR_TYPE_PALETTE; break;
    case Kind::Rgb16: depth = 16; break;
    case Kind::Gray1: colour = PNG_COLOR_TYPE_GRAY; depth = 1; break;
    }
    png_set_IHDR(png, info, image_width, image_height, depth, colour, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (kind != Kind::Palette8)
        return;
    png_color palette[256];
    png_byte alpha[alpha_entries];
    for (int i = 0; i < 256; ++i) {
        const int r = i / (palette_greens * palette_blues);
        const int g = (i / palette_blues) % palette_greens;
        const int b = i % palette_blues;
        palette[i].red = static_cast<png_byte>(r * 255 / (palette_reds - 1));
        palette[i].green = static_cast<png_byte>(g * 255 / (palette_greens - 1));
        palette[i].blue = static_cast<png_byte>(b * 255 / (palette_blues - 1));
    }
    // Opaque, clear and everything between, in no order tied to the colour.
    for (int i = 0; i < alpha_entries; ++i)
        alpha[i] = static_cast<png_byte>(i % 8 == 0 ? 255 : i % 8 == 1 ? 0 : (i * 73 + 11) % 256);
    png_set_PLTE(png, info, palette, 256);
    png_set_tRNS(png, info, alpha, alpha_entries, nullptr);
    png_color_16 background{};
    background.index = 42;
    png_set_bKGD(png, info, &background);
}

static void write_image(const std::string& dir, const ImageDef& def)
{
    const std::string path = dir + "/" + def.name + ".png";
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        std::perror(partial.c_str());
        std::exit(1);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        std::fprintf(stderr, "bench_images: out of memory\n");
        std::exit(1);
    }
    png_init_io(png, file);
    set_header(png, info, def.kind);
    png_write_info(png, info);

    const std::size_t bytes = row_bytes(def.kind);
    SceneRow scene;
    if (def.kind == Kind::Rgb8Adam7) {
        // libpng picks each pass's pixels from full rows, so the whole image
        // is needed at once.
        std::vector<png_byte> image(bytes * image_height);
        std::vector<png_bytep> rows(image_height);
        for (std::uint32_t y = 0; y < image_height; ++y) {
            rows[y] = image.data() + bytes * y;
            scene_row(y, scene);
            fill_row(def.kind, y, scene, rows[y]);
        }
        png_write_image(png, rows.data());
    } else {
        std::vector<png_byte> row(bytes);
        for (std::uint32_t y = 0; y < image_height; ++y) {
            scene_row(y, scene);
            fill_row(def.kind, y, scene, row.data());
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

[[noreturn]] static void usage()
{
    std::fprintf(stderr, "usage: bench_images [-j JOBS] DIR [NAME...]\nnames:");
    for (const ImageDef& def : image_defs)
        std::fprintf(stderr, " %s", def.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

int main(int argc, char** argv)
{
    unsigned jobs = 4;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-j") == 0) {
        jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[arg + 1])));
        arg += 2;
    }
    if (arg >= argc)
        usage();
    const std::string dir = argv[arg++];
    std::vector<const ImageDef*> wanted;
    for (; arg < argc; ++arg) {
        const ImageDef* found = nullptr;
        for (const ImageDef& def : image_defs)
            if (std::strcmp(def.name, argv[arg]) == 0)
                found = &def;
        if (!found)
            usage();
        wanted.push_back(found);
    }
    if (wanted.empty())
        for (const ImageDef& def : image_defs)
            wanted.push_back(&def);

    // Compression dominates, so the images are written side by side.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::min<std::size_t>(jobs, wanted.size()); ++j)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < wanted.size(); i = next++)
                write_image(dir, *wanted[i]);
        });
    for (std::thread& worker : workers)
        worker.join();
    return 0;
}
