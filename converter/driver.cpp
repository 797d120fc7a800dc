// The driver: library start-up, the converter's own options, the input,
// one conversion, and the closing checks.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "converter/converter.h"

ConverterSettings converter_settings;

static const char synopsis[] = "[-verbose] [-gamma value] [-alpha | -mix] [-text] [pngfile]";

// A display gamma must be usable as an exponent's divisor: finite and
// above 0. Exactly -1 is the "none" the option loop starts from.
static bool display_gamma_is_usable(float gamma)
{
    return gamma == no_display_gamma || (std::isfinite(gamma) && gamma > 0.0f);
}

void png2anymap_main(int argc, char** argv)
{
    set_binary_streams();
    pnm_startup(&argc, argv);

    ConverterSettings& settings = converter_settings;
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
        } else if (tool_match_keyword(word, "-text", 2)) {
            settings.show_text = 1;
        } else {
            tool_usage(synopsis);
        }
        ++index;
    }

    if (!display_gamma_is_usable(settings.display_gamma))
        tool_error("display gamma must be a finite number above 0, or -1 for none");

    std::FILE* input = stdin;
    if (index < argc) {
        input = tool_open_input(argv[index]);
        ++index;
    }
    // Only after the open, so that a missing file is reported as such.
    if (index != argc)
        tool_usage(synopsis);

    convert_image(input);

    tool_close(input);
    tool_close(stdout);
    std::exit(0);
}
