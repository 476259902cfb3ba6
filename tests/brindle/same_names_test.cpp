// Files that share a name are different files: two cameras of one model write A001C001.mov on
// their own cards. Each is its own media wherever the engine reads, writes or names one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/names.hpp"
#include "support/temp_folder.hpp"

namespace brindle {
namespace {

using aafmodel::BuildClip;
using aafmodel::BuildMedia;
using aafmodel::BuildTimeline;
using aafmodel::BuildTrack;
using testing_support::TempFolder;

// The labels come back one per input file in input order. Folders are counted from the file
// upwards and added only to names that clash, so ZOOM0001.WAV stays bare beside two A001C001.mov.
TEST(UniqueNames, SharedNamesTakeTheFewestFoldersThatTellThemApart) {
    struct Case {
        const char* what;
        // Each file is a given name and a path, and the two may differ: Cam at /s/CamB/c.mov is
        // shown as CamB/Cam, the folder put before the given name. Only where the folders are the
        // same too does the path's own file name replace it.
        std::vector<names::File> files;
        std::vector<std::string> shown;
    };
    // In the C0001.MP4 row, one folder gives PRIVATE, PRIVATE and CLIP, which still leaves two
    // alike. Two folders separate them, and the third file takes two as well, though CLIP alone
    // would have been enough for it.
    const Case cases[] = {
        {"names of their own stay",
         {{"A001C001.mov", "/s/CamA/A001C001.mov"}, {"ZOOM0001.WAV", "/s/Sound/ZOOM0001.WAV"}},
         {"A001C001.mov", "ZOOM0001.WAV"}},
        {"one folder tells them apart",
         {{"A001C001.mov", "/s/CamA/A001C001.mov"},
          {"ZOOM0001.WAV", "/s/Sound/ZOOM0001.WAV"},
          {"A001C001.mov", "/s/CamB/A001C001.mov"}},
         {"CamA/A001C001.mov", "ZOOM0001.WAV", "CamB/A001C001.mov"}},
        {"the same number of folders for every file of the name",
         {{"C0001.MP4", "/d1/CamA/PRIVATE/C0001.MP4"},
          {"C0001.MP4", "/d1/CamB/PRIVATE/C0001.MP4"},
          {"C0001.MP4", "/d2/CamA/CLIP/C0001.MP4"}},
         {"CamA/PRIVATE/C0001.MP4", "CamB/PRIVATE/C0001.MP4", "CamA/CLIP/C0001.MP4"}},
        {"a shallower path gives all it has",
         {{"a.wav", "/x/y/a.wav"}, {"a.wav", "/z/y/a.wav"}, {"a.wav", "/y/a.wav"}},
         {"x/y/a.wav", "z/y/a.wav", "y/a.wav"}},
        {"a file given twice is one file",
         {{"a.wav", "/s/A/a.wav"}, {"a.wav", "/s/A/a.wav"}},
         {"a.wav", "a.wav"}},
        {"twice, beside another of its name",
         {{"a.wav", "/s/A/a.wav"}, {"a.wav", "/s/B/a.wav"}, {"a.wav", "/s/A/a.wav"}},
         {"A/a.wav", "B/a.wav", "A/a.wav"}},
        {"a file without a path beside one with",
         {{"Cam", ""}, {"Cam", "/s/CamB/c.mov"}},
         {"Cam", "CamB/Cam"}},
        {"files of one folder that an application named alike: their own names",
         {{"5", "/s/res/5.1-SMPTE.wav"}, {"5", "/s/res/5.1-Film.wav"}},
         {"5.1-SMPTE.wav", "5.1-Film.wav"}},
        {"nothing but the whole path tells them apart",
         {{"a", "x/a.wav"}, {"a", "/x/a.wav"}},
         {"x/a.wav", "/x/a.wav"}},
        {"relative paths, dots left out",
         {{"a.wav", "CamA/./a.wav"}, {"a.wav", "CamB/a.wav"}},
         {"CamA/a.wav", "CamB/a.wav"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names::unique(c.files), c.shown) << c.what;
}

// --- a timeline whose two cameras' clips share a name ---

constexpr const char* CAM_A = "CamA/A001C001.mov";
// One folder is enough to tell the cards apart, so these labels are also the names the tests pass
// to look up, shift, fix and mark each camera's media.
constexpr const char* CAM_B = "CamB/A001C001.mov";

// The recorder at 0 s; camera A's A001C001.mov at 4 s, camera B's at 8 s, each a picture and a
// sound piece. A third master mob, camera A's file brought in again, is the same file.
BuildTimeline two_cards() {
    BuildTimeline t;
    t.edit_rate = {25, 1};
    // Each piece gives its media's key, start, length and source offset in units of its track's
    // rate. Picture piece b starts at 200 / 25 = 8 s, and its sound at 384000 / 48000 = 8 s.
    t.tracks = {
        BuildTrack{"picture", {25, 1}, "", {{"a", 100, 50, 0}, {"b", 200, 25, 0}}},
        BuildTrack{"picture", {25, 1}, "", {{"again", 300, 25, 0}}},
        BuildTrack{"sound", {48000, 1}, "", {{"Rec.wav", 0, 960000, 0}}},
        BuildTrack{"sound", {48000, 1}, "", {{"a", 192000, 96000, 0}, {"b", 384000, 48000, 0}}},
    };
    auto camera = [](const std::string& card, const std::string& key, std::int64_t frames) {
        BuildMedia m{
            "A001C001.mov", "file:///tmp/shoot/" + card + "/A001C001.mov", "picture", {25, 1}, frames};
        // The three camera media share one name, so the pieces refer to them by key. "a" and
        // "again" differ in key but have the same location, which is what makes them one file.
        m.key = key;
        return m;
    };
    t.media = {BuildMedia{"Rec.wav", "file:///tmp/shoot/Sound/Rec.wav", "sound", {48000, 1}, 960000},
               camera("CamA", "a", 1000), camera("CamB", "b", 500), camera("CamA", "again", 1000)};
    return t;
}

std::string save(const BuildTimeline& timeline, const std::string& path) {
    aafmodel::build_timeline(timeline).save_as(path);
    return path;
}

TEST(SameNamedMedia, AreReadAsTwoMediaUnderTheirFolders) {
    TempFolder dir;
    const auto path = save(two_cards(), dir / "t.aaf");
    const auto [media, rate] = aaf::read_media(path);
    // Four media go in and three come out. Camera A is listed once, at 4 s, the earliest of its
    // pieces, although "again" is first used at 12 s.
    EXPECT_EQ(media, (std::vector<aaf::Media>{{"Rec.wav", "/tmp/shoot/Sound/Rec.wav", 0.0},
                                              {CAM_A, "/tmp/shoot/CamA/A001C001.mov", 4.0},
                                              {CAM_B, "/tmp/shoot/CamB/A001C001.mov", 8.0}}));
    const auto pieces = aaf::read_pieces(path);
    ASSERT_EQ(pieces.size(), 3u);
    ASSERT_TRUE(aaf::lookup(pieces, CAM_A) && aaf::lookup(pieces, CAM_B));
    // The piece at 12 s on V2 was built from "again" and must be listed under camera A with the
    // other two.
    EXPECT_EQ(*aaf::lookup(pieces, CAM_A), (std::vector<aaf::Piece>{{"V1", "video", 4.0, 2.0, 0.0},
                                                                    {"V2", "video", 12.0, 1.0, 0.0},
                                                                    {"A2", "audio", 4.0, 2.0, 0.0}}));
    EXPECT_EQ(*aaf::lookup(pieces, CAM_B),
              (std::vector<aaf::Piece>{{"V1", "video", 8.0, 1.0, 0.0}, {"A2", "audio", 8.0, 1.0, 0.0}}));
    const auto lengths = aaf::media_lengths(path);
    // These are the lengths of the files, not of the pieces used: 960000 / 48000 = 20 s, 1000 / 25
    // = 40 s and 500 / 25 = 20 s.
    EXPECT_EQ(lengths, (aaf::Named<double>{{"Rec.wav", 20.0}, {CAM_A, 40.0}, {CAM_B, 20.0}}));
}

TEST(SameNamedMedia, AShiftMovesOnlyTheFileItNames) {
    TempFolder dir;
    const auto src = save(two_cards(), dir / "t.aaf");
    // The shift counts frames of the 25 fps timeline, so 2 moves camera B by 2 / 25 = 0.08 s, from
    // 8 to 8.08 s, in picture and sound alike.
    const auto report = aaf::shift_files(src, dir / "out.aaf", {{CAM_B, 2}});
    EXPECT_TRUE(report.warnings.empty());
    const auto before = aaf::read_pieces(src);
    const auto after = aaf::read_pieces(dir / "out.aaf");
    ASSERT_TRUE(aaf::lookup(after, CAM_A) && aaf::lookup(after, CAM_B) && aaf::lookup(before, CAM_A));
    EXPECT_EQ(*aaf::lookup(after, CAM_A), *aaf::lookup(before, CAM_A));
    for (const auto& p : *aaf::lookup(after, CAM_B)) EXPECT_DOUBLE_EQ(p.start, 8.08) << p.track;
}

bool is_red(const aafmodel::Object& c) {
    // The first _COLOR_R tag decides, and a clip without one counts as not red.
    for (const auto& [tag, value] : c.tagged_values())
        if (tag == "_COLOR_R") return value == aafmodel::TaggedValue(std::int64_t{65535});
    return false;
}

TEST(SameNamedMedia, TheSyncedWriteFixesLaysAndMarksEachByItself) {
    TempFolder dir;
    const auto src = save(two_cards(), dir / "t.aaf");
    // Camera A is left out of the fixes and the lanes and is named only in the list of clips to
    // mark, so it must turn red without moving.
    const aaf::Named<aaf::Fix> fixes = {{"Rec.wav", aaf::fix(0.0, 0.0)}, {CAM_B, aaf::fix(3.0, 0.0)}};
    const std::map<std::string, aaf::Lane> lanes = {{"Rec.wav", {0, {0, 0}}}, {CAM_B, {0, {1, 1}}}};
    const auto report = aaf::write_synced(src, dir / "s.aaf", fixes, 1.0, {CAM_A}, lanes);
    // Only the media given a fix have an entry here, so camera A must not appear even with a count
    // of zero.
    EXPECT_EQ(report.cuts, (aaf::Named<long long>{{"Rec.wav", 0}, {CAM_B, 0}}));
    EXPECT_TRUE(aaf::lookup(report.layers, CAM_B));

    const auto pieces = aaf::read_pieces(dir / "s.aaf");
    ASSERT_TRUE(aaf::lookup(pieces, CAM_A) && aaf::lookup(pieces, CAM_B));
    for (const auto& p : *aaf::lookup(pieces, CAM_B)) EXPECT_DOUBLE_EQ(p.start, 3.0) << p.track;
    // A set folds camera A's picture and sound at 4 s into one value, so its three pieces leave
    // two starts.
    std::set<double> a_starts;
    for (const auto& p : *aaf::lookup(pieces, CAM_A)) a_starts.insert(p.start);
    EXPECT_EQ(a_starts, (std::set<double>{4.0, 12.0})) << "camera A stays where it was";

    // The colour is a tag on the clip object, so the written file is opened again and its
    // sequences are walked piece by piece. The total is 3: camera A's pieces on V1, V2 and A2. A
    // mark on camera B or the recorder would raise it.
    aafmodel::File f = aafmodel::File::open(dir / "s.aaf");
    int red = 0;
    for (const auto& [slot, seq] : aaf::sequences(aaf::composition(f)))
        for (const auto& p : aaf::pieces(seq)) red += is_red(p.c);
    EXPECT_EQ(red, 3) << "camera A's three pieces, none of camera B's";
}

}  // namespace
}  // namespace brindle
