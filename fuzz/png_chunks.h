// Byte-level PNG helpers for the fuzz targets and the robustness tests:
// building chunks by hand and mending chunk checksums after a change, so
// that a changed byte reaches the chunk's parser instead of its CRC check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The eight bytes every PNG stream starts with.
Bytes png_signature();

// One chunk: length, type, data and the CRC of type and data.
void png_append_chunk(Bytes& png, std::string_view type, std::string_view data);

// An IHDR chunk's data.
std::string png_ihdr_data(std::uint32_t width, std::uint32_t height, int bit_depth,
                          int color_type, int interlace = 0);

// Recomputes the CRC of every whole chunk after the signature, up to the
// first chunk that runs past the end. Bytes that are not a signature are
// left alone. Returns the number of CRCs it changed.
int png_repair_crcs(Bytes& png);

// Mends the zlib checksum (Adler-32) at the end of the image data, so that
// a changed byte inside the compressed stream reaches the decoder's rows
// instead of the stream's final check, then every chunk CRC. Returns the
// number of checksums it changed.
int png_repair_checksums(Bytes& png);

// Offset of the first chunk of that type (its length field), or -1.
long png_find_chunk(const Bytes& png, std::string_view type);
