// The ways a run's rows reach standard output, each against the image held
// whole and written at the end through a pipe: rows streamed into a
// regular file, appended or not, and taken back when the run fails; an
// image above the memory budget checked first and then streamed into a
// pipe; interlaced images held. Every way must give the same bytes, the
// same messages and the same status, and a failed run must leave the
// output as it found it. The shell sets the runs up as a user would.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "png_fixture.h"

namespace {

std::string read_whole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

struct ShellRun {
    std::string out;  // the output file or what came through the pipe
    std::string err;
    int status = -1;  // the converter's, as the shell saw it (128 + a signal)
    long max_rss_kb = 0;
};

// Runs script under sh with $1 the input, $2 the scratch directory and
// the converter and args as the rest of "$@" after a shift of 2. The
// script leaves the output in $2/out, standard error in $2/err and the
// converter's status in $2/status.
ShellRun run_shell(const std::string& script, const std::string& input, const std::string& dir,
                   const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"/bin/sh", "-c", "in=$1 dir=$2; shift 2; " + script, "sh",
                                      input, dir, converter_path()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv("/bin/sh", argv.data());
        _exit(127);
    }
    ShellRun run;
    int wait_status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &wait_status, 0, &usage) != pid || !WIFEXITED(wait_status) ||
        WEXITSTATUS(wait_status) != 0)
        return run;
    run.out = read_whole(dir + "/out");
    run.err = read_whole(dir + "/err");
    run.status = std::stoi("0" + read_whole(dir + "/status"));
    run.max_rss_kb = usage.ru_maxrss;
    return run;
}

// ------------------------------------------------------------ the images

std::vector<std::uint16_t> photo_like(std::size_t count, unsigned limit, std::uint32_t seed)
{
    // Smooth runs with some noise, so that the image data has Huffman
    // blocks of every kind and not only stored ones.
    std::vector<std::uint16_t> values(count);
    std::uint32_t noise = seed;
    for (std::size_t at = 0; at < count; ++at) {
        noise = noise * 1103515245u + 12345u;
        values[at] = std::uint16_t(((at / 7) % limit + ((noise >> 16) & 7)) % limit);
    }
    return values;
}

PngRecipe with_text_after(PngRecipe recipe)
{
    recipe.texts.push_back(PngText{.keyword = "Comment", .text = "after the image",
                                   .place = PngPlace::AfterImage});
    return recipe;
}

PngRecipe rgb8()
{
    return with_text_after(PngRecipe{.width = 640, .height = 480, .color_type = 2,
                                     .samples = photo_like(640 * 480 * 3, 256, 1)});
}

PngRecipe palette8()
{
    PngRecipe recipe{.width = 640, .height = 480, .color_type = 3,
                     .samples = photo_like(640 * 480, 256, 2)};
    for (unsigned i = 0; i < 256; ++i)
        recipe.palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    return with_text_after(recipe);
}

PngRecipe rgba16()
{
    return with_text_after(PngRecipe{.width = 300, .height = 200, .color_type = 6,
                                     .bit_depth = 16,
                                     .samples = photo_like(300 * 200 * 4, 65536, 3)});
}

PngRecipe gray1()
{
    return with_text_after(PngRecipe{.width = 1000, .height = 700, .bit_depth = 1,
                                     .samples = photo_like(1000 * 700, 2, 4)});
}

// 1001 pixels: a bitmap row's last byte has seven bits no pixel owns.
PngRecipe palette1()
{
    return with_text_after(PngRecipe{.width = 1001, .height = 700, .color_type = 3,
                                     .bit_depth = 1, .samples = photo_like(1001 * 700, 2, 5),
                                     .palette = {{0, 0, 0}, {255, 255, 255}}});
}

PngRecipe rgb8_interlaced()
{
    PngRecipe recipe = rgb8();
    recipe.interlaced = true;
    return recipe;
}

// ------------------------------------------------------------ the damage

enum class Damage { None, CutAt90, LastImageDataByte, CrcAfterImage };

void repair_crc(std::vector<unsigned char>& png, std::size_t chunk)
{
    const std::size_t length = std::size_t(png[chunk]) << 24 | std::size_t(png[chunk + 1]) << 16 |
                               std::size_t(png[chunk + 2]) << 8 | png[chunk + 3];
    const uLong crc = crc32(0, png.data() + chunk + 4, uInt(length + 4));
    for (int at = 0; at < 4; ++at)
        png[chunk + 8 + length + std::size_t(at)] = static_cast<unsigned char>(crc >> (24 - 8 * at));
}

std::vector<unsigned char> damaged(const PngRecipe& recipe, Damage damage)
{
    std::vector<unsigned char> png = png_fixture_encode(recipe);
    switch (damage) {
    case Damage::None:
        break;
    case Damage::CutAt90:
        png.resize(png.size() * 9 / 10);
        break;
    case Damage::LastImageDataByte: {
        int last = 0;
        while (png_fixture_find_chunk(png, "IDAT", last + 1))
            ++last;
        const std::size_t chunk = *png_fixture_find_chunk(png, "IDAT", last);
        png[chunk + 8 + 3] ^= 0x10;
        repair_crc(png, chunk);
        break;
    }
    case Damage::CrcAfterImage:
        png_fixture_corrupt_crc(png, "tEXt");
        break;
    }
    return png;
}

