// Pixel conversion: compose_pixel, the tables it fills, and the row kernels
// that turn decoded PNG rows into anymap rows through those tables.
//
// compose_pixel is the arithmetic of record. Its inputs are a few small
// integers, so the rows are converted through tables filled once with its
// results, and the extended-precision blend costs a lookup per pixel. The
// tables take the blend the integer way, which gives the same bits. On
// x86-64 the 8-bit blend at maxval 255 takes that way in SSE2 lanes,
// several pixels at once, with the tables' kernels as its portable twin.
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "converter/arithmetic.h"
#include "converter/converter.h"

WideSample maxval = 255;
Color16 background = {0, 0, 0};
const std::uint16_t* gamma_table = nullptr;

std::uint16_t read_sample(const png_byte*& cursor, int bit_depth)
{
    if (bit_depth == 16) {
        const auto value = std::uint16_t(cursor[0] << 8 | cursor[1]);
        cursor += 2;
        return value;
    }
    return *cursor++;
}

void compose_pixel(Pixel* place, std::uint16_t red, std::uint16_t green, std::uint16_t blue,
                   std::uint16_t alpha)
{
    const ConverterSettings& settings = converter_settings;
    if (settings.alpha_mode == AlphaMode::Extract) {
        *place = Pixel{0, 0, Sample(alpha & 0xFF)};
        return;
    }
    if (gamma_table) {
        // The table has an entry for every Sample value; samples reach here
        // on the maxval scale.
        red = gamma_table[red & 0xFF];
        green = gamma_table[green & 0xFF];
        blue = gamma_table[blue & 0xFF];
    }
    if (settings.alpha_mode == AlphaMode::Mix) {
        red = mix_component(red, alpha, background.red, maxval);
        green = mix_component(green, alpha, background.green, maxval);
        blue = mix_component(blue, alpha, background.blue, maxval);
    }
    *place = Pixel{Sample(red & 0xFF), Sample(green & 0xFF), Sample(blue & 0xFF)};
}

void compose_wide_pixel(WidePixel* place, std::uint16_t red, std::uint16_t green,
                        std::uint16_t blue, std::uint16_t alpha)
{
    const ConverterSettings& settings = converter_settings;
    if (settings.alpha_mode == AlphaMode::Extract) {
        *place = WidePixel{0, 0, alpha};
        return;
    }
    if (gamma_table) {
        // A wide table has an entry for every WideSample value.
        red = gamma_table[red];
        green = gamma_table[green];
        blue = gamma_table[blue];
    }
    if (settings.alpha_mode == AlphaMode::Mix) {
        red = mix_component(red, alpha, background.red, maxval);
        green = mix_component(green, alpha, background.green, maxval);
        blue = mix_component(blue, alpha, background.blue, maxval);
    }
    *place = WidePixel{red, green, blue};
}

// n / d for n below 2^32 by one multiplication: m = floor((2^64 - 1) / d)
// + 1 exceeds 2^64 / d by less than 1 / n, so floor(n * m / 2^64) is
// floor(n / d), whose fraction is at most 1 - 1 / d.
struct Divisor {
    std::uint64_t magic;
    std::uint64_t value;
};

__extension__ typedef unsigned __int128 Product;

static constexpr Divisor divisor_of(unsigned d)
{
    return Divisor{d > 1 ? ~std::uint64_t(0) / d + 1 : 0, d};
}

static std::uint64_t divide(std::uint64_t n, const Divisor& d)
{
    if (d.value == 1)
        return n;
    return std::uint64_t((Product(n) * d.magic) >> 64);
}

// The blend is v * a / m + (1 - a / m) * b, whose exact value is
// n / m with n = v * a + (m - a) * b. Each extended-precision step is off
// by at most half a unit in the 64th bit, so for components below 2^16
// the computed sum is within 2^-45 of n / m, while n / m is an integer or
// at least 1 / m >= 2^-16 away from one: truncating it gives n / m's floor
// except where n / m is an integer, which may come out just below it.
// Alpha 0 and alpha m are exact in every step.
//
// blend_between takes an alpha strictly between 0 and top, and divides by
// top with by_top's multiplication: n is below 2^32, as value and bg are
// at most top.
static std::uint16_t blend_between(unsigned value, unsigned alpha, unsigned bg, unsigned top,
                                   const Divisor& by_top)
{
    const std::uint64_t n = std::uint64_t(value) * alpha + std::uint64_t(top - alpha) * bg;
    const std::uint64_t q = divide(n, by_top);
    if (q * top == n)
        return mix_component_at_integer(value, alpha, bg, top, unsigned(q));
    return std::uint16_t(q);
}

// blend_component with top's divisor at hand.
static std::uint16_t blend_component_by(unsigned value, unsigned alpha, unsigned bg,
                                        unsigned top, const Divisor& by_top)
{
    if (alpha == 0)
        return std::uint16_t(bg);
    if (alpha == top)
        return std::uint16_t(value);
    // The bound holds for an alpha on the maxval scale only.
    if (alpha > top)
        return mix_component(value, alpha, bg, top);
    return blend_between(value, alpha, bg, top, by_top);
}

std::uint16_t blend_component(unsigned value, unsigned alpha, unsigned bg, unsigned top)
{
    return blend_component_by(value, alpha, bg, top, divisor_of(top));
}

// maxval's divisor, set with the tables of each conversion.
constinit static Divisor maxval_divisor = divisor_of(255);

// compose_pixel's result with the blend through blend_component, which
// gives mix_component's bits at a fraction of the cost: what the tables
// and the per-pixel blend are filled with.
static void compose_pixel_fast(Pixel* place, std::uint16_t red, std::uint16_t green,
                               std::uint16_t blue, std::uint16_t alpha)
{
    const AlphaMode mode = converter_settings.alpha_mode;
    if (mode != AlphaMode::Mix) {
        compose_pixel(place, red, green, blue, alpha);
        return;
    }
    if (gamma_table) {
        red = gamma_table[red & 0xFF];
        green = gamma_table[green & 0xFF];
        blue = gamma_table[blue & 0xFF];
    }
    // A gray over a gray background blends the same way three times.
    if (red == green && green == blue && background.red == background.green &&
        background.green == background.blue) {
        const auto gray = Sample(
            blend_component_by(red, alpha, background.red, maxval, maxval_divisor) & 0xFF);
        *place = Pixel{gray, gray, gray};
        return;
    }
    red = blend_component_by(red, alpha, background.red, maxval, maxval_divisor);
    green = blend_component_by(green, alpha, background.green, maxval, maxval_divisor);
    blue = blend_component_by(blue, alpha, background.blue, maxval, maxval_divisor);
    *place = Pixel{Sample(red & 0xFF), Sample(green & 0xFF), Sample(blue & 0xFF)};
}

std::uint16_t scale_sample(unsigned stored, int shift, int bits)
{
    const unsigned value = stored >> shift;
    const unsigned top = (1u << bits) - 1;
    if (top <= 255)
        return std::uint16_t(value);
    return std::uint16_t((value * 255 + top / 2) / top);
}

// The stored values the row conversion can meet in one channel.
static unsigned stored_values(const ImageFacts& image, const OutputPlan& plan)
{
    return image.bit_depth == 16 && !plan.decoder_scales ? 65536u : 256u;
}

// A sample's two bytes, most significant first, as one value; and a
// value as those two bytes, the form a row holds it in.
static std::uint16_t big_endian(std::uint16_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::uint16_t(value >> 8 | value << 8);
    return value;
}

// Slots of the wide gamma cache: 4 KiB, one page. Only images of fewer
// than 12288 samples use it; on a 48 x 48 icon with 4,001 values among
// 6,912 samples, four times the slots spare 3% of the entries, less than
// the three pages more cost.
static constexpr int wide_gamma_slot_bits = 10;
static constexpr unsigned wide_gamma_slots = 1u << wide_gamma_slot_bits;

// Value and entry each in the form a row holds them (big_endian), so that
// a stored sample finds its slot and a hit goes out with no swap. A slot
// holds the stored value << 16 | the stored entry. A value's slot is
// chosen by its low ten bits, which tell neighbouring values apart; on a
// little-endian machine, where they would cost a swap, by the stored
// form's high ten instead: the value's low byte and the top two bits of
// its high byte (on that icon 4,288 entries against 4,260).
// Zeroed, every slot holds the value 0, which only slot 0 can, so that
// slot starts with 0's entry and the others start empty.
static std::uint32_t& gamma_slot_of(std::uint32_t* gamma_met, std::uint16_t stored)
{
    if constexpr (std::endian::native == std::endian::little)
        return gamma_met[stored >> (16 - wide_gamma_slot_bits)];
    return gamma_met[stored % wide_gamma_slots];
}

