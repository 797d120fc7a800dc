// The -gamma word must read as sscanf's "%f" reads it, value and verdict,
// whichever way the driver takes: words it reads itself, words it hands on,
// and the one case in between, a decimal whose double lies halfway between
// two floats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "converter/converter.h"

namespace {

void expect_as_sscanf(const std::string& word)
{
    float want = -7.0f;
    const bool wanted = std::sscanf(word.c_str(), "%f", &want) == 1;
    float have = -7.0f;
    const bool had = scan_gamma_word(word.c_str(), &have);
    ASSERT_EQ(had, wanted) << '"' << word << '"';
    if (wanted) {
        std::uint32_t want_bits = 0;
        std::uint32_t have_bits = 0;
        std::memcpy(&want_bits, &want, 4);
        std::memcpy(&have_bits, &have, 4);
        ASSERT_EQ(have_bits, want_bits) << '"' << word << '"';
    } else {
        ASSERT_EQ(have, -7.0f) << '"' << word << "\" changed the value without a number";
    }
}

}  // namespace

TEST(GammaWord, ReadsAsSscanfDoes)
{
    const std::vector<std::string> words = {
        "2.2", "1.8", "0.45", "1", "10", ".5", "5.", "0", "0.0", "00001.5", "2.2x", " 2.2",
        "1e3", "-1", "+2", "", ".", "..5", "1.2.3", "inf", "nan", "0x10", "999999999999999",
        "9999999999999999", "0.000000000000001", "123456789012345.", "3.4028235e38",
        // 2^24 + 1 lies halfway between two floats.
        "16777217", "16777219", "0.1", "0.2", "0.3",
        // Decimals just off halfway between two floats whose double lies
        // on it: rounding the double again would pick the wrong float.
        "8.14746618270874", "8.46405839920044", "9.09812307357788", "8.10559892654419",
        // Decimals of more digits than a double holds, equally close.
        "9.2869973182678223", "7.4975731372833252", "2.8138614892959595"};
    for (const std::string& word : words)
        expect_as_sscanf(word);
}

// Random words of digits with a point somewhere or nowhere, up to 17
// characters, and some with a stray character after them.
TEST(GammaWord, RandomDecimalsReadAsSscanfDoes)
{
    std::mt19937 generator(11);
    for (int n = 0; n < 200000; ++n) {
        const auto length = 1 + generator() % 17;
        std::string word;
        for (unsigned at = 0; at < length; ++at)
            word += char('0' + generator() % 10);
        if (generator() % 4 != 0)
            word.insert(generator() % (word.size() + 1), 1, '.');
        if (generator() % 16 == 0)
            word += "xe+-."[generator() % 5];
        expect_as_sscanf(word);
    }
}
