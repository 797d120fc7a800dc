// Tests of the row kernels: every instruction set this processor runs is
// called directly and must give the bytes of the plain definition, for
// lengths around every block size, at several alignments, on random data,
// without touching a byte past what it names. The chooser is checked
// against ANYMAP_ROW_PATH, which ctest sets to each path in turn.
#include "anymap/pbm.h"
#include "anymap/rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

constexpr RowPath all_paths[] = {RowPath::Portable, RowPath::Ssse3, RowPath::Avx2};

// Lengths 0 to 100 put every remainder of 8, 16, 32, 64 and 128 after the
// blocks; the long ones cross the writers' chunk of 32768 pixels.
static std::vector<int> lengths()
{
    std::vector<int> all;
    for (int length = 0; length <= 100; ++length)
        all.push_back(length);
    for (int length : {127, 128, 129, 255, 256, 257, 6000, 32767, 32768, 32769, 70001})
        all.push_back(length);
    return all;
}

// Offsets of a row's start from an aligned block, in elements.
constexpr int offsets[] = {0, 1, 3};
// Bytes past a kernel's output that must keep their value.
constexpr std::size_t guard = 64;
constexpr unsigned char guard_byte = 0xA5;

static std::mt19937 random_bytes(2718);

static std::vector<unsigned char> noise(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (unsigned char& byte : bytes) {
        // Zero often, so blacks and whites both come up.
        auto value = static_cast<unsigned>(random_bytes());
        byte = value % 4 == 0 ? 0 : static_cast<unsigned char>(value >> 8);
    }
    return bytes;
}

// An output area of `bytes` after `offset` bytes, then a guard.
struct Output {
    std::vector<unsigned char> area;
    std::size_t offset, bytes;
    Output(std::size_t offset_, std::size_t bytes_)
        : area(offset_ + bytes_ + guard, guard_byte), offset(offset_), bytes(bytes_)
    {
    }
    unsigned char* data() { return area.data() + offset; }
    std::string result() const
    {
        return std::string(area.begin() + std::ptrdiff_t(offset),
                           area.begin() + std::ptrdiff_t(offset + bytes));
    }
    bool guards_kept() const
    {
        for (std::size_t i = 0; i < area.size(); ++i)
            if ((i < offset || i >= offset + bytes) && area[i] != guard_byte)
                return false;
        return true;
    }
};