static std::uint32_t gamma_slot(std::uint16_t stored, std::uint16_t stored_entry)
{
    return std::uint32_t(stored) << 16 | stored_entry;
}

// Whether a slot holds the value (in meet_wide_gamma, perhaps still
// waiting for its entry), and its entry, stored or as a value.
static bool slot_holds(std::uint32_t slot, std::uint16_t stored)
{
    return slot >> 16 == stored;
}

static std::uint16_t stored_entry(std::uint32_t slot)
{
    return std::uint16_t(slot);
}

static std::uint16_t slot_entry(std::uint32_t slot)
{
    return big_endian(stored_entry(slot));
}

// Puts a value's entry, both as numbers, in the value's slot.
static void keep_gamma_entry(std::uint32_t* gamma_met, std::uint16_t value, std::uint16_t entry)
{
    const std::uint16_t stored = big_endian(value);
    gamma_slot_of(gamma_met, stored) = gamma_slot(stored, big_endian(entry));
}

static bool blends_through_table(const ImageFacts& image, const OutputPlan& plan)
{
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
        return place;
    };
    if (plan.wide && plan.gamma_directly) {
        auto* met =
            reinterpret_cast<std::uint32_t*>(take(sizeof(std::uint32_t) * wide_gamma_slots));
        if (tables)
            tables->wide_gamma_met = met;
    }
    if (image.color_type == PNG_COLOR_TYPE_PALETTE || plan.wide || plan.colours_kept)
        return at;
    const unsigned values = stored_values(image, plan);
    for (int channel = 0; channel < image.channels; ++channel) {
        Sample* scaled = reinterpret_cast<Sample*>(take(values));
        if (tables)
            tables->scaled[channel] = scaled;
    }
    if (blends_through_table(image, plan)) {
        auto* store = reinterpret_cast<Pixel(*)[256]>(
            take(sizeof(Pixel[256]) * (std::size_t(plan.maxval) + 1)));
        if (tables)
            tables->row_store = store;
    }
    const int colors = image.color_type & PNG_COLOR_MASK_COLOR ? 3 : 1;
    for (int channel = 0; channel < colors; ++channel) {
        Sample* finished = reinterpret_cast<Sample*>(take(values));
        if (tables)
            tables->finished[channel] = finished;
    }
    return at;
}

static void fill_palette(const ImageFacts& image, const OutputPlan& plan, RowTables* tables)
{
    // Where alpha is ignored and there is no gamma, each colour stays as
    // the palette has it.
    const bool keeps_colours =
        converter_settings.alpha_mode == AlphaMode::Ignore && !gamma_table;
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
            compose_pixel_fast(&pixel, color.red, color.green, color.blue, alpha);
        tables->palette_words[index] = std::uint32_t(pixel.red) |
                                       std::uint32_t(pixel.green) << 8 |
                                       std::uint32_t(pixel.blue) << 16;
    }
}

