// The decoder's reads. Every read passes through one function that
// follows the chunk layout of the stream and checks each CRC as its last
// byte arrives, the moment libpng would check it, with libpng's own error,
// so that a damaged chunk ends the run whether it is critical or
// ancillary. The CRC-32 is zlib's, which libpng loads anyway. The bytes go
// from the stream straight into libpng's buffer, however short the read.
//
// The reader's state is plain data: a CRC error leaves by longjmp.
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "converter/converter.h"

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
                in.crc = std::uint32_t(crc32(0, in.held + 4, uInt(4)));
                in.part = ChunkPart::Data;
                in.left = big_endian_32(in.held);
                if (in.left == 0) {
                    in.part = ChunkPart::Check;
                    in.left = 4;
                }
            }
            break;
        case ChunkPart::Data:
            in.crc = std::uint32_t(crc32(in.crc, data, uInt(take)));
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
        in.crc = std::uint32_t(crc32(in.crc, data, uInt(length)));
        in.left -= std::uint32_t(length);
        return;
    }
    follow_chunk_parts(png, in, data, length);
}

static void read_chunks(png_structp png, png_bytep data, std::size_t length)
{
    auto* reader = static_cast<ChunkReader*>(png_get_io_ptr(png));
    // Only the decoding thread reads the stream, so it takes no lock: the
    // lock costs more than a few bytes.
    if (fread_unlocked(data, 1, length, reader->file) != length)
        png_error(png, "Read Error");
    follow_chunks(png, reader, data, length);
}

void read_png_stream(png_structp png, std::FILE* input, ChunkReader* reader)
{
    *reader = ChunkReader{input, ChunkPart::Signature, 8, 0, {}};
    // Quiet use stops libpng computing CRCs. Its manual says that it skips
    // the Adler-32 of the image data too; the option (a plain on/off) keeps
    // that check on whatever a libpng version does: damaged image data must
    // still fail.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, 0);
    png_set_read_fn(png, reader, read_chunks);
}
