// Tests of the wide-sample calls: exact bytes of headers and rows, two-byte
// raw samples above maxval 255 and the 8-bit calls' bytes at 255 or below,
// every kind and form written and read back, and the wide reader's failures.
#include "anymap/pnm.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "run_harness.h"
#include "streams.h"

using namespace std::string_literals;

// The call is held as a function of the stream, so header and row writers with different arguments
// fit one table.
struct WideWriteCase {
    const char* name;
    std::function<void(std::FILE*)> write;
    std::string want;
};

// In raw rows the maxval, not the sample, sets the width: above 255 a sample takes two bytes, high
// byte first, so 0x00FF at maxval 256 is still 00 FF. At 255 only the low byte leaves, 0x1234 as
// 34. The any-kind calls take a graymap's sample from blue, and their plain flag, not the form in
// the format code, chooses between P3 and P6.
TEST(Wide, ExactBytes)
{
    const std::vector<WideSample> grays = {0x1234, 0x00FF, 65535, 300};
    std::vector<WideSample> eighteen;
    // A plain graymap line ends after 17 of these values, so 18 are the fewest that show the
    // break.
    for (int i = 0; i < 18; ++i)
        eighteen.push_back(WideSample(60000 + i));
    const std::vector<WidePixel> pixels = {{1, 2, 0x0304}, {65535, 0, 256}};
    const std::vector<WidePixel> seven(7, WidePixel{65535, 10, 300});
    const std::string seven_line = "65535 10 300";
    std::string six;
    // In a plain row the pixels stand two spaces apart and their samples one, and the line ends
    // after six. The seventh pixel therefore gets a line of its own.
    for (int i = 0; i < 6; ++i)
    {
        if (i)
            six += "  ";
        six += seven_line;
    }
    const WideWriteCase cases[] = {
        {"pgm header", [](std::FILE* f) { pgm_write_header_wide(f, 3, 2, 65535, 0); },
         "P5\n3 2\n65535\n"},
        {"ppm plain header", [](std::FILE* f) { ppm_write_header_wide(f, 3, 2, 1000, 1); },
         "P3\n3 2\n1000\n"},
        {"pnm bitmap header drops maxval",
         [](std::FILE* f) { pnm_write_header_wide(f, 3, 2, 65535, pbm_raw_format, 0); },
         "P4\n3 2\n"},
        {"pnm P3 raw header is P6",
         [](std::FILE* f) { pnm_write_header_wide(f, 1, 1, 256, ppm_plain_format, 0); },
         "P6\n1 1\n256\n"},
        {"raw gray, two bytes",
         [&](std::FILE* f) { pgm_write_row_wide(f, grays.data(), 4, 65535, 0); },
         "\x12\x34\x00\xFF\xFF\xFF\x01\x2C"s},
        {"raw gray at maxval 256, two bytes",
         [&](std::FILE* f) { pgm_write_row_wide(f, grays.data() + 1, 1, 256, 0); },
         "\x00\xFF"s},
        {"raw gray at maxval 255 keeps the low byte",
         [&](std::FILE* f) { pgm_write_row_wide(f, grays.data(), 4, 255, 0); },
         "\x34\xFF\xFF\x2C"},
        {"plain gray", [&](std::FILE* f) { pgm_write_row_wide(f, grays.data(), 4, 65535, 1); },
         "4660 255 65535 300\n"},
        {"plain gray 18 values",
         [&](std::FILE* f) { pgm_write_row_wide(f, eighteen.data(), 18, 65535, 1); },
         "60000 60001 60002 60003 60004 60005 60006 60007 60008 60009 60010 60011 60012 "
         "60013 60014 60015 60016\n60017\n"},
        {"raw pixels, two bytes",
         [&](std::FILE* f) { ppm_write_row_wide(f, pixels.data(), 2, 65535, 0); },
         "\x00\x01\x00\x02\x03\x04\xFF\xFF\x00\x00\x01\x00"s},
        {"plain pixels 7",
         [&](std::FILE* f) { ppm_write_row_wide(f, seven.data(), 7, 65535, 1); },
         six + "\n" + seven_line + "\n"},
        {"pnm graymap takes blue",
         [&](std::FILE* f) { pnm_write_row_wide(f, pixels.data(), 2, 65535, pgm_raw_format, 0); },
         "\x03\x04\x01\x00"s},
        {"pnm bitmap: blue 256 is white, blue 0 black",
         [&](std::FILE* f) {
             // Blue 256 has a low byte of 0, so a writer that narrowed it to 8 bits before testing
             // for zero would turn white into black. Black is a 1 bit and the first pixel takes
             // the top bit: white, black, white gives 010 and five padding zeros, 0x40.
             const WidePixel row[3] = {{0, 0, 256}, {5, 5, 0}, {0, 0, 1}};
             pnm_write_row_wide(f, row, 3, 65535, pbm_raw_format, 0);
         },
         "\x40"},
        {"pnm plain bitmap of no columns",
         [&](std::FILE* f) { pnm_write_row_wide(f, pixels.data(), 0, 1, pbm_raw_format, 1); },
         "\n"},
        {"rows of no columns",
         [&](std::FILE* f) {
             // None of the three calls may write a byte, not even a line end for the plain row,
             // and a negative count is taken as an empty row. The plain bitmap in the row above
             // differs: without columns it still ends its line.
             pgm_write_row_wide(f, grays.data(), 0, 65535, 1);
             ppm_write_row_wide(f, pixels.data(), -2, 65535, 0);
             pnm_write_row_wide(f, pixels.data(), 0, 65535, pgm_raw_format, 0);
         },
         ""},
    };
    for (const WideWriteCase& c : cases) {
        OutputStream out;
        c.write(out.file());
        std::string have = out.bytes();
        EXPECT_EQ(have, c.want) << c.name << ": have \"" << escaped(have) << "\", want \""
                                << escaped(c.want) << "\"";
    }
}

