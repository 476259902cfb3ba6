#pragma once
// A message ready in the user's mail program, for sending a diagnostics zip: xdg-email with the
// file attached where it exists; else a mailto link (which cannot carry a file) and the file shown
// in its folder, so that the user can attach it by hand. Programs are started with argument
// lists, never through a shell, so no text of the message can change what runs.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace corvane {

struct MailLauncher {
    // Starts `program` with `arguments` detached; false when it could not start.
    std::function<bool(const QString& program, const QStringList& arguments)> start;
    // Opens a URL with the desktop's handler; false when none took it.
    std::function<bool(const QUrl& url)> openUrl;
};

// The desktop's own (QProcess and QDesktopServices).
MailLauncher systemMailLauncher();

// "mailto:<to>?subject=…&body=…" with both texts percent-encoded as UTF-8 (spaces, "+", "&",
// "=", "#" and line ends included), so that every mail program reads them back unchanged.
QUrl mailtoUrl(const QString& to, const QString& subject, const QString& body);

// The xdg-email arguments for the message.
QStringList xdgEmailArguments(const QString& to, const QString& subject, const QString& body,
                              const QString& attachment);

// Opens the message; true when a mail program or the mailto handler took it.
bool composeMail(const QString& to, const QString& subject, const QString& body, const QString& attachment,
                 const MailLauncher& launcher = systemMailLauncher());

}  // namespace corvane
