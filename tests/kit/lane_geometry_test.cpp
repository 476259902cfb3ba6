/*
 * Checks the arithmetic that places lanes on screen, with plain numbers and no window. LaneScroll
 * limits a scroll offset and turns it into the half-open range of rows in view; LaneSplit divides
 * one height between the camera area and the sound area. Offsets and heights share one unit, and a
 * lane is 64 high except in the rows that test a bad height.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "BrindleKit/LaneScroll.hpp"
#include "BrindleKit/LaneSplit.hpp"

namespace brindlekit {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// RowRange; in the unnamed namespace below, a failure would not print the range this way.
void PrintTo(const RowRange& rows, std::ostream* os) {
    *os << "[" << rows.first << ", " << rows.end << ")";
}
}  // namespace brindlekit

namespace {

using brindlekit::LaneScroll;
using brindlekit::LaneSplit;
using brindlekit::RowRange;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(LaneScroll, ClampsTheOffsetToTheLaneArea) {
    EXPECT_DOUBLE_EQ(LaneScroll::clamped(50.0, 3, 64.0, 300.0), 0.0);  // every lane fits
    // The largest offset is the lane area minus the visible height: 10 × 64 − 200 = 440.
    EXPECT_DOUBLE_EQ(LaneScroll::clamped(500.0, 10, 64.0, 200.0), 440.0);
    EXPECT_DOUBLE_EQ(LaneScroll::clamped(100.0, 10, 64.0, 200.0), 100.0);
    EXPECT_DOUBLE_EQ(LaneScroll::clamped(-20.0, 10, 64.0, 200.0), 0.0);
}

TEST(LaneScroll, VisibleRows) {
    struct Case {
        const char* name;
        double offset;
        int lanes;
        double laneHeight;
        double visible;
        RowRange rows;
    };
    // The first row is offset / 64 rounded down, the end is (offset + visible) / 64 rounded up:
    // 100 / 64 = 1.56 gives 1, and 300 / 64 = 4.69 gives 5. An offset of -30 still shortens the
    // view, 170 / 64 = 2.66 giving 3 rows, where NaN, taken as 0, gives 4.
    const Case cases[] = {
        {"offset 100 shows rows 1 to 4", 100.0, 10, 64.0, 200.0, {1, 5}},
        {"negative offset starts at row 0", -30.0, 10, 64.0, 200.0, {0, 3}},
        {"fewer lanes than fit", 0.0, 2, 64.0, 600.0, {0, 2}},
        {"exact row edge", 128.0, 10, 64.0, 128.0, {2, 4}},
        {"scrolled past every lane", 2000.0, 10, 64.0, 200.0, {10, 10}},
        {"no lanes", 0.0, 0, 64.0, 200.0, {0, 0}},
        {"NaN offset counts as 0", nan, 10, 64.0, 200.0, {0, 4}},
        {"infinite offset", inf, 10, 64.0, 200.0, {10, 10}},
        {"lane height 0 shows nothing", 0.0, 10, 0.0, 200.0, {0, 0}},
        {"NaN lane height shows nothing", 0.0, 10, nan, 200.0, {0, 0}},
        {"infinite visible height", 0.0, 10, 64.0, inf, {0, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LaneScroll::visibleRows(c.offset, c.lanes, c.laneHeight, c.visible), c.rows) << c.name;
    }
}

TEST(LaneSplit, DividesTheHeightBetweenCamerasAndSound) {
    struct Case {
        const char* name;
        int video;
        int sound;
        double available;
        double top;
        double bottom;
    };
    // The camera share is video / (video + sound), held between 0.35 and 0.7, and an area that
    // needs less hands the rest over. One camera and six recorders in 300: 1/7 rises to 0.35, or
    // 105, but one lane needs 64, so sound gets 236.
    const Case cases[] = {
        {"both fit", 3, 2, 400.0, 192.0, 128.0},
        {"both cut at the share 0.6", 3, 2, 250.0, 150.0, 100.0},
        {"share raised to 0.35, cameras need less", 1, 6, 300.0, 64.0, 236.0},
        {"share cut to 0.7, sound needs less", 6, 1, 300.0, 236.0, 64.0},
        {"both cut at the raised share", 2, 10, 300.0, 105.0, 195.0},
        {"no cameras, sound does not fit", 0, 10, 300.0, 0.0, 300.0},
        {"no sound, cameras do not fit", 10, 0, 300.0, 300.0, 0.0},
        {"nothing at all", 0, 0, 300.0, 0.0, 0.0},
        // Room for one lane of each kind: each area keeps a whole lane, whatever the shares.
        {"one whole lane each, the share of three cameras aside", 3, 1, 128.0, 64.0, 64.0},
        {"one whole lane each, the share of many recorders aside", 1, 9, 128.0, 64.0, 64.0},
        {"the sound area keeps its whole lane beside six cameras", 6, 1, 200.0, 136.0, 64.0},
        {"the camera area keeps its whole lane beside many recorders", 1, 9, 150.0, 64.0, 86.0},
        {"too short for a lane of each: the shares again", 3, 1, 100.0, 70.0, 30.0},
    };
    for (const Case& c : cases) {
        const LaneSplit split(c.video, c.sound, 64.0, c.available);
        EXPECT_NEAR(split.top, c.top, 1e-9) << c.name;
        EXPECT_NEAR(split.bottom, c.bottom, 1e-9) << c.name;
    }
}

}  // namespace
