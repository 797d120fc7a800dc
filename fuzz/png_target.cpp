// Fuzz target for png2anymap as a whole: the first two bytes of standard
// input pick the command line (target_options.h), the rest is the PNG
// stream, which the converter then reads from standard input as usual.
// Built around the converter's own driver, so every exit, message and
// output byte is the real program's.
//
// Unless bit 7 of the first byte is set, the zlib checksum of the image
// data and every chunk's CRC are recomputed first, so that a mutation
// reaches the parsers and the rows instead of stopping at a checksum.
//
// Without an alpha option, -gamma or -background the pixels follow the
// plainest rules, which libpng's own decoding gives, in the raw or plain
// form and wide or not: then the converter runs in a child process, and a
// status-0 output that differs from plain_reference's aborts the target.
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
#include "target_options.h"

#include "converter/converter.h"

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
[[noreturn]] static void run_and_compare(const Bytes& png, ReferenceForm form, int argc,
                                         char** argv)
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
        const ReferenceResult reference = plain_reference(png, &expected, form);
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
    const std::size_t option_bytes = input.size() < 2 ? input.size() : 2;
    // Words live in static storage: argv must outlast main's locals, and
    // the converter ends the process without returning.
    static TargetOptions options;
    options = target_options(option_bytes > 0 ? input[0] : 0u, option_bytes > 1 ? input[1] : 0u);
    Bytes png(input.begin() + std::ptrdiff_t(option_bytes), input.end());
    if (!options.keep_checksums)
        png_repair_checksums(png);

    static std::string name = "png2anymap";
    static std::vector<char*> argv;
    argv.push_back(name.data());
    for (std::string& word : options.words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = int(argv.size() - 1);
    // -text and -verbose change no pixel, and -wide and -plain only the form.
    if (options.plainest)
        run_and_compare(png, ReferenceForm{options.wide, options.plain}, argc, argv.data());
    replace_stdin(png);
    png2anymap_main(argc, argv.data());
}
