/*
 * Checks how media files and an optional sync result become the lanes of the timeline. Without
 * layers, cameras are grouped into lanes by device and each recorder file gets its own lane; when
 * each clip of the result has a layer and the synced view is asked for, the layers become the
 * lanes instead. The tests build small inputs with the fixture helpers, call brindlekit::lanes,
 * and compare ids, labels, details and blocks. The helpers that stack lanes, name cameras, number
 * labels and prune stored lane ids are tested on their own near the end.
 */
#include "BrindleKit/Lanes.hpp"

#include <gtest/gtest.h>

#include <QStringList>

#include "timeline_fixtures.hpp"

namespace {

using namespace kitfixtures;

// Flattens one field of the lanes into a list, so that a single comparison checks both the order
// and the number of lanes, and a failure prints the whole list.
QStringList labels(const std::vector<Lane>& lanes) {
    QStringList out;
    for (const Lane& lane : lanes) out.append(lane.label);
    return out;
}

QStringList ids(const std::vector<Lane>& lanes) {
    QStringList out;
    for (const Lane& lane : lanes) out.append(lane.id);
    return out;
}

// Only the start times, in the order the lane holds its blocks; tests use this to tell sorted
// lanes from unsorted ones.
std::vector<double> starts(const Lane& lane) {
    std::vector<double> out;
    for (const Block& block : lane.blocks) out.push_back(block.start);
    return out;
}

TEST(Lanes, NoMediaFilesNoLanes) {
    EXPECT_TRUE(brindlekit::lanes(inspection({}), std::nullopt, false).empty());
    // Lanes come from the inspected files: a clip that the result names but the inspection doesn't
    // hold makes no lane, even with a layer.
    EXPECT_TRUE(brindlekit::lanes(inspection({}), result({clip("x", "synced", 20.0, {}, 1)}), true).empty());
    EXPECT_TRUE(stacked({}).empty());
}

TEST(Lanes, StatusPrecedence) {
    struct Case {
        const char* name;
        bool online;
        std::optional<ClipResult> clip;
        BlockStatus status;
    };
    // The checks rank as offline, then unmatched, then weak, then normal. Weak means a confidence
    // strictly below 12, so 11.99 is weak and 12.0 is not. A missing confidence is not taken as
    // low: the reference clip without one stays normal.
    const Case cases[] = {
        {"not in the result", true, std::nullopt, BlockStatus::normal},
        {"offline beats unmatched", false, clip("f", "unmatched"), BlockStatus::offline},
        {"offline beats weak", false, clip("f", "synced", 3.0), BlockStatus::offline},
        {"offline without a result", false, std::nullopt, BlockStatus::offline},
        {"unmatched with a low confidence", true, clip("f", "unmatched", 2.0), BlockStatus::unmatched},
        {"below 12 is weak", true, clip("f", "synced", 11.99), BlockStatus::weak},
        {"exactly 12 is normal", true, clip("f", "synced", 12.0), BlockStatus::normal},
        {"sure", true, clip("f", "synced", 30.0), BlockStatus::normal},
        {"reference without confidence", true, clip("f", "reference"), BlockStatus::normal},
    };
    for (const Case& c : cases) {
        // Two pieces, so that the status of the file has to reach each of its blocks and not just
        // the first.
        const Inspection made =
            inspection({mediaFile("f", "audio", "f", 10, {sound(0, 5), sound(6, 2)}, c.online)});
        std::optional<SyncResult> synced;
        if (c.clip) synced = result({*c.clip});
        // The status must not depend on the view. These clips carry no pieces and no layer, so
        // both views fall back to the two pieces of the inspection.
        for (const bool showAfter : {false, true}) {
            const std::vector<Lane> built = brindlekit::lanes(made, synced, showAfter);
            // ASSERT stops the test here, before an index could run past a lane or block that
            // wasn't built.
            ASSERT_EQ(built.size(), 1u) << c.name;
            ASSERT_EQ(built[0].blocks.size(), 2u) << c.name;
            for (const Block& block : built[0].blocks) EXPECT_EQ(block.status, c.status) << c.name;
        }
    }
}

TEST(Lanes, BlocksStandAtTheAafOrTheSyncedPositions) {
    // The durations fall from 100 to 80, which fixes the lane order and lets the checks below use
    // indexes.
    const Inspection made = inspection({
        recorder("synced.wav", 100, {sound(10, 20, 1)}),
        recorder("nopieces.wav", 90, {sound(40, 5)}),
        recorder("unnamed.wav", 80, {sound(50, 5)}),
    });
    const SyncResult synced = result({
        clip("synced.wav", "synced", 5.0, std::vector<Piece>{sound(12.5, 20, 1)}),
        clip("nopieces.wav", "synced", 20.0),
    });
    const std::vector<Lane> before = brindlekit::lanes(made, synced, false);
    ASSERT_EQ(before.size(), 3u);
    // The view before syncing keeps the inspected start of 10, yet the status already comes from
    // the result: a confidence of 5 makes the block weak.
    EXPECT_EQ(before[0].blocks, (std::vector<Block>{{"synced.wav", 10, 20, 1, BlockStatus::weak}}));

    const std::vector<Lane> after = brindlekit::lanes(made, synced, true);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].blocks, (std::vector<Block>{{"synced.wav", 12.5, 20, 1, BlockStatus::weak}}));
    // A clip without pieces of its own, and a file the result doesn't name, both stay at their
    // inspected positions instead of vanishing from the synced view.
    EXPECT_EQ(after[1].blocks, (std::vector<Block>{{"nopieces.wav", 40, 5, 0, BlockStatus::normal}}));
    EXPECT_EQ(after[2].blocks, (std::vector<Block>{{"unnamed.wav", 50, 5, 0, BlockStatus::normal}}));
}

