// The fast inflate path, end to end: for each way a stream can be one the
// path must not take, the converter with the path forced on gives the
// very bytes, messages and status of the converter kept to zlib; and the
// streams it should take, it takes (PNG2ANYMAP_TRACE_INFLATE says which
// inflater ran, on a line of its own at the end of a successful run).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "png_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Big-endian, as PNG stores its integers: bytes 0, 0, 1, 44 read as 300. Each byte is widened
// before its shift, so a top byte of 0x80 or more does not run into the sign of an int. The caller
// makes sure that four bytes stand at this position.
std::uint32_t read_32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Appends one whole chunk, 12 bytes longer than its body: a body of four bytes adds 16. type needs
// at least four characters, of which the first four are used.
void put_chunk(Bytes& out, const char* type, const std::string& body)
{
    // The length field counts the body alone, without the type or the CRC.
    const auto length = std::uint32_t(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(length >> shift));
    // The CRC covers type and body but not the length, so the two are joined first.
    std::string typed = std::string(type, 4) + body;
    out.insert(out.end(), typed.begin(), typed.end());
    const auto crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(crc >> shift));
}

// The zlib stream of the image data: the IDAT chunks' data joined.
std::string image_data(const Bytes& png)
{
    std::string stream;
    // Starts behind the 8-byte signature and moves from chunk to chunk. The 12 bytes are the
    // length, type and CRC that even an empty chunk has. The stored length is taken as it stands,
    // so png must consist of whole chunks.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = read_32(png, at);
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            stream.append(reinterpret_cast<const char*>(&png[at + 8]), length);
        at += 12 + length;
    }
    return stream;
}

// png with its image data replaced by stream, in IDAT chunks of at most
// chunk_size bytes, every CRC right.
Bytes with_image_data(const Bytes& png, const std::string& stream,
                      std::size_t chunk_size = std::string::npos)
{
    // Chunks other than IDAT are copied byte for byte with their own CRC, so a case differs from
    // the encoder's file in its image data only. chunk_size must not be 0, or the cutting loop
    // would never advance.
    Bytes out(png.begin(), png.begin() + 8);
    bool placed = false;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = read_32(png, at);
        if (std::memcmp(&png[at + 4], "IDAT", 4) != 0) {
            out.insert(out.end(), png.begin() + long(at), png.begin() + long(at + 12 + length));
        } else if (!placed) {
            // The whole new stream goes where the first IDAT chunk stood; later ones are dropped,
            // which keeps the IDAT chunks consecutive as PNG demands.
            placed = true;
            std::size_t from = 0;
            // Runs at least once, so even an empty stream leaves one empty IDAT chunk. substr
            // stops at the end of the stream: 250 bytes at a chunk_size of 100 become chunks of
            // 100, 100 and 50.
            do {
                put_chunk(out, "IDAT", stream.substr(from, chunk_size));
                from = chunk_size == std::string::npos ? stream.size() : from + chunk_size;
            } while (from < stream.size());
        }
        at += 12 + length;
    }
    return out;
}

// window_bits ends up in the zlib header as the window size: 15 names 32768 bytes, 9 only 512. The
// cases use 9 to get a valid stream whose window is smaller than the picture's data.
std::string compressed(const std::string& data, int window_bits = 15)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflate is called just once, so the buffer must hold the whole stream; any result but
    // Z_STREAM_END means that it did not finish.
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// size goes in as the room available and comes back as the length written. Data of more than 1 MiB
// does not fit and throws, as does a damaged stream, so a larger test picture would need a larger
// buffer.
std::string inflated(const std::string& stream)
{
    std::string out(1 << 20, '\0');
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(stream.data()), uLong(stream.size())) != Z_OK)
        throw std::runtime_error("uncompress");
    out.resize(size);
    return out;
}

// Reads two digits at a time, "78" giving the byte 0x78; a single digit left at the end is
// ignored.
std::string hex_bytes(const char* hex)
{
    std::string out;
    for (; hex[0] && hex[1]; hex += 2)
        out.push_back(char(std::stoi(std::string(hex, 2), nullptr, 16)));
    return out;
}

