#include "BrindleKit/PlaybackStream.hpp"

#include <algorithm>
#include <cstring>

#include "BrindleKit/Background.hpp"

namespace brindlekit {

PlaybackStream::PlaybackStream() : s_(std::make_shared<Shared>()), producer_([s = s_] { produce(s); }) {}

PlaybackStream::~PlaybackStream() {
    {
        std::lock_guard lock(s_->ring_mutex);
        s_->stop = true;
    }
    s_->wake.notify_all();
    // The window that closes does not wait for a step still decoding.
    joinInBackground(std::move(producer_));
}

std::shared_ptr<PlaybackMixer> PlaybackStream::Shared::currentMixer() const {
    std::lock_guard lock(mixer_mutex);
    return mixer;
}

void PlaybackStream::setMixer(std::shared_ptr<PlaybackMixer> mixer, int64_t frame) {
    {
        std::lock_guard lock(s_->mixer_mutex);
        s_->mixer = std::move(mixer);
    }
    seek(frame);
}

std::shared_ptr<PlaybackMixer> PlaybackStream::mixer() const {
    return s_->currentMixer();
}

void PlaybackStream::seek(int64_t frame) {
    {
        std::lock_guard lock(s_->ring_mutex);
        ++s_->generation;
        s_->ring.clear();
        s_->next_frame = frame;
        s_->produce_frame = frame;
    }
    s_->wake.notify_all();
}

int64_t PlaybackStream::pull(float* dst, int64_t frames) {
    int64_t real = 0;
    {
        std::lock_guard lock(s_->ring_mutex);
        real = std::min<int64_t>(frames, int64_t(s_->ring.size() / PLAYBACK_CHANNELS));
        const size_t n = size_t(real) * PLAYBACK_CHANNELS;
        std::copy_n(s_->ring.data(), n, dst);  // an empty ring has no data() to copy from
        s_->ring.erase(s_->ring.begin(), s_->ring.begin() + std::ptrdiff_t(n));
        s_->next_frame += real;
        s_->underrun_frames += frames - real;
    }
    std::fill(dst + real * PLAYBACK_CHANNELS, dst + frames * PLAYBACK_CHANNELS, 0.0f);
    s_->wake.notify_all();
    return real;
}

int64_t PlaybackStream::nextFrame() const {
    std::lock_guard lock(s_->ring_mutex);
    return s_->next_frame;
}

int64_t PlaybackStream::underrunFrames() const {
    std::lock_guard lock(s_->ring_mutex);
    return s_->underrun_frames;
}

void PlaybackStream::produce(const std::shared_ptr<Shared>& s) {
    std::vector<float> chunk(size_t(CHUNK_FRAMES) * PLAYBACK_CHANNELS);
    while (true) {
        uint64_t generation = 0;
        int64_t frame = 0;
        {
            std::unique_lock lock(s->ring_mutex);
            s->wake.wait(
                lock, [&] { return s->stop || int64_t(s->ring.size() / PLAYBACK_CHANNELS) < AHEAD_FRAMES; });
            if (s->stop) return;
            generation = s->generation;
            frame = s->produce_frame;
        }
        // Mixing (and the decoding under it) happens outside both locks: the output never waits
        // for a decoder, nor does the GUI thread that asks for the mixer or swaps in a new one.
        // The mixer is read after the generation, and a new one is set before its seek, so a step
        // mixed from a replaced mixer is always dropped below.
        std::shared_ptr<PlaybackMixer> mixer = s->currentMixer();
        if (mixer)
            mixer->render(chunk.data(), CHUNK_FRAMES, frame);
        else
            std::fill(chunk.begin(), chunk.end(), 0.0f);
        mixer.reset();  // a replaced mixer closes its files here, off the GUI thread
        std::lock_guard lock(s->ring_mutex);
        if (generation != s->generation) continue;  // a seek came in meanwhile
        s->ring.insert(s->ring.end(), chunk.begin(), chunk.end());
        s->produce_frame += CHUNK_FRAMES;
    }
}

}  // namespace brindlekit
