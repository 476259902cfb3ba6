#include "BrindleKit/PlaybackStream.hpp"

#include <algorithm>
#include <cstring>

namespace brindlekit {

PlaybackStream::PlaybackStream() : producer_([this] { produce(); }) {}

PlaybackStream::~PlaybackStream() {
    {
        std::lock_guard lock(ring_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    producer_.join();
}

void PlaybackStream::setMixer(std::shared_ptr<PlaybackMixer> mixer, int64_t frame) {
    {
        std::lock_guard lock(mixer_mutex_);
        mixer_ = std::move(mixer);
    }
    seek(frame);
}

std::shared_ptr<PlaybackMixer> PlaybackStream::mixer() const {
    std::lock_guard lock(mixer_mutex_);
    return mixer_;
}

void PlaybackStream::seek(int64_t frame) {
    {
        std::lock_guard lock(ring_mutex_);
        ++generation_;
        ring_.clear();
        next_frame_ = frame;
        produce_frame_ = frame;
    }
    wake_.notify_all();
}

int64_t PlaybackStream::pull(float* dst, int64_t frames) {
    int64_t real = 0;
    {
        std::lock_guard lock(ring_mutex_);
        real = std::min<int64_t>(frames, int64_t(ring_.size() / PLAYBACK_CHANNELS));
        const size_t n = size_t(real) * PLAYBACK_CHANNELS;
        std::memcpy(dst, ring_.data(), n * sizeof(float));
        ring_.erase(ring_.begin(), ring_.begin() + std::ptrdiff_t(n));
        next_frame_ += real;
        underrun_frames_ += frames - real;
    }
    std::fill(dst + real * PLAYBACK_CHANNELS, dst + frames * PLAYBACK_CHANNELS, 0.0f);
    wake_.notify_all();
    return real;
}

int64_t PlaybackStream::nextFrame() const {
    std::lock_guard lock(ring_mutex_);
    return next_frame_;
}

int64_t PlaybackStream::underrunFrames() const {
    std::lock_guard lock(ring_mutex_);
    return underrun_frames_;
}

void PlaybackStream::produce() {
    std::vector<float> chunk(size_t(CHUNK_FRAMES) * PLAYBACK_CHANNELS);
    while (true) {
        uint64_t generation = 0;
        int64_t frame = 0;
        {
            std::unique_lock lock(ring_mutex_);
            wake_.wait(lock, [&] {
                return stop_ || int64_t(ring_.size() / PLAYBACK_CHANNELS) < AHEAD_FRAMES;
            });
            if (stop_) return;
            generation = generation_;
            frame = produce_frame_;
        }
        // Mixing (and the decoding under it) happens outside both locks: the output never waits
        // for a decoder, nor does the GUI thread that asks for the mixer or swaps in a new one.
        // The mixer is read after the generation, and a new one is set before its seek, so a step
        // mixed from a replaced mixer is always dropped below.
        std::shared_ptr<PlaybackMixer> mixer = this->mixer();
        if (mixer)
            mixer->render(chunk.data(), CHUNK_FRAMES, frame);
        else
            std::fill(chunk.begin(), chunk.end(), 0.0f);
        mixer.reset();  // a replaced mixer closes its files here, off the GUI thread
        std::lock_guard lock(ring_mutex_);
        if (generation != generation_) continue;  // a seek came in meanwhile
        ring_.insert(ring_.end(), chunk.begin(), chunk.end());
        produce_frame_ += CHUNK_FRAMES;
    }
}

}  // namespace brindlekit
