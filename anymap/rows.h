// The library's row kernels: the loops that move a row between Pixels and
// the bytes or bits of a file, and that put 8-bit samples as plain text.
// Each instruction set has its own file (rows_portable.cpp, rows_ssse3.cpp,
// rows_avx2.cpp) giving the same bytes as the portable twin; rows.cpp picks
// one set at run time. Internal to the library: this header is not
// installed.
#pragma once

#include "anymap/cpu.h"
#include "anymap/tool.h"

#include <array>

#define ANYMAP_ROWS_X86 ANYMAP_CPU_X86

// Every kernel takes a count of 0 or more and touches exactly the elements
// it names: count entries in, count entries (or (count + 7) / 8 bytes) out;
// the plain-text kernels, whose text has no size known before, may store a
// little past it, as they say.
struct RowKernels {
    const char* name;
    // out[i] = row[i].blue.
    void (*blues)(const Pixel* row, int count, Sample* out);
    // A raw bitmap row, set bits where blue is 0, the first pixel in the
    // top bit and a partial last byte ending in 0 bits; returns its bytes.
    int (*pack_black)(const Pixel* row, int count, Sample* packed);
    // row[i] = (0, 0, values[i]).
    void (*spread_grays)(const Sample* values, int count, Pixel* row);
    // row[i] = (0, 0, 0) where bits[i] is nonzero, (0, 0, white) elsewhere.
    void (*spread_bits)(const Bit* bits, int count, Sample white, Pixel* row);
    // As spread_bits, from a raw bitmap row: bit i is bit 7 - i % 8 of
    // byte i / 8; the unused bits of a partial last byte are ignored.
    void (*spread_packed)(const Sample* packed, int count, Sample white, Pixel* row);
    // pbm_pack_bits and pbm_unpack_bits (pbm.h), packed may equal bits.
    int (*pack_bits)(const Bit* bits, int count, Sample* packed);
    void (*unpack_bits)(const Sample* packed, int count, Bit* bits);

    // Wide rows; a two-byte sample in a file is most significant first.
    // out[2i], out[2i + 1] = row[i].blue, most significant byte first.
    void (*wide_blues_be)(const WidePixel* row, int count, Sample* out);
    // As pack_black, for WidePixels: set bits where blue is 0.
    int (*wide_pack_black)(const WidePixel* row, int count, Sample* packed);
    // row[i] = (0, 0, bytes[2i] * 256 + bytes[2i + 1]).
    void (*wide_spread_be)(const Sample* bytes, int count, WidePixel* row);
    // row[i] = (0, 0, 0) where bits[i] is nonzero, (0, 0, white) elsewhere.
    void (*wide_spread_bits)(const Bit* bits, int count, WideSample white, WidePixel* row);
    // As wide_spread_bits, from a raw bitmap row, read as spread_packed
    // reads it.
    void (*wide_spread_packed)(const Sample* packed, int count, WideSample white,
                               WidePixel* row);
    // Each of count samples, read as raw bytes, into a native value, in place.
    void (*wide_from_be)(WideSample* samples, int count);

    // Plain text from the start of a row: count gray values, 17 to a line
    // and one space apart, or count pixels (3 * count samples), 6 to a
    // line, a pixel's values one space apart and the pixels two; every
    // line, a short last one too, ends in a newline. Returns the end of
    // the text; may store up to 16 bytes past it.
    char* (*plain_grays)(const Sample* values, int count, char* out);
    char* (*plain_pixels)(const Sample* samples, int count, char* out);
};

enum class RowPath { Portable, Ssse3, Avx2 };

