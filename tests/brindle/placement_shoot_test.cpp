// The staged and the whole-length placement with the real alignment core, on short synthetic
// shoots with known truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brindle/groups.hpp"
#include "brindle/stages.hpp"
#include "brindle/timeline.hpp"
#include "synth/shoot.hpp"
#include "synth/shoot_set.hpp"

namespace {

// A file of `recording` from second `from` to `to`, as a recorder that splits a long recording
// writes it.
std::shared_ptr<brindle::timeline::Clip> split_file(const std::vector<float>& recording, int rate,
                                                    const std::string& name, double from, double to) {
    const std::vector<float> part(recording.begin() + static_cast<std::ptrdiff_t>(from * rate),
                                  recording.begin() + static_cast<std::ptrdiff_t>(to * rate));
    return std::make_shared<brindle::timeline::Clip>(
        brindle::timeline::Clip{name, "Sound/" + name + ".WAV", part, rate, nullptr});
}

// A camera that heard `scene` for `length` seconds from second `first`, on a noisier, quieter mic.
std::shared_ptr<brindle::timeline::Clip> camera_of(const std::vector<float>& scene, int rate,
                                                   const std::string& name, double first, double length,
                                                   std::uint64_t seed) {
    shoot::Mic mic;
    mic.seed = seed, mic.snr_db = 20, mic.gain = 0.5;
    return std::make_shared<brindle::timeline::Clip>(brindle::timeline::Clip{
        name, std::string("Cam") + name[0] + "/" + name + ".MOV",
        shoot::hear(scene, rate, length, shoot::Clock{first, 0}, mic), rate, nullptr});
}

// A stretch of a scene, from second `from` to `to`, played again from second `again`.
struct Again {
    double from, to, again;
};

// A scene over a music bed with stretches of it played again, and one recorder's recording of it,
// made from `seed` on: files of that recording as a recorder that splits it writes them, and
// cameras that heard the scene.
struct PlayedAgain {
    int rate;
    std::vector<float> scene, recording;

    PlayedAgain(double seconds, int rate_, std::uint64_t seed, const std::vector<Again>& played_again)
        : rate(rate_), scene(shoot::scene(seconds, rate_, seed)) {
        shoot::mix_under(scene, shoot::music_bed(seconds, rate, seed + 1), 0, -6);
        for (const Again& a : played_again)
            std::copy(scene.begin() + static_cast<std::ptrdiff_t>(a.from * rate),
                      scene.begin() + static_cast<std::ptrdiff_t>(a.to * rate),
                      scene.begin() + static_cast<std::ptrdiff_t>(a.again * rate));
        shoot::Mic mic;
        mic.seed = seed + 2, mic.snr_db = 35;
        recording = shoot::hear(scene, rate, seconds, shoot::Clock{0, 0}, mic);
    }
    std::shared_ptr<brindle::timeline::Clip> file(const std::string& name, double first, double last) const {
        return split_file(recording, rate, name, first, last);
    }
    std::shared_ptr<brindle::timeline::Clip> camera(const std::string& name, double first, double length,
                                                    std::uint64_t seed) const {
        return camera_of(scene, rate, name, first, length, seed);
    }
};

// Every placement of `result` lies where `truth` puts it, counted from where the file named
// `first` was placed.
void expect_laid_from(const brindle::timeline::Result& result, const std::string& first,
                      const std::map<std::string, double>& truth) {
    const brindle::timeline::Placement* first_file = nullptr;
    for (const auto& p : result.placed)
        if (p.clip->name == first) first_file = &p;
    ASSERT_NE(first_file, nullptr);
    for (const auto& p : result.placed) {
        SCOPED_TRACE(p.clip->name);
        EXPECT_NEAR(p.first_sample() - first_file->first_sample(), truth.at(p.clip->name), 2e-3);
    }
}

}  // namespace

