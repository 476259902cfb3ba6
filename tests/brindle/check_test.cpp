/*
 * Pins down how the check reports and measures clip offsets, and how the reference sound is
 * chosen. The table tests feed hand-written reports to the printer and compare text; the measuring
 * test builds a synthetic shoot on disk with known errors and expects those errors back. The last
 * tests give spans and file lists straight to the rules that match a clip to a reference and pick
 * a default one, so they need no media.
 */
#include "brindle/check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "aafmodel/aafmodel.hpp"
#include "brindle/inspect.hpp"
#include "media_fixtures.hpp"
#include "synth/shoot.hpp"

namespace brindle::check {
namespace {

// Swaps the buffer behind std::cout for the length of the call, because print_table writes there
// and takes no stream. The old buffer has to go back before `out` is destroyed, or std::cout would
// keep pointing at a dead buffer.
std::string printed(const Json& report) {
    std::ostringstream out;
    auto* saved = std::cout.rdbuf(out.rdbuf());
    print_table(report);
    std::cout.rdbuf(saved);
    return out.str();
}

TEST(CheckTable, PrintsRowsSignsAndTheSummary) {
    Json report = Json::parse(R"({
      "clips": [
        {"name": "A001_câmera.mov", "windows": 3, "median_ms": 1.2, "worst_ms": -0.0, "worst_frames": -0.08},
        {"name": "unclear.mov", "windows": 0},
        {"name": "offline.mov", "windows": 0, "not_read": "file not found"},
        {"name": "closed.mov", "windows": 0, "not_read": "permission denied on its folder"},
        {"name": "a-clip-name-longer-than-twenty-eight.mov", "windows": 1, "median_ms": 0.0, "worst_ms": 20.0,
         "worst_frames": 0.5}
      ],
      "summary": {"median_ms": 1.2, "p95_ms": 19.1, "worst_ms": 20.0, "frame_ms": 40.0}})");
    // The name column is 28 characters wide and counts characters, not bytes: "â" takes two bytes
    // in UTF-8, yet its row still lines up. A longer name is kept whole and pushes its row to the
    // right. Row figures carry a sign, even -0.0, while the summary figures have none. With zero
    // windows, words replace the figures, and `not_read` decides which words.
    EXPECT_EQ(printed(report),
              "clip                         windows median ms  worst ms worst fr\n"
              "A001_câmera.mov                    3      +1.2      -0.0    -0.08\n"
              "unclear.mov                        0  no clear match\n"
              "offline.mov                        0  not read: file not found\n"
              "closed.mov                         0  not read: permission denied on its folder\n"
              "a-clip-name-longer-than-twenty-eight.mov       1      +0.0     +20.0    +0.50\n"
              "\n"
              "all windows: median 1.2 ms, 95% under 19.1 ms, worst 20.0 ms (one frame = 40.0 ms)\n");
}

// The zeros in this summary stand for no data. Printed as figures they would read as perfect sync,
// so the table must not show them.
TEST(CheckTable, NothingMeasuredIsSaidInWords) {
    Json report = Json::parse(R"({"clips": [{"name": "cam.mov", "windows": 0}],
      "summary": {"median_ms": 0.0, "p95_ms": 0.0, "worst_ms": 0.0, "frame_ms": 41.7}})");
    std::string text = printed(report);
    EXPECT_EQ(text.find("median 0.0 ms"), std::string::npos);
    EXPECT_NE(text.find("no window could be measured"), std::string::npos);
}

// A recorder heard the whole scene; each camera a stretch of it. The timeline lays every camera
// `late` seconds after the place its sound really has.
struct CheckedShoot {
    // `late` is signed: 0.040 lays the clip 40 ms after its true place, -0.0125 lays it 12.5 ms
    // before. With `present` false the timeline still names the clip, but no sound file is written
    // for it.
    struct Camera {
        std::string name;
        double scene_start, seconds, late;
        bool present = true;
    };

