/*
 * Lays out the waiting sheet and shuts the usual ways of dismissing a dialog. The button and
 * Escape both run the cancel callback, which is only a request: nothing here closes the sheet
 * afterwards, so its owner has to take it down.
 */
#include "Corvane/CheckingSheet.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

CheckingSheet::CheckingSheet(std::function<void()> cancel, QWidget* parent)
    : SheetDialog(420, 24, 14, parent), cancel_(std::move(cancel)) {
    setObjectName(QStringLiteral("checkingSheet"));
    // Called from this constructor because a virtual call made during the base's constructor could
    // not reach this class's build().
    rebuild();
}

void CheckingSheet::build(QVBoxLayout& column) {
    QWidget* parent = content();
    column.addWidget(sheet::text(brindlekit::tr("Conferindo o sync"), sheet::title3(), parent));
    column.addWidget(
        sheet::text(brindlekit::tr("O Corvane mede de novo cada clipe, trecho a trecho, e compara com o "
                                   "original. Em shows longos isso leva alguns minutos."),
                    Theme::font(12), parent, sheet::secondary()));
    auto* progress = new QProgressBar(parent);
    // An empty range, 0 to 0, turns the bar into a busy indicator with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    column.addWidget(progress);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* cancel = sheet::plainButton(brindlekit::tr("Cancelar"), parent);
    cancel->setObjectName(QStringLiteral("checkingCancel"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, hence the test.
        if (cancel_) cancel_();
    });
    row->addWidget(cancel);
    column.addLayout(row);
}

void CheckingSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // A held Escape asks only once; its repeats are still accepted so that they do not reach
        // the base class.
        if (!event->isAutoRepeat() && cancel_) cancel_();
        event->accept();
        return;
    }
    // Return has no default button to press here; nothing else closes the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    SheetDialog::keyPressEvent(event);
}

void CheckingSheet::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the widget open.
    event->ignore();
}

}  // namespace corvane
