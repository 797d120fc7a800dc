// The decoder's reads. Every read passes through one function that
// follows the chunk layout of the stream and checks each CRC as its last
// byte arrives, the moment libpng would check it, with libpng's own error,
// so that a damaged chunk ends the run whether it is critical or
// ancillary. The bytes go from the stream straight into libpng's buffer,
// however short the read.
//
// The fast path takes over at the first IDAT chunk: ISA-L inflates the
// original image data (fast_inflate, inflate.cpp) and libpng is given the
// result as stored deflate blocks in chunks of its own, which zlib under
// libpng only copies. libpng still unfilters, transforms and checks
// everything else.
//
// The reader's state is plain data: a CRC error leaves by longjmp.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "converter/converter.h"
#include "converter/inflate.h"
#include "converter/isal.h"

// The chunk CRC, zlib's CRC-32: ISA-L's where it has been loaded for the
// image data (it runs several times as fast), zlib's own before.
static std::uint32_t crc_of(std::uint32_t crc, const png_byte* data, std::size_t length)
{
    if (const IsalCalls* isal = isal_calls_if_loaded())
        return isal->crc32(crc, data, length);
    return std::uint32_t(crc32(crc, data, uInt(length)));
}

static std::uint32_t big_endian_32(const png_byte* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Keeps take more bytes of a size-byte field; true once it is complete.
static bool hold(ChunkReader& in, const png_byte* data, std::uint32_t take, std::uint32_t size)
{
    std::memcpy(in.held + size - in.left, data, take);
    in.left -= take;
    return in.left == 0;
}

// The reads that cross from one part of a chunk to the next.
[[gnu::noinline]] static void follow_chunk_parts(png_structp png, ChunkReader& in,
                                                 const png_byte* data, std::size_t length)
{
    while (length > 0) {
        const std::uint32_t take = length < in.left ? std::uint32_t(length) : in.left;
        switch (in.part) {
        case ChunkPart::Signature:
            in.left -= take;
            if (in.left == 0) {
                in.part = ChunkPart::Header;
                in.left = 8;
            }
            break;
        case ChunkPart::Header:
            if (hold(in, data, take, 8)) {
                in.crc = std::uint32_t(crc_of(0, in.held + 4, 4));
                in.part = ChunkPart::Data;
                in.left = big_endian_32(in.held);
                if (in.left == 0) {
                    in.part = ChunkPart::Check;
                    in.left = 4;
                }
            }
            break;
        case ChunkPart::Data:
            in.crc = std::uint32_t(crc_of(in.crc, data, take));
            in.left -= take;
            if (in.left == 0) {
                in.part = ChunkPart::Check;
                in.left = 4;
            }
            break;
        case ChunkPart::Check:
            if (hold(in, data, take, 4)) {
                if (big_endian_32(in.held) != in.crc)
                    png_chunk_error(png, "CRC error");
                in.part = ChunkPart::Header;
                in.left = 8;
            }
            break;
        }
        data += take;
        length -= take;
    }
}

void follow_chunks(png_structp png, ChunkReader* reader, const png_byte* data, std::size_t length)
{
    ChunkReader& in = *reader;
    // Most reads lie within one chunk's data.
    if (in.part == ChunkPart::Data && length < in.left) {
        in.crc = std::uint32_t(crc_of(in.crc, data, length));
        in.left -= std::uint32_t(length);
        return;
    }
    follow_chunk_parts(png, in, data, length);
}

// ------------------------------------------------------------ the source

static constexpr png_uint_32 idat_type = 0x49444154;  // "IDAT"
// Image data a fast run starts on. Below it loading ISA-L (about 170 us
// here) and its setup cost about what its inflate saves, or more.
static constexpr std::uint64_t fast_path_minimum = std::uint64_t(512) << 10;
// libpng warns about a chunk longer than its chunk allocation limit (8 MB
// in Debian's build) where the image data could not need it; the fast path
// leaves any longer IDAT chunk to libpng.
static constexpr std::uint32_t longest_fast_chunk = 8000000;

static bool hold_bytes(InputSource& source, const png_byte* data, std::size_t length)
{
    if (source.held_size + length > source.held_room) {
        std::size_t room = source.held_room ? source.held_room : std::size_t(64) << 10;
        while (room < source.held_size + length)
            room *= 2;
        auto* held = static_cast<png_byte*>(std::realloc(source.held, room));
        if (!held)
            return false;
        source.held = held;
        source.held_room = room;
    }
    std::memcpy(source.held + source.held_size, data, length);
    source.held_size += length;
    return true;
}

static void stop_holding(InputSource& source)
{
    source.holding = false;
}

// Reads the rest of the stream into the held bytes; false, with the bytes
// read so far still held, where memory runs short.
static bool hold_the_rest(InputSource& source)
{
    for (;;) {
        if (source.held_room - source.held_size < (std::size_t(64) << 10)) {
            const std::size_t room = source.held_room ? source.held_room * 2 : std::size_t(1) << 20;
            auto* held = static_cast<png_byte*>(std::realloc(source.held, room));
            if (!held) {
                stop_holding(source);
                return false;
            }
            source.held = held;
            source.held_room = room;
        }
        const std::size_t got = fread_unlocked(source.held + source.held_size, 1,
                                               source.held_room - source.held_size, source.file);
        if (got == 0)
            return true;
        source.held_size += got;
    }
}

// Up to length of the bytes held from position on, and position past them.
static std::size_t take_held(const png_byte* held, std::size_t size, std::size_t& position,
                             png_byte* data, std::size_t length)
{
    const std::size_t got = size - position < length ? size - position : length;
    std::memcpy(data, held + position, got);
    position += got;
    return got;
}

// Up to length bytes: the held ones not yet handed out, then the file's.
static std::size_t read_source(InputSource& source, png_byte* data, std::size_t length)
{
    std::size_t got = 0;
    if (source.position < source.held_size) {
        got = take_held(source.held, source.held_size, source.position, data, length);
        if (got == length)
            return got;
    }
    // Only the decoding thread reads the stream, so it takes no lock: the
    // lock costs more than a few bytes.
    const std::size_t more = fread_unlocked(data + got, 1, length - got, source.file);
    if (more > 0) {
        if (source.holding && hold_bytes(source, data + got, more)) {
            source.position += more;
        } else {
            stop_holding(source);
            source.lost = true;
        }
    }
    return got + more;
}

InflatePath inflate_path()
{
    const char* choice = std::getenv("PNG2ANYMAP_INFLATE");
    if (choice && std::strcmp(choice, "zlib") == 0)
        return InflatePath::Zlib;
    if (choice && std::strcmp(choice, "isa-l") == 0)
        return InflatePath::FastAlways;
    return InflatePath::Fast;
}

void open_input(PngInput* in, std::FILE* file, InflatePath path)
{
    std::memset(in, 0, sizeof *in);
    in->source.file = file;
    in->path = path;
    in->phase = path == InflatePath::Zlib ? FastPhase::Off : FastPhase::Armed;
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        in->source.start = ftello(file);
        in->source.seekable = in->source.start >= 0;
    }
    // Held until the run knows, after the header, whether it reads the
    // stream again: keep_input.
    in->source.holding = !in->source.seekable;
}

