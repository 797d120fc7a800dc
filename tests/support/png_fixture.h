// Small PNG files for tests, written with libpng's own writer from a plain
// description of the image and its chunks, and damaged on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a chunk stands in the file: before the first IDAT or after the last.
// libpng's reader ignores most chunks that may only stand before the image
// data when they come after it; the fixtures still write them there so that
// a test can show that nothing is taken from them.
enum class PngPlace { BeforeImage, AfterImage };

struct PngRgb8 {
    std::uint8_t red, green, blue;
};

// tRNS: the alpha table of a palette image, or the transparent gray value or
// colour of a gray or truecolor image (stored scale, like the samples).
struct PngTransparency {
    std::vector<std::uint8_t> alpha{};
    std::uint16_t gray = 0;
    std::uint16_t red = 0, green = 0, blue = 0;
    PngPlace place = PngPlace::BeforeImage;
};

// bKGD: a palette index, or a gray value, or a colour, by colour type.
struct PngBackground {
    std::uint8_t index = 0;
    std::uint16_t gray = 0;
    std::uint16_t red = 0, green = 0, blue = 0;
    PngPlace place = PngPlace::BeforeImage;
};

// sBIT: only the counts of the channels the colour type has are written.
struct PngSignificantBits {
    std::uint8_t red = 0, green = 0, blue = 0, gray = 0, alpha = 0;
    PngPlace place = PngPlace::BeforeImage;
};

// gAMA: the stored integer, image gamma times 100000.
struct PngGamma {
    std::uint32_t value = 100000;
    PngPlace place = PngPlace::BeforeImage;
};

// pHYs: pixels per unit along x and y; unit 1 is the metre.
struct PngPhysical {
    std::uint32_t x = 1, y = 1;
    std::uint8_t unit = 0;
    PngPlace place = PngPlace::BeforeImage;
};

enum class PngTextKind { Text, CompressedText, International, CompressedInternational };

// One tEXt, zTXt or iTXt chunk. Text is bytes; libpng stops it at a zero
// byte, so a text with a zero inside needs a raw chunk.
struct PngText {
    PngTextKind kind = PngTextKind::Text;
    std::string keyword{};
    std::string text{};
    std::string language{};            // iTXt only
    std::string translated_keyword{};  // iTXt only
    PngPlace place = PngPlace::BeforeImage;
};

// tIME. libpng's writer refuses impossible dates; write those as raw chunks.
struct PngTime {
    std::uint16_t year = 2000;
    std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    PngPlace place = PngPlace::BeforeImage;
};

// A chunk written byte for byte with a correct CRC, for contents that
// libpng's writer would refuse (invalid counts, bad keywords, zero bytes).
// Before the image it follows every chunk described above that stands
// there; after the image it precedes the after-image tIME and texts.
struct PngRawChunk {
    std::string type{};  // four letters
    std::string data{};
    PngPlace place = PngPlace::BeforeImage;
};

struct PngRecipe {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int color_type = 0;  // 0 gray, 2 truecolor, 3 palette, 4 gray+alpha, 6 truecolor+alpha
    int bit_depth = 8;   // 1, 2, 4, 8 or 16, as the colour type allows
    bool interlaced = false;
    // Row after row, pixel after pixel, channel after channel in PNG order;
    // for a palette image the indexes. Each value must fit the bit depth.
    std::vector<std::uint16_t> samples{};
    std::vector<PngRgb8> palette{};
    std::optional<PngTransparency> transparency{};
    std::optional<PngBackground> background{};
    std::optional<PngSignificantBits> significant_bits{};
    std::optional<PngGamma> gamma{};
    std::optional<PngPhysical> physical{};
    std::optional<PngTime> time{};
    std::vector<PngText> texts{};  // in file order within each place
    std::vector<PngRawChunk> raw_chunks{};
};

// Samples per pixel of a PNG colour type: 1, 2, 3, 4, or 0 for an unknown one.
int png_fixture_channels(int color_type);

// The whole PNG file. Throws std::runtime_error when the description is
// inconsistent or libpng refuses or warns about anything, so that a fixture
// is always exactly what it claims to be.
std::vector<unsigned char> png_fixture_encode(const PngRecipe& recipe);

// The zlib stream of data, as zTXt and compressed iTXt chunks hold it, for
// building such chunks as raw chunks.
std::string png_fixture_deflate(const std::string& data);

// Writes bytes to a file; throws std::runtime_error when that fails.
void png_fixture_write_file(const std::string& path, const std::vector<unsigned char>& bytes);

// Offset of the length field of the occurrence-th chunk (from 0) of the
// given four-letter type, or nothing when the file has no such chunk.
std::optional<std::size_t> png_fixture_find_chunk(const std::vector<unsigned char>& png,
                                                  const char* type, int occurrence = 0);

// Flips the last CRC byte of that chunk, so that only its CRC check fails.
// Throws std::runtime_error when the chunk is missing.
void png_fixture_corrupt_crc(std::vector<unsigned char>& png, const char* type,
                             int occurrence = 0);

// Flips a bit of the Adler-32 that ends the image data (the last byte of
// the last IDAT) and gives that chunk a matching CRC, so that only the
// zlib check fails. Throws std::runtime_error when there is no IDAT.
void png_fixture_corrupt_adler32(std::vector<unsigned char>& png);
