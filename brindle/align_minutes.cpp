// Minutes: a long clip measured minute by minute along its clock, the minutes laid in parts
// where the clock jumped (samples lost) or changed its rate, and the place of each cut found by
// ear.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>

#include "brindle/align_internal.hpp"

namespace brindle::align::detail {

namespace {

// The minute search looks this far either side of the line it is given (seconds).
constexpr double MINUTE_SEARCH_S = 1.0;
// Windows measured per minute: one every fifteen seconds, so that a jump leaves one on either side.
constexpr int MINUTE_PROBES = 4;
// A window that confirms a lone reading is searched this far either side of its line (seconds).
constexpr double CONFIRM_SEARCH_S = 0.1;
// Two parts are one when one line holds this share of their readings within MINUTE_BREAK_S.
constexpr double STEADY_SHARE = 0.9;
// A minute is trusted when its combined score reaches the "clearly heard" level.
constexpr double MINUTE_TRUST = 6.0;
// A minute lying farther than this from its part's line (seconds) starts a new part, when the
// next trusted minute lies off the line as well.
constexpr double MINUTE_BREAK_S = 0.001;
// A line whose minute leaves at most this share foreign is the reference's own sound (the same
// scene through another microphone leaves about 0.1, speech over shared music about 0.9): the
// minutes after it on the same line are not weighed again.
constexpr double FOREIGN_EXPLAINED = 0.2;
// A jump of the clock is placed to within this (seconds), or the clip is not laid in parts.
constexpr double JUMP_PRECISION_S = 0.010;
// Frames heard to place a jump (seconds: long enough for a band to vote, short against a syllable).
constexpr double JUMP_FRAME_S = 0.032;
// How many deviations of the noise the sum at a jump must beat every farther place by.
constexpr double JUMP_CERTAINTY = 3.0;
// Frames overlapping one another: a frame every 1/JUMP_OVERLAP of a frame.
constexpr int JUMP_OVERLAP = 8;
// A stretch of the clip with no frame louder than this many times a low quantile of its frames
// (its noise, or a quiet bed under the action) carries nothing a misplaced cut could put off.
constexpr double JUMP_QUIET = 2.0;
constexpr double JUMP_QUIET_QUANTILE = 0.2;
// A final stretch shorter than this (seconds) is measured with the minute before it.
constexpr double MINUTE_STUB_S = 10.0;

// Where between clip times lo_s and hi_s the clip's clock jumped from line a to line b (samples lost,
// or a jump of the recorder), to within JUMP_PRECISION_S; nothing when the sound there does not
// tell so closely (a jump in a pause).
//
// Short frames of the clip are compared with the reference laid under each line. A frame before
// the jump matches line a and not b, one after it b and not a, so the running sum of the frames'
// (match on a − match on b) rises up to the jump and falls after it: its highest point is the
// jump. Matches are the frames' cross spectra, whitened by the stretch's own levels (every band
// votes, as in GCC-PHAT) and turned by the microphones' relative phase, which the two lines share
// and which the frames on either side measure. The jump counts as found only when the sum beats
// every place farther than JUMP_PRECISION_S by more than the noise of the frames in between can
// explain.
using Bins = std::vector<std::complex<double>>;

// Short frames of a clip around a suspected jump, each matched with the reference under both
// lines: cross spectra per frame, and the levels and the microphones' relative phase they share.
struct JumpFrames {
    int rate = 0;
    int n = 0;                              // samples a frame
    int hop = 0;                            // samples between frames
    int low = 0;                            // lowest bin heard (PHAT_LOW_HZ)
    double search_from = 0, search_to = 0;  // clip time where the jump is looked for, seconds
    std::vector<double> centre;             // each frame's middle, clip time in seconds
    std::vector<Bins> on_a, on_b;           // cross spectra with the reference under each line
    std::vector<Bins> a_on_b;               // the two references' own cross spectrum
    std::vector<std::vector<double>> clip_power, power_on_a, power_on_b;
    std::vector<double> power_x, power_a, power_b;  // summed over the frames: clip, references
    Bins relative;  // the microphones' relative phase, from frames surely on one line
};

std::optional<JumpFrames> jump_frames(const Sounds& sounds, const Line& a, const Line& b, double lo_s,
                                      double hi_s) {
    const Sound lead = sounds.reference, clip = sounds.clip;
    const int rate = sounds.rate;
    const double clip_seconds = static_cast<double>(clip.size()) / rate;
    JumpFrames j;
    j.rate = rate;
    j.n = 16;
    while (j.n < JUMP_FRAME_S * rate) j.n *= 2;
    const int n = j.n;
    j.hop = n / JUMP_OVERLAP;
    j.search_from = std::max(0.0, lo_s - FINE_WINDOW_S / 2),
    j.search_to = std::min(clip_seconds, hi_s + FINE_WINDOW_S / 2);
    const double from = std::max(0.0, j.search_from - FINE_WINDOW_S),
                 to = std::min(clip_seconds, j.search_to + FINE_WINDOW_S);
    const auto first = static_cast<std::int64_t>(from * rate);
    const auto frames = static_cast<int>((static_cast<std::int64_t>(to * rate) - first - n) / j.hop);
    if (frames < 8 || !(j.search_to > j.search_from)) return std::nullopt;
    const int bins = n / 2 + 1;
    std::vector<float> hann(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    // The reference under a line at clip sample i (linear interpolation; its phase is what counts).
    auto reference_at = [&](const Line& l, std::int64_t i) {
        const double pos = l.at(static_cast<double>(i) / rate) * rate;
        const auto k = static_cast<std::int64_t>(std::floor(pos));
        const double f = pos - static_cast<double>(k);
        auto at = [&](std::int64_t m) {
            return m >= 0 && m < static_cast<std::int64_t>(lead.size()) ? lead[m] : 0.0f;
        };
        return static_cast<float>(at(k) + f * (at(k + 1) - at(k)));
    };
    RealBuffer in = real_buffer(n);
    auto spectrum_of = [&](auto sample) {
        for (int i = 0; i < n; ++i) {
            const float v = sample(i);
            in[i] = std::isfinite(v) ? v * hann[i] : 0.0f;
        }
        ComplexBuffer out = complex_buffer(n);
        fftwf_execute_dft_r2c(state().plans_for(n)->forward, in.get(), out.get());
        return out;
    };
    j.on_a.resize(frames), j.on_b.resize(frames), j.clip_power.resize(frames), j.centre.resize(frames);
    j.a_on_b.resize(frames), j.power_on_a.resize(frames), j.power_on_b.resize(frames);
    j.power_x.assign(bins, 0.0), j.power_a.assign(bins, 0.0), j.power_b.assign(bins, 0.0);
    j.relative.assign(bins, 0.0);
    for (int f = 0; f < frames; ++f) {
        const std::int64_t start = first + static_cast<std::int64_t>(f) * j.hop;
        j.centre[f] = (static_cast<double>(start) + n / 2.0) / rate;
        const ComplexBuffer x = spectrum_of([&](int i) {
            const std::int64_t k = start + i;
            return k < static_cast<std::int64_t>(clip.size()) ? clip[k] : 0.0f;
        });
        const ComplexBuffer ra = spectrum_of([&](int i) { return reference_at(a, start + i); });
        const ComplexBuffer rb = spectrum_of([&](int i) { return reference_at(b, start + i); });
        j.on_a[f].resize(bins), j.on_b[f].resize(bins), j.clip_power[f].resize(bins);
        j.a_on_b[f].resize(bins), j.power_on_a[f].resize(bins), j.power_on_b[f].resize(bins);
        for (int k = 0; k < bins; ++k) {
            const std::complex<double> xc(x[k][0], x[k][1]), ac(ra[k][0], ra[k][1]), bc(rb[k][0], rb[k][1]);
            j.on_a[f][k] = xc * std::conj(ac);
            j.on_b[f][k] = xc * std::conj(bc);
            j.power_x[k] += std::norm(xc), j.power_a[k] += std::norm(ac), j.power_b[k] += std::norm(bc);
            j.clip_power[f][k] = std::norm(xc);
            j.power_on_a[f][k] = std::norm(ac), j.power_on_b[f][k] = std::norm(bc);
            j.a_on_b[f][k] = ac * std::conj(bc);
            // Frames surely on one line measure the microphones' relative phase.
            if (j.centre[f] < j.search_from) j.relative[k] += j.on_a[f][k];
            if (j.centre[f] > j.search_to) j.relative[k] += j.on_b[f][k];
        }
    }
    j.low = static_cast<int>(std::ceil(PHAT_LOW_HZ * n / rate));
    return j;
}

// Each bin's weight: whitened by the stretch's own levels and turned by the relative phase.
Bins vote_weights(const JumpFrames& j) {
    const int bins = j.n / 2 + 1;
    Bins weight(bins, 0.0);
    for (int k = j.low; k < bins; ++k) {
        const double level = std::sqrt(j.power_x[k] * 0.5 * (j.power_a[k] + j.power_b[k]));
        const double r = std::abs(j.relative[k]);
        if (level > 0) weight[k] = (r > 0 ? std::conj(j.relative[k]) / r : 1.0) / level;
    }
    return weight;
}

// Frame f's match with the reference under line a and under line b.
std::pair<double, double> matches(const JumpFrames& j, const Bins& weight, int f) {
    double va = 0, vb = 0;
    for (int k = j.low; k < j.n / 2 + 1; ++k)
        va += (j.on_a[f][k] * weight[k]).real(), vb += (j.on_b[f][k] * weight[k]).real();
    return {va, vb};
}

// Whether each line holds on its own side, beyond the searched stretch: a part's line that is off
// (fitted from too few readings) would have its side vote for neither and the cut go astray.
bool lines_hold(const JumpFrames& j, const Bins& weight) {
    double own_a = 0, own_b = 0, chance_a = 0, chance_b = 0;
    int count_a = 0, count_b = 0;
    for (int f = 0; f < static_cast<int>(j.centre.size()); ++f) {
        if (j.centre[f] >= j.search_from && j.centre[f] <= j.search_to) continue;
        const auto [va, vb] = matches(j, weight, f);
        if (j.centre[f] < j.search_from)
            own_a += va - vb, chance_a += std::abs(vb), ++count_a;
        else
            own_b += vb - va, chance_b += std::abs(va), ++count_b;
    }
    // Mean absolute chance votes, as deviations (×1.25 for a normal's mean absolute value), for
    // votes that are differences of two (×√2) and overlap by 7 in 8 (×√8).
    auto holds = [](double own, double chance, int count) {
        if (count == 0) return true;  // no room beyond the stretch: nothing to check against
        const double deviation = 1.2533 * chance / count * std::sqrt(2.0 * 8.0);
        return own >= JUMP_CERTAINTY * deviation * std::sqrt(static_cast<double>(count));
    };
    return holds(own_a, chance_a, count_a) && holds(own_b, chance_b, count_b);
}

// How the microphones turn the reference into the clip, from the frames surely on one line: each
// bin's gain and phase, and the weight of a bin by what that leaves unexplained there (the clip's
// noise, and the room's tail beyond a frame).
struct Response {
    Bins gain;
    std::vector<double> weight;
};

Response response_of(const JumpFrames& j) {
    const int bins = j.n / 2 + 1;
    Bins cross(bins, 0.0);
    std::vector<double> reference(bins, 0.0), clip(bins, 0.0);
    int count = 0;
    for (int f = 0; f < static_cast<int>(j.centre.size()); ++f) {
        const bool on_a = j.centre[f]<j.search_from, on_b = j.centre[f]> j.search_to;
        if (!on_a && !on_b) continue;
        ++count;
        for (int k = j.low; k < bins; ++k) {
            cross[k] += on_a ? j.on_a[f][k] : j.on_b[f][k];
            reference[k] += on_a ? j.power_on_a[f][k] : j.power_on_b[f][k];
            clip[k] += j.clip_power[f][k];
        }
    }
    Response r{Bins(bins, 0.0), std::vector<double>(bins, 0.0)};
    for (int k = j.low; k < bins && count > 0; ++k) {
        if (!(reference[k] > 0) || !(clip[k] > 0)) continue;
        r.gain[k] = cross[k] / reference[k];
        // What the best gain leaves of the clip: Σ|X − gain·R|² = Σ|X|² − |ΣX·R*|² / Σ|R|².
        const double left = std::max(clip[k] - std::norm(cross[k]) / reference[k], 1e-6 * clip[k]);
        r.weight[k] = count / left;
    }
    return r;
}

// Each searched frame's vote for line a over line b — how much better the reference under a,
// through the microphones, explains the clip than the reference under b — how far apart the two
// lines' sounds are there, how much the frame leaves unexplained on its better line, its time,
// and how loud the clip is there. All in units of the noise, so that a frame where the two lines
// sound alike (a pause, a held note) votes little and claims little.
struct Votes {
    std::vector<double> vote, apart, unexplained, at_time, loudness;
    int heard_bins = 0;
};

Votes votes_of(const JumpFrames& j, const Response& r) {
    Votes v;
    const int bins = j.n / 2 + 1;
    for (int k = j.low; k < bins; ++k) v.heard_bins += r.weight[k] > 0;
    for (int f = 0; f < static_cast<int>(j.centre.size()); ++f) {
        if (j.centre[f] < j.search_from || j.centre[f] > j.search_to) continue;
        double vote = 0, apart = 0, left_a = 0, left_b = 0, e = 0;
        for (int k = j.low; k < bins; ++k) {
            const double w = r.weight[k];
            if (w > 0) {
                const double g2 = std::norm(r.gain[k]);
                // |X|² − |X − gain·R|² for each line's reference R.
                const double fit_a =
                    2 * (std::conj(r.gain[k]) * j.on_a[f][k]).real() - g2 * j.power_on_a[f][k];
                const double fit_b =
                    2 * (std::conj(r.gain[k]) * j.on_b[f][k]).real() - g2 * j.power_on_b[f][k];
                vote += w * (fit_a - fit_b);
                apart += w * g2 * (j.power_on_a[f][k] + j.power_on_b[f][k] - 2 * j.a_on_b[f][k].real());
                left_a += w * (j.clip_power[f][k] - fit_a), left_b += w * (j.clip_power[f][k] - fit_b);
            }
            if (j.power_x[k] > 0) e += j.clip_power[f][k] / j.power_x[k];
        }
        v.vote.push_back(vote);
        v.apart.push_back(std::max(0.0, apart));
        v.unexplained.push_back(std::min(left_a, left_b));
        v.at_time.push_back(j.centre[f]);
        v.loudness.push_back(e);
    }
    return v;
}

// The cut where the running sum of the votes peaks, when no place farther than JUMP_PRECISION_S
// comes close enough to it for the noise of the frames in between to explain.
std::optional<double> pinned_cut(const Votes& v, int rate, int hop) {
    const std::size_t count = v.vote.size();
    std::vector<double> running(count + 1, 0.0);
    for (std::size_t i = 0; i < count; ++i) running[i + 1] = running[i] + v.vote[i];
    const auto top =
        static_cast<std::size_t>(std::max_element(running.begin(), running.end()) - running.begin());
    // running[i] is the sum of the votes before cut i, which lies between frames i − 1 and i.
    auto time_of = [&](std::size_t i) {
        if (i == 0) return v.at_time.front() - 0.5 * hop / rate;
        if (i == count) return v.at_time.back() + 0.5 * hop / rate;
        return 0.5 * (v.at_time[i - 1] + v.at_time[i]);
    };
    // A vote's noise: with noise of unit power per bin, the vote of a frame whose lines sound
    // `apart` apart varies by 2·apart; more where the clip holds sound neither line explains
    // (a knock on the camera), as what the frames about it leave unexplained shows against the
    // bins heard. The median of those frames, because the few frames across the jump itself
    // hold both lines and neither explains them alone. Frames overlap by 7 in 8, so
    // neighbouring votes' noise adds up as if eight times as many.
    std::vector<double> noise(count + 1, 0.0);  // summed variance of the votes before cut i
    const std::size_t about = 2 * JUMP_OVERLAP;
    std::vector<double> near;
    for (std::size_t i = 0; i < count; ++i) {
        near.assign(v.unexplained.begin() + static_cast<std::ptrdiff_t>(i - std::min(i, about)),
                    v.unexplained.begin() + static_cast<std::ptrdiff_t>(std::min(count, i + about + 1)));
        std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2),
                         near.end());
        const double excess = std::max(1.0, near[near.size() / 2] / std::max(1, v.heard_bins));
        noise[i + 1] = noise[i] + JUMP_OVERLAP * 2.0 * v.apart[i] * excess;
    }
    const double cut = time_of(top);
    // The clip's own quiet: a low quantile of its frames' loudness.
    std::vector<double> sorted = v.loudness;
    const auto q = sorted.begin() + static_cast<std::ptrdiff_t>(JUMP_QUIET_QUANTILE * (sorted.size() - 1));
    std::nth_element(sorted.begin(), q, sorted.end());
    const double quiet = *q;
    for (std::size_t i = 0; i < running.size(); ++i) {
        if (std::abs(time_of(i) - cut) <= JUMP_PRECISION_S) continue;
        // Nothing tells two places apart where the lines sound alike all the way between them.
        const double variance = std::max(1.0, std::abs(noise[top] - noise[i]));
        if (running[top] - running[i] >= JUMP_CERTAINTY * std::sqrt(variance)) continue;
        // The sound does not tell whether the jump lies here or at the cut. That is no matter
        // where the clip is quiet all the way between the two: nothing heard there goes on the
        // wrong line.
        const std::size_t a_end = std::max(i, top), a_begin = std::min(i, top);
        double loudest = 0;
        for (std::size_t k = a_begin; k < a_end && k < v.loudness.size(); ++k)
            loudest = std::max(loudest, v.loudness[k]);
        if (loudest <= JUMP_QUIET * quiet) continue;
        return std::nullopt;
    }
    return cut;
}

std::optional<double> locate_jump(const Sounds& sounds, const Line& a, const Line& b, double lo_s,
                                  double hi_s) {
    const std::optional<JumpFrames> j = jump_frames(sounds, a, b, lo_s, hi_s);
    if (!j) return std::nullopt;
    const Bins weight = vote_weights(*j);
    if (!lines_hold(*j, weight)) return std::nullopt;
    const Votes v = votes_of(*j, response_of(*j));
    if (v.vote.size() < 8) return std::nullopt;
    return pinned_cut(v, sounds.rate, j->hop);
}

// Where between clip times lo_s and hi_s (reading times on lines a and b) the clock went from
// line a to line b. A rate change without a jump happens where the lines cross; a jump (samples
// lost) is located by ear, and nothing is returned when it cannot be placed to within
// JUMP_PRECISION_S.
std::optional<double> change_between(const Sounds& sounds, const Line& a, const Line& b, double lo_s,
                                     double hi_s) {
    // Lines that meet between the readings (within what their drifts part them by there) are a
    // rate change; lines apart all along are a jump.
    const double dd = a.drift - b.drift;
    const double middle = 0.5 * (lo_s + hi_s);
    const double gap = std::abs((b.offset + b.drift * middle) - (a.offset + a.drift * middle));
    if (std::abs(dd) > 1e-9 && gap <= MINUTE_BREAK_S + std::abs(dd) * (hi_s - lo_s) / 2) {
        const double cross = (b.offset - a.offset) / dd;
        return std::clamp(cross, lo_s, hi_s);
    }
    return locate_jump(sounds, a, b, lo_s, hi_s);
}

// What one clip's minutes are measured with.
struct Minutes {
    Sounds sounds;                                 // the lead as reference, and the clip
    double seconds = 0;                            // the clip's length
    std::vector<std::pair<double, double>> spans;  // each minute's clip time [from, to), seconds
    int centre = 0;     // where the line sits in a minute's summed correlation (samples)
    int exclusion = 0;  // samples about a peak that no competitor is taken from
};

// Minutes: [k·WINDOW, (k+1)·WINDOW), a short last stretch joined to the one before.
std::vector<std::pair<double, double>> minute_spans(double seconds) {
    std::vector<std::pair<double, double>> spans;
    for (double t = 0; t < seconds; t += WINDOW) {
        const double end = std::min(seconds, t + WINDOW);
        if (!spans.empty() && end - t < MINUTE_STUB_S)
            spans.back().second = end;
        else
            spans.emplace_back(t, end);
    }
    return spans;
}

// A window's own clear peak, with the minute it belongs to; a window of a minute that is not
// trusted as a whole must be clear on its own.
struct Tagged {
    Reading reading;
    std::size_t minute;
};

// The minutes of a clip heard along its clock.
struct Heard {
    std::vector<Tagged> readings;
    std::vector<char> trusted_minute;
    int trusted = 0;
    std::vector<std::array<double, 3>> reports;  // clip time, reference time, confidence
    double drift = 0;                            // the clock the minutes were last followed on
};

// What one minute's windows tell on the line they were measured around.
struct MinuteHeard {
    Peak peak;                      // of the windows' summed correlation
    Line shifted;                   // the line moved to that peak
    bool trusted = false;           // clearly heard, and on its line
    bool jumped = false;            // heard off the line it was looked for on
    bool every_window = true;       // every window has a clear peak of its own
    std::vector<Reading> readings;  // each window's own clear peak
    std::vector<Reading> on_line;   // those of them on the shifted line (when trusted)
    double foreign = -1;            // share of its sound the reference leaves unexplained, if asked
};

// The minute [from, to) heard through `windows` (each `length` seconds) around `line`.
// `explained`: earlier minutes on this line were the reference's own sound, not shared music.
MinuteHeard hear_minute(const Minutes& c, const std::vector<Window>& windows, const Line& line,
                        std::pair<double, double> span, double length, bool explained) {
    const auto [from, to] = span;
    MinuteHeard m;
    Peak p = pick(aligned_sum(all_of(windows), line, c.sounds.rate, c.centre), c.exclusion);
    m.shifted = Line{line.offset + double(p.index - c.centre) / c.sounds.rate, line.drift};
    // The windows of a minute may drift apart by as much as a clock can run off in it.
    const double spread = LINE_TOLERANCE_S + MAX_DRIFT * (to - from) / 2;
    const bool off_line = std::abs(m.shifted.offset - line.offset) > MINUTE_BREAK_S + spread;
    // A minute counts for what the reference explains of it beyond shared music; on a line
    // whose minutes were explained before, that is already known.
    if (p.confidence >= MINUTE_TRUST && (!explained || off_line)) {
        std::vector<double> starts;
        for (const Window& w : windows) starts.push_back(w.clip_time);
        m.foreign = foreign_share(c.sounds, m.shifted, starts, length);
        p.confidence *= explained_part(m.foreign);
    }
    m.peak = p;
    const bool trusted = p.confidence >= MINUTE_TRUST;
    m.jumped = trusted && off_line;
    for (const Window& w : windows) {
        const Peak q = pick(w.corr, c.exclusion);
        if (q.index < 0 || q.confidence < (trusted ? WINDOW_TRUST : MINUTE_TRUST)) {
            m.every_window = false;
            continue;
        }
        const Reading r = reading_at(w, q.index + q.fraction, c.sounds.rate, q.confidence);
        m.readings.push_back(r);
        if (trusted && std::abs(r.offset - (m.shifted.offset + m.shifted.drift * r.time)) <= spread)
            m.on_line.push_back(r);
    }
    m.trusted = trusted && !m.on_line.empty();
    return m;
}

// Whether a minute heard through a few windows needs no more: every window clear, on the line
// followed so far, and that line still through all of them once they join it. Otherwise the
// clock may have jumped or changed in the minute, or the minute is faint, and it is heard through
// all its windows.
bool settled(const MinuteHeard& m, std::size_t windows, const std::vector<Reading>& heard, double drift) {
    if (!m.trusted || m.jumped || !m.every_window || m.on_line.size() != windows) return false;
    std::vector<Reading> joined = heard;
    joined.insert(joined.end(), m.on_line.begin(), m.on_line.end());
    if (!has_slope(joined)) return false;
    const Line l = fit_line(joined, drift);
    return std::all_of(m.on_line.begin(), m.on_line.end(), [&](const Reading& r) {
        return std::abs(r.offset - (l.offset + l.drift * r.time)) <= MINUTE_BREAK_S;
    });
}

// Where a minute's windows start: spread over the minute, and the clip's first and last seconds
// too, so that a jump near either end leaves a window beyond it. `outer`: heard first.
struct Probe {
    double at = 0;  // clip time, seconds
    bool outer = false;
};

std::vector<Probe> probes_of(const Minutes& c, std::size_t index, double length) {
    const auto [from, to] = c.spans[index];
    std::vector<Probe> probes;
    if (index == 0) probes.push_back({.at = from, .outer = true});
    for (int k = 0; k < MINUTE_PROBES; ++k)
        probes.push_back({.at = from + (to - from - length) * (k + 0.5) / MINUTE_PROBES,
                          .outer = k == 0 || k + 1 == MINUTE_PROBES});
    if (index + 1 == c.spans.size()) probes.push_back({.at = to - length, .outer = true});
    return probes;
}

// Minute `index` heard around `line`: first through its outer probes, which is enough where the
// clock runs steady, else through all of them. Nothing when no window lands on the reference.
std::optional<MinuteHeard> measure_minute(const Minutes& c, std::size_t index, const Line& line,
                                          const std::vector<Reading>& heard, double drift, bool explained) {
    const auto span = c.spans[index];
    const double length = std::min(FINE_WINDOW_S, span.second - span.first);
    const std::vector<Probe> probes = probes_of(c, index, length);
    std::vector<std::optional<Window>> measured(probes.size());
    std::vector<char> tried(probes.size(), false);
    auto windows_of = [&](bool outer_only) {
        std::vector<Window> windows;
        for (std::size_t k = 0; k < probes.size(); ++k) {
            if (outer_only && !probes[k].outer) continue;
            if (!tried[k])
                measured[k] = measure_window(c.sounds, line, probes[k].at, length, MINUTE_SEARCH_S);
            tried[k] = true;
            if (measured[k]) windows.push_back(*measured[k]);
        }
        return windows;
    };
    std::vector<Window> windows = windows_of(true);
    const auto outer_count = static_cast<std::size_t>(
        std::count_if(probes.begin(), probes.end(), [](const Probe& p) { return p.outer; }));
    if (windows.size() == outer_count) {
        MinuteHeard m = hear_minute(c, windows, line, span, length, explained);
        if (settled(m, windows.size(), heard, drift)) return m;
    }
    windows = windows_of(false);
    if (windows.empty()) return std::nullopt;
    return hear_minute(c, windows, line, span, length, explained);
}

// The minutes heard one after the other from `start`. Each minute is looked for where the
// minutes heard so far put it, so that a long clip whose clock runs off the given line is still
// followed. After a jump only the minutes since count: a line fitted across it would be off in
// both place and drift, and windows resampled to a wrong drift are smeared. The first minute
// heard sets the clock; when the one it was heard on is off by enough to smear its windows, it
// is heard again on the right one.
Heard hear_minutes(const Minutes& c, const Line& start) {
    Heard out;
    std::vector<Reading> heard;
    Line followed = start;
    bool heard_again = false;
    bool explained = false;
    for (std::size_t index = 0; index < c.spans.size(); ++index) {
        const auto [from, to] = c.spans[index];
        const double length = std::min(FINE_WINDOW_S, to - from);
        if (length * c.sounds.rate < 16) continue;
        const Line line = followed;
        const auto heard_minute = measure_minute(c, index, line, heard, followed.drift, explained);
        if (!heard_minute) continue;
        const MinuteHeard& m = *heard_minute;
        const std::size_t minute = out.trusted_minute.size();
        if (m.jumped) heard.clear(), explained = false;
        if (m.trusted && m.foreign >= 0) explained = m.foreign <= FOREIGN_EXPLAINED;
        for (const Reading& r : m.readings) out.readings.push_back({r, minute});
        heard.insert(heard.end(), m.on_line.begin(), m.on_line.end());
        if (m.trusted && !heard_again && has_slope(heard)) {
            const Line fitted = fit_line(heard, followed.drift);
            if (std::abs(fitted.drift - line.drift) * length * c.sounds.rate >= 0.25) {
                heard_again = true;
                heard.clear();
                while (!out.readings.empty() && out.readings.back().minute == minute) out.readings.pop_back();
                followed = fitted;
                --index;  // this minute once more (unsigned wrap-around brings 0 back to 0)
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
}

// The minutes heard from `start`, or from the whole clip's clock where that hears more of them.
// When most minutes go unheard, the given clock may be far off (a contour place carries no drift)
// and the clip deep in noise, where windows resampled hundreds of ppm wrong are smeared past
// hearing: the clock of the whole clip is found first and the minutes heard on it. `start`
// becomes the line they were heard from.
Heard hear_on_clock(const Minutes& c, Line& start) {
    Heard minutes = hear_minutes(c, start);
    // A clip of one minute has but that one to hear; longer ones want two.
    const int least = std::min<int>(2, static_cast<int>(c.spans.size()));
    if (2 * minutes.trusted < static_cast<int>(minutes.trusted_minute.size()) || minutes.trusted < least) {
        if (const auto all =
                fine_search(c.sounds, {.guess = start, .radius_s = MINUTE_SEARCH_S, .fit_drift = true});
            all && all->confidence >= MINUTE_TRUST && has_slope(all->readings)) {
            Heard again = hear_minutes(c, all->line);
            if (again.trusted > minutes.trusted) {
                start = all->line;
                minutes = std::move(again);
            }
        }
    }
    return minutes;
}

// Readings that one line holds: a part of the clip.
using Group = std::vector<Tagged>;

// A group's line (a part too short for a drift of its own runs on `drift_guess`), and whether
// its readings have a slope of their own.
std::pair<Line, bool> line_of(const Group& g, double drift_guess) {
    std::vector<Reading> rs;
    for (const Tagged& x : g) rs.push_back(x.reading);
    return std::pair{fit_line(rs, drift_guess), has_slope(rs)};
}

double residual(const Line& l, const Reading& r) {
    return std::abs(r.offset - (l.offset + l.drift * r.time));
}

// Parts: readings laid on one line until two in a row leave it, and agree with each other.
std::vector<Group> group_readings(const std::vector<Tagged>& readings, double drift_guess) {
    std::vector<Group> groups;
    // How far a reading lies from a group's line, less what an unfitted drift may explain.
    auto off = [&](const Group& g, const Reading& r) {
        const auto [l, sloped] = line_of(g, drift_guess);
        const double slack = sloped ? 0.0 : MAX_DRIFT * std::abs(r.time - g.front().reading.time);
        return residual(l, r) > MINUTE_BREAK_S + slack;
    };
    // Whether two readings lie on one line of a drift a clock can have (the part's own, or one
    // it changed to): two stray peaks seldom do.
    auto agree = [](const Reading& a, const Reading& b, double drift) {
        const double apart = std::abs(b.time - a.time);
        return std::abs(b.offset - (a.offset + drift * (b.time - a.time))) <=
               MINUTE_BREAK_S + MAX_DRIFT * apart;
    };
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (groups.empty() || !off(groups.back(), readings[i].reading)) {
            if (groups.empty()) groups.emplace_back();
            groups.back().push_back(readings[i]);
        } else if (i + 1 < readings.size() && off(groups.back(), readings[i + 1].reading) &&
                   agree(readings[i].reading, readings[i + 1].reading,
                         line_of(groups.back(), drift_guess).first.drift)) {
            groups.push_back({readings[i]});  // the clock changed here
        } else if (i + 1 == readings.size()) {
            groups.push_back({readings[i]});  // the last reading: kept only if a neighbour confirms it
        }
        // else a lone stray reading: left out of every part
    }
    return groups;
}

// A reading of a window beside `r` (one or two window lengths away) on the line through `r` with
// drift `drift`, when one hears it.
std::optional<Reading> confirmation(const Minutes& c, const Reading& r, double drift) {
    const Line through{r.offset - drift * r.time, drift};
    for (double away : {-2 * FINE_WINDOW_S, 2 * FINE_WINDOW_S, -FINE_WINDOW_S, FINE_WINDOW_S}) {
        const double t = r.time + away - FINE_WINDOW_S / 2;
        if (t < 0 || t + FINE_WINDOW_S > c.seconds) continue;
        const auto w = measure_window(c.sounds, through, t, FINE_WINDOW_S, CONFIRM_SEARCH_S);
        if (!w) continue;
        const Peak q = pick(w->corr, c.exclusion);
        if (q.index < 0 || q.confidence < WINDOW_TRUST) continue;
        const Reading found = reading_at(*w, q.index + q.fraction, c.sounds.rate, q.confidence);
        if (std::abs(found.offset - (through.offset + drift * found.time)) <=
            MINUTE_BREAK_S + MAX_DRIFT * std::abs(away))
            return found;
    }
    return std::nullopt;
}

// A part heard by one window alone is a stray peak unless a window beside it hears the same.
void confirm_lone_parts(const Minutes& c, std::vector<Group>& groups, double drift_guess) {
    for (std::size_t g = 0; g < groups.size();) {
        if (groups[g].size() >= 2) {
            ++g;
            continue;
        }
        const Reading r = groups[g].front().reading;
        const std::optional<Reading> confirmed = confirmation(c, r, drift_guess);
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
}

// Neighbouring parts that one line holds are one: the clock was steady there.
void merge_steady_parts(std::vector<Group>& groups, double drift_guess) {
    for (std::size_t g = 0; g + 1 < groups.size();) {
        Group both = groups[g];
        both.insert(both.end(), groups[g + 1].begin(), groups[g + 1].end());
        const Line l = line_of(both, drift_guess).first;
        std::size_t within = 0;
        for (const Tagged& x : both) within += residual(l, x.reading) <= MINUTE_BREAK_S;
        if (static_cast<double>(within) >= STEADY_SHARE * static_cast<double>(both.size())) {
            groups[g] = std::move(both);
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(g + 1));
        } else {
            ++g;
        }
    }
}

// Trusted minutes at least half of whose readings went into a part.
int trusted_in_parts(const Heard& heard, const std::vector<Group>& groups) {
    const std::size_t minutes = heard.trusted_minute.size();
    std::vector<int> kept(minutes, 0), read(minutes, 0);
    for (const Tagged& x : heard.readings) ++read[x.minute];
    for (const auto& g : groups)
        for (const Tagged& x : g) ++kept[x.minute];
    int trusted = 0;
    for (std::size_t i = 0; i < minutes; ++i)
        if (heard.trusted_minute[i] && read[i] > 0 && 2 * kept[i] >= read[i]) ++trusted;
    return trusted;
}

// Readings at a boundary go to the line they fit better.
void settle_boundaries(std::vector<Group>& groups, double drift_guess) {
    for (int round = 0; round < 3; ++round)
        for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
            auto& a = groups[g];
            auto& b = groups[g + 1];
            const Line la = line_of(a, drift_guess).first, lb = line_of(b, drift_guess).first;
            while (a.size() > 2 && residual(lb, a.back().reading) < residual(la, a.back().reading)) {
                b.insert(b.begin(), a.back());
                a.pop_back();
            }
            while (b.size() > 2 && residual(la, b.front().reading) < residual(lb, b.front().reading)) {
                a.push_back(b.front());
                b.erase(b.begin());
            }
        }
}

// The parts on their groups' lines, cut where the clock changed between neighbouring groups; a
// jump that cannot be placed is cut halfway and marked in `out`.
void cut_parts(const Minutes& c, const std::vector<Group>& groups, double drift_guess, Segments& out) {
    std::vector<Line> lines;
    for (const auto& g : groups) lines.push_back(line_of(g, drift_guess).first);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        double from = 0.0, to = c.seconds;
        if (g > 0) from = out.parts.back().end;
        if (g + 1 < groups.size()) {
            const double lo = groups[g].back().reading.time;
            const double hi = groups[g + 1].front().reading.time;
            const auto cut = change_between(c.sounds, lines[g], lines[g + 1], lo, hi);
            if (!cut) out.jump_unlocated = true;
            to = cut ? std::clamp(*cut, from, c.seconds) : 0.5 * (lo + hi);
        }
        out.parts.push_back(Segment{from, to, lines[g].offset, lines[g].drift});
    }
}

// Each part's line again from the readings that lie within it, now that the cuts are known.
void refit_parts(const std::vector<Group>& groups, Segments& out) {
    for (Segment& part : out.parts) {
        std::vector<Reading> inside;
        const Line l{part.offset, part.drift};
        for (const auto& g : groups)
            for (const Tagged& x : g)
                if (x.reading.time >= part.start && x.reading.time < part.end &&
                    residual(l, x.reading) <= MINUTE_BREAK_S)
                    inside.push_back(x.reading);
        if (inside.empty()) continue;
        const Line fitted = fit_line(inside, part.drift);
        part.offset = fitted.offset;
        part.drift = fitted.drift;
    }
}

}  // namespace

