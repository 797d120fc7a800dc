// A small tool of the anymap family for the tests: it starts through the
// library, then does one thing named by its first remaining word, so that
// paths that end the process can be checked from outside (stdout, stderr,
// exit status).
//
//   args WORD...               print the words start-up left, one a line
//   read pbm|pgm|ppm|pnm [plain]  read stdin with that layer's image reader,
//                              write it back with that layer's writer
//   read-wide pgm|ppm|pnm [plain]  the same through that layer's wide calls
//   read-row pbm|pgm|ppm|pnm CODE  one row reader call with that format code
//   pnm-write header|row|image CODE  one any-kind writer call
//   read-pam [wide]            read stdin with pam_read_image (or its wide
//                              form), write it back with pam_write_image
//   pam-write MAXVAL           pam_write_image of a 1 x 1 RGB image
//   alloc-row COLS SIZE, alloc-array COLS ROWS SIZE, maxval-bits N
//   close-error, fclose-fail, close-stdin, write-stdout
//   write-block PREFIX COUNT SUFFIX  PREFIX through the stream, COUNT bytes
//                              (k % 251 for byte k) as a block, then SUFFIX
//   open-input NAME, open-output NAME, usage TEXT, system-error NAME
//   error-hook TEXT             tool_error(TEXT) with a hook that says "hook"
//                              on stderr and fails again
#include "anymap/pam.h"
#include "anymap/pnm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

static int number(const char* word)
{
    return int(std::strtol(word, nullptr, 0));
}

static void copy_stream(std::FILE* from, std::FILE* to)
{
    int count = 0;
    unsigned char* bytes = tool_read_whole_stream(from, &count);
    std::fwrite(bytes, 1, std::size_t(count), to);
    std::free(bytes);
}

static void read_image(std::string_view layer, bool plain)
{
    int cols = 0, rows = 0;
    Sample maxval = 0;
    AnymapFormat format = 0;
    int force_plain = plain ? 1 : 0;
    if (layer == "pbm") {
        Bit** image = pbm_read_image(stdin, &cols, &rows);
        pbm_write_image(stdout, image, cols, rows, force_plain);
        tool_free_array_of(image);
    } else if (layer == "pgm") {
        Sample** image = pgm_read_image(stdin, &cols, &rows, &maxval);
        pgm_write_image(stdout, image, cols, rows, maxval, force_plain);
        tool_free_array_of(image);
    } else if (layer == "ppm") {
        Pixel** image = ppm_read_image(stdin, &cols, &rows, &maxval);
        ppm_write_image(stdout, image, cols, rows, maxval, force_plain);
        tool_free_array_of(image);
    } else {
        Pixel** image = pnm_read_image(stdin, &cols, &rows, &maxval, &format);
        pnm_write_image(stdout, image, cols, rows, maxval, format, force_plain);
        tool_free_array_of(image);
    }
}

static void read_image_wide(std::string_view layer, bool plain)
{
    int cols = 0, rows = 0;
    WideSample maxval = 0;
    AnymapFormat format = 0;
    int force_plain = plain ? 1 : 0;
    if (layer == "pgm") {
        WideSample** image = pgm_read_image_wide(stdin, &cols, &rows, &maxval);
        pgm_write_image_wide(stdout, image, cols, rows, maxval, force_plain);
        tool_free_array_of(image);
    } else if (layer == "ppm") {
        WidePixel** image = ppm_read_image_wide(stdin, &cols, &rows, &maxval);
        ppm_write_image_wide(stdout, image, cols, rows, maxval, force_plain);
        tool_free_array_of(image);
    } else {
        WidePixel** image = pnm_read_image_wide(stdin, &cols, &rows, &maxval, &format);
        pnm_write_image_wide(stdout, image, cols, rows, maxval, format, force_plain);
        tool_free_array_of(image);
    }
}

static void read_row(std::string_view layer, AnymapFormat format)
{
    Pixel pixels[1] = {};
    Sample samples[1] = {};
    if (layer == "pbm")
        pbm_read_row(stdin, samples, 1, format);
    else if (layer == "pgm")
        pgm_read_row(stdin, samples, 1, 255, format);
    else if (layer == "ppm")
        ppm_read_row(stdin, pixels, 1, 255, format);
    else
        pnm_read_row(stdin, pixels, 1, 255, format);
    std::printf("returned\n");
}

// Fails into tool_error itself: the frame must not call it a second time.
static void failing_hook(void*)
{
    std::fputs("hook\n", stderr);
    tool_error("again");
}

