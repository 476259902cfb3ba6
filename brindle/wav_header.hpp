// What the header of a WAV file says, read from its chunk headers without reading its sound: the
// sound's rate and layout, where its data lies and how long the header says it is, and whether
// the header can be believed at all. FFmpeg trusts a chunk's stated length when it reads the
// chunk into memory (a `bext` chunk's coding history, a `LIST` of tags), so a header that states
// more than the file holds is looked at first, before FFmpeg sees the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindle::wav_header {

// Samples a second above any rate a sound file is recorded at (768 kHz is the highest that
// converters offer): a header that states more is damaged, and a resampler built for it would
// take seconds and gigabytes for nothing.
inline constexpr int64_t MAX_SAMPLE_RATE = 768000;
// Samples a second below any rate a recorder or camera writes (telephone sound is 8 kHz, the
// oldest computer formats 4-5.5 kHz): a header that states fewer is damaged, and a few kilobytes
// of it would be read as hours of sound.
inline constexpr int64_t MIN_SAMPLE_RATE = 2000;

// Why a sound stream at `rate` samples a second is not believed, "" when it is (and when `rate`
// is 0, a rate not yet known).
std::string rate_refusal(int64_t rate);

// The largest length a RIFF chunk's 32-bit field can state.
inline constexpr uint64_t LARGEST_STATED = 0xFFFFFFFF;

// A WAV file's sound as its header states it.
struct Header {
    int64_t sample_rate = 0;
    int channels = 0;
    int block_align = 0;   // bytes of one sample of every channel
    uint64_t data_at = 0;  // where the sound starts in the file
    // The data chunk's length in bytes as the header states it (an RF64 file's from its ds64
    // chunk); nothing when the header leaves it unsaid. A recorder writes 0 or 0xFFFFFFFF until
    // it closes the file; either way the sound is read to the file's end.
    std::optional<uint64_t> data_stated;
    // The length was left at 0xFFFFFFFF, the largest the field holds: a recorder's placeholder,
    // or the length of sound past what the field can say.
    bool stated_largest = false;
    uint64_t data_held = 0;  // bytes of sound the file holds

    // The file holds less sound than its header says, or its header never said: what a recorder
    // leaves when its power fails mid-take. The sound it holds is good. (A file of at least
    // 0xFFFFFFFF bytes of sound under that largest length is whole.)
    bool cut_short() const {
        if (data_stated) return *data_stated > data_held;
        return !stated_largest || data_held < LARGEST_STATED;
    }
    // Seconds of sound the file holds; 0 when the header gives no sample layout.
    double held_seconds() const;
    // Seconds of sound the header states; nothing when it leaves that unsaid.
    std::optional<double> stated_seconds() const;
};

struct Reading {
    // Nothing when the file is no RIFF (or RF64, BW64) WAVE file, when its header lacks its format
    // or data chunk, or when it is refused.
    std::optional<Header> header;
    // Why the header cannot be believed, "" when it can (or the file is no WAV file): a chunk
    // other than the sound's claims more bytes than the file holds, or a sample rate no sound
    // file has. Such a file is never given to FFmpeg.
    std::string refused;
};

// Reads the header of the file open on `fd` (a regular file; its offset is not used).
Reading read(int fd);

}  // namespace brindle::wav_header
