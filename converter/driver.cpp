// The driver: library start-up, the converter's own options, the input,
// one conversion, and the closing checks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/converter.h"

static const char synopsis[] =
    "[-verbose] [-gamma value] [-alpha | -mix | -pam] [-background color] [-wide] [-plain] [-text] "
    "[pngfile]";

// A display gamma must be usable as an exponent's divisor: finite and
// above 0. Exactly -1 is the "none" the option loop starts from.
static bool display_gamma_is_usable(float gamma)
{
    return gamma == no_display_gamma || (std::isfinite(gamma) && gamma > 0.0f);
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#rrggbb" or "#rrrrggggbbbb", digits of either case, nothing more.
static bool parse_background(const char* word, BackgroundColor* color)
{
    if (word[0] != '#')
        return false;
    const std::size_t digits = std::strlen(word + 1);
    if (digits != 6 && digits != 12)
        return false;
    const int per_component = int(digits / 3);
    std::uint16_t components[3] = {};
    for (int component = 0; component < 3; ++component) {
        unsigned value = 0;
        for (int at = 0; at < per_component; ++at) {
            const int digit = hex_digit(word[1 + component * per_component + at]);
            if (digit < 0)
                return false;
            value = value << 4 | unsigned(digit);
        }
        components[component] = std::uint16_t(value);
    }
    *color = BackgroundColor{components[0], components[1], components[2], per_component};
    return true;
}

void png2anymap_main(int argc, char** argv)
{
    set_binary_streams();
    pnm_startup(&argc, argv);

    ConverterSettings settings;
    const char* background_word = nullptr;  // the last -background's word
    int index = 1;
    // A lone "-" is the standard input, not an option.
    while (index < argc && argv[index][0] == '-' && argv[index][1] != '\0') {
        const char* word = argv[index];
        if (tool_match_keyword(word, "-verbose", 2)) {
            settings.verbose = 1;
        } else if (tool_match_keyword(word, "-gamma", 2)) {
            ++index;
            if (index == argc)
                tool_usage(synopsis);
            // Whatever follows the number is ignored; no number at all
            // leaves the gamma as it was.
            float value = 0.0f;
            if (std::sscanf(argv[index], "%f", &value) == 1)
                settings.display_gamma = value;
        } else if (tool_match_keyword(word, "-alpha", 2)) {
            settings.alpha_mode = AlphaMode::Extract;
        } else if (tool_match_keyword(word, "-mix", 2)) {
            settings.alpha_mode = AlphaMode::Mix;
        } else if (tool_match_keyword(word, "-background", 2)) {
            // Like -gamma, the next word is the colour, whatever it looks like.
            ++index;
            if (index == argc)
                tool_usage(synopsis);
            background_word = argv[index];
            settings.alpha_mode = AlphaMode::Mix;
        } else if (tool_match_keyword(word, "-wide", 2)) {
            settings.wide = 1;
        } else if (tool_match_keyword(word, "-pam", 3)) {
            // Three letters, so that -p and -pl still mean -plain.
            settings.alpha_mode = AlphaMode::Pam;
        } else if (tool_match_keyword(word, "-plain", 2)) {
            settings.plain = 1;
        } else if (tool_match_keyword(word, "-text", 2)) {
            settings.show_text = 1;
        } else {
            tool_usage(synopsis);
        }
        ++index;
    }

    if (!display_gamma_is_usable(settings.display_gamma))
        tool_error("display gamma must be a finite number above 0, or -1 for none");
    if (background_word) {
        if (!parse_background(background_word, &settings.background))
            tool_error("bad background colour '%s': use #rrggbb or #rrrrggggbbbb",
                       background_word);
        settings.has_background = true;
    }
    if (settings.alpha_mode == AlphaMode::Pam && settings.plain)
        tool_error("a PAM file has no plain form");

    std::FILE* input = stdin;
    if (index < argc) {
        input = tool_open_input(argv[index]);
        ++index;
    }
    // Only after the open, so that a missing file is reported as such.
    if (index != argc)
        tool_usage(synopsis);

    convert_image(input, settings);

    tool_close(input);
    tool_close(stdout);
    std::exit(0);
}
