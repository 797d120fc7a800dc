// The whole-image buffer: the decoded image where the run holds it.
#include <cstdint>
#include <cstdlib>

#include "converter/run_parts.h"

#ifdef __linux__
#include <sys/mman.h>
static constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;
#endif


// Fresh memory, zeroed where asked. On Linux a large block is mapped
// directly (and so zeroed) and asked to use huge pages: an image is
// written once, front to back, and 2 MiB pages cost the decoder a few
// hundred page faults instead of one every 4 KiB.
static void alloc_block(ImageBuffer* buffer, bool zeroed)
{
#ifdef __linux__
    if (buffer->size >= huge_page_bytes) {
        void* block = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return;
        madvise(block, buffer->size, MADV_HUGEPAGE);
        buffer->block = static_cast<png_bytep>(block);
        buffer->mapped = true;
        return;
    }
#endif
    buffer->block = static_cast<png_bytep>(zeroed ? std::calloc(buffer->size, 1)
                                                  : std::malloc(buffer->size));
}

// One request fails at once for a header that declares more than memory
// holds. The decoder writes every byte of every row, except the unused
// bits of a bitmap row's last byte, which it leaves alone: only a bitmap's
// block starts zeroed.
void alloc_image(const ImageFacts& image, const OutputPlan& plan, ImageBuffer* buffer)
{
    const std::size_t row_bytes = plan.row_bytes;
    const std::size_t rows = image.height;
    if (row_bytes != 0 && rows > (SIZE_MAX - 1) / row_bytes)
        tool_error("couldn't alloc space for image");
    // The block first: a header that declares more than memory holds
    // fails there, before anything else is taken.
    buffer->size = rows * row_bytes + 1;
    alloc_block(buffer, plan.kind == AnymapKind::Bitmap);
    if (!buffer->block)
        tool_error("couldn't alloc space for image");
    // libpng refuses a height of 0, so the table has at least one entry.
    buffer->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * rows));
    if (!buffer->rows)
        tool_error("couldn't alloc space for image");
    for (std::size_t row = 0; row < rows; ++row)
        buffer->rows[row] = buffer->block + row * row_bytes;
}

void release_image(ImageBuffer* buffer)
{
    std::free(buffer->rows);
#ifdef __linux__
    if (buffer->mapped) {
        munmap(buffer->block, buffer->size);
        return;
    }
#endif
    std::free(buffer->block);
}

// Whether alloc_image would have had the image buffer, asked for and
// given back untouched: the block is mapped or allocated but never
// written, so this costs no page.
bool image_would_fit(const ImageFacts& image, const OutputPlan& plan)
{
    const std::size_t row_bytes = plan.row_bytes;
    const std::size_t rows = image.height;
    if (row_bytes != 0 && rows > (SIZE_MAX - 1) / row_bytes)
        return false;
    ImageBuffer buffer = {};
    buffer.size = rows * row_bytes + 1;
    alloc_block(&buffer, false);
    buffer.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * rows));
    const bool fits = buffer.block && buffer.rows;
    release_image(&buffer);
    return fits;
}