// A 64 x 48 RGB image with a gradient, enough image data for every case.
PngRecipe picture()
{
    // Samples go row by row, with red, green and blue together for each pixel. The three
    // components climb at different rates down the image: at x = 10, y = 2 they are 46, 52 and 58.
    // The mask wraps them at 256.
    PngRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.color_type = 2;
    for (std::uint32_t y = 0; y < recipe.height; ++y)
        for (std::uint32_t x = 0; x < recipe.width; ++x)
            for (int c = 0; c < 3; ++c)
                recipe.samples.push_back(std::uint16_t((x * 4 + y * std::uint32_t(c + 1) * 3) & 0xff));
    return recipe;
}

Bytes picture_png() { return png_fixture_encode(picture()); }

// The picture's image data recompressed with some change to the stream.
Bytes picture_with(const std::function<std::string(const std::string&)>& change,
                   std::size_t chunk_size = std::string::npos)
{
    // change receives the decompressed rows, filter bytes included, and must return a complete
    // zlib stream. Compressing the rows unaltered therefore still decodes to the same picture.
    const Bytes png = picture_png();
    return with_image_data(png, change(inflated(image_data(png))), chunk_size);
}

// Overwrites the two header bytes and leaves the rest, so stream must have at least two. Of
// flg_flags only the top three bits count; the low five are the check that makes cmf * 256 + flg a
// multiple of 31. For 0x78 with no flags, 30720 leaves 30, so flg becomes 1. With 0x20, the preset
// dictionary flag, 30752 divides evenly and the check stays 0. A correct check leaves the flag as
// the only thing to object to.
std::string with_header(std::string stream, unsigned cmf, unsigned flg_flags)
{
    unsigned flg = flg_flags & 0xe0u;
    flg |= (31 - (cmf * 256 + flg) % 31) % 31;
    stream[0] = char(cmf);
    stream[1] = char(flg);
    return stream;
}

// A 3 x 1 gray image whose one dynamic block has an incomplete
// literal/length code (lengths 2, 2, 2, 3): ISA-L inflates it, zlib
// refuses it.
Bytes incomplete_code_png()
{
    // The code is incomplete because its lengths use up 3/4 + 1/8 = 7/8 of the code space, leaving
    // some bit patterns without a symbol.
    PngRecipe recipe;
    recipe.width = 3;
    recipe.height = 1;
    recipe.samples = {65, 66, 65};
    const std::string stream = hex_bytes(
        "780105e101902449922449120000000000000000000000000000000000000000"
        "0000000000000000000000001100000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000000003022e600018c00c5");
    return with_image_data(png_fixture_encode(recipe), stream);
}

