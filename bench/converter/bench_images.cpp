// Writes the converter benchmark's images: large photo-like PNGs (smooth
// structure with object edges and a fine grain, so that they compress as a
// photograph does), the same scene at 640 x 480, and small icons with
// anti-aliased alpha edges and a soft shadow. Every pixel comes from a
// fixed-seed hash, so each run writes the same files.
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

constexpr std::uint32_t large_width = 6000;
constexpr std::uint32_t large_height = 4000;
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

static void noise_row(std::uint32_t y, std::uint32_t width, std::uint32_t field,
                      const Octave* octaves, std::size_t octave_count, float* out)
{
    std::fill(out, out + width, 0.0f);
    float total = 0.0f;
    std::vector<float> column;
    for (std::size_t o = 0; o < octave_count; ++o) {
        const std::uint32_t cell = octaves[o].cell;
        const float amplitude = octaves[o].amplitude;
        const std::uint32_t field_o = field * 64u + static_cast<std::uint32_t>(o);
        const std::uint32_t iy = y / cell;
        const float fy = smooth(static_cast<float>(y % cell) / static_cast<float>(cell));
        const std::uint32_t columns = width / cell + 2;
        column.resize(columns);
        for (std::uint32_t ix = 0; ix < columns; ++ix) {
            const float top = unit_hash(ix, iy, field_o);
            const float bottom = unit_hash(ix, iy + 1, field_o);
            column[ix] = top + (bottom - top) * fy;
        }
        const float inverse_cell = 1.0f / static_cast<float>(cell);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t ix = x / cell;
            const float fx = smooth(static_cast<float>(x % cell) * inverse_cell);
            const float left = column[ix];
            out[x] += amplitude * (left + (column[ix + 1] - left) * fx);
        }
        total += amplitude;
    }
    for (std::uint32_t x = 0; x < width; ++x)
        out[x] /= total;
}

// One row of the scene, every value in 0..1: colour, luma and a matte.
struct SceneRow {
    std::vector<float> red, green, blue, luma, alpha;
    explicit SceneRow(std::uint32_t width)
        : red(width), green(width), blue(width), luma(width), alpha(width) {}
};

static float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

