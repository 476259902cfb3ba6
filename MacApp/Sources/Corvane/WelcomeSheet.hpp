#pragma once
// The welcome of a new user: the wordmark with a language picker, what the program does, the three
// steps of its use and where the full help is. The picker changes the language of every window.

#include <array>

#include "Corvane/SheetParts.hpp"

class QComboBox;

namespace corvane {

struct WelcomeStep {
    QString symbol;
    QString title;
    QString detail;
};

// The three steps in the interface language: Resolve export, drop, sync and export.
std::array<WelcomeStep, 3> welcomeSteps();

class WelcomeSheet : public SheetDialog {
    Q_OBJECT
  public:
    explicit WelcomeSheet(QWidget* parent);

    QComboBox* languagePicker() const { return picker_; }

  protected:
    void build(QVBoxLayout& column) override;

  private:
    QComboBox* picker_ = nullptr;
};

}  // namespace corvane