TEST(Lanes, SoundPiecesWinOverPicturePieces) {
    const Inspection made = inspection({
        camera("mute.mov", "/cards/A", 10, {piece("video", 0, 10), piece("video", 20, 5)}),
        camera("talk.mov", "/cards/B", 10, {piece("video", 30, 10), sound(30, 10), piece("video", 50, 3)}),
    });
    const std::vector<Lane> built = brindlekit::lanes(made, std::nullopt, false);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(starts(built[0]), (std::vector<double>{0, 20}));  // only picture: all of it
    // One sound piece is enough to drop the picture pieces of the same file, the one at 50
    // included, though no sound stands there.
    EXPECT_EQ(starts(built[1]), (std::vector<double>{30}));
}

TEST(Lanes, CamerasAreRankedByMeanThenSumThenDevice) {
    // B and C tie on the mean (30); C has more footage. D and E tie on both: by device text.
    const Inspection made = inspection({
        camera("e1", "/cam/E", 10, {}),
        camera("b1", "/cam/B", 30, {}),
        camera("a1", "/cam/A", 50, {}),
        camera("c1", "/cam/C", 20, {}),
        camera("c2", "/cam/C", 40, {}),
        camera("d1", "/cam/D", 10, {}),
    });
    const std::vector<Lane> built = brindlekit::lanes(made, std::nullopt, false);
    // The means are A 50, B 30, C (20 + 40) / 2 = 30, D 10 and E 10. The sums settle B against C,
    // 30 to 60, so C goes first.
    EXPECT_EQ(ids(built), (QStringList{"/cam/A", "/cam/C", "/cam/B", "/cam/D", "/cam/E"}));
    // Letters follow the rank, not the device path: "/cam/C" is second and so becomes "CAM B". The
    // id is what still tells which device a lane stands for.
    EXPECT_EQ(labels(built), (QStringList{"CAM A", "CAM B", "CAM C", "CAM D", "CAM E"}));
    for (const Lane& lane : built) {
        EXPECT_EQ(lane.shortName, lane.label);
        EXPECT_FALSE(lane.isRecorder);
        EXPECT_TRUE(lane.blocks.empty());  // a camera without pieces still has its lane
    }
    EXPECT_EQ(built[1].detail, "C");
}

