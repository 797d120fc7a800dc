// The rows out. Where the image buffer already holds the anymap body it
// goes out in one write; rows that grow (palette to pixmap) are converted
// in batches, on a second thread while the first writes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "converter/converter.h"

// The after-decode path's batches in flight: a second thread converts
// them ahead of the writer, which copies each into the output while the
// next is being filled.
struct BatchRing {
    static constexpr int slots = 3;
    png_byte* slot[slots];
    std::atomic<std::uint32_t> filled{0};   // batches converted so far
    std::atomic<std::uint32_t> written{0};  // batches written so far
};

// Rows per batch in the after-decode path: about 256 KiB of output, which
// stays in cache until the write has copied it out.
static constexpr std::size_t slot_bytes = std::size_t(256) << 10;

static std::size_t rows_per_batch(const ImageFacts& image, const OutputPlan& plan)
{
    const std::size_t rows = slot_bytes / plan.anymap_row_bytes;
    return rows < 1 ? 1 : rows > image.height ? image.height : rows;
}

std::size_t batch_bytes_for(const ImageFacts& image, const OutputPlan& plan)
{
    if (plan.path != RowPath::AfterDecode)
        return 0;
    return rows_per_batch(image, plan) * plan.anymap_row_bytes * BatchRing::slots;
}

// PNG2ANYMAP_THREADS=1 keeps the whole conversion on the calling thread:
// for batch runs that start one process per core, and for emulators that
// cannot start threads. Read once.
static bool second_thread_allowed()
{
    static const bool allowed = [] {
        const char* threads = std::getenv("PNG2ANYMAP_THREADS");
        return !(threads && std::strcmp(threads, "1") == 0);
    }();
    return allowed;
}

// Waits until counter, which only grows, exceeds least.
static void wait_beyond(const std::atomic<std::uint32_t>& counter, std::uint32_t least)
{
    for (std::uint32_t seen = counter.load(); seen <= least; seen = counter.load())
        counter.wait(seen);
}

// Scratch for the plain form: one row as Bits, or as WidePixels.
struct PlainScratch {
    Bit* bits;
    WidePixel* wide;
};

// A raw wide row, two bytes a sample most significant first, as samples.
static void read_wide_row(const OutputPlan& plan, const png_byte* row, int cols,
                          WidePixel* pixels)
{
    const auto at = [row](std::size_t sample) {
        return WideSample(row[2 * sample] << 8 | row[2 * sample + 1]);
    };
    for (int column = 0; column < cols; ++column) {
        const auto c = std::size_t(column);
        if (plan.kind == AnymapKind::Pixmap)
            pixels[column] = WidePixel{at(3 * c), at(3 * c + 1), at(3 * c + 2)};
        else
            pixels[column] = WidePixel{0, 0, at(c)};
    }
}

// Writes count anymap rows, back to back at rows, in the plan's form. A
// raw graymap row is a row of Samples and a raw pixmap row one of Pixels,
// so the library's plain writers take them as they are; a bitmap row is
// unpacked into Bits first, a wide row read into WidePixels.
static void write_anymap_rows(const OutputPlan& plan, png_uint_32 width, const png_byte* rows,
                              png_uint_32 count, const PlainScratch& scratch)
{
    const std::size_t row_bytes = plan.anymap_row_bytes;
    if (!plan.plain) {
        std::fwrite(rows, row_bytes, count, stdout);
        return;
    }
    const int cols = int(width);
    for (png_uint_32 row = 0; row < count; ++row, rows += row_bytes) {
        if (plan.wide) {
            read_wide_row(plan, rows, cols, scratch.wide);
            pnm_write_row_wide(stdout, scratch.wide, cols, plan.maxval,
                               plan.kind == AnymapKind::Pixmap ? ppm_raw_format : pgm_raw_format,
                               1);
            continue;
        }
        Bit* bits = scratch.bits;
        switch (plan.kind) {
        case AnymapKind::Bitmap:
            pbm_unpack_bits(rows, cols, bits);
            pbm_write_row_plain(stdout, bits, cols);
            break;
        case AnymapKind::Graymap:
            pgm_write_row_plain(stdout, rows, cols, Sample(plan.maxval));
            break;
        default:
            ppm_write_row_plain(stdout, reinterpret_cast<const Pixel*>(rows), cols,
                                Sample(plan.maxval));
            break;
        }
    }
}

void write_rows(const RowConverter& converter, png_byte* const* image_rows, png_byte* batch,
                std::size_t batch_bytes)
{
    const ImageFacts& image = *converter.image;
    const OutputPlan& plan = *converter.plan;
    if (image.height == 0)
        return;
    const int cols = int(image.width);
    const PlainScratch scratch = {
        plan.plain && plan.kind == AnymapKind::Bitmap ? tool_alloc_row_of<Bit>(cols) : nullptr,
        plan.plain && plan.wide ? tool_alloc_row_of<WidePixel>(cols) : nullptr};
    const auto release = [&scratch] {
        tool_free_row(scratch.bits);
        tool_free_row(scratch.wide);
    };
    if (plan.path != RowPath::AfterDecode) {
        // The buffer is one block of anymap rows, back to back: the body.
        write_anymap_rows(plan, image.width, image_rows[0], image.height, scratch);
        release();
        return;
    }
    const RowKernel kernel = converter.kernel;
    const std::size_t out_row = plan.anymap_row_bytes;
    const auto batch_rows = png_uint_32(batch_bytes / BatchRing::slots / out_row);
    const png_uint_32 batches = (image.height - 1) / batch_rows + 1;
    BatchRing ring;
    for (int at = 0; at < BatchRing::slots; ++at)
        ring.slot[at] = batch + std::size_t(at) * batch_rows * out_row;
    const auto rows_in = [&](png_uint_32 at) {
        return std::min(batch_rows, image.height - at * batch_rows);
    };
    const auto convert = [&](png_uint_32 at) {
        png_byte* out = ring.slot[at % BatchRing::slots];
        const png_uint_32 first = at * batch_rows;
        for (png_uint_32 row = 0; row < rows_in(at); ++row)
            kernel(converter, image_rows[first + row], out + row * out_row, image.width);
    };

    // A second thread pays only where there is a batch to expand while
    // another is written.
    std::thread expander;
    if (batches > 1 && second_thread_allowed()) {
        try {
            expander = std::thread([&] {
                for (png_uint_32 at = 0; at < batches; ++at) {
                    // A slot is free once the batch it held has been written.
                    if (at >= BatchRing::slots)
                        wait_beyond(ring.written, at - BatchRing::slots);
                    convert(at);
                    ring.filled.store(at + 1);
                    ring.filled.notify_one();
                }
            });
        } catch (const std::system_error&) {
            // No second thread to be had: each batch is converted just
            // before it is written.
        }
    }
    for (png_uint_32 at = 0; at < batches; ++at) {
        if (expander.joinable())
            wait_beyond(ring.filled, at);
        else
            convert(at);
        write_anymap_rows(plan, image.width, ring.slot[at % BatchRing::slots], rows_in(at),
                          scratch);
        ring.written.store(at + 1);
        ring.written.notify_one();
    }
    if (expander.joinable())
        expander.join();
    release();
}
