// What the graymap, pixmap and any-kind layers need to write each of their
// operations once for 8-bit samples and wide ones: the calls of each form
// under one name, and the raw and plain bytes of a row of either width.
// Internal to the library: this header is not installed.
#pragma once

#include <limits>
#include <type_traits>

#include "anymap/numbers.h"
#include "anymap/pnm.h"

// The layers' calls of one form, picked by its sample type.
template <class S>
struct SampleForm;

template <>
struct SampleForm<Sample> {
    using PixelType = Pixel;
    static constexpr auto pgm_write_header = &::pgm_write_header;
    static constexpr auto pgm_write_row = &::pgm_write_row;
    static constexpr auto pgm_read_header_rest = &::pgm_read_header_rest;
    static constexpr auto pgm_read_row = &::pgm_read_row;
    static constexpr auto ppm_write_header = &::ppm_write_header;
    static constexpr auto ppm_write_row = &::ppm_write_row;
    static constexpr auto ppm_read_header_rest = &::ppm_read_header_rest;
    static constexpr auto ppm_read_row = &::ppm_read_row;
};

template <>
struct SampleForm<WideSample> {
    using PixelType = WidePixel;
    static constexpr auto pgm_write_header = &::pgm_write_header_wide;
    static constexpr auto pgm_write_row = &::pgm_write_row_wide;
    static constexpr auto pgm_read_header_rest = &::pgm_read_header_rest_wide;
    static constexpr auto pgm_read_row = &::pgm_read_row_wide;
    static constexpr auto ppm_write_header = &::ppm_write_header_wide;
    static constexpr auto ppm_write_row = &::ppm_write_row_wide;
    static constexpr auto ppm_read_header_rest = &::ppm_read_header_rest_wide;
    static constexpr auto ppm_read_row = &::ppm_read_row_wide;
};

template <class S>
using PixelOf = typename SampleForm<S>::PixelType;

// Raw samples, count of them: an 8-bit sample is its byte whatever the
// maxval; a wide one is two bytes, the most significant first, above 255,
// else its low byte. The reader takes exactly those bytes and ends the
// process at end of data.
inline void samples_write_raw(std::FILE* file, const Sample* samples, std::size_t count, Sample)
{
    std::fwrite(samples, 1, count, file);
}
inline void samples_write_raw(std::FILE* file, const WideSample* samples, std::size_t count,
                              WideSample maxval)
{
    numbers_write_wide_raw(file, samples, count, maxval);
}
inline void samples_read_raw(std::FILE* file, Sample* samples, std::size_t count, Sample)
{
    if (std::fread(samples, 1, count, file) != count)
        tool_error("EOF / read error");
}
inline void samples_read_raw(std::FILE* file, WideSample* samples, std::size_t count,
                             WideSample maxval)
{
    numbers_read_wide_raw(file, samples, count, maxval);
}

// One plain row of cols gray values or pixels, cols above 0.
inline void samples_write_plain(std::FILE* file, const Sample* row, int cols)
{
    numbers_write_plain_grays(file, row, std::size_t(cols), 1);
}
inline void samples_write_plain(std::FILE* file, const Pixel* row, int cols)
{
    numbers_write_plain_pixels(file, row, std::size_t(cols), 1);
}
inline void samples_write_plain(std::FILE* file, const WideSample* row, int cols)
{
    numbers_write_wide_plain(file, row, std::size_t(cols), 1);
}
inline void samples_write_plain(std::FILE* file, const WidePixel* row, int cols)
{
    numbers_write_wide_plain(file, reinterpret_cast<const WideSample*>(row),
                             3 * std::size_t(cols), 3);
}

// A row of cols gray values or pixels, raw or plain; nothing at all for
// cols of 0 or less. The maxval changes no byte of an 8-bit row. A pixel
// is three packed samples, so a raw row of pixels is that of 3 * cols
// samples.
template <class Item, class S>
void samples_write_row(std::FILE* file, const Item* row, int cols, S maxval, int force_plain)
{
    static_assert(std::is_same_v<Item, S> || std::is_same_v<Item, PixelOf<S>>);
    if (cols <= 0)
        return;
    constexpr std::size_t per_item = sizeof(Item) / sizeof(S);
    if (force_plain)
        samples_write_plain(file, row, cols);
    else
        samples_write_raw(file, reinterpret_cast<const S*>(row), per_item * std::size_t(cols),
                          maxval);
}

// One plain value. Plain values are not held to the maxval: a sample keeps
// the low bits it has room for.
template <class S>
S samples_read_plain(std::FILE* file)
{
    return static_cast<S>(pbm_read_number(file) & std::numeric_limits<S>::max());
}
