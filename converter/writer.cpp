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
static constexpr int batch_bytes = 256 << 10;

int batch_pixels_for(const ImageFacts& image, const OutputPlan& plan)
{
    if (plan.path != RowPath::AfterDecode)
        return 0;
    const auto row_pixels = std::size_t(image.width);
    std::size_t rows = std::size_t(batch_bytes) / (row_pixels * sizeof(Pixel));
    rows = rows < 1 ? 1 : rows > image.height ? image.height : rows;
    return int(rows * row_pixels * BatchRing::slots);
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

void write_rows(const RowConverter& converter, png_byte* const* image_rows, Pixel* batch,
                int batch_pixels)
{
    const ImageFacts& image = *converter.image;
    const OutputPlan& plan = *converter.plan;
    if (image.height == 0)
        return;
    if (plan.path != RowPath::AfterDecode) {
        // The buffer is one block, rows back to back: the anymap body.
        std::fwrite(image_rows[0], plan.row_bytes, image.height, stdout);
        return;
    }
    const RowKernel kernel = converter.kernel;
    const std::size_t out_row = plan.anymap_row_bytes;
    const png_uint_32 batch_rows =
        png_uint_32(std::size_t(batch_pixels) / BatchRing::slots / image.width);
    const png_uint_32 batches = (image.height - 1) / batch_rows + 1;
    BatchRing ring;
    for (int at = 0; at < BatchRing::slots; ++at)
        ring.slot[at] = reinterpret_cast<png_byte*>(batch) + std::size_t(at) * batch_rows * out_row;
    const auto rows_in = [&](png_uint_32 at) {
        return std::min(batch_rows, image.height - at * batch_rows);
    };
    const auto convert = [&](png_uint_32 at) {
        png_byte* out = ring.slot[at % BatchRing::slots];
        const png_uint_32 first = at * batch_rows;
        for (png_uint_32 row = 0; row < rows_in(at); ++row)
            kernel(converter, image_rows[first + row], out + row * out_row, image.width);
    };

    std::thread expander;
    if (second_thread_allowed()) {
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
        std::fwrite(ring.slot[at % BatchRing::slots], out_row, rows_in(at), stdout);
        ring.written.store(at + 1);
        ring.written.notify_one();
    }
    if (expander.joinable())
        expander.join();
}
