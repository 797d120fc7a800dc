// The rows out. Where the image buffer already holds the anymap body it
// goes out in one write; rows that grow (palette to pixmap) are converted
// in batches, on a second thread while the first writes. A streamed image
// comes in bands of rows as the decoder delivers them, and a second
// thread converts and writes each band while the decoder fills the next.
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "converter/converter.h"

// The after-decode path's batches in flight: a second thread converts
// them ahead of the writer, which copies each into the output while the
// next is being filled. The thread and the lock are the C library's, which
// the process loads anyway.
struct BatchRing {
    static constexpr int slots = 3;
    png_byte* slot[slots];
    pthread_mutex_t lock;
    pthread_cond_t moved;      // filled or written grew
    png_uint_32 filled = 0;    // batches converted so far, under lock
    png_uint_32 written = 0;   // batches written so far, under lock
};

// Waits until the counter, which only grows, exceeds least.
static void wait_beyond(BatchRing& ring, const png_uint_32& counter, png_uint_32 least)
{
    pthread_mutex_lock(&ring.lock);
    while (counter <= least)
        pthread_cond_wait(&ring.moved, &ring.lock);
    pthread_mutex_unlock(&ring.lock);
}

static void advance(BatchRing& ring, png_uint_32& counter, png_uint_32 value)
{
    pthread_mutex_lock(&ring.lock);
    counter = value;
    pthread_cond_broadcast(&ring.moved);
    pthread_mutex_unlock(&ring.lock);
}

template <class Work>
static void* run_work(void* work)
{
    (*static_cast<Work*>(work))();
    return nullptr;
}

// PNG2ANYMAP_THREADS=1 keeps the whole conversion on the calling thread:
// for batch runs that start one process per core, and for emulators that
// cannot start threads.
static bool second_thread_allowed()
{
    const char* threads = std::getenv("PNG2ANYMAP_THREADS");
    return !(threads && std::strcmp(threads, "1") == 0);
}

// A batch of about 256 KiB of output stays in cache until the write has
// copied it out; a second thread pays only where there is more than one
// such batch to expand while another is written.
static constexpr std::size_t slot_bytes = std::size_t(256) << 10;
// On one thread a single slot is converted and written in turn, smaller,
// so that a small image touches few pages of it.
static constexpr std::size_t single_slot_bytes = std::size_t(32) << 10;

static bool expands_on_second_thread(const ImageFacts& image, const OutputPlan& plan)
{
    return std::uint64_t(image.height) * plan.anymap_row_bytes > slot_bytes &&
           second_thread_allowed();
}

static std::size_t rows_per_batch(const ImageFacts& image, const OutputPlan& plan,
                                  std::size_t bytes)
{
    const std::size_t rows = bytes / plan.anymap_row_bytes;
    return rows < 1 ? 1 : rows > image.height ? image.height : rows;
}

// A palette image's plain text comes straight from its indexes, each
// through its colour's text, with no pixmap rows in between.
static bool writes_indexes(const ImageFacts& image, const OutputPlan& plan)
{
    return plan.plain && expands_palette(image, plan);
}

