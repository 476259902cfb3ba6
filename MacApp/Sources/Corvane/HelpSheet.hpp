#pragma once
// The whole user guide: nine numbered steps from the export in Resolve to the import of the synced
// AAF. On a window too short for the steps at the sheet's width the sheet grows wider, as far as
// the window allows; only where that is not enough do the steps scroll.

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
    // The sheet's width where its window is tall enough for the steps at it.
    static constexpr int WIDTH = 520;
    // Where the window is too short, the sheet tries widths this much apart, keeping this much
    // of the window beside it on either side.
    static constexpr int WIDEN_STEP = 20;
    static constexpr int WINDOW_MARGIN = 40;

    explicit HelpSheet(QWidget* parent);

  protected:
    void build(QVBoxLayout& column) override;
    void showEvent(QShowEvent* event) override;
    int heightForContent() const override;
    void refit() override { fitSteps(true); }

  private:
    // Makes the steps' area as tall as the steps at the width they are drawn at, within the
    // sheet's room, and (with `sheetToo`) the sheet as tall as that.
    void fitSteps(bool sheetToo);
    int stepsRoom() const;

    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* footer_ = nullptr;
};

}  // namespace corvane
