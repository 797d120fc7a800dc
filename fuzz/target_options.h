// The command line that the converter target's two option bytes pick, and
// what it means for the output: the target builds its argv from it, and
// the replay tests hold each corpus file's output to the shape it implies.
//
// First byte:
//   bits 0-1  alpha options: none, -alpha, -mix, "-alpha -mix"
//   bit  2    -text
//   bit  3    -verbose
//   bits 4-6  -gamma: none, 2.2, 0, -3, 1e-30, 1e30, nan, inf
//   bit  7    leave the checksums as they come (see png_target.cpp)
// Second byte:
//   bit  0    -wide
//   bit  1    -plain
//   bits 2-4  -background: none, #ffffff, #808080, #123456, #FFFFffffFFFF,
//             #808080808080, #12345678abcd, and the malformed #12345g
//   bit  5    -pam, after the -background word, so that it decides
//   bit  6    -pam before the alpha options, so that any of them decides
//   bit  7    unused
// The words come in that order: -pam (bit 6), alpha options, -text,
// -verbose, -gamma, -background, -pam (bit 5), -wide, -plain. -background
// follows the alpha options, so it mixes unless a later -pam decides.
// Files of earlier corpora, bits 5 and 6 clear, keep their command lines.
#pragma once

#include <string>
#include <vector>

struct TargetOptions {
    std::vector<std::string> words;  // the arguments after the program's name
    int alpha_mode;                  // 0 none, 1 -alpha, 2 -mix, 3 -pam
    bool wide, plain;
    bool keep_checksums;
    // A well-formed -background colour whose red, green and blue differ:
    // it turns a gray image with transparency into a pixmap.
    bool colour_background;
    // No alpha option, -gamma or -background: the pixels follow the
    // plainest rules, whatever the form.
    bool plainest;
};

inline TargetOptions target_options(unsigned first, unsigned second)
{
    static const char* const gamma_values[8] = {nullptr, "2.2",   "0",   "-3",
                                                "1e-30", "1e30", "nan", "inf"};
    // Gray and not, in the 8-bit and the 16-bit form, digits of both cases.
    struct Background {
        const char* word;
        bool colour;
    };
    static const Background backgrounds[8] = {
        {nullptr, false},         {"#ffffff", false},       {"#808080", false},
        {"#123456", true},        {"#FFFFffffFFFF", false}, {"#808080808080", false},
        {"#12345678abcd", true},  {"#12345g", false}};

    TargetOptions options{};
    if (second & 0x40u)
        options.words.emplace_back("-pam");
    static const char* const alpha_words[4][2] = {
        {nullptr, nullptr}, {"-alpha", nullptr}, {"-mix", nullptr}, {"-alpha", "-mix"}};
    for (const char* word : alpha_words[first & 3u]) {
        if (word)
            options.words.emplace_back(word);
    }
    options.alpha_mode = (first & 3u) == 3u ? 2 : int(first & 3u);
    if ((second & 0x40u) && (first & 3u) == 0)
        options.alpha_mode = 3;
    if (first & 4u)
        options.words.emplace_back("-text");
    if (first & 8u)
        options.words.emplace_back("-verbose");
    const char* gamma = gamma_values[(first >> 4) & 7u];
    if (gamma) {
        options.words.emplace_back("-gamma");
        options.words.emplace_back(gamma);
    }
    options.keep_checksums = (first & 0x80u) != 0;
    const Background& background = backgrounds[(second >> 2) & 7u];
    if (background.word) {
        options.words.emplace_back("-background");
        options.words.emplace_back(background.word);
        options.alpha_mode = 2;
    }
    if (second & 0x20u) {
        options.words.emplace_back("-pam");
        options.alpha_mode = 3;
    }
    options.colour_background = background.colour;
    options.wide = (second & 1u) != 0;
    if (options.wide)
        options.words.emplace_back("-wide");
    options.plain = (second & 2u) != 0;
    if (options.plain)
        options.words.emplace_back("-plain");
    options.plainest = (first & 3u) == 0 && !gamma && !background.word && !(second & 0x60u);
    return options;
}
