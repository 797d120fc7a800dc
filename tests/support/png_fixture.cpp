// Writes test PNG files through libpng's writer and patches them afterwards.
// Everything that can throw happens outside the one setjmp frame, which
// holds only pointers, so a libpng error never skips a destructor.
#include "png_fixture.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

// Turns a PngRecipe into PNG bytes in memory, and also saves, searches and damages such bytes.
// Encoding checks the sample count, then lays out a FixturePlan with packed rows, palette, raw
// chunks and text entries, and only then runs libpng over it. What libpng writes and what it
// complains about both land in one FixtureSink, which decides whether the bytes are returned or an
// exception is thrown. The damaging functions work on finished bytes, walking the chunk list to
// find the spot and changing the caller's vector in place.
int png_fixture_channels(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 0;
    }
}

// Holds the payload only; length and CRC are added by png_write_chunk when the chunk goes out.
struct FixtureChunk {
    std::string type;
    std::string data;
};

// Everything libpng is handed, laid out before the writer starts.
struct FixturePlan {
    // Not owned: it points at the caller's recipe, which has to outlive the plan.
    const PngRecipe* recipe = nullptr;
    // Owns the packed bytes that the pointers in rows refer to, so it must stay unchanged once
    // rows is filled.
    std::vector<std::vector<unsigned char>> row_bytes;
    std::vector<png_bytep> rows;
    std::vector<png_color> palette;
    std::vector<std::string> text_strings;  // mutable copies png_text points into
    // The entries borrow their strings from text_strings. The two lists are kept apart because
    // they go to different info structs, one written before the image and one after.
    std::vector<png_text> texts_before;
    std::vector<png_text> texts_after;
    std::vector<FixtureChunk> chunks_before;
    std::vector<FixtureChunk> chunks_after;
};

// Given to libpng twice, as the output pointer and as the error pointer, so the callbacks reach it
// without globals. Text in problems makes the encoding fail even if bytes were produced.
struct FixtureSink {
    std::vector<unsigned char> bytes;
    std::string problems;
};

// High byte first, the order PNG uses for its integers; 0x1234 becomes 12 34.
static void put_u16(std::string& out, unsigned value)
{
    out.push_back(static_cast<char>((value >> 8) & 0xFFu));
    out.push_back(static_cast<char>(value & 0xFFu));
}

// Built from two big-endian halves: 45455 is 0x0000B18F and comes out as 00 00 B1 8F.
static void put_u32(std::string& out, std::uint32_t value)
{
    put_u16(out, value >> 16);
    put_u16(out, value & 0xFFFFu);
}

static void pack_rows(const PngRecipe& recipe, FixturePlan& plan)
{
    const int channels = png_fixture_channels(recipe.color_type);
    // Counts samples, not pixels: 5 pixels of truecolor with alpha make 20 samples per row.
    const std::size_t per_row = std::size_t(recipe.width) * std::size_t(channels);
    const unsigned depth = unsigned(recipe.bit_depth);
    // The largest value a sample may have, for example 15 at depth 4. A larger one would spill
    // into its neighbour's bits when packed, so it is rejected below.
    const unsigned limit = depth == 16 ? 65535u : (1u << depth) - 1u;
    for (std::size_t y = 0; y < recipe.height; ++y) {
        std::vector<unsigned char> row;
        unsigned accumulator = 0;
        unsigned filled = 0;
        for (std::size_t i = 0; i < per_row; ++i) {
            const unsigned value = recipe.samples[y * per_row + i];
            if (value > limit)
                throw std::runtime_error("png fixture: sample " + std::to_string(value) +
                                         " does not fit bit depth " + std::to_string(depth));
            // PNG stores 16-bit samples with the high byte first, whatever the byte order of the
            // machine.
            if (depth == 16) {
                row.push_back(static_cast<unsigned char>(value >> 8));
                row.push_back(static_cast<unsigned char>(value & 0xFFu));
            } else if (depth == 8) {
                row.push_back(static_cast<unsigned char>(value));
            } else {
                // Sub-byte samples are packed with the leftmost pixel in the
                // most significant bits, as PNG stores them.
                accumulator = (accumulator << depth) | value;
                filled += depth;
                // At depth 2 the samples 1, 2, 3, 0 collect as 01 10 11 00 and leave as the byte
                // 0x6C. Clearing both counters here starts the next byte with no old bits in it.
                if (filled == 8) {
                    row.push_back(static_cast<unsigned char>(accumulator));
                    accumulator = 0;
                    filled = 0;
                }
            }
        }
        // Each row starts on a byte boundary, so a partly filled last byte is shifted up and
        // padded with zeros on the right. Three samples 1, 2, 3 at depth 2 fill 6 bits, 011011,
        // and the shift by 2 gives 0x6C.
        if (filled != 0)
            row.push_back(static_cast<unsigned char>(accumulator << (8 - filled)));
        plan.row_bytes.push_back(std::move(row));
    }
    // The pointers are taken in a second pass, when row_bytes has stopped growing.
    for (auto& row : plan.row_bytes)
        plan.rows.push_back(row.data());
}

