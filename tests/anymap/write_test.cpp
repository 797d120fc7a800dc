// Tests of the writers: the exact bytes of headers, raw and plain rows of
// every kind, the any-kind layer's conversions and the whole-image writers.
#include "anymap/pnm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "run_harness.h"
#include "streams.h"

using namespace std::string_literals;

// One row of a test table. check_writes calls write once with the FILE of a new stream and expects
// exactly want in it; name serves only to label a failure.
struct WriteCase {
    const char* name;
    std::function<void(std::FILE*)> write;
    std::string want;
};

// Gives each case its own OutputStream, so bytes from one case cannot show up in the next. A
// mismatch is an EXPECT, so the rest of the table still runs. The tables' lambdas capture locals
// by reference, which holds because they all run before this call returns.
static void check_writes(const std::vector<WriteCase>& cases)
{
    for (const WriteCase& c : cases) {
        OutputStream out;
        c.write(out.file());
        std::string have = out.bytes();
        EXPECT_EQ(have, c.want) << c.name << ": have \"" << escaped(have) << "\", want \""
                                << escaped(c.want) << "\"";
    }
}

// Returns first, first + 1 and so on, so counting(18) is 0 to 17. A count of 0 or less gives an
// empty vector. Each value is cast to Sample, so first + count - 1 has to fit in one.
static std::vector<Sample> counting(int count, int first = 0)
{
    std::vector<Sample> values;
    for (int i = 0; i < count; ++i)
        values.push_back(Sample(first + i));
    return values;
}

// count copies of text joined by separator.
static std::string repeated(const std::string& text, int count, const std::string& separator)
{
    // The separator goes in front of every copy but the first, so 17 copies get 16 separators and
    // none trails. Callers add the newline themselves.
    std::string joined;
    for (int i = 0; i < count; ++i)
        joined += (i ? separator : "") + text;
    return joined;
}

// In the pnm cases the format argument picks only the kind, and the last argument alone picks raw
// or plain: a P3 format with 0 comes out as P6. Bitmap headers have no maxval line, so the 255
// handed over there must not appear.
TEST(Writers, Headers)
{
    check_writes({
        {"ppm raw", [](std::FILE* f) { ppm_write_header(f, 3, 2, 255, 0); }, "P6\n3 2\n255\n"},
        {"ppm plain", [](std::FILE* f) { ppm_write_header(f, 3, 2, 255, 1); }, "P3\n3 2\n255\n"},
        {"pgm raw", [](std::FILE* f) { pgm_write_header(f, 640, 480, 0, 0); },
         "P5\n640 480\n0\n"},
        {"pgm plain, any nonzero", [](std::FILE* f) { pgm_write_header(f, 1, 1, 7, -2); },
         "P2\n1 1\n7\n"},
        {"pbm raw", [](std::FILE* f) { pbm_write_header(f, 10, 1, 0); }, "P4\n10 1\n"},
        {"pbm plain", [](std::FILE* f) { pbm_write_header(f, 10, 1, 1); }, "P1\n10 1\n"},
        {"pnm P3 raw is P6",
         [](std::FILE* f) { pnm_write_header(f, 3, 2, 255, ppm_plain_format, 0); },
         "P6\n3 2\n255\n"},
        {"pnm P5 plain is P2",
         [](std::FILE* f) { pnm_write_header(f, 3, 2, 15, pgm_raw_format, 1); },
         "P2\n3 2\n15\n"},
        {"pnm bitmap drops maxval",
         [](std::FILE* f) { pnm_write_header(f, 3, 2, 255, pbm_plain_format, 0); },
         "P4\n3 2\n"},
        {"pnm P4 plain is P1",
         [](std::FILE* f) { pnm_write_header(f, 3, 2, 1, pbm_raw_format, 1); }, "P1\n3 2\n"},
        // Numbers as printf's %d writes them, whatever the caller passes.
        {"ppm extremes",
         [](std::FILE* f) { ppm_write_header(f, INT_MAX, INT_MIN, 255, 0); },
         "P6\n2147483647 -2147483648\n255\n"},
        {"pgm negative", [](std::FILE* f) { pgm_write_header(f, -1, -90, 10, 1); },
         "P2\n-1 -90\n10\n"},
        {"pbm zero and ten digits", [](std::FILE* f) { pbm_write_header(f, 0, 1000000000, 0); },
         "P4\n0 1000000000\n"},
        {"pgm wide", [](std::FILE* f) { pgm_write_header_wide(f, 12, 34, 65535, 0); },
         "P5\n12 34\n65535\n"},
        {"ppm wide plain", [](std::FILE* f) { ppm_write_header_wide(f, 9, 99, 1000, 1); },
         "P3\n9 99\n1000\n"},
    });
}

