// Byte-level PNG helpers: chunks by hand, CRCs mended after a change.
#include "png_chunks.h"

#include <zlib.h>

#include <cstring>

static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Bytes png_signature()
{
    return Bytes(std::begin(signature), std::end(signature));
}

// Appends the value with its highest byte first, the order PNG uses for lengths, sizes and CRCs.
static void put_u32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFFu));
}

// Reads back what put_u32 writes. The caller must make sure four bytes are there.
static std::uint32_t get_u32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

// The length field counts the data alone, while the CRC covers type and data. The type is not
// checked and should have four characters.
void png_append_chunk(Bytes& png, std::string_view type, std::string_view data)
{
    put_u32(png, std::uint32_t(data.size()));
    // Kept as an index, since the inserts may move the buffer.
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    const auto crc = crc32(0L, png.data() + start, static_cast<uInt>(png.size() - start));
    put_u32(png, std::uint32_t(crc));
}

// Builds the 13 data bytes of an IHDR chunk for png_append_chunk. Values are not validated, so
// headers that PNG forbids can be made too.
std::string png_ihdr_data(std::uint32_t width, std::uint32_t height, int bit_depth,
                          int color_type, int interlace)
{
    Bytes bytes;
    put_u32(bytes, width);
    put_u32(bytes, height);
    bytes.push_back(static_cast<unsigned char>(bit_depth));
    bytes.push_back(static_cast<unsigned char>(color_type));
    bytes.push_back(0);  // compression: deflate
    bytes.push_back(0);  // filter method: adaptive
    bytes.push_back(static_cast<unsigned char>(interlace));
    return std::string(bytes.begin(), bytes.end());
}

// Returns how many CRCs were rewritten, or 0 without touching anything if the signature is
// missing.
int png_repair_crcs(Bytes& png)
{
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0)
        return 0;
    int changed = 0;
    std::size_t at = 8;
    // Length (4), type (4), data, CRC (4); a length too big for the rest
    // of the stream ends the walk.
    while (png.size() - at >= 12) {
        const std::uint32_t length = get_u32(png.data() + at);
        // The loop condition guarantees the 12 bytes subtracted here. Passing this test also keeps
        // the next position within the stream, so the loop's own subtraction cannot wrap.
        if (length > png.size() - at - 12)
            break;
        unsigned char* typed = png.data() + at + 4;
        const auto crc = std::uint32_t(crc32(0L, typed, static_cast<uInt>(length + 4)));
        unsigned char* stored = typed + 4 + length;
        if (get_u32(stored) != crc) {
            for (int i = 0; i < 4; ++i)
                stored[i] = static_cast<unsigned char>((crc >> (24 - 8 * i)) & 0xFFu);
            ++changed;
        }
        at += 12 + std::size_t(length);
    }
    return changed;
}

// Where each byte of the concatenated IDAT data lies in the file.
struct ImageData {
    // The two vectors run in parallel: stream[i] was taken from file_offsets[i] in the file.
    Bytes stream;
    std::vector<std::size_t> file_offsets;
};

// Joins the data of all IDAT chunks the walk reaches. For a chunk starting at 33, the first data
// byte is at 41, after length and type.
static ImageData image_data_of(const Bytes& png)
{
    ImageData data;
    std::size_t at = 8;
    while (png.size() >= at + 12) {
        const std::uint32_t length = get_u32(png.data() + at);
        if (length > png.size() - at - 12)
            break;
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
            for (std::size_t i = 0; i < length; ++i) {
                data.stream.push_back(png[at + 8 + i]);
                data.file_offsets.push_back(at + 8 + i);
            }
        }
        at += 12 + std::size_t(length);
    }
    return data;
}

// Inflating a fuzzed stream is bounded: past this much output the
// checksum is left alone.
static constexpr std::size_t largest_inflated = std::size_t(64) << 20;

// The Adler-32 is mended first because it lies inside IDAT data, so changing it invalidates that
// chunk's CRC. The result is the number of CRCs rewritten, plus one if the Adler-32 changed.
int png_repair_checksums(Bytes& png)
{
    int changed = 0;
    if (png.size() >= 8 && std::memcmp(png.data(), signature, 8) == 0) {
        const ImageData data = image_data_of(png);
        // Two bytes of zlib header, the raw deflate stream, four bytes of
        // Adler-32 of what it inflates to.
        z_stream zs{};
        // Negative window bits select raw deflate, so zlib does not check the Adler-32 itself and
        // a wrong one cannot stop the inflating.
        if (data.stream.size() > 6 && inflateInit2(&zs, -15) == Z_OK) {
            zs.next_in = const_cast<Bytef*>(data.stream.data() + 2);
            zs.avail_in = static_cast<uInt>(data.stream.size() - 2);
            unsigned char out[65536];
            uLong adler = adler32(0L, Z_NULL, 0);
            int status = Z_OK;
            while (status == Z_OK && zs.total_out <= largest_inflated) {
                zs.next_out = out;
                zs.avail_out = sizeof out;
                status = inflate(&zs, Z_NO_FLUSH);
                adler = adler32(adler, out, static_cast<uInt>(sizeof out - zs.avail_out));
                // No progress despite free output space means the input ran out. The status then
                // differs from Z_STREAM_END, and the checksum stays as it is.
                if (status == Z_BUF_ERROR && zs.avail_out != 0)
                    break;
                if (status == Z_BUF_ERROR)
                    status = Z_OK;
            }
            // total_in does not count the two header bytes. If it is 10, the checksum occupies 12
            // to 15 and the stream needs at least 16 bytes.
            const std::size_t end = 2 + std::size_t(zs.total_in);
            if (status == Z_STREAM_END && end + 4 <= data.stream.size()) {
                for (int i = 0; i < 4; ++i) {
                    const auto byte = static_cast<unsigned char>((adler >> (24 - 8 * i)) & 0xFFu);
                    // Going through the offsets finds the right byte even when the checksum is
                    // split between two IDAT chunks.
                    unsigned char& stored = png[data.file_offsets[end + std::size_t(i)]];
                    if (stored != byte) {
                        stored = byte;
                        changed = 1;
                    }
                }
            }
            inflateEnd(&zs);
        }
    }
    return changed + png_repair_crcs(png);
}

// Gives the offset of the first matching chunk's length field, not of its type, or -1. The type
// must supply at least four characters.
long png_find_chunk(const Bytes& png, std::string_view type)
{
    std::size_t at = 8;
    while (png.size() >= at + 12) {
        const std::uint32_t length = get_u32(png.data() + at);
        // Compared before the length is checked, so a chunk whose claimed data runs past the end
        // is still found.
        if (std::memcmp(png.data() + at + 4, type.data(), 4) == 0)
            return long(at);
        if (length > png.size() - at - 12)
            break;
        at += 12 + std::size_t(length);
    }
    return -1;
}
