/*
 * Pins rounding and order statistics to expected doubles, mostly by exact equality, with ties,
 * signed zero and empty input among the cases.
 */
#include "brindle/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brindle::numbers {
namespace {

TEST(RoundTo, JudgesTheExactValueAndBreaksTiesToEven) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    // 0.25 and 2.5 are exact in binary, so they are true ties and go to the even digit; 2.675 is
    // stored slightly below, so it gives 2.67.
    const Case cases[] = {
        {0.25, 1, 0.2},      {0.35, 1, 0.3} /* 0.35 lies just below */,
        {2.675, 2, 2.67},    {2.5, 0, 2.0},
        {3.5, 0, 4.0},       {-12.34, 1, -12.3},
        {-0.3085, 2, -0.31}, {41.666666, 1, 41.7},
        {1e300, 1, 1e300},   {0.0, 1, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value;
}

TEST(RoundTo, KeepsTheMinusSignOfANegativeValueThatRoundsToZero) {
    double r = round_to(-0.04, 1);
    EXPECT_EQ(r, 0.0);
    // -0.0 == 0.0 holds, so only the sign bit shows the minus.
    EXPECT_TRUE(std::signbit(r));
}

TEST(Statistics, MedianAndPercentile) {
    EXPECT_EQ(median({0.0, 10.0}), 5.0);
    EXPECT_EQ(median({3.0, 1.0, 2.0}), 2.0);
    // Interpolates at rank 0.95 * (n - 1): here 0.95, giving 9.5.
    EXPECT_EQ(percentile95({0.0, 10.0}), 9.5);
    EXPECT_EQ(percentile95({7.0}), 7.0);
    EXPECT_EQ(median({}), 0.0);
    EXPECT_NEAR(percentile95({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}),
                20.0, 1e-12);
}

}  // namespace
}  // namespace brindle::numbers
