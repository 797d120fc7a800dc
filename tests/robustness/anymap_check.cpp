// Reads one anymap (or PAM file) from standard input with the library's own readers,
// header and every row through the wide calls, and insists that it is
// what the converter writes: a raw or plain file of at least one pixel, no
// sample above the maxval, nothing after the last row but the newline that
// ends a plain one. Prints "P6 3 2 255" (magic, width, height, maxval) and
// exits 0, or ends with the reason and status 1.
#include <cstdio>
#include <vector>

#include "anymap/pam.h"

// A PAM file, read the same way: every sample at most maxval, nothing after
// the last row.
static void check_pam()
{
    PamHeader header;
    pam_read_header(stdin, &header);
    std::vector<WideSample> row(std::size_t(header.cols) * std::size_t(header.depth));
    for (int y = 0; y < header.rows; ++y) {
        pam_read_row_wide(stdin, row.data(), header.cols, header.depth, header.maxval);
        for (std::size_t at = 0; at < row.size(); ++at)
            if (row[at] > header.maxval)
                tool_error("sample %zu of row %d is %d, above maxval %d", at, y, row[at],
                           header.maxval);
    }
    if (std::getc(stdin) != EOF)
        tool_error("bytes after the last row");
    std::printf("P7 %d %d %d\n", header.cols, header.rows, header.maxval);
}

int main(int argc, char** argv)
{
    pnm_startup(&argc, argv);
    // The magic decides the reader, which reads it again: standard input
    // is a file here, so it can start over.
    const int first = std::getc(stdin);
    const int second = std::getc(stdin);
    std::rewind(stdin);
    if (first == 'P' && second == '7') {
        check_pam();
        tool_close(stdout);
        return 0;
    }
    int cols = 0, rows = 0;
    WideSample maxval = 0;
    AnymapFormat format = 0;
    pnm_read_header_wide(stdin, &cols, &rows, &maxval, &format);
    const bool plain =
        format == pbm_plain_format || format == pgm_plain_format || format == ppm_plain_format;
    if (!plain && format != pbm_raw_format && format != pgm_raw_format &&
        format != ppm_raw_format)
        tool_error("not an anymap");
    if (cols <= 0 || rows <= 0)
        tool_error("an image of %d x %d pixels", cols, rows);
    if (maxval == 0)
        tool_error("maxval 0");
    std::vector<WidePixel> row(static_cast<std::size_t>(cols));
    for (int y = 0; y < rows; ++y) {
        pnm_read_row_wide(stdin, row.data(), cols, maxval, format);
        for (int x = 0; x < cols; ++x) {
            const WidePixel& pixel = row[std::size_t(x)];
            if (pixel.red > maxval || pixel.green > maxval || pixel.blue > maxval)
                tool_error("pixel %d, %d is (%d, %d, %d), above maxval %d", x, y, pixel.red,
                           pixel.green, pixel.blue, int(maxval));
        }
    }
    // The reader may have taken the newline after the last number itself.
    if (plain) {
        const int next = std::getc(stdin);
        if (next != '\n' && next != EOF)
            std::ungetc(next, stdin);
    }
    long extra = 0;
    while (std::getc(stdin) != EOF)
        ++extra;
    if (extra != 0)
        tool_error("%ld bytes after the last row", extra);
    std::printf("%c%c %d %d %d\n", format >> 8, format & 0xFF, cols, rows, int(maxval));
    tool_close(stdout);
    return 0;
}
