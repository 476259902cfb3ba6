/*
 * Paints one frame of the scope from the values set in the struct, keeping no state between
 * frames. The wave look is computed afresh from the peaks, while the other two are assembled from
 * cached tiles that may still be missing. The field is painted first, then the playhead, then the
 * texts and meter, so later layers cover earlier ones. Horizontal positions in the field come from
 * one mapping of seconds to points, which keeps bars, tiles and grid aligned.
 */
#include "Corvane/PlaybackScope.hpp"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStringList>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Timecode.hpp"
#include "Corvane/ScopeText.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

double mainScreenScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 2.0;
}

// At time 0 the window runs from -8.4 to 15.6 s, giving tiles -1 to 1. Floor matters here:
// truncation would begin at tile 0 and leave the left part empty. A tile starting exactly at the
// window's end is not included.
std::pair<std::int64_t, std::int64_t> PlaybackScope::drawnTiles(double start) {
    const auto first = static_cast<std::int64_t>(std::floor(start / PlaybackTiles::TILE_SECONDS));
    std::int64_t last = first;
    while (PlaybackTiles::TILE_SECONDS * static_cast<double>(last + 1) < start + WINDOW_SECONDS) ++last;
    return {first, last};
}

QString PlaybackScope::stateLabel() const {
    QStringList names;
    for (const auto& row : rows)
        if (std::any_of(row.blocks.begin(), row.blocks.end(),
                        [&](const auto& b) { return audible.contains(b.file); }))
            names << row.shortName;
    return (playing ? brindlekit::tr("OUVINDO") : brindlekit::tr("PAUSADO")) + QStringLiteral("  ") +
           names.join(QStringLiteral(" \u00B7 "));
}

