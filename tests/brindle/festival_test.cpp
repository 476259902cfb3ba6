// A synthetic festival evening through the real alignment core and staged placement: two shows,
// each with its sound recorder, three cameras splitting their recordings into back-to-back files,
// one camera whose clock is hours off, and one stray clip whose date was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brindle/groups.hpp"
#include "synth/shoot.hpp"

namespace brindle::groups {
namespace {

using timeline::ClipRef;

constexpr int RATE = 8000;
// Wall-clock time at which the first show's scene begins (an evening, seconds since the epoch).
constexpr double EVENING = 1718820000.0;
// The second show begins an hour after the first: far more than a changeover.
constexpr double SECOND_SHOW = 3600.0;
constexpr double SCENE_SECONDS = 400.0;
constexpr double RECORDER_AT = 10.0;  // scene time at which each recorder starts
constexpr double RECORDER_SECONDS = 360.0;

struct Truth {
    int show = 0;
    double first = 0.0;  // scene time of the clip's first sample
    double seconds = 0.0;
};

struct Festival {
    Festival() {
        scenes[0] = shoot::scene(SCENE_SECONDS, RATE, 101);
        scenes[1] = shoot::scene(SCENE_SECONDS, RATE, 202);
        for (int show = 0; show < 2; ++show) {
            const std::string rec = "Rec" + std::to_string(show + 1);
            add(rec, "/Volumes/Media/Fest | Show " + std::to_string(show + 1) + "/Sound/" + rec + ".wav",
                show, RECORDER_AT, RECORDER_SECONDS, "Zoom F8", 0.0);
            recorders.insert(rec);
        }
        // Cameras: (name, clock error in seconds, first file's scene start, gaps between files).
        struct Camera {
            std::string name;
            double clock_error;
            double start;
            std::vector<double> gaps;
        };
        const Camera cameras[] = {
            {"A", 0.7, 2.0, {0.0, 2.7}},
            {"B", -1.3, 5.0, {4.0, 0.3}},
            {"C", 5 * 3600.0 + 0.4, 8.0, {1.5, 3.9}},  // set to another time zone
        };
        const double lengths[] = {115.0, 125.0, 118.0};
        for (int show = 0; show < 2; ++show) {
            for (const auto& cam : cameras) {
                double at = cam.start;
                for (int file = 0; file < 3; ++file) {
                    const std::string name =
                        cam.name + std::to_string(show + 1) + "_" + std::to_string(file + 1);
                    add(name,
                        "/Volumes/Media/Fest | Show " + std::to_string(show + 1) + "/Cam" + cam.name + "/" +
                            name + ".mov",
                        show, at, lengths[file], "Cam" + cam.name, cam.clock_error);
                    if (file < 2) at += lengths[file] + cam.gaps[file];
                }
            }
        }
        // A phone clip of the second show whose clock restarted at the epoch.
        add("Phone", "/Volumes/Media/Misc/Phone.mov", 1, 140.0, 45.0, "Phone", -EVENING);
    }

    void add(const std::string& name, const std::string& path, int show, double first, double seconds,
             const std::string& device, double clock_error) {
        auto c = std::make_shared<timeline::Clip>();
        c->name = name;
        c->path = path;
        c->sample_rate = RATE;
        shoot::Mic mic;
        mic.seed = 1000 + clips.size();
        c->audio = shoot::hear(scenes[show], RATE, seconds, shoot::Clock{first, 0.0}, mic);
        clips.push_back(c);
        truth[name] = {show, first, seconds};
        times[name] = EVENING + show * SECOND_SHOW + first + clock_error;
        devices[name] = device;
    }

    std::vector<float> scenes[2];
    std::vector<ClipRef> clips;
    std::map<std::string, Truth> truth;
    Times times;
    Devices devices;
    std::set<std::string> recorders;
};

TEST(Festival, ShowsTakesAndEveryClipComeOutAsRecorded) {
    Festival f;
    const auto grouping = sync_groups(f.clips, {.base = {"Rec1"},
                                                .rough = {{"Rec1", 0.0}},
                                                .times = f.times,
                                                .devices = f.devices,
                                                .recorders = f.recorders});
    EXPECT_TRUE(grouping.unplaced.empty());
    ASSERT_EQ(grouping.groups.size(), 2u);
    EXPECT_EQ(grouping.groups[0].name, "Fest | Show 1");
    EXPECT_EQ(grouping.groups[0].base, (std::vector<std::string>{"Rec1"}));
    EXPECT_EQ(grouping.groups[1].name, "Fest | Show 2");
    EXPECT_EQ(grouping.groups[1].base, (std::vector<std::string>{"Rec2"}));
    for (int show = 0; show < 2; ++show) {
        EXPECT_EQ(grouping.groups[show].placed.size(), show == 0 ? 10u : 11u) << show;
        for (const auto& p : grouping.groups[show].placed)
            EXPECT_EQ(f.truth[p.clip->name].show, show) << p.clip->name;
    }

    const auto layout = lay_out(grouping.groups);
    ASSERT_EQ(layout.placed.size(), 21u);
    // Truth on the common timeline: the first show on the first recorder's axis; the second
    // starts GROUP_GAP_S after the first show's latest end (the shows are an hour apart).
    double show_end = -1e9;
    double second_lowest = 1e9;
    for (const auto& [name, t] : f.truth) {
        if (t.show == 0) show_end = std::max(show_end, t.first + t.seconds - RECORDER_AT);
        if (t.show == 1) second_lowest = std::min(second_lowest, t.first - RECORDER_AT);
    }
    const double second_shift = show_end + GROUP_GAP_S - second_lowest;
    for (const auto& p : layout.placed) {
        const auto& t = f.truth[p.clip->name];
        const double expected = t.first - RECORDER_AT + (t.show == 1 ? second_shift : 0.0);
        EXPECT_NEAR(detail::first(p), expected, 0.001) << p.clip->name;
        EXPECT_EQ(*layout.group_of.find(p.clip->name), t.show) << p.clip->name;
    }
    ASSERT_EQ(layout.spans.size(), 2u);
    EXPECT_NEAR(layout.spans[0].start, 2.0 - RECORDER_AT, 0.0015);
    EXPECT_NEAR(layout.spans[0].end, show_end, 0.0015);
    EXPECT_NEAR(layout.spans[1].start, show_end + GROUP_GAP_S, 0.0015);
}

}  // namespace
}  // namespace brindle::groups
