/*
 * Paints the application's own buttons in place of the toolkit's look. Two proxy styles sit on
 * Fusion: they draw the bevel of a push button themselves, recolour its label and pass other
 * elements down. Colours come from static functions of the button's state, so painting and colour
 * choice stay apart. The apply functions hand out shared style objects, created on first use and
 * parented to the application object, which must exist by then. The stepper half paints itself
 * without a style but takes its fill, arrow colour and corner radius from the sheet style.
 */
#include "Corvane/ButtonStyle.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include "Corvane/Theme.hpp"

namespace corvane {

SyncGlassButtonStyle::SyncGlassButtonStyle(bool prominent)
    : QProxyStyle(QStyleFactory::create("Fusion")), prominent_(prominent) {}

// The order of the tests is the rule: disabled wins over pressed, and pressed over hovered. A
// button held down under the mouse is both pressed and hovered, so testing hover first would hide
// the press.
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

void SyncGlassButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // The cast gives null for an option that is not a button's; such elements go to Fusion
    // untouched.
    if (!button) return QProxyStyle::drawControl(element, option, painter, widget);
    const bool enabled = option->state & State_Enabled;
    if (element == CE_PushButtonBevel) {
        const bool hovered = option->state & State_MouseOver;
        // State_On counts as pressed, so a checked button keeps the pressed fill after the mouse
        // is let go.
        const bool pressed = option->state & (State_Sunken | State_On);
        // Half a pixel in on each side puts the outline on pixel centres and inside the widget. A
        // 100 by 26 button gives a 99 by 25 capsule, whose radius of 12.5 makes the ends full half
        // circles.
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        // The painter is shared with whatever is drawn next, so the antialiasing set here must not
        // outlast the bevel.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(capsule, fill(prominent_, enabled, hovered, pressed));
        if (!prominent_) painter->strokePath(capsule, QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 0.5));
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel) {
        // The option is const, so a copy carries the new colour. setColor without a group sets it
        // for the active, inactive and disabled groups alike, so Fusion uses the colour chosen by
        // text() in each state.
        QStyleOptionButton label = *button;
        label.palette.setColor(QPalette::ButtonText, text(prominent_, enabled));
        return QProxyStyle::drawControl(element, &label, painter, widget);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize SyncGlassButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                             const QWidget* widget) const {
    // For a push button, a label of 50 by 16 gives 74 by 26, and one 20 high gives a height of 30;
    // 26 is the least height.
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
    // setStyle does not take ownership, which is what lets many buttons share one object.
    button.setStyle(prominent ? strong : plain);
    // Makes Qt repaint the button when the mouse enters or leaves; without it the hover fill could
    // appear late or linger.
    button.setAttribute(Qt::WA_Hover);
}

// --- sheet buttons ---

SheetButtonStyle::SheetButtonStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

// Same precedence as the capsule's fill. For the default button the accent is shaded instead of
// made more opaque: darker(125) divides its brightness by 1.25, to 80%, and lighter(112)
// multiplies it by 1.12.
QColor SheetButtonStyle::fill(bool isDefault, bool enabled, bool hovered, bool pressed) {
    if (isDefault) {
        if (!enabled) return Theme::faded(Theme::up, 0.35);
        if (pressed) return Theme::up.darker(125);
        if (hovered) return Theme::up.lighter(112);
        return Theme::up;
    }
    if (!enabled) return QColor::fromRgbF(1, 1, 1, 0.05f);
    if (pressed) return QColor::fromRgbF(1, 1, 1, 0.24f);
    if (hovered) return QColor::fromRgbF(1, 1, 1, 0.18f);
    return QColor::fromRgbF(1, 1, 1, 0.12f);
}

QColor SheetButtonStyle::text(bool isDefault, bool enabled) {
    if (isDefault) return enabled ? QColor(Qt::black) : QColor::fromRgbF(0, 0, 0, 0.5f);
    return enabled ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.3f);
}

void SheetButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    if (element == PE_FrameFocusRect) return;  // the bevel's outline marks focus
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SheetButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button) return QProxyStyle::drawControl(element, option, painter, widget);
    const bool enabled = option->state & State_Enabled;
    // Read from the option at each paint rather than stored, so one style object serves default
    // and plain buttons, and a button that changes role needs no new style.
    const bool isDefault = button->features & QStyleOptionButton::DefaultButton;
    if (element == CE_PushButtonBevel) {
        const bool hovered = option->state & State_MouseOver;
        const bool pressed = option->state & (State_Sunken | State_On);
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, RADIUS, RADIUS);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(shape, fill(isDefault, enabled, hovered, pressed));
        const bool focused = option->state & State_HasFocus;
        // Only plain buttons get an outline: an accent line when focused, a faint hairline
        // otherwise. The default button is marked by its fill alone, with or without focus.
        if (focused && !isDefault)
            painter->strokePath(shape, QPen(Theme::faded(Theme::up, 0.8), 1.5));
        else if (!isDefault)
            painter->strokePath(shape, QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 0.5));
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel) {
        QStyleOptionButton label = *button;
        label.palette.setColor(QPalette::ButtonText, text(isDefault, enabled));
        return QProxyStyle::drawControl(element, &label, painter, widget);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize SheetButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                         const QWidget* widget) const {
    // With 14 on each side, a label 60 wide gives 88, while one 30 wide gives 58 and is raised to
    // 72. A height of 16 gives 26, one of 20 gives 30.
    if (type != CT_PushButton) return QProxyStyle::sizeFromContents(type, option, size, widget);
    // `size` is the label's own; a short label still gets a button a finger can find.
    return QSize(std::max(size.width() + 2 * PAD_X, 72), std::max(size.height() + 10, HEIGHT));
}

void applySheetButtonStyle(QAbstractButton& button) {
    static SheetButtonStyle* const style = [] {
        auto* s = new SheetButtonStyle;
        s->setParent(QCoreApplication::instance());
        return s;
    }();
    button.setStyle(style);
    button.setAttribute(Qt::WA_Hover);
}

// --- stepper ---

StepperButton::StepperButton(int direction, QWidget* parent) : QToolButton(parent), direction_(direction) {
    // 20 by 13, so two halves stacked without a gap are 26 high.
    setFixedSize(WIDTH, HALF_HEIGHT);
    // While the button is held, Qt keeps sending clicks, so a handler of clicked() runs once per
    // step.
    setAutoRepeat(true);
    // A click on the arrow leaves the keyboard focus in the field being edited.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void StepperButton::paintEvent(QPaintEvent*) {
    const bool enabled = isEnabled();
    const bool up = direction_ > 0;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The bezel runs on past the edge this half shares with the other, so that only its own two
    // corners are rounded; the clip cuts it at the seam.
    const qreal reach = 2 * SheetButtonStyle::RADIUS;
    // At 20 by 13 the upper half's outline ends at y 12.5 and is stretched by 12 to 24.5. Its
    // lower corners begin to curve at 18.5, well past the clip at 13, so the sides meet the seam
    // straight. The lower half does the same upwards.
    QPainterPath bezel;
    bezel.addRoundedRect(up ? r.adjusted(0, 0, 0, reach) : r.adjusted(0, -reach, 0, 0),
                         SheetButtonStyle::RADIUS, SheetButtonStyle::RADIUS);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    painter.fillPath(bezel, SheetButtonStyle::fill(false, enabled, underMouse(), isDown()));
    const QColor edge = QColor::fromRgbF(1, 1, 1, 0.14f);
    painter.strokePath(bezel, QPen(edge, 0.5));
    // Drawn by the upper half only, on its last pixel row; if both halves drew it, the line would
    // be two pixels thick.
    if (up) painter.fillRect(QRectF(1, height() - 1, width() - 2, 1), edge);  // the seam

    // A small chevron, pointing away from the seam.
    const QPointF centre = QRectF(rect()).center() + QPointF(0, up ? 1 : -1);
    const qreal halfWidth = 3.5;
    // y grows downwards, so a negative rise lifts the tip. In the upper half the centre is at 7.5,
    // one pixel towards the seam: the ends lie at 8.75 and the tip at 6.25.
    const qreal rise = up ? -2.5 : 2.5;
    QPainterPath arrow;
    arrow.moveTo(centre + QPointF(-halfWidth, -rise / 2));
    arrow.lineTo(centre + QPointF(0, rise / 2));
    arrow.lineTo(centre + QPointF(halfWidth, -rise / 2));
    painter.strokePath(
        arrow, QPen(SheetButtonStyle::text(false, enabled), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace corvane