// compose_pixel's result for (v, v, v, alpha) at every value up to top:
// blend_component's integer way with the division by top done by
// multiplication and the background's term once for the row.
static void fill_blend_row(unsigned top, unsigned alpha, Pixel* composed)
{
    const Divisor by_top = divisor_of(top);
    const unsigned bg[3] = {background.red, background.green, background.blue};
    std::uint64_t rest[3];
    for (int c = 0; c < 3; ++c)
        rest[c] = std::uint64_t(top - alpha) * bg[c];
    // Over a gray background the three components are one blend.
    const int blends = bg[0] == bg[1] && bg[1] == bg[2] ? 1 : 3;
    for (unsigned value = 0; value <= top; ++value) {
        const unsigned corrected = gamma_table ? gamma_table[value & 0xFF] : value;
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

// The composed pixel of an alpha whose table row is not filled: through
// the row if the alpha has now come often enough to fill it, else on its
// own. Out of line, as the kernels' loops only test the row's pointer.
[[gnu::noinline]] static Pixel blend_unready(RowTables& tables, Sample red, Sample green,
                                             Sample blue, Sample alpha)
{
    if (++tables.alpha_seen[alpha] >= row_worth) {
        Pixel* row = tables.row_store[tables.rows_filled++];
        fill_blend_row(maxval, alpha, row);
        tables.composed[alpha] = row;
        return Pixel{row[red].red, row[green].green, row[blue].blue};
    }
    Pixel pixel;
    compose_pixel_fast(&pixel, red, green, blue, alpha);
    return pixel;
}

// Every Sample value, each at its own place.
static constexpr auto identity_samples = [] {
    std::array<Sample, 256> samples{};
    for (unsigned value = 0; value < 256; ++value)
        samples[value] = Sample(value);
    return samples;
}();

RowTables* make_row_tables(const ImageFacts& image, const OutputPlan& plan)
{
    maxval_divisor = divisor_of(plan.maxval);
    // Zeroed, so that an entry no image can reach still reads as 0.
    auto* tables = static_cast<RowTables*>(std::calloc(1, lay_out_tables(image, plan, nullptr)));
    if (!tables)
        tool_error("out of memory allocating conversion tables");
    lay_out_tables(image, plan, tables);
    if (plan.wide && plan.gamma_directly) {
        const std::uint16_t zero = 0;
        std::uint16_t entry;
        gamma_entries_of(&zero, 1, plan.maxval, plan.total_gamma, &entry);
        keep_gamma_entry(tables->wide_gamma_met, 0, entry);
    }
    if (plan.wide || plan.colours_kept)
        return tables;
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
        fill_palette(image, plan, tables);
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

    // The opaque colours, for the modes in which alpha does not matter, as
    // one component table each: at alpha maxval the blend gives the colour
    // itself, so an opaque colour is its gamma-corrected value, or the
    // value as it is. Extract puts alpha in blue, and blue alone. Values
    // above maxval stay 0.
    Sample opaque[3][256] = {};
    if (converter_settings.alpha_mode == AlphaMode::Extract) {
        std::memset(opaque[2], top & 0xFF, top + 1);
    } else {
        for (unsigned value = 0; value <= top; ++value)
            opaque[0][value] = Sample((gamma_table ? gamma_table[value & 0xFF] : value) & 0xFF);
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

// Whole words of a row, for the kernels that move several samples at once.
static std::uint64_t load_word(const png_byte* in)
{
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
}

// The low sample of each pair in a little-endian word: bytes 0, 2, 4 and 6
// or byte pairs 0-1 and 4-5, packed into the low half.
template <int SampleBytes>
static std::uint64_t even_samples(std::uint64_t word)
{
    if constexpr (SampleBytes == 1) {
        word &= 0x00FF00FF00FF00FFu;
        word = (word | word >> 8) & 0x0000FFFF0000FFFFu;
    } else {
        word &= 0x0000FFFF0000FFFFu;
    }
    return (word | word >> 16) & 0xFFFFFFFFu;
}

template <AnymapKind Kind>
struct RowEmitter;

template <>
struct RowEmitter<AnymapKind::Pixmap> {
    png_byte* out;
    void put(Sample red, Sample green, Sample blue)
    {
        out[0] = red;
        out[1] = green;
        out[2] = blue;
        out += 3;
    }
    void finish() {}
};

template <>
struct RowEmitter<AnymapKind::Graymap> {
    png_byte* out;
    void put(Sample, Sample, Sample blue) { *out++ = blue; }
    void finish() {}
};

// A Bit a pixel, packed in place by the library's packer once the row is
// complete: each Bit lands at or before the pixel it comes from.
template <>
struct RowEmitter<AnymapKind::Bitmap> {
    png_byte* out;
    png_byte* start = out;
    // Only a blue of exactly 0 is black.
    void put(Sample, Sample, Sample blue) { *out++ = Bit(blue == 0); }
    void finish() { pbm_pack_bits(start, int(out - start), start); }
};

template <AnymapKind Kind>
static RowEmitter<Kind> emitter_at(png_byte* out)
{
    return RowEmitter<Kind>{out};
}

// Eight pixels of an 8-bit image with alpha, as Mix sees them: all opaque,
// all clear, or some of each or between. Read as little-endian words.
enum class RunOfEight { Mixed, Opaque, Clear };

template <int Channels>
static RunOfEight run_of_eight(const png_byte* in)
{
    // The alpha byte of each pixel in a word: the last of two or of four.
    constexpr std::uint64_t alphas =
        Channels == 2 ? 0xFF00FF00FF00FF00u : 0xFF000000FF000000u;
    constexpr int words = Channels;  // eight pixels are Channels words
    std::uint64_t all = alphas, any = 0;
    for (int at = 0; at < words; ++at) {
        const std::uint64_t word = load_word(in + 8 * at) & alphas;
        all &= word;
        any |= word;
    }
    return all == alphas ? RunOfEight::Opaque : any == 0 ? RunOfEight::Clear : RunOfEight::Mixed;
}

// Puts eight opaque pixels whose colours come out as stored: a gray row
// keeps the even bytes, a colour row moves each pixel whole (the output
// goes on after these eight, so the last store's alpha byte has a place).
template <int Channels>
static void put_opaque_as_stored(const png_byte* in, png_byte* out)
{
    if constexpr (Channels == 2) {
        const std::uint64_t kept =
            even_samples<1>(load_word(in)) | even_samples<1>(load_word(in + 8)) << 32;
        std::memcpy(out, &kept, 8);
    } else {
        for (int at = 0; at < 8; ++at) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in + 4 * at, 4);
            std::memcpy(out + 3 * at, &pixel, 4);
        }
    }
}

// Eight pixels of an 8-bit image with alpha under Mix, at once, where they
// are all clear (the background) or all opaque (their opaque colours,
// moved as stored where nothing changes them, the output going on after
// them); false, with nothing put, where they are mixed.
template <int Channels, AnymapKind Kind>
[[gnu::always_inline]] static inline bool put_run_of_eight(
    const png_byte* in, RowEmitter<Kind>& emit, const Sample* const (&finished)[3],
    const Pixel& clear, bool opaque_as_stored)
{
    const RunOfEight run = run_of_eight<Channels>(in);
    if (run == RunOfEight::Mixed)
        return false;
    // Moved straight into the row only where a gray row stays gray, or a
    // colour row a pixmap.
    constexpr bool same_kind = (Channels == 2) == (Kind == AnymapKind::Graymap);
    if (run == RunOfEight::Opaque && same_kind && opaque_as_stored) {
        put_opaque_as_stored<Channels>(in, emit.out);
        emit.out += Channels == 2 ? 8 : 24;
        return true;
    }
    for (int at = 0; at < 8; ++at) {
        const png_byte* pixel = in + Channels * at;
        if (run == RunOfEight::Clear)
            emit.put(clear.red, clear.green, clear.blue);
        else if constexpr (Channels == 2)
            emit.put(finished[0][pixel[0]], finished[0][pixel[0]], finished[0][pixel[0]]);
        else
            emit.put(finished[0][pixel[0]], finished[1][pixel[1]], finished[2][pixel[2]]);
    }
    return true;
}

// Compose: Mix composes each pixel instead of reading the blend table.
template <int ColorType, int Depth, AlphaMode Mode, AnymapKind Kind, bool Compose = false>
static void convert_pixels(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    const ImageFacts& image = *converter.image;
    RowTables& tables = *converter.tables;
    if constexpr (ColorType == PNG_COLOR_TYPE_PALETTE && Kind == AnymapKind::Graymap) {
        // A graymap takes each index's finished blue, the third byte of
        // its palette word: an index load, a byte load and a store, eight
        // pixels a step.
        const std::uint32_t* const words = tables.palette_words;
        png_uint_32 column = 0;
        if constexpr (std::endian::native == std::endian::little) {
            const auto* const blues = reinterpret_cast<const png_byte*>(words) + 2;
            for (; column + 8 <= count; column += 8)
                for (png_uint_32 at = column; at < column + 8; ++at)
                    out[at] = blues[4 * std::size_t(in[at])];
        }
        for (; column < count; ++column)
            out[column] = png_byte(words[in[column]] >> 16);
        return;
    }
    // The table pointers in locals: every store to the row is a byte store,
    // which may alias anything, and would have them read again each pixel.
    const Sample* const scaled[4] = {tables.scaled[0], tables.scaled[1], tables.scaled[2],
                                     tables.scaled[3]};
    const Sample* const finished[3] = {tables.finished[0], tables.finished[1],
                                       tables.finished[2]};
    const Pixel* const* const composed = tables.composed;
    const Pixel* const palette = tables.palette_pixels;
    const png_color_16 trans = image.trans_color;
    const bool has_trns = image.has_trns;
    const auto opaque = Sample(converter.plan->maxval);
    // Mix leaves an opaque colour as the opaque tables have it and puts
    // the background where alpha is 0: only the pixels between are blended.
    [[maybe_unused]] const Pixel clear = {Sample(background.red & 0xFF),
                                          Sample(background.green & 0xFF),
                                          Sample(background.blue & 0xFF)};
    auto emit = emitter_at<Kind>(out);
    // Runs of eight opaque or clear pixels skip the blend: icons are mostly
    // such runs around a few edge pixels.
    constexpr bool runs = Mode == AlphaMode::Mix && Depth == 8 &&
                          (ColorType & PNG_COLOR_MASK_ALPHA) && Kind != AnymapKind::Bitmap &&
                          std::endian::native == std::endian::little;
    constexpr int channels = ColorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
    [[maybe_unused]] const bool stored_alpha_opaque = tables.stored_alpha_opaque;
    [[maybe_unused]] const bool opaque_as_stored = tables.opaque_as_stored;
    // Every channel's scaled table maps a sample to itself: 8-bit samples
    // with no shift skip the lookups.
    const bool unscaled = Depth == 8 && tables.unscaled;
    // Eight pixels found mixed are taken one by one before the next test.
    [[maybe_unused]] png_uint_32 next_test = 0;
    for (png_uint_32 column = 0; column < count; ++column) {
        if constexpr (runs) {
            // Eight more after these, for the colour moves' last store.
            if (stored_alpha_opaque && column >= next_test && column + 8 < count) {
                next_test = column + 8;
                if (put_run_of_eight<channels>(in, emit, finished, clear, opaque_as_stored)) {
                    in += 8 * channels;
                    column += 7;
                    continue;
                }
            }
        }
        const std::uint16_t first = read_sample(in, Depth);
        if constexpr (ColorType == PNG_COLOR_TYPE_PALETTE) {
            const Pixel& pixel = palette[first & 0xFF];
            emit.put(pixel.red, pixel.green, pixel.blue);
        } else if constexpr (ColorType == PNG_COLOR_TYPE_GRAY ||
                             ColorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            Sample alpha = opaque;
            if constexpr (ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                alpha = scaled[1][read_sample(in, Depth)];
            // Transparency belongs to the stored value, before a reduction
            // makes several stored values alike.
            else if (Mode != AlphaMode::Ignore && has_trns && first == trans.gray)
                alpha = 0;
            if constexpr (Mode == AlphaMode::Extract) {
                emit.put(0, 0, alpha);
            } else if constexpr (Mode == AlphaMode::Mix && !Compose) {
                const Sample gray = scaled[0][first];
                const Pixel* row = composed[alpha];
                const Pixel pixel =
                    row ? row[gray] : blend_unready(tables, gray, gray, gray, alpha);
                emit.put(pixel.red, pixel.green, pixel.blue);
            } else if constexpr (Mode == AlphaMode::Mix) {
                if (alpha == opaque) {
                    const Sample gray = finished[0][first];
                    emit.put(gray, gray, gray);
                } else if (alpha == 0) {
                    emit.put(clear.red, clear.green, clear.blue);
                } else {
                    const Sample gray = scaled[0][first];
                    Pixel pixel;
                    compose_pixel_fast(&pixel, gray, gray, gray, alpha);
                    emit.put(pixel.red, pixel.green, pixel.blue);
                }
            } else {
                const Sample gray = finished[0][first];
                emit.put(gray, gray, gray);
            }
        } else {
            const std::uint16_t green = read_sample(in, Depth);
            const std::uint16_t blue = read_sample(in, Depth);
            Sample alpha = opaque;
            if constexpr (ColorType == PNG_COLOR_TYPE_RGB_ALPHA) {
                alpha = unscaled ? Sample(read_sample(in, Depth))
                                 : scaled[3][read_sample(in, Depth)];
            } else if (Mode != AlphaMode::Ignore && has_trns && first == trans.red &&
                       green == trans.green && blue == trans.blue) {
                alpha = 0;
            }
            if constexpr (Mode == AlphaMode::Extract) {
                emit.put(0, 0, alpha);
            } else if constexpr (Mode == AlphaMode::Mix && !Compose) {
                if (const Pixel* row = composed[alpha]) {
                    if (unscaled)
                        emit.put(row[first].red, row[green].green, row[blue].blue);
                    else
                        emit.put(row[scaled[0][first]].red, row[scaled[1][green]].green,
                                 row[scaled[2][blue]].blue);
                } else {
                    const Pixel pixel = blend_unready(tables, scaled[0][first], scaled[1][green],
                                                      scaled[2][blue], alpha);
                    emit.put(pixel.red, pixel.green, pixel.blue);
                }
            } else if constexpr (Mode == AlphaMode::Mix) {
                if (alpha == opaque) {
                    emit.put(finished[0][first], finished[1][green], finished[2][blue]);
                } else if (alpha == 0) {
                    emit.put(clear.red, clear.green, clear.blue);
                } else {
                    Pixel pixel;
                    compose_pixel_fast(&pixel, scaled[0][first], scaled[1][green],
                                       scaled[2][blue], alpha);
                    emit.put(pixel.red, pixel.green, pixel.blue);
                }
            } else {
                emit.put(finished[0][first], finished[1][green],
                         finished[2][blue]);
            }
        }
    }
    emit.finish();
}

// Colours that come out as they are stored, and an alpha channel that
// does not count: each pixel loses its last sample, of one byte or two.
//
// A colour pixel is moved whole, alpha and all, in one load and one store
// whose alpha bytes the next pixel's store overwrites; the last pixel goes
// byte by byte, as the output may end right after it. A gray row keeps the
// even bytes (byte pairs) of two words, stored as one. Either way a store
// lands below every byte still to be read, so in and out may be the same.
template <int Colors, int SampleBytes>
static void drop_alpha(const RowConverter&, const png_byte* in, png_byte* out, png_uint_32 count)
{
    constexpr int keep = Colors * SampleBytes;
    constexpr int step = keep + SampleBytes;
    png_uint_32 column = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (Colors == 3) {
            using Whole = std::conditional_t<step == 4, std::uint32_t, std::uint64_t>;
            const auto move = [](const png_byte* from, png_byte* to) {
                Whole pixel;
                std::memcpy(&pixel, from, step);
                std::memcpy(to, &pixel, step);
            };
            for (; column + 5 <= count; column += 4, in += 4 * step, out += 4 * keep) {
                for (int at = 0; at < 4; ++at)
                    move(in + at * step, out + at * keep);
            }
            for (; column + 1 < count; ++column, in += step, out += keep)
                move(in, out);
        } else {
            constexpr png_uint_32 per_word = 8 / step;
            for (; column + 2 * per_word <= count;
                 column += 2 * per_word, in += 16, out += 8) {
                const std::uint64_t kept = even_samples<SampleBytes>(load_word(in)) |
                                           even_samples<SampleBytes>(load_word(in + 8)) << 32;
                std::memcpy(out, &kept, 8);
            }
        }
    }
    for (; column < count; ++column, in += step, out += keep) {
        for (int at = 0; at < keep; ++at)
            out[at] = in[at];
    }
}

// A 1-bit gray row is the bitmap row with every bit inverted: PNG's 1 is
// white, the bitmap's 1 black.
static void invert_bits(const RowConverter&, const png_byte* in, png_byte* out,
                        png_uint_32 count)
{
    const png_uint_32 bytes = count / 8;
    for (png_uint_32 at = 0; at < bytes; ++at)
        out[at] = png_byte(~in[at]);
    if (const png_uint_32 rest = count % 8)
        out[bytes] = png_byte(~in[bytes] & (0xFF00u >> rest));
}

// Palette to pixmap. Each pixel is one 4-byte store of its colour's word,
// whose last byte the next pixel's store overwrites: three instructions a
// pixel, an index load, a word load and the store. The words are laid out
// for a little-endian store.
static void expand_palette(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    const std::uint32_t* words = converter.tables->palette_words;
    png_uint_32 column = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Nine pixels left: the eight converted and the next whose bytes
        // take the last store's overhang.
        for (; column + 9 <= count; column += 8, in += 8, out += 24) {
            for (int at = 0; at < 8; ++at)
                std::memcpy(out + 3 * at, &words[in[at]], 4);
        }
    }
    for (; column < count; ++column, ++in, out += 3) {
        const std::uint32_t word = words[*in];
        out[0] = png_byte(word);
        out[1] = png_byte(word >> 8);
        out[2] = png_byte(word >> 16);
    }
}

// Wide samples: stored 16-bit samples to anymap samples of up to 16 bits,
// two bytes each, most significant first. Each colour is shifted to its
// significant bits, corrected through the gamma table and blended as
// compose_wide_pixel does; the blend takes blend_component's integer way.

// Two stores a pixel: red and green in one, blue in the other.
template <AnymapKind Kind>
static png_byte* put_wide(png_byte* out, std::uint16_t red, std::uint16_t green,
                          std::uint16_t blue)
{
    const std::uint16_t last = big_endian(blue);
    if constexpr (Kind == AnymapKind::Pixmap) {
        const std::uint16_t first[2] = {big_endian(red), big_endian(green)};
        std::memcpy(out, first, sizeof first);
        std::memcpy(out + 4, &last, 2);
        return out + 6;
    }
    std::memcpy(out, &last, 2);
    return out + 2;
}

// The entries of values[0] to values[count - 1] into the slots that still
// wait for them.
static void settle_wide_gamma(const OutputPlan& plan, std::uint32_t* gamma_met,
                              const std::uint16_t* values, unsigned count)
{
    std::uint16_t entries[256];
    gamma_entries_of(values, count, plan.maxval, plan.total_gamma, entries);
    for (unsigned k = 0; k < count; ++k) {
        const std::uint16_t stored = big_endian(values[k]);
        std::uint32_t& slot = gamma_slot_of(gamma_met, stored);
        if (slot_holds(slot, stored))
            slot |= big_endian(entries[k]);
    }
}

// Before a row of wide samples is corrected, the cache's slots take the
// entries of the row's values they do not hold yet, computed together,
// which is several times faster than one by one. Two values of the row may
// share a slot; the one that keeps it is corrected from it, the other
// computed again as it comes. A blend puts the background where alpha is
// 0, so there the colour needs no entry.
template <int ColorType, AlphaMode Mode>
static void meet_wide_gamma(const RowConverter& converter, const png_byte* in,
                            png_uint_32 count)
{
    constexpr bool gray = !(ColorType & PNG_COLOR_MASK_COLOR);
    constexpr unsigned colors = gray ? 1 : 3;
    constexpr bool has_alpha = ColorType & PNG_COLOR_MASK_ALPHA;
    constexpr unsigned channels = colors + (has_alpha ? 1 : 0);
    const OutputPlan& plan = *converter.plan;
    std::uint32_t* const gamma_met = converter.tables->wide_gamma_met;
    int shifts[colors];
    for (unsigned channel = 0; channel < colors; ++channel)
        shifts[channel] = plan.shift[channel];
    const int alpha_shift = plan.shift[colors];
    constexpr unsigned batch = 256;
    std::uint16_t values[batch];
    unsigned pending = 0;
    for (png_uint_32 column = 0; column < count; ++column, in += 2 * channels) {
        if constexpr (has_alpha && Mode == AlphaMode::Mix) {
            const png_byte* alpha = in + 2 * colors;
            if (unsigned(alpha[0] << 8 | alpha[1]) >> alpha_shift == 0)
                continue;
        }
        for (unsigned channel = 0; channel < colors; ++channel) {
            const unsigned value = unsigned(in[2 * channel] << 8 | in[2 * channel + 1]) >>
                                   shifts[channel];
            const std::uint16_t stored = big_endian(std::uint16_t(value));
            std::uint32_t& slot = gamma_slot_of(gamma_met, stored);
            // Known, or waiting already with its entry 0.
            if (slot_holds(slot, stored))
                continue;
            slot = gamma_slot(stored, 0);
            values[pending++] = std::uint16_t(value);
        }
        // Room for the next pixel's colours.
        if (pending > batch - colors) {
            settle_wide_gamma(plan, gamma_met, values, pending);
            pending = 0;
        }
    }
    if (pending > 0)
        settle_wide_gamma(plan, gamma_met, values, pending);
}

// The stored samples as they are: no gamma table and no cache.
struct AsStored {
    unsigned operator()(unsigned value) const { return value; }
};

// A pixel of 16-bit colours at maxval 65535, corrected: blended over bg
// unless it is opaque, and written.
[[gnu::always_inline]] inline void put_mixed_wide(png_byte* out, unsigned red, unsigned green,
                                                  unsigned blue, unsigned alpha, Color16 bg,
                                                  const Divisor& by_top)
{
    constexpr unsigned top = 65535;
    if (alpha != top) {
        red = blend_between(red, alpha, bg.red, top, by_top);
        green = blend_between(green, alpha, bg.green, top, by_top);
        blue = blend_between(blue, alpha, bg.blue, top, by_top);
    }
    put_wide<AnymapKind::Pixmap>(out, std::uint16_t(red), std::uint16_t(green),
                                 std::uint16_t(blue));
}

// Each pixel of a row of 16-bit colours with alpha, read whole with one
// load: a clear one is the background, and any other goes to
// blend(out, stored, alpha), stored as it came. In place, a pixel is read
// before its colours are written over its first six bytes.
template <class Blend>
[[gnu::always_inline]] inline void mix_wide_pixels(const png_byte* in, png_byte* out,
                                                   png_uint_32 count, Color16 bg, Blend blend)
{
    const std::uint16_t clear[3] = {big_endian(bg.red), big_endian(bg.green),
                                    big_endian(bg.blue)};
    for (png_uint_32 column = 0; column < count; ++column, in += 8, out += 6) {
        std::uint16_t stored[4];
        std::memcpy(stored, in, sizeof stored);
        const unsigned alpha = big_endian(stored[3]);
        if (alpha == 0)
            std::memcpy(out, clear, 6);
        else
            blend(out, stored, alpha);
    }
}

// A blend of 16-bit colours with alpha at maxval 65535, no shift: most
// pixels of an icon are opaque, their corrected colours, or clear, the
// background, and only the others go through blend_between.
template <class Correct>
static void mix_wide_rgba(const png_byte* in, png_byte* out, png_uint_32 count,
                          Correct correct, Color16 bg, const Divisor& by_top)
{
    const auto blend = [&](png_byte* place, const std::uint16_t* stored, unsigned alpha) {
        if (alpha == 65535 && std::is_same_v<Correct, AsStored>)
            std::memcpy(place, stored, 6);
        else
            put_mixed_wide(place, correct(big_endian(stored[0])), correct(big_endian(stored[1])),
                           correct(big_endian(stored[2])), alpha, bg, by_top);
    };
    mix_wide_pixels(in, out, count, bg, blend);
}

// mix_wide_rgba where there is no table. A pixel whose colours the cache
// holds is finished at once; the others wait, their colours queued with
// those of the other waiting pixels, until 85 of them wait or the row is
// read, and are then corrected together, blended and written. A waiting
// pixel's place lies behind every pixel still to be read, so that a row
// converted in place keeps them.
static void mix_wide_rgba_directly(const RowConverter& converter, const png_byte* in,
                                   png_byte* out, png_uint_32 count, Color16 bg,
                                   const Divisor& by_top)
{
    const double total_gamma = converter.plan->total_gamma;
    std::uint32_t* const gamma_met = converter.tables->wide_gamma_met;
    constexpr unsigned batch = 85;
    std::uint16_t values[3 * batch];
    std::uint16_t alphas[batch];
    png_byte* places[batch];
    unsigned waiting = 0;
    const auto settle = [&] {
        std::uint16_t entries[3 * batch];
        gamma_entries_of(values, 3 * waiting, 65535, total_gamma, entries);
        for (unsigned k = 0; k < 3 * waiting; ++k)
            keep_gamma_entry(gamma_met, values[k], entries[k]);
        for (unsigned j = 0; j < waiting; ++j)
            put_mixed_wide(places[j], entries[3 * j], entries[3 * j + 1], entries[3 * j + 2],
                           alphas[j], bg, by_top);
        waiting = 0;
    };
    const auto blend = [&](png_byte* place, const std::uint16_t* stored, unsigned alpha) {
        const std::uint32_t red_slot = gamma_slot_of(gamma_met, stored[0]);
        const std::uint32_t green_slot = gamma_slot_of(gamma_met, stored[1]);
        const std::uint32_t blue_slot = gamma_slot_of(gamma_met, stored[2]);
        if (slot_holds(red_slot, stored[0]) && slot_holds(green_slot, stored[1]) &&
            slot_holds(blue_slot, stored[2])) {
            put_mixed_wide(place, slot_entry(red_slot), slot_entry(green_slot),
                           slot_entry(blue_slot), alpha, bg, by_top);
            return;
        }
        values[3 * waiting] = big_endian(stored[0]);
        values[3 * waiting + 1] = big_endian(stored[1]);
        values[3 * waiting + 2] = big_endian(stored[2]);
        alphas[waiting] = std::uint16_t(alpha);
        places[waiting++] = place;
        if (waiting == batch)
            settle();
    };
    mix_wide_pixels(in, out, count, bg, blend);
    if (waiting > 0)
        settle();
}

template <int ColorType, AlphaMode Mode, AnymapKind Kind>
static void convert_wide_pixels(const RowConverter& converter, const png_byte* in,
                                png_byte* out, png_uint_32 count)
{
    const ImageFacts& image = *converter.image;
    const OutputPlan& plan = *converter.plan;
    constexpr bool gray = !(ColorType & PNG_COLOR_MASK_COLOR);
    constexpr bool has_alpha = ColorType & PNG_COLOR_MASK_ALPHA;
    const png_color_16 trans = image.trans_color;
    const bool keyed = Mode != AlphaMode::Ignore && image.has_trns;
    const unsigned top = plan.maxval;
    const int alpha_shift = plan.shift[gray ? 1 : 3];
    const int shift_red = plan.shift[0];
    const int shift_green = plan.shift[gray ? 0 : 1];
    const int shift_blue = plan.shift[gray ? 0 : 2];
    const std::uint16_t* gamma = gamma_table;
    const bool gamma_directly = plan.gamma && !gamma;
    const double total_gamma = plan.total_gamma;
    std::uint32_t* const gamma_met = converter.tables->wide_gamma_met;
    // The gamma entry of a value, unless its slot holds it already.
    const auto corrected = [&](unsigned value) -> unsigned {
        const auto number = std::uint16_t(value);
        const std::uint16_t stored = big_endian(number);
        std::uint32_t& slot = gamma_slot_of(gamma_met, stored);
        if (!slot_holds(slot, stored)) {
            std::uint16_t entry;
            gamma_entries_of(&number, 1, top, total_gamma, &entry);
            keep_gamma_entry(gamma_met, number, entry);
            return entry;
        }
        return slot_entry(slot);
    };
    const Color16 bg = background;
    const Divisor by_top = divisor_of(top);
    // One loop for each way of correcting, so that none tests for the
    // others at every pixel.
    const auto convert_with = [&](auto correct) {
        for (png_uint_32 column = 0; column < count; ++column) {
            const unsigned first = read_sample(in, 16);
            const unsigned second = gray ? first : read_sample(in, 16);
            const unsigned third = gray ? first : read_sample(in, 16);
            unsigned alpha = top;
            if constexpr (has_alpha) {
                alpha = unsigned(read_sample(in, 16)) >> alpha_shift;
            } else {
                // Transparency belongs to the stored value.
                if (keyed && (gray ? first == trans.gray
                                   : first == trans.red && second == trans.green &&
                                         third == trans.blue))
                    alpha = 0;
            }
            if constexpr (Mode == AlphaMode::Extract) {
                out = put_wide<AnymapKind::Graymap>(out, 0, 0, std::uint16_t(alpha));
                continue;
            }
            // Where a blend finds alpha 0 the background stands, whatever the
            // colour, which is therefore not corrected.
            if (Mode == AlphaMode::Mix && alpha == 0) {
                out = put_wide<Kind>(out, bg.red, bg.green, bg.blue);
                continue;
            }
            unsigned red = correct(first >> shift_red);
            unsigned green = gray ? red : correct(second >> shift_green);
            unsigned blue = gray ? red : correct(third >> shift_blue);
            if constexpr (Mode == AlphaMode::Mix) {
                // blend_component's other ways, each alpha tested once a pixel.
                if (alpha < top) {
                    red = blend_between(red, alpha, bg.red, top, by_top);
                    green = blend_between(green, alpha, bg.green, top, by_top);
                    blue = blend_between(blue, alpha, bg.blue, top, by_top);
                } else if (alpha > top) {
                    red = mix_component(red, alpha, bg.red, top);
                    green = mix_component(green, alpha, bg.green, top);
                    blue = mix_component(blue, alpha, bg.blue, top);
                }
            }
            out = put_wide<Kind>(out, std::uint16_t(red), std::uint16_t(green),
                                 std::uint16_t(blue));
        }
    };
    const auto through_table = [gamma](unsigned value) -> unsigned { return gamma[value]; };
    if constexpr (ColorType == PNG_COLOR_TYPE_RGB_ALPHA && Mode == AlphaMode::Mix &&
                  Kind == AnymapKind::Pixmap) {
        if (top == 65535 && shift_red == 0 && shift_green == 0 && shift_blue == 0 &&
            alpha_shift == 0) {
            if (gamma)
                mix_wide_rgba(in, out, count, through_table, bg, by_top);
            else if (gamma_directly)
                mix_wide_rgba_directly(converter, in, out, count, bg, by_top);
            else
                mix_wide_rgba(in, out, count, AsStored{}, bg, by_top);
            return;
        }
    }
    if (Mode != AlphaMode::Extract && gamma_directly)
        meet_wide_gamma<ColorType, Mode>(converter, in, count);
    if (gamma)
        convert_with(through_table);
    else if (gamma_directly)
        convert_with(corrected);
    else
        convert_with(AsStored{});
}

// Wide colours that need no shift and no blend, each sample through the
// gamma table: a load, two byte swaps, a lookup and a store.
template <int ColorType>
static void correct_wide_samples(const RowConverter&, const png_byte* in, png_byte* out,
                                 png_uint_32 count)
{
    constexpr std::size_t colors = ColorType & PNG_COLOR_MASK_COLOR ? 3 : 1;
    constexpr std::size_t channels = colors + (ColorType & PNG_COLOR_MASK_ALPHA ? 1 : 0);
    const std::uint16_t* const gamma = gamma_table;
    for (png_uint_32 column = 0; column < count; ++column) {
        // Each sample is read before it or any later one is overwritten.
        for (std::size_t channel = 0; channel < colors; ++channel) {
            std::uint16_t sample;
            std::memcpy(&sample, in + 2 * channel, 2);
            sample = big_endian(gamma[big_endian(sample)]);
            std::memcpy(out + 2 * channel, &sample, 2);
        }
        in += 2 * channels;
        out += 2 * colors;
    }
}

// As correct_wide_samples where there is no table: an entry the cache
// holds goes straight out, and the values it lacks are corrected together
// once the row is read or 256 of them wait, their places filled then. A
// place lies behind every sample still to be read, so that a row
// converted in place keeps them. A value that comes again before its
// entry is in the cache waits again: a row holds few such repeats, and
// the cache has no bit to spare for a mark.
template <int ColorType>
static void correct_wide_samples_directly(const RowConverter& converter, const png_byte* in,
                                          png_byte* out, png_uint_32 count)
{
    constexpr std::size_t colors = ColorType & PNG_COLOR_MASK_COLOR ? 3 : 1;
    constexpr std::size_t channels = colors + (ColorType & PNG_COLOR_MASK_ALPHA ? 1 : 0);
    const OutputPlan& plan = *converter.plan;
    std::uint32_t* const gamma_met = converter.tables->wide_gamma_met;
    constexpr unsigned batch = 256;
    std::uint16_t values[batch];
    png_byte* places[batch];
    unsigned waiting = 0;
    const auto settle = [&] {
        std::uint16_t entries[batch];
        gamma_entries_of(values, waiting, plan.maxval, plan.total_gamma, entries);
        for (unsigned k = 0; k < waiting; ++k) {
            const std::uint16_t entry = big_endian(entries[k]);
            std::memcpy(places[k], &entry, 2);
            keep_gamma_entry(gamma_met, values[k], entries[k]);
        }
        waiting = 0;
    };
    for (png_uint_32 column = 0; column < count; ++column) {
        // The pixel's colours are read before any is written over them.
        std::uint16_t stored[colors];
        std::memcpy(stored, in, sizeof stored);
#pragma GCC unroll 3
        for (std::size_t channel = 0; channel < colors; ++channel) {
            const std::uint32_t slot = gamma_slot_of(gamma_met, stored[channel]);
            // Hits laid out straight through: fewer instructions in all
            // (4% of the kernel's at a 48 x 48 icon's 38% hits), since a
            // miss pays for its entry anyway.
            if (slot_holds(slot, stored[channel])) [[likely]] {
                const std::uint16_t entry = stored_entry(slot);
                std::memcpy(out + 2 * channel, &entry, 2);
                continue;
            }
            values[waiting] = big_endian(stored[channel]);
            places[waiting++] = out + 2 * channel;
            if (waiting == batch)
                settle();
        }
        in += 2 * channels;
        out += 2 * colors;
    }
    if (waiting > 0)
        settle();
}

// Whether the wide colours need nothing but their gamma entries, from the
// table or, with gamma_directly, through the cache.
static bool corrects_wide_samples(const ImageFacts& image, const OutputPlan& plan)
{
    if (!plan.wide || !plan.gamma || plan.kernel_mode != AlphaMode::Ignore)
        return false;
    const bool color = image.color_type & PNG_COLOR_MASK_COLOR;
    if (plan.kind != (color ? AnymapKind::Pixmap : AnymapKind::Graymap))
        return false;
    for (int channel = 0; channel < (color ? 3 : 1); ++channel)
        if (plan.shift[channel] != 0)
            return false;
    return true;
}

template <int ColorType>
static RowKernel wide_correction_for(const OutputPlan& plan)
{
    if (plan.gamma_directly)
        return correct_wide_samples_directly<ColorType>;
    return correct_wide_samples<ColorType>;
}

template <int ColorType, AlphaMode Mode>
static RowKernel wide_kernel_for_kind(AnymapKind kind)
{
    if (kind == AnymapKind::Pixmap)
        return convert_wide_pixels<ColorType, Mode, AnymapKind::Pixmap>;
    return convert_wide_pixels<ColorType, Mode, AnymapKind::Graymap>;
}

template <int ColorType>
static RowKernel wide_kernel_for(const OutputPlan& plan)
{
    switch (plan.kernel_mode) {
    case AlphaMode::Extract:
        return wide_kernel_for_kind<ColorType, AlphaMode::Extract>(plan.kind);
    case AlphaMode::Mix:
        return wide_kernel_for_kind<ColorType, AlphaMode::Mix>(plan.kind);
    default:
        return wide_kernel_for_kind<ColorType, AlphaMode::Ignore>(plan.kind);
    }
}

template <int ColorType, int Depth, AlphaMode Mode, bool Compose = false>
static RowKernel kernel_for_kind(AnymapKind kind)
{
    switch (kind) {
    case AnymapKind::Bitmap:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Bitmap, Compose>;
    case AnymapKind::Graymap:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Graymap, Compose>;
    default:
        return convert_pixels<ColorType, Depth, Mode, AnymapKind::Pixmap, Compose>;
    }
}

template <int ColorType, int Depth>
static RowKernel kernel_for_mode(const OutputPlan& plan)
{
    switch (plan.kernel_mode) {
    case AlphaMode::Extract:
        return kernel_for_kind<ColorType, Depth, AlphaMode::Extract>(plan.kind);
    case AlphaMode::Mix:
        if (plan.compose_directly)
            return kernel_for_kind<ColorType, Depth, AlphaMode::Mix, true>(plan.kind);
        return kernel_for_kind<ColorType, Depth, AlphaMode::Mix>(plan.kind);
    default:
        return kernel_for_kind<ColorType, Depth, AlphaMode::Ignore>(plan.kind);
    }
}

template <int ColorType>
static RowKernel kernel_for_depth(bool wide, const OutputPlan& plan)
{
    return wide ? kernel_for_mode<ColorType, 16>(plan) : kernel_for_mode<ColorType, 8>(plan);
}

bool expands_palette(const ImageFacts& image, const OutputPlan& plan)
{
    return plan.path == ConversionPath::AfterDecode && plan.kind == AnymapKind::Pixmap &&
           image.color_type == PNG_COLOR_TYPE_PALETTE;
}

#ifdef __SSE2__
// The lanes pay while few of their groups need the scalar way: over a
// background such as white, an image with many black or white pixels of
// partial alpha lands on integers in half its groups, and the table's
// kernel is faster. After each row the blend counts its groups; once it
// has seen enough of them, and more than an eighth took the scalar way,
// the rest of the image goes to the portable kernel, which gives the same
// bits.
static bool lanes_given_up(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count)
{
    if (!converter.tables->lanes_given_up)
        return false;
    select_portable_kernel(*converter.image, *converter.plan)(converter, in, out, count);
    return true;
}

static void count_lane_groups(RowTables& tables, png_uint_32 groups, png_uint_32 scalar)
{
    constexpr std::uint64_t enough = 1024;
    tables.lane_groups += groups;
    tables.scalar_groups += scalar;
    if (tables.lane_groups >= enough && 8 * tables.scalar_groups > tables.lane_groups)
        tables.lanes_given_up = true;
}

// Each 16-bit lane blended over bg's lane by alpha's lane, n / 255 for
// n = v * a + bg * (255 - a); exact takes the lanes of checked whose blend
// needs the scalar way: n a multiple of 255, alpha strictly between 0 and
// 255.
static __m128i blend_lanes(__m128i lanes, __m128i alpha, __m128i bg, __m128i checked,
                           __m128i& exact)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i n = _mm_add_epi16(_mm_mullo_epi16(lanes, alpha),
                                    _mm_mullo_epi16(bg, _mm_sub_epi16(full, alpha)));
    const __m128i q = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(n, _mm_set1_epi16(1)), _mm_srli_epi16(n, 8)), 8);
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi16(alpha, zero), _mm_cmpeq_epi16(alpha, full));
    exact = _mm_and_si128(_mm_cmpeq_epi16(_mm_mullo_epi16(q, full), n),
                          _mm_andnot_si128(ends, checked));
    return q;
}

