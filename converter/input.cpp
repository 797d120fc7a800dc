// The decoder's reads. libpng would compute each chunk's CRC itself, with
// zlib's table-driven CRC-32; here every read passes through one function
// that follows the chunk layout of the stream and checks each CRC as its
// last byte arrives, the moment libpng would check it, with libpng's own
// error. The CRC runs on carry-less multiplication where the processor has
// it, about three times as fast as zlib's.
//
// The state is plain data: a CRC error leaves this function by longjmp.
#include <zlib.h>

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "converter/converter.h"

namespace {

enum class Part : int { Signature, Header, Data, Check };

struct ChunkReader {
    std::FILE* file;
    Part part;
    std::uint32_t left;   // bytes of this part still to come
    std::uint32_t crc;    // of the chunk type and the data so far
    png_byte held[8];     // the chunk header or the stored CRC, as it comes
};

}  // namespace

static ChunkReader reader;

static std::uint32_t big_endian_32(const png_byte* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

#if defined(__x86_64__) && defined(__GNUC__)
// CRC-32 by folding 64 bytes at a time with carry-less multiplication, then
// a Barrett reduction (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel, 2009), in the
// bit-reflected form that PNG's CRC uses. crc is the running register, not
// inverted; length is at least 64 and a multiple of 16.
#define FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

FOLD_TARGET static inline __m128i load_16(const png_byte* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x carried over the distance that k stands for, added to next.
FOLD_TARGET static inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

FOLD_TARGET static std::uint32_t fold_crc(std::uint32_t crc, const png_byte* data,
                                          std::size_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);

    __m128i x1 = _mm_xor_si128(load_16(data), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load_16(data + 16);
    __m128i x3 = load_16(data + 32);
    __m128i x4 = load_16(data + 48);
    data += 64;
    length -= 64;
    for (; length >= 64; data += 64, length -= 64) {
        x1 = fold(x1, k1k2, load_16(data));
        x2 = fold(x2, k1k2, load_16(data + 16));
        x3 = fold(x3, k1k2, load_16(data + 32));
        x4 = fold(x4, k1k2, load_16(data + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; length >= 16; data += 16, length -= 16)
        x1 = fold(x1, k3k4, load_16(data));

    // 128 bits to 64, then to 32, then the reduction.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
    __m128i reduced = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    reduced = _mm_clmulepi64_si128(_mm_and_si128(reduced, low32), poly, 0x00);
    return std::uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, reduced), 1));
}

static const bool can_fold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

std::uint32_t chunk_crc(std::uint32_t crc, const png_byte* data, std::size_t length)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (can_fold && length >= 64) {
        const std::size_t wide = length & ~std::size_t(15);
        crc = ~fold_crc(~crc, data, wide);
        data += wide;
        length -= wide;
    }
#endif
    return std::uint32_t(crc32_z(crc, data, length));
}

// Keeps take more bytes of a size-byte field; true once it is complete.
static bool hold(ChunkReader& in, const png_byte* data, std::uint32_t take, std::uint32_t size)
{
    std::memcpy(in.held + size - in.left, data, take);
    in.left -= take;
    return in.left == 0;
}

// Follows the bytes libpng has just been given through the chunk layout.
static void follow_chunks(png_structp png, const png_byte* data, std::size_t length)
{
    ChunkReader& in = reader;
    while (length > 0) {
        const std::uint32_t take = length < in.left ? std::uint32_t(length) : in.left;
        switch (in.part) {
        case Part::Signature:
            in.left -= take;
            if (in.left == 0) {
                in.part = Part::Header;
                in.left = 8;
            }
            break;
        case Part::Header:
            if (hold(in, data, take, 8)) {
                in.crc = chunk_crc(0, in.held + 4, 4);
                in.part = Part::Data;
                in.left = big_endian_32(in.held);
                if (in.left == 0) {
                    in.part = Part::Check;
                    in.left = 4;
                }
            }
            break;
        case Part::Data:
            in.crc = chunk_crc(in.crc, data, take);
            in.left -= take;
            if (in.left == 0) {
                in.part = Part::Check;
                in.left = 4;
            }
            break;
        case Part::Check:
            if (hold(in, data, take, 4)) {
                if (big_endian_32(in.held) != in.crc)
                    png_chunk_error(png, "CRC error");
                in.part = Part::Header;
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
    if (std::fread(data, 1, length, reader.file) != length)
        png_error(png, "Read Error");
    follow_chunks(png, data, length);
}

void read_png_stream(png_structp png, std::FILE* input)
{
    reader = ChunkReader{input, Part::Signature, 8, 0, {}};
    // Quiet use stops libpng computing CRCs. Its manual says that it skips
    // the Adler-32 of the image data too; the option (a plain on/off) keeps
    // that check on whatever a libpng version does: damaged image data must
    // still fail.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, 0);
    png_set_read_fn(png, nullptr, read_chunks);
}
