/*
 * Turns the audible mix into tile pictures in the background and keeps them by tile index. A
 * request passes through image, which resets the cache if the key changed, looks for a finished
 * tile, and otherwise has prepare gather the data for a pool render. The result returns to
 * finished, which stores it and signals a redraw. The level ranges are measured once per reset
 * over the whole timeline, so that neighbouring tiles share one scale; prepare relies on reset
 * having run first.
 */
#include "Corvane/PlaybackTiles.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Background.hpp"

namespace corvane {

using brindlekit::Bands;
using brindlekit::BandsTable;
using brindlekit::Lane;
using brindlekit::PeaksTable;

namespace {

// The shortest text that reads back as the same double, whole numbers with ".0".
QString startText(double v) {
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // The letters catch exponents, nan and inf, which must stay as they are: 12 becomes "12.0",
    // while 12.5 and 1e+20 are unchanged.
    if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'n') && !s.contains(u'i'))
        s += QStringLiteral(".0");
    return s;
}

bool hasAudibleBlock(const Lane& lane, const QSet<QString>& audible) {
    return std::any_of(lane.blocks.begin(), lane.blocks.end(),
                       [&](const auto& b) { return audible.contains(b.file); });
}

}  // namespace

// One entry's rate stands for the whole table, so the files are expected to share it.
double bandRate(const BandsTable& bands) {
    return bands.isEmpty() ? 10.0 : static_cast<double>(bands.constBegin().value().rate);
}

std::vector<float> loudness(const Bands& b) {
    const std::size_t n = std::min({b.low.size(), b.mid.size(), b.high.size()});
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::sqrt((b.low[i] * b.low[i] + b.mid[i] * b.mid[i] + b.high[i] * b.high[i]) / 3.f);
    return out;
}

PlaybackTiles::PlaybackTiles(QObject* parent) : QObject(parent) {}

QString PlaybackTiles::key(const QSet<QString>& audible, const std::vector<Lane>& rows,
                           const PeaksTable& peaks) {
    QStringList parts;
    for (const Lane& lane : rows)
        for (const auto& block : lane.blocks) {
            if (!audible.contains(block.file)) continue;
            const auto found = peaks.constFind(block.file);
            // Peaks not loaded yet count as 0. When they arrive the count changes the key, and
            // tiles drawn without them are replaced.
            const auto count = found == peaks.constEnd() ? 0 : static_cast<qsizetype>(found->size());
            parts << block.file + u'@' + startText(block.start) + u'+' + QString::number(count);
        }
    parts.sort();
    return parts.join(u'|');
}

// Dropping the fraction lets small width changes keep their tiles: 25.0 and 25.9 columns a second
// give the same key, and the scope stretches the picture to fit.
QString PlaybackTiles::fullKey(const QString& key, TileSize size) {
    return key + u'#' + QString::number(static_cast<long long>(size.pixelsPerSecond)) + u'x' +
           QString::number(size.height);
}

LevelRange PlaybackTiles::dynamicRange(const std::vector<Lane>& rows, const QSet<QString>& audible,
                                       const PeaksTable& peaks, double valuesPerSecond) {
    // The end covers all blocks, audible or not; the inaudible ones add no level of their own.
    double end = 0;
    for (const Lane& lane : rows)
        for (const auto& block : lane.blocks) end = std::max(end, block.start + block.length);
    std::vector<float> v = brindlekit::mixLevels(rows, audible, peaks, 0, end, 2, valuesPerSecond);
    // Written as a negation so that NaN is removed too, which would otherwise break the ordering
    // the sort needs.
    std::erase_if(v, [](float x) { return !(x > 0.004f); });
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n <= 10) return {0, 1};
    // With 200 values these are v[20] and v[196]. Leaving out the extremes keeps a few peaks from
    // flattening the rest.
    return {v[n / 10], v[n * 98 / 100]};
}

// Recorder R followed by lanes A and B gives R, B, A; prepare turns these positions into depths
// from 0 to 1.
std::vector<Lane> PlaybackTiles::depthOrder(const std::vector<Lane>& lanes) {
    std::vector<Lane> out;
    for (const Lane& lane : lanes)
        if (lane.isRecorder) out.push_back(lane);
    for (auto it = lanes.rbegin(); it != lanes.rend(); ++it)
        if (!it->isRecorder) out.push_back(*it);
    return out;
}

