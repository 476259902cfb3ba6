#include "Corvane/AudioOutput.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include "BrindleKit/Background.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <vector>

namespace corvane {

namespace {

using brindlekit::PLAYBACK_CHANNELS;
using brindlekit::PLAYBACK_RATE;

class NullOutput final : public AudioOutput {
public:
    bool isNull() const override { return true; }
    void play() override {}
    void pause() override {}
    void flush() override {}
    int64_t heardFrame() const override { return -1; }
};

// Hands the stream's mixed frames to the sink, converted to the device's sample format. Lives
// and is read on the sink's thread; once detached it gives silence and no longer touches the
// stream, which may then go.
class StreamDevice final : public QIODevice {
public:
    StreamDevice(brindlekit::PlaybackStream& stream, QAudioFormat::SampleFormat format)
        : stream_(&stream), format_(format) {}

    // Any thread: waits at most for one read under way (a copy out of the ring, never a decode).
    void detach() {
        std::lock_guard<std::mutex> hold(streamLock_);
        stream_ = nullptr;
    }

    void setSink(QAudioSink* sink) { sink_ = sink; }
    int64_t heardFrame() const { return heard_.load(); }
    // Until the device reads again, it cannot tell what is heard.
    void forgetHeard() { heard_.store(-1); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        const int bytes_per_frame = PLAYBACK_CHANNELS * (format_ == QAudioFormat::Float ? 4 : 2);
        const int64_t frames = maxlen / bytes_per_frame;
        if (frames <= 0) return 0;
        std::lock_guard<std::mutex> hold(streamLock_);
        if (!stream_) {
            std::fill(data, data + frames * bytes_per_frame, 0);
            return frames * bytes_per_frame;
        }
        if (format_ == QAudioFormat::Float) {
            stream_->pull(reinterpret_cast<float*>(data), frames);
        } else {
            scratch_.resize(size_t(frames) * PLAYBACK_CHANNELS);
            stream_->pull(scratch_.data(), frames);
            auto* out = reinterpret_cast<qint16*>(data);
            for (size_t i = 0; i < scratch_.size(); ++i)
                out[i] = qint16(std::lround(std::clamp(scratch_[i], -1.0f, 1.0f) * 32767.0f));
        }
        if (sink_) {
            const int64_t queued = (sink_->bufferSize() - sink_->bytesFree()) / bytes_per_frame;
            heard_.store(std::max<int64_t>(0, stream_->nextFrame() - frames - std::max<int64_t>(queued, 0)));
        }
        return frames * bytes_per_frame;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::mutex streamLock_;
    brindlekit::PlaybackStream* stream_;  // under streamLock_; null once detached
    QAudioFormat::SampleFormat format_;
    QAudioSink* sink_ = nullptr;
    std::vector<float> scratch_;
    std::atomic<int64_t> heard_{-1};
};

// Lives on the sink's thread and takes the sink and its device with it when it goes there.
class SinkHolder final : public QObject {
public:
    ~SinkHolder() override {
        if (sink) sink->stop();
        delete sink;
        delete device;
    }
    QAudioSink* sink = nullptr;
    StreamDevice* device = nullptr;
};

// The sink and its device live on their own thread: Qt pulls from the device on the sink's
// thread, which must not be the GUI thread that is busy painting.
class SinkOutput final : public AudioOutput {
public:
    SinkOutput(brindlekit::PlaybackStream& stream, const QAudioDevice& device, const QAudioFormat& format)
        : thread_(new QThread) {
        thread_->setObjectName("corvane-audio");
        thread_->start();
        worker_ = new SinkHolder;
        worker_->moveToThread(thread_);
        QMetaObject::invokeMethod(
            worker_,
            [this, &stream, device, format] {
                device_ = new StreamDevice(stream, format.sampleFormat());
                device_->open(QIODevice::ReadOnly);
                sink_ = new QAudioSink(device, format);
                worker_->sink = sink_;
                worker_->device = device_;
                // About 250 ms in the device: rides out a busy machine; a seek restarts the sink, so it is
                // still heard at once.
                sink_->setBufferSize(format.bytesForDuration(250000));
                device_->setSink(sink_);
            },
            Qt::BlockingQueuedConnection);
    }

    // Stopping the sink waits for the sound server: the holder stops it and lets it and the device
    // go on their own thread, after what was asked of them before or as that thread ends, and the
    // thread is joined on the work pool. From here on the device no longer reads the stream, which
    // goes with the player.
    ~SinkOutput() override {
        device_->detach();
        worker_->deleteLater();
        thread_->quit();
        brindlekit::joinInBackground(thread_);
    }

    bool isNull() const override { return false; }

    // The jobs below hold the sink and the device, not this output: they may run after it has
    // gone, before the sink's thread lets them go.
    void play() override {
        QMetaObject::invokeMethod(worker_, [sink = sink_, device = device_] {
            if (sink->state() == QAudio::SuspendedState)
                sink->resume();
            else if (sink->state() != QAudio::ActiveState)
                sink->start(device);
        });
    }

    void pause() override {
        QMetaObject::invokeMethod(worker_, [sink = sink_] {
            if (sink->state() == QAudio::ActiveState || sink->state() == QAudio::IdleState) sink->suspend();
        });
    }

    void flush() override {
        if (device_) device_->forgetHeard();
        QMetaObject::invokeMethod(worker_, [sink = sink_, device = device_] {
            const bool running = sink->state() == QAudio::ActiveState || sink->state() == QAudio::IdleState;
            sink->stop();
            if (running) sink->start(device);
        });
    }

    int64_t heardFrame() const override { return device_ ? device_->heardFrame() : -1; }

private:
    QThread* thread_;  // ends, and is joined on the work pool, after this output goes
    SinkHolder* worker_ = nullptr;
    StreamDevice* device_ = nullptr;
    QAudioSink* sink_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> makeNullOutput() {
    return std::make_unique<NullOutput>();
}

std::unique_ptr<AudioOutput> makeAudioOutput(brindlekit::PlaybackStream& stream) {
    if (qEnvironmentVariable("CORVANE_AUDIO") == QLatin1String("null")) return makeNullOutput();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return makeNullOutput();
    QAudioFormat format;
    format.setSampleRate(PLAYBACK_RATE);
    format.setChannelCount(PLAYBACK_CHANNELS);
    format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
    for (auto sample : {QAudioFormat::Float, QAudioFormat::Int16}) {
        format.setSampleFormat(sample);
        if (device.isFormatSupported(format)) return std::make_unique<SinkOutput>(stream, device, format);
    }
    return makeNullOutput();
}

}  // namespace corvane
