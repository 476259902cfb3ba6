/*
 * Exercises the timeline player with real WAV files in a temporary folder and a null audio output,
 * so no sound device is involved. Loads finish asynchronously: each test that loads attaches a
 * signal spy first, then waits for the plan to be installed before checking the player. Waits
 * expressed in multiples of the reload debounce give an unwanted rebuild time to show itself
 * before the counts are compared.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "Corvane/TimelinePlayer.hpp"
#include "support/temp_folder.hpp"
#include "support/wav.hpp"

namespace {

using brindlekit::PlaybackSegment;
using corvane::TimelinePlayer;

class TimelinePlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a.wav", "b.wav"})
            testing_support::write_float_wav(dir / name, 48000, 1, 5.0,
                                             [](double t) { return float(0.1 * std::sin(t)); });
    }
    // The file name doubles as the track's identifier, so it must match the names passed in the
    // audible sets.
    PlaybackSegment segment(const char* name, double start, double length) const {
        return {name, QString::fromStdString(dir / name), 0.0, start, length};
    }

    // Declared before the player so that it is destroyed after it: the folder outlives whatever
    // the player holds on its files.
    testing_support::TempFolder dir;
    TimelinePlayer player{nullptr, corvane::makeNullOutput()};
};

TEST_F(TimelinePlayerTest, FirstLoadBuildsAtOnceLaterLoadsWaitAndOnlyTheLastIsInstalled) {
    QSignalSpy installed(&player, &TimelinePlayer::planInstalled);
    player.load({segment("a.wav", 0, 1)}, {"a.wav"});
    EXPECT_TRUE(player.isLoading());
    ASSERT_TRUE(installed.wait(2000));
    EXPECT_FALSE(player.isLoading());
    EXPECT_EQ(player.tracks().size(), 1u);

    // Drops the first install, so the count below covers only the two later loads.
    installed.clear();
    player.load({segment("a.wav", 0, 2)}, {"a.wav"});
    player.load({segment("a.wav", 0, 2), segment("b.wav", 1, 2)}, {"a.wav", "b.wav"});
    EXPECT_TRUE(player.isLoading());
    QTest::qWait(TimelinePlayer::RELOAD_DEBOUNCE_MS / 2);
    EXPECT_EQ(installed.count(), 0) << "later loads wait before building";
    ASSERT_TRUE(installed.wait(2000));
    // Waits on after the install, since a late one from the superseded load would only show up
    // now.
    QTest::qWait(TimelinePlayer::RELOAD_DEBOUNCE_MS * 2);
    EXPECT_EQ(installed.count(), 1) << "the superseded load installs nothing";
    EXPECT_EQ(player.tracks().size(), 2u);
    EXPECT_FALSE(player.isLoading());
    // The timeline ends with its last segment: b.wav starts at 1 s and runs 2 s, so it ends at 3
    // s, past a.wav's 2 s.
    EXPECT_EQ(player.endFrame(), 3 * brindlekit::PLAYBACK_RATE);
}

TEST_F(TimelinePlayerTest, SameSegmentsOrMuteChangeOnlyTheMix) {
    QSignalSpy installed(&player, &TimelinePlayer::planInstalled);
    QSignalSpy loading(&player, &TimelinePlayer::isLoadingChanged);
    const std::vector<PlaybackSegment> segments = {segment("a.wav", 0, 1), segment("b.wav", 0, 1)};
    player.load(segments, {"a.wav", "b.wav"});
    ASSERT_TRUE(installed.wait(2000));
    // Forgets the loading changes of the first load; the install count is kept, so it must stay at
    // 1.
    loading.clear();
    player.load(segments, {"a.wav"});
    player.setAudible({"b.wav"});
    QTest::qWait(TimelinePlayer::RELOAD_DEBOUNCE_MS * 2);
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(loading.count(), 0) << "muting never shows loading";
    EXPECT_EQ(player.audible(), QSet<QString>{"b.wav"});
}

TEST_F(TimelinePlayerTest, SeekIsClampedAtZeroOnly) {
    // Nothing is loaded here, so even a million seconds is kept; a negative time and NaN both
    // become 0.
    const struct {
        double to;
        double time;
    } cases[] = {{-3.0, 0.0}, {std::nan(""), 0.0}, {2.5, 2.5}, {1e6, 1e6}};
    for (const auto& c : cases) {
        player.seek(c.to);
        EXPECT_EQ(player.time(), c.time) << c.to;
    }
}

TEST_F(TimelinePlayerTest, PlaysOnTheClockAndStopsAtTheEnd) {
    QSignalSpy installed(&player, &TimelinePlayer::planInstalled);
    player.load({segment("a.wav", 0, 0.4)}, {"a.wav"});
    ASSERT_TRUE(installed.wait(2000));
    player.seek(0.1);
    player.toggle();
    EXPECT_TRUE(player.isPlaying());
    // Attached after playback has started, so that what it catches is the stop.
    QSignalSpy stopped(&player, &TimelinePlayer::isPlayingChanged);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.time() > 0.15; }, 2000)) << "time moves while playing";
    // The count is checked first because the 0.4 s timeline may already have ended during the wait
    // above, and wait() only notices new emissions.
    ASSERT_TRUE(stopped.count() > 0 || stopped.wait(3000));
    EXPECT_FALSE(player.isPlaying()) << "the end of the timeline stops playback";
    EXPECT_DOUBLE_EQ(player.time(), 0.4);
    player.seek(0.0);
    player.toggle();
    player.toggle();
    EXPECT_FALSE(player.isPlaying());
    const double paused = player.time();
    QTest::qWait(100);
    EXPECT_EQ(player.time(), paused) << "a paused player keeps its time";
}

TEST_F(TimelinePlayerTest, PlayAtOrPastTheEndStartsOverFromTheBeginning) {
    QSignalSpy installed(&player, &TimelinePlayer::planInstalled);
    player.load({segment("a.wav", 0, 0.4)}, {"a.wav"});
    ASSERT_TRUE(installed.wait(2000));
    // One start exactly at the end and one past it; seeking keeps 3.0 as it is, so the rewind has
    // to come from the toggle.
    for (const double at : {0.4, 3.0}) {
        player.seek(at);
        player.toggle();
        EXPECT_TRUE(player.isPlaying()) << at;
        EXPECT_LT(player.time(), 0.4) << "played from " << at;
        // Short enough to stay well inside the 0.4 s timeline, long enough to expose a start that
        // stops again at once.
        QTest::qWait(50);
        EXPECT_TRUE(player.isPlaying()) << "still playing after a start from " << at;
        // Pauses, so that the next pass's toggle starts playback instead of stopping it.
        player.toggle();
    }
}

// Loading a plan opens no file that is not about to play: the playhead's file is opened (ready
// to play), the one three seconds on is not, however many files the day has; a plan rebuilt after
// a nudge plays on from the reader already open, and a seek opens what the new place needs.
TEST_F(TimelinePlayerTest, OpensOnlyTheFilesAtThePlayheadAndKeepsThemAcrossLoads) {
    QSignalSpy installed(&player, &TimelinePlayer::planInstalled);
    std::vector<PlaybackSegment> segments = {segment("a.wav", 0, 1), segment("b.wav", 3, 1)};
    const auto opens = [&] { return player.cache().opens(); };
    player.load(segments, {"a.wav", "b.wav"});
    ASSERT_TRUE(installed.wait(2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opens() > 0; }, 2000)) << "the playhead's file was never opened";
    QTest::qWait(200);
    EXPECT_EQ(opens(), 1) << "a file three seconds on was opened";

    segments[0].start = 0.04;  // a nudge
    player.load(segments, {"a.wav", "b.wav"});
    ASSERT_TRUE(installed.wait(2000));
    QTest::qWait(200);
    EXPECT_EQ(opens(), 1) << "the rebuilt plan opened its file again";
    // One probe for each of the two files over both loads: the rebuild probed neither again.
    EXPECT_EQ(player.cache().probes(), 2);

    // Lands on the start of b.wav, whose opening brings the count from 1 to 2.
    player.seek(3.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opens() == 2; }, 2000));
}

}  // namespace
