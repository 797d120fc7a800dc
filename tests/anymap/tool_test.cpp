// Tests of the format-independent layer: start-up and the library options,
// the keyword matcher, messages and fatal errors, opening and closing
// streams, the allocators, maxval/bit conversions, byte order and the
// whole-stream reader.
#include "anymap/tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "run_harness.h"
#include "streams.h"

using namespace std::string_literals;

struct KeywordCase {
    const char* word;
    const char* keyword;
    int min_length;
    int want;
};

TEST(ToolMatchKeyword, Table)
{
    // A word must reach the minimum length, must not run past the keyword and must agree with it
    // for its own length: "-versio" has 7 characters and passes at 7, "-vers" has 5 and does not.
    // The bytes 0xC4 and 0xE4 in the last row also differ by 0x20, so a fold by locale or by bit
    // mask would join them.
    const KeywordCase cases[] = {
        {"-versio", "-version", 7, 1},
        {"-version", "-version", 7, 1},
        {"-VERSION", "-version", 7, 1},
        {"-VeRsIo", "-version", 7, 1},
        {"-vers", "-version", 7, 0},      // shorter than the minimum
        {"-versions", "-version", 7, 0},  // longer than the keyword
        {"-verzion", "-version", 7, 0},
        {"-quiet", "-quiet", 6, 1},
        {"-quie", "-quiet", 6, 0},
        {"-v", "-verbose", 2, 1},
        {"-", "-verbose", 2, 0},  // the '-' counts toward the minimum
        {"-verbosely", "-verbose", 2, 0},
        {"-mix", "-mix", 2, 1},
        {"-M", "-mix", 2, 1},
        // Only A to Z fold: '[' and '{', '@' and '`' differ by the same bit
        // as 'Z' and 'z' but are different characters.
        {"-[", "-{", 2, 0},
        {"-@", "-`", 2, 0},
        {"-\xC4", "-\xE4", 2, 0},
    };
    for (const KeywordCase& c : cases)
        EXPECT_EQ(tool_match_keyword(c.word, c.keyword, c.min_length), c.want)
            << "word \"" << escaped(c.word) << "\" keyword \"" << c.keyword << "\" min "
            << c.min_length;
}

// One run of the harness and everything it must leave behind. The calls under test may end the
// process, so they run there and not in the test binary, where one fatal error would stop the
// remaining tests.
struct RunCase {
    const char* name;
    std::vector<std::string> words;  // argv, from argv[0] on
    std::string input;
    int want_status;
    std::string want_out;
    std::string want_err;  // exact, unless version_report is set
    bool version_report = false;
    // A row that sets this must spell out version_report too, since the initializers go by
    // position. The rows name "/dev/full", a Linux device on which writes fail with ENOSPC.
    const char* stdout_path = nullptr;
};

// The five lines of the -version report; line 2 carries the build's
// __DATE__ " " __TIME__ and account name.
static const std::regex version_lines(
    "harness: Version: Pixolan 1 March 1994\n"
    "harness: Compiled [A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d by user \"[^\"\n]*\"\n"
    "harness: MSDOS defined\n"
    "harness: RASTRIX_RAWBITS defined\n"
    "harness: RGB_DB=\"/usr/lib/X11/rgb\"\n");

static void check_runs(const std::vector<RunCase>& cases)
{
    for (const RunCase& c : cases) {
        HarnessRun run = run_harness(c.words, c.input, c.stdout_path);
        // regex_match must cover the whole text, so a line before or after the report fails the
        // case. want_err is not looked at then.
        bool err_ok = c.version_report ? std::regex_match(run.err, version_lines)
                                       : run.err == c.want_err;
        EXPECT_TRUE(run.status == c.want_status && run.out == c.want_out && err_ok)
            << c.name << ": have " << describe(run) << ", want status " << c.want_status
            << ", out \"" << escaped(c.want_out) << "\", err \""
            << (c.version_report ? "<the five version lines>"s : escaped(c.want_err)) << "\"";
    }
}

