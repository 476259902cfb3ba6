/*
 * Checks the arithmetic between seconds on a timeline and points on screen: mapping, zooming,
 * panning and the scroll thumb. A scale holds seconds per point and an origin, the second at x =
 * 0, and the other results follow from these two. Zoom and pan change a scale in place, so the
 * tables copy the starting scale and keep it for comparison. Zoom may leave the origin outside the
 * timeline, while pan holds it inside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BrindleKit/TimelineScale.hpp"

namespace {

using brindlekit::TimelineScale;
using Thumb = brindlekit::TimelineScale::Thumb;

TEST(TimelineScale, MapsSecondsToPointsAndBack) {
    // x is (second − origin) / secondsPerPoint, so second 60 lands at (60 − 10) / 0.5 = 100.
    // Seconds before the origin give negative points and are not cut off.
    const TimelineScale scale(0.5, 10.0);
    EXPECT_DOUBLE_EQ(scale.x(10.0), 0.0);
    EXPECT_DOUBLE_EQ(scale.x(60.0), 100.0);
    EXPECT_DOUBLE_EQ(scale.x(5.0), -10.0);
    EXPECT_DOUBLE_EQ(scale.seconds(100.0), 60.0);
    EXPECT_DOUBLE_EQ(scale.seconds(scale.x(1234.5)), 1234.5);
}

TEST(TimelineScale, ZoomKeepsTheSecondUnderThePointer) {
    struct Case {
        const char* name;
        TimelineScale before;
        double factor;
        double x;
        double secondsPerPoint;
        double origin;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A factor of 2 halves the seconds per point, held between 0.01 and 60. In the first row
    // second 100 lies under x = 100; at 0.5 the origin must be 100 − 100 × 0.5 = 50. In the second
    // row second 30 lies under x = 10, and at 4 the origin becomes 30 − 40 = −10.
    const Case cases[] = {
        {"twice around 100", TimelineScale(1.0), 2.0, 100.0, 0.5, 50.0},
        {"out by 4 from a panned view", TimelineScale(1.0, 20.0), 0.25, 10.0, 4.0, -10.0},
        {"already at the finest zoom", TimelineScale(0.01, 5.0), 2.0, 100.0, 0.01, 5.0},
        {"factor 0 is the widest zoom", TimelineScale(1.0), 0.0, 0.0, 60.0, 0.0},
        {"beyond the widest zoom", TimelineScale(30.0), 0.1, 0.0, 60.0, 0.0},
        {"NaN factor is the finest zoom", TimelineScale(1.0, 100.0), nan, 0.0, 0.01, 100.0},
    };
    for (const Case& c : cases) {
        TimelineScale scale = c.before;
        scale.zoom(c.factor, c.x);
        EXPECT_DOUBLE_EQ(scale.secondsPerPoint, c.secondsPerPoint) << c.name;
        EXPECT_NEAR(scale.origin, c.origin, 1e-9) << c.name;
        // The rule behind the table: the second under the pointer is the same before and after,
        // even when the zoom was held at a limit.
        EXPECT_NEAR(scale.seconds(c.x), c.before.seconds(c.x), 1e-9) << c.name;
    }
}

TEST(TimelineScale, PanAndClampStayInsideTheTimeline) {
    struct Case {
        const char* name;
        TimelineScale before;
        double dx;
        double duration;
        double width;
        double origin;
    };
    // The last origin is duration − width × secondsPerPoint, here 1000 − 500 = 500, so 400 + 300
    // stops there. Panning counts points: −50 at 2 seconds per point goes back 100 s, from 10 to
    // below 0, and is held at 0. When the view is wider than the timeline, the origin stays 0.
    const Case cases[] = {
        {"forward", TimelineScale(1.0), 100.0, 1000.0, 500.0, 100.0},
        {"beyond the end stops at the last origin", TimelineScale(1.0, 400.0), 300.0, 1000.0, 500.0, 500.0},
        {"back past the start", TimelineScale(2.0, 10.0), -50.0, 1000.0, 100.0, 0.0},
        {"whole timeline fits: forward", TimelineScale(1.0), 300.0, 100.0, 500.0, 0.0},
        {"whole timeline fits: back", TimelineScale(1.0), -300.0, 100.0, 500.0, 0.0},
    };
    for (const Case& c : cases) {
        TimelineScale scale = c.before;
        scale.pan(c.dx, c.duration, c.width);
        EXPECT_DOUBLE_EQ(scale.origin, c.origin) << c.name;
        EXPECT_DOUBLE_EQ(scale.secondsPerPoint, c.before.secondsPerPoint) << c.name;
    }
    const TimelineScale scale(1.0);
    EXPECT_DOUBLE_EQ(scale.clampedOrigin(-5.0, 1000.0, 500.0), 0.0);
    EXPECT_DOUBLE_EQ(scale.clampedOrigin(250.0, 1000.0, 500.0), 250.0);
    // NaN fails every ordered comparison, so a plain clamp could let it through; it must give the
    // start.
    EXPECT_DOUBLE_EQ(scale.clampedOrigin(std::numeric_limits<double>::quiet_NaN(), 1000.0, 500.0), 0.0);
}

TEST(TimelineScale, ThumbIsAFractionOfTheTimeline) {
    struct Case {
        const char* name;
        TimelineScale scale;
        double duration;
        double width;
        Thumb thumb;
    };
    // Start and length are origin and visible seconds divided by the duration: 400 / 1000 and 250
    // / 1000 in the first row. An origin of 990 is pulled back to 0.9, so that a thumb of length
    // 0.1 ends exactly at 1. A duration of 0 counts as 1, which avoids a division by zero: 50 ×
    // 0.01 gives 0.5.
    const Case cases[] = {
        {"a quarter in the middle", TimelineScale(1.0, 400.0), 1000.0, 250.0, Thumb(0.4, 0.25)},
        {"view wider than the timeline", TimelineScale(1.0, 0.0), 100.0, 500.0, Thumb(0.0, 1.0)},
        {"empty timeline counts as one second", TimelineScale(0.01, 0.0), 0.0, 50.0, Thumb(0.0, 0.5)},
        {"origin before the start", TimelineScale(1.0, -100.0), 1000.0, 100.0, Thumb(0.0, 0.1)},
        {"origin past the end", TimelineScale(1.0, 990.0), 1000.0, 100.0, Thumb(0.9, 0.1)},
    };
    for (const Case& c : cases) {
        const Thumb thumb(c.scale, c.duration, c.width);
        EXPECT_NEAR(thumb.start, c.thumb.start, 1e-12) << c.name;
        EXPECT_NEAR(thumb.length, c.thumb.length, 1e-12) << c.name;
    }
}

}  // namespace
