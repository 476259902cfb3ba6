#include "Corvane/ButtonStyle.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace corvane {

SyncGlassButtonStyle::SyncGlassButtonStyle(bool prominent)
    : QProxyStyle(QStyleFactory::create("Fusion")), prominent_(prominent) {}

QColor SyncGlassButtonStyle::fill(bool prominent, bool enabled, bool hovered, bool pressed) {
    if (prominent) {
        if (!enabled) return QColor::fromRgbF(1, 1, 1, 0.35f);
        if (pressed) return QColor::fromRgbF(0.8f, 0.8f, 0.8f);
        if (hovered) return QColor::fromRgbF(0.92f, 0.92f, 0.92f);
        return Qt::white;
    }
    if (!enabled) return QColor::fromRgbF(1, 1, 1, 0.05f);
    if (pressed) return QColor::fromRgbF(1, 1, 1, 0.24f);
    if (hovered) return QColor::fromRgbF(1, 1, 1, 0.16f);
    return QColor::fromRgbF(1, 1, 1, 0.1f);
}

QColor SyncGlassButtonStyle::text(bool prominent, bool enabled) {
    if (prominent) return enabled ? QColor(Qt::black) : QColor::fromRgbF(0, 0, 0, 0.5f);
    return enabled ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.3f);
}

void SyncGlassButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                         QPainter* painter, const QWidget* widget) const {
    if (element == PE_FrameFocusRect) return;  // the capsule's brighter fill marks hover and press
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SyncGlassButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                                       QPainter* painter, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button) return QProxyStyle::drawControl(element, option, painter, widget);
    const bool enabled = option->state & State_Enabled;
    if (element == CE_PushButtonBevel) {
        const bool hovered = option->state & State_MouseOver;
        const bool pressed = option->state & (State_Sunken | State_On);
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(capsule, fill(prominent_, enabled, hovered, pressed));
        if (!prominent_) painter->strokePath(capsule, QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 0.5));
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel) {
        QStyleOptionButton label = *button;
        label.palette.setColor(QPalette::ButtonText, text(prominent_, enabled));
        return QProxyStyle::drawControl(element, &label, painter, widget);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize SyncGlassButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                             const QWidget* widget) const {
    if (type != CT_PushButton) return QProxyStyle::sizeFromContents(type, option, size, widget);
    // Room for the capsule's round ends.
    return QSize(size.width() + 24, std::max(size.height() + 10, 26));
}

void applyGlassStyle(QAbstractButton& button, bool prominent) {
    // Owned by the application, so they go with it.
    static SyncGlassButtonStyle* const plain = [] {
        auto* s = new SyncGlassButtonStyle(false);
        s->setParent(QCoreApplication::instance());
        return s;
    }();
    static SyncGlassButtonStyle* const strong = [] {
        auto* s = new SyncGlassButtonStyle(true);
        s->setParent(QCoreApplication::instance());
        return s;
    }();
    button.setStyle(prominent ? strong : plain);
    button.setAttribute(Qt::WA_Hover);
}

}  // namespace corvane
