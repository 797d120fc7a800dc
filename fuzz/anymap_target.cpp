// Fuzz target for the anymap readers: reads any anymap from standard input,
// writes it back with the writers, reads that back and checks it is the
// same image. The first byte of the input picks the path:
//   bits 0-1  layer: any-kind (pnm), pixmap (ppm), graymap (pgm), bitmap (pbm)
//   bit  2    whole-image readers and writers instead of header and rows
//   bit  3    write the plain form instead of the raw one
//   bit  4    take standard input through tool_read_whole_stream
//   bit  5    the wide calls (_wide) of the layer instead of the 8-bit
//             ones; the bitmap layer has none, so bits 0-1 of 3 pick the
//             any-kind layer again
//   bit  6    the PAM layer, whatever bits 0-1 and 3 say; with bit 5 its
//             wide calls, else the 8-bit ones where the maxval allows
// A reader that refuses the input ends the process with status 1 and its
// message, before anything reaches standard output. A written file that
// does not read back as the image it came from aborts the process.
// Through the wide calls, a file whose maxval is 255 or less must also read
// through the 8-bit calls, to the same header and the low bytes of the
// same values, and the wide writers must give the 8-bit writers' bytes.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "anymap/pam.h"

using Bytes = std::vector<unsigned char>;

// Set while a reader must not refuse what it reads: the library's own
// output, or a file that the other layer has read. A reader that ends the
// process then has refused it, and this says what.
static const char* refusal = nullptr;

static void refuse_silent_exit()
{
    if (refusal) {
        std::fprintf(stderr, "anymap_target: %s\n", refusal);
        std::abort();
    }
}

[[noreturn]] static void mismatch(const char* what)
{
    std::fprintf(stderr, "anymap_target: round trip changed the %s\n", what);
    std::abort();
}

[[noreturn]] static void disagree(const char* what)
{
    std::fprintf(stderr, "anymap_target: the 8-bit and the wide calls disagree on the %s\n", what);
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
// The maxval is wide enough for the wide calls.
struct Header {
    int cols = 0, rows = 0;
    WideSample maxval = 0;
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
        Sample maxval = 0;
        if (layer == Layer::Any)
            pnm_read_header(file, &h->cols, &h->rows, &maxval, &h->format);
        else
            ppm_read_header(file, &h->cols, &h->rows, &maxval, &h->format);
        h->maxval = maxval;
    }
    static void read_row(Layer layer, std::FILE* file, Pixel* row, const Header& h)
    {
        if (layer == Layer::Any)
            pnm_read_row(file, row, h.cols, Sample(h.maxval), h.format);
        else
            ppm_read_row(file, row, h.cols, Sample(h.maxval), h.format);
    }
    static Pixel** read_image(Layer layer, std::FILE* file, Header* h)
    {
        Sample maxval = 0;
        Pixel** image = nullptr;
        if (layer == Layer::Any) {
            image = pnm_read_image(file, &h->cols, &h->rows, &maxval, &h->format);
        } else {
            h->format = ppm_raw_format;
            image = ppm_read_image(file, &h->cols, &h->rows, &maxval);
        }
        h->maxval = maxval;
        return image;
    }
    static void write_header(Layer layer, std::FILE* file, const Header& h, int plain)
    {
        if (layer == Layer::Any)
            pnm_write_header(file, h.cols, h.rows, Sample(h.maxval), h.format, plain);
        else
            ppm_write_header(file, h.cols, h.rows, Sample(h.maxval), plain);
    }
    static void write_row(Layer layer, std::FILE* file, const Pixel* row, const Header& h,
                          int plain)
    {
        if (layer == Layer::Any)
            pnm_write_row(file, row, h.cols, Sample(h.maxval), h.format, plain);
        else
            ppm_write_row(file, row, h.cols, Sample(h.maxval), plain);
    }
    static void write_image(Layer layer, std::FILE* file, Pixel* const* image, const Header& h,
                            int plain)
    {
        if (layer == Layer::Any)
            pnm_write_image(file, image, h.cols, h.rows, Sample(h.maxval), h.format, plain);
        else
            ppm_write_image(file, image, h.cols, h.rows, Sample(h.maxval), plain);
    }
    static bool same(const Pixel& a, const Pixel& b, const Header&, int)
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
};

// A wide sample as a written file holds it: a raw file at maxval 255 or
// below keeps only the low byte; plain text and two-byte samples keep all.
static WideSample as_written(WideSample value, const Header& h, int plain)
{
    return plain || h.maxval > 255 ? value : WideSample(value & 0xFF);
}