TEST(Lanes, CameraBlocksAreSortedStably) {
    // Both files have the same device and so share one lane. The file listed first is last by
    // name, so an order by name on equal starts would fail the checks on blocks 2 and 3.
    const Inspection made = inspection({
        camera("late.mov", "/cam/A", 10, {sound(50, 5), sound(5, 1)}),
        camera("early.mov", "/cam/A", 10, {sound(20, 5), sound(50, 2)}),
    });
    const std::vector<Lane> built = brindlekit::lanes(made, std::nullopt, false);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(starts(built[0]), (std::vector<double>{5, 20, 50, 50}));
    EXPECT_EQ(built[0].blocks[2].file, "late.mov");  // equal starts keep the gathering order
    EXPECT_EQ(built[0].blocks[3].file, "early.mov");
}

TEST(Lanes, RecordersByDurationThenName) {
    // Equal durations of 60 are settled by name, so a.wav goes before b.wav though it is listed
    // later. The image gets no lane, even with a picture piece.
    const Inspection made = inspection({
        recorder("b.wav", 60, {sound(30, 1), sound(10, 1)}),
        recorder("a.wav", 60, {}),
        recorder("long.wav", 90, {}),
        mediaFile("still.png", "image", "x", 0, {piece("video", 0, 1)}),
    });
    const std::vector<Lane> built = brindlekit::lanes(made, std::nullopt, false);
    EXPECT_EQ(ids(built), (QStringList{"long.wav", "a.wav", "b.wav"}));
    EXPECT_EQ(labels(built), (QStringList{"WAV 01", "WAV 02", "WAV 03"}));
    EXPECT_EQ(built[2].detail, "b.wav");
    EXPECT_TRUE(built[2].isRecorder);
    EXPECT_EQ(starts(built[2]), (std::vector<double>{30, 10}));  // piece order, not sorted
}

TEST(Lanes, LabelsPastTheAlphabetAndPastNinetyNine) {
    // All names are in place before c_str() is taken below. Pointers taken while the vector still
    // grew could dangle, since growing moves the strings.
    std::vector<MediaFile> files;
    std::vector<std::string> names;
    for (int i = 0; i < 28; ++i) names.push_back("cam" + std::to_string(100 + i));
    for (int i = 0; i < 100; ++i) names.push_back("rec" + std::to_string(100 + i));
    // Each camera has its own device and a duration one shorter than the last, so the rank equals
    // the loop index and built[i] is the camera numbered i. The recorders follow from index 28 in
    // the same way.
    for (int i = 0; i < 28; ++i) files.push_back(camera(names[i].c_str(), names[i].c_str(), 1000.0 - i, {}));
    for (int i = 0; i < 100; ++i) files.push_back(recorder(names[28 + i].c_str(), 1000.0 - i, {}));
    const QStringList built = labels(brindlekit::lanes(inspection(files), std::nullopt, false));
    ASSERT_EQ(built.size(), 128);
    EXPECT_EQ(built[25], "CAM Z");
    // Past Z the label is the position counted from one, so index 26 reads 27. Recorder numbers
    // are padded to two digits but not cut, so WAV 99 is followed by WAV 100.
    EXPECT_EQ(built[26], "CAM 27");
    EXPECT_EQ(built[27], "CAM 28");
    EXPECT_EQ(built[28], "WAV 01");
    EXPECT_EQ(built[126], "WAV 99");
    EXPECT_EQ(built[127], "WAV 100");
}

