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
    // Its sound ends before its header says (a recorder whose power failed): what was recorded
    // after the end was lost, not left unrecorded.
    bool cut_short = false;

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

// ---- A clip's sound heard at several places ----------------------------------------------------

// A place holds a stretch of a clip as another does when it explains at least this share of what
// the other explains of the stretch's sound...
inline constexpr double HELD_SHARE = 0.5;
// ...and leaves at most this share of its sound more unexplained: a stretch whose speech (a slate,
// a line) is missing under the same music loses a good part of its sound, which a place that
// holds it through other noise does not. A stretch heard better than 1 − HEARD_DROP is held to
// what it leaves unheard there instead (stretch_noise).
inline constexpr double HEARD_DROP = 0.2;
// A stretch of a clip whose sound a place explains less than this share of carries nothing heard
// there (unrelated sound explains about 1/30 of a stretch of some thirty frames).
inline constexpr double HEARD_LEAST = 0.1;

// The share of a clip's sound by which two hearings of one sound differ at most on average over
// its stretches, beyond their scatter: a click or a loop repeated bit for bit is heard alike to a
// few hundredths under the recorder's own noise at each place, while a layer of the clip's own (a
// vocal, a lead line, a slate) missing at a place costs it 0.07 and more. A clip heard cleaner
// than 1 − HEARD_NOISE is held to what it leaves unheard on average instead.
inline constexpr double HEARD_NOISE = 0.06;

// The share of a stretch's sound by which a hearing of the same sound elsewhere may fall short of
// one that explains `heard` of it: what the best hearing leaves unexplained (the clip's own noise
// and the recorder's), up to HEARD_DROP. Two hearings of one sound differ by a small part of what
// both leave unheard (the same clip, the same music; only the recorder's noise at each place is
// new), so a clip heard at 0.97 tells a missing vocal layer (0.04 of its sound) from a repeat,
// while one heard at 0.89 cannot.
double stretch_noise(double heard);

// Seconds either side of a place chosen by the sound alone within which repeats of the clip are
// listened for beyond the coarse list: a few bars of a click track or a loop...
inline constexpr double REPEAT_BESIDE = 5.0;
// ...or, where the coarse search hardly tells the clip's place from others, a looped stretch of a
// song played again bar for bar (some 8 to 12 seconds), the clip wholly inside each copy.
inline constexpr double REPEAT_LOOPED = 15.0;

// Seconds: places of a clip closer than this are one (coarse places are told apart at this
// distance; a coarse place and the ear's of it lie closer).
inline constexpr double SAME_PLACE_S = 0.5;

// Whether a place whose stretches of a clip are heard as `there` (align::heard_along) holds the
// whole clip as a place heard as `here` does: at least one stretch is heard `here` (HEARD_LEAST),
// every stretch heard `here` is heard `there` at least HELD_SHARE as well and at most its
// stretch_noise less, and over those stretches `there` loses on average at most HEARD_NOISE of
// the sound, or what `here` leaves unheard on average when that is less, plus twice the standard
// error of that mean. Stretches missing `there` are not heard.
bool holds_whole(const std::vector<double>& here, const std::vector<double>& there);

// Which of `count` stretches of a clip `clip_s` seconds long (as align::heard_along cuts it) `line`
// lays wholly within a recording `reference_s` seconds long, in clip order.
std::vector<bool> stretches_within(double reference_s, double clip_s, const align::Match& line,
                                   std::size_t count);

// What a placement makes of a place where it heard a clip, weighed against the other places the
// clip's sound may lie at.
enum class Verdict {
    take,       // the place stands: no other place holds the whole clip, or the position that
                // was searched around chose it among those that do
    next,       // not this place: another holds more of the clip, or the sound alone cannot
                // choose among the places that hold it whole
    unmatched,  // the position cannot choose: another place that holds the whole clip lies
                // within the reach of its search
};

// Whether a coarse search's list (best first) holds every place it heard at more than `share` of
// its best: the list is shorter than it can be, or its last place scores that share or less (a
// place off the list scores no more than the last one on it).
bool lists_all(const std::vector<align::Match>& coarse, int most, double share);

struct Weighed {
    std::optional<align::Match> better;  // a place holding more of the clip than `here`
    std::vector<align::Match> repeats;   // the other places holding the whole clip as `here` does
};

