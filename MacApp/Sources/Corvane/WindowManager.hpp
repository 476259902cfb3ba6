#pragma once
// The application's windows: one document window per AAF (or none), the shared open queue, the
// menu commands, and the objects every window uses. Opening a window for an AAF that a window
// already holds brings that window forward instead.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BrindleKit/EngineClient.hpp"
#include "Corvane/AppCommands.hpp"
#include "Corvane/AudioCache.hpp"
#include "Corvane/OpenQueue.hpp"
#include "Corvane/SettingsWriter.hpp"
#include "Corvane/WindowHost.hpp"

class QSettings;
class QWidget;

namespace corvane {

class MainWindow;

class WindowManager : public QObject, public WindowHost {
    Q_OBJECT
  public:
    using EngineFactory = std::function<std::unique_ptr<brindlekit::EngineClient>()>;
    // Shows a message with one OK button (the cache clearing's answer).
    using MessageBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    WindowManager(QSettings& settings, FileChooser chooser, EngineFactory engine, QObject* parent = nullptr);
    ~WindowManager() override;

    QSettings& settings() const override { return settings_; }
    OpenQueue& queue() override { return queue_; }
    AppCommands& commands() override { return commands_; }
    const FileChooser& chooser() const override { return chooser_; }
    std::unique_ptr<brindlekit::EngineClient> makeEngine() const override { return engine_(); }
    void setMessageBox(MessageBox box) { messageBox_ = std::move(box); }
    CacheClearer& cacheClearer() override { return cacheClearer_; }
    QString documentName(const QString& path) const override;

    // The window of `path`: the one whose document holds it (or, while it holds none yet, that
    // was opened for it), brought forward; else a new window opened for it. With none, a new
    // empty window.
    MainWindow* openWindow(const std::optional<QString>& path);
    void openDocumentWindow(const std::optional<QString>& path) override { openWindow(path); }
    // The open windows, oldest first.
    std::vector<MainWindow*> windows() const;
    MainWindow* windowFor(const QString& path) const;

    // "Abrir AAF…": an AAF chosen in the dialog gets its window.
    void chooseAndOpen(QWidget* parent) override;
    // "Limpar cache de áudio…": refused while any window's engine runs, since the engine reads
    // and writes the cache; else clears it in the background and says what was freed once it is
    // all gone. Does nothing while an earlier clearing is under way (its menu item is off then).
    void clearAudioCache(QWidget* parent) override;
    // Closes every window through its own close path (engines stopped, working folders removed),
    // without asking.
    void closeAll() override;
    // The quit command: once the user has let go of nudges that no export holds (asked only
    // when some window has them, on `parent`), closes every window and runs `then`.
    void closeAllAsking(QWidget* parent, std::function<void()> then) override;

  signals:
    void windowOpened(corvane::MainWindow* window);

  private:
    void queueChanged();
    // Names every window anew: a window's AAF may share its name with another's just opened, or
    // no longer once that one is gone.
    void retitle();

    QSettings& settings_;
    SettingsWriter settingsWriter_{settings_};  // stores settings off the GUI thread
    FileChooser chooser_;
    EngineFactory engine_;
    MessageBox messageBox_;
    OpenQueue queue_;
    AppCommands commands_;
    CacheClearer cacheClearer_;
    std::vector<QPointer<MainWindow>> windows_;
};

}  // namespace corvane
