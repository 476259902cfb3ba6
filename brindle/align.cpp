// The alignment core.
//
// Coarse to fine. The coarse search correlates an onset contour (100 frames a second) of the
// whole clip with that of the whole reference in one FFT and keeps the best few places. The fine
// search cuts short windows along the clip, correlates each with the reference around where a
// line (offset, drift) puts it, by GCC-PHAT at the analysis rate, finds the line the windows agree
// on, and fits offset and drift to the windows' sub-sample peaks with outliers rejected.
//
// Confidence. Every score here is read off a correlation function c over the lags searched:
//
//     confidence = (c[peak] − c[best competitor]) / spread
//
// where the best competitor is the highest value of c farther than an exclusion zone from the
// peak (for candidate lists: the best place not on the list), and spread is the standard
// deviation of c outside the exclusion zone(s). It is the peak's margin over the best other
// place in units of the correlation's own noise: for unrelated sound the top two places of c are
// both noise maxima and the margin stays around 0–2; a clean match is worth tens to hundreds.
// A repeated passage gives two equal places and so a low confidence, whatever their height.
// Scores are clamped to [0, MAX_CONFIDENCE]. A fine search scores the sum of its windows'
// correlations on the line they agree on, and never more than that sum without its loudest
// window. `align` hears several places and scales the best one's score down by the runner-up's
// share of it (see best_of).
#include "brindle/align.hpp"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <complex>
#include <cstring>
#include <numbers>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace brindle::align {

const double WINDOW = 60.0;
const int MIN_WINDOWS = 2;
// The coarse contour places a clip within a few frames; drift of 300 ppm over a long clip
// smears that to about a tenth of a second. Two seconds leaves room for both.
const double ENVELOPE_MARGIN = 2.0;

namespace {

// Scores are capped so that a perfect digital copy still gives a finite, printable number.
constexpr double MAX_CONFIDENCE = 1000.0;
// Onset contour frames a second.
constexpr double CONTOUR_RATE = 100.0;
// Contour candidates closer than this are one place.
constexpr double CONTOUR_SEPARATION = 0.5;
// The drift a contour place is allowed to be smeared by (clocks of cameras stay within it).
constexpr double SMEAR_DRIFT = 300e-6;
// Candidates a contour search returns at most.
constexpr int CONTOUR_CANDIDATES = 5;
// Least overlap, in seconds, between clip and reference for a contour lag to count.
constexpr double CONTOUR_MIN_OVERLAP = 2.0;
// Fine windows: length and least spacing in seconds, and how many at most per search.
constexpr double FINE_WINDOW = 3.0;
constexpr double FINE_SPACING = 4.0;
constexpr int FINE_WINDOWS = 16;
// A clip shorter than this is measured as one window.
constexpr double SHORT_CLIP = 6.0;
// Peaks of GCC-PHAT are a few samples wide; speech's pitch ripples fade within ~10 ms.
constexpr double FINE_EXCLUSION = 0.010;
// Clocks of cameras and recorders disagree by up to a few hundred ppm; beyond this is no drift.
constexpr double MAX_DRIFT = 500e-6;
// A window agrees with a line when its peak lies this close to it (seconds).
constexpr double LINE_TOLERANCE = 0.0015;
// A window is used for the line fit when its own score reaches this.
constexpr double WINDOW_TRUST = 4.0;
// A window hears a line when its correlation there stands this many deviations above its mean.
constexpr double AGREE_Z = 4.0;
// Drift is fitted only when the trusted windows span at least this (seconds).
constexpr double DRIFT_SPAN = 5.0;
// The drift scan reduces correlations to their highest in blocks of this many seconds, and runs
// only over windows whose middles span this much clip time (below it, drift moves a line by less
// than a block and the guess's own drift is as good).
constexpr double SCAN_BLOCK = 0.002;
constexpr double SCAN_SPAN = 60.0;
// Foreign sound: frames of about this many seconds (long against a room's echoes), bands of about
// this many Hz up to FOREIGN_TOP_HZ, the floor at this quantile of the frames, a band voting only
// when it carries this many times its floor, and at most this many windows heard.
constexpr double FOREIGN_FRAME = 0.128;
constexpr double FOREIGN_BAND = 250.0;
constexpr double FOREIGN_TOP_HZ = 3800.0;
constexpr double FOREIGN_FLOOR = 0.25;
constexpr double FOREIGN_SOUND = 2.0;
constexpr std::size_t FOREIGN_WINDOWS = 4;
// Confidence stands whole while at most FOREIGN_SOME of the clip's sound is foreign, and falls to
// nothing at FOREIGN_NONE.
constexpr double FOREIGN_SOME = 0.4;
constexpr double FOREIGN_NONE = 0.8;
// A line whose minute leaves at most this share foreign is the reference's own sound (the same
// scene through another microphone leaves about 0.1, speech over shared music about 0.9): the
// minutes after it on the same line are not weighed again.
constexpr double FOREIGN_EXPLAINED = 0.2;
// Phase transform band: below 80 Hz is rumble and handling noise.
constexpr double PHAT_LOW_HZ = 80.0;
// The minute search looks this far either side of the line it is given (seconds).
constexpr double MINUTE_SEARCH = 1.0;
// Windows measured per minute: one every fifteen seconds, so that a jump leaves one on either side.
constexpr int MINUTE_PROBES = 4;
// A window that confirms a lone reading is searched this far either side of its line (seconds).
constexpr double CONFIRM_SEARCH = 0.1;
// Two parts are one when one line holds this share of their readings within MINUTE_BREAK.
constexpr double STEADY_SHARE = 0.9;
// A minute is trusted when its combined score reaches the "clearly heard" level.
constexpr double MINUTE_TRUST = 6.0;
// A minute lying farther than this from its part's line (seconds) starts a new part, when the
// next trusted minute lies off the line as well.
constexpr double MINUTE_BREAK = 0.001;
// A jump of the clock is placed to within this (seconds), or the clip is not laid in parts.
constexpr double JUMP_PRECISION = 0.010;
// Frames heard to place a jump (seconds: long enough for a band to vote, short against a syllable).
constexpr double JUMP_FRAME = 0.032;
// How many deviations of the noise the sum at a jump must beat every farther place by.
constexpr double JUMP_CERTAINTY = 3.0;
// A stretch of the clip with no frame louder than this many times a low quantile of its frames
// (its noise, or a quiet bed under the action) carries nothing a misplaced cut could put off.
constexpr double JUMP_QUIET = 2.0;
constexpr double JUMP_QUIET_QUANTILE = 0.2;
// A final stretch shorter than this is measured with the minute before it.
constexpr double MINUTE_STUB = 10.0;
// How many contour candidates align verifies with the fine search.
constexpr int ALIGN_VERIFY = 3;
constexpr double ALIGN_VERIFY_SHARE = 0.25;
// Places of align closer than this (seconds) are one.
constexpr double ALIGN_SAME_PLACE = 0.5;
// The level callers take as sure; below it align looks further.
constexpr double SURE_LEVEL = 10.0;
// Reference envelopes kept for repeated searches against one lead.
constexpr std::size_t ENVELOPE_CACHE = 4;

// ---------------------------------------------------------------------------------------------
// FFT: plans cached per size; FFTW's planner is not thread-safe, execution is.

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
using RealBuffer = std::unique_ptr<float[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

RealBuffer real_buffer(int n) {
    RealBuffer b(fftwf_alloc_real(static_cast<std::size_t>(n)));
    if (!b) throw std::bad_alloc();
    return b;
}
ComplexBuffer complex_buffer(int n) {
    ComplexBuffer b(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1)));
    if (!b) throw std::bad_alloc();
    return b;
}

struct Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// Plans live for the process; at exit they are destroyed and the planner's own memory handed
// back, so that leak checkers see a clean end (every worker has joined by then).
struct PlanCache : std::map<int, Plans> {
    ~PlanCache() {
        for (auto& [n, p] : *this) {
            fftwf_destroy_plan(p.forward);
            fftwf_destroy_plan(p.inverse);
        }
        fftwf_cleanup();
    }
};

std::mutex plan_mutex;
PlanCache plan_cache;

const Plans& plans_for(int n) {
    std::lock_guard lock(plan_mutex);
    if (auto it = plan_cache.find(n); it != plan_cache.end()) return it->second;
    RealBuffer in = real_buffer(n);
    ComplexBuffer out = complex_buffer(n);
    Plans p;
    p.forward = fftwf_plan_dft_r2c_1d(n, in.get(), out.get(), FFTW_ESTIMATE);
    p.inverse = fftwf_plan_dft_c2r_1d(n, out.get(), in.get(), FFTW_ESTIMATE);
    if (!p.forward || !p.inverse)
        throw std::runtime_error("FFT planning failed for size " + std::to_string(n));
    return plan_cache.emplace(n, p).first->second;
}

// The smallest 2^a·3^b·5^c ≥ m, at least 16: sizes FFTW transforms fast.
int fft_size(std::int64_t m) {
    std::int64_t best = std::int64_t{1} << 62;
    for (std::int64_t p5 = 1; p5 < best; p5 *= 5)
        for (std::int64_t p35 = p5; p35 < best; p35 *= 3) {
            std::int64_t v = p35;
            while (v < std::max<std::int64_t>(m, 16)) v *= 2;
            best = std::min(best, v);
        }
    if (best > std::numeric_limits<int>::max() / 2) throw std::length_error("sound too long to correlate");
    return static_cast<int>(best);
}

// Spectrum of `x` zero-padded to n samples.
ComplexBuffer spectrum(Sound x, int n) {
    RealBuffer in = real_buffer(n);
    std::size_t used = std::min<std::size_t>(x.size(), static_cast<std::size_t>(n));
    // A sample that is not a number (a damaged decode) is heard as silence.
    std::transform(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(used), in.get(),
                   [](float v) { return std::isfinite(v) ? v : 0.0f; });
    std::fill(in.get() + used, in.get() + n, 0.0f);
    ComplexBuffer out = complex_buffer(n);
    fftwf_execute_dft_r2c(plans_for(n).forward, in.get(), out.get());
    return out;
}

// Inverse of `bins` (destroyed) into n real samples, scaled by 1/n.
std::vector<float> inverse(ComplexBuffer& bins, int n) {
    RealBuffer out = real_buffer(n);
    fftwf_execute_dft_c2r(plans_for(n).inverse, bins.get(), out.get());
    const float scale = 1.0f / static_cast<float>(n);
    std::vector<float> r;
    r.reserve(static_cast<std::size_t>(n));
    std::transform(out.get(), out.get() + n, std::back_inserter(r), [scale](float v) { return v * scale; });
    return r;
}

