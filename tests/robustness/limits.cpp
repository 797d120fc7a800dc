// Limits and failures of png2anymap, each run as a process: images that
// declare more than they hold, dimensions beyond libpng's limits, output
// that cannot be written or whose reader goes away, inputs that cannot be
// read, and memcheck over a few whole runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "promise.h"
#include "run_process.h"
#include "seed_images.h"

namespace fs = std::filesystem;

// The directory stays after a run, and create_directories accepts one that is already there, so
// callers may ask for it as often as they like.
static fs::path scratch_dir()
{
    const fs::path dir = fs::path(WORK_DIR) / "limits-scratch";
    fs::create_directories(dir);
    return dir;
}

// An existing file of the same name is overwritten, so names must differ between tests that could
// run at the same time. A failed write aborts the whole test program, because a truncated input
// would make later results meaningless; fclose is part of the check since buffered bytes may fail
// only there.
static fs::path write_scratch(const std::string& name, const Bytes& bytes)
{
    const fs::path path = scratch_dir() / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0)
        std::abort();
    return path;
}

static std::string as_string(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Returns the line with its '\n', or an empty string when the text does not end in one, so an
// unfinished message fails the comparisons. The search starts before the final '\n': in "a\nb\n"
// it starts at index 2, finds the '\n' at 1 and returns "b\n". Without an earlier '\n' the whole
// text is the line.
static std::string last_line(const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        return {};
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

// A PNG with the given header and, as its image data, the deflate stream
// of a few zero bytes: far too little for any of these sizes.
static Bytes declared_png(std::uint32_t width, std::uint32_t height, int bit_depth,
                          int color_type, int interlace)
{
    Bytes png = png_signature();
    png_append_chunk(png, "IHDR", png_ihdr_data(width, height, bit_depth, color_type, interlace));
    const unsigned char zeros[16] = {};
    unsigned char deflated[64];
    // compress takes the room in the buffer through size and leaves the length of the stream
    // there; 64 bytes are ample for 16 bytes of input.
    uLongf size = sizeof deflated;
    if (compress(deflated, &size, zeros, sizeof zeros) != Z_OK)
        std::abort();
    png_append_chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(deflated), size));
    png_append_chunk(png, "IEND", "");
    return png;
}

struct HugeCase {
    const char* name;
    std::uint32_t width, height;
    int bit_depth, color_type, interlace;
};

// At libpng's default limit of 1,000,000 in each direction the row buffer
// alone is a terabyte; smaller ones fit in the address space, and only the
// rows that data arrives for may ever be touched.
const HugeCase huge_cases[] = {
    {"1000000 x 1000000 gray", 1000000, 1000000, 8, 0, 0},
    {"1000000 x 1000000 rgba 16-bit", 1000000, 1000000, 16, 6, 0},
    {"1000000 x 1000000 gray 1-bit interlaced", 1000000, 1000000, 1, 0, 1},
    {"1000000 x 4000 rgb", 1000000, 4000, 8, 2, 0},
    {"1000000 x 4000 palette interlaced", 1000000, 4000, 8, 3, 1},
};

// Status 1, nothing on stdout, the decoder's or the allocator's line last,
// and all of it soon and in little memory. The bounds are loose: they catch
// a hang or a runaway allocation, they are no benchmark.
static void expect_quick_refusal(const std::string& name, const Bytes& png)
{
    ProcessRecipe recipe;
    recipe.argv = {PNG2ANYMAP};
    recipe.input = as_string(png);
    // The timeout ends a run that hangs; the tighter bound of 5 seconds below then judges those
    // that finish.
    recipe.timeout_seconds = 20;
    const ProcessRun run = run_process(recipe);
    EXPECT_EQ(run.status, 1) << name << ": " << describe(run);
    EXPECT_TRUE(run.out.empty()) << name << ": " << describe(run);
    const std::string last = last_line(run.err);
    // Both endings are right: either the allocation is refused at once, or it succeeds and
    // decoding stops when the data runs out. Which one comes depends on the size and on the memory
    // the system grants.
    EXPECT_TRUE(last == "png2anymap: couldn't alloc space for image\n" ||
                last == "png2anymap: setjmp returns error condition\n")
        << name << ": " << describe(run);
    EXPECT_FALSE(has_sanitizer_report(run.err)) << name << ": " << describe(run);
    EXPECT_LT(run.seconds, 5.0) << name;
    // max_rss_kb counts KiB, so the bound is 200 MiB. It measures pages that were touched, which
    // is why a huge but unused reservation passes.
    EXPECT_LT(run.max_rss_kb, 200L * 1024) << name << ": peak memory " << run.max_rss_kb << " KiB";
}