// The sixteen lanes of low and high that exact_low and exact_high mark, each
// decided by at_integer(lane, quotient); whether there were any.
template <class AtInteger>
static bool settle_lanes(__m128i& low, __m128i& high, __m128i exact_low, __m128i exact_high,
                         AtInteger at_integer)
{
    // A bit a lane, in order.
    unsigned exact = unsigned(_mm_movemask_epi8(_mm_packs_epi16(exact_low, exact_high)));
    if (exact == 0)
        return false;
    alignas(16) std::uint16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), high);
    for (; exact != 0; exact &= exact - 1) {
        const int at = std::countr_zero(exact);
        lanes[at] = at_integer(at, lanes[at]);
    }
    low = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    high = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 8));
    return true;
}

// lanes with each 16-bit lane named set to the gamma entry of the byte at
// the same place in bytes: the entries of an 8-bit table are at most 255,
// so they go straight in.
template <int... Lane>
static __m128i with_gamma_entries(__m128i lanes, const std::uint16_t* gamma,
                                  const png_byte* bytes)
{
    ((lanes = _mm_insert_epi16(lanes, static_cast<short>(gamma[bytes[Lane]]), Lane)), ...);
    return lanes;
}

// 8-bit colours with alpha blended over a background at maxval 255, four
// pixels at a time in 16-bit lanes: n = v * a + bg * (255 - a) is at most
// 255 * 255, and so is (n + 1 + (n >> 8)) >> 8, which is n / 255 for every
// such n. That quotient is blend_component's bits wherever n is no multiple
// of 255, alpha is 0 or 255, or the background component is 0; any other
// component is decided by mix_component_at_integer. Four opaque pixels are
// their colours and four clear ones the background, with no blend. With
// Gamma each colour first goes through the gamma table.
template <bool Gamma>
static void blend_rgba_sse2(const RowConverter& converter, const png_byte* in, png_byte* out,
                            png_uint_32 count)
{
    if (lanes_given_up(converter, in, out, count))
        return;
    png_uint_32 scalar = 0;
    const __m128i zero = _mm_setzero_si128();
    const unsigned bgs[3] = {background.red, background.green, background.blue};
    const auto red = short(bgs[0]), green = short(bgs[1]), blue = short(bgs[2]);
    const __m128i bg = _mm_setr_epi16(red, green, blue, 0, red, green, blue, 0);
    const __m128i clear = _mm_packus_epi16(bg, bg);
    // Over a background component of 0 the blend is v * a / 255 alone, a
    // division that lands on an integer exactly where the quotient is one:
    // only the other colour lanes can need the scalar way.
    const auto lane = [](unsigned component) { return short(component == 0 ? 0 : -1); };
    const short red_lane = lane(bgs[0]), green_lane = lane(bgs[1]), blue_lane = lane(bgs[2]);
    const __m128i colour_lanes =
        _mm_setr_epi16(red_lane, green_lane, blue_lane, 0, red_lane, green_lane, blue_lane, 0);
    // Two pixels' lanes, alpha last in each.
    const auto blend = [&](__m128i lanes, __m128i& exact) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0xFF), 0xFF);
        return blend_lanes(lanes, alpha, bg, colour_lanes, exact);
    };
    const std::uint16_t* const gamma = gamma_table;
    // Two pixels' lanes, each colour through the table.
    const auto corrected = [gamma](__m128i lanes, const png_byte* two) {
        if constexpr (Gamma)
            return with_gamma_entries<0, 1, 2, 4, 5, 6>(lanes, gamma, two);
        return lanes;
    };
    // Four pixels, four bytes each, blended where they are neither all
    // opaque nor all clear.
    const auto blended = [&](const png_byte* stored) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
        const int alphas = _mm_movemask_epi8(_mm_cmpeq_epi8(pixels, _mm_cmpeq_epi8(zero, zero)));
        const bool opaque = (alphas & 0x8888) == 0x8888;
        if (!Gamma && opaque)
            return pixels;
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)) & 0x8888) == 0x8888)
            return clear;
        __m128i low = corrected(_mm_unpacklo_epi8(pixels, zero), stored);
        __m128i high = corrected(_mm_unpackhi_epi8(pixels, zero), stored + 8);
        if (Gamma && opaque)
            return _mm_packus_epi16(low, high);
        __m128i exact_low, exact_high;
        low = blend(low, exact_low);
        high = blend(high, exact_high);
        // Lanes pixel by pixel, red to alpha.
        scalar += settle_lanes(low, high, exact_low, exact_high, [&](int at, unsigned q) {
            const unsigned value = Gamma ? gamma[stored[at]] : stored[at];
            return mix_component_at_integer(value, stored[at | 3], bgs[at & 3], 255, q);
        });
        return _mm_packus_epi16(low, high);
    };
    // Two pixels' four bytes each to their six colour bytes.
    const auto colours_of = [](std::uint64_t two) {
        return (two & 0xFFFFFF) | (two >> 32 & 0xFFFFFF) << 24;
    };
    png_uint_32 column = 0;
    // One pixel more than the four: the second store's last two bytes are
    // the next pixel's, which writes over them.
    for (; column + 4 < count; column += 4, in += 16, out += 12) {
        // Copied first: in place, the output overwrites these bytes.
        png_byte stored[16];
        std::memcpy(stored, in, sizeof stored);
        const __m128i packed = blended(stored);
        const std::uint64_t first = colours_of(std::uint64_t(_mm_cvtsi128_si64(packed)));
        const std::uint64_t second =
            colours_of(std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(packed, packed))));
        std::memcpy(out, &first, 8);
        std::memcpy(out + 6, &second, 8);
    }
    count_lane_groups(*converter.tables, column / 4, scalar);
    for (; column < count; ++column, in += 4, out += 3) {
        Pixel composed;
        compose_pixel_fast(&composed, in[0], in[1], in[2], in[3]);
        out[0] = composed.red;
        out[1] = composed.green;
        out[2] = composed.blue;
    }
}