// c[L] = Σ clip[i]·ref[i + L], circular over n, for both sounds zero-padded to n. With `phat`
// the cross spectrum is whitened so that every frequency band votes equally, whatever the
// microphones' colour and gain.
std::vector<float> correlate(Sound ref, Sound clip, int n, double rate, bool phat, double high_hz = 0) {
    ComplexBuffer r = spectrum(ref, n);
    ComplexBuffer c = spectrum(clip, n);
    const int bins = n / 2 + 1;
    const int low = phat ? static_cast<int>(std::ceil(PHAT_LOW_HZ * n / rate)) : 0;
    const int high =
        high_hz > 0 ? std::min(bins, static_cast<int>(std::floor(high_hz * n / rate)) + 1) : bins;
    for (int k = 0; k < bins; ++k) {
        const double re = double(r[k][0]) * c[k][0] + double(r[k][1]) * c[k][1];
        const double im = double(r[k][1]) * c[k][0] - double(r[k][0]) * c[k][1];
        double scale = 1.0;
        if (phat) {
            // re and im are products of floats: far from overflow, so the plain root is exact
            // enough and much cheaper than hypot in this, the hottest loop.
            const double mag = std::sqrt(re * re + im * im);
            scale = (k < low || k >= high || mag < 1e-20) ? 0.0 : 1.0 / mag;
        }
        r[k][0] = static_cast<float>(re * scale);
        r[k][1] = static_cast<float>(im * scale);
    }
    return inverse(r, n);
}

// ---------------------------------------------------------------------------------------------
// Scores.

struct Peak {
    int index = -1;       // within the scored range
    double fraction = 0;  // sub-sample correction, −0.5 … 0.5
    double value = 0;
    double confidence = 0;
};

// Parabolic interpolation through the peak and its neighbours.
double sub_sample(std::span<const float> c, int i) {
    if (i <= 0 || i + 1 >= static_cast<int>(c.size())) return 0.0;
    const double a = c[i - 1], b = c[i], d = c[i + 1];
    const double denom = a - 2 * b + d;
    if (!(denom < 0)) return 0.0;  // also when the values are not finite
    return std::clamp(0.5 * (a - d) / denom, -0.5, 0.5);
}

// Mean and standard deviation of c outside the given zones.
std::pair<double, double> spread_outside(std::span<const float> c,
                                         const std::vector<std::pair<int, int>>& zones) {
    double sum = 0, sum2 = 0;
    std::size_t count = 0;
    for (int i = 0; i < static_cast<int>(c.size()); ++i) {
        bool inside = false;
        for (auto [lo, hi] : zones) inside = inside || (i >= lo && i <= hi);
        if (inside) continue;
        sum += c[i];
        sum2 += double(c[i]) * c[i];
        ++count;
    }
    if (count < 2) return {0.0, 0.0};
    const double mean = sum / count;
    return {mean, std::sqrt(std::max(0.0, sum2 / count - mean * mean))};
}

double score(double peak, double competitor, double spread) {
    if (!(spread > 0) || !std::isfinite(peak) || !std::isfinite(competitor)) return 0.0;
    return std::clamp((peak - competitor) / spread, 0.0, MAX_CONFIDENCE);
}

// The peak of c (or the highest point within [near_lo, near_hi] when given) and its score
// against the rest of c.
Peak pick(std::span<const float> c, int exclusion, int near_lo = -1, int near_hi = -1) {
    Peak p;
    if (c.empty()) return p;
    int lo = 0, hi = static_cast<int>(c.size()) - 1;
    if (near_lo >= 0) lo = std::max(lo, near_lo);
    if (near_hi >= 0) hi = std::min(hi, near_hi);
    if (lo > hi) return p;
    p.index = static_cast<int>(std::max_element(c.begin() + lo, c.begin() + hi + 1) - c.begin());
    p.value = c[p.index];
    p.fraction = sub_sample(c, p.index);
    const std::vector<std::pair<int, int>> zone{{p.index - exclusion, p.index + exclusion}};
    double competitor = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < static_cast<int>(c.size()); ++i)
        if (i < zone[0].first || i > zone[0].second) competitor = std::max<double>(competitor, c[i]);
    p.confidence = score(p.value, competitor, spread_outside(c, zone).second);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Observer and focus.

Observer observer;

struct Focus {
    std::optional<std::string> clip;
    double reference_start = 0.0;
};
thread_local Focus current_focus;

void report(const char* stage, double at, double reference_time, double confidence) {
    if (!observer || !current_focus.clip) return;
    Measurement m{*current_focus.clip, stage, at, current_focus.reference_start + reference_time,
                  std::isfinite(confidence) ? confidence : 0.0};
    observer(m);
}

// ---------------------------------------------------------------------------------------------
// Onset contour.

int contour_hop(int rate) {
    return std::max(1, static_cast<int>(std::lround(rate / CONTOUR_RATE)));
}

// Half-wave rectified rise of log energy, frame by frame: onsets survive other microphones'
// gain, colour, room tails and a fair amount of noise; the noise floor is compressed by taking
// the log above the sound's own quiet level.
std::vector<float> onset_contour(Sound sound, int rate) {
    const int hop = contour_hop(rate);
    const std::size_t frames = sound.size() / hop;
    if (frames < 3) return {};
    // Pre-emphasised energy per frame, so that rumble and hum do not decide. Eight partial sums
    // keep the loop free of one long dependency chain.
    std::vector<double> energy(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* x = sound.data() + f * hop;
        std::array<float, 8> acc{};
        int i = f == 0 ? 1 : 0;
        for (; i + 8 <= hop; i += 8)
            for (int k = 0; k < 8; ++k) {
                const float d = x[i + k] - 0.97f * x[i + k - 1];
                acc[k] += d * d;
            }
        for (; i < hop; ++i) {
            const float d = x[i] - 0.97f * x[i - 1];
            acc[0] += d * d;
        }
        const double e = double(acc[0]) + acc[1] + acc[2] + acc[3] + acc[4] + acc[5] + acc[6] + acc[7];
        energy[f] = std::isfinite(e) ? e : 0.0;
    }
    std::vector<double> sorted = energy;
    auto q = sorted.begin() + sorted.size() / 5;
    std::nth_element(sorted.begin(), q, sorted.end());
    const double floor = *q + 1e-9 * hop;
    std::vector<float> onset(frames, 0.0f);
    double last = std::log(energy[0] + floor);
    for (std::size_t f = 1; f < frames; ++f) {
        const double l = std::log(energy[f] + floor);
        onset[f] = static_cast<float>(std::max(0.0, l - last));
        last = l;
    }
    // A light [1 2 1] smoothing tolerates a frame of jitter and the smear of clock drift.
    std::vector<float> smooth(frames, 0.0f);
    for (std::size_t f = 1; f + 1 < frames; ++f)
        smooth[f] = 0.25f * onset[f - 1] + 0.5f * onset[f] + 0.25f * onset[f + 1];
    double sum = 0, sum2 = 0;
    for (float v : smooth) sum += v, sum2 += double(v) * v;
    const double mean = sum / frames;
    const double sd = std::sqrt(std::max(0.0, sum2 / frames - mean * mean));
    if (!(sd > 0)) return std::vector<float>(frames, 0.0f);
    for (float& v : smooth) v = static_cast<float>((v - mean) / sd);
    return smooth;
}

// A fingerprint of a sound's identity for the cache: where it lives, how long it is, and a hash
// of every 61st sample (a few milliseconds for hours of sound, against the tens it saves).
struct SoundKey {
    int kind = 0;  // which derived form
    const float* data = nullptr;
    std::size_t size = 0;
    int rate = 0;
    std::uint64_t hash = 0;
    bool operator==(const SoundKey&) const = default;
};

SoundKey key_of(int kind, Sound s, int rate) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (std::size_t i = 0; i < s.size(); i += 61) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &s[i], sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
    return SoundKey{kind, s.data(), s.size(), rate, hash};
}

std::mutex envelope_mutex;
std::vector<std::pair<SoundKey, std::shared_ptr<const std::vector<float>>>> envelope_cache;

// Derived forms of a reference, kept for the searches that follow against the same sound.
enum Derived { CONTOUR = 0, LOW_RATE = 1 };
std::vector<float> low_rate(Sound sound, int rate);

std::shared_ptr<const std::vector<float>> cached(Derived kind, Sound sound, int rate) {
    const SoundKey key = key_of(kind, sound, rate);
    {
        std::lock_guard lock(envelope_mutex);
        for (auto& [k, v] : envelope_cache)
            if (k == key) return v;
    }
    auto made = std::make_shared<const std::vector<float>>(kind == CONTOUR ? onset_contour(sound, rate)
                                                                           : low_rate(sound, rate));
    std::lock_guard lock(envelope_mutex);
    envelope_cache.insert(envelope_cache.begin(), {key, made});
    if (envelope_cache.size() > ENVELOPE_CACHE) envelope_cache.pop_back();
    return made;
}

// ---------------------------------------------------------------------------------------------
// Contour candidates.

struct Candidate {
    double offset = 0;
    double value = 0;
};

// The best distinct places of a correlation c (circular over n) of a clip of nb values against
// a reference of na values at `per_second` values a second, each scored against the best place
// not on the list.
std::vector<Match> ranked_places(const std::vector<float>& c, std::int64_t na, std::int64_t nb,
                                 double per_second) {
    const auto n = static_cast<std::int64_t>(c.size());
    // Lags from the clip starting all but `overlap` before the reference to its start `overlap`
    // before the reference's end.
    const std::int64_t overlap =
        std::min<std::int64_t>({na, nb, std::llround(CONTOUR_MIN_OVERLAP * per_second)});
    const std::int64_t first = -(nb - overlap), last = na - overlap;
    std::vector<float> lags(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t l = first; l <= last; ++l) lags[l - first] = c[(l % n + n) % n];
    // Local maxima, best first, kept when they lie apart from every better one.
    std::vector<int> maxima;
    for (int i = 0; i < static_cast<int>(lags.size()); ++i) {
        const bool left = i == 0 || lags[i] >= lags[i - 1];
        const bool right = i + 1 == static_cast<int>(lags.size()) || lags[i] > lags[i + 1];
        if (left && right) maxima.push_back(i);
    }
    // Only the best few maxima can be candidates: order those first, the rest only if needed.
    const auto higher = [&](int x, int y) { return lags[x] > lags[y]; };
    const std::size_t head = std::min<std::size_t>(maxima.size(), 64);
    std::partial_sort(maxima.begin(), maxima.begin() + static_cast<std::ptrdiff_t>(head), maxima.end(),
                      higher);
    // A long clip whose clock drifts smears its one place over as much as the clock slips.
    const double apart = std::max(CONTOUR_SEPARATION, SMEAR_DRIFT * static_cast<double>(nb) / per_second);
    const int separation = static_cast<int>(std::lround(apart * per_second));
    std::vector<int> chosen;
    for (std::size_t k = 0; k < maxima.size(); ++k) {
        if (k == head) std::sort(maxima.begin() + static_cast<std::ptrdiff_t>(head), maxima.end(), higher);
        const int i = maxima[k];
        if (static_cast<int>(chosen.size()) > CONTOUR_CANDIDATES) break;
        bool apart = true;
        for (int j : chosen) apart = apart && std::abs(i - j) > separation;
        if (apart) chosen.push_back(i);
    }
    if (chosen.empty()) return {};
    std::vector<std::pair<int, int>> zones;
    for (int i : chosen) zones.emplace_back(i - separation, i + separation);
    const auto [mean, sd] = spread_outside(lags, zones);
    // The best place not on the list is the floor every candidate is measured against; with
    // fewer places than that, the mean of the rest.
    const bool full = static_cast<int>(chosen.size()) > CONTOUR_CANDIDATES;
    const double floor = full ? lags[chosen.back()] : mean;
    if (full) chosen.pop_back();
    std::vector<Match> out;
    for (int i : chosen) {
        const double conf = score(lags[i], floor, sd);
        if (!(conf > 0)) continue;
        const double at = static_cast<double>(i + first) + sub_sample(lags, i);
        out.push_back(Match{at / per_second, conf, 0.0});
    }
    return out;
}

