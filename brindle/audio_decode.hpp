// Within the audio module: decoding a file's sound streams to float channels at one rate, on the
// file's own time axis (sample k at k / rate seconds after the container's start).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brindle::audio::detail {

// How far past the container's stated length a stream's time stamps may lie before they are
// taken as damaged.
inline constexpr double MAX_STAMP_OVERRUN_S = 60.0;

// One resampled block of one sound stream: `channels` planes of `count` samples, the first at
// output sample position `pos`, holding the file's channels from `first_channel` on. A `mixed`
// block holds those channels mixed by their gains in its one plane.
struct Block {
    size_t first_channel = 0;
    int channels = 0;
    int64_t pos = 0;
    float* const* planes = nullptr;
    int count = 0;
    bool mixed = false;
};
using BlockSink = std::function<void(const Block&)>;

// Every sound stream of one file that can be decoded. Throws LoadError when the file cannot be
// opened, has no sound, or none of its sound can be decoded. Not shared between threads.
class Decoding {
  public:
    Decoding(const std::string& path, int rate);
    ~Decoding();
    Decoding(Decoding&&) noexcept;
    Decoding& operator=(Decoding&&) noexcept;

    // Channels of all decodable sound streams together.
    size_t channels() const;
    // The container's stated length, seconds; 0 when it does not say.
    double duration() const;
    // Seeks every stream to just before `seconds` of the file's time and resets the decoders.
    // False when the container cannot seek.
    bool seek(double seconds);
    // File time (seconds) of the latest packet read, to stop at a stream that never gets there.
    double last_packet_s() const;
    // Every stream's next block starts at `pos` or later.
    bool all_reached(int64_t pos) const;
    // Decodes until `enough()` says so or the file ends; every resampled block goes to `sink`.
    // Returns false once the file has ended.
    bool run(const BlockSink& sink, const std::function<bool()>& enough);

    // Keeps the latest decoded sound of every stream of more than one channel, so that
    // `mix_before_resampling` can take over from where its channels are. Call before `run`.
    void keep_source();
    // From now on the kept streams mix their channels by `gains` (one per channel of the file)
    // and resample the mix alone: resampling is linear, so this is the mix of the resampled
    // channels up to float rounding, at a fraction of the work. The sound they gave so far is
    // not given again. Called from within a sink, it takes effect when the sink returns;
    // streams of one channel are not affected.
    void mix_before_resampling(std::vector<float> gains);

  private:
    class Decoder;
    std::unique_ptr<Decoder> decoder_;
};

// The whole sound of `path`, mixed to mono at `rate`. Throws LoadError.
std::vector<float> decode_whole(const std::string& path, int rate, std::atomic<double>* part_read = nullptr);

}  // namespace brindle::audio::detail
