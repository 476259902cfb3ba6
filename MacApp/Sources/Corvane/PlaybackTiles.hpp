#pragma once
// The tile cache of one window's playback scope: 10-second pictures of the mosaic and mountain
// looks, rendered on the thread pool and kept while the mix they show stays the same.
//
// Everything but the renders runs on the GUI thread. `image` answers at once: the cached tile, or
// none while its render runs. A finished render comes back by a queued call; it is stored only
// when the cache still belongs to the mix it was made for, and `versionChanged` then asks the
// scope to draw again.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Levels.hpp"
#include "Corvane/PlaybackLook.hpp"
#include "Corvane/TileImages.hpp"

namespace corvane {

struct LevelRange {
    float low = 0;
    float high = 1;
    bool operator==(const LevelRange&) const = default;
};

// Image columns per second and rows of a tile request.
struct TileSize {
    double pixelsPerSecond = 0;
    int height = 0;
};

class PlaybackTiles : public QObject {
    Q_OBJECT
  public:
    // Seconds of timeline per tile; tile t covers 10t up to 10t + 10.
    static constexpr double TILE_SECONDS = 10;
    // More images than this and the cache is emptied before the next one is stored.
    static constexpr int MAX_CACHED = 33;

    explicit PlaybackTiles(QObject* parent = nullptr);

    // The cached picture of tile t, or a null image while its render is started or running.
    // `key` is the content key with the look's suffix. For the mosaic and mountain looks only.
    QImage image(std::int64_t t, TileSize size, PlaybackLook look, const QString& key,
                 const std::vector<brindlekit::Lane>& rows, const QSet<QString>& audible,
                 const brindlekit::PeaksTable& peaks, const brindlekit::BandsTable& bands);

    // Grows by one each time a picture is stored.
    int version() const { return version_; }
    // For tests and the benchmark: what the cache holds now.
    int cachedCount() const { return static_cast<int>(cache_.size()); }
    bool isCached(std::int64_t t) const { return cache_.contains(t); }
    bool isMaking(std::int64_t t) const { return making_.contains(t); }
    const QString& current() const { return current_; }

    // The content key of the mix: "file@start+peakCount" per block of an audible file, sorted and
    // joined by "|"; empty without an audible block.
    static QString key(const QSet<QString>& audible, const std::vector<brindlekit::Lane>& rows,
                       const brindlekit::PeaksTable& peaks);
    // `key` + "#" + trunc(pps) + "x" + height.
    static QString fullKey(const QString& key, TileSize size);
    // The 10th and 98th percentile of the mix's values above 0.004; (0, 1) with 10 or fewer.
    static LevelRange dynamicRange(const std::vector<brindlekit::Lane>& rows, const QSet<QString>& audible,
                                   const brindlekit::PeaksTable& peaks, double valuesPerSecond);
    // The recorder lanes in order, then the others in reverse order.
    static std::vector<brindlekit::Lane> depthOrder(const std::vector<brindlekit::Lane>& lanes);
    // Value of column c read by Catmull-Rom from values at r a second whose first slot starts
    // 0.2 s before column 0.
    static float resampled(const std::vector<float>& v, double r, int c, double pps);
    // (x − low) / max(high − low, 0.05), kept within 0…1.
    static float normalised(float x, LevelRange range);

    // The prepared work of one tile, run off the GUI thread.
    struct Job {
        PlaybackLook look = PlaybackLook::mosaic;
        std::vector<float> columns;         // mosaic
        std::uint64_t seed = 0;             // mosaic
        std::vector<MountainRidge> ridges;  // mountain
        int total = 0;                      // mountain: columns with both margins
        int margin = 0;                     // mountain
        double start = 0;                   // mountain: seconds of the first column with margin
        int columnsWide = 0;
        double pixelsPerSecond = 0;
        int height = 0;
    };
    // The job of tile t for the current mix; none when there is nothing to render.
    std::optional<Job> prepare(std::int64_t t, TileSize size, PlaybackLook look,
                               const std::vector<brindlekit::Lane>& rows, const QSet<QString>& audible,
                               const brindlekit::PeaksTable& peaks,
                               const brindlekit::BandsTable& bands) const;
    static QImage render(const Job& job);

  signals:
    void versionChanged();

  private:
    void reset(const QString& full, PlaybackLook look, const std::vector<brindlekit::Lane>& rows,
               const QSet<QString>& audible, const brindlekit::PeaksTable& peaks,
               const brindlekit::BandsTable& bands);
    void finished(std::int64_t t, const QString& full, const QImage& image);

    int version_ = 0;
    QHash<std::int64_t, QImage> cache_;
    QSet<std::int64_t> making_;
    QString current_;
    std::vector<LevelRange> ranges_;
    QHash<QString, LevelRange> laneRanges_;
};

// The band rate of a table: the first entry's, 10 when empty.
double bandRate(const brindlekit::BandsTable& bands);
// Slot by slot sqrt((low² + mid² + high²) / 3) over the shortest of the three lists.
std::vector<float> loudness(const brindlekit::Bands& bands);

}  // namespace corvane
