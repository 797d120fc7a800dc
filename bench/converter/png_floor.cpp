// The least that any libpng-based converter must do with one PNG file:
// decode it whole into one block and write the decoded samples out at once.
// The benchmark measures the converter against this.
//
// Given a byte count as well, it writes that many bytes instead: its block
// again and again, a whole block a write, and a part of one last. That is
// the least a converter pays for an output larger than the samples (plain
// text, three bytes for each palette index), the decoding and the writing
// without building a byte of it.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

[[noreturn]] static void on_png_error(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "png_floor: libpng error: %s\n", message);
    std::exit(1);
}

static void on_png_warning(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "png_floor: libpng warning: %s\n", message);
}

int main(int argc, char** argv)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long out_bytes = argc == 3 ? std::strtoull(argv[2], &end, 10) : 0;
    if ((argc != 2 && argc != 3) ||
        (argc == 3 && (end == argv[2] || *end != '\0' || errno != 0 || argv[2][0] == '-'))) {
        std::fprintf(stderr, "usage: png_floor FILE [BYTES] > samples\n");
        return 2;
    }
    std::FILE* input = std::fopen(argv[1], "rb");
    if (!input) {
        std::perror(argv[1]);
        return 1;
    }
    // The error handler exits instead of jumping back, so no setjmp is needed.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        std::fprintf(stderr, "png_floor: out of memory\n");
        return 1;
    }
    png_init_io(png, input);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth < 8)
        png_set_packing(png);
    // After packing every sample has a byte of its own, two at depth 16.
    const std::size_t row_size = std::size_t(width) * png_get_channels(png, info) *
                                 (depth == 16 ? 2u : 1u);

    png_bytep image = static_cast<png_bytep>(std::malloc(row_size * height));
    png_bytepp rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
    if (!image || !rows) {
        std::fprintf(stderr, "png_floor: out of memory\n");
        return 1;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image + row_size * y;
    png_read_image(png, rows);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);

    const std::size_t image_size = row_size * height;
    unsigned long long left = argc == 3 ? out_bytes : image_size;
    while (left > 0) {
        const std::size_t size = left < image_size ? std::size_t(left) : image_size;
        if (std::fwrite(image, 1, size, stdout) != size) {
            std::perror("png_floor: write");
            return 1;
        }
        left -= size;
    }
    if (std::fflush(stdout) != 0) {
        std::perror("png_floor: write");
        return 1;
    }
    std::fclose(input);
    return 0;
}