// At maxval 255 or below, the wide any-kind writer gives the 8-bit one's
// bytes, for every kind and form.
TEST(Wide, SameBytesAsEightBitCallsAtSmallMaxvals)
{
    // The seed is fixed so that a failing combination comes back on the next run.
    std::mt19937 random(99);
    for (AnymapFormat format : {pbm_raw_format, pgm_raw_format, ppm_raw_format})
        for (int plain : {0, 1})
            for (Sample maxval : {Sample(255), Sample(1), Sample(0)})
                for (int cols : {0, 1, 7, 17, 18, 71, 6000}) {
                    std::vector<Pixel> narrow;
                    std::vector<WidePixel> wide;
                    for (int i = 0; i < cols; ++i) {
                        // Samples run over all 8 bits even where maxval is 1 or 0, so the two
                        // writers must also agree on values above it. Blue is forced to 0 about
                        // one time in three because black in a bitmap hangs on blue alone; without
                        // that nearly every bitmap pixel would be white.
                        Pixel p{Sample(random()), Sample(random()), Sample(random() % 3 ? random() : 0)};
                        narrow.push_back(p);
                        wide.push_back(WidePixel{p.red, p.green, p.blue});
                    }
                    OutputStream a, b;
                    pnm_write_header(a.file(), cols, 1, maxval, format, plain);
                    pnm_write_row(a.file(), narrow.data(), cols, maxval, format, plain);
                    pnm_write_header_wide(b.file(), cols, 1, maxval, format, plain);
                    pnm_write_row_wide(b.file(), wide.data(), cols, maxval, format, plain);
                    EXPECT_EQ(a.bytes(), b.bytes()) << "format 0x" << std::hex << format
                                                    << std::dec << " plain " << plain
                                                    << " maxval " << int(maxval) << " cols " << cols;
                }
}

