/*
 * Builds sounds sample by sample for a synthetic shoot. Small helpers add one sound each (a
 * syllable, note, clap, kick or click) into a caller's buffer and stop at its end, so sounds
 * overlap by summing. The builders walk along time drawing from a seeded `Random` and call those
 * helpers. `hear` and `hear_losing` then turn a finished scene into what one recorder captures,
 * with its own clock, echo, colour and noise. Draws come from one running sequence per generator,
 * so adding, removing or reordering a draw changes what follows it.
 */
#include "synth/shoot.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace shoot {

namespace {

// Two-pole resonator (a formant or a note's body), unit gain at its peak roughly.
class Resonator {
  public:
    // Places a pole pair at radius r and angle 2 pi hz / rate; a narrower bandwidth brings r
    // nearer 1 and the ringing lasts longer. At 90 Hz bandwidth and 16000 samples per second, r is
    // about 0.982 and the gain about 0.018. Bandwidth must be positive, or r reaches 1 and the
    // ringing never dies.
    Resonator(double hz, double bandwidth_hz, int rate) {
        const double r = std::exp(-std::numbers::pi * bandwidth_hz / rate);
        a1_ = 2 * r * std::cos(2 * std::numbers::pi * hz / rate);
        a2_ = -r * r;
        gain_ = 1 - r;
    }
    // Keeps the last two outputs, so it must be fed samples in order, once each, and one instance
    // cannot serve two sounds.
    double operator()(double x) {
        const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

  private:
    double a1_ = 0, a2_ = 0, gain_ = 1, y1_ = 0, y2_ = 0;
};

// A buzz of pulses at the voice's pitch, plus a little breath noise, feeds three formants side by
// side, and their sum is shaped by the envelope. Noise is drawn per sample written, so a syllable
// cut off by the buffer's end also uses up fewer draws.
void add_syllable(std::vector<float>& out, std::size_t at, int rate, Random& rng, double level) {
    const double seconds = rng.uniform(0.08, 0.32);
    const auto n = static_cast<std::size_t>(seconds * rate);
    const double f0 = rng.uniform(95, 240), glide = rng.uniform(-0.25, 0.25);
    Resonator f1(rng.uniform(300, 850), 90, rate), f2(rng.uniform(900, 2400), 140, rate),
        f3(rng.uniform(2400, 3300), 200, rate);
    const bool fricative = rng.chance(0.3);
    double phase = 0;
    for (std::size_t i = 0; i < n && at + i < out.size(); ++i) {
        const double t = double(i) / rate;
        // Rises over 12 ms to avoid a click, while the decay brings it to e^-3, about 5%, by the
        // syllable's end whatever its length.
        const double env = std::min(1.0, t / 0.012) * std::exp(-3.0 * t / seconds);
        // Phase counts cycles. At 200 Hz and 16000 samples per second it grows by 0.0125 a sample,
        // giving a pulse every 80. Taking 1 off below, rather than resetting to 0, keeps the
        // fraction, so the pitch does not drift from rounding to whole samples.
        phase += f0 * (1 + glide * t / seconds) / rate;
        double src = 0;
        if (phase >= 1) {
            phase -= 1;
            src = 1.0;
        }
        src += 0.05 * rng.normal();
        double v = 6 * f1(src) + 4 * f2(src) + 2 * f3(src);
        // The hiss of a consonant bypasses the formants and lasts only the first 60 ms.
        if (fricative && t < 0.06) v += 0.3 * rng.normal();
        out[at + i] += static_cast<float>(level * env * v);
    }
}

void add_note(std::vector<float>& out, std::size_t at, double seconds, double hz, int rate, double level) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    double phase = 0, lp = 0;
    for (std::size_t i = 0; i < n && at + i < out.size(); ++i) {
        const double t = double(i) / rate;
        // Ramps of 20 ms in and 50 ms out. Since i < n keeps t below `seconds`, the second factor
        // does not go negative; in very short notes the two ramps overlap and the note stays below
        // full level.
        const double env = std::min(1.0, t / 0.02) * std::min(1.0, (seconds - t) / 0.05);
        phase += hz / rate;
        phase -= std::floor(phase);
        const double saw = 2 * phase - 1;
        // One-pole low-pass that softens the sawtooth. Its coefficient is per sample, so the tone
        // gets brighter at a higher rate.
        lp += 0.3 * (saw - lp);
        out[at + i] += static_cast<float>(level * env * lp);
    }
}

// Noise with a 6 ms decay, down to e^-5 (under 1%) where the 30 ms burst is cut. At lower levels
// it also serves as snare and hi-hat.
void add_clap(std::vector<float>& out, std::size_t at, int rate, Random& rng, double level) {
    const auto n = static_cast<std::size_t>(0.03 * rate);
    for (std::size_t i = 0; i < n && at + i < out.size(); ++i)
        out[at + i] += static_cast<float>(level * std::exp(-double(i) / (0.006 * rate)) * rng.normal());
}

// Room tone: low-passed noise well under the action, `room_db` against speech.
void add_room_tone(std::vector<float>& out, Random& rng, double room_db) {
    const double room = std::pow(10.0, room_db / 20.0) * 0.1;
    double lp = 0;
    for (float& v : out) {
        // The low-pass takes away much of the noise's strength; the factor 3 below brings back
        // most of it.
        lp += 0.1 * (rng.normal() - lp);
        v += static_cast<float>(room * 3 * lp);
    }
}

// A bass drum: a sine falling from 140 to 50 Hz, dying away in a few tenths of a second.
void add_kick(std::vector<float>& out, std::size_t at, int rate, double level) {
    const auto n = static_cast<std::size_t>(0.15 * rate);
    double phase = 0;
    for (std::size_t i = 0; i < n && at + i < out.size(); ++i) {
        const double u = double(i) / rate;
        // The falling frequency is summed into the phase step by step. Multiplying the current
        // frequency by time instead would give a wrong pitch, as earlier cycles ran faster.
        phase += (50 + 90 * std::exp(-u / 0.03)) / rate;
        out[at + i] +=
            static_cast<float>(level * std::exp(-u / 0.05) * std::sin(2 * std::numbers::pi * phase));
    }
}

// A click of a metronome or a clock: a short tone at `hz` that dies within a few milliseconds.
void add_click(std::vector<float>& out, std::size_t at, double hz, int rate, double level) {
    const auto n = static_cast<std::size_t>(0.025 * rate);
    for (std::size_t i = 0; i < n && at + i < out.size(); ++i) {
        const double u = double(i) / rate;
        out[at + i] +=
            static_cast<float>(level * std::exp(-u / 0.004) * std::sin(2 * std::numbers::pi * hz * u));
    }
}

// Brings the sound to an RMS of 1, so peaks can pass 1. Silence and an empty buffer are left as
// they are.
void scale_to_rms(std::vector<float>& out) {
    double power = 0;
    for (float v : out) power += double(v) * v;
    const double rms = std::sqrt(power / std::max<std::size_t>(1, out.size()));
    if (rms > 0)
        for (float& v : out) v = static_cast<float>(v / rms);
}

// One period of a bed.
std::vector<float> bed_period_sound(Bed kind, int rate, std::uint64_t seed) {
    Random rng(seed);
    std::vector<float> out(static_cast<std::size_t>(std::lround(bed_period(kind) * rate)), 0.0f);
    // Rounds rather than truncates: the fourth beat of `click_100`, 3 * 0.6 s, can come out a hair
    // under 1.8 and would otherwise land one sample early.
    auto at = [&](double t) { return static_cast<std::size_t>(std::lround(t * rate)); };
    switch (kind) {
        case Bed::click_120:
        case Bed::click_100: {
            const double beat = bed_period(kind) / 4;
            for (int b = 0; b < 4; ++b)
                add_click(out, at(b * beat), b == 0 ? 1500 : 1000, rate, b == 0 ? 1.0 : 0.6);
            break;
        }
        case Bed::drums: {
            const double beat = bed_period(kind) / 4;
            for (int b = 0; b < 4; ++b) {
                if (b % 2 == 0)
                    add_kick(out, at(b * beat), rate, rng.uniform(0.5, 0.7));
                else
                    add_clap(out, at(b * beat), rate, rng, rng.uniform(0.15, 0.25));
                for (int h = 0; h < 2; ++h)
                    add_clap(out, at((b + 0.5 * h) * beat), rate, rng, rng.uniform(0.03, 0.06));
            }
            break;
        }
        // The two ticks differ in pitch and level, so the pattern repeats every 2 s, not every
        // second.
        case Bed::clock:
            add_click(out, 0, 2600, rate, 1.0);
            add_click(out, at(1.0), 2100, rate, 0.8);
            break;
        case Bed::loop_4:
        case Bed::loop_8:
            out = music_bed(bed_period(kind), rate, seed);
            break;
    }
    return out;
}

}  // namespace