// A chunk before the image data that libpng warns about (a pHYs of four
// bytes), so that a message comes before any decline.
Bytes with_early_warning(Bytes png)
{
    Bytes out(png.begin(), png.begin() + 33);  // signature and IHDR
    // A valid pHYs body has nine bytes. The CRC is right, so only the length is wrong. The
    // explicit 4 is needed because the body starts with zero bytes.
    put_chunk(out, "pHYs", std::string("\0\0\0\1", 4));
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// One stream and what the converter must make of it. png is a function, so the file is built
// inside the running test and an exception from a builder fails that test alone.
struct Case {
    const char* name;
    std::function<Bytes()> png;
    std::vector<std::string> options;
    // What the trace must say where the run succeeds; nullptr where it
    // fails (a fatal run prints no trace line).
    const char* trace;
    // The file is given as standard input and no path is passed, so the converter has no name by
    // which to open it again.
    bool piped = false;
    // PNG2ANYMAP_INFLATE for the run compared with zlib's; empty leaves the variable unset, so
    // that the converter chooses for itself.
    const char* inflate = "isa-l";
};

// GoogleTest finds this by argument lookup and shows the case's name instead of a dump of its
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Names become GoogleTest parameter names, so they must be unique and hold only letters, digits
// and underscores. A trace text also states that both runs succeed, nullptr that both fail.
std::vector<Case> cases()
{
    // Takes off the four bytes of the Adler-32 and 36 bytes of compressed data, so the data itself
    // breaks off. The stream must be longer than 40 bytes.
    const auto cut = [](std::string s) { return s.substr(0, s.size() - 40); };
    return {
        {"TakesASoundStream", picture_png, {}, "inflated by ISA-L"},
        {"TakesAStreamOfOneByteChunks", [] { return picture_with([](const std::string& d) { return compressed(d); }, 1); },
         {}, "inflated by ISA-L"},
        {"TakesEmptyBlocksBeforeTheEnd",
         [] {
             return picture_with([](const std::string& d) {
                 z_stream z{};
                 deflateInit(&z, 6);
                 std::string out(d.size() * 2 + 256, '\0');
                 z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(d.data()));
                 z.avail_in = uInt(d.size());
                 z.next_out = reinterpret_cast<Bytef*>(out.data());
                 z.avail_out = uInt(out.size());
                 // The first call takes in all the data and ends with an empty stored block. The
                 // second adds another, which needs the stronger flush: zlib refuses to repeat the
                 // same flush without new input. Z_FINISH then has only an empty last block to
                 // write.
                 deflate(&z, Z_SYNC_FLUSH);
                 deflate(&z, Z_FULL_FLUSH);
                 deflate(&z, Z_FINISH);
                 out.resize(z.total_out);
                 deflateEnd(&z);
                 return out;
             });
         },
         {}, "inflated by ISA-L"},
        {"TakesAnInterlacedImage",
         [] {
             PngRecipe recipe = picture();
             recipe.interlaced = true;
             return png_fixture_encode(recipe);
         },
         {"-verbose"}, "inflated by ISA-L"},
        {"LeavesASmallImageToZlibByDefault", picture_png, {}, "inflated by zlib: the image is small", false, ""},
        {"LeavesAWindowSmallerThanTheDataToZlib",
         [] { return picture_with([](const std::string& d) { return compressed(d, 9); }); },
         {}, "inflated by zlib: the zlib header names a window"},
        {"LeavesThePresetDictionaryFlagToZlib",
         [] { return picture_with([](const std::string& d) { return with_header(compressed(d), 0x78, 0x20); }); },
         {}, nullptr},
        {"LeavesASplitHeaderWithASmallWindowToZlib",
         [] { return picture_with([](const std::string& d) { return compressed(d, 9); }, 1); },
         {}, "after ISA-L: the zlib header, split across chunks"},
        {"DeclinesAnIncompleteHuffmanCode", incomplete_code_png, {}, nullptr},
        {"DeclinesAnIncompleteCodeAfterAWarningAndSaysEachLineOnce",
         [] { return with_early_warning(incomplete_code_png()); }, {"-verbose"}, nullptr},
        {"DeclinesAnIncompleteCodeOnAPipe",
         [] { return with_early_warning(incomplete_code_png()); }, {"-verbose"}, nullptr, true},
        {"DeclinesDataAfterAnEmptyLastBlock",
         [] {
             return picture_with([](const std::string& d) {
                 // The stream ends at once, in an empty last block; the data
                 // follows as if it went on, with its Adler-32.
                 const std::string whole = compressed(d);
                 // After the two header bytes, 03 00 is a last block with fixed codes holding
                 // nothing but its end mark. substr(2) drops the real stream's own header and
                 // keeps its blocks and Adler-32. The length 4 keeps the zero byte in the string.
                 return std::string("\x78\x01\x03\x00", 4) + whole.substr(2);
             });
         },
         {}, nullptr},
        {"DeclinesAStreamCutShort",
         [=] { return picture_with([=](const std::string& d) { return cut(compressed(d)); }); }, {}, nullptr},
        {"DeclinesDataAfterTheStream",
         [] { return picture_with([](const std::string& d) { return compressed(d) + std::string("\3\0", 2); }); },
         {"-verbose"}, "after ISA-L: the image data does not end where the image does"},
        {"DeclinesMoreDataThanTheImage",
         [] { return picture_with([](const std::string& d) { return compressed(d + std::string(300, '\0')); }); },
         {}, "after ISA-L: the image data does not end where the image does"},
        {"DeclinesAWrongAdler32",
         [] {
             Bytes png = picture_png();
             png_fixture_corrupt_adler32(png);
             return png;
         },
         {}, nullptr},
        {"DeclinesABadCrcInAnImageDataChunk",
         [] {
             // Chunks of 100 bytes spread the stream over several IDAT chunks, so the bad CRC need
             // not be in the only one.
             Bytes png = picture_with([](const std::string& d) { return compressed(d); }, 100);
             png_fixture_corrupt_crc(png, "IDAT", 3);
             return png;
         },
         {}, nullptr},
        {"DeclinesABadCrcInAnImageDataChunkOnAPipe",
         [] {
             Bytes png = with_early_warning(picture_with([](const std::string& d) { return compressed(d); }, 100));
             png_fixture_corrupt_crc(png, "IDAT", 3);
             return png;
         },
         {"-verbose"}, nullptr, true},
        {"KeepsTheErrorOfAChunkAfterTheImageData",
         [] {
             // The damaged chunk stands behind the image data, so its error comes up only once the
             // image has been read, and must still end the run as it does with zlib.
             PngRecipe recipe = picture();
             recipe.texts.push_back({PngTextKind::Text, "Comment", "after", "", "", PngPlace::AfterImage});
             Bytes png = png_fixture_encode(recipe);
             png_fixture_corrupt_crc(png, "tEXt");
             return png;
         },
         {"-text"}, nullptr},
    };
}

