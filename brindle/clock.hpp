// Recording time and device of a media file, read from its container's metadata.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindle::clock {

// Seconds within which two clocks are taken to agree.
extern const double CLOCK_TOLERANCE;

// Recording time in seconds since the epoch, or nothing when the file does not say.
std::optional<double> recorded_at(const std::string& path);

// A non-empty device name (make and model, or a stand-in derived from the file).
std::string device(const std::string& path);

// From known timeline starts of clips, their recording times and devices: per device, the
// offset from recording time to timeline start. Ordered by first appearance of each device.
std::vector<std::pair<std::string, double>> clock_offsets(
    const std::vector<std::pair<std::string, double>>& starts,
    const std::map<std::string, std::optional<double>>& times,
    const std::map<std::string, std::string>& devices);

}  // namespace brindle::clock
