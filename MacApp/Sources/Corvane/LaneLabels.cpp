#include "Corvane/LaneLabels.hpp"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/PlaybackSegments.hpp"
#include "Corvane/ReviewModel.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

namespace {
constexpr double TOGGLE_W = 17;
constexpr double TOGGLE_H = 15;
constexpr double NAME_H = 14;  // one line of the 11-point name

QFont nameFont() {
    return Theme::font(11, QFont::DemiBold);
}
QFont toggleFont() {
    return Theme::font(9, QFont::Bold);
}
}  // namespace

LaneIds flipped(const LaneIds& ids, const QString& id) {
    LaneIds out = ids;
    if (!out.remove(id)) out.insert(id);
    return out;
}

LaneLabels::LaneLabels(WindowUI& ui, const TimelineMetrics& metrics, QWidget* parent)
    : QWidget(parent), ui_(ui), metrics_(metrics) {
    connect(&ui_, &WindowUI::mutedChanged, this, qOverload<>(&QWidget::update));
    connect(&ui_, &WindowUI::soloedChanged, this, qOverload<>(&QWidget::update));
}

void LaneLabels::setLanes(const std::vector<brindlekit::Lane>& lanes) {
    lanes_ = lanes;
    update();
}

void LaneLabels::setOffset(double offset) {
    if (offset == offset_) return;
    offset_ = offset;
    update();
}

LaneLabels::Toggles LaneLabels::toggles(int row) const {
    // Name above toggles, 5 points apart, the pair centred in the row.
    const double top = metrics_.laneHeight * row + (metrics_.laneHeight - (NAME_H + 5 + TOGGLE_H)) / 2;
    const double left = (metrics_.labelWidth - (2 * TOGGLE_W + 3)) / 2;
    return {QRectF(0, top, metrics_.labelWidth, NAME_H), QRectF(left, top + NAME_H + 5, TOGGLE_W, TOGGLE_H),
            QRectF(left + TOGGLE_W + 3, top + NAME_H + 5, TOGGLE_W, TOGGLE_H)};
}

int LaneLabels::rowAt(double y) const {
    const double row = std::floor((y + offset_) / metrics_.laneHeight);
    return row >= 0 && row < static_cast<double>(lanes_.size()) ? static_cast<int>(row) : -1;
}

void LaneLabels::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(0, -offset_);
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const auto& lane = lanes_[i];
        const Toggles t = toggles(static_cast<int>(i));
        const bool heard = brindlekit::isAudible(lane, ui_.muted(), ui_.soloed());
        p.setFont(nameFont());
        p.setPen(heard ? QColor(Qt::white) : Theme::dim);
        p.drawText(
            t.name, Qt::AlignCenter,
            p.fontMetrics().elidedText(lane.shortName, Qt::ElideRight, static_cast<int>(t.name.width())));
        if (lane.id == NO_RECORDER_AUDIO) continue;
        p.setFont(toggleFont());
        const auto toggle = [&](const QRectF& r, const char* label, bool on, const QColor& colour) {
            p.setPen(Qt::NoPen);
            p.setBrush(on ? colour : QColor::fromRgbF(1, 1, 1, 0.08f));
            p.drawRoundedRect(r, 3, 3);
            p.setPen(on ? QColor(Qt::black) : Theme::dim);
            p.drawText(r, Qt::AlignCenter, label);
        };
        toggle(t.solo, "S", ui_.soloed().contains(lane.id), Theme::up);
        toggle(t.mute, "M", ui_.muted().contains(lane.id), Theme::warn);
    }
    p.resetTransform();
    p.fillRect(QRectF(width() - 0.5, 0, 0.5, height()), Theme::line);
}

void LaneLabels::mousePressEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().y());
    if (row < 0) return;
    const auto& lane = lanes_[static_cast<std::size_t>(row)];
    if (lane.id == NO_RECORDER_AUDIO) return;
    const QPointF at = event->position() + QPointF(0, offset_);
    const Toggles t = toggles(row);
    if (t.solo.contains(at)) ui_.setSoloed(flipped(ui_.soloed(), lane.id));
    if (t.mute.contains(at)) ui_.setMuted(flipped(ui_.muted(), lane.id));
}

bool LaneLabels::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int row = rowAt(help->pos().y());
    if (row < 0) {
        QToolTip::hideText();
        return true;
    }
    const auto& lane = lanes_[static_cast<std::size_t>(row)];
    const QPointF at = QPointF(help->pos()) + QPointF(0, offset_);
    const Toggles t = toggles(row);
    QString text = lane.label + QStringLiteral(" \u00B7 ") + lane.detail;
    if (lane.id != NO_RECORDER_AUDIO && t.solo.contains(at))
        text = brindlekit::tr("Tocar somente esta faixa (junte outras com S)");
    else if (lane.id != NO_RECORDER_AUDIO && t.mute.contains(at))
        text = brindlekit::tr("Silenciar esta faixa");
    QToolTip::showText(help->globalPos(), text, this);
    return true;
}

}  // namespace corvane