static std::string transparency_bytes(const PngRecipe& recipe, const PngTransparency& t)
{
    std::string out;
    // A palette image gets one alpha byte per listed entry, and the list may be shorter than the
    // palette. The other types get 16-bit values whatever the bit depth.
    if (recipe.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (std::uint8_t a : t.alpha)
            out.push_back(static_cast<char>(a));
    } else if (recipe.color_type == PNG_COLOR_TYPE_GRAY) {
        put_u16(out, t.gray);
    } else {
        put_u16(out, t.red);
        put_u16(out, t.green);
        put_u16(out, t.blue);
    }
    return out;
}

static std::string background_bytes(const PngRecipe& recipe, const PngBackground& b)
{
    std::string out;
    // The palette test has to come first: a palette colour type also has the colour bit set and
    // would otherwise be written as three 16-bit values.
    if (recipe.color_type == PNG_COLOR_TYPE_PALETTE) {
        out.push_back(static_cast<char>(b.index));
    } else if ((recipe.color_type & PNG_COLOR_MASK_COLOR) == 0) {
        put_u16(out, b.gray);
    } else {
        put_u16(out, b.red);
        put_u16(out, b.green);
        put_u16(out, b.blue);
    }
    return out;
}

static std::string significant_bits_bytes(const PngRecipe& recipe, const PngSignificantBits& s)
{
    std::string out;
    auto put = [&out](std::uint8_t v) { out.push_back(static_cast<char>(v)); };
    // Here palette images do belong with the colour types, since sBIT describes their palette
    // entries: three counts and no alpha. Gray with alpha gives two bytes, truecolor with alpha
    // four.
    if ((recipe.color_type & PNG_COLOR_MASK_COLOR) != 0) {
        put(s.red);
        put(s.green);
        put(s.blue);
    } else {
        put(s.gray);
    }
    if ((recipe.color_type & PNG_COLOR_MASK_ALPHA) != 0)
        put(s.alpha);
    return out;
}

static void plan_chunks(const PngRecipe& recipe, FixturePlan& plan)
{
    // Chunks that libpng only writes before the image data go in as raw
    // chunks when a fixture wants them after it.
    if (recipe.transparency && recipe.transparency->place == PngPlace::AfterImage)
        plan.chunks_after.push_back({"tRNS", transparency_bytes(recipe, *recipe.transparency)});
    if (recipe.background && recipe.background->place == PngPlace::AfterImage)
        plan.chunks_after.push_back({"bKGD", background_bytes(recipe, *recipe.background)});
    if (recipe.significant_bits && recipe.significant_bits->place == PngPlace::AfterImage)
        plan.chunks_after.push_back(
            {"sBIT", significant_bits_bytes(recipe, *recipe.significant_bits)});
    if (recipe.gamma && recipe.gamma->place == PngPlace::AfterImage) {
        std::string data;
        put_u32(data, recipe.gamma->value);
        plan.chunks_after.push_back({"gAMA", data});
    }
    if (recipe.physical && recipe.physical->place == PngPlace::AfterImage) {
        std::string data;
        put_u32(data, recipe.physical->x);
        put_u32(data, recipe.physical->y);
        // The unit is a single byte after the two 32-bit values, which makes the payload 9 bytes
        // long.
        data.push_back(static_cast<char>(recipe.physical->unit));
        plan.chunks_after.push_back({"pHYs", data});
    }
    for (const PngRawChunk& raw : recipe.raw_chunks) {
        // The writer later reads exactly four bytes from this string without being told its
        // length, so any other size has to stop here.
        if (raw.type.size() != 4)
            throw std::runtime_error("png fixture: chunk type '" + raw.type + "' is not 4 letters");
        // Raw chunks keep their recipe order. In the after-image list they come behind the
        // described chunks added above.
        auto& list = raw.place == PngPlace::BeforeImage ? plan.chunks_before : plan.chunks_after;
        list.push_back({raw.type, raw.data});
    }
}

