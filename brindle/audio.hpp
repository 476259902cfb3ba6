// Sound loading: any media a camera or recorder writes, decoded to mono float samples.
//
// Only local files are opened: a path must be absolute, free of NUL bytes and name a regular
// file; it is read through the "file" protocol alone, and only demuxers of self-contained media
// are allowed (never playlists, concatenation lists, image sequences or scripts), so that a path
// read from an AAF can never make the loader open anything else.
//
// Channels are mixed by a polarity-aligned average: each channel's sign is set so that it agrees
// with a reference channel (by the sign of their correlation; the reference is the first channel
// within 6 dB of the loudest), and the sum is divided by the number of channels that carry sound
// (more than -60 dB below the loudest). Signs and divisor are decided on the first 30 seconds
// (for `windowed`, on the ranges read). An inverted channel therefore adds to the others instead
// of cancelling them, and a silent channel neither cancels nor halves the level.
//
// All functions are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brindle::audio {

// The rate of all analysis sound, samples per second.
extern const int ANALYSIS_RATE;

// The media cannot be read as sound; the text says why and names the file.
class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A sound read back from the cache no longer holds the samples it held when they were verified:
// what was worked out from it is not to be believed, and is not kept. The text names the file.
class SoundChanged : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A level was asked of sound at a rate that is not a sample rate (or a step rate that is none).
class RateError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The samples of a whole sound, read as a std::span<const float>: either an array of its own or a
// read-only mapping of the sound's entry in the cache folder. A mapped sound takes memory of the
// process only for the pages read since they were last given back (`give_back`); its samples
// never change. Copies share the mapping. Thread-safe to read.
class SoundBuffer {
  public:
    SoundBuffer() = default;
    // Implicit, so that a vector is given where a sound is wanted (tests, runs without a cache).
    SoundBuffer(std::vector<float> samples) : owned_(std::move(samples)) {}  // NOLINT
    // `samples` lie inside `mapping`, which keeps them valid while any copy lives; `sums` are their
    // piece sums as verified (brindle/cache_entry.hpp), when known.
    SoundBuffer(std::shared_ptr<const void> mapping, std::span<const float> samples,
                std::vector<uint64_t> sums = {})
        : mapping_(std::move(mapping)), mapped_(samples), sums_(std::move(sums)) {}

    operator std::span<const float>() const { return span(); }  // NOLINT: implicit, as a vector's
    std::span<const float> span() const { return {data(), size()}; }
    const float* data() const { return mapping_ ? mapped_.data() : owned_.data(); }
    size_t size() const { return mapping_ ? mapped_.size() : owned_.size(); }
    bool empty() const { return size() == 0; }
    const float& operator[](size_t i) const { return data()[i]; }
    const float* begin() const { return data(); }
    const float* end() const { return data() + size(); }
    bool mapped() const { return mapping_ != nullptr; }
    // The sums of the samples a piece at a time, as they were verified against the cache's entry:
    // what the samples must still sum to. Empty for samples of its own, which cannot change.
    std::span<const uint64_t> piece_sums() const { return sums_; }

    // Lets the process's memory go of the pages of a mapped sound: they stay in the system's file
    // cache, the next read of them is a cheap fault, and the samples read are the same. Call it
    // when a piece of work is done with the sound; nothing for samples of its own. Any thread.
    void give_back() const;

  private:
    std::vector<float> owned_;
    std::shared_ptr<const void> mapping_;
    std::span<const float> mapped_;
    std::vector<uint64_t> sums_;
};

// `SoundBuffer::give_back` for the pages that hold `part`, when it lies in a mapped sound still
// held by someone; nothing for any other samples. Any thread.
void give_back(std::span<const float> part);

// The whole sound of `path`, mixed to mono and resampled to `rate`. Sample k lies at k / rate
// seconds of the file's own time (time zero is the container's start). Throws LoadError.
// Decoded sound is kept in `cache_folder()` and read back from there on the next call.
std::vector<float> load_audio(const std::string& path, int rate = ANALYSIS_RATE);

// `load_audio` without a copy of the sound in the process's own memory: the cache entry mapped,
// its checksum verified over the mapping, or when there was none the decoded sound written to the
// cache and then mapped. The decoded array itself only when there is no cache folder or the
// entry cannot be written. When `part_read` is given, it follows the part of the file decoded so
// far (0 to 1) while the sound is decoded, for a caller on another thread to report.
SoundBuffer load_sound(const std::string& path, int rate = ANALYSIS_RATE,
                       std::atomic<double>* part_read = nullptr);

