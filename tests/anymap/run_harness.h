// Runs the anymap harness as a child process with chosen argv words and
// standard input, and captures what it prints and how it ends. Fatal paths
// end the process, so they are tested from the outside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct HarnessRun {
    int status = -1;  // exit status, or 128 + signal when killed
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte
};

// words[0] becomes the child's argv[0], which names it in its messages.
// When stdout_path is given, standard output goes to that file instead.
HarnessRun run_harness(const std::vector<std::string>& words, std::string_view input = {},
                       const char* stdout_path = nullptr);

// "status 1, out \"\", err \"...\"" with bytes escaped, for failure text.
std::string describe(const HarnessRun& run);
// C-style escaping, so control bytes in a failure message stay readable.
std::string escaped(std::string_view bytes);
