// Fuzz target for the fast inflater (converter/inflate.cpp) against zlib.
//
// The input is four bytes of settings and then a zlib stream. zlib
// inflates the stream the way libpng does (the window from the header,
// the input in chunk-sized pieces, the output in row-sized pieces); the
// fast path is run on the same stream, fed to it in odd-sized pieces, for
// an expected size taken from zlib's result. Whenever the fast path takes
// the stream (every fast_inflate_next gives data and fast_inflate_end
// says it ends soundly), zlib must have inflated exactly those bytes, to
// exactly that size, ending the stream with no input left; anything else
// aborts. The fast path may decline what zlib takes: the converter then
// reads the image again with zlib.
//
// Settings:
//   byte 0  bits 0-1  the expected size: zlib's output size; that plus
//                     byte 2 as a signed delta; byte 2 + 256 * byte 3;
//                     zlib's output size minus one
//           bits 2-4  the largest piece of compressed data the source hands
//                     out at a time: 1, 2, 7, 64, 509, 4096, 65536, any
//           bits 5-7  the size of the fast path's requests: 65535 as the
//                     converter asks, 1, 3, 100, 4093, 32768, 1 MiB, mixed
//   byte 1           zlib's row size less one
//   bytes 2-3        a delta, an absolute size, and the seed of the piece
//                    sizes; unless the size is absolute, bit 7 of byte 3
//                    mends an Adler-32 that is all zlib finds wrong
//
// Run with file arguments, the target replays each and prints a tally:
// how many streams zlib took, how many the fast path was tried on, and
// how many it took.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "converter/inflate.h"

namespace {

// More than the fast path's output buffer, so that its history moves.
constexpr std::size_t largest_output = std::size_t(3) << 20;

struct Pieces {
    std::uint32_t state;
    std::size_t largest;
    std::size_t next(std::size_t room)
    {
        state = state * 1103515245u + 12345u;
        const std::size_t size = 1 + (state >> 8) % largest;
        return size < room ? size : room;
    }
};

struct Source {
    const std::uint8_t* data;
    std::size_t size, at;
    Pieces pieces;
};

std::size_t read_source(void* context, png_byte* into, std::size_t room)
{
    Source& source = *static_cast<Source*>(context);
    const std::size_t take =
        source.pieces.next(source.size - source.at < room ? source.size - source.at : room);
    std::memcpy(into, source.data + source.at, take);
    source.at += take;
    return take;
}

struct ZlibResult {
    std::vector<std::uint8_t> out;
    bool sound; // Z_STREAM_END with every input byte taken
    // Where the Adler-32 lies when it is all that is wrong, else 0.
    std::size_t wrong_check_at;
};

ZlibResult zlib_inflate(const std::uint8_t* data, std::size_t size, std::size_t row, Pieces pieces)
{
    ZlibResult result{{}, false, 0};
    z_stream z{};
    if (inflateInit2(&z, 0) != Z_OK)
        std::abort();
    std::size_t given = 0;
    int status = Z_OK;
    while (result.out.size() < largest_output) {
        if (z.avail_in == 0 && given < size) {
            const std::size_t piece = pieces.next(size - given);
            z.next_in = const_cast<Bytef*>(data + given);
            z.avail_in = uInt(piece);
            given += piece;
        }
        const std::size_t before = result.out.size();
        result.out.resize(before + row);
        z.next_out = result.out.data() + before;
        z.avail_out = uInt(row);
        const uInt in_before = z.avail_in;
        status = inflate(&z, Z_NO_FLUSH);
        result.out.resize(before + row - z.avail_out);
        if (status != Z_OK && status != Z_BUF_ERROR)
            break;
        if (result.out.size() == before && z.avail_in == in_before && given == size)
            break;
    }
    result.sound = status == Z_STREAM_END && z.avail_in == 0 && given == size;
    if (status == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "incorrect data check") == 0)
        result.wrong_check_at = given - z.avail_in - 4;
    inflateEnd(&z);
    return result;
}

const std::size_t source_pieces[8] = {1, 2, 7, 64, 509, 4096, 65536, std::size_t(1) << 30};
const std::size_t request_sizes[7] = {65535, 1, 3, 100, 4093, 32768, std::size_t(1) << 20};

struct Tally {
    unsigned long runs, zlib_sound, tried, accepted;
};
Tally tally;

