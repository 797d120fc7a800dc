// End-to-end tests of png2anymap: one table of runs, each a command line on
// a PNG fixture written for the case, with the standard output, the lines on
// standard error and the exit status it must give.
#include "expected_anymap.h"
#include "harness.h"
#include "png_decode.h"
#include "png_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- wanted output

// One line wanted on standard error: exact, or a prefix (libpng's own lines,
// whose wording is libpng's) that may have to lack some text.
struct ErrLine {
    // For an exact line this is the whole text, and for a prefix line only its start. The test
    // passes it through expand first, so it may hold @missing or @dir and still match the real
    // scratch path.
    std::string text;
    // When true, line_matches compares only the first text.size() characters, so the rest of the
    // line may be anything. A line shorter than the prefix does not match.
    bool prefix = false;
    // Looked at only when prefix is true, because line_matches returns early for an exact line.
    // Empty means no forbidden text; setting it on an exact line would have no effect.
    std::string absent{};
    // Lets the tables list bare string literals as wanted lines. The std::string constructor would
    // not be enough: a literal inside a braced list of ErrLine would then need two user-defined
    // conversions, one to std::string and one to ErrLine, and the language applies only one.
    ErrLine(const char* line) : text(line) {}
    ErrLine(std::string line) : text(std::move(line)) {}
    ErrLine(std::string start, bool is_prefix, std::string without)
        : text(std::move(start)), prefix(is_prefix), absent(std::move(without))
    {
    }
};

// Builds the prefix form of a wanted line. With the second argument the line must also lack that
// text: starting("png2anymap: ", "usage") accepts a message from the program itself but refuses
// one that mentions usage.
static ErrLine starting(std::string start, std::string without = {})
{
    return ErrLine(std::move(start), true, std::move(without));
}

// The usage text for a run under the default program name. The case program_name_is_basename
// spells out its own copy with another name, so a change to the option list has to be made in both
// places.
static const std::string usage_line =
    "usage:  png2anymap [-verbose] [-gamma value] [-alpha | -mix | -pam] [-background color] [-wide] "
    "[-plain] [-text] [pngfile]";
static const char* const setjmp_line = "png2anymap: setjmp returns error condition";
static const char* const lost_data_line =
    "png2anymap: a file read or write error occurred at some point";

// The five lines wanted from a version run, in order. The second is a prefix, so what follows the
// word Compiled is left open, while the other four must match to the last character.
static std::vector<ErrLine> version_report()
{
    return {"png2anymap: Version: Pixolan 1 March 1994", starting("png2anymap: Compiled "),
            "png2anymap: MSDOS defined", "png2anymap: RASTRIX_RAWBITS defined",
            "png2anymap: RGB_DB=\"/usr/lib/X11/rgb\""};
}

// Nothing at all, exact bytes, or the model's conversion of the fixture.
struct WantOut {
    // Selects how the test builds the wanted standard output. Nothing means the output must be
    // empty, which is a real check: a failed run that had already written a header would not pass.
    enum class How { Nothing, Bytes, Model };
    // Nothing is the default, so a table row that leaves out .out demands an empty standard
    // output. A row for a successful conversion must therefore set .out, or it fails on the first
    // byte written.
    How how = How::Nothing;
    // Used only with How::Bytes, as the complete file, header included. It may hold zero bytes, so
    // it is built and compared as a std::string with a length and not as a C string.
    std::string bytes;
    // Used only with How::Model, where it is handed to expected_anymap together with the recipe
    // that the test encoded. It has to describe the same run as the command line words of the row,
    // since nothing derives one from the other.
    ModelOptions options{};
    WantOut() {}
    WantOut(How kind, std::string file, ModelOptions run)
        : how(kind), bytes(std::move(file)), options(std::move(run))
    {
    }
};

// Computed from the fixture's samples by the model of the conversion.
static WantOut model(AlphaHandling mode = AlphaHandling::Ignore, float gamma = -1.0f)
{
    // The default gamma of -1 stands for no display gamma. That is also how the program is wanted
    // to treat the word -1, so gamma_minus_one_is_none can use a plain model().
    return {WantOut::How::Model, {}, ModelOptions{.mode = mode, .display_gamma = gamma}};
}

static WantOut model(ModelOptions options)
{
    // The overload for runs that set more than mode and gamma. Callers pass a designated list such
    // as {.mode = M, .wide = true}, and the members they leave out keep their defaults in
    // ModelOptions.
    return {WantOut::How::Model, {}, std::move(options)};
}

static WantOut file_of(std::string header, const std::vector<unsigned>& body)
{
    // Appends each value as one byte, so a value above 255 would lose its high bits without
    // notice. Samples that need two bytes go through wide_file instead.
    for (unsigned b : body)
        header.push_back(static_cast<char>(b));
    return {WantOut::How::Bytes, header, ModelOptions{}};
}

// Exactly these bytes: a plain file, written out as text.
static WantOut text_file(std::string file)
{
    // Wraps a finished file as it is. Nothing here depends on the content being text, and
    // wide_file uses it for raw samples as well.
    return {WantOut::How::Bytes, std::move(file), ModelOptions{}};
}

// A raw graymap or pixmap whose samples take two bytes, high byte first.
static WantOut wide_file(char kind, unsigned w, unsigned h, unsigned maxval,
                         const std::vector<unsigned>& values)
{
    // kind is the digit character of the format, '5' for a graymap and '6' for a pixmap, so it is
    // appended as a character and not as a number. The header ends in a single newline and the
    // samples start right after it.
    std::string file = std::string("P") + kind + "\n" + std::to_string(w) + " " +
                       std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    for (unsigned v : values) {
        // With maxval 4095 the sample 4095 is 0x0FFF and becomes the bytes 0F FF. The sample 1
        // becomes 00 01, so small values still take two bytes.
        file.push_back(static_cast<char>(v >> 8));
        file.push_back(static_cast<char>(v & 0xFFu));
    }
    return text_file(file);
}

static WantOut pgm(unsigned w, unsigned h, unsigned maxval, const std::vector<unsigned>& values)
{
    // One byte per pixel, row by row, with values already on the scale of maxval. For example
    // pgm(4, 1, 15, {0, 1, 8, 15}) is the 4-bit form of the samples 0, 17, 128 and 255.
    return file_of("P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                       std::to_string(maxval) + "\n",
                   values);
}

static WantOut ppm(unsigned w, unsigned h, unsigned maxval, const std::vector<unsigned>& values)
{
    // Three values per pixel in the order red, green, blue, so the list needs 3 * w * h entries.
    // ppm(1, 1, 255, {254, 189, 254}) is a single pixel.
    return file_of("P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                       std::to_string(maxval) + "\n",
                   values);
}

static WantOut pbm(unsigned w, unsigned h, const std::vector<unsigned>& packed)
{
    // Takes packed bytes and not pixels. A bit of 1 is black, the leftmost pixel is the highest
    // bit, and each row is filled up to a whole byte with zero bits. A row of 10 pixels thus takes
    // two bytes, of which the last six bits are padding.
    return file_of("P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n", packed);
}

// ---------------------------------------------------------------- fixtures

static PngRecipe image(int color_type, int depth, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint16_t> samples)
{
    // Sets only the members that every picture needs; the fixtures add chunks afterwards. Samples
    // are in stored order, row by row with the channels of a pixel together, so the list holds
    // width * height * channels values. Colour types are PNG's: 0 gray, 2 truecolor, 3 palette, 4
    // gray with alpha, 6 truecolor with alpha. For type 3 the samples are palette indexes.
    PngRecipe recipe;
    recipe.color_type = color_type;
    recipe.bit_depth = depth;
    recipe.width = width;
    recipe.height = height;
    recipe.samples = std::move(samples);
    return recipe;
}

// Deterministic scattered values from 0 to limit, so that every bit of a
// sample takes part.
static std::vector<std::uint16_t> scattered(std::size_t count, unsigned limit, std::uint32_t seed)
{
    std::vector<std::uint16_t> values;
    // The arithmetic is on 32-bit unsigned values, where wrapping is defined, so a seed gives the
    // same picture on each platform. That matters because a failing case must be repeatable, and
    // because the fixtures force single samples on top of known content.
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The lowest 8 bits of the state are dropped because in a generator modulo a power of two
        // the low bits repeat after short periods. At depth 1, where limit is 1, the lowest bit
        // alone would simply alternate. A limit of 65535 gives % 65536, so the full 16-bit range
        // is reachable.
        values.push_back(static_cast<std::uint16_t>((state >> 8) % (limit + 1u)));
    }
    return values;
}

// Pixels of 0, 1, ... 65535, 0, 1, ... in each of their channels.
static std::vector<std::uint16_t> every_sixteen_bit_value(std::size_t pixels, int channels)
{
    // Dividing the index by the channel count gives the samples of one pixel the same value: with
    // 4 channels, samples 0 to 3 are 0 and samples 4 to 7 are 1. The cast wraps 65536 back to 0.
    // The callers use 509 * 129 = 65661 pixels, so all 65536 values occur and the first 125 come
    // twice.
    std::vector<std::uint16_t> values(pixels * std::size_t(channels));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(i / std::size_t(channels));
    return values;
}

static std::vector<unsigned> rounded_to_8(const std::vector<std::uint16_t>& values)
{
    // Rounds v / 65535 * 255 to the nearest integer, worked out here without the model. For 128 it
    // is (32640 + 32767) / 65535 = 0 and for 129 it is (32895 + 32767) / 65535 = 1. The largest
    // sum, for 65535, is 16744192 and fits easily in 32 bits.
    std::vector<unsigned> rounded;
    for (std::uint16_t v : values)
        rounded.push_back((v * 255u + 32767u) / 65535u);
    return rounded;
}

static std::vector<PngRgb8> colour_palette(unsigned count)
{
    // The three formulas step at different rates and wrap at 256. Entry 0 is (11, 255, 0), and
    // entry 7 is 270 - 256 = 14, 255 - 91 = 164 and 707 - 512 = 195. Since entry 0 is already
    // coloured, a palette made here is never gray, so a colour conversion of it gives a pixmap.
    std::vector<PngRgb8> palette;
    for (unsigned i = 0; i < count; ++i)
        palette.push_back({static_cast<std::uint8_t>(i * 37u + 11u),
                           static_cast<std::uint8_t>(255u - i * 13u),
                           static_cast<std::uint8_t>(i * 101u % 256u)});
    return palette;
}

static PngRecipe gray8_small()
{
    // The plainest picture: no transparency, gamma, significant bits or text. A run on it without
    // options has nothing to say on standard error, so the command line cases can put down any
    // line that appears to the options alone.
    return image(0, 8, 3, 2, {0, 50, 100, 150, 200, 255});
}

static PngRecipe gray1()
{
    // The width of 10 is not a multiple of 8, so the second byte of each packed row is only partly
    // used, both in the PNG and in the bitmap.
    return image(0, 1, 10, 3, scattered(30, 1, 1));
}

static PngRecipe gray1_interlaced()
{
    // Adam7 works in blocks of 8 by 8. A size of 17 by 9 leaves one column and one row beyond
    // whole blocks, so passes of uneven width occur at one bit per pixel.
    PngRecipe s = image(0, 1, 17, 9, scattered(153, 1, 19));
    s.interlaced = true;
    return s;
}

static PngRecipe gray2_interlaced()
{
    // The samples, the transparent value 2 and the background value 1 are on the 2-bit scale of 0
    // to 3. In a mixed run the background must come out as 1 at maxval 3, not stretched to 255.
    PngRecipe s = image(0, 2, 9, 9, scattered(81, 3, 2));
    s.interlaced = true;
    s.transparency = PngTransparency{.gray = 2};
    s.background = PngBackground{.gray = 1};
    return s;
}

static PngRecipe gray4()
{
    // White, 15 at depth 4, is the transparent value and the background is a dark 3. Mixing
    // therefore turns white pixels dark, which a run that missed the tRNS chunk would not do.
    PngRecipe s = image(0, 4, 10, 3, scattered(30, 15, 3));
    s.transparency = PngTransparency{.gray = 15};
    s.background = PngBackground{.gray = 3};
    return s;
}

static PngRecipe gray8()
{
    PngRecipe s = image(0, 8, 10, 3, scattered(30, 255, 4));
    // Forces one pixel onto the transparent value 0, so the extract and mix runs have at least one
    // transparent pixel whatever the generator yields.
    s.samples[0] = 0;
    s.transparency = PngTransparency{.gray = 0};
    s.background = PngBackground{.gray = 200};
    // gAMA stores the gamma times 100000, so 45455 means 0.45455. The verbose report shows it with
    // two decimals as 0.45.
    s.gamma = PngGamma{.value = 45455};
    return s;
}

static PngRecipe gray16_interlaced()
{
    PngRecipe s = image(0, 16, 9, 9, scattered(81, 65535, 5));
    s.interlaced = true;
    // Sets two pixels to the transparent value, since 81 scattered 16-bit values could easily miss
    // it. Sample 3 is row 0, column 3, and sample 40 is row 4, column 4 of the 9 by 9 picture.
    // They arrive in different Adam7 passes, the sixth and the third.
    s.samples[3] = s.samples[40] = 0x1234;
    s.transparency = PngTransparency{.gray = 0x1234};
    s.background = PngBackground{.gray = 0x8000};
    return s;
}

static PngRecipe rgb8()
{
    PngRecipe s = image(2, 8, 10, 3, scattered(90, 255, 6));
    // Samples 6, 7 and 8 are the third pixel, which is made equal to the transparent colour (10,
    // 20, 30). A truecolor pixel is transparent only when its three components match together.
    s.samples[6] = 10;
    s.samples[7] = 20;
    s.samples[8] = 30;
    s.transparency = PngTransparency{.red = 10, .green = 20, .blue = 30};
    s.background = PngBackground{.red = 255, .green = 128, .blue = 0};
    return s;
}

static PngRecipe rgb16_interlaced()
{
    PngRecipe s = image(2, 16, 9, 9, scattered(243, 65535, 7));
    s.interlaced = true;
    // The first pixel is made the transparent colour at full 16-bit depth. The low bytes are not
    // zero, so a comparison has to use both bytes of a sample.
    s.samples[0] = 0x0102;
    s.samples[1] = 0x0304;
    s.samples[2] = 0x0506;
    s.transparency = PngTransparency{.red = 0x0102, .green = 0x0304, .blue = 0x0506};
    s.background = PngBackground{.red = 0xFFFF, .green = 0x1234, .blue = 0x0000};
    return s;
}

static PngRecipe palette1()
{
    // Has neither tRNS nor bKGD. Extracting alpha must then treat each pixel as opaque, and mixing
    // must leave the colours as they are. Red and blue entries make the colour output a pixmap.
    PngRecipe s = image(3, 1, 10, 3, scattered(30, 1, 8));
    s.palette = {{255, 0, 0}, {0, 0, 255}};
    return s;
}

static PngRecipe palette2_gray_interlaced()
{
    PngRecipe s = image(3, 2, 9, 9, scattered(81, 3, 9));
    s.interlaced = true;
    // The four entries are gray, so a palette image must come out as a graymap and not a pixmap.
    // Its alpha table holds only 0 and 255, which lets the extracted alpha be written as a bitmap.
    s.palette = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
    s.transparency = PngTransparency{.alpha = {0, 255, 255, 0}};
    s.background = PngBackground{.index = 3};
    return s;
}

static PngRecipe palette4()
{
    PngRecipe s = image(3, 4, 10, 3, scattered(30, 15, 10));
    s.palette = colour_palette(16);
    // The alpha table has 5 values for 16 entries; entries 5 to 15 count as opaque. The values 64,
    // 128 and 200 are partial, so mixing has real blends to compute. The background index 2 names
    // an entry that is itself half transparent, and only its colour is to be used.
    s.transparency = PngTransparency{.alpha = {0, 64, 128, 255, 200}};
    s.background = PngBackground{.index = 2};
    return s;
}

static PngRecipe palette8()
{
    // The limit of 199 keeps each pixel inside the 200 palette entries. Indexes past the palette
    // are a separate matter, tested in add_pixel_cases. The alpha values 1, 2 and 254 sit next to
    // the ends, where a blend that rounds differently shows first.
    PngRecipe s = image(3, 8, 10, 3, scattered(30, 199, 11));
    s.palette = colour_palette(200);
    s.transparency = PngTransparency{.alpha = {0, 1, 2, 254, 255, 10, 20, 30, 40, 50}};
    s.background = PngBackground{.index = 7};
    return s;
}

static PngRecipe palette8_gray_binary_alpha()
{
    PngRecipe s = image(3, 8, 10, 3, scattered(30, 255, 12));
    for (unsigned i = 0; i < 256; ++i)
        s.palette.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    // Entries 1 and 3 are transparent and the rest opaque, with no partial value, so the extracted
    // alpha has to be a bitmap. The next two lines place one pixel on each transparent entry,
    // which scattered indexes from 0 to 255 might not hit.
    s.transparency = PngTransparency{.alpha = {255, 0, 255, 0}};
    s.samples[0] = 1;
    s.samples[1] = 3;
    s.background = PngBackground{.index = 1};
    return s;
}

// The one coloured entry is used by no pixel; it still makes a pixmap.
static PngRecipe palette8_unused_colour()
{
    // The limit of 2 keeps index 3, the red entry, out of the picture. The choice between graymap
    // and pixmap is thus seen to depend on the palette and not on the pixels.
    PngRecipe s = image(3, 8, 10, 3, scattered(30, 2, 13));
    s.palette = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {255, 0, 0}};
    return s;
}

static PngRecipe gray_alpha8()
{
    PngRecipe s = image(4, 8, 10, 3, scattered(60, 255, 14));
    // Samples alternate gray and alpha, so the odd indexes are alphas. The first three pixels get
    // 0, 255 and 65: transparent, opaque and partial. The 65 together with the white background is
    // the blend that mix_alpha_65_gray works out with exact numbers.
    s.samples[1] = 0;
    s.samples[3] = 255;
    s.samples[5] = 65;
    s.background = PngBackground{.gray = 255};
    return s;
}

static PngRecipe gray_alpha16_interlaced()
{
    PngRecipe s = image(4, 16, 9, 9, scattered(162, 65535, 15));
    s.interlaced = true;
    s.samples[1] = 0;
    s.samples[3] = 65535;
    // 0x12FF is chosen because rounding and cutting differ for it: (4863 * 255 + 32767) / 65535 is
    // 19, while the high byte alone is 0x12, or 18.
    s.background = PngBackground{.gray = 0x12FF};
    return s;
}

static PngRecipe rgba8()
{
    PngRecipe s = image(6, 8, 10, 3, scattered(120, 255, 16));
    // Samples 3 and 7 are the alphas of the first two pixels, made fully transparent and fully
    // opaque. The remaining alphas are scattered and mostly partial.
    s.samples[3] = 0;
    s.samples[7] = 255;
    s.background = PngBackground{.red = 20, .green = 40, .blue = 60};
    s.gamma = PngGamma{.value = 45455};
    return s;
}

static PngRecipe rgba16_interlaced()
{
    PngRecipe s = image(6, 16, 9, 9, scattered(324, 65535, 17));
    s.interlaced = true;
    // As in rgba8, the first pixel is clear and the second opaque, here at 16 bits. The background
    // mixes a middle, a full and a very low component, so a swap of channels shows.
    s.samples[3] = 0;
    s.samples[7] = 65535;
    s.background = PngBackground{.red = 0x8000, .green = 0xFFFF, .blue = 0x0100};
    return s;
}

// The verbose report's example picture: 640 x 480, 8-bit palette, tRNS,
// gAMA 45455, interlaced.
static PngRecipe palette8_report_example()
{
    // With 307200 pixels the image data is long enough to be cut 20000 bytes before the end, and
    // the full palette takes 768 bytes. The decoder error cases rely on both, so this picture must
    // not be made small.
    PngRecipe s = image(3, 8, 640, 480, scattered(640 * 480, 255, 18));
    s.interlaced = true;
    s.palette = colour_palette(256);
    s.transparency = PngTransparency{.alpha = {0, 128, 255}};
    s.gamma = PngGamma{.value = 45455};
    return s;
}

// Every message of a verbose text run at once, to pin their order.
static PngRecipe gray8_everything()
{
    // The values are picked to give short, known texts: gamma 0.50, 5 significant bits, a pixel
    // ratio of 2 and one text of one letter. The alpha type is plain gray, so nothing suppresses
    // the line about significant bits.
    PngRecipe s = image(0, 8, 4, 1, {0, 8, 100, 255});
    s.significant_bits = PngSignificantBits{.gray = 5};
    s.gamma = PngGamma{.value = 50000};
    s.physical = PngPhysical{.x = 1, .y = 2};
    s.time = PngTime{.year = 2021, .month = 3, .day = 5, .hour = 7, .minute = 8, .second = 9};
    s.texts.push_back({.keyword = "Title", .text = "t"});
    return s;
}

