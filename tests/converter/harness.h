// What the converter's end-to-end tests share: where the binary is, a
// scratch directory per test, running the converter, and reading an anymap
// back to say where it differs from the one wanted.
#pragma once

#include "run_program.h"

#include <string>
#include <vector>

// The png2anymap binary under test.
const std::string& converter_path();

// A fresh directory, removed with everything in it at the end of the scope.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

ProgramRun run_converter(const std::vector<std::string>& args,
                         const std::string& stdin_path = "/dev/null");

// A raw anymap split into its header fields and its body.
struct ParsedAnymap {
    bool ok = false;
    std::string error;  // why it did not parse
    char kind = 0;      // '4', '5' or '6'
    unsigned width = 0, height = 0;
    unsigned maxval = 1;  // 1 for a bitmap
    std::string body;
};
ParsedAnymap parse_anymap(const std::string& file);

// "" when equal; else where and how two anymap files first differ, in words.
std::string describe_difference(const std::string& have, const std::string& want);

// A byte string shown with C escapes, cut after limit bytes.
std::string printable(const std::string& bytes, std::size_t limit = 80);
