#pragma once
// The one style of the application's own buttons: a painted translucent capsule (plain) or a white
// capsule with black text (prominent). Roles, focus and the disabled state stay the button's own;
// the style only paints.

#include <QProxyStyle>
#include <QToolButton>

class QAbstractButton;

namespace corvane {

class SyncGlassButtonStyle : public QProxyStyle {
  public:
    explicit SyncGlassButtonStyle(bool prominent);

    bool prominent() const { return prominent_; }

    // The capsule's fill for a button in a given state (tested as a table; painted below).
    static QColor fill(bool prominent, bool enabled, bool hovered, bool pressed);
    // The label's colour.
    static QColor text(bool prominent, bool enabled);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

  private:
    bool prominent_;
};

// Gives `button` the glass style (one shared style object per variant, living as long as the
// application) and the hover tracking the capsule needs.
void applyGlassStyle(QAbstractButton& button, bool prominent);

// The platform's default push button, as the sheets' buttons are drawn: a rounded rectangle with room
// around its label, translucent on the dark sheet; a sheet's default button (the one Return presses)
// is filled with the accent colour, as the platform marks it.
class SheetButtonStyle : public QProxyStyle {
  public:
    SheetButtonStyle();

    static constexpr int RADIUS = 6;
    static constexpr int PAD_X = 14;  // on each side of the label
    static constexpr int HEIGHT = 26;

    static QColor fill(bool isDefault, bool enabled, bool hovered, bool pressed);
    static QColor text(bool isDefault, bool enabled);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

// Gives a sheet's `button` the sheet button style (one shared style object) and hover tracking.
void applySheetButtonStyle(QAbstractButton& button);

// One half of the platform's stepper: the upper half (`direction` +1) holds an up arrow, the lower
// (-1) a down arrow, and the two stacked without a gap draw one rounded bezel split by a hairline,
// filled as the sheet's plain buttons are. Held down, it repeats.
class StepperButton : public QToolButton {
  public:
    StepperButton(int direction, QWidget* parent);

    static constexpr int WIDTH = 20;
    // Each half's height: the two together are as tall as a sheet button.
    static constexpr int HALF_HEIGHT = SheetButtonStyle::HEIGHT / 2;

    int direction() const { return direction_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int direction_;
};

}  // namespace corvane
