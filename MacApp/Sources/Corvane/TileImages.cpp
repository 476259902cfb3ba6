/*
 * Turns rows of levels into 8-bit grey pictures in three styles: a cloud of dots, a mosaic of
 * cells and a mountain skyline. Each style fills a row-by-row buffer of its own, adding or raising
 * brightness, and hands it to greyImage at the end. The randomness comes from generators seeded by
 * the arguments, so equal input gives an equal picture. This makes the number and order of the
 * random draws part of the result: an added, skipped or moved draw changes what is drawn after it.
 */
#include "Corvane/TileImages.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane {

QImage greyImage(const std::vector<std::uint8_t>& bytes, int width, int height) {
    // Too few bytes give a null image, which callers can test for; surplus bytes are ignored.
    if (width < 1 || height < 1 || bytes.size() < static_cast<std::size_t>(width) * height) return {};
    QImage image(width, height, QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    // Copied row by row because QImage pads its lines to a multiple of four bytes: a width of 5
    // takes 8.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), bytes.data() + static_cast<std::size_t>(y) * width, width);
    return image;
}

namespace {

// Raises a byte to b, never lowering it and never beyond 255.
void raise(std::uint8_t& pixel, int b) {
    if (pixel < b) pixel = static_cast<std::uint8_t>(std::min(b, 255));
}

long long roundAway(double v) {
    return std::llround(v);
}  // llround rounds half away from zero

}  // namespace

// --- Dot clouds ---

std::vector<float> Clouds::columns(const std::vector<float>& peaks) {
    // Reduces or stretches the peaks to WIDTH columns, keeping the loudest of each span so that
    // short peaks survive. With three peaks per column each takes the maximum of three; with half
    // as many peaks as columns, each peak serves two.
    std::vector<float> out;
    if (peaks.empty()) return out;
    const auto n = static_cast<long long>(peaks.size());
    const double step = static_cast<double>(n) / WIDTH;
    out.resize(WIDTH);
    for (int c = 0; c < WIDTH; ++c) {
        const auto lo = static_cast<long long>(step * c);
        // At least one sample per column, even when the step is below 1.
        const auto hi = std::max(static_cast<long long>(step * (c + 1)), lo + 1);
        const auto a = std::min(lo, n - 1);
        const auto b = std::min(hi, n);
        float best = peaks[static_cast<std::size_t>(a)];
        for (auto i = a + 1; i < b; ++i) best = std::max(best, peaks[static_cast<std::size_t>(i)]);
        out[static_cast<std::size_t>(c)] = best;
    }
    return out;
}

QImage Clouds::render(const std::vector<float>& peaks, std::uint64_t seed) {
    if (peaks.empty()) return {};
    return cloud(columns(peaks), HEIGHT, seed, DENSITY);
}

QImage Clouds::cloud(const std::vector<float>& values, int height, std::uint64_t seed, double density) {
    const int w = static_cast<int>(values.size());
    const int h = height;
    if (w == 0 || h < 1) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h, 0);
    SplitMix64 rng(seed);
    for (int x = 0; x < w; ++x) {
        const double v = values[static_cast<std::size_t>(x)];
        // Written as a negation so that NaN is skipped as well.
        if (!(v > 0.01)) continue;
        const auto dots = static_cast<long long>(density * (h * v));
        for (long long d = 0; d < dots; ++d) {
            // Separate initialisers fix the order of the draws; inside one expression the compiler
            // could choose it.
            const double u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform();
            // The sum of three draws gathers the dots around the middle, and the level sets the
            // reach: height 100 and level 0.5 spread them over rows 25 to 75.
            const double y = h / 2 + ((((u1 + u2) + u3) - 1.5) / 1.5 * v * h) * 0.5;
            const double u4 = rng.uniform(), u5 = rng.uniform();
            const double dx = ((u4 + u5) - 1) * 4;
            const long long col = x + static_cast<long long>(dx);
            const long long row = static_cast<long long>(y);
            // A dot outside the picture is dropped before its sixth draw, so moving that draw
            // above this test would change the dots that follow.
            if (row < 0 || row >= h || col < 0 || col >= w) continue;
            const double u6 = rng.uniform();
            auto& byte = bytes[static_cast<std::size_t>(row * w + col)];
            // At level 1 a dot adds 63 to 254, at level 0.5 it adds 43 to 172; overlapping dots
            // add up to 255 at most.
            const auto add = static_cast<long long>((v * 165 + 90) * (u6 * 0.75 + 0.25));
            byte = static_cast<std::uint8_t>(std::min<long long>(byte + add, 255));
        }
    }
    return greyImage(bytes, w, h);
}

