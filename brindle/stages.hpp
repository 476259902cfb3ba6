// Staged placement: the clips of one set placed around the positions they already have. A few
// base recordings hold the set in place at their rough starts; one of them, the lead, is the recording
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

// Ratio by which the best contour candidate must beat the runner-up for the clip to be sure (not
// a confidence: the confidence scale's "sure" is timeline::MIN_CONFIDENCE).
inline constexpr double SURE_RATIO = 2.0;
// Seconds searched either side of a clip's rough position when nothing better is known.
inline constexpr double EAR_SEARCH_S = 5.0;
// Seconds either side of a clip's rough position within which its own place may lie: an editor
// may drop a clip tens of seconds off, where another stretch of the sound heard nearer the rough
// position is only like the clip's.
inline constexpr double ROUGH_REACH_S = 40.0;
// Threads of each worker pool of a run.
inline constexpr int WORKERS = 4;
// Contour, and ear, confidence that vouch for a spot predicted by the clock.
inline constexpr double CLOCK_CONTOUR = 5.0;
inline constexpr double CLOCK_EAR = 6.0;
// A moderate contour near the clock and a moderate ear that agree within AGREE_WITHIN_S seconds
// vouch together for the clock's spot.
inline constexpr double AGREE_CONTOUR = 4.0;
inline constexpr double AGREE_EAR = 4.5;
inline constexpr double AGREE_WITHIN_S = 0.1;
// Ear confidence that vouches for a contour spot whose contour alone reached the minimum.
inline constexpr double LONE_EAR = 7.0;
// Seconds searched around a contour place that a position chose among the places holding the
// whole clip: a contour place lies within a few frames, drift smears it by a tenth of a second.
inline constexpr double HELD_SEARCH_S = 0.25;
// Seconds beyond a spot's search where a clip that neither its clock nor a coarse search reaching
// the minimum placed is listened for as well: an editor may drop a clip tens of seconds off.
inline constexpr double BEYOND_S = 25.0;
// Ratio by which the first contour candidate must beat the second to stand out.
inline constexpr double STANDS_OUT = 1.5;
// A contour candidate scoring more than this share of the best is a place the sound alone cannot
// rule out: it is the share beyond which the best one stops being sure (1 / SURE_RATIO).
inline constexpr double RIVAL_SHARE = 1.0 / SURE_RATIO;
// Minutes agree when at least COHERENT_MINUTES, and at least COHERENT_FRACTION of those tried,
// were trusted, and their offsets spread over at most COHERENT_SPAN_S seconds.
inline constexpr int COHERENT_MINUTES = 8;
inline constexpr double COHERENT_FRACTION = 0.5;
inline constexpr double COHERENT_SPAN_S = 2.0;

// What a staged placement starts from, besides the clips. Every field has a default, so that a designated
// initialiser may leave any out (GCC 12 warns about a member without one).
struct Request {
    std::vector<std::string> base = {};  // the base recordings, laid at their rough starts
    Rough rough = {};                    // timeline seconds; every base recording needs one
    double min_confidence = timeline::MIN_CONFIDENCE;
    std::optional<Times> times = {};      // recording times; read from the media when absent
    std::optional<Devices> devices = {};  // recording devices; read from the media when absent
    // The lead: the base recording every other clip is heard against; when absent or not a base
    // recording, the longest of them (the first of equals).
    std::optional<std::string> lead = {};
    // Device → seconds from a recording time of that device to its start on the timeline,
    // relative to the lead's rough start.
    std::optional<Offsets> known_clocks = {};
    // Seconds the timeline's rough positions lie off their clips' own places, as the placements of
    // its other clips showed (rough_error): the clips heard here may be too few, or laid too
    // close, to show it.
    std::optional<double> known_reach = {};
};

// Places `clips` around their rough starts as `request` says. Throws when no clip is named in
// `request.base` or a base recording has no rough start; failures of the sound modules end the
// run once its workers have stopped. Nothing of the run is left running or calling back after
// it returns.
Result sync_stages(Live& live, const std::vector<ClipRef>& clips, const Request& request);