TEST(Writers, BitmapRows)
{
    // Packs high bit first: pixels 0 to 7 make 0x80, and the last two, 0 and 1, make 0x40 with the
    // six unused low bits left 0.
    const std::vector<Bit> ten = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The first packed byte is 0, so the expected text needs the s suffix: built from a plain
    // literal, a std::string would stop at that byte and come out empty.
    const std::vector<Bit> nine = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Any nonzero entry is black, whatever its value.
    const std::vector<Bit> odd = {0, 0x80, 1, 0xFF, 0x7F, 0, 2, 0x40, 3};
    // Black pixels sit at both ends of the first 70 and at the one after, so a line broken one
    // pixel early or late changes the text. Width 70 also shows that a full last line gets one
    // newline, not an empty line after it.
    std::vector<Bit> long_row(71, 0);
    long_row[0] = long_row[69] = long_row[70] = 1;
    const std::string seventy = "1" + std::string(68, '0') + "1";
    // The two empty rows differ: raw writes no byte at all, while plain still writes its newline.
    // As a worked case, the nine nonzero values read 01111011 then 1, which packs to 0x7B and
    // 0x80. The raw 8 case starts one entry later, giving 11110111, or 0xF7.
    check_writes({
        {"raw 10", [&](std::FILE* f) { pbm_write_row(f, ten.data(), 10, 0); }, "\x80\x40"},
        {"raw 8", [&](std::FILE* f) { pbm_write_row(f, odd.data() + 1, 8, 0); }, "\xF7"},
        {"raw 9", [&](std::FILE* f) { pbm_write_row(f, nine.data(), 9, 0); }, "\x00\x80"s},
        {"raw nonzero values", [&](std::FILE* f) { pbm_write_row_raw(f, odd.data(), 9); },
         "\x7B\x80"},
        {"raw 0", [&](std::FILE* f) { pbm_write_row(f, ten.data(), 0, 0); }, ""},
        {"plain 10", [&](std::FILE* f) { pbm_write_row(f, ten.data(), 10, 1); },
         "1000000001\n"},
        {"plain nonzero values", [&](std::FILE* f) { pbm_write_row_plain(f, odd.data(), 9); },
         "011110111\n"},
        {"plain 70", [&](std::FILE* f) { pbm_write_row(f, long_row.data(), 70, 1); },
         seventy + "\n"},
        {"plain 71", [&](std::FILE* f) { pbm_write_row(f, long_row.data(), 71, 1); },
         seventy + "\n1\n"},
        {"plain 0", [&](std::FILE* f) { pbm_write_row(f, ten.data(), 0, 1); }, "\n"},
    });
}