std::vector<Match> contour_search(Sound lead, Sound clip, int rate) {
    if (rate <= 0) return {};
    const auto lead_contour = cached(CONTOUR, lead, rate);
    const std::vector<float> clip_contour = onset_contour(clip, rate);
    const auto& a = *lead_contour;
    const auto& b = clip_contour;
    if (a.empty() || b.empty()) return {};
    const auto na = static_cast<std::int64_t>(a.size()), nb = static_cast<std::int64_t>(b.size());
    const int n = fft_size(na + nb);
    return ranked_places(correlate(a, b, n, rate, false), na, nb, double(rate) / contour_hop(rate));
}

// ---------------------------------------------------------------------------------------------
// Low-rate scan: short clips and clips deep in noise carry too few onsets for the contour; their
// waveform, heard by GCC-PHAT at 1 kHz over the whole reference, still finds them cheaply. The
// band stops at 450 Hz, where clock drift over a short clip barely smears the peak.

constexpr double SCAN_RATE = 1000.0;
constexpr double SCAN_HIGH_HZ = 450.0;
// Clips up to this long are scanned when the contour finds no sure place for them.
constexpr double SCAN_CLIP = 60.0;

int scan_factor(int rate) {
    return std::max(1, static_cast<int>(std::lround(rate / SCAN_RATE)));
}

// Means of consecutive groups of samples: a crude low-pass that is enough below SCAN_HIGH_HZ.
std::vector<float> low_rate(Sound sound, int rate) {
    const int factor = scan_factor(rate);
    std::vector<float> out(sound.size() / factor);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (int k = 0; k < factor; ++k) {
            const float v = sound[i * factor + k];
            sum += std::isfinite(v) ? v : 0.0f;
        }
        out[i] = sum / static_cast<float>(factor);
    }
    return out;
}

std::vector<Match> scan_search(Sound reference, Sound clip, int rate) {
    if (rate <= 0) return {};
    const auto low_reference = cached(LOW_RATE, reference, rate);
    const std::vector<float> low_clip = low_rate(clip, rate);
    const auto& a = *low_reference;
    const auto& b = low_clip;
    if (a.size() < 16 || b.size() < 16) return {};
    const double per_second = double(rate) / scan_factor(rate);
    const auto na = static_cast<std::int64_t>(a.size()), nb = static_cast<std::int64_t>(b.size());
    const int n = fft_size(na + nb);
    return ranked_places(correlate(a, b, n, per_second, true, SCAN_HIGH_HZ), na, nb, per_second);
}

// ---------------------------------------------------------------------------------------------
// Fine windows.

// Where clip time t sits on the reference: offset + t·(1 + drift).
struct Line {
    double offset = 0;
    double drift = 0;
    double at(double t) const { return offset + t * (1.0 + drift); }
};

// One window of the clip correlated with the reference around where a line puts it.
struct Window {
    double clip_time = 0;     // clip time of the window's first sample, seconds
    double ref_origin = 0;    // reference time at correlation index 0, seconds
    std::vector<float> corr;  // GCC-PHAT over the searched lags
    double mean = 0, sd = 0;  // of corr
    double length = 0;        // seconds of clip
    double drift = 0;         // the clock the clip window was resampled to
};

// A clip window as it would sound on the reference's clock under `drift` (linear interpolation;
// its phase, which is all GCC-PHAT reads, stays exact).
std::vector<float> clip_samples(Sound clip, std::int64_t first, int count, double drift) {
    std::vector<float> w;
    w.reserve(static_cast<std::size_t>(count));
    const auto size = static_cast<std::int64_t>(clip.size());
    const double step = 1.0 / (1.0 + drift);
    for (int i = 0; i < count; ++i) {
        const double pos = static_cast<double>(first) + i * step;
        const auto k = static_cast<std::int64_t>(std::floor(pos));
        const double f = pos - static_cast<double>(k);
        const float x0 = (k >= 0 && k < size) ? clip[k] : 0.0f;
        const float x1 = (k + 1 >= 0 && k + 1 < size) ? clip[k + 1] : 0.0f;
        w.push_back(static_cast<float>(x0 + f * (x1 - x0)));
    }
    return w;
}

// Samples [first, first + count) of the reference, silence outside it.
std::vector<float> ref_samples(Sound ref, std::int64_t first, int count) {
    const auto size = static_cast<std::int64_t>(ref.size());
    const std::int64_t from = std::clamp<std::int64_t>(first, 0, size);
    const std::int64_t to = std::clamp<std::int64_t>(first + count, from, size);
    std::vector<float> w;
    w.reserve(static_cast<std::size_t>(count));
    w.resize(static_cast<std::size_t>(from - first > 0 ? std::min<std::int64_t>(from - first, count) : 0), 0.0f);
    w.insert(w.end(), ref.begin() + from, ref.begin() + to);
    w.resize(static_cast<std::size_t>(count), 0.0f);
    return w;
}

// Correlates the clip window [t, t + length) with the reference within ±radius of line.at(t).
// Nothing when the searched stretch of reference lies wholly outside it.
std::optional<Window> measure_window(Sound ref, Sound clip, int rate, const Line& line, double t,
                                     double length, double radius) {
    const int count = std::max(1, static_cast<int>(std::lround(length * rate)));
    const auto radius_samples = static_cast<int>(std::ceil(radius * rate));
    const double predicted = line.at(t) * rate;
    const auto ref_first = static_cast<std::int64_t>(std::floor(predicted)) - radius_samples;
    const int ref_count = count + 2 * radius_samples + 1;
    const auto ref_size = static_cast<std::int64_t>(ref.size());
    if (ref_first + ref_count <= 0 || ref_first >= ref_size) return std::nullopt;
    // At least half the window must be able to land on the reference.
    if (std::min(ref_first + ref_count, ref_size) - std::max<std::int64_t>(ref_first, 0) < count / 2)
        return std::nullopt;
    const auto clip_first = static_cast<std::int64_t>(std::llround(t * rate));
    const double compensate = std::abs(line.drift) * count >= 0.25 ? line.drift : 0.0;
    const std::vector<float> a = ref_samples(ref, ref_first, ref_count);
    const std::vector<float> b = clip_samples(clip, clip_first, count, compensate);
    // Only the lags 0 … 2·radius are kept: the clip window starts inside the reference stretch, so
    // a transform as long as that stretch holds them without wrapping (the negative lags, which do
    // wrap, land beyond them).
    const int n = fft_size(ref_count);
    std::vector<float> c = correlate(a, b, n, rate, true);
    c.resize(static_cast<std::size_t>(2 * radius_samples + 1));
    c.shrink_to_fit();  // the window is kept; the rest of the transform's length is not needed
    const auto [mean, sd] = spread_outside(c, {});
    return Window{static_cast<double>(clip_first) / rate,
                  static_cast<double>(ref_first) / rate,
                  std::move(c),
                  mean,
                  sd,
                  static_cast<double>(count) / rate,
                  compensate};
}

// Windows spread along the part of the clip [from, to) that the line lays on the reference.
std::vector<double> window_times(double from, double to, double length) {
    std::vector<double> times;
    const double span = to - from;
    if (span <= 0) return times;
    if (span <= length) return {from};
    const int count = std::clamp(static_cast<int>(std::lround(span / FINE_SPACING)), 3, FINE_WINDOWS);
    for (int i = 0; i < count; ++i) times.push_back(from + (span - length) * i / (count - 1));
    return times;
}

// The clip range [from, to) that a line lays within the reference (with `radius` of slack).
std::pair<double, double> overlap(const Line& line, double clip_seconds, double ref_seconds, double radius) {
    const double k = 1.0 + line.drift;
    const double from = std::max(0.0, (-radius - line.offset) / k);
    const double to = std::min(clip_seconds, (ref_seconds + radius - line.offset) / k);
    return {from, to};
}

// The lag index in window w at which clip time w.clip_time sits under `line`.
double index_on(const Window& w, const Line& line, int rate) {
    return (line.at(w.clip_time) - w.ref_origin) * rate;
}

// Sum of the windows' correlations shifted so that `line` sits at index `centre` of the result.
std::vector<float> aligned_sum(const std::vector<const Window*>& windows, const Line& line, int rate,
                               int centre) {
    std::vector<float> sum(static_cast<std::size_t>(2 * centre + 1), 0.0f);
    for (const Window* pw : windows) {
        const Window& w = *pw;
        const auto shift = static_cast<int>(std::lround(index_on(w, line, rate))) - centre;
        const int size = static_cast<int>(w.corr.size());
        for (int i = 0; i < static_cast<int>(sum.size()); ++i) {
            const int j = i + shift;
            if (j >= 0 && j < size) sum[i] += w.corr[j];
        }
    }
    return sum;
}

// One window's sub-sample reading near where a line puts it.
struct Reading {
    double time = 0;    // clip time, seconds
    double offset = 0;  // reference time minus clip time there, seconds
    double confidence = 0;
};

// The reading that correlation index `index` of a window gives. It is taken at the window's
// middle: a drift the window was not resampled for makes the peak fit the middle, not the start.
Reading reading_at(const Window& w, double index, int rate, double confidence) {
    const double ref_start = w.ref_origin + index / rate;
    const double half = w.length / 2;
    return Reading{w.clip_time + half, ref_start - w.clip_time + w.drift * half, confidence};
}

std::optional<Reading> read_near(const Window& w, const Line& line, int rate, double tolerance) {
    const double centre = index_on(w, line, rate);
    const int half = std::max(2, static_cast<int>(std::ceil(tolerance * rate)));
    const auto lo = static_cast<int>(std::floor(centre)) - half,
               hi = static_cast<int>(std::ceil(centre)) + half;
    if (hi < 0 || lo >= static_cast<int>(w.corr.size())) return std::nullopt;
    const Peak p = pick(w.corr, static_cast<int>(std::lround(FINE_EXCLUSION * rate)), std::max(lo, 0), hi);
    if (p.index < 0) return std::nullopt;
    return reading_at(w, p.index + p.fraction, rate, p.confidence);
}

// Whether readings span enough clip time for a drift of their own.
bool has_slope(const std::vector<Reading>& readings) {
    return readings.size() >= 3 && readings.back().time - readings.front().time >= DRIFT_SPAN;
}