// The portable twins, which the other sets also use for a row's last few
// pixels.
void rows_portable_blues(const Pixel* row, int count, Sample* out);
int rows_portable_pack_black(const Pixel* row, int count, Sample* packed);
void rows_portable_spread_grays(const Sample* values, int count, Pixel* row);
void rows_portable_spread_bits(const Bit* bits, int count, Sample white, Pixel* row);
void rows_portable_spread_packed(const Sample* packed, int count, Sample white, Pixel* row);
int rows_portable_pack_bits(const Bit* bits, int count, Sample* packed);
void rows_portable_unpack_bits(const Sample* packed, int count, Bit* bits);
void rows_portable_wide_blues_be(const WidePixel* row, int count, Sample* out);
int rows_portable_wide_pack_black(const WidePixel* row, int count, Sample* packed);
void rows_portable_wide_spread_be(const Sample* bytes, int count, WidePixel* row);
void rows_portable_wide_spread_bits(const Bit* bits, int count, WideSample white,
                                    WidePixel* row);
void rows_portable_wide_spread_packed(const Sample* packed, int count, WideSample white,
                                      WidePixel* row);
void rows_portable_wide_from_be(WideSample* samples, int count);
char* rows_portable_plain_grays(const Sample* values, int count, char* out);
char* rows_portable_plain_pixels(const Sample* samples, int count, char* out);

extern const RowKernels rows_portable;
#if ANYMAP_ROWS_X86
// The SSSE3 kernels that the AVX2 set shares.
[[gnu::target("ssse3")]] void rows_ssse3_blues(const Pixel* row, int count, Sample* out);
[[gnu::target("ssse3")]] void rows_ssse3_spread_grays(const Sample* values, int count,
                                                     Pixel* row);
[[gnu::target("ssse3")]] void rows_ssse3_spread_bits(const Bit* bits, int count, Sample white,
                                                    Pixel* row);
[[gnu::target("ssse3")]] void rows_ssse3_wide_blues_be(const WidePixel* row, int count,
                                                       Sample* out);
[[gnu::target("ssse3")]] int rows_ssse3_wide_pack_black(const WidePixel* row, int count,
                                                        Sample* packed);
[[gnu::target("ssse3")]] void rows_ssse3_wide_spread_be(const Sample* bytes, int count,
                                                        WidePixel* row);
[[gnu::target("ssse3")]] void rows_ssse3_wide_spread_bits(const Bit* bits, int count,
                                                          WideSample white, WidePixel* row);
[[gnu::target("ssse3")]] void rows_ssse3_wide_spread_packed(const Sample* packed, int count,
                                                            WideSample white, WidePixel* row);
[[gnu::target("ssse3")]] void rows_ssse3_wide_from_be(WideSample* samples, int count);
[[gnu::target("ssse3")]] char* rows_ssse3_plain_grays(const Sample* values, int count,
                                                     char* out);
[[gnu::target("ssse3")]] char* rows_ssse3_plain_pixels(const Sample* samples, int count,
                                                      char* out);

// The plain-text kernels of both sets put each value's three digits,
// leading zeros included, and a space in a four-byte slot; one shuffle a
// pixel (three slots) or four gray values (four slots) drops the leading
// zeros and closes up the slots, and one store puts the text. A group's
// shuffle is chosen by its index: bit c set where slot c holds a value
// below 100, bit 4 + c where below 10. size is that of the text the
// shuffle leaves. A pixel's text is at most 13 bytes, so its mask's last
// byte is the size as well: the byte it puts past the text is overwritten
// by the next, and the size is read at the mask's own address.
struct TextShuffles {
    alignas(16) std::array<std::array<char, 16>, 256> masks;
    std::array<unsigned char, 256> sizes;
};
// Four gray values' slots; a pixel's three and a copy of its last space.
extern const TextShuffles rows_gray_shuffles;
extern const TextShuffles rows_pixel_shuffles;

extern const RowKernels rows_ssse3;  // needs SSSE3
extern const RowKernels rows_avx2;   // needs AVX2 and BMI2
#endif

// Whether this processor runs the path's kernels.
bool rows_path_supported(RowPath path);
// The kernels of a path the processor runs (see rows_path_supported).
const RowKernels& rows_kernels_of(RowPath path);
// The kernels the library uses: the best path this processor runs, or the
// one ANYMAP_ROW_PATH (portable, ssse3 or avx2) names, read once; a named
// path the processor lacks gives the best it has.
const RowKernels& rows_kernels();
