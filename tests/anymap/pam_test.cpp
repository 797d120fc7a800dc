// Tests of the PAM layer: the exact bytes of headers and rows, every tuple
// type written and read back at the maxvals where the sample width
// changes, the reader's tolerances, and each refusal as a process.
#include "anymap/pam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run_harness.h"
#include "streams.h"

using namespace std::string_literals;

// The copy has no length check, so type must fit the fixed tuple_type array with its terminating
// zero. An empty string is allowed and stands for a header without a tuple type.
static PamHeader header_of(int cols, int rows, int depth, int maxval, const char* type)
{
    // Aggregate initialization goes by position, so the values must stay in the order of
    // PamHeader's members. The empty braces zero the tuple type before the name is copied in.
    PamHeader header = {cols, rows, depth, maxval, {}};
    std::strcpy(header.tuple_type, type);
    return header;
}

TEST(Pam, ExactBytes)
{
    {
        OutputStream out;
        const PamHeader header = header_of(3, 2, 4, 255, "RGB_ALPHA");
        pam_write_header(out.file(), &header);
        EXPECT_EQ(out.bytes(),
                  "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    }
    {
        OutputStream out;
        // With an empty tuple type the writer must leave out the TUPLTYPE line altogether, not
        // print one with nothing after it.
        const PamHeader header = header_of(1, 1, 1, 65535, "");
        pam_write_header(out.file(), &header);
        EXPECT_EQ(out.bytes(), "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nENDHDR\n");
    }
    const std::vector<Sample> narrow = {0, 1, 0x80, 0xFF, 7, 9};
    // Several values lie above the smaller maxvals on purpose: the row writer neither scales nor
    // clamps. 300 is 0x012C, so it comes out as 01 2C at maxval 256 and as 2C alone at 255.
    const std::vector<WideSample> wide = {0x1234, 0x00FF, 65535, 300, 0, 1};
    struct RowCase {
        const char* name;
        int maxval;
        std::string want;
    };
    // Two tuples of depth 3: one byte a sample up to maxval 255, else two,
    // the most significant first; at 255 or below the low byte.
    const RowCase cases[] = {
        {"maxval 255", 255, "\x34\xFF\xFF\x2C\x00\x01"s},
        {"maxval 256", 256, "\x12\x34\x00\xFF\xFF\xFF\x01\x2C\x00\x00\x00\x01"s},
        {"maxval 65535", 65535, "\x12\x34\x00\xFF\xFF\xFF\x01\x2C\x00\x00\x00\x01"s},
    };
    for (const RowCase& c : cases) {
        OutputStream out;
        pam_write_row_wide(out.file(), wide.data(), 2, 3, c.maxval);
        EXPECT_EQ(out.bytes(), c.want) << c.name;
    }
    OutputStream out;
    // The same six samples taken as three tuples of depth 2. The 8-bit call has no maxval
    // parameter, as a sample is one byte here in every case.
    pam_write_row(out.file(), narrow.data(), 3, 2);
    EXPECT_EQ(out.bytes(), "\x00\x01\x80\xFF\x07\x09"s);
}

// Samples that use the whole range of a maxval, varied from tuple to tuple.
static std::vector<WideSample> samples_up_to(int maxval, std::size_t count)
{
    std::vector<WideSample> samples(count);
    // Multiplying by an odd constant and reducing modulo maxval + 1 keeps each sample within 0 to
    // maxval. At maxval 255 the first four are 0, 55, 110 and 166, the last being 165 plus 3 / 3.
    for (std::size_t at = 0; at < count; ++at)
        samples[at] = WideSample((at * 40503u + at / 3) % (unsigned(maxval) + 1));
    // Index 0 always gives 0, so forcing the last sample to maxval puts both ends of the range in
    // the data. With a single sample the 0 stays, and with none the index count - 1 would wrap
    // around.
    if (count > 1)
        samples[count - 1] = WideSample(maxval);
    return samples;
}

TEST(Pam, EveryTupleTypeReadsBack)
{
    struct Type {
        const char* name;
        int depth;
    };
    const Type types[] = {{"BLACKANDWHITE", 1},   {"GRAYSCALE", 1},      {"RGB", 3},
                          {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
    const int cols = 5, rows = 3;
    const auto row_count = std::size_t(rows);
    for (const Type& type : types) {
        // 1 is the smallest maxval, 255 and 256 sit on either side of the step from one byte a
        // sample to two, and 65535 is the largest. Each type name is paired with all four, so the
        // name must not restrict the maxval.
        for (int maxval : {1, 255, 256, 65535}) {
            SCOPED_TRACE(std::string(type.name) + " maxval " + std::to_string(maxval));
            const PamHeader header = header_of(cols, rows, type.depth, maxval, type.name);
            const std::size_t per_row = std::size_t(cols * type.depth);
            const std::vector<WideSample> all = samples_up_to(maxval, per_row * row_count);
            std::vector<WideSample*> image;
            // Sized before the loop, so the row pointers collected in image stay valid. Each row
            // is an allocation of its own, which makes the writer follow the pointers instead of
            // assuming one contiguous block.
            std::vector<std::vector<WideSample>> copies(row_count);
            for (std::size_t row = 0; row < row_count; ++row) {
                const auto first = all.begin() + std::ptrdiff_t(row * per_row);
                copies[row].assign(first, first + std::ptrdiff_t(per_row));
                image.push_back(copies[row].data());
            }
            OutputStream out;
            pam_write_image_wide(out.file(), &header, image.data());
            const std::string bytes = out.bytes();
            const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
            // The 7 is the length of "ENDHDR\n", so the left side is the size of the raster alone.
            // RGB at maxval 256 has 5 x 3 x 3 = 45 samples and needs 90 bytes.
            ASSERT_EQ(bytes.size() - bytes.find("ENDHDR\n") - 7, all.size() * sample_bytes);

            InputStream in = input_stream(bytes);
            PamHeader read;
            WideSample** back = pam_read_image_wide(in.get(), &read);
            EXPECT_EQ(read.cols, cols);
            EXPECT_EQ(read.rows, rows);
            EXPECT_EQ(read.depth, type.depth);
            EXPECT_EQ(read.maxval, maxval);
            EXPECT_STREQ(read.tuple_type, type.name);
            for (std::size_t row = 0; row < row_count; ++row)
                EXPECT_EQ(std::vector<WideSample>(back[row], back[row] + per_row), copies[row]);
            // The rows belong to the array the reader returned, so it may be freed only after the
            // comparisons above.
            tool_free_array_of(back);

            if (maxval > 255)
                continue;
            // The 8-bit calls make and take the same bytes.
            std::vector<std::vector<Sample>> narrow(row_count);
            std::vector<Sample*> narrow_image;
            for (std::size_t row = 0; row < row_count; ++row) {
                // Narrowing loses nothing, because past the check above no sample exceeds 255.
                narrow[row].assign(copies[row].begin(), copies[row].end());
                narrow_image.push_back(narrow[row].data());
            }
            OutputStream narrow_out;
            pam_write_image(narrow_out.file(), &header, narrow_image.data());
            EXPECT_EQ(narrow_out.bytes(), bytes);
            InputStream narrow_in = input_stream(bytes);
            Sample** narrow_back = pam_read_image(narrow_in.get(), &read);
            for (std::size_t row = 0; row < row_count; ++row)
                EXPECT_EQ(std::vector<Sample>(narrow_back[row], narrow_back[row] + per_row),
                          narrow[row]);
            tool_free_array_of(narrow_back);
        }
    }
}

TEST(Pam, ReaderTakesAnyOrderCommentsAndJoinedTypes)
{
    // The raster begins right after ENDHDR's line feed: its first byte is
    // '#', which is data there.
    const std::string file =
        "P7\n# made by hand\n\nMAXVAL 255\n  TUPLTYPE RGB \nDEPTH 4\nHEIGHT 1\n"
        "TUPLTYPE _ALPHA\r\n\t# indented comment\nWIDTH 2\nENDHDR\n#\x01\x02\x03\x04\x05\x06\x07rest"s;
    InputStream in = input_stream(file);
    PamHeader header;
    pam_read_header(in.get(), &header);
    EXPECT_EQ(header.cols, 2);
    EXPECT_EQ(header.rows, 1);
    EXPECT_EQ(header.depth, 4);
    EXPECT_EQ(header.maxval, 255);
    // Repeated TUPLTYPE lines join with one space between them. The blank after RGB and the
    // carriage return after _ALPHA are trimmed first, otherwise they would show up here.
    EXPECT_STREQ(header.tuple_type, "RGB _ALPHA");
    std::vector<Sample> row(8);
    pam_read_row(in.get(), row.data(), 2, 4);
    EXPECT_EQ(row, (std::vector<Sample>{'#', 1, 2, 3, 4, 5, 6, 7}));
    // The row read must consume exactly 2 x 4 bytes and leave whatever follows in the stream.
    EXPECT_EQ(rest_of(in.get()), "rest");

    // No tuple type at all is an empty one.
    InputStream plain = input_stream("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n");
    // The header still holds "RGB _ALPHA" from the first read, so this also shows that the reader
    // resets the tuple type.
    pam_read_header(plain.get(), &header);
    EXPECT_STREQ(header.tuple_type, "");
}

TEST(Pam, RefusalsEndTheRun)
{
    // Everything but the magic and the WIDTH line, with a one-byte raster, so a case that uses it
    // differs from a good file only in what it puts in front.
    const std::string good_rest = "HEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x05";
    // One line of 200 fits the limit of 255, but two joined make 200 + 1 + 200 = 401: the limit
    // applies to the joined type.
    const std::string long_type(200, 'T');
    struct Refusal {
        const char* name;
        std::string input;
        // Third word for the harness: "wide" reads with the 16-bit calls, an empty string with the
        // 8-bit ones. The maxval 65536 case needs "wide" so that the 8-bit limit cannot be what
        // refuses it.
        const char* mode;
        std::string message;
    };
    // Limits are passed by the smallest step: height 2147483648 is one above the largest int, and
    // 1073741824 x 2 samples a row reaches the same number although each factor is in range.
    const Refusal cases[] = {
        {"another magic", "P6\n1 1\n255\n\x05", "", "bad magic number - not a pam file"},
        {"magic not on its own line", "P7 WIDTH 1\n" + good_rest, "",
         "bad magic number - not a pam file"},
        {"no width", "P7\n" + good_rest, "", "PAM header: no WIDTH line"},
        {"no maxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n", "", "PAM header: no MAXVAL line"},
        {"width twice", "P7\nWIDTH 1\nWIDTH 1\n" + good_rest, "", "PAM header: WIDTH given twice"},
        {"width 0", "P7\nWIDTH 0\n" + good_rest, "",
         "PAM header: WIDTH out of range (1 to 2147483647)"},
        {"height beyond an int", "P7\nWIDTH 1\nHEIGHT 2147483648\nDEPTH 1\nMAXVAL 1\nENDHDR\n",
         "", "PAM header: HEIGHT out of range (1 to 2147483647)"},
        {"depth 0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 1\nENDHDR\n", "",
         "PAM header: DEPTH out of range (1 to 2147483647)"},
        {"maxval 0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\nENDHDR\n", "",
         "PAM header: MAXVAL out of range (1 to 65535)"},
        {"maxval 65536", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nENDHDR\n", "wide",
         "PAM header: MAXVAL out of range (1 to 65535)"},
        {"a sign", "P7\nWIDTH -1\n" + good_rest, "", "PAM header: WIDTH is not a number"},
        {"junk after the number", "P7\nWIDTH 1x\n" + good_rest, "",
         "PAM header: WIDTH is not a number"},
        {"unknown line", "P7\nWIDTH 1\nCOLOURS 3\n" + good_rest, "",
         "PAM header: unknown line 'COLOURS 3'"},
        {"tuple type too long",
         "P7\nTUPLTYPE " + long_type + "\nTUPLTYPE " + long_type + "\nWIDTH 1\n" + good_rest, "",
         "PAM header: tuple type longer than 255 characters"},
        {"row too long for an int",
         "P7\nWIDTH 1073741824\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nENDHDR\n", "",
         "PAM header: WIDTH x DEPTH above 2147483647 samples a row"},
        {"header cut short", "P7\nWIDTH 1\nHEIGHT 1", "", "EOF / read error"},
        {"raster cut short", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x05", "",
         "EOF / read error"},
        {"wide raster cut short", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 256\nENDHDR\n\x05",
         "wide", "EOF / read error"},
        {"8-bit reader, wide maxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 256\nENDHDR\n\x01\x02",
         "", "PAM maxval 256 is above 255: use the wide calls"},
    };
    for (const Refusal& c : cases) {
        HarnessRun run = run_harness({"harness", "read-pam", c.mode}, c.input);
        EXPECT_EQ(run.status, 1) << c.name << ": " << describe(run);
        // Nothing may reach standard output even when the header was good and only the raster is
        // short.
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, "harness: " + c.message + "\n") << c.name;
    }
    // The 8-bit writer must refuse a wide maxval as the reader does, and before it has written any
    // of the header.
    HarnessRun written = run_harness({"harness", "pam-write", "256"});
    EXPECT_EQ(written.status, 1) << describe(written);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(written.err, "harness: PAM maxval 256 is above 255: use the wide calls\n");

    // The same harness copies a good file byte for byte.
    const std::string good = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 256\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01\x02"s;
    // A success shows that the status 1 above comes from the refusals and not from a harness that
    // always fails. The bytes can match only because the input has the writer's own line order and
    // no comments.
    HarnessRun copy = run_harness({"harness", "read-pam", "wide"}, good);
    EXPECT_EQ(copy.status, 0) << describe(copy);
    EXPECT_EQ(copy.out, good);
}
