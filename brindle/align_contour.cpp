// The coarse searches over a whole reference. The onset contour (100 frames a second) of the
// whole clip is correlated with that of the whole reference in one FFT and the best few places
// kept. The low-rate scan serves short clips and clips deep in noise, which carry too few
// onsets for the contour: their waveform, heard by GCC-PHAT at 1 kHz over the whole reference,
// still finds them cheaply. Its band stops at 450 Hz, where clock drift over a short clip barely
// smears the peak.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "brindle/align_internal.hpp"

namespace brindle::align {

const int CONTOUR_PLACES = 5;

}  // namespace brindle::align

namespace brindle::align::detail {

namespace {

// Onset contour frames a second.
constexpr double CONTOUR_FRAMES_PER_S = 100.0;
// Contour candidates closer than this (seconds) are one place.
constexpr double CONTOUR_SEPARATION_S = 0.5;
// The drift a contour place is allowed to be smeared by (clocks of cameras stay within it).
constexpr double SMEAR_DRIFT = 300e-6;
// Candidates a contour search returns at most.
const int CONTOUR_CANDIDATES = CONTOUR_PLACES;
// A place off a full list that scores, against the rest of the correlation, at least this level
// and at least CROWD_SHARE of what the best place scores is a match of its own, not noise: the
// sound is held at more places than the list keeps.
constexpr double CROWD_LEVEL = 10.0;
constexpr double CROWD_SHARE = 0.5;
// Least overlap, in seconds, between clip and reference for a contour lag to count.
constexpr double CONTOUR_MIN_OVERLAP_S = 2.0;
// The low-rate scan: its rate (samples a second) and the top of its band.
constexpr double SCAN_RATE_HZ = 1000.0;
constexpr double SCAN_HIGH_HZ = 450.0;

int contour_hop(int rate) {
    return std::max(1, static_cast<int>(std::lround(rate / CONTOUR_FRAMES_PER_S)));
}

int scan_factor(int rate) {
    return std::max(1, static_cast<int>(std::lround(rate / SCAN_RATE_HZ)));
}

// How many values low_rate makes of `samples` samples.
std::size_t low_rate_length(std::size_t samples, int rate) {
    return samples / static_cast<std::size_t>(scan_factor(rate));
}

// The lags a place of a clip of nb values on a reference of na values may lie at, `per_second`
// values a second: from the clip starting all but `overlap` before the reference to its start
// `overlap` before the reference's end.
Lags place_lags(std::int64_t na, std::int64_t nb, double per_second) {
    const std::int64_t overlap =
        std::min<std::int64_t>({na, nb, std::llround(CONTOUR_MIN_OVERLAP_S * per_second)});
    return Lags{.first = -(nb - overlap), .count = na + nb - 2 * overlap + 1};
}

// Scans at least this long (samples at the low rate: some nine minutes of reference) run one at a
// time (see scan_search).
constexpr int LONG_SCAN_LENGTH = 1 << 19;

// The best distinct places of a clip of nb values on a reference of na values at `per_second`
// values a second, from their correlation over `place_lags`, each scored against the best place
// not on the list.
std::vector<Match> ranked_places(std::span<const float> lags, std::int64_t na, std::int64_t nb,
                                 double per_second) {
    const std::int64_t first = place_lags(na, nb, per_second).first;
    // Local maxima, best first, kept when they lie apart from every better one.
    std::vector<int> maxima = local_maxima(lags);
    // Only the best few maxima can be candidates: order those first, the rest only if needed.
    const auto higher = [&](int x, int y) { return lags[x] > lags[y]; };
    const std::size_t head = std::min<std::size_t>(maxima.size(), 64);
    std::partial_sort(maxima.begin(), maxima.begin() + static_cast<std::ptrdiff_t>(head), maxima.end(),
                      higher);
    // A long clip whose clock drifts smears its one place over as much as the clock slips.
    const double apart = std::max(CONTOUR_SEPARATION_S, SMEAR_DRIFT * static_cast<double>(nb) / per_second);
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
    // fewer places than that, the mean of the rest. Where that place is itself a match about as
    // good as the best (a sound held more often than the list keeps places), it would score every
    // listed place about 0 and drop its equals: they are measured against the rest instead, and
    // show as the rivals they are.
    const bool full = static_cast<int>(chosen.size()) > CONTOUR_CANDIDATES;
    const double off_list = full ? score(lags[chosen.back()], mean, sd) : 0.0;
    const bool crowded =
        off_list >= CROWD_LEVEL && off_list >= CROWD_SHARE * score(lags[chosen[0]], mean, sd);
    const double floor = full && !crowded ? lags[chosen.back()] : mean;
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

}  // namespace

// Over a whole reference's lags (a million and more, a third of them maxima of noise), a test
// that branches on every value mispredicted most of them: each index is written where the next
// maximum goes, and the end moved on only past a maximum.
std::vector<int> local_maxima(std::span<const float> values) {
    const int size = static_cast<int>(values.size());
    if (size == 0) return {};
    if (size == 1) return {0};
    const float* v = values.data();
    const auto inner = [&](int i) {
        return static_cast<std::size_t>((v[i] >= v[i - 1]) & (v[i] > v[i + 1]));
    };
    // Counted first, so that the list is made as long as it will be (a million lags hold some
    // 400,000 maxima of noise), with room for the one more index the pass writes.
    std::size_t count = 0;
    for (int i = 1; i + 1 < size; ++i) count += inner(i);
    std::vector<int> maxima(count + 3);
    count = 0;
    if (v[0] > v[1]) maxima[count++] = 0;
    for (int i = 1; i + 1 < size; ++i) {
        maxima[count] = i;
        count += inner(i);
    }
    if (v[size - 1] >= v[size - 2]) maxima[count++] = size - 1;
    maxima.resize(count);
    return maxima;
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
    const State& s = state();
    std::size_t told = 0;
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
        s.read_past(sound, told, (f + 1) * hop - 1);  // the next frame reads from here
    }
    s.read_past(sound, told, sound.size(), true);
    std::vector<double> sorted = energy;
    auto q = sorted.begin() + sorted.size() / 5;
    std::nth_element(sorted.begin(), q, sorted.end());
    const double floor = *q + 1e-9 * hop;
    // Each stage's buffer is let go once the next is made, so a long sound holds few at once.
    sorted = std::vector<double>();
    std::vector<float> onset(frames, 0.0f);
    double last = std::log(energy[0] + floor);
    for (std::size_t f = 1; f < frames; ++f) {
        const double l = std::log(energy[f] + floor);
        onset[f] = static_cast<float>(std::max(0.0, l - last));
        last = l;
    }
    energy = std::vector<double>();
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
// Means of consecutive groups of samples: a crude low-pass that is enough below SCAN_HIGH_HZ.
std::vector<float> low_rate(Sound sound, int rate) {
    const int factor = scan_factor(rate);
    std::vector<float> out(low_rate_length(sound.size(), rate));
    const State& s = state();
    std::size_t told = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (int k = 0; k < factor; ++k) {
            const float v = sound[i * factor + k];
            sum += std::isfinite(v) ? v : 0.0f;
        }
        out[i] = sum / static_cast<float>(factor);
        s.read_past(sound, told, (i + 1) * factor);
    }
    s.read_past(sound, told, sound.size(), true);
    return out;
}

std::vector<Match> contour_search(Sound lead, Sound clip, int rate) {
    if (rate <= 0) return {};
    const auto lead_contour = state().derived(Derived::contour, lead, rate);
    const std::vector<float> clip_contour = onset_contour(clip, rate);
    const auto& a = *lead_contour;
    const auto& b = clip_contour;
    if (a.empty() || b.empty()) return {};
    const auto na = static_cast<std::int64_t>(a.size()), nb = static_cast<std::int64_t>(b.size());
    const int n = fft_size(na + nb);
    const double per_second = double(rate) / contour_hop(rate);
    return ranked_places(correlate(a, b, n, rate, false, 0, place_lags(na, nb, per_second)), na, nb,
                         per_second);
}

std::vector<Match> scan_search(Sound reference, Sound clip, int rate) {
    if (rate <= 0) return {};
    const std::vector<float> low_clip = low_rate(clip, rate);
    const auto& b = low_clip;
    // Only the reference's spectrum is read, not its low-rate form.
    const auto na = static_cast<std::int64_t>(low_rate_length(reference.size(), rate));
    const auto nb = static_cast<std::int64_t>(b.size());
    if (na < 16 || nb < 16) return {};
    const double per_second = double(rate) / scan_factor(rate);
    // One size for every clip up to the longest head align scans, so that the reference's
    // spectrum, kept, serves them all. A stretch of a reference whose spectrum is kept (searched
    // around one clip's places) is transformed for that clip's search alone, at the length it
    // needs: padded for heads it never meets, it took twice as long.
    const bool for_one = state().spectrum_kept_around(reference);
    const auto longest = for_one ? nb : std::max<std::int64_t>(nb, std::llround(SCAN_CLIP_S * per_second));
    const int n = fft_size(na + longest);
    const auto spectrum = state().derived_spectrum(Derived::low_rate, reference, rate, n);
    // A scan of a whole long reference holds two buffers of its length while it transforms, and its
    // lags while they are ranked: megabytes each. Such scans run one at a time, so that the threads
    // searching a day's clips never hold them all at once, which raised a sync's peak by a tenth;
    // they are a small part of each clip's search, and seldom wait.
    static std::mutex long_scans;
    std::unique_lock<std::mutex> alone;
    if (n >= LONG_SCAN_LENGTH) alone = std::unique_lock(long_scans);
    const Correlation c =
        correlate_spectrum(*spectrum, b, n, per_second, true, SCAN_HIGH_HZ, place_lags(na, nb, per_second));
    return ranked_places(c.lags(), na, nb, per_second);
}

}  // namespace brindle::align::detail
