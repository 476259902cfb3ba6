#include "Corvane/ScopeText.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <algorithm>

#include "Corvane/Theme.hpp"

namespace corvane {

QFont scopeFont() {
    // Found once: the scopes ask for it at every frame, and finding a font by its name is a search.
    static const QFont found = [] {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(9.5);
        font.setPixelSize(10);
        return font;
    }();
    return found;
}

namespace {

// The label `text` laid out in `font`, kept: the scopes draw the same few labels thirty times a
// second, and shaping a text costs more than drawing it. Only the labels of the last moments are
// kept (a sync changes them file by file). Painting happens on the GUI thread alone.
const QStaticText& laidOut(const QString& text, const QFont& font) {
    constexpr int KEPT = 64;
    static QHash<QString, QStaticText> kept;
    static QString keptFont;
    const QString fontKey = font.key();
    if (fontKey != keptFont || kept.size() >= KEPT) {
        kept.clear();
        keptFont = fontKey;
    }
    auto found = kept.find(text);
    if (found == kept.end()) {
        QStaticText made(text);
        made.setTextFormat(Qt::PlainText);
        made.setPerformanceHint(QStaticText::AggressiveCaching);
        made.prepare(QTransform(), font);
        found = kept.insert(text, made);
    }
    return *found;
}

}  // namespace

void drawTextTopLeft(QPainter& p, QPointF corner, const QString& text, const QColor& colour) {
    p.setPen(colour);
    p.drawStaticText(corner, laidOut(text, p.font()));
}

void drawTextTopRight(QPainter& p, QPointF corner, const QString& text, const QColor& colour) {
    const QStaticText& label = laidOut(text, p.font());
    p.setPen(colour);
    p.drawStaticText(QPointF(corner.x() - label.size().width(), corner.y()), label);
}

void drawMeter(QPainter& p, QPointF at, double fraction) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Theme::faded(Qt::white, 0.5), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(at.x(), at.y(), 54, 7));
    const double fill = std::clamp(fraction, 0.0, 1.0) * (54 - 4);
    if (fill > 0) p.fillRect(QRectF(at.x() + 2, at.y() + 2, fill, 3), Theme::faded(Qt::white, 0.9));
    p.restore();
}

}  // namespace corvane
