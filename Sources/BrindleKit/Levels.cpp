#include "BrindleKit/Levels.hpp"

#include <algorithm>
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

// Mixes one file's curve, read at `rate` values a second of media, into `out` over one block.
void mixBlock(std::vector<float>& out, const Block& block, const std::vector<float>& values, double rate,
              double from, double perSecond) {
    const double n = static_cast<double>(out.size());
    double first = std::ceil(perSecond * (block.start - from));
    double end = std::ceil(perSecond * (block.start + block.length - from));
    if (std::isnan(first) || std::isnan(end)) return;
    first = std::max(first, 0.0);
    end = std::min(end, n);
    if (!(first < end)) return;
    const double count = static_cast<double>(values.size());
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(end); ++i) {
        const double time = from + static_cast<double>(i) / perSecond;
        const double k = std::floor(rate * (block.source + (time - block.start)) + INDEX_NUDGE);
        if (k >= 0.0 && k < count) out[i] = std::max(out[i], values[static_cast<std::size_t>(k)]);
    }
}

// The shared walk of mixLevels and mixBands: `curveOf(file, values, rate)` tells a file's curve
// and rate, or returns false for a file without one.
template <typename CurveOf>
std::vector<float> mix(const std::vector<Lane>& lanes, const QSet<QString>& audible, CurveOf curveOf, double from,
                       double to, double perSecond) {
    std::vector<float> out(valueCount(from, to, perSecond), 0.0f);
    if (out.empty()) return out;
    for (const Lane& lane : lanes) {
        for (const Block& block : lane.blocks) {
            if (!audible.contains(block.file)) continue;
            const std::vector<float>* values = nullptr;
            double rate = 0;
            if (!curveOf(block.file, values, rate) || values->empty()) continue;
            mixBlock(out, block, *values, rate, from, perSecond);
        }
    }
    return out;
}

}  // namespace

std::vector<float> mixLevels(const std::vector<Lane>& lanes, const QSet<QString>& audible, const PeaksTable& peaks,
                             double from, double to, double perSecond, double valuesPerSecond) {
    const auto curveOf = [&](const QString& file, const std::vector<float>*& values, double& rate) {
        const auto found = peaks.constFind(file);
        if (found == peaks.cend()) return false;
        values = &found.value();
        rate = valuesPerSecond;
        return true;
    };
    return mix(lanes, audible, curveOf, from, to, perSecond);
}

Bands mixBands(const std::vector<Lane>& lanes, const QSet<QString>& audible, const BandsTable& bands, double from,
               double to, double perSecond) {
    const auto band = [&](std::vector<float> Bands::*member) {
        const auto curveOf = [&](const QString& file, const std::vector<float>*& values, double& rate) {
            const auto found = bands.constFind(file);
            if (found == bands.cend() || found->rate <= 0) return false;
            values = &(found.value().*member);
            rate = static_cast<double>(found->rate);
            return true;
        };
        return mix(lanes, audible, curveOf, from, to, perSecond);
    };
    return Bands{band(&Bands::low), band(&Bands::mid), band(&Bands::high), MIXED_BANDS_RATE};
}

}  // namespace brindlekit
