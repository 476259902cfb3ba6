#pragma once
// Reading media files' sound for playback: a probe cache shared by every rebuild of a player's
// plan, and a seekable reader per file that delivers 48 kHz stereo float.

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace brindlekit {

// Playback runs at one rate and layout whatever the media: the mixer sums files directly.
inline constexpr int PLAYBACK_RATE = 48000;
inline constexpr int PLAYBACK_CHANNELS = 2;

// What a probe learnt of a file's first audio stream (in stream index order).
struct SourceInfo {
    int stream_index = -1;
    int sample_rate = 0;
    int channels = 0;
    double duration_s = 0.0;  // 0 when the container does not say

    bool operator==(const SourceInfo&) const = default;
};

// A source of 48 kHz stereo interleaved float samples positioned in frames. The mixer only
// talks to this, so tests can hand it made signals.
class SampleSource {
  public:
    virtual ~SampleSource() = default;
    // Frame the next `read` starts at.
    virtual int64_t position() const = 0;
    // Moves to `frame` (≥ 0) exactly.
    virtual void seek(int64_t frame) = 0;
    // Fills `frames` frames (2 floats each); past the end of the sound it writes zeros.
    virtual void read(float* dst, int64_t frames) = 0;
};

// Probes each media path once and keeps what it found. A file that cannot be opened or has no
// sound is not remembered, so a later request tries again (the disk may have come back).
//
// It also keeps a few readers that mixers gave back, so that a plan rebuilt after a nudge (or
// a jump back) plays on from the readers the one before it had open instead of opening the
// files again. Thread-safe: plans are built on worker threads and played on the audio producer.
class AudioSourceCache {
  public:
    // Readers kept for a later mixer at most; beyond them the longest kept is closed. Enough for
    // every file under the playhead of a busy day (sixteen cameras and their recorders); each
    // holds a few hundred kilobytes of buffers.
    static constexpr size_t KEPT_READERS = 32;

    std::optional<SourceInfo> track(const QString& path);
    // How many times a file was really probed; lets tests prove that lookups reuse the cache.
    int probes() const;

    // A reader of `path` at any position: one given back earlier when there is one, else newly
    // opened (nothing when the file cannot be opened now). Reads the file: never on the GUI
    // thread.
    std::unique_ptr<SampleSource> takeReader(const QString& path, const SourceInfo& info);
    // Keeps a reader of `path` no longer needed for a later `takeReader`.
    void giveBack(const QString& path, std::unique_ptr<SampleSource> reader);
    // How many readers were really opened; lets tests prove that readers are opened only when
    // needed and reused.
    int opens() const;

  private:
    struct Kept {
        QString path;
        std::unique_ptr<SampleSource> reader;
    };

    mutable std::mutex mutex_;
    std::map<QString, SourceInfo> tracks_;
    int probes_ = 0;
    std::vector<Kept> kept_;  // oldest first
    int opens_ = 0;
};

// One media file's first audio stream decoded to 48 kHz stereo float (mono on both channels,
// more channels downmixed). Opened as a local file only. Reads ahead in small chunks; never
// holds the whole file. Not thread-safe: one thread owns a reader.
class AudioFileReader final : public SampleSource {
  public:
    // Returns nothing when the file cannot be opened or has no sound.
    static std::unique_ptr<AudioFileReader> open(const QString& path, const SourceInfo& info);
    ~AudioFileReader() override;

    int64_t position() const override { return position_; }
    void seek(int64_t frame) override;
    void read(float* dst, int64_t frames) override;

  private:
    struct Impl;
    explicit AudioFileReader(std::unique_ptr<Impl> impl);
    bool refill();

    std::unique_ptr<Impl> impl_;
    int64_t position_ = 0;
};

}  // namespace brindlekit
