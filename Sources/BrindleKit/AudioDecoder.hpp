#pragma once
// Reading media files' sound for playback: a probe cache shared by every rebuild of a player's
// plan, and a seekable reader per file that delivers 48 kHz stereo float.

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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

// Probes each media path once and keeps what it found. A file that cannot be opened or has no
// sound is not remembered, so a later request tries again (the disk may have come back).
// Thread-safe: plans are built on worker threads.
class AudioSourceCache {
  public:
    std::optional<SourceInfo> track(const QString& path);
    // How many times a file was really opened; lets tests prove that lookups reuse the cache.
    int probes() const;

  private:
    mutable std::mutex mutex_;
    std::map<QString, SourceInfo> tracks_;
    int probes_ = 0;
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
