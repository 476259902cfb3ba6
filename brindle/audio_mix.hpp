// Within the audio module: the polarity-aligned average that mixes a file's channels to mono
// (the rule is written in brindle/audio.hpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brindle::audio::detail {

// A sample that is not a number counts as silence, so that one damaged sample cannot spoil the
// sums over a whole file.
inline float finite_or_zero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// Per-channel gains of the polarity-aligned average, over sound read in pieces: channel c is
// pieces[0][c] followed by pieces[1][c] and so on; every piece holds all `n` channels.
std::vector<float> mix_gains(const std::vector<std::vector<std::span<const float>>>& pieces, size_t n);
std::vector<float> mix_gains(const std::vector<std::span<const float>>& channels);

// Gathers channels placed at sample positions and mixes them to mono: the first
// `decide_after` samples are kept per channel until the gains are decided, the rest is mixed
// as it arrives.
// Once the gains are decided, sound may also come already mixed by them (`add_mixed`).
class Mixer {
  public:
    Mixer(size_t channels, size_t decide_after);

    void reserve(size_t samples) { out_.reserve(samples); }
    // Samples [pos, pos + count) of `channel`; those before time zero are dropped.
    void add(size_t channel, int64_t pos, const float* data, int64_t count);
    // Samples [pos, pos + count) of channels already mixed by `gains()`, summed in as they are.
    void add_mixed(int64_t pos, const float* data, int64_t count);
    bool decided() const { return decided_; }
    // One gain per channel; empty until decided.
    const std::vector<float>& gains() const { return gains_; }
    std::vector<float> finish();

  private:
    void decide();
    void mix_in(float gain, int64_t pos, const float* data, int64_t count);

    std::vector<std::vector<float>> pending_;
    size_t decide_after_;
    bool decided_ = false;
    std::vector<float> gains_;
    std::vector<float> out_;
};

}  // namespace brindle::audio::detail
