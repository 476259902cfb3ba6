// The alignment core's public face (align.hpp): the searches callers see, built from the parts
// declared in align_internal.hpp, each in a file of one concern: FFT (align_fft), scores
// (align_score), kept state (align_state), contour and low-rate scan (align_contour), fine
// windows (align_fine), foreign sound (align_foreign) and minutes (align_minutes).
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
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "brindle/align.hpp"
#include "brindle/align_internal.hpp"

namespace brindle::align {

const double WINDOW = 60.0;
const int MIN_WINDOWS = 2;
// The coarse contour places a clip within a few frames; drift of 300 ppm over a long clip
// smears that to about a tenth of a second. Two seconds leaves room for both.
const double ENVELOPE_MARGIN = 2.0;
// Short enough that a clip laid one bar of a song off, its first bars on what went before the
// song, shows it in a stretch of its own; long enough for some thirty frames a stretch.
const double HEARD_STRETCH = 4.0;

using namespace detail;

namespace {

// How many contour candidates align verifies with the fine search, and the least share of the
// best one's score a third candidate needs to be verified.
constexpr int ALIGN_VERIFY = 3;
constexpr double ALIGN_VERIFY_SHARE = 0.25;
// Places of align closer than this (seconds) are one.
constexpr double ALIGN_SAME_PLACE_S = 0.5;
// The level callers take as sure; below it align looks further.
constexpr double SURE_LEVEL = 10.0;
// A contour place scoring more than this share of the best one is its rival: the contour does not
// set the best apart from it.
constexpr double RIVAL_SHARE = 0.5;
// A search wider than this (seconds) goes through the contour of the stretch of reference it
// covers rather than through windows that wide.
constexpr double WIDE_SEARCH_S = 20.0;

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
            return std::abs(h.match.offset - candidates[i].offset) <= ALIGN_SAME_PLACE_S;
        });
        if (known) continue;
        const auto fine =
            fine_search({.reference = reference, .clip = clip, .rate = rate},
                        {.guess = Line{candidates[i].offset, 0.0}, .radius_s = 0.5, .fit_drift = true});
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
        if (std::abs(heard[i].match.offset - best.offset) > ALIGN_SAME_PLACE_S) {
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
    const std::vector<Match> contour = contour_search(reference, clip, rate);
    hear_places(reference, clip, rate, contour, heard);
    Match best = best_of(heard);
    // A contour that sets no place apart (none sure, or a rival as good as half the best: a loop's
    // bars, a like stretch of a song) heard only the few places it lists, and the fine hearing of
    // those picks the best of them, however sure, not the clip's own place, which may lie off the
    // list: the scan hears the whole reference then. A long clip is scanned by its head, over
    // which clock drift barely smears the peak. A sure best keeps its place and confidence unless
    // the scan finds another place heard better: the contour's rivals have been heard already.
    const bool sets_apart =
        !contour.empty() && contour.front().confidence >= SURE_LEVEL &&
        (contour.size() < 2 || contour[1].confidence <= RIVAL_SHARE * contour.front().confidence);
    if (rate > 0 && (best.confidence < SURE_LEVEL || !sets_apart)) {
        const std::size_t head = std::min(clip.size(), static_cast<std::size_t>(SCAN_CLIP_S * rate));
        hear_places(reference, clip, rate, scan_search(reference, clip.first(head), rate), heard);
        const Match scanned = best_of(heard);
        if (best.confidence < SURE_LEVEL || std::abs(scanned.offset - best.offset) > ALIGN_SAME_PLACE_S)
            best = scanned;
    }
    return best;
}

std::optional<Match> wide_track(Sound reference, Sound clip, int rate, double expected_s, double search_s) {
    const double clip_seconds = static_cast<double>(clip.size()) / rate;
    const double from = std::max(0.0, expected_s - search_s - ENVELOPE_MARGIN);
    const double to = std::min(static_cast<double>(reference.size()) / rate,
                               expected_s + clip_seconds + search_s + ENVELOPE_MARGIN);
    if (!(to > from)) return std::nullopt;
    const auto first = static_cast<std::size_t>(from * rate);
    const auto last = std::min(reference.size(), static_cast<std::size_t>(to * rate));
    if (last <= first) return std::nullopt;
    Match m = align_quietly(reference.subspan(first, last - first), clip, rate);
    if (m.confidence <= 0 && m.offset == 0) return std::nullopt;
    m.offset += static_cast<double>(first) / rate;
    if (std::abs(m.offset - expected_s) > search_s + ENVELOPE_MARGIN) m.confidence = 0.0;
    return m;
}

}  // namespace

