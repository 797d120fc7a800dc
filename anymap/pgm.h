// The graymap layer: PGM headers, rows and images in plain ("P2") and raw
// ("P5") form. Its readers also read bitmaps, promoting white to maxval.
#pragma once

#include "anymap/pbm.h"

// The maxval pgm_read_header reports for a bitmap file.
extern Sample pgm_bitmap_maxval;

// Start-up entry of this layer; passes straight on to pbm_startup.
void pgm_startup(int* argc, char** argv);

void pgm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      int force_plain);
void pgm_write_row(std::FILE* file, const Sample* row, int cols, Sample maxval,
                   int force_plain);
void pgm_write_row_raw(std::FILE* file, const Sample* row, int cols, Sample maxval);
void pgm_write_row_plain(std::FILE* file, const Sample* row, int cols, Sample maxval);
// count rows of cols values, back to back at rows: the bytes of as many
// pgm_write_row_plain calls, in fewer and larger writes.
void pgm_write_rows_plain(std::FILE* file, const Sample* rows, int cols, int count,
                          Sample maxval);
void pgm_write_image(std::FILE* file, Sample* const* image, int cols, int rows,
                     Sample maxval, int force_plain);
// The value in decimal, without sign or leading zeros.
void pgm_put_number(std::uint16_t value, std::FILE* file);

void pgm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format);
void pgm_read_header_rest(std::FILE* file, int* cols, int* rows, Sample* maxval);
void pgm_read_row(std::FILE* file, Sample* row, int cols, Sample maxval,
                  AnymapFormat format);
// The caller releases the image with tool_free_array_of.
Sample** pgm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval);

// Wide samples: the same files with a maxval up to 65535. Above 255 a raw
// sample is two bytes, the most significant first; at 255 or below it is
// one byte, the sample's low 8 bits, so the bytes are those of the 8-bit
// calls. Plain rows are laid out as by the 8-bit calls, with wider numbers.
void pgm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           int force_plain);
void pgm_write_row_wide(std::FILE* file, const WideSample* row, int cols, WideSample maxval,
                        int force_plain);
void pgm_write_image_wide(std::FILE* file, WideSample* const* image, int cols, int rows,
                          WideSample maxval, int force_plain);

// A maxval above 65535 is fatal; plain values keep their low 16 bits.
void pgm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format);
void pgm_read_header_rest_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval);
void pgm_read_row_wide(std::FILE* file, WideSample* row, int cols, WideSample maxval,
                       AnymapFormat format);
// The caller releases the image with tool_free_array_of.
WideSample** pgm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval);
