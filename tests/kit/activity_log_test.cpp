/*
 * Checks a bounded history of measurements against totals that have no bound. An add appends the
 * measurement to one list and its arrival time to a second, makes the file current and raises that
 * file's total. Past the limit of 400 the oldest entry leaves both lists together, while the
 * totals stay until a reset.
 */
#include <gtest/gtest.h>

#include "BrindleKit/ActivityLog.hpp"

namespace {

using brindlekit::EngineActivity;
using brindlekit::Measurement;
using Clock = EngineActivity::Clock;

Measurement measurement(const char* file, double at) {
    return Measurement{QString::fromUtf8(file), QStringLiteral("fine"), at, at + 0.5, 12.0};
}

// Counts from the clock's epoch, so arrival times are fixed and can be compared exactly.
Clock::time_point second(int n) {
    return Clock::time_point{} + std::chrono::seconds(n);
}

TEST(ActivityLog, KeepsTheNewestFourHundredButCountsEveryOne) {
    EngineActivity log;
    for (int i = 0; i < 401; ++i) log.add(measurement("A001.mov", i), second(i));
    ASSERT_EQ(log.measurements().size(), EngineActivity::limit);
    ASSERT_EQ(log.arrivals().size(), EngineActivity::limit);
    // The first measurement and its time are gone; the rest stay paired, oldest first.
    EXPECT_EQ(log.measurements().front().at, 1.0);
    EXPECT_EQ(log.arrivals().front(), second(1));
    EXPECT_EQ(log.measurements().back().at, 400.0);
    EXPECT_EQ(log.arrivals().back(), second(400));
    EXPECT_EQ(log.current(), QStringLiteral("A001.mov"));
    // 401, not 400: trimming the lists takes nothing off the file's total.
    EXPECT_EQ(log.total().at(QStringLiteral("A001.mov")), 401);
}

TEST(ActivityLog, InterleavedFilesAreCountedApartAndTrimmedByAge) {
    EngineActivity log;
    for (int i = 0; i < 500; ++i) {
        // Every fifth entry is B.mov, so 500 adds give 100 of B.mov and 400 of A.mov.
        const char* file = i % 5 == 0 ? "B.mov" : "A.mov";
        log.add(measurement(file, i), second(i));
        EXPECT_EQ(log.current(), QString::fromUtf8(file));
    }
    EXPECT_EQ(log.total().at(QStringLiteral("A.mov")), 400);
    EXPECT_EQ(log.total().at(QStringLiteral("B.mov")), 100);
    // Trimming took the 100 oldest, whatever their file.
    EXPECT_EQ(log.measurements().front().at, 100.0);
    EXPECT_EQ(log.arrivals().front(), second(100));
}

TEST(ActivityLog, ResetEmptiesEverything) {
    EngineActivity log;
    log.reset();  // an empty log stays empty
    EXPECT_TRUE(log.measurements().empty());
    for (int i = 0; i < 3; ++i) log.add(measurement("A.mov", i), second(i));
    log.reset();
    EXPECT_TRUE(log.measurements().empty());
    EXPECT_TRUE(log.arrivals().empty());
    EXPECT_FALSE(log.current());
    EXPECT_TRUE(log.total().empty());
    // An add after the reset shows that no old count survives: C.wav starts at 1 and is the only
    // key.
    log.add(measurement("C.wav", 7), second(7));
    EXPECT_EQ(log.measurements().size(), 1u);
    EXPECT_EQ(log.arrivals().size(), 1u);
    EXPECT_EQ(log.current(), QStringLiteral("C.wav"));
    EXPECT_EQ(log.total(), (std::map<QString, std::int64_t>{{QStringLiteral("C.wav"), 1}}));
}

}  // namespace
