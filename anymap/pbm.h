// The bitmap layer: PBM headers, rows and images in plain ("P1") and raw
// ("P4") form, and the character-level readers every layer shares.
#pragma once

#include "anymap/tool.h"

// Start-up entry of this layer; passes straight on to tool_init.
void pbm_startup(int* argc, char** argv);

// The one bit packer of the library: cols Bits (nonzero is black, a set
// bit) into (cols + 7) / 8 bytes, the first in the top bit of the first
// byte, a partial last byte ending in 0 bits; returns the bytes written.
// packed may be bits itself: a row packs in place, into its own start.
int pbm_pack_bits(const Bit* bits, int cols, Sample* packed);
// The reverse: one Bit, 0 or 1, per pixel; the unused bits of a partial
// last byte are ignored. packed and bits must not overlap.
void pbm_unpack_bits(const Sample* packed, int cols, Bit* bits);

void pbm_write_header(std::FILE* file, int cols, int rows, int force_plain);
void pbm_write_row(std::FILE* file, const Bit* row, int cols, int force_plain);
void pbm_write_row_raw(std::FILE* file, const Bit* row, int cols);
void pbm_write_row_plain(std::FILE* file, const Bit* row, int cols);
void pbm_write_image(std::FILE* file, Bit* const* image, int cols, int rows,
                     int force_plain);

// Character level. All of them end the process at end of file.
// One character, a comment ('#' up to a line end) reading as its line end.
int pbm_read_char(std::FILE* file);
// One byte of raw raster, no comment handling.
Sample pbm_read_raw_byte(std::FILE* file);
// Skips whitespace and comments, then reads an unsigned decimal number and
// the one character that ends it. A number above INT_MAX is fatal.
int pbm_read_number(std::FILE* file);
// Skips whitespace and comments, then reads one '0' or '1'.
Bit pbm_read_bit(std::FILE* file);
// The first two bytes as 'first' * 256 + 'second'; no skipping.
AnymapFormat pbm_read_magic(std::FILE* file);

void pbm_read_header(std::FILE* file, int* cols, int* rows, AnymapFormat* format);
void pbm_read_header_rest(std::FILE* file, int* cols, int* rows);
void pbm_read_row(std::FILE* file, Bit* row, int cols, AnymapFormat format);
// The caller releases the image with tool_free_array_of.
Bit** pbm_read_image(std::FILE* file, int* cols, int* rows);
