/*
 * Holds the arithmetic and the choices behind the timeline's views, keeping no state: callers pass
 * in the lanes, results and scales and get plain values back. Scroll bars work in fractions of the
 * whole content, while the time scale works in seconds per point and an origin in seconds. The
 * clamps keep a view inside its content, and content that fits whole is held at its start.
 */
#include "Corvane/ReviewModel.hpp"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/NumberText.hpp"
#include "BrindleKit/Review.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TimelineGeometry.hpp"
#include "Corvane/TimelineInput.hpp"

namespace corvane {

using brindlekit::Block;
using brindlekit::BlockStatus;
using brindlekit::Lane;
using brindlekit::TimelineScale;

// Names come in the order of the lanes, not of the ids.
QString rowsLabel(const std::vector<Lane>& lanes, const LaneIds& ids) {
    QStringList names;
    for (const Lane& lane : lanes)
        if (ids.contains(lane.id)) names << lane.shortName;
    return names.join(", ");
}

// No check, a file the check does not list and an unknown level all give no colour, so the caller
// has one case to handle.
std::optional<QColor> checkColor(const brindlekit::CheckResult* check, const QString& file) {
    if (!check) return std::nullopt;
    const auto& clips = check->clips;
    const auto clip = std::find_if(clips.begin(), clips.end(), [&](const auto& c) { return c.name == file; });
    if (clip == clips.end()) return std::nullopt;
    switch (brindlekit::checkLevel(*clip, check->summary.frameMs)) {
        case brindlekit::CheckLevel::good:
            return Theme::up;
        case brindlekit::CheckLevel::warn:
            return Theme::warn;
        case brindlekit::CheckLevel::bad:
            return Theme::down;
        case brindlekit::CheckLevel::unknown:
            break;
    }
    return std::nullopt;
}

// Finds where the unsynced part begins: halfway between the first unsynced block and the latest
// synced end before it. An end at 100 and a start at 110 give 105; with no synced block ending by
// 110, the answer is 110.
std::optional<double> unsyncedStart(const std::vector<Lane>& lanes, const brindlekit::SyncResult* result) {
    QSet<QString> unmatched;
    if (result)
        for (const auto& clip : result->clips)
            if (clip.status == QLatin1String("unmatched")) unmatched.insert(clip.name);
    // Either source is enough: the block's own status or the result's entry for its file.
    const auto unsynced = [&](const Block& b) {
        return b.status == BlockStatus::unmatched || unmatched.contains(b.file);
    };
    std::optional<double> first;
    for (const Lane& lane : lanes)
        for (const Block& b : lane.blocks)
            if (unsynced(b)) first = std::min(first.value_or(b.start), b.start);
    if (!first) return std::nullopt;
    std::optional<double> latest;
    for (const Lane& lane : lanes)
        for (const Block& b : lane.blocks)
            if (!unsynced(b) && b.start + b.length <= *first)
                latest = std::max(latest.value_or(b.start + b.length), b.start + b.length);
    return latest ? (*latest + *first) / 2 : *first;
}

std::optional<ThumbGeometry> thumbGeometry(double start, double length, double extent) {
    if (!(length < 0.999)) return std::nullopt;  // NaN too: nothing to scroll
    // The thumb keeps a least size: an extent of 400 and a length of 0.01 give 24, not 4.
    return ThumbGeometry{extent * start, std::max(extent * length, 24.0)};
}

double draggedStart(double from, double translation, double extent, double length) {
    // With an extent of 400 and a length of 0.25, a drag of 100 from 0.5 ends at 0.75, the
    // furthest start; an extent of 0 moves nothing.
    const double d = extent > 0 ? translation / extent : 0;
    return std::min(std::max(from + d, 0.0), 1 - length);
}

BarFractions laneBar(double offset, int lanes, double lane_height, double visible) {
    const double content = lane_height * lanes;
    // Five lanes of 40 make 200, so an offset of 50 with 100 visible gives 0.25 and 0.5. Lanes
    // that all fit give a length of 1.
    return {content > 0 ? offset / content : 0, visible < content ? visible / content : 1};
}

// The way back from `laneBar`: in that example 0.25 gives 50, and 0.9 gives 180, held to 100 so
// the last lane stops at the bottom.
double laneOffsetAt(double fraction, int lanes, double lane_height, double visible) {
    const double content = lane_height * lanes;
    return std::min(std::max(fraction * content, 0.0), std::max(content - visible, 0.0));
}

TimelineScale scaleAt(double fraction, const TimelineScale& scale, double duration, double width) {
    const double total = std::max(duration, 1.0);
    // For 100 seconds at 0.1 per point and a width of 400, 40 seconds show, so a fraction of 0.8
    // is held to an origin of 60.
    const double origin =
        std::min(std::max(fraction * total, 0.0), std::max(duration - scale.secondsPerPoint * width, 0.0));
    return TimelineScale{scale.secondsPerPoint, origin};
}

TimelineScale zoomAroundPlayhead(const std::optional<TimelineScale>& stored, double factor, double playhead,
                                 double duration, double width) {
    // The same duration and the same clamped fitting scale as the view, so "fit" shows the whole
    // timeline, unmatched clips at its end included.
    const TimelineScale current = currentScale(stored, duration, width);
    const double x = (playhead - current.origin) / current.secondsPerPoint;
    // With an origin of 10, 0.1 per point and a width of 400, a playhead at 30 anchors at 200; one
    // at 60 would fall at 500, so the middle is used.
    const double anchor = (x >= 0 && x <= width) ? x : width * 0.5;
    return zoomed(current, factor, anchor, duration, width);
}

MoverState moverState(const brindlekit::SyncResult* result, const std::optional<QString>& selected,
                      std::optional<int> nudge) {
    MoverState m;
    const brindlekit::ClipResult* clip = nullptr;
    if (selected && result) {
        const auto& clips = result->clips;
        const auto it =
            std::find_if(clips.begin(), clips.end(), [&](const auto& c) { return c.name == *selected; });
        if (it != clips.end()) clip = &*it;
    }
    // `clip` stays null without a selection, without a result or when the result does not list the
    // file; the reference is found but stays put.
    m.movable = clip && clip->status != "reference";
    m.nudge = selected ? nudge.value_or(0) : 0;
    if (m.movable && m.nudge != 0)
        m.nudgeText = (m.nudge > 0 ? "+" : "") + QString::number(m.nudge) + " " + brindlekit::tr("qd");
    // Movable implies a selection, since `clip` is looked up only with one, so the dereference
    // holds.
    m.help = m.movable ? *selected : brindlekit::tr("Clique num clipe sincronizado para mover");
    return m;
}

}  // namespace corvane