// The library's words may stand anywhere and are gone before the "args" mode prints the rest, one
// word a line. They act from left to right: -quiet ahead of -version silences the report, behind
// it comes too late. -version ends the run with status 0 before the mode is looked at, hence no
// complaint about "no-such-mode". Two -quiet in a row catch a loop that removes a word and then
// steps over its successor.
TEST(ToolInit, ProgramNameAndLibraryOptions)
{
    const std::string on = "harness: messages are on\n";
    check_runs({
        {"path", {"/usr/local/bin/tool", "args"}, "", 0, "", "tool: messages are on\n"},
        {"relative path", {"bin/sub/tool", "args"}, "", 0, "", "tool: messages are on\n"},
        {"no slash", {"tool", "args"}, "", 0, "", "tool: messages are on\n"},
        {"only '/' separates",
         {"c:\\bin\\tool.exe", "args"}, "", 0, "", "c:\\bin\\tool.exe: messages are on\n"},
        {"-quiet after the words", {"harness", "args", "a", "b", "-quiet"}, "", 0, "a\nb\n", ""},
        {"-quiet between words", {"harness", "args", "a", "-quiet", "b"}, "", 0, "a\nb\n", ""},
        {"-quiet twice in a row",
         {"harness", "-quiet", "-QUIET", "args", "x", "-Quiet", "-quiet", "y"}, "", 0,
         "x\ny\n", ""},
        {"not the library's words",
         {"harness", "args", "-quie", "-quiets", "-vers", "-versions", "-verzion", "--quiet"},
         "", 0, "-quie\n-quiets\n-vers\n-versions\n-verzion\n--quiet\n", on},
        {"-version", {"harness", "args", "-version"}, "", 0, "", "", true},
        {"-VERSIO before bad words", {"harness", "-VERSIO", "no-such-mode", "-x"}, "", 0, "",
         "", true},
        {"-quiet after -version", {"harness", "args", "-version", "-quiet"}, "", 0, "", "",
         true},
        {"-quiet before -version", {"harness", "-quiet", "args", "-version"}, "", 0, "", ""},
    });
}

// -quiet must not hide usage or fatal errors: both come out in full, with status 1. A system error
// puts " - " between name and reason only when there is a name, so an empty name and a missing one
// give the same line.
TEST(ToolFrame, FatalErrorsAndUsage)
{
    const std::string enoent = strerror(ENOENT);
    check_runs({
        {"usage", {"harness", "usage", "[-x] [file]"}, "", 1, "",
         "usage:  harness [-x] [file]\n"},
        {"usage after -quiet", {"harness", "usage", "-quiet", "[-x]"}, "", 1, "",
         "usage:  harness [-x]\n"},
        {"system error with a name", {"harness", "system-error", "thing"}, "", 1, "",
         "harness: thing - " + enoent + "\n"},
        {"system error with an empty name", {"harness", "system-error", ""}, "", 1, "",
         "harness: " + enoent + "\n"},
        {"system error without a name", {"harness", "system-error"}, "", 1, "",
         "harness: " + enoent + "\n"},
        {"fatal error after -quiet", {"harness", "-quiet", "maxval-bits", "65536"}, "", 1, "",
         "harness: maxval of 65536 is too large!\n"},
        // The hook comes after the line, once, even when it fails itself.
        {"error hook", {"harness", "error-hook", "gone"}, "", 1, "",
         "harness: gone\nhook\nharness: again\n"},
    });
}

// Closing can fail in two ways with two messages: an error already marked on the stream gives the
// general line, a failing fclose gives the system's reason. On Linux fopen accepts a directory for
// reading and only the reads fail, so the "/" row needs that reason to be found and reported with
// the name all the same.
TEST(ToolStreams, OpenAndClose)
{
    // The 14 bytes sent to standard output fit its buffer, so on a full disk the failure appears
    // only at the flush. Wanting this line there, and not an "fclose - " one, means the flush has
    // to come before the error indicator is tested.
    const std::string lost = "harness: a file read or write error occurred at some point\n";
    check_runs({
        {"input '-' is standard input", {"harness", "open-input", "-"}, "abc", 0, "abc", ""},
        {"input is a directory", {"harness", "open-input", "/"}, "", 1, "",
         "harness: / - "s + strerror(EISDIR) + "\n"},
        {"input is missing", {"harness", "open-input", "/nonexistent-dir/in.pnm"}, "", 1, "",
         "harness: /nonexistent-dir/in.pnm - "s + strerror(ENOENT) + "\n"},
        {"output cannot be created", {"harness", "open-output", "/nonexistent-dir/out.pnm"}, "",
         1, "", "harness: /nonexistent-dir/out.pnm - "s + strerror(ENOENT) + "\n"},
        {"error indicator at close", {"harness", "close-error"}, "", 1, "", lost},
        {"error indicator at close after -quiet", {"harness", "close-error", "-quiet"}, "", 1,
         "", lost},
        {"fclose fails", {"harness", "fclose-fail"}, "", 1, "",
         "harness: fclose - "s + strerror(EBADF) + "\n"},
        {"standard input stays open", {"harness", "close-stdin"}, "still there", 0,
         "still there", ""},
        {"standard output", {"harness", "write-stdout"}, "", 0, "P5\n3 1\n255\n\x01\x02\x03",
         ""},
        {"standard output on a full disk", {"harness", "write-stdout"}, "", 1, "", lost, false,
         "/dev/full"},
    });
}

