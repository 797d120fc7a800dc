// ISA-L's inflate, one deflate block at a time.
//
// ISA-L decodes a run of blocks in one call and says nothing of their
// headers, so each block is made to look like the last one of its stream
// (its BFINAL bit set in the held copy): the call then stops where the
// block ends, zlib reads the next header from there, and ISA-L starts
// again at that bit with the last 32 KiB as its dictionary. The Adler-32
// of each block's output is ISA-L's, folded into the stream's with zlib's
// adler32_combine.
#include "converter/inflate.h"

#include "converter/isal.h"

#include <cstdlib>
#include <cstring>

static constexpr std::size_t history_bytes = std::size_t(32) << 10;
static constexpr std::size_t in_bytes = std::size_t(256) << 10;
static constexpr std::size_t small_in_bytes = std::size_t(32) << 10;
static constexpr std::size_t out_bytes = std::size_t(1) << 20;
// Enough of the stream for any block header (at most 2,100 bits or so)
// plus ISA-L's own look-ahead.
static constexpr std::size_t header_lookahead = 1024;

bool zlib_header_fits(const png_byte header[2], std::uint64_t inflated_size)
{
    const unsigned method = header[0] & 0x0fu;
    const unsigned window_bits = (header[0] >> 4) + 8u;
    if (method != 8 || window_bits > 15 || (header[0] * 256u + header[1]) % 31u != 0 ||
        (header[1] & 0x20u) != 0)
        return false;
    // zlib keeps only the window the header names: a distance beyond it
    // fails or not depending on how the output is split between calls.
    // A window as large as the data, or as large as deflate allows, never
    // meets that case.
    return window_bits == 15 || inflated_size <= (std::uint64_t(1) << window_bits);
}

// Moves the unread compressed bytes to the front and appends what the
// source has, until at least want bytes are held or the source is over.
static void refill(FastInflate& f, std::size_t want)
{
    inflate_state& s = *f.isal;
    if (s.next_in != f.in && s.avail_in > 0)
        std::memmove(f.in, s.next_in, s.avail_in);
    s.next_in = f.in;
    while (!f.source_over && s.avail_in < want) {
        const std::size_t got = f.source(f.context, f.in + s.avail_in, f.in_size - s.avail_in);
        if (got == 0)
            f.source_over = true;
        s.avail_in += std::uint32_t(got);
    }
}

// The bits from the stream's current position on, as bytes for zlib: the
// odd bits ISA-L holds go in primed, the rest as bytes.
static bool header_is_sound(FastInflate& f)
{
    inflate_state& s = *f.isal;
    z_stream& z = f.headers;
    png_byte start[8 + header_lookahead];
    const int odd = s.read_in_length % 8;
    if (inflateReset(&z) != Z_OK ||
        (odd > 0 && inflatePrime(&z, odd, int(s.read_in & ((1u << odd) - 1))) != Z_OK))
        return false;
    std::size_t held = 0;
    std::uint64_t bits = s.read_in >> odd;
    for (int n = odd; n < s.read_in_length; n += 8, bits >>= 8)
        start[held++] = png_byte(bits & 0xff);
    const std::size_t more = s.avail_in < header_lookahead ? s.avail_in : header_lookahead;
    std::memcpy(start + held, s.next_in, more);
    png_byte unused = 0;
    z.next_in = start;
    z.avail_in = uInt(held + more);
    z.next_out = &unused;
    z.avail_out = 0;
    const int status = inflate(&z, Z_TREES);
    // 256 in data_type: stopped at the end of a complete, sound header.
    return (status == Z_OK || status == Z_BUF_ERROR) && (z.data_type & 256) != 0;
}

// Starts the next block where the last one ended: its header checked by
// zlib, its BFINAL bit noted and then set, ISA-L restarted there.
static bool begin_block(FastInflate& f)
{
    inflate_state& s = *f.isal;
    // Bytes ISA-L keeps to itself would be out of reach of the check.
    if (s.tmp_in_size != 0)
        return false;
    if (s.avail_in < header_lookahead)
        refill(f, header_lookahead);
    if (!header_is_sound(f))
        return false;
    if (s.read_in_length > 0) {
        f.final_block = (s.read_in & 1) != 0;
        s.read_in |= 1;
    } else {
        if (s.avail_in == 0)
            return false;
        f.final_block = (s.next_in[0] & 1) != 0;
        s.next_in[0] |= 1;
    }
    if (f.produced > f.block_start)
        f.adler = std::uint32_t(adler32_combine(f.adler, s.crc, z_off_t(f.produced - f.block_start)));
    f.block_start = f.produced;
    f.begun = true;

    const std::uint64_t read_in = s.read_in;
    const std::int32_t read_in_length = s.read_in_length;
    std::uint8_t* const next_in = s.next_in;
    const std::uint32_t avail_in = s.avail_in;
    const IsalCalls& isal = *isal_calls_if_loaded();
    isal.inflate_reset(&s);
    s.crc_flag = ISAL_ZLIB_NO_HDR;
    const std::size_t history = f.out_end < history_bytes ? f.out_end : history_bytes;
    if (history > 0 &&
        isal.inflate_set_dict(&s, f.out + f.out_end - history, std::uint32_t(history)) != 0)
        return false;
    s.read_in = read_in;
    s.read_in_length = read_in_length;
    s.next_in = next_in;
    s.avail_in = avail_in;
    return true;
}

