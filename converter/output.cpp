// Where standard output leads, and taking back what a failed run wrote.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "converter/run_parts.h"

static constexpr std::uint64_t default_memory_budget = std::uint64_t(256) << 20;

// PNG2ANYMAP_MEMORY: a count of bytes, with k, M or G for KiB, MiB or
// GiB; anything else leaves the default.
std::uint64_t memory_budget()
{
    const char* text = std::getenv("PNG2ANYMAP_MEMORY");
    if (!text || *text < '0' || *text > '9')
        return default_memory_budget;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(text, &end, 10);
    int shift = 0;
    if (*end == 'k' || *end == 'K')
        shift = 10;
    else if (*end == 'm' || *end == 'M')
        shift = 20;
    else if (*end == 'g' || *end == 'G')
        shift = 30;
    if (shift != 0)
        ++end;
    if (*end != '\0' || count > (~std::uint64_t(0) >> shift))
        return default_memory_budget;
    return std::uint64_t(count) << shift;
}

static bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file can be cut back to its length where the run only adds to
// it: opened for appending, or written from its end. It is kept where
// standard error goes into the same file, whose messages a cut would take
// with it.
Output output_of(int descriptor)
{
    Output output = {OutputKind::Kept, descriptor, 0};
    struct stat status, error_status, null_status;
    if (fstat(descriptor, &status) != 0)
        return output;
    if (S_ISCHR(status.st_mode)) {
        if (stat("/dev/null", &null_status) == 0 && S_ISCHR(null_status.st_mode) &&
            status.st_rdev == null_status.st_rdev)
            output.kind = OutputKind::Discarded;
        return output;
    }
    if (!S_ISREG(status.st_mode))
        return output;
    if (fstat(fileno(stderr), &error_status) == 0 && same_file(status, error_status))
        return output;
    const int flags = fcntl(descriptor, F_GETFL);
    const off_t at = lseek(descriptor, 0, SEEK_CUR);
    if (flags < 0 || ((flags & O_APPEND) == 0 && at != status.st_size))
        return output;
    output.kind = OutputKind::TakeBack;
    output.length = status.st_size;
    return output;
}

// Whatever this run has put into standard output, gone: the stream's
// buffer dropped, the file cut back to its length and written from there.
void take_back(const Output& output)
{
    if (output.kind != OutputKind::TakeBack)
        return;
    __fpurge(stdout);
    clearerr(stdout);
    // Nothing is left to do where these fail: the process is ending.
    if (ftruncate(output.descriptor, output.length) != 0)
        return;
    lseek(output.descriptor, output.length, SEEK_SET);
}