static void scene_row(std::uint32_t y, std::uint32_t width, SceneRow& row)
{
    static const Octave detail[] = {
        {1024, 1.0f}, {512, 0.62f}, {256, 0.40f}, {128, 0.26f}, {64, 0.17f},
        {32, 0.11f},  {16, 0.075f}, {8, 0.05f},   {4, 0.035f},  {2, 0.02f}};
    static const Octave broad[] = {{1024, 1.0f}, {512, 0.6f}, {256, 0.35f}, {128, 0.2f}};
    static const Octave shapes[] = {{256, 1.0f}, {128, 0.5f}, {64, 0.25f}, {32, 0.1f}};
    std::vector<float> lum(width), lum2(width), chroma1(width), chroma2(width),
        shape(width), matte(width);
    noise_row(y, width, 1, detail, std::size(detail), lum.data());
    noise_row(y, width, 2, detail, std::size(detail), lum2.data());
    noise_row(y, width, 3, broad, std::size(broad), chroma1.data());
    noise_row(y, width, 4, broad, std::size(broad), chroma2.data());
    noise_row(y, width, 5, shapes, std::size(shapes), shape.data());
    noise_row(y, width, 6, broad, std::size(broad), matte.data());
    for (std::uint32_t x = 0; x < width; ++x) {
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

// An icon as drawn by a vector renderer: a soft drop shadow, a rounded body
// with a ring inside and a round badge over one corner, every border
// anti-aliased from its signed distance, so that the alpha channel is 0 or 1
// over most of the picture and takes every value in between along the edges
// and in the shadow. Colours are straight (not premultiplied) and black where
// the icon is clear, as icon editors save them.
struct IconPixel {
    float red, green, blue, alpha;
    int layer;  // which layer is on top: 0 shadow, 1 body, 2 badge
};

static float rounded_box_distance(float x, float y, float cx, float cy, float half,
                                  float radius)
{
    const float qx = std::abs(x - cx) - half + radius;
    const float qy = std::abs(y - cy) - half + radius;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

static IconPixel icon_pixel(std::uint32_t px, std::uint32_t py, std::uint32_t size)
{
    const float s = static_cast<float>(size);
    const float x = static_cast<float>(px) + 0.5f, y = static_cast<float>(py) + 0.5f;
    // Distances are in pixels, so the edge ramp is one pixel wide at any size.
    const float body = rounded_box_distance(x, y, 0.46f * s, 0.44f * s, 0.36f * s, 0.12f * s);
    const float shadow_body =
        rounded_box_distance(x, y, 0.50f * s, 0.50f * s, 0.36f * s, 0.12f * s);
    const float badge = std::hypot(x - 0.72f * s, y - 0.72f * s) - 0.20f * s;
    const float ring =
        std::abs(std::hypot(x - 0.42f * s, y - 0.40f * s) - 0.18f * s) - 0.035f * s;
    const float body_cover = clamp01(0.5f - body);
    const float badge_cover = clamp01(0.5f - badge);
    const float ring_cover = clamp01(0.5f - ring);
    // The shadow fades out over a tenth of the icon's size.
    const float shadow = 0.5f * smooth(clamp01(0.5f - shadow_body / (0.08f * s)));

    const float t = y / s;
    const float body_red = 0.15f + 0.15f * t, body_green = 0.55f - 0.25f * t,
                body_blue = 0.92f - 0.22f * t;
    const float red_body = body_red + (0.96f - body_red) * ring_cover;
    const float green_body = body_green + (0.95f - body_green) * ring_cover;
    const float blue_body = body_blue + (0.88f - body_blue) * ring_cover;
    // The badge has a highlight towards its upper left.
    const float glow = clamp01(1.0f - std::hypot(x - 0.66f * s, y - 0.64f * s) / (0.2f * s));
    const float badge_red = 0.82f + 0.16f * glow, badge_green = 0.22f + 0.40f * glow,
                badge_blue = 0.10f + 0.30f * glow;

    // "Over" on premultiplied colour, layer by layer.
    float red = 0.0f, green = 0.0f, blue = 0.0f, alpha = shadow;
    red = red_body * body_cover + red * (1.0f - body_cover);
    green = green_body * body_cover + green * (1.0f - body_cover);
    blue = blue_body * body_cover + blue * (1.0f - body_cover);
    alpha = body_cover + alpha * (1.0f - body_cover);
    red = badge_red * badge_cover + red * (1.0f - badge_cover);
    green = badge_green * badge_cover + green * (1.0f - badge_cover);
    blue = badge_blue * badge_cover + blue * (1.0f - badge_cover);
    alpha = badge_cover + alpha * (1.0f - badge_cover);

    IconPixel p{};
    if (alpha > 0.0f) {
        p.red = clamp01(red / alpha);
        p.green = clamp01(green / alpha);
        p.blue = clamp01(blue / alpha);
    }
    p.alpha = alpha;
    p.layer = badge_cover > 0.0f ? 2 : body_cover > 0.0f ? 1 : 0;
    return p;
}

// The icon's palette: entry 0 clear, then for each layer (shadow, body,
// badge) a colour at 15 alpha levels between clear and opaque, then a
// 7 x 6 x 5 cube of opaque colours. The tRNS table covers only the first 46
// entries, as a quantiser that sorts translucent entries first writes it.
constexpr int icon_levels = 16;
constexpr int icon_translucent = 1 + 3 * (icon_levels - 1);
constexpr int icon_reds = 7, icon_greens = 6, icon_blues = 5;
static_assert(icon_translucent + icon_reds * icon_greens * icon_blues == 256);

static png_byte icon_index(const IconPixel& p, std::uint32_t x, std::uint32_t y)
{
    const int level = dither_level(p.alpha, icon_levels + 1, x, y);
    if (level == 0)
        return 0;
    if (level < icon_levels)
        return static_cast<png_byte>(1 + p.layer * (icon_levels - 1) + level - 1);
    const int r = dither_level(p.red, icon_reds, x, y);
    const int g = dither_level(p.green, icon_greens, x + 3, y + 5);
    const int b = dither_level(p.blue, icon_blues, x + 6, y + 2);
    return static_cast<png_byte>(icon_translucent + (r * icon_greens + g) * icon_blues + b);
}

static void set_icon_palette(png_structp png, png_infop info)
{
    static const png_color layer_colours[3] = {{0, 0, 0}, {46, 107, 209}, {214, 77, 38}};
    png_color palette[256];
    png_byte alpha[icon_translucent];
    palette[0] = {0, 0, 0};
    alpha[0] = 0;
    for (int layer = 0; layer < 3; ++layer)
        for (int level = 1; level < icon_levels; ++level) {
            const int i = 1 + layer * (icon_levels - 1) + level - 1;
            palette[i] = layer_colours[layer];
            alpha[i] = static_cast<png_byte>(level * 255 / icon_levels);
        }
    for (int i = icon_translucent; i < 256; ++i) {
        const int c = i - icon_translucent;
        const int r = c / (icon_greens * icon_blues);
        const int g = (c / icon_blues) % icon_greens;
        const int b = c % icon_blues;
        palette[i].red = static_cast<png_byte>(r * 255 / (icon_reds - 1));
        palette[i].green = static_cast<png_byte>(g * 255 / (icon_greens - 1));
        palette[i].blue = static_cast<png_byte>(b * 255 / (icon_blues - 1));
    }
    png_set_PLTE(png, info, palette, 256);
    png_set_tRNS(png, info, alpha, icon_translucent, nullptr);
}

enum class Kind {
    Rgb8, Rgba8, Gray8, Palette8, Rgb16, Rgba16, Gray1, Rgb8Adam7,
    IconRgba8, IconPalette8, IconGrayAlpha8, IconRgba16
};

struct ImageDef { const char* name; Kind kind; std::uint32_t width, height; };
static const ImageDef image_defs[] = {
    {"rgb8", Kind::Rgb8, large_width, large_height},
    {"rgba8", Kind::Rgba8, large_width, large_height},
    {"gray8", Kind::Gray8, large_width, large_height},
    {"palette8", Kind::Palette8, large_width, large_height},
    {"rgb16", Kind::Rgb16, large_width, large_height},
    {"rgba16", Kind::Rgba16, large_width, large_height},
    {"gray1", Kind::Gray1, large_width, large_height},
    {"rgb8-adam7", Kind::Rgb8Adam7, large_width, large_height},
    // Sizes people convert in bulk, one process per file.
    {"icon48-rgba8", Kind::IconRgba8, 48, 48},
    {"icon48-palette8", Kind::IconPalette8, 48, 48},
    {"icon48-graya8", Kind::IconGrayAlpha8, 48, 48},
    {"icon48-rgba16", Kind::IconRgba16, 48, 48},
    {"icon256-rgba8", Kind::IconRgba8, 256, 256},
    {"icon256-palette8", Kind::IconPalette8, 256, 256},
    {"icon256-graya8", Kind::IconGrayAlpha8, 256, 256},
    {"icon256-rgba16", Kind::IconRgba16, 256, 256},
    {"photo640-rgb8", Kind::Rgb8, 640, 480},
    {"photo640-rgba8", Kind::Rgba8, 640, 480},
    // The scale benchmark's: 96 and 384 megapixels, and 900 million gray
    // samples, more than a 600 MB address space holds.
    {"scale96-rgb8", Kind::Rgb8, 12000, 8000},
    {"scale384-rgb8", Kind::Rgb8, 24000, 16000},
    {"scale900-gray8", Kind::Gray8, 30000, 30000}};

static bool is_icon(Kind kind)
{
    return kind == Kind::IconRgba8 || kind == Kind::IconPalette8 ||
           kind == Kind::IconGrayAlpha8 || kind == Kind::IconRgba16;
}

[[noreturn]] static void on_png_error(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "bench_images: libpng error: %s\n", message);
    std::exit(1);
}

static void on_png_warning(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "bench_images: libpng warning: %s\n", message);
}

static std::size_t row_bytes(Kind kind, std::uint32_t width)
{
    switch (kind) {
    case Kind::Rgb8: case Kind::Rgb8Adam7: return width * 3;
    case Kind::Rgba8: case Kind::IconRgba8: return width * 4;
    case Kind::Gray8: case Kind::Palette8: case Kind::IconPalette8: return width;
    case Kind::IconGrayAlpha8: return width * 2;
    case Kind::Rgb16: return width * 6;
    case Kind::Rgba16: case Kind::IconRgba16: return width * 8;
    case Kind::Gray1: return (width + 7) / 8;
    }
    return 0;
}

static void put16(png_byte* out, std::uint16_t v)
{
    out[0] = static_cast<png_byte>(v >> 8);
    out[1] = static_cast<png_byte>(v & 0xffu);
}

static void fill_icon_row(Kind kind, std::uint32_t size, std::uint32_t y, png_byte* out)
{
    for (std::uint32_t x = 0; x < size; ++x) {
        const IconPixel p = icon_pixel(x, y, size);
        // Rendered icons carry less grain than photographs: a third of a level.
        const float r = grain(x, y, 0) * 0.3f, g = grain(x, y, 1) * 0.3f,
                    b = grain(x, y, 2) * 0.3f;
        const bool clear = p.alpha <= 0.0f;
        switch (kind) {
        case Kind::IconRgba8:
            out[4 * x] = clear ? 0 : to8(p.red, r);
            out[4 * x + 1] = clear ? 0 : to8(p.green, g);
            out[4 * x + 2] = clear ? 0 : to8(p.blue, b);
            out[4 * x + 3] = to8(p.alpha, 0.0f);
            break;
        case Kind::IconGrayAlpha8:
            out[2 * x] = clear ? 0 : to8(0.299f * p.red + 0.587f * p.green + 0.114f * p.blue, r);
            out[2 * x + 1] = to8(p.alpha, 0.0f);
            break;
        case Kind::IconRgba16:
            put16(out + 8 * x, clear ? 0 : to16(p.red, r));
            put16(out + 8 * x + 2, clear ? 0 : to16(p.green, g));
            put16(out + 8 * x + 4, clear ? 0 : to16(p.blue, b));
            put16(out + 8 * x + 6, to16(p.alpha, 0.0f));
            break;
        case Kind::IconPalette8:
            out[x] = icon_index(p, x, y);
            break;
        default:
            break;
        }
    }
}

static void fill_row(Kind kind, std::uint32_t width, std::uint32_t y, const SceneRow& s,
                     png_byte* out)
{
    switch (kind) {
    case Kind::Rgb8: case Kind::Rgb8Adam7:
        for (std::uint32_t x = 0; x < width; ++x) {
            out[3 * x] = to8(s.red[x], grain(x, y, 0));
            out[3 * x + 1] = to8(s.green[x], grain(x, y, 1));
            out[3 * x + 2] = to8(s.blue[x], grain(x, y, 2));
        }
        break;
    case Kind::Rgba8:
        for (std::uint32_t x = 0; x < width; ++x) {
            out[4 * x] = to8(s.red[x], grain(x, y, 0));
            out[4 * x + 1] = to8(s.green[x], grain(x, y, 1));
            out[4 * x + 2] = to8(s.blue[x], grain(x, y, 2));
            out[4 * x + 3] = to8(s.alpha[x], 0.0f);
        }
        break;
    case Kind::Gray8:
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = to8(s.luma[x], grain(x, y, 0));
        break;
    case Kind::Palette8:
        for (std::uint32_t x = 0; x < width; ++x) {
            const int r = dither_level(s.red[x], palette_reds, x, y);
            const int g = dither_level(s.green[x], palette_greens, x + 3, y + 5);
            const int b = dither_level(s.blue[x], palette_blues, x + 6, y + 2);
            out[x] = static_cast<png_byte>((r * palette_greens + g) * palette_blues + b);
        }
        break;
    case Kind::Rgb16:
        for (std::uint32_t x = 0; x < width; ++x) {
            put16(out + 6 * x, to16(s.red[x], grain(x, y, 0)));
            put16(out + 6 * x + 2, to16(s.green[x], grain(x, y, 1)));
            put16(out + 6 * x + 4, to16(s.blue[x], grain(x, y, 2)));
        }
        break;
    case Kind::Rgba16:
        // The matte has no grain, so it runs through every 16-bit level.
        for (std::uint32_t x = 0; x < width; ++x) {
            put16(out + 8 * x, to16(s.red[x], grain(x, y, 0)));
            put16(out + 8 * x + 2, to16(s.green[x], grain(x, y, 1)));
            put16(out + 8 * x + 4, to16(s.blue[x], grain(x, y, 2)));
            put16(out + 8 * x + 6, to16(s.alpha[x], 0.0f));
        }
        break;
    case Kind::Gray1:
        std::memset(out, 0, row_bytes(kind, width));
        for (std::uint32_t x = 0; x < width; ++x)
            if (dither_level(s.luma[x], 2, x, y) != 0)
                out[x / 8] = static_cast<png_byte>(out[x / 8] | (0x80u >> (x % 8)));
        break;
    default:
        fill_icon_row(kind, width, y, out);
        break;
    }
}

static void set_header(png_structp png, png_infop info, const ImageDef& def)
{
    int depth = 8, colour = PNG_COLOR_TYPE_RGB;
    int interlace = PNG_INTERLACE_NONE;
    switch (def.kind) {
    case Kind::Rgb8: break;
    case Kind::Rgb8Adam7: interlace = PNG_INTERLACE_ADAM7; break;
    case Kind::Rgba8: case Kind::IconRgba8: colour = PNG_COLOR_TYPE_RGB_ALPHA; break;
    case Kind::Gray8: colour = PNG_COLOR_TYPE_GRAY; break;
    case Kind::Palette8: case Kind::IconPalette8: colour = PNG_COLOR_TYPE_PALETTE; break;
    case Kind::IconGrayAlpha8: colour = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case Kind::Rgb16: depth = 16; break;
    case Kind::Rgba16: case Kind::IconRgba16:
        depth = 16;
        colour = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case Kind::Gray1: colour = PNG_COLOR_TYPE_GRAY; depth = 1; break;
    }
    png_set_IHDR(png, info, def.width, def.height, depth, colour, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (def.kind == Kind::IconPalette8) {
        set_icon_palette(png, info);
        return;
    }
    if (def.kind != Kind::Palette8)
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
    set_header(png, info, def);
    png_write_info(png, info);

    const std::size_t bytes = row_bytes(def.kind, def.width);
    // Icons need no scene; a row of one pixel keeps the vectors out of the way.
    SceneRow scene(is_icon(def.kind) ? 1 : def.width);
    if (def.kind == Kind::Rgb8Adam7) {
        // libpng picks each pass's pixels from full rows, so the whole image
        // is needed at once.
        std::vector<png_byte> image(bytes * def.height);
        std::vector<png_bytep> rows(def.height);
        for (std::uint32_t y = 0; y < def.height; ++y) {
            rows[y] = image.data() + bytes * y;
            scene_row(y, def.width, scene);
            fill_row(def.kind, def.width, y, scene, rows[y]);
        }
        png_write_image(png, rows.data());
    } else {
        std::vector<png_byte> row(bytes);
        for (std::uint32_t y = 0; y < def.height; ++y) {
            if (!is_icon(def.kind))
                scene_row(y, def.width, scene);
            fill_row(def.kind, def.width, y, scene, row.data());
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