static std::string packed_definition(const std::vector<bool>& black)
{
    std::string packed((black.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < black.size(); ++i)
        if (black[i])
            packed[i / 8] = char(static_cast<unsigned char>(packed[i / 8]) | (0x80u >> (i % 8)));
    return packed;
}

static std::string pixels_definition(const std::vector<int>& blues)
{
    std::string bytes;
    for (int blue : blues)
        bytes += std::string{'\0', '\0', char(blue)};
    return bytes;
}

// Runs one kernel of every path on one case and compares with `want`.
struct Check {
    const char* kernel;
    int length, offset;
    void operator()(const RowKernels& kernels, Output& out, const std::string& want) const
    {
        EXPECT_EQ(out.result(), want)
            << kernels.name << " " << kernel << " length " << length << " offset " << offset;
        EXPECT_TRUE(out.guards_kept()) << kernels.name << " " << kernel << " length " << length
                                       << " offset " << offset << ": wrote past its output";
    }
};

TEST(RowKernels, EveryPathMatchesTheDefinition)
{
    int paths_run = 0;
    for (RowPath path : all_paths) {
        if (!rows_path_supported(path)) {
            std::printf("row path %d: not on this processor, skipped\n", int(path));
            continue;
        }
        ++paths_run;
        const RowKernels& k = rows_kernels_of(path);
        for (int length : lengths())
            for (int offset : offsets) {
                if (length > 300 && offset == 3)
                    continue;
                auto count = std::size_t(length);
                auto at = std::size_t(offset);
                const std::vector<unsigned char> pixel_bytes = noise(3 * (count + at));
                const auto* pixels = reinterpret_cast<const Pixel*>(pixel_bytes.data()) + at;
                const std::vector<unsigned char> byte_row = noise(count + at);
                const unsigned char* values = byte_row.data() + at;
                const auto white = static_cast<Sample>(1 + random_bytes() % 255);

                std::vector<bool> blue_black, value_black;
                std::string blues;
                std::vector<int> grays, from_bits, from_packed;
                std::string bits01;
                for (std::size_t i = 0; i < count; ++i) {
                    blue_black.push_back(pixels[i].blue == 0);
                    value_black.push_back(values[i] != 0);
                    blues += char(pixels[i].blue);
                    grays.push_back(values[i]);
                    from_bits.push_back(values[i] != 0 ? 0 : white);
                    bool set = ((values[i / 8] >> (7 - i % 8)) & 1) != 0;
                    from_packed.push_back(set ? 0 : white);
                    bits01 += set ? '\1' : '\0';
                }
                const Check check_blues{"blues", length, offset};
                Output blue_out(at, count);
                k.blues(pixels, length, blue_out.data());
                check_blues(k, blue_out, blues);

                const std::string want_black = packed_definition(blue_black);
                Output black_out(at, want_black.size());
                int black_bytes = k.pack_black(pixels, length, black_out.data());
                Check{"pack_black", length, offset}(k, black_out, want_black);
                EXPECT_EQ(black_bytes, int(want_black.size())) << k.name << " pack_black " << length;

                Output gray_out(3 * at, 3 * count);
                k.spread_grays(values, length, reinterpret_cast<Pixel*>(gray_out.data()));
                Check{"spread_grays", length, offset}(k, gray_out, pixels_definition(grays));

                Output bit_out(3 * at, 3 * count);
                k.spread_bits(values, length, white, reinterpret_cast<Pixel*>(bit_out.data()));
                Check{"spread_bits", length, offset}(k, bit_out, pixels_definition(from_bits));

                Output packed_out(3 * at, 3 * count);
                k.spread_packed(values, length, white,
                                reinterpret_cast<Pixel*>(packed_out.data()));
                Check{"spread_packed", length, offset}(k, packed_out,
                                                       pixels_definition(from_packed));

                const std::string want_bits = packed_definition(value_black);
                Output pack_out(at, want_bits.size());
                int bytes = k.pack_bits(values, length, pack_out.data());
                Check{"pack_bits", length, offset}(k, pack_out, want_bits);
                EXPECT_EQ(bytes, int(want_bits.size())) << k.name << " pack_bits " << length;

                Output unpack_out(at, count);
                k.unpack_bits(values, length, unpack_out.data());
                Check{"unpack_bits", length, offset}(k, unpack_out, bits01);

                // Wide rows. A noise byte is 0 a quarter of the time, so
                // blues of 0, of 0x??00 and of 0x00?? all come up: a kernel
                // must test both bytes of a blue.
                const std::vector<unsigned char> wide_bytes = noise(6 * (count + at));
                const auto* wide = reinterpret_cast<const WidePixel*>(wide_bytes.data()) + at;
                const auto wide_white = static_cast<WideSample>(1 + random_bytes() % 65535);
                std::string wide_blues, spread_be, spread_bits, spread_packed;
                std::vector<bool> wide_black;
                auto wide_pixel = [](unsigned blue) {
                    const WidePixel pixel{0, 0, WideSample(blue)};
                    return std::string(reinterpret_cast<const char*>(&pixel), sizeof pixel);
                };
                for (std::size_t i = 0; i < count; ++i) {
                    wide_blues += char(wide[i].blue >> 8);
                    wide_blues += char(wide[i].blue & 0xFF);
                    wide_black.push_back(wide[i].blue == 0);
                    spread_be += wide_pixel(unsigned(wide_bytes[2 * i] << 8 | wide_bytes[2 * i + 1]));
                    spread_bits += wide_pixel(values[i] != 0 ? 0u : wide_white);
                    spread_packed += wide_pixel(from_packed[i] == 0 ? 0u : wide_white);
                }
                Output wide_blue_out(2 * at, 2 * count);
                k.wide_blues_be(wide, length, wide_blue_out.data());
                Check{"wide_blues_be", length, offset}(k, wide_blue_out, wide_blues);

                const std::string want_wide_black = packed_definition(wide_black);
                Output wide_black_out(at, want_wide_black.size());
                int wide_black_bytes = k.wide_pack_black(wide, length, wide_black_out.data());
                Check{"wide_pack_black", length, offset}(k, wide_black_out, want_wide_black);
                EXPECT_EQ(wide_black_bytes, int(want_wide_black.size()))
                    << k.name << " wide_pack_black " << length;

                Output spread_be_out(6 * at, 6 * count);
                k.wide_spread_be(wide_bytes.data(), length,
                                 reinterpret_cast<WidePixel*>(spread_be_out.data()));
                Check{"wide_spread_be", length, offset}(k, spread_be_out, spread_be);

                // The swap in place, on the big-endian bytes of the row.
                std::vector<unsigned char> swapped(wide_bytes.begin(), wide_bytes.begin() + std::ptrdiff_t(2 * count));
                std::string want_swapped;
                for (std::size_t i = 0; i < count; ++i) {
                    const auto value = WideSample(wide_bytes[2 * i] << 8 | wide_bytes[2 * i + 1]);
                    want_swapped.append(reinterpret_cast<const char*>(&value), sizeof value);
                }
                k.wide_from_be(reinterpret_cast<WideSample*>(swapped.data()), length);
                EXPECT_EQ(std::string(swapped.begin(), swapped.end()), want_swapped)
                    << k.name << " wide_from_be length " << length;

                Output spread_bits_out(6 * at, 6 * count);
                k.wide_spread_bits(values, length, wide_white,
                                   reinterpret_cast<WidePixel*>(spread_bits_out.data()));
                Check{"wide_spread_bits", length, offset}(k, spread_bits_out, spread_bits);

                Output spread_packed_out(6 * at, 6 * count);
                k.wide_spread_packed(values, length, wide_white,
                                     reinterpret_cast<WidePixel*>(spread_packed_out.data()));
                Check{"wide_spread_packed", length, offset}(k, spread_packed_out, spread_packed);

                // In place: the packed row over the start of its own Bits.
                std::vector<unsigned char> in_place(values, values + count);
                int placed = k.pack_bits(in_place.data(), length, in_place.data());
                EXPECT_EQ(std::string(in_place.begin(), in_place.begin() + placed), want_bits)
                    << k.name << " pack_bits in place, length " << length;
            }
    }
    EXPECT_GE(paths_run, 1);
}

// Plain text as printf would give it: lines of 17 gray values or 6 pixels,
// a pixel's values one space apart and the pixels two.
static std::string plain_definition(const std::vector<unsigned char>& samples, int per_item)
{
    const std::size_t per_line = per_item == 1 ? 17 : 6;
    const std::size_t items = samples.size() / std::size_t(per_item);
    std::string text;
    for (std::size_t item = 0; item < items; ++item) {
        for (int c = 0; c < per_item; ++c) {
            if (c > 0)
                text += ' ';
            text += std::to_string(samples[item * std::size_t(per_item) + std::size_t(c)]);
        }
        const bool line_end = (item + 1) % per_line == 0 || item + 1 == items;
        text += line_end ? "\n" : per_item == 1 ? " " : "  ";
    }
    return text;
}

// Samples of one, two and three digits alike, whatever their neighbours:
// every mix of text sizes in a pixel or a group of four comes up.
static std::vector<unsigned char> digit_noise(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (unsigned char& byte : bytes) {
        const auto value = static_cast<unsigned>(random_bytes());
        constexpr unsigned first[] = {0, 10, 100}, span[] = {10, 90, 156};
        byte = static_cast<unsigned char>(first[value % 3] + (value >> 8) % span[value % 3]);
    }
    return bytes;
}

// The text kernels take rows from their start, read nothing past the row
// (the samples are a block of their own, for the address sanitizer) and
// may store up to 16 bytes past the text, no further.
TEST(RowKernels, PlainTextOnEveryPath)
{
    std::vector<std::vector<unsigned char>> rows;
    std::vector<unsigned char> every_value(256);
    for (unsigned value = 0; value < 256; ++value)
        every_value[value] = static_cast<unsigned char>(value);
    rows.push_back(every_value);
    rows.emplace_back(every_value.rbegin(), every_value.rend());
    for (int length : lengths()) {
        if (length > 1000)
            continue;
        rows.push_back(digit_noise(std::size_t(3 * length)));
        rows.push_back(noise(std::size_t(3 * length)));
    }
    int paths_run = 0;
    for (RowPath path : all_paths) {
        if (!rows_path_supported(path))
            continue;
        ++paths_run;
        const RowKernels& k = rows_kernels_of(path);
        for (const std::vector<unsigned char>& row : rows)
            for (auto [per_item, use] : {std::pair{1, row.size()}, std::pair{1, row.size() / 3},
                                         std::pair{3, row.size() - row.size() % 3}}) {
                const std::vector<unsigned char> samples(row.begin(),
                                                         row.begin() + std::ptrdiff_t(use));
                const std::string want = plain_definition(samples, per_item);
                Output out(1, want.size() + 16);
                const int count = int(samples.size()) / per_item;
                char* text = reinterpret_cast<char*>(out.data());
                char* end = per_item == 1 ? k.plain_grays(samples.data(), count, text)
                                          : k.plain_pixels(samples.data(), count, text);
                const char* kernel = per_item == 1 ? "plain_grays" : "plain_pixels";
                ASSERT_EQ(end - text, std::ptrdiff_t(want.size()))
                    << k.name << " " << kernel << " count " << count;
                EXPECT_EQ(std::string(text, want.size()), want)
                    << k.name << " " << kernel << " count " << count;
                EXPECT_TRUE(out.guards_kept()) << k.name << " " << kernel << " count " << count
                                               << ": stored more than 16 bytes past its text";
            }
    }
    EXPECT_GE(paths_run, 1);
}

// The public packer and unpacker, in place included, and a count of 0 or
// less writing nothing.
TEST(RowKernels, PublicBitPacker)
{
    struct Case {
        const char* name;
        std::vector<Bit> bits;
        std::string packed;
    };
    const Case cases[] = {
        {"one black", {1}, "\x80"},
        {"nine, any nonzero black", {0, 0x80, 1, 0xFF, 0x7F, 0, 2, 0x40, 3}, "\x7B\x80"},
        {"ten", {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "\x80\x40"},
        {"sixteen", {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, "\xF0\x0F"},
    };
    for (const Case& c : cases) {
        int cols = int(c.bits.size());
        std::vector<Bit> row = c.bits;
        int bytes = pbm_pack_bits(row.data(), cols, row.data());
        EXPECT_EQ(std::string(row.begin(), row.begin() + bytes), c.packed) << c.name << " in place";
        std::vector<Bit> back(c.bits.size(), 7);
        pbm_unpack_bits(reinterpret_cast<const Sample*>(c.packed.data()), cols, back.data());
        for (std::size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], c.bits[i] ? 1 : 0) << c.name << " unpacked entry " << i;
    }
    Sample untouched[2] = {0x5A, 0x5A};
    Bit none[1] = {1};
    EXPECT_EQ(pbm_pack_bits(none, 0, untouched), 0);
    EXPECT_EQ(pbm_pack_bits(none, -3, untouched), 0);
    pbm_unpack_bits(untouched, -1, none);
    EXPECT_TRUE(untouched[0] == 0x5A && none[0] == 1) << "a count of 0 or less wrote";
}

// ANYMAP_ROW_PATH picks the path, falling back to the best one the
// processor has; without it, the best one is used.
TEST(RowKernels, ChooserFollowsTheEnvironment)
{
    const char* name = std::getenv("ANYMAP_ROW_PATH");
    std::string best = rows_path_supported(RowPath::Avx2)    ? "avx2"
                       : rows_path_supported(RowPath::Ssse3) ? "ssse3"
                                                             : "portable";
    std::string want = best;
    if (name && std::string(name) == "portable")
        want = "portable";
    else if (name && std::string(name) == "ssse3" && rows_path_supported(RowPath::Ssse3))
        want = "ssse3";
    EXPECT_EQ(std::string(rows_kernels().name), want)
        << "ANYMAP_ROW_PATH=" << (name ? name : "(unset)");
}

// The library asks cpuid itself; the compiler's own checks must agree on
// every path the processor runs.
TEST(RowKernels, PathsSupportedAsTheCompilerSeesThem)
{
    EXPECT_TRUE(rows_path_supported(RowPath::Portable));
#if ANYMAP_ROWS_X86
    __builtin_cpu_init();
    EXPECT_EQ(rows_path_supported(RowPath::Ssse3), bool(__builtin_cpu_supports("ssse3")));
    EXPECT_EQ(rows_path_supported(RowPath::Avx2),
              __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"));
#else
    EXPECT_FALSE(rows_path_supported(RowPath::Ssse3));
    EXPECT_FALSE(rows_path_supported(RowPath::Avx2));
#endif
}