TEST(Writers, GraymapRows)
{
    // Has values of one, two and three digits, and starts with 0, which must print as a digit in
    // plain form and as a zero byte in raw form.
    const std::vector<Sample> five = {0, 7, 10, 100, 255};
    // One value more than the 17 that fit on a line, so 17 stands alone on the second line.
    const std::vector<Sample> eighteen = counting(18);
    // Exactly two full lines: the text must end after the second newline, with no empty line.
    const std::vector<Sample> full(34, 255);
    const std::string full_line = repeated("255", 17, " ") + "\n";
    // The cases above maxval pin down that rows are not checked or clamped: 255 with a maxval of 1
    // is still written as 255. An empty plain row writes nothing here, unlike a bitmap's, which
    // writes a newline.
    check_writes({
        {"raw", [&](std::FILE* f) { pgm_write_row(f, five.data(), 5, 255, 0); },
         "\x00\x07\x0A\x64\xFF"s},
        {"raw above maxval", [&](std::FILE* f) { pgm_write_row(f, five.data() + 4, 1, 1, 0); },
         "\xFF"},
        {"raw 0", [&](std::FILE* f) { pgm_write_row(f, five.data(), 0, 255, 0); }, ""},
        {"plain", [&](std::FILE* f) { pgm_write_row(f, five.data(), 5, 255, 1); },
         "0 7 10 100 255\n"},
        {"plain above maxval", [&](std::FILE* f) { pgm_write_row(f, five.data() + 3, 2, 1, 1); },
         "100 255\n"},
        {"plain 18", [&](std::FILE* f) { pgm_write_row(f, eighteen.data(), 18, 255, 1); },
         "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n17\n"},
        {"plain 34", [&](std::FILE* f) { pgm_write_row(f, full.data(), 34, 255, 1); },
         full_line + full_line},
        {"plain 0", [&](std::FILE* f) { pgm_write_row(f, five.data(), 0, 255, 1); }, ""},
    });
}

TEST(Writers, PixmapRows)
{
    // The three values of a pixel are one space apart and the pixels two, so a reader of the text
    // can still see where each pixel starts.
    const std::vector<Pixel> two = {{0, 10, 255}, {1, 2, 3}};
    // One pixel more than the six that fit on a line. The line break replaces the double space, so
    // neither line has blanks at its end.
    const std::vector<Pixel> seven(7, Pixel{1, 22, 233});
    check_writes({
        {"raw", [&](std::FILE* f) { ppm_write_row(f, two.data(), 2, 255, 0); },
         "\x00\x0A\xFF\x01\x02\x03"s},
        {"raw 0", [&](std::FILE* f) { ppm_write_row(f, two.data(), 0, 255, 0); }, ""},
        {"plain", [&](std::FILE* f) { ppm_write_row(f, two.data(), 2, 255, 1); },
         "0 10 255  1 2 3\n"},
        {"plain 7", [&](std::FILE* f) { ppm_write_row(f, seven.data(), 7, 255, 1); },
         repeated("1 22 233", 6, "  ") + "\n1 22 233\n"},
        {"plain 0", [&](std::FILE* f) { ppm_write_row(f, two.data(), 0, 255, 1); }, ""},
    });
}

TEST(Writers, AnyKindRows)
{
    // Blue differs from red and green in each pixel, so reading the wrong channel changes the
    // graymap. Blue is 50, 0, 1: as a bitmap that is 010, or 0x40. The third pixel stays white
    // although 1 is nearly black against a maxval of 255, since only 0 counts as black.
    const std::vector<Pixel> row = {{200, 100, 50}, {255, 255, 0}, {0, 0, 1}};
    // Negative column counts must behave as 0 does for the same kind: a lone newline for a plain
    // bitmap, nothing for a graymap.
    check_writes({
        {"graymap takes blue",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), 3, 255, pgm_raw_format, 0); },
         "\x32\x00\x01"s},
        {"plain graymap from P5",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), 3, 255, pgm_raw_format, 1); },
         "50 0 1\n"},
        {"bitmap is black only where blue is 0",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), 3, 255, pbm_raw_format, 0); },
         "\x40"},
        {"plain bitmap from P1",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), 3, 255, pbm_plain_format, 1); },
         "010\n"},
        {"pixmap from P6 plain",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), 2, 255, ppm_raw_format, 1); },
         "200 100 50  255 255 0\n"},
        {"pixmap from P3 raw",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), 1, 255, ppm_plain_format, 0); },
         "\xC8\x64\x32"},
        {"no columns, plain bitmap",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), 0, 1, pbm_raw_format, 1); }, "\n"},
        {"negative columns, plain bitmap",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), -4, 1, pbm_raw_format, 1); }, "\n"},
        {"negative columns, graymap",
         [&](std::FILE* f) { pnm_write_row(f, row.data(), -4, 1, pgm_raw_format, 1); }, ""},
    });
}

