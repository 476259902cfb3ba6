#include "Corvane/Mail.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace corvane {

MailLauncher systemMailLauncher() {
    MailLauncher launcher;
    launcher.start = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    launcher.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return launcher;
}

QUrl mailtoUrl(const QString& to, const QString& subject, const QString& body) {
    const QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(to, "@") +
                               "?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QStringList xdgEmailArguments(const QString& to, const QString& subject, const QString& body,
                              const QString& attachment) {
    return {QStringLiteral("--utf8"),
            QStringLiteral("--subject"),
            subject,
            QStringLiteral("--body"),
            body,
            QStringLiteral("--attach"),
            attachment,
            to};
}

bool composeMail(const QString& to, const QString& subject, const QString& body, const QString& attachment,
                 const MailLauncher& launcher) {
    // xdg-email reads a word that begins with "-" as an option; such an address goes by mailto.
    if (!to.startsWith(QLatin1Char('-')) &&
        launcher.start(QStringLiteral("xdg-email"), xdgEmailArguments(to, subject, body, attachment)))
        return true;
    const bool opened = launcher.openUrl(mailtoUrl(to, subject, body));
    // A mailto link carries no file: the zip is shown where it is, to be attached by hand.
    launcher.openUrl(QUrl::fromLocalFile(QFileInfo(attachment).absolutePath()));
    return opened;
}

}  // namespace corvane
