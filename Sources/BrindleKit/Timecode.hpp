#pragma once
// The position text of the transport and the playback scope.

#include <QString>

namespace brindlekit {

// Limits that keep every conversion to a whole number defined: positions beyond a billion
// seconds (some 31 years) are shown as that, and frame rates are held to a sane range.
inline constexpr double TIMECODE_MAX_SECONDS = 1e9;
inline constexpr double TIMECODE_MIN_FPS = 1.0;
inline constexpr double TIMECODE_MAX_FPS = 1e6;

// `seconds` of the timeline as "HH:MM:SS:FF": real seconds and the frame within that second at
// `fps` (no drop-frame counting, hours not wrapped at 24). Defined for every input: NaN and
// negative positions are 0, +inf and huge ones 1e9 s; a rate below 1 (or NaN) counts as 1.
QString timecode(double seconds, double fps);

}  // namespace brindlekit
