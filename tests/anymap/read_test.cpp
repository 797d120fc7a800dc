// Tests of the readers: every kind and form written and read back, what the
// readers tolerate (comments, whitespace, packed plain bits, line ends),
// promotion between kinds, and every way a read fails.
#include "anymap/pnm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_harness.h"
#include "streams.h"

using namespace std::string_literals;

// Checks the anymap readers from two sides. Reads that should succeed run in this process on
// streams made from byte strings, and their sizes, values and unread bytes are gathered in a
// ReadResult and compared as a whole. Reads that should fail end the process, so they run in the
// harness program, whose status, output and messages are compared. A Layer selects the family of
// calls under test; the same file gives differently shaped values through each, for instance a
// gray value three times from Ppm but only in blue from Pnm.
enum class Layer { Pbm, Pgm, Ppm, Pnm };

// The switch has no default, so a compiler can warn when a new layer lacks a name. The last return
// serves values outside the enum.
static const char* layer_name(Layer layer)
{
    switch (layer) {
    case Layer::Pbm: return "pbm";
    case Layer::Pgm: return "pgm";
    case Layer::Ppm: return "ppm";
    case Layer::Pnm: return "pnm";
    }
    return "?";
}

// What a piecewise read (one header call, one row call per row) gave.
// Bitmap and graymap rows give one value per column, pixel rows three.
struct ReadResult {
    // The value -1 stands for something the reader did not report. Bitmap calls give no maxval,
    // and the whole-image readers of the first three layers give no format, so expected results
    // keep -1 there.
    int cols = -1, rows = -1, maxval = -1;
    AnymapFormat format = -1;
    std::vector<int> values;
    std::string left;  // what the reader left unread in the stream
};

// Prints the format in hexadecimal and then returns to decimal, without which the values after it
// would come out in hexadecimal too.
static std::string show(const ReadResult& r)
{
    std::ostringstream text;
    text << r.cols << "x" << r.rows << " maxval " << r.maxval << " format 0x" << std::hex
         << r.format << std::dec << " values {";
    for (std::size_t i = 0; i < r.values.size(); ++i)
        text << (i ? "," : "") << r.values[i];
    text << "} left \"" << escaped(r.left) << "\"";
    return text.str();
}

// Comparing the unread bytes as well catches a reader that takes too much or too little of the
// stream while still giving the right values.
static bool same(const ReadResult& a, const ReadResult& b)
{
    return a.cols == b.cols && a.rows == b.rows && a.maxval == b.maxval &&
           a.format == b.format && a.values == b.values && a.left == b.left;
}

// The format from the header goes into each row call, because a layer also reads the kinds below
// its own and the row bytes do not say which kind they are. The maxval goes along too, since a
// bitmap read as a graymap needs it for white.
static ReadResult read_piecewise(Layer layer, const std::string& bytes)
{
    InputStream in = input_stream(bytes);
    std::FILE* file = in.get();
    ReadResult r;
    Sample maxval = 0;
    switch (layer) {
    case Layer::Pbm:
        pbm_read_header(file, &r.cols, &r.rows, &r.format);
        break;
    case Layer::Pgm:
        pgm_read_header(file, &r.cols, &r.rows, &maxval, &r.format);
        break;
    case Layer::Ppm:
        ppm_read_header(file, &r.cols, &r.rows, &maxval, &r.format);
        break;
    case Layer::Pnm:
        pnm_read_header(file, &r.cols, &r.rows, &maxval, &r.format);
        break;
    }
    // The reader fills a Sample, while the result holds an int so that -1 stays distinct from
    // every real maxval.
    if (layer != Layer::Pbm)
        r.maxval = maxval;
    // No rows, no buffer: a header may give the largest width with height 0.
    std::size_t width = r.rows > 0 ? std::size_t(std::max(r.cols, 0)) : 0;
    // One buffer of each kind serves all rows, and a row call has to set every column, or values
    // of the row before would show up in the result.
    std::vector<Sample> samples(width);
    std::vector<Pixel> pixels(width);
    for (int row = 0; row < r.rows; ++row) {
        if (layer == Layer::Pbm || layer == Layer::Pgm) {
            if (layer == Layer::Pbm)
                pbm_read_row(file, samples.data(), r.cols, r.format);
            else
                pgm_read_row(file, samples.data(), r.cols, maxval, r.format);
            r.values.insert(r.values.end(), samples.begin(), samples.end());
        } else {
            if (layer == Layer::Ppm)
                ppm_read_row(file, pixels.data(), r.cols, maxval, r.format);
            else
                pnm_read_row(file, pixels.data(), r.cols, maxval, r.format);
            for (const Pixel& p : pixels)
                r.values.insert(r.values.end(), {p.red, p.green, p.blue});
        }
    }
    // Taken after the last row, so it shows exactly where the reader stopped.
    r.left = rest_of(file);
    return r;
}

