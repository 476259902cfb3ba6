#pragma once
// The review's small decisions as pure functions: which lanes are heard, the summary of a set of lanes,
// a clip's colour after a check, where the unsynced part of the timeline begins, the scroll bars'
// thumbs, the zoom buttons and the clip mover.

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Report.hpp"
#include "BrindleKit/TimelineScale.hpp"
#include "Corvane/WindowUI.hpp"

namespace corvane {

// The short names of the lanes in `ids`, in lane order, joined by ", "; unknown ids are ignored.
QString rowsLabel(const std::vector<brindlekit::Lane>& lanes, const LaneIds& ids);

// A clip's colour after a check: up (within half a frame), warn (within two frames), down (more);
// none without a check, for a clip the check does not list, or one it could not measure.
std::optional<QColor> checkColor(const brindlekit::CheckResult* check, const QString& file);

// Where the clips that found no place in the sync begin: the earliest unsynced block's start, or the
// midpoint between it and the latest end of the other blocks that end before it. None without an
// unsynced block. A block is unsynced when it is unmatched or `result` left its clip unmatched: a file
// the sync could not read keeps its offline look where the result parks it.
std::optional<double> unsyncedStart(const std::vector<brindlekit::Lane>& lanes,
                                    const brindlekit::SyncResult* result = nullptr);

// A scroll bar's thumb along an extent of `extent` points: none when everything is visible (length
// 0.999 or more, or not a number); otherwise its offset and its size, at least 24 points.
struct ThumbGeometry {
    double offset = 0;
    double size = 0;
    bool operator==(const ThumbGeometry&) const = default;
};
std::optional<ThumbGeometry> thumbGeometry(double start, double length, double extent);
// The start a drag gives: where the thumb was when the drag began plus the whole translation so far
// as a fraction of the extent, pinned to [0, 1 − length].
double draggedStart(double from, double translation, double extent, double length);

// A lane area's vertical bar: start and length as fractions of its content, and the offset a start
// gives back.
struct BarFractions {
    double start = 0;
    double length = 1;
    bool operator==(const BarFractions&) const = default;
};
BarFractions laneBar(double offset, int lanes, double lane_height, double visible);
double laneOffsetAt(double fraction, int lanes, double lane_height, double visible);
// The horizontal bar's move: the stored scale for a start fraction, keeping the zoom.
brindlekit::TimelineScale scaleAt(double fraction, const brindlekit::TimelineScale& scale, double duration,
                                  double width);

// The zoom buttons: zoom by `factor` around the playhead when it is on screen, else around the middle,
// never coarser than fitting the timeline (then at origin 0), origin kept within the timeline.
brindlekit::TimelineScale zoomAroundPlayhead(const std::optional<brindlekit::TimelineScale>& stored,
                                             double factor, double playhead, double duration, double width);

// The clip mover.
struct MoverState {
    bool movable = false;  // a clip of the result is selected and it is not the reference
    int nudge = 0;         // the selected clip's hand nudge in frames
    QString nudgeText;     // "+2 qd", "-1 qd"; empty when not movable or 0
    QString help;          // the file name, or how to pick a clip
    bool operator==(const MoverState&) const = default;
};
MoverState moverState(const brindlekit::SyncResult* result, const std::optional<QString>& selected,
                      std::optional<int> nudge);

}  // namespace corvane