    explicit CheckedShoot(const std::vector<Camera>& cameras) {
        const auto scene = shoot::scene(SCENE_SECONDS, RATE, 7);
        aafmodel::BuildTimeline timeline;
        // Timeline positions are whole units of 1/48000 s, so 0.040 s becomes 1920. Rounding keeps
        // a product that falls just under a whole number from losing a unit.
        const auto units = [](double seconds) {
            return static_cast<std::int64_t>(std::llround(seconds * 48000));
        };
        const auto add = [&](const std::string& name, double at, double seconds, bool present,
                             const std::vector<float>& sound) {
            const std::string path = folder / (name + ".wav");
            if (present) testing::write_media(path, {sound}, RATE, {"-c:a", "pcm_s16le"});
            // Each sound gets a track of its own, so cameras that overlap in time never compete
            // for one.
            timeline.tracks.push_back({"sound", {48000, 1}, "", {{name, units(at), units(seconds), 0}}});
            timeline.media.push_back({name, "file://" + path, "sound", {48000, 1}, units(seconds)});
        };
        shoot::Mic recorder;
        recorder.echo = 0;
        add("Rec", 0, SCENE_SECONDS, true, shoot::hear(scene, RATE, SCENE_SECONDS, {0, 0}, recorder));
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const auto& c = cameras[i];
            shoot::Mic mic;
            mic.seed = 10 + i;
            // The gap under test is made here: the sound is heard from `scene_start`, but the clip
            // is laid at `scene_start + late`. CamB hears the scene from 10 s and sits at 10.040
            // s.
            add(c.name, c.scene_start + c.late, c.seconds, c.present,
                shoot::hear(scene, RATE, c.seconds, {c.scene_start, 0}, mic));
        }
        aaf = folder / "shoot.aaf";
        aafmodel::build_timeline(timeline).save_as(aaf);
    }

    // Camera stretches should end within this length; the latest one used below, CamA, ends at 30
    // + 100 = 130 s.
    static constexpr double SCENE_SECONDS = 150;
    testing::TempFolder folder;
    std::string aaf;
};

TEST(Measure, FindsHowFarEachClipLiesFromItsTimelinePlace) {
    const CheckedShoot shoot({{"CamA", 30, 100, 0.0},
                              {"CamB", 10, 70, 0.040},
                              {"CamC", 60, 50, -0.0125},
                              {"Offline", 5, 20, 0.0, false}});
    std::ostringstream events;
    const Json report = measure(shoot.aaf, {"Rec"}, Emitter(true, &events));

    // Windows a minute apart, and one at the end of a piece longer than a minute: 100 s and 70 s
    // give three, 50 s one.
    struct Want {
        const char* name;
        int windows;
        double ms;
    };
    // Rows are expected in order of timeline start (5, 10.04, 30 and 59.9875 s), not in the order
    // given above. The sign is the opposite of `late`: a clip laid 40 ms late reads -40.
    const Want want[] = {{"Offline", 0, 0}, {"CamB", 3, -40.0}, {"CamA", 3, 0.0}, {"CamC", 1, 12.5}};
    ASSERT_EQ(report["clips"].size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const Json& clip = report["clips"][i];
        EXPECT_EQ(clip["name"], want[i].name);
        EXPECT_EQ(clip["windows"], want[i].windows) << want[i].name;
        if (want[i].windows == 0) continue;
        // The search resolves a fraction of a sample at 16 kHz; microphone colour moves it a
        // little more.
        EXPECT_NEAR(clip["median_ms"].get<double>(), want[i].ms, 1.0) << want[i].name;
        EXPECT_NEAR(clip["worst_ms"].get<double>(), want[i].ms, 1.0) << want[i].name;
    }
    // The summary holds a magnitude, so CamB's -40 ms appears as +40.
    EXPECT_NEAR(report["summary"]["worst_ms"].get<double>(), 40.0, 1.0);
    EXPECT_EQ(report["summary"]["frame_ms"], 40.0);
}

TEST(Own, LargestOverlapThenNearestThenFirstNamed) {
    using detail::own;
    // The third span repeats the first, so a tie between equal references is covered too. The span
    // {50, 250} shares 50 with each of the three, and index 0 wins.
    std::vector<detail::Span> refs = {{0, 100}, {200, 300}, {0, 100}};
    EXPECT_EQ(own({50, 250}, refs), 0u) << "equal overlap: the first named";
    EXPECT_EQ(own({210, 220}, refs), 1u);
    EXPECT_EQ(own({130, 140}, refs), 0u) << "no overlap: gap 30 to the first beats 60 to the second";
    EXPECT_EQ(own({170, 180}, refs), 1u) << "gap 20 to the second beats 70 to the first";
}

