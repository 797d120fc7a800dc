// Fuzz target for the anymap readers: reads any anymap from standard input,
// writes it back with the writers, reads that back and checks it is the
// same image. The first byte of the input picks the path:
//   bits 0-1  layer: any-kind (pnm), pixmap (ppm), graymap (pgm), bitmap (pbm)
//   bit  2    whole-image readers and writers instead of header and rows
//   bit  3    write the plain form instead of the raw one
//   bit  4    take standard input through tool_read_whole_stream
// A reader that refuses the input ends the process with status 1 and its
// message, before anything reaches standard output. A written file that
// does not read back as the image it came from aborts the process.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "anymap/pnm.h"

using Bytes = std::vector<unsigned char>;

// A written file is read back only while this is set; a reader that ends
// the process then has refused the library's own output.
static bool reading_back = false;

static void refuse_silent_exit()
{
    if (reading_back) {
        std::fputs("anymap_target: the written file does not read back\n", stderr);
        std::abort();
    }
}

[[noreturn]] static void mismatch(const char* what)
{
    std::fprintf(stderr, "anymap_target: round trip changed the %s\n", what);
    std::abort();
}

static Bytes read_all(std::FILE* file)
{
    Bytes bytes;
    unsigned char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

static std::FILE* open_bytes(const Bytes& bytes)
{
    // fmemopen refuses a size of 0; a one-byte buffer read as empty would
    // not be, so an empty input gets a stream over /dev/null instead.
    std::FILE* file = bytes.empty()
                          ? std::fopen("/dev/null", "rb")
                          : fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
    if (!file) {
        std::perror("anymap_target: stream");
        std::exit(2);
    }
    return file;
}

// Every layer, seen through one set of calls.
struct Header {
    int cols = 0, rows = 0;
    Sample maxval = 0;
    AnymapFormat format = 0;
};

enum class Layer { Any, Pixmap, Graymap, Bitmap };

template <class T>
struct LayerCalls;

// Pixel rows: the any-kind and the pixmap layer.
template <>
struct LayerCalls<Pixel> {
    static void read_header(Layer layer, std::FILE* file, Header* h)
    {
        if (layer == Layer::Any)
            pnm_read_header(file, &h->cols, &h->rows, &h->maxval, &h->format);
        else
            ppm_read_header(file, &h->cols, &h->rows, &h->maxval, &h->format);
    }
    static void read_row(Layer layer, std::FILE* file, Pixel* row, const Header& h)
    {
        if (layer == Layer::Any)
            pnm_read_row(file, row, h.cols, h.maxval, h.format);
        else
            ppm_read_row(file, row, h.cols, h.maxval, h.format);
    }
    static Pixel** read_image(Layer layer, std::FILE* file, Header* h)
    {
        if (layer == Layer::Any)
            return pnm_read_image(file, &h->cols, &h->rows, &h->maxval, &h->format);
        h->format = ppm_raw_format;
        return ppm_read_image(file, &h->cols, &h->rows, &h->maxval);
    }
    static void write_header(Layer layer, std::FILE* file, const Header& h, int plain)
    {
        if (layer == Layer::Any)
            pnm_write_header(file, h.cols, h.rows, h.maxval, h.format, plain);
        else
            ppm_write_header(file, h.cols, h.rows, h.maxval, plain);
    }
    static void write_row(Layer layer, std::FILE* file, const Pixel* row, const Header& h,
                          int plain)
    {
        if (layer == Layer::Any)
            pnm_write_row(file, row, h.cols, h.maxval, h.format, plain);
        else
            ppm_write_row(file, row, h.cols, h.maxval, plain);
    }
    static void write_image(Layer layer, std::FILE* file, Pixel* const* image, const Header& h,
                            int plain)
    {
        if (layer == Layer::Any)
            pnm_write_image(file, image, h.cols, h.rows, h.maxval, h.format, plain);
        else
            ppm_write_image(file, image, h.cols, h.rows, h.maxval, plain);
    }
    static bool same(const Pixel& a, const Pixel& b)
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
};

template <>
struct LayerCalls<Sample> {
    static void read_header(Layer, std::FILE* file, Header* h)
    {
        pgm_read_header(file, &h->cols, &h->rows, &h->maxval, &h->format);
    }
    static void read_row(Layer, std::FILE* file, Sample* row, const Header& h)
    {
        pgm_read_row(file, row, h.cols, h.maxval, h.format);
    }
    static Sample** read_image(Layer, std::FILE* file, Header* h)
    {
        return pgm_read_image(file, &h->cols, &h->rows, &h->maxval);
    }
    static void write_header(Layer, std::FILE* file, const Header& h, int plain)
    {
        pgm_write_header(file, h.cols, h.rows, h.maxval, plain);
    }
    static void write_row(Layer, std::FILE* file, const Sample* row, const Header& h, int plain)
    {
        pgm_write_row(file, row, h.cols, h.maxval, plain);
    }
    static void write_image(Layer, std::FILE* file, Sample* const* image, const Header& h,
                            int plain)
    {
        pgm_write_image(file, image, h.cols, h.rows, h.maxval, plain);
    }
    static bool same(Sample a, Sample b) { return a == b; }
};

// Bit and Sample are the same type, so the bitmap layer is its own record.
struct BitmapCalls {
    static void read_header(Layer, std::FILE* file, Header* h)
    {
        pbm_read_header(file, &h->cols, &h->rows, &h->format);
    }
    static void read_row(Layer, std::FILE* file, Bit* row, const Header& h)
    {
        pbm_read_row(file, row, h.cols, h.format);
    }
    static Bit** read_image(Layer, std::FILE* file, Header* h)
    {
        return pbm_read_image(file, &h->cols, &h->rows);
    }
    static void write_header(Layer, std::FILE* file, const Header& h, int plain)
    {
        pbm_write_header(file, h.cols, h.rows, plain);
    }
    static void write_row(Layer, std::FILE* file, const Bit* row, const Header& h, int plain)
    {
        pbm_write_row(file, row, h.cols, plain);
    }
    static void write_image(Layer, std::FILE* file, Bit* const* image, const Header& h, int plain)
    {
        pbm_write_image(file, image, h.cols, h.rows, plain);
    }
    static bool same(Bit a, Bit b) { return (a != 0) == (b != 0); }
};

// An image held as rows of the layer's element.
template <class T>
struct Image {
    Header header;
    std::vector<std::vector<T>> rows;
};

// Declines what cannot be a whole image of this input (more pixels than
// eight per byte, the densest form there is) or what costs work without
// input (many rows of no columns): the readers would only run out of data
// or spend their time on empty rows, and the whole-image readers reserve
// the image before reading it.
static bool worth_reading(const Header& h, std::size_t bytes)
{
    if (h.cols < 0 || h.rows < 0)
        return true;  // a reader's own business
    if (h.cols == 0)
        return h.rows <= 65536;
    return std::int64_t(h.cols) * std::int64_t(h.rows) <= 8 * (std::int64_t(bytes) + 8);
}

[[noreturn]] static void decline(const Header& h)
{
    std::fprintf(stderr, "anymap_target: declined a %d x %d image\n", h.cols, h.rows);
    std::exit(0);
}

template <class T, class Calls>
static Image<T> read_rows(Layer layer, std::FILE* file, std::size_t bytes)
{
    Image<T> image;
    Calls::read_header(layer, file, &image.header);
    if (!worth_reading(image.header, bytes))
        decline(image.header);
    for (int row = 0; row < image.header.rows; ++row) {
        image.rows.emplace_back(std::size_t(image.header.cols));
        Calls::read_row(layer, file, image.rows.back().data(), image.header);
    }
    return image;
}

template <class T, class Calls>
static Image<T> read_whole(Layer layer, const Bytes& data)
{
    // The header first, on a stream of its own, to bound the work.
    std::FILE* probe = open_bytes(data);
    Image<T> image;
    Calls::read_header(layer, probe, &image.header);
    std::fclose(probe);
    if (!worth_reading(image.header, data.size()))
        decline(image.header);
    std::FILE* file = open_bytes(data);
    const AnymapFormat format = image.header.format;
    T** rows = Calls::read_image(layer, file, &image.header);
    if (layer != Layer::Any)
        image.header.format = format;
    std::fclose(file);
    for (int row = 0; row < image.header.rows; ++row)
        image.rows.emplace_back(rows[row], rows[row] + image.header.cols);
    tool_free_array_of(rows);
    return image;
}

template <class T, class Calls>
static Bytes write_image(Layer layer, const Image<T>& image, bool whole, int plain)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    if (!file) {
        std::perror("anymap_target: open_memstream");
        std::exit(2);
    }
    if (whole) {
        std::vector<T*> table;
        for (const auto& row : image.rows)
            table.push_back(const_cast<T*>(row.data()));
        Calls::write_image(layer, file, table.data(), image.header, plain);
    } else {
        Calls::write_header(layer, file, image.header, plain);
        for (const auto& row : image.rows)
            Calls::write_row(layer, file, row.data(), image.header, plain);
    }
    std::fclose(file);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// The kind a layer writes for an image that it read.
static AnymapKind written_kind(Layer layer, AnymapFormat read_format)
{
    switch (layer) {
    case Layer::Any:
        return pnm_kind_of(read_format);
    case Layer::Pixmap:
        return AnymapKind::Pixmap;
    case Layer::Graymap:
        return AnymapKind::Graymap;
    case Layer::Bitmap:
        break;
    }
    return AnymapKind::Bitmap;
}

template <class T, class Calls>
static void check_round_trip(Layer layer, const Image<T>& image, const Bytes& written, int plain)
{
    reading_back = true;
    std::FILE* file = open_bytes(written);
    Image<T> again = read_rows<T, Calls>(layer, file, written.size() + 64);
    // Plain rows may end in whitespace that no reader needs; raw files end
    // with their last row.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (!plain || (c != ' ' && c != '\n'))
            mismatch("end of the file (bytes after the last row)");
    }
    std::fclose(file);
    reading_back = false;

    const Header& a = image.header;
    const Header& b = again.header;
    if (a.cols != b.cols || a.rows != b.rows)
        mismatch("size");
    const AnymapKind kind = written_kind(layer, a.format);
    if (pnm_kind_of(b.format) != kind)
        mismatch("kind");
    const bool plain_written = b.format == pbm_plain_format || b.format == pgm_plain_format ||
                               b.format == ppm_plain_format;
    if (plain_written != (plain != 0))
        mismatch("form");
    if (kind != AnymapKind::Bitmap && a.maxval != b.maxval)
        mismatch("maxval");
    for (std::size_t row = 0; row < image.rows.size(); ++row) {
        for (std::size_t col = 0; col < image.rows[row].size(); ++col) {
            if (!Calls::same(image.rows[row][col], again.rows[row][col]))
                mismatch("pixels");
        }
    }
}

