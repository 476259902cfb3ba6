/*
 * Offers to mail a saved diagnostics zip and carries the mail out through three replaceable
 * actions. The send button hands the zip to the compose action, whose answer may come after the
 * sheet has closed; when it is negative, or there is no such action, a mailto link and the file
 * manager take over. The system's file manager is asked over D-Bus by a child process, and the
 * plain folder is opened when that fails.
 */
#include "Corvane/ShareDiagnosticsSheet.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/AppVersion.hpp"
#include "Corvane/Mail.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

QString diagnosticsSubject(const QString& zipPath) {
    // Only the last extension goes: "diag.old.zip" is named "diag.old".
    return brindlekit::tr(QStringLiteral("Diagnóstico do Corvane: %@"),
                          QFileInfo(zipPath).completeBaseName());
}

QString diagnosticsBody(const QString& app) {
    return QStringLiteral("Corvane ") + app + QStringLiteral("\n\n") +
           brindlekit::tr(QStringLiteral("O que aconteceu (opcional):")) + QLatin1Char('\n');
}

QUrl diagnosticsMailto(const QString& to, const QString& subject, const QString& body) {
    return mailtoUrl(to, subject, body);
}

void sendDiagnostics(const MailActions& actions, const QString& to, const QString& zipPath,
                     const QString& app) {
    const QString subject = diagnosticsSubject(zipPath);
    const QString body = diagnosticsBody(app);
    // Everything is captured by value, since compose may answer later, when the sheet that owns
    // `actions` may be gone. The link is built up front for the same reason.
    auto fallback = [openUrl = actions.openUrl, reveal = actions.reveal,
                     link = diagnosticsMailto(to, subject, body), zipPath] {
        // A mailto link cannot carry the zip, so the file is shown as well, even when the link is
        // invalid or no openUrl was given.
        if (link.isValid() && openUrl) openUrl(link);
        if (reveal) reveal(zipPath);
    };
    if (!actions.compose) {
        fallback();
        return;
    }
    actions.compose(to, subject, body, zipPath, [fallback](bool taken) {
        if (!taken) fallback();
    });
}

namespace {

void revealInFileManager(const QString& file) {
    const QString absolute = QFileInfo(file).absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (dbusSend.isEmpty()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The file as a URL with every reserved character escaped, so that a comma in its name cannot
    // split dbus-send's array.
    const QString uri =
        QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(absolute, "/"));
    // Owned by the application and not by the sheet, which closes right after sending; each way
    // the process can end deletes it through deleteLater.
    auto* process = new QProcess(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process,
                     [process, folder](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) QDesktopServices::openUrl(folder);
                         process->deleteLater();
                     });
    // A process that could not start never emits finished, so the fallback and the deletion happen
    // here for that case. Other errors, such as a crash, are left to the finished handler, or the
    // folder could open twice.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, folder](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         QDesktopServices::openUrl(folder);
                         process->deleteLater();
                     });
    // With --print-reply dbus-send waits for the answer and exits with an error when the call
    // fails, which is what the finished handler's exit code test relies on.
    process->start(dbusSend, {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                              QStringLiteral("--dest=org.freedesktop.FileManager1"),
                              QStringLiteral("/org/freedesktop/FileManager1"),
                              QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                              QStringLiteral("array:string:") + uri, QStringLiteral("string:")});
}

}  // namespace

MailActions systemMailActions() {
    return {composeWithXdgEmail, [](const QUrl& url) { QDesktopServices::openUrl(url); },
            revealInFileManager};
}

// The sheet is 440 wide with 24 of padding on each side, which leaves 392 for the wrapped texts.
// An empty `to` means the support address.
ShareDiagnosticsSheet::ShareDiagnosticsSheet(QString zipPath, QString app, QWidget* parent,
                                             MailActions actions, QString to)
    : SheetDialog(440, 24, 14, parent),
      zip_(std::move(zipPath)),
      app_(std::move(app)),
      actions_(std::move(actions)),
      to_(to.isEmpty() ? supportAddress() : std::move(to)) {
    setObjectName(QStringLiteral("shareSheet"));
    // Called here and not in the base constructor, where the virtual build would not yet reach
    // this class and to_ would not be set.
    rebuild();
}

// Runs again on every language change, after the old content was deleted, so texts are looked up
// afresh and no pointer to a member may be kept between runs.
void ShareDiagnosticsSheet::build(QVBoxLayout& column) {
    QWidget* parent = content();
    column.addWidget(sheet::iconTile(QStringLiteral("paperplane"), 22, 44, 10, parent));
    column.addWidget(
        sheet::text(brindlekit::tr("Faça parte de quem evolui o Corvane"), sheet::title3(), parent));
    column.addWidget(sheet::text(
        brindlekit::tr(
            "Cada diagnóstico que chega ensina o Corvane a sincronizar melhor, para você e para todo mundo "
            "que usa. Mande este para os nerds: o e-mail já sai pronto, com o arquivo anexado."),
        Theme::font(13), parent, sheet::secondary()));
    column.addWidget(sheet::text(brindlekit::tr("Vai só o AAF e as medições, nenhuma mídia."),
                                 Theme::font(11), parent, sheet::secondary()));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    QLabel* address = sheet::text(to_, Theme::font(11), parent, sheet::secondary(), false);
    address->setObjectName(QStringLiteral("supportAddress"));
    // Selectable, so that the address can be copied into a mail written by hand.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(address);
    row->addStretch(1);
    QPushButton* later = sheet::plainButton(brindlekit::tr("Agora não"), parent);
    later->setObjectName(QStringLiteral("shareLater"));
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(later);
    QPushButton* send = sheet::confirmButton(brindlekit::tr("Enviar por e-mail"), parent);
    send->setObjectName(QStringLiteral("shareSend"));
    // The sheet closes without waiting for the mail program's answer; sendDiagnostics has copied
    // what a later fallback needs.
    connect(send, &QPushButton::clicked, this, [this] {
        sendDiagnostics(actions_, to_, zip_, app_);
        accept();
    });
    row->addWidget(send);
    column.addLayout(row);
}

}  // namespace corvane
