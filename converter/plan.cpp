// The output plan: from the image's facts and the settings, everything
// about the anymap (kind, maxval, background, the reduction to significant
// bits, the gamma exponent) and about the way there (row path, row layout,
// what the row kernel applies). Pure, so it is tested as a table.
#include <cstring>

#include "converter/arithmetic.h"
#include "converter/converter.h"

static int sample_depth(const ImageFacts& image)
{
    return image.color_type == PNG_COLOR_TYPE_PALETTE ? 8 : image.bit_depth;
}

// 2^bits - 1, where samples keep at most 8 bits unless they are wide.
static WideSample maxval_of_bits(int bits, bool wide)
{
    const int most = wide ? 16 : 8;
    return WideSample((1u << (bits < most ? bits : most)) - 1);
}

static bool palette_entry_is_gray(png_color entry)
{
    return entry.red == entry.green && entry.green == entry.blue;
}

// A palette alpha table that blends: one entry neither clear nor opaque.
static bool has_partial_alpha(const ImageFacts& image, int opaque)
{
    for (int index = 0; index < image.trans_count; ++index) {
        if (image.trans_alpha[index] != 0 && image.trans_alpha[index] != opaque)
            return true;
    }
    return false;
}

// An sBIT chunk whose counts a channel of this image cannot have (0, or
// more than the sample depth) says nothing usable.
static bool significant_bits_usable(const ImageFacts& image, const png_color_8& sig)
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

// Brings every channel down to its significant bits: the palette's
// entries, or a right shift of each stored channel.
static void reduce_to_significant_bits(const ImageFacts& image, const png_color_8& sig,
                                       OutputPlan* plan)
{
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
        const int shift = 8 - sig.red;
        for (int index = 0; index < image.palette_count; ++index) {
            png_color& entry = plan->palette[index];
            entry.red = png_byte(entry.red >> shift);
            entry.green = png_byte(entry.green >> shift);
            entry.blue = png_byte(entry.blue >> shift);
        }
        plan->palette_reduced = true;
        return;
    }
    png_byte counts[4] = {sig.gray, sig.alpha, 0, 0};
    if (image.color_type & PNG_COLOR_MASK_COLOR) {
        counts[0] = sig.red;
        counts[1] = sig.green;
        counts[2] = sig.blue;
        counts[3] = sig.alpha;
    }
    for (int channel = 0; channel < image.channels; ++channel) {
        plan->bits[channel] = counts[channel];
        plan->shift[channel] = image.bit_depth - counts[channel];
    }
}

static SignificantBitsNote plan_significant_bits(const ImageFacts& image, AlphaMode mode,
                                                 bool wide, OutputPlan* plan)
{
    if (!image.has_sbit)
        return SignificantBitsNote::None;
    const png_color_8& sig = image.sbit;
    if (!significant_bits_usable(image, sig))
        return SignificantBitsNote::None;

    const int type = image.color_type;
    if (mode == AlphaMode::Extract) {
        if (!(type & PNG_COLOR_MASK_ALPHA))
            return SignificantBitsNote::None;
        reduce_to_significant_bits(image, sig, plan);
        plan->maxval = maxval_of_bits(sig.alpha, wide);
        return SignificantBitsNote::Alpha;
    }
    if (mode == AlphaMode::Mix) {
        // Blending needs the alpha on the colour's scale; leave such images whole.
        if (type & PNG_COLOR_MASK_ALPHA)
            return SignificantBitsNote::None;
        if (type == PNG_COLOR_TYPE_PALETTE && has_partial_alpha(image, 255))
            return SignificantBitsNote::None;
    }
    if (!(type & PNG_COLOR_MASK_COLOR)) {
        reduce_to_significant_bits(image, sig, plan);
        plan->maxval = maxval_of_bits(sig.gray, wide);
        return SignificantBitsNote::Gray;
    }
    if (sig.red == sig.green && sig.green == sig.blue) {
        reduce_to_significant_bits(image, sig, plan);
        plan->maxval = maxval_of_bits(sig.red, wide);
        return SignificantBitsNote::Channels;
    }
    return SignificantBitsNote::Unequal;
}

