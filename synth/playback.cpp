#include "synth/playback.hpp"

#include <algorithm>
#include <cmath>

#include "synth/shoot.hpp"

namespace shoot {
namespace {

constexpr double SONG_LEVEL = 0.25;  // the song's RMS at 0 dB, about as loud as the slate's words
constexpr int COUNT_CLICKS = 4;

// Adds `from` to `out` from sample `at` on, scaled by `gain`.
void add_at(std::vector<float>& out, const std::vector<float>& from, std::size_t at, double gain) {
    for (std::size_t i = 0; i < from.size() && at + i < out.size(); ++i)
        out[at + i] += static_cast<float>(gain * from[i]);
}

// A drumstick click: a short burst of noise that dies away in a few milliseconds.
void add_click(std::vector<float>& out, std::size_t at, int rate, Random& rng) {
    const auto n = static_cast<std::size_t>(0.02 * rate);
    for (std::size_t i = 0; i < n && at + i < out.size(); ++i)
        out[at + i] += static_cast<float>(0.4 * std::exp(-double(i) / (0.003 * rate)) * rng.normal());
}

}  // namespace

std::vector<float> playback_day(const std::vector<PlaybackTake>& takes, double song_seconds, double seconds,
                                int rate, std::uint64_t song_seed, bool song_only) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    const std::vector<float> song = music_bed(song_seconds, rate, song_seed);
    for (const PlaybackTake& take : takes) {
        Random rng(take.seed);
        const auto begin = static_cast<std::size_t>(take.start * rate);
        const auto length = static_cast<std::size_t>(take.seconds * rate);
        const auto song_begin = begin + static_cast<std::size_t>(take.song_at * rate);
        const std::size_t heard =
            std::min(song.size(), begin + length - std::min(begin + length, song_begin));
        const double song_gain = SONG_LEVEL * std::pow(10.0, take.level_db / 20.0);
        if (song_only) {
            add_at(out, std::vector<float>(song.begin(), song.begin() + static_cast<std::ptrdiff_t>(heard)),
                   song_begin, song_gain);
            continue;
        }
        // The slate: words spoken from the take's start until the count-in.
        const double count_in = COUNT_CLICKS * take.count_beat;
        const double slate_s = std::max(0.5, take.song_at - count_in - 0.3);
        SceneOptions words;
        words.speech = 1.0;
        words.max_silence = 0.4;
        words.room_db = -120.0;  // the take's own room tone follows, over the whole take
        add_at(out, scene(slate_s, rate, take.seed, words), begin, 1.0);
        // Room tone: low-passed noise, as the scene's, at the take's own level.
        const double room = std::pow(10.0, take.room_db / 20.0) * 0.1;
        double lp = 0;
        for (std::size_t i = begin; i < begin + length && i < out.size(); ++i) {
            lp += 0.1 * (rng.normal() - lp);
            out[i] += static_cast<float>(room * 3 * lp);
        }
        for (int k = 0; k < COUNT_CLICKS; ++k)
            add_click(
                out, begin + static_cast<std::size_t>((take.song_at - count_in + k * take.count_beat) * rate),
                rate, rng);
        add_at(out, std::vector<float>(song.begin(), song.begin() + static_cast<std::ptrdiff_t>(heard)),
               song_begin, song_gain);
    }
    return out;
}

}  // namespace shoot
