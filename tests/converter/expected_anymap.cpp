// The tests' model of a conversion, written from the converter's rules
// rather than from its code: significant-bit reduction, the scaling of wide
// samples (or, under -wide, keeping them), transparency on stored samples,
// the gamma table, the Mix blend, a -background colour and the anymap
// layout in raw and plain form.
#include "expected_anymap.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#if LDBL_MANT_DIG != 64 && ARITHMETIC_TEST_MPFR
#include <mpfr.h>
#endif

// Everything of an image description that decides the pixels, as the decoder sees it.
struct ModelView {
    // The view borrows: this pointer and the chunk pointers below refer into the caller's recipe,
    // so a view must not outlive it.
    const PngRecipe* recipe = nullptr;
    int channels = 0;
    bool palette = false;
    // Set for palette images too, since colour type 3 contains the bit for 2. Code that treats the
    // two differently has to test palette as well.
    bool has_colour = false;
    bool has_alpha_channel = false;
    const PngTransparency* transparency = nullptr;
    const PngBackground* background = nullptr;
    const PngSignificantBits* bits = nullptr;  // null when absent or invalid
    std::uint32_t gama = 0;                     // 0: no gAMA
    bool partial_alpha = false;                 // palette alpha other than 0 and 255
};

// What plan_of settles before a pixel is looked at. The shifts and scales describe the way from
// stored samples to output, and plan holds the format digit and maxval that the header and layout
// depend on.
struct ModelPlan {
    ExpectedPlan plan;
    bool wide = false;
    bool reduced = false;
    unsigned palette_shift = 0;
    unsigned shift[4] = {0, 0, 0, 0};   // per channel, in PNG order
    unsigned scale[4] = {0, 0, 0, 0};   // per channel, 2^bits - 1 after the shift
    bool has_colour_word = false;       // a -background colour replaces bKGD
    unsigned colour_word[3] = {0, 0, 0};  // that colour on the output scale
};

static bool before(PngPlace place)
{
    // A chunk placed after the image data counts as absent, because view_of takes chunks only when
    // this holds.
    return place == PngPlace::BeforeImage;
}

static unsigned ones(unsigned bits)
{
    // The largest value of a sample with that many bits, so 5 gives 31. From 16 bits up the result
    // stays at 65535.
    return bits >= 16 ? 65535u : (1u << bits) - 1u;
}

// The significant-bit count of each channel in PNG order.
static unsigned channel_bits(const ModelView& v, int channel)
{
    // The caller must have checked that bits is not null. For a palette the channels 0 to 2 mean
    // red, green and blue of the entries, not the single index channel.
    const PngSignificantBits& b = *v.bits;
    if (!v.has_colour)
        return channel == 0 ? b.gray : b.alpha;
    const std::uint8_t counts[4] = {b.red, b.green, b.blue, b.alpha};
    return counts[channel];
}

// Boils the recipe down to what a decoder would act on. Chunks that come too late, transparency
// beside a full alpha channel and unusable significant-bit counts are dropped here, so later code
// need only test for null or zero.
static ModelView view_of(const PngRecipe& recipe)
{
    ModelView v;
    v.recipe = &recipe;
    v.channels = png_fixture_channels(recipe.color_type);
    if (v.channels == 0)
        throw std::runtime_error("model: unknown colour type");
    v.palette = recipe.color_type == 3;
    v.has_colour = (recipe.color_type & 2) != 0;
    v.has_alpha_channel = (recipe.color_type & 4) != 0;
    if (recipe.transparency && before(recipe.transparency->place) && !v.has_alpha_channel)
        v.transparency = &*recipe.transparency;
    if (recipe.background && before(recipe.background->place))
        v.background = &*recipe.background;
    if (recipe.gamma && before(recipe.gamma->place))
        v.gama = recipe.gamma->value;
    if (recipe.significant_bits && before(recipe.significant_bits->place)) {
        v.bits = &*recipe.significant_bits;
        // A count of 0 or above the sample depth makes the chunk unusable.
        const unsigned depth = v.palette ? 8u : unsigned(recipe.bit_depth);
        // Palette counts describe the 8-bit entries, so three colour counts are checked against 8
        // whatever the index depth. Other images have their stored channels checked, alpha
        // included.
        const int counted = v.palette ? 3 : v.channels;
        for (int c = 0; c < counted; ++c) {
            const unsigned n = channel_bits(v, c);
            if (n == 0 || n > depth)
                v.bits = nullptr;
            // Leaving at once matters: another round would call channel_bits, which dereferences
            // the pointer just cleared.
            if (v.bits == nullptr)
                break;
        }
    }
    // The listed alpha values decide this, whether or not a pixel uses them. One entry of 128 is
    // enough to turn off reduction under Mix and to make an Extract image a graymap.
    if (v.palette && v.transparency)
        for (std::uint8_t a : v.transparency->alpha)
            if (a != 0 && a != 255)
                v.partial_alpha = true;
    return v;
}

