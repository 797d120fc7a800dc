// The arithmetic of record must give the x86-64 bits on every CPU. The
// portable twin is held to the x87 hardware wherever both exist, over
// every Mix input at maxval 255 and samples of the wider ones, and the
// C library's pow to a correctly rounded one, which must not change a
// gamma table entry. The examples run everywhere, under emulation too.
#include "converter/arithmetic.h"
#include "converter/extended.h"

#include <gtest/gtest.h>

#if ARITHMETIC_TEST_MPFR
#include <mpfr.h>
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct MixCase {
    unsigned value, alpha, background, maxval;
    std::uint16_t want;
};

// Alpha 65 of 255 keeps 65/255 + 190/255 just below 1 in 64 bits, so the
// truncation takes one off where exact arithmetic would not.
const MixCase mix_examples[] = {
    {255, 65, 255, 255, 254},
    {0, 65, 255, 255, 189},
    {255, 65, 0, 255, 65},
    {200, 255, 17, 255, 200},
    {200, 0, 17, 255, 17},
    {1, 1, 1, 1, 1},
    {65535, 65535, 0, 65535, 65535},
    {0, 0, 65535, 65535, 65535},
};

using MixFunction = std::uint16_t (*)(unsigned, unsigned, unsigned, unsigned);
using GammaFunction = std::uint16_t (*)(unsigned, unsigned, double);

struct Twin {
    const char* name;
    MixFunction mix;
    GammaFunction gamma;
};

// The chooser's pick and the portable twin, on every platform.
const Twin twins[] = {
    {"chosen", mix_component, gamma_entry},
    {"portable", mix_component_portable, gamma_entry_portable},
};

TEST(ArithmeticOfRecord, MixExamples)
{
    for (const Twin& twin : twins) {
        for (const MixCase& c : mix_examples) {
            EXPECT_EQ(twin.mix(c.value, c.alpha, c.background, c.maxval), c.want)
                << twin.name << ": value " << c.value << ", alpha " << c.alpha
                << ", background " << c.background << ", maxval " << c.maxval;
        }
    }
}

// With a total gamma of exactly 1 pow returns its base, so the table shows
// the truncation alone: i / maxval rounded to a double, times maxval, often
// falls just below i.
TEST(ArithmeticOfRecord, GammaOneIsNotTheIdentity)
{
    ASSERT_EQ(total_gamma_of(false, 1.0f, 1.0f), 1.0);
    ASSERT_EQ(total_gamma_of_portable(false, 1.0f, 1.0f), 1.0);
    for (const Twin& twin : twins) {
        const std::uint16_t small[] = {twin.gamma(0, 3, 1.0), twin.gamma(1, 3, 1.0),
                                       twin.gamma(2, 3, 1.0), twin.gamma(3, 3, 1.0)};
        EXPECT_EQ(small[0], 0) << twin.name;
        EXPECT_EQ(small[1], 0) << twin.name;
        EXPECT_EQ(small[2], 1) << twin.name;
        EXPECT_EQ(small[3], 3) << twin.name;

        int below = 0;
        for (unsigned i = 0; i <= 255; ++i) {
            const unsigned entry = twin.gamma(i, 255, 1.0);
            ASSERT_TRUE(entry == i || entry + 1 == i) << twin.name << ": entry " << i << " is " << entry;
            below += entry + 1 == i ? 1 : 0;
            if (i >= 1 && i <= 32) {
                EXPECT_EQ(entry + 1, i) << twin.name << ": entry " << i;
            }
        }
        EXPECT_EQ(below, 143) << twin.name;
        EXPECT_EQ(twin.gamma(33, 255, 1.0), 33) << twin.name;
        EXPECT_EQ(twin.gamma(255, 255, 1.0), 255) << twin.name;
    }
}

// The image gammas PNG files carry (as libpng gives them, in units of
// 1/100000) against display gammas from 0.1 to 10; no image gamma is the
// fifth case. 80 display gammas make 400 exponents.
struct GammaPair {
    bool has_image_gamma;
    float image_gamma, display_gamma;
};