// --- Mosaic ---

MosaicGeometry mosaicGeometry(int height) {
    // From 144 upwards the cells grow with the height to keep about 18 rows: 432 gives cells of
    // 24, a gap of 4 and middle row 9. Below that the cell stays 8, so 100 gives 12 rows and
    // leaves the last 4 pixels black.
    MosaicGeometry g;
    g.cell = height < 144 ? 8 : height / 18;
    g.gap = height >= 216 ? height / 108 : 2;
    g.rows = g.cell > 0 ? height / g.cell : 0;
    g.mid = g.rows / 2;
    return g;
}

int litRows(double v, int mid) {
    // The power holds quiet levels down: with middle row 9, level 1 lights 8 rows to each side and
    // level 0.5 only 3.
    return static_cast<int>(roundAway(std::pow(v, 1.4) * mid * 0.92));
}

QImage mosaic(const std::vector<float>& values, int height, std::uint64_t seed) {
    const int W = static_cast<int>(values.size());
    const int H = height;
    if (W == 0 || H < 1) return {};
    const MosaicGeometry g = mosaicGeometry(H);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(W) * H, 0);
    SplitMix64 rng(seed);

    // Raises the band of cell row `row` to b over the columns [c0, c1).
    auto raiseRow = [&](int row, int c0, int c1, int b) {
        // Callers step outwards from the middle without checking the edges, so rows outside the
        // picture end here.
        if (row < 0 || row >= g.rows || b <= 0) return;
        const int y0 = row * g.cell;
        const int y1 = row * g.cell + g.cell - g.gap;
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* line = px.data() + static_cast<std::size_t>(y) * W;
            for (int c = c0; c < c1; ++c) raise(line[c], b);
        }
    };

    const int blockW = W >= 960 ? W / 120 : 8;
    // Divides the distance from the middle below, so it must not be 0, as the middle row is with a
    // single row.
    const int fade = g.rows > 1 ? g.mid : 1;
    for (int start = 0; start < W;) {
        const int w = blockW + static_cast<int>(rng.uniform() * blockW);
        // Looks one block width past both sides, so the dim backdrop starts before a loud passage
        // and ends after it.
        const int from = std::max(start - blockW, 0);
        const int to = std::min(start + w + blockW, W);
        float peak = 0;
        bool any = false;
        for (int c = from; c < to; ++c) {
            peak = any ? std::max(peak, values[static_cast<std::size_t>(c)])
                       : values[static_cast<std::size_t>(c)];
            any = true;
        }
        if (any && peak > 0.04) {
            // Reaches further than the columns drawn over it: peak 0.5 with middle row 9 gives 4
            // where litRows gives 3, and the loop goes one row beyond that.
            const int L =
                static_cast<int>(roundAway(std::pow(std::min(1.12 * peak, 1.0), 1.4) * g.mid * 0.92));
            const int end = std::min(start + w, W);
            for (int k = 0; k <= L + 1; ++k) {
                const double u = rng.uniform();
                // Between 18 and 47 on the middle row, narrowing to 18 at a distance of `fade`.
                const int b = static_cast<int>((1.0 - static_cast<double>(k) / fade) * 30 * u + 18);
                raiseRow(g.mid - k, start, end, b);
                raiseRow(g.mid + k, start, end, b);
            }
        }
        start += w;
    }

    double jitter = 1;
    const int lookBack = W / 60;
    for (int c = 0; c < W; ++c) {
        const double v = values[static_cast<std::size_t>(c)];
        if (!(v > 0.01)) continue;
        // Drawn on even columns that are loud enough; an odd column reuses the last value, which
        // pairs neighbours in brightness.
        if (c % 2 == 0) jitter = 0.45 * rng.uniform() + 0.55;
        const int L = litRows(v, g.mid);
        for (int k = 0; k <= std::max(L, 0); ++k) {
            // Dividing by L + 1 keeps some of the level's light on the outermost row: level 0.5
            // with L = 3 and no jitter runs from 157 in the middle to 84.
            const int b = static_cast<int>(jitter * (195 * v * (1 - static_cast<double>(k) / (L + 1)) + 60));
            raiseRow(g.mid - k, c, c + 1, b);
            raiseRow(g.mid + k, c, c + 1, b);
        }
        double prev = 0;
        for (int i = std::max(c - lookBack, 0); i < c; ++i)
            prev = std::max(prev, static_cast<double>(values[static_cast<std::size_t>(i)]));
        // A sudden rise over the loudest of the columns just before. About half of these get a
        // white dash, 6 to 23 columns long, within the lit rows and cut at the right edge.
        if (v - prev > 0.18) {
            if (rng.uniform() < 0.5) {
                const double u2 = rng.uniform(), u3 = rng.uniform(), u4 = rng.uniform();
                const int sign = u2 < 0.5 ? -1 : 1;
                const int row = g.mid + sign * static_cast<int>(u3 * std::max(L, 1));
                const int length = static_cast<int>(18 * u4 + 6);
                if (row >= 0 && row < g.rows) {
                    const int end = std::min(c + length, W);
                    for (int y = row * g.cell; y < row * g.cell + g.cell - g.gap; ++y)
                        std::memset(px.data() + static_cast<std::size_t>(y) * W + c, 255, end - c);
                }
            }
        }
    }
    return greyImage(px, W, H);
}