static void plan_texts(const PngRecipe& recipe, FixturePlan& plan)
{
    // png_text wants writable strings; keep copies whose buffers stay put.
    plan.text_strings.reserve(recipe.texts.size() * 4);
    // Each text needs at most four strings, which is what the reserve allows for. Without it a
    // growing vector would move its strings, and short ones held inside the string object would
    // leave earlier pointers dangling.
    auto keep = [&plan](const std::string& s) {
        plan.text_strings.push_back(s);
        return plan.text_strings.back().data();
    };
    for (const PngText& t : recipe.texts) {
        // Zeroed so that the language pointers stay null for the kinds that don't set them.
        png_text entry{};
        // The compression value also selects the chunk type: the two PNG_TEXT values give tEXt and
        // zTXt, the two PNG_ITXT values both give iTXt.
        switch (t.kind) {
        case PngTextKind::Text:
            entry.compression = PNG_TEXT_COMPRESSION_NONE;
            break;
        case PngTextKind::CompressedText:
            entry.compression = PNG_TEXT_COMPRESSION_zTXt;
            break;
        case PngTextKind::International:
            entry.compression = PNG_ITXT_COMPRESSION_NONE;
            break;
        case PngTextKind::CompressedInternational:
            entry.compression = PNG_ITXT_COMPRESSION_zTXt;
            break;
        }
        entry.key = keep(t.keyword);
        entry.text = keep(t.text);
        entry.text_length = t.text.size();
        if (t.kind == PngTextKind::International || t.kind == PngTextKind::CompressedInternational) {
            entry.lang = keep(t.language);
            entry.lang_key = keep(t.translated_keyword);
        }
        (t.place == PngPlace::BeforeImage ? plan.texts_before : plan.texts_after).push_back(entry);
    }
}

static void fixture_write_data(png_structp png, png_bytep data, std::size_t length)
{
    auto* sink = static_cast<FixtureSink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// Memory needs no flushing, but the function must exist: given null, libpng would fall back to its
// own stdio flush.
static void fixture_flush(png_structp) {}

// libpng requires that an error handler doesn't return. The message is stored first, then the jump
// lands in the setjmp branch of run_writer, which frees the structs and returns false.
static void fixture_error(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<FixtureSink*>(png_get_error_ptr(png));
    sink->problems += "libpng error: ";
    sink->problems += message;
    png_longjmp(png, 1);
}

// Returns normally, so writing goes on and several warnings can collect; png_fixture_encode
// rejects the result afterwards.
static void fixture_warning(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<FixtureSink*>(png_get_error_ptr(png));
    sink->problems += "libpng warning: ";
    sink->problems += message;
    sink->problems += "; ";
}

// png_write_chunk doesn't judge the contents, which is how payloads that libpng's setters would
// refuse get into a file.
static void write_chunks(png_structp png, const std::vector<FixtureChunk>& chunks)
{
    for (const FixtureChunk& chunk : chunks)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunk.type.data()),
                        reinterpret_cast<png_const_bytep>(chunk.data.data()), chunk.data.size());
}

static void set_time(png_structp png, png_infop info, const PngTime& t)
{
    png_time value{};
    value.year = t.year;
    value.month = t.month;
    value.day = t.day;
    value.hour = t.hour;
    value.minute = t.minute;
    value.second = t.second;
    png_set_tIME(png, info, &value);
}