// ------------------------------------------------------------ the ways

struct Way {
    const char* name;
    const char* script;  // the run, with its output going where the way says
    bool appends;        // the output file held a line before the run
};

const char* const kept_line = "kept line\n";

// The reference: the image held whole (the default budget), through a pipe.
const Way held_through_pipe = {
    "held, pipe", "{ \"$@\" \"$in\"; echo $? > \"$dir/status\"; } 2> \"$dir/err\" | cat > \"$dir/out\"",
    false};

const Way ways[] = {
    {"appended to a file", "printf 'kept line\\n' > \"$dir/out\"; \"$@\" \"$in\" >> \"$dir/out\" "
                           "2> \"$dir/err\"; echo $? > \"$dir/status\"",
     true},
    {"written to a new file", "\"$@\" \"$in\" > \"$dir/out\" 2> \"$dir/err\"; echo $? > \"$dir/status\"",
     false},
    {"appended, above the budget, input piped",
     "printf 'kept line\\n' > \"$dir/out\"; cat \"$in\" | PNG2ANYMAP_MEMORY=1 \"$@\" >> \"$dir/out\" "
     "2> \"$dir/err\"; echo $? > \"$dir/status\"",
     true},
    {"above the budget, pipe",
     "{ PNG2ANYMAP_MEMORY=1 \"$@\" \"$in\"; echo $? > \"$dir/status\"; } 2> \"$dir/err\" | cat > "
     "\"$dir/out\"",
     false},
    {"above the budget, zlib, pipe",
     "{ PNG2ANYMAP_MEMORY=4k PNG2ANYMAP_INFLATE=zlib \"$@\" \"$in\"; echo $? > \"$dir/status\"; } "
     "2> \"$dir/err\" | cat > \"$dir/out\"",
     false},
    {"above the budget, input and output piped",
     "{ cat \"$in\" | PNG2ANYMAP_MEMORY=1 \"$@\"; echo $? > \"$dir/status\"; } 2> \"$dir/err\" | "
     "cat > \"$dir/out\"",
     false},
    {"single thread, appended",
     "printf 'kept line\\n' > \"$dir/out\"; PNG2ANYMAP_THREADS=1 \"$@\" \"$in\" >> \"$dir/out\" "
     "2> \"$dir/err\"; echo $? > \"$dir/status\"",
     true},
};

struct ImageCase {
    const char* name;
    PngRecipe (*recipe)();
    std::vector<std::string> args;
};

const ImageCase images[] = {
    {"rgb8", rgb8, {"-verbose", "-text"}},
    {"palette8", palette8, {"-verbose"}},
    {"palette8 plain", palette8, {"-plain"}},
    {"rgba16 wide mixed", rgba16, {"-wide", "-background", "#102030", "-gamma", "2.2"}},
    {"gray1 plain", gray1, {"-plain", "-text"}},
    {"palette1 alpha as a bitmap", palette1, {"-alpha"}},
    {"palette1", palette1, {}},
    {"rgb8 interlaced", rgb8_interlaced, {"-verbose"}},
};

const std::pair<const char*, Damage> damages[] = {
    {"sound", Damage::None},
    {"cut at 90%", Damage::CutAt90},
    {"a byte changed in the last IDAT", Damage::LastImageDataByte},
    {"a bad CRC after the image", Damage::CrcAfterImage},
};

}  // namespace

TEST(OutputWays, EveryWayGivesTheHeldImagesBytesMessagesAndStatus)
{
    ScratchDir dir;
    const std::string input = dir.path + "/in.png";
    for (const ImageCase& image : images) {
        for (const auto& [damage_name, damage] : damages) {
            png_fixture_write_file(input, damaged(image.recipe(), damage));
            const ShellRun want = run_shell(held_through_pipe.script, input, dir.path, image.args);
            const std::string label = std::string(image.name) + ", " + damage_name;
            ASSERT_EQ(want.status, damage == Damage::None ? 0 : 1) << label << ": " << want.err;
            if (damage != Damage::None) {
                ASSERT_TRUE(want.out.empty()) << label;
            }
            for (const Way& way : ways) {
                const ShellRun have = run_shell(way.script, input, dir.path, image.args);
                const std::string where = label + ", " + way.name;
                EXPECT_EQ(have.status, want.status) << where;
                EXPECT_EQ(have.err, want.err) << where;
                const std::string want_out = (way.appends ? kept_line : "") + want.out;
                if (have.out != want_out)
                    ADD_FAILURE() << where << ": output: "
                                  << (have.out.size() < 200 || want_out.size() < 200
                                          ? "have \"" + printable(have.out) + "\", want \"" +
                                                printable(want_out) + "\""
                                          : describe_difference(have.out, want_out));
            }
        }
    }
}