TEST(Writers, NumbersAndImages)
{
    std::vector<Sample> grays = {1, 2, 3, 4};
    // The image writers take an array of row pointers. These point into the flat vector above, so
    // that vector must not grow or be reassigned while the image is in use; the same goes for the
    // other two images.
    std::vector<Sample*> gray_image = {grays.data(), grays.data() + 2};
    // Two rows of three pixels, 101 and 010. Each row starts on a new byte, so they pack to 0xA0
    // and 0x40 and are not run together into one byte.
    std::vector<Bit> bits = {1, 0, 1, 0, 1, 0};
    std::vector<Bit*> bit_image = {bits.data(), bits.data() + 3};
    // Two rows of one pixel each. Written as a graymap they give the blues, 3 and 6, each on its
    // own line.
    std::vector<Pixel> pixels = {{1, 2, 3}, {4, 5, 6}};
    std::vector<Pixel*> pixel_image = {pixels.data(), pixels.data() + 1};
    check_writes({
        {"pgm number 0", [](std::FILE* f) { pgm_put_number(0, f); }, "0"},
        {"pgm number 65535", [](std::FILE* f) { pgm_put_number(65535, f); }, "65535"},
        {"ppm number 10", [](std::FILE* f) { ppm_put_number(10, f); }, "10"},
        {"ppm number 100", [](std::FILE* f) { ppm_put_number(100, f); }, "100"},
        {"pgm image plain",
         [&](std::FILE* f) { pgm_write_image(f, gray_image.data(), 2, 2, 9, 1); },
         "P2\n2 2\n9\n1 2\n3 4\n"},
        {"pbm image raw", [&](std::FILE* f) { pbm_write_image(f, bit_image.data(), 3, 2, 0); },
         "P4\n3 2\n\xA0\x40"},
        {"ppm image raw",
         [&](std::FILE* f) { ppm_write_image(f, pixel_image.data(), 1, 2, 6, 0); },
         "P6\n1 2\n6\n\x01\x02\x03\x04\x05\x06"},
        {"pnm image as plain graymap",
         [&](std::FILE* f) { pnm_write_image(f, pixel_image.data(), 1, 2, 6, pgm_raw_format, 1); },
         "P2\n1 2\n6\n3\n6\n"},
        {"pnm image of no rows",
         [&](std::FILE* f) { pnm_write_image(f, pixel_image.data(), 1, 0, 6, pbm_raw_format, 1); },
         "P1\n1 0\n"},
    });
}