static PngRecipe with_bits(PngRecipe s, PngSignificantBits bits)
{
    // The recipe comes in by value, so the caller's fixture is untouched. Any sBIT the recipe
    // already had is replaced.
    s.significant_bits = bits;
    return s;
}

static PngRecipe gray8_sbit4()
{
    // Keeping 4 of 8 bits shifts the samples right by 4, so 0, 17, 128 and 255 become 0, 1, 8 and
    // 15 at maxval 15. The case sbit_gray_ignore writes out exactly these numbers.
    return with_bits(image(0, 8, 4, 1, {0, 17, 128, 255}), {.gray = 4});
}

static PngRecipe rgb8_sbit(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    PngRecipe s = rgb8();
    // Equal counts let the program reduce the picture, unequal ones make it report that it cannot.
    // As the function takes arguments, table rows wrap the call in FIXTURE to get the
    // argument-free function pointer that RunCase wants.
    return with_bits(s, {.red = r, .green = g, .blue = b});
}

static PngRecipe palette_sbit(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    PngRecipe s = image(3, 8, 4, 1, {0, 1, 2, 3});
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}};
    // Entry 0 is fully transparent and entry 1 is opaque, with no partial value. This is what
    // permits a mixed palette to be reduced; the case that changes the table to {0, 128} wants no
    // reduction.
    s.transparency = PngTransparency{.alpha = {0, 255}};
    // The background is entry 3, (200, 100, 50). Reduced to 4 bits it is (12, 6, 3), which is the
    // colour pixel 0 takes in sbit_palette_mix_reduced.
    s.background = PngBackground{.index = 3};
    return with_bits(s, {.red = r, .green = g, .blue = b});
}

static PngRecipe texts_in_file_order()
{
    PngRecipe s = gray8_small();
    // Three texts stand before the image data and three after it, in three chunk types. Printing
    // them in this order needs the reader to go on past the image to the end of the file. The tEXt
    // chunks are Title, Author and Empty, so the third of them lies behind the image.
    s.texts.push_back({.kind = PngTextKind::Text, .keyword = "Title", .text = "First"});
    s.texts.push_back({.kind = PngTextKind::Text, .keyword = "Author", .text = "Second"});
    s.texts.push_back({.kind = PngTextKind::International, .keyword = "Caption",
                       .text = "Third \xc3\xa9", .language = "fr",
                       .translated_keyword = "L\xc3\xa9gende"});
    s.texts.push_back({.kind = PngTextKind::CompressedText, .keyword = "Comment",
                       .text = "Fourth, compressed", .place = PngPlace::AfterImage});
    s.texts.push_back({.kind = PngTextKind::CompressedInternational, .keyword = "Note",
                       .text = "Fifth", .place = PngPlace::AfterImage});
    s.texts.push_back({.kind = PngTextKind::Text, .keyword = "Empty", .text = "",
                       .place = PngPlace::AfterImage});
    s.time = PngTime{.year = 2021, .month = 3, .day = 5, .hour = 7, .minute = 8, .second = 9,
                     .place = PngPlace::AfterImage};
    return s;
}

static std::string raw_text_chunk(const std::string& keyword, const std::string& text)
{
    // The zero byte that ends the keyword is built with an explicit length, because a literal "\0"
    // turned into a std::string would stop at the zero and add nothing.
    return keyword + std::string(1, '\0') + text;
}

// Escape sequences and other control bytes must not reach the terminal.
static PngRecipe texts_with_control_bytes()
{
    PngRecipe s = gray8_small();
    s.texts.push_back({.keyword = "Ctl", .text = "a\x1b[31mb\tc\nd\x7f\x85\xe9\r"});
    // In UTF-8 text the pair C2 85 is one control character and must give one question mark, while
    // C3 A9 is a letter and stays. The lone 85 and the unfinished C2 at the end belong to no
    // character and are wanted unchanged.
    s.texts.push_back({.kind = PngTextKind::International, .keyword = "Utf",
                       .text = "x\x1b\xc2\x85y\xc3\xa9\x85\x7f\xc2"});
    s.texts.push_back({.kind = PngTextKind::CompressedText, .keyword = "Zc", .text = "\x01\x9f\xa0",
                       .place = PngPlace::AfterImage});
    // Keywords with such bytes, and a text with a zero byte inside, are
    // refused by libpng's writer, so these go in as they are.
    s.raw_chunks.push_back({"tEXt", raw_text_chunk("K\x1b\x85y", "v")});
    // After the keyword and its zero byte, an iTXt chunk holds a compression flag, a method, a
    // language and a translated keyword. The four zero bytes are flag 0, method 0 and two empty
    // strings, each ended by its zero. The pair C2 9B in the text is a control character again.
    s.raw_chunks.push_back(
        {"iTXt", raw_text_chunk("I\x9b", std::string("\0\0\0\0", 4) + "\xc2\x9bz")});
    // The first zero byte after the keyword is the compression method of zTXt. The text inflates
    // to ab, a zero byte and cd, and the wanted line is Zed: ab, so printing ends at the inner
    // zero. The length 5 is given because the literal would otherwise end there too.
    s.raw_chunks.push_back({"zTXt",
                            raw_text_chunk("Zed", std::string(1, '\0') +
                                                      png_fixture_deflate(std::string("ab\0cd", 5))),
                            PngPlace::AfterImage});
    return s;
}

static PngRecipe time_with_month(std::uint8_t month)
{
    PngRecipe s = gray8_small();
    // Lays out the 7 bytes of tIME by hand: 07 E5 is the year 2021, then month, day 5 and
    // 07:08:09. The month is added as a single character so that 0 goes in as a byte; inside a
    // literal it would end the string early.
    std::string data = "\x07\xe5";
    data += static_cast<char>(month);
    data += "\x05\x07\x08\x09";
    s.raw_chunks.push_back({"tIME", data});
    return s;
}

static PngRecipe time_odd_values()
{
    PngRecipe s = gray8_small();
    // Second 60 is a legal leap second, and year 5 has one digit. The wanted line, 01 January 5
    // 00:00:60, shows that the day and the clock are padded to two digits but the year is not, and
    // that nothing is normalised.
    s.time = PngTime{.year = 5, .month = 1, .day = 1, .hour = 0, .minute = 0, .second = 60};
    return s;
}

static PngRecipe physical(std::uint32_t x, std::uint32_t y, PngPlace place = PngPlace::BeforeImage)
{
    PngRecipe s = gray8_small();
    // x and y are densities, in pixels per unit, not sizes. Only their ratio matters to the
    // warning, so 2835 by 2835 is as square as 1 by 1. With place set to AfterImage the chunk
    // comes too late to count.
    s.physical = PngPhysical{.x = x, .y = y, .unit = 1, .place = place};
    return s;
}

// ---------------------------------------------------------------- the table

struct RunCase {
    // Serves as the gtest parameter name and as the name of the input file. It must therefore
    // consist of letters, digits and underscores and be unique over the whole table, or gtest
    // stops with a failure when it registers the tests.
    std::string name;
    // A function pointer and not a finished recipe, so the large pictures are built only when
    // their case runs. A lambda without captures converts to it, which is what FIXTURE relies on.
    // When it is null and raw_input is unset, no input file is written.
    PngRecipe (*fixture)() = nullptr;
    // "@" is the fixture's path, "@dir" the scratch directory, "@missing" a
    // file that does not exist; the same names work in the wanted lines.
    std::vector<std::string> args{};
    // Left out for runs that must print nothing on standard output, such as errors and version
    // reports.
    WantOut out = WantOut();
    // The complete list of wanted lines, in order. An empty list demands silence, so a row for a
    // picture that draws an unasked message must name that message even if the row tests something
    // else.
    std::vector<ErrLine> err{};
    int status = 0;
    // Connects the file written for the case to standard input. The word @ in args would still
    // expand to the file's path, as dash_then_word uses it.
    bool on_stdin = false;              // the fixture is standard input
    // The damage is done to the encoded bytes, after the recipe is built. It applies only to
    // fixture cases, since the raw_input branch of the test does not look at it.
    const char* bad_crc = nullptr;      // chunk type whose CRC is damaged
    // Counts chunks of the same type from 0. A 2 with tEXt in texts_in_file_order picks the third
    // one, which stands behind the image data.
    int bad_crc_occurrence = 0;
    // Only the check inside the compressed stream is meant, as opposed to the chunk's CRC. The
    // wanted message for it is libpng's incorrect data check, not a CRC error.
    bool bad_adler32 = false;           // the image data's zlib check is damaged
    // Must be smaller than the encoded file, which the test asserts before it shortens the bytes.
    // A wholly empty input is made with raw_input instead.
    std::size_t cut = 0;                // bytes cut off the end of the file
    // Takes precedence over fixture. It is optional because an empty string is a meaningful input,
    // the file of zero bytes. The recipe stays at its defaults in such a case, so a Model output
    // cannot be wanted with it.
    std::optional<std::string> raw_input{};  // input bytes in place of a fixture
    // When it is empty the messages must carry the name png2anymap. Set it to test how the program
    // derives its name from the word it was started with.
    std::string argv0{};
    // Sends standard output to this path. The rows that use it name /dev/full, a Linux device that
    // fails writes for lack of space.
    std::string stdout_path{};
};

// Lets a table cell name a fixture that takes arguments.
#define FIXTURE(...) [] { return __VA_ARGS__; }

static void add_command_line_cases(std::vector<RunCase>& t)
{
    // The verbose report of gray8_small. The gamma cases pick its two lines apart, because the
    // gamma message belongs between them.
    const std::vector<ErrLine> small_report = {"png2anymap: reading a 3 x 2 image, 8 bits gray",
                                               "png2anymap: writing a PGM file"};
    const std::vector<ErrLine> usage = {usage_line};
    const auto I = AlphaHandling::Ignore;

    t.push_back({.name = "verbose_two_letters", .fixture = gray8_small, .args = {"-v", "@"},
                 .out = model(), .err = small_report});
    t.push_back({.name = "verbose_three_letters", .fixture = gray8_small, .args = {"-ver", "@"},
                 .out = model(), .err = small_report});
    t.push_back({.name = "verbose_upper_case", .fixture = gray8_small, .args = {"-VERBOSE", "@"},
                 .out = model(), .err = small_report});
    t.push_back({.name = "verbose_mixed_case", .fixture = gray8_small, .args = {"-vErB", "@"},
                 .out = model(), .err = small_report});
    // Between -verbose and -version: too long for the one, too short for the other.
    t.push_back({.name = "vers_is_usage", .fixture = gray8_small, .args = {"-vers", "@"},
                 .err = usage, .status = 1});
    t.push_back({.name = "versi_is_usage", .fixture = gray8_small, .args = {"-versi", "@"},
                 .err = usage, .status = 1});
    t.push_back({.name = "versions_is_usage", .fixture = gray8_small, .args = {"-versions", "@"},
                 .err = usage, .status = 1});
    t.push_back({.name = "verbosely_is_usage", .fixture = gray8_small, .args = {"-verbosely", "@"},
                 .err = usage, .status = 1});
    // Six letters of version are accepted and exit with status 0, and the picture named after it
    // is not converted, since .out is left empty. Together with vers and versi this pins where the
    // abbreviation starts to count.
    t.push_back({.name = "versio_is_version", .fixture = gray8_small, .args = {"-versio", "@"},
                 .err = version_report()});
    t.push_back({.name = "version", .args = {"-version"}, .err = version_report()});
    // The first word alone would be a usage error and the last names no existing file. The version
    // report still wins, so it must be looked for among the words before the options are
    // interpreted.
    t.push_back({.name = "version_before_bad_words", .args = {"--", "-VERSION", "nowhere.png"},
                 .err = version_report()});
    // Compare with the next row: the same two words in the other order do print the report. Only a
    // -quiet that comes before -version silences it, and both runs succeed.
    t.push_back({.name = "quiet_silences_version", .args = {"-quiet", "-version"}});
    t.push_back({.name = "version_before_quiet", .args = {"-version", "-quiet"},
                 .err = version_report()});

    // With no words at all the program reads standard input. The row names no args, so .on_stdin
    // is the only way the picture gets in.
    t.push_back({.name = "no_words_reads_stdin", .fixture = gray8_small, .out = model(),
                 .on_stdin = true});
    t.push_back({.name = "dash_reads_stdin", .fixture = gray8_small, .args = {"-"},
                 .out = model(), .on_stdin = true});
    // A dash counts as the input name, so a further word is one too many. The valid picture on
    // standard input makes sure that the failure comes from the words and not from the data.
    t.push_back({.name = "dash_then_word", .fixture = gray8_small, .args = {"-", "@"},
                 .err = usage, .status = 1, .on_stdin = true});
    t.push_back({.name = "second_input_name", .fixture = gray8_small, .args = {"@", "@"},
                 .err = usage, .status = 1});
    // Options are read only up to the input name. Here -verbose is an extra word, which is a usage
    // error because the input itself can be opened.
    t.push_back({.name = "option_after_input", .fixture = gray8_small, .args = {"@", "-verbose"},
                 .err = usage, .status = 1});
    // The same words as before with a file that does not exist. The wanted line is the open error
    // and not the usage text, so the input is opened before extra words are counted.
    t.push_back({.name = "missing_input_before_extra_word", .args = {"@missing", "-verbose"},
                 .err = {"png2anymap: @missing - No such file or directory"}, .status = 1});
    t.push_back({.name = "missing_input", .args = {"-v", "@missing"},
                 .err = {"png2anymap: @missing - No such file or directory"}, .status = 1});
    t.push_back({.name = "directory_input", .args = {"@dir"},
                 .err = {"png2anymap: @dir - Is a directory"}, .status = 1});
    t.push_back({.name = "double_dash", .fixture = gray8_small, .args = {"--", "@"},
                 .err = usage, .status = 1});
    t.push_back({.name = "unknown_option", .fixture = gray8_small, .args = {"-x", "@"},
                 .err = usage, .status = 1});
    // Unlike the other options, -quiet takes no abbreviation. The row
    // quiet_any_case_silences_verbose shows that its letter case is still free.
    t.push_back({.name = "short_quiet_is_not_quiet", .fixture = gray8_small, .args = {"-quie", "@"},
                 .err = usage, .status = 1});
    t.push_back({.name = "usage_after_quiet", .fixture = gray8_small, .args = {"-quiet", "--", "@"},
                 .err = usage, .status = 1});
    t.push_back({.name = "quiet_any_case_silences_verbose", .fixture = gray8_small,
                 .args = {"-QuIeT", "-v", "@"}, .out = model()});
    // The word -quiet is taken out wherever it stands, so it is no extra word after the input
    // name. The picture has an sBIT chunk, which would print a line without being asked; the empty
    // error list shows that the late -quiet works.
    t.push_back({.name = "quiet_after_input_is_removed", .fixture = gray8_sbit4,
                 .args = {"@", "-quiet"}, .out = model()});
    t.push_back({.name = "two_quiets_removed", .fixture = gray8_small,
                 .args = {"-quiet", "-quiet", "-v", "@"}, .out = model()});

    // Only the part after the last slash is used in messages. The row gives the usage text in full
    // since usage_line holds the other name.
    t.push_back({.name = "program_name_is_basename", .fixture = gray8_small, .args = {"--"},
                 .err = {"usage:  pngconv [-verbose] [-gamma value] [-alpha | -mix | -pam] "
                         "[-background color] [-wide] [-plain] [-text] [pngfile]"},
                 .status = 1, .argv0 = "/opt/tools/pngconv"});
    // A backslash does not separate directories here, so the whole word remains in front of the
    // message.
    t.push_back({.name = "program_name_keeps_backslashes", .args = {"@missing"},
                 .err = {"c:\\bin\\png.exe: @missing - No such file or directory"}, .status = 1,
                 .argv0 = "c:\\bin\\png.exe"});

    const ErrLine assumed_22 = "png2anymap: image gamma assumed 1.0, converted for display gamma of 2.20";
    // Without -verbose the correction is done silently: the bytes follow the model at 2.2 and no
    // message is wanted. The next row runs the same conversion with the message.
    t.push_back({.name = "gamma_abbreviated", .fixture = gray8_small, .args = {"-g", "2.2", "@"},
                 .out = model(I, 2.2f)});
    t.push_back({.name = "gamma_verbose_message", .fixture = gray8_small,
                 .args = {"-v", "-gamma", "2.2", "@"}, .out = model(I, 2.2f),
                 .err = {small_report[0], assumed_22, small_report[1]}});
    // Reading stops at the first character that cannot belong to the number, so 2.2x is 2.2. A
    // word with no leading number, as in the row after it, leaves the gamma unset and is no error.
    t.push_back({.name = "gamma_trailing_letters", .fixture = gray8_small,
                 .args = {"-v", "-gamma", "2.2x", "@"}, .out = model(I, 2.2f),
                 .err = {small_report[0], assumed_22, small_report[1]}});
    t.push_back({.name = "gamma_unreadable_is_none", .fixture = gray8_small,
                 .args = {"-v", "-gamma", "abc", "@"}, .out = model(), .err = small_report});
    // -1 means that no gamma is set, so it is accepted and changes nothing. Other negative values
    // are errors, such as -2 and -0.5 in the bad gamma list below.
    t.push_back({.name = "gamma_minus_one_is_none", .fixture = gray8_small,
                 .args = {"-v", "-gamma", "-1", "@"}, .out = model(), .err = small_report});
    t.push_back({.name = "gamma_minus_one_point_zero_is_none", .fixture = gray8_small,
                 .args = {"-v", "-gamma", "-1.0", "@"}, .out = model(), .err = small_report});
    // -quiet is removed before the options are read, so 2.2 moves up to be the value of -gamma.
    // The verbose report is silenced by the same word.
    t.push_back({.name = "gamma_value_after_quiet", .fixture = gray8_small,
                 .args = {"-v", "-gamma", "-quiet", "2.2", "@"}, .out = model(I, 2.2f)});
    // Once -quiet is removed, -gamma is the last word and has no value. The picture on standard
    // input would make the run succeed if the missing value were overlooked.
    t.push_back({.name = "gamma_quiet_leaves_no_value", .fixture = gray8_small,
                 .args = {"-gamma", "-quiet"}, .err = usage, .status = 1, .on_stdin = true});
    t.push_back({.name = "gamma_last_word", .fixture = gray8_small, .args = {"-v", "-gamma"},
                 .err = usage, .status = 1, .on_stdin = true});
    // The word after -gamma is its value even when it looks like an option.
    t.push_back({.name = "gamma_takes_option_word", .fixture = gray8_small,
                 .args = {"-gamma", "-v", "@"}, .out = model()});
    // An unreadable value leaves the earlier one in place: 1.5 still applies after abc. The row
    // after it shows that a readable later value does replace the earlier one.
    t.push_back({.name = "gamma_last_readable_counts", .fixture = gray8_small,
                 .args = {"-gamma", "1.5", "-gamma", "abc", "@"}, .out = model(I, 1.5f)});
    t.push_back({.name = "gamma_later_value_wins", .fixture = gray8_small,
                 .args = {"-gamma", "3", "-gamma", "0.7", "@"}, .out = model(I, 0.7f)});
    // A leading blank is skipped and an exponent is understood: 25e-1 is 2.5.
    t.push_back({.name = "gamma_leading_blank_and_exponent", .fixture = gray8_small,
                 .args = {"-gamma", " 25e-1", "@"}, .out = model(I, 2.5f)});

    // The two options set one mode and the last one counts. The picture has clear, opaque and
    // partial alphas, so the two modes give different files and cannot be confused.
    t.push_back({.name = "alpha_then_mix_mixes", .fixture = gray_alpha8,
                 .args = {"-alpha", "-mix", "@"}, .out = model(AlphaHandling::Mix)});
    t.push_back({.name = "mix_then_alpha_extracts", .fixture = gray_alpha8,
                 .args = {"-mix", "-alpha", "@"}, .out = model(AlphaHandling::Extract)});
    t.push_back({.name = "alpha_and_mix_abbreviated", .fixture = gray_alpha8,
                 .args = {"-M", "-a", "-m", "@"}, .out = model(AlphaHandling::Mix)});
    t.push_back({.name = "text_abbreviated", .fixture = time_odd_values, .args = {"-TE", "@"},
                 .out = model(), .err = {"png2anymap: modification time: 01 January 5 00:00:60"}});

    // A display gamma that is not a positive finite number stops the run
    // before the input is opened, so neither the missing file nor the extra
    // word is reported.
    struct BadGamma {
        const char* name;
        const char* value;
    };
    // 1e39 is a valid double but exceeds the largest float, about 3.4e38, so as a display gamma it
    // becomes infinite. The other values are zero, negative, infinite or not a number as written.
    const BadGamma bad_gammas[] = {{"zero", "0"},          {"negative", "-2"},
                                   {"negative_half", "-0.5"}, {"infinite", "inf"},
                                   {"not_a_number", "nan"},   {"overflowing", "1e39"},
                                   {"minus_infinite", "-inf"}};
    for (const BadGamma& g : bad_gammas) {
        // The forbidden text does the work here. A run that tried the file first would name
        // missing.png, and the row below would mention usage if the extra word were looked at
        // first. The wording of the gamma message itself stays open.
        t.push_back({.name = std::string("bad_gamma_") + g.name, .args = {"-gamma", g.value, "@missing"},
                     .err = {starting("png2anymap: ", "missing.png")}, .status = 1});
        t.push_back({.name = std::string("bad_gamma_before_extra_word_") + g.name,
                     .fixture = gray8_small, .args = {"-gamma", g.value, "@", "extra"},
                     .err = {starting("png2anymap: ", "usage")}, .status = 1});
    }
    // An unknown word stops the option loop before the gamma is looked at.
    t.push_back({.name = "bad_gamma_then_unknown_option", .fixture = gray8_small,
                 .args = {"-gamma", "0", "--", "@"}, .err = usage, .status = 1});
    // The value is judged after the last option, so a later good value repairs a bad one. In the
    // next row abc is unreadable and does not replace the 0, and the run must fail.
    t.push_back({.name = "bad_gamma_then_good_gamma", .fixture = gray8_small,
                 .args = {"-gamma", "0", "-gamma", "2", "@"}, .out = model(I, 2.0f)});
    t.push_back({.name = "bad_gamma_kept_by_unreadable_one", .fixture = gray8_small,
                 .args = {"-gamma", "0", "-gamma", "abc", "@"},
                 .err = {starting("png2anymap: ")}, .status = 1});

    // The conversion itself succeeds and only the writing fails. The exit status must be 1, so an
    // error that shows up when buffered output is flushed has to be noticed as well.
    t.push_back({.name = "full_disk_fails", .fixture = gray8_small, .args = {"@"},
                 .err = {lost_data_line}, .status = 1, .stdout_path = "/dev/full"});
    // A fatal message is wanted in spite of -quiet, which silences reports but not the reason for
    // a failure.
    t.push_back({.name = "full_disk_fails_after_quiet", .fixture = gray8_small,
                 .args = {"-quiet", "@"}, .err = {lost_data_line}, .status = 1,
                 .stdout_path = "/dev/full"});
}