bool keep_input(PngInput* in, bool keep)
{
    InputSource& source = in->source;
    if (keep) {
        if (source.seekable)
            return true;
        if (source.lost)
            return false;
        source.holding = true;
        return true;
    }
    // A second reading already under way, or the fast path's own, which
    // may still decline, keeps what it holds.
    if (!source.holding || in->phase == FastPhase::Inflating)
        return true;
    stop_holding(source);
    std::free(source.held);
    source.held = nullptr;
    source.held_size = source.held_room = source.position = 0;
    source.lost = true;
    return true;
}

bool rewind_input(PngInput* in, InflatePath path)
{
    release_fast_path(in);
    InputSource& source = in->source;
    in->pending_size = in->pending_given = 0;
    in->phase = path == InflatePath::Zlib ? FastPhase::Off : FastPhase::Armed;
    in->path = path;
    in->declined = nullptr;
    in->expected = in->given = 0;
    in->idat_left = in->idat_crc = 0;
    in->idat_over = in->idat_sound = false;
    if (source.seekable) {
        clearerr(source.file);
        return fseeko(source.file, source.start, SEEK_SET) == 0;
    }
    source.position = 0;
    stop_holding(source);
    return !source.lost;
}

void release_fast_path(PngInput* in)
{
    if (in->inflate) {
        fast_inflate_close(in->inflate);
        std::free(in->inflate);
        in->inflate = nullptr;
    }
}

