// The faster inflater under the decoder. ISA-L inflates the image data a
// deflate block at a time, and zlib reads each block's header first: the
// two libraries differ only in the code sets they accept (ISA-L takes an
// incomplete Huffman code that zlib refuses), and a header is where zlib
// refuses one. Everything else zlib would refuse or warn about, ISA-L
// refuses too, or the caller checks: the stream's size, its end and its
// Adler-32.
//
// Plain data: the decoder's errors leave by longjmp across it.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct inflate_state;

// Appends up to room bytes of compressed data at into and answers how
// many; 0 once there is no more (the caller's own record says whether the
// data ended soundly).
using CompressedSource = std::size_t (*)(void* context, png_byte* into, std::size_t room);

struct FastInflate {
    inflate_state* isal;
    z_stream headers;  // zlib, raw, reading block headers only
    bool headers_open;
    CompressedSource source;
    void* context;
    bool source_over;
    // The compressed bytes held; ISA-L's cursor points into them.
    png_byte* in;
    std::size_t in_size;
    // The inflated bytes: the last 32 KiB before out_end are the history
    // the next block may refer to.
    png_byte* out;
    std::size_t out_size, out_end;
    std::uint64_t produced;     // bytes inflated so far
    std::uint64_t block_start;  // produced when the current block began
    std::uint32_t adler;        // of the blocks before the current one
    bool begun;                 // a block has been started
    bool final_block;           // the current block is the stream's last
};
static_assert(std::is_trivially_destructible_v<FastInflate>);

// Whether a zlib header (its first two bytes) is one that libpng takes and
// that zlib would inflate the same way whatever a distance: deflate, no
// preset dictionary, the check bits right, and a window that holds the
// whole image data unless it is the full 32 KiB.
bool zlib_header_fits(const png_byte header[2], std::uint64_t inflated_size);

// Makes f ready for the deflate data that follows the zlib header, for a
// stream of inflated_size bytes; false where memory is short or ISA-L
// cannot be loaded, and then nothing is held.
bool fast_inflate_open(FastInflate* f, std::uint64_t inflated_size, CompressedSource source,
                       void* context);

// The next want bytes (at most 1 MiB, and no more than inflated_size) of
// the inflated data, valid until the next call; nullptr where the stream
// is one the fast path declines.
const png_byte* fast_inflate_next(FastInflate* f, std::size_t want);

// After the last byte the image needs: whether the stream ends there,
// soundly, with the right Adler-32 and nothing after it. Sets *adler.
bool fast_inflate_end(FastInflate* f, std::uint32_t* adler);

void fast_inflate_close(FastInflate* f);