namespace brindle::stages {
namespace {

TEST(StagedPlacementOnAShoot, PlacesRecordersAndCamerasWithinAMillisecondAndLeavesTheStrangerOut) {
    const shoot::Set set = shoot::make_set(6.0, 3.0, 8000, 21);
    const Result result =
        sync_stages(real_live(), set.clips,
                    {.base = {"recorder-1"}, .rough = set.rough, .times = Times{}, .devices = Devices{}});
    for (const shoot::Truth& truth : set.truth) {
        SCOPED_TRACE(truth.name);
        const Placement* placed = nullptr;
        for (const Placement& p : result.placed)
            if (p.clip->name == truth.name) placed = &p;
        if (!truth.related) {
            EXPECT_EQ(placed, nullptr);
            continue;
        }
        ASSERT_NE(placed, nullptr);
        const double first = placed->segments ? placed->segments->front().offset : placed->first_sample();
        EXPECT_NEAR(first, truth.offset, 1e-3);
        EXPECT_NEAR(placed->drift, truth.drift, 2e-6);
    }
    ASSERT_EQ(result.unmatched.size(), 1u);
    EXPECT_EQ(result.unmatched[0]->name, "unrelated");
}

// A bed that repeats exactly (a click track, a drum loop, a clock, a loop of music) under speech
// that pauses for 30 s. A camera that hears only the bed in the pause is heard equally one period
// either side of its place, closer than its rough position's search is wide: it stays unmatched.
// A camera that hears speech over the bed is placed where it is, though the bed repeats under it.
TEST(StagedPlacementOnAShoot, ABedAloneLeavesACameraUnmatchedAndSpeechOverItPlacesOne) {
    const int rate = 8000;
    for (const shoot::Bed kind : {shoot::Bed::click_120, shoot::Bed::drums, shoot::Bed::clock,
                                  shoot::Bed::loop_4, shoot::Bed::loop_8}) {
        SCOPED_TRACE(static_cast<int>(kind));
        shoot::SceneOptions spoken;
        spoken.speech = 1.0;
        std::vector<float> scene = shoot::scene(90, rate, 50, spoken);
        std::fill(scene.begin() + 35 * rate, scene.begin() + 65 * rate, 0.0f);
        shoot::mix_under(scene, shoot::bed(kind, 90, rate, 51), 0, -3);
        auto device = [&](const std::string& name, double seconds, double offset, std::uint64_t seed) {
            shoot::Mic mic;
            mic.seed = seed, mic.snr_db = 25;
            return std::make_shared<timeline::Clip>(timeline::Clip{
                name, name + ".wav", shoot::hear(scene, rate, seconds, shoot::Clock{offset, 0}, mic), rate,
                nullptr});
        };
        const ClipRef recorder = device("recorder", 90, 0.0, 52);
        const ClipRef bed_only = device("bed-only", 10, 45.0, 53);
        const ClipRef speech = device("speech", 30, 5.3, 54);
        const Result result = sync_stages(real_live(), {recorder, bed_only, speech},
                                          {.base = {"recorder"},
                                           .rough = {{"recorder", 0.0}, {"bed-only", 47.6}, {"speech", 3.1}},
                                           .times = Times{},
                                           .devices = Devices{}});
        const Placement* placed_bed = nullptr;
        const Placement* placed_speech = nullptr;
        for (const Placement& p : result.placed) {
            if (p.clip == bed_only) placed_bed = &p;
            if (p.clip == speech) placed_speech = &p;
        }
        EXPECT_EQ(placed_bed, nullptr) << "laid at " << placed_bed->first_sample();
        ASSERT_NE(placed_speech, nullptr);
        EXPECT_NEAR(placed_speech->first_sample(), 5.3, 1e-3);
    }
}

// A camera that hears only a click track where the speech pauses, the room's tone far under
// the clicks, each device through a microphone of its own colour. Its coarse list is crowded with
// places a beat off the bars, and a few seconds around any of them the ear hears it well. With
// its rough position a bar or two off, or with none (loose media), it is laid where it was
// recorded or left unmatched, never bars away or over the speech.
TEST(StagedPlacementOnAShoot, ACameraHearingOnlyAClickTrackIsNeverLaidBarsAway) {
    const int rate = 8000;
    struct Case {
        shoot::Bed bed;
        double at, rough;
        std::uint64_t seed;
        double room = 0.001;  // the room tone's level
    };
    const Case cases[] = {{shoot::Bed::click_100, 45.0, 47.8, 60},
                          {shoot::Bed::click_100, 41.3, 40.1, 61},
                          {shoot::Bed::click_120, 44.2, 41.9, 62},
                          {shoot::Bed::click_120, 47.7, 48.3, 63},
                          // Loose media: the coarse search never names the camera's own stretch,
                          // and scores a bar over the speech far best.
                          {shoot::Bed::click_120, 47.7, 48.3, 63, 0.003},
                          {shoot::Bed::click_100, 43.1, 45.9, 64},
                          {shoot::Bed::click_120, 42.6, 45.4, 65}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seed << ", room " << c.room);
        shoot::SceneOptions spoken;
        spoken.speech = 1.0;
        std::vector<float> scene = shoot::scene(120, rate, c.seed, spoken);
        // The speech pauses; the room's own tone goes on under the bed.
        const std::vector<float> room = shoot::noise(24 * rate, c.seed + 5, c.room);
        std::copy(room.begin(), room.end(), scene.begin() + 38 * rate);
        shoot::mix_under(scene, shoot::bed(c.bed, 120, rate, c.seed + 1), 0, -3);
        auto device = [&](const std::string& name, double seconds, double offset, std::uint64_t seed) {
            shoot::Mic mic;
            mic.seed = seed, mic.snr_db = 25, mic.echo = 0.5, mic.lowpass_hz = 3500, mic.highpass_hz = 200;
            return std::make_shared<timeline::Clip>(timeline::Clip{
                name, name + ".wav", shoot::hear(scene, rate, seconds, shoot::Clock{offset, 0}, mic), rate,
                nullptr});
        };
        const ClipRef recorder = device("recorder", 120, 0.0, c.seed + 2);
        const ClipRef bed_only = device("bed-only", 12, c.at, c.seed + 3);
        const ClipRef speech = device("speech", 30, 5.3, c.seed + 4);
        const Result staged =
            sync_stages(real_live(), {recorder, bed_only, speech},
                        {.base = {"recorder"},
                         .rough = {{"recorder", 0.0}, {"bed-only", c.rough}, {"speech", 3.1}},
                         .times = Times{},
                         .devices = Devices{}});
        const timeline::Result loose = timeline::build_timeline({recorder, bed_only, speech});
        for (const auto* placed : {&staged.placed, &loose.placed}) {
            const char* path = placed == &staged.placed ? "staged" : "loose";
            bool speech_placed = false;
            for (const Placement& p : *placed) {
                if (p.clip == bed_only) {
                    EXPECT_NEAR(p.first_sample(), c.at, 1e-3) << path;
                }
                if (p.clip == speech) {
                    speech_placed = true;
                    EXPECT_NEAR(p.first_sample(), 5.3, 1e-3) << path;
                }
            }
            EXPECT_TRUE(speech_placed) << path;
        }
    }
}

}  // namespace
}  // namespace brindle::stages

