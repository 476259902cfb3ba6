#include <gtest/gtest.h>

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
    EXPECT_EQ(plan.table, (std::map<QString, int32_t>{{"b.wav", 1}, {"a.wav", 2}}));
    ASSERT_EQ(plan.tracks.size(), 2u);
    EXPECT_EQ(plan.tracks[0].file, "b.wav");
    EXPECT_EQ(plan.tracks[0].pieces.size(), 2u);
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
    EXPECT_EQ(out[2 * (S - 1)], 0.0f);
    EXPECT_NEAR(out[2 * S], 0.1f, 1e-6);
    EXPECT_NEAR(out[2 * (S + S / 2 - 1)], 0.1f, 1e-6);
    EXPECT_EQ(out[2 * (S + S / 2)], 0.0f);
}

}  // namespace
