#pragma once
// The short sound that says a sync has finished. Prepared once, when the window starts: the
// sample is read then, and the sound lives on a thread of its own, where starting it (which waits
// for the sound server to open a stream) never holds up the GUI thread.

#include <QString>
#include <QThread>

class QSoundEffect;

namespace corvane {

class SyncSound {
  public:
    // Reads the sound at `path` (a WAV file) ahead of its first play.
    explicit SyncSound(const QString& path);
    ~SyncSound();
    SyncSound(const SyncSound&) = delete;
    SyncSound& operator=(const SyncSound&) = delete;

    // Starts the sound and returns at once; it is heard as soon as the sample is read.
    void play();

  private:
    QThread thread_;
    QSoundEffect* effect_ = nullptr;  // lives on thread_
};

}  // namespace corvane