// The expected result is written by position: width, height, maxval, format, values, unread bytes.
struct ToleranceCase {
    const char* name;
    Layer layer;
    std::string bytes;
    ReadResult want;
};

TEST(Readers, Tolerances)
{
    constexpr int P1 = pbm_plain_format, P2 = pgm_plain_format, P3 = ppm_plain_format;
    constexpr int P4 = pbm_raw_format, P5 = pgm_raw_format, P6 = ppm_raw_format;
    // A plain number takes one byte after its digits, which is why a single newline remains in the
    // whitespace case, and a raw header ends at one such byte, so in CR LF the LF becomes the
    // first sample, 10. The magic number is exactly two bytes, so P23 is P2 with width 3. Plain
    // values keep their low byte: 300 becomes 300 - 256 = 44. Ten raw bits take two bytes, and
    // 0x80 0x7F gives 1, eight zeros and 1, with six bits ignored. Inputs with a zero byte need
    // the s suffix to keep their length.
    const ToleranceCase cases[] = {
        {"hand-made plain graymap", Layer::Pgm,
         "P2\n# made by hand\n3 2\n# depth\n255\n0 128 255\n1 2 3\n",
         {3, 2, 255, P2, {0, 128, 255, 1, 2, 3}, ""}},
        {"nothing between magic and width", Layer::Pgm, "P23 1\n255\n7 8 9\n",
         {3, 1, 255, P2, {7, 8, 9}, ""}},
        {"whitespace runs of every kind", Layer::Pgm, "P2\t\r\n 2\t\t1 \r255\n\n1\t\t\r\n2 \n",
         {2, 1, 255, P2, {1, 2}, "\n"}},
        {"comment ending a raw header", Layer::Pgm, "P5\n2 1\n255# note\n\x01\x02",
         {2, 1, 255, P5, {1, 2}, ""}},
        {"carriage return ends a raw header", Layer::Pgm, "P5\n2 1\n255\r\n\x07",
         {2, 1, 255, P5, {10, 7}, ""}},
        {"comment ended by a carriage return", Layer::Pgm, "P2 #c\r1 1 255 9\n",
         {1, 1, 255, P2, {9}, ""}},
        {"comment between plain values", Layer::Pgm, "P2\n2 1\n255\n12# c\n34\n",
         {2, 1, 255, P2, {12, 34}, ""}},
        {"plain value keeps its low byte", Layer::Pgm, "P2 2 1 1\n300 256\n",
         {2, 1, 1, P2, {44, 0}, ""}},
        {"raw values above maxval", Layer::Pgm, "P5 2 1 1\n\xC8\xFF",
         {2, 1, 1, P5, {200, 255}, ""}},
        {"maxval 255", Layer::Pgm, "P5 1 1 255\n\x05", {1, 1, 255, P5, {5}, ""}},
        {"maxval 0", Layer::Pgm, "P5 1 1 0\n\x05", {1, 1, 0, P5, {5}, ""}},
        {"plain bits packed", Layer::Pbm, "P1\n4 1\n0110\n", {4, 1, -1, P1, {0, 1, 1, 0}, "\n"}},
        {"plain bits spaced", Layer::Pbm, "P1\n4 1\n0 1 1 0\n",
         {4, 1, -1, P1, {0, 1, 1, 0}, "\n"}},
        {"plain bits on two lines", Layer::Pbm, "P1\n4 1\n01\n10\n",
         {4, 1, -1, P1, {0, 1, 1, 0}, "\n"}},
        {"plain bits around a comment, no end", Layer::Pbm, "P1 4 1 01#x\n10",
         {4, 1, -1, P1, {0, 1, 1, 0}, ""}},
        {"raw bitmap rows start on a new byte", Layer::Pbm, "P4\n10 2\n\x80\x7F\x40\xFF",
         {10, 2, -1, P4, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1}, ""}},
        {"raw bitmap leaves what follows", Layer::Pbm, "P4 10 1\n\xFF\xC0rest",
         {10, 1, -1, P4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "rest"}},
        {"plain bitmap as graymap", Layer::Pgm, "P1\n2 1\n01\n", {2, 1, 1, P1, {1, 0}, "\n"}},
        {"raw bitmap as graymap", Layer::Pgm, "P4\n2 1\n\x40", {2, 1, 1, P4, {1, 0}, ""}},
        {"bitmap as pixmap", Layer::Ppm, "P1\n2 1\n01\n",
         {2, 1, 1, P1, {1, 1, 1, 0, 0, 0}, "\n"}},
        {"bitmap as any kind", Layer::Pnm, "P4\n2 1\n\x40",
         {2, 1, 1, P4, {0, 0, 1, 0, 0, 0}, ""}},
        {"graymap as pixmap", Layer::Ppm, "P5 2 1 255\n\x64\x00"s,
         {2, 1, 255, P5, {100, 100, 100, 0, 0, 0}, ""}},
        {"graymap as any kind", Layer::Pnm, "P5 2 1 255\n\x64\x00"s,
         {2, 1, 255, P5, {0, 0, 100, 0, 0, 0}, ""}},
        {"plain graymap as any kind", Layer::Pnm, "P2 1 1 255 77\n",
         {1, 1, 255, P2, {0, 0, 77}, ""}},
        {"plain pixmap", Layer::Ppm, "P3 2 1 255\n1 2 3  4\n5 6\n",
         {2, 1, 255, P3, {1, 2, 3, 4, 5, 6}, ""}},
        {"raw pixmap leaves what follows", Layer::Pnm, "P6\n1 1\n255\n\x01\x02\x03rest",
         {1, 1, 255, P6, {1, 2, 3}, "rest"}},
        {"graymap maxval through the pixmap layer", Layer::Ppm, "P2 1 1 7 7\n",
         {1, 1, 7, P2, {7, 7, 7}, ""}},
        {"width 0", Layer::Pgm, "P5\n0 2\n255\nX", {0, 2, 255, P5, {}, "X"}},
        {"height 0", Layer::Ppm, "P6 3 0 255\nXYZ", {3, 0, 255, P6, {}, "XYZ"}},
        {"largest width", Layer::Pbm, "P4 2147483647 0\n", {2147483647, 0, -1, P4, {}, ""}},
    };
    for (const ToleranceCase& c : cases) {
        ReadResult have = read_piecewise(c.layer, c.bytes);
        // A failed expectation lets the loop go on, so one run reports every case that differs.
        EXPECT_TRUE(same(have, c.want))
            << c.name << " (" << layer_name(c.layer) << "): have " << show(have) << ", want "
            << show(c.want);
    }
}

