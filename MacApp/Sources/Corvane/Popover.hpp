#pragma once
// A small panel anchored to a button that closes on a click elsewhere or Escape, and says so:
// the window's flag that keeps it open is cleared however it closes. It always lies wholly on the
// screen of its anchor, whatever the screen's size and wherever the window stands.

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <utility>

namespace corvane {

// The side of its anchor a popover would rather stand on.
enum class PopoverSide { above, below, left, right };

// Where the top-left corner of a popover of `size` goes beside `anchor`, `gap` pixels off it,
// so that it lies within `screen` (a screen's available geometry; all in global coordinates).
// It stands on `side` where that side has room, else on the opposite side where that has room,
// else on whichever of the two has more; along the anchor's edge it starts level with the
// anchor's left (or top) and is shifted back onto the screen. A popover larger than the screen
// keeps its top-left corner on it.
QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen, PopoverSide side,
                       int gap);

class Popover : public QFrame {
  public:
    Popover(QWidget* anchor, std::function<void()> onClose)
        // Without a frame, as popups are: its position is that of its content, as placed.
        : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), onClose_(std::move(onClose)) {
        setAttribute(Qt::WA_DeleteOnClose);
    }

    // Sizes the popover to its content (no wider than the screen) and shows it beside `anchor`.
    void showBeside(const QWidget& anchor, PopoverSide side, int gap);

  protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (auto close = std::exchange(onClose_, nullptr)) close();
    }

  private:
    std::function<void()> onClose_;
};

}  // namespace corvane
