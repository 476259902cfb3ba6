/*
 * Checks how a position in seconds and a frame rate become HH:MM:SS:FF text, by running one table
 * of inputs through timecode() and comparing the strings. Ordinary positions come first, then
 * positions that are negative, huge or not finite, then unusable frame rates. Each row stands
 * alone, and its name is printed on failure.
 */
#include "BrindleKit/Timecode.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Timecode, WritesHoursMinutesSecondsAndFrames) {
    struct Case {
        const char* name;
        double seconds;
        double fps;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In 3661.5 s at 24 fps, the whole part gives 01:01:01 and the half second gives frame 12.
    // Frames are cut, not rounded: 0.999 × 24 is 23.976 and stays 23.
    const Case cases[] = {
        {"start", 0.0, 24.0, "00:00:00:00"},
        {"mid second", 3661.5, 24.0, "01:01:01:12"},
        {"last frame of a second", 0.999, 24.0, "00:00:00:23"},
        {"23.976 stops at frame 23", 59.9999, 23.976, "00:00:59:23"},
        {"29.97 stops at frame 29", 0.99999, 29.97, "00:00:00:29"},
        {"hours are not wrapped", 360000.0, 25.0, "100:00:00:00"},
        {"negative", -3.0, 24.0, "00:00:00:00"},
        {"NaN position", nan, 24.0, "00:00:00:00"},
        {"+inf is held to 1e9 s", inf, 24.0, "277777:46:40:00"},
        {"huge is held to 1e9 s", 1e300, 24.0, "277777:46:40:00"},
        {"-inf", -inf, 24.0, "00:00:00:00"},
        {"fps 0.4 counts as 1", 10.75, 0.4, "00:00:10:00"},
        {"fps 0 counts as 1", 10.75, 0.0, "00:00:10:00"},
        {"NaN fps counts as 1", 10.75, nan, "00:00:10:00"},
        {"negative fps counts as 1", 10.75, -24.0, "00:00:10:00"},
        {"infinite fps is held", 10.5, inf, "00:00:10:500000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brindlekit::timecode(c.seconds, c.fps).toStdString(), c.text) << c.name;
    }
}

}  // namespace
