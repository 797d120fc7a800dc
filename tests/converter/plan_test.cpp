// The output plan, in process: image facts and settings in, the plan out.
// Expected values follow the conversion rules, not the code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "converter/converter.h"

// Checks plan_output against image facts and settings built in memory, so no PNG file is needed.
// facts gives a zeroed image of one colour type and depth; the with_ helpers take such an image by
// value, add one kind of chunk data and return it, so calls can nest. A table of cases pins the
// main fields of the plan, and two further tests cover the background colour and the gamma
// exponent. The helpers rely on the zeroing: with_trns_alpha appends from trans_count, and a chunk
// that is not added stays marked absent.
static ImageFacts facts(int color_type, int depth, png_uint_32 width = 10)
{
    ImageFacts image;
    std::memset(&image, 0, sizeof image);
    image.width = width;
    image.height = 4;
    image.bit_depth = depth;
    image.color_type = color_type;
    // Indexed by PNG colour type: 0 is gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGBA. PNG has
    // no types 1 and 5, so they hold 0.
    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    image.channels = channels[color_type];
    return image;
}

static ConverterSettings settings(AlphaMode mode, float gamma = no_display_gamma)
{
    ConverterSettings s;
    s.alpha_mode = mode;
    s.display_gamma = gamma;
    return s;
}

// Entry i is {i, i, i} when gray, else {i, 255 - i, 7}. Channels are bytes, so i has to stay below
// 256.
static ImageFacts with_palette(ImageFacts image, int count, bool gray)
{
    image.palette_count = count;
    for (int i = 0; i < count; ++i)
        image.palette[i] = gray ? png_color{png_byte(i), png_byte(i), png_byte(i)}
                                : png_color{png_byte(i), png_byte(255 - i), 7};
    return image;
}

// Alphas go to the first palette entries in order, and PNG treats entries past the list as opaque.
// With {0, 128} on 4 colours, entry 0 is transparent, entry 1 partial, and entries 2 and 3 opaque.
static ImageFacts with_trns_alpha(ImageFacts image, std::initializer_list<int> alphas)
{
    image.has_trns = true;
    for (int alpha : alphas)
        image.trans_alpha[image.trans_count++] = png_byte(alpha);
    return image;
}

static ImageFacts with_sbit(ImageFacts image, int red, int green, int blue, int gray, int alpha)
{
    image.has_sbit = true;
    image.sbit = png_color_8{png_byte(red), png_byte(green), png_byte(blue), png_byte(gray),
                             png_byte(alpha)};
    return image;
}

static ImageFacts with_trns_color(ImageFacts image)
{
    image.has_trns = true;
    // The fields of png_color_16 are index, red, green, blue, gray, so the transparent colour is
    // {1, 2, 3} for RGB and 4 for gray.
    image.trans_color = png_color_16{0, 1, 2, 3, 4};
    return image;
}

constexpr auto Bitmap = AnymapKind::Bitmap;
constexpr auto Graymap = AnymapKind::Graymap;
constexpr auto Pixmap = AnymapKind::Pixmap;
constexpr auto Ignore = AlphaMode::Ignore;
constexpr auto Extract = AlphaMode::Extract;
constexpr auto Mix = AlphaMode::Mix;
constexpr auto Direct = ConversionPath::Direct;
constexpr auto InDecode = ConversionPath::InDecode;
constexpr auto AfterDecode = ConversionPath::AfterDecode;

struct PlanCase {
    const char* name;
    ImageFacts image;
    ConverterSettings settings;
    AnymapKind kind;
    int maxval;
    ConversionPath path;
    // May differ from settings.alpha_mode: mixing an image that has neither alpha nor tRNS leaves
    // nothing to blend, so Ignore is expected.
    AlphaMode kernel_mode;
    SignificantBitsNote note;
    // A pixmap row takes 10 * 3 = 30 bytes, a graymap row 10 and a packed bitmap row (10 + 7) / 8
    // = 2. The colour palette case expects 10 although its kind is Pixmap, since its buffer holds
    // one byte per pixel and grows only after decoding.
    std::size_t row_bytes;  // of the image buffer, for width 10
};

static const char* path_name(ConversionPath path)
{
    return path == Direct ? "direct" : path == InDecode ? "in decode" : "after";
}

