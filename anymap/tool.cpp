// The format-independent layer of the anymap library: start-up with the
// library options, messages and fatal errors, streams, memory, byte order.
#include "anymap/tool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef ANYMAP_BUILD_USER
#define ANYMAP_BUILD_USER "unknown"
#endif

const char* tool_program_name = "";
int tool_messages_on = 1;

void set_binary_streams()
{
#ifdef _WIN32
    // Text mode would turn every 0x0A of a raster into two bytes.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _fmode = _O_BINARY;
#endif
}

static void print_version()
{
    // Scripts of the tool family match these lines word for word, the old
    // date, MSDOS and the rgb path included: they are not to be updated.
    tool_message("Version: %s", "Pixolan 1 March 1994");
    // __DATE__ and __TIME__ follow SOURCE_DATE_EPOCH when it is set, so a
    // rebuild of the same sources reports the same line.
    tool_message("Compiled %s by user \"%s\"", __DATE__ " " __TIME__,
                 ANYMAP_BUILD_USER);
    tool_message("MSDOS defined");
    tool_message("RASTRIX_RAWBITS defined");
    tool_message("RGB_DB=\"%s\"", "/usr/lib/X11/rgb");
}

void tool_init(int* argc, char** argv)
{
    const char* name = argv[0] ? argv[0] : "";
    const char* slash = std::strrchr(name, '/');
    tool_program_name = slash ? slash + 1 : name;
    tool_messages_on = 1;

    int index = 1;
    while (index < *argc) {
        if (tool_match_keyword(argv[index], "-quiet", 6)) {
            tool_messages_on = 0;
            // Move the tail down, the terminating null entry included.
            for (int later = index; later < *argc; ++later)
                argv[later] = argv[later + 1];
            --*argc;
        } else if (tool_match_keyword(argv[index], "-version", 7)) {
            print_version();
            std::exit(0);
        } else {
            ++index;
        }
    }
}

static char fold_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int tool_match_keyword(const char* word, const char* keyword, int min_length)
{
    int length = 0;
    for (; word[length] != '\0'; ++length) {
        // A word longer than the keyword meets the keyword's end first.
        if (fold_ascii(word[length]) != fold_ascii(keyword[length]))
            return 0;
    }
    return length >= min_length ? 1 : 0;
}

static void print_line(const char* format, std::va_list args)
{
    std::fprintf(stderr, "%s: ", tool_program_name);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void tool_message(const char* format, ...)
{
    if (!tool_messages_on)
        return;
    std::va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}

static ToolErrorHook error_hook = nullptr;
static void* error_hook_context = nullptr;

void tool_set_error_hook(ToolErrorHook hook, void* context)
{
    error_hook = hook;
    error_hook_context = context;
}

void tool_error(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
    // Cleared first: a hook that fails into tool_error must not run again.
    const ToolErrorHook hook = error_hook;
    error_hook = nullptr;
    if (hook)
        hook(error_hook_context);
    std::exit(1);
}

void tool_usage(const char* synopsis)
{
    std::fprintf(stderr, "usage:  %s %s\n", tool_program_name, synopsis);
    std::exit(1);
}

void tool_system_error(const char* name)
{
    const char* description = std::strerror(errno);
    if (name && name[0] != '\0')
        tool_error("%s - %s", name, description);
    tool_error("%s", description);
}

std::FILE* tool_open_input(const char* name)
{
    if (std::strcmp(name, "-") == 0)
        return stdin;
    std::FILE* file = std::fopen(name, "rb");
    if (!file)
        tool_system_error(name);
    // fopen accepts a directory on Linux and every read then fails; say so
    // now, in the system's words, rather than as a vague read error later.
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        tool_system_error(name);
    }
    return file;
}

std::FILE* tool_open_output(const char* name)
{
    std::FILE* file = std::fopen(name, "wb");
    if (!file)
        tool_system_error(name);
    return file;
}