static void pnm_write(std::string_view which, AnymapFormat format)
{
    Pixel row[2] = {{1, 2, 3}, {4, 5, 6}};
    Pixel* image[1] = {row};
    if (which == "header")
        pnm_write_header(stdout, 2, 1, 255, format, 0);
    else if (which == "row")
        pnm_write_row(stdout, row, 2, 255, format, 0);
    else
        pnm_write_image(stdout, image, 2, 1, 255, format, 0);
}

static void read_pam(bool wide)
{
    PamHeader header;
    if (wide) {
        WideSample** image = pam_read_image_wide(stdin, &header);
        pam_write_image_wide(stdout, &header, image);
        tool_free_array_of(image);
    } else {
        Sample** image = pam_read_image(stdin, &header);
        pam_write_image(stdout, &header, image);
        tool_free_array_of(image);
    }
}

static void pam_write(int maxval)
{
    PamHeader header = {1, 1, 3, maxval, "RGB"};
    Sample row[3] = {1, 2, 3};
    Sample* image[1] = {row};
    pam_write_image(stdout, &header, image);
}

int main(int argc, char** argv)
{
    set_binary_streams();
    pnm_startup(&argc, argv);
    if (argc < 2)
        tool_usage("MODE [ARGUMENT...]");
    std::string_view mode = argv[1];
    const char* first = argc > 2 ? argv[2] : "";
    const char* second = argc > 3 ? argv[3] : "";

    if (mode == "args") {
        for (int index = 2; index < argc; ++index)
            std::printf("%s\n", argv[index]);
        if (argv[argc] != nullptr)
            std::printf("argv not terminated\n");
        tool_message("messages are on");
    } else if (mode == "read") {
        read_image(first, std::string_view(second) == "plain");
        tool_close(stdin);
    } else if (mode == "read-wide") {
        read_image_wide(first, std::string_view(second) == "plain");
        tool_close(stdin);
    } else if (mode == "read-row") {
        read_row(first, number(second));
    } else if (mode == "pnm-write") {
        pnm_write(first, number(second));
    } else if (mode == "read-pam") {
        read_pam(std::string_view(first) == "wide");
        tool_close(stdin);
    } else if (mode == "pam-write") {
        pam_write(number(first));
    } else if (mode == "alloc-row") {
        tool_free_row(tool_alloc_row(number(first), number(second)));
        std::printf("allocated\n");
    } else if (mode == "alloc-array") {
        tool_free_array(tool_alloc_array(number(first), number(second), number(argv[4])));
        std::printf("allocated\n");
    } else if (mode == "error-hook") {
        tool_set_error_hook(failing_hook, nullptr);
        tool_error("%s", first);
    } else if (mode == "maxval-bits") {
        std::printf("%d\n", tool_maxval_to_bits(number(first)));
    } else if (mode == "close-error") {
        // Writing to a stream opened for reading sets its error indicator.
        std::FILE* file = tool_open_input("/dev/null");
        std::fputc('x', file);
        tool_close(file);
    } else if (mode == "fclose-fail") {
        // With its descriptor gone under it, the stream cannot be closed.
        std::FILE* file = tool_open_input("/dev/null");
        close(fileno(file));
        tool_close(file);
    } else if (mode == "close-stdin") {
        tool_close(stdin);
        copy_stream(stdin, stdout);
    } else if (mode == "write-stdout") {
        Sample row[3] = {1, 2, 3};
        pgm_write_header(stdout, 3, 1, 255, 0);
        pgm_write_row(stdout, row, 3, 255, 0);
    } else if (mode == "write-block" && argc > 4) {
        std::fputs(first, stdout);
        std::string block(std::size_t(number(second)), '\0');
        for (std::size_t k = 0; k < block.size(); ++k)
            block[k] = char(k % 251);
        tool_write_block(stdout, block.data(), block.size());
        std::fputs(argv[4], stdout);
    } else if (mode == "open-input") {
        std::FILE* file = tool_open_input(first);
        copy_stream(file, stdout);
        tool_close(file);
    } else if (mode == "open-output") {
        std::FILE* file = tool_open_output(first);
        std::fputs("written\n", file);
        tool_close(file);
    } else if (mode == "usage") {
        tool_usage(first);
    } else if (mode == "system-error") {
        errno = ENOENT;
        tool_system_error(argc > 2 ? first : nullptr);
    } else {
        tool_usage("MODE [ARGUMENT...]");
    }
    tool_close(stdout);
    return 0;
}
