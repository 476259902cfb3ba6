// The device the audio sink pulls from, read as QAudioSink reads it: a period at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BrindleKit/PlaybackMixer.hpp"
#include "BrindleKit/PlaybackStream.hpp"
#include "Corvane/StreamDevice.hpp"

namespace {

using brindlekit::PLAYBACK_CHANNELS;

// A source whose frame f holds f · 1e-6 on both channels: every frame names itself.
class FrameSource : public brindlekit::SampleSource {
  public:
    int64_t position() const override { return pos_; }
    void seek(int64_t frame) override { pos_ = frame; }
    void read(float* dst, int64_t frames) override {
        for (int64_t i = 0; i < frames; ++i, ++pos_) dst[2 * i] = dst[2 * i + 1] = float(pos_) * 1e-6f;
    }

  private:
    int64_t pos_ = 0;
};

// The timeline frame of the first sound `device` gives, read a sink's period at a time; what is
// read before it is silence for frames not mixed yet.
int64_t firstFrameHeard(corvane::StreamDevice& device) {
    constexpr qint64 PERIOD_FRAMES = 960;  // 20 ms, what QAudioSink asks for on PulseAudio
    std::vector<float> period(size_t(PERIOD_FRAMES) * PLAYBACK_CHANNELS);
    for (int tries = 0; tries < 400; ++tries) {
        const qint64 got =
            device.read(reinterpret_cast<char*>(period.data()), qint64(period.size() * sizeof(float)));
        for (qint64 i = 0; i < got / qint64(sizeof(float)); i += PLAYBACK_CHANNELS)
            if (period[size_t(i)] != 0.0f) return std::lround(double(period[size_t(i)]) / 1e-6);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// After a seek the device's next sound is the new place's first frame, however the reads before
// fell: nothing read ahead of the sink from the old place is handed on after it.
TEST(StreamDevice, AfterASeekTheFirstSoundIsTheNewPlace) {
    auto plan = std::make_shared<brindlekit::PlaybackPlan>();
    brindlekit::PlaybackTrack track;
    track.id = 1;
    track.file = "f";
    track.pieces = {{0, 0, 100 * brindlekit::PLAYBACK_RATE}};
    plan->table["f"] = 1;
    plan->tracks.push_back(track);
    std::vector<std::unique_ptr<brindlekit::SampleSource>> sources;
    sources.push_back(std::make_unique<FrameSource>());
    auto mixer = std::make_shared<brindlekit::PlaybackMixer>(plan, std::move(sources));
    mixer->setGains({{1, 1.0f}});

    brindlekit::PlaybackStream stream;
    corvane::StreamDevice device(stream, QAudioFormat::Float);
    ASSERT_TRUE(device.isOpen());
    stream.setMixer(mixer, 48000);
    EXPECT_EQ(firstFrameHeard(device), 48000);
    for (const int64_t to : {240000, 96000, 1}) {
        SCOPED_TRACE("seek to " + std::to_string(to));
        stream.seek(to);
        EXPECT_EQ(firstFrameHeard(device), to);
    }
}

}  // namespace