// The background goes through the shift and scaling of its channel, so
// Mix blends on one scale; wide samples are only shifted.
static Color16 plan_background(const ImageFacts& image, const OutputPlan& plan)
{
    if (!image.has_bkgd)
        return Color16{0, 0, 0};
    const png_color_16& chunk = image.bkgd;
    const auto scaled = [&plan](int channel, unsigned value) {
        if (plan.wide)
            return std::uint16_t(value >> plan.shift[channel]);
        return scale_sample(value, plan.shift[channel], plan.bits[channel]);
    };
    switch (image.color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
        const std::uint16_t gray = scaled(0, chunk.gray);
        return Color16{gray, gray, gray};
    }
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return Color16{scaled(0, chunk.red), scaled(1, chunk.green), scaled(2, chunk.blue)};
    case PNG_COLOR_TYPE_PALETTE:
        // An index beyond the palette names no colour: stay black.
        if (chunk.index < image.palette_count) {
            const png_color entry = plan.palette[chunk.index];
            return Color16{entry.red, entry.green, entry.blue};
        }
        return Color16{0, 0, 0};
    default:
        return Color16{0, 0, 0};
    }
}

// A colour from the command line on the output scale, which every
// reduction has already fixed: rounded from the scale of its digits.
static Color16 scaled_background(const BackgroundColor& color, WideSample top)
{
    const auto scale = [&](unsigned component) {
        const std::uint64_t full = color.digits == 2 ? 255 : 65535;
        return std::uint16_t((component * std::uint64_t(top) + full / 2) / full);
    };
    return Color16{scale(color.red), scale(color.green), scale(color.blue)};
}

static bool has_transparency(const ImageFacts& image)
{
    return (image.color_type & PNG_COLOR_MASK_ALPHA) || image.has_trns;
}

// The tuples of a PAM file: the colours of the kind the default mode
// writes (a bitmap's bits as samples 0 black and 1 white), and an alpha
// wherever the image has an alpha channel or a transparency chunk.
static void plan_tuples(const ImageFacts& image, OutputPlan* plan)
{
    const bool bits = plan->kind == AnymapKind::Bitmap;
    if (bits)
        plan->kind = AnymapKind::Graymap;
    plan->pam_alpha = has_transparency(image);
    const bool gray = plan->kind == AnymapKind::Graymap;
    static const char* const types[3][2] = {{"BLACKANDWHITE", "BLACKANDWHITE_ALPHA"},
                                            {"GRAYSCALE", "GRAYSCALE_ALPHA"},
                                            {"RGB", "RGB_ALPHA"}};
    plan->tuple_type = types[bits ? 0 : gray ? 1 : 2][plan->pam_alpha ? 1 : 0];
    plan->tuple_depth = (gray ? 1 : 3) + (plan->pam_alpha ? 1 : 0);
}

static AnymapKind kind_of_image(const ImageFacts& image, const OutputPlan& plan, AlphaMode mode)
{
    const int type = image.color_type;
    if (mode == AlphaMode::Extract) {
        switch (type) {
        case PNG_COLOR_TYPE_PALETTE:
            return has_partial_alpha(image, 255) ? AnymapKind::Graymap : AnymapKind::Bitmap;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return plan.maxval == 1 ? AnymapKind::Bitmap : AnymapKind::Graymap;
        default:
            return AnymapKind::Bitmap;
        }
    }
    switch (type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return image.bit_depth == 1 ? AnymapKind::Bitmap : AnymapKind::Graymap;
    case PNG_COLOR_TYPE_PALETTE:
        for (int index = 0; index < image.palette_count; ++index) {
            if (!palette_entry_is_gray(plan.palette[index]))
                return AnymapKind::Pixmap;
        }
        return AnymapKind::Graymap;
    default:
        return AnymapKind::Pixmap;
    }
}

static AnymapKind plan_kind(const ImageFacts& image, const OutputPlan& plan,
                            const ConverterSettings& settings)
{
    const AnymapKind kind = kind_of_image(image, plan, settings.alpha_mode);
    // Blending a gray image against a colour makes colours, wherever a
    // pixel lets the background through.
    const Color16 bg = plan.background;
    if (settings.alpha_mode == AlphaMode::Mix && settings.has_background &&
        !(bg.red == bg.green && bg.green == bg.blue) && has_transparency(image))
        return AnymapKind::Pixmap;
    return kind;
}

