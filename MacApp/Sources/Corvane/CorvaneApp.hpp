#pragma once
// The application around the windows: the launch sequence, files handed over from outside, the
// clean-up of working folders left by earlier runs, and an orderly end on quit and at logout.

#include <QObject>
#include <QStringList>

#include "BrindleKit/AppLanguage.hpp"
#include "Corvane/WindowManager.hpp"

class QApplication;
class QSettings;
class QSocketNotifier;

namespace corvane {

// How long a quit waits for background work still running before the process ends without it.
inline constexpr int QUIT_WAIT_MS = 1500;

// Removes what earlier runs left in the user's private base of working folders: every
// "corvane-" entry but the folders a running process still locks and other users' entries,
// links removed as links. Nothing happens when there is no private base.
void removeLeftoverTemps();

// Every argument after the program's own, as an absolute path (relative to the working folder),
// in order; none are tested here.
QStringList argumentPaths(const QStringList& arguments);
// Loads the toolkit's own translations ("qtbase" from `folder`) for `language` in place of the
// ones loaded before; false when the language has none there (its dialogs then stay in English).
bool useQtTranslations(const brindlekit::AppLanguage& language, const QString& folder);
// Where the system keeps the toolkit's translations.
QString qtTranslationsFolder();

class CorvaneApp : public QObject {
    Q_OBJECT
  public:
    CorvaneApp(QSettings& settings, FileChooser chooser, WindowManager::EngineFactory engine,
               QObject* parent = nullptr);
    ~CorvaneApp() override;

    WindowManager& windows() { return windows_; }

    // Fonts, the dark look, the icon, the toolkit's translations, the clean-up, one empty window,
    // and the paths of `arguments` (after the program's own) into the open queue, which that
    // window claims on its first turn of the event loop.
    void launch(QApplication& app, const QStringList& arguments);
    // Paths handed over by a later launch; with none, the frontmost window comes forward.
    void openFromOutside(const QStringList& paths);
    // SIGTERM and SIGINT (logout, Ctrl+C) close every window through its close path and quit.
    void handleTerminationSignals();

  private:
    WindowManager windows_;
    QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace corvane
