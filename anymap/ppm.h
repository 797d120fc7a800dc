// The pixmap layer: PPM headers, rows and images in plain ("P3") and raw
// ("P6") form. Its readers also read graymaps and bitmaps as (v, v, v).
#pragma once

#include "anymap/pgm.h"

// The maxval ppm_read_header reports for a bitmap file.
extern Sample ppm_bitmap_maxval;

// Start-up entry of this layer; passes straight on to pgm_startup.
void ppm_startup(int* argc, char** argv);

void ppm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      int force_plain);
void ppm_write_row(std::FILE* file, const Pixel* row, int cols, Sample maxval,
                   int force_plain);
void ppm_write_row_raw(std::FILE* file, const Pixel* row, int cols, Sample maxval);
void ppm_write_row_plain(std::FILE* file, const Pixel* row, int cols, Sample maxval);
// count rows of cols pixels, back to back at rows: the bytes of as many
// ppm_write_row_plain calls, in fewer and larger writes.
void ppm_write_rows_plain(std::FILE* file, const Pixel* rows, int cols, int count,
                          Sample maxval);
// The same from rows of colour-map indexes: count rows of cols indexes,
// back to back, each pixel colormap[index]. The map has 256 entries, one
// for every Sample, whatever colours an image uses.
void ppm_write_mapped_rows_plain(std::FILE* file, const Sample* indexes, const Pixel* colormap,
                                 int cols, int count, Sample maxval);
void ppm_write_image(std::FILE* file, Pixel* const* image, int cols, int rows,
                     Sample maxval, int force_plain);
// The value in decimal, without sign or leading zeros.
void ppm_put_number(std::uint16_t value, std::FILE* file);

void ppm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format);
void ppm_read_header_rest(std::FILE* file, int* cols, int* rows, Sample* maxval);
void ppm_read_row(std::FILE* file, Pixel* row, int cols, Sample maxval,
                  AnymapFormat format);
// The caller releases the image with tool_free_array_of.
Pixel** ppm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval);

// Wide samples, as in the graymap layer: a maxval up to 65535, raw samples
// of two bytes (most significant first) above 255.
void ppm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           int force_plain);
void ppm_write_row_wide(std::FILE* file, const WidePixel* row, int cols, WideSample maxval,
                        int force_plain);
void ppm_write_image_wide(std::FILE* file, WidePixel* const* image, int cols, int rows,
                          WideSample maxval, int force_plain);

void ppm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format);
void ppm_read_header_rest_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval);
void ppm_read_row_wide(std::FILE* file, WidePixel* row, int cols, WideSample maxval,
                       AnymapFormat format);
// The caller releases the image with tool_free_array_of.
WidePixel** ppm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval);