// Moves the values of an image from a whole-image reader into r, and
// releases the image as its callers must.
static void take_image(ReadResult& r, Sample** image)
{
    // The sizes come from r, so the reader must have stored them there before this runs. With no
    // rows the loop does nothing and the image is still released.
    for (int row = 0; row < r.rows; ++row)
        r.values.insert(r.values.end(), image[row], image[row] + r.cols);
    tool_free_array_of(image);
}

// Lists red, green and blue for each pixel, the same order as read_piecewise, so that both fit one
// kind of expected result.
static void take_image(ReadResult& r, Pixel** image)
{
    for (int row = 0; row < r.rows; ++row)
        for (int col = 0; col < r.cols; ++col) {
            const Pixel& p = image[row][col];
            r.values.insert(r.values.end(), {p.red, p.green, p.blue});
        }
    tool_free_array_of(image);
}

// A pixel of the image that is written, and what reading it back must give.
struct Written {
    Pixel pixel;
    // For the bitmap and graymap layers only blue is compared, since their rows hold one value per
    // column.
    Pixel back;
};

// Writes an image of random values with the layer's image writer and reads
// it back with the layer's image reader.
static ReadResult round_trip(Layer layer, AnymapFormat code, int cols, int rows, Sample maxval,
                      int force_plain, std::mt19937& random, ReadResult& want)
{
    // The first three layers fix the kind themselves and ignore code; the any-kind layer takes it
    // from code.
    AnymapKind kind = layer == Layer::Pbm   ? AnymapKind::Bitmap
                      : layer == Layer::Pgm ? AnymapKind::Graymap
                      : layer == Layer::Ppm ? AnymapKind::Pixmap
                                            : pnm_kind_of(code);
    std::vector<Written> cells;
    for (int i = 0; i < cols * rows; ++i) {
        auto byte = [&] { return Sample(random() % 256); };
        // A braced list is evaluated from left to right, so the three random values always fall to
        // the same channels.
        Pixel p{byte(), byte(), byte()};
        if (random() % 4 == 0)
            p.blue = 0;  // so bitmaps get black as well as white
        // Pixmaps come back unchanged, even with values above maxval, because neither the writers
        // nor the readers are expected to clamp them.
        Pixel back = p;
        // The two layers treat black in opposite ways. The bitmap layer takes any nonzero value as
        // black and reads it back as 1, while the any-kind layer takes blue 0 as black and reads
        // white back as 1. A blue of 77 is therefore 1 in both, but black in the first and white
        // in the second.
        if (kind == AnymapKind::Bitmap)
            back = layer == Layer::Pnm ? Pixel{0, 0, Sample(p.blue == 0 ? 0 : 1)}
                                       : Pixel{0, 0, Sample(p.blue != 0)};
        else if (kind == AnymapKind::Graymap)
            back = Pixel{0, 0, p.blue};
        cells.push_back({p, back});
    }

    OutputStream out;
    std::vector<Sample> samples;
    std::vector<Pixel> pixels;
    for (const Written& w : cells) {
        // The one-channel writers get the blue values, so all layers are fed from the same cells.
        samples.push_back(w.pixel.blue);
        pixels.push_back(w.pixel);
    }
    std::size_t width = std::size_t(cols);
    std::vector<Sample*> sample_rows;
    std::vector<Pixel*> pixel_rows;
    // The row pointers are made after both vectors are full, because a push_back after this could
    // move the values away from under them.
    for (int row = 0; row < rows; ++row) {
        sample_rows.push_back(samples.data() + std::size_t(row) * width);
        pixel_rows.push_back(pixels.data() + std::size_t(row) * width);
    }
    switch (layer) {
    case Layer::Pbm:
        pbm_write_image(out.file(), sample_rows.data(), cols, rows, force_plain);
        break;
    case Layer::Pgm:
        pgm_write_image(out.file(), sample_rows.data(), cols, rows, maxval, force_plain);
        break;
    case Layer::Ppm:
        ppm_write_image(out.file(), pixel_rows.data(), cols, rows, maxval, force_plain);
        break;
    case Layer::Pnm:
        pnm_write_image(out.file(), pixel_rows.data(), cols, rows, maxval, code, force_plain);
        break;
    }

    int kind_code = int(kind);
    want = ReadResult{cols, rows, -1, -1, {}, ""};
    // The bitmap layer reports no maxval, so -1 stays. A bitmap through the any-kind layer reports
    // 1, whatever maxval the writer was given.
    if (kind != AnymapKind::Bitmap || layer == Layer::Pnm)
        want.maxval = kind == AnymapKind::Bitmap ? 1 : maxval;
    // The raw code of a kind is its plain code plus 3, as P4 is to P1. Which form is written
    // follows from force_plain alone, not from the form that code names.
    if (layer == Layer::Pnm)
        want.format = force_plain ? kind_code : kind_code + 3;
    // A plain bit is one character, so the newline that ends the last row
    // is not read; rows of no bits are newlines that nothing reads.
    if (kind == AnymapKind::Bitmap && force_plain && rows > 0)
        want.left = std::string(cols == 0 ? std::size_t(rows) : 1, '\n');
    // The values take the shape the layer's reader gives: one per column from the first two
    // layers, three per pixel from the others.
    for (const Written& w : cells) {
        if (layer == Layer::Pbm || layer == Layer::Pgm)
            want.values.push_back(w.back.blue);
        else
            want.values.insert(want.values.end(), {w.back.red, w.back.green, w.back.blue});
    }

    InputStream in = input_stream(out.bytes());
    ReadResult have;
    Sample maxval_read = 0;
    switch (layer) {
    case Layer::Pbm:
        // The reader is an argument of this call, so it has stored the width and height in have
        // before take_image starts to use them. The same holds for the three cases below.
        take_image(have, pbm_read_image(in.get(), &have.cols, &have.rows));
        break;
    case Layer::Pgm:
        take_image(have, pgm_read_image(in.get(), &have.cols, &have.rows, &maxval_read));
        have.maxval = maxval_read;
        break;
    case Layer::Ppm:
        take_image(have, ppm_read_image(in.get(), &have.cols, &have.rows, &maxval_read));
        have.maxval = maxval_read;
        break;
    case Layer::Pnm:
        take_image(have, pnm_read_image(in.get(), &have.cols, &have.rows, &maxval_read,
                                        &have.format));
        have.maxval = maxval_read;
        break;
    }
    have.left = rest_of(in.get());
    return have;
}

