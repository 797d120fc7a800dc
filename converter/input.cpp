// The decoder's reads. libpng would compute each chunk's CRC itself, with
// zlib's table-driven CRC-32; here every read passes through one function
// that follows the chunk layout of the stream and checks each CRC as its
// last byte arrives, the moment libpng would check it, with libpng's own
// error, using libdeflate's CRC-32, which folds with carry-less
// multiplication where the processor has it.
//
// The reader's state is plain data: a CRC error leaves by longjmp.
#include <libdeflate.h>

#include <cstdint>
#include <cstring>

#include "converter/converter.h"

static std::uint32_t big_endian_32(const png_byte* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

static std::uint32_t continue_crc(std::uint32_t crc, const png_byte* data, std::size_t length)
{
    return libdeflate_crc32(crc, data, length);
}

// Keeps take more bytes of a size-byte field; true once it is complete.
static bool hold(ChunkReader& in, const png_byte* data, std::uint32_t take, std::uint32_t size)
{
    std::memcpy(in.held + size - in.left, data, take);
    in.left -= take;
    return in.left == 0;
}

void follow_chunks(png_structp png, ChunkReader* reader, const png_byte* data, std::size_t length)
{
    ChunkReader& in = *reader;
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
                in.crc = continue_crc(0, in.held + 4, 4);
                in.part = ChunkPart::Data;
                in.left = big_endian_32(in.held);
                if (in.left == 0) {
                    in.part = ChunkPart::Check;
                    in.left = 4;
                }
            }
            break;
        case ChunkPart::Data:
            in.crc = continue_crc(in.crc, data, take);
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

static void read_chunks(png_structp png, png_bytep data, std::size_t length)
{
    auto* reader = static_cast<ChunkReader*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, reader->file) != length)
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
