// Built against an installed anymap library: writes a small image in every
// kind and form with the library's writers, reads each back with its
// readers, and ends with status 1 at the first value that does not match.
#include <cstdio>

#include "anymap/pnm.h"

static const char* format_name(AnymapFormat format)
{
    static char name[3];
    name[0] = char(format >> 8);
    name[1] = char(format & 0xff);
    return name;
}

// What a pixel becomes after a trip through a file of the given kind, read
// back with pnm_read_row: gray travels in blue, a bitmap keeps only
// "blue is 0" as black.
static Pixel after_trip(Pixel pixel, AnymapKind kind)
{
    switch (kind) {
    case AnymapKind::Graymap:
        return {0, 0, pixel.blue};
    case AnymapKind::Bitmap:
        return {0, 0, pixel.blue == 0 ? Sample(0) : pnm_bitmap_maxval};
    default:
        return pixel;
    }
}

int main(int argc, char** argv)
{
    pnm_startup(&argc, argv);

    // 11 columns, so that a raw bitmap row ends in a partial byte.
    const int cols = 11;
    const int rows = 3;
    const Sample maxval = 200;
    Pixel** image = tool_alloc_array_of<Pixel>(cols, rows);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            image[row][col] = {Sample(col * 17 + row), Sample(200 - col * 13),
                               Sample((col + row) % 3 == 0 ? 0 : col * 19 + row)};

    const AnymapFormat formats[] = {pbm_plain_format, pgm_plain_format,
                                    ppm_plain_format, pbm_raw_format,
                                    pgm_raw_format,   ppm_raw_format};
    for (AnymapFormat written : formats) {
        const AnymapKind kind = pnm_kind_of(written);
        const int plain = written <= ppm_plain_format;
        std::FILE* file = std::tmpfile();
        if (!file)
            tool_system_error("tmpfile");
        pnm_write_image(file, image, cols, rows, maxval, written, plain);
        std::rewind(file);

        int read_cols = 0;
        int read_rows = 0;
        Sample read_maxval = 0;
        AnymapFormat read_format = 0;
        Pixel** back = pnm_read_image(file, &read_cols, &read_rows,
                                      &read_maxval, &read_format);
        tool_close(file);

        const char* name = format_name(written);
        const Sample want_maxval =
            kind == AnymapKind::Bitmap ? pnm_bitmap_maxval : maxval;
        if (read_format != written)
            tool_error("%s: have format %s", name, format_name(read_format));
        if (read_cols != cols || read_rows != rows || read_maxval != want_maxval)
            tool_error("%s: have %d x %d maxval %d, want %d x %d maxval %d", name,
                       read_cols, read_rows, read_maxval, cols, rows, want_maxval);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) {
                const Pixel want = after_trip(image[row][col], kind);
                const Pixel have = back[row][col];
                if (have.red != want.red || have.green != want.green ||
                    have.blue != want.blue)
                    tool_error("%s: pixel (%d, %d) is %d %d %d, want %d %d %d",
                               name, col, row, have.red, have.green, have.blue,
                               want.red, want.green, want.blue);
            }
        tool_free_array_of(back);
    }
    tool_free_array_of(image);
    std::printf("anymap consumer: %zu formats written and read back\n",
                sizeof formats / sizeof formats[0]);
    return 0;
}
