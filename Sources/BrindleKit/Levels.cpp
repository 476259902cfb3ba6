#include "BrindleKit/Levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace brindlekit {

namespace {

// A peak index is taken a millionth above the exact product, so that a time that lands on a
// value's start by arithmetic (0.3 × 10 = 2.9999…) reads that value and not the one before.
constexpr double INDEX_NUDGE = 0.000001;

std::size_t valueCount(double from, double to, double perSecond) {
    const double count = std::round((to - from) * perSecond);
    if (!(count > 0.0)) return 0;  // also NaN
    if (count >= static_cast<double>(MAX_MIX_VALUES)) return MAX_MIX_VALUES;
    return static_cast<std::size_t>(count);
}

// N curves of one file (one for the peaks, three for the bands), read at `rate` values a second
// of media and mixed into the N outputs over one block's stretch.
template <std::size_t N>
struct Curves {
    std::array<const std::vector<float>*, N> values{};
    double rate = 0;
};

template <std::size_t N>
void mixBlock(std::array<std::vector<float>, N>& out, const Block& block, const Curves<N>& curves,
              double from, double perSecond) {
    const double n = static_cast<double>(out[0].size());
    double first = std::ceil(perSecond * (block.start - from));
    double end = std::ceil(perSecond * (block.start + block.length - from));
    if (std::isnan(first) || std::isnan(end)) return;
    first = std::max(first, 0.0);
    end = std::min(end, n);
    if (!(first < end)) return;
    std::array<double, N> counts{};
    for (std::size_t j = 0; j < N; ++j) counts[j] = static_cast<double>(curves.values[j]->size());
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(end); ++i) {
        const double time = from + static_cast<double>(i) / perSecond;
        // The peak index is floor(position); a position from 0 up to a curve's count reads a
        // value, and for those truncation is the floor.
        const double position = curves.rate * (block.source + (time - block.start)) + INDEX_NUDGE;
        if (!(position >= 0.0)) continue;
        for (std::size_t j = 0; j < N; ++j) {
            if (position < counts[j]) {
                out[j][i] = std::max(out[j][i], (*curves.values[j])[static_cast<std::size_t>(position)]);
            }
        }
    }
}

// The shared walk of mixLevels and mixBands: every block of an audible file with curves, lane
// after lane. `curvesOf(file, curves)` fills a file's curves, or returns false for a file without.
template <std::size_t N, typename CurvesOf>
std::array<std::vector<float>, N> mix(const std::vector<Lane>& lanes, const QSet<QString>& audible,
                                      CurvesOf curvesOf, double from, double to, double perSecond) {
    std::array<std::vector<float>, N> out;
    const std::size_t n = valueCount(from, to, perSecond);
    for (std::vector<float>& curve : out) curve.assign(n, 0.0f);
    if (n == 0) return out;
    Curves<N> curves;
    // A file's blocks mostly follow one another (a recorder's pieces, the tracks of one take), so
    // the two look-ups are made once per run of blocks of one file.
    const QString* lastFile = nullptr;
    bool lastMixes = false;
    for (const Lane& lane : lanes) {
        for (const Block& block : lane.blocks) {
            if (lastFile == nullptr || block.file != *lastFile) {
                lastFile = &block.file;
                lastMixes = audible.contains(block.file) && curvesOf(block.file, curves);
            }
            if (lastMixes) mixBlock(out, block, curves, from, perSecond);
        }
    }
    return out;
}

}  // namespace

std::vector<float> mixLevels(const std::vector<Lane>& lanes, const QSet<QString>& audible,
                             const PeaksTable& peaks, double from, double to, double perSecond,
                             double valuesPerSecond) {
    const auto curvesOf = [&](const QString& file, Curves<1>& curves) {
        const auto found = peaks.constFind(file);
        if (found == peaks.cend() || found->empty()) return false;
        curves.values = {&found.value()};
        curves.rate = valuesPerSecond;
        return true;
    };
    return std::move(mix<1>(lanes, audible, curvesOf, from, to, perSecond)[0]);
}

Bands mixBands(const std::vector<Lane>& lanes, const QSet<QString>& audible, const BandsTable& bands,
               double from, double to, double perSecond) {
    const auto curvesOf = [&](const QString& file, Curves<3>& curves) {
        const auto found = bands.constFind(file);
        if (found == bands.cend() || found->rate <= 0) return false;
        curves.values = {&found->low, &found->mid, &found->high};
        curves.rate = static_cast<double>(found->rate);
        return true;
    };
    auto [low, mid, high] = mix<3>(lanes, audible, curvesOf, from, to, perSecond);
    return Bands{std::move(low), std::move(mid), std::move(high), MIXED_BANDS_RATE};
}

}  // namespace brindlekit
