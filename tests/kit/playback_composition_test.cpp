/*
 * Turns lists of segments into a playback plan and checks both the plan and the sound a mixer
 * makes from it. Control runs in one direction: playbackComposition asks the cache about the files
 * and fills the plan's tracks, table and end, playbackMixer wraps that plan, playbackMix turns the
 * table and a set of audible files into gains, and render writes the samples. The gains go in
 * before the first render in these tests. The cache's probe and open counters show what work was
 * done, apart from what was heard.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "BrindleKit/PlaybackComposition.hpp"
#include "support/temp_folder.hpp"
#include "support/wav.hpp"

namespace {

using brindlekit::PlacedPiece;
using brindlekit::PlaybackSegment;

constexpr int64_t S = brindlekit::PLAYBACK_RATE;  // frames per second

class PlaybackComposition : public ::testing::Test {
  protected:
    void SetUp() override {
        // The level is constant, so these files tell sound from silence but cannot tell one source
        // offset from another.
        for (const char* name : {"a.wav", "b.wav"})
            testing_support::write_float_wav(dir / name, 48000, 1, 30.0, [](double) { return 0.1f; });
    }
    QString path(const char* name) const { return QString::fromStdString(dir / name); }

    testing_support::TempFolder dir;
    brindlekit::AudioSourceCache cache;
};

TEST_F(PlaybackComposition, EmptyListGivesAnEmptyPlan) {
    const auto plan = brindlekit::playbackComposition({}, cache);
    EXPECT_TRUE(plan.tracks.empty());
    EXPECT_TRUE(plan.table.empty());
    EXPECT_EQ(plan.end_frames, 0);
}

TEST_F(PlaybackComposition, PiecesOfOneFileSitAtTheirStartsInAnyOrder) {
    const std::vector<PlaybackSegment> segments = {
        {"a.wav", path("a.wav"), 5.0, 20.0, 5.0},
        {"a.wav", path("a.wav"), 0.0, 10.0, 5.0},
    };
    const auto plan = brindlekit::playbackComposition(segments, cache);
    ASSERT_EQ(plan.tracks.size(), 1u);
    // A segment lists source, start, length, while a placed piece lists start, source, length: the
    // segment 5.0, 20.0, 5.0 becomes {20 * S, 5 * S, 5 * S}. The pieces come out sorted by start
    // though the later one was given first.
    EXPECT_EQ(plan.tracks[0].pieces, (std::vector<PlacedPiece>{{10 * S, 0, 5 * S}, {20 * S, 5 * S, 5 * S}}));
    EXPECT_EQ(plan.end_frames, 25 * S);
    EXPECT_EQ(plan.table.at("a.wav"), 1);
}

TEST_F(PlaybackComposition, TracksAreNumberedInOrderOfFirstAppearanceAndMissingFilesAreLeftOut) {
    const std::vector<PlaybackSegment> segments = {
        {"b.wav", path("b.wav"), 0.0, 1.0, 1.0},
        {"gone.wav", path("gone.wav"), 0.0, 0.0, 3.0},
        {"a.wav", path("a.wav"), 0.0, 2.0, 1.0},
        {"b.wav", path("b.wav"), 2.0, 4.0, 1.0},
    };
    const auto plan = brindlekit::playbackComposition(segments, cache);
    // The missing file stands between the two others but uses up no number, so a.wav gets 2 and
    // not 3.
    EXPECT_EQ(plan.table, (std::map<QString, int32_t>{{"b.wav", 1}, {"a.wav", 2}}));
    ASSERT_EQ(plan.tracks.size(), 2u);
    EXPECT_EQ(plan.tracks[0].file, "b.wav");
    EXPECT_EQ(plan.tracks[0].pieces.size(), 2u);
    // The missing file is named audible yet must not count in the mix: counted, it would bring the
    // gain of a.wav down from 1 to about 0.707.
    const auto gains = brindlekit::playbackMix(plan.table, {"a.wav", "gone.wav"});
    EXPECT_EQ(gains.size(), 2u) << "a file with no track gets no gain";
    EXPECT_FLOAT_EQ(gains.at(2), 1.0f);
    EXPECT_FLOAT_EQ(gains.at(1), 0.0f);
    // Rebuilding reuses the probes.
    const int probes = cache.probes();
    brindlekit::playbackComposition({segments[0], segments[2]}, cache);
    EXPECT_EQ(cache.probes(), probes);
}

TEST_F(PlaybackComposition, MixerPlaysTheFilesSoundAtItsPlace) {
    auto mixer = brindlekit::playbackMixer(
        brindlekit::playbackComposition({{"a.wav", path("a.wav"), 0.0, 1.0, 0.5}}, cache));
    mixer->setGains(brindlekit::playbackMix(mixer->plan().table, {"a.wav"}));
    std::vector<float> out(size_t(2 * S) * 2);
    mixer->render(out.data(), 2 * S, 0);
    // Samples are interleaved in pairs, so 2 * f is the first channel of frame f. The clip runs
    // from 1.0 to 1.5 seconds, and the four checks take the last silent frame before it, its first
    // and last frame, and the first silent one after.
    EXPECT_EQ(out[2 * (S - 1)], 0.0f);
    EXPECT_NEAR(out[2 * S], 0.1f, 1e-6);
    EXPECT_NEAR(out[2 * (S + S / 2 - 1)], 0.1f, 1e-6);
    EXPECT_EQ(out[2 * (S + S / 2)], 0.0f);
}

// A day of many short clips, one every ten seconds. The plan names every file, but a reader is
// opened only for the clip about to play and given back once the playhead has left it, so a plan
// of thousands of files costs no more to build than its probes; a reader that cannot be opened is
// not tried again on every block; and the next plan (after a nudge) plays on from the readers the
// one before gave back.
TEST_F(PlaybackComposition, ReadersAreOpenedOnlyNearThePlayheadAndReused) {
    constexpr int FILES = 8;
    constexpr int64_t BLOCK = 1024;
    std::vector<PlaybackSegment> segments;
    QSet<QString> audible;
    for (int i = 0; i < FILES; ++i) {
        const std::string name = "clip" + std::to_string(i) + ".wav";
        testing_support::write_float_wav(dir / name, 48000, 1, 1.0, [](double) { return 0.1f; });
        segments.push_back(
            {QString::fromStdString(name), QString::fromStdString(dir / name), 0.0, 10.0 * i, 1.0});
        audible.insert(QString::fromStdString(name));
    }
    // A cache of its own starts the counters at zero. Both the plan and the mixer get it, so that
    // readers given back by one mixer are there for the next.
    auto shared = std::make_shared<brindlekit::AudioSourceCache>();
    auto mixer = brindlekit::playbackMixer(brindlekit::playbackComposition(segments, *shared), shared);
    ASSERT_EQ(mixer->plan().tracks.size(), size_t(FILES));
    EXPECT_EQ(shared->probes(), FILES);
    EXPECT_EQ(shared->opens(), 0) << "building the plan opened readers";
    mixer->setGains(brindlekit::playbackMix(mixer->plan().table, audible));
    // The gain counts the audible files of the whole table, not those under the playhead: with
    // eight of them it is 1 / sqrt(8), about 0.354, which makes the level about 0.035.
    const float level = 0.1f * mixer->gain(1);

    std::filesystem::remove(dir / "clip0.wav");  // gone since the probe: silent
    std::vector<float> out(size_t(BLOCK) * 2);
    size_t most = 0;
    for (int64_t f = 0; f < 10 * FILES * S; f += BLOCK) {
        mixer->render(out.data(), BLOCK, f);
        most = std::max(most, mixer->openSources());
        // Only the first frame of a block is compared, so a block that straddles the edge of a
        // clip is judged by where it begins. The first ten seconds are silent because the file of
        // clip 0 is gone.
        const bool inClip = f % (10 * S) < S;
        const float heard = !inClip || f < 10 * S ? 0.0f : level;
        ASSERT_NEAR(out[0], heard, 1e-6) << "frame " << f;
    }
    EXPECT_EQ(most, 1u) << "readers open at once";
    EXPECT_EQ(mixer->openSources(), 0u) << "past the last clip";
    EXPECT_EQ(shared->opens(), FILES) << "each file opened once, the missing one tried once";

    segments[3].start += 0.5;  // a nudge
    auto nudged = brindlekit::playbackMixer(brindlekit::playbackComposition(segments, *shared), shared);
    nudged->setGains(brindlekit::playbackMix(nudged->plan().table, audible));
    mixer.reset();
    // Clip 0 is skipped since its file was removed. Each render jumps straight to a clip's start,
    // which for clip 3 is now 30.5 seconds.
    for (int i = 1; i < FILES; ++i) {
        nudged->render(out.data(), BLOCK, int64_t(segments[size_t(i)].start * double(S)));
        EXPECT_NEAR(out[0], level, 1e-6) << "clip " << i;
    }
    EXPECT_EQ(shared->opens(), FILES) << "the rebuilt plan opened its files again";
    EXPECT_EQ(shared->probes(), FILES);
}

}  // namespace
