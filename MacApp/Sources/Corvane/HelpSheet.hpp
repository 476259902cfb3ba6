#pragma once
// The whole user guide: nine numbered steps from the export in Resolve to the import of the synced
// AAF. It scrolls only when it would be taller than the screen.

#include <array>

#include "Corvane/SheetParts.hpp"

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
};

}  // namespace corvane