void close_input(PngInput* in)
{
    release_fast_path(in);
    std::free(in->source.held);
    in->source.held = nullptr;
}

// libpng's bytes, read ahead ones first; a short read is libpng's error.
static void take_input(png_structp png, PngInput& in, png_byte* data, std::size_t length)
{
    std::size_t got = 0;
    if (in.pending_given < in.pending_size)
        got = take_held(in.pending, in.pending_size, in.pending_given, data, length);
    if (got < length && read_source(in.source, data + got, length - got) != length - got)
        png_error(png, "Read Error");
    follow_chunks(png, &in.chunks, data, length);
}

// ------------------------------------------------------------ the fast path

// The size of the image data as libpng will inflate it: a filter byte and
// the packed samples of every row of every pass that has pixels; 0 before
// the header has been read. Not through png_get_IHDR: it checks the header
// again, and before there is one it prints warnings and fails where libpng
// itself would say that the header is missing.
static std::uint64_t image_data_size(png_structp png, png_infop info)
{
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int color_type = png_get_color_type(png, info);
    const int interlace = png_get_interlace_type(png, info);
    const int channels = color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : color_type == PNG_COLOR_TYPE_RGB      ? 3
                         : color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                  : 1;
    const std::uint64_t bits = std::uint64_t(channels) * std::uint64_t(depth);
    const auto rows = [bits](std::uint64_t w, std::uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    if (interlace == PNG_INTERLACE_NONE)
        return rows(width, height);
    static const std::uint64_t x_start[7] = {0, 4, 0, 2, 0, 1, 0}, x_step[7] = {8, 8, 4, 4, 2, 2, 1};
    static const std::uint64_t y_start[7] = {0, 0, 4, 0, 2, 0, 1}, y_step[7] = {8, 8, 8, 4, 4, 2, 2};
    const auto pass_size = [](std::uint64_t size, std::uint64_t start, std::uint64_t step) {
        return size > start ? (size - start + step - 1) / step : 0;
    };
    std::uint64_t size = 0;
    for (int pass = 0; pass < 7; ++pass)
        size += rows(pass_size(width, x_start[pass], x_step[pass]),
                     pass_size(height, y_start[pass], y_step[pass]));
    return size;
}

// The original image data, chunk after chunk, each CRC checked; over at
// the first chunk that is not IDAT, whose header is kept for libpng.
static std::size_t read_image_data(void* context, png_byte* into, std::size_t room)
{
    PngInput& in = *static_cast<PngInput*>(context);
    std::size_t total = 0;
    while (total < room && !in.idat_over) {
        if (in.idat_left == 0) {
            png_byte bytes[12];
            if (read_source(in.source, bytes, 12) != 12 || big_endian_32(bytes) != in.idat_crc) {
                in.idat_over = true;
                break;
            }
            const std::uint32_t length = big_endian_32(bytes + 4);
            if (big_endian_32(bytes + 8) != idat_type) {
                std::memcpy(in.after_idat, bytes + 4, 8);
                in.idat_over = in.idat_sound = true;
                break;
            }
            if (length > longest_fast_chunk) {
                in.idat_over = true;
                break;
            }
            in.idat_left = length;
            in.idat_crc = crc_of(0, bytes + 8, 4);
            continue;
        }
        const std::size_t want = room - total < in.idat_left ? room - total : in.idat_left;
        const std::size_t got = read_source(in.source, into + total, want);
        in.idat_crc = crc_of(in.idat_crc, into + total, got);
        in.idat_left -= std::uint32_t(got);
        total += got;
        if (got < want)
            in.idat_over = true;
    }
    return total;
}

[[noreturn]] static void decline(png_structp png, PngInput& in, const char* why)
{
    in.declined = why;
    png_error(png, "declined");
}

static void put_big_endian_32(png_byte* at, std::uint32_t value)
{
    at[0] = png_byte(value >> 24);
    at[1] = png_byte(value >> 16);
    at[2] = png_byte(value >> 8);
    at[3] = png_byte(value);
}

// The next chunk libpng is given: a stored block of up to 65,535 inflated
// bytes. The last one waits until the whole original stream has been read
// and found sound.
static void prepare_chunk(png_structp png, PngInput& in)
{
    GivenChunk& chunk = in.chunk;
    const bool first = in.given == 0;
    const std::uint64_t left = in.expected - in.given;
    const std::size_t payload = left < 65535 ? std::size_t(left) : 65535;
    const bool last = payload == left;
    chunk.payload = fast_inflate_next(in.inflate, payload);
    if (!chunk.payload)
        decline(png, in, "the image data is not a stream zlib would inflate to the image");
    std::uint32_t adler = 0;
    if (last && !fast_inflate_end(in.inflate, &adler))
        decline(png, in, "the image data does not end where the image does");
    if (last && !in.idat_sound)
        decline(png, in, "the image data chunks are damaged or cut short");
    chunk.payload_size = payload;
    chunk.given = 0;

    png_byte* at = chunk.head;
    put_big_endian_32(at, std::uint32_t((first ? 2 : 0) + 5 + payload + (last ? 4 : 0)));
    put_big_endian_32(at + 4, idat_type);
    at += 8;
    if (first) {
        // Deflate, a 32 KiB window, no dictionary.
        *at++ = 0x78;
        *at++ = 0x01;
    }
    *at++ = last ? 1 : 0;
    at[0] = png_byte(payload);
    at[1] = png_byte(payload >> 8);
    at[2] = png_byte(~payload);
    at[3] = png_byte(~payload >> 8);
    at += 4;
    chunk.head_size = std::size_t(at - chunk.head);
    std::uint32_t crc = crc_of(0, chunk.head + 4, chunk.head_size - 4);
    crc = crc_of(crc, chunk.payload, payload);
    chunk.tail_size = 0;
    if (last) {
        put_big_endian_32(chunk.tail, adler);
        crc = crc_of(crc, chunk.tail, 4);
        chunk.tail_size = 4;
    }
    put_big_endian_32(chunk.tail + chunk.tail_size, crc);
    chunk.tail_size += 4;
    in.given += payload;
}

static void give_part(const png_byte* part, std::size_t part_size, std::size_t& offset,
                      png_byte*& data, std::size_t& length)
{
    if (offset >= part_size) {
        offset -= part_size;
        return;
    }
    const std::size_t take = part_size - offset < length ? part_size - offset : length;
    std::memcpy(data, part + offset, take);
    data += take;
    length -= take;
    offset = 0;
}

// libpng's reads while the image data is the fast path's.
static void give_inflated(png_structp png, PngInput& in, png_byte* data, std::size_t length)
{
    while (length > 0) {
        GivenChunk& chunk = in.chunk;
        const std::size_t chunk_size = chunk.head_size + chunk.payload_size + chunk.tail_size;
        if (chunk.given == chunk_size) {
            if (in.given == in.expected) {
                // The image data is over: on to the chunk after it.
                in.phase = FastPhase::Done;
                release_fast_path(&in);
                // Compressed text after the image data is checked whole.
                png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_OFF);
                std::memcpy(in.pending, in.after_idat, 8);
                in.pending_size = 8;
                in.pending_given = 0;
                in.chunks = ChunkReader{ChunkPart::Header, 8, 0, {}};
                take_input(png, in, data, length);
                return;
            }
            prepare_chunk(png, in);
            continue;
        }
        const std::size_t before = length;
        std::size_t offset = chunk.given;
        give_part(chunk.head, chunk.head_size, offset, data, length);
        give_part(chunk.payload, chunk.payload_size, offset, data, length);
        give_part(chunk.tail, chunk.tail_size, offset, data, length);
        chunk.given += before - length;
    }
}