// `bed_period_sound` sizes its buffer from this and `bed` takes a remainder by that size, so a new
// kind needs a positive period here as well as a case there.
double bed_period(Bed kind) {
    switch (kind) {
        case Bed::click_120:
            return 2.0;
        case Bed::click_100:
            return 2.4;
        case Bed::drums:
            return 2.0;
        case Bed::clock:
            return 2.0;
        case Bed::loop_4:
            return 4.0;
        case Bed::loop_8:
            return 8.0;
    }
    return 0;
}

std::vector<float> bed(Bed kind, double seconds, int rate, std::uint64_t seed) {
    const std::vector<float> once = bed_period_sound(kind, rate, seed);
    std::vector<float> out(static_cast<std::size_t>(std::max(0.0, seconds) * rate));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = once[i % once.size()];
    // Scaled after tiling, since a last partial period changes the overall level.
    scale_to_rms(out);
    return out;
}

std::vector<float> scene(double seconds, int rate, std::uint64_t seed, const SceneOptions& options) {
    Random rng(seed);
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    double t = rng.uniform(0, 0.5);
    while (t < seconds) {
        const double kind = rng.uniform(0, 1);
        const double phrase = rng.uniform(1.5, 8.0);
        const double level = rng.uniform(0.3, 1.0);
        const double end = std::min(seconds, t + phrase);
        // Speech gets its share of the phrases, and the rest is split three to one between notes
        // and claps. With `speech` at 0.6 the bounds are 0.6 and 0.9: 60% speech, 30% notes, 10%
        // claps.
        if (kind < options.speech) {
            while (t < end) {
                add_syllable(out, static_cast<std::size_t>(t * rate), rate, rng, 0.15 * level);
                t += rng.uniform(0.12, 0.4);
            }
        } else if (kind < options.speech + 0.3 * (1 - options.speech) / 0.4) {
            while (t < end) {
                const double note = rng.uniform(0.15, 0.8);
                // Semitone steps from 110 Hz up two octaves to 440 Hz; the second voice below lies
                // a fifth higher.
                const double hz = 110 * std::pow(2.0, rng.integer(0, 24) / 12.0);
                add_note(out, static_cast<std::size_t>(t * rate), note, hz, rate, 0.2 * level);
                if (rng.chance(0.5))
                    add_note(out, static_cast<std::size_t>(t * rate), note, hz * 1.5, rate, 0.1 * level);
                t += note;
            }
        } else {
            while (t < end) {
                add_clap(out, static_cast<std::size_t>(t * rate), rate, rng, 0.5 * level);
                t += rng.uniform(0.15, 0.7);
            }
        }
        // `max_silence` is the upper end of a range that starts at 0.2 s, so it must not be less
        // than that.
        t += rng.uniform(0.2, options.max_silence);
    }
    // Drawn after all the phrases, so changing `room_db` alters only the tone's level and not the
    // action.
    add_room_tone(out, rng, options.room_db);
    // Copied after the room tone, so the repeat matches its source down to the noise. The copy
    // runs forward in place: if `loop_to` follows `loop_from` by less than `loop_length`, it reads
    // samples it has just written.
    if (options.loop_length > 0) {
        const auto from = static_cast<std::size_t>(options.loop_from * rate),
                   to = static_cast<std::size_t>(options.loop_to * rate);
        const auto n = static_cast<std::size_t>(options.loop_length * rate);
        for (std::size_t i = 0; i < n && from + i < out.size() && to + i < out.size(); ++i)
            out[to + i] = out[from + i];
    }
    return out;
}