// The largest maxval of the output: without -wide samples are cut to 8 bits.
static unsigned limited(unsigned bits, bool wide)
{
    return wide ? ones(bits) : std::min(ones(bits), 255u);
}

// Order matters here. Maxval has to be final before the format is chosen, because Extract tests it
// for 1, and before the background colour is scaled to it.
static ModelPlan plan_of(const ModelView& v, const ModelOptions& options)
{
    const PngRecipe& recipe = *v.recipe;
    const AlphaHandling mode = options.mode;
    ModelPlan p;
    p.wide = options.wide;
    const unsigned depth = unsigned(recipe.bit_depth);
    unsigned maxval = v.palette ? 255u : limited(depth, options.wide);

    if (v.bits != nullptr) {
        const PngSignificantBits& b = *v.bits;
        // One maxval serves the three colours, so colour counts reduce the image only when they
        // agree. Counts of 5, 6, 5 leave bits at 0 and the full depth stands.
        const bool equal = b.red == b.green && b.green == b.blue;
        unsigned bits = 0;
        switch (mode) {
        case AlphaHandling::Ignore:
            if (!v.has_colour)
                bits = b.gray;
            else if (equal)
                bits = b.red;
            break;
        case AlphaHandling::Mix:
            // With real alpha the samples keep their full depth. The blend divides alpha by the
            // same maxval the samples use, so both must stay on one scale.
            if (v.has_alpha_channel || (v.palette && v.partial_alpha))
                break;
            if (!v.has_colour)
                bits = b.gray;
            else if (equal)
                bits = b.red;
            break;
        case AlphaHandling::Extract:
            // Only the alpha count matters when alpha is the output. A palette has no alpha
            // channel and so is never reduced in this mode.
            if (v.has_alpha_channel)
                bits = b.alpha;
            break;
        }
        if (bits != 0) {
            p.reduced = true;
            maxval = limited(bits, options.wide);
        }
    }
    // Channels are shifted by their own counts even though one count set maxval. With depth 8 and
    // 5 significant bits the shift is 3 and the scale 31, so a stored 200 becomes 25.
    for (int c = 0; c < v.channels; ++c) {
        if (p.reduced && !v.palette) {
            const unsigned n = channel_bits(v, c);
            p.shift[c] = depth - n;
            p.scale[c] = ones(n);
        } else {
            p.scale[c] = v.palette ? 255u : ones(depth);
        }
    }
    // A palette is reduced only when the three counts are equal, so red speaks for the others. A
    // count of 5 gives shift 3, which takes an entry of 255 to 31.
    if (p.reduced && v.palette)
        p.palette_shift = 8u - v.bits->red;

    char kind = '6';
    switch (mode) {
    case AlphaHandling::Extract:
        // Without an alpha channel or partial palette alpha, pixels are either transparent or
        // opaque, and a bitmap is enough even though maxval may be 255.
        if (v.has_alpha_channel)
            kind = maxval == 1 ? '4' : '5';
        else
            kind = v.partial_alpha ? '5' : '4';
        break;
    case AlphaHandling::Ignore:
    case AlphaHandling::Mix:
        if (!v.has_colour) {
            // The stored depth decides, not maxval: an 8-bit gray image reduced to one significant
            // bit is still a graymap, with maxval 1.
            kind = depth == 1 ? '4' : '5';
        } else if (v.palette) {
            kind = '5';
            // One entry that is not gray makes the output a pixmap, even if no pixel refers to it.
            for (const PngRgb8& e : recipe.palette)
                if (e.red != e.green || e.green != e.blue)
                    kind = '6';
        } else {
            kind = '6';
        }
        break;
    }

    // The background option has no effect outside Mix, so a malformed colour there raises no
    // error.
    if (mode == AlphaHandling::Mix && !options.background.empty()) {
        BackgroundWord word;
        if (!parse_background_word(options.background, word))
            throw std::runtime_error("model: no colour in '" + options.background + "'");
        p.has_colour_word = true;
        for (int c = 0; c < 3; ++c)
            p.colour_word[c] = expected_background_component(word.component[c], word.digits, maxval);
        // A coloured background shows through transparent gray pixels only
        // in a pixmap; without transparency nothing of it shows.
        const bool gray_of_it = p.colour_word[0] == p.colour_word[1] &&
                                p.colour_word[1] == p.colour_word[2];
        // For a palette or a transparent colour it is enough that the chunk was accepted. Whether
        // some pixel is in fact transparent is not looked at.
        const bool transparency = v.has_alpha_channel || v.transparency != nullptr;
        if ((kind == '4' || kind == '5') && transparency && !gray_of_it)
            kind = '6';
    }
    p.plan = {kind, maxval};
    return p;
}

