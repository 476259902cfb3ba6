// A file on a disk as slow as the test likes: a named pipe in place of a file, whose bytes arrive
// only when the test sends them. A copy from it waits, wherever it runs, until the test ends the
// file. And a check that the event loop keeps turning meanwhile.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QObject>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/qt_loop.hpp"

namespace testing_support {

class SlowFile {
  public:
    // Should the code under test wait for the file on the thread that runs the test, it would
    // never come back; after `valve` the file ends by itself, so such a test fails instead of
    // hanging.
    explicit SlowFile(std::filesystem::path path, std::chrono::seconds valve = std::chrono::seconds(20))
        : path_(std::move(path)) {
        std::filesystem::remove(path_);
        ::mkfifo(path_.c_str(), 0600);
        // Open both ways: it never waits, and the pipe has a writer from the start, so a reader
        // waits for bytes rather than seeing an empty file.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        valve_ = std::thread([this, valve] {
            std::unique_lock<std::mutex> hold(lock_);
            if (!wake_.wait_for(hold, valve, [this] { return fd_ < 0; })) endLocked();
        });
    }
    ~SlowFile() { finish({}); }
    SlowFile(const SlowFile&) = delete;
    SlowFile& operator=(const SlowFile&) = delete;

    // Sends `bytes` (a few kilobytes at most: the pipe holds them all).
    void send(const std::string& bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        if (fd_ < 0) return;
        [[maybe_unused]] const auto written = ::write(fd_, bytes.data(), bytes.size());
    }

    // Sends `bytes` and ends the file: a reader gets them, then the end.
    void finish(const std::string& bytes) {
        send(bytes);
        {
            std::lock_guard<std::mutex> hold(lock_);
            endLocked();
        }
        wake_.notify_all();
        if (valve_.joinable()) valve_.join();
    }

    // How many descriptors of this process have the pipe open, the test's own included.
    int openers() const {
        struct stat pipe {};
        if (::stat(path_.c_str(), &pipe) != 0) return 0;
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            struct stat seen {};
            if (::stat(entry.path().c_str(), &seen) == 0 && seen.st_dev == pipe.st_dev &&
                seen.st_ino == pipe.st_ino)
                ++count;
        }
        return count;
    }

  private:
    void endLocked() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::filesystem::path path_;
    std::mutex lock_;
    std::condition_variable wake_;
    int fd_ = -1;
    std::thread valve_;
};

// Turns the event loop until a timer of `period` has fired `ticks` times: true when it did. A
// thread that waited on a disk or a thread in between would hold the timer up for as long.
inline bool loopKeepsTurning(int ticks = 10,
                             std::chrono::milliseconds period = std::chrono::milliseconds(5)) {
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&fired] { ++fired; });
    timer.start(period);
    return spin_until([&] { return fired >= ticks; });
}

}  // namespace testing_support
