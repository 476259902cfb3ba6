/*
 * Renders one scene and lets several devices record stretches of it, so their clips share content
 * but differ in noise and clock. One lambda appends the clip, its true place and an often inexact
 * first guess together, which keeps clips and truth in the same order. A last clip comes from a
 * second scene and is marked unrelated.
 */
#include "synth/shoot_set.hpp"

#include <memory>

#include "synth/shoot.hpp"

namespace shoot {

Set make_set(double minutes, double drift_minutes, int rate, std::uint64_t seed) {
    const double seconds = minutes * 60.0;
    const std::vector<float> sound = scene(seconds + 5.0, rate, seed);
    Set set;
    std::uint64_t mic_seed = seed * 100;
    auto add = [&](const std::string& name, const std::vector<float>& from, double length, Clock clock,
                   double snr_db, bool related, double rough_error) {
        Mic mic;
        mic.seed = ++mic_seed;
        mic.snr_db = snr_db;
        mic.gain = 0.5;
        set.clips.push_back(std::make_shared<brindle::timeline::Clip>(brindle::timeline::Clip{
            name, name + ".wav", hear(from, rate, length, clock, mic), rate, nullptr}));
        set.truth.push_back(Truth{name, clock.offset, clock.drift, related});
        set.rough[name] = clock.offset + rough_error;
    };
    add("recorder-1", sound, seconds, Clock{0.0, 0.0}, 30, true, 0.0);
    add("recorder-2", sound, seconds - 12.0, Clock{7.25, 0.0}, 25, true, 0.4);
    const double cameras[][2] = {
        {0.06, 0.20}, {0.31, 0.15}, {0.55, 0.25}, {0.8, 0.12}};  // start, length (share)
    for (int i = 0; i < 4; ++i)
        add("camera-" + std::to_string(i + 1), sound, cameras[i][1] * seconds,
            Clock{cameras[i][0] * seconds + 0.137 * i, 0.0}, 15, true, 1.5 - i);
    // drift_minutes * 30 is half the clip's length in seconds, so its middle falls 3.3 s past 40%
    // of the scene.
    add("camera-drift", sound, drift_minutes * 60.0, Clock{0.4 * seconds - drift_minutes * 30.0 + 3.3, 45e-6},
        15, true, -2.0);
    const std::vector<float> other = scene(120.0, rate, seed + 7);
    add("unrelated", other, 90.0, Clock{10.0, 0.0}, 15, false, 0.25 * seconds);
    // add stored 10 s, a place in the other scene; this puts the entry on the shared timeline, 10
    // s before its rough guess.
    set.truth.back().offset = 0.25 * seconds;
    return set;
}

}  // namespace shoot