// The stream a block write failed on, which its own error indicator does
// not know of.
static std::FILE* failed_block_stream = nullptr;

void tool_write_block(std::FILE* file, const void* bytes, std::size_t count)
{
#ifndef _WIN32
    // A block smaller than a stream buffer (4 KiB for a pipe or most
    // files) costs no call of its own on the way through; a stream in
    // memory has no file to write to.
    constexpr std::size_t through_buffer = 4096;
    const int descriptor = count > through_buffer ? fileno(file) : -1;
    if (descriptor >= 0) {
        // What the stream holds goes first; if that fails, the stream says so.
        if (std::fflush(file) != 0)
            return;
        const char* at = static_cast<const char*>(bytes);
        while (count > 0) {
            const ssize_t written = write(descriptor, at, count);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                failed_block_stream = file;
                return;
            }
            at += written;
            count -= std::size_t(written);
        }
        return;
    }
#endif
    std::fwrite(bytes, 1, count, file);
}

void tool_close(std::FILE* file)
{
    std::fflush(file);
    // The writers never test a put, so this is where a full disk or a
    // broken pipe shows up; a run that lost data must not end with 0.
    if (std::ferror(file) || file == failed_block_stream)
        tool_error("a file read or write error occurred at some point");
    if (file == stdin)
        return;
    if (std::fclose(file) != 0)
        tool_system_error("fclose");
}

// Byte count of cols * size (times rows), or -1 when a factor is negative
// or the product leaves int: a smaller block must never be handed out.
static int block_size(int cols, int rows, int size)
{
    if (cols < 0 || rows < 0 || size < 0)
        return -1;
    int row_bytes = 0;
    int bytes = 0;
    if (__builtin_mul_overflow(cols, size, &row_bytes) ||
        __builtin_mul_overflow(row_bytes, rows, &bytes))
        return -1;
    return bytes;
}

// malloc(0) may return null, which would read as a failure.
static void* heap_request(int bytes)
{
    return std::malloc(std::size_t(std::max(bytes, 1)));
}

void* tool_alloc_row(int cols, int size)
{
    int bytes = block_size(cols, 1, size);
    void* row = bytes < 0 ? nullptr : heap_request(bytes);
    if (!row)
        tool_error("out of memory allocating a row");
    return row;
}

void tool_free_row(void* row)
{
    std::free(row);
}

void* tool_alloc_array_table(int rows, std::size_t entry_size)
{
    // Entry 0 carries the data block to tool_free_array even when there
    // are no rows, so the table always has room for it.
    std::size_t entries = std::size_t(std::max(rows, 1));
    std::size_t bytes = 0;
    void* table = nullptr;
    if (rows >= 0 && !__builtin_mul_overflow(entries, entry_size, &bytes))
        table = std::malloc(std::max<std::size_t>(bytes, 1));
    if (!table)
        tool_error("out of memory allocating an array");
    return table;
}

void* tool_alloc_array_block(int cols, int rows, int size)
{
    int bytes = block_size(cols, rows, size);
    void* block = bytes < 0 ? nullptr : heap_request(bytes);
    if (!block)
        tool_error("out of memory allocating an array");
    return block;
}

void** tool_alloc_array(int cols, int rows, int size)
{
    auto** table = static_cast<void**>(tool_alloc_array_table(rows, sizeof(void*)));
    auto* block = static_cast<unsigned char*>(tool_alloc_array_block(cols, rows, size));
    table[0] = block;
    // The whole block fits in an int, so every offset does too.
    std::ptrdiff_t row_bytes = std::ptrdiff_t(cols) * size;
    for (int row = 1; row < rows; ++row)
        table[row] = block + row * row_bytes;
    return table;
}

void tool_free_array(void** rows)
{
    std::free(rows[0]);
    std::free(rows);
}

int tool_maxval_to_bits(int maxval)
{
    for (int bits = 1; bits <= 16; ++bits) {
        if (maxval <= (1 << bits) - 1)
            return bits;
    }
    tool_error("maxval of %d is too large!", maxval);
}

