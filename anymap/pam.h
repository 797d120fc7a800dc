// The PAM layer: "P7" headers of named fields, and rows and images of
// tuples, each tuple depth samples side by side. PAM has a raw form only.
// A tool that writes or reads PAM includes this header alone.
#pragma once

#include "anymap/pnm.h"

// Room for a tuple type and its terminating 0: the reader refuses a longer
// one.
constexpr int pam_tuple_type_size = 256;

// One file's header. maxval is 1 to 65535; depth is the samples a tuple;
// tuple_type is "" where the file names none.
struct PamHeader {
    int cols, rows;
    int depth;
    int maxval;
    char tuple_type[pam_tuple_type_size];
};

// "P7\nWIDTH w\nHEIGHT h\nDEPTH d\nMAXVAL m\nTUPLTYPE t\nENDHDR\n"; the
// TUPLTYPE line only where the type is not "". Nothing is checked.
void pam_write_header(std::FILE* file, const PamHeader* header);

// Reads "P7", a line end, then header lines up to ENDHDR: WIDTH, HEIGHT,
// DEPTH and MAXVAL once each, in any order, TUPLTYPE as often as wanted
// (the values joined with one space), blank lines and '#' comment lines
// anywhere. A missing, repeated, unreadable or out-of-range field, an
// unknown line or the end of the file ends the process with a message.
void pam_read_header(std::FILE* file, PamHeader* header);

// Rows of cols tuples of depth samples, cols * depth samples in all. The
// 8-bit calls move a byte a sample, for a maxval up to 255; the wide ones
// a byte a sample up to maxval 255 and else two, the most significant
// first. Samples are written and read as they are, not held to maxval.
void pam_write_row(std::FILE* file, const Sample* row, int cols, int depth);
void pam_write_row_wide(std::FILE* file, const WideSample* row, int cols, int depth,
                        int maxval);
void pam_read_row(std::FILE* file, Sample* row, int cols, int depth);
void pam_read_row_wide(std::FILE* file, WideSample* row, int cols, int depth, int maxval);

// The header, then every row. An 8-bit image call given a maxval above
// 255 ends the process: such samples need the wide calls. Images are
// arrays of rows rows of cols * depth samples; the caller releases one it
// read with tool_free_array_of.
void pam_write_image(std::FILE* file, const PamHeader* header, Sample* const* image);
void pam_write_image_wide(std::FILE* file, const PamHeader* header,
                          WideSample* const* image);
Sample** pam_read_image(std::FILE* file, PamHeader* header);
WideSample** pam_read_image_wide(std::FILE* file, PamHeader* header);