TEST(Readers, EveryKindAndFormReadsBack)
{
    struct Shape {
        int cols, rows;
    };
    // Widths around a byte of bits, around a plain line, and across the
    // raw bitmap's internal chunk of 4096 pixels.
    const Shape shapes[] = {{0, 0}, {0, 3}, {5, 0}, {1, 1}, {7, 2},   {8, 3},
                            {9, 2}, {17, 2}, {18, 1}, {71, 3}, {4097, 2}};
    // Apart from 255 these are the smallest values and one in between. Samples still range up to
    // 255, so the smaller ones also test values above maxval.
    const Sample maxvals[] = {255, 1, 0, 100};
    struct Target {
        Layer layer;
        AnymapFormat code;
    };
    // The code is 0 where the layer ignores it. Plain and raw codes both appear for the any-kind
    // layer, and each runs with and without force_plain.
    const Target targets[] = {
        {Layer::Pbm, 0},
        {Layer::Pgm, 0},
        {Layer::Ppm, 0},
        {Layer::Pnm, pbm_plain_format},
        {Layer::Pnm, pgm_raw_format},
        {Layer::Pnm, ppm_plain_format},
        {Layer::Pnm, ppm_raw_format},
    };
    // A fixed seed makes failures repeatable. One generator runs through all the cases, so adding
    // or moving a case changes the values of those after it.
    std::mt19937 random(2024);
    int index = 0;
    for (const Target& target : targets)
        for (const Shape& shape : shapes)
            for (int force_plain : {0, 1}) {
                // The index advances once per run, and the plain flag alternates with it, so raw
                // runs get 255 or 0 and plain runs 1 or 100. Changing the number of maxvals or
                // forms changes this pairing.
                Sample maxval = maxvals[index++ % 4];
                ReadResult want;
                ReadResult have = round_trip(target.layer, target.code, shape.cols, shape.rows,
                                             maxval, force_plain, random, want);
                // The dumps are cut at 300 characters because the widest image has 4097 * 2
                // pixels.
                EXPECT_TRUE(same(have, want))
                    << layer_name(target.layer) << " code 0x" << std::hex << target.code
                    << std::dec << " " << shape.cols << "x" << shape.rows << " maxval "
                    << int(maxval) << (force_plain ? " plain" : " raw") << ": have "
                    << show(have).substr(0, 300) << ", want " << show(want).substr(0, 300);
            }
}