ExpectedPlan expected_plan(const PngRecipe& recipe, const ModelOptions& options)
{
    return plan_of(view_of(recipe), options).plan;
}

// Shorthand that leaves the options other than mode at their defaults.
ExpectedPlan expected_plan(const PngRecipe& recipe, AlphaHandling mode)
{
    return expected_plan(recipe, ModelOptions{.mode = mode});
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts # followed by six or twelve hex digits, in either case. On a bad digit it returns false
// with colour already partly written, so callers must use the result only on true.
bool parse_background_word(const std::string& word, BackgroundWord& colour)
{
    if (word.size() != 7 && word.size() != 13)
        return false;
    if (word[0] != '#')
        return false;
    colour.digits = unsigned(word.size() - 1) / 3;
    for (unsigned c = 0; c < 3; ++c) {
        unsigned value = 0;
        for (unsigned d = 0; d < colour.digits; ++d) {
            // The first digit of a component follows the # and the components before it. In
            // #ff8000 the green digits sit at positions 3 and 4 and give 8 * 16 + 0 = 128.
            const int digit = hex_digit(word[1 + c * colour.digits + d]);
            if (digit < 0)
                return false;
            value = value * 16u + unsigned(digit);
        }
        colour.component[c] = value;
    }
    return true;
}

// Rescales a component with rounding to nearest, by adding half the divisor first. For component
// 128, two digits and maxval 31 this is (3968 + 127) / 255 = 16. A digits value other than 2 is
// taken as four.
unsigned expected_background_component(unsigned component, unsigned digits, unsigned maxval)
{
    const unsigned long long top = digits == 2 ? 255u : 65535u;
    return unsigned((component * static_cast<unsigned long long>(maxval) + top / 2) / top);
}

// A stored sample brought to the output scale of its channel.
static unsigned to_output(const ModelPlan& p, int channel, unsigned stored)
{
    // The shift comes first, because the scale is the largest value after it.
    unsigned v = stored >> p.shift[channel];
    const unsigned m = p.scale[channel];
    // Wide samples are rounded to nearest on the way to 255: 32768 of 65535 gives 8388607 / 65535
    // = 128. Scales up to 255 already match the output and pass unchanged.
    if (m > 255 && !p.wide)
        v = (v * 255u + m / 2u) / m;
    return v;
}

#if LDBL_MANT_DIG == 64

// long double is the x87 format here: the rules' own precision.
static double total_gamma_model(std::uint32_t gama, float display_gamma)
{
    if (gama != 0) {
        // Narrowing to float before the product is part of the result. Keeping the double would
        // shift the exponent slightly, and a truncated table entry could then differ by one.
        const float image_gamma = static_cast<float>(gama / 100000.0);
        return static_cast<double>(
            1.0L / (static_cast<long double>(image_gamma) * static_cast<long double>(display_gamma)));
    }
    return static_cast<double>(1.0L / static_cast<long double>(display_gamma));
}

static double gamma_base_model(unsigned i, unsigned maxval)
{
    // The quotient is rounded to double here because it goes on to std::pow as a double. Maxval
    // must not be 0.
    return static_cast<double>(static_cast<long double>(i) / maxval);
}

static unsigned gamma_scaled_model(double power, unsigned maxval)
{
    // The fraction is cut off, not rounded: 0.999 at maxval 255 is 254.7 and gives 254. A product
    // just below a whole number therefore depends on the precision it is computed in.
    return static_cast<unsigned>(static_cast<long double>(power) * maxval);
}

// Blends by alpha / maxval and truncates only the final sum. With v 200, alpha 128, background 100
// and maxval 255 the parts are 100.39 and 49.80, so the result is 150. At full alpha the
// background term is zero and v comes back unchanged.
unsigned expected_mix(unsigned v, unsigned alpha, unsigned background, unsigned maxval)
{
    const long double m = maxval;
    const long double own = static_cast<long double>(v) * alpha / m;
    const long double rest = (1.0L - static_cast<long double>(alpha) / m) * background;
    return static_cast<unsigned>(own + rest);
}

#elif ARITHMETIC_TEST_MPFR

// Elsewhere MPFR at 64 bits, rounding to nearest, does what the x87 does.
namespace {
// Owns one MPFR number of 64-bit precision and clears it on destruction. Copying is deleted
// because two owners would clear the same storage. The default constructor leaves the value NaN
// until an operation sets it.
struct Extended64 {
    mpfr_t x;
    Extended64() { mpfr_init2(x, 64); }
    explicit Extended64(unsigned long value) : Extended64() { mpfr_set_ui(x, value, MPFR_RNDN); }
    explicit Extended64(double value) : Extended64() { mpfr_set_d(x, value, MPFR_RNDN); }
    ~Extended64() { mpfr_clear(x); }
    Extended64(const Extended64&) = delete;
    Extended64& operator=(const Extended64&) = delete;
};
}  // namespace

static double total_gamma_model(std::uint32_t gama, float display_gamma)
{
    // Widening the float to double is exact, so nothing is rounded before the 64-bit product.
    Extended64 divisor(static_cast<double>(display_gamma));
    if (gama != 0) {
        const Extended64 image(static_cast<double>(static_cast<float>(gama / 100000.0)));
        mpfr_mul(divisor.x, image.x, divisor.x, MPFR_RNDN);
    }
    Extended64 quotient(1ul);
    mpfr_div(quotient.x, quotient.x, divisor.x, MPFR_RNDN);
    return mpfr_get_d(quotient.x, MPFR_RNDN);
}

static double gamma_base_model(unsigned i, unsigned maxval)
{
    Extended64 quotient(static_cast<unsigned long>(i));
    const Extended64 top(static_cast<unsigned long>(maxval));
    mpfr_div(quotient.x, quotient.x, top.x, MPFR_RNDN);
    return mpfr_get_d(quotient.x, MPFR_RNDN);
}

static unsigned gamma_scaled_model(double power, unsigned maxval)
{
    Extended64 product(power);
    const Extended64 top(static_cast<unsigned long>(maxval));
    mpfr_mul(product.x, product.x, top.x, MPFR_RNDN);
    // Rounding toward zero matches the truncating cast of the long double variant.
    return static_cast<unsigned>(mpfr_get_ui(product.x, MPFR_RNDZ));
}

unsigned expected_mix(unsigned v, unsigned alpha, unsigned background, unsigned maxval)
{
    const Extended64 m(static_cast<unsigned long>(maxval));
    // The integer product is exact: two 16-bit values multiply to less than 2^32. The first
    // rounding is the division that follows.
    Extended64 own(static_cast<unsigned long>(v) * alpha);
    mpfr_div(own.x, own.x, m.x, MPFR_RNDN);
    Extended64 rest(static_cast<unsigned long>(alpha));
    mpfr_div(rest.x, rest.x, m.x, MPFR_RNDN);
    // The steps keep the order of the long double expression, subtracting before multiplying by
    // the background. Rearranging them would round differently and could change the truncated
    // result.
    mpfr_ui_sub(rest.x, 1, rest.x, MPFR_RNDN);
    mpfr_mul_ui(rest.x, rest.x, background, MPFR_RNDN);
    mpfr_add(own.x, own.x, rest.x, MPFR_RNDN);
    return static_cast<unsigned>(mpfr_get_ui(own.x, MPFR_RNDZ));
}

#else
#error "the model needs long double with a 64-bit significand, or MPFR"
#endif

// Builds maxval + 1 entries, so a sample on the output scale can be used directly as index. The
// last entry is maxval itself, since 1 to any power is 1. For maxval 255, no gAMA and display
// gamma 2.2, entry 128 is 186.
std::vector<unsigned> expected_gamma_table(unsigned maxval, std::uint32_t gama, float display_gamma)
{
    const double total_gamma = total_gamma_model(gama, display_gamma);
    std::vector<unsigned> table;
    for (unsigned i = 0; i <= maxval; ++i)
        table.push_back(gamma_scaled_model(std::pow(gamma_base_model(i, maxval), total_gamma), maxval));
    return table;
}

// Decimal without leading zeros.
static void put_number(std::string& out, unsigned value)
{
    out += std::to_string(value);
}

// The body in the library's layout. Plain rows book every value as three
// characters whatever its digits, so line breaks depend only on the count:
// 70 digits, 17 gray values or 6 pixels to a line.
static void lay_out_row(std::string& body, const std::vector<std::array<unsigned, 3>>& row,
                        char kind, unsigned maxval, bool plain)
{
    // Bitmaps and graymaps read only the third value of a pixel. For gray images the three are
    // equal, and under Extract that is where the alpha is put.
    if (kind == '4') {
        if (plain) {
            unsigned count = 0;
            for (const auto& out : row) {
                if (count >= 70) {
                    body.push_back('\n');
                    count = 0;
                }
                // Only zero is black; any other value is white, whatever maxval is. Under Extract
                // a fully transparent pixel thus becomes 1.
                body.push_back(out[2] == 0 ? '1' : '0');
                ++count;
            }
            body.push_back('\n');
            return;
        }
        // Eight pixels a byte, first pixel in the top bit, black is 1.
        for (std::size_t i = 0; i < row.size(); i += 8) {
            // Rows start on a fresh byte and unused low bits stay 0. Ten pixels take two bytes,
            // the second using just its top two bits.
            unsigned byte = 0;
            for (std::size_t j = 0; j < 8 && i + j < row.size(); ++j)
                if (row[i + j][2] == 0)
                    byte |= 0x80u >> j;
            body.push_back(static_cast<char>(byte));
        }
        return;
    }
    const int first = kind == '5' ? 2 : 0;
    if (plain) {
        const unsigned gap = kind == '5' ? 1 : 2;
        // A pixel books three values of three characters and the two spaces between them, which
        // makes 11.
        const unsigned booked = kind == '5' ? 3 : 11;
        unsigned count = 0;
        for (const auto& out : row) {
            // The break is tested before a value is added. After n gray values count is 4n - 1, so
            // 16 give 63 and a 17th still fits, while 67 forces a new line. Pixels reach 13n - 2:
            // 63 after five, 76 after six.
            if (count > 64) {
                body.push_back('\n');
                count = 0;
            } else if (count > 0) {
                body.append(gap, ' ');
                count += gap;
            }
            for (int c = first; c < 3; ++c) {
                if (c != first)
                    body.push_back(' ');
                put_number(body, out[std::size_t(c)]);
            }
            count += booked;
        }
        if (count > 0)
            body.push_back('\n');
        return;
    }
    for (const auto& out : row)
        for (int c = first; c < 3; ++c) {
            const unsigned v = out[std::size_t(c)];
            // Above maxval 255 a sample is two bytes, the high one first.
            if (maxval > 255)
                body.push_back(static_cast<char>((v >> 8) & 0xFFu));
            body.push_back(static_cast<char>(v & 0xFFu));
        }
}

// Takes stored samples to the output scale, then through the gamma table and the blend, and lays
// them out row by row. View and plan come first, since the background, the table and the header
// all need the final maxval.
std::string expected_anymap(const PngRecipe& recipe, const ModelOptions& options)
{
    const AlphaHandling mode = options.mode;
    const ModelView v = view_of(recipe);
    const ModelPlan p = plan_of(v, options);
    const unsigned maxval = p.plan.maxval;

    // Background on the output scale of the samples it is blended with.
    unsigned background[3] = {0, 0, 0};
    if (p.has_colour_word) {
        for (int c = 0; c < 3; ++c)
            background[c] = p.colour_word[c];
    } else if (v.background != nullptr) {
        const PngBackground& b = *v.background;
        if (v.palette) {
            // A background index past the palette leaves the background black.
            if (b.index < recipe.palette.size()) {
                const PngRgb8& e = recipe.palette[b.index];
                background[0] = unsigned(e.red) >> p.palette_shift;
                background[1] = unsigned(e.green) >> p.palette_shift;
                background[2] = unsigned(e.blue) >> p.palette_shift;
            }
        } else if (!v.has_colour) {
            background[0] = background[1] = background[2] = to_output(p, 0, b.gray);
        } else {
            background[0] = to_output(p, 0, b.red);
            background[1] = to_output(p, 1, b.green);
            background[2] = to_output(p, 2, b.blue);
        }
    }
    std::vector<unsigned> table;
    // A display gamma of exactly -1 means no correction; the empty table then serves as the flag
    // in the pixel loop.
    if (options.display_gamma != -1.0f)
        table = expected_gamma_table(maxval, v.gama, options.display_gamma);

    std::string body;
    std::vector<std::array<unsigned, 3>> row;
    const std::size_t channels = std::size_t(v.channels);
    for (std::size_t y = 0; y < recipe.height; ++y) {
        row.clear();
        for (std::size_t x = 0; x < recipe.width; ++x) {
            // Samples lie row by row with the channels of a pixel side by side, one element per
            // sample at any bit depth. The recipe must hold width * height * channels of them.
            const std::uint16_t* s = &recipe.samples[(y * recipe.width + x) * channels];
            unsigned rgb[3] = {0, 0, 0};
            unsigned alpha = maxval;
            switch (recipe.color_type) {
            case 0:
                rgb[0] = rgb[1] = rgb[2] = to_output(p, 0, s[0]);
                // The comparison uses the stored sample, before shift and scaling. The 16-bit
                // values 4660 and 4661 both come out as 18, yet only the one named by the chunk is
                // transparent.
                if (v.transparency && s[0] == v.transparency->gray)
                    alpha = 0;
                break;
            case 2:
                for (int c = 0; c < 3; ++c)
                    rgb[c] = to_output(p, c, s[c]);
                if (v.transparency && s[0] == v.transparency->red &&
                    s[1] == v.transparency->green && s[2] == v.transparency->blue)
                    alpha = 0;
                break;
            case 3:
                // An index past the palette is black and opaque.
                if (s[0] < recipe.palette.size()) {
                    const PngRgb8& e = recipe.palette[s[0]];
                    rgb[0] = unsigned(e.red) >> p.palette_shift;
                    rgb[1] = unsigned(e.green) >> p.palette_shift;
                    rgb[2] = unsigned(e.blue) >> p.palette_shift;
                    // Indices beyond the alpha list keep the opaque default set above.
                    if (v.transparency && s[0] < v.transparency->alpha.size()) {
                        alpha = v.transparency->alpha[s[0]];
                        // A reduced palette keeps only 0 and 255 as alpha.
                        if (p.reduced && alpha == 255)
                            alpha = maxval;
                    }
                }
                break;
            case 4:
                rgb[0] = rgb[1] = rgb[2] = to_output(p, 0, s[0]);
                // Alpha is shifted and scaled like a colour sample, so that full alpha becomes
                // maxval.
                alpha = to_output(p, 1, s[1]);
                break;
            case 6:
                for (int c = 0; c < 3; ++c)
                    rgb[c] = to_output(p, c, s[c]);
                alpha = to_output(p, 3, s[3]);
                break;
            default:
                break;
            }
            std::array<unsigned, 3> out = {rgb[0], rgb[1], rgb[2]};
            // Extracted alpha bypasses gamma and blending.
            if (mode == AlphaHandling::Extract) {
                out[0] = out[1] = 0;
                out[2] = alpha;
            } else {
                for (unsigned& c : out) {
                    if (!table.empty()) {
                        // Stops with an error instead of reading past the table, which ends at
                        // maxval.
                        if (c > maxval)
                            throw std::runtime_error("model: sample above maxval");
                        c = table[c];
                    }
                }
                // The blend follows the gamma table, so the background enters with its own value
                // uncorrected. Under Ignore this step is skipped and alpha has no influence.
                if (mode == AlphaHandling::Mix)
                    for (std::size_t c = 0; c < 3; ++c)
                        out[c] = expected_mix(out[c], alpha, background[c], maxval);
            }
            row.push_back(out);
        }
        lay_out_row(body, row, p.plan.kind, maxval, options.plain);
    }
    // The plain formats are numbered three below the raw ones: 4, 5 and 6 become 1, 2 and 3.
    const char digit = options.plain ? char(p.plan.kind - 3) : p.plan.kind;
    std::string header = std::string("P") + digit + "\n" + std::to_string(recipe.width) + " " +
                         std::to_string(recipe.height) + "\n";
    // A bitmap header has no maxval line.
    if (p.plan.kind != '4')
        header += std::to_string(maxval) + "\n";
    return header + body;
}

std::string expected_anymap(const PngRecipe& recipe, AlphaHandling mode, float display_gamma)
{
    return expected_anymap(recipe, ModelOptions{.mode = mode, .display_gamma = display_gamma});
}