void differ(const char* what, std::uint64_t expected, std::size_t at)
{
    std::fprintf(stderr, "inflate_target: %s (expected size %llu, at byte %zu)\n", what,
        static_cast<unsigned long long>(expected), at);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    ++tally.runs;
    const unsigned mode = data[0] & 3u;
    const std::size_t largest_piece = source_pieces[(data[0] >> 2) & 7u];
    const unsigned requests = data[0] >> 5;
    const std::size_t row = std::size_t(data[1]) + 1;
    const std::uint32_t seed = std::uint32_t(data[2]) << 8 | data[3];
    const std::uint8_t* stream = data + 4;
    const std::size_t stream_size = size - 4;

    ZlibResult zlib = zlib_inflate(stream, stream_size, row, Pieces{seed, largest_piece});
    // Most changes to a stream break its Adler-32, and the fast path then
    // rightly declines; mended, the change reaches the comparison.
    std::vector<std::uint8_t> mended;
    if (mode != 2 && (data[3] & 0x80u) != 0 && zlib.wrong_check_at != 0) {
        mended.assign(stream, stream + stream_size);
        const auto adler =
            std::uint32_t(adler32(adler32(0, nullptr, 0), zlib.out.data(), uInt(zlib.out.size())));
        for (int i = 0; i < 4; ++i)
            mended[zlib.wrong_check_at + std::size_t(i)] = std::uint8_t(adler >> (24 - 8 * i));
        stream = mended.data();
        zlib = zlib_inflate(stream, stream_size, row, Pieces{seed, largest_piece});
    }
    if (zlib.sound)
        ++tally.zlib_sound;
    std::int64_t expected = std::int64_t(zlib.out.size());
    if (mode == 1)
        expected += static_cast<std::int8_t>(data[2]);
    else if (mode == 2)
        expected = data[2] + 256 * data[3];
    else if (mode == 3)
        expected -= 1;
    // The image data is never empty; the converter's caller checks the
    // header before it opens the fast path.
    if (expected <= 0 || !zlib_header_fits(stream, std::uint64_t(expected)))
        return 0;
    ++tally.tried;

    Source source{stream + 2, stream_size - 2, 0, Pieces{seed ^ 0x5a5au, largest_piece}};
    FastInflate fast;
    if (!fast_inflate_open(&fast, std::uint64_t(expected), read_source, &source))
        std::abort();
    Pieces wants{seed, 70000};
    // The fast path's bytes are used as they come, before the stream is
    // known to be sound, so a difference matters only in a stream it takes.
    std::size_t difference = SIZE_MAX;
    std::size_t done = 0;
    bool taken = true;
    while (done < std::size_t(expected)) {
        std::size_t want =
            requests < 7 ? request_sizes[requests] : wants.next(std::size_t(1) << 20);
        if (want > std::size_t(expected) - done)
            want = std::size_t(expected) - done;
        const png_byte* got = fast_inflate_next(&fast, want);
        if (!got) {
            taken = false;
            break;
        }
        if (difference == SIZE_MAX &&
            (done + want > zlib.out.size() || std::memcmp(got, zlib.out.data() + done, want))) {
            difference = done;
            while (difference < zlib.out.size() && got[difference - done] == zlib.out[difference])
                ++difference;
        }
        done += want;
    }
    std::uint32_t adler = 0;
    if (taken && !fast_inflate_end(&fast, &adler))
        taken = false;
    fast_inflate_close(&fast);
    if (!taken)
        return 0;
    ++tally.accepted;
    if (!zlib.sound)
        differ(
            "the fast path takes a stream zlib refuses", std::uint64_t(expected), zlib.out.size());
    if (zlib.out.size() != std::size_t(expected))
        differ("the fast path takes a stream zlib inflates to another size",
            std::uint64_t(expected), zlib.out.size());
    if (difference != SIZE_MAX)
        differ("the fast path's bytes are not zlib's", std::uint64_t(expected), difference);
    return 0;
}

#ifndef INFLATE_TARGET_LIBFUZZER
static std::vector<std::uint8_t> read_all(std::FILE* file)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        const std::vector<std::uint8_t> input = read_all(stdin);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::FILE* file = std::fopen(argv[i], "rb");
        if (!file) {
            std::perror(argv[i]);
            return 1;
        }
        const std::vector<std::uint8_t> input = read_all(file);
        std::fclose(file);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%lu inputs: zlib took %lu, the fast path was tried on %lu and took %lu\n",
        tally.runs, tally.zlib_sound, tally.tried, tally.accepted);
    return 0;
}
#endif