// Weighs `here`, where `clip` was heard on `reference` (a line against the reference's first
// sample), against `places` (lines of other places its sound may lie at, as a coarse search
// lists them; those closer to `here` than coarse places are told apart are `here` itself). When
// another place holds more of the clip than `here` and `here` does not hold all that it does, the
// verdict is `next` and `found.better` is set to the one holding most; `found.repeats` gets the
// other places that hold the whole clip. Otherwise, with no other place holding the whole clip,
// `take`. Otherwise, without a position (`width` 0), `next`; with a position searched `width`
// seconds wide around `here`, `unmatched` when another place holding the whole clip lies within
// `width` of `here`: one of `places`, or one that `search` (expected offset and radius, the
// caller's ear) finds either side. Else `take`. A place among the first `searched` of `places`
// is also heard where `search` finds the clip near it (the others, a coarse search's weak places,
// only on their own lines), and without a position a place beside `here` found by `search` within
// `beside` seconds (REPEAT_BESIDE) is a repeat too: a coarse list crowded by a click track or a
// loop names places a beat off its bars.
Verdict weigh_place(Live& live, align::Sound reference, const Clip& clip, const align::Match& here,
                    const std::vector<align::Match>& places, std::size_t searched, double width,
                    Weighed& found,
                    const std::function<std::optional<align::Match>(double expected, double search)>& search,
                    double beside = REPEAT_BESIDE);

// `places` (lines against `reference`) weighed against `here` as `weigh_place` weighs them, each
// on its own line: the first that holds more of `clip` than `here` does is `better`; without one,
// those that hold the whole clip as `here` does are `repeats`.
Weighed weigh_others(Live& live, align::Sound reference, const Clip& clip, const align::Match& here,
                     const std::vector<align::Match>& places);

// A place either side of `here` (a line against `reference`), from REPEAT_NEAREST to `within` seconds
// away, that holds the whole clip as `here` does, where `search` (expected offset and radius, the
// caller's ear) finds the clip on either side; none when neither side holds one. The search
// `weigh_place` makes for repeats off a coarse list.
std::optional<align::Match> repeated_beside(
    Live& live, align::Sound reference, const Clip& clip, const align::Match& here, double within,
    const std::function<std::optional<align::Match>(double expected, double search)>& search);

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
// the one its recording time points at, or stays unplaced. A clip whose sound is heard in a file
// of that device that stays unplaced, with no clock to lay it, may be of that file's take, and
// stays unplaced too, unless its place holds more of it than that file does (its slate). A file
// of that device named in a series of its own (a boom's B001.WAV beside T001.WAV) that the
// reference hears over all of it that lies within the reference is placed like any clip. A
// device records on one clock: where most of a device's placed clips agree on it, a clip laid
// elsewhere stays unplaced. The result is shifted so that its earliest clip starts at 0.0;
// `origin` moves only the positions given to the progress focus. Throws PlacementError
// "reference clip not found: <name>" when no clip has the reference's name. Runs on the calling
// thread.
Result build_timeline(Live& live, const std::vector<ClipRef>& clips,
                      const std::optional<std::string>& reference = std::nullopt,
                      double min_confidence = MIN_CONFIDENCE, double origin = 0.0);

// Seconds searched either side of where recording times put a clip: the clocks of one shoot's
// devices, set by hand, agree within a few seconds.
inline constexpr double CLOCK_SEARCH = 5.0;

// Places the clips of `result.unmatched` (a result of build_timeline) by their recording times, as
// a rough position places the clips of a timeline: where the sound alone cannot tell apart the
// places a clip is heard at, the clock chooses among them. A clip with a recording time is searched
// on the reference (the placement without an anchor, when it has a recording time too) within
// CLOCK_SEARCH of where the two times put it, and on every other file of the reference's device
// that lies where its own recording time puts it and reaches that place (another take); it is
// placed on the one that hears it best when heard at `min_confidence` at a place that holds the
// whole clip, with no other such place within the search's width and its sound keeping to one
// line from head to tail. The result is sorted and starts at 0.0 again.
Result place_by_clock(Live& live, Result result, double min_confidence = MIN_CONFIDENCE);

// Seconds: channel files of one take differ this little in length (a recorder writes them
// together); files of one device this alike, laid this close, were recorded together.
inline constexpr double SAME_LENGTH = 0.05;

// Every placement of `result` that lies over another of its own device (`Live::device`) by more
// than DEVICE_OVERLAP moved to `unmatched`: a recorder or a camera records one file at a time, so
// a file laid over another of its device was laid by a sound it shares with another take. Of two
// such files, the one placed with the higher confidence stays (a reference, laid by the caller,
// always does; the earlier in the list of equals). Files recorded together stay together: channel
// files of one take (of one length, laid at one place), files whose recording times overlap
// (two units of one model), and files named in series of their own (T001.WAV beside a boom's
// B001.WAV: two units of one model). A file laid against a dropped one is dropped with it. Keeps
// the order of both lists; the dropped follow the unmatched.
Result keep_devices_apart(Live& live, Result result);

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