std::size_t anymap_row_bytes(AnymapKind kind, png_uint_32 width, bool wide)
{
    const std::size_t sample_bytes = wide ? 2 : 1;
    switch (kind) {
    case AnymapKind::Bitmap:
        return (std::size_t(width) + 7) / 8;
    case AnymapKind::Graymap:
        return width * sample_bytes;
    default:
        return std::size_t(width) * 3 * sample_bytes;
    }
}

// A gamma table, where there is one, that maps every value to itself.
static bool gamma_is_identity(const OutputPlan& plan)
{
    if (!plan.gamma)
        return true;
    if (plan.wide)
        return false;
    // Here the maxval is at most 255.
    for (unsigned value = 0; value <= plan.maxval; ++value) {
        if (gamma_entry(value, plan.maxval, plan.total_gamma) != value)
            return false;
    }
    return true;
}

// True when every stored value of every colour channel comes out as it
// went in, so the decoded rows can be written as they are.
static bool conversion_is_identity(const ImageFacts& image, const OutputPlan& plan,
                                   AlphaMode mode)
{
    const int type = image.color_type;
    // A PAM tuple with alpha is the stored pixel itself where the image has
    // an alpha channel and the colours need no table; a transparent colour
    // adds a sample.
    if (plan.pam_alpha)
        return (type & PNG_COLOR_MASK_ALPHA) &&
               (image.bit_depth == 8 || plan.decoder_scales || plan.wide) &&
               gamma_is_identity(plan);
    if (mode == AlphaMode::Extract || plan.packed)
        return false;
    if (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_RGB)
        return false;
    // Stored 16-bit samples are rows of the anymap only when they are wide.
    if (image.bit_depth == 16 && !plan.decoder_scales && !plan.wide)
        return false;
    // In Mix a transparent pixel takes the background.
    if (mode == AlphaMode::Mix && image.has_trns)
        return false;
    const AnymapKind want = type == PNG_COLOR_TYPE_RGB ? AnymapKind::Pixmap : AnymapKind::Graymap;
    if (plan.kind != want)
        return false;
    // Opaque pixels keep their colour in Mix, so only a shift to fewer
    // bits or a gamma table can change a sample.
    const int colors = type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    for (int channel = 0; channel < colors; ++channel) {
        if (plan.shift[channel] != 0)
            return false;
    }
    return gamma_is_identity(plan);
}

