#pragma once
// How an AAF reaches a window: the queue of files handed to the application from outside any
// window (the command line, the file manager, a second launch), the recent-files list, and the
// file dialogs the windows use.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QSettings;
class QWidget;

namespace corvane {

// The AAF paths waiting for a window, oldest first; one per application. Only the GUI thread
// touches it. A path leaves only through a successful claim; nothing is saved.
class OpenQueue : public QObject {
    Q_OBJECT
  public:
    explicit OpenQueue(QObject* parent = nullptr);

    const QStringList& pending() const { return pending_; }

    // Appends, in order, the paths whose suffix is "aaf" in any letter case; others are dropped.
    // A path already waiting is added again. Announces a change even when nothing passed.
    void add(const QStringList& paths);
    // Takes the first waiting copy of exactly `path` (byte-for-byte); false when none waits.
    bool claim(const QString& path);

  signals:
    void pendingChanged();

  private:
    QStringList pending_;
};

// Whether a file name has the AAF suffix ("x.AAF" yes; "x.aaf.zip", "x.aif" no).
bool isAAFPath(const QString& path);

// The recently opened AAFs under "recentAAFs": absolute paths, newest first, at most 10, each once
// (exact text; letter case counts). Written on every open; nothing reads it back.
namespace Recents {
inline constexpr int LIMIT = 10;
void add(QSettings& settings, const QString& path);
QStringList list(const QSettings& settings);
}  // namespace Recents

// The windows' file dialogs, replaceable so that tests never block in a modal dialog.
struct FileChooser {
    // One AAF file to open; none when cancelled or when the choice is not an AAF.
    std::function<std::optional<QString>(QWidget* parent)> openAAF;
    // A destination to save to, proposed at `proposed` (folder and name), always ending in
    // ".<suffix>" (added when the user typed another ending, before the dialog asks whether to
    // replace a file of that name); none when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& proposed, const QString& suffix)>
        save;
};

// The platform's dialogs (QFileDialog).
FileChooser systemFileChooser();

// `path` ending in ".<suffix>" in any letter case, else with it appended.
QString withSuffix(const QString& path, const QString& suffix);

}  // namespace corvane