// A block of more than 4 KiB leaves past the stream's buffer: after what the
// buffer holds, before what comes after it, and a write that fails, or the
// flush of the buffer before it, ends the run at the close.
TEST(ToolStreams, BlocksKeepTheirPlaceAndTheirFailures)
{
    const std::string lost = "harness: a file read or write error occurred at some point\n";
    // The pattern repeats every 251 bytes, which divides no power of two, so a piece moved by 4096
    // shows: byte 0 is 0, byte 4096 is 4096 - 16 * 251 = 80. The harness has to fill its block by
    // the same rule.
    const auto block = [](std::size_t count) {
        std::string bytes(count, '\0');
        for (std::size_t k = 0; k < count; ++k)
            bytes[k] = char(k % 251);
        return bytes;
    };
    // 4096 is the largest count that still goes through the buffer; 10000 and 70000 go round it.
    // With an empty first word there is nothing to flush, while with "head" in the buffer its
    // flush is the first write to fail on the full disk.
    check_runs({
        {"a large block between buffered text", {"harness", "write-block", "head", "10000", "tail"},
         "", 0, "head" + block(10000) + "tail", ""},
        {"a large block first", {"harness", "write-block", "", "70000", ""}, "", 0, block(70000),
         ""},
        {"a block the buffer holds", {"harness", "write-block", "head", "4096", "tail"}, "", 0,
         "head" + block(4096) + "tail", ""},
        {"a large block on a full disk", {"harness", "write-block", "", "10000", ""}, "", 1, "",
         lost, false, "/dev/full"},
        {"a large block after text, on a full disk",
         {"harness", "write-block", "head", "10000", ""}, "", 1, "", lost, false, "/dev/full"},
    });
}

// A memory stream has no file descriptor, so the 9000 bytes cannot go round the buffer through one
// and have to reach the stream another way, still between "head" and "tail".
TEST(ToolStreams, BlocksIntoMemoryStreams)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    ASSERT_NE(file, nullptr);
    std::string block(9000, 'b');
    std::fputs("head", file);
    tool_write_block(file, block.data(), block.size());
    std::fputs("tail", file);
    // open_memstream promises text and size only after a flush or close, so the close precedes the
    // comparison. The memory then belongs to the caller, who frees it.
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(std::string(text, size), "head" + block + "tail");
    std::free(text);
}

TEST(ToolStreams, OpenInputDashTouchesNoFile)
{
    EXPECT_EQ(tool_open_input("-"), stdin);
}

TEST(ToolStreams, OpenOutputWritesTheNamedFile)
{
    // mkstemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char path[] = "/tmp/anymap-output-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // No null check is needed: a file that cannot be opened ends the run, as the
    // "/nonexistent-dir" row of OpenAndClose shows.
    std::FILE* file = tool_open_output(path);
    std::fputs("P5\n", file);
    tool_close(file);
    InputStream back(std::fopen(path, "rb"));
    ASSERT_TRUE(back);
    EXPECT_EQ(rest_of(back.get()), "P5\n");
    std::remove(path);
}

// The arguments are columns, rows and bytes per item: 3 columns of 3 bytes put row 1 at byte 9,
// and 2 rows make 18. Rows without gaps let a caller treat table[0] as the start of the whole
// image.
TEST(ToolAlloc, ArrayIsOneBlockOfRows)
{
    void** table = tool_alloc_array(3, 2, 3);
    auto* first = static_cast<unsigned char*>(table[0]);
    EXPECT_EQ(static_cast<unsigned char*>(table[1]), first + 9);
    // All 18 bytes belong to the block (the sanitizer build checks this).
    std::memset(first, 0xA5, 18);
    tool_free_array(table);

    Pixel** pixels = tool_alloc_array_of<Pixel>(5, 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(pixels[row], pixels[0] + 5 * row) << "row " << row;
        std::memset(pixels[row], 0, 5 * sizeof(Pixel));
    }
    tool_free_array_of(pixels);
}