// --- Mountain ---

double noise(double x, std::int64_t seed) {
    const double fk = std::floor(x);
    const auto k = static_cast<std::int64_t>(fk);
    const double f = x - fk;
    const double s = f * f * (3 - 2 * f);
    auto lattice = [seed](std::int64_t j) {
        const std::uint64_t state =
            (static_cast<std::uint64_t>(j) * 73856093ULL) ^ (static_cast<std::uint64_t>(seed) * 19349663ULL);
        return SplitMix64(state).uniform();
    };
    return (1 - s) * lattice(k) + s * lattice(k + 1);
}

// Gaussian blur cut off at three sigma: sigma 2 uses 13 weights. The end values are repeated past
// the edges, and dividing by the weights' sum keeps a flat line at its level. A sigma of 0.5 or
// less returns the input as it is.
std::vector<float> blur1D(const std::vector<float>& values, double sigma) {
    if (sigma <= 0.5 || values.empty()) return values;
    const int r = static_cast<int>(3 * sigma);
    std::vector<float> w(static_cast<std::size_t>(2 * r + 1));
    float S = 0;
    for (int j = -r; j <= r; ++j) {
        w[static_cast<std::size_t>(j + r)] =
            static_cast<float>(std::exp(-static_cast<double>(j) * j / (2 * sigma * sigma)));
        S += w[static_cast<std::size_t>(j + r)];
    }
    const int n = static_cast<int>(values.size());
    std::vector<float> out(values.size());
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        for (int j = -r; j <= r; ++j)
            sum += w[static_cast<std::size_t>(j + r)] *
                   values[static_cast<std::size_t>(std::clamp(i + j, 0, n - 1))];
        out[static_cast<std::size_t>(i)] = sum / S;
    }
    return out;
}

namespace {

// One running-sum box pass over `count` samples spaced `stride` apart, starting at `base`.
void boxLine(const float* in, float* out, int count, std::ptrdiff_t stride, int r) {
    auto at = [&](int i) { return in[static_cast<std::ptrdiff_t>(std::clamp(i, 0, count - 1)) * stride]; };
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += at(i);
    const float divisor = static_cast<float>(2 * r + 1);
    for (int i = 0; i < count; ++i) {
        out[static_cast<std::ptrdiff_t>(i) * stride] = sum / divisor;
        // Slides the window by one: the sample entering on the right is added, the one leaving on
        // the left subtracted, so the cost doesn't grow with the radius. `in` and `out` must
        // differ, since samples behind i are still read.
        sum += at(i + r + 1) - at(i - r);
    }
}

}  // namespace

