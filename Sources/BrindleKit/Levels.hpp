#pragma once
// The playback scope's curves: the engine's per-file peak levels and frequency bands resampled
// onto a stretch of the timeline, the audible files mixed into one curve.

#include <QHash>
#include <QSet>
#include <QString>
#include <cstddef>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Report.hpp"

namespace brindlekit {

// A media file's name to its peak levels, at an even rate of values per second of media.
using PeaksTable = QHash<QString, std::vector<float>>;
// A media file's name to its frequency bands, each file at its own `rate`.
using BandsTable = QHash<QString, Bands>;

// The most values one mix returns: far more than any view draws (two hours at 2000 values a
// second), so that a stretch given by mistake as huge or infinite cannot exhaust memory.
inline constexpr std::size_t MAX_MIX_VALUES = std::size_t{1} << 24;

// The rate of the curves mixBands returns, as callers have always read it; they use only the curves.
inline constexpr std::int64_t MIXED_BANDS_RATE = 10;

// The level curve of the timeline from `from` to `to` seconds at `perSecond` values a second:
// round((to − from) × perSecond) values (none when not positive). Each value is the largest, over
// the blocks of `audible` files on any lane, of the one peak value at the value's own start time.
// Block status does not matter; audibility comes only through `audible`.
std::vector<float> mixLevels(const std::vector<Lane>& lanes, const QSet<QString>& audible,
                             const PeaksTable& peaks, double from, double to, double perSecond,
                             double valuesPerSecond);

// mixLevels for the low, mid and high bands, reading each file's bands at that file's own rate
// (a file without a positive rate is left out). The result's rate is MIXED_BANDS_RATE.
Bands mixBands(const std::vector<Lane>& lanes, const QSet<QString>& audible, const BandsTable& bands,
               double from, double to, double perSecond);

}  // namespace brindlekit