// Lays drums, a chord and bass line per four-beat bar, and a free melody over one another. Notes
// running past the end are cut there, which leaves a seam when the result is tiled.
std::vector<float> music_bed(double seconds, int rate, std::uint64_t seed) {
    Random rng(seed);
    std::vector<float> out(static_cast<std::size_t>(std::max(0.0, seconds) * rate), 0.0f);
    const double beat = 60.0 / rng.uniform(88, 132);
    int count = 0;
    for (double t = 0; t < seconds; t += beat, ++count) {
        const auto at = static_cast<std::size_t>(t * rate);
        // Kick on 1 and 3, snare on 2 and 4: a falling low sine, a noise burst.
        if (count % 2 == 0) {
            add_kick(out, at, rate, rng.uniform(0.4, 0.7));
        } else {
            add_clap(out, at, rate, rng, rng.uniform(0.1, 0.25));
        }
        for (int h = 0; h < 2; ++h)
            if (rng.chance(0.85))
                add_clap(out, static_cast<std::size_t>((t + h * beat / 2) * rate), rate, rng,
                         rng.uniform(0.02, 0.06));
        if (count % 4 == 0) {
            const double root = 110 * std::pow(2.0, rng.integer(0, 11) / 12.0);
            // Major or minor third, about four or three semitones; 1.78 below is likewise a minor
            // seventh, against the octave at 2.0.
            const double third = rng.chance(0.5) ? 1.26 : 1.19;
            for (double ratio : {1.0, third, 1.5, rng.chance(0.5) ? 2.0 : 1.78})
                add_note(out, at, 4 * beat, 2 * root * ratio, rate, rng.uniform(0.05, 0.1));
            for (int b = 0; b < 4; ++b)
                add_note(out, static_cast<std::size_t>((t + b * beat) * rate), beat,
                         root / 2 * (rng.chance(0.7) ? 1.0 : 1.5), rate, rng.uniform(0.15, 0.25));
        }
    }
    // The melody: notes of random length and pitch over two octaves.
    for (double t = rng.uniform(0, 1); t < seconds;) {
        const double note = rng.uniform(0.12, 0.7);
        // About one note in seven is left out as a rest, but time still moves on by its length.
        if (rng.chance(0.85))
            add_note(out, static_cast<std::size_t>(t * rate), note,
                     440 * std::pow(2.0, rng.integer(-5, 19) / 12.0), rate, rng.uniform(0.08, 0.15));
        t += note;
    }
    // Callers rely on this unit RMS: `slate_and_song` multiplies the song by the level it wants.
    scale_to_rms(out);
    return out;
}

