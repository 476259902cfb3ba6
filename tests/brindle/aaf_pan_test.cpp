// Media Composer holds every sound track in a pan over the whole track: an OperationGroup whose
// one input is the track's Sequence. Its clips are clips of the timeline like any other's: they
// are read, moved by a sync, and written back under the same pan, which stays as long as the
// track it holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brindle/aaf.hpp"
#include "support/aafcheck.hpp"
#include "support/aaftool.hpp"
#include "support/temp_folder.hpp"

namespace brindle::aaf {
namespace {

namespace fs = std::filesystem;
using aafmodel::BuildTimeline;
using aafmodel::BuildTrack;
using aafmodel::Object;
using testing_support::TempFolder;

constexpr long long SOUND_RATE = 48000;  // the sound track's edit units per second

// A camera on the picture track; two sound clips, A at 1 s and B at 5 s, each 2 s long, on a
// sound track under a pan a little to the left. The timeline is 10 s long.
BuildTimeline panned() {
    BuildTimeline t;
    t.edit_rate = {25, 1};
    t.tracks = {
        BuildTrack{"picture", {25, 1}, "", {{"Cam", 0, 250, 0}}},
        BuildTrack{"sound",
                   {SOUND_RATE, 1},
                   "",
                   {{"A", 1 * SOUND_RATE, 2 * SOUND_RATE, 0}, {"B", 5 * SOUND_RATE, 2 * SOUND_RATE, 0}}}};
    t.tracks[1].pan = aafmodel::Rational{1, 4};
    return t;
}

std::string save(const BuildTimeline& t, const fs::path& path,
                 const std::function<void(aafmodel::File&)>& change = {}) {
    aafmodel::File f = aafmodel::build_timeline(t);
    if (change) change(f);
    f.save_as(path);
    return path.string();
}

Object last_segment(const aafmodel::File& f) {
    return composition(f).slots().back().segment();
}

// What a written file keeps of an effect: its operation and the bytes of each parameter.
struct Effect {
    std::string operation;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parameters;  // Definition, Value
    bool operator==(const Effect&) const = default;
};

Effect effect_of(const Object& op) {
    Effect e{op.operation_definition().get_auid("Identification").str(), {}};
    for (const Object& p : op.get_objects("Parameters"))
        e.parameters.emplace_back(p.get_auid("Definition").str(), p.get_raw("Value"));
    return e;
}

// The outside readers: the structural checker and LibAAF's aaftool find nothing wrong.
void expect_outside_readers_accept(const std::string& path) {
    const auto checked =
        testing_support::run_aafcheck(fs::path(CORVANE_SHARED_DIR) / "tools/aaf/aafcheck.py", path);
    if (checked.skipped.empty())
        EXPECT_EQ(checked.status, 0) << checked.output;
    else
        std::printf("%s: the written AAF is not checked by it\n", checked.skipped.c_str());
    if (testing_support::aaftool_missing().empty()) {
        const auto run = testing_support::run_aaftool(path);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(testing_support::aaftool_file_errors(run), std::vector<std::string>{}) << run.output;
    }
}

TEST(AafEffectOverATrack, ReadersReachTheClipsUnderAPanOnly) {
    struct Case {
        const char* name;
        std::function<void(aafmodel::File&)> change;
        Named<std::vector<Piece>> pieces;
    };
    const Piece cam{"V1", "video", 0.0, 10.0, 0.0};
    const Case cases[] = {
        {"a pan",
         {},
         {{"Cam", {cam}}, {"A", {{"A1", "audio", 1.0, 2.0, 0.0}}}, {"B", {{"A1", "audio", 5.0, 2.0, 0.0}}}}},
        // A speed change shows its input elsewhere than where it lies.
        {"a time warp",
         [](aafmodel::File& f) { last_segment(f).operation_definition().set_int("IsTimeWarp", 1); },
         {{"Cam", {cam}}}},
        {"an effect of two inputs",
         [](aafmodel::File& f) {
             Object second = f.create_sequence("sound");
             second.set_length(0);
             last_segment(f).append_object("InputSegments", second);
         },
         {{"Cam", {cam}}}},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = save(panned(), dir / "p.aaf", c.change);
        EXPECT_EQ(read_pieces(path), c.pieces);
        EXPECT_EQ(read_media(path).first.size(), c.pieces.size());
    }
}

TEST(AafEffectOverATrack, TheSyncedWriteMovesTheClipsAndKeepsThePanAroundThem) {
    struct Case {
        const char* name;
        Named<Fix> fixes;
        double a, b;      // where A and B start afterwards, seconds
        long long units;  // the track's length afterwards, and its pan's
    };
    const Case cases[] = {
        {"nothing moves", {{"A", fix(1.0, 0.0)}, {"B", fix(5.0, 0.0)}}, 1.0, 5.0, 10 * SOUND_RATE},
        {"both move", {{"A", fix(1.5, 0.0)}, {"B", fix(4.0, 0.0)}}, 1.5, 4.0, 10 * SOUND_RATE},
        {"B moves past the end", {{"B", fix(9.5, 0.0)}}, 1.0, 9.5, 23 * SOUND_RATE / 2},
    };
    TempFolder dir;
    const std::string src = save(panned(), dir / "p.aaf");
    const Effect before = effect_of(last_segment(aafmodel::File::open(src)));
    ASSERT_EQ(before.parameters.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / "s.aaf";
        auto report = write_synced(src, out, c.fixes);
        EXPECT_TRUE(report.warnings.empty());
        const auto pieces = read_pieces(out);
        EXPECT_EQ(lookup(pieces, "A")->front(), (Piece{"A1", "audio", c.a, 2.0, 0.0}));
        EXPECT_EQ(lookup(pieces, "B")->front(), (Piece{"A1", "audio", c.b, 2.0, 0.0}));

        aafmodel::File f = aafmodel::File::open(out);
        const Object pan = last_segment(f);
        ASSERT_EQ(pan.class_name(), "OperationGroup");
        EXPECT_EQ(effect_of(pan), before);
        ASSERT_EQ(pan.input_segments().size(), 1u);
        const Object track = pan.input_segments()[0];
        EXPECT_EQ(track.length(), c.units);
        EXPECT_EQ(pan.length(), c.units);
        EXPECT_EQ(sequence_fault(track), std::nullopt);
        expect_outside_readers_accept(out);
    }
}

// Organised into lanes, the sound goes to the panned track first; a clip that overlaps it needs
// a track of its own, numbered after the panned one, without a pan of its own.
TEST(AafEffectOverATrack, OrganisedSoundFillsThePannedTrackFirst) {
    TempFolder dir;
    const std::string src = save(panned(), dir / "p.aaf");
    const std::string out = dir / "s.aaf";
    const std::map<std::string, Lane> lanes = {{"A", {0, {0, 0}}}, {"B", {0, {0, 0}}}, {"Cam", {0, {1, 0}}}};
    auto report = write_synced(src, out, {{"A", fix(1.0, 0.0)}, {"B", fix(2.0, 0.0)}}, 1.0, {}, lanes);
    EXPECT_EQ(report.layers, (Named<long long>{{"A", 0}, {"B", 1}, {"Cam", 2}}));
    const auto pieces = read_pieces(out);
    EXPECT_EQ(lookup(pieces, "A")->front(), (Piece{"A1", "audio", 1.0, 2.0, 0.0}));
    EXPECT_EQ(lookup(pieces, "B")->front(), (Piece{"A2", "audio", 2.0, 2.0, 0.0}));

    aafmodel::File f = aafmodel::File::open(out);
    const auto slots = composition(f).slots();
    const Object pan = slots.at(slots.size() - 2).segment();
    ASSERT_EQ(pan.class_name(), "OperationGroup");
    EXPECT_EQ(pan.length(), pan.input_segments().at(0).length());
    const Object added = slots.back();
    EXPECT_EQ(added.segment().class_name(), "Sequence");
    EXPECT_EQ(added.physical_track_number(), 2u);
    EXPECT_EQ(added.slot_name(), "Audio 2");
    expect_outside_readers_accept(out);
}

}  // namespace
}  // namespace brindle::aaf
