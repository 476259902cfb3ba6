#pragma once
// Settings reach the disk off the GUI thread. QSettings writes its whole file through a save file
// that it flushes to the disk before the rename, which on a busy disk takes tens of milliseconds,
// and it does so on its own thread on the turn of the event loop after each change: a stall of the
// window every time the history, the recent files or the language is stored.
//
// The writer takes that turn over. Objects of one file in one process share their keys in memory
// (under a lock), and distinct objects may be used on different threads, so a worker that syncs
// an object of its own on the same file writes exactly what the application's object holds. After
// the worker, the application's object syncs once more on its own thread; with nothing left to
// write that only reads the file back, and it lets the object announce its next change again.
// A second round on the worker first takes whatever was stored while the first one wrote.

#include <QFutureWatcher>
#include <QObject>

class QSettings;

namespace corvane {

class SettingsWriter : public QObject {
  public:
    explicit SettingsWriter(QSettings& settings, QObject* parent = nullptr);
    // Waits for a write under way; what is still unwritten the settings object writes itself when
    // it goes.
    ~SettingsWriter() override;

    bool writing() const { return watcher_.isRunning(); }
    int writes() const { return writes_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void write();
    void written();

    QSettings& settings_;
    QFutureWatcher<void> watcher_;
    bool again_ = false;      // a change came while the worker wrote
    bool confirmed_ = false;  // the second round after a change is under way
    int writes_ = 0;
};

}  // namespace corvane
