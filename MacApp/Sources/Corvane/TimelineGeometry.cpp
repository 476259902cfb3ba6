/*
 * Maps timeline seconds to view points through one relation, x = (time − origin) /
 * secondsPerPoint, and derives shapes, labels and colours from the result. A duration and a view
 * width settle the scale in currentScale; that scale places the ruler ticks and the blocks. The
 * rectangle blockRect returns is not cut at the view's edges, so nameAnchor and peakBars do that
 * cutting themselves. No state is kept between calls, so a result holds only for the scale,
 * duration and width it was computed from.
 */
#include "Corvane/TimelineGeometry.hpp"

#include <algorithm>
#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/NumberText.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

using brindlekit::Block;
using brindlekit::BlockStatus;
using brindlekit::Lane;
using brindlekit::TimelineScale;

Lane placeholderLane() {
    Lane lane;
    lane.id = NO_RECORDER_AUDIO;
    lane.label = "WAV";
    lane.shortName = "WAV";
    lane.detail = brindlekit::tr("Áudio não identificado");
    lane.isRecorder = true;
    return lane;
}

ViewLanes viewLanes(const std::vector<Lane>& stacked) {
    ViewLanes v;
    for (const Lane& lane : stacked) (lane.isRecorder ? v.sound : v.video).push_back(lane);
    // Callers can count on at least one sound lane, even for an empty list.
    if (v.sound.empty()) v.sound.push_back(placeholderLane());
    return v;
}

double timelineDuration(const std::vector<Lane>& lanes, double inspection_duration) {
    // Starting at 0 lets lanes without blocks fall back on the inspection's duration.
    double end = 0;
    for (const Lane& lane : lanes)
        for (const Block& b : lane.blocks) end = std::max(end, b.start + b.length);
    return std::max(end, inspection_duration);
}

TimelineScale fittingScale(double duration, double width) {
    // The floors keep the division defined for an empty timeline or a view without width. 7200 s
    // over 1440 points gives 5 s per point, before the zoom limits apply.
    const double spp = std::max(duration, 1.0) / std::max(width, 1.0);
    return TimelineScale{
        std::clamp(spp, TimelineScale::minSecondsPerPoint, TimelineScale::maxSecondsPerPoint), 0};
}

TimelineScale currentScale(const std::optional<TimelineScale>& stored, double duration, double width) {
    if (!stored) return fittingScale(duration, width);
    TimelineScale s = *stored;
    // Duration and width may have changed since the scale was stored, so its origin is clamped on
    // each read; the stored zoom is kept.
    s.origin = s.clampedOrigin(s.origin, duration, width);
    return s;
}

double rulerStep(double secondsPerPoint) {
    // Steps a reader counts in: seconds, then minutes, then fractions of an hour.
    static constexpr double STEPS[] = {1, 2, 5, 10, 30, 60, 300, 600, 1200, 1800, 3600};
    // At 0.5 s per point a 30 s step spans only 60 points, so the 60 s step with its 120 points is
    // taken.
    for (double step : STEPS)
        if (step / secondsPerPoint >= 90) return step;
    return 3600;
}

QString rulerLabel(double seconds) {
    // 3725.9 s floors to 3725, which splits into 1 h, 62 % 60 = 2 min and 5 s: "01:02:05".
    const long long n = static_cast<long long>(std::floor(std::max(seconds, 0.0)));
    return QString::asprintf("%02lld:%02lld:%02lld", n / 3600, (n / 60) % 60, n % 60);
}

std::vector<RulerTick> rulerTicks(const TimelineScale& scale, double width) {
    std::vector<RulerTick> ticks;
    const double step = rulerStep(scale.secondsPerPoint);
    // The first step is rounded down, so ticks begin at or before the left edge: with origin 130
    // and a step of 60, k starts at 2 and the 120 s tick gets a negative x.
    const double end = scale.origin + scale.secondsPerPoint * width;
    // Counting steps rather than adding them keeps long timelines free of drift.
    for (long long k = static_cast<long long>(std::floor(scale.origin / step));; ++k) {
        const double t = step * static_cast<double>(k);
        if (t > end) break;
        ticks.push_back({(t - scale.origin) / scale.secondsPerPoint, rulerLabel(t)});
    }
    return ticks;
}

bool rulerLabelFits(double tick_x, double label_width, double width) {
    // With a 50-point label on a 500-point ruler, a tick at 448 still fits exactly (450 + 50); one
    // at 449 does not.
    const double left = tick_x + RULER_LABEL_INSET;
    return left >= 0 && left + label_width <= width;
}

bool rulerMarkerShown(double x, double width) {
    return x >= -200 && x <= width;
}
bool laneMarkerShown(double x, double width) {
    return x >= 0 && x <= width;
}

QRectF unsyncedPill(double x, double text_width, double width, double height) {
    const double w = text_width + 8;
    double left = x + 3;
    // On a 500-point ruler a 48-point pill for a line at 460 would end at 511, so it moves to 409
    // and ends 3 points before the line.
    if (x >= 0 && left + w > width) left = x - 3 - w >= 0 ? x - 3 - w : std::max(0.0, width - w);
    return {left, 2, w, height - 4};
}