// The only frame with a setjmp: its locals are pointers set before it.
static bool run_writer(FixturePlan* plan, FixtureSink* sink)
{
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, fixture_error, fixture_warning);
    if (png == nullptr)
        return false;
    // Two info structs keep the two places apart: info is written ahead of the image, end_info
    // carries the time and texts that follow it.
    png_infop info = png_create_info_struct(png);
    png_infop end_info = png_create_info_struct(png);
    if (info == nullptr || end_info == nullptr) {
        png_destroy_info_struct(png, &end_info);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Entered a second time, with a nonzero value, when fixture_error jumps. It must be set up
    // before the first call below that can fail, and this function must not return while such a
    // jump is still possible.
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
        png_destroy_info_struct(png, &end_info);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const PngRecipe& recipe = *plan->recipe;
    png_set_write_fn(png, sink, fixture_write_data, fixture_flush);
    // Out-of-range palette indexes are wanted in some fixtures.
    png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.color_type,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // With no palette given, PLTE is left out, and libpng then refuses a palette image.
    if (!plan->palette.empty())
        png_set_PLTE(png, info, plan->palette.data(), static_cast<int>(plan->palette.size()));
    if (recipe.transparency && recipe.transparency->place == PngPlace::BeforeImage) {
        const PngTransparency& t = *recipe.transparency;
        // All the fields are filled in, and libpng uses those that match the colour type.
        png_color_16 colour{};
        colour.gray = t.gray;
        colour.red = t.red;
        colour.green = t.green;
        colour.blue = t.blue;
        if (recipe.color_type == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, t.alpha.data(), static_cast<int>(t.alpha.size()), nullptr);
        else
            png_set_tRNS(png, info, nullptr, 1, &colour);
    }
    if (recipe.background && recipe.background->place == PngPlace::BeforeImage) {
        const PngBackground& b = *recipe.background;
        png_color_16 colour{};
        colour.index = b.index;
        colour.gray = b.gray;
        colour.red = b.red;
        colour.green = b.green;
        colour.blue = b.blue;
        png_set_bKGD(png, info, &colour);
    }
    if (recipe.significant_bits && recipe.significant_bits->place == PngPlace::BeforeImage) {
        const PngSignificantBits& s = *recipe.significant_bits;
        png_color_8 bits{};
        bits.red = s.red;
        bits.green = s.green;
        bits.blue = s.blue;
        bits.gray = s.gray;
        bits.alpha = s.alpha;
        png_set_sBIT(png, info, &bits);
    }
    if (recipe.gamma && recipe.gamma->place == PngPlace::BeforeImage)
        png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(recipe.gamma->value));
    if (recipe.physical && recipe.physical->place == PngPlace::BeforeImage)
        png_set_pHYs(png, info, recipe.physical->x, recipe.physical->y, recipe.physical->unit);
    if (recipe.time && recipe.time->place == PngPlace::BeforeImage)
        set_time(png, info, *recipe.time);
    if (!plan->texts_before.empty())
        png_set_text(png, info, plan->texts_before.data(),
                     static_cast<int>(plan->texts_before.size()));
    // Writes the header and everything set on info so far, so the setters above have to run before
    // it. Raw before-image chunks follow directly, ahead of the first IDAT.
    png_write_info(png, info);
    write_chunks(png, plan->chunks_before);
    // Takes full-width rows even for an interlaced image, because libpng picks the pixels of each
    // pass itself. The last row also finishes the compressed stream, so the chunks written next
    // stand after the last IDAT.
    png_write_image(png, plan->rows.data());
    write_chunks(png, plan->chunks_after);
    if (recipe.time && recipe.time->place == PngPlace::AfterImage)
        set_time(png, end_info, *recipe.time);
    if (!plan->texts_after.empty())
        png_set_text(png, end_info, plan->texts_after.data(),
                     static_cast<int>(plan->texts_after.size()));
    // Writes the time and texts held by end_info, then IEND.
    png_write_end(png, end_info);
    png_destroy_info_struct(png, &end_info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<unsigned char> png_fixture_encode(const PngRecipe& recipe)
{
    const int channels = png_fixture_channels(recipe.color_type);
    if (channels == 0)
        throw std::runtime_error("png fixture: unknown colour type " +
                                 std::to_string(recipe.color_type));
    // Widened before multiplying so that the product isn't formed in 32 bits. A 96 by 64 image
    // with 4 channels wants 24576 samples.
    const std::size_t want = std::size_t(recipe.width) * recipe.height * std::size_t(channels);
    // pack_rows indexes the samples without a bounds check and relies on this test having passed.
    if (recipe.samples.size() != want)
        throw std::runtime_error("png fixture: " + std::to_string(recipe.samples.size()) +
                                 " samples given, " + std::to_string(want) + " wanted");
    FixturePlan plan;
    plan.recipe = &recipe;
    pack_rows(recipe, plan);
    for (const PngRgb8& entry : recipe.palette)
        plan.palette.push_back(png_color{entry.red, entry.green, entry.blue});
    plan_chunks(recipe, plan);
    plan_texts(recipe, plan);

    FixtureSink sink;
    const bool written = run_writer(&plan, &sink);
    // A warning alone is enough to fail. A false result with no message means that a libpng struct
    // couldn't be created, hence the "no memory" text.
    if (!written || !sink.problems.empty())
        throw std::runtime_error("png fixture: libpng would not write it as described: " +
                                 (sink.problems.empty() ? std::string("no memory")
                                                        : sink.problems));
    return sink.bytes;
}

std::string png_fixture_deflate(const std::string& data)
{
    // size goes in as the room available, the worst case for this input, and comes back as the
    // length really used. The resize below cuts the unused tail off.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size())) != Z_OK)
        throw std::runtime_error("png fixture: zlib could not compress");
    out.resize(size);
    return out;
}

void png_fixture_write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("png fixture: cannot create " + path);
    // An empty file is a fixture too; fwrite must not see a null buffer.
    const bool ok =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, since buffered bytes may only reach the disk at that moment.
    if (std::fclose(file) != 0 || !ok)
        throw std::runtime_error("png fixture: cannot write " + path);
}