Segments measure_minutes(Sound lead, Sound clip, int rate, const Match& match) {
    const double seconds = rate > 0 ? static_cast<double>(clip.size()) / rate : 0.0;
    Segments out;
    if (rate <= 0 || clip.empty() || lead.empty()) {
        out.parts.push_back(Segment{0.0, seconds, match.offset, match.drift});
        return out;
    }
    const Minutes c{.sounds = {.reference = lead, .clip = clip, .rate = rate},
                    .seconds = seconds,
                    .spans = minute_spans(seconds),
                    .centre = static_cast<int>(std::ceil(MINUTE_SEARCH_S * rate)),
                    .exclusion = static_cast<int>(std::lround(FINE_EXCLUSION_S * rate))};
    Line start{match.offset, match.drift};
    const Heard heard = hear_on_clock(c, start);
    for (const auto& [at, position, confidence] : heard.reports)
        state().report("minute", at, position, confidence);
    out.attempted = static_cast<int>(heard.trusted_minute.size());
    // A part too short for a drift of its own runs on the clock the minutes were followed on.
    const double drift_guess = heard.drift;
    std::vector<Group> groups = group_readings(heard.readings, drift_guess);
    confirm_lone_parts(c, groups, drift_guess);
    merge_steady_parts(groups, drift_guess);
    if (groups.empty()) {
        out.parts.push_back(Segment{0.0, seconds, start.offset, start.drift});
        return out;
    }
    out.trusted = trusted_in_parts(heard, groups);
    settle_boundaries(groups, drift_guess);
    cut_parts(c, groups, drift_guess, out);
    refit_parts(groups, out);
    return out;
}

}  // namespace brindle::align::detail
