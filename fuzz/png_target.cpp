// Fuzz target for png2anymap as a whole: the first byte of standard input
// picks the command line, the rest is the PNG stream, which the converter
// then reads from standard input as usual. Built around the converter's own
// main, so every exit, message and output byte is the real program's.
//
// First byte:
//   bits 0-1  alpha options: none, -alpha, -mix, "-alpha -mix"
//   bit  2    -text
//   bit  3    -verbose
//   bits 4-6  -gamma: none, 2.2, 0, -3, 1e-30, 1e30, nan, inf
//   bit  7    leave chunk CRCs as they come; when clear, every chunk's CRC
//             is recomputed first, so that a mutation reaches the parsers
//             instead of stopping at the checksum
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "png_chunks.h"

// The converter's main, renamed for this build.
int png2anymap_main(int argc, char** argv);

static const char* const gamma_values[8] = {nullptr, "2.2",   "0",   "-3",
                                            "1e-30", "1e30", "nan", "inf"};

static Bytes read_all(int fd)
{
    Bytes bytes;
    unsigned char block[65536];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

// Puts bytes on file descriptor 0, from its start, before stdin has been
// read through, so the converter's stdio sees exactly them.
static void replace_stdin(const Bytes& bytes)
{
    const int fd = memfd_create("png2anymap-input", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::exit(2);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            std::perror("write");
            std::exit(2);
        }
        done += std::size_t(put);
    }
    if (lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, 0) != 0) {
        std::perror("stdin");
        std::exit(2);
    }
    close(fd);
}

int main(int, char**)
{
    Bytes input = read_all(0);
    const unsigned options = input.empty() ? 0u : input[0];
    Bytes png(input.begin() + (input.empty() ? 0 : 1), input.end());
    if (!(options & 0x80u))
        png_repair_crcs(png);
    replace_stdin(png);

    // Words live in a static table: argv must outlast main's locals, and
    // the converter ends the process without returning.
    static std::vector<std::string> words;
    words = {"png2anymap"};
    switch (options & 3u) {
    case 1:
        words.emplace_back("-alpha");
        break;
    case 2:
        words.emplace_back("-mix");
        break;
    case 3:
        words.emplace_back("-alpha");
        words.emplace_back("-mix");
        break;
    default:
        break;
    }
    if (options & 4u)
        words.emplace_back("-text");
    if (options & 8u)
        words.emplace_back("-verbose");
    if (const char* gamma = gamma_values[(options >> 4) & 7u]) {
        words.emplace_back("-gamma");
        words.emplace_back(gamma);
    }
    static std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return png2anymap_main(int(argv.size() - 1), argv.data());
}