// Raw bitmap rows of the wide any-kind calls, one after another in one
// stream, at widths that fill or cross a block of 8192 or 32768 pixels: the
// bytes of the 8-bit calls, read back pixel for pixel with nothing left over.
TEST(Wide, RawBitmapRowsInOneStream)
{
    std::mt19937 random(2027);
    // Several rows show whether the padding of one ends where the next begins: 9 pixels take two
    // bytes with seven bits unused, and the next row starts on a fresh byte.
    const int rows = 3;
    for (int width : {1, 9, 8191, 8192, 8193, 32767, 32768, 32769, 70001}) {
        std::vector<WidePixel> wide;
        std::vector<Pixel> narrow;
        for (int i = 0; i < width * rows; ++i) {
            // Red and green are random although a bitmap must ignore them, and a white pixel's
            // blue is drawn from 1 to 65535, so values with a low byte of 0, such as 256, can
            // occur. The 8-bit row carries only the black and white pattern, with 1 for white.
            const bool black = random() % 3 == 0;
            wide.push_back(WidePixel{WideSample(random()), WideSample(random()),
                                     black ? WideSample(0) : WideSample(1 + random() % 65535)});
            narrow.push_back(Pixel{0, 0, black ? Sample(0) : Sample(1)});
        }
        OutputStream eight_bit, wide_out;
        for (int row = 0; row < rows; ++row) {
            pnm_write_row(eight_bit.file(), narrow.data() + row * width, width, 1,
                          pbm_raw_format, 0);
            // The two writers get different maxvals, 1 and 65535. A bitmap pixel depends only on
            // whether blue is zero, so the bytes must match all the same.
            pnm_write_row_wide(wide_out.file(), wide.data() + row * width, width, 65535,
                               pbm_raw_format, 0);
        }
        const std::string bytes = wide_out.bytes();
        EXPECT_TRUE(bytes == eight_bit.bytes())
            << "width " << width << ": " << bytes.size() << " bytes, want "
            << eight_bit.bytes().size() << " as the 8-bit writer's";

        InputStream in = input_stream(bytes);
        // The 7s are a mark: the reader has to store 0 in red and green, so a pixel it passes over
        // is found by its 7s.
        std::vector<WidePixel> back(std::size_t(width), WidePixel{7, 7, 7});
        // Index, counted over all the rows, of the first pixel read back wrong, or -1 for none.
        // The loops stop there, so a bad width gives one message and not thousands.
        int wrong = -1;
        for (int row = 0; row < rows && wrong < 0; ++row) {
            pnm_read_row_wide(in.get(), back.data(), width, 65535, pbm_raw_format);
            for (int col = 0; col < width && wrong < 0; ++col) {
                const WidePixel& p = back[std::size_t(col)];
                // White comes back as 1, neither the blue that was written nor the 65535 passed as
                // maxval.
                const WideSample white = wide[std::size_t(row * width + col)].blue ? 1 : 0;
                if (p.red != 0 || p.green != 0 || p.blue != white)
                    wrong = row * width + col;
            }
        }
        EXPECT_EQ(wrong, -1) << "width " << width << ": first wrong pixel read at "
                             << wrong;
        // Bytes left here would mean that writer and reader disagree on the length of a row.
        EXPECT_EQ(rest_of(in.get()), "") << "width " << width;
    }
}

// What a read gave or must give, in a form that compares in one step: the defaulted operator==
// covers the size, maxval, format, samples and unread rest of the stream, and would take in a
// field added later. -1 marks a number that was not set, and format stays so wherever the graymap
// or pixmap calls are used.
struct WideImage {
    int cols = -1, rows = -1, maxval = -1;
    AnymapFormat format = -1;
    std::vector<int> values;
    std::string left;
    bool operator==(const WideImage&) const = default;
};

// Cuts the samples at 24 to keep messages short. The comparison uses all of them, so two images
// that print alike here may still differ further on.
static std::string show(const WideImage& w)
{
    std::string text = std::to_string(w.cols) + "x" + std::to_string(w.rows) + " maxval " +
                       std::to_string(w.maxval) + " format " + std::to_string(w.format) + " {";
    for (std::size_t i = 0; i < w.values.size() && i < 24; ++i) {
        if (i)
            text += ",";
        text += std::to_string(w.values[i]);
    }
    return text + (w.values.size() > 24 ? ",...}" : "}") + " left \"" + escaped(w.left) + "\"";
}

enum class WideLayer { Pgm, Ppm, Pnm };