bool fast_inflate_open(FastInflate* f, std::uint64_t inflated_size, CompressedSource source,
                       void* context)
{
    std::memset(f, 0, sizeof *f);
    const IsalCalls* isal = isal_calls();
    if (!isal)
        return false;
    f->source = source;
    f->context = context;
    f->adler = 1;
    // A small image touches no more buffer than it needs.
    f->in_size = inflated_size < out_bytes ? small_in_bytes : in_bytes;
    f->out_size = history_bytes + (inflated_size < out_bytes ? std::size_t(inflated_size) : out_bytes);
    f->isal = static_cast<inflate_state*>(std::malloc(sizeof(inflate_state)));
    f->in = static_cast<png_byte*>(std::malloc(f->in_size));
    f->out = static_cast<png_byte*>(std::malloc(f->out_size));
    f->headers_open = f->isal && f->in && f->out && inflateInit2(&f->headers, -15) == Z_OK;
    if (!f->headers_open) {
        fast_inflate_close(f);
        return false;
    }
    isal->inflate_init(f->isal);
    f->isal->next_in = f->in;
    f->isal->avail_in = 0;
    // The first block starts where a finished one would leave off.
    f->isal->block_state = ISAL_BLOCK_FINISH;
    return true;
}

const png_byte* fast_inflate_next(FastInflate* f, std::size_t want)
{
    inflate_state& s = *f->isal;
    // More than the buffer holds beside the history is a caller's error.
    if (want > f->out_size - history_bytes)
        return nullptr;
    if (f->out_end + want > f->out_size) {
        const std::size_t keep = f->out_end < history_bytes ? f->out_end : history_bytes;
        std::memmove(f->out, f->out + f->out_end - keep, keep);
        f->out_end = keep;
    }
    png_byte* const start = f->out + f->out_end;
    std::size_t got = 0;
    while (got < want) {
        if (s.block_state == ISAL_BLOCK_FINISH) {
            // The stream's last block has ended short of the image.
            if ((f->begun && f->final_block) || !begin_block(*f))
                return nullptr;
        }
        if (s.avail_in < header_lookahead && !f->source_over)
            refill(*f, f->in_size);
        s.next_out = start + got;
        s.avail_out = std::uint32_t(want - got);
        const std::uint32_t in_before = s.avail_in;
        if (isal_calls_if_loaded()->inflate(&s) < 0)
            return nullptr;
        const std::size_t made = (want - got) - s.avail_out;
        got += made;
        f->produced += made;
        f->out_end += made;
        // No output, no input taken, the block not over: the data ran out.
        if (made == 0 && s.avail_in == in_before && s.block_state != ISAL_BLOCK_FINISH &&
            f->source_over)
            return nullptr;
    }
    return start;
}

bool fast_inflate_end(FastInflate* f, std::uint32_t* adler)
{
    inflate_state& s = *f->isal;
    // Blocks may follow that add nothing (an empty stored block from a
    // flush, say); one that adds a byte is more data than the image has.
    png_byte spare[1];
    while (!(s.block_state == ISAL_BLOCK_FINISH && f->begun && f->final_block)) {
        if (s.block_state == ISAL_BLOCK_FINISH && !begin_block(*f))
            return false;
        if (s.avail_in < header_lookahead && !f->source_over)
            refill(*f, f->in_size);
        s.next_out = spare;
        s.avail_out = sizeof spare;
        const std::uint32_t in_before = s.avail_in;
        if (isal_calls_if_loaded()->inflate(&s) < 0 || s.avail_out != sizeof spare)
            return false;
        if (s.avail_in == in_before && s.block_state != ISAL_BLOCK_FINISH && f->source_over)
            return false;
    }
    if (s.tmp_in_size != 0)
        return false;
    if (f->produced > f->block_start)
        f->adler = std::uint32_t(adler32_combine(f->adler, s.crc, z_off_t(f->produced - f->block_start)));
    f->block_start = f->produced;

    // The trailer starts at the next byte boundary: the Adler-32, most
    // significant byte first, and then nothing.
    refill(*f, f->in_size);
    png_byte trailer[16];
    std::size_t held = 0;
    std::uint64_t bits = s.read_in >> (s.read_in_length % 8);
    for (int n = s.read_in_length % 8; n < s.read_in_length; n += 8, bits >>= 8)
        trailer[held++] = png_byte(bits & 0xff);
    if (held + s.avail_in != 4 || !f->source_over)
        return false;
    std::memcpy(trailer + held, s.next_in, s.avail_in);
    const std::uint32_t stored = std::uint32_t(trailer[0]) << 24 | std::uint32_t(trailer[1]) << 16 |
                                 std::uint32_t(trailer[2]) << 8 | trailer[3];
    *adler = f->adler;
    return stored == f->adler;
}

void fast_inflate_close(FastInflate* f)
{
    if (f->headers_open)
        inflateEnd(&f->headers);
    std::free(f->out);
    std::free(f->in);
    std::free(f->isal);
    std::memset(f, 0, sizeof *f);
}
