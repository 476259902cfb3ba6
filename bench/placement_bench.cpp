// Measures the staged placement with the real alignment core on a synthetic shoot: a scene of
// 20 minutes heard by 2 recorders and 4 cameras, a 12-minute camera drifting 45 ppm, and one
// clip of another scene. Reports the offset error of every clip's first sample (ms), the drift
// error (ppm), whether the stranger stayed out, and the placement time (sound already decoded)
// with one worker against the default four.
//
//   placement_bench [--minutes M] [--drift-minutes D] [--seed S]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brindle/stages.hpp"
#include "synth/shoot_set.hpp"

namespace {

using namespace brindle;

struct Run {
    stages::Result result;
    double seconds = 0;
};

Run place(const shoot::Set& set, int workers) {
    stages::detail::Run run(real_live(), set.rough, timeline::MIN_CONFIDENCE);
    run.workers = workers;
    const auto start = std::chrono::steady_clock::now();
    Run out;
    out.result =
        run.sync(set.clips, {.base = {"recorder-1"}, .times = stages::Times{}, .devices = stages::Devices{}});
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

// Prints one line per clip; true when every related clip is within 1 ms and 2 ppm and the
// stranger stayed out.
bool report(const shoot::Set& set, const stages::Result& result) {
    bool good = true;
    for (const shoot::Truth& truth : set.truth) {
        const timeline::Placement* placed = nullptr;
        for (const auto& p : result.placed)
            if (p.clip->name == truth.name) placed = &p;
        if (!placed) {
            std::printf("  %-14s unmatched%s\n", truth.name.c_str(), truth.related ? "  <-- MISSED" : "");
            good = good && !truth.related;
            continue;
        }
        const double first = placed->segments ? placed->segments->front().offset : placed->first_sample();
        const double error_ms = (first - truth.offset) * 1e3;
        const double drift_ppm = (placed->drift - truth.drift) * 1e6;
        const bool ok = truth.related && std::abs(error_ms) <= 1.0 && std::abs(drift_ppm) <= 2.0;
        std::printf("  %-14s offset error %8.3f ms  drift error %6.2f ppm  confidence %7.1f%s\n",
                    truth.name.c_str(), error_ms, drift_ppm, placed->confidence, ok ? "" : "  <-- WRONG");
        good = good && ok;
    }
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 20, drift_minutes = 12;
    unsigned long seed = 21;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--minutes")
            minutes = std::atof(argv[i + 1]);
        else if (flag == "--drift-minutes")
            drift_minutes = std::atof(argv[i + 1]);
        else if (flag == "--seed")
            seed = std::strtoul(argv[i + 1], nullptr, 10);
    }
    const shoot::Set set = shoot::make_set(minutes, drift_minutes, 8000, seed);
    std::printf("scene %.0f min, drifting clip %.0f min, seed %lu\n", minutes, drift_minutes, seed);

    const Run one = place(set, 1);
    const Run four = place(set, stages::WORKERS);
    std::printf("one worker:\n");
    const bool good_one = report(set, one.result);
    std::printf("four workers:\n");
    const bool good_four = report(set, four.result);
    std::printf("placement time: one worker %.2f s, four workers %.2f s, speed-up %.2f\n", one.seconds,
                four.seconds, one.seconds / four.seconds);
    return good_one && good_four ? 0 : 1;
}