// Wide Pixel rows: the any-kind and the pixmap layer's wide calls.
template <>
struct LayerCalls<WidePixel> {
    static void read_header(Layer layer, std::FILE* file, Header* h)
    {
        if (layer == Layer::Any)
            pnm_read_header_wide(file, &h->cols, &h->rows, &h->maxval, &h->format);
        else
            ppm_read_header_wide(file, &h->cols, &h->rows, &h->maxval, &h->format);
    }
    static void read_row(Layer layer, std::FILE* file, WidePixel* row, const Header& h)
    {
        if (layer == Layer::Any)
            pnm_read_row_wide(file, row, h.cols, h.maxval, h.format);
        else
            ppm_read_row_wide(file, row, h.cols, h.maxval, h.format);
    }
    static WidePixel** read_image(Layer layer, std::FILE* file, Header* h)
    {
        if (layer == Layer::Any)
            return pnm_read_image_wide(file, &h->cols, &h->rows, &h->maxval, &h->format);
        h->format = ppm_raw_format;
        return ppm_read_image_wide(file, &h->cols, &h->rows, &h->maxval);
    }
    static void write_header(Layer layer, std::FILE* file, const Header& h, int plain)
    {
        if (layer == Layer::Any)
            pnm_write_header_wide(file, h.cols, h.rows, h.maxval, h.format, plain);
        else
            ppm_write_header_wide(file, h.cols, h.rows, h.maxval, plain);
    }
    static void write_row(Layer layer, std::FILE* file, const WidePixel* row, const Header& h,
                          int plain)
    {
        if (layer == Layer::Any)
            pnm_write_row_wide(file, row, h.cols, h.maxval, h.format, plain);
        else
            ppm_write_row_wide(file, row, h.cols, h.maxval, plain);
    }
    static void write_image(Layer layer, std::FILE* file, WidePixel* const* image,
                            const Header& h, int plain)
    {
        if (layer == Layer::Any)
            pnm_write_image_wide(file, image, h.cols, h.rows, h.maxval, h.format, plain);
        else
            ppm_write_image_wide(file, image, h.cols, h.rows, h.maxval, plain);
    }
    static bool same(const WidePixel& a, const WidePixel& b, const Header& h, int plain)
    {
        return as_written(a.red, h, plain) == b.red && as_written(a.green, h, plain) == b.green &&
               as_written(a.blue, h, plain) == b.blue;
    }
};

// The graymap layer's wide calls.
template <>
struct LayerCalls<WideSample> {
    static void read_header(Layer, std::FILE* file, Header* h)
    {
        pgm_read_header_wide(file, &h->cols, &h->rows, &h->maxval, &h->format);
    }
    static void read_row(Layer, std::FILE* file, WideSample* row, const Header& h)
    {
        pgm_read_row_wide(file, row, h.cols, h.maxval, h.format);
    }
    static WideSample** read_image(Layer, std::FILE* file, Header* h)
    {
        return pgm_read_image_wide(file, &h->cols, &h->rows, &h->maxval);
    }
    static void write_header(Layer, std::FILE* file, const Header& h, int plain)
    {
        pgm_write_header_wide(file, h.cols, h.rows, h.maxval, plain);
    }
    static void write_row(Layer, std::FILE* file, const WideSample* row, const Header& h,
                          int plain)
    {
        pgm_write_row_wide(file, row, h.cols, h.maxval, plain);
    }
    static void write_image(Layer, std::FILE* file, WideSample* const* image, const Header& h,
                            int plain)
    {
        pgm_write_image_wide(file, image, h.cols, h.rows, h.maxval, plain);
    }
    static bool same(WideSample a, WideSample b, const Header& h, int plain)
    {
        return as_written(a, h, plain) == b;
    }
};

