#include "Corvane/ElidedLabel.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <cmath>

namespace corvane {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_ && !text.isEmpty()) return;
    full_ = text;
    updateGeometry();
    refit();
}

void ElidedLabel::setOwnToolTip(const QString& tip) {
    toolTip_ = tip;
    refit();
}

void ElidedLabel::setLeastText(const QString& text) {
    least_ = text;
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(full_) + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Whole points upwards: a width rounded down leaves the least text a fraction of a point short,
    // and eliding then gives nothing at all rather than the ellipsis.
    const QFontMetricsF fm(font());
    const QMargins m = contentsMargins();
    const double least = std::min(fm.horizontalAdvance(full_), fm.horizontalAdvance(least_));
    return {static_cast<int>(std::ceil(least)) + m.left() + m.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        refit();
    }
}

void ElidedLabel::refit() {
    const QFontMetrics fm(font());
    const int room = contentsRect().width() - 2 * margin();
    QString shown = fm.horizontalAdvance(full_) <= room ? full_ : fm.elidedText(full_, Qt::ElideRight, room);
    // Narrower than the ellipsis itself (a layout squeezed below the least), the label still shows
    // that there is something to read, rather than nothing.
    if (shown.isEmpty() && !full_.isEmpty()) shown = QStringLiteral("…");
    if (shown != text()) QLabel::setText(shown);
    setToolTip(!toolTip_.isEmpty() ? toolTip_ : shown == full_ ? QString() : full_);
}

}  // namespace corvane
