#pragma once
// The sheet after a diagnostics zip was saved: it asks the user to mail it to the support address
// and, on "Enviar por e-mail", prepares the mail with the zip attached in the user's mail program.
// Without one, it opens a mailto link with the same subject and body and shows the zip in the file
// manager so that the user can attach it by hand.

#include <QUrl>
#include <functional>

#include "Corvane/SheetParts.hpp"

namespace corvane {

// The three ways the sheet reaches outside the application, replaceable in tests.
struct MailActions {
    // Prepares a mail with the file attached in the user's mail program and answers, once (at
    // once or later), whether a mail program really took it.
    std::function<void(const QString& to, const QString& subject, const QString& body, const QString& file,
                       std::function<void(bool taken)> answer)>
        compose;
    // Opens a link in the user's default application for it.
    std::function<void(const QUrl& url)> openUrl;
    // Shows the file selected in the file manager (its folder when that cannot be done).
    std::function<void(const QString& file)> reveal;
};

// The platform's: xdg-email, the desktop's URL handler, the file manager over D-Bus.
MailActions systemMailActions();

// "Diagnóstico do Corvane: %@" with the zip's name without its last extension.
QString diagnosticsSubject(const QString& zipPath);
// "Corvane <app>", a blank line, "O que aconteceu (opcional):" and a line feed.
QString diagnosticsBody(const QString& app);
// mailto:<to>?subject=…&body=… with every value percent-encoded ('+' and spaces included).
QUrl diagnosticsMailto(const QString& to, const QString& subject, const QString& body);
// What "Enviar por e-mail" does: the mail program when it takes the zip, else (once it has said
// it did not) the link and the file manager.
void sendDiagnostics(const MailActions& actions, const QString& to, const QString& zipPath,
                     const QString& app);

class ShareDiagnosticsSheet : public SheetDialog {
    Q_OBJECT
  public:
    ShareDiagnosticsSheet(QString zipPath, QString app, QWidget* parent,
                          MailActions actions = systemMailActions(), QString to = QString());

  protected:
    void build(QVBoxLayout& column) override;

  private:
    QString zip_;
    QString app_;
    MailActions actions_;
    QString to_;
};

}  // namespace corvane
