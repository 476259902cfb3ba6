// A day shot to playback: the same song played back take after take, each take opened by its
// own spoken slate and a count-in, at its own level over its own room tone, with the room quiet
// between takes. Seeded and deterministic, like the rest of the synthetic shoot; mono float at
// the rate given, levels about ±1. May be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace shoot {

struct PlaybackTake {
    double start = 0;         // scene seconds at which the take begins (the slate)
    double seconds = 0;       // length of the take, seconds
    double song_at = 0;       // seconds into the take at which the song begins (after the count-in)
    double level_db = 0;      // playback level of the song against its usual level
    double room_db = -45;     // room tone during the take, against speech level
    double count_beat = 0.5;  // seconds between the count-in's clicks
    std::uint64_t seed = 1;   // the slate's words and the room tone
};

// The day's sound: `seconds` of scene holding every take of `takes`. Each plays the first
// `song_seconds` of one song (the same samples every take, from `song_seed`), cut off where the
// take ends. With `song_only`, the song alone, as the playback deck plays it.
std::vector<float> playback_day(const std::vector<PlaybackTake>& takes, double song_seconds, double seconds,
                                int rate, std::uint64_t song_seed, bool song_only = false);

}  // namespace shoot