std::vector<GammaPair> gamma_pairs()
{
    const int image_fixed[] = {45455, 55556, 50000, 100000};
    std::vector<GammaPair> pairs;
    for (int step = 0; step < 80; ++step) {
        const auto display = float(std::pow(10.0, -1.0 + 2.0 * step / 79.0));
        pairs.push_back({false, 1.0f, display});
        for (int fixed : image_fixed)
            pairs.push_back({true, float(fixed / 100000.0), display});
    }
    return pairs;
}

std::vector<double> total_gammas()
{
    std::vector<double> totals;
    for (const GammaPair& pair : gamma_pairs())
        totals.push_back(total_gamma_of(pair.has_image_gamma, pair.image_gamma, pair.display_gamma));
    return totals;
}

// Every maxval 2^n - 1 that a bit depth gives, and some others.
std::vector<unsigned> spread_maxvals()
{
    std::vector<unsigned> maxvals;
    for (int bits = 1; bits <= 16; ++bits)
        maxvals.push_back((1u << bits) - 1);
    for (unsigned other : {2u, 5u, 10u, 100u, 256u, 1000u, 2048u, 4096u, 9973u, 40000u, 65534u})
        maxvals.push_back(other);
    return maxvals;
}

std::string exponent_text(double gamma)
{
    char text[32];
    std::snprintf(text, sizeof text, "%a", gamma);
    return text;
}

}  // namespace

// The approximation behind gamma_entries must never decide an entry the
// arithmetic of record would not give. Whole tables for a quarter of the
// exponents, plus the ends of the range it covers, just outside them, and
// a total gamma of 1, whose entries fall just below an integer as often as
// not, at every spread maxval.
class GammaEntries : public testing::TestWithParam<unsigned> {};