TEST(Lanes, LayerViewOnlyWhenEveryClipHasALayer) {
    const Inspection made = inspection({
        camera("a.mov", "/cam/A", 10, {sound(0, 10)}),
        recorder("r.wav", 100, {sound(0, 100)}),
    });
    const SyncResult allLayered = result({clip("r.wav", "reference", std::nullopt, std::nullopt, 0),
                                          clip("a.mov", "synced", 20.0, std::nullopt, 1)});
    // A copy that differs in one layer only, so the fallback checked below can have no other
    // cause.
    SyncResult oneMissing = allLayered;
    oneMissing.clips[1].layer.reset();

    // The layer view needs three things: the synced view is asked for, the result has clips, and
    // none of them lacks a layer. The next three checks break one condition each and get the lanes
    // by device and file back. An empty result counts as no layers.
    EXPECT_EQ(ids(brindlekit::lanes(made, allLayered, true)), (QStringList{"layer 1", "layer 0"}));
    EXPECT_EQ(ids(brindlekit::lanes(made, oneMissing, true)), (QStringList{"/cam/A", "r.wav"}));
    EXPECT_EQ(ids(brindlekit::lanes(made, allLayered, false)), (QStringList{"/cam/A", "r.wav"}));
    EXPECT_EQ(ids(brindlekit::lanes(made, result({}), true)), (QStringList{"/cam/A", "r.wav"}));
}

TEST(Lanes, LayerLanes) {
    const Inspection made = inspection({
        camera("b.mov", "/Volumes/CARD_B/DCIM/100MSDCF", 10, {sound(0, 10)}),
        recorder("zoom.wav", 100, {sound(0, 100)}),
        camera("a.mov", "/Volumes/CARD_A/PRIVATE/M4ROOT/CLIP", 10, {sound(0, 10)}),
        camera("a2.mov", "/Volumes/CARD_A/PRIVATE/M4ROOT/CLIP", 10, {sound(0, 10)}),
        recorder("lav.wav", 50, {sound(0, 50)}), recorder("extra.wav", 50, {sound(0, 50)}),
        recorder("stray.wav", 50, {sound(0, 50)}),  // not in the result: shown nowhere
    });
    // The layer numbers have gaps and the clips are out of order on purpose, so that neither the
    // list order nor the layer number can pass for a label. Layer 9 appears only on the repeated
    // a.mov and must therefore make no lane.
    const SyncResult synced = result({
        clip("zoom.wav", "reference", std::nullopt, std::vector<Piece>{sound(0, 100)}, 7),
        clip("b.mov", "synced", 20.0, std::vector<Piece>{sound(40, 10)}, 3),
        clip("a.mov", "synced", 20.0, std::vector<Piece>{sound(30, 10)}, 3),
        clip("lav.wav", "synced", 5.0, std::vector<Piece>{sound(5, 50)}, 3),  // mixes sound into layer 3
        clip("a2.mov", "synced", 20.0, std::vector<Piece>{sound(60, 10)}, 12),
        clip("extra.wav", "synced", 20.0, std::vector<Piece>{sound(1, 50)}, 2),
        clip("a.mov", "synced", 20.0, std::vector<Piece>{sound(99, 1)}, 9),  // repeated name: the first stays
    });
    const std::vector<Lane> built = brindlekit::lanes(made, synced, true);
    // Layers with a camera come first, then those with recorders only, each group by rising layer
    // number. The numbers are compared as numbers: as text, "12" would go before "3". Length plays
    // no part here, since extra.wav at 50 stands before zoom.wav at 100.
    EXPECT_EQ(ids(built), (QStringList{"layer 3", "layer 12", "layer 2", "layer 7"}));
    EXPECT_EQ(labels(built), (QStringList{"CAM A", "CAM B", "WAV 01", "WAV 02"}));
    ASSERT_EQ(built.size(), 4u);
    // One camera makes the whole layer a camera lane, although lav.wav is in it too.
    EXPECT_FALSE(built[0].isRecorder);
    EXPECT_EQ(built[0].detail, "CARD_A, CARD_B, lav.wav");  // files by name: a.mov, b.mov, lav.wav
    EXPECT_EQ(starts(built[0]), (std::vector<double>{5, 30, 40}));
    // Sorted by start, the first block is lav.wav at 5, the one clip of the layer with a
    // confidence below 12. The status stays with the block and isn't spread over the lane.
    EXPECT_EQ(built[0].blocks[0].status, BlockStatus::weak);
    EXPECT_EQ(built[1].detail, "CARD_A");
    EXPECT_TRUE(built[2].isRecorder);
    EXPECT_EQ(built[2].detail, "extra.wav");
    EXPECT_EQ(built[3].shortName, "WAV 02");
}

