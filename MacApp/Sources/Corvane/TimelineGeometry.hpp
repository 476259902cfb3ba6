#pragma once
// The timeline view's drawing decisions as pure functions: the scale in force, the ruler's ticks,
// where a block lies, how it is coloured, whether its name shows, where its peaks go and when the view
// jumps after the playhead. The widget only paints what these return.

#include <QColor>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/TimelineScale.hpp"

namespace corvane {

// The six layout constants a window gives its timeline, in points.
struct TimelineMetrics {
    double labelWidth = 58;  // the label column left of the lanes
    double laneHeight = 64;
    double rulerHeight = 22;
    double barSize = 10;       // thickness of the scroll bars
    double dividerHeight = 3;  // the bar between camera and sound lanes
    double cameraGap = 14;     // empty space below the camera lanes
};

// The sound lane shown when the timeline has no recorder lane at all.
inline constexpr const char* NO_RECORDER_AUDIO = "no recorder audio";
brindlekit::Lane placeholderLane();

// The lanes as the view stacks them: camera lanes (already in drawing order) and sound lanes, the
// placeholder standing in when there is no sound lane.
struct ViewLanes {
    std::vector<brindlekit::Lane> video;
    std::vector<brindlekit::Lane> sound;
};
ViewLanes viewLanes(const std::vector<brindlekit::Lane>& stacked);

// The timeline's length: the latest block end, raised to the inspection's duration.
double timelineDuration(const std::vector<brindlekit::Lane>& lanes, double inspection_duration);

// The scale that fits a timeline into `width` points (a timeline shorter than one second counts as
// one second), within the zoom limits, origin 0.
brindlekit::TimelineScale fittingScale(double duration, double width);
// The stored scale with its origin clamped to the timeline, or the fitting scale when none is stored.
brindlekit::TimelineScale currentScale(const std::optional<brindlekit::TimelineScale>& stored,
                                       double duration, double width);

// Ruler: the first step of 1, 2, 5, 10, 30, 60, 300, 600, 1200, 1800 or 3600 s at least 90 points
// wide on screen; 3600 when none is.
double rulerStep(double secondsPerPoint);
// "HH:MM:SS" of whole seconds, hours not wrapped.
QString rulerLabel(double seconds);
struct RulerTick {
    double x = 0;
    QString label;
    bool operator==(const RulerTick&) const = default;
};
std::vector<RulerTick> rulerTicks(const brindlekit::TimelineScale& scale, double width);
// A tick's label starts 2 points right of it. It is drawn only when the whole of it lies over the
// lanes: the last tick near the right end, or the first one of a panned view, keeps its mark but
// loses a label that would be cut, since half a time reads as a different time.
inline constexpr double RULER_LABEL_INSET = 2;
bool rulerLabelFits(double tick_x, double label_width, double width);

// The unsynced marker on the ruler is drawn while its line lies between 200 points left of the lanes
// and their right edge (so its pill can still show); across the lanes only while it is on screen.
bool rulerMarkerShown(double x, double width);
bool laneMarkerShown(double x, double width);
// The marker's pill for its line at `x`, its text `text_width` wide, on a ruler `width` by `height`:
// 3 points right of the line, or, where it would reach past the ruler's right end, 3 points left
// of it, so that it shows whole; against the right end when it has room on neither side. A line
// left of the lanes keeps the pill on its right, partly shown.
QRectF unsyncedPill(double x, double text_width, double width, double height);

// Whether a block overlaps the visible time span.
bool blockVisible(const brindlekit::Block& block, const brindlekit::TimelineScale& scale, double width);
// The block's rectangle in a lane whose top is `lane_top`: at least 2 points wide, inset 6 points
// from the lane's top and bottom.
QRectF blockRect(const brindlekit::Block& block, const brindlekit::TimelineScale& scale, double lane_top,
                 double lane_height);

struct BlockStyle {
    QColor fill;
    QColor outline;
    double outlineWidth = 0.5;
    bool dashed = false;  // 4 points on, 3 off
    bool operator==(const BlockStyle&) const = default;
};
// Fill and outline from the block's status, its check colour (none before a check), the lane's kind
// and whether it is the selected clip.
BlockStyle blockStyle(brindlekit::BlockStatus status, const std::optional<QColor>& check, bool is_recorder,
                      bool selected);

// Where a block's name starts (leading edge, vertical centre); none when the block is 46 points wide
// or narrower, or when too little of it is on screen.
std::optional<QPointF> nameAnchor(const QRectF& rect);

// Opacity of a lane's blocks: faded when the lane is not audible.
inline double blockOpacity(bool audible) {
    return audible ? 1.0 : 0.4;
}

// The peak bars of one block: one bar 1 point wide every 2 points across its visible part, from a
// list of 10 values per second of the media file, looked up by index. Bars whose index falls outside
// the list are left out.
std::vector<QRectF> peakBars(const brindlekit::Block& block, const QRectF& rect,
                             const brindlekit::TimelineScale& scale, double width,
                             const std::vector<float>& peaks);

// Follow the playhead while playing a stored (zoomed) scale: when the playhead at `time` has passed
// 20 points before the right edge, or lies left of the view, the new scale puts it one tenth of the
// width from the left. None when nothing changes.
std::optional<brindlekit::TimelineScale> followPlayhead(
    const std::optional<brindlekit::TimelineScale>& stored, bool playing, double time, double duration,
    double width);

}  // namespace corvane