template <class T, class Calls>
static void run(Layer layer, const Bytes& data, bool whole, int plain)
{
    Image<T> image;
    if (whole) {
        image = read_whole<T, Calls>(layer, data);
    } else {
        std::FILE* file = open_bytes(data);
        image = read_rows<T, Calls>(layer, file, data.size());
        std::fclose(file);
    }
    const Bytes written = write_image<T, Calls>(layer, image, whole, plain);
    check_round_trip<T, Calls>(layer, image, written, plain);
    std::fwrite(written.data(), 1, written.size(), stdout);
    tool_close(stdout);
}

int main(int, char**)
{
    static char name[] = "anymap_target";
    static char* words[] = {name, nullptr};
    int word_count = 1;
    pnm_startup(&word_count, words);
    std::atexit(refuse_silent_exit);

    const int first = std::getc(stdin);
    const unsigned options = first == EOF ? 0u : unsigned(first);
    Bytes input;
    if (options & 0x10u) {
        int count = 0;
        unsigned char* bytes = tool_read_whole_stream(stdin, &count);
        input.assign(bytes, bytes + count);
        std::free(bytes);
    } else {
        input = read_all(stdin);
    }
    const Bytes& data = input;
    const bool whole = (options & 4u) != 0;
    const int plain = (options & 8u) ? 1 : 0;
    switch (options & 3u) {
    case 0:
        run<Pixel, LayerCalls<Pixel>>(Layer::Any, data, whole, plain);
        break;
    case 1:
        run<Pixel, LayerCalls<Pixel>>(Layer::Pixmap, data, whole, plain);
        break;
    case 2:
        run<Sample, LayerCalls<Sample>>(Layer::Graymap, data, whole, plain);
        break;
    default:
        run<Bit, BitmapCalls>(Layer::Bitmap, data, whole, plain);
        break;
    }
    return 0;
}