TEST(Lanes, StackedPutsCamerasInReverseAboveTheRecorders) {
    const Inspection made = inspection({
        camera("a.mov", "/cam/A", 20, {}),
        camera("b.mov", "/cam/B", 10, {}),
        recorder("1.wav", 20, {}),
        recorder("2.wav", 10, {}),
    });
    // Only the order on screen changes, and the labels travel with their lanes. The first camera
    // ends up next to the first recorder, and cameras of lower rank go further up.
    EXPECT_EQ(labels(stacked(brindlekit::lanes(made, std::nullopt, false))),
              (QStringList{"CAM B", "CAM A", "WAV 01", "WAV 02"}));
}

TEST(Lanes, CameraName) {
    struct Case {
        const char* device;
        const char* name;
    };
    // The path is read from the end, and generic folder names are skipped. In
    // "/Volumes/A7S/DCIM/100MSDCF" the last part starts with three digits and DCIM is generic, so
    // A7S is left. "DJI_" needs digits after it to be skipped, as in DJI_0042. Empty parts from a
    // doubled or trailing slash don't count, and text with no part at all comes back unchanged.
    const Case cases[] = {
        {"/Volumes/CARD_A/PRIVATE/M4ROOT/CLIP", "CARD_A"},
        {"/Volumes/A7S/DCIM/100MSDCF", "A7S"},
        {"/DCIM/100GOPRO", "100GOPRO"},     // every component generic: the last stays
        {"/Volumes/dcim/clip", "Volumes"},  // the match ignores case
        {"/Volumes/DRONE/DJI_0042", "DRONE"},
        {"/Volumes/X/DJI_", "DJI_"},
        {"/Volumes/X/12A", "12A"},  // three digits are needed
        {"/Volumes/X/XDROOT/Clip/", "X"},
        {"FX6 Camera", "FX6 Camera"},
        {"/", "/"},
        {"", ""},
        {"CLIP", "CLIP"},  // relative, split as given: not resolved against the working folder
        {"DCIM/100MSDCF", "100MSDCF"},
        {"card//PRIVATE", "card"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cameraName(QString::fromUtf8(c.device)).toStdString(), c.name) << c.device;
    }
}

TEST(Lanes, Letter) {
    // The index counts from zero, the number shown from one.
    EXPECT_EQ(letter(0), "A");
    EXPECT_EQ(letter(25), "Z");
    EXPECT_EQ(letter(26), "27");
    EXPECT_EQ(letter(99), "100");
}

TEST(Lanes, PrunedLaneIdsKeepOnlyCurrentLanes) {
    // Ids differ between the two views: a device path or file name in one, "layer n" in the other.
    // A stored id from the other view matches no current lane and has to go.
    const std::vector<Lane> current = {{"layer 0", "CAM A", "CAM A", "", false, {}},
                                       {"layer 1", "WAV 01", "WAV 01", "", true, {}}};
    const QSet<QString> soloed = {"/cam/A", "layer 1"};
    EXPECT_EQ(prunedLaneIds(soloed, current), (QSet<QString>{"layer 1"}));
    EXPECT_TRUE(prunedLaneIds({"/cam/A"}, current).isEmpty());
    EXPECT_TRUE(prunedLaneIds(soloed, {}).isEmpty());
}

}  // namespace