void PlaybackScope::draw(QPainter& p, QSizeF size) const {
    // Empty tables stand in for null pointers, so the code below can use references throughout.
    static const brindlekit::PeaksTable noPeaks;
    static const brindlekit::BandsTable noBands;
    const brindlekit::PeaksTable& pk = peaks ? *peaks : noPeaks;
    const brindlekit::BandsTable& bd = bands ? *bands : noBands;

    const double W = size.width();
    const double plotW = W - 2 * inset;
    // Without width the seconds per point below would be infinite or negative.
    if (plotW <= 0) return;
    const double sp = WINDOW_SECONDS / plotW;
    const double start = windowStart();
    auto x = [&](double s) { return inset + (s - start) / sp; };
    // The time cancels out, so this stays put while the sound scrolls: with W = 336 the plot is
    // 300 wide and the playhead sits at 18 + 0.35 * 300 = 123.
    const double px = x(time);
    const double lower = fieldTop, upper = fieldBottom, fieldH = upper - lower;

    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    if (look == PlaybackLook::wave) {
        // Asks for one value per two points: a plot 300 wide gives 6.25 values a second, or 150
        // bars over 24 seconds.
        const std::vector<float> levels = brindlekit::mixLevels(
            rows, audible, pk, start, start + WINDOW_SECONDS, 0.5 * plotW / WINDOW_SECONDS, 10);
        QVector<QRectF> heard, ahead;
        heard.reserve(static_cast<qsizetype>(levels.size()));
        ahead.reserve(static_cast<qsizetype>(levels.size()));
        const double middle = (lower + upper) / 2;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const double bx = inset + 2.0 * static_cast<double>(i);
            // The lower limit keeps silence visible as a line one point high.
            const double h = std::max((fieldH / 2 - 2) * levels[i], 0.5);
            (bx < px ? heard : ahead).append(QRectF(bx, middle - h, 1, 2 * h));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::faded(Qt::white, 0.3));
        p.drawRects(heard);
        p.setBrush(Theme::faded(Qt::white, 0.6));
        p.drawRects(ahead);
    } else if (tiles) {
        const int heightPx = static_cast<int>(fieldH * scale);
        // Tiles are measured in device pixels: 300 points at scale 2 over 24 seconds is 25 columns
        // a second.
        const TileSize tileSize{plotW * scale / WINDOW_SECONDS, heightPx};
        // The look is part of the key, so switching between mosaic and mountain replaces the
        // cached tiles.
        const QString key = PlaybackTiles::key(audible, rows, pk) + u'#' + rawValue(look);
        const auto [first, last] = drawnTiles(start);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The two tiles past the visible ones are requested only to start their renders before
        // they scroll into view. A visible tile still being made is left blank in this frame.
        for (std::int64_t t = first; t <= last + 2; ++t) {
            const QImage tile = tiles->image(t, tileSize, look, key, rows, audible, pk, bd);
            if (tile.isNull() || t > last) continue;
            const double t0 = PlaybackTiles::TILE_SECONDS * static_cast<double>(t);
            p.drawImage(QRectF(x(t0), lower, x(t0 + PlaybackTiles::TILE_SECONDS) - x(t0), fieldH), tile);
        }
        // Dims the part already played, up to the playhead.
        p.fillRect(QRectF(0, lower, px, fieldH), QColor::fromRgbF(0, 0, 0, 0.35f));
        if (look == PlaybackLook::mountain) {
            QPainterPath grid;
            // Vertical lines sit on even seconds of the timeline and so move with the sound; the
            // horizontal ones below are fixed.
            for (double s = 2 * std::floor(start / 2); s <= start + WINDOW_SECONDS; s += 2)
                grid.addRect(QRectF(x(s), lower, 0.5, fieldH));
            for (int i = 0; i <= 6; ++i) grid.addRect(QRectF(0, lower + fieldH / 6 * i, W, 0.5));
            p.fillPath(grid, Theme::faded(Qt::white, 0.07));
            const double e = inset + 0.22 * plotW;
            QLinearGradient left(0, 0, e, 0);
            left.setColorAt(0, Qt::black);
            left.setColorAt(1, QColor(0, 0, 0, 0));
            p.fillRect(QRectF(0, lower - 8, e, fieldH + 16), left);
            QLinearGradient right(W - e, 0, W, 0);
            right.setColorAt(0, QColor(0, 0, 0, 0));
            right.setColorAt(1, Qt::black);
            p.fillRect(QRectF(W - e, lower - 8, e, fieldH + 16), right);
        }
    }

    // One value for the tenth of a second at the playhead, shared by the mosaic's lit rows and the
    // meter.
    const std::vector<float> now = brindlekit::mixLevels(rows, audible, pk, time, time + 0.1, 10, 10);
    const double level = now.empty() ? 0.0 : now.front();
    p.fillRect(QRectF(px - 0.5, lower - 6, 1, fieldH + 12), Theme::faded(Qt::white, 0.85));

    if (look == PlaybackLook::mosaic) {
        // Uses the same pixel height as the tiles, so the lit cells line up with the rows in the
        // picture. Row height and gap are then converted to points.
        const MosaicGeometry g = mosaicGeometry(static_cast<int>(fieldH * scale));
        const double rowH = fieldH / std::max(g.rows, 1);
        const double gapPt = g.cell > 0 ? g.gap * rowH / g.cell : 0;
        const int L = litRows(level, g.mid);
        for (int k = 0; k <= std::max(L, 0); ++k) {
            // Fades away from the middle: with L = 3 the opacity falls from 0.9 at k = 0 to 0.525
            // at k = 3. The middle row is drawn once, the others mirrored above and below it.
            const double opacity = (1 - static_cast<double>(k) / (L + 1)) * 0.5 + 0.4;
            const QColor c = Theme::faded(Qt::white, opacity);
            p.fillRect(QRectF(px - 6, lower + rowH * (g.mid - k), 12, rowH - gapPt), c);
            if (k > 0) p.fillRect(QRectF(px - 6, lower + rowH * (g.mid + k), 12, rowH - gapPt), c);
        }
    }

    p.setFont(scopeFont());
    drawTextTopLeft(p, QPointF(inset, 10), stateLabel(), Theme::faded(Qt::white, playing ? 0.85 : 0.45));
    drawTextTopRight(p, QPointF(W - inset - 84, 10), brindlekit::timecode(time, fps),
                     Theme::faded(Qt::white, 0.85));
    drawMeter(p, QPointF(W / 2 - 27, 12), level);
    p.restore();
}

}  // namespace corvane
