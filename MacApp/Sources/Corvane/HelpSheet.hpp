#pragma once
// The whole user guide: nine numbered steps from the export in Resolve to the import of the synced
// AAF. It scrolls only when it would be taller than the screen.

#include <array>

#include "Corvane/SheetParts.hpp"

class QScrollArea;

namespace corvane {

struct HelpStep {
    QString title;
    QString detail;
};

// The nine steps in the interface language, keys written as this platform names them.
std::array<HelpStep, 9> helpSteps();

class HelpSheet : public SheetDialog {
    Q_OBJECT
  public:
    explicit HelpSheet(QWidget* parent);

  protected:
    void build(QVBoxLayout& column) override;
    void showEvent(QShowEvent* event) override;
    int heightForContent() const override;

  private:
    // Makes the steps' area as tall as the steps at the width they are drawn at, within the
    // screen's room, and (with `sheetToo`) the sheet as tall as that.
    void fitSteps(bool sheetToo);

    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* footer_ = nullptr;
};

}  // namespace corvane