TEST(Limits, ImagesDeclaringFarMoreThanTheyHoldEndQuicklyInLittleMemory)
{
    for (const HugeCase& c : huge_cases) {
        Bytes png = declared_png(c.width, c.height, c.bit_depth, c.color_type, c.interlace);
        // The palette goes in at offset 33, right behind the header: 8 bytes of signature and 25
        // of IHDR, made up of length 4, type 4, data 13 and CRC 4.
        if (c.color_type == 3) {
            // A palette must come before the image data.
            Bytes with_palette(png.begin(), png.begin() + 33);
            // Six bytes make two palette entries of three bytes each.
            png_append_chunk(with_palette, "PLTE", std::string(6, '\x40'));
            with_palette.insert(with_palette.end(), png.begin() + 33, png.end());
            png = with_palette;
        }
        expect_quick_refusal(c.name, png);
    }
}

// A chunk whose length field claims 2^31 - 1 bytes, in a file of a few
// dozen: whatever the chunk, the end of the file must come before any
// buffer of that size.
TEST(Limits, ChunksDeclaringFarMoreThanTheFileHoldsEndQuicklyInLittleMemory)
{
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "teST", "PLTE",
                             "IDAT", "tRNS"}) {
        Bytes png = png_signature();
        png_append_chunk(png, "IHDR", png_ihdr_data(4, 3, 8, 2));
        // The length is big-endian, 0x7fffffff, the largest a PNG chunk may declare. What follows
        // is just "Title", a null and "hello", 11 bytes of data, and then the file stops without
        // CRC or IEND.
        const std::string header = std::string("\x7f\xff\xff\xff", 4) + type + "Title";
        png.insert(png.end(), header.begin(), header.end());
        png.push_back(0);
        const std::string text = "hello";
        png.insert(png.end(), text.begin(), text.end());
        expect_quick_refusal(std::string(type) + " of 2^31 - 1 bytes", png);
    }
}

