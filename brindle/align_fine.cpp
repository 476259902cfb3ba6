// The fine search: short windows cut along the clip, each correlated by GCC-PHAT at the
// analysis rate with the reference around where a line (offset, drift) puts it; the line the
// windows agree on is found, and offset and drift fitted to the windows' sub-sample peaks with
// outliers rejected. A fine search scores the sum of its windows' correlations on the line they
// agree on, never more than that sum without its loudest window, and weighed by what the
// reference explains of the clip (see align_foreign.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "brindle/align_internal.hpp"

namespace brindle::align::detail {

namespace {

// Fine windows: least spacing in seconds, and how many at most per search.
constexpr double FINE_SPACING_S = 4.0;
constexpr int FINE_WINDOWS = 16;
// A clip shorter than this (seconds) is measured as one window.
constexpr double SHORT_CLIP_S = 6.0;
// A window hears a line when its correlation there stands this many deviations above its mean.
constexpr double AGREE_Z = 4.0;
// Drift is fitted only when the trusted windows span at least this (seconds).
constexpr double DRIFT_SPAN_S = 5.0;
// The drift scan reduces correlations to their highest in blocks of this many seconds, and runs
// only over windows whose middles span this much clip time (below it, drift moves a line by less
// than a block and the guess's own drift is as good).
constexpr double SCAN_BLOCK_S = 0.002;
constexpr double SCAN_SPAN_S = 60.0;
// At most this many windows of a fine search are weighed for foreign sound.
constexpr std::size_t FOREIGN_WINDOWS = 4;

// A clip window as it would sound on the reference's clock under `drift` (linear interpolation;
// its phase, which is all GCC-PHAT reads, stays exact).
std::vector<float> clip_samples(Sound clip, std::int64_t first, int count, double drift) {
    std::vector<float> w(static_cast<std::size_t>(count));
    const auto size = static_cast<std::int64_t>(clip.size());
    const double step = 1.0 / (1.0 + drift);
    for (int i = 0; i < count; ++i) {
        const double pos = static_cast<double>(first) + i * step;
        // floor(pos) without a library call (the window's positions are finite and small).
        auto k = static_cast<std::int64_t>(pos);
        k -= static_cast<double>(k) > pos;
        const double f = pos - static_cast<double>(k);
        const float x0 = (k >= 0 && k < size) ? clip[k] : 0.0f;
        const float x1 = (k + 1 >= 0 && k + 1 < size) ? clip[k + 1] : 0.0f;
        w[i] = static_cast<float>(x0 + f * (x1 - x0));
    }
    return w;
}

// A fine window's transform length for `m` samples: 8, 9, 10, 12, 14 or 15 times a power of two,
// at most a fifth longer than it need be. The windows of a day's searches come in as many lengths
// as there are search radii, and each new length is planned afresh: with every length FFTW can
// transform fast, planning took a tenth of a loose sync.
int window_fft_size(std::int64_t m) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t base : {8, 9, 10, 12, 14, 15}) {
        std::int64_t v = base;
        while (v < std::max<std::int64_t>(m, 16)) v *= 2;
        best = std::min(best, v);
    }
    if (best > std::numeric_limits<int>::max() / 2) throw SoundTooLong("sound too long to correlate");
    return static_cast<int>(best);
}