// Writes a random image with the layer's wide image writer and reads it back
// with its wide image reader; `want` is what the read must give.
static WideImage round_trip(WideLayer layer, AnymapFormat code, int cols, int rows,
                            WideSample maxval, int plain, std::mt19937& random, WideImage& want)
{
    // The graymap and pixmap layers fix the kind themselves and ignore code; the any-kind layer
    // derives it from code.
    AnymapKind kind = layer == WideLayer::Pgm   ? AnymapKind::Graymap
                      : layer == WideLayer::Ppm ? AnymapKind::Pixmap
                                                : pnm_kind_of(code);
    // Raw samples hold the maxval's width; plain ones any 16 bits.
    unsigned top = maxval > 255 || plain ? 65536u : 256u;
    std::vector<WidePixel> pixels;
    std::vector<WideSample> grays;
    want = WideImage{cols, rows, maxval, -1, {}, ""};
    for (int i = 0; i < cols * rows; ++i) {
        // Samples may lie above the maxval and must come back unclipped: at maxval 1000 top is
        // 65536, so 60000 can be written and has to be read as 60000. Blue is forced to 0 about
        // one time in four to give bitmaps black pixels.
        WidePixel p{WideSample(random() % top), WideSample(random() % top),
                    WideSample(random() % 4 ? random() % top : 0)};
        pixels.push_back(p);
        grays.push_back(p.blue);
        // Only pixmaps keep red and green. The any-kind reader gives lower kinds as {0, 0, blue}:
        // a blue of 300 is wanted back as 0, 0, 300 from a graymap and as 0, 0, 1 from a bitmap.
        if (layer == WideLayer::Ppm)
            want.values.insert(want.values.end(), {p.red, p.green, p.blue});
        else if (layer == WideLayer::Pgm)
            want.values.push_back(p.blue);
        else if (kind == AnymapKind::Pixmap)
            want.values.insert(want.values.end(), {p.red, p.green, p.blue});
        else if (kind == AnymapKind::Graymap)
            want.values.insert(want.values.end(), {0, 0, p.blue});
        else
            want.values.insert(want.values.end(), {0, 0, p.blue == 0 ? 0 : 1});
    }
    // The row pointers are taken only after both sample vectors are complete, because push_back
    // may move a vector's storage. Growing either one from here on could leave the pointers
    // dangling.
    std::vector<WidePixel*> pixel_rows;
    std::vector<WideSample*> gray_rows;
    for (int row = 0; row < rows; ++row) {
        pixel_rows.push_back(pixels.data() + std::ptrdiff_t(row) * cols);
        gray_rows.push_back(grays.data() + std::ptrdiff_t(row) * cols);
    }
    OutputStream out;
    if (layer == WideLayer::Pgm)
        pgm_write_image_wide(out.file(), gray_rows.data(), cols, rows, maxval, plain);
    else if (layer == WideLayer::Ppm)
        ppm_write_image_wide(out.file(), pixel_rows.data(), cols, rows, maxval, plain);
    else
        pnm_write_image_wide(out.file(), pixel_rows.data(), cols, rows, maxval, code, plain);
    if (layer == WideLayer::Pnm) {
        // A kind's number is that of its plain format and the raw one lies 3 higher, as P5 does
        // above P2. The form follows the plain flag alone, so a code that names a plain format is
        // still wanted back as raw when plain is 0.
        want.format = int(kind) + (plain ? 0 : 3);
        if (kind == AnymapKind::Bitmap) {
            // A bitmap header holds no maxval, so the reader reports 1 whatever the writer was
            // given.
            want.maxval = 1;
            // The plain bitmap reader stops right after the last digit and leaves the line end
            // unread. Plain graymaps and pixmaps leave nothing, since the end of a number shows
            // only once the character after it has been read.
            if (plain && rows > 0)
                want.left = "\n";
        }
    }

    InputStream in = input_stream(out.bytes());
    WideImage have;
    // The readers store maxval through a WideSample pointer, while the field in WideImage is an
    // int so that it can hold -1.
    WideSample maxval_read = 0;
    if (layer == WideLayer::Pgm) {
        WideSample** image = pgm_read_image_wide(in.get(), &have.cols, &have.rows, &maxval_read);
        for (int row = 0; row < have.rows; ++row)
            have.values.insert(have.values.end(), image[row], image[row] + have.cols);
        // The reader allocates the image and the caller frees it, even at 0 by 0, where the loop
        // above does not run.
        tool_free_array_of(image);
    } else {
        WidePixel** image =
            layer == WideLayer::Ppm
                ? ppm_read_image_wide(in.get(), &have.cols, &have.rows, &maxval_read)
                : pnm_read_image_wide(in.get(), &have.cols, &have.rows, &maxval_read,
                                      &have.format);
        for (int row = 0; row < have.rows; ++row)
            for (int col = 0; col < have.cols; ++col) {
                const WidePixel& p = image[row][col];
                have.values.insert(have.values.end(), {p.red, p.green, p.blue});
            }
        tool_free_array_of(image);
    }
    have.maxval = maxval_read;
    have.left = rest_of(in.get());
    return have;
}

