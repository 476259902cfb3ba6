// The review's small decisions: audibility, lane summaries, check colours, the unsynced start, scroll
// bar maths, the zoom buttons and the clip mover.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/ReviewModel.hpp"
#include "Corvane/Theme.hpp"
#include "review_lanes.hpp"

namespace corvane {
namespace {

using brindlekit::BlockStatus;
using brindlekit::TimelineScale;
using testing::block;
using testing::lane;

TEST(RowsLabel, ListsShortNamesInLaneOrderWhateverTheSetsOrder) {
    const std::vector lanes{lane("cam:1", false, {}, "CAM 1"), lane("cam:2", false, {}, "CAM 2"),
                            lane("rec:1", true, {}, "WAV 1")};
    EXPECT_EQ(rowsLabel(lanes, {"rec:1", "cam:1"}), "CAM 1, WAV 1");
    EXPECT_EQ(rowsLabel(lanes, {"cam:2", "gone"}), "CAM 2");
    EXPECT_EQ(rowsLabel(lanes, {}), "");
}

TEST(CheckColor, FromTheWorstOffsetInFrames) {
    brindlekit::CheckResult check;
    check.summary.frameMs = 40;
    const auto clip = [](const char* name, std::int64_t windows, std::optional<double> worst) {
        brindlekit::ClipCheck c;
        c.name = name;
        c.windows = windows;
        c.worstMs = worst;
        return c;
    };
    check.clips = {clip("half", 3, 20),       clip("over half", 3, -20.1), clip("two", 3, 80),
                   clip("over two", 3, 80.1), clip("no windows", 0, 5),    clip("no worst", 3, std::nullopt)};
    const struct {
        const char* file;
        std::optional<QColor> colour;
    } cases[] = {{"half", Theme::up},          {"over half", Theme::warn},   {"two", Theme::warn},
                 {"over two", Theme::down},    {"no windows", std::nullopt}, {"no worst", std::nullopt},
                 {"not checked", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(checkColor(&check, c.file), c.colour);
    }
    EXPECT_EQ(checkColor(nullptr, "half"), std::nullopt);
}

TEST(UnsyncedStart, IsMidwayBetweenTheLastSyncedEndAndTheFirstUnmatchedClip) {
    const auto synced = lane("cam", false, {block("s", 40, 60), block("late", 130, 10)});
    EXPECT_EQ(unsyncedStart({synced, lane("rec", true,
                                          {block("u1", 150, 10, BlockStatus::unmatched),
                                           block("u2", 120, 10, BlockStatus::unmatched)})}),
              110);
    // No block ends before the first unmatched one: that clip's start.
    EXPECT_EQ(
        unsyncedStart({lane("a", false, {block("s", 100, 60), block("u", 120, 5, BlockStatus::unmatched)})}),
        120);
    EXPECT_EQ(unsyncedStart({synced}), std::nullopt);
}

// A file the sync could not read (missing, or there but unreadable) keeps its offline look where the
// result parks it, and is as much left unsynced as a clip whose sound found no place.
TEST(UnsyncedStart, CountsEveryClipTheResultLeftUnmatched) {
    brindlekit::SyncResult result;
    const auto clip = [](const char* name, const char* status) {
        brindlekit::ClipResult c;
        c.name = name;
        c.status = status;
        return c;
    };
    result.clips = {clip("s", "synced"), clip("locked", "unmatched"), clip("u", "unmatched")};
    const auto synced = lane("cam", false, {block("s", 40, 60)});
    const struct {
        const char* name;
        std::vector<brindlekit::Lane> lanes;
        std::optional<double> start;
    } cases[] = {
        {"an offline clip parked alone",
         {synced, lane("cam2", false, {block("locked", 105, 125, BlockStatus::offline)})},
         102.5},
        {"an offline clip parked before an unmatched one",
         {synced,
          lane("cam2", false,
               {block("locked", 110, 20, BlockStatus::offline), block("u", 140, 5, BlockStatus::unmatched)})},
         105},
        {"an offline clip the result does not name stays out of it",
         {synced, lane("cam2", false, {block("other", 110, 20, BlockStatus::offline)})},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unsyncedStart(c.lanes, &result), c.start) << c.name;
}

TEST(ScrollBarMaths, ThumbAndDrag) {
    EXPECT_EQ(thumbGeometry(0, 0.999, 200), std::nullopt);
    EXPECT_EQ(thumbGeometry(0, std::numeric_limits<double>::quiet_NaN(), 200), std::nullopt);
    EXPECT_EQ(thumbGeometry(0.25, 0.5, 200), (ThumbGeometry{50, 100}));
    EXPECT_EQ(thumbGeometry(0.5, 0.001, 200), (ThumbGeometry{100, 24}));
    EXPECT_TRUE(thumbGeometry(0, 0.998, 200).has_value());
    // From 0.2 dragged by 40 of 200 points: 0.4; beyond the ends it pins.
    EXPECT_DOUBLE_EQ(draggedStart(0.2, 40, 200, 0.5), 0.4);
    EXPECT_DOUBLE_EQ(draggedStart(0.2, 400, 200, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(draggedStart(0.2, -400, 200, 0.5), 0);
}

TEST(ScrollBarMaths, LaneAreasAndTheTimeline) {
    // Ten lanes of 64 in 200 points.
    EXPECT_EQ(laneBar(64, 10, 64, 200), (BarFractions{0.1, 200.0 / 640}));
    EXPECT_EQ(laneBar(0, 2, 64, 200), (BarFractions{0, 1}));
    EXPECT_EQ(laneBar(0, 0, 64, 200), (BarFractions{0, 1}));
    EXPECT_DOUBLE_EQ(laneOffsetAt(0.5, 10, 64, 200), 320);
    EXPECT_DOUBLE_EQ(laneOffsetAt(0.9, 10, 64, 200), 440);
    EXPECT_EQ(scaleAt(0.5, TimelineScale(1, 0), 3600, 900), TimelineScale(1, 1800));
    EXPECT_EQ(scaleAt(0.9, TimelineScale(1, 0), 3600, 900), TimelineScale(1, 2700));
}

TEST(ZoomButtons, ZoomAroundThePlayheadOrTheMiddle) {
    // Fitted: one hour in 900 points is 4 s/pt.
    const TimelineScale in = zoomAroundPlayhead(std::nullopt, 2, 400, 3600, 900);
    EXPECT_EQ(in, TimelineScale(2, 200));  // the playhead at x 100 stays there
    // The playhead off screen: the middle stays put.
    const TimelineScale mid = zoomAroundPlayhead(TimelineScale(1, 1000), 2, 0, 3600, 900);
    EXPECT_EQ(mid, TimelineScale(0.5, 1225));
}

TEST(ZoomButtons, ZoomingOutStopsAtTheFittingScaleWithOriginZero) {
    std::optional<TimelineScale> s = TimelineScale(0.5, 1000);
    for (int i = 0; i < 6; ++i) s = zoomAroundPlayhead(s, 0.5, 1200, 3600, 900);
    EXPECT_EQ(s, TimelineScale(4, 0));
    // A timeline whose fit is finer than the limit: both buttons keep the fit at origin 0.
    EXPECT_EQ(zoomAroundPlayhead(std::nullopt, 2, 0.5, 1, 1000), TimelineScale(0.01, 0));
    EXPECT_EQ(zoomAroundPlayhead(std::nullopt, 0.5, 0.5, 1, 1000), TimelineScale(0.01, 0));
}

TEST(ZoomButtons, FitTheTimelineAsTheViewDrawsIt) {
    // Unmatched clips moved past the inspection's end lengthen the timeline the view draws; zooming
    // all the way out shows them too.
    std::optional<TimelineScale> s = TimelineScale(1, 0);
    for (int i = 0; i < 8; ++i) s = zoomAroundPlayhead(s, 0.5, 0, 4500, 900);
    EXPECT_EQ(s, TimelineScale(5, 0));
}

TEST(Mover, MovesClipsOfTheResultButNotTheReference) {
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::pt);
    brindlekit::SyncResult result;
    brindlekit::ClipResult ref, cam, lost;
    ref.name = "zoom.wav";
    ref.status = "reference";
    cam.name = "cam.mov";
    cam.status = "synced";
    lost.name = "lost.mov";
    lost.status = "unmatched";
    result.clips = {ref, cam, lost};
    const QString pick = "Clique num clipe sincronizado para mover";
    const struct {
        const char* name;
        const brindlekit::SyncResult* result;
        std::optional<QString> selected;
        std::optional<int> nudge;
        MoverState state;
    } cases[] = {
        {"no selection", &result, std::nullopt, std::nullopt, {false, 0, "", pick}},
        {"the reference", &result, QString("zoom.wav"), std::nullopt, {false, 0, "", pick}},
        {"a name not in the result", &result, QString("other.mov"), std::nullopt, {false, 0, "", pick}},
        {"no result", nullptr, QString("cam.mov"), std::nullopt, {false, 0, "", pick}},
        {"a synced clip", &result, QString("cam.mov"), std::nullopt, {true, 0, "", "cam.mov"}},
        {"moved right", &result, QString("cam.mov"), 3, {true, 3, "+3 qd", "cam.mov"}},
        {"moved left", &result, QString("cam.mov"), -1, {true, -1, "-1 qd", "cam.mov"}},
        {"an unmatched clip", &result, QString("lost.mov"), std::nullopt, {true, 0, "", "lost.mov"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moverState(c.result, c.selected, c.nudge), c.state);
    }
    // The unit follows the interface language like the buttons beside it.
    brindlekit::Localizer::OverrideScope english(brindlekit::AppLanguage::en);
    EXPECT_EQ(moverState(&result, QString("cam.mov"), 2).nudgeText, "+2 fr");
}

}  // namespace
}  // namespace corvane