// Packing against the plain definition, over widths around a byte, around
// 16 pixels and around the writers' internal chunk of 4096 pixels.
TEST(Writers, RawBitmapPackingMatchesBitByBit)
{
    // The seed is fixed and the generator's sequence is set by the standard, so a failing width
    // fails again with the same row.
    std::mt19937 random(12345);
    std::vector<int> widths;
    for (int width = 0; width <= 40; ++width)
        widths.push_back(width);
    for (int width : {4095, 4096, 4097, 6000, 8192, 8199})
        widths.push_back(width);
    for (int width : widths) {
        // At width 0 the vector is empty and data() may be null; want then stays empty too, so the
        // writer has to produce nothing.
        std::vector<Bit> row(static_cast<std::size_t>(width));
        // About a third of the entries are forced to 0 and the others take any byte value, so a
        // packer that looks only at the low bit, or expects 1, is caught.
        for (Bit& entry : row)
            entry = (random() % 3 == 0) ? 0 : Bit(random() % 256);
        std::string want;
        unsigned byte = 0;
        for (int i = 0; i < width; ++i) {
            // Pixel i of a byte lands in bit 7 - i % 8: pixel 0 sets 0x80, pixel 7 sets 0x01.
            if (row[std::size_t(i)] != 0)
                byte |= 0x80u >> (i % 8);
            // A byte is complete after its eighth pixel or at the end of the row. Width 9 thus
            // emits at i = 7 and i = 8, and the second byte keeps seven 0 bits as padding.
            if (i % 8 == 7 || i == width - 1) {
                want += char(byte);
                byte = 0;
            }
        }
        OutputStream out;
        pbm_write_row_raw(out.file(), row.data(), width);
        EXPECT_EQ(out.bytes(), want) << "pbm width " << width;

        // The any-kind writer packs straight from Pixels: black where blue
        // is 0, whatever red and green hold.
        std::vector<Pixel> pixels;
        // Carries the same black and white pattern over to Pixels, so one want serves both
        // writers. White gets a blue of 1 to 255, never 0, which would turn the pixel black.
        for (Bit entry : row)
            pixels.push_back(Pixel{Sample(random()), Sample(random()),
                                   entry ? Sample(0) : Sample(1 + random() % 255)});
        OutputStream any;
        pnm_write_row(any.file(), pixels.data(), width, 255, pbm_raw_format, 0);
        EXPECT_EQ(any.bytes(), want) << "pnm width " << width;
    }
}

// Rows one after another in one stream, as the converter writes them: from
// the second row on the stream's buffer has room for a row, and rows wider
// than 32768 pixels take more than one block. Widths 1 to 100 put every
// remainder of 8, 32 and 64 pixels after the wide blocks.
TEST(Writers, RawBitmapRowsInOneStream)
{
    std::mt19937 random(777);
    std::vector<int> widths;
    for (int width = 1; width <= 100; ++width)
        widths.push_back(width);
    // These lie just around the 32768-pixel block, and the last takes more than two blocks.
    for (int width : {32767, 32768, 32769, 70001})
        widths.push_back(width);
    // Narrow rows are repeated more often: width 1 gives 20000 / 1 = 20000 rows, width 100 gives
    // 20000 / 13 = 1538, and width 70001 would give 2 but is raised to 3.
    for (int width : widths) {
        // Enough rows to fill the stream's buffer a few times over.
        int rows = std::max(3, 20000 / (width / 8 + 1));
        // Reused for every row of this width and overwritten in full each time, so the writer must
        // be done with the pixels when it returns.
        std::vector<Pixel> pixels(static_cast<std::size_t>(width));
        std::string want;
        // Stays outside the row loop on purpose: a new stream for each row would never reach the
        // case where the buffer is already partly filled.
        OutputStream out;
        for (int row = 0; row < rows; ++row) {
            unsigned byte = 0;
            for (int i = 0; i < width; ++i) {
                bool black = random() % 3 == 0;
                pixels[std::size_t(i)] = Pixel{Sample(random()), Sample(random()),
                                               black ? Sample(0) : Sample(1 + random() % 255)};
                if (black)
                    byte |= 0x80u >> (i % 8);
                if (i % 8 == 7 || i == width - 1) {
                    want += char(byte);
                    byte = 0;
                }
            }
            pnm_write_row(out.file(), pixels.data(), width, 255, pbm_raw_format, 0);
        }
        std::string have = out.bytes();
        // Needed beside the comparison below, which stops at the end of the shorter text and so
        // would pass output that is merely a correct beginning of want.
        EXPECT_EQ(have.size(), want.size()) << "width " << width;
        // Only the offset is reported, as these outputs are too long to print.
        auto differs = std::mismatch(have.begin(), have.end(), want.begin(), want.end());
        EXPECT_TRUE(differs.first == have.end())
            << "width " << width << ": first wrong byte at offset "
            << (differs.first - have.begin());
    }
}