std::vector<float> looped_song(double seconds, double bar_s, int rate, std::uint64_t seed) {
    const std::vector<float> bar = music_bed(bar_s, rate, seed);
    std::vector<float> out(static_cast<std::size_t>(std::max(0.0, seconds) * rate), 0.0f);
    // A `bar_s` too short for one sample gives silence here instead of a remainder by zero.
    if (bar.empty()) return out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bar[i % bar.size()];
    return out;
}

// `song_to` is a time on the output's axis, not a length. With `slate_s` 5 and `song_to` 40 in 60
// s, the song runs from 6 to 40 s and only room tone follows.
std::vector<float> slate_and_song(double seconds, double slate_s, double song_to, double bar_s, int rate,
                                  std::uint64_t seed) {
    constexpr double PAUSE_S = 1.0;  // between the slate and the song's first beat
    // The slate: speech only, without long pauses.
    SceneOptions spoken;
    spoken.speech = 1.0;
    spoken.max_silence = 0.5;
    const double slate_end = std::min(seconds, slate_s);
    const std::vector<float> slate = scene(slate_end, rate, seed, spoken);
    const double song_from = std::min(seconds, slate_end + PAUSE_S);
    // The song and the room tone take seeds of their own, so neither replays the slate's draws.
    const std::vector<float> song = looped_song(std::max(0.0, song_to - song_from), bar_s, rate, seed + 2);
    std::vector<float> out(static_cast<std::size_t>(std::max(0.0, seconds) * rate), 0.0f);
    std::copy_n(slate.begin(), std::min(slate.size(), out.size()), out.begin());
    const double level = rms_of(slate);
    const auto from = static_cast<std::size_t>(song_from * rate);
    for (std::size_t i = 0; i < song.size() && from + i < out.size(); ++i)
        out[from + i] += static_cast<float>(level * song[i]);
    // Room tone under everything after the slate, which has its own.
    std::vector<float> room(out.size() - std::min(out.size(), slate.size()), 0.0f);
    Random rng(seed + 3);
    add_room_tone(room, rng, SceneOptions{}.room_db);
    for (std::size_t i = 0; i < room.size(); ++i) out[slate.size() + i] += room[i];
    return out;
}

double rms_of(const std::vector<float>& sound) {
    double power = 0;
    for (float v : sound) power += double(v) * v;
    return std::sqrt(power / std::max<std::size_t>(1, sound.size()));
}

// `from` is a position in `music`; mixing starts at the beginning of `out`. With `out` at RMS 0.1,
// `music` at 1 and `db` at -20 the gain is 0.01. The floor of 1e-12 keeps silent music from
// dividing by zero.
void mix_under(std::vector<float>& out, const std::vector<float>& music, std::size_t from, double db) {
    const double gain = rms_of(out) * std::pow(10.0, db / 20.0) / std::max(1e-12, rms_of(music));
    for (std::size_t i = 0; i < out.size() && from + i < music.size(); ++i)
        out[i] += static_cast<float>(gain * music[from + i]);
}

// Cubic (Catmull-Rom) interpolation through four neighbours, exact at whole positions and with
// silence outside the sound. Floor, unlike truncation, keeps f in 0 to 1 for negative positions
// too.
double sample_at(const std::vector<float>& sound, double position) {
    const auto k = static_cast<std::int64_t>(std::floor(position));
    const double f = position - double(k);
    auto at = [&](std::int64_t i) {
        return (i >= 0 && i < std::int64_t(sound.size())) ? double(sound[i]) : 0.0;
    };
    const double p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
    return p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
}

