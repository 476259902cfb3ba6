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
//
// Channels marked in `given_again` belong to streams that, once the gains are decided while
// sound is still arriving, give their sound again from their start already mixed (see
// `add_mixed`): what was kept of them is then dropped rather than mixed, and later samples of
// them through `add` are ignored. When the sound ends before the gains are decided, `finish`
// mixes every channel as it was kept.
class Mixer {
  public:
    Mixer(size_t channels, size_t decide_after, std::vector<bool> given_again = {});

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
    void decide(bool drop_given_again);
    void mix_in(float gain, int64_t pos, const float* data, int64_t count);

    std::vector<std::vector<float>> pending_;
    size_t decide_after_;
    std::vector<bool> given_again_;
    bool decided_ = false;
    std::vector<float> gains_;
    std::vector<float> out_;
};

}  // namespace brindle::audio::detail
