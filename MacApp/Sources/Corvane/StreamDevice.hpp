#pragma once
// The device QAudioSink pulls the timeline's sound from: the playback stream's mixed frames,
// converted to the device's sample format, and the frame being heard worked out from what the
// sound server has played.

#include <QAudioFormat>
#include <QIODevice>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "BrindleKit/PlaybackStream.hpp"

class QAudioSink;

namespace corvane {

// Lives and is read on the sink's thread; once detached it gives silence and no longer touches
// the stream, which may then go.
//
// It is open from the start and unbuffered: a buffered QIODevice reads ahead of what the sink
// asks for and keeps the rest for the next read, which a seek of the stream does not reach — a
// new stream would then begin with up to 40 ms of sound from where playback left off.
class StreamDevice final : public QIODevice {
  public:
    StreamDevice(brindlekit::PlaybackStream& stream, QAudioFormat::SampleFormat format);

    // Any thread: waits at most for one read under way (a copy out of the ring, never a decode).
    void detach();

    void setSink(QAudioSink* sink) { sink_ = sink; }
    int64_t heardFrame() const { return heard_.load(); }
    // Any thread: what is heard is unknown until the stream opened after this plays.
    void forgetHeard();
    // Sink's thread: a new stream starts; its first frame is the next one read.
    void newStream();
    // Sink's thread: works out what is heard now from how much of the stream the sound server
    // has played, which the sink follows between the server's reports by the clock. (Counting
    // what was handed over instead runs behind by what the server takes in at once, which on
    // a server that plays in large blocks is most of its buffer.)
    void updateHeard();
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

  protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    std::mutex streamLock_;
    brindlekit::PlaybackStream* stream_;  // under streamLock_; null once detached
    QAudioFormat::SampleFormat format_;
    QAudioSink* sink_ = nullptr;
    std::vector<float> scratch_;
    std::atomic<int64_t> heard_{-1};
    std::atomic<uint64_t> asked_{0};      // streams asked for by flushes
    uint64_t opened_ = 0;                 // sink's thread: the flush the current stream follows
    std::optional<int64_t> streamStart_;  // sink's thread: timeline frame of the stream's frame 0
};

}  // namespace corvane
