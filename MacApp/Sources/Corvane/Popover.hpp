#pragma once
// A small panel anchored to a button that closes on a click elsewhere or Escape, and says so:
// the window's flag that keeps it open is cleared however it closes.

#include <QFrame>
#include <functional>
#include <utility>

namespace corvane {

class Popover : public QFrame {
  public:
    Popover(QWidget* anchor, std::function<void()> onClose)
        : QFrame(anchor, Qt::Popup), onClose_(std::move(onClose)) {
        setAttribute(Qt::WA_DeleteOnClose);
    }

  protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (auto close = std::exchange(onClose_, nullptr)) close();
    }

  private:
    std::function<void()> onClose_;
};

}  // namespace corvane
