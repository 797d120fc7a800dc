// The format-independent layer of the anymap library: the types every tool
// shares, start-up and the library options, messages and fatal errors, the
// usage line, opening and closing streams, memory and byte-order helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One sample of a graymap or pixmap, so the largest maxval is 255.
using Sample = std::uint8_t;

// A gray or bit value travels in blue; the graymap and bitmap writers read
// nothing else.
struct Pixel {
    Sample red, green, blue;
};
static_assert(sizeof(Pixel) == 3, "a row of Pixels must be its raw bytes");

// One sample of a graymap or pixmap read or written through the wide calls
// (the _wide forms of each layer), so the largest maxval is 65535.
using WideSample = std::uint16_t;

// A Pixel of WideSamples; a gray or bit value again travels in blue.
struct WidePixel {
    WideSample red, green, blue;
};
static_assert(sizeof(WidePixel) == 6, "a row of WidePixels must be packed samples");

// One pixel of a bitmap row: 0 is white, anything else black.
using Bit = std::uint8_t;

// A file's two magic characters, 'P' * 256 + digit.
using AnymapFormat = std::int32_t;

constexpr AnymapFormat pbm_plain_format = 0x5031;  // "P1"
constexpr AnymapFormat pgm_plain_format = 0x5032;  // "P2"
constexpr AnymapFormat ppm_plain_format = 0x5033;  // "P3"
constexpr AnymapFormat pbm_raw_format = 0x5034;    // "P4"
constexpr AnymapFormat pgm_raw_format = 0x5035;    // "P5"
constexpr AnymapFormat ppm_raw_format = 0x5036;    // "P6"

// A kind is named by its plain format code; None is -1.
enum class AnymapKind : std::int32_t {
    None = -1,
    Bitmap = pbm_plain_format,
    Graymap = pgm_plain_format,
    Pixmap = ppm_plain_format,
};

// The tail of argv[0] behind its last '/'; points into argv.
extern const char* tool_program_name;
// 1 until the user gives -quiet; silences tool_message only.
extern int tool_messages_on;

// Standard streams carry bytes unchanged; a no-op where text and binary
// streams are the same.
void set_binary_streams();

// Records the program name, removes every -quiet from argv (updating *argc)
// and answers -version, which ends the process with status 0.
void tool_init(int* argc, char** argv);

// 1 when word is an abbreviation of keyword at least min_length long,
// compared without regard to ASCII letter case; else 0.
int tool_match_keyword(const char* word, const char* keyword, int min_length);

// "name: text\n" on standard error, unless -quiet was given.
[[gnu::format(printf, 1, 2)]] void tool_message(const char* format, ...);

// "name: text\n" on standard error, always, then exit status 1.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void tool_error(const char* format, ...);

// A function tool_error calls once, with context, after its line and
// before the process ends, for a tool that must take back output it has
// already written; null removes it. The hook runs on the thread that called tool_error.
using ToolErrorHook = void (*)(void* context);
void tool_set_error_hook(ToolErrorHook hook, void* context);

// "usage:  name synopsis\n" on standard error, then exit status 1.
[[noreturn]] void tool_usage(const char* synopsis);

// tool_error with "name - strerror(errno)", or the description alone when
// name is null or empty.
[[noreturn]] void tool_system_error(const char* name);

// "-" is standard input. Never returns a stream it could not open.
std::FILE* tool_open_input(const char* name);
std::FILE* tool_open_output(const char* name);

// Flushes and closes (standard input stays open). A stream that lost data
// on the way, or that fails to close, ends the process with status 1.
void tool_close(std::FILE* file);

// Writes count bytes after what the stream already holds, as fwrite would,
// but a block of more than 4 KiB straight to the stream's file where it
// has one: through the stream's buffer such a block leaves in two system
// calls, one to fill the buffer and one for the rest. A write that fails
// is reported by tool_close, as a failed put would be.
void tool_write_block(std::FILE* file, const void* bytes, std::size_t count);

// Rows are cols * size uninitialised bytes; arrays are a table of row
// pointers over one contiguous block. Both end the process when memory
// runs out, or when the size does not fit in an int.
void* tool_alloc_row(int cols, int size);
void tool_free_row(void* row);
void** tool_alloc_array(int cols, int rows, int size);
void tool_free_array(void** rows);

// The two heap requests of an array, in the order tool_alloc_array makes
// them: a table of max(rows, 1) entries of entry_size bytes, then the data
// block of rows * cols * size bytes. Each is fatal when it fails.
void* tool_alloc_array_table(int rows, std::size_t entry_size);
void* tool_alloc_array_block(int cols, int rows, int size);

// Typed forms of the allocators above; tool_free_array_of releases an array
// from tool_alloc_array_of.
template <class T>
T* tool_alloc_row_of(int cols)
{
    return static_cast<T*>(tool_alloc_row(cols, int(sizeof(T))));
}

template <class T>
T** tool_alloc_array_of(int cols, int rows)
{
    auto** table = static_cast<T**>(tool_alloc_array_table(rows, sizeof(T*)));
    auto* block = static_cast<T*>(tool_alloc_array_block(cols, rows, int(sizeof(T))));
    table[0] = block;
    for (int row = 1; row < rows; ++row)
        table[row] = block + std::ptrdiff_t(row) * cols;
    return table;
}

template <class T>
void tool_free_array_of(T** rows)
{
    tool_free_row(rows[0]);
    tool_free_row(rows);
}

// The fewest bits (1 to 16) that hold maxval; above 65535 is fatal.
int tool_maxval_to_bits(int maxval);
// 2^bits - 1, for bits 0 to 31.
int tool_bits_to_maxval(int bits);

// Byte-order helpers. The readers return 0, or -1 at end of file or read
// error, leaving the bytes read so far in place; the writers return 0.
int tool_read_be16(std::FILE* file, std::int16_t* value);
int tool_write_be16(std::FILE* file, int value);
int tool_read_be32(std::FILE* file, std::int32_t* value);
int tool_write_be32(std::FILE* file, int value);
int tool_read_le16(std::FILE* file, std::int16_t* value);
int tool_write_le16(std::FILE* file, int value);
int tool_read_le32(std::FILE* file, std::int32_t* value);
int tool_write_le32(std::FILE* file, int value);

// Reads the stream to its end into one buffer that the caller frees with
// std::free; *count receives the number of bytes.
unsigned char* tool_read_whole_stream(std::FILE* file, int* count);
