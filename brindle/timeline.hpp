// Clips, placements and results: what every placement in the engine produces and consumes.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brindle/align.hpp"

namespace brindle::timeline {

// Lowest match confidence at which a clip counts as placed, by default.
inline constexpr double MIN_CONFIDENCE = 10.0;
// Seconds: the narrow search radius around a candidate position.
inline constexpr double NEAR_SEARCH = 1.0;

// One loaded media file and its sound. Clips of one run have distinct names and one rate.
struct Clip {
    std::string name;
    std::string path;
    std::vector<float> audio;  // mono, at sample_rate
    int sample_rate = 0;
    // Set when `audio` is a partial read: returns the whole recording's samples.
    std::function<std::vector<float>()> full;

    double duration() const {
        return sample_rate > 0 ? static_cast<double>(audio.size()) / sample_rate : 0.0;
    }
};

using ClipRef = std::shared_ptr<Clip>;

// A clip's place on the common timeline. `start` is where the clip sits when laid in one piece
// so that it is in sync at its middle (with segments: the first segment's offset).
struct Placement {
    ClipRef clip;
    double start = 0.0;
    double confidence = std::numeric_limits<double>::infinity();
    std::optional<std::string> anchor;
    double drift = 0.0;
    std::optional<std::vector<align::Segment>> segments;

    // Seconds the clip's ends are from sync when laid by its middle.
    double drift_error() const { return std::abs(drift * clip->duration()) / 2.0; }
    // Timeline position of the clip's first sample.
    double first_sample() const { return start - drift * clip->duration() / 2.0; }
};

struct Result {
    std::vector<Placement> placed;  // sorted by start
    std::vector<ClipRef> unmatched;
};

}  // namespace brindle::timeline
