/*
 * Splits a clamped position into whole seconds and a remainder, and turns the remainder into a
 * frame number.
 */
#include "BrindleKit/Timecode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brindlekit {

QString timecode(double seconds, double fps) {
    const double t = seconds >= 0.0 ? std::min(seconds, TIMECODE_MAX_SECONDS) : 0.0;
    const double rate = fps >= TIMECODE_MIN_FPS ? std::min(fps, TIMECODE_MAX_FPS) : TIMECODE_MIN_FPS;
    const auto whole = static_cast<std::int64_t>(t);
    // At 23.976 the frame runs 0…23 and at 29.97 0…29: never past the rounded rate.
    const auto lastFrame = static_cast<std::int64_t>(std::round(rate)) - 1;
    // The cap matters for rates that round down: at 24.4 fps, 0.99 s into a second gives
    // floor(24.156) = 24, which is held to 23.
    const auto frame =
        std::min(static_cast<std::int64_t>(std::floor(rate * (t - static_cast<double>(whole)))), lastFrame);
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                             static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60),
                             static_cast<long long>(frame));
}

}  // namespace brindlekit