template <>
struct LayerCalls<Sample> {
    static void read_header(Layer, std::FILE* file, Header* h)
    {
        Sample maxval = 0;
        pgm_read_header(file, &h->cols, &h->rows, &maxval, &h->format);
        h->maxval = maxval;
    }
    static void read_row(Layer, std::FILE* file, Sample* row, const Header& h)
    {
        pgm_read_row(file, row, h.cols, Sample(h.maxval), h.format);
    }
    static Sample** read_image(Layer, std::FILE* file, Header* h)
    {
        Sample maxval = 0;
        Sample** image = pgm_read_image(file, &h->cols, &h->rows, &maxval);
        h->maxval = maxval;
        return image;
    }
    static void write_header(Layer, std::FILE* file, const Header& h, int plain)
    {
        pgm_write_header(file, h.cols, h.rows, Sample(h.maxval), plain);
    }
    static void write_row(Layer, std::FILE* file, const Sample* row, const Header& h, int plain)
    {
        pgm_write_row(file, row, h.cols, Sample(h.maxval), plain);
    }
    static void write_image(Layer, std::FILE* file, Sample* const* image, const Header& h,
                            int plain)
    {
        pgm_write_image(file, image, h.cols, h.rows, Sample(h.maxval), plain);
    }
    static bool same(Sample a, Sample b, const Header&, int) { return a == b; }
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
    static bool same(Bit a, Bit b, const Header&, int) { return (a != 0) == (b != 0); }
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
    refusal = "the written file does not read back";
    std::FILE* file = open_bytes(written);
    Image<T> again = read_rows<T, Calls>(layer, file, written.size() + 64);
    // Plain rows may end in whitespace that no reader needs; raw files end
    // with their last row.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (!plain || (c != ' ' && c != '\n'))
            mismatch("end of the file (bytes after the last row)");
    }
    std::fclose(file);
    refusal = nullptr;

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
            if (!Calls::same(image.rows[row][col], again.rows[row][col], a, plain))
                mismatch("pixels");
        }
    }
}

template <class T, class Calls>
static Image<T> read_input(Layer layer, const Bytes& data, bool whole)
{
    if (whole)
        return read_whole<T, Calls>(layer, data);
    std::FILE* file = open_bytes(data);
    Image<T> image = read_rows<T, Calls>(layer, file, data.size());
    std::fclose(file);
    return image;
}

template <class T, class Calls>
static Bytes read_write_and_check(Layer layer, const Bytes& data, bool whole, int plain,
                                  Image<T>* image)
{
    *image = read_input<T, Calls>(layer, data, whole);
    Bytes written = write_image<T, Calls>(layer, *image, whole, plain);
    check_round_trip<T, Calls>(layer, *image, written, plain);
    return written;
}

static void put_output(const Bytes& written)
{
    std::fwrite(written.data(), 1, written.size(), stdout);
    tool_close(stdout);
}

template <class T, class Calls>
static void run(Layer layer, const Bytes& data, bool whole, int plain)
{
    Image<T> image;
    put_output(read_write_and_check<T, Calls>(layer, data, whole, plain, &image));
}

// A wide value against the 8-bit one read from the same file: the 8-bit
// readers keep the low byte of a plain value, the wide ones 16 bits.
static bool same_low_byte(WideSample wide, Sample narrow)
{
    return (wide & 0xFF) == narrow;
}

static bool same_low_byte(const WidePixel& wide, const Pixel& narrow)
{
    return same_low_byte(wide.red, narrow.red) && same_low_byte(wide.green, narrow.green) &&
           same_low_byte(wide.blue, narrow.blue);
}

static bool above_a_byte(WideSample value)
{
    return value > 255;
}

static bool above_a_byte(const WidePixel& pixel)
{
    return pixel.red > 255 || pixel.green > 255 || pixel.blue > 255;
}

// The wide calls, then, for a maxval of 255 or less, the 8-bit calls of
// the same layer on the same input: they must read it too, to the same
// header and values, and write the same bytes where the values fit a byte
// or the form is raw (both then keep the low byte).
template <class Wide, class WideCalls, class Narrow, class NarrowCalls>
static void run_wide(Layer layer, const Bytes& data, bool whole, int plain)
{
    Image<Wide> image;
    const Bytes written = read_write_and_check<Wide, WideCalls>(layer, data, whole, plain, &image);
    if (image.header.maxval <= 255) {
        refusal = "the 8-bit calls refuse a file that the wide calls read";
        const Image<Narrow> narrow = read_input<Narrow, NarrowCalls>(layer, data, whole);
        refusal = nullptr;
        const Header& a = image.header;
        const Header& b = narrow.header;
        if (a.cols != b.cols || a.rows != b.rows || a.maxval != b.maxval || a.format != b.format)
            disagree("header");
        bool fits = true;
        for (std::size_t row = 0; row < image.rows.size(); ++row) {
            for (std::size_t col = 0; col < image.rows[row].size(); ++col) {
                if (!same_low_byte(image.rows[row][col], narrow.rows[row][col]))
                    disagree("pixels");
                fits = fits && !above_a_byte(image.rows[row][col]);
            }
        }
        if ((fits || !plain) &&
            write_image<Narrow, NarrowCalls>(layer, narrow, whole, plain) != written)
            disagree("bytes written");
    }
    put_output(written);
}

