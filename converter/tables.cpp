// The tables the row kernels read, filled once from compose_pixel's
// results, and the blend table's rows, filled as the alphas that pay for
// them come.
#include <array>
#include <cstdlib>
#include <cstring>

#include "converter/row_code.h"

// The stored values the row conversion can meet in one channel.
static unsigned stored_values(const ImageFacts& image, const OutputPlan& plan)
{
    return image.bit_depth == 16 && !plan.decoder_scales ? 65536u : 256u;
}

static bool blends_through_table(const ImageFacts& image, const OutputPlan& plan)
{
    // Wide samples are always composed directly.
    return plan.kernel_mode == AlphaMode::Mix && !plan.compose_directly &&
           image.color_type != PNG_COLOR_TYPE_PALETTE;
}

// Sets the table pointers into the block after the record itself; returns
// the bytes the whole block takes. With a null block, only measures. Wide
// samples are shifted and blended as they come, through no table, and
// colours kept as stored need none either.
static std::size_t lay_out_tables(const ImageFacts& image, const OutputPlan& plan,
                                  RowTables* tables)
{
    unsigned char* base = reinterpret_cast<unsigned char*>(tables);
    std::size_t at = sizeof(RowTables);
    const auto take = [&](std::size_t bytes) {
        unsigned char* place = base ? base + at : nullptr;
        at += (bytes + 15) / 16 * 16;
        return reinterpret_cast<Sample*>(place);
    };
    if (image.color_type == PNG_COLOR_TYPE_PALETTE || plan.wide || plan.colours_kept)
        return at;
    const unsigned values = stored_values(image, plan);
    for (int channel = 0; channel < image.channels; ++channel) {
        Sample* scaled = take(values);
        if (tables)
            tables->scaled[channel] = scaled;
    }
    const int colors = image.color_type & PNG_COLOR_MASK_COLOR ? 3 : 1;
    for (int channel = 0; channel < colors; ++channel) {
        Sample* finished = take(values);
        if (tables)
            tables->finished[channel] = finished;
    }
    return at;
}

static void fill_palette(const Conversion& conversion, RowTables* tables)
{
    const ImageFacts& image = conversion.image;
    const OutputPlan& plan = conversion.plan;
    // Where alpha is ignored and there is no gamma, each colour stays as
    // the palette has it.
    const bool keeps_colours =
        conversion.settings.alpha_mode == AlphaMode::Ignore && !conversion.gamma_table;
    for (int index = 0; index < 256; ++index) {
        // An index beyond the palette has no colour: black, opaque.
        png_color color = {0, 0, 0};
        std::uint16_t alpha = plan.maxval;
        if (index < image.palette_count) {
            color = plan.palette[index];
            if (index < image.trans_count) {
                alpha = image.trans_alpha[index];
                // A reduced palette's alpha table holds only 0 and 255;
                // opaque must stay opaque on the lowered scale.
                if (plan.palette_reduced && alpha == 255)
                    alpha = plan.maxval;
            }
        }
        Pixel& pixel = tables->palette_pixels[index];
        if (keeps_colours)
            pixel = Pixel{color.red, color.green, color.blue};
        else
            compose_pixel_fast(conversion, &pixel, color.red, color.green, color.blue, alpha);
        // The last byte is the alpha of a PAM tuple, which keeps the
        // table's partial values; the other paths store over it.
        const std::uint32_t tuple_alpha =
            conversion.settings.alpha_mode == AlphaMode::Pam ? alpha & 0xFF : 0;
        tables->palette_words[index] = std::uint32_t(pixel.red) |
                                       std::uint32_t(pixel.green) << 8 |
                                       std::uint32_t(pixel.blue) << 16 | tuple_alpha << 24;
    }
}

// Every Sample value, each at its own place.
static constexpr auto identity_samples = [] {
    std::array<Sample, 256> samples{};
    for (unsigned value = 0; value < 256; ++value)
        samples[value] = Sample(value);
    return samples;
}();

