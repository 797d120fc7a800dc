// What the graymap and pixmap layers share for their numbers: the decimal
// text of plain rows and the numbers of a header after its magic. Internal
// to the library: this header is not installed.
#pragma once

#include "anymap/tool.h"

// Appends value (0 to 65535) in decimal, without sign or leading zeros;
// returns the new end. A plain row is built a line at a time with it.
inline char* numbers_append(char* out, unsigned value)
{
    if (value >= 10000)
        *out++ = static_cast<char>('0' + value / 10000);
    if (value >= 1000)
        *out++ = static_cast<char>('0' + value / 1000 % 10);
    if (value >= 100)
        *out++ = static_cast<char>('0' + value / 100 % 10);
    if (value >= 10)
        *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// Width, height and maxval after the magic; a maxval above largest ends the
// process with the message too_large. Returns the maxval.
int numbers_read_header_rest(std::FILE* file, int* cols, int* rows, int largest,
                             const char* too_large);
