/*
 * Works out which files of a set of lanes are heard under mute and solo, and turns their blocks
 * into segments to play. An inspection, with or without a sync result, supplies the positions;
 * lanes are muted and soloed by id, and what remains is listed lane by lane. The tests also fix
 * equality and hashing of segments, so that they can be kept in a QSet.
 */
#include <gtest/gtest.h>

#include "BrindleKit/PlaybackSegments.hpp"
#include "timeline_fixtures.hpp"

namespace {

using namespace kitfixtures;

Lane laneWith(const char* id, std::vector<Block> blocks) {
    return Lane{QString::fromUtf8(id), QString::fromUtf8(id), QString::fromUtf8(id), {}, false,
                std::move(blocks)};
}

TEST(PlaybackSegments, AudibleLanes) {
    const std::vector<Lane> lanes = {
        laneWith("cam", {{"a.mov", 0, 5, 0, BlockStatus::normal}}),
        laneWith("rec",
                 {{"r.wav", 0, 5, 0, BlockStatus::offline}, {"s.wav", 5, 5, 0, BlockStatus::unmatched}}),
    };
    struct Case {
        const char* name;
        QSet<QString> muted;
        QSet<QString> soloed;
        QSet<QString> files;
    };
    // A solo limits the sound to the lanes named, and a mute wins over a solo on the same lane. A
    // solo of an id that no longer exists still counts as a solo, so nothing is heard.
    const Case cases[] = {
        {"all, offline and unmatched included", {}, {}, {"a.mov", "r.wav", "s.wav"}},
        {"muted", {"cam"}, {}, {"r.wav", "s.wav"}},
        {"soloed", {}, {"cam"}, {"a.mov"}},
        {"soloed and muted is silent", {"cam"}, {"cam"}, {}},
        {"a solo naming no lane silences all", {}, {"gone"}, {}},
        {"muting an unknown lane changes nothing", {"gone"}, {}, {"a.mov", "r.wav", "s.wav"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audibleFiles(lanes, c.muted, c.soloed), c.files) << c.name;
    }
    // Pruning the stale solo (what the views do when the lanes change) brings the sound back.
    EXPECT_EQ(audibleFiles(lanes, {}, prunedLaneIds({"gone"}, lanes)),
              (QSet<QString>{"a.mov", "r.wav", "s.wav"}));
}

TEST(PlaybackSegments, SegmentsFromTheAudibleLanes) {
    // The sounds are given as start, length, source, but a segment lists source, start, length:
    // sound(60, 40, 50) becomes 50, 60, 40.
    std::vector<MediaFile> files = {
        recorder("r.wav", 100, {sound(0, 50, 0), sound(60, 40, 50)}),
        camera("a.mov", "/cam/A", 30, {sound(10, 30, 2)}),
        mediaFile("lost.mov", "video", "/cam/A", 10, {sound(70, 10)}, false),
        recorder("r.wav", 5, {sound(200, 5)}),  // a second file of the same name
    };
    // Gives the second file of the name a path of its own, so the expected list shows which of the
    // two paths is used.
    files[3].path = QStringLiteral("/elsewhere/r.wav");
    const Inspection made = inspection(files);

    const std::vector<PlaybackSegment> all = playbackSegments(made, std::nullopt, false, {}, {});
    // Lane order: CAM A, then the recorders; offline blocks give no segment.
    const std::vector<PlaybackSegment> expected = {
        {"a.mov", "/media/a.mov", 2, 10, 30},
        {"r.wav", "/media/r.wav", 0, 0, 50},
        {"r.wav", "/media/r.wav", 50, 60, 40},
        {"r.wav", "/media/r.wav", 0, 200, 5},  // the first file's path
    };
    EXPECT_EQ(all, expected);

    // Muting the camera's lane by its id takes away just the first expected segment and leaves the
    // order of the rest.
    EXPECT_EQ(playbackSegments(made, std::nullopt, false, {"/cam/A"}, {}),
              std::vector<PlaybackSegment>(expected.begin() + 1, expected.end()));
    EXPECT_TRUE(playbackSegments(made, std::nullopt, false, {}, {"nothing"}).empty());
    EXPECT_TRUE(playbackSegments(inspection({}), std::nullopt, false, {}, {}).empty());
}

TEST(PlaybackSegments, FollowTheSyncedPositions) {
    const Inspection made =
        inspection({recorder("r.wav", 100, {sound(0, 100)}), camera("a.mov", "/cam/A", 30, {sound(0, 30)})});
    const SyncResult synced = result(
        {clip("r.wav", "reference"), clip("a.mov", "synced", 20.0, std::vector<Piece>{sound(42, 30, 1)})});
    const std::vector<PlaybackSegment> after = playbackSegments(made, synced, true, {}, {});
    ASSERT_EQ(after.size(), 2u);
    // The start of 42 and the source of 1 come from the piece in the result, not from the file's
    // own sound at 0 nor from the 20.0 given to the clip.
    EXPECT_EQ(after[0], (PlaybackSegment{"a.mov", "/media/a.mov", 1, 42, 30}));
    // With the flag off the result is ignored even though it is passed, so the clip is back at 0.
    EXPECT_EQ(playbackSegments(made, synced, false, {}, {})[0].start, 0.0);
}

TEST(PlaybackSegments, EqualSegmentsHashAlike) {
    const PlaybackSegment a{"a.mov", "/media/a.mov", 1, 2, 3};
    PlaybackSegment b = a;
    // QSet needs equal values to hash alike, or it could keep the same segment twice. The test
    // does not ask for different hashes from different segments.
    EXPECT_EQ(qHash(a), qHash(b));
    b.length = 4;
    EXPECT_NE(a, b);
    EXPECT_EQ((QSet<PlaybackSegment>{a, a, b}).size(), 2);
}

}  // namespace