// The same for gray and alpha over a gray background, eight pixels at a
// time, each gray first through the gamma table where there is one.
template <bool Gamma>
static void blend_gray_alpha_sse2(const RowConverter& converter, const png_byte* in,
                                  png_byte* out, png_uint_32 count)
{
    if (lanes_given_up(converter, in, out, count))
        return;
    png_uint_32 scalar = 0;
    const __m128i zero = _mm_setzero_si128();
    const unsigned bg_gray = background.blue;
    const __m128i bg = _mm_set1_epi32(int(bg_gray));
    const __m128i clear = _mm_set1_epi8(char(bg_gray));
    // Gray lanes, and only those over a background above 0 (see above).
    const __m128i gray_lanes = _mm_set1_epi32(bg_gray == 0 ? 0 : 0xFFFF);
    const __m128i low_words = _mm_set1_epi32(0xFFFF);
    const std::uint16_t* const gamma = gamma_table;
    // Four pixels' lanes, alpha after each gray: the blended grays in the
    // gray lanes, 0 in the others, and the lanes that need the scalar way.
    const auto blend = [&](__m128i lanes, __m128i& exact) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0xF5), 0xF5);
        return _mm_and_si128(blend_lanes(lanes, alpha, bg, gray_lanes, exact), low_words);
    };
    // Four pixels' lanes, each gray through the table.
    const auto corrected = [gamma](__m128i lanes, const png_byte* four) {
        if constexpr (Gamma)
            return with_gamma_entries<0, 2, 4, 6>(lanes, gamma, four);
        return lanes;
    };
    for (png_uint_32 column = 0; column + 8 <= count; column += 8, in += 16, out += 8) {
        // Copied first: in place, the output overwrites these bytes.
        png_byte stored[16];
        std::memcpy(stored, in, sizeof stored);
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)) & 0xAAAA) == 0xAAAA) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), clear);
            continue;
        }
        __m128i exact_low, exact_high;
        __m128i low = blend(corrected(_mm_unpacklo_epi8(pixels, zero), stored), exact_low);
        __m128i high = blend(corrected(_mm_unpackhi_epi8(pixels, zero), stored + 8), exact_high);
        // Lanes gray and alpha by turns.
        scalar += settle_lanes(low, high, exact_low, exact_high, [&](int at, unsigned q) {
            const unsigned gray = Gamma ? gamma[stored[at]] : stored[at];
            return mix_component_at_integer(gray, stored[at + 1], bg_gray, 255, q);
        });
        // Each gray is a 32-bit lane's low word; two packs make them bytes.
        const __m128i grays = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(grays, grays));
    }
    count_lane_groups(*converter.tables, count / 8, scalar);
    for (png_uint_32 column = count / 8 * 8; column < count; ++column, in += 2) {
        Pixel composed;
        compose_pixel_fast(&composed, in[0], in[0], in[0], in[1]);
        *out++ = composed.blue;
    }
}