// Raw bitmap rows read one after another from a file, by every layer: some
// rows lie inside the stream's buffer, some cross its end, and rows wider
// than 32768 pixels take more than one block. The bytes are random, so the
// unused low bits of each row's last byte are set as often as not and must
// be ignored.
TEST(Readers, RawBitmapRowsInOneStream)
{
    std::mt19937 random(4242);
    std::vector<int> widths;
    // Widths from 1 to 100 meet every remainder modulo 8 many times, so each possible number of
    // unused bits in the last byte occurs.
    for (int width = 1; width <= 100; ++width)
        widths.push_back(width);
    // A width of 32768 takes 4096 bytes a row and 32769 takes 4097, so these stand on both sides
    // of a block's end; 70001 takes 8751 bytes, more than two blocks.
    for (int width : {32767, 32768, 32769, 70001})
        widths.push_back(width);
    // Differs from both 1 and 255, so a reader that used a fixed white instead of the caller's
    // maxval would show.
    const Sample maxval = 200;
    for (int width : widths) {
        int row_bytes = (width + 7) / 8;
        // Gives about 20000 bytes in all, so rows meet the end of a buffer at many offsets: 20000
        // rows at width 1, 1538 at width 100. The widest case would get 2 rows and is raised to 3.
        int rows = std::max(3, 20000 / row_bytes);
        std::string body(std::size_t(rows * row_bytes), '\0');
        for (char& byte : body)
            byte = char(random());
        // Decodes a pixel on its own, leftmost in the highest bit, as the measure for all four
        // layers. At width 10, pixel (row 1, column 9) is in byte 1 * 2 + 1 = 3, shifted down by 7
        // - 1 = 6.
        auto black = [&](int row, int col) {
            auto byte = static_cast<unsigned char>(body[std::size_t(row * row_bytes + col / 8)]);
            return ((byte >> (7 - col % 8)) & 1) != 0;
        };
        for (Layer layer : {Layer::Pbm, Layer::Pgm, Layer::Ppm, Layer::Pnm}) {
            // The stream holds rows alone, without a header, so the width and format come only
            // from the arguments of the row calls.
            InputStream in = input_stream(body);
            std::vector<Sample> samples(static_cast<std::size_t>(width));
            std::vector<Pixel> pixels(static_cast<std::size_t>(width));
            // Both stay -1 while everything matches. The first wrong pixel ends the loops, which
            // keeps a broken reader from reporting thousands of differences.
            int wrong_row = -1, wrong_col = -1;
            for (int row = 0; row < rows && wrong_row < 0; ++row) {
                switch (layer) {
                case Layer::Pbm: pbm_read_row(in.get(), samples.data(), width, pbm_raw_format); break;
                case Layer::Pgm:
                    pgm_read_row(in.get(), samples.data(), width, maxval, pbm_raw_format);
                    break;
                case Layer::Ppm:
                    ppm_read_row(in.get(), pixels.data(), width, maxval, pbm_raw_format);
                    break;
                case Layer::Pnm:
                    pnm_read_row(in.get(), pixels.data(), width, maxval, pbm_raw_format);
                    break;
                }
                for (int col = 0; col < width && wrong_row < 0; ++col) {
                    bool b = black(row, col);
                    Sample s = samples[std::size_t(col)];
                    const Pixel& p = pixels[std::size_t(col)];
                    bool right = false;
                    // The bitmap layer gives 1 for black, the others give 0. White is the caller's
                    // maxval in the graymap and pixmap layers, but pnm_bitmap_maxval, in blue
                    // only, in the any-kind layer, which does not use the maxval passed to it
                    // here.
                    switch (layer) {
                    case Layer::Pbm: right = s == (b ? 1 : 0); break;
                    case Layer::Pgm: right = s == (b ? 0 : maxval); break;
                    case Layer::Ppm: {
                        Sample v = b ? 0 : maxval;
                        right = p.red == v && p.green == v && p.blue == v;
                        break;
                    }
                    case Layer::Pnm:
                        right = p.red == 0 && p.green == 0 &&
                                p.blue == (b ? Sample(0) : pnm_bitmap_maxval);
                        break;
                    }
                    if (!right) {
                        wrong_row = row;
                        wrong_col = col;
                    }
                }
            }
            EXPECT_EQ(wrong_row, -1) << layer_name(layer) << " width " << width
                                     << ": first wrong pixel at row " << wrong_row
                                     << ", column " << wrong_col;
            // The rows must use up the stream exactly. After a wrong pixel this usually fails as
            // well, since the rows behind it were not read.
            EXPECT_EQ(rest_of(in.get()), "") << layer_name(layer) << " width " << width;
        }
    }
}

