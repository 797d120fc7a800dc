// The least a converter that streams must do with one PNG file: libpng
// reads it row by row into one row buffer, and each row is written as it
// comes. No conversion, no check before the first byte goes out. The
// scale benchmark measures the converter against this.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

[[noreturn]] static void on_png_error(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "png_row_floor: libpng error: %s\n", message);
    std::exit(1);
}

static void on_png_warning(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "png_row_floor: libpng warning: %s\n", message);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: png_row_floor FILE > samples\n");
        return 2;
    }
    std::FILE* input = std::fopen(argv[1], "rb");
    if (!input) {
        std::perror(argv[1]);
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error,
                                             on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        return 1;
    png_init_io(png, input);
    png_read_info(png, info);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(input);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