// At the first chunk header after the header chunks: starts the fast path
// where the image data is an IDAT chunk whose zlib stream it can take, and
// gives libpng the header of the first chunk of its own. Otherwise what it
// read waits for libpng, and the run goes on as without it.
static bool begin_fast_path(png_structp png, PngInput& in, png_byte* data)
{
    png_byte start[10];
    std::size_t have = read_source(in.source, start, 8);
    std::memcpy(in.pending, start, have);
    in.pending_size = have;
    in.pending_given = 0;
    // A header chunk: the path waits for the image data.
    if (have == 8 && big_endian_32(start + 4) != idat_type)
        return false;
    in.phase = FastPhase::Off;
    const auto keep_for_libpng = [&in, &start, &have](const char* why) {
        std::memcpy(in.pending, start, have);
        in.pending_size = have;
        in.pending_given = 0;
        in.declined = why;
        stop_holding(in.source);
        return false;
    };
    if (have < 8)
        return keep_for_libpng("the stream ends before the image data");
    const std::uint32_t length = big_endian_32(start);
    if (length > longest_fast_chunk)
        return keep_for_libpng("the first IDAT chunk is too long");
    in.expected = image_data_size(png, in.info);
    // libpng refuses image data before the header itself.
    if (in.expected == 0)
        return keep_for_libpng("the image data comes before the image header");
    if (in.path != InflatePath::FastAlways && in.expected < fast_path_minimum)
        return keep_for_libpng("the image is small");
    // The zlib header is read here where the first chunk holds it, and
    // across the chunks that split it once the path is under way.
    const bool header_here = length >= 2;
    if (header_here) {
        have += read_source(in.source, start + 8, 2);
        if (have < 10)
            return keep_for_libpng("the stream ends in the first IDAT chunk");
    }
    if (header_here && !zlib_header_fits(start + 8, in.expected))
        return keep_for_libpng("the zlib header names a window smaller than the image data "
                               "or a dictionary");
    // From a stream that cannot be read again, the rest is taken in now,
    // so that a second reading cannot fail halfway.
    if (!in.source.seekable && !(in.source.holding && hold_the_rest(in.source)))
        return keep_for_libpng("no memory to hold the input");
    in.inflate = static_cast<FastInflate*>(std::malloc(sizeof(FastInflate)));
    if (!in.inflate || !fast_inflate_open(in.inflate, in.expected, read_image_data, &in)) {
        std::free(in.inflate);
        in.inflate = nullptr;
        return keep_for_libpng("no memory for the fast path");
    }
    in.phase = FastPhase::Inflating;
    in.declined = nullptr;
    // ISA-L checks the original stream's Adler-32; zlib need not check the
    // copy's. Only for the image data: see give_inflated.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    in.idat_left = header_here ? length - 2 : length;
    in.idat_crc = crc_of(crc_of(0, start + 4, 4), start + 8, header_here ? 2 : 0);
    if (!header_here) {
        png_byte header[2];
        if (read_image_data(&in, header, 1) + read_image_data(&in, header + 1, 1) != 2 ||
            !zlib_header_fits(header, in.expected))
            decline(png, in, "the zlib header, split across chunks, is not one the path takes");
    }
    in.given = 0;
    // libpng has asked for the header: the chunk after the header chunks
    // from its point of view is the first of the fast path's.
    in.chunks = ChunkReader{ChunkPart::Header, 8, 0, {}};
    prepare_chunk(png, in);
    in.chunk.given = 8;
    std::memcpy(data, in.chunk.head, 8);
    return true;
}

static void read_chunks(png_structp png, png_bytep data, std::size_t length)
{
    PngInput& in = *static_cast<PngInput*>(png_get_io_ptr(png));
    if (in.phase == FastPhase::Inflating) {
        give_inflated(png, in, data, length);
        return;
    }
    if (in.phase == FastPhase::Armed && in.chunks.part == ChunkPart::Header && length == 8 &&
        in.chunks.left == 8 && in.pending_given == in.pending_size &&
        begin_fast_path(png, in, data))
        return;
    take_input(png, in, data, length);
}

void read_png_stream(png_structp png, png_infop info, PngInput* in)
{
    in->chunks = ChunkReader{ChunkPart::Signature, 8, 0, {}};
    in->info = info;
    // Quiet use stops libpng computing CRCs. Its manual says that it skips
    // the Adler-32 of the image data too; the option (a plain on/off) keeps
    // that check on whatever a libpng version does: damaged image data must
    // still fail.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, 0);
    png_set_read_fn(png, in, read_chunks);
}
