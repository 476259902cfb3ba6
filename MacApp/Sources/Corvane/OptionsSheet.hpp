#pragma once
// The sheet "Opções avançadas": the search range, the drift error allowed before a cut and the
// lowest confidence of the next sync, each stepped live into the document's options, and a button
// that brings the three back to their defaults.

#include <array>

#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/SheetParts.hpp"

class QLabel;
class QToolButton;

namespace corvane {

// One option row: its title (a key for brindlekit::tr), the field, its range, step, decimals and
// unit; the unit is translated when `translateUnit`.
struct OptionRow {
    const char* title;
    double brindlekit::SyncOptions::*field;
    double low;
    double high;
    double step;
    int digits;
    const char* unit;
    bool translateUnit;
};

// Search range, maximum error, minimum confidence, in the sheet's order.
const std::array<OptionRow, 3>& optionRows();

// `value` moved by `direction` whole steps (+1 or -1) and kept within the row's range. The result
// is always a whole number of steps (so 1.0 stepped down is exactly 0.95, never 0.9500000000000001),
// and a value off the grid is first put on it.
double steppedOption(double value, const OptionRow& row, int direction);
// Whether a step in `direction` would change `value`.
bool canStep(double value, const OptionRow& row, int direction);
// The value as the row shows it: "5 s", "1,00 quadro", "10".
QString optionValueText(double value, const OptionRow& row);
// The three numbers back at their defaults; the reference lane with its files (only when a lane is
// named) and the start mode stay.
brindlekit::SyncOptions restoredDefaults(const brindlekit::SyncOptions& current);

class OptionsSheet : public SheetDialog {
    Q_OBJECT
  public:
    OptionsSheet(brindlekit::SyncDocument& doc, QWidget* parent);

    // For tests: a row's value text and its two stepper buttons (0 search, 1 error, 2 confidence).
    QLabel* valueLabel(int row) const { return values_[row]; }
    QToolButton* stepButton(int row, int direction) const { return direction > 0 ? up_[row] : down_[row]; }

  protected:
    void build(QVBoxLayout& column) override;

  private:
    void refresh();
    void step(int row, int direction);

    brindlekit::SyncDocument& doc_;
    std::array<QLabel*, 3> values_{};
    std::array<QToolButton*, 3> up_{};
    std::array<QToolButton*, 3> down_{};
};

}  // namespace corvane