TEST(OutputPlan, KindMaxvalPathAndKernelFollowTheRules)
{
    using Note = SignificantBitsNote;
    // Usable sBIT counts set the maxval to 2^bits - 1: 5 gray bits give 31, and 6 bits in each
    // colour channel give 63. Counts of 5, 6 and 5 share no scale, so 255 stays and the note is
    // Unequal; 0 bits, or 5 bits at depth 4, are ignored without a note. When extracting from a
    // palette, alphas of 0 and 255 alone make a bitmap, while a 128 calls for a graymap.
    const PlanCase cases[] = {
        {"rgb8 as decoded", facts(2, 8), settings(Ignore), Pixmap, 255, Direct, Ignore,
         Note::None, 30},
        {"rgba8 drops alpha in place", facts(6, 8), settings(Ignore), Pixmap, 255,
         InDecode, Ignore, Note::None, 30},
        {"rgba8 mix", facts(6, 8), settings(Mix), Pixmap, 255, InDecode, Mix, Note::None,
         30},
        {"opaque rgb8 mix is the image", facts(2, 8), settings(Mix), Pixmap, 255,
         Direct, Ignore, Note::None, 30},
        {"rgb8 tRNS mix blends", with_trns_color(facts(2, 8)), settings(Mix), Pixmap, 255,
         InDecode, Mix, Note::None, 30},
        {"rgb8 tRNS ignore is the image", with_trns_color(facts(2, 8)), settings(Ignore), Pixmap,
         255, Direct, Ignore, Note::None, 30},
        {"gray1 stays packed", facts(0, 1), settings(Ignore), Bitmap, 1, InDecode,
         Ignore, Note::None, 2},
        {"gray1 tRNS mix unpacks", with_trns_color(facts(0, 1)), settings(Mix), Bitmap, 1,
         InDecode, Mix, Note::None, 2},
        {"gray1 extract", facts(0, 1), settings(Extract), Bitmap, 1, InDecode, Extract,
         Note::None, 2},
        {"gray4 as unpacked", facts(0, 4), settings(Ignore), Graymap, 15, Direct,
         Ignore, Note::None, 10},
        {"gray8 gamma 1 is no identity", facts(0, 8), settings(Ignore, 1.0f), Graymap, 255,
         InDecode, Ignore, Note::None, 10},
        {"rgb extract is a bitmap", facts(2, 8), settings(Extract), Bitmap, 255,
         InDecode, Extract, Note::None, 2},
        {"gray palette", with_palette(facts(3, 8), 16, true), settings(Ignore), Graymap, 255,
         InDecode, Ignore, Note::None, 10},
        {"colour palette grows after decode", with_palette(facts(3, 4), 16, false),
         settings(Ignore), Pixmap, 255, AfterDecode, Ignore, Note::None, 10},
        {"palette on/off alpha extract", with_trns_alpha(with_palette(facts(3, 8), 4, false),
                                                         {0, 255}),
         settings(Extract), Bitmap, 255, InDecode, Extract, Note::None, 2},
        {"palette partial alpha extract", with_trns_alpha(with_palette(facts(3, 8), 4, false),
                                                          {0, 128}),
         settings(Extract), Graymap, 255, InDecode, Extract, Note::None, 10},
        {"sBIT gray 5", with_sbit(facts(0, 8), 0, 0, 0, 5, 0), settings(Ignore), Graymap, 31,
         InDecode, Ignore, Note::Gray, 10},
        {"sBIT equal channels", with_sbit(facts(2, 8), 6, 6, 6, 0, 0), settings(Ignore), Pixmap,
         63, InDecode, Ignore, Note::Channels, 30},
        {"sBIT unequal channels", with_sbit(facts(2, 8), 5, 6, 5, 0, 0), settings(Ignore),
         Pixmap, 255, Direct, Ignore, Note::Unequal, 30},
        {"sBIT alpha 1 extract", with_sbit(facts(6, 8), 8, 8, 8, 0, 1), settings(Extract),
         Bitmap, 1, InDecode, Extract, Note::Alpha, 2},
        {"sBIT left alone by mix on alpha", with_sbit(facts(6, 8), 5, 5, 5, 0, 5), settings(Mix),
         Pixmap, 255, InDecode, Mix, Note::None, 30},
        {"sBIT of 0 is unusable", with_sbit(facts(0, 8), 0, 0, 0, 0, 0), settings(Ignore),
         Graymap, 255, Direct, Ignore, Note::None, 10},
        {"sBIT above the depth is unusable", with_sbit(facts(0, 4), 0, 0, 0, 5, 0),
         settings(Ignore), Graymap, 15, Direct, Ignore, Note::None, 10},
        {"rgb16 rounded in the decoder", facts(2, 16), settings(Ignore), Pixmap, 255,
         Direct, Ignore, Note::None, 30},
        {"rgb16 tRNS mix sees stored samples", with_trns_color(facts(2, 16)), settings(Mix),
         Pixmap, 255, InDecode, Mix, Note::None, 30},
        {"gray16 sBIT 8", with_sbit(facts(0, 16), 0, 0, 0, 8, 0), settings(Ignore), Graymap, 255,
         InDecode, Ignore, Note::Gray, 10},
    };
    // The checks are EXPECT, so one wrong field hides neither the rest of its case nor the cases
    // after it.
    for (const PlanCase& c : cases) {
        const OutputPlan plan = plan_output(c.image, c.settings);
        EXPECT_EQ(plan.kind, c.kind) << c.name;
        EXPECT_EQ(int(plan.maxval), c.maxval) << c.name;
        EXPECT_EQ(plan.path, c.path) << c.name << ": have " << path_name(plan.path) << ", want "
                                     << path_name(c.path);
        EXPECT_EQ(plan.kernel_mode, c.kernel_mode) << c.name;
        EXPECT_EQ(plan.note, c.note) << c.name;
        EXPECT_EQ(plan.row_bytes, c.row_bytes) << c.name;
    }
}

