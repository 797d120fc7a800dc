// The chunk reader follows the decoder's reads through the PNG chunk
// layout and fails a chunk whose CRC does not match as its last CRC byte
// arrives, however the reads split the stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "converter/converter.h"

using Bytes = std::vector<png_byte>;

static void put_32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(png_byte(value >> shift));
}

static void put_chunk(Bytes& out, const char* type, const Bytes& data)
{
    put_32(out, std::uint32_t(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put_32(out, std::uint32_t(crc32(0, typed.data(), unsigned(typed.size()))));
}

// A signature and chunks of lengths 13, 0, 300 and 0, the CRCs right.
static Bytes stream_of_chunks()
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header(13);
    for (std::size_t i = 0; i < header.size(); ++i)
        header[i] = png_byte(i * 7 + 1);
    put_chunk(out, "IHDR", header);
    put_chunk(out, "sRGB", {});
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = png_byte(i * 131 + 17);
    put_chunk(out, "IDAT", data);
    put_chunk(out, "IEND", {});
    return out;
}

struct ErrorCatch {
    std::jmp_buf jump;
    char message[128];
};

static void catch_error(png_structp png, png_const_charp message)
{
    auto* caught = static_cast<ErrorCatch*>(png_get_error_ptr(png));
    std::snprintf(caught->message, sizeof caught->message, "%s", message);
    std::longjmp(caught->jump, 1);
}

// Feeds the stream in pieces of the given size; returns how many bytes had
// been handed over when the reader raised an error (0 when none), and the
// error's text.
static std::size_t feed(const Bytes& stream, std::size_t piece, std::string* message)
{
    static ErrorCatch caught;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &caught, catch_error,
                                             nullptr);
    static ChunkReader reader;
    reader = ChunkReader{ChunkPart::Signature, 8, 0, {}};
    static std::size_t handed;
    handed = 0;
    if (setjmp(caught.jump)) {
        *message = caught.message;
        png_destroy_read_struct(&png, nullptr, nullptr);
        return handed;
    }
    while (handed < stream.size()) {
        const std::size_t length = std::min(piece, stream.size() - handed);
        handed += length;
        follow_chunks(png, &reader, stream.data() + handed - length, length);
    }
    png_destroy_read_struct(&png, nullptr, nullptr);
    EXPECT_EQ(reader.part, ChunkPart::Header);
    EXPECT_EQ(reader.left, 8u);
    return 0;
}

TEST(ChunkReader, AcceptsASoundStreamHoweverTheReadsSplitIt)
{
    const Bytes stream = stream_of_chunks();
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        std::string message;
        EXPECT_EQ(feed(stream, piece, &message), 0u) << "pieces of " << piece << ": " << message;
    }
}

TEST(ChunkReader, FailsADamagedChunkWhenItsLastCrcByteArrives)
{
    const Bytes sound = stream_of_chunks();
    // Where each chunk's CRC ends: after the signature, 12 bytes of frame
    // around each chunk's data.
    const std::size_t ends[] = {8 + 25, 8 + 25 + 12, 8 + 25 + 12 + 312, sound.size()};
    for (std::size_t at = 8; at < sound.size(); ++at) {
        // A flipped length byte misplaces every later chunk: its failure
        // comes at another place, tested below.
        const std::size_t chunk_start[] = {8, 8 + 25, 8 + 25 + 12, 8 + 25 + 12 + 312};
        bool in_length = false;
        std::size_t end = 0;
        for (int chunk = 0; chunk < 4; ++chunk) {
            if (at >= chunk_start[chunk] && at < chunk_start[chunk] + 4)
                in_length = true;
            if (at >= chunk_start[chunk] && at < ends[chunk])
                end = ends[chunk];
        }
        if (in_length)
            continue;
        Bytes damaged = sound;
        damaged[at] ^= 0x10;
        for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(64), sound.size()}) {
            std::string message;
            const std::size_t failed_after = feed(damaged, piece, &message);
            // The error comes within the read that brings the CRC's last byte.
            const std::size_t read_end = std::min((end + piece - 1) / piece * piece, sound.size());
            EXPECT_EQ(failed_after, read_end) << "byte " << at << " flipped, pieces of " << piece;
            EXPECT_NE(message.find("CRC error"), std::string::npos) << message;
        }
    }
}

TEST(ChunkReader, ALengthThatRunsPastTheStreamRaisesNothingUntilTheDataEnds)
{
    Bytes stream = stream_of_chunks();
    // IDAT's length grows by one: the reader now takes IEND's length byte as
    // data and waits for more; the decoder itself reports the short read.
    stream[8 + 25 + 12 + 3] = png_byte(stream[8 + 25 + 12 + 3] + 1);
    static ErrorCatch caught;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &caught, catch_error,
                                             nullptr);
    ChunkReader reader{ChunkPart::Signature, 8, 0, {}};
    if (setjmp(caught.jump)) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        FAIL() << "raised " << caught.message;
    }
    follow_chunks(png, &reader, stream.data(), 8 + 25 + 12 + 8 + 300);
    png_destroy_read_struct(&png, nullptr, nullptr);
    EXPECT_EQ(reader.part, ChunkPart::Data);
    EXPECT_EQ(reader.left, 1u);
}
