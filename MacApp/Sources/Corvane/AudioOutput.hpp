#pragma once
// Where the timeline's sound goes: the default audio device through QAudioSink on a thread of
// its own, or nowhere when the machine has no device (a server, CI) — then the player keeps
// time by the wall clock and everything else works the same.

#include <cstdint>
#include <memory>

#include "BrindleKit/PlaybackStream.hpp"

namespace corvane {

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // True when nothing is heard and the player must keep time itself.
    virtual bool isNull() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Drops what the device still holds (after a seek, so the old sound is not heard).
    virtual void flush() = 0;
    // True when a pause keeps what was mixed ahead, so that playing on needs no seek: the
    // stream must then be left where it is while paused.
    virtual bool keepsPausedSound() const { return false; }
    // The timeline frame being heard now, or −1 when the output cannot tell.
    virtual int64_t heardFrame() const = 0;
};

// The default device when one exists and takes 48 kHz stereo (float or 16-bit), else a null
// output. Setting CORVANE_AUDIO=null in the environment forces the null output.
std::unique_ptr<AudioOutput> makeAudioOutput(brindlekit::PlaybackStream& stream);
std::unique_ptr<AudioOutput> makeNullOutput();

}  // namespace corvane
