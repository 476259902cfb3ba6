#pragma once
// A message ready in the user's mail program, for sending a diagnostics zip: xdg-email with the
// file attached where it exists; else a mailto link (which cannot carry a file) and the file shown
// in its folder, so that the user can attach it by hand. Programs are started with argument
// lists, never through a shell, so no text of the message can change what runs. A file to read
// (the licences) is handed to its default program the same way, with the same answer.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace corvane {

// "mailto:<to>?subject=…&body=…" with both texts percent-encoded as UTF-8 (spaces, "+", "&",
// "=", "#" and line ends included), so that every mail program reads them back unchanged.
QUrl mailtoUrl(const QString& to, const QString& subject, const QString& body);

// The xdg-email arguments for the message.
QStringList xdgEmailArguments(const QString& to, const QString& subject, const QString& body,
                              const QString& attachment);

// Hands the message with `attachment` to the user's mail program through xdg-email (found on
// PATH). `taken` is called once, on this thread, later or at once: true only when xdg-email
// exited with status 0, which it does once a mail program holds the message; false when there is
// no xdg-email, it could not start, it failed (no mail program, or none that takes an attachment)
// or it crashed. xdg-email keeps some mail programs in the foreground: the answer then comes when
// that program ends, and until then nothing else is done. An address that begins with "-" would
// be read as an option: it is never passed (false at once).
void composeWithXdgEmail(const QString& to, const QString& subject, const QString& body,
                         const QString& attachment, std::function<void(bool taken)> taken);

// Opens `file` in the user's default program for it through xdg-open (found on PATH). `opened`
// is called once, on this thread, later or at once: true only when xdg-open exited with status 0;
// false when there is no xdg-open, it could not start, it failed (no program for the file) or it
// crashed. (QDesktopServices answers true as soon as xdg-open starts, whatever it then finds.)
void openWithXdgOpen(const QString& file, std::function<void(bool opened)> opened);

}  // namespace corvane
