#include "brindle/windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace brindle::windows {

namespace {

// Window starts of one piece [s0, s1) with windows `win` long.
std::vector<double> starts(double s0, double s1, double win) {
    std::vector<double> ts;
    if (s1 - s0 > win + 0.2) {
        // Evenly spaced from s0 + 0.1 up to s1 - win, that end excluded. Each start is computed
        // from the first, not by repeated addition, so that errors do not accumulate.
        const double first = s0 + 0.1;
        const double count = std::ceil(((s1 - win) - first) / STEP_S);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i)
            ts.push_back(first + static_cast<double>(i) * STEP_S);
    } else {
        ts.push_back(s0);
    }
    // The end of a long piece is measured too, also when that window overlaps the last one.
    if (s1 - s0 > STEP_S) ts.push_back((s1 - win) - 0.1);
    return ts;
}

}  // namespace

std::vector<Window> measurements(std::vector<SoundPiece> pieces, double ref_zero) {
    std::sort(pieces.begin(), pieces.end());
    std::vector<Window> plan;
    for (const auto& [timeline_s, source_s, length] : pieces) {
        const double s0 = source_s;
        const double s1 = source_s + length;
        // 0.2 s off a short piece keeps its window clear of the cut at its end.
        const double win = (s1 - s0) - 0.2 < WINDOW_S ? (s1 - s0) - 0.2 : WINDOW_S;
        // Half a second of sound is too little for a clear match.
        if (win <= 0.5) continue;
        for (const double t : starts(s0, s1, win))
            plan.push_back({t, win, ((timeline_s - source_s) - ref_zero) + t});
    }
    return plan;
}

std::vector<Range> merge(std::span<const Range> ranges, double gap) {
    std::vector<Range> clipped;
    for (const auto& [s, l] : ranges) {
        const Range r{std::max(0.0, s), l + std::min(0.0, s)};
        if (r.second > 0.0) clipped.push_back(r);
    }
    std::sort(clipped.begin(), clipped.end());
    std::vector<Range> merged;
    for (const auto& [start, length] : clipped) {
        if (!merged.empty() && start <= (merged.back().first + merged.back().second) + gap) {
            auto& last = merged.back();
            last.second = std::max(last.second, (start + length) - last.first);
        } else {
            merged.push_back({start, length});
        }
    }
    return merged;
}

FileSound::FileSound(align::Sound whole)
    : parts_{{0, whole}}, size_(static_cast<std::int64_t>(whole.size())) {}

FileSound::FileSound(const audio::Stretches& read) : size_(read.length) {
    for (const auto& part : read.parts) parts_.push_back({part.first, part.samples});
}

align::Sound FileSound::samples(std::int64_t from, std::int64_t count, std::vector<float>& scratch) const {
    count = std::max<std::int64_t>(count, 0);
    // The last part that starts at or before `from` is the only one that can hold it all.
    auto after = std::upper_bound(parts_.begin(), parts_.end(), from,
                                  [](std::int64_t at, const Part& part) { return at < part.first; });
    if (after != parts_.begin()) {
        const Part& part = *std::prev(after);
        const std::int64_t offset = from - part.first;
        if (offset + count <= static_cast<std::int64_t>(part.samples.size()))
            return part.samples.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
    }
    scratch.assign(static_cast<std::size_t>(count), 0.0f);
    for (const auto& part : parts_) {
        const std::int64_t a = std::max(from, part.first);
        const std::int64_t b =
            std::min(from + count, part.first + static_cast<std::int64_t>(part.samples.size()));
        if (b > a)
            std::copy(part.samples.begin() + (a - part.first), part.samples.begin() + (b - part.first),
                      scratch.begin() + (a - from));
    }
    return scratch;
}

namespace {

// Samples of RATE in one sample of REACH_RATE.
constexpr int LOWER = RATE / REACH_RATE;
static_assert(LOWER * REACH_RATE == RATE);

// `sound` at REACH_RATE: the mean of every LOWER samples. A plain low-pass, but the same for both
// sounds of a search, so that neither is shifted against the other.
void lowered(align::Sound sound, std::vector<float>& out) {
    out.resize(sound.size() / LOWER);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < LOWER; ++k) sum += sound[i * LOWER + k];
        out[i] = sum / LOWER;
    }
}

// Places closer than this (seconds) are one: the alignment core's exclusion zone around a peak.
constexpr double SAME_PLACE_S = 0.010;

}  // namespace

std::vector<double> residuals(const FileSound& R, const FileSound& A, std::span<const Window> plan,
                              const GccPhat& gcc_phat) {
    // Sample indices are truncated toward zero; the residual then uses the reference window's
    // actual first sample.
    const auto index = [](double seconds) { return static_cast<std::int64_t>(seconds * RATE); };
    const auto clip_bound = [&](double seconds) {
        return std::clamp<std::int64_t>(index(seconds), 0, A.size());
    };
    std::vector<float> reference_scratch, clip_scratch, reference_low, clip_low;
    std::vector<double> found;
    for (const auto& [clip_s, length_s, reference_s] : plan) {
        std::int64_t s = index(reference_s - MARGIN_S);
        const std::int64_t n = index(length_s + 2 * MARGIN_S);
        if (s < 0 || s + n > R.size()) continue;
        // A clip sound that ends early gives a shorter (possibly empty) window; a start before
        // the file's beginning is cut at its first sample.
        const std::int64_t from = clip_bound(clip_s);
        const std::int64_t to = clip_bound(clip_s + length_s);
        const align::Sound clip = A.samples(from, to - from, clip_scratch);

        // Where in the reach the window's sound lines up best, and whether it stands out there:
        // clearly, and no other place lining up half as well.
        const std::int64_t first = std::max<std::int64_t>(0, index(reference_s - REACH_S));
        const std::int64_t end = std::min(R.size(), index(reference_s + length_s + REACH_S));
        lowered(R.samples(first, end - first, reference_scratch), reference_low);
        lowered(clip, clip_low);
        const double reach_s = static_cast<double>(end - first) / RATE - length_s;
        const auto wide = gcc_phat(reference_low, clip_low, REACH_RATE, reach_s);
        if (!(wide.confidence > MIN_CONFIDENCE && wide.runner_up < RUNNER_UP_SHARE)) continue;
        const double place = static_cast<double>(first) / RATE + wide.offset;

        // Measured at the full rate around that place: the timeline's own window when it holds it.
        if (std::abs(place - reference_s) > MARGIN_S) s = index(place - MARGIN_S);
        if (s < 0 || s + n > R.size()) continue;
        const auto m = gcc_phat(R.samples(s, n, reference_scratch), clip, RATE, 2 * MARGIN_S);
        const double at = (static_cast<double>(s) / RATE) + m.offset;
        if (m.confidence > MIN_CONFIDENCE && std::abs(at - place) <= SAME_PLACE_S)
            found.push_back((at - reference_s) * 1000);
    }
    return found;
}

}  // namespace brindle::windows
