// A set of recordings of one synthetic scene, ready for the staged placement: two sound
// recorders (the first one the lead, at 0 on the timeline), cameras with their own microphones,
// one of them drifting, and an unrelated clip from another scene. Each clip knows where it truly
// starts. Used by the placement test (short scene) and the placement benchmark (full size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brindle/timeline.hpp"

namespace shoot {

struct Truth {
    std::string name;
    double offset = 0;  // scene time of the clip's time zero, seconds
    double drift = 0;
    bool related = true;
};

struct Set {
    std::vector<brindle::timeline::ClipRef> clips;
    std::vector<Truth> truth;
    brindle::timeline::Rough rough;  // the lead at 0, the others about right
};

// `minutes` of scene at `rate` Hz; the cameras spread along it and one drifting camera of
// `drift_minutes`. Deterministic from `seed`.
Set make_set(double minutes, double drift_minutes, int rate, std::uint64_t seed);

}  // namespace shoot
