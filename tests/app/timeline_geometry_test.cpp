// The timeline's drawing decisions: scale in force, ruler, blocks, their colours and names, peaks,
// the unsynced marker and following the playhead.
#include <gtest/gtest.h>

#include "Corvane/Theme.hpp"
#include "Corvane/TimelineGeometry.hpp"
#include "review_lanes.hpp"

namespace corvane {
namespace {

using brindlekit::TimelineScale;
using testing::block;
using testing::lane;

TEST(CurrentScale, FitsTheWholeTimelineWhenNothingIsStored) {
    // 30 minutes in 900 points: 2 seconds per point from 0.
    EXPECT_EQ(currentScale(std::nullopt, 1800, 900), TimelineScale(2, 0));
    // Shorter than a second counts as one second; the fit is kept within the zoom limits.
    EXPECT_EQ(currentScale(std::nullopt, 0.5, 50), TimelineScale(0.02, 0));
    EXPECT_EQ(currentScale(std::nullopt, 1, 1000), TimelineScale(0.01, 0));
    EXPECT_EQ(currentScale(std::nullopt, 24 * 3600 * 3, 100), TimelineScale(60, 0));
}

TEST(CurrentScale, AStoredOriginIsPulledBackIntoTheTimeline) {
    EXPECT_EQ(currentScale(TimelineScale(1, 5000), 1800, 900), TimelineScale(1, 900));
    EXPECT_EQ(currentScale(TimelineScale(1, -20), 1800, 900), TimelineScale(1, 0));
    // A timeline shorter than the view keeps origin 0.
    EXPECT_EQ(currentScale(TimelineScale(1, 30), 100, 900), TimelineScale(1, 0));
}

TEST(TimelineDuration, IsTheLatestBlockEndRaisedToTheInspectionsDuration) {
    const std::vector lanes{lane("a", false, {block("a1", 0, 100), block("a2", 1700, 300)}),
                            lane("b", true, {block("b1", 10, 50)})};
    EXPECT_EQ(timelineDuration(lanes, 1800), 2000);
    EXPECT_EQ(timelineDuration(lanes, 2500), 2500);
    EXPECT_EQ(timelineDuration({}, 0), 0);
}

TEST(Ruler, StepIsTheFirstAtLeastNinetyPointsWide) {
    const struct {
        double spp, step;
    } cases[] = {{0.01, 1}, {0.02, 2}, {0.05, 5},  {0.1, 10}, {0.3, 30},
                 {2, 300},  {4, 600},  {10, 1200}, {60, 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spp);
        EXPECT_EQ(rulerStep(c.spp), c.step);
    }
}

TEST(Ruler, ThirtyMinutesInNineHundredPointsIsLabelledEveryFiveMinutes) {
    const auto ticks = rulerTicks(TimelineScale(2, 0), 900);
    ASSERT_EQ(ticks.size(), 7u);
    EXPECT_EQ(ticks[0], (RulerTick{0, "00:00:00"}));
    EXPECT_EQ(ticks[1], (RulerTick{150, "00:05:00"}));
    EXPECT_EQ(ticks[6], (RulerTick{900, "00:30:00"}));
}

TEST(Ruler, TicksStartAtTheStepBeforeTheOriginAndHoursAreNotWrapped) {
    const auto ticks = rulerTicks(TimelineScale(0.1, 90005), 100);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks[0].label, "25:00:00");
    EXPECT_DOUBLE_EQ(ticks[0].x, -50);
    EXPECT_EQ(rulerLabel(3599.9), "00:59:59");
}

TEST(Ruler, ALabelIsDrawnOnlyWhenItFitsWholeOverTheLanes) {
    // A label 50 points wide in a ruler 900 points wide; it starts 2 points right of its tick.
    const struct {
        const char* name;
        double tick_x;
        bool fits;
    } cases[] = {
        {"at the start", 0, true},
        {"ending exactly at the right edge", 848, true},
        {"one point past the right edge", 849, false},
        {"the last tick at the right edge", 900, false},
        {"starting exactly at the left edge", -2, true},
        {"cut at the left edge of a panned view", -3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rulerLabelFits(c.tick_x, 50, 900), c.fits);
    }
}

TEST(UnsyncedMarker, TheRulerShowsItFromTwoHundredPointsLeftTheLanesOnlyOnScreen) {
    EXPECT_TRUE(rulerMarkerShown(-50, 900));
    EXPECT_FALSE(laneMarkerShown(-50, 900));
    EXPECT_TRUE(rulerMarkerShown(-200, 900));
    EXPECT_FALSE(rulerMarkerShown(-250, 900));
    EXPECT_TRUE(laneMarkerShown(900, 900) && rulerMarkerShown(900, 900));
    EXPECT_FALSE(rulerMarkerShown(901, 900));
}

// A pill 108 points wide (its text 100) on a ruler 900 by 22 points.
TEST(UnsyncedMarker, ThePillShowsWholeBesideItsLine) {
    const struct {
        const char* name;
        double x;
        double left;
    } cases[] = {
        {"right of the line", 400, 403},
        {"reaching the right end exactly", 789, 792},
        {"past the right end: left of the line", 850, 850 - 3 - 108},
        {"the line at the right end", 900, 900 - 3 - 108},
        {"the line left of the lanes: right of it, partly shown", -50, -47},
    };
    for (const auto& c : cases) {
        const QRectF pill = unsyncedPill(c.x, 100, 900, 22);
        EXPECT_DOUBLE_EQ(pill.left(), c.left) << c.name;
        EXPECT_EQ(pill.size(), QSizeF(108, 18)) << c.name;
        EXPECT_EQ(pill.top(), 2) << c.name;
    }
    // No room on either side of the line: against the right end, or from the left end on a ruler
    // narrower than the pill.
    EXPECT_DOUBLE_EQ(unsyncedPill(100, 100, 150, 22).left(), 42);
    EXPECT_DOUBLE_EQ(unsyncedPill(50, 100, 80, 22).left(), 0);
}

TEST(Blocks, AreAtLeastTwoPointsWideAndInsetInTheirLane) {
    const TimelineScale s(2, 100);
    EXPECT_EQ(blockRect(block("a", 200, 1), s, 64, 64), QRectF(50, 70, 2, 52));
    EXPECT_EQ(blockRect(block("a", 200, 100), s, 0, 64), QRectF(50, 6, 50, 52));
}

TEST(Blocks, OnlyThoseOverlappingTheVisibleSpanAreDrawn) {
    const TimelineScale s(1, 100);
    EXPECT_TRUE(blockVisible(block("ends at origin", 50, 50), s, 100));
    EXPECT_FALSE(blockVisible(block("ends before", 50, 49.9), s, 100));
    EXPECT_TRUE(blockVisible(block("starts at the right edge", 200, 10), s, 100));
    EXPECT_FALSE(blockVisible(block("starts after", 200.1, 10), s, 100));
}

TEST(Blocks, ANameShowsOnlyWhenThereIsRoomForIt) {
    const struct {
        const char* name;
        QRectF rect;
        std::optional<QPointF> anchor;
    } cases[] = {
        {"46 points wide", QRectF(10, 6, 46, 52), std::nullopt},
        {"47 points wide", QRectF(10, 6, 47, 52), QPointF(16, 15)},
        {"wide but mostly left of the view", QRectF(-100, 6, 146, 52), std::nullopt},
        {"wide, starting left of the view", QRectF(-100, 6, 147, 52), QPointF(6, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameAnchor(c.rect), c.anchor);
    }
}

TEST(Blocks, FillAndOutlineFollowStatusCheckAndSelection) {
    using S = brindlekit::BlockStatus;
    const QColor white = Qt::white;
    const struct {
        const char* name;
        S status;
        std::optional<QColor> check;
        bool recorder, selected;
        BlockStyle style;
    } cases[] = {
        {"unmatched",
         S::unmatched,
         std::nullopt,
         false,
         false,
         {Theme::faded(Theme::down, 0.35), Theme::down, 1, false}},
        {"checked amber",
         S::normal,
         Theme::warn,
         true,
         false,
         {Theme::faded(Theme::warn, 0.18), Theme::faded(Theme::warn, 0.9), 1, false}},
        {"unmatched beats a check",
         S::unmatched,
         Theme::up,
         false,
         false,
         {Theme::faded(Theme::down, 0.35), Theme::down, 1, false}},
        {"offline camera",
         S::offline,
         std::nullopt,
         false,
         false,
         {Theme::faded(white, 0.07), Theme::dim, 1, true}},
        {"weak recorder",
         S::weak,
         std::nullopt,
         true,
         false,
         {Theme::faded(white, 0.1), Theme::faded(Theme::warn, 0.9), 1, false}},
        {"normal camera",
         S::normal,
         std::nullopt,
         false,
         false,
         {Theme::faded(white, 0.07), Theme::faded(white, 0.12), 0.5, false}},
        {"selected unmatched keeps its red fill",
         S::unmatched,
         std::nullopt,
         false,
         true,
         {Theme::faded(Theme::down, 0.35), white, 1.5, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blockStyle(c.status, c.check, c.recorder, c.selected), c.style);
    }
    EXPECT_EQ(blockOpacity(false), 0.4);
    EXPECT_EQ(blockOpacity(true), 1.0);
}

TEST(Peaks, OneBarEveryTwoPointsLookedUpAtTenValuesPerSecond) {
    // A block from 10 s, its media from 5 s, at 0.05 s per point: x = 0 is media second 5.025 →
    // index 50, x = 2 is 5.125 → 51 (away from the index boundaries).
    const auto b = block("a", 10, 2, brindlekit::BlockStatus::normal, 5);
    const TimelineScale s(0.05, 10.025);
    std::vector<float> peaks(100, 0.0f);
    peaks[50] = 1.0f;
    peaks[51] = 0.5f;
    const QRectF r = blockRect(b, s, 0, 64);  // from x −0.5, 40 points wide, 52 high, middle at 32
    const auto bars = peakBars(b, r, s, 1000, peaks);
    ASSERT_EQ(bars.size(), 20u);
    EXPECT_EQ(bars[0], QRectF(0, 32 - 24, 1, 48));  // (26 − 2) × 1
    EXPECT_EQ(bars[1], QRectF(2, 32 - 12, 1, 24));  // x 2 → 5.1 s → index 51
    EXPECT_EQ(bars[2], QRectF(4, 31.5, 1, 1));      // silence still shows half a point
    // Past the list's end nothing is drawn; the view's right edge ends the bars.
    EXPECT_EQ(peakBars(b, r, s, 1000, std::vector<float>(52, 0.1f)).size(), 2u);
    EXPECT_EQ(peakBars(b, r, s, 10, peaks).size(), 5u);
}

TEST(FollowPlayhead, JumpsToATenthOfTheWidthOnlyWhilePlayingAZoomedView) {
    const TimelineScale zoomed(1, 100);
    // 900 wide: the playhead at 981 s is 881 points in, past 880.
    EXPECT_EQ(followPlayhead(zoomed, true, 981, 3600, 900), TimelineScale(1, 981 - 90));
    EXPECT_EQ(followPlayhead(zoomed, true, 979, 3600, 900), std::nullopt);
    EXPECT_EQ(followPlayhead(zoomed, true, 50, 3600, 900), TimelineScale(1, 0));  // left of the view
    EXPECT_EQ(followPlayhead(zoomed, false, 981, 3600, 900), std::nullopt);
    EXPECT_EQ(followPlayhead(std::nullopt, true, 981, 3600, 900), std::nullopt);
    // Near the end the origin stops where the end meets the right edge.
    EXPECT_EQ(followPlayhead(zoomed, true, 3590, 3600, 900), TimelineScale(1, 2700));
}

TEST(ViewLanes, SplitsCamerasFromRecordersAndStandsInForMissingSound) {
    const auto v = viewLanes({lane("c2", false, {}), lane("c1", false, {})});
    ASSERT_EQ(v.video.size(), 2u);
    ASSERT_EQ(v.sound.size(), 1u);
    EXPECT_EQ(v.sound[0].id, NO_RECORDER_AUDIO);
    EXPECT_EQ(v.sound[0].shortName, "WAV");
    EXPECT_TRUE(v.sound[0].blocks.empty());
    const auto w = viewLanes({lane("c1", false, {}), lane("r1", true, {})});
    EXPECT_EQ(w.sound[0].id, "r1");
}

}  // namespace
}  // namespace corvane