// Windows spread along the part of the clip [from, to) that the line lays on the reference.
std::vector<double> window_times(double from, double to, double length) {
    std::vector<double> times;
    const double span = to - from;
    if (span <= 0) return times;
    if (span <= length) return {from};
    const int count = std::clamp(static_cast<int>(std::lround(span / FINE_SPACING_S)), 3, FINE_WINDOWS);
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

std::optional<Reading> read_near(const Window& w, const Line& line, int rate, double tolerance) {
    const double centre = index_on(w, line, rate);
    const int half = std::max(2, static_cast<int>(std::ceil(tolerance * rate)));
    const auto lo = static_cast<int>(std::floor(centre)) - half,
               hi = static_cast<int>(std::ceil(centre)) + half;
    if (hi < 0 || lo >= static_cast<int>(w.corr.size())) return std::nullopt;
    const Peak p = pick(w.corr, static_cast<int>(std::lround(FINE_EXCLUSION_S * rate)), std::max(lo, 0), hi);
    if (p.index < 0) return std::nullopt;
    return reading_at(w, p.index + p.fraction, rate, p.confidence);
}

// Lines that two windows' peaks agree on: each window offers its top few peaks; a pair of peaks
// from two windows gives a line, kept when its drift is plausible. Ranked by how many windows
// have a peak on it.
std::vector<Line> consensus_lines(const std::vector<Window>& windows, int rate, double drift_centre) {
    struct Point {
        double time, offset, value;
    };
    std::vector<std::vector<Point>> points;
    const int exclusion = static_cast<int>(std::lround(FINE_EXCLUSION_S * rate));
    for (const Window& w : windows) {
        std::vector<Point> top;
        std::vector<float> c = w.corr;
        for (int k = 0; k < 3; ++k) {
            const int i = first_largest(c);
            if (i < 0 || !std::isfinite(c[i]) || c[i] <= -1e29f) break;
            top.push_back({w.clip_time, w.ref_origin + double(i) / rate - w.clip_time, c[i]});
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
                            if (std::abs(r.offset - (s.line.offset + d * r.time)) <= LINE_TOLERANCE_S)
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
    const int block = std::max(1, static_cast<int>(std::lround(rate * SCAN_BLOCK_S)));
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
    if (reduced.size() < 3 || most - least < SCAN_SPAN_S) return std::nullopt;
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
    const int tolerance = std::max(2, static_cast<int>(std::ceil(LINE_TOLERANCE_S * rate)));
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

// A fine search's windows and what it scores them with.
struct FineWindows {
    Sounds sounds;
    FineAsk ask;
    double length_s = 0;          // of each window
    int centre = 0;               // where a line sits in the windows' summed correlation (samples)
    int exclusion = 0;            // samples about a peak that no competitor is taken from
    std::vector<Window> windows;  // measured around the guess
};

// Which line do the windows agree on? The guess, shifted to its summed peak, or a line that
// several windows' own peaks share (the guess's drift may be wrong by hundreds of ppm), or, when
// drift is measured, the line of the drift scan. Its score and support; no readings yet.
std::optional<Fine> agreed_line(const FineWindows& fw) {
    const int rate = fw.sounds.rate;
    const Line& guess = fw.ask.guess;
    std::vector<Line> lines{guess};
    if (fw.windows.size() >= 3) {
        for (Line l : consensus_lines(fw.windows, rate, guess.drift)) lines.push_back(l);
        if (fw.ask.fit_drift)
            if (auto l = scan_line(fw.windows, guess, rate)) lines.push_back(*l);
    }
    Fine best;
    bool found = false;
    for (const Line& l : lines) {
        const LineScore ls = score_line(fw.windows, l, rate, fw.centre, fw.exclusion);
        if (!found || ls.confidence > best.confidence) {
            best.line = Line{l.offset + double(ls.shift) / rate, l.drift};
            best.confidence = ls.confidence;
            best.support = ls.support;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return best;
}

// The trusted readings of the windows near a line.
std::vector<Reading> read_all(const std::vector<Window>& windows, const Line& on, int rate) {
    std::vector<Reading> readings;
    for (const Window& w : windows)
        if (auto r = read_near(w, on, rate, LINE_TOLERANCE_S); r && r->confidence >= WINDOW_TRUST)
            readings.push_back(*r);
    return readings;
}

// Offset and drift fitted to the trusted readings near the agreed line.
void refine(const FineWindows& fw, Fine& fine) {
    const int rate = fw.sounds.rate;
    const Line& guess = fw.ask.guess;
    // Too few readings for a slope of their own keep the drift of the line they agreed on,
    // which may have come from the scan rather than the guess.
    fine.line = fit_line(fine.readings, fine.line.drift);
    if (!fw.ask.fit_drift) fine.line.drift = guess.drift;
    // Windows read without the right drift are smeared; read them again on the fitted clock,
    // over the same lags so that the score means the same.
    if (!(std::abs(fine.line.drift - guess.drift) * fw.length_s * rate >= 0.25)) return;
    std::vector<Window> again;
    for (const Window& w : fw.windows)
        if (auto v = measure_window(fw.sounds, fine.line, w.clip_time, fw.length_s, fw.ask.radius_s))
            again.push_back(std::move(*v));
    std::vector<Reading> readings = read_all(again, fine.line, rate);
    if (readings.empty()) return;
    fine.readings = std::move(readings);
    fine.line = fit_line(fine.readings, fine.line.drift);
    const LineScore again_score = score_line(again, fine.line, rate, fw.centre, fw.exclusion);
    if (again_score.confidence > fine.confidence) {
        fine.confidence = again_score.confidence;
        fine.support = again_score.support;
    }
}

}  // namespace

std::optional<Window> measure_window(const Sounds& sounds, const Line& line, double at_s, double length_s,
                                     double radius_s) {
    const Sound ref = sounds.reference, clip = sounds.clip;
    const int rate = sounds.rate;
    const int count = std::max(1, static_cast<int>(std::lround(length_s * rate)));
    const auto radius_samples = static_cast<int>(std::ceil(radius_s * rate));
    const double predicted = line.at(at_s) * rate;
    const auto ref_first = static_cast<std::int64_t>(std::floor(predicted)) - radius_samples;
    const int ref_count = count + 2 * radius_samples + 1;
    const auto ref_size = static_cast<std::int64_t>(ref.size());
    if (ref_first + ref_count <= 0 || ref_first >= ref_size) return std::nullopt;
    // At least half the window must be able to land on the reference.
    if (std::min(ref_first + ref_count, ref_size) - std::max<std::int64_t>(ref_first, 0) < count / 2)
        return std::nullopt;
    const auto clip_first = static_cast<std::int64_t>(std::llround(at_s * rate));
    const double compensate = std::abs(line.drift) * count >= 0.25 ? line.drift : 0.0;
    // The reference is read where it lies, the part of the stretch before its start heard as
    // silence and the part past its end as the transform's padding: a padded copy of a stretch
    // tens of seconds wide would be the largest buffer the search holds beside its transform's.
    // Only a clip window that runs past an end, or is heard on another clock, is made apart.
    const std::int64_t ref_from = std::max<std::int64_t>(ref_first, 0);
    const Sound a =
        ref.subspan(static_cast<std::size_t>(ref_from),
                    static_cast<std::size_t>(std::min(ref_first + ref_count, ref_size) - ref_from));
    std::vector<float> made_clip;
    Sound b;
    if (compensate == 0.0 && clip_first >= 0 &&
        clip_first + count <= static_cast<std::int64_t>(clip.size())) {
        b = clip.subspan(static_cast<std::size_t>(clip_first), static_cast<std::size_t>(count));
    } else {
        made_clip = clip_samples(clip, clip_first, count, compensate);
        b = made_clip;
    }
    // Only the lags 0 … 2·radius are kept: the clip window starts inside the reference stretch, so
    // a transform as long as that stretch holds them without wrapping (the negative lags, which do
    // wrap, land beyond them).
    const int n = window_fft_size(ref_count);
    // The window is kept: none of the transform's length beyond its lags.
    std::vector<float> c = correlate(a, b, n, rate, true, 0, {.first = 0, .count = 2 * radius_samples + 1},
                                     static_cast<int>(ref_from - ref_first));
    const auto [mean, sd] = spread_outside(c, {});
    return Window{.clip_time = static_cast<double>(clip_first) / rate,
                  .ref_origin = static_cast<double>(ref_first) / rate,
                  .corr = std::move(c),
                  .mean = mean,
                  .sd = sd,
                  .length = static_cast<double>(count) / rate,
                  .drift = compensate};
}

std::vector<const Window*> all_of(const std::vector<Window>& windows) {
    std::vector<const Window*> out;
    for (const Window& w : windows) out.push_back(&w);
    return out;
}

// Sum of the windows' correlations shifted so that `line` sits at index `centre` of the result.
std::vector<float> aligned_sum(const std::vector<const Window*>& windows, const Line& line, int rate,
                               int centre) {
    std::vector<float> sum(static_cast<std::size_t>(2 * centre + 1), 0.0f);
    for (const Window* pw : windows) {
        const Window& w = *pw;
        const auto shift = static_cast<int>(std::lround(index_on(w, line, rate))) - centre;
        const int size = static_cast<int>(w.corr.size());
        // Only the indices whose lag lies in the window: a loop without a test in it.
        const int first = std::max(0, -shift);
        const int last = std::min(static_cast<int>(sum.size()), size - shift);
        for (int i = first; i < last; ++i) sum[i] += w.corr[i + shift];
    }
    return sum;
}

// The reading that correlation index `index` of a window gives. It is taken at the window's
// middle: a drift the window was not resampled for makes the peak fit the middle, not the start.
Reading reading_at(const Window& w, double index, int rate, double confidence) {
    const double ref_start = w.ref_origin + index / rate;
    const double half = w.length / 2;
    return Reading{w.clip_time + half, ref_start - w.clip_time + w.drift * half, confidence};
}

// Whether readings span enough clip time for a drift of their own.
bool has_slope(const std::vector<Reading>& readings) {
    return readings.size() >= 3 && readings.back().time - readings.front().time >= DRIFT_SPAN_S;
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

std::optional<Fine> fine_search(const Sounds& sounds, FineAsk ask) {
    const int rate = sounds.rate;
    if (rate <= 0 || sounds.reference.empty() || sounds.clip.empty() || !std::isfinite(ask.guess.offset) ||
        !std::isfinite(ask.radius_s))
        return std::nullopt;
    ask.radius_s = std::clamp(ask.radius_s, 0.05, 3600.0);
    const double clip_seconds = static_cast<double>(sounds.clip.size()) / rate;
    const double ref_seconds = static_cast<double>(sounds.reference.size()) / rate;
    const auto [from, to] = overlap(ask.guess, clip_seconds, ref_seconds, ask.radius_s);
    const double length_s = (to - from) <= SHORT_CLIP_S ? (to - from) : FINE_WINDOW_S;
    if (length_s * rate < 16) return std::nullopt;
    FineWindows fw{.sounds = sounds,
                   .ask = ask,
                   .length_s = length_s,
                   .centre = static_cast<int>(std::ceil(ask.radius_s * rate)),
                   .exclusion = static_cast<int>(std::lround(FINE_EXCLUSION_S * rate)),
                   .windows = {}};
    for (double t : window_times(from, to, length_s))
        if (auto w = measure_window(sounds, ask.guess, t, length_s, ask.radius_s))
            fw.windows.push_back(std::move(*w));
    if (fw.windows.empty()) return std::nullopt;
    std::optional<Fine> best = agreed_line(fw);
    if (!best) return std::nullopt;
    best->readings = read_all(fw.windows, best->line, rate);
    if (!best->readings.empty()) refine(fw, *best);
    // A match counts for what the reference explains of the clip beyond a shared passage.
    if (best->confidence > 0) {
        std::vector<double> starts_s;
        const std::size_t step = (fw.windows.size() + FOREIGN_WINDOWS - 1) / FOREIGN_WINDOWS;
        for (std::size_t i = 0; i < fw.windows.size(); i += step) starts_s.push_back(fw.windows[i].clip_time);
        best->confidence *= explained_part(foreign_share(sounds, best->line, starts_s, length_s));
    }
    return best;
}

Match to_match(const Fine& f) {
    // Line: reference time = offset + t(1 + drift); Match: offset_at(t) = offset + drift·t is the
    // reference time minus clip time. Both name the same numbers.
    return Match{f.line.offset, f.confidence, f.line.drift};
}

}  // namespace brindle::align::detail