TEST_P(GammaEntries, GiveTheArithmeticOfRecord)
{
    std::vector<double> exponents;
    const std::vector<double> totals = total_gammas();
    for (std::size_t n = GetParam(); n < totals.size(); n += 16)
        exponents.push_back(totals[n]);
    const double edges[] = {1.0, 0.5, 2.0, 1.0 / 64, 64.0, std::nextafter(1.0 / 64, 0.0),
                            std::nextafter(64.0, 100.0), 0.01, 100.0};
    for (double edge : edges) {
        if (GetParam() == 0)
            exponents.push_back(edge);
    }
    std::vector<std::uint16_t> entries(65536);
    std::vector<std::uint16_t> wants(65536);
    for (double total_gamma : exponents) {
        for (unsigned maxval : spread_maxvals()) {
            for (unsigned i = 0; i <= maxval; ++i)
                wants[i] = gamma_entry(i, maxval, total_gamma);
            gamma_entries(0, maxval + 1, maxval, total_gamma, entries.data());
            for (unsigned i = 0; i <= maxval; ++i) {
                if (entries[i] != wants[i])
                    FAIL() << "gamma " << exponent_text(total_gamma) << ", maxval " << maxval
                           << ", entry " << i << ": have " << entries[i] << ", want "
                           << wants[i];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, GammaEntries, testing::Values(0u, 4u, 8u, 12u));

// Runs that start past 0 and end inside a block write their own entries
// and nothing beside them.
TEST(GammaEntryRuns, WriteOnlyTheirOwnEntries)
{
    struct Run {
        unsigned first, count, maxval;
    };
    const Run runs[] = {{1, 300, 65535},  {65000, 536, 65535}, {7, 1, 255},
                        {0, 1, 255},      {255, 1, 255},       {100, 0, 1000},
                        {3, 511, 1023},   {500, 3000, 65535},  {2000, 63, 4095},
                        {1024, 64, 4095}, {40000, 25536, 65535}};
    const double total_gamma = 1 / 2.2;
    for (const Run& run : runs) {
        std::vector<std::uint16_t> entries(run.count + 2, 0xBEEF);
        gamma_entries(run.first, run.count, run.maxval, total_gamma, entries.data() + 1);
        EXPECT_EQ(entries.front(), 0xBEEF) << run.first << " + " << run.count;
        EXPECT_EQ(entries.back(), 0xBEEF) << run.first << " + " << run.count;
        for (unsigned k = 0; k < run.count; ++k) {
            ASSERT_EQ(entries[k + 1], gamma_entry(run.first + k, run.maxval, total_gamma))
                << "entry " << run.first + k << " of maxval " << run.maxval;
        }
    }
}

// Short runs from random places, 0 and maxval among their ends, as the
// table's first and last blocks and the runs between them meet them.
TEST(GammaEntryRuns, ShortRunsAnywhereGiveEachEntry)
{
    std::mt19937 generator(3);
    const double total_gamma = 1 / 2.2;
    for (unsigned maxval : {255u, 4095u, 65535u}) {
        for (unsigned count : {1u, 7u, 64u, 256u, 300u, 1000u}) {
            if (count > maxval + 1)
                continue;
            for (unsigned first : {0u, maxval + 1 - count, unsigned(generator() % (maxval + 2 - count))}) {
                std::vector<std::uint16_t> entries(count + 1, 0xBEEF);
                gamma_entries(first, count, maxval, total_gamma, entries.data());
                EXPECT_EQ(entries[count], 0xBEEF) << first << " + " << count;
                for (unsigned k = 0; k < count; ++k) {
                    ASSERT_EQ(entries[k], gamma_entry(first + k, maxval, total_gamma))
                        << "entry " << first + k << " of maxval " << maxval;
                }
            }
        }
    }
}

#if ARITHMETIC_HAS_HARDWARE

namespace {

long double long_double_of(Extended value)
{
    const long double magnitude = std::ldexp(static_cast<long double>(value.significand), value.exponent);
    return value.negative ? -magnitude : magnitude;
}

// Operands that stress the rounding: random significands, ones with long
// runs of ones or zeros, at distances around 64 and 128 bits where an
// addend's last bits become the rounding bits or only a trace.
std::vector<Extended> rounding_operands()
{
    std::mt19937_64 generator(7);
    std::vector<Extended> operands;
    const std::uint64_t top = std::uint64_t(1) << 63;
    const std::uint64_t patterns[] = {top, top | 1, ~std::uint64_t(0), top | (top >> 1),
                                      ~std::uint64_t(0) << 1, top | 0xFFFF, top | (1u << 11),
                                      top | (1u << 10), top | 0x7FF};
    const int exponents[] = {-64, -63, -2, -1, 0, 1, 62, 63, 64, 65, 66, 127, 128, 129, 200};
    for (std::uint64_t pattern : patterns) {
        for (int exponent : exponents) {
            operands.push_back({pattern, exponent - 63, false});
            operands.push_back({pattern, exponent - 63, true});
        }
    }
    for (int n = 0; n < 300; ++n) {
        const int exponent = int(generator() % 300) - 150 - 63;
        operands.push_back({generator() | top, exponent, (generator() & 1) != 0});
    }
    return operands;
}

}  // namespace

// Each operation against the x87 on every pair of a few hundred operands.
TEST(Extended, OperationsMatchTheX87)
{
    const std::vector<Extended> operands = rounding_operands();
    for (const Extended& a : operands) {
        const long double x = long_double_of(a);
        for (const Extended& b : operands) {
            const long double y = long_double_of(b);
            ASSERT_EQ(long_double_of(extended_add(a, b)), x + y) << "add " << double(x) << ", " << double(y);
            ASSERT_EQ(long_double_of(extended_subtract(a, b)), x - y)
                << "subtract " << double(x) << ", " << double(y);
            ASSERT_EQ(long_double_of(extended_multiply(a, b)), x * y)
                << "multiply " << double(x) << ", " << double(y);
            ASSERT_EQ(long_double_of(extended_divide(a, b)), x / y)
                << "divide " << double(x) << ", " << double(y);
        }
    }
}

TEST(Extended, ConversionsMatchTheX87)
{
    std::mt19937_64 generator(11);
    const std::uint64_t top = std::uint64_t(1) << 63;
    // Around the double's rounding bit and sticky bits, from the largest
    // double down through the subnormals to below the smallest.
    const std::uint64_t patterns[] = {top, top | 0x400, top | 0x401, top | 0xC00, top | 0x3FF,
                                      ~std::uint64_t(0), top | (std::uint64_t(1) << 40)};
    for (int exponent = -1140; exponent <= 1030; ++exponent) {
        for (int n = 0; n < 12; ++n) {
            const std::uint64_t significand = n < 7 ? patterns[n] : generator() | top;
            const Extended value = {significand, exponent - 63, n % 2 == 1};
            const long double hardware = long_double_of(value);
            const double want = double(hardware);
            const double have = extended_to_double(value);
            ASSERT_TRUE(have == want && std::signbit(have) == std::signbit(want))
                << "to double 2^" << exponent << " x " << significand << ": have " << have << ", want "
                << want;
        }
    }
    for (int n = 0; n < 100000; ++n) {
        const auto value = std::bit_cast<double>(generator());
        if (!std::isfinite(value))
            continue;
        ASSERT_EQ(long_double_of(extended_from_double(value)), static_cast<long double>(value)) << value;
        const auto integer = generator() >> (generator() % 64);
        ASSERT_EQ(long_double_of(extended_from_integer(integer)), static_cast<long double>(integer));
        // Truncation on magnitudes up to 2^62.
        const Extended sample = {generator() | top, int(generator() % 126) - 127, (n & 1) != 0};
        ASSERT_EQ(extended_truncate(sample), static_cast<std::int64_t>(long_double_of(sample)))
            << double(long_double_of(sample));
    }
}

// All 16.7 million (value, alpha, background) at maxval 255, in shards by
// alpha so that ctest spreads them over its jobs.
class MixEveryTriple : public testing::TestWithParam<unsigned> {};

TEST_P(MixEveryTriple, PortableMatchesHardware)
{
    const unsigned shard = GetParam();
    for (unsigned alpha = shard * 32; alpha < shard * 32 + 32; ++alpha) {
        for (unsigned value = 0; value <= 255; ++value) {
            for (unsigned background = 0; background <= 255; ++background) {
                const std::uint16_t want = mix_component_hardware(value, alpha, background, 255);
                const std::uint16_t have = mix_component_portable(value, alpha, background, 255);
                if (have != want)
                    FAIL() << "value " << value << ", alpha " << alpha << ", background " << background
                           << ": have " << have << ", want " << want;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Maxval255, MixEveryTriple, testing::Range(0u, 8u));

// Wider maxvals: every alpha a sample path meets at the ends, 0, 1,
// maxval - 1 and maxval, and random ones; values and backgrounds likewise.
TEST(MixWideMaxvals, PortableMatchesHardware)
{
    std::mt19937 generator(3);
    for (unsigned maxval : spread_maxvals()) {
        std::vector<unsigned> picks = {0, 1, maxval - 1, maxval, maxval / 2, maxval / 2 + 1};
        while (picks.size() < 64)
            picks.push_back(unsigned(generator() % (maxval + 1)));
        for (unsigned alpha : picks) {
            for (unsigned value : picks) {
                for (unsigned background : picks) {
                    const std::uint16_t want = mix_component_hardware(value, alpha, background, maxval);
                    const std::uint16_t have = mix_component_portable(value, alpha, background, maxval);
                    if (have != want)
                        FAIL() << "maxval " << maxval << ", value " << value << ", alpha " << alpha
                               << ", background " << background << ": have " << have << ", want "
                               << want;
                }
            }
        }
    }
}

TEST(GammaTables, TotalGammaPortableMatchesHardware)
{
    for (const GammaPair& pair : gamma_pairs()) {
        const double want = total_gamma_of_hardware(pair.has_image_gamma, pair.image_gamma, pair.display_gamma);
        const double have = total_gamma_of_portable(pair.has_image_gamma, pair.image_gamma, pair.display_gamma);
        ASSERT_EQ(have, want) << pair.image_gamma << " x " << pair.display_gamma;
    }
    // Floats at the ends of their range, subnormals included.
    const float extremes[] = {1e-45f, 1e-38f, 3e38f, 1.0f / 3, 16e-5f, 6250.0f};
    for (float image : extremes) {
        for (float display : extremes) {
            ASSERT_EQ(total_gamma_of_portable(true, image, display), total_gamma_of_hardware(true, image, display))
                << image << " x " << display;
        }
    }
}

// Every entry of the tables for 40 of the exponents, at every spread maxval.
class GammaEveryEntry : public testing::TestWithParam<unsigned> {};

TEST_P(GammaEveryEntry, PortableMatchesHardware)
{
    const std::vector<double> totals = total_gammas();
    for (std::size_t n = GetParam(); n < totals.size(); n += 40) {
        const double total_gamma = totals[n];
        for (unsigned maxval : spread_maxvals()) {
            for (unsigned i = 0; i <= maxval; ++i) {
                ASSERT_EQ(gamma_base_portable(i, maxval), gamma_base_hardware(i, maxval))
                    << i << " / " << maxval;
                const std::uint16_t want = gamma_entry_hardware(i, maxval, total_gamma);
                const std::uint16_t have = gamma_entry_portable(i, maxval, total_gamma);
                if (have != want)
                    FAIL() << "gamma " << exponent_text(total_gamma) << ", maxval " << maxval << ", entry " << i
                           << ": have " << have << ", want " << want;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spread, GammaEveryEntry, testing::Values(0u, 13u, 26u, 39u));

#else

TEST(ArithmeticOfRecord, HardwareTwin)
{
    GTEST_SKIP() << "long double here is not the x87 format: only the portable twin exists";
}

#endif

#if ARITHMETIC_TEST_MPFR

namespace {

// pow correctly rounded to a double, subnormals included.
class CorrectPow {
public:
    CorrectPow()
    {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_inits2(53, base_, exponent_, result_, static_cast<mpfr_ptr>(nullptr));
    }
    ~CorrectPow()
    {
        mpfr_clears(base_, exponent_, result_, static_cast<mpfr_ptr>(nullptr));
        mpfr_set_emin(mpfr_get_emin_min());
        mpfr_set_emax(mpfr_get_emax_max());
    }
    CorrectPow(const CorrectPow&) = delete;
    CorrectPow& operator=(const CorrectPow&) = delete;

    double operator()(double base, double exponent)
    {
        mpfr_set_d(base_, base, MPFR_RNDN);
        mpfr_set_d(exponent_, exponent, MPFR_RNDN);
        const int inexact = mpfr_pow(result_, base_, exponent_, MPFR_RNDN);
        mpfr_subnormalize(result_, inexact, MPFR_RNDN);
        return mpfr_get_d(result_, MPFR_RNDN);
    }

private:
    mpfr_t base_, exponent_, result_;
};

// Entries for one maxval: all of them up to 1023, beyond that the ends and
// about 500 spread between.
std::vector<unsigned> sampled_entries(unsigned maxval)
{
    std::vector<unsigned> entries;
    const unsigned stride = maxval < 1024 ? 1 : maxval / 499;
    for (unsigned i = 0; i <= maxval; i += stride)
        entries.push_back(i);
    for (unsigned i = maxval >= 16 ? maxval - 16 : 0; i <= maxval; ++i)
        entries.push_back(i);
    return entries;
}

}  // namespace

// The C library picks its pow by processor and may miss the correctly
// rounded double by one unit now and then. Where it does, the entry must
// not change; the count of misses is printed for the record.
class PowMisses : public testing::TestWithParam<unsigned> {};

TEST_P(PowMisses, ChangeNoGammaEntry)
{
    CorrectPow correct_pow;
    const std::vector<double> totals = total_gammas();
    long calls = 0;
    long misses = 0;
    for (std::size_t n = GetParam(); n < totals.size(); n += 8) {
        const double total_gamma = totals[n];
        for (unsigned maxval : spread_maxvals()) {
            for (unsigned i : sampled_entries(maxval)) {
                const double base = gamma_base(i, maxval);
                const double library = std::pow(base, total_gamma);
                const double correct = correct_pow(base, total_gamma);
                ++calls;
                if (library == correct)
                    continue;
                ++misses;
                ASSERT_EQ(gamma_scaled(library, maxval), gamma_scaled(correct, maxval))
                    << "gamma " << exponent_text(total_gamma) << ", maxval " << maxval << ", entry " << i;
            }
        }
    }
    std::printf("pow missed the correctly rounded double in %ld of %ld calls (%.4f%%)\n", misses, calls,
                100.0 * double(misses) / double(calls));
    RecordProperty("pow_calls", std::to_string(calls));
    RecordProperty("pow_misses", std::to_string(misses));
}

INSTANTIATE_TEST_SUITE_P(Shards, PowMisses, testing::Range(0u, 8u));

#else

TEST(PowMisses, ChangeNoGammaEntry)
{
    GTEST_SKIP() << "built without MPFR: no correctly rounded pow to hold the C library's to";
}

#endif
