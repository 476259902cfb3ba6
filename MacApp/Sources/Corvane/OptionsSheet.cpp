/*
 * Moves three numeric sync options along fixed grids and shows them in a dialog that works
 * directly on the document. A table describes the rows, and free functions do the arithmetic and
 * text from it. A click writes a changed copy of the options to the document and leaves the labels
 * alone. The document's changed signal then runs refresh, which reads everything back, so changes
 * made elsewhere show up the same way.
 */
#include "Corvane/OptionsSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/NumberText.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

using brindlekit::SyncOptions;

// A row's position here is also its index in values_, up_ and down_, and build and refresh both
// count to 3, so a new row needs all of these changed together.
const std::array<OptionRow, 3>& optionRows() {
    static const std::array<OptionRow, 3> rows{{
        {"Faixa de busca", &SyncOptions::search, 1, 30, 1, 0, "s", false},
        {"Erro máximo antes de cortar", &SyncOptions::maxError, 0.05, 1.0, 0.05, 2, "quadro", true},
        {"Confiança mínima", &SyncOptions::minConfidence, 5, 30, 1, 0, "", false},
    }};
    return rows;
}

namespace {

// A value as a whole number of steps. Steps below 1 divide by their inverse (0.05 → 20), which
// gives the nearest double to n/20, the same one the literal 0.95 is.
double onGrid(double steps, double step) {
    // Whole steps multiply exactly. For a fractional step, 19 steps of 0.05 become 19 / 20 = 0.95;
    // the rounding removes any error in 1 / 0.05. This holds only for steps that are one over a
    // whole number.
    if (step >= 1) return steps * step;
    return steps / std::round(1.0 / step);
}

}  // namespace

double steppedOption(double value, const OptionRow& row, int direction) {
    // A NaN or infinity would spoil the rounding below, so counting starts from the row's low end.
    if (!std::isfinite(value)) value = row.low;
    // Rounding comes before the move: 0.97 on the 0.05 grid is 19.4 steps, becomes 19, and goes to
    // 0.9 downwards or 1.0 upwards.
    const double steps = std::round(value / row.step) + direction;
    const double low = std::round(row.low / row.step);
    const double high = std::round(row.high / row.step);
    // The limits are compared as step counts, 1 to 20 for the error row, so the clamped result is
    // on the grid too.
    return onGrid(std::clamp(steps, low, high), row.step);
}

// Exact comparison works because both sides come from the same grid: 1.0 stepped up is clamped to
// 20 / 20 and equals itself. A value outside the range can step both ways, since either brings it
// back inside.
bool canStep(double value, const OptionRow& row, int direction) {
    return steppedOption(value, row, direction) != value;
}

QString optionValueText(double value, const OptionRow& row) {
    QString text = brindlekit::pt(value, row.digits);
    const QString unit = QString::fromUtf8(row.unit);
    if (!unit.isEmpty()) text += QLatin1Char(' ') + (row.translateUnit ? brindlekit::tr(unit) : unit);
    return text;
}

// Starts from a fresh SyncOptions, so a field not copied here returns to its default. A new field
// that this sheet does not show has to be copied explicitly to survive the button.
SyncOptions restoredDefaults(const SyncOptions& current) {
    SyncOptions restored;
    restored.ignorePositions = current.ignorePositions;
    if (current.referenceLane) {
        restored.referenceLane = current.referenceLane;
        restored.references = current.references;
    }
    return restored;
}

OptionsSheet::OptionsSheet(brindlekit::SyncDocument& doc, QWidget* parent)
    : SheetDialog(420, 24, 16, parent), doc_(doc) {
    setObjectName(QStringLiteral("optionsSheet"));
    rebuild();
    connect(&doc_, &brindlekit::SyncDocument::changed, this, &OptionsSheet::refresh);
}

void OptionsSheet::build(QVBoxLayout& column) {
    QWidget* parent = content();
    column.addWidget(sheet::text(brindlekit::tr("Opções avançadas"), sheet::title3(QFont::Medium), parent));
    for (int i = 0; i < 3; ++i) {
        const OptionRow& row = optionRows()[static_cast<std::size_t>(i)];
        auto* line = new QHBoxLayout;
        line->addWidget(sheet::text(brindlekit::tr(QString::fromUtf8(row.title)), Theme::font(13), parent,
                                    Qt::white, false));
        line->addStretch(1);
        values_[i] = sheet::text(QString(), Theme::font(13), parent, sheet::secondary(), false);
        values_[i]->setObjectName(QStringLiteral("optionValue"));
        line->addWidget(values_[i]);
        // The stepper: one step up above one step down, joined into one control.
        up_[i] = new StepperButton(+1, parent);
        down_[i] = new StepperButton(-1, parent);
        // The row index is captured by value because the loop variable is gone by the time of a
        // click.
        connect(down_[i], &QToolButton::clicked, this, [this, i] { step(i, -1); });
        connect(up_[i], &QToolButton::clicked, this, [this, i] { step(i, +1); });
        auto* stepper = new QVBoxLayout;
        stepper->setSpacing(0);
        stepper->addWidget(up_[i]);
        stepper->addWidget(down_[i]);
        line->addLayout(stepper);
        column.addLayout(line);
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* restore = sheet::plainButton(brindlekit::tr("Restaurar padrões"), parent);
    restore->setObjectName(QStringLiteral("restoreDefaults"));
    connect(restore, &QPushButton::clicked, this,
            [this] { doc_.setOptions(restoredDefaults(doc_.options())); });
    buttons->addWidget(restore);
    buttons->addStretch(1);
    QPushButton* ok = sheet::confirmButton(QStringLiteral("OK"), parent);
    ok->setObjectName(QStringLiteral("optionsOK"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    column.addLayout(buttons);
    // The value labels were created empty; this fills them and sets the enabled state of the
    // steppers.
    refresh();
}

void OptionsSheet::refresh() {
    // The label pointers are null until build has run, and there is nothing to fill before that.
    if (!values_[0]) return;
    const SyncOptions& options = doc_.options();
    for (std::size_t i = 0; i < 3; ++i) {
        const OptionRow& row = optionRows()[i];
        const double value = options.*row.field;
        values_[i]->setText(optionValueText(value, row));
        up_[i]->setEnabled(canStep(value, row, +1));
        down_[i]->setEnabled(canStep(value, row, -1));
    }
}

// Works from the document's current value, not the displayed text, which is rounded to the row's
// digits. The whole set of options is copied and handed back, so the other fields keep their
// values.
void OptionsSheet::step(int index, int direction) {
    const OptionRow& row = optionRows()[static_cast<std::size_t>(index)];
    SyncOptions options = doc_.options();
    options.*row.field = steppedOption(options.*row.field, row, direction);
    doc_.setOptions(options);
}

}  // namespace corvane