// The layer is text here because it is passed to the harness as a command word. The message leaves
// out the program name in front and the newline at the end, which the test adds.
struct FailureCase {
    const char* name;
    const char* layer;
    std::string input;
    std::string message;
};

// A failing read exits instead of returning, so each case gets a process of its own and the test
// lives to report on all of them.
TEST(Readers, EveryFailureEndsTheRun)
{
    const std::string eof = "EOF / read error";
    const std::string magic_eof = "EOF / read error reading magic number";
    const std::string not_pbm = "bad magic number - not a pbm file";
    const std::string not_pgm = "bad magic number - not a pgm or pbm file";
    const std::string not_any = "bad magic number - not a ppm, pgm, or pbm file";
    const std::string gray_deep = "maxval is too large - try reconfiguring with PGM_BIGGRAYS";
    // A pixmap's message is the graymap's with a second line. The kind of the file decides, not
    // the layer: a P2 file read as a pixmap still gets the shorter one.
    const std::string pixel_deep = gray_deep + "\n    or without PPM_PACKCOLORS";
    const std::string junk = "junk in file where an integer should be";
    const std::string bad_bits = "junk in file where bits should be";
    const std::string too_large = "number in file is too large";
    const std::string no_array = "out of memory allocating an array";
    // A plain number ends at the byte after its digits, so a value that is the last byte of the
    // file counts as cut off. The last two cases carry no pixels: 100000 * 100000 samples, or
    // 2147483647 pixels in a row, exceed what an int can count, and the allocation fails before
    // any row is read. A width of 2147483648 is one above the largest int and fails earlier, as a
    // number.
    const FailureCase cases[] = {
        {"empty file", "pnm", "", magic_eof},
        {"single byte", "pgm", "P", magic_eof},
        {"P5 as pbm", "pbm", "P5 1 1 255\n\x07", not_pbm},
        {"P6 as pbm", "pbm", "P6 1 1 255\n123", not_pbm},
        {"P3 as pgm", "pgm", "P3 1 1 255\n1 2 3\n", not_pgm},
        {"P6 as pgm", "pgm", "P6 1 1 255\n123", not_pgm},
        {"leading space", "ppm", " P6 1 1 255\n123", not_any},
        {"leading comment", "pnm", "# c\nP6 1 1 255\n123", not_any},
        {"P7", "pnm", "P7 1 1 255\n\x07", not_any},
        {"lower-case p", "ppm", "p5 1 1 255\n\x07", not_any},
        {"graymap maxval 256", "pgm", "P5 1 1 256\n\x07", gray_deep},
        {"graymap maxval 256 as pixmap", "ppm", "P2 1 1 256\n7\n", gray_deep},
        {"graymap maxval 65535 as any kind", "pnm", "P5 1 1 65535\n\x07", gray_deep},
        {"pixmap maxval 256", "ppm", "P6 1 1 256\n123", pixel_deep},
        {"pixmap maxval 1000 as any kind", "pnm", "P3 1 1 1000\n1 2 3\n", pixel_deep},
        {"minus sign in header", "pgm", "P2 -1 1 255\n", junk},
        {"letter for a value", "pgm", "P2 1 1 255\nx\n", junk},
        {"plus sign in a pixel", "ppm", "P3 1 1 255\n1 2 +3\n", junk},
        {"form feed is no whitespace", "pnm", "P2 1 1 255\n\f5\n", junk},
        {"vertical tab is no whitespace", "pgm", "P5 1 \v1 255\n\x07", junk},
        {"digit 2 in bits", "pbm", "P1 4 1\n0120\n", bad_bits},
        {"letter in bits as graymap", "pgm", "P1 2 1\n0x\n", bad_bits},
        {"form feed in bits", "pnm", "P1 2 1\n0\f1\n", bad_bits},
        {"cut after magic", "ppm", "P6", eof},
        {"cut in width", "pgm", "P2 3", eof},
        {"cut after maxval digits", "pgm", "P5 1 1 255", eof},
        {"cut in header comment", "pgm", "P5 1 1 #", eof},
        {"cut in whitespace before a value", "pgm", "P2 1 1 255\n  ", eof},
        {"cut in comment before a value", "pgm", "P2 1 1 255\n# no end", eof},
        {"last value is the last byte", "pgm", "P2 1 1 255\n7", eof},
        {"last pixel value is the last byte", "ppm", "P3 1 1 255\n1 2 3", eof},
        {"plain bit missing", "pbm", "P1 3 1\n01", eof},
        {"raw pixmap short by one", "ppm", "P6\n2 1\n255\n12345", eof},
        {"raw pixmap short as any kind", "pnm", "P6\n2 2\n255\n123456", eof},
        {"raw graymap short", "pgm", "P5\n3 1\n255\n12", eof},
        {"raw graymap short as pixmap", "ppm", "P5\n3 1\n255\n12", eof},
        {"raw bitmap short", "pbm", "P4\n10 2\n\x80\x7F\x40", eof},
        {"raw bitmap short as any kind", "pnm", "P4\n9 1\n\x80", eof},
        {"width above 2147483647", "pbm", "P4 2147483648 1\n", too_large},
        {"plain value far too large", "pgm", "P2 1 1 255\n99999999999\n", too_large},
        {"image too big for an int", "pgm", "P5 100000 100000 255\n", no_array},
        {"pixmap row too big for an int", "ppm", "P6 2147483647 1 255\n", no_array},
    };
    for (const FailureCase& c : cases) {
        // The first word is the program name, which comes back at the start of the message. The
        // harness writes only after the whole image is read, so a failed read must leave standard
        // output empty.
        HarnessRun run = run_harness({"harness", "read", c.layer}, c.input);
        std::string want_err = "harness: " + c.message + "\n";
        EXPECT_TRUE(run.status == 1 && run.out.empty() && run.err == want_err)
            << c.name << " (" << c.layer << "): have " << describe(run)
            << ", want status 1, out \"\", err \"" << escaped(want_err) << "\"";
    }
}

