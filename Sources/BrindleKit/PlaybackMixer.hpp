#pragma once
// The playback plan (each media file's pieces on the timeline) and the mixer that sums the files
// at 48 kHz stereo float.

#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "BrindleKit/AudioDecoder.hpp"

namespace brindlekit {

// A piece of one file: `length` frames of its sound from frame `from` play at timeline frame `at`.
// All in frames at PLAYBACK_RATE.
struct PlacedPiece {
    int64_t at = 0;
    int64_t from = 0;
    int64_t length = 0;

    bool operator==(const PlacedPiece&) const = default;
};

// One file's pieces, sorted by `at` and never overlapping.
struct PlaybackTrack {
    int32_t id = 0;
    QString file;  // the media file name, as the segments name it
    QString path;
    SourceInfo source;
    std::vector<PlacedPiece> pieces;

    bool operator==(const PlaybackTrack&) const = default;
};

// What plays: one track per media file that could be opened; `table` maps each file name to its
// track id. Immutable once built, so the audio thread can hold it while the GUI builds the next.
struct PlaybackPlan {
    std::vector<PlaybackTrack> tracks;
    std::map<QString, int32_t> table;
    int64_t end_frames = 0;  // where the last piece ends

    bool operator==(const PlaybackPlan&) const = default;
};

// Gain per track id: max(1/√n, 0.25) for the n audible files, 0 for the others, so that a few
// files together stay near full scale and many never fade to nothing.
std::map<int32_t, float> playbackMix(const std::map<QString, int32_t>& table, const QSet<QString>& audible);

// Places one file's pieces: sorted by start; a piece overlapping the one before loses its
// overlapped head (each sound plays at its own time, never late); an exact repeat plays once;
// a piece starting before 0 loses the part before 0.
std::vector<PlacedPiece> placePieces(std::vector<PlacedPiece> pieces);

// Sums the plan's tracks from their sources. One thread renders (the audio producer); gains may
// be set from any thread and apply from the next block.
class PlaybackMixer {
  public:
    // A track's reader is taken from the cache when a piece of it is due within this of the
    // block being mixed: a second of sound, so the file is open before its sound starts.
    static constexpr int64_t OPEN_AHEAD_FRAMES = PLAYBACK_RATE;
    // ... and given back once its next piece is further ahead than this (or it is not heard): a
    // file cut into pieces a moment apart stays open between them.
    static constexpr int64_t KEEP_AHEAD_FRAMES = 4 * PLAYBACK_RATE;

    // `sources[i]` reads `plan->tracks[i]`; a null source is silent.
    PlaybackMixer(std::shared_ptr<const PlaybackPlan> plan,
                  std::vector<std::unique_ptr<SampleSource>> sources);
    // Reads each track from a reader of `cache`, held only while the track is heard and the
    // playhead is near one of its pieces, so that what a plan of thousands of files holds open is
    // what plays around the playhead. A file that cannot be opened is silent and not tried again.
    PlaybackMixer(std::shared_ptr<const PlaybackPlan> plan, std::shared_ptr<AudioSourceCache> cache);
    // Gives the readers it holds back to the cache.
    ~PlaybackMixer();
    PlaybackMixer(const PlaybackMixer&) = delete;
    PlaybackMixer& operator=(const PlaybackMixer&) = delete;

    const PlaybackPlan& plan() const { return *plan_; }
    void setGains(const std::map<int32_t, float>& gains);
    float gain(int32_t track_id) const;

    // Writes `frames` stereo frames of the timeline from `timeline_frame` into `out`, the sum
    // clamped to [−1, 1]. A source is moved only when it is not already where the piece needs it,
    // so continuous playback never seeks.
    void render(float* out, int64_t frames, int64_t timeline_frame);
    // How many tracks have a reader now. The rendering thread's own view: call it from there.
    size_t openSources() const;

  private:
    // Takes or gives back track `t`'s reader for a block ending at `block_end`, its next piece
    // due at `next_at` (past the block: none).
    void holdReader(size_t t, bool heard, int64_t next_at, int64_t block_end);

    std::shared_ptr<const PlaybackPlan> plan_;
    std::vector<std::unique_ptr<SampleSource>> sources_;
    std::shared_ptr<AudioSourceCache> cache_;  // null when the sources were given
    std::vector<bool> unopenable_;             // tracks whose reader could not be opened
    std::unique_ptr<std::atomic<float>[]> gains_;
    std::vector<float> scratch_;
};

}  // namespace brindlekit
