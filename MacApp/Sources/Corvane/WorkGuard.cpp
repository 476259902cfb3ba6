/*
 * Puts a warning box between an action that would drop frame nudges and the action itself. Each
 * confirm function first tests whether anything is at stake; if so, it hands its wording and
 * `then` to ask(). `then` may thus run before the call returns or later from the event loop, so
 * whatever it captures must allow for both.
 */
#include "Corvane/WorkGuard.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/SyncDocument.hpp"

namespace corvane {

namespace {

// Shared by all three questions, so a quit asked for while the same window shows its close
// question is dropped, together with its `then`.
const QString QUESTION = QStringLiteral("workQuestion");

void ask(QWidget* parent, const QString& text, const QString& proceed, std::function<void()> then) {
    if (parent) {
        for (QMessageBox* open : parent->findChildren<QMessageBox*>(QUESTION))
            if (open->isVisible()) return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Corvane"), text, QMessageBox::NoButton, parent);
    box->setObjectName(QUESTION);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks the parent's window; without a parent the box has to block the whole
    // application.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton* go = box->addButton(proceed, QMessageBox::DestructiveRole);
    go->setObjectName(QStringLiteral("workQuestionProceed"));
    QPushButton* keep = box->addButton(brindlekit::tr("Cancelar"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("workQuestionCancel"));
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    // `go` belongs to the box, which is also the connection's context, so the pointer is valid
    // whenever this runs.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [go, then = std::move(then)](QAbstractButton* b) {
        if (b == go) then();
    });
    box->open();
}

}  // namespace

void confirmSync(QWidget* parent, const brindlekit::SyncDocument& doc, std::function<void()> then) {
    if (!doc.hasUnexportedNudges()) {
        then();
        return;
    }
    ask(parent, brindlekit::tr("Sincronizar de novo descarta os ajustes manuais de quadro."),
        brindlekit::tr("Sincronizar de novo"), std::move(then));
}

void syncAsking(QWidget* from, brindlekit::SyncDocument& doc) {
    // The answer may come after the document is gone; the guarded pointer is then null and nothing
    // is synced.
    QPointer<brindlekit::SyncDocument> target(&doc);
    confirmSync(from->window(), doc, [target] {
        if (target) target->sync();
    });
}

void confirmClose(QWidget* parent, const brindlekit::SyncDocument& doc, std::function<void()> then) {
    if (!doc.hasUnexportedNudges()) {
        then();
        return;
    }
    ask(parent,
        brindlekit::tr(
            "Os ajustes manuais de quadro ainda não foram exportados. Fechar a janela e perdê-los?"),
        brindlekit::tr("Fechar sem exportar"), std::move(then));
}

void confirmQuit(QWidget* parent, bool unexported, std::function<void()> then) {
    if (!unexported) {
        then();
        return;
    }
    ask(parent,
        brindlekit::tr("Há ajustes manuais de quadro que ainda não foram exportados. Sair e perdê-los?"),
        brindlekit::tr("Sair sem exportar"), std::move(then));
}

}  // namespace corvane
