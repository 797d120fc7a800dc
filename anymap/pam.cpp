// The PAM layer: the "P7" header of named fields, read a line at a time,
// and raw rows of tuples through the same sample movers as the graymap
// and pixmap layers.
#include "anymap/pam.h"

#include <bit>
#include <climits>
#include <cstring>

#include "anymap/numbers.h"

// A header line longer than this is no line a writer of the format makes:
// the longest field is a tuple type of pam_tuple_type_size - 1 characters.
constexpr int line_size = 1024;

void pam_write_header(std::FILE* file, const PamHeader* header)
{
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\n", header->cols,
                 header->rows, header->depth, header->maxval);
    if (header->tuple_type[0] != '\0')
        std::fprintf(file, "TUPLTYPE %s\n", header->tuple_type);
    std::fputs("ENDHDR\n", file);
}

static bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// One line without its line feed, into line; the end of the file before
// the line feed is fatal, as a header cannot end there.
static void read_line(std::FILE* file, char (&line)[line_size])
{
    int length = 0;
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF)
            tool_error("EOF / read error");
        if (c == '\n')
            break;
        if (length == line_size - 1)
            tool_error("PAM header line longer than %d characters", line_size - 1);
        line[length++] = char(c);
    }
    while (length > 0 && is_blank(line[length - 1]))
        --length;
    line[length] = '\0';
}

// The four numeric fields, in the order the writer puts them.
enum Field { Width, Height, Depth, Maxval, fields };
static const char* const field_names[fields] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};

// A decimal number from 1 to largest, and nothing else.
static int field_value(const char* text, Field field, int largest)
{
    const char* name = field_names[field];
    if (*text < '0' || *text > '9')
        tool_error("PAM header: %s is not a number", name);
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > largest)
            tool_error("PAM header: %s out of range (1 to %d)", name, largest);
    }
    if (*text != '\0')
        tool_error("PAM header: %s is not a number", name);
    if (value < 1)
        tool_error("PAM header: %s out of range (1 to %d)", name, largest);
    return int(value);
}

void pam_read_header(std::FILE* file, PamHeader* header)
{
    if (pbm_read_magic(file) != ('P' << 8 | '7'))
        tool_error("bad magic number - not a pam file");
    // The magic is a line of its own.
    char line[line_size];
    read_line(file, line);
    if (line[0] != '\0')
        tool_error("bad magic number - not a pam file");

    int values[fields] = {};
    bool seen[fields] = {};
    std::size_t type_length = 0;
    header->tuple_type[0] = '\0';
    for (;;) {
        read_line(file, line);
        const char* text = line;
        while (is_blank(*text))
            ++text;
        if (*text == '\0' || *text == '#')
            continue;
        const char* word_end = text;
        while (*word_end != '\0' && !is_blank(*word_end))
            ++word_end;
        const std::size_t word_length = std::size_t(word_end - text);
        const char* value = word_end;
        while (is_blank(*value))
            ++value;
        const auto is = [&](const char* keyword) {
            return std::strlen(keyword) == word_length &&
                   std::memcmp(text, keyword, word_length) == 0;
        };
        if (is("ENDHDR"))
            break;
        if (is("TUPLTYPE")) {
            const std::size_t length = std::strlen(value);
            if (length == 0)
                continue;
            const std::size_t joined = type_length + (type_length ? 1 : 0) + length;
            if (joined >= std::size_t(pam_tuple_type_size))
                tool_error("PAM header: tuple type longer than %d characters",
                           pam_tuple_type_size - 1);
            if (type_length)
                header->tuple_type[type_length++] = ' ';
            std::memcpy(header->tuple_type + type_length, value, length + 1);
            type_length += length;
            continue;
        }
        int field = 0;
        while (field < fields && !is(field_names[field]))
            ++field;
        if (field == fields)
            tool_error("PAM header: unknown line '%s'", text);
        if (seen[field])
            tool_error("PAM header: %s given twice", field_names[field]);
        seen[field] = true;
        values[field] = field_value(value, Field(field), field == Maxval ? 65535 : INT_MAX);
    }
    for (int field = 0; field < fields; ++field) {
        if (!seen[field])
            tool_error("PAM header: no %s line", field_names[field]);
    }
    // A row is one block of samples, counted in an int.
    if (values[Width] > INT_MAX / values[Depth])
        tool_error("PAM header: WIDTH x DEPTH above %d samples a row", INT_MAX);
    header->cols = values[Width];
    header->rows = values[Height];
    header->depth = values[Depth];
    header->maxval = values[Maxval];
}

static std::size_t samples_of(int cols, int depth)
{
    return cols > 0 && depth > 0 ? std::size_t(cols) * std::size_t(depth) : 0;
}

void pam_write_row(std::FILE* file, const Sample* row, int cols, int depth)
{
    std::fwrite(row, 1, samples_of(cols, depth), file);
}

// Two-byte samples go out most significant first, swapped whole into one
// temporary row (a swap the compiler turns into vector code) and written
// in one call: a store of each byte on its own, and a write for every few
// kilobytes, cost twice and more what fwrite of the row does.
void pam_write_row_wide(std::FILE* file, const WideSample* row, int cols, int depth,
                        int maxval)
{
    const std::size_t count = samples_of(cols, depth);
    if (maxval <= 255 || std::endian::native == std::endian::big || count == 0) {
        numbers_write_wide_raw(file, row, count, WideSample(maxval));
        return;
    }
    // A row holds at most INT_MAX samples (cols * depth is an int).
    WideSample* swapped = tool_alloc_row_of<WideSample>(int(count));
    for (std::size_t at = 0; at < count; ++at)
        swapped[at] = WideSample(row[at] << 8 | row[at] >> 8);
    std::fwrite(swapped, 2, count, file);
    tool_free_row(swapped);
}

void pam_read_row(std::FILE* file, Sample* row, int cols, int depth)
{
    const std::size_t count = samples_of(cols, depth);
    if (std::fread(row, 1, count, file) != count)
        tool_error("EOF / read error");
}

void pam_read_row_wide(std::FILE* file, WideSample* row, int cols, int depth, int maxval)
{
    numbers_read_wide_raw(file, row, samples_of(cols, depth), WideSample(maxval));
}

static void require_8bit(const PamHeader* header)
{
    if (header->maxval > 255)
        tool_error("PAM maxval %d is above 255: use the wide calls", header->maxval);
}

void pam_write_image(std::FILE* file, const PamHeader* header, Sample* const* image)
{
    require_8bit(header);
    pam_write_header(file, header);
    for (int row = 0; row < header->rows; ++row)
        pam_write_row(file, image[row], header->cols, header->depth);
}

void pam_write_image_wide(std::FILE* file, const PamHeader* header, WideSample* const* image)
{
    pam_write_header(file, header);
    for (int row = 0; row < header->rows; ++row)
        pam_write_row_wide(file, image[row], header->cols, header->depth, header->maxval);
}

Sample** pam_read_image(std::FILE* file, PamHeader* header)
{
    pam_read_header(file, header);
    require_8bit(header);
    Sample** image = tool_alloc_array_of<Sample>(header->cols * header->depth, header->rows);
    for (int row = 0; row < header->rows; ++row)
        pam_read_row(file, image[row], header->cols, header->depth);
    return image;
}

WideSample** pam_read_image_wide(std::FILE* file, PamHeader* header)
{
    pam_read_header(file, header);
    WideSample** image =
        tool_alloc_array_of<WideSample>(header->cols * header->depth, header->rows);
    for (int row = 0; row < header->rows; ++row)
        pam_read_row_wide(file, image[row], header->cols, header->depth, header->maxval);
    return image;
}