// Least-squares line through (time, offset) weighted by confidence, refitted without readings
// that lie far off it. Drift is fitted only over a long enough span; otherwise `drift` holds.
Line fit_line(std::vector<Reading> readings, double drift) {
    Line line{0, drift};
    for (int round = 0; round < 4 && !readings.empty(); ++round) {
        const bool slope = has_slope(readings);
        double sw = 0, st = 0, so = 0, stt = 0, sto = 0;
        for (const Reading& r : readings) {
            const double w = std::min(r.confidence, 100.0);
            sw += w, st += w * r.time, so += w * r.offset, stt += w * r.time * r.time,
                sto += w * r.time * r.offset;
        }
        if (!(sw > 0)) break;
        double slope_value = drift;
        if (slope) {
            const double det = sw * stt - st * st;
            if (det > 0) slope_value = (sw * sto - st * so) / det;
        }
        // offset(t) = ref − t = line.offset + drift·t
        line = Line{(so - slope_value * st) / sw, slope_value};
        std::vector<double> residuals;
        for (const Reading& r : readings)
            residuals.push_back(std::abs(r.offset - (line.offset + line.drift * r.time)));
        std::vector<double> sorted = residuals;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double limit = std::max(4.0 * 1.4826 * sorted[sorted.size() / 2], 0.25e-3);
        std::vector<Reading> kept;
        for (std::size_t i = 0; i < readings.size(); ++i)
            if (residuals[i] <= limit) kept.push_back(readings[i]);
        if (kept.size() == readings.size()) break;
        readings = std::move(kept);
    }
    return line;
}

// Lines that two windows' peaks agree on: each window offers its top few peaks; a pair of peaks
// from two windows gives a line, kept when its drift is plausible. Ranked by how many windows
// have a peak on it.
std::vector<Line> consensus_lines(const std::vector<Window>& windows, int rate, double drift_centre) {
    struct Point {
        double time, offset, value;
    };
    std::vector<std::vector<Point>> points;
    const int exclusion = static_cast<int>(std::lround(FINE_EXCLUSION * rate));
    for (const Window& w : windows) {
        std::vector<Point> top;
        std::vector<float> c = w.corr;
        for (int k = 0; k < 3; ++k) {
            const auto it = std::max_element(c.begin(), c.end());
            if (it == c.end() || !std::isfinite(*it) || *it <= -1e29f) break;
            const int i = static_cast<int>(it - c.begin());
            top.push_back({w.clip_time, w.ref_origin + double(i) / rate - w.clip_time, *it});
            for (int j = std::max(0, i - exclusion); j <= std::min<int>(c.size() - 1, i + exclusion); ++j)
                c[j] = -1e30f;
        }
        points.push_back(std::move(top));
    }
    struct Scored {
        Line line;
        int support;
        double weight;
    };
    std::vector<Scored> scored;
    for (std::size_t a = 0; a < points.size(); ++a)
        for (std::size_t b = a + 1; b < points.size(); ++b)
            for (const Point& p : points[a])
                for (const Point& q : points[b]) {
                    if (q.time - p.time < 1e-6) continue;
                    const double d = (q.offset - p.offset) / (q.time - p.time);
                    if (std::abs(d - drift_centre) > MAX_DRIFT) continue;
                    Scored s{Line{p.offset - d * p.time, d}, 0, 0.0};
                    for (const auto& window_points : points) {
                        double best = 0;
                        for (const Point& r : window_points)
                            if (std::abs(r.offset - (s.line.offset + d * r.time)) <= LINE_TOLERANCE)
                                best = std::max(best, r.value);
                        if (best > 0) ++s.support, s.weight += best;
                    }
                    scored.push_back(s);
                }
    std::sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) {
        return x.support != y.support ? x.support > y.support : x.weight > y.weight;
    });
    std::vector<Line> lines;
    for (std::size_t i = 0; i < scored.size() && lines.size() < 2; ++i) lines.push_back(scored[i].line);
    return lines;
}

// The line the windows lie on when their own peaks are too weak to be paired (a long clip deep
// in noise whose clock runs far from the guess). Each window's correlation, as heights above its
// own mean in deviations and reduced to the highest of each millisecond, is summed along lines
// over a grid of drifts fine enough that a line moves by at most half a millisecond across the
// windows; the line of the highest sum wins. Nothing when the windows span too little clip time
// for a drift to show.
std::optional<Line> scan_line(const std::vector<Window>& windows, const Line& guess, int rate) {
    if (windows.size() < 3 || rate <= 0) return std::nullopt;
    const int block = std::max(1, static_cast<int>(std::lround(rate * SCAN_BLOCK)));
    // Where each window's peak sits, in blocks, under the guess, and how fast it moves with drift.
    struct Reduced {
        std::vector<float> z;
        double base = 0;   // index of the guess, in samples
        double moves = 0;  // samples per unit of drift
    };
    std::vector<Reduced> reduced;
    double least = std::numeric_limits<double>::infinity(), most = -least;
    for (const Window& w : windows) {
        if (!(w.sd > 0)) continue;
        Reduced r;
        const int blocks = static_cast<int>(w.corr.size()) / block;
        r.z.assign(static_cast<std::size_t>(blocks), 0.0f);
        for (int b = 0; b < blocks; ++b) {
            float top = -std::numeric_limits<float>::infinity();
            for (int k = 0; k < block; ++k) top = std::max(top, w.corr[b * block + k]);
            r.z[b] = static_cast<float>(std::max(0.0, (top - w.mean) / w.sd));
        }
        // An unresampled window's peak fits its middle (see reading_at).
        const double middle = w.clip_time + w.length / 2;
        r.base = index_on(w, guess, rate) + (guess.drift - w.drift) * (w.length / 2) * rate;
        r.moves = middle * rate;
        least = std::min(least, middle), most = std::max(most, middle);
        reduced.push_back(std::move(r));
    }
    if (reduced.size() < 3 || most - least < SCAN_SPAN) return std::nullopt;
    const int width = static_cast<int>(reduced.front().z.size());
    const double step = 0.5 * block / (rate * most);
    const int steps = static_cast<int>(std::ceil(MAX_DRIFT / step));
    std::vector<float> sum(static_cast<std::size_t>(width));
    double best = -1, best_drift = guess.drift, best_shift = 0;
    for (int k = -steps; k <= steps; ++k) {
        const double d = k * step;
        std::fill(sum.begin(), sum.end(), 0.0f);
        // sum[i] collects what lies i − width/2 blocks from the line (guess.offset, guess.drift + d).
        for (const Reduced& r : reduced) {
            const auto shift = static_cast<int>(std::lround((r.base + d * r.moves) / block)) - width / 2;
            const int size = static_cast<int>(r.z.size());
            for (int i = std::max(0, -shift); i < width && i + shift < size; ++i) sum[i] += r.z[i + shift];
        }
        const auto top = std::max_element(sum.begin(), sum.end());
        if (*top > best) {
            best = *top;
            best_drift = guess.drift + d;
            best_shift = static_cast<double>((top - sum.begin()) - width / 2) * block + 0.5 * block;
        }
    }
    if (!(best > 0)) return std::nullopt;
    return Line{guess.offset + best_shift / rate, best_drift};
}