class FastInflate : public testing::TestWithParam<Case> {};

// Sets the variables in the test's own process for the converter to inherit, and removes them
// afterwards so that no later run sees them.
ProgramRun convert(const Case& c, const std::string& path, const char* inflate)
{
    if (*inflate)
        setenv("PNG2ANYMAP_INFLATE", inflate, 1);
    else
        unsetenv("PNG2ANYMAP_INFLATE");
    setenv("PNG2ANYMAP_TRACE_INFLATE", "1", 1);
    std::vector<std::string> args = c.options;
    if (!c.piped)
        args.push_back(path);
    ProgramRun run = run_converter(args, c.piped ? path : "/dev/null");
    unsetenv("PNG2ANYMAP_INFLATE");
    unsetenv("PNG2ANYMAP_TRACE_INFLATE");
    return run;
}

// stderr without the trace line, and the trace line.
std::pair<std::string, std::string> split_trace(const std::string& err)
{
    // The search runs from the end because the trace is the last line. It has to come off before
    // messages are compared, since the two runs name different inflaters.
    const std::size_t at = err.rfind("png2anymap: image data inflated by ");
    if (at == std::string::npos)
        return {err, ""};
    return {err.substr(0, at), err.substr(at)};
}

TEST_P(FastInflate, GivesZlibsBytesMessagesAndStatus)
{
    const Case& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.path + "/in.png";
    png_fixture_write_file(path, c.png());
    // The reference run. Both runs read the same file under the same path, so a message that
    // quotes the path cannot make them differ.
    const ProgramRun zlib_run = convert(c, path, "zlib");
    const ProgramRun fast_run = convert(c, path, c.inflate);
    const auto [zlib_err, zlib_trace] = split_trace(zlib_run.err);
    const auto [fast_err, fast_trace] = split_trace(fast_run.err);
    EXPECT_EQ(fast_run.status, zlib_run.status);
    EXPECT_EQ(fast_err, zlib_err);
    // Compared as a bool so that a failure prints the first difference in words, not two binary
    // images.
    EXPECT_TRUE(fast_run.out == zlib_run.out) << describe_difference(fast_run.out, zlib_run.out);
    if (c.trace) {
        // Equal results alone would also pass if both runs failed, so the reference's own outcome
        // is checked too.
        EXPECT_EQ(zlib_run.status, 0) << zlib_run.err;
        EXPECT_NE(fast_trace.find(c.trace), std::string::npos) << fast_trace;
        EXPECT_EQ(zlib_trace, "png2anymap: image data inflated by zlib\n");
    } else {
        // The case is one of the failures it is meant to be.
        EXPECT_EQ(zlib_run.status, 1);
        // A failed run must leave no partial image on standard output; the comparison above
        // extends this to the fast run.
        EXPECT_TRUE(zlib_run.out.empty());
        EXPECT_EQ(fast_trace, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FastInflate, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// Counts the lines outright, because comparing two runs would not notice a line that both of them
// repeat.
TEST(FastInflateMessages, ALateDeclineSaysEachEarlyLineOnce)
{
    ScratchDir dir;
    const std::string path = dir.path + "/in.png";
    png_fixture_write_file(path, with_early_warning(incomplete_code_png()));
    setenv("PNG2ANYMAP_INFLATE", "isa-l", 1);
    const ProgramRun run = run_converter({"-verbose", path});
    unsetenv("PNG2ANYMAP_INFLATE");
    EXPECT_EQ(run.status, 1);
    const auto lines = split_lines(run.err);
    int warnings = 0, headers = 0;
    for (const auto& line : lines) {
        // The comparison adds 0 or 1, so a line counts once however often it holds the text.
        warnings += line.find("libpng warning") != std::string::npos;
        headers += line.find("reading a 3 x 1 image") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1) << run.err;
    EXPECT_EQ(headers, 1) << run.err;
}

}  // namespace
