// The any-kind layer: rows of Pixels written as, and read from, whichever
// kind a format code names. Gray and bit values travel in blue.
#pragma once

#include "anymap/ppm.h"

// The maxval pnm_read_header reports for a bitmap file, and the blue of a
// white bitmap pixel read through pnm_read_row.
extern Sample pnm_bitmap_maxval;

// Start-up entry of this layer and of the tools: passes on to ppm_startup.
void pnm_startup(int* argc, char** argv);

// The kind of a format code; None for anything but "P1" to "P6".
AnymapKind pnm_kind_of(AnymapFormat format);

// Only the kind of format counts; force_plain alone picks the form. A code
// without a kind is fatal ("can't happen") before anything is written.
void pnm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      AnymapFormat format, int force_plain);
// A graymap row takes each pixel's blue; a bitmap row is black exactly
// where blue is 0.
void pnm_write_row(std::FILE* file, const Pixel* row, int cols, Sample maxval,
                   AnymapFormat format, int force_plain);
void pnm_write_image(std::FILE* file, Pixel* const* image, int cols, int rows,
                     Sample maxval, AnymapFormat format, int force_plain);

void pnm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format);
// Graymap values arrive as (0, 0, g); bitmap white as (0, 0,
// pnm_bitmap_maxval) and black as (0, 0, 0).
void pnm_read_row(std::FILE* file, Pixel* row, int cols, Sample maxval,
                  AnymapFormat format);
// The caller releases the image with tool_free_array_of.
Pixel** pnm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval,
                       AnymapFormat* format);

// Wide samples, as in the graymap layer, through the same kind rules: a
// graymap row takes blue, a bitmap row is black exactly where blue is 0, and
// reading gives (0, 0, g), or (0, 0, pnm_bitmap_maxval) and (0, 0, 0).
void pnm_write_header_wide(std::FILE* file, int cols, int rows, WideSample maxval,
                           AnymapFormat format, int force_plain);
void pnm_write_row_wide(std::FILE* file, const WidePixel* row, int cols, WideSample maxval,
                        AnymapFormat format, int force_plain);
void pnm_write_image_wide(std::FILE* file, WidePixel* const* image, int cols, int rows,
                          WideSample maxval, AnymapFormat format, int force_plain);

void pnm_read_header_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                          AnymapFormat* format);
void pnm_read_row_wide(std::FILE* file, WidePixel* row, int cols, WideSample maxval,
                       AnymapFormat format);
// The caller releases the image with tool_free_array_of.
WidePixel** pnm_read_image_wide(std::FILE* file, int* cols, int* rows, WideSample* maxval,
                                AnymapFormat* format);
