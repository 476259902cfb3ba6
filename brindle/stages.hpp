// Staged placement: the clips of one set placed around the positions they already have. A few
// base recordings anchor the set at their rough starts; one of them, the lead, is the recording
// against which every other clip is heard. Every other clip goes through a coarse contour search
// against the lead, the clocks of the devices learnt from the sure clips, a plan of spots to
// listen at, and listening; clips rejected there get one retry from clock offsets learnt late.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brindle/align.hpp"
#include "brindle/live.hpp"
#include "brindle/ordered.hpp"
#include "brindle/timeline.hpp"

namespace brindle::stages {

// A measurement that gave nothing to place a clip by.
class MeasureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using timeline::ClipRef;
using timeline::Devices;
using timeline::Offsets;
using timeline::Placement;
using timeline::Result;
using timeline::Rough;
using timeline::Times;

// Ratio by which the best contour candidate must beat the runner-up for the clip to be sure.
inline constexpr double SURE = 2.0;
// Seconds searched either side of a clip's rough position when nothing better is known.
inline constexpr double EAR_SEARCH = 5.0;
// Threads of each worker pool of a run.
inline constexpr int WORKERS = 4;
// Contour, and ear, confidence that vouch for a spot predicted by the clock.
inline constexpr double CLOCK_CONTOUR = 5.0;
inline constexpr double CLOCK_EAR = 6.0;
// A moderate contour near the clock and a moderate ear that agree within AGREE_WITHIN seconds
// vouch together for the clock's spot.
inline constexpr double AGREE_CONTOUR = 4.0;
inline constexpr double AGREE_EAR = 4.5;
inline constexpr double AGREE_WITHIN = 0.1;
// Ear confidence that vouches for a contour spot whose contour alone reached the minimum.
inline constexpr double LONE_EAR = 7.0;
// Ratio by which the first contour candidate must beat the second to stand out.
inline constexpr double STANDS_OUT = 1.5;
// Minutes agree when at least COHERENT_MINUTES, and at least COHERENT_FRACTION of those tried,
// were trusted, and their offsets spread over at most COHERENT_SPAN seconds.
inline constexpr int COHERENT_MINUTES = 8;
inline constexpr double COHERENT_FRACTION = 0.5;
inline constexpr double COHERENT_SPAN = 2.0;

// Places `clips` around their rough starts. The clips named in `base` are anchors laid at their
// rough starts; the lead is the anchor named `lead`, else the longest anchor (the first of
// equals). `times` and `devices` are read from the media when absent. `known_clocks` are offsets
// from recording time to start relative to the lead's rough start. Throws when no clip is named
// in `base` or an anchor has no rough start; failures of the sound modules end the run once its
// workers have stopped. Nothing of the run is left running or calling back after it returns.
Result sync_stages(Live& live, const std::vector<ClipRef>& clips, const std::vector<std::string>& base,
                   const Rough& rough, double min_confidence = timeline::MIN_CONFIDENCE,
                   const std::optional<Times>& times = std::nullopt,
                   const std::optional<Devices>& devices = std::nullopt,
                   const std::optional<std::string>& lead = std::nullopt,
                   const std::optional<Offsets>& known_clocks = std::nullopt);

inline Result sync_stages(const std::vector<ClipRef>& clips, const std::vector<std::string>& base,
                          const Rough& rough, double min_confidence = timeline::MIN_CONFIDENCE,
                          const std::optional<Times>& times = std::nullopt,
                          const std::optional<Devices>& devices = std::nullopt,
                          const std::optional<std::string>& lead = std::nullopt,
                          const std::optional<Offsets>& known_clocks = std::nullopt) {
    return sync_stages(real_live(), clips, base, rough, min_confidence, times, devices, lead, known_clocks);
}

namespace detail {

// One place where a clip is to be heard.
struct Spot {
    double start = 0.0;       // expected start on the common timeline, seconds
    double drift = 0.0;       // expected drift against the lead
    double confidence = 0.0;  // of the contour candidate that gave the spot; 0.0 when none did
    double search = 0.0;      // seconds searched either side of `start`
    bool clocked = false;     // predicted by the clip's recording time and its device's clock
    bool line = false;        // the clip is long enough for its drift to be measured
    bool stands_out = false;  // the contour candidate clearly beats the runner-up
    bool operator==(const Spot&) const = default;
};

// Whether a clip is long enough for its drift to be measured (window × count, equality included).
bool measures_drift(const timeline::Clip& clip, const LiveConstants& constants);

// Whether minute-by-minute parts agree well enough to place a clip piecewise.
bool minutes_vouch(const align::Segments& parts);

// The state of one staged placement and the steps that share it.
class Run {
  public:
    Run(Live& live, Rough rough, double min_confidence)
        : live(live), rough(std::move(rough)), min_confidence(min_confidence) {}

    Result sync(const std::vector<ClipRef>& clips, const std::vector<std::string>& base,
                const std::optional<Times>& given_times, const std::optional<Devices>& given_devices,
                const std::optional<std::string>& lead_name, const std::optional<Offsets>& known_clocks);

    // The clip's contour candidates against the lead, best first.
    std::vector<align::Match> contour(const timeline::Clip& clip);
    // The absolute start that a contour candidate gives.
    double start_of(const align::Match& candidate) const { return origin + candidate.offset; }
    // Where to hear `clip`: clock spots first, then the contour's, then the rough position's.
    std::vector<Spot> plan(const timeline::Clip& clip, const OrderedMap<double>& clocks,
                           bool contour_only_spot = true, bool hint = true) const;
    // Hears the clip at its spots, in order; its placement against the lead, or none when no spot
    // vouches for it. Changes only the clip's own spots.
    std::optional<Placement> listen(const ClipRef& clip);

    Live& live;
    int workers = WORKERS;  // threads of each pool; benchmarks compare one against the default
    ClipRef lead;
    double origin = 0.0;
    Times times;
    Devices devices;
    Rough rough;
    double min_confidence;
    OrderedMap<std::vector<align::Match>> candidates;
    OrderedMap<std::vector<Spot>> spots;
};

}  // namespace detail
}  // namespace brindle::stages