// Every colour type and depth, interlaced or not, in each alpha mode, plus
// gamma correction on top; the bytes come from the model.
static void add_conversion_matrix(std::vector<RunCase>& t)
{
    struct Fixture {
        const char* name;
        PngRecipe (*make)();
    };
    // None of these pictures carries sBIT, pHYs or text, and -verbose is not used. The rows
    // therefore name no lines for standard error, which means that silence is required. A fixture
    // added here must keep to that or get its lines in add_option_matrix.
    const Fixture fixtures[] = {
        {"gray1", gray1},
        {"gray1_interlaced", gray1_interlaced},
        {"gray2_interlaced", gray2_interlaced},
        {"gray4", gray4},
        {"gray8", gray8},
        {"gray16_interlaced", gray16_interlaced},
        {"rgb8", rgb8},
        {"rgb16_interlaced", rgb16_interlaced},
        {"palette1", palette1},
        {"palette2_gray_interlaced", palette2_gray_interlaced},
        {"palette4", palette4},
        {"palette8", palette8},
        {"palette8_gray_binary_alpha", palette8_gray_binary_alpha},
        {"palette8_unused_colour", palette8_unused_colour},
        {"gray_alpha8", gray_alpha8},
        {"gray_alpha16_interlaced", gray_alpha16_interlaced},
        {"rgba8", rgba8},
        {"rgba16_interlaced", rgba16_interlaced},
    };
    struct Mode {
        const char* name;
        const char* flag;
        AlphaHandling mode;
    };
    const Mode modes[] = {{"ignore", nullptr, AlphaHandling::Ignore},
                          {"extract", "-alpha", AlphaHandling::Extract},
                          {"mix", "-mix", AlphaHandling::Mix}};
    // 18 pictures in 3 modes give 54 cases, named picture_mode. A null flag stands for the default
    // mode, where alpha is ignored, and then the file name is the only word.
    for (const Fixture& f : fixtures)
        for (const Mode& m : modes) {
            std::vector<std::string> args;
            if (m.flag != nullptr)
                args.push_back(m.flag);
            args.push_back("@");
            t.push_back({.name = std::string(f.name) + "_" + m.name, .fixture = f.make,
                         .args = args, .out = model(m.mode)});
        }

    struct GammaRun {
        const char* name;
        PngRecipe (*make)();
        const char* mode_flag;
        AlphaHandling mode;
        // The word for the command line; the next member is the same number for the model. The two
        // are not derived from each other and must be changed together.
        const char* gamma_word;
        float gamma;
    };
    const GammaRun gamma_runs[] = {
        {"gray4_gamma", gray4, nullptr, AlphaHandling::Ignore, "1.7", 1.7f},
        {"gray8_with_image_gamma", gray8, nullptr, AlphaHandling::Ignore, "2.2", 2.2f},
        {"gray16_gamma", gray16_interlaced, nullptr, AlphaHandling::Ignore, "2.2", 2.2f},
        {"rgb8_mix_gamma", rgb8, "-mix", AlphaHandling::Mix, "0.8", 0.8f},
        {"rgb16_gamma", rgb16_interlaced, nullptr, AlphaHandling::Ignore, "2.2", 2.2f},
        {"palette4_gamma", palette4, nullptr, AlphaHandling::Ignore, "2.2", 2.2f},
        {"palette4_mix_gamma", palette4, "-mix", AlphaHandling::Mix, "2.2", 2.2f},
        {"gray_alpha16_mix_gamma", gray_alpha16_interlaced, "-mix", AlphaHandling::Mix, "1.8", 1.8f},
        {"rgba8_mix_with_image_gamma", rgba8, "-mix", AlphaHandling::Mix, "2.2", 2.2f},
        {"rgba16_gamma", rgba16_interlaced, nullptr, AlphaHandling::Ignore, "2.2", 2.2f},
        // The table is built but alpha is never corrected.
        {"gray_alpha8_extract_gamma", gray_alpha8, "-alpha", AlphaHandling::Extract, "2.2", 2.2f},
    };
    for (const GammaRun& g : gamma_runs) {
        std::vector<std::string> args = {"-gamma", g.gamma_word};
        if (g.mode_flag != nullptr)
            args.push_back(g.mode_flag);
        args.push_back("@");
        // The gamma pictures have names of their own, ending in gamma, so they do not collide with
        // the picture_mode names of the matrix above.
        t.push_back({.name = g.name, .fixture = g.make, .args = args, .out = model(g.mode, g.gamma)});
    }
}

static void add_report_cases(std::vector<RunCase>& t)
{
    const auto I = AlphaHandling::Ignore;
    // One bit is written in the singular, against 8 bits elsewhere. The samples are 0 or 1, so the
    // output is a bitmap even without any alpha.
    t.push_back({.name = "report_one_bit", .fixture = gray1, .args = {"-v", "@"}, .out = model(),
                 .err = {"png2anymap: reading a 10 x 3 image, 1 bit gray",
                         "png2anymap: writing a PBM file"}});
    // The image gamma is reported because the picture has a gAMA chunk, but it is not applied: no
    // display gamma is given, and model() wants uncorrected samples.
    t.push_back({.name = "report_gray_transparency_gamma", .fixture = gray8, .args = {"-v", "@"},
                 .out = model(),
                 .err = {"png2anymap: reading a 10 x 3 image, 8 bits gray+transparency, image gamma = 0.45",
                         "png2anymap: writing a PGM file"}});
    t.push_back({.name = "report_interlaced_gray_palette", .fixture = palette2_gray_interlaced,
                 .args = {"-v", "@"}, .out = model(),
                 .err = {"png2anymap: reading a 9 x 9 image, 2 bits palette+transparency, Adam7 interlaced",
                         "png2anymap: writing a PGM file"}});
    t.push_back({.name = "report_truecolor_transparency", .fixture = rgb8, .args = {"-v", "@"},
                 .out = model(),
                 .err = {"png2anymap: reading a 10 x 3 image, 8 bits truecolor+transparency",
                         "png2anymap: writing a PPM file"}});
    t.push_back({.name = "report_truecolor_alpha", .fixture = rgba16_interlaced,
                 .args = {"-v", "@"}, .out = model(),
                 .err = {"png2anymap: reading a 9 x 9 image, 16 bits truecolor+alpha, Adam7 interlaced",
                         "png2anymap: writing a PPM file"}});
    t.push_back({.name = "report_gray_alpha_extracted", .fixture = gray_alpha8,
                 .args = {"-v", "-alpha", "@"}, .out = model(AlphaHandling::Extract),
                 .err = {"png2anymap: reading a 10 x 3 image, 8 bits gray+alpha",
                         "png2anymap: writing a PGM file"}});
    // The palette's alpha values are only 0 and 255, so the writer line must name PBM although the
    // picture is 8 bits deep. In the other modes the same picture gives a graymap.
    t.push_back({.name = "report_palette_extracted_as_bitmap", .fixture = palette8_gray_binary_alpha,
                 .args = {"-v", "-alpha", "@"}, .out = model(AlphaHandling::Extract),
                 .err = {"png2anymap: reading a 10 x 3 image, 8 bits palette+transparency",
                         "png2anymap: writing a PBM file"}});
    t.push_back({.name = "report_example_picture", .fixture = palette8_report_example,
                 .args = {"-v", "@"}, .out = model(),
                 .err = {"png2anymap: reading a 640 x 480 image, 8 bits palette+transparency, image gamma = 0.45, Adam7 interlaced",
                         "png2anymap: writing a PPM file"}});
    // The report rounds 0.45455 to 0.45. The second line says that the image gamma is 0.45, where
    // a picture without a gAMA chunk is said to be assumed 1.0.
    t.push_back({.name = "report_image_gamma_conversion", .fixture = gray8,
                 .args = {"-v", "-gamma", "2.2", "@"}, .out = model(I, 2.2f),
                 .err = {"png2anymap: reading a 10 x 3 image, 8 bits gray+transparency, image gamma = 0.45",
                         "png2anymap: image gamma is 0.45, converted for display gamma of 2.20",
                         "png2anymap: writing a PGM file"}});
    // A text prints as two lines, first the program name with nothing after it and then keyword
    // and text. The ratio in the last warning comes from densities 1 and 2. Any message that moves
    // breaks this row, since the lines are compared one by one in order.
    t.push_back({.name = "report_order_of_all_messages", .fixture = gray8_everything,
                 .args = {"-v", "-t", "-gamma", "2", "@"}, .out = model(I, 2.0f),
                 .err = {"png2anymap: reading a 4 x 1 image, 8 bits gray, image gamma = 0.50",
                         "png2anymap: image has fewer significant bits, writing file with 5 bits",
                         "png2anymap: image gamma is 0.50, converted for display gamma of 2.00",
                         "png2anymap: ", "Title: t",
                         "png2anymap: modification time: 05 March 2021 07:08:09",
                         "png2anymap: warning - non-square pixels; to fix do a 'gridfit -xscale 2'",
                         "png2anymap: writing a PGM file"}});
    // Messages and reports are silenced by -quiet; the run still succeeds.
    t.push_back({.name = "quiet_silences_all_reports", .fixture = gray8_everything,
                 .args = {"-v", "-t", "-gamma", "2", "-quiet", "@"}, .out = model(I, 2.0f)});
    // Without -verbose only the significant-bit and non-square lines remain.
    t.push_back({.name = "unasked_messages_only", .fixture = gray8_everything,
                 .args = {"-gamma", "2", "@"}, .out = model(I, 2.0f),
                 .err = {"png2anymap: image has fewer significant bits, writing file with 5 bits",
                         "png2anymap: warning - non-square pixels; to fix do a 'gridfit -xscale 2'"}});

    struct Square {
        const char* name;
        PngRecipe (*make)();
        std::vector<ErrLine> err;
    };
    // The advice stretches the axis with the smaller density by larger over smaller: 1 and 3 give
    // -xscale 3, 3 and 2 give -yscale 1.5. A density of 0 gives no ratio and no line. 100000000
    // and 100000001 round to the same float, whose steps are 8 wide at that size, so they count as
    // square.
    const Square squares[] = {
        {"pixels_taller_than_wide", FIXTURE(physical(1, 2)),
         {"png2anymap: warning - non-square pixels; to fix do a 'gridfit -xscale 2'"}},
        {"pixels_a_third_as_wide", FIXTURE(physical(1, 3)),
         {"png2anymap: warning - non-square pixels; to fix do a 'gridfit -xscale 3'"}},
        {"pixels_wider_than_tall", FIXTURE(physical(3, 2)),
         {"png2anymap: warning - non-square pixels; to fix do a 'gridfit -yscale 1.5'"}},
        {"pixels_square", FIXTURE(physical(2835, 2835)), {}},
        {"pixels_square_within_float", FIXTURE(physical(100000000, 100000001)), {}},
        {"pixels_no_x_density", FIXTURE(physical(0, 5)), {}},
        {"pixels_no_y_density", FIXTURE(physical(5, 0)), {}},
        {"pixels_no_densities", FIXTURE(physical(0, 0)), {}},
        {"pixels_chunk_after_image", FIXTURE(physical(1, 2, PngPlace::AfterImage)),
         {starting("libpng warning: ")}},
    };
    // A text or a warning never changes the picture, so the output is the plain model in these
    // rows too.
    for (const Square& s : squares)
        t.push_back({.name = s.name, .fixture = s.make, .args = {"@"}, .out = model(), .err = s.err});
}

static void add_significant_bit_cases(std::vector<RunCase>& t)
{
    const auto I = AlphaHandling::Ignore;
    const auto E = AlphaHandling::Extract;
    const auto M = AlphaHandling::Mix;
    const ErrLine unequal_1 = "png2anymap: different bit depths for color channels not supported";
    const ErrLine unequal_2 = "png2anymap: writing file with 8bit resolution";
    // The wording for a single channel, used for gray output and for extracted alpha. Colour
    // output adds the words per channel, which the next helper writes.
    auto bits = [](int n) {
        return ErrLine("png2anymap: image has fewer significant bits, writing file with " +
                       std::to_string(n) + " bits");
    };
    auto per_channel = [](int n) {
        return ErrLine("png2anymap: image has fewer significant bits, writing file with " +
                       std::to_string(n) + " bits per channel");
    };
    struct BitsCase {
        const char* name;
        PngRecipe (*make)();
        // Chooses the option passed to the program and, for Model rows, the mode of the model as
        // well. The loop at the end sets both from this one member.
        AlphaHandling mode;
        std::vector<ErrLine> err;
        WantOut out;
    };
    // A count of at most 8 shifts the samples: at 8 bits 0x01FF gives 1, where rounding would give
    // 2. A count above 8 scales to 255 instead: at 12 bits 0x0090 is 9, and (9 * 255 + 2047) /
    // 4095 is 1, while 0x0080 is 8 and gives 0. Extracting needs the alpha count, so the colour
    // counts are ignored there, and a picture without an alpha channel draws no line.
    const BitsCase cases[] = {
        {"sbit_gray_ignore", gray8_sbit4, I, {bits(4)}, pgm(4, 1, 15, {0, 1, 8, 15})},
        {"sbit_gray_mix", gray8_sbit4, M, {bits(4)}, pgm(4, 1, 15, {0, 1, 8, 15})},
        {"sbit_gray_extract_ignored", gray8_sbit4, E, {}, pbm(4, 1, {0x00})},
        {"sbit_truecolor_equal", FIXTURE(rgb8_sbit(5, 5, 5)), I, {per_channel(5)}, model(I)},
        {"sbit_truecolor_equal_to_depth", FIXTURE(rgb8_sbit(8, 8, 8)), I, {per_channel(8)}, model(I)},
        {"sbit_truecolor_unequal", FIXTURE(rgb8_sbit(5, 6, 5)), I, {unequal_1, unequal_2}, model(I)},
        {"sbit_truecolor_unequal_mix", FIXTURE(rgb8_sbit(5, 6, 5)), M, {unequal_1, unequal_2},
         model(M)},
        {"sbit_truecolor_equal_mix", FIXTURE(rgb8_sbit(3, 3, 3)), M, {per_channel(3)}, model(M)},
        {"sbit_truecolor_extract_ignored", FIXTURE(rgb8_sbit(3, 3, 3)), E, {}, model(E)},
        {"sbit_palette_equal", FIXTURE(palette_sbit(4, 4, 4)), I, {per_channel(4)},
         ppm(4, 1, 15, {15, 0, 0, 0, 15, 0, 0, 0, 15, 12, 6, 3})},
        {"sbit_palette_unequal", FIXTURE(palette_sbit(5, 6, 5)), I, {unequal_1, unequal_2}, model(I)},
        {"sbit_palette_unequal_mix", FIXTURE(palette_sbit(5, 6, 5)), M, {unequal_1, unequal_2},
         model(M)},
        // A reduced palette blends with alpha 255 taken as the new maxval.
        {"sbit_palette_mix_reduced", FIXTURE(palette_sbit(4, 4, 4)), M, {per_channel(4)},
         ppm(4, 1, 15, {12, 6, 3, 0, 15, 0, 0, 0, 15, 12, 6, 3})},
        {"sbit_palette_mix_partial_alpha_not_reduced",
         FIXTURE([] {
             PngRecipe s = palette_sbit(4, 4, 4);
             // Gives entry 1 a partial alpha. Blending at a reduced maxval is wanted only for
             // alphas of 0 and 255, so this one change must switch the reduction off, and its
             // message too.
             s.transparency->alpha = {0, 128};
             return s;
         }()),
         M, {}, model(M)},
        {"sbit_gray_alpha_mix_not_reduced", FIXTURE(with_bits(gray_alpha8(), {.gray = 4, .alpha = 4})),
         M, {}, model(M)},
        {"sbit_gray_alpha_ignore", FIXTURE(with_bits(gray_alpha8(), {.gray = 3, .alpha = 8})), I,
         {bits(3)}, model(I)},
        {"sbit_gray_alpha_extract", FIXTURE(with_bits(gray_alpha8(), {.gray = 8, .alpha = 6})), E,
         {bits(6)}, model(E)},
        {"sbit_alpha_one_bit_extracts_bitmap",
         FIXTURE(with_bits(image(4, 8, 9, 1, {1, 0, 2, 255, 3, 128, 4, 127, 5, 0, 6, 255, 7, 200,
                                                8, 1, 9, 255}),
                           {.gray = 8, .alpha = 1})),
         E, {bits(1)}, pbm(9, 1, {0x99, 0x00})},
        {"sbit_truecolor_alpha_extract", FIXTURE(with_bits(rgba8(), {.red = 2, .green = 3, .blue = 4, .alpha = 5})),
         E, {bits(5)}, model(E)},
        {"sbit_truecolor_alpha_ignore", FIXTURE(with_bits(rgba8(), {.red = 6, .green = 6, .blue = 6, .alpha = 2})),
         I, {per_channel(6)}, model(I)},
        // 16-bit gray keeping 8 significant bits gives the stored high bytes.
        {"sbit_gray16_high_bytes",
         FIXTURE(with_bits(image(0, 16, 4, 1, {0x0000, 0x01FF, 0x80AA, 0xFFFF}), {.gray = 8})), I,
         {bits(8)}, pgm(4, 1, 255, {0x00, 0x01, 0x80, 0xFF})},
        // Counts above 8 leave samples wider than a byte: scaled, not cut.
        {"sbit_gray16_twelve_bits",
         FIXTURE(with_bits(image(0, 16, 5, 1, {0xFFF0, 0x8000, 0x0010, 0x0080, 0x0090}), {.gray = 12})),
         I, {bits(12)}, pgm(5, 1, 255, {255, 128, 0, 0, 1})},
        {"sbit_alpha_nine_bits",
         FIXTURE(with_bits(image(4, 16, 6, 1, {0, 0xFFFF, 0, 0x8000, 0, 0x0080, 0, 0x0100, 0, 0x0000,
                                                0, 0x7FFF}),
                           {.gray = 16, .alpha = 9})),
         E, {bits(9)}, pgm(6, 1, 255, {255, 128, 0, 1, 0, 127})},
        // Invalid chunks are dropped by the decoder (with its warning); the
        // picture is converted as if there were none.
        {"sbit_count_zero", FIXTURE([] {
             PngRecipe s = gray8_sbit4();
             // Takes out the valid chunk that gray8_sbit4 set, so the raw one on the next line is
             // the only sBIT in the file. It holds a count of 0, which is below the allowed range.
             s.significant_bits.reset();
             s.raw_chunks.push_back({"sBIT", std::string(1, '\0')});
             return s;
         }()),
         I, {starting("libpng warning: ")}, pgm(4, 1, 255, {0, 17, 128, 255})},
        {"sbit_count_above_depth", FIXTURE([] {
             // The depth is 4 and the chunk claims 5 significant bits. The samples must come out
             // at maxval 15, as if there were no chunk.
             PngRecipe s = image(0, 4, 4, 1, {0, 5, 10, 15});
             s.raw_chunks.push_back({"sBIT", "\x05"});
             return s;
         }()),
         I, {starting("libpng warning: ")}, pgm(4, 1, 15, {0, 5, 10, 15})},
        {"sbit_after_image_not_read", FIXTURE([] {
             PngRecipe s = gray8_sbit4();
             // The counts stay the same and only the place changes. Since sBIT must precede the
             // image data, the samples are wanted unreduced at maxval 255.
             s.significant_bits->place = PngPlace::AfterImage;
             return s;
         }()),
         I, {starting("libpng warning: ")}, pgm(4, 1, 255, {0, 17, 128, 255})},
    };
    for (const BitsCase& c : cases) {
        std::vector<std::string> args;
        if (c.mode == E)
            args.push_back("-alpha");
        if (c.mode == M)
            args.push_back("-mix");
        args.push_back("@");
        // A copy, since the table is const. Rows with exact bytes are left alone; for Model rows
        // the mode is filled in here, so it cannot disagree with the option given to the program.
        WantOut out = c.out;
        if (out.how == WantOut::How::Model)
            out.options.mode = c.mode;
        t.push_back({.name = c.name, .fixture = c.make, .args = args, .out = out, .err = c.err});
    }
}

