// The alignment core: where a clip's sound sits on a reference's time axis, how sure we are,
// and how fast the two clocks drift apart.
//
// Conventions every caller relies on:
// - Sound is mono float samples at `rate` (both sounds of one call share it); times are seconds.
// - `Match::offset` is the reference time of the clip's time zero; `offset_at(t)` = offset +
//   drift·t; drift is dimensionless, positive when the clip runs long.
// - Confidence is one scale for `track`, `align`, `contour_candidates` and `gcc_phat`: finite,
//   non-negative, higher is surer; about 6 means "clearly heard", 10 "sure", 4–5 still "agrees",
//   and a best/second ratio of 1.5–2 "stands out". It is the margin of the correlation peak over
//   the best other place searched, in standard deviations of the correlation away from the peak
//   (for contour candidates: over the best place not on the list; for `align`, further scaled
//   by 1 − 2·(runner-up place's score / best), so 0 once another place scores half as well);
//   unrelated sound scores about 0–2, a repeated passage scores low, and it is capped at 1000.
// - Every function may be called from several threads at once.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace brindle::align {

using Sound = std::span<const float>;

// Length of one drift-measuring window, and how many a clip needs before its drift is measured:
// drift is measured only on clips at least WINDOW × MIN_WINDOWS long.
extern const double WINDOW;
extern const int MIN_WINDOWS;
// Seconds of context kept around a search when the envelope is cut out of a long reference.
extern const double ENVELOPE_MARGIN;
// The most places `contour_candidates` lists: a list shorter than this holds every place the
// contour heard well.
extern const int CONTOUR_PLACES;
// Seconds of clip in each stretch that `heard_along` judges.
extern const double HEARD_STRETCH;

// A sound too long for one transform to correlate (beyond what an int indexes).
class SoundTooLong : public std::length_error {
  public:
    using std::length_error::length_error;
};

// FFTW could not plan a transform (it ran out of memory).
class FftError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Match {
    double offset = 0.0;
    double confidence = 0.0;
    double drift = 0.0;

    double offset_at(double clip_time) const { return offset + drift * clip_time; }
    bool operator==(const Match&) const = default;
};

// A stretch [start, end) of clip time laid on its own line: clip time t sits at
// offset + t·(1 + drift) on the reference's axis.
struct Segment {
    double start = 0.0;
    double end = 0.0;
    double offset = 0.0;
    double drift = 0.0;
    bool operator==(const Segment&) const = default;
};

// The parts of a clip measured minute by minute: never empty; `trusted` of `attempted` minutes
// agreed with the line. `jump_unlocated` tells that the clock jumped (samples were lost) at a
// place the sound does not pin down to within 10 ms: the parts then do not all hold, and the
// clip is better left unplaced than laid partly off.
struct Segments {
    std::vector<Segment> parts;
    int trusted = 0;
    int attempted = 0;
    bool jump_unlocated = false;
};

struct PhatResult {
    double offset = 0.0;  // seconds by which the clip window lags the reference window
    double confidence = 0.0;
    // How well the best other place searched (beyond the peak's own few milliseconds) lines up,
    // as a share of the peak's correlation: near 1 when the sound lines up as well there (a bed
    // that repeats), 0 when nowhere else does.
    double runner_up = 0.0;
};

// Searches `clip` on `reference` within ±`search_s` seconds of `expected_s` (the clip's time zero on
// the reference's axis), with an optional drift hint. Nothing when nothing is found.
std::optional<Match> track(Sound reference, Sound clip, int rate, double expected_s, double search_s,
                           std::optional<double> drift_hint = std::nullopt);

// Searches `clip` over the whole of `reference`.
Match align(Sound reference, Sound clip, int rate);

// Coarse candidates of `clip` against `lead` over the whole lead, best first.
std::vector<Match> contour_candidates(Sound lead, Sound clip, int rate);

// How much of the sound of each stretch of `clip` the reference explains where `line` lays it, per
// stretch in clip order (consecutive stretches of about HEARD_STRETCH seconds that cover the clip
// whole): from 0 (other sound, or laid beyond the reference) towards 1 (the very sound, through
// whatever microphone). Where a clip's sound recurs, comparing two places stretch by stretch
// tells a place that holds the whole clip from one that holds only part of it.
std::vector<double> heard_along(Sound reference, Sound clip, int rate, const Match& line);

// Measures `clip` minute by minute around the line of `match`.
Segments minute_segments(Sound lead, Sound clip, int rate, const Match& match);

// Generalised cross-correlation with phase transform of two short windows; the lag is limited
// to ±max_offset_s seconds. Copes with empty or short windows (confidence 0).
PhatResult gcc_phat(Sound reference, Sound clip, int rate, double max_offset_s);

// Tells the observer which clip the following measurements belong to, and where the reference
// starts on the timeline; `focus(std::nullopt)` ends it. Per calling thread.
void focus(std::optional<std::string> clip, double reference_start_s = 0.0);

// The low-rate envelope of a sound (used to warm the coarse search). Called on a run's lead before
// its searches: forms kept from earlier runs are dropped, and the lead's made afresh.
std::vector<float> envelope_of(Sound sound, int rate);

// One measurement, as the `measure` event carries it: `file` is the calling thread's focus;
// `at` the clip time measured (seconds), `position` where the search put that clip time on the
// timeline (the focus's reference start + reference time). Stages: "contour" (one per
// candidate), "near" (a `track`), "align" (an `align`), "minute" (a trusted minute of
// `minute_segments`). Nothing is reported while no focus is set.
struct Measurement {
    std::string file;
    std::string stage;
    double at = 0.0;
    double position = 0.0;
    double confidence = 0.0;
};

// When set, called with each measurement, possibly from worker threads. Set and clear it only
// while no search runs.
using Observer = std::function<void(const Measurement&)>;
void set_observer(Observer observer);

// When set, called with each stretch of a sound that the core has finished reading for now (a
// megabyte of a pass over a whole sound: a contour, a low-rate form, the fingerprint that
// recognises a reference; each stretch of a clip heard along a line), possibly from worker
// threads: a caller whose sound is mapped from a file may let those pages go, so that a pass holds
// little of a long sound at once. Only stretches of long sounds (some nine minutes and more at the
// analysis rate) are told: a short one is read whole again by the next search. A stretch may be
// read again later. The windows a search reads about one place are not told: it reads them over
// and over, and the caller lets them go when it is done with the clip. Set and clear it only while
// no search runs.
using ReadPast = std::function<void(Sound)>;
void set_read_past(ReadPast read_past);

}  // namespace brindle::align