// malloc may answer a request for zero bytes with null, which would look like running out of
// memory, so empty sizes need care of their own. Reading no_rows[0] also requires the table to
// have one slot when there are no rows.
TEST(ToolAlloc, EmptyRequestsAreValid)
{
    void* row = tool_alloc_row(0, 3);
    EXPECT_NE(row, nullptr);
    tool_free_row(row);
    void** no_rows = tool_alloc_array(4, 0, 1);
    EXPECT_NE(no_rows[0], nullptr);
    tool_free_array(no_rows);
    void** no_cols = tool_alloc_array(0, 3, 3);
    EXPECT_NE(no_cols[0], nullptr);
    tool_free_array(no_cols);
}

// The limit is what an int can count: 2^30 items of 2 bytes are 2^31, one more than 2147483647.
// The array without rows would total 0 bytes, yet a single row of it is already too wide, so the
// row size has to be tested by itself. The two small requests show that both modes can succeed.
TEST(ToolAlloc, SizesThatDoNotFitEndTheRun)
{
    const std::string row = "harness: out of memory allocating a row\n";
    const std::string array = "harness: out of memory allocating an array\n";
    check_runs({
        {"row of 2^30 x 2", {"harness", "alloc-row", "1073741824", "2"}, "", 1, "", row},
        {"row of 2^30 pixels", {"harness", "alloc-row", "1073741824", "3"}, "", 1, "", row},
        {"row of negative width", {"harness", "alloc-row", "-1", "1"}, "", 1, "", row},
        {"row of negative size", {"harness", "alloc-row", "4", "-3"}, "", 1, "", row},
        {"array of 2^31 bytes", {"harness", "alloc-array", "65536", "32768", "1"}, "", 1, "",
         array},
        {"array row too wide, no rows", {"harness", "alloc-array", "1073741824", "0", "2"}, "",
         1, "", array},
        {"array of negative height", {"harness", "alloc-array", "1", "-1", "1"}, "", 1, "",
         array},
        {"small row", {"harness", "alloc-row", "7", "3"}, "", 0, "allocated\n", ""},
        {"small array", {"harness", "alloc-array", "7", "5", "3"}, "", 0, "allocated\n", ""},
    });
}

// The bit count is the smallest n of at least 1 for which 2^n - 1 is not below maxval: 4 is above
// 3 and so takes 3 bits, while 0 and -5 give 1. Going back yields the largest value of those bits,
// not the old maxval: 4 becomes 3 bits and then 7.
TEST(ToolMaxval, BitsAndBack)
{
    const std::pair<int, int> to_bits[] = {{0, 1},   {1, 1},     {2, 2},     {3, 2},
                                           {4, 3},   {7, 3},     {255, 8},   {256, 9},
                                           {32767, 15}, {32768, 16}, {65535, 16}, {-5, 1}};
    for (auto [maxval, bits] : to_bits)
        EXPECT_EQ(tool_maxval_to_bits(maxval), bits) << "maxval " << maxval;
    // 31 bits give the largest int. Shifting an int 1 left by 31 places and then subtracting would
    // overflow on the way, so this row guards how the value is formed.
    const std::pair<int, int> to_maxval[] = {
        {0, 0}, {1, 1}, {8, 255}, {16, 65535}, {30, 1073741823}, {31, 2147483647}};
    for (auto [bits, maxval] : to_maxval)
        EXPECT_EQ(tool_bits_to_maxval(bits), maxval) << "bits " << bits;
    check_runs({{"maxval 65536", {"harness", "maxval-bits", "65536"}, "", 1, "",
                 "harness: maxval of 65536 is too large!\n"}});
}

enum class Order { Be16, Le16, Be32, Le32 };

struct ByteReadCase {
    const char* name;
    Order order;
    std::string bytes;
    int want_result;
    long long want_value;
};