TEST(Wide, EveryKindAndFormReadsBack)
{
    struct Target {
        WideLayer layer;
        AnymapFormat code;
        const char* name;
    };
    // The pgm and ppm entries carry code 0, which round_trip does not look at for those layers.
    // The pnm entries mix raw and plain codes, since only the kind in them should matter.
    const Target targets[] = {
        {WideLayer::Pgm, 0, "pgm"},
        {WideLayer::Ppm, 0, "ppm"},
        {WideLayer::Pnm, pbm_raw_format, "pnm bitmap"},
        {WideLayer::Pnm, pgm_plain_format, "pnm graymap"},
        {WideLayer::Pnm, ppm_raw_format, "pnm pixmap"},
    };
    // 255 and 256 lie on the two sides of the step from one byte to two; 0 and 1 are the smallest
    // maxvals and stay at one byte.
    const WideSample maxvals[] = {65535, 256, 255, 1000, 0, 1};
    // 0 by 0 leaves the header alone, 18 columns cross the line break of a plain graymap, and 4097
    // columns make a raw two-byte gray row of 8194 bytes.
    const int shapes[][2] = {{0, 0}, {1, 1}, {7, 2}, {18, 2}, {71, 1}, {4097, 2}};
    // One generator runs through all the combinations, so an image depends on those before it: a
    // new entry in a table changes the samples of the ones that follow.
    std::mt19937 random(31337);
    for (const Target& t : targets)
        for (WideSample maxval : maxvals)
            for (const auto& shape : shapes)
                for (int plain : {0, 1}) {
                    WideImage want;
                    WideImage have = round_trip(t.layer, t.code, shape[0], shape[1], maxval,
                                                plain, random, want);
                    EXPECT_TRUE(have == want)
                        << t.name << " maxval " << maxval << " " << shape[0] << "x" << shape[1]
                        << (plain ? " plain" : " raw") << ": have " << show(have) << ", want "
                        << show(want);
                }
}

// What the wide readers make of files the writers do not write: promotion
// of lower kinds, plain values above 16 bits, and raw two-byte samples.
TEST(Wide, ReadsLowerKindsAndOddValues)
{
    struct Case {
        const char* name;
        std::string bytes;
        WideLayer layer;
        WideImage want;
    };
    // 70000 - 65536 is 4464, and 65536 leaves 0. Raw samples above the maxval are not clipped
    // either: FF FF stays 65535 at maxval 300. The top bits of 0x40 are 0 and 1, so the bitmap
    // reads as white 1 and black 0. The pixmap calls spread the sample of a lower kind over all
    // three colours, while the any-kind calls put it in blue only.
    const Case cases[] = {
        {"plain value keeps its low 16 bits", "P2 2 1 65535\n70000 65536\n", WideLayer::Pgm,
         {2, 1, 65535, -1, {4464, 0}, ""}},
        {"raw maxval 300", "P5 2 1 300\n\x01\x2C\xFF\xFF", WideLayer::Pgm,
         {2, 1, 300, -1, {300, 65535}, ""}},
        {"raw maxval 0 is one byte", "P5 2 1 0\n\x07\x08rest", WideLayer::Pgm,
         {2, 1, 0, -1, {7, 8}, "rest"}},
        {"bitmap as graymap", "P4 2 1\n\x40", WideLayer::Pgm, {2, 1, 1, -1, {1, 0}, ""}},
        {"graymap as pixmap", "P5 1 1 1000\n\x03\xE8", WideLayer::Ppm,
         {1, 1, 1000, -1, {1000, 1000, 1000}, ""}},
        {"bitmap as pixmap", "P1 2 1 01\n", WideLayer::Ppm, {2, 1, 1, -1, {1, 1, 1, 0, 0, 0}, "\n"}},
        {"graymap as any kind", "P5 1 1 65535\n\xAB\xCD", WideLayer::Pnm,
         {1, 1, 65535, pgm_raw_format, {0, 0, 0xABCD}, ""}},
        {"bitmap as any kind", "P4 2 1\n\x40", WideLayer::Pnm,
         {2, 1, 1, pbm_raw_format, {0, 0, 1, 0, 0, 0}, ""}},
        {"plain pixmap as any kind", "P3 1 1 65535\n65535 0 256\n", WideLayer::Pnm,
         {1, 1, 65535, ppm_plain_format, {65535, 0, 256}, ""}},
    };
    for (const Case& c : cases) {
        InputStream in = input_stream(c.bytes);
        WideImage have;
        WideSample maxval = 0;
        if (c.layer == WideLayer::Pgm) {
            pgm_read_header_wide(in.get(), &have.cols, &have.rows, &maxval, &have.format);
            // The row can be sized only now that the header has given the columns. The format read
            // with it goes on to the row reader, which needs the file's own kind and form to
            // convert from.
            std::vector<WideSample> row(std::size_t(have.cols));
            pgm_read_row_wide(in.get(), row.data(), have.cols, maxval, have.format);
            have.values.assign(row.begin(), row.end());
            // The expected images state no format for this layer, so the one just used goes back
            // to -1 before the comparison.
            have.format = -1;
        } else {
            if (c.layer == WideLayer::Ppm)
                ppm_read_header_wide(in.get(), &have.cols, &have.rows, &maxval, &have.format);
            else
                pnm_read_header_wide(in.get(), &have.cols, &have.rows, &maxval, &have.format);
            std::vector<WidePixel> row(std::size_t(have.cols));
            if (c.layer == WideLayer::Ppm)
                ppm_read_row_wide(in.get(), row.data(), have.cols, maxval, have.format);
            else
                pnm_read_row_wide(in.get(), row.data(), have.cols, maxval, have.format);
            for (const WidePixel& p : row)
                have.values.insert(have.values.end(), {p.red, p.green, p.blue});
            if (c.layer == WideLayer::Ppm)
                have.format = -1;
        }
        have.maxval = maxval;
        have.left = rest_of(in.get());
        EXPECT_TRUE(have == c.want) << c.name << ": have " << show(have) << ", want "
                                    << show(c.want);
    }
}