int tool_bits_to_maxval(int bits)
{
    // Unsigned, so that 31 bits give INT_MAX without overflowing on the way.
    if (bits <= 0)
        return 0;
    if (bits >= 31)
        return INT_MAX;
    return static_cast<int>((1u << bits) - 1u);
}

// Each reader stores every byte in its final place as soon as it has it, so
// a short stream leaves the bytes read so far and zero in the rest.
int tool_read_be16(std::FILE* file, std::int16_t* value)
{
    int c = getc_unlocked(file);
    if (c == EOF)
        return -1;
    *value = static_cast<std::int16_t>(c << 8);
    c = getc_unlocked(file);
    if (c == EOF)
        return -1;
    *value = static_cast<std::int16_t>(*value | c);
    return 0;
}

int tool_read_le16(std::FILE* file, std::int16_t* value)
{
    int c = getc_unlocked(file);
    if (c == EOF)
        return -1;
    *value = static_cast<std::int16_t>(c);
    c = getc_unlocked(file);
    if (c == EOF)
        return -1;
    *value = static_cast<std::int16_t>(*value | (c << 8));
    return 0;
}

int tool_read_be32(std::FILE* file, std::int32_t* value)
{
    std::uint32_t bits = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        int c = getc_unlocked(file);
        if (c == EOF)
            return -1;
        bits |= std::uint32_t(c) << shift;
        *value = static_cast<std::int32_t>(bits);
    }
    return 0;
}

int tool_read_le32(std::FILE* file, std::int32_t* value)
{
    std::uint32_t bits = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        int c = getc_unlocked(file);
        if (c == EOF)
            return -1;
        bits |= std::uint32_t(c) << shift;
        *value = static_cast<std::int32_t>(bits);
    }
    return 0;
}

static void put_byte(std::FILE* file, std::uint32_t bits, int shift)
{
    putc_unlocked(static_cast<int>((bits >> shift) & 0xFFu), file);
}

// A failed put stays in the stream's error indicator until tool_close.
int tool_write_be16(std::FILE* file, int value)
{
    auto bits = static_cast<std::uint32_t>(value);
    put_byte(file, bits, 8);
    put_byte(file, bits, 0);
    return 0;
}

int tool_write_le16(std::FILE* file, int value)
{
    auto bits = static_cast<std::uint32_t>(value);
    put_byte(file, bits, 0);
    put_byte(file, bits, 8);
    return 0;
}

int tool_write_be32(std::FILE* file, int value)
{
    auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        put_byte(file, bits, shift);
    return 0;
}

int tool_write_le32(std::FILE* file, int value)
{
    auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift <= 24; shift += 8)
        put_byte(file, bits, shift);
    return 0;
}

unsigned char* tool_read_whole_stream(std::FILE* file, int* count)
{
    // Doubling while small keeps short streams cheap; linear steps after
    // 64 KiB keep the slack of a big stream bounded.
    constexpr int first_capacity = 16384;
    constexpr int linear_step = 65536;

    *count = 0;
    int capacity = first_capacity;
    auto* buffer = static_cast<unsigned char*>(std::malloc(std::size_t(capacity)));
    if (!buffer)
        tool_error("Cannot allocate memory");
    for (;;) {
        if (*count == capacity) {
            long long grown = capacity <= linear_step ? 2LL * capacity
                                                      : capacity + 0LL + linear_step;
            void* moved = grown > INT_MAX ? nullptr
                                          : std::realloc(buffer, std::size_t(grown));
            if (!moved)
                tool_error("Cannot allocate %lld bytes of memory", grown);
            buffer = static_cast<unsigned char*>(moved);
            capacity = static_cast<int>(grown);
        }
        int c = getc_unlocked(file);
        if (c == EOF)
            return buffer;
        buffer[*count] = static_cast<unsigned char>(c);
        ++*count;
    }
}
