// Fuzz target for png2anymap as a whole: the first byte of standard input
// picks the command line, the rest is the PNG stream, which the converter
// then reads from standard input as usual. Built around the converter's own
// driver, so every exit, message and output byte is the real program's.
//
// First byte:
//   bits 0-1  alpha options: none, -alpha, -mix, "-alpha -mix"
//   bit  2    -text
//   bit  3    -verbose
//   bits 4-6  -gamma: none, 2.2, 0, -3, 1e-30, 1e30, nan, inf
//   bit  7    leave the checksums as they come; when clear, the zlib
//             checksum of the image data and every chunk's CRC are
//             recomputed first, so that a mutation reaches the parsers and
//             the rows instead of stopping at a checksum
//
// Without an alpha option and without -gamma the pixels follow the plainest
// rules, which libpng's own decoding gives: then the converter runs in a
// child process, and a status-0 output that differs from plain_reference's
// aborts the target.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plain_reference.h"
#include "png_chunks.h"

#include "converter/converter.h"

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

static int memory_file(const char* name)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::exit(2);
    }
    return fd;
}

// Puts bytes on file descriptor 0, from its start, before stdin has been
// read through, so the converter's stdio sees exactly them.
static void replace_stdin(const Bytes& bytes)
{
    const int fd = memory_file("png2anymap-input");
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

// Runs the converter in a child with standard output in a memory file,
// passes its output and status on, and compares a good output with the
// reference. A child that dies of a signal is mirrored, so the fuzzer sees
// the crash as its own.
[[noreturn]] static void run_and_compare(const Bytes& png, int argc, char** argv)
{
    const int out = memory_file("png2anymap-output");
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (child == 0) {
        // The fuzzer kills this process on a timeout; the child goes too.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (dup2(out, 1) != 1)
            _exit(2);
        replace_stdin(png);
        png2anymap_main(argc, argv);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        std::abort();
    }
    Bytes produced;
    if (lseek(out, 0, SEEK_SET) == 0)
        produced = read_all(out);
    if (!produced.empty())
        std::fwrite(produced.data(), 1, produced.size(), stdout);
    std::fflush(stdout);
    const int code = WEXITSTATUS(status);
    if (code == 0) {
        Bytes expected;
        const ReferenceResult reference = plain_reference(png, &expected);
        if (reference == ReferenceResult::Refused) {
            std::fputs("png_target: libpng refuses what the converter converted\n", stderr);
            std::abort();
        }
        if (reference == ReferenceResult::Made && produced != expected) {
            std::size_t at = 0;
            while (at < produced.size() && at < expected.size() && produced[at] == expected[at])
                ++at;
            std::fprintf(stderr,
                         "png_target: the output differs from libpng's plain decoding at byte "
                         "%zu of %zu (want %zu bytes)\n",
                         at, produced.size(), expected.size());
            std::abort();
        }
    }
    std::exit(code);
}

int main(int, char**)
{
    Bytes input = read_all(0);
    const unsigned options = input.empty() ? 0u : input[0];
    Bytes png(input.begin() + (input.empty() ? 0 : 1), input.end());
    if (!(options & 0x80u))
        png_repair_checksums(png);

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
    const int argc = int(argv.size() - 1);
    // No alpha option, no gamma: -text and -verbose change no pixel.
    if ((options & 0x73u) == 0)
        run_and_compare(png, argc, argv.data());
    replace_stdin(png);
    png2anymap_main(argc, argv.data());
}
