// The sync check's windows: which short stretches of a clip's sound it measures, which stretches
// of a file it therefore reads, and how far each window lies from where the timeline puts it.
// Times are seconds as doubles; sound is mono at RATE on the file's own time axis (index k is
// k / RATE seconds into the file). Pure functions, safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brindle/align.hpp"
#include "brindle/audio.hpp"

namespace brindle::windows {

// Samples per second of every sound the check reads.
inline constexpr int RATE = 16000;
// Longest window, seconds.
inline constexpr double WINDOW_S = 8.0;
// Distance between successive window starts along a piece: one window a minute.
inline constexpr double STEP_S = 60.0;
// How far the reference's sound reaches beyond a window on each side: the largest error the
// check can measure.
inline constexpr double MARGIN_S = 0.5;
// A window counts only when its match is more confident than this: "clearly heard" on the
// alignment core's scale. The check's own threshold, not timeline::MIN_CONFIDENCE.
inline constexpr double MIN_CONFIDENCE = 6.0;
// How far either side of its timeline place a window's sound is looked for before it is
// measured there: beyond a bar of a slow click track and a loop of a few bars, so that a window
// whose sound lines up as well a bar or a loop away is seen to be ambiguous, and a clip a few
// seconds off is found where it is.
inline constexpr double REACH_S = 10.0;
// Samples per second of that wider look: a fraction of the cost of RATE, and enough for speech
// and beats to stand out or tie.
inline constexpr int REACH_RATE = 2000;
// A window's sound stands out at the place it lines up best only while no other place of the
// reach lines up this well, as a share of that place's correlation: the share of a runner-up at
// which the alignment core stops calling a best place sure. A bed that repeats lines up nearly
// as well a bar away; echoes and the other beats of a bar stay well under it.
inline constexpr double RUNNER_UP_SHARE = 0.5;
// How far beyond a window the reference is read on each side: the reach, and the margin of the
// measurement at the far end of it.
inline constexpr double READ_AROUND_S = REACH_S + MARGIN_S;

// A piece of a media file on a sound track: its timeline position, where it begins in the
// media, and its length.
struct SoundPiece {
    double timeline_s = 0.0;
    double source_s = 0.0;
    double length_s = 0.0;
    auto operator<=>(const SoundPiece&) const = default;
};

// One laid piece counts once, however many tracks carry it (the channels of one recording).
using SoundPieces = std::set<SoundPiece>;

// A stretch of a clip's sound to measure: its start `clip_s` in the clip file's time, its length,
// and `reference_s`, the reference file's time at which the timeline puts clip time `clip_s`.
struct Window {
    double clip_s = 0.0;
    double length_s = 0.0;
    double reference_s = 0.0;
    bool operator==(const Window&) const = default;
};

// A stretch of a file's own time: (start, length).
using Range = std::pair<double, double>;

// The sound pieces of one media among its pieces on the timeline's tracks: any records with
// `kind` ("audio" on a sound track), `start` (timeline seconds), `source` and `length`.
template <class Pieces>
SoundPieces sound_pieces(const Pieces& pieces) {
    SoundPieces sound;
    for (const auto& piece : pieces)
        if (piece.kind == "audio") sound.insert({piece.start, piece.source, piece.length});
    return sound;
}

// The piece map: each media name with its sound pieces, from (name, pieces) pairs in the order
// the names were met; a name with no piece on a sound track is left out.
template <class NamedPieces>
std::vector<std::pair<std::string, SoundPieces>> sound_piece_map(const NamedPieces& named) {
    std::vector<std::pair<std::string, SoundPieces>> map;
    for (const auto& [name, pieces] : named) {
        SoundPieces sound = sound_pieces(pieces);
        if (!sound.empty()) map.emplace_back(name, std::move(sound));
    }
    return map;
}

// The window plan of one clip, pieces in ascending order: each piece longer than WINDOW_S + 0.2 s
// gets WINDOW_S-second windows 0.1 s after its start and then every STEP_S seconds, plus, when longer
// than STEP_S, one ending 0.1 s before its end (always last); a shorter piece gets one window from
// its start to 0.2 s before its end, none when that is 0.5 s or less. `ref_zero` is the timeline
// time of the reference file's time zero.
std::vector<Window> measurements(std::vector<SoundPiece> pieces, double ref_zero);
inline std::vector<Window> measurements(const SoundPieces& pieces, double ref_zero) {
    return measurements(std::vector<SoundPiece>(pieces.begin(), pieces.end()), ref_zero);
}

// Clips every range at time 0, drops the empty ones, and joins ranges that overlap or lie at
// most `gap` seconds apart; returns them sorted by start.
std::vector<Range> merge(std::span<const Range> ranges, double gap = 1.0);

// The offset search: where `clip` lines up in `reference` (seconds from its start, 0 to
// `max_offset`) and how sure that is.
using GccPhat =
    std::function<align::PhatResult(align::Sound reference, align::Sound clip, int rate, double max_offset)>;

// A file's sound at RATE on its own time axis, of which only some stretches may be held: a whole
// file's sound, or the stretches `audio::windowed_stretches` read (silence between them). It
// borrows what it shows, so the sound it was made from must outlive it.
class FileSound {
  public:
    FileSound(align::Sound whole);
    FileSound(const std::vector<float>& whole) : FileSound(align::Sound(whole)) {}
    FileSound(const audio::Stretches& read);
    // Either would show freed memory.
    FileSound(std::vector<float>&&) = delete;
    FileSound(audio::Stretches&&) = delete;

    // Samples from time zero up to the end of the last stretch held.
    std::int64_t size() const { return size_; }
    // Samples [from, from + count) of the axis, silence where nothing is held: a view of the held
    // sound when one stretch holds them all, else a copy made in `scratch`.
    align::Sound samples(std::int64_t from, std::int64_t count, std::vector<float>& scratch) const;

  private:
    struct Part {
        std::int64_t first = 0;
        align::Sound samples;
    };
    std::vector<Part> parts_;  // sorted by `first`, apart from each other
    std::int64_t size_ = 0;
};

// Residuals in milliseconds, in plan order, of the windows with a clear match: the reference file
// time where a window's sound is found minus where the timeline puts it (positive: found later).
// A window's sound is first looked for at REACH_RATE within REACH_S of its timeline place (as far
// as `R` goes); the match is clear only when that place stands out from every other place of the
// reach (more confident than MIN_CONFIDENCE, and no other place lining up RUNNER_UP_SHARE as
// well), and is then measured at RATE within MARGIN_S of it: at the timeline place when it lies
// that near, so that a window in sync measures as it always has. A window whose sound lines up as
// well elsewhere in the reach (a repeating bed) is no clear match; one whose sound lies seconds
// away is measured there. Windows whose reference stretch (MARGIN_S either side) falls outside
// `R` (before its start or past its size) are skipped. `R` and `A` are the reference's and the
// clip's sound at RATE. Failures of `gcc_phat` pass through.
std::vector<double> residuals(const FileSound& R, const FileSound& A, std::span<const Window> plan,
                              const GccPhat& gcc_phat = align::gcc_phat);
// The same over the window plan of `pieces` (see `measurements`).
inline std::vector<double> residuals(const FileSound& R, const FileSound& A, double ref_zero,
                                     const SoundPieces& pieces, const GccPhat& gcc_phat = align::gcc_phat) {
    return residuals(R, A, measurements(pieces, ref_zero), gcc_phat);
}

}  // namespace brindle::windows