// Goes through run_harness because the result is a process's exit status and its two outputs,
// which a stream in this process cannot show. The empty out matters as much as the message: no
// part of a header or row may be written before the code is turned down.
TEST(Writers, CodeWithoutKindWritesNothing)
{
    // The code is kept as text because it is handed over as a command argument.
    struct Case {
        const char* which;
        const char* code;
    };
    // Covers the three entry points that pick a kind from a code: header, row and whole image.
    const Case cases[] = {{"header", "0"}, {"row", "0x5037"}, {"image", "0x5030"},
                          {"row", "0x3150"}};
    for (const Case& c : cases) {
        // A new run for each case, since a run ends with the first code it rejects.
        HarnessRun run = run_harness({"harness", "pnm-write", c.which, c.code});
        EXPECT_TRUE(run.status == 1 && run.out.empty() && run.err == "harness: can't happen\n")
            << c.which << " " << c.code << ": have " << describe(run)
            << ", want status 1, out \"\", err \"harness: can't happen\\n\"";
    }
}


// Plain rows as the plainest writer would put them: 70 digits to a bitmap
// line, 17 gray values to a line one space apart, 6 pixels to a line with
// a pixel's values one space apart and the pixels two.
static std::string plain_reference(const std::vector<unsigned>& samples, AnymapKind kind)
{
    std::string text;
    if (kind == AnymapKind::Bitmap) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            text += samples[i] != 0 ? '1' : '0';
            // One test covers both a full line and the end of the row, so a row of exactly 70 gets
            // a single newline.
            if (i % 70 == 69 || i + 1 == samples.size())
                text += '\n';
        }
        // An empty bitmap row is a lone newline. The other kinds fall through both loops below and
        // return an empty text, matching what the row tests expect of the writers.
        return samples.empty() ? "\n" : text;
    }
    const std::size_t per_pixel = kind == AnymapKind::Pixmap ? 3 : 1;
    const std::size_t per_line = kind == AnymapKind::Pixmap ? 6 : 17;
    // Counts whole pixels, or single gray values. Values left over from an incomplete pixel would
    // be ignored, so callers pass a multiple of per_pixel.
    const std::size_t items = samples.size() / per_pixel;
    for (std::size_t item = 0; item < items; ++item) {
        // Separators are put before an item and skipped for the first on a line, which keeps
        // blanks off the line ends.
        if (item % per_line != 0)
            text += per_pixel == 1 ? " " : "  ";
        for (std::size_t c = 0; c < per_pixel; ++c) {
            if (c)
                text += ' ';
            text += std::to_string(samples[item * per_pixel + c]);
        }
        if (item % per_line == per_line - 1 || item + 1 == items)
            text += '\n';
    }
    return text;
}

// Long texts compared: where they part is shown, not all of them.
static void expect_same_text(const std::string& have, const std::string& want,
                             const std::string& name)
{
    // The length of the common beginning. The four-iterator form stops at the shorter text, so the
    // offset never passes the end of either one and substr cannot throw.
    const auto at = std::size_t(
        std::mismatch(have.begin(), have.end(), want.begin(), want.end()).first - have.begin());
    EXPECT_TRUE(have == want) << name << ": first difference at offset " << at << ", have \""
                              << escaped(have.substr(at, 24)) << "\", want \""
                              << escaped(want.substr(std::min(at, want.size()), 24)) << "\" ("
                              << have.size() << " bytes, want " << want.size() << ")";
}

