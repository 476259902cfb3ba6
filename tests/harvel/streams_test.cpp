/*
 * Feeds tables of inputs to the range parser, the number printer and the seconds-to-samples
 * conversion, and compares each result with a fixed expectation. The parser cases follow one rule:
 * split at the colons, keep the pieces that read as finite numbers, and accept only when exactly
 * two are left.
 */
#include "streams.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace harvel {
namespace {

TEST(RangeArgument, ReadsTheTwoNumbersAndRejectsEverythingElse) {
    struct Case {
        const char* arg;
        std::optional<RangeArg> expected;
    };
    const Case cases[] = {
        {"10:2", RangeArg{10, 2}},
        {"30:1.5", RangeArg{30, 1.5}},
        {"-1:2.25", RangeArg{-1, 2.25}},
        {"1::2", RangeArg{1, 2}},   // empty pieces are dropped
        {"x:1:2", RangeArg{1, 2}},  // so are pieces that are not numbers
        {":1:2:", RangeArg{1, 2}},
        {"1e1:5e-1", RangeArg{10, 0.5}},
        {"5", std::nullopt},
        {"5:", std::nullopt},
        {":5", std::nullopt},
        {"1:2:3", std::nullopt},
        {"", std::nullopt},
        {"1: 2", std::nullopt},  // " 2" is not a number as a whole
        {"1:2s", std::nullopt},
        {"nan:1", std::nullopt},  // names no time: dropped, leaving one number
        {"1:inf", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_range(c.arg), c.expected) << c.arg;
}

TEST(DurationText, PrintsTheShortestNumberThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole values keep a ".0", and 2.0 / 3.0 needs sixteen digits to read back as the same
    // double. Plain notation still holds at 0.0001, but 1.0 / 48000 takes an exponent.
    const Case cases[] = {
        {0.0, "0.0"},
        {12.5, "12.5"},
        {10.0, "10.0"},
        {3600.0, "3600.0"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1.0 / 48000, "2.0833333333333333e-05"},
        {0.0001, "0.0001"},
        {1e20, "1e+20"},
        {86400.02, "86400.02"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_double(c.value), c.text) << c.value;
}

TEST(SecondsToSamples, RoundsHalvesAwayFromZeroAndStaysInRange) {
    EXPECT_EQ(seconds_to_samples(1.5, 1), 2);
    EXPECT_EQ(seconds_to_samples(-1.5, 1), -2);
    EXPECT_EQ(seconds_to_samples(-1, 48000), -48000);
    EXPECT_EQ(seconds_to_samples(0.5 / 48000, 48000), 1);
    // 1e300 seconds is far more samples than 64 bits can count, and converting such a double
    // straight to an integer is undefined in C++. Only the sign of the result is checked.
    EXPECT_GT(seconds_to_samples(1e300, 48000), 0);
    EXPECT_LT(seconds_to_samples(-1e300, 48000), 0);
}

}  // namespace
}  // namespace harvel
