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
// The converter runs twice, in child processes: with the fast inflater on
// every image (PNG2ANYMAP_INFLATE=isa-l, so that small fuzz images take it
// too) and with zlib alone. Any difference between the two in output,
// messages or status aborts the target; the fast run's are passed on.
//
// Without an alpha option, -gamma or -background the pixels follow the
// plainest rules, which libpng's own decoding gives, in the raw or plain
// form and wide or not: then a status-0 output that differs from
// plain_reference's aborts the target too.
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

struct ChildRun {
    Bytes out, err;
    int status;
};

// Runs the converter in a child on the PNG, with the inflater named, and
// collects its standard output, standard error and exit status. A child
// that dies of a signal is mirrored, so the fuzzer sees the crash as its
// own.
static ChildRun run_child(const Bytes& png, const char* inflater, int argc, char** argv)
{
    const int out = memory_file("png2anymap-output");
    const int err = memory_file("png2anymap-errors");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (child == 0) {
        // The fuzzer kills this process on a timeout; the child goes too.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (dup2(out, 1) != 1 || dup2(err, 2) != 2)
            _exit(2);
        setenv("PNG2ANYMAP_INFLATE", inflater, 1);
        unsetenv("PNG2ANYMAP_TRACE_INFLATE");
        replace_stdin(png);
        png2anymap_main(argc, argv);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    ChildRun run{{}, {}, 0};
    if (lseek(out, 0, SEEK_SET) == 0)
        run.out = read_all(out);
    if (lseek(err, 0, SEEK_SET) == 0)
        run.err = read_all(err);
    close(out);
    close(err);
    if (WIFSIGNALED(status)) {
        if (!run.err.empty())
            std::fwrite(run.err.data(), 1, run.err.size(), stderr);
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        std::abort();
    }
    run.status = WEXITSTATUS(status);
    return run;
}

static std::size_t first_difference(const Bytes& a, const Bytes& b)
{
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return at;
}

// Converts the PNG twice, with the fast inflater on whatever the image's
// size and with zlib alone: the two runs must agree in every output byte,
// every message and the status. The fast run's results are passed on, and
// where the options are the plainest a good output is compared with the
// reference.
[[noreturn]] static void run_and_compare(const Bytes& png, bool plainest, ReferenceForm form,
                                         int argc, char** argv)
{
    const ChildRun fast = run_child(png, "isa-l", argc, argv);
    const ChildRun zlib = run_child(png, "zlib", argc, argv);
    // fwrite takes no null pointer, which an empty vector's data() may be.
    if (!fast.out.empty())
        std::fwrite(fast.out.data(), 1, fast.out.size(), stdout);
    std::fflush(stdout);
    if (!fast.err.empty())
        std::fwrite(fast.err.data(), 1, fast.err.size(), stderr);
    if (fast.status != zlib.status || fast.err != zlib.err || fast.out != zlib.out) {
        std::fprintf(stderr,
                     "png_target: the fast inflater's run differs from zlib's: status %d and %d, "
                     "%zu and %zu bytes of output (first difference at %zu), messages %s\n",
                     fast.status, zlib.status, fast.out.size(), zlib.out.size(),
                     first_difference(fast.out, zlib.out),
                     fast.err == zlib.err ? "the same" : "different");
        std::fputs("png_target: zlib's messages:\n", stderr);
        if (!zlib.err.empty())
            std::fwrite(zlib.err.data(), 1, zlib.err.size(), stderr);
        std::abort();
    }
    if (plainest && fast.status == 0) {
        Bytes expected;
        const ReferenceResult reference = plain_reference(png, &expected, form);
        if (reference == ReferenceResult::Refused) {
            std::fputs("png_target: libpng refuses what the converter converted\n", stderr);
            std::abort();
        }
        if (reference == ReferenceResult::Made && fast.out != expected) {
            std::fprintf(stderr,
                         "png_target: the output differs from libpng's plain decoding at byte "
                         "%zu of %zu (want %zu bytes)\n",
                         first_difference(fast.out, expected), fast.out.size(), expected.size());
            std::abort();
        }
    }
    std::exit(fast.status);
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
    run_and_compare(png, options.plainest, ReferenceForm{options.wide, options.plain}, argc,
                    argv.data());
}
