#pragma once
// The grey pictures of the scopes: the engine scope's dot clouds and the playback scope's mosaic
// and mountain tiles. Pure functions of their arguments, so they run on any thread, and the same
// input always gives the same bytes. Every picture is an 8-bit grey QImage, row 0 at the top; a
// null QImage stands for "no picture".

#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

namespace corvane {

// The published SplitMix64 generator: each draw adds the golden-ratio increment to the state and
// mixes it. A uniform number is the top 53 bits of a draw times 2^-53, in [0, 1).
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    std::uint64_t state() const { return state_; }

  private:
    std::uint64_t state_;
};

// A grey image of `width` × `height` made from bytes stored row by row without padding; a null
// image when either side is below 1 or the bytes are too few. Copies row by row, since the
// image's scanlines are 4-byte aligned.
QImage greyImage(const std::vector<std::uint8_t>& bytes, int width, int height);

// --- Dot clouds of the engine scope ---
namespace Clouds {
inline constexpr int WIDTH = 1400;
inline constexpr int HEIGHT = 62;
inline constexpr double DENSITY = 1.3;

// Scattered dots per value, their spread following the value: a column of value v gets
// trunc(density × h × v) dots around the middle row. No values: a null image.
QImage cloud(const std::vector<float>& values, int height, std::uint64_t seed, double density);
// The peaks reduced to WIDTH columns (each column the largest peak of its share, a peak repeated
// when there are fewer), made into a cloud of HEIGHT rows. Null for no peaks.
std::vector<float> columns(const std::vector<float>& peaks);
QImage render(const std::vector<float>& peaks, std::uint64_t seed);
}  // namespace Clouds

// --- Mosaic tiles ---
// The cells of a mosaic of `height` pixels; the playback scope places its lit slats by it too.
struct MosaicGeometry {
    int cell = 0;  // pitch of one row of cells
    int gap = 0;   // dark pixels under each row
    int rows = 0;
    int mid = 0;  // the middle row
    bool operator==(const MosaicGeometry&) const = default;
};
MosaicGeometry mosaicGeometry(int height);
// round(v^1.4 × mid × 0.92), half away from zero.
int litRows(double v, int mid);
// One column per value: stacked cells lit up and down from the middle row over dim wider blocks,
// with a bright streak now and then where the sound jumps. Null for no values or a height below 1.
QImage mosaic(const std::vector<float>& values, int height, std::uint64_t seed);

// --- Mountain tiles ---
// One audible lane of a mountain tile; the lists have one entry per image column.
struct MountainRidge {
    std::vector<float> level;  // loudness, 0…1
    std::vector<float> high;   // high band, 0…1
    std::vector<float> low;    // low band, 0…1 (not drawn)
    double depth = 1;          // 0 for the first lane of the depth order … 1 for the last
    double tone = 1;           // brightness of the ridge line, 0.72…1
};

// One-dimensional value noise in [0, 1).
double noise(double x, std::int64_t seed);
// Gaussian blur of a list; the edge values repeat beyond the ends. sigma ≤ 0.5: unchanged.
std::vector<float> blur1D(const std::vector<float>& values, double sigma);
// Box blur of a width × height layer in place, rows then columns, edges repeated.
void boxBlur(std::vector<float>& layer, int width, int height, int radius);
// The box radius of the mountain's glow for an image height.
int glowRadius(int height);
// A peak figure of a mountain tile: its column, the row of its baseline, its text.
struct PeakFigure {
    int column = 0;
    int row = 0;
    QString text;
    bool operator==(const PeakFigure&) const = default;
};
// The mountain picture of `columns` × `height` pixels starting at `start` seconds with
// `pixelsPerSecond` columns a second. Null for no ridges, an empty first ridge or a size below 1.
// `figures`, when given, receives the figures recorded (also those too high to be drawn).
QImage mountain(const std::vector<MountainRidge>& ridges, int columns, double start, double pixelsPerSecond,
                int height, std::vector<PeakFigure>* figures = nullptr);

}  // namespace corvane
