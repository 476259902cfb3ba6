// Files we write, read by LibAAF's aaftool: a reader that resolves every object through the
// file's MetaDictionary and follows each sound clip down to its essence. Built timelines must
// open and list every sound clip where the builder put it; a file we store without a change
// must open exactly as its original did. Skipped when aaftool is not on this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "support.hpp"
#include "support/aaftool.hpp"

namespace {

namespace fs = std::filesystem;
using aafmodel::BuildTimeline;
using aafmodel::BuildTrack;
using aafmodel::File;
using testing_support::aaftool_file_errors;
using testing_support::aaftool_missing;
using testing_support::AafToolClip;
using testing_support::run_aaftool;

constexpr long long SAMPLE_RATE = 48000;  // aaftool is asked for positions at this rate

// `units` edit units at `rate`, in samples (every fixture below converts exactly).
long long samples(std::int64_t units, aafmodel::Rational rate) {
    return units * SAMPLE_RATE * rate.den / rate.num;
}

// The sound clips of `t` as aaftool should list them: sound tracks numbered in their order,
// positions counted from the timeline's timecode start.
std::vector<AafToolClip> expected_clips(const BuildTimeline& t) {
    std::vector<AafToolClip> out;
    const long long zero = samples(t.timecode_start, t.edit_rate);
    int track = 0;
    for (const BuildTrack& tr : t.tracks) {
        if (tr.kind != "sound") continue;
        ++track;
        for (const auto& c : tr.clips)
            out.push_back({track, zero + samples(c.position, tr.edit_rate), samples(c.length, tr.edit_rate),
                           samples(c.start, tr.edit_rate)});
    }
    return out;
}

struct Fixture {
    const char* name;
    std::function<BuildTimeline()> timeline;
    std::function<void(File&)> change = nullptr;  // applied to the built file before it is stored
};

BuildTimeline camera_and_recorder() {
    // A camera file on a picture track and, with its own sound, on a sound track; a recorder.
    BuildTimeline t;
    t.tracks = {
        BuildTrack{"picture", {25, 1}, "", {{"A.mov", 100, 50, 0}, {"B.mov", 175, 10, 4}}},
        BuildTrack{"sound", {48000, 1}, "", {{"A.mov", 192000, 96000, 0}, {"B.mov", 336000, 19200, 7680}}},
        BuildTrack{"sound", {48000, 1}, "", {{"rec.wav", 0, 480000, 24000}}}};
    t.media = {{"A.mov", "file:///Shoot/A.mov", "picture", {25, 1}, 1000},
               {"B.mov", "file:///Shoot/B.mov", "picture", {25, 1}, 1000}};
    return t;
}

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"PicturesAndSound", [] { return support::small_timeline(); }},
        {"NestedPictureLayers",
         [] {
             auto t = support::small_timeline();
             t.nested_picture = true;
             return t;
         }},
        {"SmallSectors",
         [] {
             auto t = support::small_timeline();
             t.sector_size = 512;
             return t;
         }},
        {"CameraSoundOnASoundTrack", camera_and_recorder},
        {"SoundAtTheFrameRate",
         [] {
             BuildTimeline t;
             t.timecode_start = 3600 * 25;
             t.tracks = {BuildTrack{"sound", {25, 1}, "", {{"a.wav", 25, 100, 0}, {"b.wav", 200, 50, 5}}}};
             return t;
         }},
        {"DissolvesAndFades",
         [] {
             // A fade in, a cross-dissolve between two clips, a fade out; on both kinds of track.
             BuildTimeline t;
             for (const char* kind : {"picture", "sound"}) {
                 const aafmodel::Rational rate =
                     std::string(kind) == "sound" ? aafmodel::Rational{48000, 1} : aafmodel::Rational{25, 1};
                 const std::int64_t s = rate.num / rate.den;  // units per second
                 BuildTrack tr{kind, rate, "", {{"A.mov", 0, 4 * s, 0}, {"B.mov", 3 * s, 4 * s, 0}}};
                 tr.transitions = {{0, s / 2}, {3 * s, s}, {7 * s - s / 2, s / 2}};
                 t.tracks.push_back(tr);
             }
             t.media = {{"A.mov", "file:///Shoot/A.mov", "picture", {25, 1}, 250},
                        {"B.mov", "file:///Shoot/B.mov", "picture", {25, 1}, 250}};
             return t;
         }},
        {"SoundTracksUnderAPan",
         [] {
             auto t = camera_and_recorder();
             t.tracks[1].pan = aafmodel::Rational{1, 2};
             t.tracks[2].pan = aafmodel::Rational{0, 1};
             return t;
         }},
        {"TaggedClipsAndMobs", [] { return camera_and_recorder(); },
         [](File& f) {
             // Extension properties: the file defines them in its MetaDictionary.
             for (auto slot : f.composition_mobs()[0].slots())
                 for (auto c : slot.segment().components())
                     if (c.class_name() == "SourceClip") c.set_tagged_value("_DISABLE_CLIP_FLAG", 0);
             f.composition_mobs()[0].set_tagged_value("_USER_POS", 1, "MobAttributeList");
         }},
    };
    return all;
}

class BuiltTimeline : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        if (const auto why = aaftool_missing(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(BuiltTimeline, OpensInAaftoolWithEverySoundClipInPlace) {
    const Fixture& fx = fixtures()[GetParam()];
    const BuildTimeline t = fx.timeline();
    File f = build_timeline(t);
    if (fx.change) fx.change(f);
    support::TempFolder dir;
    const fs::path path = dir.path() / "built.aaf";
    f.save_as(path);
    const auto run = run_aaftool(path);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(aaftool_file_errors(run), std::vector<std::string>{}) << run.output;
    EXPECT_EQ(run.sound_clips, expected_clips(t)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Builder, BuiltTimeline, ::testing::Range<std::size_t>(0, fixtures().size()),
                         [](const auto& info) { return std::string(fixtures()[info.param].name); });

// The lines of aaftool's output, with `folder` named alike in both runs. The warning that the
// DIFAT start is 0xFFFFFFFF instead of ENDOFCHAIN is left out: exports write that value, our
// writer the one the compound-file format asks for.
std::vector<std::string> comparable_lines(const std::string& output, const fs::path& folder) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.find("_sectDifStart is 0xffffffff") != std::string::npos) continue;
        for (auto at = line.find(folder.string()); at != std::string::npos; at = line.find(folder.string()))
            line.replace(at, folder.string().size(), "<folder>");
        out.push_back(line);
    }
    return out;
}

// Storing a real export unchanged gives a file that aaftool reads exactly as the original: the
// same warnings, the same errors, the same clips.
TEST(SampleRewrite, OpensInAaftoolAsItsOriginalDoes) {
    if (const auto why = aaftool_missing(); !why.empty()) GTEST_SKIP() << why;
    if (!fs::exists(support::samples()))
        GTEST_SKIP() << "shared sample files not present at " << support::samples();
    for (const fs::path& src : support::sample_files()) {
        SCOPED_TRACE(src.filename().string());
        support::TempFolder dir;
        const fs::path original = dir.path() / "original" / src.filename();
        const fs::path rewritten = dir.path() / "rewritten" / src.filename();
        fs::create_directories(original.parent_path());
        fs::create_directories(rewritten.parent_path());
        fs::copy_file(src, original);
        fs::copy_file(src, rewritten);
        File::open(rewritten, "rw").close();
        const auto before = run_aaftool(original);
        const auto after = run_aaftool(rewritten);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(comparable_lines(after.output, rewritten.parent_path()),
                  comparable_lines(before.output, original.parent_path()));
    }
}

}  // namespace
