// The decoder's reads. libpng would compute each chunk's CRC itself, with
// zlib's table-driven CRC-32; here every read passes through one function
// that follows the chunk layout of the stream and checks each CRC as its
// last byte arrives, the moment libpng would check it, with libpng's own
// error, using libdeflate's CRC-32, which folds with carry-less
// multiplication where the processor has it (a byte table for the
// shortest reads).
//
// The reader's state is plain data: a CRC error leaves by longjmp.
#include <libdeflate.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "converter/converter.h"

static std::uint32_t big_endian_32(const png_byte* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// CRC-32 a byte at a time, for the short reads. libpng reads a palette
// three bytes at a time, and a call into libdeflate costs more than a few
// bytes through the table.
static constexpr std::size_t short_read = 16;

static constexpr auto crc_of_byte = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320u ^ crc >> 1 : crc >> 1;
        table[byte] = crc;
    }
    return table;
}();

static std::uint32_t continue_crc(std::uint32_t crc, const png_byte* data, std::size_t length)
{
    if (length > short_read)
        return libdeflate_crc32(crc, data, length);
    crc = ~crc;
    for (std::size_t at = 0; at < length; ++at)
        crc = crc_of_byte[(crc ^ data[at]) & 0xFF] ^ crc >> 8;
    return ~crc;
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

void follow_chunks(png_structp png, ChunkReader* reader, const png_byte* data, std::size_t length)
{
    ChunkReader& in = *reader;
    // Most reads lie within one chunk's data.
    if (in.part == ChunkPart::Data && length < in.left) {
        in.crc = continue_crc(in.crc, data, length);
        in.left -= std::uint32_t(length);
        return;
    }
    follow_chunk_parts(png, in, data, length);
}

// Reads length bytes from the stream, a short read within a chunk's data
// served from the rest of that data, read ahead at the first of them. The
// decoder reads every chunk's data to its end, so the read-ahead takes no
// byte that the decoder would not ask for next, and a stream that ends
// early fails at the same read as without it.
static bool read_bytes(ChunkReader& in, png_bytep data, std::size_t length)
{
    if (in.ahead_at == in.ahead_end && length <= short_read && in.part == ChunkPart::Data &&
        length < in.left) {
        in.ahead_at = 0;
        in.ahead_end = std::uint32_t(
            fread_unlocked(in.ahead, 1, in.left < sizeof in.ahead ? in.left : sizeof in.ahead,
                           in.file));
    }
    std::size_t served = in.ahead_end - in.ahead_at;
    if (served == 0)
        return fread_unlocked(data, 1, length, in.file) == length;
    if (served > length)
        served = length;
    std::memcpy(data, in.ahead + in.ahead_at, served);
    in.ahead_at += std::uint32_t(served);
    return served == length ||
           fread_unlocked(data + served, 1, length - served, in.file) == length - served;
}

static void read_chunks(png_structp png, png_bytep data, std::size_t length)
{
    auto* reader = static_cast<ChunkReader*>(png_get_io_ptr(png));
    // Only the decoding thread reads the stream, so it takes no lock: the
    // lock costs more than a few bytes.
    if (!read_bytes(*reader, data, length))
        png_error(png, "Read Error");
    follow_chunks(png, reader, data, length);
}

void read_png_stream(png_structp png, std::FILE* input, ChunkReader* reader)
{
    *reader = ChunkReader{input, ChunkPart::Signature, 8, 0, {}, {}, 0, 0};
    // Quiet use stops libpng computing CRCs. Its manual says that it skips
    // the Adler-32 of the image data too; the option (a plain on/off) keeps
    // that check on whatever a libpng version does: damaged image data must
    // still fail.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, 0);
    png_set_read_fn(png, reader, read_chunks);
}
