#pragma once
// The small texts and bars the two scopes share: the fixed-pitch label font and the 54 × 7 bar
// used as the engine's progress and as the playback level meter.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;

namespace corvane {

// The scopes' label font: DejaVu Sans Mono at 9.5 points, the system's fixed font when missing.
QFont scopeFont();
// `text` in the painter's font with its top-left or top-right corner at `corner`.
void drawTextTopLeft(QPainter& painter, QPointF corner, const QString& text, const QColor& colour);
void drawTextTopRight(QPainter& painter, QPointF corner, const QString& text, const QColor& colour);
// The outlined 54 × 7 bar at `at`, its 50 × 3 inside filled from the left over `fraction` (0…1).
void drawMeter(QPainter& painter, QPointF at, double fraction);

}  // namespace corvane