// Reads a big-endian value; the caller makes sure that four bytes exist at the offset. The casts
// come before the shifts because a byte of 0x80 or more, promoted to int, would not fit when
// shifted by 24.
static std::uint32_t get_u32(const std::vector<unsigned char>& png, std::size_t at)
{
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
           std::uint32_t(png[at + 2]) << 8 | std::uint32_t(png[at + 3]);
}

std::optional<std::size_t> png_fixture_find_chunk(const std::vector<unsigned char>& png,
                                                  const char* type, int occurrence)
{
    // Past the eight signature bytes, each chunk is length, type, data, CRC.
    std::size_t at = 8;
    // Twelve bytes are the length, type and CRC fields, the size of a chunk without data. IHDR at
    // offset 8 holds 13 bytes, so the next chunk starts at 8 + 12 + 13 = 33.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = get_u32(png, at);
        // The count goes down only when the type matches, because && skips the second test
        // otherwise. With occurrence 1 the first match lowers it to 0 and the second is returned.
        if (std::memcmp(&png[at + 4], type, 4) == 0 && occurrence-- == 0)
            return at;
        at += 12 + std::size_t(length);
    }
    return std::nullopt;
}

void png_fixture_corrupt_crc(std::vector<unsigned char>& png, const char* type, int occurrence)
{
    const auto at = png_fixture_find_chunk(png, type, occurrence);
    if (!at)
        throw std::runtime_error(std::string("png fixture: no ") + type + " chunk to corrupt");
    // One past the chunk's last byte. For IHDR at 8 with 13 data bytes this is 33, so the byte
    // changed is at 32.
    const std::size_t crc_end = *at + 12 + get_u32(png, *at);
    png[crc_end - 1] ^= 0x01u;
}

void png_fixture_corrupt_adler32(std::vector<unsigned char>& png)
{
    std::optional<std::size_t> last;
    // Asks for the IDAT chunks one by one until none is left, because the compressed stream can be
    // split over several and its checksum ends the last one.
    for (int occurrence = 0;; ++occurrence) {
        const auto at = png_fixture_find_chunk(png, "IDAT", occurrence);
        if (!at)
            break;
        last = at;
    }
    // An empty last IDAT has no byte to flip, so it's treated like a missing one.
    if (!last || get_u32(png, *last) == 0)
        throw std::runtime_error("png fixture: no image data to corrupt");
    const std::size_t length = get_u32(png, *last);
    // Skips the length and type fields and the data, so it marks both the end of the data and the
    // start of the CRC.
    const std::size_t data_end = *last + 8 + length;
    png[data_end - 1] ^= 0x01u;
    // A PNG CRC covers the type and the data but not the length, so it starts 4 bytes into the
    // chunk and runs over length + 4 bytes. It must be computed after the flip above to match the
    // changed data.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &png[*last + 4], unsigned(length + 4)));
    // Stores the CRC high byte first, with shifts 24, 16, 8 and 0 going to offsets 0 to 3.
    for (int shift = 24, at = 0; shift >= 0; shift -= 8, ++at)
        png[data_end + std::size_t(at)] = static_cast<unsigned char>(crc >> shift);
}