// The zlib stream of count copies of one byte, made a megabyte at a time.
static std::string deflate_repeated(char byte, std::size_t count)
{
    // The zeroed struct leaves the allocator fields null, which makes zlib use its default
    // allocators; deflateInit reads them, so they must be set before it.
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK)
        std::abort();
    const std::string block(std::size_t(1) << 20, byte);
    std::string out;
    unsigned char buffer[65536];
    std::size_t left = count;
    int flush = Z_NO_FLUSH;
    // A do loop, so that a count of 0 still makes one pass with Z_FINISH and yields a complete,
    // empty stream.
    do {
        const std::size_t take = std::min(left, block.size());
        // next_in may be a non-const pointer, but deflate does not write to its input, so the same
        // block can serve each round.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        stream.avail_in = uInt(take);
        left -= take;
        // Z_FINISH goes with the last block alone: for 64 MiB, 63 rounds pass Z_NO_FLUSH and the
        // 64th finishes the stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// Compressed chunks that inflate to 64 MiB, far beyond what libpng keeps
// for one chunk: they are cut short or dropped with a warning, and the
// image itself still converts, in little memory.
TEST(Limits, CompressedChunksThatInflateFarTooLargeAreNoMemoryBomb)
{
    const std::size_t inflated = std::size_t(64) << 20;
    const std::string text = deflate_repeated('A', inflated);
    const std::string profile = deflate_repeated('\0', inflated);
    struct BombCase {
        const char* type;
        std::string data;
    };
    // The explicit lengths keep the embedded nulls, where a plain literal would end at the first.
    // zTXt has keyword, null and method 0: 7 + 1 + 1 = 9 bytes. iTXt has keyword, null,
    // compression flag 1, method 0, "en", null and an empty translated keyword with its null: 14.
    // iCCP has name, null and method 0: 5. Change the text and the count must change too.
    const BombCase cases[] = {
        {"zTXt", std::string("Comment\0\0", 9) + text},
        {"iTXt", std::string("Comment\0\1\0en\0\0", 14) + text},
        {"iCCP", std::string("icc\0\0", 5) + profile},
    };
    const Bytes plain = seed_image("gray-8");
    const long image_data = png_find_chunk(plain, "IDAT");
    // The offset is used for iterators below, so the test must stop here if the chunk is not
    // found.
    ASSERT_GT(image_data, 0);
    for (const BombCase& c : cases) {
        // The chunk is inserted directly before the first IDAT, as an iCCP chunk has to precede
        // the image data.
        Bytes png(plain.begin(), plain.begin() + image_data);
        png_append_chunk(png, c.type, c.data);
        png.insert(png.end(), plain.begin() + image_data, plain.end());
        ProcessRecipe recipe;
        recipe.argv = {PNG2ANYMAP, "-text"};
        recipe.input = as_string(png);
        recipe.timeout_seconds = 20;
        const ProcessRun run = run_process(recipe);
        EXPECT_EQ(broken_promise(run, ANYMAP_CHECK, expected_shape(recipe.input, 0)), "") << c.type;
        EXPECT_EQ(run.status, 0) << c.type << ": " << describe(run);
        // The warning proves that the decoder met the oversized chunk; without this check, a chunk
        // that went unnoticed would pass as well.
        EXPECT_NE(run.err.find("libpng warning: "), std::string::npos) << c.type << ": "
                                                                       << describe(run);
        EXPECT_LT(run.seconds, 5.0) << c.type;
        EXPECT_LT(run.max_rss_kb, 200L * 1024) << c.type << ": peak memory " << run.max_rss_kb
                                               << " KiB";
    }
}

struct BeyondCase {
    const char* name;
    std::uint32_t width, height;
    const char* libpng_line;  // one of the decoder's own lines
};

// The limit cases lie one above 1,000,000, the other dimension staying at 1 so that size alone
// cannot be the cause. 0x80000000 is 2^31, one more than a PNG integer may hold, so it fails while
// the number is read and gives an error line instead of a warning about the header.
const BeyondCase beyond_cases[] = {
    {"width above the limit", 1000001, 1, "libpng warning: Image width exceeds user limit in IHDR\n"},
    {"height above the limit", 1, 1000001,
     "libpng warning: Image height exceeds user limit in IHDR\n"},
    {"width above 2^31 - 1", 0x80000000u, 1, "libpng error: PNG unsigned integer out of range\n"},
    {"width 0", 0, 5, "libpng warning: Image width is zero in IHDR\n"},
};

TEST(Limits, DimensionsBeyondLibpngsLimitsGetLibpngsOwnError)
{
    for (const BeyondCase& c : beyond_cases) {
        ProcessRecipe recipe;
        recipe.argv = {PNG2ANYMAP};
        recipe.input = as_string(declared_png(c.width, c.height, 8, 0, 0));
        const ProcessRun run = run_process(recipe);
        EXPECT_EQ(run.status, 1) << c.name << ": " << describe(run);
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << describe(run);
        EXPECT_NE(run.err.find(c.libpng_line), std::string::npos)
            << c.name << ": want the line \"" << escaped(c.libpng_line) << "\" in "
            << describe(run);
        // Three things are checked on standard error: the specific line, libpng's error that ends
        // decoding, and the converter's own message as the last line.
        EXPECT_NE(run.err.find("libpng error: "), std::string::npos) << c.name;
        EXPECT_EQ(last_line(run.err), "png2anymap: setjmp returns error condition\n")
            << c.name << ": " << describe(run);
    }
}

struct OutputCase {
    const char* name;
    StdoutTo out;
    bool large;       // more than stdio buffers, so writes fail mid-image
    bool named_input;  // the input opened by name takes the freed descriptor 1
};

// /dev/full accepts the open and fails writes with "no space". A small image can sit in the stdio
// buffer until the close, so its failure shows up only then, while the large one fails during the
// rows.
const OutputCase output_cases[] = {
    {"small image to /dev/full", StdoutTo::DevFull, false, false},
    {"large image to /dev/full", StdoutTo::DevFull, true, false},
    {"small image, stdout closed", StdoutTo::Closed, false, false},
    {"large image, stdout closed", StdoutTo::Closed, true, false},
    {"named input, stdout closed", StdoutTo::Closed, false, true},
};

TEST(Failures, OutputThatCannotBeWrittenEndsWithStatusOneAndTheMessage)
{
    const Bytes small = seed_image("rgb-8");
    const Bytes large = seed_large_image(400, 300);
    // Written once, ahead of the loop, and only read by the cases.
    const fs::path named = write_scratch("output-case.png", small);
    for (const OutputCase& c : output_cases) {
        ProcessRecipe recipe;
        recipe.argv = {PNG2ANYMAP};
        if (c.named_input)
            recipe.argv.push_back(named.string());
        else
            recipe.input = as_string(c.large ? large : small);
        recipe.out = c.out;
        const ProcessRun run = run_process(recipe);
        EXPECT_EQ(run.status, 1) << c.name << ": " << describe(run);
        // The failure may be noticed as an earlier stream error or by fclose itself, hence two
        // accepted messages. The text after "fclose - " is left open, but comparing last_line with
        // the whole of err demands that it be the one line printed.
        const bool message =
            run.err == "png2anymap: a file read or write error occurred at some point\n" ||
            (run.err.rfind("png2anymap: fclose - ", 0) == 0 && last_line(run.err) == run.err);
        EXPECT_TRUE(message) << c.name << ": " << describe(run);
    }
}

struct ClosedStreamCase {
    const char* name;
    bool close_stdin, close_stderr, named_input, good_input;
    // The exit status expected from the converter; 0 also means that its output is checked in
    // full.
    int status;
};

// A closed descriptor is taken by the next file opened, so a named input
// may land on 0 or 2; neither may change how the run ends. With standard
// error closed no message can be seen, but the status still tells.
const ClosedStreamCase closed_stream_cases[] = {
    {"stdin closed, no input name", true, false, false, true, 1},
    {"stdin closed, named input", true, false, true, true, 0},
    {"stderr closed, good input", false, true, false, true, 0},
    {"stderr closed, damaged input", false, true, false, false, 1},
    {"stderr closed, named input", false, true, true, true, 0},
};

TEST(Failures, ClosedStandardStreamsNeverTurnAFailureIntoSuccess)
{
    const Bytes good = seed_image("rgb-8-text-after-image");
    Bytes damaged = good;
    // The byte before the IEND chunk is the last CRC byte of the chunk ahead of it. Flipping one
    // bit there spoils that checksum and leaves all chunk data and lengths as they were.
    damaged[std::size_t(png_find_chunk(damaged, "IEND")) - 1] ^= 0x01;
    const fs::path named = write_scratch("closed-streams.png", good);
    for (const ClosedStreamCase& c : closed_stream_cases) {
        ProcessRecipe recipe;
        recipe.argv = {PNG2ANYMAP, "-text", "-verbose"};
        if (c.named_input)
            recipe.argv.push_back(named.string());
        else
            recipe.input = as_string(c.good_input ? good : damaged);
        recipe.close_stdin = c.close_stdin;
        recipe.close_stderr = c.close_stderr;
        const ProcessRun run = run_process(recipe);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << describe(run);
        if (c.status == 0) {
            // The named file holds the same bytes as good, so one expected shape serves both ways
            // of passing the input.
            EXPECT_EQ(broken_promise(run, ANYMAP_CHECK, expected_shape(as_string(good), 0)), "")
                << c.name;
        } else {
            // The damage lies at the end of the file, yet nothing may have reached standard output
            // by the time it is found.
            EXPECT_TRUE(run.out.empty()) << c.name << ": " << describe(run);
            if (!c.close_stderr) {
                EXPECT_FALSE(run.err.empty()) << c.name << ": " << describe(run);
            }
        }
    }
}

TEST(Failures, AReaderThatGoesAwayEndsTheRunBySigpipe)
{
    // Three megabytes of output: far more than a pipe holds.
    ProcessRecipe recipe;
    recipe.argv = {PNG2ANYMAP};
    // The converter must still be writing when the reader leaves. An output small enough to fit in
    // the pipe could be written whole and end with status 0.
    recipe.input = as_string(seed_large_image(1024, 1024));
    recipe.out = StdoutTo::EarlyClose;
    recipe.early_close_after = 1;
    recipe.timeout_seconds = 30;
    const ProcessRun run = run_process(recipe);
    // Checked apart from the signal, so that a run that had to be stopped at the time limit is
    // reported as a hang.
    EXPECT_FALSE(run.timed_out) << describe(run);
    EXPECT_EQ(run.signal, SIGPIPE) << describe(run);
    EXPECT_LT(run.seconds, 10.0) << describe(run);
    EXPECT_FALSE(has_sanitizer_report(run.err)) << describe(run);
}

struct UnreadableCase {
    const char* name;
    // Paths are built from the scratch directory at run time, so they are held as strings; the
    // converter has to repeat them unchanged in its message.
    std::string path;
    std::string description;
};

// On Linux a directory can be opened for reading and fails only when read, so that case needs more
// than a check of the open. The whole of standard error is compared, which leaves no room for a
// second message.
TEST(Failures, AnInputThatCannotBeOpenedGivesTheSystemErrorLine)
{
    const fs::path dir = scratch_dir() / "a-directory";
    fs::create_directories(dir);
    const UnreadableCase cases[] = {
        {"missing file", (scratch_dir() / "no-such-file.png").string(), "No such file or directory"},
        {"missing directory", (scratch_dir() / "no-such-dir" / "x.png").string(),
         "No such file or directory"},
        {"directory", dir.string(), "Is a directory"},
    };
    for (const UnreadableCase& c : cases) {
        ProcessRecipe recipe;
        recipe.argv = {PNG2ANYMAP, c.path};
        const ProcessRun run = run_process(recipe);
        EXPECT_EQ(run.status, 1) << c.name << ": " << describe(run);
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << describe(run);
        EXPECT_EQ(run.err, "png2anymap: " + c.path + " - " + c.description + "\n")
            << c.name << ": " << describe(run);
    }
}

TEST(Failures, AnUnreadableFileGivesTheSystemErrorLine)
{
    // Mode 0 does not stop root, so the run would succeed and the test would fail for no fault of
    // the converter.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may read any file whatever its mode";
    const fs::path path = write_scratch("unreadable.png", seed_image("rgb-8"));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ProcessRecipe recipe;
    recipe.argv = {PNG2ANYMAP, path.string()};
    const ProcessRun run = run_process(recipe);
    // The mode is put back before the results are judged; otherwise the next run's write_scratch
    // could not open the file left behind and would abort.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_TRUE(run.out.empty()) << describe(run);
    EXPECT_EQ(run.err, "png2anymap: " + path.string() + " - Permission denied\n") << describe(run);
}

// Walks PATH, or a usual default when it is unset, and returns the first executable match, or an
// empty string when there is none. For "/a:/b" it takes 0 to 2, then 3 to 5, and stops at start 6.
// The min turns a missing ':' into the end of the text.
static std::string find_valgrind()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With <= an empty last entry is tried too; it gives the relative name "valgrind", the current
    // directory, as an empty PATH entry does.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "valgrind";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

// The bytes a leak line reports, or 0 when valgrind printed no such line
// (it prints none when every block was freed).
static long leaked_bytes(const std::string& log, const char* kind)
{
    const std::regex line(std::string(kind) + " lost: ([0-9,]+) bytes");
    std::smatch match;
    if (!std::regex_search(log, match, line))
        return 0;
    std::string digits = match[1];
    // Valgrind groups digits with commas: "1,024" becomes "1024", where stol on the original would
    // stop at the comma and return 1.
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stol(digits);
}

struct MemcheckCase {
    const char* name;
    const char* seed;
    std::vector<std::string> words;
    int status;
    // Damages the checksum just before IEND, to reach the converter's error path after the image;
    // such a case needs status 1.
    bool break_crc_after_image;
};

TEST(Memcheck, WholeRunsMakeNoInvalidAccessAndLoseNoMemory)
{
    if (ROBUSTNESS_SANITIZED)
        GTEST_SKIP() << "a sanitizer build does not run under valgrind; LeakSanitizer "
                        "watches every run of it instead";
    const std::string valgrind = find_valgrind();
    if (valgrind.empty())
        GTEST_SKIP() << "valgrind is not installed";
    const MemcheckCase cases[] = {
        {"rgba 16-bit, -mix -gamma -text -verbose", "rgba-16-bkgd-gama",
         {"-mix", "-gamma", "2.2", "-text", "-verbose"}, 0, false},
        {"palette with sBIT, tRNS, bKGD, -alpha", "palette-4-sbit-trns-bkgd", {"-alpha"}, 0, false},
        {"palette to pixmap, expanded on a second thread", "palette-4-sbit-trns-bkgd", {}, 0,
         false},
        {"interlaced 1-bit gray", "gray-1-interlaced", {}, 0, false},
        {"16-bit gray with sBIT, tRNS, bKGD, -mix", "gray-16-sbit-trns-bkgd", {"-mix"}, 0, false},
        {"text after the image, -text", "rgb-8-text-after-image", {"-text"}, 0, false},
        {"CRC error after the image", "rgb-8-text-after-image", {"-text"}, 1, true},
    };
    // One slot for each case: every job writes to its own string, so no lock is needed as long as
    // the vector is not resized.
    std::vector<std::string> failures(std::size(cases));
    run_pool(std::size(cases), pool_workers(2), [&](std::size_t i) {
        const MemcheckCase& c = cases[i];
        Bytes png = seed_image(c.seed);
        if (c.break_crc_after_image)
            png[std::size_t(png_find_chunk(png, "IEND")) - 1] ^= 0x01;
        // The case number keeps parallel runs from writing to the same log.
        const fs::path log = scratch_dir() / ("memcheck-" + std::to_string(i) + ".log");
        ProcessRecipe recipe;
        // Exit code 99 sets memcheck's findings apart from the converter's own 0 and 1. Definite
        // and indirect leaks count as errors; memory still reachable at exit does not. The log
        // file keeps valgrind's text out of the converter's standard error.
        recipe.argv = {valgrind, "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                     "--errors-for-leak-kinds=definite,indirect", "--log-file=" + log.string(),
                     PNG2ANYMAP};
        recipe.argv.insert(recipe.argv.end(), c.words.begin(), c.words.end());
        recipe.input = as_string(png);
        // Memcheck slows a program many times over, so this limit is far wider than elsewhere.
        recipe.timeout_seconds = 120;
        const ProcessRun run = run_process(recipe);
        const std::string report = read_file(log.string());
        std::string& failure = failures[i];
        if (run.status != c.status)
            failure += "status " + std::to_string(run.status) + ", want " +
                       std::to_string(c.status) + " (99: memcheck found errors); ";
        // Looking for the line of success means that an empty or unfinished log fails too.
        if (report.find("ERROR SUMMARY: 0 errors") == std::string::npos)
            failure += "memcheck reports errors; ";
        for (const char* kind : {"definitely", "indirectly"}) {
            if (const long bytes = leaked_bytes(report, kind))
                failure += std::string(kind) + " lost: " + std::to_string(bytes) + " bytes; ";
        }
        // A good run's output is read back by the checker, and a failed run must have written
        // none.
        if (c.status == 0) {
            ProcessRecipe check;
            check.argv = {ANYMAP_CHECK};
            check.input = run.out;
            const ProcessRun checked = run_process(check);
            if (checked.status != 0)
                failure += "output does not read back: " + describe(checked) + "; ";
        } else if (!run.out.empty()) {
            failure += "output on a failed run; ";
        }
        if (!failure.empty())
            failure = std::string(c.name) + ": " + failure + "see " + log.string();
    });
    // Failures are collected as text in the jobs and reported here, after the pool is done, with
    // the log's path for a closer look.
    for (const std::string& failure : failures)
        EXPECT_TRUE(failure.empty()) << failure;
}
