// The scopes' grey pictures: the generator they share, the dot clouds, the mosaic and the mountain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Corvane/TileImages.hpp"

namespace corvane {
namespace {

// FNV-1a over the image's pixels, row by row without the scanline padding.
std::uint64_t pixelHash(const QImage& image) {
    std::uint64_t h = 1469598103934665603ULL;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) h = (h ^ line[x]) * 1099511628211ULL;
    }
    return h;
}

int pixel(const QImage& image, int x, int y) {
    return image.constScanLine(y)[x];
}

// A slow swell with a few bursts, the kind of level curve the scope shows.
std::vector<float> swell(int n, double phase = 0) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(
            0.5 + 0.4 * std::sin(i * 0.013 + phase) * std::sin(i * 0.002) + ((i / 37) % 9 == 0 ? 0.3 : 0.0),
            0.0, 1.0));
    return v;
}

TEST(SplitMix64, GivesThePublishedSequence) {
    SplitMix64 rng(0);
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
    SplitMix64 u(0);
    EXPECT_DOUBLE_EQ(u.uniform(), static_cast<double>(0xE220A8397B1DCDAFULL >> 11) * 0x1.0p-53);
}

TEST(DotClouds, ASinglePeakFillsEveryColumn) {
    const std::vector<float> columns = Clouds::columns({1.0f});
    ASSERT_EQ(columns.size(), 1400u);
    for (float c : columns) EXPECT_EQ(c, 1.0f);
    const QImage image = Clouds::render({1.0f}, 7);
    EXPECT_EQ(image.size(), QSize(1400, 62));
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
}

TEST(DotClouds, ColumnsTakeTheLargestPeakOfTheirShare) {
    std::vector<float> peaks(2800, 0.1f);
    peaks[1] = 0.9f;     // column 0's share is peaks 0 and 1
    peaks[2799] = 0.7f;  // the last column's share
    const std::vector<float> columns = Clouds::columns(peaks);
    EXPECT_EQ(columns[0], 0.9f);
    EXPECT_EQ(columns[1], 0.1f);
    EXPECT_EQ(columns[1399], 0.7f);
}

TEST(DotClouds, QuietColumnsDrawNothingAndDoNotAdvanceTheGenerator) {
    // Columns whose value gets no dot leave the draws of the loud columns where they were.
    std::vector<float> loud(60, 0.0f);
    loud[10] = 0.6f;
    loud[40] = 0.8f;
    const QImage reference = Clouds::cloud(loud, 62, 99, 1.3);
    for (float quiet : {0.005f, 0.01f, 0.012f}) {
        std::vector<float> values = loud;
        for (float& v : values)
            if (v == 0) v = quiet;
        EXPECT_EQ(pixelHash(Clouds::cloud(values, 62, 99, 1.3)), pixelHash(reference)) << quiet;
    }
    std::vector<float> dotted = loud;
    dotted[5] = 0.05f;
    EXPECT_NE(pixelHash(Clouds::cloud(dotted, 62, 99, 1.3)), pixelHash(reference));

    const QImage black = Clouds::cloud(std::vector<float>(50, 0.01f), 62, 1, 1.3);
    for (int y = 0; y < black.height(); ++y)
        for (int x = 0; x < black.width(); ++x) ASSERT_EQ(pixel(black, x, y), 0);
    EXPECT_TRUE(Clouds::cloud({}, 62, 1, 1.3).isNull());
}

TEST(DotClouds, BytesStopAt255) {
    // Hundreds of dots on two pixels: without the cap the sums would wrap.
    const QImage image = Clouds::cloud({1.0f}, 2, 3, 200);
    EXPECT_EQ(pixel(image, 0, 0), 255);
    EXPECT_EQ(pixel(image, 0, 1), 255);
}

