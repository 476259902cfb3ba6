#pragma once
// What the pointer does on the timeline, as pure functions: which clip a click or hover lands on,
// where a click on the ruler seeks, what a wheel or trackpad motion means (zoom, scroll or pan), the
// new scale after a zoom or pan, and the one-line description of the clip under the pointer.

#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Messages.hpp"
#include "BrindleKit/Report.hpp"
#include "BrindleKit/TimelineScale.hpp"

namespace corvane {

// The block under (x, y) of a lane area scrolled down by `offset`: the first block of the lane at
// that row whose span holds the time under x (ends included). None above the first lane, past the
// last one, or over a gap.
const brindlekit::Block* blockAt(QPointF point, const std::vector<brindlekit::Lane>& rows, double offset,
                                 double lane_height, const brindlekit::TimelineScale& scale);

// Where a click on the ruler at x seeks to: the time under it, never before 0.
double seekTime(double x, const brindlekit::TimelineScale& scale);

// A zoom by `factor` (above 1 zooms in) around x: the time under x stays put unless the origin has
// to be clamped; never coarser than fitting the whole timeline, where it snaps to origin 0.
brindlekit::TimelineScale zoomed(const brindlekit::TimelineScale& scale, double factor, double x,
                                 double duration, double width);
// A horizontal shift by `points` (positive shows later times), kept within the timeline.
brindlekit::TimelineScale panned(const brindlekit::TimelineScale& scale, double points, double duration,
                                 double width);
// A lane area's new vertical offset after a shift by `points`; none when the area's lanes all fit
// (or it has none, as the ruler), so the motion can pan instead.
std::optional<double> scrolled(double offset, double points, int lanes, double lane_height, double visible);

// One wheel or trackpad motion.
struct WheelMotion {
    double dx = 0;         // horizontal delta: points when precise, lines otherwise
    double dy = 0;         // vertical delta, positive away from the user
    bool precise = false;  // pixel deltas from a trackpad rather than wheel lines
    bool zoomKey = false;  // Alt or Ctrl held
};
struct WheelAction {
    enum Kind { Zoom, Scroll, Pan } kind = Pan;
    double amount = 0;  // zoom factor, or shift in points
    bool operator==(const WheelAction&) const = default;
};
// With the zoom key, a zoom of exp(dy × 0.01) (precise) or exp(dy × 0.1) (lines). Otherwise a mostly
// vertical motion scrolls the lanes when `area_scrolls`; anything else pans. Shifts are −delta × k,
// k being 1 for precise deltas and 10 points per line.
WheelAction wheelAction(const WheelMotion& motion, bool area_scrolls);
// Whether a vertical scroll would move the area: it has a height and its lanes overflow it.
bool areaScrolls(int lanes, double lane_height, double visible);

// What the hover text reads of the document.
struct DescribeContext {
    const brindlekit::SyncResult* adjustedResult = nullptr;
    const brindlekit::CheckResult* check = nullptr;
    std::function<std::optional<int>(const QString&)> nudgeOf;  // hand nudge in frames
    const std::vector<brindlekit::Notice>* notices = nullptr;   // of the last sync
    const brindlekit::Inspection* inspection = nullptr;         // of the open AAF
};
// The hover line of a block: its file, then what the sync, the hand nudge and the check say of it,
// joined by " · ", in the interface language. A file the sync left out unread (missing, or a notice
// says why) is given that reason, as the left-out sheet gives it, never "não sincronizou".
QString describe(const brindlekit::Block& block, const DescribeContext& context);

}  // namespace corvane