std::size_t batch_bytes_for(const ImageFacts& image, const OutputPlan& plan)
{
    if (plan.path != ConversionPath::AfterDecode || writes_indexes(image, plan))
        return 0;
    if (!expands_on_second_thread(image, plan))
        return rows_per_batch(image, plan, single_slot_bytes) * plan.anymap_row_bytes;
    return rows_per_batch(image, plan, slot_bytes) * plan.anymap_row_bytes * BatchRing::slots;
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
// so the library's plain writers take the rows as they are, all in one
// call; a bitmap row is unpacked into Bits first, a wide row read into
// WidePixels, one row at a time.
static void write_anymap_rows(const OutputPlan& plan, png_uint_32 width, const png_byte* rows,
                              png_uint_32 count, const PlainScratch& scratch)
{
    const std::size_t row_bytes = plan.anymap_row_bytes;
    if (!plan.plain) {
        tool_write_block(stdout, rows, row_bytes * count);
        return;
    }
    const int cols = int(width);
    if (!plan.wide && plan.kind == AnymapKind::Graymap) {
        pgm_write_rows_plain(stdout, rows, cols, int(count), Sample(plan.maxval));
        return;
    }
    if (!plan.wide && plan.kind == AnymapKind::Pixmap) {
        ppm_write_rows_plain(stdout, reinterpret_cast<const Pixel*>(rows), cols, int(count),
                             Sample(plan.maxval));
        return;
    }
    for (png_uint_32 row = 0; row < count; ++row, rows += row_bytes) {
        if (plan.wide) {
            read_wide_row(plan, rows, cols, scratch.wide);
            pnm_write_row_wide(stdout, scratch.wide, cols, plan.maxval,
                               plan.kind == AnymapKind::Pixmap ? ppm_raw_format : pgm_raw_format,
                               1);
        } else {
            pbm_unpack_bits(rows, cols, scratch.bits);
            pbm_write_row_plain(stdout, scratch.bits, cols);
        }
    }
}

void write_rows(const RowConverter& converter, png_byte* const* image_rows, png_byte* batch,
                std::size_t batch_bytes)
{
    const ImageFacts& image = converter.conversion->image;
    const OutputPlan& plan = converter.conversion->plan;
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
    if (plan.path != ConversionPath::AfterDecode) {
        // The buffer is one block of anymap rows, back to back: the body.
        write_anymap_rows(plan, image.width, image_rows[0], image.height, scratch);
        release();
        return;
    }
    if (writes_indexes(image, plan)) {
        // One block of index rows, a byte an index.
        ppm_write_mapped_rows_plain(stdout, image_rows[0], converter.tables->palette_pixels, cols,
                                    int(image.height), Sample(plan.maxval));
        release();
        return;
    }
    const RowKernel kernel = converter.kernel;
    const std::size_t out_row = plan.anymap_row_bytes;
    // The same answer batch_bytes_for had: one slot, or the ring's.
    const bool second_thread = expands_on_second_thread(image, plan);
    const int slots = second_thread ? BatchRing::slots : 1;
    const auto batch_rows = png_uint_32(batch_bytes / std::size_t(slots) / out_row);
    const png_uint_32 batches = (image.height - 1) / batch_rows + 1;
    BatchRing ring;
    for (int at = 0; at < BatchRing::slots; ++at)
        ring.slot[at] = batch + std::size_t(at % slots) * batch_rows * out_row;
    const auto rows_in = [&](png_uint_32 at) {
        return std::min(batch_rows, image.height - at * batch_rows);
    };
    const auto convert = [&](png_uint_32 at) {
        png_byte* out = ring.slot[at % BatchRing::slots];
        const png_uint_32 first = at * batch_rows;
        for (png_uint_32 row = 0; row < rows_in(at); ++row)
            kernel(converter, image_rows[first + row], out + row * out_row, image.width);
    };

    const auto write_batch = [&](png_uint_32 at) {
        write_anymap_rows(plan, image.width, ring.slot[at % BatchRing::slots], rows_in(at),
                          scratch);
    };

    // Without a second thread, or without one to be had, each batch is
    // converted just before it is written.
    bool threaded = false;
    if (second_thread && batches > 1) {
        pthread_mutex_init(&ring.lock, nullptr);
        pthread_cond_init(&ring.moved, nullptr);
        auto expand = [&] {
            for (png_uint_32 at = 0; at < batches; ++at) {
                // A slot is free once the batch it held has been written.
                if (at >= BatchRing::slots)
                    wait_beyond(ring, ring.written, at - BatchRing::slots);
                convert(at);
                advance(ring, ring.filled, at + 1);
            }
        };
        pthread_t expander;
        threaded = pthread_create(&expander, nullptr, run_work<decltype(expand)>, &expand) == 0;
        if (threaded) {
            for (png_uint_32 at = 0; at < batches; ++at) {
                wait_beyond(ring, ring.filled, at);
                write_batch(at);
                advance(ring, ring.written, at + 1);
            }
            pthread_join(expander, nullptr);
        }
        pthread_cond_destroy(&ring.moved);
        pthread_mutex_destroy(&ring.lock);
    }
    if (!threaded) {
        for (png_uint_32 at = 0; at < batches; ++at) {
            convert(at);
            write_batch(at);
        }
    }
    release();
}

// ------------------------------------------------------------ the stream

// A band of about 256 KiB of decoded rows stays in cache while it is
// converted and written; four of them let the decoder run ahead of a
// write that the system holds up for a moment.
static constexpr std::size_t band_bytes = std::size_t(256) << 10;
static constexpr int band_slots = 4;

struct RowStream {
    const RowConverter* converter;
    png_uint_32 band_rows;
    int slots;
    png_byte* band[band_slots];
    png_uint_32 rows_in[band_slots];
    png_byte* expanded;  // one band as anymap rows, where rows grow
    PlainScratch scratch;
    bool threaded;
    pthread_t writer;
    pthread_mutex_t lock;
    pthread_cond_t moved;
    png_uint_32 handed;  // bands handed to the decoder so far
    // Under lock: bands filled and written so far, and the two ends.
    png_uint_32 filled, written;
    bool over;      // no band is to come
    bool stopping;  // the run failed: nothing more is written
};

static void write_band(const RowStream& stream, int slot)
{
    const RowConverter& converter = *stream.converter;
    const ImageFacts& image = converter.conversion->image;
    const OutputPlan& plan = converter.conversion->plan;
    const png_byte* rows = stream.band[slot];
    const png_uint_32 count = stream.rows_in[slot];
    if (plan.path != ConversionPath::AfterDecode) {
        write_anymap_rows(plan, image.width, rows, count, stream.scratch);
        return;
    }
    if (writes_indexes(image, plan)) {
        ppm_write_mapped_rows_plain(stdout, rows, converter.tables->palette_pixels,
                                    int(image.width), int(count), Sample(plan.maxval));
        return;
    }
    for (png_uint_32 row = 0; row < count; ++row)
        converter.kernel(converter, rows + row * plan.row_bytes,
                         stream.expanded + row * plan.anymap_row_bytes, image.width);
    write_anymap_rows(plan, image.width, stream.expanded, count, stream.scratch);
}

static void* write_bands(void* context)
{
    RowStream& stream = *static_cast<RowStream*>(context);
    for (png_uint_32 at = 0;; ++at) {
        pthread_mutex_lock(&stream.lock);
        while (stream.filled <= at && !stream.over && !stream.stopping)
            pthread_cond_wait(&stream.moved, &stream.lock);
        const bool done = stream.stopping || stream.filled <= at;
        pthread_mutex_unlock(&stream.lock);
        if (done)
            return nullptr;
        write_band(stream, int(at % png_uint_32(stream.slots)));
        pthread_mutex_lock(&stream.lock);
        stream.written = at + 1;
        pthread_cond_broadcast(&stream.moved);
        pthread_mutex_unlock(&stream.lock);
    }
}

static png_byte* take_block(std::size_t bytes)
{
    auto* block = static_cast<png_byte*>(std::malloc(bytes ? bytes : 1));
    if (!block)
        tool_error("couldn't alloc space for image");
    return block;
}

RowStream* open_row_stream(const RowConverter& converter)
{
    const ImageFacts& image = converter.conversion->image;
    const OutputPlan& plan = converter.conversion->plan;
    auto* stream = static_cast<RowStream*>(std::calloc(1, sizeof(RowStream)));
    if (!stream)
        tool_error("couldn't alloc space for image");
    stream->converter = &converter;
    const std::size_t rows = plan.row_bytes ? band_bytes / plan.row_bytes : image.height;
    stream->band_rows = png_uint_32(std::clamp<std::size_t>(rows, 1, image.height));
    // Everything the writing thread uses is taken here, so that it never
    // ends the process itself.
    const bool second_thread = second_thread_allowed() && image.height > stream->band_rows;
    stream->slots = second_thread ? band_slots : 1;
    for (int slot = 0; slot < stream->slots; ++slot)
        stream->band[slot] = take_block(stream->band_rows * plan.row_bytes);
    if (plan.path == ConversionPath::AfterDecode && !writes_indexes(image, plan))
        stream->expanded = take_block(stream->band_rows * plan.anymap_row_bytes);
    const int cols = int(image.width);
    stream->scratch = {
        plan.plain && plan.kind == AnymapKind::Bitmap ? tool_alloc_row_of<Bit>(cols) : nullptr,
        plan.plain && plan.wide ? tool_alloc_row_of<WidePixel>(cols) : nullptr};
    if (second_thread) {
        pthread_mutex_init(&stream->lock, nullptr);
        pthread_cond_init(&stream->moved, nullptr);
        stream->threaded = pthread_create(&stream->writer, nullptr, write_bands, stream) == 0;
        if (!stream->threaded) {
            pthread_cond_destroy(&stream->moved);
            pthread_mutex_destroy(&stream->lock);
        }
    }
    return stream;
}

png_byte* row_stream_band(RowStream* stream, png_uint_32* rows)
{
    *rows = stream->band_rows;
    const png_uint_32 at = stream->handed;
    if (stream->threaded && at >= png_uint_32(stream->slots)) {
        // A slot is free once the band it held has been written.
        pthread_mutex_lock(&stream->lock);
        while (stream->written <= at - png_uint_32(stream->slots))
            pthread_cond_wait(&stream->moved, &stream->lock);
        pthread_mutex_unlock(&stream->lock);
    }
    return stream->band[at % png_uint_32(stream->slots)];
}

void row_stream_put(RowStream* stream, png_uint_32 rows)
{
    const png_uint_32 at = stream->handed++;
    const int slot = int(at % png_uint_32(stream->slots));
    stream->rows_in[slot] = rows;
    if (!stream->threaded) {
        write_band(*stream, slot);
        return;
    }
    pthread_mutex_lock(&stream->lock);
    stream->filled = at + 1;
    pthread_cond_broadcast(&stream->moved);
    pthread_mutex_unlock(&stream->lock);
}

// Ends the writing thread, once it has written every band (finish) or
// the one it is writing (otherwise), and gives back what the stream took.
static void end_row_stream(RowStream* stream, bool finish)
{
    if (stream->threaded) {
        pthread_mutex_lock(&stream->lock);
        stream->over = true;
        stream->stopping = !finish;
        pthread_cond_broadcast(&stream->moved);
        pthread_mutex_unlock(&stream->lock);
        pthread_join(stream->writer, nullptr);
        pthread_cond_destroy(&stream->moved);
        pthread_mutex_destroy(&stream->lock);
    }
    for (int slot = 0; slot < stream->slots; ++slot)
        std::free(stream->band[slot]);
    std::free(stream->expanded);
    tool_free_row(stream->scratch.bits);
    tool_free_row(stream->scratch.wide);
    std::free(stream);
}

void close_row_stream(RowStream* stream)
{
    end_row_stream(stream, true);
}

void stop_row_stream(RowStream* stream)
{
    end_row_stream(stream, false);
}
