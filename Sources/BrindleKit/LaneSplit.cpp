#include "BrindleKit/LaneSplit.hpp"

#include <algorithm>

namespace brindlekit {

LaneSplit::LaneSplit(int video, int sound, double laneHeight, double available) {
    const double cameraNeed = laneHeight * video;
    const double soundNeed = laneHeight * sound;
    if (cameraNeed + soundNeed <= available) {
        top = cameraNeed;
        bottom = soundNeed;  // the rest stays empty below
        return;
    }
    double share = 0.0;
    if (video <= 0) {
        share = 0.0;
    } else if (sound <= 0) {
        share = 1.0;
    } else {
        share = std::clamp(static_cast<double>(video) / (video + sound), MIN_CAMERA_SHARE, MAX_CAMERA_SHARE);
    }
    // An area that needs less than its share gives the rest to the other one.
    if (cameraNeed <= available * share) {
        top = cameraNeed;
    } else if (soundNeed <= available * (1.0 - share)) {
        top = available - soundNeed;
    } else {
        top = available * share;
    }
    // Where the height holds a whole lane of each kind, neither area is cut below one: a lane
    // shown in part hides its label's S and M and its clips.
    const double cameraLeast = std::min(cameraNeed, laneHeight);
    const double soundLeast = std::min(soundNeed, laneHeight);
    if (cameraLeast + soundLeast <= available) top = std::clamp(top, cameraLeast, available - soundLeast);
    bottom = available - top;
}

}  // namespace brindlekit