std::optional<Match> track(Sound reference, Sound clip, int rate, double expected_s, double search_s,
                           std::optional<double> drift_hint) {
    if (rate <= 0 || !std::isfinite(expected_s) || !std::isfinite(search_s)) return std::nullopt;
    const double drift = drift_hint.value_or(0.0);
    std::optional<Match> m;
    if (search_s > WIDE_SEARCH_S) {
        m = wide_track(reference, clip, rate, expected_s, search_s);
    } else if (const auto fine = fine_search({.reference = reference, .clip = clip, .rate = rate},
                                             {.guess = Line{expected_s, std::isfinite(drift) ? drift : 0.0},
                                              .radius_s = search_s,
                                              .fit_drift = true})) {
        m = to_match(*fine);
    }
    if (!m || !finite(*m)) return std::nullopt;
    state().report("near", 0.0, m->offset, m->confidence);
    return m;
}

Match align(Sound reference, Sound clip, int rate) {
    const Match best = align_quietly(reference, clip, rate);
    state().report("align", 0.0, best.offset, best.confidence);
    return best;
}

std::vector<Match> contour_candidates(Sound lead, Sound clip, int rate) {
    std::vector<Match> out = contour_search(lead, clip, rate);
    std::erase_if(out, [](const Match& m) { return !finite(m); });
    for (const Match& m : out) state().report("contour", 0.0, m.offset, m.confidence);
    return out;
}

std::vector<double> heard_along(Sound reference, Sound clip, int rate, const Match& line) {
    if (rate <= 0 || !finite(line)) return {};
    std::vector<double> heard = explained_stretches({.reference = reference, .clip = clip, .rate = rate},
                                                    Line{line.offset, line.drift}, HEARD_STRETCH);
    for (double& h : heard)
        if (!std::isfinite(h)) h = 0.0;
    return heard;
}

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

PhatResult gcc_phat(Sound reference, Sound clip, int rate, double max_offset_s) {
    // Fewer than this many samples in either window say nothing about where it lies.
    constexpr std::size_t MIN_SAMPLES = 16;
    if (rate <= 0 || reference.size() < MIN_SAMPLES || clip.size() < MIN_SAMPLES || !(max_offset_s >= 0))
        return PhatResult{};
    const auto nr = static_cast<std::int64_t>(reference.size()), nc = static_cast<std::int64_t>(clip.size());
    const int n = fft_size(nr + nc);
    const std::vector<float> c = correlate(reference, clip, n, rate, true);
    // Lags L with c[L] = Σ clip[i]·ref[i + L]; the clip's start lies L samples into the reference.
    const auto max_lag =
        static_cast<std::int64_t>(std::min<double>(std::floor(max_offset_s * rate), double(nr + nc)));
    const std::int64_t first = std::max(-max_lag, -(nc - 1)), last = std::min(max_lag, nr - 1);
    if (first > last) return PhatResult{};
    std::vector<float> lags(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t l = first; l <= last; ++l) lags[l - first] = c[(l % n + n) % n];
    const Peak p = pick(lags, static_cast<int>(std::lround(FINE_EXCLUSION_S * rate)));
    if (p.index < 0) return PhatResult{};
    const double runner_up = p.value > 0 ? std::clamp(p.competitor / p.value, 0.0, 1.0) : 0.0;
    const PhatResult r{(static_cast<double>(p.index + first) + p.fraction) / rate, p.confidence,
                       std::isfinite(runner_up) ? runner_up : 0.0};
    return std::isfinite(r.offset) && std::isfinite(r.confidence) ? r : PhatResult{};
}

void focus(std::optional<std::string> clip, double reference_start_s) {
    state().set_focus(std::move(clip), reference_start_s);
}

std::vector<float> envelope_of(Sound sound, int rate) {
    if (rate <= 0) return {};
    // A run's lead is made afresh, whatever was kept for a buffer at the same place before.
    state().forget_derived();
    return *state().derived(Derived::contour, sound, rate);
}

void set_observer(Observer o) {
    state().set_observer(std::move(o));
}

void set_read_past(ReadPast read_past) {
    state().set_read_past(std::move(read_past));
}

}  // namespace brindle::align