RowTables* make_row_tables(const Conversion& conversion)
{
    const ImageFacts& image = conversion.image;
    const OutputPlan& plan = conversion.plan;
    // Zeroed, so that an entry no image can reach still reads as 0.
    auto* tables = static_cast<RowTables*>(std::calloc(1, lay_out_tables(image, plan, nullptr)));
    if (!tables)
        tool_error("out of memory allocating conversion tables");
    lay_out_tables(image, plan, tables);
    if (plan.wide || plan.colours_kept)
        return tables;
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
        fill_palette(conversion, tables);
        return tables;
    }

    const unsigned values = stored_values(image, plan);
    bool unscaled = values == 256;
    for (int channel = 0; channel < image.channels; ++channel) {
        Sample* scaled = tables->scaled[channel];
        // Unshifted samples of at most 8 bits are on the maxval scale as
        // stored, as are the samples the decoder has scaled.
        if (values == 256 &&
            (plan.decoder_scales || (plan.shift[channel] == 0 && plan.bits[channel] <= 8))) {
            std::memcpy(scaled, identity_samples.data(), 256);
            continue;
        }
        for (unsigned stored = 0; stored < values; ++stored)
            scaled[stored] = Sample(scale_sample(stored, plan.shift[channel], plan.bits[channel]));
        unscaled = unscaled && std::memcmp(scaled, identity_samples.data(), 256) == 0;
    }

    const unsigned top = plan.maxval;
    const std::uint16_t* gamma = conversion.gamma_table;

    // The opaque colours, for the modes in which alpha does not matter, as
    // one component table each: at alpha maxval the blend gives the colour
    // itself, so an opaque colour is its gamma-corrected value, or the
    // value as it is. Extract puts alpha in blue, and blue alone. Values
    // above maxval stay 0.
    Sample opaque[3][256] = {};
    if (conversion.settings.alpha_mode == AlphaMode::Extract) {
        std::memset(opaque[2], top & 0xFF, top + 1);
    } else {
        for (unsigned value = 0; value <= top; ++value)
            opaque[0][value] = Sample((gamma ? gamma[value & 0xFF] : value) & 0xFF);
        std::memcpy(opaque[1], opaque[0], 256);
        std::memcpy(opaque[2], opaque[0], 256);
    }
    const int colors = image.color_type & PNG_COLOR_MASK_COLOR ? 3 : 1;
    bool as_stored = values == 256;
    for (int channel = 0; channel < colors; ++channel) {
        const Sample* scaled = tables->scaled[channel];
        Sample* finished = tables->finished[channel];
        // A gray value goes into all three components; the graymap and
        // bitmap rows take blue.
        const Sample* component = opaque[colors == 1 ? 2 : channel];
        for (unsigned stored = 0; stored < values; ++stored)
            finished[stored] = component[scaled[stored]];
        as_stored = as_stored && std::memcmp(finished, identity_samples.data(), 256) == 0;
    }
    if (image.color_type & PNG_COLOR_MASK_ALPHA && values == 256)
        tables->stored_alpha_opaque = tables->scaled[image.channels - 1][255] == top;
    tables->unscaled = unscaled;
    tables->opaque_as_stored = as_stored;
    return tables;
}

KernelState* make_kernel_state(const Conversion& conversion)
{
    const bool rows = blends_through_table(conversion.image, conversion.plan);
    const std::size_t row_bytes = sizeof(Pixel[256]) * (std::size_t(conversion.plan.maxval) + 1);
    const std::size_t record = (sizeof(KernelState) + 15) / 16 * 16;
    // Zeroed: no row filled, no alpha seen, no lane counted.
    auto* state = static_cast<KernelState*>(std::calloc(1, record + (rows ? row_bytes : 0)));
    if (!state)
        tool_error("out of memory allocating conversion tables");
    if (rows)
        state->row_store =
            reinterpret_cast<Pixel(*)[256]>(reinterpret_cast<unsigned char*>(state) + record);
    return state;
}

// compose_pixel's result for (v, v, v, alpha) at every value up to top:
// blend_component's integer way with the division by top done by
// multiplication and the background's term once for the row.
static void fill_blend_row(const Conversion& conversion, unsigned alpha, Pixel* composed)
{
    const unsigned top = conversion.plan.maxval;
    const Divisor by_top = conversion.by_maxval;
    const std::uint16_t* gamma = conversion.gamma_table;
    const Color16 background = conversion.plan.background;
    const unsigned bg[3] = {background.red, background.green, background.blue};
    std::uint64_t rest[3];
    for (int c = 0; c < 3; ++c)
        rest[c] = std::uint64_t(top - alpha) * bg[c];
    // Over a gray background the three components are one blend.
    const int blends = bg[0] == bg[1] && bg[1] == bg[2] ? 1 : 3;
    for (unsigned value = 0; value <= top; ++value) {
        const unsigned corrected = gamma ? gamma[value & 0xFF] : value;
        Sample out[3];
        for (int c = 0; c < blends; ++c) {
            const std::uint64_t n = std::uint64_t(corrected) * alpha + rest[c];
            const std::uint64_t q = divide(n, by_top);
            // Alpha 0 and top are exact either way; a blend that lands on
            // an integer takes the arithmetic of record.
            const bool exact = q * top == n && alpha != 0 && alpha != top;
            const unsigned blended =
                exact ? mix_component_at_integer(corrected, alpha, bg[c], top, unsigned(q))
                      : unsigned(q);
            out[c] = Sample(blended & 0xFF);
        }
        if (blends == 1)
            out[1] = out[2] = out[0];
        composed[value] = Pixel{out[0], out[1], out[2]};
    }
}

// A row of the blend table costs about as much as composing this many
// pixels one by one: an alpha met that often has its row filled, so that
// neither an icon's few edge pixels nor a photo's every pixel pays much
// more than the cheaper of the two ways.
static constexpr unsigned row_worth = 48;

// Out of line, as the kernels' loops only test the row's pointer.
[[gnu::noinline]] Pixel blend_unready(const RowConverter& converter, Sample red, Sample green,
                                      Sample blue, Sample alpha)
{
    KernelState& state = *converter.state;
    const Conversion& conversion = *converter.conversion;
    if (++state.alpha_seen[alpha] >= row_worth) {
        Pixel* row = state.row_store[state.rows_filled++];
        fill_blend_row(conversion, alpha, row);
        state.blend_rows[alpha] = row;
        return Pixel{row[red].red, row[green].green, row[blue].blue};
    }
    Pixel pixel;
    compose_pixel_fast(conversion, &pixel, red, green, blue, alpha);
    return pixel;
}
