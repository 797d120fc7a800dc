// Where the PngSuite corpus is and which files it holds, for the tests
// that run over it. PNGSUITE_DIR names it at run time; otherwise the
// build's PNGSUITE_DEFAULT_DIR, the corpus beside the checkout.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::string suite_dir()
{
    const char* set = std::getenv("PNGSUITE_DIR");
    if (set != nullptr && *set != '\0')
        return set;
    return PNGSUITE_DEFAULT_DIR;
}

// The corpus's file names; one empty name when there is no corpus, so that
// the test reports itself skipped instead of vanishing.
inline std::vector<std::string> suite_files()
{
    std::vector<std::string> names;
    std::error_code error;
    const std::string dir = suite_dir();
    if (!dir.empty())
        for (const auto& entry : std::filesystem::directory_iterator(dir, error))
            if (entry.path().extension() == ".png")
                names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.empty())
        names.push_back("");
    return names;
}

inline std::string test_name(const testing::TestParamInfo<std::string>& info)
{
    if (info.param.empty())
        return "no_corpus";
    std::string name = info.param.substr(0, info.param.rfind('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}
