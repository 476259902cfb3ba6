#pragma once
// Mixing ahead of the audio output: a producer thread renders the timeline from the current
// mixer into a short ring buffer that the output pulls from on its own thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BrindleKit/PlaybackMixer.hpp"

namespace brindlekit {

class PlaybackStream {
  public:
    // How far ahead of what is heard the producer mixes: enough to ride out a slow decode after
    // a seek, short enough that a mute is heard at once.
    static constexpr int64_t AHEAD_FRAMES = PLAYBACK_RATE / 4;
    // Frames rendered per producer step.
    static constexpr int64_t CHUNK_FRAMES = 1024;

    PlaybackStream();
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // Swaps in a new mixer (or none: silence). What was mixed ahead from the old one is dropped
    // and mixing resumes at `frame`.
    void setMixer(std::shared_ptr<PlaybackMixer> mixer, int64_t frame);
    std::shared_ptr<PlaybackMixer> mixer() const;
    // Drops what was mixed ahead; the next frame heard is `frame`.
    void seek(int64_t frame);

    // Called by the output: copies up to `frames` mixed frames into `dst` (interleaved stereo)
    // and fills the rest with silence. Returns how many were real (not an underrun).
    int64_t pull(float* dst, int64_t frames);
    // The timeline frame the next pulled frame stands for.
    int64_t nextFrame() const;
    // Frames the output asked for that were not mixed in time (heard as silence) since the start.
    int64_t underrunFrames() const;

  private:
    // What the producer works on. The producer holds it too, so that the stream can go without
    // waiting for a step that is decoding from a slow disk: the thread ends after that step and
    // is joined on the work pool.
    struct Shared {
        mutable std::mutex mixer_mutex;
        std::shared_ptr<PlaybackMixer> mixer;

        mutable std::mutex ring_mutex;
        std::condition_variable wake;
        std::vector<float> ring;    // mixed frames not yet pulled, interleaved
        int64_t next_frame = 0;     // timeline frame of ring[0]
        int64_t produce_frame = 0;  // timeline frame the producer mixes next
        uint64_t generation = 0;    // bumped by every seek; a step mixed before it is dropped
        int64_t underrun_frames = 0;
        bool stop = false;

        std::shared_ptr<PlaybackMixer> currentMixer() const;
    };

    static void produce(const std::shared_ptr<Shared>& s);

    std::shared_ptr<Shared> s_;
    std::thread producer_;
};

}  // namespace brindlekit
