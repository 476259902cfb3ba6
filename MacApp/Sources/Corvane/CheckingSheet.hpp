#pragma once
// The sheet that covers a window while its sync is measured again: an explanation, an endless
// progress bar and "Cancelar". It has no other way out: Escape presses "Cancelar", closing it from
// the window manager does nothing, and the window takes it down when the check has ended.

#include <functional>

#include "Corvane/SheetParts.hpp"

namespace corvane {

class CheckingSheet : public SheetDialog {
    Q_OBJECT
  public:
    // `cancel` asks the document to stop its check; called once per press.
    CheckingSheet(std::function<void()> cancel, QWidget* parent);

  protected:
    void build(QVBoxLayout& column) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  public slots:
    // Neither Escape nor anything else the platform does to dismiss a dialog ends this one.
    void reject() override {}

  private:
    std::function<void()> cancel_;
};

}  // namespace corvane