// Every plain writer against the reference on random rows of many widths:
// around the line lengths, and wide enough that a row's text takes more
// than one of the writers' 64 KiB chunks. Values take every number of
// digits up to the maxval's, several rows to a stream, written a row a call
// and, by the block writers, all in one.
TEST(Writers, PlainRowsMatchAStraightforwardWriter)
{
    std::mt19937 random(2024);
    // The line lengths 6, 17 and 70 come with their neighbours and with exact multiples such as
    // 12, 34 and 140, where a stray empty line at the end would show.
    const int widths[] = {0, 1, 2, 5, 6, 7, 12, 16, 17, 18, 34, 35, 69, 70, 71, 140, 141,
                          1000, 6000, 22000, 70001};
    // A value of a random number of digits, at most maxval.
    auto value = [&](unsigned maxval) {
        // Picks the number of digits first. Drawn evenly from 0 to 65535, a one-digit value would
        // turn up only about once in 6500 draws.
        unsigned digits = 1 + unsigned(random() % 5);
        unsigned limit = 1;
        for (unsigned d = 0; d < digits; ++d)
            limit *= 10;
        // The bound maxval + 1 lets maxval itself occur. With a maxval of 255, one digit gives 0
        // to 9, two give 0 to 99, and three or more give 0 to 255.
        return unsigned(random() % std::min(limit, maxval + 1));
    };
    for (AnymapKind kind : {AnymapKind::Bitmap, AnymapKind::Graymap, AnymapKind::Pixmap})
        for (unsigned maxval : {1u, 9u, 100u, 255u, 999u, 4096u, 65535u})
            for (int width : widths) {
                const std::size_t per_pixel = kind == AnymapKind::Pixmap ? 3 : 1;
                // Decides whether the 8-bit row and block writers take part; the wide writers run
                // for each maxval.
                const bool eight_bit = maxval <= 255;
                // Bitmaps and 8-bit rows have no wide call of their own.
                if (kind == AnymapKind::Bitmap && maxval != 1)
                    continue;
                std::string want;
                OutputStream out;
                // A separate stream, since for a maxval up to 255 the 8-bit and wide writers both
                // write the same rows and each must match want by itself.
                OutputStream wide_out;
                // The three rows again, back to back, for the block writers.
                std::vector<Sample> block;
                for (int row = 0; row < 3; ++row) {
                    std::vector<unsigned> samples(per_pixel * std::size_t(width));
                    // Half of a bitmap's entries are 0 and the rest take any byte value, so
                    // nonzero values other than 1 must also print as 1.
                    for (unsigned& sample : samples)
                        sample = kind == AnymapKind::Bitmap ? unsigned(random() % 2 ? random() % 256 : 0)
                                                            : value(maxval);
                    want += plain_reference(samples, kind);
                    // Above a maxval of 255 this conversion loses the high bits. That does no
                    // harm, because narrow and block reach a graymap or pixmap writer only when
                    // eight_bit is set.
                    std::vector<Sample> narrow(samples.begin(), samples.end());
                    block.insert(block.end(), narrow.begin(), narrow.end());
                    std::vector<WideSample> wide(samples.begin(), samples.end());
                    // Bitmaps have a single plain row writer, so the row is finished here and
                    // wide_out stays unused.
                    if (kind == AnymapKind::Bitmap) {
                        pbm_write_row_plain(out.file(), narrow.data(), width);
                        continue;
                    }
                    if (eight_bit && kind == AnymapKind::Graymap)
                        pgm_write_row_plain(out.file(), narrow.data(), width, Sample(maxval));
                    // The cast is right only as long as a Pixel is three Samples in the order red,
                    // green, blue with no padding; the WidePixel cast below needs the same of
                    // WideSample.
                    if (eight_bit && kind == AnymapKind::Pixmap)
                        ppm_write_row_plain(out.file(), reinterpret_cast<const Pixel*>(narrow.data()),
                                            width, Sample(maxval));
                    if (kind == AnymapKind::Graymap)
                        pgm_write_row_wide(wide_out.file(), wide.data(), width, WideSample(maxval), 1);
                    else
                        ppm_write_row_wide(wide_out.file(), reinterpret_cast<const WidePixel*>(wide.data()),
                                           width, WideSample(maxval), 1);
                }
                const std::string name = std::string(kind == AnymapKind::Bitmap    ? "bitmap"
                                                     : kind == AnymapKind::Graymap ? "graymap"
                                                                                   : "pixmap") +
                                         " maxval " + std::to_string(maxval) + " width " +
                                         std::to_string(width);
                auto check = [&](const std::string& have, const char* which) {
                    expect_same_text(have, want, std::string(which) + " " + name);
                };
                if (eight_bit || kind == AnymapKind::Bitmap)
                    check(out.bytes(), "8-bit");
                // Three rows in one call must give the same text as three calls: lines break
                // afresh at each row's end instead of running on into the next row.
                if (eight_bit && kind != AnymapKind::Bitmap) {
                    OutputStream block_out;
                    if (kind == AnymapKind::Graymap)
                        pgm_write_rows_plain(block_out.file(), block.data(), width, 3, Sample(maxval));
                    else
                        ppm_write_rows_plain(block_out.file(),
                                             reinterpret_cast<const Pixel*>(block.data()), width, 3,
                                             Sample(maxval));
                    check(block_out.bytes(), "block");
                }
                if (kind != AnymapKind::Bitmap)
                    check(wide_out.bytes(), "wide");
            }
}

