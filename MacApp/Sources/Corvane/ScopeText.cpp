#include "Corvane/ScopeText.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

#include "Corvane/Theme.hpp"

namespace corvane {

QFont scopeFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(9.5);
    font.setPixelSize(10);
    return font;
}

void drawTextTopLeft(QPainter& p, QPointF corner, const QString& text, const QColor& colour) {
    const QFontMetricsF fm(p.font());
    p.setPen(colour);
    p.drawText(QPointF(corner.x(), corner.y() + fm.ascent()), text);
}

void drawTextTopRight(QPainter& p, QPointF corner, const QString& text, const QColor& colour) {
    const QFontMetricsF fm(p.font());
    drawTextTopLeft(p, QPointF(corner.x() - fm.horizontalAdvance(text), corner.y()), text, colour);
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
