#include "BrindleKit/TimelineScale.hpp"

#include <algorithm>
#include <cmath>

namespace brindlekit {

double TimelineScale::clampedOrigin(double proposed, double duration, double width) const {
    const double last = std::max(duration - width * secondsPerPoint, 0.0);
    if (proposed > last) return last;
    if (proposed >= 0.0) return proposed;
    return 0.0;  // below the start, and a NaN proposal too
}

void TimelineScale::pan(double dx, double duration, double width) {
    origin = clampedOrigin(origin + dx * secondsPerPoint, duration, width);
}

void TimelineScale::zoom(double factor, double x) {
    const double anchor = origin + x * secondsPerPoint;
    const double proposed = secondsPerPoint / factor;
    if (std::isnan(proposed)) {
        secondsPerPoint = minSecondsPerPoint;
    } else {
        // A factor of 0 divides to infinity and lands on the widest zoom.
        secondsPerPoint = std::clamp(proposed, minSecondsPerPoint, maxSecondsPerPoint);
    }
    origin = anchor - x * secondsPerPoint;
}

TimelineScale::Thumb::Thumb(const TimelineScale& scale, double duration, double width) {
    // A timeline of a second or less is measured against one second, so a bar always exists.
    const double total = duration > 1.0 ? duration : 1.0;
    length = std::min(scale.secondsPerPoint * width / total, 1.0);
    start = std::min(std::max(scale.origin / total, 0.0), 1.0 - length);
}

}  // namespace brindlekit
