#include "brindle/windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brindle::windows {

namespace {

// Window starts of one piece [s0, s1) with windows `win` long.
std::vector<double> starts(double s0, double s1, double win) {
    std::vector<double> ts;
    if (s1 - s0 > win + 0.2) {
        // Evenly spaced from s0 + 0.1 up to s1 - win, that end excluded. Each start is computed
        // from the first, not by repeated addition, so that errors do not accumulate.
        const double first = s0 + 0.1;
        const double count = std::ceil(((s1 - win) - first) / STEP);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i)
            ts.push_back(first + static_cast<double>(i) * STEP);
    } else {
        ts.push_back(s0);
    }
    // The end of a long piece is measured too, also when that window overlaps the last one.
    if (s1 - s0 > STEP) ts.push_back((s1 - win) - 0.1);
    return ts;
}

}  // namespace

std::vector<Window> measurements(std::vector<SoundPiece> pieces, double ref_zero) {
    std::sort(pieces.begin(), pieces.end());
    std::vector<Window> plan;
    for (const auto& [pos, src, length] : pieces) {
        const double s0 = src;
        const double s1 = src + length;
        // 0.2 s off a short piece keeps its window clear of the cut at its end.
        const double win = (s1 - s0) - 0.2 < WIN ? (s1 - s0) - 0.2 : WIN;
        // Half a second of sound is too little for a clear match.
        if (win <= 0.5) continue;
        for (const double t : starts(s0, s1, win)) plan.push_back({t, win, ((pos - src) - ref_zero) + t});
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

std::vector<double> residuals(align::Sound R, align::Sound A, std::span<const Window> plan,
                              const GccPhat& gcc_phat) {
    // Sample indices are truncated toward zero; the residual then uses the reference window's
    // actual first sample.
    const auto index = [](double seconds) { return static_cast<std::int64_t>(seconds * RATE); };
    const auto clip_bound = [&](double seconds) {
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(index(seconds), 0, static_cast<std::int64_t>(A.size())));
    };
    std::vector<double> found;
    for (const auto& [t, win, rt] : plan) {
        const std::int64_t s = index(rt - MARGIN);
        const std::int64_t n = index(win + 2 * MARGIN);
        if (s < 0 || s + n > static_cast<std::int64_t>(R.size())) continue;
        const auto reference = R.subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(n));
        // A clip sound that ends early gives a shorter (possibly empty) window; a start before
        // the file's beginning is cut at its first sample.
        const std::size_t from = clip_bound(t);
        const std::size_t to = clip_bound(t + win);
        const auto m = gcc_phat(reference, A.subspan(from, to - from), RATE, 2 * MARGIN);
        if (m.confidence > MIN_CONFIDENCE)
            found.push_back(((static_cast<double>(s) / RATE) + m.offset - rt) * 1000);
    }
    return found;
}

}  // namespace brindle::windows
