#pragma once
// Display texts of lengths, elapsed times, frame rates and media counts.

#include <QString>

#include "BrindleKit/Report.hpp"

namespace corvane {

// A timeline length: "N s" under a minute, "N min" under an hour, else "%dh%02d" (hours and
// minutes), rounded to whole seconds half away from zero. Not a number counts as 0; lengths are
// clamped to 10^9 s so that the conversion to whole numbers stays defined.
QString durationText(double seconds);
// A run's elapsed time: "N s" under a minute, else "M min S s" (no hour form).
QString elapsedText(double seconds);
// An "N/D" frame rate as a decimal with three digits ("24000/1001" → "23,976" in Portuguese);
// any text that is not exactly two numbers with a non-zero second is returned unchanged.
QString fpsText(const QString& fps);

// Distinct recording devices of the camera files (an empty device counts as one).
int cameraCount(const brindlekit::Inspection& inspection);
// Sound-only files.
int recorderCount(const brindlekit::Inspection& inspection);
// Files of any kind missing on disk.
int offlineCount(const brindlekit::Inspection& inspection);
// Files of any kind that are on disk but cannot be read (no regular file, no permission to read).
int unreadableCount(const brindlekit::Inspection& inspection);

}  // namespace corvane
