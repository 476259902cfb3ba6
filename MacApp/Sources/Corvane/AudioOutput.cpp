#include "Corvane/AudioOutput.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBasicTimer>
#include <QMediaDevices>
#include <QThread>
#include <QTimerEvent>

#include "BrindleKit/Background.hpp"
#include "Corvane/StreamDevice.hpp"

namespace corvane {

namespace {

using brindlekit::PLAYBACK_CHANNELS;
using brindlekit::PLAYBACK_RATE;

// Sound held by the sound server: rides out a busy machine. A seek starts a new stream, so it is
// still heard at once.
constexpr qint64 BUFFER_US = 250000;
// How often the frame being heard is worked out; well within a frame of the player's clock.
constexpr int HEARD_MS = 10;

class NullOutput final : public AudioOutput {
  public:
    bool isNull() const override { return true; }
    void play() override {}
    void pause() override {}
    void flush() override {}
    int64_t heardFrame() const override { return -1; }
};

// Lives on the sink's thread and takes the sink and its device with it when it goes there.
class SinkHolder final : public QObject {
  public:
    ~SinkHolder() override {
        if (sink) sink->stop();
        delete sink;
        delete device;
    }

    bool running() const {
        return sink->state() == QAudio::ActiveState || sink->state() == QAudio::IdleState;
    }

    // A new stream to the sound server, pulling from the device. The sink keeps, as the size it
    // asks for next, the size the server granted the last stream, which a server that counts its
    // own latency in makes smaller every time: restarted often enough (a seek, a pause) the
    // buffer would fall below one period and the sink would never pull again. So the size is
    // asked for afresh on every start.
    void start() {
        device->newStream();
        sink->setBufferSize(bufferBytes);
        sink->start(device);
        if (!heardTimer.isActive()) heardTimer.start(HEARD_MS, this);
    }

    // A new stream, held until played: opening one asks the sound server and waits for its
    // answer, which would otherwise come between a press of Play and the sound.
    void prepare() {
        start();
        if (running()) sink->suspend();
    }

    QAudioSink* sink = nullptr;
    StreamDevice* device = nullptr;
    qsizetype bufferBytes = 0;

  protected:
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() == heardTimer.timerId()) device->updateHeard();
    }

  private:
    QBasicTimer heardTimer;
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
                sink_ = new QAudioSink(device, format);
                worker_->sink = sink_;
                worker_->device = device_;
                worker_->bufferBytes = format.bytesForDuration(BUFFER_US);
                device_->setSink(sink_);
            },
            Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(worker_, [holder = worker_] { holder->prepare(); });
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

    // The jobs below run on the sink's thread, in the order asked, and go with the holder (they
    // are its events): they may run after this output has gone, before the sink's thread ends.
    // A pause holds the stream with what it still has to play, so that playing on goes on from
    // exactly there at once; only a flush (a seek, a new plan) drops it, for a new stream that
    // is opened at once and held until played.
    void play() override {
        QMetaObject::invokeMethod(worker_, [holder = worker_] {
            if (holder->sink->state() == QAudio::SuspendedState)
                holder->sink->resume();
            else if (!holder->running())
                holder->start();
        });
    }

    void pause() override {
        QMetaObject::invokeMethod(worker_, [holder = worker_] {
            if (holder->running()) holder->sink->suspend();
        });
    }

    bool keepsPausedSound() const override { return true; }

    void flush() override {
        if (device_) device_->forgetHeard();
        QMetaObject::invokeMethod(worker_, [holder = worker_] {
            const bool running = holder->running();
            holder->sink->stop();
            if (running)
                holder->start();
            else
                holder->prepare();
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