// Where between clip times lo and hi the clip's clock jumped from line a to line b (samples lost,
// or a jump of the recorder), to within JUMP_PRECISION; nothing when the sound there does not
// tell so closely (a jump in a pause).
//
// Short frames of the clip are compared with the reference laid under each line. A frame before
// the jump matches line a and not b, one after it b and not a, so the running sum of the frames'
// (match on a − match on b) rises up to the jump and falls after it: its highest point is the
// jump. Matches are the frames' cross spectra, whitened by the stretch's own levels (every band
// votes, as in GCC-PHAT) and turned by the microphones' relative phase, which the two lines share
// and which the frames on either side measure. The jump counts as found only when the sum beats
// every place farther than JUMP_PRECISION by more than the noise of the frames in between can
// explain.
std::optional<double> locate_jump(Sound lead, Sound clip, int rate, const Line& a, const Line& b, double lo,
                                  double hi) {
    const double clip_seconds = static_cast<double>(clip.size()) / rate;
    int n = 16;
    while (n < JUMP_FRAME * rate) n *= 2;
    const int hop = n / 8;
    const double search_from = std::max(0.0, lo - FINE_WINDOW / 2), search_to = std::min(clip_seconds, hi + FINE_WINDOW / 2);
    const double from = std::max(0.0, search_from - FINE_WINDOW), to = std::min(clip_seconds, search_to + FINE_WINDOW);
    const auto first = static_cast<std::int64_t>(from * rate);
    const auto frames = static_cast<int>((static_cast<std::int64_t>(to * rate) - first - n) / hop);
    if (frames < 8 || !(search_to > search_from)) return std::nullopt;
    const int bins = n / 2 + 1;
    std::vector<float> hann(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    // The reference under a line at clip sample i (linear interpolation; its phase is what counts).
    auto reference_at = [&](const Line& l, std::int64_t i) {
        const double pos = l.at(static_cast<double>(i) / rate) * rate;
        const auto k = static_cast<std::int64_t>(std::floor(pos));
        const double f = pos - static_cast<double>(k);
        auto at = [&](std::int64_t j) { return j >= 0 && j < static_cast<std::int64_t>(lead.size()) ? lead[j] : 0.0f; };
        return static_cast<float>(at(k) + f * (at(k + 1) - at(k)));
    };
    RealBuffer in = real_buffer(n);
    auto spectrum_of = [&](auto sample) {
        for (int i = 0; i < n; ++i) {
            const float v = sample(i);
            in[i] = std::isfinite(v) ? v * hann[i] : 0.0f;
        }
        ComplexBuffer out = complex_buffer(n);
        fftwf_execute_dft_r2c(plans_for(n).forward, in.get(), out.get());
        return out;
    };
    using Bins = std::vector<std::complex<double>>;
    std::vector<Bins> on_a(frames), on_b(frames);
    std::vector<std::vector<double>> clip_power(frames);
    std::vector<double> centre(frames), power_x(bins, 0.0), power_a(bins, 0.0), power_b(bins, 0.0);
    Bins relative(bins, 0.0);
    for (int f = 0; f < frames; ++f) {
        const std::int64_t start = first + static_cast<std::int64_t>(f) * hop;
        centre[f] = (static_cast<double>(start) + n / 2.0) / rate;
        const ComplexBuffer x = spectrum_of([&](int i) {
            const std::int64_t j = start + i;
            return j < static_cast<std::int64_t>(clip.size()) ? clip[j] : 0.0f;
        });
        const ComplexBuffer ra = spectrum_of([&](int i) { return reference_at(a, start + i); });
        const ComplexBuffer rb = spectrum_of([&](int i) { return reference_at(b, start + i); });
        on_a[f].resize(bins), on_b[f].resize(bins), clip_power[f].resize(bins);
        for (int k = 0; k < bins; ++k) {
            const std::complex<double> xc(x[k][0], x[k][1]), ac(ra[k][0], ra[k][1]), bc(rb[k][0], rb[k][1]);
            on_a[f][k] = xc * std::conj(ac);
            on_b[f][k] = xc * std::conj(bc);
            power_x[k] += std::norm(xc), power_a[k] += std::norm(ac), power_b[k] += std::norm(bc);
            clip_power[f][k] = std::norm(xc);
            // Frames surely on one line measure the microphones' relative phase.
            if (centre[f] < search_from) relative[k] += on_a[f][k];
            if (centre[f] > search_to) relative[k] += on_b[f][k];
        }
    }
    const int low = static_cast<int>(std::ceil(PHAT_LOW_HZ * n / rate));
    Bins weight(bins, 0.0);
    for (int k = low; k < bins; ++k) {
        const double level = std::sqrt(power_x[k] * 0.5 * (power_a[k] + power_b[k]));
        const double r = std::abs(relative[k]);
        if (level > 0) weight[k] = (r > 0 ? std::conj(relative[k]) / r : 1.0) / level;
    }
    // Each line must hold on its own side, beyond the searched stretch: a part's line that is off
    // (fitted from too few readings) would have its side vote for neither and the cut go astray.
    double own_a = 0, own_b = 0, chance_a = 0, chance_b = 0;
    int count_a = 0, count_b = 0;
    for (int f = 0; f < frames; ++f) {
        if (centre[f] >= search_from && centre[f] <= search_to) continue;
        double va = 0, vb = 0;
        for (int k = low; k < bins; ++k) va += (on_a[f][k] * weight[k]).real(), vb += (on_b[f][k] * weight[k]).real();
        if (centre[f] < search_from) own_a += va - vb, chance_a += std::abs(vb), ++count_a;
        else own_b += vb - va, chance_b += std::abs(va), ++count_b;
    }
    // Mean absolute chance votes, as deviations (×1.25 for a normal's mean absolute value), for
    // votes that are differences of two (×√2) and overlap by 7 in 8 (×√8).
    auto holds = [](double own, double chance, int count) {
        if (count == 0) return true;  // no room beyond the stretch: nothing to check against
        const double deviation = 1.2533 * chance / count * std::sqrt(2.0 * 8.0);
        return own >= JUMP_CERTAINTY * deviation * std::sqrt(static_cast<double>(count));
    };
    if (!holds(own_a, chance_a, count_a) || !holds(own_b, chance_b, count_b)) return std::nullopt;
    // Each searched frame's vote for a over b, and how loud the clip is there (whitened alike).
    std::vector<double> vote, for_a, for_b, at_time, loudness;
    for (int f = 0; f < frames; ++f) {
        if (centre[f] < search_from || centre[f] > search_to) continue;
        double va = 0, vb = 0, e = 0;
        for (int k = low; k < bins; ++k) {
            va += (on_a[f][k] * weight[k]).real();
            vb += (on_b[f][k] * weight[k]).real();
            if (power_x[k] > 0) e += clip_power[f][k] / power_x[k];
        }
        vote.push_back(va - vb);
        for_a.push_back(va), for_b.push_back(vb);
        at_time.push_back(centre[f]);
        loudness.push_back(e);
    }
    if (vote.size() < 8) return std::nullopt;
    std::vector<double> running(vote.size() + 1, 0.0);
    for (std::size_t i = 0; i < vote.size(); ++i) running[i + 1] = running[i] + vote[i];
    const auto top = static_cast<std::size_t>(std::max_element(running.begin(), running.end()) - running.begin());
    // running[i] is the sum of the votes before cut i, which lies between frames i − 1 and i.
    auto time_of = [&](std::size_t i) {
        if (i == 0) return at_time.front() - 0.5 * hop / rate;
        if (i == vote.size()) return at_time.back() + 0.5 * hop / rate;
        return 0.5 * (at_time[i - 1] + at_time[i]);
    };
    // The noise of a vote, from the line each frame does not lie on (before the cut b, after it
    // a), whose match is chance alone; a vote is the difference of two such. Frames overlap by 7 in
    // 8, so neighbouring votes' noise adds up as if eight times as many.
    std::vector<double> chance;
    for (std::size_t i = 0; i < vote.size(); ++i) chance.push_back(i < top ? for_b[i] : for_a[i]);
    for (double& c : chance) c = std::abs(c);
    std::nth_element(chance.begin(), chance.begin() + chance.size() / 2, chance.end());
    const double noise = std::max(1e-12, 1.4826 * chance[chance.size() / 2]) * std::sqrt(2.0 * 8.0);
    const double cut = time_of(top);
    // The clip's own quiet: a low quantile of its frames' loudness.
    std::vector<double> sorted = loudness;
    const auto q = sorted.begin() + static_cast<std::ptrdiff_t>(JUMP_QUIET_QUANTILE * (sorted.size() - 1));
    std::nth_element(sorted.begin(), q, sorted.end());
    const double quiet = *q;
    for (std::size_t i = 0; i < running.size(); ++i) {
        const double apart = std::abs(time_of(i) - cut);
        if (apart <= JUMP_PRECISION) continue;
        const double frames_between = apart * rate / hop;
        if (running[top] - running[i] >= JUMP_CERTAINTY * noise * std::sqrt(frames_between)) continue;
        // The sound does not tell whether the jump lies here or at the cut. That is no matter
        // where the clip is quiet all the way between the two: nothing heard there goes on the
        // wrong line.
        const std::size_t a_end = std::max(i, top), a_begin = std::min(i, top);
        double loudest = 0;
        for (std::size_t k = a_begin; k < a_end && k < loudness.size(); ++k) loudest = std::max(loudest, loudness[k]);
        if (loudest <= JUMP_QUIET * quiet) continue;
        return std::nullopt;
    }
    return cut;
}

// Where between clip times lo and hi (reading times on lines a and b) the clock went from line a
// to line b. A rate change without a jump happens where the lines cross; a jump (samples lost) is
// located by ear, and nothing is returned when it cannot be placed to within JUMP_PRECISION.
std::optional<double> change_between(Sound lead, Sound clip, int rate, const Line& a, const Line& b, double lo,
                                     double hi) {
    // Lines that meet between the readings (within what their drifts part them by there) are a
    // rate change; lines apart all along are a jump.
    const double dd = a.drift - b.drift;
    const double middle = 0.5 * (lo + hi);
    const double gap = std::abs((b.offset + b.drift * middle) - (a.offset + a.drift * middle));
    if (std::abs(dd) > 1e-9 && gap <= MINUTE_BREAK + std::abs(dd) * (hi - lo) / 2) {
        const double cross = (b.offset - a.offset) / dd;
        return std::clamp(cross, lo, hi);
    }
    return locate_jump(lead, clip, rate, a, b, lo, hi);
}

std::vector<const Window*> all_of(const std::vector<Window>& windows) {
    std::vector<const Window*> out;
    for (const Window& w : windows) out.push_back(&w);
    return out;
}

// The windows' score for a line. Windows that hear a peak of their own on the line (about the
// height a noise maximum reaches) make the sum, so that the other half of a clip with a dropout
// does not stand in as a competitor; and the best window is left out once, so that one loud
// window on a line the rest of the clip does not share (a repeated passage) cannot carry it.
struct LineScore {
    int shift = 0;  // samples from the line to the summed peak
    double confidence = 0;
    double support = 0;  // share of the windows that hear the line
};

LineScore score_line(const std::vector<Window>& windows, const Line& guess, int rate, int centre,
                     int exclusion) {
    // Where all windows together put the line (the guess may be some milliseconds off).
    const Peak all = pick(aligned_sum(all_of(windows), guess, rate, centre), exclusion);
    if (all.index < 0) return {};
    const Line line{guess.offset + double(all.index - centre) / rate, guess.drift};
    const int tolerance = std::max(2, static_cast<int>(std::ceil(LINE_TOLERANCE * rate)));
    std::vector<const Window*> agree;
    for (const Window& w : windows) {
        const auto at = static_cast<int>(std::lround(index_on(w, line, rate)));
        float best = -std::numeric_limits<float>::infinity();
        for (int i = std::max(0, at - tolerance); i <= std::min<int>(w.corr.size() - 1, at + tolerance); ++i)
            best = std::max(best, w.corr[i]);
        if (w.sd > 0 && (best - w.mean) / w.sd >= AGREE_Z) agree.push_back(&w);
    }
    const std::vector<const Window*> used = agree.size() >= 2 ? agree : all_of(windows);
    const std::vector<float> sum = aligned_sum(used, line, rate, centre);
    const Peak p = pick(sum, exclusion);
    if (p.index < 0) return {};
    LineScore out{all.index - centre + p.index - centre, p.confidence,
                  static_cast<double>(agree.size()) / static_cast<double>(windows.size())};
    if (used.size() >= 2) {
        // Leave out the window that gives most at the peak.
        std::size_t strongest = 0;
        float most = -std::numeric_limits<float>::infinity();
        for (std::size_t k = 0; k < used.size(); ++k) {
            const int at = static_cast<int>(std::lround(index_on(*used[k], line, rate))) + p.index - centre;
            if (at >= 0 && at < static_cast<int>(used[k]->corr.size()) && used[k]->corr[at] > most)
                most = used[k]->corr[at], strongest = k;
        }
        std::vector<const Window*> rest = used;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(strongest));
        const std::vector<float> without = aligned_sum(rest, line, rate, centre);
        const Peak q = pick(without, exclusion, p.index - tolerance, p.index + tolerance);
        double competitor = -std::numeric_limits<double>::infinity();
        for (int i = 0; i < static_cast<int>(without.size()); ++i)
            if (std::abs(i - q.index) > exclusion) competitor = std::max<double>(competitor, without[i]);
        const double sd = spread_outside(without, {{q.index - exclusion, q.index + exclusion}}).second;
        out.confidence = std::min(out.confidence, score(q.value, competitor, sd));
    }
    return out;
}