// Maps recorder time to scene time. The drift change bends the line without a step, while the jump
// adds one. With no offset or drift, `change_at` 100 and `drift_after` 0.001, t = 200 gives 200.1.
// A negative `change_at` or `jump_at` turns that part off.
double Clock::scene_time(double t) const {
    double s = offset + t * (1 + drift);
    if (change_at >= 0 && t > change_at) s += (t - change_at) * (drift_after - drift);
    if (jump_at >= 0 && t > jump_at) s += jump;
    return s;
}

std::vector<float> hear(const std::vector<float>& scene, int rate, double seconds, const Clock& clock,
                        const Mic& mic) {
    Random rng(mic.seed);
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(sample_at(scene, clock.scene_time(double(i) / rate) * rate));
    // Early reflections and a comb tail.
    if (mic.echo > 0) {
        // Reflections read this copy, so each echoes the direct sound and not the reflections
        // added before it.
        std::vector<float> dry = out;
        for (int r = 0; r < 4; ++r) {
            const auto delay = static_cast<std::size_t>(rng.uniform(0.004, 0.035) * rate);
            const double g = mic.echo * rng.uniform(0.3, 0.8) * (r % 2 ? -1 : 1);
            for (std::size_t i = delay; i < out.size(); ++i) out[i] += static_cast<float>(g * dry[i - delay]);
        }
        // Works in place, so each pass feeds the next at 0.4 * echo; `echo` must stay below 2.5
        // for the tail to die away.
        const auto comb = static_cast<std::size_t>(0.037 * rate);
        for (std::size_t i = comb; i < out.size(); ++i)
            out[i] += static_cast<float>(0.4 * mic.echo * out[i - comb]);
    }
    // Microphone and preamp colour.
    const double a_hp = std::exp(-2 * std::numbers::pi * mic.highpass_hz / rate);
    const double a_lp = std::exp(-2 * std::numbers::pi * mic.lowpass_hz / rate);
    double hp_prev_x = 0, hp_y = 0, lp_y = 0, power = 0;
    for (float& v : out) {
        hp_y = a_hp * (hp_y + v - hp_prev_x);
        // Saved before v is overwritten with the output, since the high-pass needs its previous
        // input.
        hp_prev_x = v;
        lp_y = (1 - a_lp) * hp_y + a_lp * lp_y;
        v = static_cast<float>(mic.gain * lp_y);
        power += double(v) * v;
    }
    const double rms = std::sqrt(power / std::max<std::size_t>(1, out.size()));
    // Measured after filters and gain, so `snr_db` holds at any `gain`: 20 dB puts the noise
    // figure at a tenth of the signal. A silent recording gets no noise.
    const double noise = rms * std::pow(10.0, -mic.snr_db / 20.0);
    double pink = 0;
    for (float& v : out) {
        pink += 0.2 * (rng.normal() - pink);
        v += static_cast<float>(noise * (0.7 * rng.normal() + 1.2 * pink));
    }
    return out;
}

// Cuts the lost stretch out of the finished recording, leaving a hard edge. `hear` applies a jump
// before echo and filters, which smear across it.
std::vector<float> hear_losing(const std::vector<float>& scene, int rate, double seconds, const Clock& clock,
                               const Mic& mic) {
    if (clock.jump_at < 0 || clock.jump <= 0) return hear(scene, rate, seconds, clock, mic);
    Clock steady = clock;
    // The jump is switched off here, or the loss would happen twice.
    steady.jump_at = -1, steady.jump = 0;
    // Clip samples that span the scene time lost, at the clock's rate there.
    const auto lost = static_cast<std::size_t>(std::lround(clock.jump / (1 + clock.drift) * rate));
    // Records the lost samples on top, plus one against rounding, so enough remains after the cut.
    // A 0.5 s jump at 48000 without drift removes 24000 samples. The final resize trims to the
    // length `hear` would give.
    std::vector<float> out = hear(scene, rate, seconds + double(lost + 1) / rate, steady, mic);
    // A jump past the end gives an empty range, and nothing is erased.
    const auto at = std::min(out.size(), static_cast<std::size_t>(clock.jump_at * rate));
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
              out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + lost)));
    out.resize(static_cast<std::size_t>(seconds * rate));
    return out;
}

std::vector<float> noise(std::size_t count, std::uint64_t seed, double level) {
    Random rng(seed);
    std::vector<float> out(count);
    for (float& v : out) v = static_cast<float>(level * rng.normal());
    return out;
}

}  // namespace shoot
