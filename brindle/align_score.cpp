// Scores of correlation peaks: one confidence scale for every search (see align_search.cpp).
#include <algorithm>
#include <cmath>
#include <limits>

#include "brindle/align_internal.hpp"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brindle::align::detail {

namespace {

// Scores are capped so that a perfect digital copy still gives a finite, printable number.
constexpr double MAX_CONFIDENCE = 1000.0;

}  // namespace

// Every search's scores look for the highest of long correlations, many times over: four lanes
// at a time, where the processor has them.
float largest(std::span<const float> values) {
    constexpr float none = -std::numeric_limits<float>::infinity();
    const float* v = values.data();
    const std::size_t n = values.size();
    std::size_t i = 0;
    float top = none;
#if defined(__SSE2__)
    // A lane's maximum keeps its own value where the sample is not a number (the second operand).
    __m128 a = _mm_set1_ps(none), b = a, c = a, d = a;
    for (; i + 16 <= n; i += 16) {
        a = _mm_max_ps(_mm_loadu_ps(v + i), a);
        b = _mm_max_ps(_mm_loadu_ps(v + i + 4), b);
        c = _mm_max_ps(_mm_loadu_ps(v + i + 8), c);
        d = _mm_max_ps(_mm_loadu_ps(v + i + 12), d);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
    for (const float lane : lanes) top = std::max(top, lane);
#endif
    for (; i < n; ++i) top = std::max(top, v[i]);
    return top;
}

int first_largest(std::span<const float> values) {
    if (values.empty()) return -1;
    // std::max_element stays on a first value that is not a number; so does this.
    if (std::isnan(values.front())) return 0;
    const float top = largest(values);
    const auto it = std::find(values.begin(), values.end(), top);
    return static_cast<int>(it == values.end() ? 0 : it - values.begin());
}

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
    p.index =
        lo + first_largest(c.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo + 1)));
    p.value = c[p.index];
    p.fraction = sub_sample(c, p.index);
    const std::vector<std::pair<int, int>> zone{{p.index - exclusion, p.index + exclusion}};
    // The highest value outside the zone.
    const int size = static_cast<int>(c.size());
    const int before = std::clamp(zone[0].first, 0, size);
    const int after = std::clamp(zone[0].second + 1, before, size);
    p.competitor = std::max(largest(c.first(static_cast<std::size_t>(before))),
                            largest(c.subspan(static_cast<std::size_t>(after))));
    p.confidence = score(p.value, p.competitor, spread_outside(c, zone).second);
    return p;
}

}  // namespace brindle::align::detail