bool blockVisible(const Block& block, const TimelineScale& scale, double width) {
    // Both comparisons include equality, so a block that only touches an edge of the view counts
    // as visible.
    return block.start + block.length >= scale.origin &&
           block.start <= scale.origin + scale.secondsPerPoint * width;
}

QRectF blockRect(const Block& block, const TimelineScale& scale, double lane_top, double lane_height) {
    const double x = (block.start - scale.origin) / scale.secondsPerPoint;
    const double w = std::max((block.start + block.length - scale.origin) / scale.secondsPerPoint - x, 2.0);
    return QRectF(x, lane_top + 6, w, lane_height - 12);
}

BlockStyle blockStyle(BlockStatus status, const std::optional<QColor>& check, bool is_recorder,
                      bool selected) {
    BlockStyle s;
    const QColor white = Qt::white;
    // The order sets the priority: an unmatched block stays red whatever its check says, and the
    // lane's kind matters only when neither applies.
    if (status == BlockStatus::unmatched)
        s.fill = Theme::faded(Theme::down, 0.35);
    else if (check)
        s.fill = Theme::faded(*check, 0.18);
    else
        s.fill = Theme::faded(white, is_recorder ? 0.1 : 0.07);

    s.outlineWidth = 1;
    // Selection replaces the outline alone, so the fill still shows the status. A check colour
    // comes before offline and weak, which means a checked offline block is not dashed.
    if (selected) {
        s.outline = white;
        s.outlineWidth = 1.5;
    } else if (status == BlockStatus::unmatched) {
        s.outline = Theme::down;
    } else if (check) {
        s.outline = Theme::faded(*check, 0.9);
    } else if (status == BlockStatus::offline) {
        s.outline = Theme::dim;
        s.dashed = true;
    } else if (status == BlockStatus::weak) {
        s.outline = Theme::faded(Theme::warn, 0.9);
    } else {
        s.outline = Theme::faded(white, 0.12);
        s.outlineWidth = 0.5;
    }
    return s;
}

std::optional<QPointF> nameAnchor(const QRectF& rect) {
    if (rect.width() <= 46) return std::nullopt;
    // The name sticks to the view's left edge when the block begins before it. A block from −100
    // to 40 gets no name, as 40 − 40 is not beyond 6; one ending at 50 gets it at x 6.
    const double x0 = std::max(rect.left(), 0.0);
    if (!(rect.right() - 40 > x0 + 6)) return std::nullopt;
    return QPointF(x0 + 6, rect.top() + 9);
}

std::vector<QRectF> peakBars(const Block& block, const QRectF& rect, const TimelineScale& scale, double width,
                             const std::vector<float>& peaks) {
    std::vector<QRectF> bars;
    if (peaks.empty()) return bars;
    const double middle = rect.center().y();
    const double half = rect.height() / 2;
    const double end = std::min(rect.right(), width);
    const auto count = static_cast<long long>(peaks.size());
    for (double x = std::max(rect.left(), 0.0); x < end; x += 2) {
        // Converts a view position to a time in the media file: for source 10, start 2, origin 0
        // and 0.05 s per point, x 100 is 5 s on the timeline and 13 s in the file, so entry 130.
        const double t = block.source + (scale.origin + scale.secondsPerPoint * x - block.start);
        const double index = std::trunc(t * 10);  // peaks hold 10 values per second
        // The range is tested while the index is still a double, so only a value that fits the
        // list is converted to an integer.
        if (!(index >= 0 && index < static_cast<double>(count))) continue;
        // A full peak stops 2 points short of the block's top and bottom, and silence still leaves
        // a bar 1 point high.
        const double a = std::max((half - 2) * peaks[static_cast<std::size_t>(index)], 0.5);
        bars.emplace_back(x, middle - a, 1, 2 * a);
    }
    return bars;
}

std::optional<TimelineScale> followPlayhead(const std::optional<TimelineScale>& stored, bool playing,
                                            double time, double duration, double width) {
    if (!playing || !stored) return std::nullopt;
    // The playhead is measured against the clamped scale, the one currentScale gives for this
    // duration and width, not the raw stored origin.
    const TimelineScale s = currentScale(stored, duration, width);
    const double x = (time - s.origin) / s.secondsPerPoint;
    if (!(x > width - 20 || x < 0)) return std::nullopt;
    // At 0.1 s per point and 1000 points, a playhead at 200 s moves the origin to 190. The outer
    // bound stops the view at the timeline's end, where the playhead may land further right than
    // one tenth.
    const double origin = std::min(std::max(time - 0.1 * width * s.secondsPerPoint, 0.0),
                                   std::max(duration - s.secondsPerPoint * width, 0.0));
    return TimelineScale{s.secondsPerPoint, origin};
}

}  // namespace corvane
