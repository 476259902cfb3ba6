/*
 * Draws a proportional thumb and turns a drag on it into new start fractions. The owner feeds the
 * position in through setRange, thumbGeometry places the thumb for both painting and hit testing,
 * and a drag only emits moved: start_ stays as it is until the owner calls setRange again.
 */
#include "Corvane/ScrollBar.hpp"

#include <QMouseEvent>
#include <QPainter>

#include "Corvane/ReviewModel.hpp"

namespace corvane {

ScrollBar::ScrollBar(Qt::Orientation axis, QWidget* parent) : QWidget(parent), axis_(axis) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ScrollBar::setRange(double start, double length) {
    if (start == start_ && length == length_) return;
    start_ = start;
    length_ = length;
    update();
}

double ScrollBar::extent() const {
    return axis_ == Qt::Horizontal ? width() : height();
}
double ScrollBar::along(QPointF p) const {
    return axis_ == Qt::Horizontal ? p.x() : p.y();
}

void ScrollBar::paintEvent(QPaintEvent*) {
    const auto thumb = thumbGeometry(start_, length_, extent());
    if (!thumb) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double round = (axis_ == Qt::Horizontal ? area.height() : area.width()) / 2;
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.04f));
    p.drawRoundedRect(area, round, round);
    // The thumb's offset uses the full extent although the track is inset, as the drag maths does.
    QRectF t = area;
    if (axis_ == Qt::Horizontal) {
        t.moveLeft(area.left() + thumb->offset);
        t.setWidth(thumb->size);
    } else {
        t.moveTop(area.top() + thumb->offset);
        t.setHeight(thumb->size);
    }
    p.setBrush(QColor::fromRgbF(1, 1, 1, dragging() ? 0.4f : 0.22f));
    p.drawRoundedRect(t, round, round);
}

void ScrollBar::mousePressEvent(QMouseEvent* event) {
    const auto thumb = thumbGeometry(start_, length_, extent());
    // The 2 is the track's inset: a thumb with offset 40 and size 50 is painted from 42 to 92, so
    // a press at 42 must count as 40.
    const double at = along(event->position()) - 2;
    if (!thumb || at < thumb->offset || at > thumb->offset + thumb->size) return event->ignore();
    dragFrom_ = start_;
    pressedAt_ = along(event->position());
    update();
}

void ScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragFrom_) return;
    // With an extent of 200, a length of 0.25 and a drag begun at 0.2, moving 50 points gives 0.2
    // + 50 / 200 = 0.45; the result stops at 0.75.
    emit moved(draggedStart(*dragFrom_, along(event->position()) - pressedAt_, extent(), length_));
}

void ScrollBar::mouseReleaseEvent(QMouseEvent*) {
    dragFrom_.reset();
    update();
}

}  // namespace corvane
