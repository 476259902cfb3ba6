#pragma once
// How the height left for lanes is divided between the camera area and the sound area.

namespace brindlekit {

struct LaneSplit {
    // The camera area never gets less than this share nor more than the next while both kinds
    // of lanes exist and neither fits: a lone camera stays readable beside many recorders. Where
    // the height holds one whole lane of each kind, each area keeps at least one whole lane.
    static constexpr double MIN_CAMERA_SHARE = 0.35;
    static constexpr double MAX_CAMERA_SHARE = 0.7;

    double top = 0.0;     // points for the camera lanes
    double bottom = 0.0;  // points for the sound lanes

    LaneSplit() = default;
    // `video` camera lanes and `sound` sound lanes of `laneHeight` points in `available` points.
    LaneSplit(int video, int sound, double laneHeight, double available);

    bool operator==(const LaneSplit&) const = default;
};

}  // namespace brindlekit