static void add_pixel_cases(std::vector<RunCase>& t)
{
    // -gamma 1 is not the identity: i / maxval rounded to a double and
    // multiplied back falls just below i for some i, and truncation drops it.
    t.push_back({.name = "gamma_one_at_maxval_3", .fixture = FIXTURE(image(0, 2, 4, 1, {0, 1, 2, 3})),
                 .args = {"-gamma", "1", "@"}, .out = pgm(4, 1, 3, {0, 0, 1, 3})});
    // Extended precision truncation: exact arithmetic would give 255 and 190.
    t.push_back({.name = "mix_alpha_65_gray",
                 .fixture = FIXTURE([] {
                     // The four pixels are white and black at alpha 65, an opaque 100 and a clear
                     // 100, on white. The black one would be 255 - 65 = 190 exactly and is wanted
                     // as 189. Opaque and clear pixels give 100 and 255 with no loss.
                     PngRecipe s = image(4, 8, 4, 1, {255, 65, 0, 65, 100, 255, 100, 0});
                     s.background = PngBackground{.gray = 255};
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = pgm(4, 1, 255, {254, 189, 100, 255})});
    t.push_back({.name = "mix_alpha_65_truecolor",
                 .fixture = FIXTURE([] {
                     // The same two blends in one truecolor pixel: the components 255, 0 and 255
                     // at alpha 65 over white give 254, 189 and 254, as in the gray case.
                     PngRecipe s = image(6, 8, 1, 1, {255, 0, 255, 65});
                     s.background = PngBackground{.red = 255, .green = 255, .blue = 255};
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = ppm(1, 1, 255, {254, 189, 254})});
    // With no bKGD chunk and no -background the blend uses black. The transparent 200 becomes 0
    // and the opaque one stays.
    t.push_back({.name = "mix_without_background_is_black",
                 .fixture = FIXTURE(image(4, 8, 2, 1, {200, 0, 200, 255})), .args = {"-mix", "@"},
                 .out = pgm(2, 1, 255, {0, 200})});
    t.push_back({.name = "mix_transparent_gray_on_white",
                 .fixture = FIXTURE([] {
                     PngRecipe s = image(0, 8, 4, 1, {0, 1, 128, 255});
                     s.transparency = PngTransparency{.gray = 0};
                     s.background = PngBackground{.gray = 255};
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = pgm(4, 1, 255, {255, 1, 128, 255})});
    t.push_back({.name = "extract_short_alpha_table",
                 .fixture = FIXTURE([] {
                     // The alpha table covers two of the four entries. Pixels with index 2 and 3
                     // must come out as 255, opaque, and the value 17 keeps the output a graymap.
                     PngRecipe s = image(3, 2, 4, 1, {0, 1, 2, 3});
                     s.palette = colour_palette(4);
                     s.transparency = PngTransparency{.alpha = {17, 0}};
                     return s;
                 }()),
                 .args = {"-alpha", "@"}, .out = pgm(4, 1, 255, {17, 0, 255, 255})});
    t.push_back({.name = "extract_truecolor_transparency",
                 .fixture = FIXTURE([] {
                     // The first and third pixel match the transparent colour and the second
                     // differs in blue by one. Alpha is 0, 1, 0 and black is a 1 bit, so the row
                     // is 101 followed by padding, or 0xA0.
                     PngRecipe s = image(2, 8, 3, 1, {1, 2, 3, 1, 2, 4, 1, 2, 3});
                     s.transparency = PngTransparency{.red = 1, .green = 2, .blue = 3};
                     return s;
                 }()),
                 .args = {"-alpha", "@"}, .out = pbm(3, 1, {0xA0})});
    // The colour samples are a constant 9, so a 9 in the output would mean that a colour channel
    // was taken for the alpha.
    t.push_back({.name = "extract_truecolor_alpha_samples",
                 .fixture = FIXTURE(image(6, 8, 3, 1, {9, 9, 9, 0, 9, 9, 9, 77, 9, 9, 9, 255})),
                 .args = {"-alpha", "@"}, .out = pgm(3, 1, 255, {0, 77, 255})});
    // A 1-bit gray image: sample 0 is black, 1 white; width not a multiple of 8.
    t.push_back({.name = "one_bit_gray_bytes",
                 .fixture = FIXTURE(image(0, 1, 10, 2, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0,
                                                        1, 1, 1, 1, 1, 1, 1, 1, 0, 1})),
                 .args = {"@"}, .out = pbm(10, 2, {0x80, 0x40, 0x00, 0x80})});
    t.push_back({.name = "gray_palette_graymap",
                 .fixture = FIXTURE([] {
                     // The image is 4 bits deep but palette colours are 8 bits wide, so maxval is
                     // 255 and the entries 7, 99 and 255 appear unscaled.
                     PngRecipe s = image(3, 4, 3, 1, {0, 1, 2});
                     s.palette = {{7, 7, 7}, {99, 99, 99}, {255, 255, 255}};
                     return s;
                 }()),
                 .args = {"@"}, .out = pgm(3, 1, 255, {7, 99, 255})});

    // 16-bit samples are rounded to 8 bits, (v * 255 + 32767) / 65535.
    t.push_back({.name = "sixteen_bit_gray_scaled",
                 .fixture = FIXTURE(image(0, 16, 8, 1, {0, 1, 128, 129, 257, 32767, 32768, 65535})),
                 .args = {"@"}, .out = pgm(8, 1, 255, {0, 0, 0, 1, 1, 127, 128, 255})});
    // Every 16-bit value, in rows long enough for the wide steps and with a
    // ragged end: in a gray image, and in every channel of a four-channel one.
    t.push_back({.name = "sixteen_bit_every_value_scaled",
                 .fixture = FIXTURE(image(0, 16, 509, 129, every_sixteen_bit_value(509 * 129, 1))),
                 .args = {"@"},
                 .out = pgm(509, 129, 255, rounded_to_8(every_sixteen_bit_value(509 * 129, 1)))});
    t.push_back({.name = "sixteen_bit_every_value_scaled_rgba",
                 .fixture = FIXTURE(image(6, 16, 509, 129, every_sixteen_bit_value(509 * 129, 4))),
                 .args = {"@"}, .out = model()});
    t.push_back({.name = "sixteen_bit_every_value_scaled_rgba_alpha",
                 .fixture = FIXTURE(image(6, 16, 509, 129, every_sixteen_bit_value(509 * 129, 4))),
                 .args = {"-alpha", "@"}, .out = model(AlphaHandling::Extract)});
    // 0xFF7E is the highest sample that still gives 254, since (65406 * 255 + 32767) / 65535 is
    // just below 255.
    t.push_back({.name = "sixteen_bit_alpha_scaled",
                 .fixture = FIXTURE(image(4, 16, 4, 1, {0, 0, 0, 128, 0, 129, 0, 0xFF7E})),
                 .args = {"-alpha", "@"}, .out = pgm(4, 1, 255, {0, 0, 1, 254})});
    // The 16-bit background goes through the same scaling before the blend.
    t.push_back({.name = "sixteen_bit_background_scaled",
                 .fixture = FIXTURE([] {
                     // Two clear pixels show the background 0x12FF as 19, by rounding. The high
                     // byte alone would be 18. The opaque pixel between them must be untouched.
                     PngRecipe s = image(4, 16, 3, 1, {0, 0, 0xFFFF, 0xFFFF, 0x12FF, 0});
                     s.background = PngBackground{.gray = 0x12FF};
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = pgm(3, 1, 255, {19, 255, 19})});
    // Transparency is decided on stored samples: the second pixel differs
    // from the transparent colour only in bits that the shift removes.
    t.push_back({.name = "transparency_on_stored_sixteen_bit_samples",
                 .fixture = FIXTURE([] {
                     // Both pixels become (0x123, 0x456, 0x789) when 4 bits are dropped. Comparing
                     // after that step would make both transparent, while only the first may show
                     // the background.
                     PngRecipe s = image(2, 16, 2, 1, {0x1230, 0x4560, 0x7890, 0x1230, 0x4560, 0x7891});
                     s.transparency = PngTransparency{.red = 0x1230, .green = 0x4560, .blue = 0x7890};
                     s.background = PngBackground{.red = 0xFFF0, .green = 0, .blue = 0x8000};
                     s.significant_bits = PngSignificantBits{.red = 12, .green = 12, .blue = 12};
                     return s;
                 }()),
                 .args = {"-mix", "@"},
                 .out = ppm(2, 1, 255, {255, 0, 128, 18, 69, 120}),
                 .err = {"png2anymap: image has fewer significant bits, writing file with 12 bits per channel"}});
    t.push_back({.name = "transparency_on_stored_gray_samples",
                 .fixture = FIXTURE([] {
                     // 80 and 81 both reduce to 5 at 4 bits, but only 80 is the transparent value.
                     // The first pixel thus takes the background, 200 >> 4 = 12, and the second
                     // stays 5.
                     PngRecipe s = image(0, 8, 4, 1, {80, 81, 255, 0});
                     s.transparency = PngTransparency{.gray = 80};
                     s.background = PngBackground{.gray = 200};
                     s.significant_bits = PngSignificantBits{.gray = 4};
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = pgm(4, 1, 15, {12, 5, 15, 0}),
                 .err = {"png2anymap: image has fewer significant bits, writing file with 4 bits"}});

    // Malformed palettes: pixel indexes past the palette (which libpng's
    // reader lets through silently) and a background index past it (which
    // it drops with a warning).
    t.push_back({.name = "palette_index_out_of_range",
                 .fixture = FIXTURE([] {
                     // The palette has two entries while 2-bit samples reach index 3. The two
                     // outside indexes are wanted as black, not as whatever lies behind the
                     // palette in memory.
                     PngRecipe s = image(3, 2, 4, 1, {0, 1, 2, 3});
                     s.palette = {{100, 100, 100}, {200, 200, 200}};
                     return s;
                 }()),
                 .args = {"@"}, .out = pgm(4, 1, 255, {100, 200, 0, 0})});
    t.push_back({.name = "palette_index_out_of_range_is_opaque",
                 .fixture = FIXTURE([] {
                     // The same indexes seen through -alpha: past the palette, and so past the
                     // alpha table, a pixel counts as opaque and gives 255.
                     PngRecipe s = image(3, 2, 4, 1, {0, 1, 2, 3});
                     s.palette = {{100, 100, 100}, {200, 200, 200}};
                     s.transparency = PngTransparency{.alpha = {10, 20}};
                     return s;
                 }()),
                 .args = {"-alpha", "@"}, .out = pgm(4, 1, 255, {10, 20, 255, 255})});
    t.push_back({.name = "palette_index_out_of_range_mix",
                 .fixture = FIXTURE([] {
                     // Both real entries are clear and take the background, entry 0 with value
                     // 100. The outside indexes are opaque black, so they stay 0 and do not show
                     // the background.
                     PngRecipe s = image(3, 2, 4, 1, {0, 1, 2, 3});
                     s.palette = {{100, 100, 100}, {200, 200, 200}};
                     s.transparency = PngTransparency{.alpha = {0, 0}};
                     s.background = PngBackground{.index = 0};
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = pgm(4, 1, 255, {100, 100, 0, 0})});
    t.push_back({.name = "background_index_out_of_range",
                 .fixture = FIXTURE([] {
                     PngRecipe s = image(3, 8, 2, 1, {0, 1});
                     s.palette = {{200, 100, 50}, {10, 20, 30}};
                     s.transparency = PngTransparency{.alpha = {0}};
                     // Index 5 does not exist in a palette of two, so no background remains. The
                     // clear first pixel is blended onto black, and the warning has to be named
                     // since it is printed without being asked.
                     s.raw_chunks.push_back({"bKGD", "\x05"});
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = ppm(2, 1, 255, {0, 0, 0, 10, 20, 30}),
                 .err = {starting("libpng warning: ")}});
    t.push_back({.name = "background_after_image_not_read",
                 .fixture = FIXTURE([] {
                     PngRecipe s = image(4, 8, 2, 1, {50, 0, 60, 255});
                     // A bKGD chunk must stand before the image data. Placed after it, the value
                     // 255 may not be used, and the clear pixel is black and not white.
                     s.background = PngBackground{.gray = 255, .place = PngPlace::AfterImage};
                     return s;
                 }()),
                 .args = {"-mix", "@"}, .out = pgm(2, 1, 255, {0, 60}),
                 .err = {starting("libpng warning: ")}});
    t.push_back({.name = "gamma_chunk_after_image_not_read",
                 .fixture = FIXTURE([] {
                     // The report and the gamma message come first, then libpng's warning, and the
                     // writer line last. This order shows that the chunks behind the image are
                     // read after the conversion is announced and before the file is written.
                     PngRecipe s = gray8_small();
                     s.gamma = PngGamma{.value = 45455, .place = PngPlace::AfterImage};
                     return s;
                 }()),
                 .args = {"-v", "-gamma", "2.2", "@"}, .out = model(AlphaHandling::Ignore, 2.2f),
                 .err = {"png2anymap: reading a 3 x 2 image, 8 bits gray",
                         "png2anymap: image gamma assumed 1.0, converted for display gamma of 2.20",
                         starting("libpng warning: "), "png2anymap: writing a PGM file"}});
    t.push_back({.name = "transparency_after_image_not_read",
                 .fixture = FIXTURE([] {
                     // Without the tRNS chunk there is no transparency at all, so extracting alpha
                     // gives a bitmap of opaque pixels, written as 0 bits.
                     PngRecipe s = image(0, 8, 2, 1, {7, 8});
                     s.transparency = PngTransparency{.gray = 7, .place = PngPlace::AfterImage};
                     return s;
                 }()),
                 .args = {"-alpha", "@"}, .out = pbm(2, 1, {0x00}),
                 .err = {starting("libpng warning: ")}});
}

static void add_text_cases(std::vector<RunCase>& t)
{
    t.push_back({.name = "text_none", .fixture = gray8_small, .args = {"-text", "@"}, .out = model()});
    // Texts are read but not asked for, so nothing may be printed. With -text and -quiet together,
    // in the next row, the picture alone must come out.
    t.push_back({.name = "text_not_asked", .fixture = texts_in_file_order, .args = {"@"},
                 .out = model()});
    t.push_back({.name = "text_quiet", .fixture = texts_in_file_order,
                 .args = {"-text", "-quiet", "@"}, .out = model()});
    // A text with no content still prints its keyword, colon and blank. The time follows the last
    // text although it is a chunk of another kind.
    t.push_back({.name = "text_in_file_order", .fixture = texts_in_file_order,
                 .args = {"-text", "@"}, .out = model(),
                 .err = {"png2anymap: ", "Title: First", "png2anymap: ", "Author: Second",
                         "png2anymap: ", "Caption: Third \xc3\xa9", "png2anymap: ",
                         "Comment: Fourth, compressed", "png2anymap: ", "Note: Fifth",
                         "png2anymap: ", "Empty: ",
                         "png2anymap: modification time: 05 March 2021 07:08:09"}});
    // The two texts and the two raw chunks placed before the image come first, then the raw Zed,
    // then Zc. The comments at the fixture tell which byte becomes a question mark. In Zc the byte
    // 0xA0 is above the control range and stays, while 0x01 and 0x9F are masked.
    t.push_back({.name = "text_control_bytes_masked", .fixture = texts_with_control_bytes,
                 .args = {"-text", "@"}, .out = model(),
                 .err = {"png2anymap: ", "Ctl: a?[31mb\tc", "d??\xe9?",
                         "png2anymap: ", "Utf: x??y\xc3\xa9\x85?\xc2",
                         "png2anymap: ", "K??y: v",
                         "png2anymap: ", "I?: ?z",
                         "png2anymap: ", "Zed: ab",
                         "png2anymap: ", "Zc: ??\xa0"}});
    t.push_back({.name = "time_odd_values_as_stored", .fixture = time_odd_values,
                 .args = {"-text", "@"}, .out = model(),
                 .err = {"png2anymap: modification time: 01 January 5 00:00:60"}});
    // libpng drops a time whose month is outside 1 to 12 and says so; no
    // time line may appear, and nothing outside the month names is read.
    t.push_back({.name = "time_month_thirteen", .fixture = FIXTURE(time_with_month(13)),
                 .args = {"-text", "@"}, .out = model(), .err = {starting("libpng warning: ")}});
    t.push_back({.name = "time_month_zero", .fixture = FIXTURE(time_with_month(0)),
                 .args = {"-text", "@"}, .out = model(), .err = {starting("libpng warning: ")}});
    t.push_back({.name = "time_month_255", .fixture = FIXTURE(time_with_month(255)),
                 .args = {"-text", "@"}, .out = model(), .err = {starting("libpng warning: ")}});
}

// The file up to the kept-th byte of the chunk's data.
static std::string cut_in_chunk(PngRecipe recipe, const char* type, std::size_t kept)
{
    const std::vector<unsigned char> png = png_fixture_encode(recipe);
    // The found position is the start of the chunk, and 4 bytes of length and 4 of type come
    // before the data, hence the 8. The result is dereferenced unchecked, so the recipe must
    // really produce a chunk of that type.
    const std::size_t data = *png_fixture_find_chunk(png, type) + 8;
    // kept may run past the data into the CRC. With 0 the file ends right behind the chunk's type;
    // with more bytes than the file has, the iterator would be out of range.
    return std::string(png.begin(), png.begin() + std::ptrdiff_t(data + kept));
}

static void add_decoder_error_cases(std::vector<RunCase>& t)
{
    // A failed decode gives two lines, libpng's own error and then the program's. The first is a
    // prefix, because its wording depends on the chunk. No output is wanted next to it.
    const std::vector<ErrLine> failed = {starting("libpng error: "), setjmp_line};
    struct BadCrc {
        const char* name;
        PngRecipe (*make)();
        const char* chunk;
    };
    // Several of these chunks stand behind the image data, IEND last of them. As the output must
    // be empty even then, the program may start writing only after the whole file has been read
    // and found good.
    const BadCrc bad_crcs[] = {
        {"crc_text_after_image", texts_in_file_order, "zTXt"},
        {"crc_time_after_image", texts_in_file_order, "tIME"},
        {"crc_text_before_image", texts_in_file_order, "tEXt"},
        {"crc_gamma_before_image", gray8, "gAMA"},
        {"crc_transparency", rgb8, "tRNS"},
        {"crc_palette", palette4, "PLTE"},
        {"crc_header", gray8_small, "IHDR"},
        {"crc_image_data", gray8_small, "IDAT"},
        {"crc_end", gray8_small, "IEND"},
    };
    for (const BadCrc& b : bad_crcs) {
        t.push_back({.name = b.name, .fixture = b.make, .args = {"@"}, .err = failed, .status = 1,
                     .bad_crc = b.chunk});
        // The same damage with -mix and -text. No text line is wanted, although texts before the
        // damaged chunk have been read by then, so the texts too must wait for the end of the
        // file.
        t.push_back({.name = std::string(b.name) + "_mix_text", .fixture = b.make,
                     .args = {"-mix", "-text", "@"}, .err = failed, .status = 1, .bad_crc = b.chunk});
    }
    // The exact lines: libpng names the chunk and the check that failed.
    t.push_back({.name = "crc_image_data_exact", .fixture = palette8_report_example,
                 .args = {"@"}, .err = {"libpng error: IDAT: CRC error", setjmp_line},
                 .status = 1, .bad_crc = "IDAT"});
    t.push_back({.name = "crc_text_exact", .fixture = texts_in_file_order, .args = {"@"},
                 .err = {"libpng error: zTXt: CRC error", setjmp_line}, .status = 1,
                 .bad_crc = "zTXt"});
    // The three pictures take different ways through the decoder: a tiny plain one, a large
    // interlaced palette and 16-bit interlaced colour. In each the CRCs are taken as intact and
    // only the data check fails, as the wanted message says.
    const std::pair<const char*, PngRecipe (*)()> adler_cases[] = {
        {"adler32_gray", gray8_small},
        {"adler32_palette_interlaced", palette8_report_example},
        {"adler32_sixteen_bit_interlaced", rgb16_interlaced},
    };
    for (const auto& [name, make] : adler_cases) {
        t.push_back({.name = name, .fixture = make, .args = {"@"},
                     .err = {"libpng error: IDAT: incorrect data check", setjmp_line},
                     .status = 1, .bad_adler32 = true});
    }
    // Occurrence 2 is the tEXt with the keyword Empty, placed behind the image. The earlier tEXt
    // chunks are sound, and with -text given their content still must not appear.
    t.push_back({.name = "crc_second_text_after_image", .fixture = texts_in_file_order,
                 .args = {"-text", "@"}, .err = failed, .status = 1, .bad_crc = "tEXt",
                 .bad_crc_occurrence = 2});
    // 12 bytes are exactly the IEND chunk: length, type and CRC with no data. The picture is
    // complete by then, yet a file without its end counts as an error.
    t.push_back({.name = "truncated_before_end", .fixture = gray8_small, .args = {"@"},
                 .err = failed, .status = 1, .cut = 12});
    t.push_back({.name = "truncated_in_image_data", .fixture = palette8_report_example,
                 .args = {"@"}, .err = failed, .status = 1, .cut = 20000});
    // A palette is read three bytes at a time: a file that ends anywhere in
    // it, its CRC included, fails at that read, and a damaged CRC still
    // fails once the whole chunk has come.
    t.push_back({.name = "crc_full_palette_exact", .fixture = palette8_report_example,
                 .args = {"@"}, .err = {"libpng error: PLTE: CRC error", setjmp_line},
                 .status = 1, .bad_crc = "PLTE"});
    // The palette is 256 * 3 = 768 bytes. The values 0 to 4 stop around the first entry, 383 and
    // 767 stop inside an entry, 768 has the data but no CRC, and 770 ends in the middle of the
    // CRC.
    for (std::size_t kept : {0u, 1u, 2u, 3u, 4u, 383u, 767u, 768u, 770u}) {
        t.push_back({.name = "truncated_in_palette_after_" + std::to_string(kept),
                     .args = {"-mix", "@"}, .err = {"libpng error: Read Error", setjmp_line},
                     .status = 1, .raw_input = cut_in_chunk(palette8_report_example(), "PLTE", kept)});
    }
    // The length 12 is given so that the string is taken by count and not up to a zero byte. The
    // content is a valid graymap, which must be refused as input.
    t.push_back({.name = "not_a_png", .args = {"@"}, .err = failed, .status = 1,
                 .raw_input = std::string("P5\n1 1\n255\n\x01", 12)});
    // An optional that holds an empty string, unlike an unset one, makes the test write a file of
    // zero bytes. The open succeeds and the failure comes from reading.
    t.push_back({.name = "empty_input", .args = {"@"}, .err = failed, .status = 1,
                 .raw_input = std::string()});
    // No file is written and no standard input is set, so the run depends on run_program giving an
    // empty input in that case. It must fail like an empty file and not wait.
    t.push_back({.name = "empty_stdin", .args = {}, .err = failed, .status = 1});
}

// The image gamma counts only while libpng holds the image's gAMA valid:
// a second gAMA of another value, or an sRGB chunk with an impossible
// rendering intent after the gAMA, leave the image without one.
static std::string gama_data(std::uint32_t value)
{
    std::string data;
    // Writes four bytes, most significant first, as PNG stores integers. 45455 is 0x0000B18F and
    // becomes 00 00 B1 8F.
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<char>(value >> shift));
    return data;
}

static PngRecipe gray4_with_chunks(std::vector<PngRawChunk> chunks)
{
    // The picture has four pixels at 8 bits, not 4 bits per pixel. The chunks go in as raw data,
    // so recipe.gamma stays unset; the model then computes without an image gamma, which is just
    // what the cases with a rejected gAMA need.
    PngRecipe recipe = image(0, 8, 4, 1, {0, 64, 128, 255});
    recipe.raw_chunks = std::move(chunks);
    return recipe;
}

static PngRecipe gray4_second_gama()
{
    // The values are 0.45455 and 1.0. The wanted result is neither: with two gAMA chunks the
    // picture counts as having no gamma.
    return gray4_with_chunks({{"gAMA", gama_data(45455)}, {"gAMA", gama_data(100000)}});
}

static PngRecipe gray4_bad_srgb_after_gama()
{
    // Rendering intents run from 0 to 3, so 4 is impossible. The gAMA before it is sound in itself
    // and is dropped only because of what follows.
    return gray4_with_chunks({{"gAMA", gama_data(45455)}, {"sRGB", std::string(1, '\x04')}});
}

static PngRecipe gray4_gama_after_srgb()
{
    // Here the sRGB chunk is valid, with intent 0, and comes first. The zero byte needs the
    // explicit count, as a literal would give an empty string.
    return gray4_with_chunks({{"sRGB", std::string(1, '\0')}, {"gAMA", gama_data(45455)}});
}

// A file whose chunk of the given type declares far more data than it has.
static std::string declaring_too_much(PngRecipe recipe, const char* type)
{
    std::vector<unsigned char> png = png_fixture_encode(recipe);
    const std::size_t at = *png_fixture_find_chunk(png, type);
    // Overwrites the chunk's length, its first four bytes, with 7F FF FF F0. This is just under
    // PNG's limit of 2^31 - 1, so the length is formally allowed and the reader cannot refuse it
    // for being out of range.
    for (int i = 0; i < 4; ++i)
        png[at + std::size_t(i)] = (0x7FFFFFF0u >> (24 - 8 * i)) & 0xFF;
    return std::string(png.begin(), png.end());
}

static void add_gamma_presence_cases(std::vector<RunCase>& t)
{
    const auto I = AlphaHandling::Ignore;
    // A std::string and not an ErrLine, because the last cases add the gamma to its end before it
    // becomes a wanted line.
    const std::string reading = "png2anymap: reading a 4 x 1 image, 8 bits gray";
    const ErrLine assumed = "png2anymap: image gamma assumed 1.0, converted for display gamma of 2.20";
    const ErrLine writing = "png2anymap: writing a PGM file";
    const ErrLine duplicate = starting("libpng warning: gAMA: duplicate");
    const ErrLine bad_intent = starting("libpng warning: sRGB: ");
    // The warning comes before the report, as the gAMA chunks stand before the image data. The
    // report names no gamma, and the samples are unchanged.
    t.push_back({.name = "second_gama_is_no_gamma", .fixture = gray4_second_gama,
                 .args = {"-verbose", "@"}, .out = model(), .err = {duplicate, reading, writing}});
    // With a display gamma the correction still happens, starting from an assumed image gamma of
    // 1.0. Only the warning is printed, since -verbose is not given.
    t.push_back({.name = "second_gama_gamma", .fixture = gray4_second_gama,
                 .args = {"-gamma", "2.2", "@"}, .out = model(I, 2.2f), .err = {duplicate}});
    t.push_back({.name = "second_gama_verbose_gamma", .fixture = gray4_second_gama,
                 .args = {"-v", "-gamma", "2.2", "@"}, .out = model(I, 2.2f),
                 .err = {duplicate, reading, assumed, writing}});
    t.push_back({.name = "bad_srgb_after_gama_is_no_gamma", .fixture = gray4_bad_srgb_after_gama,
                 .args = {"-verbose", "@"}, .out = model(), .err = {bad_intent, reading, writing}});
    t.push_back({.name = "bad_srgb_after_gama_verbose_gamma",
                 .fixture = gray4_bad_srgb_after_gama, .args = {"-v", "-gamma", "2.2", "@"},
                 .out = model(I, 2.2f), .err = {bad_intent, reading, assumed, writing}});

    // A sound gAMA after an sRGB chunk stays the image gamma.
    std::vector<unsigned> corrected;
    // The table is asked for directly with the image gamma 45455. model() would not do here,
    // because the recipe holds its gAMA only as a raw chunk and the model would take the picture
    // as having none.
    const std::vector<unsigned> table = expected_gamma_table(255, 45455, 2.2f);
    // These are the four samples of gray4_with_chunks in order. If the picture there changes, this
    // list must follow.
    for (unsigned value : {0u, 64u, 128u, 255u})
        corrected.push_back(table[value]);
    t.push_back({.name = "gama_after_srgb_verbose", .fixture = gray4_gama_after_srgb,
                 .args = {"-verbose", "@"}, .out = model(),
                 .err = {reading + ", image gamma = 0.45", writing}});
    t.push_back({.name = "gama_after_srgb_verbose_gamma", .fixture = gray4_gama_after_srgb,
                 .args = {"-v", "-gamma", "2.2", "@"}, .out = pgm(4, 1, 255, corrected),
                 .err = {reading + ", image gamma = 0.45",
                         "png2anymap: image gamma is 0.45, converted for display gamma of 2.20",
                         writing}});

    // Image data that declares more than the file holds is libpng's to
    // read piece by piece: its warning, the report, then the short read.
    // Other chunks would be allocated whole, so there the warning is fatal.
    t.push_back({.name = "image_data_declaring_too_much", .args = {"-verbose", "@"},
                 .err = {"libpng warning: IDAT: chunk data is too large",
                         "png2anymap: reading a 3 x 2 image, 8 bits gray",
                         "libpng error: Read Error", setjmp_line},
                 .status = 1, .raw_input = declaring_too_much(gray8_small(), "IDAT")});
    PngRecipe with_text = gray8_small();
    // The length 3 keeps the zero byte between keyword and text. The chunk stands before the image
    // data, so the run ends before any report is printed.
    with_text.raw_chunks.push_back({"tEXt", std::string("a\0b", 3)});
    t.push_back({.name = "text_declaring_too_much", .args = {"-verbose", "@"},
                 .err = {"libpng error: tEXt: chunk data is too large", setjmp_line},
                 .status = 1, .raw_input = declaring_too_much(with_text, "tEXt")});
}

// ---------------------------------------------------------------- -wide, -plain, -background

// 16-bit values at the ends of the range and at the byte borders.
static const std::vector<std::uint16_t> spread16 = {0, 1, 255, 256, 32767, 65534, 65535};

static PngRecipe gray16_spread()
{
    // Seven gray pixels, one per value of spread16. With -wide they must appear unchanged, and
    // without it they round to 0, 0, 1, 1, 127, 255 and 255.
    return image(0, 16, 7, 1, spread16);
}

static PngRecipe gray16_spread_bits(std::uint8_t n)
{
    // n is the sBIT count. At 12 bits the samples shift right by 4 and give 0, 0, 15, 16, 2047,
    // 4095 and 4095; at 9 bits they shift by 7 and give 0, 0, 1, 2, 255, 511 and 511.
    return with_bits(gray16_spread(), {.gray = n});
}

// Gray rises through spread16 while alpha falls through it.
static PngRecipe gray_alpha16_spread()
{
    std::vector<std::uint16_t> samples;
    // Pixel i pairs value i with alpha 6 - i. The first pixel is opaque black and the last is
    // clear white, and the five between are partial. The extracted alpha is thus spread16
    // backwards: 65535, 65534, 32767, 256, 255, 1, 0.
    for (std::size_t i = 0; i < spread16.size(); ++i) {
        samples.push_back(spread16[i]);
        samples.push_back(spread16[spread16.size() - 1 - i]);
    }
    PngRecipe s = image(4, 16, 7, 1, samples);
    s.background = PngBackground{.gray = 0x8001};
    return s;
}

static PngRecipe rgb16_spread()
{
    std::vector<std::uint16_t> samples;
    // Red rises while green falls through the same values, and blue is red with half of its bits
    // flipped. The channels of a pixel mostly differ, so a swapped channel or byte changes the
    // output.
    for (std::size_t i = 0; i < spread16.size(); ++i) {
        samples.push_back(spread16[i]);
        samples.push_back(spread16[spread16.size() - 1 - i]);
        samples.push_back(static_cast<std::uint16_t>(spread16[i] ^ 0x5A5Au));
    }
    PngRecipe s = image(2, 16, 7, 1, samples);
    s.transparency = PngTransparency{.red = 256, .green = 32767, .blue = 256 ^ 0x5A5A};
    s.background = PngBackground{.red = 0xFFFF, .green = 0x0100, .blue = 0x7FFF};
    return s;
}

static PngRecipe rgba16_spread()
{
    std::vector<std::uint16_t> samples;
    // Green is the complement of red and blue runs three places ahead in spread16. Alpha falls, so
    // the first pixel is opaque and the last one clear, and the blend meets both ends and the
    // values next to them.
    for (std::size_t i = 0; i < spread16.size(); ++i) {
        samples.push_back(spread16[i]);
        samples.push_back(static_cast<std::uint16_t>(spread16[i] ^ 0xFFFFu));
        samples.push_back(spread16[(i + 3) % spread16.size()]);
        samples.push_back(spread16[spread16.size() - 1 - i]);
    }
    PngRecipe s = image(6, 16, 7, 1, samples);
    s.background = PngBackground{.red = 0x0001, .green = 0xFF00, .blue = 0x8000};
    return s;
}

// Every pairing of these samples and alphas, for blends at maxval 65535.
// The alphas divide 65535 = 3 * 5 * 17 * 257 into simple fractions, so
// that many exact results are integers, where a blend computed another
// way can fall one below or above.
static const std::uint16_t blend_values[] = {0,     1,     3,     5,     255,   256,   3855,
                                             13107, 21845, 32767, 32768, 43690, 65534, 65535};
static const std::uint16_t blend_alphas[] = {1,     255,   257,   3855,  13107, 21845, 26214,
                                             32767, 32768, 39321, 43690, 52428, 65534};

static PngRecipe gray_alpha16_blends(std::uint16_t background)
{
    // Each row holds one sample value and each column one alpha, so the picture is 13 wide and 14
    // high. The alphas leave out 0 and 65535, where no blend is computed; the spread pictures
    // cover those.
    std::vector<std::uint16_t> samples;
    for (std::uint16_t v : blend_values)
        for (std::uint16_t a : blend_alphas)
            samples.insert(samples.end(), {v, a});
    PngRecipe s = image(4, 16, std::size(blend_alphas), std::size(blend_values), samples);
    s.background = PngBackground{.gray = background};
    return s;
}

static PngRecipe rgba16_blends()
{
    // Green is the complement of the value and blue has its low byte inverted, so three different
    // blends are computed per alpha. The background is a third, two thirds and nearly nothing,
    // which meets alphas such as 21845, also a third, in simple fractions.
    std::vector<std::uint16_t> samples;
    for (std::uint16_t v : blend_values)
        for (std::uint16_t a : blend_alphas)
            samples.insert(samples.end(), {v, static_cast<std::uint16_t>(65535 - v),
                                           static_cast<std::uint16_t>(v ^ 0x00FF), a});
    PngRecipe s = image(6, 16, std::size(blend_alphas), std::size(blend_values), samples);
    s.background = PngBackground{.red = 0x5555, .green = 0xAAAA, .blue = 0x0001};
    return s;
}

static std::vector<unsigned> shifted(const std::vector<std::uint16_t>& values, unsigned bits)
{
    std::vector<unsigned> out;
    // Drops the given number of low bits without rounding. This is the wanted result of an sBIT
    // reduction: 12 of 16 bits means a shift by 4.
    for (std::uint16_t v : values)
        out.push_back(unsigned(v) >> bits);
    return out;
}

static std::vector<unsigned> widened(const std::vector<std::uint16_t>& values)
{
    // A shift by 0 only changes the element type from 16 bits to unsigned, as wide_file expects
    // it.
    return shifted(values, 0);
}

// count copies of word, one space between them.
static std::string repeated(const std::string& word, unsigned count, const char* separator = " ")
{
    std::string out;
    // The separator goes before each copy but the first, so none trails at the end of a line.
    // repeated("7", 17) is 17 digits and 16 blanks.
    for (unsigned i = 0; i < count; ++i)
        out += (i == 0 ? "" : separator) + word;
    return out;
}

// Every option set of the new options, alone and together, over the
// conversion fixtures of every colour type and depth.
static void add_option_matrix(std::vector<RunCase>& t)
{
    // Only the two fixtures with an sBIT chunk print anything. The gray one reports 12 bits unless
    // alpha is extracted. The RGBA one reports its colour count, or the alpha count when
    // extracting, and nothing when mixing, where it is not reduced.
    const ErrLine twelve = "png2anymap: image has fewer significant bits, writing file with 12 bits";
    const ErrLine eleven =
        "png2anymap: image has fewer significant bits, writing file with 11 bits per channel";
    const ErrLine thirteen = "png2anymap: image has fewer significant bits, writing file with 13 bits";
    // The lines on standard error in Ignore, Extract and Mix.
    struct Fixture {
        const char* name;
        PngRecipe (*make)();
        // Indexed by the numeric value of the mode, so it depends on AlphaHandling listing Ignore,
        // Extract and Mix as 0, 1 and 2. Fixtures that leave it out want silence in all three.
        std::vector<ErrLine> err[3] = {};
    };
    const Fixture fixtures[] = {
        {"gray1", gray1},
        {"gray2_interlaced", gray2_interlaced},
        {"gray4", gray4},
        {"gray8", gray8},
        {"gray16_interlaced", gray16_interlaced},
        {"gray16_spread", gray16_spread},
        {"rgb8", rgb8},
        {"rgb16_interlaced", rgb16_interlaced},
        {"rgb16_spread", rgb16_spread},
        {"palette1", palette1},
        {"palette2_gray_interlaced", palette2_gray_interlaced},
        {"palette8", palette8},
        {"palette8_gray_binary_alpha", palette8_gray_binary_alpha},
        {"gray_alpha8", gray_alpha8},
        {"gray_alpha16_interlaced", gray_alpha16_interlaced},
        {"gray_alpha16_spread", gray_alpha16_spread},
        {"rgba8", rgba8},
        {"rgba16_interlaced", rgba16_interlaced},
        {"rgba16_spread", rgba16_spread},
        {"gray16_sbit12", FIXTURE(gray16_spread_bits(12)), {{twelve}, {}, {twelve}}},
        {"rgba16_sbit",
         FIXTURE(with_bits(rgba16_spread(), {.red = 11, .green = 11, .blue = 11, .alpha = 13})),
         {{eleven}, {thirteen}, {}}},
    };
    const auto I = AlphaHandling::Ignore;
    const auto E = AlphaHandling::Extract;
    const auto M = AlphaHandling::Mix;
    struct OptionSet {
        const char* name;
        std::vector<std::string> args;
        // Must say the same as args. A -background option implies Mix, so the sets with a colour
        // name mode M, except background_then_alpha, where the later -alpha wins and the colour
        // has no use.
        ModelOptions options;
    };
    const OptionSet sets[] = {
        {"wide", {"-wide"}, {.mode = I, .wide = true}},
        {"wide_alpha", {"-wide", "-alpha"}, {.mode = E, .wide = true}},
        {"wide_mix", {"-mix", "-wide"}, {.mode = M, .wide = true}},
        {"wide_gamma", {"-wide", "-gamma", "2.2"}, {.mode = I, .display_gamma = 2.2f, .wide = true}},
        {"wide_mix_gamma", {"-gamma", "0.8", "-mix", "-wide"},
         {.mode = M, .display_gamma = 0.8f, .wide = true}},
        {"plain", {"-plain"}, {.mode = I, .plain = true}},
        {"plain_alpha", {"-alpha", "-plain"}, {.mode = E, .plain = true}},
        {"plain_mix_gamma", {"-plain", "-mix", "-gamma", "1.7"},
         {.mode = M, .display_gamma = 1.7f, .plain = true}},
        {"plain_wide", {"-plain", "-wide"}, {.mode = I, .wide = true, .plain = true}},
        {"plain_wide_alpha", {"-wide", "-alpha", "-plain"}, {.mode = E, .wide = true, .plain = true}},
        {"background", {"-background", "#c08040"}, {.mode = M, .background = "#c08040"}},
        {"background_gray", {"-background", "#808080"}, {.mode = M, .background = "#808080"}},
        {"background_gamma", {"-background", "#0000ffff8000", "-gamma", "2.2"},
         {.mode = M, .display_gamma = 2.2f, .background = "#0000ffff8000"}},
        {"background_wide", {"-background", "#c08040", "-wide"},
         {.mode = M, .wide = true, .background = "#c08040"}},
        {"background_wide_four_digits", {"-wide", "-background", "#0001FFFE8000"},
         {.mode = M, .wide = true, .background = "#0001FFFE8000"}},
        {"background_then_alpha", {"-background", "#c08040", "-alpha"},
         {.mode = E, .background = "#c08040"}},
        {"all_together", {"-b", "#0000ffff8000", "-w", "-p", "-g", "2.2"},
         {.mode = M, .display_gamma = 2.2f, .wide = true, .plain = true,
          .background = "#0000ffff8000"}},
    };
    // 21 pictures with 17 option sets give 357 cases. The prefix options_ keeps their names apart
    // from the conversion matrix, which uses several of the same pictures.
    for (const Fixture& f : fixtures)
        for (const OptionSet& o : sets) {
            std::vector<std::string> args = o.args;
            args.push_back("@");
            t.push_back({.name = std::string("options_") + f.name + "_" + o.name, .fixture = f.make,
                         .args = args, .out = model(o.options),
                         .err = f.err[static_cast<int>(o.options.mode)]});
        }
}

static void add_wide_cases(std::vector<RunCase>& t)
{
    const auto I = AlphaHandling::Ignore;
    const auto E = AlphaHandling::Extract;
    const auto M = AlphaHandling::Mix;
    auto bits = [](int n) {
        return ErrLine("png2anymap: image has fewer significant bits, writing file with " +
                       std::to_string(n) + " bits");
    };
    auto per_channel = [](int n) {
        return ErrLine("png2anymap: image has fewer significant bits, writing file with " +
                       std::to_string(n) + " bits per channel");
    };
    struct WideCase {
        const char* name;
        PngRecipe (*make)();
        std::vector<std::string> args;
        WantOut out;
        std::vector<ErrLine> err;
    };
    // Extracting at 10 bits shifts the alphas by 6, giving 1023, 1023, 511, 4, 3, 0, 0. At 1 bit
    // the shift is 15 and only the first two stay set, so the bitmap row is 0011111 and one
    // padding bit, 0x3E. Pictures of depth 8 or less must give the same bytes as without -wide,
    // which the last rows check.
    const WideCase cases[] = {
        {"wide_gray16", gray16_spread, {"-wide"}, wide_file('5', 7, 1, 65535, widened(spread16)), {}},
        {"wide_abbreviated", gray16_spread, {"-w"}, wide_file('5', 7, 1, 65535, widened(spread16)), {}},
        {"wide_upper_case", gray16_spread, {"-WiDe"}, wide_file('5', 7, 1, 65535, widened(spread16)), {}},
        // More than 8 significant bits stay, shifted down to their count, never scaled.
        {"wide_gray16_sbit16", FIXTURE(gray16_spread_bits(16)), {"-wide"},
         wide_file('5', 7, 1, 65535, widened(spread16)), {bits(16)}},
        {"wide_gray16_sbit12", FIXTURE(gray16_spread_bits(12)), {"-wide"},
         wide_file('5', 7, 1, 4095, shifted(spread16, 4)), {bits(12)}},
        {"wide_gray16_sbit9", FIXTURE(gray16_spread_bits(9)), {"-wide"},
         wide_file('5', 7, 1, 511, shifted(spread16, 7)), {bits(9)}},
        {"wide_gray16_sbit9_mix", FIXTURE(gray16_spread_bits(9)), {"-wide", "-mix"},
         wide_file('5', 7, 1, 511, shifted(spread16, 7)), {bits(9)}},
        // Eight or fewer: as without -wide.
        {"wide_gray16_sbit8", FIXTURE(gray16_spread_bits(8)), {"-wide"},
         pgm(7, 1, 255, shifted(spread16, 8)), {bits(8)}},
        {"wide_gray16_sbit4", FIXTURE(gray16_spread_bits(4)), {"-wide"},
         pgm(7, 1, 15, shifted(spread16, 12)), {bits(4)}},
        {"wide_gray_alpha16_extract", gray_alpha16_spread, {"-wide", "-alpha"},
         wide_file('5', 7, 1, 65535, {65535, 65534, 32767, 256, 255, 1, 0}), {}},
        {"wide_gray_alpha16_extract_sbit10",
         FIXTURE(with_bits(gray_alpha16_spread(), {.gray = 16, .alpha = 10})), {"-alpha", "-wide"},
         wide_file('5', 7, 1, 1023, {1023, 1023, 511, 4, 3, 0, 0}), {bits(10)}},
        {"wide_gray_alpha16_extract_sbit1_bitmap",
         FIXTURE(with_bits(gray_alpha16_spread(), {.gray = 16, .alpha = 1})), {"-alpha", "-wide"},
         pbm(7, 1, {0x3E}), {bits(1)}},
        // Opaque and clear pixels only: the colour or the 16-bit bKGD exactly.
        {"wide_gray_alpha16_mix_ends",
         FIXTURE([] {
             // Opaque and clear pixels in turn. The clear ones carry the colours 1000 and 7, which
             // must vanish completely in favour of 0x1234.
             PngRecipe s = image(4, 16, 4, 1, {65535, 65535, 1000, 0, 256, 65535, 7, 0});
             s.background = PngBackground{.gray = 0x1234};
             return s;
         }()),
         {"-mix", "-wide"}, wide_file('5', 4, 1, 65535, {65535, 0x1234, 256, 0x1234}), {}},
        {"wide_gray_alpha16_mix_no_background",
         FIXTURE(image(4, 16, 3, 1, {65535, 32768, 1000, 0, 1000, 65535})), {"-mix", "-wide"},
         wide_file('5', 3, 1, 65535, {32768, 0, 1000}), {}},
        {"wide_gray_alpha16_mix", gray_alpha16_spread, {"-wide", "-mix"}, model({.mode = M, .wide = true}), {}},
        {"wide_gray16_transparency_background",
         FIXTURE([] {
             // The last pixel, 0x1235, differs from the transparent value in the lowest bit only
             // and must stay. The background 0xABCD appears at full width, where the 8-bit form
             // would have lost its low byte.
             PngRecipe s = image(0, 16, 4, 1, {0x1234, 0, 65535, 0x1235});
             s.transparency = PngTransparency{.gray = 0x1234};
             s.background = PngBackground{.gray = 0xABCD};
             return s;
         }()),
         {"-wide", "-mix"}, wide_file('5', 4, 1, 65535, {0xABCD, 0, 65535, 0x1235}), {}},
        // The second pixel differs from the transparent colour only in bits
        // the shift removes; the bKGD takes the same shift.
        {"wide_transparency_on_stored_samples_mix",
         FIXTURE([] {
             // With 12 bits kept, 0x1230 becomes 0x123 and the background 0xFFF0 becomes 4095.
             // Both pixels look alike after the shift, so the first can show the background only
             // if the match was made before it.
             PngRecipe s = image(2, 16, 2, 1, {0x1230, 0x4560, 0x7890, 0x1230, 0x4560, 0x7891});
             s.transparency = PngTransparency{.red = 0x1230, .green = 0x4560, .blue = 0x7890};
             s.background = PngBackground{.red = 0xFFF0, .green = 0, .blue = 0x8000};
             s.significant_bits = PngSignificantBits{.red = 12, .green = 12, .blue = 12};
             return s;
         }()),
         {"-mix", "-wide"}, wide_file('6', 2, 1, 4095, {4095, 0, 2048, 0x123, 0x456, 0x789}),
         {per_channel(12)}},
        {"wide_transparency_on_stored_samples_extract",
         FIXTURE([] {
             // The same pair with -alpha: one clear and one opaque pixel, as bits 1 and 0, which
             // gives 0x80. The colour counts do not matter for an extracted alpha, so no message
             // is wanted.
             PngRecipe s = image(2, 16, 2, 1, {0x1230, 0x4560, 0x7890, 0x1230, 0x4560, 0x7891});
             s.transparency = PngTransparency{.red = 0x1230, .green = 0x4560, .blue = 0x7890};
             s.significant_bits = PngSignificantBits{.red = 12, .green = 12, .blue = 12};
             return s;
         }()),
         {"-alpha", "-wide"}, pbm(2, 1, {0x80}), {}},
        {"wide_rgb16", rgb16_spread, {"-wide"}, model({.mode = I, .wide = true}), {}},
        {"wide_rgb16_sbit11", FIXTURE(with_bits(rgb16_spread(), {.red = 11, .green = 11, .blue = 11})),
         {"-wide"}, model({.mode = I, .wide = true}), {per_channel(11)}},
        {"wide_rgb16_sbit_unequal",
         FIXTURE(with_bits(rgb16_spread(), {.red = 12, .green = 11, .blue = 12})), {"-wide"},
         model({.mode = I, .wide = true}),
         {"png2anymap: different bit depths for color channels not supported",
          "png2anymap: writing file with 16bit resolution"}},
        {"wide_rgb16_mix", rgb16_spread, {"-wide", "-mix"}, model({.mode = M, .wide = true}), {}},
        {"wide_rgb16_mix_sbit10",
         FIXTURE(with_bits(rgb16_spread(), {.red = 10, .green = 10, .blue = 10})), {"-wide", "-mix"},
         model({.mode = M, .wide = true}), {per_channel(10)}},
        {"wide_rgb16_mix_sbit_unequal",
         FIXTURE(with_bits(rgb16_spread(), {.red = 12, .green = 11, .blue = 12})), {"-mix", "-wide"},
         model({.mode = M, .wide = true}),
         {"png2anymap: different bit depths for color channels not supported",
          "png2anymap: writing file with 16bit resolution"}},
        {"wide_rgba16", rgba16_spread, {"-wide"}, model({.mode = I, .wide = true}), {}},
        {"wide_rgba16_extract", rgba16_spread, {"-wide", "-alpha"},
         wide_file('5', 7, 1, 65535, {65535, 65534, 32767, 256, 255, 1, 0}), {}},
        {"wide_rgba16_mix", rgba16_spread, {"-wide", "-mix"}, model({.mode = M, .wide = true}), {}},
        {"wide_rgba16_mix_sbit_ignored",
         FIXTURE(with_bits(rgba16_spread(), {.red = 12, .green = 12, .blue = 12, .alpha = 12})),
         {"-wide", "-mix"}, model({.mode = M, .wide = true}), {}},
        {"wide_rgba16_ignore_sbit14",
         FIXTURE(with_bits(rgba16_spread(), {.red = 14, .green = 14, .blue = 14, .alpha = 3})),
         {"-wide"}, model({.mode = I, .wide = true}), {per_channel(14)}},
        {"wide_rgba16_extract_sbit13",
         FIXTURE(with_bits(rgba16_spread(), {.red = 5, .green = 6, .blue = 7, .alpha = 13})),
         {"-wide", "-alpha"}, wide_file('5', 7, 1, 8191, {8191, 8191, 4095, 32, 31, 0, 0}), {bits(13)}},
        // The table spans 0 to 65535; its ends are fixed points.
        {"wide_gamma_gray16", gray16_spread, {"-wide", "-gamma", "2.2"},
         model({.mode = I, .display_gamma = 2.2f, .wide = true}), {}},
        {"wide_gamma_one_gray16", gray16_spread, {"-wide", "-gamma", "1"},
         model({.mode = I, .display_gamma = 1.0f, .wide = true}), {}},
        {"wide_gamma_sbit12_mix", FIXTURE(with_bits(gray16_interlaced(), {.gray = 12})),
         {"-wide", "-gamma", "1.8", "-mix"}, model({.mode = M, .display_gamma = 1.8f, .wide = true}),
         {bits(12)}},
        {"wide_gamma_sbit9", FIXTURE(with_bits(gray16_interlaced(), {.gray = 9})),
         {"-gamma", "2.2", "-wide"}, model({.mode = I, .display_gamma = 2.2f, .wide = true}), {bits(9)}},
        {"wide_gamma_extract_uncorrected", gray_alpha16_spread, {"-gamma", "2.2", "-wide", "-alpha"},
         wide_file('5', 7, 1, 65535, {65535, 65534, 32767, 256, 255, 1, 0}), {}},
        {"wide_blends_gray_on_black", FIXTURE(gray_alpha16_blends(0)), {"-wide", "-mix"},
         model({.mode = M, .wide = true}), {}},
        {"wide_blends_gray_on_third", FIXTURE(gray_alpha16_blends(21845)), {"-wide", "-mix"},
         model({.mode = M, .wide = true}), {}},
        {"wide_blends_gray_on_white", FIXTURE(gray_alpha16_blends(65535)), {"-wide", "-mix"},
         model({.mode = M, .wide = true}), {}},
        {"wide_blends_gray_on_one", FIXTURE(gray_alpha16_blends(1)), {"-wide", "-mix"},
         model({.mode = M, .wide = true}), {}},
        {"wide_blends_rgba", rgba16_blends, {"-wide", "-mix"}, model({.mode = M, .wide = true}), {}},
        {"wide_blends_rgba_background", rgba16_blends, {"-wide", "-b", "#33336666cccc"},
         model({.mode = M, .wide = true, .background = "#33336666cccc"}), {}},
        {"wide_blends_gray_background_pixmap", FIXTURE(gray_alpha16_blends(7)), {"-b", "#ff00aa", "-wide"},
         model({.mode = M, .wide = true, .background = "#ff00aa"}), {}},
        {"wide_gamma_rgba16_mix", rgba16_interlaced, {"-wide", "-mix", "-gamma", "2.2"},
         model({.mode = M, .display_gamma = 2.2f, .wide = true}), {}},
        // Every 16-bit value comes out as stored.
        {"wide_every_value_gray16",
         FIXTURE(image(0, 16, 509, 129, every_sixteen_bit_value(509 * 129, 1))), {"-wide"},
         wide_file('5', 509, 129, 65535, widened(every_sixteen_bit_value(509 * 129, 1))), {}},
        {"wide_every_value_rgba16",
         FIXTURE(image(6, 16, 509, 129, every_sixteen_bit_value(509 * 129, 4))), {"-wide"},
         wide_file('6', 509, 129, 65535, [] {
             // The picture has four equal channels per pixel. The wanted pixmap repeats each value
             // three times and leaves the alpha out.
             std::vector<unsigned> rgb;
             for (std::uint16_t v : every_sixteen_bit_value(509 * 129, 1))
                 rgb.insert(rgb.end(), {v, v, v});
             return rgb;
         }()),
         {}},
        {"wide_every_value_rgba16_alpha",
         FIXTURE(image(6, 16, 509, 129, every_sixteen_bit_value(509 * 129, 4))), {"-wide", "-alpha"},
         wide_file('5', 509, 129, 65535, widened(every_sixteen_bit_value(509 * 129, 1))), {}},
        {"wide_every_value_rgba16_mix",
         FIXTURE(image(6, 16, 509, 129, every_sixteen_bit_value(509 * 129, 4))), {"-wide", "-mix"},
         model({.mode = M, .wide = true}), {}},
        // Depth 8 and below, and palettes, give the bytes of a run without -wide.
        {"wide_leaves_gray8_sbit4", gray8_sbit4, {"-wide"}, pgm(4, 1, 15, {0, 1, 8, 15}), {bits(4)}},
        {"wide_leaves_gray1", gray1, {"-wide"}, model(I), {}},
        {"wide_leaves_gray4_gamma", gray4, {"-wide", "-gamma", "1.7"}, model(I, 1.7f), {}},
        {"wide_leaves_gray8_mix", gray8, {"-wide", "-mix"}, model(M), {}},
        {"wide_leaves_rgb8_sbit", FIXTURE(rgb8_sbit(5, 5, 5)), {"-wide"}, model(I), {per_channel(5)}},
        {"wide_leaves_palette8_mix", palette8, {"-mix", "-wide"}, model(M), {}},
        {"wide_leaves_palette_sbit_mix", FIXTURE(palette_sbit(4, 4, 4)), {"-mix", "-wide"},
         ppm(4, 1, 15, {12, 6, 3, 0, 15, 0, 0, 0, 15, 12, 6, 3}), {per_channel(4)}},
        {"wide_leaves_palette_extract", palette8_gray_binary_alpha, {"-wide", "-alpha"}, model(E), {}},
        {"wide_leaves_rgba8_extract", rgba8, {"-alpha", "-wide"}, model(E), {}},
    };
    // The rows of this table state options without the input name, which is added here as the last
    // word. All of them want exit status 0.
    for (const WideCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("@");
        t.push_back({.name = c.name, .fixture = c.make, .args = args, .out = c.out, .err = c.err});
    }
    // The report names the stored depth of 16 bits, and the writer line says PPM whether or not
    // the samples are wide.
    t.push_back({.name = "wide_verbose_report", .fixture = rgb16_spread, .args = {"-v", "-wide", "@"},
                 .out = model({.mode = I, .wide = true}),
                 .err = {"png2anymap: reading a 7 x 1 image, 16 bits truecolor+transparency",
                         "png2anymap: writing a PPM file"}});
    // A single significant alpha bit gives a bitmap even with -wide, and the line about the bits
    // stands between the two lines of the report.
    t.push_back({.name = "wide_verbose_extract_bitmap",
                 .fixture = FIXTURE(with_bits(gray_alpha16_spread(), {.gray = 16, .alpha = 1})),
                 .args = {"-wide", "-verbose", "-alpha", "@"}, .out = pbm(7, 1, {0x3E}),
                 .err = {"png2anymap: reading a 7 x 1 image, 16 bits gray+alpha", bits(1),
                         "png2anymap: writing a PBM file"}});
    t.push_back({.name = "wider_is_usage", .fixture = gray16_spread, .args = {"-wider", "@"},
                 .err = {usage_line}, .status = 1});
}

static void add_plain_cases(std::vector<RunCase>& t)
{
    const auto I = AlphaHandling::Ignore;
    // Each picture row ends its own line, and values are separated by one blank with none at the
    // end. The three spellings of the option share this text.
    const std::string gray_small = "P2\n3 2\n255\n0 50 100\n150 200 255\n";
    t.push_back({.name = "plain_graymap", .fixture = gray8_small, .args = {"-plain", "@"},
                 .out = text_file(gray_small)});
    t.push_back({.name = "plain_abbreviated", .fixture = gray8_small, .args = {"-p", "@"},
                 .out = text_file(gray_small)});
    t.push_back({.name = "plain_upper_case_part", .fixture = gray8_small, .args = {"-PLa", "@"},
                 .out = text_file(gray_small)});
    t.push_back({.name = "plains_is_usage", .fixture = gray8_small, .args = {"-plains", "@"},
                 .err = {usage_line}, .status = 1});
    // A plain bitmap has no maxval line and no blanks between its digits. Sample 0 is black and
    // prints as 1, so the row 0, eight times 1, 0 becomes 1000000001.
    t.push_back({.name = "plain_bitmap",
                 .fixture = FIXTURE(image(0, 1, 10, 2, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0,
                                                        1, 1, 1, 1, 1, 1, 1, 1, 0, 1})),
                 .args = {"-plain", "@"},
                 .out = text_file("P1\n10 2\n1000000001\n0000000010\n")});
    // Components of a pixel are parted by one blank and pixels by two, so triples can be seen in
    // the text.
    t.push_back({.name = "plain_pixmap",
                 .fixture = FIXTURE(image(2, 8, 2, 1, {0, 10, 255, 1, 2, 3})), .args = {"-plain", "@"},
                 .out = text_file("P3\n2 1\n255\n0 10 255  1 2 3\n")});
    t.push_back({.name = "plain_extract_bitmap",
                 .fixture = FIXTURE([] {
                     PngRecipe s = image(2, 8, 3, 1, {1, 2, 3, 1, 2, 4, 1, 2, 3});
                     s.transparency = PngTransparency{.red = 1, .green = 2, .blue = 3};
                     return s;
                 }()),
                 .args = {"-alpha", "-plain", "@"}, .out = text_file("P1\n3 1\n101\n")});
    // Lines break by the count of values, whatever their digits.
    t.push_back({.name = "plain_bitmap_line_of_70",
                 .fixture = FIXTURE(image(0, 1, 141, 1, std::vector<std::uint16_t>(141, 0))),
                 .args = {"-plain", "@"},
                 .out = text_file("P1\n141 1\n" + std::string(70, '1') + "\n" + std::string(70, '1') +
                                  "\n1\n")});
    // A row that fills its line exactly must end with one newline. A writer that broke after the
    // 70th digit and again at the end of the row would leave an empty line.
    t.push_back({.name = "plain_bitmap_exactly_70",
                 .fixture = FIXTURE(image(0, 1, 70, 2, std::vector<std::uint16_t>(140, 1))),
                 .args = {"-plain", "@"},
                 .out = text_file("P1\n70 2\n" + std::string(70, '0') + "\n" + std::string(70, '0') + "\n")});
    // 35 pixels are twice 17 and one more. With one-digit values the lines are short, which shows
    // that the break does not wait for a line width.
    t.push_back({.name = "plain_graymap_line_of_17",
                 .fixture = FIXTURE(image(0, 8, 35, 1, std::vector<std::uint16_t>(35, 7))),
                 .args = {"-plain", "@"},
                 .out = text_file("P2\n35 1\n255\n" + repeated("7", 17) + "\n" + repeated("7", 17) +
                                  "\n7\n")});
    // A row of 18 breaks after 17 values, and the next row starts on a new line and counts from 0
    // again. Such a line is 101 characters long, as five-digit values do not change the count.
    t.push_back({.name = "plain_wide_graymap_line_of_17",
                 .fixture = FIXTURE(image(0, 16, 18, 2, std::vector<std::uint16_t>(36, 65535))),
                 .args = {"-plain", "-wide", "@"},
                 .out = text_file("P2\n18 2\n65535\n" + repeated("65535", 17) + "\n65535\n" +
                                  repeated("65535", 17) + "\n65535\n")});
    // 13 pixels are twice 6 and one more. Whole pixels are counted, so a line never ends inside a
    // triple.
    t.push_back({.name = "plain_pixmap_line_of_6",
                 .fixture = FIXTURE(image(2, 8, 13, 1, [] {
                     std::vector<std::uint16_t> v;
                     for (int i = 0; i < 13; ++i)
                         v.insert(v.end(), {0, 10, 255});
                     return v;
                 }())),
                 .args = {"-plain", "@"},
                 .out = text_file("P3\n13 1\n255\n" + repeated("0 10 255", 6, "  ") + "\n" +
                                  repeated("0 10 255", 6, "  ") + "\n0 10 255\n")});
    t.push_back({.name = "plain_wide_spread", .fixture = gray16_spread, .args = {"-wide", "-plain", "@"},
                 .out = text_file("P2\n7 1\n65535\n0 1 255 256 32767 65534 65535\n")});
    // Without -wide a 16-bit image is written on the 8-bit scale.
    t.push_back({.name = "plain_sixteen_bit_scaled", .fixture = gray16_spread, .args = {"-plain", "@"},
                 .out = text_file("P2\n7 1\n255\n0 0 1 1 127 255 255\n")});
    t.push_back({.name = "plain_wide_rgb16_interlaced", .fixture = rgb16_interlaced,
                 .args = {"-p", "-w", "@"}, .out = model({.mode = I, .wide = true, .plain = true})});
    // The report calls the output a PGM file whether it is plain or raw.
    t.push_back({.name = "plain_verbose_report", .fixture = gray8_small, .args = {"-v", "-p", "@"},
                 .out = text_file(gray_small),
                 .err = {"png2anymap: reading a 3 x 2 image, 8 bits gray", "png2anymap: writing a PGM file"}});
    t.push_back({.name = "plain_big_picture", .fixture = palette8_report_example, .args = {"-plain", "@"},
                 .out = model({.mode = I, .plain = true})});
}

// Pixel 0 is transparent; the bKGD is there to be replaced.
static PngRecipe gray8_clear_0()
{
    // The first pixel will show the -background colour, and the other two must keep their values.
    // If 77 ever appears in an output, the chunk was used in place of the option.
    PngRecipe s = image(0, 8, 3, 1, {0, 100, 255});
    s.transparency = PngTransparency{.gray = 0};
    s.background = PngBackground{.gray = 77};
    return s;
}

static void add_background_cases(std::vector<RunCase>& t)
{
    const auto M = AlphaHandling::Mix;
    const auto E = AlphaHandling::Extract;
    struct BackgroundCase {
        const char* name;
        PngRecipe (*make)();
        std::vector<std::string> args;
        WantOut out;
        std::vector<ErrLine> err = {};
    };
    // A component scales to the output's maxval by rounding. With maxval 255, 0x0081, 0x00FF and
    // 0x0100 all become 1, so that colour is gray after all and the graymap stays. Whether the
    // file becomes a pixmap is thus decided after scaling, and only when the picture has
    // transparency.
    const BackgroundCase cases[] = {
        // A coloured background turns a transparent graymap into a pixmap.
        {"background_gray_becomes_pixmap", gray8_clear_0, {"-background", "#FF8000"},
         ppm(3, 1, 255, {255, 128, 0, 100, 100, 100, 255, 255, 255})},
        {"background_abbreviated", gray8_clear_0, {"-b", "#ff8000"},
         ppm(3, 1, 255, {255, 128, 0, 100, 100, 100, 255, 255, 255})},
        {"background_partly_upper_case", gray8_clear_0, {"-BackG", "#fF80a0"},
         ppm(3, 1, 255, {255, 128, 160, 100, 100, 100, 255, 255, 255})},
        {"background_four_digits", gray8_clear_0, {"-background", "#FFFF80000000"},
         ppm(3, 1, 255, {255, 128, 0, 100, 100, 100, 255, 255, 255})},
        // (c * 255 + 32767) / 65535: 0x80 rounds to 0, 0x81 to 1.
        {"background_four_digits_rounding", gray8_clear_0, {"-background", "#008000810000"},
         ppm(3, 1, 255, {0, 1, 0, 100, 100, 100, 255, 255, 255})},
        // Equal components keep the graymap, and replace the bKGD.
        {"background_gray_stays_graymap", gray8_clear_0, {"-background", "#808080"},
         pgm(3, 1, 255, {128, 100, 255})},
        {"background_four_digits_equal_after_scaling", gray8_clear_0, {"-background", "#008100FF0100"},
         pgm(3, 1, 255, {1, 100, 255})},
        {"background_without_transparency_keeps_kind",
         FIXTURE(image(0, 8, 3, 1, {0, 100, 255})), {"-background", "#FF8000"},
         pgm(3, 1, 255, {0, 100, 255})},
        {"background_sets_mix", gray_alpha8, {"-background", "#102030"},
         model({.mode = M, .background = "#102030"})},
        {"background_then_mix", gray_alpha8, {"-background", "#102030", "-mix"},
         model({.mode = M, .background = "#102030"})},
        {"background_then_alpha_extracts", gray_alpha8, {"-background", "#102030", "-alpha"}, model(E)},
        {"alpha_then_background_mixes", gray_alpha8, {"-alpha", "-background", "#102030"},
         model({.mode = M, .background = "#102030"})},
        {"background_alpha_mix_keeps_colour", gray8_clear_0,
         {"-background", "#FF8000", "-alpha", "-mix"},
         ppm(3, 1, 255, {255, 128, 0, 100, 100, 100, 255, 255, 255})},
        // Scaled to the output's maxval: at maxval 1, 0x80 is 1 and 0x7f is 0.
        {"background_bitmap_equal_after_scaling",
         FIXTURE([] {
             // At maxval 1 the component 0x80 rounds up to 1, so #ff80ff is white. The clear
             // pixels turn white like the others and the bitmap holds only 0 bits.
             PngRecipe s = image(0, 1, 4, 1, {0, 1, 0, 1});
             s.transparency = PngTransparency{.gray = 0};
             return s;
         }()),
         {"-background", "#ff80ff"}, pbm(4, 1, {0x00})},
        {"background_bitmap_becomes_pixmap",
         FIXTURE([] {
             // One step lower, 0x7f rounds to 0 and the colour is (1, 0, 1). It is no longer gray,
             // so the bitmap becomes a pixmap with maxval 1.
             PngRecipe s = image(0, 1, 4, 1, {0, 1, 0, 1});
             s.transparency = PngTransparency{.gray = 0};
             return s;
         }()),
         {"-background", "#ff7fff"}, ppm(4, 1, 1, {1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1})},
        {"background_two_bit_maxval_3",
         FIXTURE([] {
             // At maxval 3 the components 0x55, 0xaa and 0xff are exactly 1, 2 and 3. Only the
             // pixel with the stored value 2 is replaced.
             PngRecipe s = image(0, 2, 4, 1, {0, 1, 2, 3});
             s.transparency = PngTransparency{.gray = 2};
             return s;
         }()),
         {"-background", "#55aaff"}, ppm(4, 1, 3, {0, 0, 0, 1, 1, 1, 1, 2, 3, 3, 3, 3})},
        {"background_after_reduction",
         FIXTURE(with_bits([] {
             // The colour is scaled to the reduced maxval 15: 0xff gives 15 and 0x80 gives (128 *
             // 15 + 127) / 255 = 8. The pixel 100 is shifted to 6.
             PngRecipe s = image(0, 8, 3, 1, {0, 100, 255});
             s.transparency = PngTransparency{.gray = 0};
             return s;
         }(), {.gray = 4})),
         {"-background", "#ff8000"}, ppm(3, 1, 15, {15, 8, 0, 6, 6, 6, 15, 15, 15}),
         {"png2anymap: image has fewer significant bits, writing file with 4 bits"}},
        {"background_wide", FIXTURE([] {
             // Two-digit components widen by 257, so 0x80 is 32896 and 0x01 is 257. White stays
             // white, since 255 * 257 is 65535.
             PngRecipe s = image(0, 16, 3, 1, {0x1234, 256, 65535});
             s.transparency = PngTransparency{.gray = 0x1234};
             return s;
         }()),
         {"-wide", "-background", "#ff8001"},
         wide_file('6', 3, 1, 65535, {65535, 32896, 257, 256, 256, 256, 65535, 65535, 65535})},
        {"background_wide_four_digits", FIXTURE([] {
             // Four-digit components are already 16 bits wide and must come through unchanged:
             // 0x0001 is 1 and 0xfffe is 65534.
             PngRecipe s = image(0, 16, 2, 1, {0x1234, 256});
             s.transparency = PngTransparency{.gray = 0x1234};
             return s;
         }()),
         {"-wide", "-background", "#0001fffe8000"},
         wide_file('6', 2, 1, 65535, {1, 65534, 32768, 256, 256, 256})},
        {"background_wide_sbit12", FIXTURE(with_bits([] {
             // At maxval 4095 the component 0x80 comes out as 2056 and 0x01 as 16, while the
             // sample 0x8000 is shifted to 2048. The colour and the pixel next to it thus follow
             // one scale.
             PngRecipe s = image(0, 16, 2, 1, {0x1234, 0x8000});
             s.transparency = PngTransparency{.gray = 0x1234};
             return s;
         }(), {.gray = 12})),
         {"-background", "#ff8001", "-wide"}, wide_file('6', 2, 1, 4095, {4095, 2056, 16, 2048, 2048, 2048}),
         {"png2anymap: image has fewer significant bits, writing file with 12 bits"}},
        {"background_sixteen_bit_not_wide", FIXTURE([] {
             // Without -wide the four-digit colour is rounded to 8 bits like the samples: 0x00ff
             // gives 1, 0x8000 gives 128 and 0x0081 gives 1.
             PngRecipe s = image(0, 16, 2, 1, {0x1234, 0x8000});
             s.transparency = PngTransparency{.gray = 0x1234};
             return s;
         }()),
         {"-background", "#00ff80000081"}, ppm(2, 1, 255, {1, 128, 1, 128, 128, 128})},
        {"background_reduced_palette", FIXTURE(palette_sbit(4, 4, 4)), {"-b", "#ff8000"},
         ppm(4, 1, 15, {15, 8, 0, 0, 15, 0, 0, 0, 15, 12, 6, 3}),
         {"png2anymap: image has fewer significant bits, writing file with 4 bits per channel"}},
        {"background_reduced_gray_palette", FIXTURE([] {
             // Two bits are kept, so the entries 0, 128 and 255 become 0, 2 and 3. The palette is
             // gray and the output would be a graymap, but the coloured background of the clear
             // entry turns it into a pixmap at maxval 3.
             PngRecipe s = image(3, 8, 3, 1, {0, 1, 2});
             s.palette = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}};
             s.transparency = PngTransparency{.alpha = {0}};
             s.significant_bits = PngSignificantBits{.red = 2, .green = 2, .blue = 2};
             return s;
         }()),
         {"-b", "#ff8000"}, ppm(3, 1, 3, {3, 2, 0, 2, 2, 2, 3, 3, 3}),
         {"png2anymap: image has fewer significant bits, writing file with 2 bits per channel"}},
        {"background_gray_palette_with_transparency", palette2_gray_interlaced,
         {"-background", "#c08040"}, model({.mode = M, .background = "#c08040"})},
        {"background_gray_palette_opaque_transparency", FIXTURE([] {
             // The alpha table exists but makes nothing transparent. The presence of the chunk
             // alone is wanted to give a pixmap, with no pixel showing the colour.
             PngRecipe s = image(3, 8, 3, 1, {0, 1, 2});
             s.palette = {{7, 7, 7}, {99, 99, 99}, {255, 255, 255}};
             s.transparency = PngTransparency{.alpha = {255, 255}};
             return s;
         }()),
         {"-background", "#c08040"}, ppm(3, 1, 255, {7, 7, 7, 99, 99, 99, 255, 255, 255})},
        {"background_gray_palette_without_transparency", FIXTURE([] {
             // The same palette without a tRNS chunk stays a graymap. Set beside the previous row,
             // it pins the decision to the chunk and not to the option.
             PngRecipe s = image(3, 8, 3, 1, {0, 1, 2});
             s.palette = {{7, 7, 7}, {99, 99, 99}, {255, 255, 255}};
             return s;
         }()),
         {"-background", "#c08040"}, pgm(3, 1, 255, {7, 99, 255})},
        {"background_replaces_palette_background", palette4, {"-background", "#c08040"},
         model({.mode = M, .background = "#c08040"})},
        {"background_replaces_truecolor_background", rgb8, {"-background", "#0000ffff8000"},
         model({.mode = M, .background = "#0000ffff8000"})},
        {"background_replaces_rgba16_background", rgba16_interlaced, {"-background", "#123456"},
         model({.mode = M, .background = "#123456"})},
        // The colour is not gamma-corrected; the pixels are.
        {"background_with_gamma", gray8_clear_0, {"-gamma", "2.2", "-background", "#ff8000"},
         model({.mode = M, .display_gamma = 2.2f, .background = "#ff8000"})},
        {"background_plain", gray8_clear_0, {"-plain", "-background", "#ff8000"},
         text_file("P3\n3 1\n255\n255 128 0  100 100 100  255 255 255\n")},
        // The word after -background is its value, whatever it looks like.
        {"background_takes_option_word", gray8_small, {"-background", "-v"}, WantOut(),
         {"png2anymap: bad background colour '-v': use #rrggbb or #rrrrggggbbbb"}},
    };
    for (const BackgroundCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("@");
        // A row that wants no output is a failing one, so the status follows from .out. A future
        // row that fails after writing something, or succeeds silently, would need its own
        // push_back.
        const int status = c.out.how == WantOut::How::Nothing ? 1 : 0;
        t.push_back({.name = c.name, .fixture = c.make, .args = args, .out = c.out, .err = c.err,
                     .status = status});
    }
    // The report still describes the stored picture as gray, while the writer line names PPM, the
    // kind that the coloured background makes necessary.
    t.push_back({.name = "background_verbose_pixmap", .fixture = gray8,
                 .args = {"-v", "-b", "#ff8000", "@"}, .out = model({.mode = M, .background = "#ff8000"}),
                 .err = {"png2anymap: reading a 10 x 3 image, 8 bits gray+transparency, image gamma = 0.45",
                         "png2anymap: writing a PPM file"}});

    // A word that is no colour ends the run before the input is opened,
    // so neither a missing file nor an extra word is reported.
    struct BadWord {
        const char* name;
        std::string word;
    };
    // Only a hash followed by exactly 6 or 12 hexadecimal digits is a colour. The signs, blanks
    // and 0x prefix are words that a number parser such as strtol would accept in part, and nine
    // digits would divide evenly into three components.
    const BadWord bad_words[] = {
        {"three_digits", "#fff"},
        {"no_hash", "ff8000"},
        {"five_digits", "#ff800"},
        {"seven_digits", "#ff80000"},
        {"eight_digits", "#ff8000ff"},
        {"eleven_digits", "#ffff8000000"},
        {"thirteen_digits", "#ffff800000000"},
        {"nine_digits", "#fff000000"},
        {"not_hex", "#gg8000"},
        {"hex_prefix", "#0x12ab"},
        {"plus_sign", "#+f8000"},
        {"minus_sign", "#-10000"},
        {"inner_blank", "# ff800"},
        {"empty", ""},
        {"leading_blank", " #ff8000"},
        {"trailing_blank", "#ff8000 "},
        {"two_hashes", "##ff8000"},
        {"colour_name", "red"},
        {"not_ascii", "#ff80\xc3\xa9"},
        {"lone_hash", "#"},
    };
    for (const BadWord& b : bad_words) {
        // The word is quoted in the message as it was given, blanks and non-ASCII bytes included.
        // For the empty word the two quotes stand next to each other.
        const std::string line =
            "png2anymap: bad background colour '" + b.word + "': use #rrggbb or #rrrrggggbbbb";
        t.push_back({.name = std::string("bad_background_") + b.name,
                     .args = {"-background", b.word, "@missing"}, .err = {line}, .status = 1});
        t.push_back({.name = std::string("bad_background_before_extra_word_") + b.name,
                     .fixture = gray8_small, .args = {"-b", b.word, "@", "extra"}, .err = {line},
                     .status = 1});
    }
    const ErrLine bad_red = "png2anymap: bad background colour 'red': use #rrggbb or #rrrrggggbbbb";
    // The later -alpha makes the colour useless, yet the word is still checked and the run fails.
    t.push_back({.name = "bad_background_then_alpha", .fixture = gray8_small,
                 .args = {"-b", "red", "-alpha", "@"}, .err = {bad_red}, .status = 1});
    t.push_back({.name = "bad_background_on_stdin", .fixture = gray8_small, .args = {"-b", "red"},
                 .err = {bad_red}, .status = 1, .on_stdin = true});
    t.push_back({.name = "bad_background_verbose", .fixture = gray8_small, .args = {"-v", "-b", "red", "@"},
                 .err = {bad_red}, .status = 1});
    // The message stays after -quiet, as every fatal one does.
    t.push_back({.name = "bad_background_after_quiet", .fixture = gray8_small,
                 .args = {"-quiet", "-b", "red", "@"}, .err = {bad_red}, .status = 1});
    // The option loop ends first: an unknown word is a usage error.
    t.push_back({.name = "bad_background_then_unknown_option", .fixture = gray8_small,
                 .args = {"-b", "red", "--", "@"}, .err = {usage_line}, .status = 1});
    // The display gamma is checked first.
    t.push_back({.name = "bad_gamma_before_bad_background", .fixture = gray8_small,
                 .args = {"-b", "red", "-gamma", "0", "@"},
                 .err = {starting("png2anymap: ", "colour")}, .status = 1});
    t.push_back({.name = "background_last_word", .fixture = gray8_small, .args = {"-background"},
                 .err = {usage_line}, .status = 1, .on_stdin = true});
    // Taking out -quiet leaves -b with no word to follow, a usage error. The row
    // gamma_quiet_leaves_no_value does the same for the other option that takes a value.
    t.push_back({.name = "background_quiet_leaves_no_word", .fixture = gray8_small,
                 .args = {"-b", "-quiet"}, .err = {usage_line}, .status = 1, .on_stdin = true});
    t.push_back({.name = "backgrounds_is_usage", .fixture = gray8_small,
                 .args = {"-backgrounds", "#ff8000", "@"}, .err = {usage_line}, .status = 1});
}

// A PAM file: the header, then the samples, one byte each, or two, most
// significant first, above maxval 255.
static WantOut pam(unsigned w, unsigned h, unsigned depth, unsigned maxval, const char* type,
                   const std::vector<unsigned>& samples)
{
    // depth is the number of samples per pixel, alpha included, so samples needs w * h * depth
    // values. type is written as given and must fit depth: RGB_ALPHA goes with 4, GRAYSCALE with
    // 1.
    std::string file = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) +
                       "\nTUPLTYPE " + type + "\nENDHDR\n";
    for (unsigned v : samples) {
        // At maxval 255 or less a sample takes one byte. At 65535 the sample 0x1234 becomes 12 34,
        // the same order as in wide_file.
        if (maxval > 255)
            file.push_back(static_cast<char>(v >> 8));
        file.push_back(static_cast<char>(v & 0xFF));
    }
    return {WantOut::How::Bytes, file, ModelOptions{}};
}

static void add_pam_cases(std::vector<RunCase>& t)
{
    const WantOut gray_small = pam(3, 2, 1, 255, "GRAYSCALE", {0, 50, 100, 150, 200, 255});
    // The four words need four different case names: -pam gives pa, -pa gives pa_short, -PAM gives
    // PAM and -pAm gives PAM_mixed. The third index of -pa is the string's closing zero, which is
    // how the short word is recognised.
    for (const char* word : {"-pam", "-pa", "-PAM", "-pAm"})
        t.push_back({.name = std::string("pam_spelled_") + (word[2] == 'a' ? "pa" : "PAM") +
                             (std::string(word) == "-pAm" ? "_mixed" : word[3] ? "" : "_short"),
                     .fixture = gray8_small, .args = {word, "@"}, .out = gray_small});
    t.push_back({.name = "pams_is_usage", .fixture = gray8_small, .args = {"-pams", "@"},
                 .err = {usage_line}, .status = 1});
    t.push_back({.name = "pam_verbose",
                 .fixture = gray8_small, .args = {"-v", "-pam", "@"}, .out = gray_small,
                 .err = {"png2anymap: reading a 3 x 2 image, 8 bits gray",
                         "png2anymap: writing a PAM file"}});
    // One maxval for colours and alpha: sBIT changes nothing and says nothing.
    t.push_back({.name = "pam_ignores_sbit", .fixture = gray8_sbit4, .args = {"-pam", "@"},
                 .out = pam(4, 1, 1, 255, "GRAYSCALE", {0, 17, 128, 255})});
    // A bitmap's bits as samples: 0 black, 1 white, as stored.
    t.push_back({.name = "pam_bits", .fixture = FIXTURE(image(0, 1, 4, 1, {0, 1, 1, 0})),
                 .args = {"-pam", "@"}, .out = pam(4, 1, 1, 1, "BLACKANDWHITE", {0, 1, 1, 0})});
    t.push_back({.name = "pam_bits_transparent",
                 .fixture = FIXTURE([] {
                     // The alpha uses the same maxval as the gray, so it is 0 or 1 here. Black is
                     // opaque and gives 0 1, while the transparent white gives 1 0.
                     PngRecipe s = image(0, 1, 4, 1, {0, 1, 1, 0});
                     s.transparency = PngTransparency{.gray = 1};
                     return s;
                 }()),
                 .args = {"-pam", "@"},
                 .out = pam(4, 1, 2, 1, "BLACKANDWHITE_ALPHA", {0, 1, 1, 0, 1, 0, 0, 1})});
    // A tRNS chunk gives the alpha sample even where it matches no pixel.
    t.push_back({.name = "pam_trns_matching_nothing",
                 .fixture = FIXTURE([] {
                     PngRecipe s = image(0, 4, 3, 1, {0, 9, 15});
                     // No pixel has the value 7. The pixels still come out with a second sample of
                     // 15, fully opaque at this maxval, so the layout depends on the chunk and not
                     // on the pixels.
                     s.transparency = PngTransparency{.gray = 7};
                     return s;
                 }()),
                 .args = {"-pam", "@"},
                 .out = pam(3, 1, 2, 15, "GRAYSCALE_ALPHA", {0, 15, 9, 15, 15, 15})});
    // The alpha table's partial values kept; opaque beyond its count.
    const auto palette_trns = FIXTURE([] {
        PngRecipe s = image(3, 8, 3, 1, {0, 1, 2});
        s.palette = {{10, 20, 30}, {40, 40, 40}, {50, 60, 70}};
        // Entries 0 and 1 take their alphas as stored, and entry 2 lies past the table and is 255.
        // The background chunk that follows must have no effect, since nothing is blended in a PAM
        // file.
        s.transparency = PngTransparency{.alpha = {0, 128}};
        s.background = PngBackground{.index = 1};
        return s;
    }());
    t.push_back({.name = "pam_palette_alpha", .fixture = palette_trns, .args = {"-pam", "@"},
                 .out = pam(3, 1, 4, 255, "RGB_ALPHA",
                            {10, 20, 30, 0, 40, 40, 40, 128, 50, 60, 70, 255})});
    t.push_back({.name = "pam_gray_palette_alpha",
                 .fixture = FIXTURE([] {
                     // The palette is gray, so one gray sample and one alpha are written per
                     // pixel. Index 1 is outside the one-entry alpha table and gives 90 255; index
                     // 0 gives 0 64.
                     PngRecipe s = image(3, 2, 2, 1, {1, 0});
                     s.palette = {{0, 0, 0}, {90, 90, 90}};
                     s.transparency = PngTransparency{.alpha = {64}};
                     return s;
                 }()),
                 .args = {"-pam", "@"},
                 .out = pam(2, 1, 2, 255, "GRAYSCALE_ALPHA", {90, 255, 0, 64})});
    // Only the sBIT reduction would make this palette gray.
    t.push_back({.name = "pam_palette_gray_only_when_reduced",
                 .fixture = FIXTURE([] {
                     PngRecipe s = image(3, 8, 1, 1, {0});
                     // Shifted to 4 bits, 16, 17 and 18 would all be 1, a gray. As sBIT is not
                     // applied to a PAM file, the three samples stay different and the type must
                     // be RGB.
                     s.palette = {{16, 17, 18}};
                     s.significant_bits = PngSignificantBits{.red = 4, .green = 4, .blue = 4};
                     return s;
                 }()),
                 .args = {"-pam", "@"}, .out = pam(1, 1, 3, 255, "RGB", {16, 17, 18})});
    // tRNS compares the stored 16-bit colour; the colours are rounded, or
    // kept with -wide.
    const auto rgb16_trns = FIXTURE([] {
        // The first pixel equals the transparent colour in full 16 bits. Rounded, it is 18, 86,
        // 154 with alpha 0, and the second pixel is 255, 0, 128 with alpha 255.
        PngRecipe s = image(2, 16, 2, 1, {0x1234, 0x5678, 0x9ABC, 0xFFFF, 0, 0x8000});
        s.transparency = PngTransparency{.red = 0x1234, .green = 0x5678, .blue = 0x9ABC};
        return s;
    }());
    t.push_back({.name = "pam_rgb16_trns", .fixture = rgb16_trns, .args = {"-pam", "@"},
                 .out = pam(2, 1, 4, 255, "RGB_ALPHA", {18, 86, 154, 0, 255, 0, 128, 255})});
    // With -wide the alpha is widened along with the colours: opaque is 0xFFFF and not 255.
    t.push_back({.name = "pam_rgb16_trns_wide", .fixture = rgb16_trns,
                 .args = {"-pam", "-wide", "@"},
                 .out = pam(2, 1, 4, 65535, "RGB_ALPHA",
                            {0x1234, 0x5678, 0x9ABC, 0, 0xFFFF, 0, 0x8000, 0xFFFF})});
    // The colour is corrected, the alpha never: at gamma 1 with no gAMA
    // the table takes 1 to 32 down by one.
    t.push_back({.name = "pam_gamma_leaves_alpha",
                 .fixture = FIXTURE(image(4, 8, 2, 1, {32, 32, 255, 255})),
                 .args = {"-pam", "-gamma", "1", "@"},
                 .out = pam(2, 1, 2, 255, "GRAYSCALE_ALPHA", {31, 32, 255, 255})});

    // -plain is refused where -pam decides, after the option checks and
    // before the input is opened; where a later mode decides it works.
    const ErrLine no_plain = "png2anymap: a PAM file has no plain form";
    // The missing file must not be mentioned, so the refusal comes before the input is opened. The
    // order of the two words does not matter, as the next row shows.
    t.push_back({.name = "pam_plain_refused", .args = {"-pam", "-plain", "@missing"},
                 .err = {no_plain}, .status = 1});
    t.push_back({.name = "pam_plain_before_refused", .args = {"-p", "-pa", "@missing"},
                 .err = {no_plain}, .status = 1});
    t.push_back({.name = "pam_plain_refused_before_extra_word", .fixture = gray8_small,
                 .args = {"-pam", "-pl", "@", "extra"}, .err = {no_plain}, .status = 1});
    // With three things wrong, the gamma message is the one wanted. Together with the next row
    // this fixes the order of checks: display gamma, background colour, then plain with PAM.
    t.push_back({.name = "pam_plain_bad_gamma_first", .args = {"-pam", "-p", "-gamma", "0", "@missing"},
                 .err = {starting("png2anymap: display gamma")}, .status = 1});
    t.push_back({.name = "pam_plain_bad_background_first",
                 .args = {"-background", "red", "-pam", "-p", "@missing"},
                 .err = {"png2anymap: bad background colour 'red': use #rrggbb or #rrrrggggbbbb"},
                 .status = 1});
    // A PAM file never uses the background, but a word that is no colour still ends the run, as it
    // does before -alpha.
    t.push_back({.name = "pam_bad_background_still_checked", .fixture = gray8_small,
                 .args = {"-b", "#12345", "-pam", "@"},
                 .err = {"png2anymap: bad background colour '#12345': use #rrggbb or #rrrrggggbbbb"},
                 .status = 1});
    // -mix comes last and takes over the mode, so -plain is allowed again and gives the usual
    // plain graymap.
    t.push_back({.name = "pam_then_mix_plain_works", .fixture = gray8_small,
                 .args = {"-pam", "-plain", "-mix", "@"},
                 .out = text_file("P2\n3 2\n255\n0 50 100\n150 200 255\n")});
}

static std::vector<RunCase> all_cases()
{
    // Each group appends to one list, and the order here is the order of the tests. Case names
    // have to be unique across the groups, not just within one, because gtest registers them in a
    // single suite.
    std::vector<RunCase> t;
    add_command_line_cases(t);
    add_conversion_matrix(t);
    add_report_cases(t);
    add_significant_bit_cases(t);
    add_pixel_cases(t);
    add_text_cases(t);
    add_decoder_error_cases(t);
    add_gamma_presence_cases(t);
    add_option_matrix(t);
    add_wide_cases(t);
    add_plain_cases(t);
    add_background_cases(t);
    add_pam_cases(t);
    return t;
}

// ---------------------------------------------------------------- running a case

static std::string expand(const std::string& word, const std::string& input, const std::string& dir)
{
    // Only a word that is exactly @ stands for the input path. Inside a longer text a lone @ is
    // left alone, so wanted lines cannot use it to name the input.
    if (word == "@")
        return input;
    std::string out = word;
    for (const auto& [token, value] :
         {std::pair<std::string, std::string>{"@missing", dir + "/missing.png"}, {"@dir", dir}}) {
        // The search goes on behind the inserted path, so a path that itself contains the token
        // cannot be replaced again without end.
        for (std::size_t at = out.find(token); at != std::string::npos;
             at = out.find(token, at + value.size()))
            out.replace(at, token.size(), value);
    }
    return out;
}

static bool line_matches(const std::string& have, const ErrLine& want)
{
    // An exact line ignores the forbidden text altogether. For a prefix line, compare also yields
    // a mismatch when the actual line is shorter than the prefix.
    if (!want.prefix)
        return have == want.text;
    return have.compare(0, want.text.size(), want.text) == 0 &&
           (want.absent.empty() || have.find(want.absent) == std::string::npos);
}

static std::string show_lines(const std::vector<std::string>& lines)
{
    // Starts a new indented line for each entry, which lets the wanted and the actual list be read
    // one under the other. An empty list is shown as (none), so a missing message is not taken for
    // a fault of the report.
    std::string out;
    for (const std::string& line : lines)
        out += "\n    \"" + printable(line, 200) + "\"";
    return out.empty() ? " (none)" : out;
}

// gtest names a failing parameter by this rather than by its bytes.
void PrintTo(const RunCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConverterRun : public testing::TestWithParam<RunCase> {};

// Runs one table row. It writes the input if the row has one, starts the converter, then compares
// output, messages and status separately. The comparisons do not stop at the first failure, so one
// run reports everything that differs.
TEST_P(ConverterRun, GivesWantedOutputMessagesAndStatus)
{
    const RunCase& c = GetParam();
    ScratchDir dir;
    // The path is formed even when no file is written. Rows without an input do not use @, but the
    // word would then name a file that does not exist.
    const std::string input = dir.path + "/" + c.name + ".png";
    // Stays at its defaults unless the fixture branch fills it. The model reads it later, which is
    // why a Model output makes sense only for fixture rows.
    PngRecipe recipe;
    if (c.raw_input) {
        png_fixture_write_file(input, std::vector<unsigned char>(c.raw_input->begin(), c.raw_input->end()));
    } else if (c.fixture != nullptr) {
        recipe = c.fixture();
        // The damage below is applied to these bytes and never to the recipe. The recipe therefore
        // still describes the picture as it was meant.
        std::vector<unsigned char> bytes = png_fixture_encode(recipe);
        if (c.bad_crc != nullptr)
            png_fixture_corrupt_crc(bytes, c.bad_crc, c.bad_crc_occurrence);
        if (c.bad_adler32)
            png_fixture_corrupt_adler32(bytes);
        // Without this check a cut larger than the file would make the subtraction below wrap to a
        // huge size. The assertion ends the case before that.
        ASSERT_LT(c.cut, bytes.size()) << c.name;
        bytes.resize(bytes.size() - c.cut);
        png_fixture_write_file(input, bytes);
    }

    ProgramCall call;
    call.path = converter_path();
    call.argv0 = c.argv0;
    // Words are expanded one by one, so a path with blanks stays a single argument.
    for (const std::string& word : c.args)
        call.args.push_back(expand(word, input, dir.path));
    if (c.on_stdin)
        call.stdin_path = input;
    call.stdout_path = c.stdout_path;
    const ProgramRun run = run_program(call);

    // An assertion and not an expectation: after a crash the output and status say nothing useful,
    // and the captured lines on standard error are the best hint to its place.
    ASSERT_EQ(run.signal, 0) << c.name << ": killed by signal " << run.signal << "; stderr:"
                             << show_lines(split_lines(run.err));

    // Stays empty for How::Nothing, so such a row fails if even one byte was written.
    std::string want_out;
    if (c.out.how == WantOut::How::Bytes)
        want_out = c.out.bytes;
    else if (c.out.how == WantOut::How::Model)
        want_out = expected_anymap(recipe, c.out.options);
    if (run.out != want_out)
        ADD_FAILURE() << c.name << ": standard output: " << describe_difference(run.out, want_out);

    const std::vector<std::string> have_err = split_lines(run.err);
    // Placeholders are filled in on copies. Only text is expanded and absent is not, so a
    // forbidden text has to be spelled out, as missing.png is.
    std::vector<ErrLine> want_err;
    for (const ErrLine& line : c.err) {
        ErrLine expanded = line;
        expanded.text = expand(line.text, input, dir.path);
        want_err.push_back(expanded);
    }
    // The sizes are compared first, which keeps the loop from indexing past the shorter list. The
    // loop also stops at the first mismatch, since the whole lists are printed anyway.
    bool err_ok = have_err.size() == want_err.size();
    for (std::size_t i = 0; err_ok && i < have_err.size(); ++i)
        err_ok = line_matches(have_err[i], want_err[i]);
    if (!err_ok) {
        // Marks prefix lines with dots and adds their forbidden text, so the report shows what was
        // really demanded of each line.
        std::vector<std::string> wanted;
        for (const ErrLine& line : want_err)
            wanted.push_back(line.text + (line.prefix ? "..." : "") +
                             (line.absent.empty() ? "" : " (without \"" + line.absent + "\")"));
        ADD_FAILURE() << c.name << ": standard error: have" << show_lines(have_err) << "\n  want"
                      << show_lines(wanted);
    }
    if (!run.err.empty()) {
        // Once the text is split into lines, a missing final newline can no longer be seen, so it
        // is checked on the raw bytes.
        EXPECT_EQ(run.err.back(), '\n') << c.name << ": last line on standard error is unfinished";
    }
    // Checked last and on its own, so a run with the right messages but the wrong status is still
    // reported as a failure.
    EXPECT_EQ(run.status, c.status) << c.name << ": exit status";
}

// The last argument makes the case name part of the test name, so a single row can be picked with
// gtest's filter, for example with Table/ConverterRun and the name from the table.
INSTANTIATE_TEST_SUITE_P(Table, ConverterRun, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<RunCase>& run) { return run.param.name; });

// ---------------------------------------------------------------- whole-table checks

// -gamma 1 at maxval 255: the truncated products lower 143 entries by one,
// among them 1 to 32, while 33 and 255 stay. The same numbers come from the
// independent recipe in the model, so both are checked.
TEST(GammaTable, GammaOneAt255LowersExactly143Entries)
{
    std::vector<std::uint16_t> all;
    for (unsigned i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint16_t>(i));
    // 16 by 16 pixels hold each 8-bit value once, in order, so byte i of the output is entry i of
    // the correction table.
    const PngRecipe recipe = image(0, 8, 16, 16, all);
    // The picture has no gAMA chunk, which the 0 for the image gamma stands for. With the display
    // gamma at 1 the exact table would be the identity, so each difference comes from truncation.
    const std::vector<unsigned> table = expected_gamma_table(255, 0, 1.0f);

    ScratchDir dir;
    const std::string input = dir.path + "/all_values.png";
    png_fixture_write_file(input, png_fixture_encode(recipe));
    const ProgramRun run = run_converter({"-gamma", "1", input});
    ASSERT_EQ(run.status, 0) << "stderr: " << run.err;
    const ParsedAnymap out = parse_anymap(run.out);
    // The checks on kind and maxval are assertions because the loop below indexes 256 bytes of the
    // body. For any other kind of file those positions would not be table entries.
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.kind, '5');
    ASSERT_EQ(out.maxval, 255u);

    unsigned lowered = 0;
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned have = static_cast<unsigned char>(out.body[i]);
        EXPECT_EQ(have, table[i]) << "entry " << i << ": have " << have << ", want " << table[i];
        // Allows only the index itself or one below it, so the count of lowered entries cannot
        // hide a larger error.
        EXPECT_TRUE(have == i || have + 1 == i) << "entry " << i << " is " << have;
        // The sum have + 1 avoids computing i - 1, which would wrap for i = 0.
        lowered += have + 1 == i ? 1 : 0;
        if (i >= 1 && i <= 32) {
            EXPECT_EQ(have + 1, i) << "entry " << i << " should be one below its index";
        }
    }
    EXPECT_EQ(lowered, 143u);
    // 33 is the first entry above zero that survives, right after the run from 1 to 32. The two
    // ends, 0 and 255, must be fixed points, or black and white would shift.
    EXPECT_EQ(static_cast<unsigned char>(out.body[33]), 33u);
    EXPECT_EQ(static_cast<unsigned char>(out.body[255]), 255u);
    EXPECT_EQ(static_cast<unsigned char>(out.body[0]), 0u);
}

// The picture the README converts must show something in every mode.
TEST(SamplePicture, ConvertsInEveryModeAndReportsItsText)
{
    // SAMPLE_PNG is a macro set outside the source text. decode_stored fills the recipe from the
    // file and returns an error text, which is empty on success.
    const std::string path = SAMPLE_PNG;
    PngRecipe recipe;
    const std::string decoded = decode_stored(path, recipe);
    ASSERT_EQ(decoded, "") << path;
    // The rest of the test rests on this: colour type 6 means four samples per pixel, and the
    // kinds wanted below are those of a truecolor picture with alpha.
    ASSERT_EQ(recipe.color_type, 6);

    struct ModeRun {
        const char* flag;
        AlphaHandling mode;
        char kind;
    };
    // Alpha is wanted as a graymap, kind 5, so the picture must contain partial alphas. With only
    // 0 and 255 it would come out as a bitmap.
    for (const ModeRun& m : {ModeRun{nullptr, AlphaHandling::Ignore, '6'},
                             ModeRun{"-alpha", AlphaHandling::Extract, '5'},
                             ModeRun{"-mix", AlphaHandling::Mix, '6'}}) {
        std::vector<std::string> args;
        if (m.flag != nullptr)
            args.push_back(m.flag);
        args.push_back(path);
        const ProgramRun run = run_converter(args);
        const std::string label = m.flag != nullptr ? m.flag : "default";
        EXPECT_EQ(run.status, 0) << label;
        EXPECT_EQ(run.err, "") << label;
        // An assertion, as the next line reads the second character of the output. Once the output
        // equals the model's file, it is known to have a header.
        ASSERT_EQ(describe_difference(run.out, expected_anymap(recipe, m.mode, -1.0f)), "") << label;
        ASSERT_EQ(run.out[1], m.kind) << label;
    }
    // Transparent and opaque pixels both, so -alpha and -mix differ from the default.
    bool clear = false, opaque = false;
    // Starts at sample 3 and goes in steps of 4, so it visits only alphas. Comparing with 255
    // takes the picture to be 8 bits deep.
    for (std::size_t i = 3; i < recipe.samples.size(); i += 4) {
        clear = clear || recipe.samples[i] == 0;
        opaque = opaque || recipe.samples[i] == 255;
    }
    EXPECT_TRUE(clear && opaque);

    const ProgramRun text = run_converter({"-text", path});
    EXPECT_EQ(text.status, 0);
    // The texts come first, each as a line with the program name and a line with keyword and text,
    // and the modification time last. The list is compared whole, so an additional message would
    // fail the test.
    EXPECT_EQ(split_lines(text.err),
              (std::vector<std::string>{"png2anymap: ", "Title: png2anymap sample card",
                                        "png2anymap: ",
                                        "Description: A sunset gradient with soft transparent edges.",
                                        "png2anymap: modification time: 01 March 2024 12:30:00"}));
}