// A sound on the file's own time axis at `rate` in which only the given (start, length) ranges
// in seconds are read; the rest is silence. The file is seeked, not decoded from its start; the
// array ends where the last range ends, or earlier where the file ends, so it costs memory up to
// there; `windowed_stretches` holds only what was read. Throws LoadError.
std::vector<float> windowed(const std::string& path, const std::vector<std::pair<double, double>>& ranges,
                            int rate);

// A sound on a file's time axis of which only some stretches were read: the memory of what was
// asked, whatever the file's length.
struct Stretches {
    struct Part {
        int64_t first = 0;  // sample position of samples[0]
        std::vector<float> samples;
    };
    int rate = 0;
    int64_t length = 0;       // samples up to the end of the last stretch read
    std::vector<Part> parts;  // sorted, apart from each other
    // Samples [from, from + count) of the axis, silence where nothing was read.
    std::vector<float> slice(int64_t from, int64_t count) const;
};

// `windowed` without the silence: only the stretches read.
Stretches windowed_stretches(const std::string& path, const std::vector<std::pair<double, double>>& ranges,
                             int rate);

// What the container says of a file, read from its header without decoding.
struct MediaInfo {
    std::string format;     // the demuxer's name, such as "wav" or "mov,mp4,m4a,3gp,3g2,mj2"
    double duration = 0.0;  // seconds; 0 when the container does not say
    bool has_audio = false;
    bool has_video = false;   // a moving picture: cover art and single-frame streams do not count
    int sample_rate = 0;      // of the first sound stream; 0 without one
    int audio_channels = 0;   // of the first sound stream; 0 without one
    double frame_rate = 0.0;  // of the first picture stream; 0 without one
    // Container tags first, then stream tags under names the container did not use.
    std::map<std::string, std::string> tags;
};

// Nothing when the path cannot be opened as media (by the rules above). Never throws for a bad
// path or file.
std::optional<MediaInfo> probe(const std::string& path);

// A WAV file that holds less sound than its header says: a recording cut short when the
// recorder's power failed, whose sound is read as far as it goes.
struct CutShort {
    uint64_t held_bytes = 0;               // of sound, in the file
    std::optional<uint64_t> stated_bytes;  // as its header says; nothing when it never said
};
// Nothing for a whole file, a file of another kind, or one that cannot be looked at. Reads only
// the file's header; never throws for a bad path or file.
std::optional<CutShort> cut_short(const std::string& path);

// A sound or moving-picture file. Still pictures, text and unknown files are not media.
bool is_media(const std::string& path);
// The file holds a moving picture (see MediaInfo::has_video).
bool has_video(const std::string& path);

// Absolute peak values, 10 a second: value i is the largest |sample| of the tenth of a second
// starting at i / 10 s (the last one may be shorter), clamped to 0..1. Throws RateError.
std::vector<float> peaks(std::span<const float> sound, int rate);

struct Bands {
    std::vector<float> low, mid, high;
};
// Band levels, `per_second` values a second, on the scale of `peaks`: each value is the level
// of that band in its step as the amplitude of a sine of equal power (a full-scale sine in the
// band gives 1), clamped to 0..1. Bands: low below 300 Hz, mid 300 Hz to 2.5 kHz, high above.
// Throws RateError.
Bands bands(std::span<const float> sound, int rate, int per_second);

// `peaks` and `bands` of a file's whole sound (`sound`, as `load_sound(path, rate)` gave it),
// kept in `cache_folder()` under the key of that sound, so that a file read again is not
// filtered again. They give exactly what `peaks` and `bands` give. Levels worked out from a
// sound that changed meanwhile (see `SoundBuffer::piece_sums`) are not kept: throws SoundChanged.
std::vector<float> file_peaks(const std::string& path, const SoundBuffer& sound, int rate);
Bands file_bands(const std::string& path, const SoundBuffer& sound, int rate, int per_second);

// The text that names the sound of `path` at `rate` in the cache: the file's path, size and
// modification time and the rate, so that it changes whenever the file does. Nothing when there
// is no cache folder or the file cannot be looked at.
std::optional<std::string> sound_key(const std::string& path, int rate);

// The folder of decoded sound kept between runs: $CORVANE_AUDIO_CACHE when set (empty turns the
// cache off), else "Corvane/audio" in the user's cache folder ($XDG_CACHE_HOME or ~/.cache;
// ~/Library/Caches on macOS). Empty when there is no cache.
std::filesystem::path cache_folder();

}  // namespace brindle::audio