// Blurs the rows into a scratch copy, then the columns back into `layer`, which must hold width
// times height values.
void boxBlur(std::vector<float>& layer, int width, int height, int radius) {
    if (width < 1 || height < 1) return;
    std::vector<float> tmp(layer.size());
    for (int y = 0; y < height; ++y)
        boxLine(layer.data() + static_cast<std::size_t>(y) * width,
                tmp.data() + static_cast<std::size_t>(y) * width, width, 1, radius);
    for (int c = 0; c < width; ++c) boxLine(tmp.data() + c, layer.data() + c, height, width, radius);
}

int glowRadius(int height) {
    return height >= 120 ? height / 60 : 2;
}

// Builds the picture in float layers, so that light can add up beyond 255 before the final clamp:
// the slope, a bright skyline with its glow, then a dotted line for each ridge. The labels are
// painted last, on the finished image. `figures` is written only when an image results; an early
// or null return leaves it untouched.
QImage mountain(const std::vector<MountainRidge>& ridges, int columns, double start, double pixelsPerSecond,
                int height, std::vector<PeakFigure>* figures) {
    const int W = columns;
    const int H = height;
    const double p = pixelsPerSecond;
    if (W < 1 || H < 1 || ridges.empty() || ridges.front().level.empty()) return {};
    // The first ridge sets how many columns get a skyline, even if others are longer.
    const int n = std::min(W, static_cast<int>(ridges.front().level.size()));

    std::vector<float> env(static_cast<std::size_t>(n), 0.f), top(static_cast<std::size_t>(n), 0.f);
    for (const MountainRidge& ridge : ridges) {
        const int len = std::min(n, static_cast<int>(ridge.level.size()));
        for (int c = 0; c < len; ++c) {
            env[static_cast<std::size_t>(c)] =
                std::max(env[static_cast<std::size_t>(c)], ridge.level[static_cast<std::size_t>(c)]);
            if (c < static_cast<int>(ridge.high.size()))
                top[static_cast<std::size_t>(c)] =
                    std::max(top[static_cast<std::size_t>(c)], ridge.high[static_cast<std::size_t>(c)]);
        }
    }
    // Sigma is 0.45 seconds expressed in columns, so the smoothing covers the same time at any
    // zoom.
    const std::vector<float> smooth = blur1D(env, 0.45 * p);
    // Rows count downwards, so louder means a smaller row: at height 100, silence lies at 97 and
    // full level at 23.
    auto skyline = [H](double a, double b) { return 0.97 * H - 0.74 * H * (0.82 * a + 0.18 * b); };

    const std::size_t size = static_cast<std::size_t>(W) * H;
    std::vector<float> G(size, 0.f), L(size, 0.f);
    // The seed follows the start rounded to tenths of a second: 12.34 counts as 123.
    SplitMix64 rng(static_cast<std::uint64_t>(roundAway(10 * start)) * 2654435769ULL);
    // The slope's fall-off depends only on the distance below the skyline.
    std::vector<double> falloff(static_cast<std::size_t>(H));
    // Starts at 0.90 on the skyline and sinks towards 0.08; at height 100 it is about 0.38 after
    // 38 rows.
    for (int d = 0; d < H; ++d)
        falloff[static_cast<std::size_t>(d)] = 0.82 * std::exp(-d / (0.38 * H)) + 0.08;
    std::vector<int> y0s(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        const int y0 = std::clamp(
            static_cast<int>(skyline(smooth[static_cast<std::size_t>(c)], env[static_cast<std::size_t>(c)])),
            0, H - 1);
        y0s[static_cast<std::size_t>(c)] = y0;
        // Sampled by time and not by column, so pictures with different starts show the same grain
        // at the same moment.
        const double g = noise((start + c / p) * 55, 300);
        const double base = (0.55 * g * (0.25 * top[static_cast<std::size_t>(c)] + 0.75) + 0.45) * 255;
        for (int y = y0; y < H; ++y)
            G[static_cast<std::size_t>(y) * W + c] =
                static_cast<float>(base * falloff[static_cast<std::size_t>(y - y0)]);
        for (int y = std::max(y0 - 1, 0); y <= std::min(y0 + 2, H - 1); ++y)
            L[static_cast<std::size_t>(y) * W + c] += 255.f;
        // About a third of the columns get a speck, 0 to 13 rows above the skyline.
        if (rng.uniform() < 0.35) {
            const int y = y0 - static_cast<int>(14 * rng.uniform());
            if (y >= 0)
                G[static_cast<std::size_t>(y) * W + c] += static_cast<float>(120 * rng.uniform() + 80);
        }
    }

    std::vector<float> B = L;
    const int r = glowRadius(H);
    // Repeated box blurs come close to a Gaussian, which gives the glow a soft edge.
    for (int pass = 0; pass < 3; ++pass) boxBlur(B, W, H, r);
    for (std::size_t i = 0; i < size; ++i) G[i] += 0.55f * L[i] + 1.6f * B[i];

    for (std::size_t k = 0; k < ridges.size(); ++k) {
        const MountainRidge& ridge = ridges[k];
        const std::vector<float> rl = blur1D(ridge.level, 0.2 * p);
        // Raises the dots above the ridge's own skyline: 6 rows at depth 1, and 22 at depth 0 with
        // height 100.
        const double offset = (1 - ridge.depth) * 0.16 * H + 6;
        const auto brightness = static_cast<float>(ridge.tone * ridge.depth * 110 + 70);
        const int end = std::min(static_cast<int>(rl.size()), n);
        // Starting at k modulo 3 interleaves neighbouring ridges, so their dots fall in different
        // columns.
        for (int c = static_cast<int>(k % 3); c < end; c += 3) {
            const double v = rl[static_cast<std::size_t>(c)];
            const int y = static_cast<int>(skyline(v, v) - offset);
            if (y >= 0 && y < H) G[static_cast<std::size_t>(y) * W + c] += brightness;
        }
    }

    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::clamp(static_cast<long long>(G[i]), 0LL, 255LL));

    std::vector<PeakFigure> found;
    const int w = std::max(static_cast<int>(1.6 * p), 1);
    for (int c = w; c < n - w;) {
        const float v = smooth[static_cast<std::size_t>(c)];
        // A peak must be the highest within 1.6 seconds to both sides, so columns nearer than that
        // to either end get no figure.
        const float most = *std::max_element(smooth.begin() + (c - w), smooth.begin() + (c + w + 1));
        if (v > 0.45 && v == most) {
            const int yf =
                static_cast<int>(skyline(v, env[static_cast<std::size_t>(c)])) - static_cast<int>(0.06 * H);
            found.push_back({c, yf, QString::number(roundAway(1000.0 * v))});
            // Steps past the window, so an equal value on the same plateau isn't labelled again.
            c += w + 1;
        } else {
            c += 1;
        }
    }

    QImage image = greyImage(bytes, W, H);
    if (image.isNull()) return image;
    if (!found.empty()) {
        QPainter painter(&image);
        if (painter.isActive()) {
            QFont font(QStringLiteral("DejaVu Sans Mono"));
            font.setStyleHint(QFont::Monospace);
            font.setPixelSize(std::max(H / 22, 9));
            painter.setFont(font);
            painter.setPen(QColor::fromRgbF(0.62f, 0.62f, 0.62f));
            // A figure too close to the top is left out of the drawing but is still reported to
            // the caller.
            for (const PeakFigure& f : found)
                if (f.row >= 5) painter.drawText(QPointF(f.column + 4, f.row), f.text);
        }
    }
    // Moved out only after the labels are painted, since the move gives up the list.
    if (figures) *figures = std::move(found);
    return image;
}

}  // namespace corvane