TEST(OutputPlan, BackgroundTakesTheChannelsScaleAndNamesNoColourOutsideThePalette)
{
    ImageFacts gray16 = facts(0, 16);
    gray16.has_bkgd = true;
    // Going from 16 to 8 bits divides by 65535 / 255 = 257, so 0xFFFF becomes 255, and 0x8080,
    // which is 128 * 257, becomes 128.
    gray16.bkgd.gray = 0xFFFF;
    EXPECT_EQ(plan_output(gray16, settings(Mix)).background.blue, 255);
    gray16.bkgd.gray = 0x8080;  // rounds to 128
    EXPECT_EQ(plan_output(gray16, settings(Mix)).background.red, 128);

    // With 4 significant bits the background is reduced like the samples: 0xF0 >> 4 = 15, the
    // maxval for 4 bits.
    ImageFacts gray8 = with_sbit(facts(0, 8), 0, 0, 0, 4, 0);
    gray8.has_bkgd = true;
    gray8.bkgd.gray = 0xF0;
    EXPECT_EQ(plan_output(gray8, settings(Ignore)).background.green, 15);

    ImageFacts palette = with_sbit(with_palette(facts(3, 8), 4, false), 4, 4, 4, 0, 0);
    palette.has_bkgd = true;
    palette.bkgd.index = 1;  // entry {1, 254, 7}, reduced by 4 bits
    const Color16 reduced = plan_output(palette, settings(Ignore)).background;
    EXPECT_EQ(reduced.red, 0);
    EXPECT_EQ(reduced.green, 15);
    EXPECT_EQ(reduced.blue, 0);
    // Four entries have indices 0 to 3, so 4 names none and black is expected.
    palette.bkgd.index = 4;
    const Color16 beyond = plan_output(palette, settings(Ignore)).background;
    EXPECT_EQ(beyond.red + beyond.green + beyond.blue, 0);

    EXPECT_EQ(plan_output(facts(2, 8), settings(Mix)).background.red, 0);
}

// The expected exponent is 1 / (image gamma * display gamma), with the image gamma left out when
// there is none: 1 / 2.0 = 0.5, then 1 / (0.5 * 2.5) = 0.8. The inputs are exact in binary, so
// passing them as float adds no error.
TEST(OutputPlan, GammaExponentTakesTheImageGammaWhenThereIsOne)
{
    ImageFacts image = facts(2, 8);
    EXPECT_FALSE(plan_output(image, settings(Ignore)).gamma);
    EXPECT_DOUBLE_EQ(plan_output(image, settings(Ignore, 2.0f)).total_gamma, 0.5);
    image.has_gamma = true;
    image.image_gamma = 0.5f;
    EXPECT_DOUBLE_EQ(plan_output(image, settings(Ignore, 2.5f)).total_gamma, 0.8);
}