// A reader returns 0 for a full value and -1 when the stream ends early, but still stores the
// bytes it got at their places: a lone 0xAB read big-endian becomes 0xAB00, which is -21760 in 16
// signed bits. Without a single byte the destination keeps its old value. Texts with a zero byte
// carry the s suffix, since a plain literal would end at that byte.
TEST(ToolByteOrder, Readers)
{
    // The destination starts at 77, so an untouched one shows.
    const ByteReadCase cases[] = {
        {"be16", Order::Be16, "\x12\x34", 0, 0x1234},
        {"be16 negative", Order::Be16, "\xFF\xFE", 0, -2},
        {"le16", Order::Le16, "\x34\x12", 0, 0x1234},
        {"le16 negative", Order::Le16, "\x00\x80"s, 0, -32768},
        {"be32", Order::Be32, "\x80\x00\x00\x01"s, 0, -2147483647},
        {"le32", Order::Le32, "\x01\x00\x00\x80"s, 0, -2147483647},
        {"be32 all bytes", Order::Be32, "\x12\x34\x56\x78", 0, 0x12345678},
        {"be16 one byte", Order::Be16, "\xAB", -1, -21760},
        {"le16 one byte", Order::Le16, "\xAB", -1, 0xAB},
        {"be32 two bytes", Order::Be32, "\x12\x34", -1, 0x12340000},
        {"le32 three bytes", Order::Le32, "\x12\x34\x56", -1, 0x563412},
        {"be16 empty", Order::Be16, "", -1, 77},
        {"le32 empty", Order::Le32, "", -1, 77},
    };
    for (const ByteReadCase& c : cases) {
        InputStream in = input_stream(c.bytes);
        std::int16_t short_value = 77;
        std::int32_t long_value = 77;
        int result = 0;
        long long value = 0;
        switch (c.order) {
        case Order::Be16:
            result = tool_read_be16(in.get(), &short_value);
            value = short_value;
            break;
        case Order::Le16:
            result = tool_read_le16(in.get(), &short_value);
            value = short_value;
            break;
        case Order::Be32:
            result = tool_read_be32(in.get(), &long_value);
            value = long_value;
            break;
        case Order::Le32:
            result = tool_read_le32(in.get(), &long_value);
            value = long_value;
            break;
        }
        EXPECT_TRUE(result == c.want_result && value == c.want_value)
            << c.name << ": have result " << result << " value " << value << ", want result "
            << c.want_result << " value " << c.want_value;
    }
}

struct ByteWriteCase {
    const char* name;
    Order order;
    int value;
    std::string want;
};

// The 16-bit writers drop the upper half: 74565 is 0x12345 and leaves as 23 45. The most negative
// value is spelled -2147483647 - 1 because 2147483648 by itself does not fit an int.
TEST(ToolByteOrder, Writers)
{
    const ByteWriteCase cases[] = {
        {"be16 takes the low 16 bits", Order::Be16, 74565, "\x23\x45"},
        {"be16 -1", Order::Be16, -1, "\xFF\xFF"},
        {"le16", Order::Le16, 0x1234, "\x34\x12"},
        {"le16 low bits", Order::Le16, 0x7FFF0102, "\x02\x01"},
        {"be32", Order::Be32, 0x01020304, "\x01\x02\x03\x04"},
        {"le32", Order::Le32, 0x01020304, "\x04\x03\x02\x01"},
        {"le32 -2", Order::Le32, -2, "\xFE\xFF\xFF\xFF"},
        {"be32 most negative", Order::Be32, -2147483647 - 1, "\x80\x00\x00\x00"s},
    };
    for (const ByteWriteCase& c : cases) {
        OutputStream out;
        // A start value that no row wants, so a switch that skipped the call could not pass.
        int result = -9;
        switch (c.order) {
        case Order::Be16: result = tool_write_be16(out.file(), c.value); break;
        case Order::Le16: result = tool_write_le16(out.file(), c.value); break;
        case Order::Be32: result = tool_write_be32(out.file(), c.value); break;
        case Order::Le32: result = tool_write_le32(out.file(), c.value); break;
        }
        std::string have = out.bytes();
        EXPECT_TRUE(result == 0 && have == c.want)
            << c.name << ": have result " << result << " bytes \"" << escaped(have)
            << "\", want 0 and \"" << escaped(c.want) << "\"";
    }
}

TEST(ToolReadWholeStream, ReadsEveryByte)
{
    // 16384 fills the first buffer exactly; 70000 needs three growths.
    for (int size : {0, 1, 16383, 16384, 16385, 70000}) {
        std::string bytes(std::size_t(size), '\0');
        // i * 7 alone repeats every 256 bytes. Adding i / 251 breaks that, so a buffer-sized piece
        // lost or doubled shows: byte 0 is 0, byte 16384 is 65.
        for (int i = 0; i < size; ++i)
            bytes[std::size_t(i)] = char((i * 7 + i / 251) & 0xFF);
        InputStream in = input_stream(bytes);
        int count = -1;
        unsigned char* buffer = tool_read_whole_stream(in.get(), &count);
        ASSERT_NE(buffer, nullptr) << "size " << size;
        EXPECT_EQ(count, size) << "size " << size;
        // The counts are compared first so that memcmp does not read past a buffer shorter than
        // expected.
        EXPECT_TRUE(count == size && std::memcmp(buffer, bytes.data(), bytes.size()) == 0)
            << "size " << size << ": bytes differ";
        // The buffer is the caller's, to be released with free.
        std::free(buffer);
    }
}

