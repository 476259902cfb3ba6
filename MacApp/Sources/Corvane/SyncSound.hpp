#pragma once
// The short sound that says a sync has finished. Prepared once, when the window starts: the
// sample is read then, and the sound lives on a thread of its own, where starting it (which waits
// for the sound server to open a stream) and letting it go never hold up the GUI thread.

#include <QString>

class QSoundEffect;
class QThread;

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
    QThread* thread_ = nullptr;       // ends, and is joined on the work pool, after this goes
    QSoundEffect* effect_ = nullptr;  // lives on thread_
};

}  // namespace corvane
