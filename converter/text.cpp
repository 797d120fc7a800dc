// The -text report: the PNG's text entries in file order, then its
// modification time. A file cannot drive the terminal: control characters
// are shown as '?'.
#include <cstdlib>
#include <cstring>

#include "converter/converter.h"

static const char* const month_names[13] = {
    "",     "January", "February", "March",     "April",   "May",      "June",
    "July", "August",  "September", "October", "November", "December",
};

// Latin-1 text (keywords, tEXt, zTXt): C0 controls but tab and line feed,
// DEL, and the C1 range 0x80 to 0x9F.
static bool latin1_is_control(unsigned char byte)
{
    if (byte < 0x20)
        return byte != '\t' && byte != '\n';
    return byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

// Copies text up to length bytes or its first zero byte, whichever comes
// first, replacing control characters. In UTF-8 the C1 controls are the
// two-byte sequences 0xC2 0x80 to 0xC2 0x9F; each becomes one '?'.
// Returns the number of bytes written to out, which holds length bytes.
static std::size_t sanitize(const char* text, std::size_t length, bool utf8, char* out)
{
    std::size_t kept = 0;
    for (std::size_t at = 0; at < length && text[at] != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (utf8) {
            const bool c1 = byte == 0xC2 && at + 1 < length &&
                            static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[at + 1]) <= 0x9F;
            if (c1) {
                out[kept++] = '?';
                ++at;
                continue;
            }
            out[kept++] = (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F
                              ? '?'
                              : text[at];
        } else {
            out[kept++] = latin1_is_control(byte) ? '?' : text[at];
        }
    }
    return kept;
}

static char* alloc_text(std::size_t size)
{
    auto* buffer = static_cast<char*>(std::malloc(size ? size : 1));
    if (!buffer)
        tool_error("out of memory printing a text chunk");
    return buffer;
}

void report_text_chunks(png_structp png, png_infop info)
{
    png_textp entries = nullptr;
    const int count = png_get_text(png, info, &entries, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& entry = entries[i];
        // iTXt entries keep their length apart from tEXt and zTXt ones.
        const bool itxt = entry.compression >= PNG_ITXT_COMPRESSION_NONE;
        const std::size_t length = itxt ? entry.itxt_length : entry.text_length;
        const char* text = entry.text ? entry.text : "";
        const std::size_t keyword_length = std::strlen(entry.key);

        char* keyword = alloc_text(keyword_length + 1);
        keyword[sanitize(entry.key, keyword_length, false, keyword)] = '\0';
        char* shown = alloc_text(length);
        const std::size_t shown_length = sanitize(text, length, itxt, shown);
        // Longer texts than an int can count are cut; no chunk gets there.
        const int printed = shown_length > 0x7FFFFFFF ? 0x7FFFFFFF : int(shown_length);
        tool_message("\n%s: %.*s", keyword, printed, shown);
        std::free(shown);
        std::free(keyword);
    }

    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) && time) {
        const char* month = time->month <= 12 ? month_names[time->month] : "";
        tool_message("modification time: %02d %s %d %02d:%02d:%02d", time->day, month,
                     time->year, time->hour, time->minute, time->second);
    }
}