static void plan_rows(const ImageFacts& image, AlphaMode mode, OutputPlan* plan)
{
    const int type = image.color_type;

    // A 1-bit gray image without transparency to honour is already a
    // bitmap, bits inverted.
    plan->packed = type == PNG_COLOR_TYPE_GRAY && image.bit_depth == 1 &&
                   plan->kind == AnymapKind::Bitmap && mode != AlphaMode::Extract &&
                   !(mode == AlphaMode::Mix && image.has_trns);

    // Unreduced 16-bit channels are rounded to 8 bits as each row is
    // decoded, before the conversion sees them, unless transparency must
    // still see the stored 16-bit values.
    bool full_bits = true;
    for (int channel = 0; channel < image.channels; ++channel)
        full_bits = full_bits && plan->shift[channel] == 0 && plan->bits[channel] == 16;
    const bool needs_stored = mode != AlphaMode::Ignore && image.has_trns;
    plan->decoder_scales = image.bit_depth == 16 && full_bits && !needs_stored && !plan->wide;

    // Without an alpha channel or a transparent colour every pixel is
    // opaque, and Mix leaves an opaque colour exactly as it is.
    plan->kernel_mode = mode;
    if (mode == AlphaMode::Mix && !(type & PNG_COLOR_MASK_ALPHA) && !image.has_trns)
        plan->kernel_mode = AlphaMode::Ignore;
    // A PAM file without alpha holds the colours of Ignore, sample for sample.
    if (mode == AlphaMode::Pam && !plan->pam_alpha)
        plan->kernel_mode = AlphaMode::Ignore;
    // The blend table holds an entry for every (value, alpha) pair; an
    // image with fewer pixels than that is blended pixel by pixel, by the
    // same arithmetic. A palette's table has one entry per index.
    const std::uint64_t entries = std::uint64_t(plan->maxval + 1) * (plan->maxval + 1);
    plan->compose_directly = plan->kernel_mode == AlphaMode::Mix &&
                             type != PNG_COLOR_TYPE_PALETTE &&
                             (plan->wide || std::uint64_t(image.width) * image.height < entries);

    // An alpha channel that does not count, over colours that need no
    // shift, table or blend: the rows only lose their alpha.
    bool unshifted = true;
    for (int channel = 0; channel + 1 < image.channels; ++channel)
        unshifted = unshifted && plan->shift[channel] == 0;
    const AnymapKind colour_kind =
        type & PNG_COLOR_MASK_COLOR ? AnymapKind::Pixmap : AnymapKind::Graymap;
    plan->colours_kept = (type & PNG_COLOR_MASK_ALPHA) && plan->kernel_mode == AlphaMode::Ignore &&
                         !plan->gamma && unshifted && plan->kind == colour_kind &&
                         (image.bit_depth == 8 || plan->decoder_scales || plan->wide);
    const std::size_t sample_bytes = image.bit_depth == 16 && !plan->decoder_scales ? 2 : 1;
    const std::size_t decoded_bytes =
        plan->packed ? (std::size_t(image.width) + 7) / 8
                     : std::size_t(image.width) * sample_bytes * std::size_t(image.channels);
    plan->anymap_row_bytes =
        plan->pam ? std::size_t(image.width) * std::size_t(plan->tuple_depth) * (plan->wide ? 2 : 1)
                  : anymap_row_bytes(plan->kind, image.width, plan->wide);
    if (plan->packed) {
        plan->path = ConversionPath::InDecode;
        plan->row_bytes = decoded_bytes;
    } else if (conversion_is_identity(image, *plan, mode)) {
        plan->path = ConversionPath::Direct;
        plan->row_bytes = decoded_bytes;
    } else if (plan->anymap_row_bytes <= decoded_bytes) {
        plan->path = ConversionPath::InDecode;
        plan->row_bytes = plan->anymap_row_bytes;
    } else {
        plan->path = ConversionPath::AfterDecode;
        plan->row_bytes = decoded_bytes;
    }
}

OutputPlan plan_output(const ImageFacts& image, const ConverterSettings& settings)
{
    OutputPlan plan;
    std::memset(&plan, 0, sizeof plan);
    for (int channel = 0; channel < 4; ++channel)
        plan.bits[channel] = image.bit_depth;
    std::memcpy(plan.palette, image.palette, sizeof plan.palette);

    const AlphaMode mode = settings.alpha_mode;
    const bool wide = settings.wide != 0;
    plan.maxval = image.color_type == PNG_COLOR_TYPE_PALETTE
                      ? WideSample(255)
                      : maxval_of_bits(image.bit_depth, wide);
    // One PAM maxval serves colours and alpha: no reduction to significant
    // bits, and no message about them.
    plan.pam = mode == AlphaMode::Pam;
    plan.note = plan.pam ? SignificantBitsNote::None
                         : plan_significant_bits(image, mode, wide, &plan);
    // Only samples that keep more than 8 bits are wide: everything else
    // converts as it would without the option.
    plan.wide = plan.maxval > 255;
    plan.background = settings.has_background
                          ? scaled_background(settings.background, plan.maxval)
                          : plan_background(image, plan);
    plan.gamma = settings.display_gamma != no_display_gamma;
    plan.total_gamma = plan.gamma ? total_gamma_of(image.has_gamma, image.image_gamma,
                                                   settings.display_gamma)
                                  : 1.0;
    plan.kind = plan_kind(image, plan, settings);
    // A bitmap has no maxval: on/off transparency of a 16-bit image is the
    // same bitmap either way.
    if (plan.kind == AnymapKind::Bitmap && plan.wide) {
        plan.wide = false;
        plan.maxval = 255;
    }
    if (plan.pam)
        plan_tuples(image, &plan);
    plan.plain = settings.plain != 0;
    plan_rows(image, mode, &plan);
    return plan;
}