namespace detail {

// One place where a clip is to be heard.
struct Spot {
    double start_s = 0.0;     // expected start on the common timeline
    double drift = 0.0;       // expected drift against the lead
    double confidence = 0.0;  // of the contour candidate that gave the spot; 0.0 when none did
    double search_s = 0.0;    // searched either side of `start_s`
    bool clocked = false;     // predicted by the clip's recording time and its device's clock
    bool line = false;        // the clip is long enough for its drift to be measured
    bool stands_out = false;  // the contour candidate clearly beats the runner-up
    // Found by the ear, not on a coarse search's list at the minimum: `confidence` is the ear's,
    // and vouches for the place no more than the ear's search around where it listened.
    bool by_ear = false;
    // The clip's sound was heard well enough here and as well at another place: the sound alone
    // cannot choose, so this spot placed nothing.
    bool rivalled = false;
    bool operator==(const Spot&) const = default;
};

// Whether a clip is long enough for its drift to be measured (window × count, equality included).
bool measures_drift(const timeline::Clip& clip, const LiveConstants& constants);

// How far a timeline's rough positions lie off their clips' own places, as the clips placed surely
// (name, start) show against `rough`: twice the median distance, within ROUGH_REACH_S (distances
// spread evenly up to a bound have twice their median at that bound, and a clip or two laid far off
// does not move it); 0.0 when no sure clip has a rough position.
double rough_error(const Offsets& sure, const Rough& rough);

// Whether minute-by-minute parts agree well enough to place a clip piecewise.
bool minutes_vouch(const align::Segments& parts);

using timeline::Verdict;

// The state of one staged placement and the steps that share it.
class Run {
  public:
    Run(Live& live, Rough rough, double min_confidence)
        : live(live), rough(std::move(rough)), min_confidence(min_confidence) {}

    // Places `clips` as `request` says, at the rough starts and least confidence the run was
    // made with.
    Result sync(const std::vector<ClipRef>& clips, const Request& request);

