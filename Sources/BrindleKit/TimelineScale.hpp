#pragma once
// The horizontal geometry of the timeline: seconds to points and back, zoom and pan.

namespace brindlekit {

// Maps timeline seconds to horizontal points of the lane area. Pure arithmetic; a window keeps
// one of these while the user has zoomed (none means "fit the whole timeline to the width").
struct TimelineScale {
    // The zoom limits: a hundredth of a second per point shows single frames at any usual rate;
    // a minute per point fits a day-long timeline into a window.
    static constexpr double minSecondsPerPoint = 0.01;
    static constexpr double maxSecondsPerPoint = 60.0;

    double secondsPerPoint = 1.0;  // the zoom
    double origin = 0.0;           // the timeline second shown at x = 0

    TimelineScale() = default;
    explicit TimelineScale(double secondsPerPoint_) : secondsPerPoint(secondsPerPoint_) {}
    TimelineScale(double secondsPerPoint_, double origin_)
        : secondsPerPoint(secondsPerPoint_), origin(origin_) {}

    double x(double seconds) const { return (seconds - origin) / secondsPerPoint; }
    double seconds(double x) const { return origin + x * secondsPerPoint; }

    // `proposed` kept between 0 and the last origin that still fills the width with timeline.
    double clampedOrigin(double proposed, double duration, double width) const;
    // Moves the view by `dx` points (positive shows later seconds), kept inside the timeline.
    void pan(double dx, double duration, double width);
    // Divides the zoom by `factor` (above 1 zooms in) keeping the second under `x` in place.
    // The origin is not clamped: callers that need it inside the timeline use clampedOrigin.
    void zoom(double factor, double x);

    // The horizontal scroll bar's thumb, as fractions of the whole timeline.
    struct Thumb {
        double start = 0.0;   // 0 is the timeline's start
        double length = 1.0;  // at most 1, the whole bar

        Thumb() = default;
        Thumb(double start_, double length_) : start(start_), length(length_) {}
        Thumb(const TimelineScale& scale, double duration, double width);

        bool operator==(const Thumb&) const = default;
    };

    bool operator==(const TimelineScale&) const = default;
};

}  // namespace brindlekit
