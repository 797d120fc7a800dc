// The converter checks chunk CRCs with its own CRC-32, whose wide path
// folds 64 and 16 bytes at a time and leaves the rest to zlib. Every split
// between those paths must give zlib's result.
#include "converter/converter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

static std::vector<png_byte> random_bytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<png_byte> bytes(count);
    for (png_byte& byte : bytes)
        byte = static_cast<png_byte>(generator());
    return bytes;
}

static std::uint32_t zlib_crc(std::uint32_t crc, const png_byte* data, std::size_t length)
{
    return static_cast<std::uint32_t>(crc32_z(crc, data, length));
}

TEST(ChunkCrc, MatchesZlibAtEveryLengthAndAlignment)
{
    const std::vector<png_byte> bytes = random_bytes(700, 1);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length + offset <= bytes.size(); ++length) {
            ASSERT_EQ(chunk_crc(0, bytes.data() + offset, length),
                      zlib_crc(0, bytes.data() + offset, length))
                << "offset " << offset << ", length " << length;
        }
    }
}

TEST(ChunkCrc, ContinuesARunningCrcAcrossPieces)
{
    const std::vector<png_byte> bytes = random_bytes(1 << 20, 2);
    const std::uint32_t whole = zlib_crc(0, bytes.data(), bytes.size());
    EXPECT_EQ(chunk_crc(0, bytes.data(), bytes.size()), whole);
    // Pieces of uneven sizes, as the decoder's reads come.
    std::uint32_t crc = 0;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < bytes.size(); piece = piece * 3 % 9973 + 1) {
        const std::size_t length = std::min(piece, bytes.size() - at);
        crc = chunk_crc(crc, bytes.data() + at, length);
        at += length;
    }
    EXPECT_EQ(crc, whole);
}

TEST(ChunkCrc, KnownValues)
{
    // The CRC of "IEND" with no data, which ends every PNG file, and the
    // standard check value of "123456789".
    const png_byte iend[] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(chunk_crc(0, iend, 4), 0xAE426082u);
    const png_byte check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(chunk_crc(0, check, 9), 0xCBF43926u);
}