float PlaybackTiles::resampled(const std::vector<float>& v, double r, int c, double pps) {
    const auto n = static_cast<long long>(v.size());
    if (n == 0) return 0;
    // Values belong to the middle of their slots, hence the half. At 10 a second, column 0 lies at
    // 1.5, midway between slots 1 and 2.
    const double pos = r * (c / pps + 0.2) - 0.5;
    const double fi = std::floor(pos);
    const auto i = static_cast<long long>(fi);
    const auto f = static_cast<float>(pos - fi);
    // Positions outside the list repeat its first or last value.
    auto at = [&](long long j) { return v[static_cast<std::size_t>(std::clamp(j, 0LL, n - 1))]; };
    const float p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    // The curve passes through p1 and p2 but can overshoot between them, so callers clamp the
    // result.
    return 0.5f * (2 * p1 + (p2 - p0) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f +
                   (3 * p1 - p0 - 3 * p2 + p3) * f * f * f);
}

float PlaybackTiles::normalised(float x, LevelRange range) {
    float d = range.high - range.low;
    // Keeps nearly constant sound from being blown up to full contrast: for 0.20 to 0.22, a level
    // of 0.21 gives 0.2 instead of 0.5. The negated test also catches NaN.
    if (!(d >= 0.05f)) d = 0.05f;
    return std::clamp((x - range.low) / d, 0.f, 1.f);
}

// Renders still running for the previous key are not cancelled; finished recognises their old key
// and drops them.
void PlaybackTiles::reset(const QString& full, PlaybackLook look, const std::vector<Lane>& rows,
                          const QSet<QString>& audible, const PeaksTable& peaks, const BandsTable& bands) {
    cache_.clear();
    making_.clear();
    current_ = full;
    ranges_ = {dynamicRange(rows, audible, peaks, 10)};
    laneRanges_.clear();
    if (look != PlaybackLook::mountain) return;
    PeaksTable loud;
    // Loudness lists take the place of peaks here, so dynamicRange can measure them at the band
    // rate. Each lane is measured alone, which gives a quiet lane its own full scale.
    for (auto it = bands.constBegin(); it != bands.constEnd(); ++it)
        loud.insert(it.key(), loudness(it.value()));
    const double rate = bandRate(bands);
    for (const Lane& lane : rows) laneRanges_.insert(lane.id, dynamicRange({lane}, audible, loud, rate));
}

