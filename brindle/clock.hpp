// Recording time and device of a media file, read from its container's metadata.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindle::clock {

// Seconds within which two clocks are taken to agree.
extern const double CLOCK_TOLERANCE;

// Recording time in seconds since the epoch, or nothing when the file does not say. Broadcast
// wave: origination date plus the time reference (samples since midnight), else the origination
// time. Other containers (QuickTime/MP4, MXF, Matroska): the creation time (MXF: its
// modification date), sharpened by the start timecode when that runs on the time of day (it lies
// within two minutes of the creation time, or of it less the clip's length). Times without a zone
// are taken as they stand, so one device's files share one clock; `clock_offsets` absorbs the
// difference between devices.
std::optional<double> recorded_at(const std::string& path);

// A non-empty device name, deterministic for a path: make and model from the container's tags
// (broadcast wave: the originator), else a stand-in from the path alone, "<folder>/<prefix>":
// the nearest folder that is not a camera-card folder (DCIM, PRIVATE, M4ROOT, CLIP, "100GOPRO",
// ...) and the letters the file name starts with (with the reel number in "A001C003" names), so
// CamA/PRIVATE/M4ROOT/CLIP/C0001.MP4 is "CamA/C". "unknown" for the empty path.
std::string device(const std::string& path);

// From known timeline starts of clips, their recording times and devices: per device, the
// offset from recording time to timeline start. Ordered by first appearance of each device.
// The offset is the median of (start - recorded time) over the device's clips with a known time
// (the upper middle value for an even count). A device whose offsets mostly disagree (fewer than
// half lie within CLOCK_TOLERANCE of the median) gets no entry: its clock cannot be told.
std::vector<std::pair<std::string, double>> clock_offsets(
    const std::vector<std::pair<std::string, double>>& starts,
    const std::map<std::string, std::optional<double>>& times,
    const std::map<std::string, std::string>& devices);

}  // namespace brindle::clock