TEST(Wide, FailuresEndTheRun)
{
    // A maxval narrowed to 16 bits before the test would turn 65536 into 0, which
    // ReadsLowerKindsAndOddValues accepts, so the test has to see the full number.
    const std::string too_large = "maxval of 65536 is too large - wide samples hold 65535 at most";
    struct Case {
        const char* name;
        const char* layer;
        std::string input;
        std::string message;
    };
    // Two samples of two bytes need four bytes and get three; a two-byte pixel needs six and gets
    // five. Promotion goes upward only: a bitmap may be read as a graymap, but a pixmap may not.
    const Case cases[] = {
        {"graymap maxval 65536", "pgm", "P5 1 1 65536\n\x01\x02", too_large},
        {"pixmap maxval 65536", "ppm", "P3 1 1 65536\n1 2 3\n", too_large},
        {"graymap maxval 65536 as any kind", "pnm", "P2 1 1 65536\n1\n", too_large},
        {"maxval 99999999", "pnm", "P6 1 1 99999999\n",
         "maxval of 99999999 is too large - wide samples hold 65535 at most"},
        {"two-byte samples cut short", "pgm", "P5 2 1 256\n\x01\x02\x03", "EOF / read error"},
        {"two-byte pixel cut short", "pnm", "P6 1 1 65535\n\x01\x02\x03\x04\x05",
         "EOF / read error"},
        {"pixmap as graymap", "pgm", "P6 1 1 65535\n", "bad magic number - not a pgm or pbm file"},
        {"P7", "ppm", "P7 1 1 255\n", "bad magic number - not a ppm, pgm, or pbm file"},
    };
    for (const Case& c : cases) {
        HarnessRun run = run_harness({"harness", "read-wide", c.layer}, c.input);
        std::string want_err = "harness: " + c.message + "\n";
        // The output has to be empty too, so the mode may not write a header or part of a row
        // before the failure is known.
        EXPECT_TRUE(run.status == 1 && run.out.empty() && run.err == want_err)
            << c.name << " (" << c.layer << "): have " << describe(run)
            << ", want status 1, out \"\", err \"" << escaped(want_err) << "\"";
    }
    // The success path of the same mode, so a failing run above is not a
    // harness that always fails.
    HarnessRun good = run_harness({"harness", "read-wide", "pnm"}, "P5 1 1 65535\n\x12\x34");
    // 65535 is the largest maxval accepted, one below the failing rows. The harness writes back
    // the image it read, so the samples return unchanged while the blanks of the header become
    // line ends.
    EXPECT_TRUE(good.status == 0 && good.out == "P5\n1 1\n65535\n\x12\x34" && good.err.empty())
        << "maxval 65535: have " << describe(good);
}