// Runs on the GUI thread and copies everything the render needs into the job, so the pool thread
// never reads the lanes, tables or members.
std::optional<PlaybackTiles::Job> PlaybackTiles::prepare(std::int64_t t, TileSize size, PlaybackLook look,
                                                         const std::vector<Lane>& rows,
                                                         const QSet<QString>& audible,
                                                         const PeaksTable& peaks,
                                                         const BandsTable& bands) const {
    Job job;
    job.look = look;
    job.pixelsPerSecond = size.pixelsPerSecond;
    job.height = size.height;
    job.columnsWide = static_cast<int>(TILE_SECONDS * size.pixelsPerSecond);
    const double pps = size.pixelsPerSecond;
    const double tileStart = TILE_SECONDS * static_cast<double>(t);
    if (job.columnsWide < 1 || size.height < 1) return std::nullopt;

    if (look == PlaybackLook::mosaic) {
        // The extra 0.2 s in front is the offset resampled expects. The 0.3 s behind supplies the
        // neighbours of the last column, which reads up to about slot 103 of 105.
        const std::vector<float> lv =
            brindlekit::mixLevels(rows, audible, peaks, tileStart - 0.2, tileStart + 10.3, 10, 10);
        const LevelRange range = ranges_.empty() ? LevelRange{} : ranges_.front();
        job.columns.assign(static_cast<std::size_t>(job.columnsWide), 0.f);
        if (!lv.empty())
            for (int c = 0; c < job.columnsWide; ++c)
                job.columns[static_cast<std::size_t>(c)] =
                    std::pow(normalised(resampled(lv, 10, c, pps), range), 1.6f);
        // Depends on the tile index alone, so a tile rendered again gets the same seed.
        job.seed = static_cast<std::uint64_t>(t) * 2654435761ULL;
        return job;
    }

    // Mountain: nothing audible makes no picture, so no render is started for it.
    std::vector<Lane> ridgeLanes;
    for (const Lane& lane : rows)
        if (hasAudibleBlock(lane, audible)) ridgeLanes.push_back(lane);
    ridgeLanes = depthOrder(ridgeLanes);
    if (ridgeLanes.empty()) return std::nullopt;
    const double rate = bandRate(bands);
    // Extra columns let the ridges continue past both edges of the tile; render cuts them off. At
    // 25 columns a second the margin is 37 and the total 250 + 74 = 324.
    job.margin = static_cast<int>(1.5 * pps);
    job.total = job.columnsWide + 2 * job.margin;
    job.start = tileStart - 1.5;
    const auto m = static_cast<int>(ridgeLanes.size());
    const auto total = static_cast<std::size_t>(job.total);
    for (int i = 0; i < m; ++i) {
        const Lane& lane = ridgeLanes[static_cast<std::size_t>(i)];
        // Column 0 is the first margin column here, so the 0.2 s offset is taken from the margin's
        // start.
        const Bands b = brindlekit::mixBands({lane}, audible, bands, tileStart - 1.5 - 0.2,
                                             tileStart + 10 + 1.5 + 0.4, rate);
        const std::vector<float> loud = loudness(b);
        const LevelRange range = laneRanges_.value(lane.id, LevelRange{});
        MountainRidge ridge;
        ridge.level.assign(total, 0.f);
        ridge.high.assign(total, 0.f);
        ridge.low.assign(total, 0.f);
        for (int c = 0; c < job.total; ++c) {
            const auto ci = static_cast<std::size_t>(c);
            if (!loud.empty())
                ridge.level[ci] = std::pow(normalised(resampled(loud, rate, c, pps), range), 1.15f);
            if (!b.high.empty()) ridge.high[ci] = std::clamp(resampled(b.high, rate, c, pps), 0.f, 1.f);
            if (!b.low.empty()) ridge.low[ci] = std::clamp(resampled(b.low, rate, c, pps), 0.f, 1.f);
        }
        // Three ridges get 0, 0.5 and 1; a single one gets 1, which also avoids dividing by zero.
        ridge.depth = m > 1 ? static_cast<double>(i) / (m - 1) : 1.0;
        ridge.tone = 0.72 + 0.28 * noise(1.7 * i + 0.3, 7);
        job.ridges.push_back(std::move(ridge));
    }
    return job;
}

QImage PlaybackTiles::render(const Job& job) {
    if (job.look == PlaybackLook::mosaic) return mosaic(job.columns, job.height, job.seed);
    const QImage full = mountain(job.ridges, job.total, job.start, job.pixelsPerSecond, job.height);
    if (full.isNull()) return {};
    return full.copy(job.margin, 0, job.columnsWide, job.height);
}

QImage PlaybackTiles::image(std::int64_t t, TileSize size, PlaybackLook look, const QString& key,
                            const std::vector<Lane>& rows, const QSet<QString>& audible,
                            const PeaksTable& peaks, const BandsTable& bands) {
    const QString full = fullKey(key, size);
    // Has to come before the lookup, because cached tiles are found by index only and would
    // otherwise show the previous mix.
    if (full != current_) reset(full, look, rows, audible, peaks, bands);
    if (const auto found = cache_.constFind(t); found != cache_.constEnd()) return *found;
    // The scope asks on every frame; this stops each one from starting another render of the same
    // tile.
    if (making_.contains(t)) return {};
    std::optional<Job> prepared = prepare(t, size, look, rows, audible, peaks, bands);
    // The tile is not marked as being made, so a later frame asks again.
    if (!prepared) return {};
    making_.insert(t);
    brindlekit::onPool(
        this,
        [job = std::move(*prepared)] {
            QImage picture = render(job);
            // Converted here, once, so that the frames draw it without converting it every time.
            if (!picture.isNull()) picture = picture.convertToFormat(QImage::Format_RGB32);
            return picture;
        },
        // Back on the GUI thread; nothing is called when the cache went with its window.
        [this, t, full](const QImage& picture) { finished(t, full, picture); });
    return {};
}

void PlaybackTiles::finished(std::int64_t t, const QString& full, const QImage& image) {
    making_.remove(t);
    // A result for an earlier mix or size is dropped. A null picture is not stored either, so the
    // tile can be requested again.
    if (full != current_ || image.isNull()) return;
    // Everything goes at once, visible tiles included; those are rendered again when the next
    // frame asks for them.
    if (cache_.size() >= MAX_CACHED) cache_.clear();
    cache_.insert(t, image);
    ++version_;
    emit versionChanged();
}

}  // namespace corvane
