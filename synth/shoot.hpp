// A synthetic shoot with known truth: one scene, heard by several devices through their own
// microphones and clocks. Seeded and deterministic: the same seed gives the same samples, bit for
// bit, so tests, benchmarks and the demo's shoot can rely on them.
//
// Time convention (the same as the alignment core's): a device whose clip has `offset` and
// `drift` records at clip time t what the scene sounded at scene time offset + t·(1 + drift).
// Sounds are mono float at the sample rate (Hz) given with them; levels are linear, about ±1.
// Every function may be called from any thread; none keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace shoot {

// The one source of randomness of a shoot: every draw follows from the seed.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
    double normal() { return normal_(engine_); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    bool chance(double p) { return uniform(0, 1) < p; }

  private:
    std::mt19937_64 engine_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

struct SceneOptions {
    double speech = 0.6;       // share of phrases that are speech (rest: music, claps)
    double max_silence = 4.0;  // longest pause between phrases, seconds
    double room_db = -45.0;    // room tone against speech level
    // A passage [loop_from, loop_from + loop_length) repeated exactly at loop_to (when length > 0);
    // seconds.
    double loop_from = 0, loop_to = 0, loop_length = 0;
};

// The scene as a perfect microphone at its centre would hear it: phrases of speech, music, and
// claps, with pauses of room tone in between.
std::vector<float> scene(double seconds, int rate, std::uint64_t seed, const SceneOptions& options = {});

// Background music as a band plays it: a drum kit (kick, snare, hi-hat at varying strength),
// chords of changing roots and voicings, a bass line and a melody that never quite repeats, all
// without pauses. Deterministic from `seed`, so that a recording made elsewhere at the same time
// can carry the very same music. Scaled to an RMS of 1.
std::vector<float> music_bed(double seconds, int rate, std::uint64_t seed);

// A song made of one bar played over and over, as a loop-based song is: `seconds` of a bar of
// `bar_s` seconds of music_bed, repeated sample for sample. Scaled to an RMS of 1.
std::vector<float> looped_song(double seconds, double bar_s, int rate, std::uint64_t seed);

// A scene that opens with a spoken slate of `slate_s` seconds and after a short pause plays a
// looped_song with bars of `bar_s` seconds up to `song_to`, then room tone alone to `seconds`.
// The song is about as loud as the slate.
std::vector<float> slate_and_song(double seconds, double slate_s, double song_to, double bar_s, int rate,
                                  std::uint64_t seed);

// A bed that repeats exactly, period after period, sample for sample: what a click track, a loop
// or a clock in the room plays under the action.
enum class Bed {
    click_120,  // a click on each beat at 120 bpm, the first of each bar of four higher: 2.0-s bars
    click_100,  // the same at 100 bpm: 2.4-s bars
    drums,      // one bar of kick, snare and hi-hat at 120 bpm, played again and again: 2.0 s
    clock,      // a clock's tick and tock, one a second: 2.0 s
    loop_4,     // 4 s of band music, played again and again
    loop_8,     // 8 s of band music, played again and again
};

// Seconds after which `kind` repeats itself.
double bed_period(Bed kind);

// `seconds` of the bed `kind`, its one period drawn from `seed`. Scaled to an RMS of 1.
std::vector<float> bed(Bed kind, double seconds, int rate, std::uint64_t seed);

// Root mean square of a sound (0 for none).
double rms_of(const std::vector<float>& sound);

// Adds `music` (from its sample `from` on) to `out` at `db` against out's own RMS.
void mix_under(std::vector<float>& out, const std::vector<float>& music, std::size_t from, double db);

// How one device hears the scene.
struct Mic {
    double gain = 1.0;
    double highpass_hz = 100;  // first-order
    double lowpass_hz = 3000;  // first-order
    double echo = 0.3;         // strength of a few early reflections and a tail
    double snr_db = 20;        // against the clip's own signal level
    std::uint64_t seed = 1;
};

// Catmull–Rom interpolation of `sound` at fractional sample index `position` (silence outside).
double sample_at(const std::vector<float>& sound, double position);

// A device's clock against the scene's, in seconds: its clip time zero at scene time `offset`,
// running (1 + drift) scene seconds per clip second. A rate change is given by `change_at` and
// `drift_after`; a jump (samples lost, a dropout when positive) by `jump_at` and `jump`.
struct Clock {
    double offset = 0;
    double drift = 0;
    double change_at = -1;  // clip time at which the drift becomes drift_after (none when < 0)
    double drift_after = 0;
    double jump_at = -1;  // clip time from which samples are lost (none when < 0)
    double jump = 0;      // seconds lost there

    // Scene time of clip time t.
    double scene_time(double t) const;
};

// `seconds` of `scene` (at `rate`) as a device with `clock` and `mic` records it.
std::vector<float> hear(const std::vector<float>& scene, int rate, double seconds, const Clock& clock,
                        const Mic& mic);

// `seconds` of `scene` as `hear` records it, but with the samples of `clock`'s jump lost by the
// recorder itself, after the room, the microphone and its noise: the sound on either side of the
// gap is what the device heard there, the echo of what it lost included.
std::vector<float> hear_losing(const std::vector<float>& scene, int rate, double seconds, const Clock& clock,
                               const Mic& mic);

// White noise, for decoys and for exact-answer tests.
std::vector<float> noise(std::size_t count, std::uint64_t seed, double level = 0.1);

}  // namespace shoot
