// Levels of a sound for the timeline's drawing: peaks and three bands.
#include "brindle/audio_levels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "brindle/audio.hpp"
#include "brindle/audio_mix.hpp"

namespace brindle::audio {
namespace {

using detail::finite_or_zero;
using detail::PEAKS_PER_SECOND;
using detail::step_count;

// A second-order Butterworth section (bilinear transform), fed one sample at a time.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    static Biquad make(double cutoff_hz, int rate, bool highpass) {
        const double fc = std::min(cutoff_hz, 0.45 * rate);
        const double k = std::tan(std::numbers::pi * fc / rate);
        const double q = std::numbers::sqrt2 / 2.0;
        const double norm = 1.0 / (1.0 + k / q + k * k);
        Biquad f;
        if (highpass) {
            f.b0 = norm;
            f.b1 = -2.0 * norm;
        } else {
            f.b0 = k * k * norm;
            f.b1 = 2.0 * f.b0;
        }
        f.b2 = f.b0;
        f.a1 = 2.0 * (k * k - 1.0) * norm;
        f.a2 = (1.0 - k / q + k * k) * norm;
        return f;
    }

    float step(float v) {
        const double in = v;
        const double out = b0 * in + z1;
        z1 = b1 * in - a1 * out + z2;
        z2 = b2 * in - a2 * out;
        return float(out);
    }
};

// The band edges: speech's fundamentals and hum below the first, its consonants above the second.
constexpr double LOW_MID_HZ = 300.0;
constexpr double MID_HIGH_HZ = 2500.0;

// Sample bounds of step i when `per_second` steps a second are cut from sound at `rate`.
int64_t step_bound(int64_t i, int rate, int per_second) {
    return i * rate / per_second;
}

float level_of(double power, size_t samples) {
    return float(std::clamp(std::sqrt(2.0 * power / double(samples)), 0.0, 1.0));
}

// The three band filters, run over one sound from its start.
struct BandFilters {
    Biquad low, mid_high_pass, mid_low_pass, high;

    explicit BandFilters(int rate)
        : low(Biquad::make(LOW_MID_HZ, rate, false)),
          mid_high_pass(Biquad::make(LOW_MID_HZ, rate, true)),
          mid_low_pass(Biquad::make(MID_HIGH_HZ, rate, false)),
          high(Biquad::make(MID_HIGH_HZ, rate, true)) {}

    struct Powers {
        double low = 0.0, mid = 0.0, high = 0.0;
    };

    // The summed power of each band over `samples`, the filters running on from where they were.
    Powers run(std::span<const float> samples) {
        double low_power = 0.0, mid_power = 0.0, high_power = 0.0;
        for (float sample : samples) {
            const float x = finite_or_zero(sample);
            const float l = low.step(x);
            const float m = mid_low_pass.step(mid_high_pass.step(x));
            const float h = high.step(x);
            low_power += double(l) * l;
            mid_power += double(m) * m;
            high_power += double(h) * h;
        }
        return {low_power, mid_power, high_power};
    }
};

}  // namespace

std::vector<float> peaks(std::span<const float> sound, int rate) {
    if (rate <= 0) throw RateError("peaks: invalid sample rate");
    const size_t n = step_count(sound.size(), rate, PEAKS_PER_SECOND);
    std::vector<float> out(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const auto a = size_t(step_bound(int64_t(i), rate, PEAKS_PER_SECOND));
        const auto b = std::min(sound.size(), size_t(step_bound(int64_t(i) + 1, rate, PEAKS_PER_SECOND)));
        float peak = 0.0f;
        for (size_t k = a; k < b; ++k) peak = std::max(peak, std::fabs(finite_or_zero(sound[k])));
        out[i] = std::min(peak, 1.0f);
    }
    return out;
}

// One pass over the sound: the three bands are filtered sample by sample and their power summed
// per step, so that no band is ever held whole.
Bands bands(std::span<const float> sound, int rate, int per_second) {
    if (rate <= 0 || per_second <= 0) throw RateError("bands: invalid rate");
    BandFilters filters(rate);
    const size_t n = step_count(sound.size(), rate, per_second);
    Bands out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    for (size_t i = 0; i < n; ++i) {
        const auto a = size_t(step_bound(int64_t(i), rate, per_second));
        const auto b = std::min(sound.size(), size_t(step_bound(int64_t(i) + 1, rate, per_second)));
        if (b <= a) continue;
        const auto power = filters.run(sound.subspan(a, b - a));
        out.low[i] = level_of(power.low, b - a);
        out.mid[i] = level_of(power.mid, b - a);
        out.high[i] = level_of(power.high, b - a);
    }
    return out;
}

}  // namespace brindle::audio