namespace brindle::timeline {
namespace {

// A recorder hears the whole scene, a steady camera a long stretch of it; a third device loses
// samples once, so everything after the gap arrives early by the gap's length. Laid as one line,
// part of that clip would sit off by the gap; the loose-media placement cannot cut it, so it must
// leave it unmatched and keep the steady camera where it belongs.
TEST(WholeLengthPlacementOnAShoot, LeavesAClipWithADropoutUnmatched) {
    struct Case {
        const char* name;
        double at, lost;
    };
    const Case cases[] = {{"400 ms mid-clip", 72.31, 0.4},
                          {"50 ms early on", 23.456, 0.05},
                          {"600 ms near the end", 138.9, 0.6}};
    const int rate = 8000;
    std::vector<float> scene = shoot::scene(180, rate, 40);
    shoot::mix_under(scene, shoot::music_bed(180, rate, 41), 0, -8);
    auto device = [&](const std::string& name, double seconds, const shoot::Clock& clock,
                      std::uint64_t seed) {
        shoot::Mic mic;
        mic.seed = seed, mic.snr_db = 15, mic.gain = 0.5;
        return std::make_shared<Clip>(
            Clip{name, name + ".wav", shoot::hear(scene, rate, seconds, clock, mic), rate, nullptr});
    };
    const ClipRef recorder = device("recorder", 180, shoot::Clock{0, 0}, 42);
    const shoot::Clock steady{20.0, 30e-6};
    const ClipRef camera = device("camera", 150, steady, 43);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shoot::Clock clock{9.0, 0};
        clock.jump_at = c.at, clock.jump = c.lost;
        const ClipRef dropped = device("dropout", 150, clock, 44);
        const Result result = build_timeline({recorder, camera, dropped});
        ASSERT_EQ(result.unmatched.size(), 1u);
        EXPECT_EQ(result.unmatched[0], dropped);
        ASSERT_EQ(result.placed.size(), 2u);
        const Placement& placed_camera =
            result.placed[1].clip == camera ? result.placed[1] : result.placed[0];
        const Placement& placed_recorder =
            result.placed[1].clip == camera ? result.placed[0] : result.placed[1];
        EXPECT_NEAR(placed_camera.first_sample() - placed_recorder.start, steady.offset, 1e-3);
        EXPECT_NEAR(placed_camera.drift, steady.drift, 2e-6);
    }
}

// A second recorder that stops before the gap hears the clip clearly and steadily: placed by it,
// the clip's tail would lie off by the gap. The clip is heard over its whole length first, against
// the recorder that covers the rest, and stays unmatched.
TEST(WholeLengthPlacementOnAShoot, HearsAClipOverItsWholeLengthBeforePlacingIt) {
    const int rate = 8000;
    std::vector<float> scene = shoot::scene(180, rate, 50);
    auto device = [&](const std::string& name, double seconds, const shoot::Clock& clock, double snr_db,
                      std::uint64_t seed) {
        shoot::Mic mic;
        mic.seed = seed, mic.snr_db = snr_db, mic.gain = 0.5;
        return std::make_shared<Clip>(
            Clip{name, name + ".wav", shoot::hear(scene, rate, seconds, clock, mic), rate, nullptr});
    };
    // Two recorders of their own: named alike ("recorder-1", "recorder-2"), the files would be
    // taken for one device's, which cannot have recorded both at once.
    const ClipRef whole = device("mix", 180, shoot::Clock{0, 0}, 5, 51);
    const ClipRef before_gap = device("boom", 100, shoot::Clock{5, 0}, 30, 52);
    shoot::Clock clock{9.0, 0};
    clock.jump_at = 100, clock.jump = 0.4;
    const ClipRef dropped = device("dropout", 150, clock, 30, 53);
    const Result result = build_timeline({whole, before_gap, dropped});
    ASSERT_EQ(result.placed.size(), 2u);
    ASSERT_EQ(result.unmatched.size(), 1u);
    EXPECT_EQ(result.unmatched[0], dropped);
}

// A song whose bars repeat, after a spoken slate and before room tone. One camera holds the slate
// and the song's first bars, another the song's last bars and the room after it; both recorded
// by one camera, the first placed by its slate. The first camera holds the second's bars at one
// place of its own, but the recorder hears the second camera whole only where it was recorded:
// it is laid there or left unmatched, never on the first camera's bars.
TEST(WholeLengthPlacementOnAShoot, AClipOfASongsEndIsNeverLaidOnAnotherCamerasBars) {
    const int rate = 8000;
    struct Case {
        double bar, first_at, first_s, last_at, last_s;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {8.0, 3.0, 14.0, 66.0, 20.0, 70}, {8.0, 2.2, 17.0, 70.5, 16.0, 71}, {4.0, 4.1, 9.0, 72.3, 14.0, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const std::vector<float> scene = shoot::slate_and_song(100, 6, 80, c.bar, rate, c.seed);
        auto device = [&](const std::string& name, double seconds, double offset, std::uint64_t seed) {
            shoot::Mic mic;
            mic.seed = seed, mic.snr_db = 25;
            return std::make_shared<Clip>(
                Clip{name, name + ".wav", shoot::hear(scene, rate, seconds, shoot::Clock{offset, 0}, mic),
                     rate, nullptr});
        };
        const ClipRef recorder = device("REC0001", 100, 0.0, c.seed + 1);
        const ClipRef first = device("A001C001", c.first_s, c.first_at, c.seed + 2);
        const ClipRef last = device("A001C002", c.last_s, c.last_at, c.seed + 3);
        const Result result = build_timeline({recorder, first, last});
        for (const Placement& p : result.placed)
            if (p.clip == last) {
                EXPECT_NEAR(p.first_sample(), c.last_at, 1e-3);
            }
    }
}

// A recorder split one long recording into files named in series at a size limit, each file's
// first sample following the previous file's last; no recording times tell it. Clips that cross a
// split are heard on both sides of it, one place: they lay the next file at the end of the one
// before, and every clip within it is placed through it. Where nothing crosses a split, nothing
// places the file after it, nor the clips that only it holds.
TEST(WholeLengthPlacementOnAShoot, PlacesTheFilesOfASplitRecordingThroughWhatCrossesTheSplits) {
    const int rate = 8000;
    constexpr double seconds = 330.0;
    std::vector<float> scene = shoot::scene(seconds, rate, 80);
    shoot::mix_under(scene, shoot::music_bed(seconds, rate, 81), 0, -6);
    shoot::Mic recorder_mic;
    recorder_mic.seed = 82, recorder_mic.snr_db = 35;
    const std::vector<float> recording = shoot::hear(scene, rate, seconds, shoot::Clock{0, 0}, recorder_mic);
    // Two files at the size limit and the rest; the limit's files are as long as each other.
    const double split = 130.0;
    auto file = [&](const std::string& name, double from, double to) {
        const std::vector<float> part(recording.begin() + static_cast<std::ptrdiff_t>(from * rate),
                                      recording.begin() + static_cast<std::ptrdiff_t>(to * rate));
        return std::make_shared<Clip>(Clip{name, "Sound/" + name + ".WAV", part, rate, nullptr});
    };
    struct Heard {
        const char* name;
        double first, seconds;
    };
    // Each with a microphone of its own: cameras A, B, C and a desk feed of another make.
    auto device = [&](const Heard& h, std::uint64_t seed) {
        shoot::Mic mic;
        mic.seed = seed, mic.snr_db = 20, mic.gain = 0.5;
        const std::string name = h.name;
        const std::string folder = name.rfind("MIX", 0) == 0 ? "Mix/" : std::string("Cam") + name[0] + "/";
        return std::make_shared<Clip>(Clip{name, folder + name + ".MOV",
                                           shoot::hear(scene, rate, h.seconds, shoot::Clock{h.first, 0}, mic),
                                           rate, nullptr});
    };
    struct Case {
        const char* name;
        std::vector<Heard> clips;
        std::vector<std::string> unmatched;
    };
    const std::vector<Heard> inside = {{"A001C001", 20, 25},  {"B001C001", 70, 30},  {"C001C001", 150, 20},
                                       {"A001C003", 190, 30}, {"B001C003", 275, 25}, {"C001C003", 300, 20}};
    auto with = [&](std::vector<Heard> more) {
        more.insert(more.begin(), inside.begin(), inside.end());
        return more;
    };
    const Case cases[] = {
        {"a camera across each split", with({{"A001C002", 115, 30}, {"B001C002", 250, 24}}), {}},
        {"a desk feed across the second split, away from the first file",
         with({{"A001C002", 118, 24}, {"MIX_001", 150, 150}}),
         {}},
        {"nothing across the second split",
         with({{"A001C002", 115, 30}}),
         {"ZOOM0033", "B001C003", "C001C003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ClipRef> clips = {file("ZOOM0031", 0, split), file("ZOOM0032", split, 2 * split),
                                      file("ZOOM0033", 2 * split, seconds)};
        std::map<std::string, double> truth = {{"ZOOM0031", 0}, {"ZOOM0032", split}, {"ZOOM0033", 2 * split}};
        std::uint64_t seed = 90;
        for (const Heard& h : c.clips) {
            clips.push_back(device(h, ++seed));
            truth[h.name] = h.first;
        }
        const Result result = build_timeline(clips);
        std::vector<std::string> unmatched;
        for (const ClipRef& clip : result.unmatched) unmatched.push_back(clip->name);
        std::sort(unmatched.begin(), unmatched.end());
        std::vector<std::string> expected = c.unmatched;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(unmatched, expected);
        expect_laid_from(result, "ZOOM0031", truth);
    }
}

// A recording split into two files, a section of its music played again after the split: a clip
// wholly within that section is heard whole in both files, as well at one place as at the other.
// Nothing but the sound tells where it lies, so it stays unmatched; the clips that cross the split
// or hear more than the section keep their places.
TEST(WholeLengthPlacementOnAShoot, AClipASplitRecordingHoldsInTwoOfItsFilesStaysUnmatched) {
    constexpr double seconds = 260.0, split = 130.0;
    const PlayedAgain shoot(seconds, 8000, 60, {{80, 95, 200}});
    const std::vector<ClipRef> clips = {
        shoot.file("ZOOM0041", 0, split),      shoot.file("ZOOM0042", split, seconds),
        shoot.camera("A001C001", 20, 25, 63),  shoot.camera("A001C002", 115, 30, 64),
        shoot.camera("B001C001", 150, 20, 65), shoot.camera("C001C004", 202, 10, 66)};
    const Result result = build_timeline(clips);
    ASSERT_EQ(result.unmatched.size(), 1u);
    EXPECT_EQ(result.unmatched[0]->name, "C001C004");
    const std::map<std::string, double> truth = {
        {"ZOOM0041", 0}, {"ZOOM0042", split}, {"A001C001", 20}, {"A001C002", 115}, {"B001C001", 150}};
    expect_laid_from(result, "ZOOM0041", truth);
}

// A recording split into two files, where a minute of music that runs on after the split was
// played before it too: the first file hears the second over that minute, as it would hear a take
// played back. A camera rolled across the split, its first seconds on the first file, too few for
// that file alone to place it. The second file hears it across its start, and the first file
// hears the rest of it right there: the two files are one recording, laid end to end, and the
// clips that only the second file holds are placed through it.
TEST(WholeLengthPlacementOnAShoot, AFileTheRecordingHearsElsewhereIsLaidEndToEndThroughAClipAcrossTheSplit) {
    constexpr double seconds = 260.0, split = 130.0;
    const PlayedAgain shoot(seconds, 8000, 70, {{140, 200, 20}});
    const std::vector<ClipRef> clips = {
        shoot.file("ZOOM0051", 0, split),      shoot.file("ZOOM0052", split, seconds),
        shoot.camera("A001C001", 90, 20, 73),  shoot.camera("A001C002", 126, 20, 74),
        shoot.camera("B001C001", 205, 20, 75), shoot.camera("C001C001", 232, 20, 76)};
    const Result result = build_timeline(clips);
    std::string unmatched;
    for (const ClipRef& clip : result.unmatched) unmatched += clip->name + " ";
    EXPECT_EQ(unmatched, "");
    const std::map<std::string, double> truth = {{"ZOOM0051", 0},   {"ZOOM0052", split}, {"A001C001", 90},
                                                 {"A001C002", 126}, {"B001C001", 205},   {"C001C001", 232}};
    expect_laid_from(result, "ZOOM0051", truth);
}

// A recording split into two files, where a stretch of music after the split was played before
// it too (the first file hears the second there, as it would a take played back), and a camera
// rolled across the split, each of its parts played again inside the file that holds it: each
// file alone hears that part as well at two places, and places the camera nowhere. The two
// files' sound joined where they meet hears the whole camera once, across the split: the second
// file is laid end to end with the first, the clips that only it holds are placed through it, and
// the camera is never laid on one of the repeats of its parts.
TEST(WholeLengthPlacementOnAShoot,
     TheSoundOfTwoFilesJoinedWhereTheyMeetLaysTheSecondThroughAClipAcrossTheSplit) {
    constexpr double seconds = 260.0, split = 130.0;
    const PlayedAgain shoot(seconds, 8000, 80, {{150, 200, 30}, {121, 139, 215}});
    const std::vector<ClipRef> clips = {
        shoot.file("ZOOM0061", 0, split),      shoot.file("ZOOM0062", split, seconds),
        shoot.camera("A001C001", 100, 18, 83), shoot.camera("A001C002", 122, 16, 84),
        shoot.camera("B001C001", 234, 20, 85), shoot.camera("C001C001", 238, 20, 86)};
    const Result result = build_timeline(clips);
    std::string unmatched;
    for (const ClipRef& clip : result.unmatched)
        if (clip->name != "A001C002") unmatched += clip->name + " ";
    EXPECT_EQ(unmatched, "");
    const std::map<std::string, double> truth = {{"ZOOM0061", 0},   {"ZOOM0062", split}, {"A001C001", 100},
                                                 {"A001C002", 122}, {"B001C001", 234},   {"C001C001", 238}};
    expect_laid_from(result, "ZOOM0061", truth);
}

// A recording split into two files and a camera rolled across the split. The camera's part in
// the first file is played again inside that file, so the first file alone may be unsure of it;
// its part in the second file is played again later in that file, once with a few seconds before
// it, so the second file alone hears more of the camera at that repeat than where it was
// recorded. Only the two files' sound joined where they meet holds the whole camera: it is placed
// there, where it was recorded, not left out for the repeat that holds a part of it.
TEST(WholeLengthPlacementOnAShoot, AClipAcrossTheSplitIsPlacedWhereTheJoinedFilesHearItWhole) {
    constexpr double seconds = 260.0, split = 130.0;
    struct Case {
        const char* name;
        double first, length;      // the camera across the split
        std::vector<Again> again;  // its parts played again
    };
    const Case cases[] = {
        {"each part again twice in its own file, the second with seconds before the split",
         122,
         12,
         {{124, 134, 200}, {130, 134, 236}, {122, 130, 40}, {122, 130, 84}}},
        {"the first part again once: the first file alone hears it",
         124,
         14,
         {{126, 138, 200}, {124, 130, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayedAgain shoot(seconds, 8000, 120, c.again);
        const std::vector<ClipRef> clips = {
            shoot.file("ZOOM0071", 0, split),       shoot.file("ZOOM0072", split, seconds),
            shoot.camera("A001C001", 70, 20, 121),  shoot.camera("B001C001", c.first, c.length, 122),
            shoot.camera("C001C001", 150, 20, 123), shoot.camera("A001C002", 230, 20, 124)};
        const Result result = build_timeline(clips);
        std::string unmatched;
        for (const ClipRef& clip : result.unmatched) unmatched += clip->name + " ";
        EXPECT_EQ(unmatched, "");
        const std::map<std::string, double> truth = {{"ZOOM0071", 0},   {"ZOOM0072", split},
                                                     {"A001C001", 70},  {"B001C001", c.first},
                                                     {"C001C001", 150}, {"A001C002", 230}};
        expect_laid_from(result, "ZOOM0071", truth);
    }
}

}  // namespace
}  // namespace brindle::timeline

namespace brindle::groups {
namespace {

using timeline::Clip;
using timeline::ClipRef;
using timeline::Placement;

// A recorder split one long recording into two files that the timeline lays end to end, each
// file's first sample right after the other's last. A camera rolled across the split, and its
// sound is played again inside one of the files. Across the split the recording holds the whole
// clip, as the repeat does, where the file alone holds only a part of it: the place the timeline
// lays it near chooses between the two, and the clip is placed where it lies, never on the repeat.
TEST(SplitRecordingInTheTimeline, AClipAcrossTheSplitIsPlacedWhereItLiesNotOnARepeatInsideAFile) {
    const int rate = 8000;
    constexpr double seconds = 260.0, split = 130.0;
    struct Case {
        const char* name;
        double first, length;  // the camera across the split, as it was recorded
        double laid;           // where the timeline lays it
        double repeat;         // where its sound is played again
    };
    const std::vector<Case> cases = {
        {"laid over the first file, most of it after the split, its sound again inside the first file", 124,
         15, 120, 40},
        {"laid over the second file, most of it after the split, its sound again inside it", 126, 15, 127.5,
         195},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> scene = shoot::scene(seconds, rate, 90);
        shoot::mix_under(scene, shoot::music_bed(seconds, rate, 91), 0, -6);
        const auto at = [&](double s) { return scene.begin() + static_cast<std::ptrdiff_t>(s * rate); };
        std::copy(at(c.first), at(c.first + c.length), at(c.repeat));
        shoot::Mic recorder_mic;
        recorder_mic.seed = 92, recorder_mic.snr_db = 35;
        const std::vector<float> recording =
            shoot::hear(scene, rate, seconds, shoot::Clock{0, 0}, recorder_mic);
        const auto file = [&](const std::string& name, double from, double to) {
            return split_file(recording, rate, name, from, to);
        };
        const auto camera = [&](const std::string& name, double first, double length, std::uint64_t seed) {
            return camera_of(scene, rate, name, first, length, seed);
        };
        const std::vector<ClipRef> clips = {
            file("ZOOM0041", 0, split), file("ZOOM0042", split, seconds), camera("A001C001", 80, 20, 93),
            camera("B001C001", c.first, c.length, 94), camera("C001C001", 230, 20, 95)};
        const std::map<std::string, double> truth = {
            {"ZOOM0041", 0}, {"ZOOM0042", split}, {"A001C001", 80}, {"B001C001", c.first}, {"C001C001", 230}};
        const Grouping grouping = sync_groups(clips, {.base = {"ZOOM0041", "ZOOM0042"},
                                                      .rough = {{"ZOOM0041", 0},
                                                                {"ZOOM0042", split},
                                                                {"A001C001", 81},
                                                                {"B001C001", c.laid},
                                                                {"C001C001", 229}},
                                                      .times = timeline::Times{},
                                                      .devices = timeline::Devices{{"ZOOM0041", "ZOOM H6"},
                                                                                   {"ZOOM0042", "ZOOM H6"},
                                                                                   {"A001C001", "Cam A"},
                                                                                   {"B001C001", "Cam B"},
                                                                                   {"C001C001", "Cam C"}},
                                                      .recorders = {"ZOOM0041", "ZOOM0042"}});
        EXPECT_TRUE(grouping.unplaced.empty());
        std::map<std::string, double> placed;
        for (const Group& g : grouping.groups)
            for (const Placement& p : g.placed) placed[p.clip->name] = p.first_sample();
        for (const auto& [name, first] : truth) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(placed.count(name));
            EXPECT_NEAR(placed[name], first, 2e-3);
        }
    }
}

}  // namespace
}  // namespace brindle::groups