// Rows of colour-map indexes against the reference for the pixels they
// name: a map whose colours take one to three digits, rows around the line
// length and past a 64 KiB chunk, several to a call, and 0 columns or rows
// writing nothing.
TEST(Writers, MappedPlainRowsMatchTheirPixels)
{
    std::mt19937 random(7);
    // One colour for each value an index below can take, so no lookup runs off the map.
    std::vector<Pixel> colormap(256);
    for (Pixel& colour : colormap) {
        // Each channel draws its own bound, so colours mix one, two and three digits and their
        // texts differ in length, as in 7 42 200.
        const unsigned limits[] = {10, 100, 256};
        colour = Pixel{Sample(random() % limits[random() % 3]), Sample(random() % limits[random() % 3]),
                       Sample(random() % limits[random() % 3])};
    }
    for (int width : {1, 5, 6, 7, 12, 13, 1000, 9000}) {
        for (int rows : {1, 3}) {
            // Rows lie back to back with no padding: column c of row r is at r * width + c, the
            // layout the writer is given.
            std::vector<Sample> indexes(std::size_t(width) * std::size_t(rows));
            for (Sample& index : indexes)
                index = Sample(random() % 256);
            std::string want;
            for (int row = 0; row < rows; ++row) {
                std::vector<unsigned> samples;
                for (int column = 0; column < width; ++column) {
                    const Pixel& colour = colormap[indexes[std::size_t(row * width + column)]];
                    samples.insert(samples.end(), {colour.red, colour.green, colour.blue});
                }
                // Built a row at a time because the count of six pixels to a line starts again
                // with each row.
                want += plain_reference(samples, AnymapKind::Pixmap);
            }
            OutputStream out;
            ppm_write_mapped_rows_plain(out.file(), indexes.data(), colormap.data(), width, rows,
                                        255);
            expect_same_text(out.bytes(), want,
                             std::to_string(width) + " x " + std::to_string(rows));
        }
    }
    // Both empty calls share this stream, so one check at the end covers them.
    OutputStream none;
    // A real index, so the pointer passed is valid even though neither call has a pixel to write.
    const Sample index = 0;
    ppm_write_mapped_rows_plain(none.file(), &index, colormap.data(), 0, 1, 255);
    ppm_write_mapped_rows_plain(none.file(), &index, colormap.data(), 1, 0, 255);
    EXPECT_EQ(none.bytes(), "");
}
