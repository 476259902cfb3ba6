/*
 * Averages a file's channels to mono, giving a minus sign to a channel that runs against a chosen
 * reference, since the two would otherwise cancel. The gains come from channel powers and dot
 * products. Mixer applies the same rule to sound arriving in blocks: it holds the channels apart
 * in pending_ until one of them is long enough, decides once, and from then on sums straight into
 * out_. finish moves out_ away, so it is the last call.
 */
#include "brindle/audio_mix.hpp"

#include <algorithm>
#include <utility>

namespace brindle::audio::detail {
namespace {

// Channels quieter than this, relative to the loudest (-60 dB in power), count as silent.
constexpr double SILENT_CHANNEL_RATIO = 1e-6;

// A channel within this power ratio of the loudest (-6 dB) may set the mix's polarity.
constexpr double REFERENCE_CHANNEL_RATIO = 0.25;

std::vector<double> channel_powers(const std::vector<std::vector<std::span<const float>>>& pieces, size_t n) {
    std::vector<double> power(n, 0.0);
    for (const auto& piece : pieces)
        for (size_t c = 0; c < n; ++c)
            for (float x : piece[c]) power[c] += double(finite_or_zero(x)) * finite_or_zero(x);
    return power;
}

// The caller uses only the sign: below zero, the channel mostly moves opposite to the reference.
// Channels of unequal length are compared over their common start.
double dot_with(const std::vector<std::vector<std::span<const float>>>& pieces, size_t reference, size_t c) {
    double dot = 0.0;
    for (const auto& piece : pieces) {
        const auto& ref = piece[reference];
        const size_t m = std::min(ref.size(), piece[c].size());
        for (size_t i = 0; i < m; ++i) dot += double(finite_or_zero(ref[i])) * finite_or_zero(piece[c][i]);
    }
    return dot;
}

}  // namespace

std::vector<float> mix_gains(const std::vector<std::vector<std::span<const float>>>& pieces, size_t n) {
    const std::vector<double> power = channel_powers(pieces, n);
    const double loudest = n > 0 ? *std::max_element(power.begin(), power.end()) : 0.0;
    std::vector<float> gains(n, 1.0f / float(std::max<size_t>(n, 1)));
    if (n <= 1 || loudest <= 0.0) return gains;
    int sounding = 0;
    // Dividing by the sounding channels alone keeps the level: with powers 4 and 0 the count is 1,
    // so the first channel gets gain 1 and not 1/2.
    for (size_t c = 0; c < n; ++c)
        if (power[c] > loudest * SILENT_CHANNEL_RATIO) ++sounding;
    // The reference is the first channel within 6 dB of the loudest, so that the mix keeps the
    // polarity of the file's own first channels when they are about equally loud.
    size_t reference = 0;
    while (power[reference] < loudest * REFERENCE_CHANNEL_RATIO) ++reference;
    for (size_t c = 0; c < n; ++c)
        gains[c] = (dot_with(pieces, reference, c) < 0.0 ? -1.0f : 1.0f) / float(sounding);
    return gains;
}

std::vector<float> mix_gains(const std::vector<std::span<const float>>& channels) {
    return mix_gains(std::vector<std::vector<std::span<const float>>>{channels}, channels.size());
}

Mixer::Mixer(size_t channels, size_t decide_after)
    : pending_(channels), decide_after_(std::max<size_t>(decide_after, 1)) {}

void Mixer::add(size_t channel, int64_t pos, const float* data, int64_t count) {
    // With pos -3 and count 10, data moves on by 3, count becomes 7, and pos is reset last because
    // both steps need it.
    if (pos < 0) {  // samples before the file's time zero
        data -= pos;
        count += pos;
        pos = 0;
    }
    if (count <= 0) return;
    if (!decided_) {
        auto& buf = pending_[channel];
        if (buf.size() < size_t(pos + count)) buf.resize(size_t(pos + count), 0.0f);
        std::copy(data, data + count, buf.begin() + pos);
        if (buf.size() >= decide_after_) decide();
        return;
    }
    mix_in(gains_[channel], pos, data, count);
}

void Mixer::add_mixed(int64_t pos, const float* data, int64_t count) {
    if (pos < 0) {
        data -= pos;
        count += pos;
        pos = 0;
    }
    if (count > 0) mix_in(1.0f, pos, data, count);
}

std::vector<float> Mixer::finish() {
    // A sound shorter than decide_after_ has no gains yet and still sits in pending_.
    if (!decided_) decide();
    return std::move(out_);
}

void Mixer::decide() {
    std::vector<std::span<const float>> views(pending_.begin(), pending_.end());
    gains_ = mix_gains(views);
    decided_ = true;
    for (size_t c = 0; c < pending_.size(); ++c) {
        mix_in(gains_[c], 0, pending_[c].data(), int64_t(pending_[c].size()));
        // The swap frees the buffer's memory at once, where clear() would keep its capacity.
        std::vector<float>().swap(pending_[c]);
    }
}

// Adds to what is there, so channels may come in any order, but each position of a channel must
// come only once.
void Mixer::mix_in(float gain, int64_t pos, const float* data, int64_t count) {
    if (out_.size() < size_t(pos + count)) out_.resize(size_t(pos + count), 0.0f);
    float* dst = out_.data() + pos;
    for (int64_t i = 0; i < count; ++i) dst[i] += gain * finite_or_zero(data[i]);
}

}  // namespace brindle::audio::detail