TEST(PickReference, LongestAudioFirstAmongEqualsElseLongestOfAll) {
    // "b" and "c" tie at 90 s and the earlier wins. The 300 s video is passed over because audio
    // files exist; length across all kinds counts only when there are none, as in the second list.
    Json files = Json::parse(R"([
      {"name": "a", "kind": "audio", "duration": 60.0}, {"name": "b", "kind": "audio", "duration": 90.0},
      {"name": "c", "kind": "audio", "duration": 90.0}, {"name": "v", "kind": "video", "duration": 300.0}])");
    EXPECT_EQ(inspect::pick_reference(files), "b");
    Json video = Json::parse(R"([{"name": "x", "kind": "video", "duration": 10.0},
                                 {"name": "y", "kind": "video", "duration": 20.0}])");
    EXPECT_EQ(inspect::pick_reference(video), "y");
}

// A second recorder's file of a take (a boom that rolled a little longer) laid over the take file
// on a later sound track is no reference of its own: the take file on the earlier track is.
TEST(PickReference, TheTakeFileOnAnEarlierTrackOverTheLongestFile) {
    struct Case {
        const char* what;
        const char* files;
        const char* want;
    };
    // What decides is how much of the longest file the earlier one overlaps. In the first case
    // 43.08 s of 44.4 are shared, so the take file wins. In the second, X.WAV shares only 7.3 s of
    // the boom's 47.6, while T005.WAV shares 46.2. SHORT.WAV lies wholly inside LONG.WAV but
    // covers just 40 s of 600, so the long file stays. In the last, the longest ends at 44.4 s,
    // before the other starts at 50.
    const Case cases[] = {
        {"a boom on A2 longer than the take file on A1 it lies over", R"([
          {"name": "B001.WAV", "kind": "audio", "duration": 44.4, "pieces": [{"track": "A2", "kind": "audio", "start": 0.68, "length": 44.4, "source": 0.0}]},
          {"name": "T001.WAV", "kind": "audio", "duration": 43.7, "pieces": [{"track": "A1", "kind": "audio", "start": 2.0, "length": 43.7, "source": 0.0}]}])",
         "T001.WAV"},
        {"the take file on A1 under the boom on A12, past a file on A3 that the boom barely meets", R"([
          {"name": "B005.WAV", "kind": "audio", "duration": 47.6, "pieces": [{"track": "A12", "kind": "audio", "start": 209.7, "length": 47.6, "source": 0.0}]},
          {"name": "X.WAV", "kind": "audio", "duration": 20.0, "pieces": [{"track": "A3", "kind": "audio", "start": 250.0, "length": 20.0, "source": 0.0}]},
          {"name": "T005.WAV", "kind": "audio", "duration": 47.5, "pieces": [{"track": "A1", "kind": "audio", "start": 208.4, "length": 47.5, "source": 0.0}]}])",
         "T005.WAV"},
        {"a short file on A1 inside a long recording on A2 leaves the long one the reference", R"([
          {"name": "LONG.WAV", "kind": "audio", "duration": 600.0, "pieces": [{"track": "A2", "kind": "audio", "start": 0.0, "length": 600.0, "source": 0.0}]},
          {"name": "SHORT.WAV", "kind": "audio", "duration": 40.0, "pieces": [{"track": "A1", "kind": "audio", "start": 100.0, "length": 40.0, "source": 0.0}]}])",
         "LONG.WAV"},
        {"a file on A1 laid apart from the longest leaves it the reference", R"([
          {"name": "B001.WAV", "kind": "audio", "duration": 44.4, "pieces": [{"track": "A2", "kind": "audio", "start": 0.0, "length": 44.4, "source": 0.0}]},
          {"name": "T002.WAV", "kind": "audio", "duration": 43.7, "pieces": [{"track": "A1", "kind": "audio", "start": 50.0, "length": 43.7, "source": 0.0}]}])",
         "B001.WAV"},
    };
    for (const auto& c : cases) EXPECT_EQ(inspect::pick_reference(Json::parse(c.files)), c.want) << c.what;
}

}  // namespace
}  // namespace brindle::check
