// Clips, placements and results: what every placement in the engine produces and consumes.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brindle/align.hpp"
#include "brindle/audio.hpp"
#include "brindle/live.hpp"

namespace brindle::timeline {

// Clips that cannot be placed: none given, or the reference is not among them.
class PlacementError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Lowest match confidence at which a clip counts as placed, by default.
inline constexpr double MIN_CONFIDENCE = 10.0;
// Seconds: the narrow search radius around a candidate position.
inline constexpr double NEAR_SEARCH = 1.0;
// Seconds two placed files of one device may overlap: a device records one file at a time, so
// files it recorded back to back abut, within what a placement may be off.
inline constexpr double DEVICE_OVERLAP = 1.0;

// One loaded media file and its sound. Clips of one run have distinct names and one rate.
struct Clip {
    std::string name;
    std::string path;
    audio::SoundBuffer audio;  // mono, at sample_rate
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
    // The unmatched clips whose sound was heard well enough at a place and as well at another,
    // which the sound alone could not choose between, by name in clip order.
    std::vector<std::string> repeated = {};
};

// Rough start of clips on a timeline, seconds, by clip name.
using Rough = std::map<std::string, double>;
// Recording time (seconds, or none) and recording device, by clip name.
using Times = std::map<std::string, std::optional<double>>;
using Devices = std::map<std::string, std::string>;
// Clock offsets by device, in the order the devices were learnt.
using Offsets = std::vector<std::pair<std::string, double>>;

// A clip laid at `start` by the caller: sure, heard against no other clip, without drift.
Placement laid_at(const ClipRef& clip, double start);
// A clip asked for by its rough position has none.
class RoughError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

// The rough start of the clip `name`; throws RoughError "no rough position for <name>" when it
// has none.
double rough_of(const Rough& rough, const std::string& name);

// Places `clips` against each other over their whole length. The reference is the clip named
// `reference`, else the longest (the first of equals); every other clip is aligned against the
// clips placed before it, pass after pass, until a pass places nothing more. A file is never laid over
// another file of its own device (`Live::device`). Another file of the reference's own device
// whose sound the reference holds (a song played back take after take, one file per take) is laid
// by its recording time on that device's clock, and a clip heard at several such takes goes to
// the one its recording time points at, or stays unplaced. The result is
// shifted so that its earliest clip starts at 0.0; `origin` moves only the positions given to the
// progress focus. Throws PlacementError "reference clip not found: <name>" when no clip
// has the reference's name. Runs on the calling thread.
Result build_timeline(Live& live, const std::vector<ClipRef>& clips,
                      const std::optional<std::string>& reference = std::nullopt,
                      double min_confidence = MIN_CONFIDENCE, double origin = 0.0);

inline Result build_timeline(const std::vector<ClipRef>& clips,
                             const std::optional<std::string>& reference = std::nullopt,
                             double min_confidence = MIN_CONFIDENCE, double origin = 0.0) {
    return build_timeline(real_live(), clips, reference, min_confidence, origin);
}

// Places clips that have rough positions by searching their sound near those positions (first
// within NEAR_SEARCH, then within `search` seconds), against the named references (all of them
// anchors laid at their rough positions; absent: the longest clip alone). Clips the near search
// misses are aligned over their whole length against the longest reference and by their devices'
// clocks, and searched near those positions again. Positions stay on the rough timeline. Replaces
// the `audio` of clips that offer `full` when they need a whole-length alignment.
Result refine_timeline(Live& live, const std::vector<ClipRef>& clips, const Rough& rough,
                       const std::optional<std::vector<std::string>>& reference = std::nullopt,
                       double search = 5.0, double min_confidence = MIN_CONFIDENCE);

inline Result refine_timeline(const std::vector<ClipRef>& clips, const Rough& rough,
                              const std::optional<std::vector<std::string>>& reference = std::nullopt,
                              double search = 5.0, double min_confidence = MIN_CONFIDENCE) {
    return refine_timeline(real_live(), clips, rough, reference, search, min_confidence);
}

}  // namespace brindle::timeline