// Whether an 8-bit image with alpha is blended at maxval 255 with no
// shift, which the lanes above take: colours, or gray over a gray
// background.
static RowKernel lanes_kernel_for(const ImageFacts& image, const OutputPlan& plan)
{
    const bool color = image.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
    if ((!color && image.color_type != PNG_COLOR_TYPE_GRAY_ALPHA) || image.bit_depth != 8 ||
        plan.wide || plan.path != ConversionPath::InDecode || plan.kernel_mode != AlphaMode::Mix ||
        plan.maxval != 255)
        return nullptr;
    for (int channel = 0; channel < image.channels; ++channel)
        if (plan.shift[channel] != 0)
            return nullptr;
    const Color16 bg = plan.background;
    if (bg.red > 255 || bg.green > 255 || bg.blue > 255)
        return nullptr;
    if (color)
        return plan.kind != AnymapKind::Pixmap ? nullptr
               : plan.gamma                    ? blend_rgba_sse2<true>
                                               : blend_rgba_sse2<false>;
    if (plan.kind != AnymapKind::Graymap || bg.red != bg.blue || bg.green != bg.blue)
        return nullptr;
    return plan.gamma ? blend_gray_alpha_sse2<true> : blend_gray_alpha_sse2<false>;
}

// drop_alpha's 8-bit gray rows in SSE2: the low byte of each 16-bit lane,
// sixteen pixels a step, stored below every byte still to be read, so that
// in and out may be the same; drop_alpha takes the last pixels.
static void drop_gray_alpha_sse2(const RowConverter& converter, const png_byte* in,
                                 png_byte* out, png_uint_32 count)
{
    const __m128i gray = _mm_set1_epi16(0xFF);
    png_uint_32 column = 0;
    for (; column + 16 <= count; column += 16, in += 32, out += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packus_epi16(_mm_and_si128(first, gray), _mm_and_si128(second, gray)));
    }
    drop_alpha<1, 1>(converter, in, out, count - column);
}

