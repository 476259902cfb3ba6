/*
 * Feeds the sink from the playback stream and works out which timeline frame is being heard. Reads
 * fix where the stream starts on the timeline, and updateHeard adds what the sink has played. A
 * flush raises a counter that newStream copies; while the two differ, updateHeard leaves the
 * position alone.
 */
#include "Corvane/StreamDevice.hpp"

#include <QAudioSink>
#include <algorithm>
#include <cmath>

namespace corvane {

using brindlekit::PLAYBACK_CHANNELS;
using brindlekit::PLAYBACK_RATE;

StreamDevice::StreamDevice(brindlekit::PlaybackStream& stream, QAudioFormat::SampleFormat format)
    : stream_(&stream), format_(format) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void StreamDevice::detach() {
    // Reads hold the same lock throughout, so none is using the stream once this returns.
    std::lock_guard<std::mutex> hold(streamLock_);
    stream_ = nullptr;
}

void StreamDevice::forgetHeard() {
    ++asked_;
    heard_.store(-1);
}

void StreamDevice::newStream() {
    opened_ = asked_.load();
    streamStart_.reset();
}

void StreamDevice::updateHeard() {
    if (!sink_ || !streamStart_ || opened_ != asked_.load()) return;
    const auto state = sink_->state();
    if (state == QAudio::StoppedState) return;
    const int64_t played = sink_->processedUSecs() * PLAYBACK_RATE / 1000000;
    heard_.store(std::max<int64_t>(0, *streamStart_ + played));
}

qint64 StreamDevice::readData(char* data, qint64 maxlen) {
    const int bytes_per_frame = PLAYBACK_CHANNELS * (format_ == QAudioFormat::Float ? 4 : 2);
    const int64_t frames = maxlen / bytes_per_frame;
    if (frames <= 0) return 0;
    std::lock_guard<std::mutex> hold(streamLock_);
    if (!stream_) {
        std::fill(data, data + frames * bytes_per_frame, 0);
        return frames * bytes_per_frame;
    }
    // The full count is returned even when fewer frames were real, so the start moves back by the
    // shortfall. With start 1000 and 400 real of 480, it becomes 920, and 480 played give 1400.
    int64_t real = 0;
    if (format_ == QAudioFormat::Float) {
        real = stream_->pull(reinterpret_cast<float*>(data), frames);
    } else {
        scratch_.resize(size_t(frames) * PLAYBACK_CHANNELS);
        real = stream_->pull(scratch_.data(), frames);
        auto* out = reinterpret_cast<qint16*>(data);
        for (size_t i = 0; i < scratch_.size(); ++i)
            out[i] = qint16(std::lround(std::clamp(scratch_[i], -1.0f, 1.0f) * 32767.0f));
    }
    // The stream's frames are timeline frames from its start on, but for the silence given
    // for frames not mixed in time, which the timeline does not count.
    if (!streamStart_) streamStart_ = stream_->nextFrame() - real;
    *streamStart_ -= frames - real;
    return frames * bytes_per_frame;
}

}  // namespace corvane