// PAM: read with the header and row calls or the whole-image ones, written
// back, and read back to the same header and samples; where the maxval is
// 255 or less the 8-bit and the wide calls must agree.
static std::vector<WideSample> read_pam(const Bytes& data, bool whole, bool wide,
                                        PamHeader* header)
{
    // The header first, on a stream of its own, to bound the work: a body
    // the input cannot hold would only run out of data.
    std::FILE* probe = open_bytes(data);
    pam_read_header(probe, header);
    const auto header_bytes = std::size_t(std::ftell(probe));
    std::fclose(probe);
    const std::size_t per_row = std::size_t(header->cols) * std::size_t(header->depth);
    const std::size_t sample_bytes = header->maxval > 255 ? 2 : 1;
    if (per_row > (data.size() - header_bytes + 8) / sample_bytes / std::size_t(header->rows)) {
        std::fprintf(stderr, "anymap_target: declined a %d x %d x %d PAM\n", header->cols,
                     header->rows, header->depth);
        std::exit(0);
    }
    std::vector<WideSample> samples(per_row * std::size_t(header->rows));
    std::FILE* file = open_bytes(data);
    wide = wide || header->maxval > 255;
    if (whole && wide) {
        WideSample** rows = pam_read_image_wide(file, header);
        for (int row = 0; row < header->rows; ++row)
            std::copy_n(rows[row], per_row, samples.begin() + std::ptrdiff_t(per_row) * row);
        tool_free_array_of(rows);
    } else if (whole) {
        Sample** rows = pam_read_image(file, header);
        for (int row = 0; row < header->rows; ++row)
            std::copy_n(rows[row], per_row, samples.begin() + std::ptrdiff_t(per_row) * row);
        tool_free_array_of(rows);
    } else {
        pam_read_header(file, header);
        std::vector<Sample> narrow(per_row);
        for (int row = 0; row < header->rows; ++row) {
            WideSample* place = samples.data() + per_row * std::size_t(row);
            if (wide) {
                pam_read_row_wide(file, place, header->cols, header->depth, header->maxval);
            } else {
                pam_read_row(file, narrow.data(), header->cols, header->depth);
                std::copy(narrow.begin(), narrow.end(), place);
            }
        }
    }
    std::fclose(file);
    return samples;
}

static void run_pam(const Bytes& data, bool whole, bool wide)
{
    PamHeader header;
    const std::vector<WideSample> samples = read_pam(data, whole, wide, &header);
    const std::size_t per_row = std::size_t(header.cols) * std::size_t(header.depth);
    std::vector<WideSample*> rows;
    std::vector<WideSample> copy = samples;
    for (int row = 0; row < header.rows; ++row)
        rows.push_back(copy.data() + per_row * std::size_t(row));
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    pam_write_image_wide(out, &header, rows.data());
    std::fclose(out);
    const Bytes written(text, text + size);
    std::free(text);
    if (header.maxval <= 255) {
        // The 8-bit writer's bytes are the wide one's.
        std::vector<Sample> narrow(samples.begin(), samples.end());
        std::vector<Sample*> narrow_rows;
        for (int row = 0; row < header.rows; ++row)
            narrow_rows.push_back(narrow.data() + per_row * std::size_t(row));
        out = open_memstream(&text, &size);
        pam_write_image(out, &header, narrow_rows.data());
        std::fclose(out);
        const bool same = Bytes(text, text + size) == written;
        std::free(text);
        if (!same)
            disagree("written bytes");
    }
    refusal = "the PAM reader refused the PAM writer's file";
    PamHeader again;
    const std::vector<WideSample> back = read_pam(written, !whole, true, &again);
    refusal = nullptr;
    if (again.cols != header.cols || again.rows != header.rows || again.depth != header.depth ||
        again.maxval != header.maxval || std::strcmp(again.tuple_type, header.tuple_type) != 0)
        mismatch("PAM header");
    // Samples above a maxval of 255 or less keep their low byte.
    for (std::size_t at = 0; at < samples.size(); ++at) {
        const WideSample want = header.maxval > 255 ? samples[at] : samples[at] & 0xFF;
        if (back[at] != want)
            mismatch("PAM samples");
    }
    put_output(written);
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
    if (options & 0x40u) {
        run_pam(data, whole, (options & 0x20u) != 0);
        return 0;
    }
    if (options & 0x20u) {
        if ((options & 3u) == 1u)
            run_wide<WidePixel, LayerCalls<WidePixel>, Pixel, LayerCalls<Pixel>>(
                Layer::Pixmap, data, whole, plain);
        else if ((options & 3u) == 2u)
            run_wide<WideSample, LayerCalls<WideSample>, Sample, LayerCalls<Sample>>(
                Layer::Graymap, data, whole, plain);
        else
            run_wide<WidePixel, LayerCalls<WidePixel>, Pixel, LayerCalls<Pixel>>(
                Layer::Any, data, whole, plain);
        return 0;
    }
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
