// Scores of correlation peaks: one confidence scale for every search (see align_search.cpp).
#include <algorithm>
#include <cmath>
#include <limits>

#include "brindle/align_internal.hpp"

namespace brindle::align::detail {

namespace {

// Scores are capped so that a perfect digital copy still gives a finite, printable number.
constexpr double MAX_CONFIDENCE = 1000.0;

}  // namespace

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
    const auto add = [&](int i) {
        sum += c[i];
        sum2 += double(c[i]) * c[i];
        ++count;
    };
    const int size = static_cast<int>(c.size());
    if (zones.size() <= 1) {
        // One zone or none (every window's score): the values before and after it, in order.
        const int lo = zones.empty() ? size : std::clamp(zones[0].first, 0, size);
        const int hi = zones.empty() ? size : std::max(lo, std::min(size, zones[0].second + 1));
        for (int i = 0; i < lo; ++i) add(i);
        for (int i = hi; i < size; ++i) add(i);
    } else {
        // The zones as ordered runs that do not overlap, then the values between them, in order:
        // the sums come out as a walk over every value would make them.
        std::vector<std::pair<int, int>> runs;
        for (auto [lo, hi] : zones) {
            lo = std::max(lo, 0);
            hi = std::min(hi, size - 1);
            if (lo <= hi) runs.emplace_back(lo, hi);
        }
        std::sort(runs.begin(), runs.end());
        int next = 0;  // the first value not yet passed
        for (auto [lo, hi] : runs) {
            for (int i = next; i < lo; ++i) add(i);
            next = std::max(next, hi + 1);
        }
        for (int i = next; i < size; ++i) add(i);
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
Peak pick(std::span<const float> c, int exclusion, int near_lo, int near_hi) {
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
    p.competitor = competitor;
    p.confidence = score(p.value, competitor, spread_outside(c, zone).second);
    return p;
}

}  // namespace brindle::align::detail