// How much of the clip's sound above its own noise floor the reference leaves unexplained on a
// line: near 0 when the reference accounts for everything the clip hears (the same scene through
// another microphone, however noisy: what it cannot explain is its noise), towards 1 when the
// clip carries loud sound the reference lacks, such as other people talking elsewhere over the
// same music. A match through a shared passage or shared music alone explains only that part.
//
// Over frames of the windows at `times` (clip times of `length` seconds), each frequency bin of the
// clip is predicted from the reference under the line by one complex gain (the microphones'
// relative response, least squares over all frames); per band, the energy left over beyond the
// clip's floor (a quiet quantile of its frames: noise, or a bed of music heard all along) is set
// against the energy above that floor. Bands vote equally, as in GCC-PHAT.
double foreign_share(Sound ref, Sound clip, int rate, const Line& line, const std::vector<double>& times,
                     double length) {
    int n = 16;
    while (n < FOREIGN_FRAME * rate) n *= 2;
    const int hop = n, bins = n / 2 + 1;  // frames side by side: enough for an estimate, half the work
    std::vector<float> hann(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    std::vector<std::complex<double>> cross(bins, 0.0);
    std::vector<double> ref_power(bins, 0.0), clip_power(bins, 0.0);
    // Bands of about FOREIGN_BAND Hz from PHAT_LOW_HZ to FOREIGN_TOP_HZ (or near the Nyquist rate).
    const int low = static_cast<int>(std::ceil(PHAT_LOW_HZ * n / rate));
    const int top = std::min(bins - 1, static_cast<int>(std::min(FOREIGN_TOP_HZ, 0.45 * rate) * n / rate));
    const int width = std::max(1, static_cast<int>(std::lround(FOREIGN_BAND * n / rate)));
    const int bands = std::max(0, (top - low) / width);
    if (bands == 0) return 0.0;
    std::vector<std::vector<double>> frame_power(static_cast<std::size_t>(bands));
    RealBuffer in = real_buffer(n);
    ComplexBuffer c_out = complex_buffer(n), r_out = complex_buffer(n);
    const auto clip_size = static_cast<std::int64_t>(clip.size()), ref_size = static_cast<std::int64_t>(ref.size());
    for (double t : times) {
        const auto first = static_cast<std::int64_t>(std::llround(t * rate));
        const auto last = first + static_cast<std::int64_t>(length * rate);
        for (std::int64_t start = first; start + n <= last; start += hop) {
            bool inside = start >= 0 && start + n <= clip_size;
            for (int i = 0; i < n && inside; ++i) in[i] = (std::isfinite(clip[start + i]) ? clip[start + i] : 0.0f) * hann[i];
            if (!inside) continue;
            fftwf_execute_dft_r2c(plans_for(n).forward, in.get(), c_out.get());
            for (int i = 0; i < n && inside; ++i) {
                const double pos = line.at(static_cast<double>(start + i) / rate) * rate;
                const auto k = static_cast<std::int64_t>(std::floor(pos));
                inside = k >= 0 && k + 1 < ref_size;
                if (!inside) break;
                const double f = pos - static_cast<double>(k);
                const double v = ref[k] + f * (ref[k + 1] - ref[k]);
                in[i] = static_cast<float>(std::isfinite(v) ? v * hann[i] : 0.0);
            }
            if (!inside) continue;
            fftwf_execute_dft_r2c(plans_for(n).forward, in.get(), r_out.get());
            for (int k = low; k <= top; ++k) {
                const std::complex<double> c(c_out[k][0], c_out[k][1]), r(r_out[k][0], r_out[k][1]);
                cross[k] += c * std::conj(r);
                ref_power[k] += std::norm(r);
                clip_power[k] += std::norm(c);
            }
            for (int b = 0; b < bands; ++b) {
                double e = 0;
                for (int k = low + b * width; k < low + (b + 1) * width; ++k) e += double(c_out[k][0]) * c_out[k][0] + double(c_out[k][1]) * c_out[k][1];
                frame_power[b].push_back(e);
            }
        }
    }
    if (frame_power[0].size() < 8) return 0.0;
    double sum = 0;
    int voting = 0;
    for (int b = 0; b < bands; ++b) {
        double total = 0, explained = 0;
        for (int k = low + b * width; k < low + (b + 1) * width; ++k) {
            total += clip_power[k];
            if (ref_power[k] > 0) explained += std::norm(cross[k]) / ref_power[k];
        }
        std::vector<double>& frames = frame_power[b];
        const auto q = frames.begin() + static_cast<std::ptrdiff_t>(FOREIGN_FLOOR * (frames.size() - 1));
        std::nth_element(frames.begin(), q, frames.end());
        const double floor = *q * static_cast<double>(frames.size());
        if (!(total > FOREIGN_SOUND * floor)) continue;  // nothing above the floor to judge in this band
        sum += std::clamp((total - explained - floor) / (total - floor), 0.0, 1.0);
        ++voting;
    }
    return voting > 0 ? sum / voting : 0.0;
}

// What is left of a confidence when `foreign` of the clip's sound is not the reference's.
double explained_part(double foreign) {
    return std::clamp((FOREIGN_NONE - foreign) / (FOREIGN_NONE - FOREIGN_SOME), 0.0, 1.0);
}

struct Fine {
    Line line;
    double confidence = 0;
    double support = 0;
    std::vector<Reading> readings;
};

// Searches the clip within ±radius of `guess` over windows spread along it.
std::optional<Fine> fine_search(Sound ref, Sound clip, int rate, Line guess, double radius, bool fit_drift) {
    if (rate <= 0 || ref.empty() || clip.empty() || !std::isfinite(guess.offset) || !std::isfinite(radius))
        return std::nullopt;
    radius = std::clamp(radius, 0.05, 3600.0);
    const double clip_seconds = static_cast<double>(clip.size()) / rate;
    const double ref_seconds = static_cast<double>(ref.size()) / rate;
    const auto [from, to] = overlap(guess, clip_seconds, ref_seconds, radius);
    const double length = (to - from) <= SHORT_CLIP ? (to - from) : FINE_WINDOW;
    if (length * rate < 16) return std::nullopt;
    std::vector<Window> windows;
    for (double t : window_times(from, to, length))
        if (auto w = measure_window(ref, clip, rate, guess, t, length, radius))
            windows.push_back(std::move(*w));
    if (windows.empty()) return std::nullopt;

    // Which line do the windows agree on? The guess, shifted to its summed peak, or a line that
    // several windows' own peaks share (the guess's drift may be wrong by hundreds of ppm).
    const int centre = static_cast<int>(std::ceil(radius * rate));
    const int exclusion = static_cast<int>(std::lround(FINE_EXCLUSION * rate));
    std::vector<Line> lines{guess};
    if (windows.size() >= 3) {
        for (Line l : consensus_lines(windows, rate, guess.drift)) lines.push_back(l);
        if (fit_drift)
            if (auto l = scan_line(windows, guess, rate)) lines.push_back(*l);
    }
    Fine best;
    bool found = false;
    for (const Line& l : lines) {
        const LineScore ls = score_line(windows, l, rate, centre, exclusion);
        if (!found || ls.confidence > best.confidence) {
            best.line = Line{l.offset + double(ls.shift) / rate, l.drift};
            best.confidence = ls.confidence;
            best.support = ls.support;
            found = true;
        }
    }
    if (!found) return std::nullopt;

    // Readings near the agreed line, then offset and drift fitted to the trusted ones.
    auto read_all = [&](const std::vector<Window>& ws, const Line& on, double tolerance) {
        std::vector<Reading> readings;
        for (const Window& w : ws)
            if (auto r = read_near(w, on, rate, tolerance); r && r->confidence >= WINDOW_TRUST)
                readings.push_back(*r);
        return readings;
    };
    // Offset and drift fitted to the trusted readings near the agreed line.
    auto refine = [&](Fine& fine) {
        // Too few readings for a slope of their own keep the drift of the line they agreed on,
        // which may have come from the scan rather than the guess.
        fine.line = fit_line(fine.readings, fine.line.drift);
        if (!fit_drift) fine.line.drift = guess.drift;
        // Windows read without the right drift are smeared; read them again on the fitted clock,
        // over the same lags so that the score means the same.
        if (std::abs(fine.line.drift - guess.drift) * length * rate >= 0.25) {
            std::vector<Window> again;
            for (const Window& w : windows)
                if (auto v = measure_window(ref, clip, rate, fine.line, w.clip_time, length, radius))
                    again.push_back(std::move(*v));
            std::vector<Reading> readings = read_all(again, fine.line, LINE_TOLERANCE);
            if (!readings.empty()) {
                fine.readings = std::move(readings);
                fine.line = fit_line(fine.readings, fine.line.drift);
                const LineScore again_score = score_line(again, fine.line, rate, centre, exclusion);
                if (again_score.confidence > fine.confidence) {
                    fine.confidence = again_score.confidence;
                    fine.support = again_score.support;
                }
            }
        }
    };
    best.readings = read_all(windows, best.line, LINE_TOLERANCE);
    if (!best.readings.empty()) refine(best);
    // A match counts for what the reference explains of the clip beyond a shared passage.
    if (best.confidence > 0) {
        std::vector<double> times;
        const std::size_t step = (windows.size() + FOREIGN_WINDOWS - 1) / FOREIGN_WINDOWS;
        for (std::size_t i = 0; i < windows.size(); i += step) times.push_back(windows[i].clip_time);
        const double foreign = foreign_share(ref, clip, rate, best.line, times, length);
        best.confidence *= explained_part(foreign);
    }
    return best;
}

Match to_match(const Fine& f) {
    // Line: reference time = offset + t(1 + drift); Match: offset_at(t) = offset + drift·t is the
    // reference time minus clip time. Both name the same numbers.
    return Match{f.line.offset, f.confidence, f.line.drift};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// Numbers that leave the module are finite.
bool finite(const Match& m) {
    return std::isfinite(m.offset) && std::isfinite(m.confidence) && std::isfinite(m.drift);
}

// A place heard finely, with the share of the clip's windows that hear it.
struct Place {
    Match match;
    double support = 0;
};

// Places of a candidate list heard finely. The first two are always heard, so that a runner-up
// as good as the best (a repeated passage) is never overlooked; further ones only when they are
// not far weaker than the best.
void hear_places(Sound reference, Sound clip, int rate, const std::vector<Match>& candidates,
                 std::vector<Place>& heard) {
    for (std::size_t i = 0; i < candidates.size() && static_cast<int>(i) < ALIGN_VERIFY; ++i) {
        if (i > 1 && candidates[i].confidence < ALIGN_VERIFY_SHARE * candidates[0].confidence) break;
        const bool known = std::any_of(heard.begin(), heard.end(), [&](const Place& h) {
            return std::abs(h.match.offset - candidates[i].offset) <= ALIGN_SAME_PLACE;
        });
        if (known) continue;
        const auto fine = fine_search(reference, clip, rate, Line{candidates[i].offset, 0.0}, 0.5, true);
        if (fine && finite(to_match(*fine))) heard.push_back({to_match(*fine), fine->support});
    }
}

// The best place heard. Another place heard about as well by as much of the clip (a repeated
// passage, the same music played back twice) makes it doubtful: its confidence falls with the
// runner-up's share of it (score × windows that hear it) and reaches 0 when the runner-up has
// half of it, the ratio at which callers call a best place sure. A place that only a few windows
// hear (a stretch of the clip that recurs elsewhere) takes little away.
Match best_of(std::vector<Place> heard) {
    if (heard.empty()) return Match{};
    // Ranked by score and by how much of the clip hears the place.
    auto weight_of = [](const Place& p) { return p.match.confidence * std::max(p.support, 1e-9); };
    std::stable_sort(heard.begin(), heard.end(),
                     [&](const Place& a, const Place& b) { return weight_of(a) > weight_of(b); });
    Match best = heard.front().match;
    const double weight = weight_of(heard.front());
    for (std::size_t i = 1; i < heard.size(); ++i)
        if (std::abs(heard[i].match.offset - best.offset) > ALIGN_SAME_PLACE) {
            const double share = weight > 0 ? weight_of(heard[i]) / weight : 1.0;
            best.confidence *= std::max(0.0, 1.0 - 2.0 * share);
            break;
        }
    return best;
}

// The whole-reference search: contour places, and for a short clip not surely placed by them the
// places of the low-rate scan, all heard finely.
Match align_quietly(Sound reference, Sound clip, int rate) {
    std::vector<Place> heard;
    hear_places(reference, clip, rate, contour_search(reference, clip, rate), heard);
    Match best = best_of(heard);
    if (rate > 0 && best.confidence < SURE_LEVEL && static_cast<double>(clip.size()) / rate <= SCAN_CLIP) {
        hear_places(reference, clip, rate, scan_search(reference, clip, rate), heard);
        best = best_of(heard);
    }
    return best;
}

// A search wider than this goes through the contour of the stretch of reference it covers
// rather than through windows that wide.
constexpr double WIDE_SEARCH = 20.0;

std::optional<Match> wide_track(Sound reference, Sound clip, int rate, double expected, double search) {
    const double clip_seconds = static_cast<double>(clip.size()) / rate;
    const double from = std::max(0.0, expected - search - ENVELOPE_MARGIN);
    const double to = std::min(static_cast<double>(reference.size()) / rate,
                               expected + clip_seconds + search + ENVELOPE_MARGIN);
    if (!(to > from)) return std::nullopt;
    const auto first = static_cast<std::size_t>(from * rate);
    const auto last = std::min(reference.size(), static_cast<std::size_t>(to * rate));
    if (last <= first) return std::nullopt;
    Match m = align_quietly(reference.subspan(first, last - first), clip, rate);
    if (m.confidence <= 0 && m.offset == 0) return std::nullopt;
    m.offset += static_cast<double>(first) / rate;
    if (std::abs(m.offset - expected) > search + ENVELOPE_MARGIN) m.confidence = 0.0;
    return m;
}

}  // namespace

std::optional<Match> track(Sound reference, Sound clip, int rate, double expected, double search,
                           std::optional<double> drift_hint) {
    if (rate <= 0 || !std::isfinite(expected) || !std::isfinite(search)) return std::nullopt;
    const double drift = drift_hint.value_or(0.0);
    std::optional<Match> m;
    if (search > WIDE_SEARCH) {
        m = wide_track(reference, clip, rate, expected, search);
    } else if (const auto fine = fine_search(
                   reference, clip, rate, Line{expected, std::isfinite(drift) ? drift : 0.0}, search, true)) {
        m = to_match(*fine);
    }
    if (!m || !finite(*m)) return std::nullopt;
    report("near", 0.0, m->offset, m->confidence);
    return m;
}

Match align(Sound reference, Sound clip, int rate) {
    const Match best = align_quietly(reference, clip, rate);
    report("align", 0.0, best.offset, best.confidence);
    return best;
}

std::vector<Match> contour_candidates(Sound lead, Sound clip, int rate) {
    std::vector<Match> out = contour_search(lead, clip, rate);
    std::erase_if(out, [](const Match& m) { return !finite(m); });
    for (const Match& m : out) report("contour", 0.0, m.offset, m.confidence);
    return out;
}

namespace {

Segments measure_minutes(Sound lead, Sound clip, int rate, const Match& match) {
    const double seconds = rate > 0 ? static_cast<double>(clip.size()) / rate : 0.0;
    Segments out;
    const Segment whole{0.0, seconds, match.offset, match.drift};
    if (rate <= 0 || clip.empty() || lead.empty()) {
        out.parts.push_back(whole);
        return out;
    }
    // Minutes: [k·WINDOW, (k+1)·WINDOW), a short last stretch joined to the one before.
    std::vector<std::pair<double, double>> minutes;
    for (double t = 0; t < seconds; t += WINDOW) {
        const double end = std::min(seconds, t + WINDOW);
        if (!minutes.empty() && end - t < MINUTE_STUB)
            minutes.back().second = end;
        else
            minutes.emplace_back(t, end);
    }
    const int centre = static_cast<int>(std::ceil(MINUTE_SEARCH * rate));
    const int exclusion = static_cast<int>(std::lround(FINE_EXCLUSION * rate));
    // Every window's own clear peak, with the minute it belongs to; a window of a minute that is
    // not trusted as a whole must be clear on its own.
    struct Tagged {
        Reading reading;
        std::size_t minute;
    };
    struct Heard {
        std::vector<Tagged> readings;
        std::vector<char> trusted_minute;
        int trusted = 0;
        std::vector<std::array<double, 3>> reports;  // clip time, reference time, confidence
        double drift = 0;  // the clock the minutes were last followed on
    };
    // What one minute's windows tell on the line they were measured around.
    struct MinuteHeard {
        Peak peak;                     // of the windows' summed correlation
        Line shifted;                  // the line moved to that peak
        bool trusted = false;          // clearly heard, and on its line
        bool jumped = false;           // heard off the line it was looked for on
        bool every_window = true;      // every window has a clear peak of its own
        std::vector<Reading> readings;  // each window's own clear peak
        std::vector<Reading> on_line;   // those of them on the shifted line (when trusted)
        double foreign = -1;           // share of its sound the reference leaves unexplained, if asked
    };
    // `explained`: earlier minutes on this line were the reference's own sound, not shared music.
    auto hear_minute = [&](const std::vector<Window>& windows, const Line& line, double from, double to,
                           double length, bool explained) {
        MinuteHeard m;
        Peak p = pick(aligned_sum(all_of(windows), line, rate, centre), exclusion);
        m.shifted = Line{line.offset + double(p.index - centre) / rate, line.drift};
        // The windows of a minute may drift apart by as much as a clock can run off in it.
        const double spread = LINE_TOLERANCE + MAX_DRIFT * (to - from) / 2;
        const bool off_line = std::abs(m.shifted.offset - line.offset) > MINUTE_BREAK + spread;
        // A minute counts for what the reference explains of it beyond shared music; on a line
        // whose minutes were explained before, that is already known.
        if (p.confidence >= MINUTE_TRUST && (!explained || off_line)) {
            std::vector<double> starts;
            for (const Window& w : windows) starts.push_back(w.clip_time);
            m.foreign = foreign_share(lead, clip, rate, m.shifted, starts, length);
            p.confidence *= explained_part(m.foreign);
        }
        m.peak = p;
        const bool trusted = p.confidence >= MINUTE_TRUST;
        m.jumped = trusted && off_line;
        for (const Window& w : windows) {
            const Peak q = pick(w.corr, exclusion);
            if (q.index < 0 || q.confidence < (trusted ? WINDOW_TRUST : MINUTE_TRUST)) {
                m.every_window = false;
                continue;
            }
            const Reading r = reading_at(w, q.index + q.fraction, rate, q.confidence);
            m.readings.push_back(r);
            if (trusted && std::abs(r.offset - (m.shifted.offset + m.shifted.drift * r.time)) <= spread)
                m.on_line.push_back(r);
        }
        m.trusted = trusted && !m.on_line.empty();
        return m;
    };
    // Whether a minute heard through a few windows needs no more: every window clear, on the line
    // followed so far, and that line still through all of them once they join it. Otherwise the
    // clock may have jumped or changed in the minute, or the minute is faint, and it is heard through
    // all its windows.
    auto settled = [&](const MinuteHeard& m, std::size_t windows, const std::vector<Reading>& heard,
                       double drift) {
        if (!m.trusted || m.jumped || !m.every_window || m.on_line.size() != windows) return false;
        std::vector<Reading> joined = heard;
        joined.insert(joined.end(), m.on_line.begin(), m.on_line.end());
        if (!has_slope(joined)) return false;
        const Line l = fit_line(joined, drift);
        return std::all_of(m.on_line.begin(), m.on_line.end(), [&](const Reading& r) {
            return std::abs(r.offset - (l.offset + l.drift * r.time)) <= MINUTE_BREAK;
        });
    };
    auto hear_minutes = [&](const Line& start) {
        Heard out;
        // Each minute is looked for where the minutes heard so far put it, so that a long clip
        // whose clock runs off the given line is still followed. After a jump only the minutes
        // since count: a line fitted across it would be off in both place and drift, and windows
        // resampled to a wrong drift are smeared.
        std::vector<Reading> heard;
        Line followed = start;
        bool heard_again = false;
        bool explained = false;
        for (std::size_t index = 0; index < minutes.size(); ++index) {
            const auto [from, to] = minutes[index];
            const double length = std::min(FINE_WINDOW, to - from);
            if (length * rate < 16) continue;
            const Line line = followed;
            // Windows spread over the minute; the clip's first and last seconds are heard too, so
            // that a jump near either end leaves a window beyond it. A minute is first heard through
            // its outer probes only (with those ends), which is enough where the clock runs steady.
            std::vector<double> times;
            std::vector<char> outer;
            if (index == 0) times.push_back(from), outer.push_back(true);
            for (int k = 0; k < MINUTE_PROBES; ++k) {
                times.push_back(from + (to - from - length) * (k + 0.5) / MINUTE_PROBES);
                outer.push_back(k == 0 || k + 1 == MINUTE_PROBES);
            }
            if (index + 1 == minutes.size()) times.push_back(to - length), outer.push_back(true);
            std::vector<std::optional<Window>> measured(times.size());
            std::vector<char> tried(times.size(), false);
            auto windows_of = [&](bool outer_only) {
                std::vector<Window> windows;
                for (std::size_t k = 0; k < times.size(); ++k) {
                    if (outer_only && !outer[k]) continue;
                    if (!tried[k])
                        measured[k] = measure_window(lead, clip, rate, line, times[k], length, MINUTE_SEARCH);
                    tried[k] = true;
                    if (measured[k]) windows.push_back(*measured[k]);
                }
                return windows;
            };
            std::vector<Window> windows = windows_of(true);
            const auto outer_count = static_cast<std::size_t>(std::count(outer.begin(), outer.end(), char(1)));
            MinuteHeard m;
            bool heard_whole = windows.size() != outer_count;
            if (!heard_whole) {
                m = hear_minute(windows, line, from, to, length, explained);
                heard_whole = !settled(m, windows.size(), heard, followed.drift);
            }
            if (heard_whole) {
                windows = windows_of(false);
                if (windows.empty()) continue;
                m = hear_minute(windows, line, from, to, length, explained);
            }
            const std::size_t minute = out.trusted_minute.size();
            if (m.jumped) heard.clear(), explained = false;
            if (m.trusted && m.foreign >= 0) explained = m.foreign <= FOREIGN_EXPLAINED;
            for (const Reading& r : m.readings) out.readings.push_back({r, minute});
            heard.insert(heard.end(), m.on_line.begin(), m.on_line.end());
            // The first minute heard sets the clock; when the one it was heard on is off by enough
            // to smear its windows, it is heard again on the right one.
            if (m.trusted && !heard_again && has_slope(heard)) {
                const Line fitted = fit_line(heard, followed.drift);
                if (std::abs(fitted.drift - line.drift) * length * rate >= 0.25) {
                    heard_again = true;
                    heard.clear();
                    while (!out.readings.empty() && out.readings.back().minute == minute) out.readings.pop_back();
                    followed = fitted;
                    --index;
                    continue;
                }
            }
            heard_again = heard_again || m.trusted;
            out.trusted_minute.push_back(m.trusted);
            out.trusted += m.trusted;
            if (m.trusted) followed = has_slope(heard) ? fit_line(heard, followed.drift) : m.shifted;
            if (m.trusted)
                out.reports.push_back({0.5 * (from + to), m.shifted.at(0.5 * (from + to)), m.peak.confidence});
        }
        out.drift = followed.drift;
        return out;
    };
    Line start{match.offset, match.drift};
    Heard minutes_heard = hear_minutes(start);
    // When most minutes go unheard, the given clock may be far off (a contour place carries no
    // drift) and the clip deep in noise, where windows resampled hundreds of ppm wrong are
    // smeared past hearing: the clock of the whole clip is found first and the minutes heard on it.
    if (2 * minutes_heard.trusted < static_cast<int>(minutes_heard.trusted_minute.size()) ||
        minutes_heard.trusted < 2) {
        if (const auto all = fine_search(lead, clip, rate, start, MINUTE_SEARCH, true);
            all && all->confidence >= MINUTE_TRUST && has_slope(all->readings)) {
            Heard again = hear_minutes(all->line);
            if (again.trusted > minutes_heard.trusted) {
                start = all->line;
                minutes_heard = std::move(again);
            }
        }
    }
    for (const auto& [at, position, confidence] : minutes_heard.reports) report("minute", at, position, confidence);
    std::vector<Tagged>& readings = minutes_heard.readings;
    // A part too short for a drift of its own runs on the clock the minutes were followed on.
    const double drift_guess = minutes_heard.drift;
    const std::vector<char>& trusted_minute = minutes_heard.trusted_minute;
    out.attempted = static_cast<int>(trusted_minute.size());

    // Parts: readings laid on one line until two in a row leave it.
    std::vector<std::vector<Tagged>> groups;
    auto line_of = [&](const std::vector<Tagged>& g) {
        std::vector<Reading> rs;
        for (const Tagged& x : g) rs.push_back(x.reading);
        return std::pair{fit_line(rs, drift_guess), has_slope(rs)};
    };
    // How far a reading lies from a group's line, less what an unfitted drift may explain.
    auto off = [&](const std::vector<Tagged>& g, const Reading& r) {
        const auto [l, sloped] = line_of(g);
        const double slack = sloped ? 0.0 : MAX_DRIFT * std::abs(r.time - g.front().reading.time);
        return std::abs(r.offset - (l.offset + l.drift * r.time)) > MINUTE_BREAK + slack;
    };
    // Whether two readings lie on one line of a drift a clock can have (the part's own, or one
    // it changed to): two stray peaks seldom do.
    auto agree = [](const Reading& a, const Reading& b, double drift) {
        const double apart = std::abs(b.time - a.time);
        return std::abs(b.offset - (a.offset + drift * (b.time - a.time))) <= MINUTE_BREAK + MAX_DRIFT * apart;
    };
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (groups.empty() || !off(groups.back(), readings[i].reading)) {
            if (groups.empty()) groups.emplace_back();
            groups.back().push_back(readings[i]);
        } else if (i + 1 < readings.size() && off(groups.back(), readings[i + 1].reading) &&
                   agree(readings[i].reading, readings[i + 1].reading, line_of(groups.back()).first.drift)) {
            groups.push_back({readings[i]});  // the clock changed here
        } else if (i + 1 == readings.size()) {
            groups.push_back({readings[i]});  // the last reading: kept only if a neighbour confirms it
        }
        // else a lone stray reading: left out of every part
    }
    // A part heard by one window alone is a stray peak unless a window beside it hears the same.
    for (std::size_t g = 0; g < groups.size();) {
        if (groups[g].size() >= 2) {
            ++g;
            continue;
        }
        const Reading r = groups[g].front().reading;
        const double drift = drift_guess;
        const Line through{r.offset - drift * r.time, drift};
        std::optional<Reading> confirmed;
        for (double away : {-2 * FINE_WINDOW, 2 * FINE_WINDOW, -FINE_WINDOW, FINE_WINDOW}) {
            const double t = r.time + away - FINE_WINDOW / 2;
            if (t < 0 || t + FINE_WINDOW > seconds) continue;
            const auto w = measure_window(lead, clip, rate, through, t, FINE_WINDOW, CONFIRM_SEARCH);
            if (!w) continue;
            const Peak q = pick(w->corr, exclusion);
            if (q.index < 0 || q.confidence < WINDOW_TRUST) continue;
            const Reading c = reading_at(*w, q.index + q.fraction, rate, q.confidence);
            if (std::abs(c.offset - (through.offset + drift * c.time)) <= MINUTE_BREAK + MAX_DRIFT * std::abs(away)) {
                confirmed = c;
                break;
            }
        }
        if (!confirmed) {
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(g));
            continue;
        }
        Tagged extra{*confirmed, groups[g].front().minute};
        if (confirmed->time < r.time)
            groups[g].insert(groups[g].begin(), extra);
        else
            groups[g].push_back(extra);
        ++g;
    }
    // Neighbouring parts that one line holds are one: the clock was steady there.
    for (std::size_t g = 0; g + 1 < groups.size();) {
        std::vector<Tagged> both = groups[g];
        both.insert(both.end(), groups[g + 1].begin(), groups[g + 1].end());
        const Line l = line_of(both).first;
        std::size_t within = 0;
        for (const Tagged& x : both)
            within += std::abs(x.reading.offset - (l.offset + l.drift * x.reading.time)) <= MINUTE_BREAK;
        if (static_cast<double>(within) >= STEADY_SHARE * static_cast<double>(both.size())) {
            groups[g] = std::move(both);
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(g + 1));
        } else {
            ++g;
        }
    }
    if (groups.empty()) {
        out.parts.push_back(Segment{0.0, seconds, start.offset, start.drift});
        return out;
    }
    std::vector<int> kept(trusted_minute.size(), 0), read(trusted_minute.size(), 0);
    for (const Tagged& x : readings) ++read[x.minute];
    for (const auto& g : groups)
        for (const Tagged& x : g) ++kept[x.minute];
    for (std::size_t i = 0; i < trusted_minute.size(); ++i)
        if (trusted_minute[i] && read[i] > 0 && 2 * kept[i] >= read[i]) ++out.trusted;
    // Readings at a boundary go to the line they fit better.
    for (int round = 0; round < 3; ++round)
        for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
            auto& a = groups[g];
            auto& b = groups[g + 1];
            const Line la = line_of(a).first, lb = line_of(b).first;
            auto residual = [](const Line& l, const Reading& r) {
                return std::abs(r.offset - (l.offset + l.drift * r.time));
            };
            while (a.size() > 2 && residual(lb, a.back().reading) < residual(la, a.back().reading)) {
                b.insert(b.begin(), a.back());
                a.pop_back();
            }
            while (b.size() > 2 && residual(la, b.front().reading) < residual(lb, b.front().reading)) {
                a.push_back(b.front());
                b.erase(b.begin());
            }
        }
    std::vector<Line> lines;
    for (const auto& g : groups) lines.push_back(line_of(g).first);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        double from = 0.0, to = seconds;
        if (g > 0) from = out.parts.back().end;
        if (g + 1 < groups.size()) {
            const double lo = groups[g].back().reading.time;
            const double hi = groups[g + 1].front().reading.time;
            const auto cut = change_between(lead, clip, rate, lines[g], lines[g + 1], lo, hi);
            if (!cut) out.jump_unlocated = true;
            to = cut ? std::clamp(*cut, from, seconds) : 0.5 * (lo + hi);
        }
        out.parts.push_back(Segment{from, to, lines[g].offset, lines[g].drift});
    }
    // Each part's line again from the readings that lie within it, now that the cuts are known.
    for (Segment& part : out.parts) {
        std::vector<Reading> inside;
        for (const auto& g : groups)
            for (const Tagged& x : g) {
                const Line l{part.offset, part.drift};
                const bool near_line =
                    std::abs(x.reading.offset - (l.offset + l.drift * x.reading.time)) <= MINUTE_BREAK;
                if (x.reading.time >= part.start && x.reading.time < part.end && near_line)
                    inside.push_back(x.reading);
            }
        if (inside.empty()) continue;
        const Line l = fit_line(inside, part.drift);
        part.offset = l.offset;
        part.drift = l.drift;
    }
    return out;
}

}  // namespace