// drop_alpha's 8-bit colour rows in SSE2: in each 64-bit lane the second
// pixel moves down a byte onto the first's alpha, and each lane's six bytes
// go out in one store whose last two bytes the next store overwrites;
// sixteen pixels a step, so that the loop's own work is spread thin. Each
// store lands below the bytes still to be read, so in and out may be the
// same.
static void drop_rgba_alpha_sse2(const RowConverter& converter, const png_byte* in,
                                 png_byte* out, png_uint_32 count)
{
    const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
    png_uint_32 column = 0;
    // Seventeen pixels left: the sixteen moved and the next, which takes
    // the last store's overhang.
    for (; column + 17 <= count; column += 16, in += 64, out += 48) {
        for (int four = 0; four < 4; ++four) {
            const auto* block = reinterpret_cast<const __m128i*>(in + 16 * four);
            const __m128i pixels = _mm_loadu_si128(block);
            const __m128i kept = _mm_or_si128(_mm_and_si128(pixels, first),
                                              _mm_and_si128(_mm_srli_epi64(pixels, 8), second));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * four), kept);
            _mm_storeh_pi(reinterpret_cast<__m64*>(out + 12 * four + 6), _mm_castsi128_ps(kept));
        }
    }
    drop_alpha<3, 1>(converter, in, out, count - column);
}
#endif

