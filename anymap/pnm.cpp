// The any-kind layer: rows of Pixels written as, and read from, whichever
// kind a format code names, handing the work to that kind's layer.
#include "anymap/pnm.h"

#include <algorithm>

Sample pnm_bitmap_maxval = 1;

void pnm_startup(int* argc, char** argv)
{
    ppm_startup(argc, argv);
}

AnymapKind pnm_kind_of(AnymapFormat format)
{
    switch (format) {
    case pbm_plain_format:
    case pbm_raw_format:
        return AnymapKind::Bitmap;
    case pgm_plain_format:
    case pgm_raw_format:
        return AnymapKind::Graymap;
    case ppm_plain_format:
    case ppm_raw_format:
        return AnymapKind::Pixmap;
    default:
        return AnymapKind::None;
    }
}

void pnm_write_header(std::FILE* file, int cols, int rows, Sample maxval,
                      AnymapFormat format, int force_plain)
{
    switch (pnm_kind_of(format)) {
    case AnymapKind::Pixmap:
        ppm_write_header(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Graymap:
        pgm_write_header(file, cols, rows, maxval, force_plain);
        return;
    case AnymapKind::Bitmap:
        pbm_write_header(file, cols, rows, force_plain);
        return;
    case AnymapKind::None:
        break;
    }
    tool_error("can't happen");
}

void pnm_write_row(std::FILE* file, const Pixel* row, int cols, Sample maxval,
                   AnymapFormat format, int force_plain)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        ppm_write_row(file, row, cols, maxval, force_plain);
        return;
    }
    // A count of 0 or less writes no values, but a plain bitmap row still
    // gets its newline, so the call goes through with an empty row.
    int count = std::max(cols, 0);
    auto* values = tool_alloc_row_of<Sample>(count);
    if (kind == AnymapKind::Graymap) {
        for (int col = 0; col < count; ++col)
            values[col] = row[col].blue;
        pgm_write_row(file, values, cols, maxval, force_plain);
    } else {
        // Only a blue of exactly 0 is black; there is no threshold.
        for (int col = 0; col < count; ++col)
            values[col] = row[col].blue == 0 ? Bit(1) : Bit(0);
        pbm_write_row(file, values, cols, force_plain);
    }
    tool_free_row(values);
}

void pnm_write_image(std::FILE* file, Pixel* const* image, int cols, int rows,
                     Sample maxval, AnymapFormat format, int force_plain)
{
    pnm_write_header(file, cols, rows, maxval, format, force_plain);
    for (int row = 0; row < rows; ++row)
        pnm_write_row(file, image[row], cols, maxval, format, force_plain);
}

void pnm_read_header(std::FILE* file, int* cols, int* rows, Sample* maxval,
                     AnymapFormat* format)
{
    *format = pbm_read_magic(file);
    switch (pnm_kind_of(*format)) {
    case AnymapKind::Pixmap:
        ppm_read_header_rest(file, cols, rows, maxval);
        return;
    case AnymapKind::Graymap:
        pgm_read_header_rest(file, cols, rows, maxval);
        return;
    case AnymapKind::Bitmap:
        pbm_read_header_rest(file, cols, rows);
        *maxval = pnm_bitmap_maxval;
        return;
    case AnymapKind::None:
        break;
    }
    tool_error("bad magic number - not a ppm, pgm, or pbm file");
}

void pnm_read_row(std::FILE* file, Pixel* row, int cols, Sample maxval,
                  AnymapFormat format)
{
    AnymapKind kind = pnm_kind_of(format);
    if (kind == AnymapKind::None)
        tool_error("can't happen");
    if (kind == AnymapKind::Pixmap) {
        ppm_read_row(file, row, cols, maxval, format);
        return;
    }
    if (cols <= 0)
        return;
    auto* values = tool_alloc_row_of<Sample>(cols);
    if (kind == AnymapKind::Graymap) {
        pgm_read_row(file, values, cols, maxval, format);
        for (int col = 0; col < cols; ++col)
            row[col] = Pixel{0, 0, values[col]};
    } else {
        // White takes the layer's bitmap maxval, whatever maxval was given.
        pbm_read_row(file, values, cols, format);
        for (int col = 0; col < cols; ++col)
            row[col] = Pixel{0, 0, values[col] ? Sample(0) : pnm_bitmap_maxval};
    }
    tool_free_row(values);
}

Pixel** pnm_read_image(std::FILE* file, int* cols, int* rows, Sample* maxval,
                       AnymapFormat* format)
{
    pnm_read_header(file, cols, rows, maxval, format);
    Pixel** image = tool_alloc_array_of<Pixel>(*cols, *rows);
    for (int row = 0; row < *rows; ++row)
        pnm_read_row(file, image[row], *cols, *maxval, *format);
    return image;
}