Segments minute_segments(Sound lead, Sound clip, int rate, const Match& match) {
    Segments out = measure_minutes(lead, clip, rate, match);
    const bool finite = std::all_of(out.parts.begin(), out.parts.end(), [](const Segment& p) {
        return std::isfinite(p.start) && std::isfinite(p.end) && std::isfinite(p.offset) &&
               std::isfinite(p.drift);
    });
    if (!finite) {
        const double seconds = rate > 0 ? static_cast<double>(clip.size()) / rate : 0.0;
        out = Segments{{Segment{0.0, seconds, match.offset, match.drift}}, 0, out.attempted};
    }
    return out;
}

PhatResult gcc_phat(Sound reference, Sound clip, int rate, double max_offset) {
    // Fewer than this many samples in either window say nothing about where it lies.
    constexpr std::size_t MIN_SAMPLES = 16;
    if (rate <= 0 || reference.size() < MIN_SAMPLES || clip.size() < MIN_SAMPLES || !(max_offset >= 0))
        return PhatResult{};
    const auto nr = static_cast<std::int64_t>(reference.size()), nc = static_cast<std::int64_t>(clip.size());
    const int n = fft_size(nr + nc);
    const std::vector<float> c = correlate(reference, clip, n, rate, true);
    // Lags L with c[L] = Σ clip[i]·ref[i + L]; the clip's start lies L samples into the reference.
    const auto max_lag =
        static_cast<std::int64_t>(std::min<double>(std::floor(max_offset * rate), double(nr + nc)));
    const std::int64_t first = std::max(-max_lag, -(nc - 1)), last = std::min(max_lag, nr - 1);
    if (first > last) return PhatResult{};
    std::vector<float> lags(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t l = first; l <= last; ++l) lags[l - first] = c[(l % n + n) % n];
    const Peak p = pick(lags, static_cast<int>(std::lround(FINE_EXCLUSION * rate)));
    if (p.index < 0) return PhatResult{};
    const PhatResult r{(static_cast<double>(p.index + first) + p.fraction) / rate, p.confidence};
    return std::isfinite(r.offset) && std::isfinite(r.confidence) ? r : PhatResult{};
}

void focus(std::optional<std::string> clip, double reference_start) {
    current_focus = Focus{std::move(clip), reference_start};
}

std::vector<float> envelope_of(Sound sound, int rate) {
    if (rate <= 0) return {};
    return *cached(CONTOUR, sound, rate);
}

void set_observer(Observer o) {
    observer = std::move(o);
}

}  // namespace brindle::align