// A write that fails midway (a file size limit stands in for a full disk)
// and a reader that goes away: the messages of the held run, status 1,
// and the file as it was. With SIGPIPE at its default the early reader
// ends the run by that signal, as it always has.
TEST(OutputWays, FailedWritesEndWithTodaysMessageAndTakeTheFileBack)
{
    ScratchDir dir;
    const std::string input = dir.path + "/in.png";
    png_fixture_write_file(input, png_fixture_encode(rgb8()));
    const std::string lost = "png2anymap: a file read or write error occurred at some point\n";
    struct FailCase {
        const char* name;
        const char* script;
        int status;
        std::string err, out;
    };
    const FailCase cases[] = {
        {"file size limit, appended",
         "printf 'kept line\\n' > \"$dir/out\"; (ulimit -f 20; trap '' XFSZ; exec \"$@\" \"$in\" "
         ">> \"$dir/out\" 2> \"$dir/err\"); echo $? > \"$dir/status\"",
         1, lost, kept_line},
        {"file size limit, single thread",
         "printf 'kept line\\n' > \"$dir/out\"; (ulimit -f 20; trap '' XFSZ; PNG2ANYMAP_THREADS=1 "
         "exec \"$@\" \"$in\" >> \"$dir/out\" 2> \"$dir/err\"); echo $? > \"$dir/status\"",
         1, lost, kept_line},
        {"early reader, SIGPIPE ignored, above the budget",
         ": > \"$dir/out\"; { trap '' PIPE; PNG2ANYMAP_MEMORY=1 \"$@\" \"$in\"; echo $? > "
         "\"$dir/status\"; } 2> \"$dir/err\" | head -c 10 > /dev/null",
         1, lost, ""},
        {"early reader, SIGPIPE ignored, held",
         ": > \"$dir/out\"; { trap '' PIPE; \"$@\" \"$in\"; echo $? > \"$dir/status\"; } 2> "
         "\"$dir/err\" | head -c 10 > /dev/null",
         1, lost, ""},
        {"early reader, above the budget",
         ": > \"$dir/out\"; { PNG2ANYMAP_MEMORY=1 \"$@\" \"$in\"; echo $? > \"$dir/status\"; } 2> "
         "\"$dir/err\" | head -c 10 > /dev/null",
         128 + SIGPIPE, "", ""},
    };
    for (const FailCase& c : cases) {
        const ShellRun run = run_shell(c.script, input, dir.path, {});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

namespace {

// A gray image of width x height written row by row, so that the test
// never holds it whole either.
void write_large_gray(const std::string& path, png_uint_32 width, png_uint_32 height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!file || !png || !info || setjmp(png_jmpbuf(png)))
        throw std::runtime_error("cannot write " + path);
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(width);
    for (png_uint_32 y = 0; y < height; ++y) {
        for (png_uint_32 x = 0; x < width; ++x)
            row[x] = png_byte((x + y) / 16 + (x * y % 5));
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

}  // namespace

// The whole point of streaming: a 96 MB image into a file, or above the
// budget through a pipe, in a fraction of its size; held through a pipe
// below the budget it takes all of it.
TEST(OutputWays, StreamedImagesTakeAFractionOfTheirSize)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and the quarantine of freed blocks
    // make a peak RSS say nothing of the tool's own.
    GTEST_SKIP() << "peak memory is not the tool's under AddressSanitizer";
#endif
    ScratchDir dir;
    const std::string input = dir.path + "/large.png";
    write_large_gray(input, 12000, 8000);
    const long image_kb = 12000L * 8000 / 1024;
    struct MemoryCase {
        const char* name;
        const char* script;
        bool held;
    };
    const MemoryCase cases[] = {
        {"to a file", "\"$@\" \"$in\" > \"$dir/out\" 2> \"$dir/err\"; echo $? > \"$dir/status\"",
         false},
        {"through a pipe above the budget",
         "{ PNG2ANYMAP_MEMORY=16M \"$@\" \"$in\"; echo $? > \"$dir/status\"; } 2> \"$dir/err\" | "
         "cat > \"$dir/out\"",
         false},
        {"through a pipe below the budget",
         "{ \"$@\" \"$in\"; echo $? > \"$dir/status\"; } 2> \"$dir/err\" | cat > \"$dir/out\"",
         true},
    };
    for (const MemoryCase& c : cases) {
        const ShellRun run = run_shell(c.script, input, dir.path, {});
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        const ParsedAnymap out = parse_anymap(run.out);
        EXPECT_TRUE(out.ok && out.width == 12000 && out.height == 8000) << c.name;
        if (c.held) {
            EXPECT_GT(run.max_rss_kb, image_kb) << c.name;
        } else {
            EXPECT_LT(run.max_rss_kb, image_kb / 3) << c.name;
        }
    }
}