TEST(Readers, RowReaderGivenAnotherKindsCode)
{
    struct Case {
        const char* layer;
        const char* code;
    };
    // The codes are the two characters of a magic number, so 0x5035 is P5. Each row names a kind
    // above the layer's own, or no kind at all: 0, -1 and P7.
    const Case cases[] = {{"pbm", "0x5035"}, {"pbm", "0x5032"}, {"pgm", "0x5036"},
                          {"pgm", "0x5033"}, {"ppm", "0"},      {"ppm", "0x5037"},
                          {"pnm", "0x5037"}, {"pnm", "-1"}};
    for (const Case& c : cases) {
        // The input holds three plain values, enough for one pixel of any kind, so running out of
        // data is not what ends a plain read. If the row reader came back, the harness would print
        // a line and exit with 0.
        HarnessRun run = run_harness({"harness", "read-row", c.layer, c.code}, "1 1 1\n");
        EXPECT_TRUE(run.status == 1 && run.out.empty() && run.err == "harness: can't happen\n")
            << c.layer << " " << c.code << ": have " << describe(run)
            << ", want status 1, out \"\", err \"harness: can't happen\\n\"";
    }
}

TEST(Readers, ThroughTheHarness)
{
    // The success path of the process tests, so a failing run above is not
    // just a harness that always fails; and -quiet leaves errors on.
    HarnessRun plain =
        run_harness({"harness", "read", "pgm", "plain"}, "P5 3 1 255\n\x00\x07\xFF"s);
    // The raw samples 0, 7 and 255 come out as decimal text, which shows that the reader, the
    // writer and the plain switch all took part.
    EXPECT_TRUE(plain.status == 0 && plain.out == "P2\n3 1\n255\n0 7 255\n" && plain.err.empty())
        << "P5 to P2: have " << describe(plain);
    // Start-up takes -quiet out of the words, so the mode is still found. Two of the pixel's three
    // bytes are there, which forces the error.
    HarnessRun quiet = run_harness({"harness", "-quiet", "read", "pnm"}, "P6 1 1 255\n12");
    EXPECT_TRUE(quiet.status == 1 && quiet.out.empty() &&
                quiet.err == "harness: EOF / read error\n")
        << "error after -quiet: have " << describe(quiet);
}