    // The clip's contour candidates against the lead, best first.
    std::vector<align::Match> contour(const timeline::Clip& clip);
    // The absolute start that a contour candidate gives.
    double start_of(const align::Match& candidate) const { return origin + candidate.offset; }
    // Where to hear `clip`: clock spots first, then the contour's, then the rough position's,
    // searched `hint_search_s` either side.
    std::vector<Spot> plan(const timeline::Clip& clip, const OrderedMap<double>& clocks,
                           bool contour_only_spot = true, bool hint = true,
                           double hint_search_s = EAR_SEARCH_S) const;
    // Hears the clip at its spots, in order; its placement against the lead, or none when no spot
    // vouches for it. Changes only the clip's own spots.
    std::optional<Placement> listen(const ClipRef& clip);
    // What hearing a clip at one spot gave: its placement, when the spot vouched for a place that
    // stands; `unmatched` when no later spot may place it either.
    struct Heard {
        std::optional<Placement> placement = std::nullopt;
        bool unmatched = false;
    };
    // What listening has learnt of a clip's places from the spots heard so far.
    struct Learnt {
        // The start and confidence of the last clocked contour spot heard, for the agreement rule.
        std::optional<std::pair<double, double>> contour_near_clock;
        // A place found to hold more of the clip than a spot's.
        std::optional<align::Match> better;
        // Every place that holds the whole clip, when a spot of its sound alone found them all
        // (lines against the lead): a spot of a position then chooses among these alone.
        std::optional<std::vector<align::Match>> held;
        // Whether the spot that found them had a coarse confidence short of the minimum.
        bool held_unvouched = false;
    };
    // Hears the clip at `spot`, one step of `listen`, adding to what `learnt` holds.
    Heard hear_at(const ClipRef& clip, Spot& spot, Learnt& learnt);
    // The ear's line for the clip against the lead, searched `search` seconds either side of
    // `expected` (an offset from the origin) on the clock `drift` (none: its own), as the clip's
    // focused searches share them.
    std::optional<align::Match> listen_for(const ClipRef& clip, double expected, double search,
                                           std::optional<double> drift);
    // The clip heard on `line` (against the lead) and laid whole at the ear's place, or in parts
    // where its sound jumps (none when the jump cannot be pinned down).
    std::optional<Placement> laid(const ClipRef& clip, const align::Match& line, double confidence);
    // Weighs the place `here` (a line against the lead) where `spot` heard the clip against the
    // other places its sound may lie at: the contour candidates scoring more than RIVAL_SHARE of
    // the best, or every one of them when the contour is unsure (a like section of a song may
    // score best, its own place far behind; the weak ones heard only on their own lines), and, unless the
    // contour is sure, where the ear hears the clip near its rough position and, unless that is a copy of
    // the same sound, best within ROUGH_REACH_S of it, when the rough position lies beyond the ear's search
    // from `here` (a sound held more often than the contour keeps places for leaves its best place unsure,
    // with the others off its list). When another place holds more of the
    // clip than `here` and `here` does not hold all that it does, the verdict is `next` and `found.better` is
    // set to it; `listed_all` tells whether the places weighed were all those the contour heard well.
    Verdict judge(const ClipRef& clip, const Spot& spot, const align::Match& here, timeline::Weighed& found,
                  bool& listed_all);
    // The ear's best lines for the clip within [from, to] (offsets from the origin) on either side
    // of `place`, each at least half of SAME_PLACE_S from it, on the clock `drift`.
    std::vector<align::Match> heard_beside(const ClipRef& clip, double from, double to, double place,
                                           double drift);
    // The clip heard just beyond `spot`'s search either side of `here`, those places weighed
    // against `here` (`timeline::weigh_others`); where the ear's best on a side is a place holding
    // less of the clip, heard at the minimum, the lead beside that place is heard as well.
    timeline::Weighed beyond(const ClipRef& clip, const Spot& spot, const align::Match& here);
    // Where a search of the whole lead puts the clip when that is away from `here`, heard there by
    // the ear and weighed against `here` (`timeline::weigh_others`).
    timeline::Weighed in_whole_lead(const ClipRef& clip, const align::Match& here);
    // Seconds either side of `spot` within which its clip's own place may lie: its search, or for
    // a spot of a rough position, as far as the timeline's rough positions lie off.
    double reach_of(const Spot& spot) const;
    // The clip laid in its measured parts against the lead, starting where the first one puts it.
    Placement piecewise(const ClipRef& clip, double confidence, const align::Segments& parts) const;
    // Seconds either side of `spot`, a rough position, within which another place holding the clip
    // whole leaves the position unable to choose: the spot's search and as much again as the
    // timeline lays clips off, when every clip placed by listening lies within the search of its own
    // rough position; none when the timeline lays clips further off, or before the clips placed
    // show it.
    std::optional<double> rough_reach(const Spot& spot) const;

    Live& live;
    int workers = WORKERS;  // threads of each pool; benchmarks compare one against the default
    ClipRef lead;
    double origin = 0.0;
    Times times;
    Devices devices;
    Rough rough;
    double min_confidence;
    // Seconds the timeline's rough positions lie off their clips' own places, as the clips placed
    // surely by their contour show (rough_error); 0.0 until they are heard. Where none is sure, the
    // clips placed by listening show it once every clip is heard.
    double rough_off_s = 0.0;
    // The farthest any clip placed by listening lies from its rough position: how far the timeline
    // lays clips off their sound. Known once every clip has been heard.
    std::optional<double> laid_off;
    // How far off the rest of the timeline lays its clips (Request::known_reach).
    std::optional<double> known_reach;
    OrderedMap<std::vector<align::Match>> candidates;
    OrderedMap<std::vector<Spot>> spots;
};

}  // namespace detail
}  // namespace brindle::stages