RowKernel select_kernel(const ImageFacts& image, const OutputPlan& plan)
{
#ifdef __SSE2__
    if (const RowKernel lanes = lanes_kernel_for(image, plan))
        return lanes;
    const RowKernel portable = select_portable_kernel(image, plan);
    if (portable == drop_alpha<1, 1>)
        return drop_gray_alpha_sse2;
    if (portable == drop_alpha<3, 1>)
        return drop_rgba_alpha_sse2;
    return portable;
#else
    return select_portable_kernel(image, plan);
#endif
}

RowKernel select_portable_kernel(const ImageFacts& image, const OutputPlan& plan)
{
    if (plan.path == ConversionPath::Direct)
        return nullptr;
    if (plan.packed)
        return invert_bits;
    if (expands_palette(image, plan))
        return expand_palette;
    if (plan.colours_kept) {
        const bool color = image.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
        if (plan.wide)
            return color ? drop_alpha<3, 2> : drop_alpha<1, 2>;
        return color ? drop_alpha<3, 1> : drop_alpha<1, 1>;
    }
    if (corrects_wide_samples(image, plan)) {
        switch (image.color_type) {
        case PNG_COLOR_TYPE_GRAY:
            return wide_correction_for<PNG_COLOR_TYPE_GRAY>(plan);
        case PNG_COLOR_TYPE_RGB:
            return wide_correction_for<PNG_COLOR_TYPE_RGB>(plan);
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return wide_correction_for<PNG_COLOR_TYPE_GRAY_ALPHA>(plan);
        default:
            return wide_correction_for<PNG_COLOR_TYPE_RGB_ALPHA>(plan);
        }
    }
    if (plan.wide) {
        switch (image.color_type) {
        case PNG_COLOR_TYPE_GRAY:
            return wide_kernel_for<PNG_COLOR_TYPE_GRAY>(plan);
        case PNG_COLOR_TYPE_RGB:
            return wide_kernel_for<PNG_COLOR_TYPE_RGB>(plan);
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return wide_kernel_for<PNG_COLOR_TYPE_GRAY_ALPHA>(plan);
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return wide_kernel_for<PNG_COLOR_TYPE_RGB_ALPHA>(plan);
        default:
            tool_error("unknown PNG color type");
        }
    }
    const bool wide = image.bit_depth == 16 && !plan.decoder_scales;
    switch (image.color_type) {
    case PNG_COLOR_TYPE_GRAY:
        return kernel_for_depth<PNG_COLOR_TYPE_GRAY>(wide, plan);
    case PNG_COLOR_TYPE_RGB:
        return kernel_for_depth<PNG_COLOR_TYPE_RGB>(wide, plan);
    case PNG_COLOR_TYPE_PALETTE:
        return kernel_for_depth<PNG_COLOR_TYPE_PALETTE>(false, plan);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return kernel_for_depth<PNG_COLOR_TYPE_GRAY_ALPHA>(wide, plan);
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return kernel_for_depth<PNG_COLOR_TYPE_RGB_ALPHA>(wide, plan);
    default:
        tool_error("unknown PNG color type");
    }
}

void scale_16_to_8_portable(png_byte* row, std::size_t samples)
{
    for (std::size_t at = 0; at < samples; ++at) {
        const unsigned value = unsigned(row[2 * at]) << 8 | row[2 * at + 1];
        row[at] = png_byte(((value * 65281u >> 16) + 128) >> 8);
    }
}

#ifdef __SSE2__
void scale_16_to_8_sse2(png_byte* row, std::size_t samples)
{
    // Sixteen samples a step; the sixteen results land at or before the
    // bytes already read. The rest goes the portable way.
    const __m128i factor = _mm_set1_epi16(short(65281));
    const __m128i half = _mm_set1_epi16(128);
    const auto scale = [&](__m128i stored) {
        const __m128i value = _mm_or_si128(_mm_slli_epi16(stored, 8), _mm_srli_epi16(stored, 8));
        return _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(value, factor), half), 8);
    };
    std::size_t at = 0;
    for (; at + 16 <= samples; at += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + at),
                         _mm_packus_epi16(scale(low), scale(high)));
    }
    // The tail's results land before its samples too: at + k < 2 * at.
    for (; at < samples; ++at) {
        const unsigned value = unsigned(row[2 * at]) << 8 | row[2 * at + 1];
        row[at] = png_byte(((value * 65281u >> 16) + 128) >> 8);
    }
}
#endif

// SSE2 is part of every x86-64, so the choice is made when compiling.
void scale_16_to_8(png_byte* row, std::size_t samples)
{
#ifdef __SSE2__
    scale_16_to_8_sse2(row, samples);
#else
    scale_16_to_8_portable(row, samples);
#endif
}