TEST(Mosaic, CellGeometryFollowsTheHeight) {
    struct Case {
        int height;
        MosaicGeometry expected;
    };
    const Case cases[] = {
        {143, {8, 2, 17, 8}},  {144, {8, 2, 18, 9}},  {215, {11, 2, 19, 9}}, {216, {12, 2, 18, 9}},
        {360, {20, 3, 18, 9}}, {600, {33, 5, 18, 9}}, {7, {8, 2, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(mosaicGeometry(c.height), c.expected) << c.height;
}

TEST(Mosaic, SilenceIsBlack) {
    const QImage image = mosaic(std::vector<float>(300, 0.0f), 360, 5);
    ASSERT_EQ(image.size(), QSize(300, 360));
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_EQ(pixel(image, x, y), 0);
    EXPECT_TRUE(mosaic({}, 360, 5).isNull());
    EXPECT_TRUE(mosaic({0.5f}, 0, 5).isNull());
}

TEST(Mosaic, AFullColumnLightsEightRowsEachWayAndKeepsTheGapsDark) {
    const int H = 360;  // cell 20, gap 3, rows 18, mid 9
    const QImage image = mosaic({1.0f}, H, 11);
    const auto rowPixel = [&](int row) { return pixel(image, 0, row * 20); };
    EXPECT_GE(rowPixel(9), static_cast<int>(0.55 * 255));  // trunc(jitter × 255), jitter ≥ 0.55
    for (int k = 1; k <= 8; ++k) {
        EXPECT_GT(rowPixel(9 - k), 0) << k;
        EXPECT_GT(rowPixel(9 + k), 0) << k;
    }
    EXPECT_LE(rowPixel(0), 48);  // row mid − 9: the background block only
    for (int row = 0; row < 18; ++row)
        for (int y = row * 20 + 17; y < row * 20 + 20; ++y) EXPECT_EQ(pixel(image, 0, y), 0) << y;
}

TEST(Mosaic, ARisingSoundCanDrawAFullBrightStreak) {
    // A jump from silence qualifies; over many seeds some jump draws a streak of 255.
    std::vector<float> values(200, 0.0f);
    for (int c = 100; c < 200; ++c) values[static_cast<std::size_t>(c)] = 0.6f;
    int streaks = 0;
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        const QImage image = mosaic(values, 360, seed);
        bool found = false;
        for (int y = 0; y < 360 && !found; ++y) found = pixel(image, 105, y) == 255;
        streaks += found;
    }
    EXPECT_GT(streaks, 0);
    EXPECT_LT(streaks, 16);
}

TEST(Mountain, BlurAndNoiseHelpers) {
    const std::vector<float> impulse{0, 0, 1, 0, 0};
    EXPECT_EQ(blur1D(impulse, 0.5), impulse);
    EXPECT_TRUE(blur1D({}, 3).empty());
    const std::vector<float> blurred = blur1D(impulse, 0.6);  // r = 1: three weights
    const float side = static_cast<float>(std::exp(-1 / (2 * 0.36)));
    EXPECT_FLOAT_EQ(blurred[2], 1 / (1 + 2 * side));
    EXPECT_FLOAT_EQ(blurred[1], side / (1 + 2 * side));
    EXPECT_EQ(blurred[0], 0.0f);
    // Edge values repeat beyond the ends.
    EXPECT_FLOAT_EQ(blur1D({1, 0, 0}, 0.6)[0], (1 + side) / (1 + 2 * side));

    for (double x : {-3.7, 0.0, 0.25, 12.5, 99.99}) {
        const double n = noise(x, 300);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 1);
    }
    // At a lattice point the noise is the lattice value itself.
    const std::uint64_t state = (5ULL * 73856093ULL) ^ (7ULL * 19349663ULL);
    EXPECT_DOUBLE_EQ(noise(5, 7), SplitMix64(state).uniform());

    std::vector<float> layer(9, 0.f);
    layer[4] = 9;  // 3 × 3, the centre lit
    boxBlur(layer, 3, 3, 1);
    EXPECT_FLOAT_EQ(layer[4], 1);
    EXPECT_FLOAT_EQ(layer[0], 1);
}

TEST(Mountain, GlowRadiusFollowsTheHeight) {
    EXPECT_EQ(glowRadius(60), 2);
    EXPECT_EQ(glowRadius(119), 2);
    EXPECT_EQ(glowRadius(120), 2);
    EXPECT_EQ(glowRadius(600), 10);
}

MountainRidge flatRidge(int columns, float level) {
    MountainRidge r;
    r.level.assign(static_cast<std::size_t>(columns), level);
    r.high.assign(static_cast<std::size_t>(columns), 0.f);
    r.low.assign(static_cast<std::size_t>(columns), 0.f);
    return r;
}

TEST(Mountain, SilenceIsAFlatSkylineWithoutFigures) {
    for (int H : {100, 600}) {
        std::vector<PeakFigure> figures{{1, 1, "x"}};
        const QImage image = mountain({flatRidge(400, 0)}, 400, 12.0, 40, H, &figures);
        ASSERT_EQ(image.size(), QSize(400, H));
        EXPECT_TRUE(figures.empty());
        const int y0 = static_cast<int>(0.97 * H);
        // The skyline row is saturated everywhere; far enough above it (beyond specks, ridge
        // dots and glow) the sky is black.
        const int clear = y0 - 16 - 3 * glowRadius(H);
        for (int c = 0; c < 400; ++c) {
            EXPECT_EQ(pixel(image, c, y0), 255) << c;
            for (int y = 0; y < clear; ++y) ASSERT_EQ(pixel(image, c, y), 0) << c << "," << y;
        }
    }
}

TEST(Mountain, OnePeakGetsOneFigureBesideIt) {
    const double p = 40;  // columns per second; figures at least trunc(1.6 p) = 64 columns apart
    MountainRidge ridge = flatRidge(600, 0.1f);
    for (int c = 250; c < 350; ++c) ridge.level[static_cast<std::size_t>(c)] = 0.95f;
    // A second, lower hump within 64 columns of the first gets none.
    for (int c = 370; c < 380; ++c) ridge.level[static_cast<std::size_t>(c)] = 0.9f;
    std::vector<PeakFigure> figures;
    const QImage image = mountain({ridge}, 600, 0, p, 600, &figures);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_NEAR(figures[0].column, 300, 2);
    EXPECT_GT(figures[0].text.toInt(), 450);
    EXPECT_LE(figures[0].text.toInt(), 1000);
    // The figure is drawn right of the peak and above the skyline.
    int lit = 0;
    for (int y = figures[0].row - 20; y < figures[0].row; ++y)
        for (int x = figures[0].column + 4; x < figures[0].column + 40; ++x) lit += pixel(image, x, y) > 100;
    EXPECT_GT(lit, 10);
}

TEST(Mountain, NothingToPaintGivesNoImage) {
    EXPECT_TRUE(mountain({}, 100, 0, 40, 100).isNull());
    EXPECT_TRUE(mountain({MountainRidge{}}, 100, 0, 40, 100).isNull());
    EXPECT_TRUE(mountain({flatRidge(100, 0.5f)}, 0, 0, 40, 100).isNull());
    EXPECT_TRUE(mountain({flatRidge(100, 0.5f)}, 100, 0, 40, 0).isNull());
}

// The pictures were looked at once and found right; their bytes must not drift. The mountain
// with figures is left out: its text depends on the fonts installed.
TEST(TileImages, SameInputSameBytes) {
    const std::vector<float> levels = swell(1400);
    const QImage cloud = Clouds::render(levels, 42);
    EXPECT_EQ(pixelHash(cloud), pixelHash(Clouds::render(levels, 42)));
    EXPECT_NE(pixelHash(cloud), pixelHash(Clouds::render(levels, 43)));

    const QImage tile = mosaic(swell(1130), 300, 2654435761ULL * 3);
    EXPECT_EQ(pixelHash(tile), pixelHash(mosaic(swell(1130), 300, 2654435761ULL * 3)));

    std::vector<MountainRidge> ridges;
    for (int i = 0; i < 3; ++i) {
        MountainRidge r = flatRidge(900, 0);
        const std::vector<float> s = swell(900, i);
        for (std::size_t c = 0; c < s.size(); ++c) {
            r.level[c] = 0.4f * s[c];  // stays under the figures' threshold
            r.high[c] = s[c] * 0.5f;
        }
        r.depth = i / 2.0;
        r.tone = 0.72 + 0.1 * i;
        ridges.push_back(r);
    }
    const QImage hills = mountain(ridges, 900, 30, 90, 240);
    EXPECT_EQ(pixelHash(hills), pixelHash(mountain(ridges, 900, 30, 90, 240)));

    if (qEnvironmentVariableIsSet("CORVANE_SAVE_TILES")) {
        cloud.save("/tmp/cloud.png");
        tile.save("/tmp/mosaic.png");
        hills.save("/tmp/mountain.png");
    }
    EXPECT_EQ(pixelHash(cloud), 2000506541643492481ULL);
    EXPECT_EQ(pixelHash(tile), 8133024010125205563ULL);
    EXPECT_EQ(pixelHash(hills), 150666202191293443ULL);
}

}  // namespace
}  // namespace corvane
