#include "brindle/aaf_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// Warnings are read in failures by their text.
namespace brindle::aaf {
inline void PrintTo(const Warning& w, std::ostream* os) {
    *os << "{" << w.file << " | " << w.code << " | " << w.message << "}";
}
}  // namespace brindle::aaf

namespace brindle::aaf::layout {
namespace {

using Pairs = std::vector<std::pair<long long, long long>>;

TEST(AafRounding, FrameMovesRoundToTheNearestUnitHalvesToEven) {
    struct Case {
        long long frames;
        Rational rate, frame;
        long long units;
    };
    const Case cases[] = {
        {1, Rational(48000), Rational(30000, 1001), 1602},
        {2, Rational(48000), Rational(30000, 1001), 3203},
        {5, Rational(48000), Rational(30000, 1001), 8008},
        {1, Rational(60), Rational(24), 2},
        {3, Rational(60), Rational(24), 8},
        {-1, Rational(60), Rational(24), -2},
        {1, Rational(48000), Rational(25), 1920},
        {1, Rational(25), Rational(25), 1},
        {-3, Rational(60), Rational(24), -8},
        {0, Rational(48000), Rational(30000, 1001), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_units(c.frames, c.rate, c.frame), c.units) << c.frames << " frames at " << c.rate;
}

TEST(AafRounding, RationalCeilingAndNearest) {
    EXPECT_EQ(ceil(Rational(75, 2)), 38);
    EXPECT_EQ(ceil(Rational(-3, 2)), -1);
    EXPECT_EQ(ceil(Rational(4)), 4);
    EXPECT_EQ(floor(Rational(-3, 2)), -2);
    EXPECT_EQ(nearest(Rational(5, 2)), 2);
    EXPECT_EQ(nearest(Rational(7, 2)), 4);
    EXPECT_EQ(nearest(Rational(-5, 2)), -2);
    EXPECT_EQ(nearest(Rational(-7, 3)), -2);
    EXPECT_EQ(nearest(2.5), 2);
    EXPECT_EQ(nearest(3.5), 4);
    EXPECT_THROW(nearest(NAN), std::range_error);
    EXPECT_THROW(ceil(1e300), std::range_error);
    EXPECT_EQ(Rational(50, 2), Rational(25));
}

TEST(AafChunks, TileTheRangeOnAGridCountedFromZero) {
    struct Case {
        const char* name;
        long long s0, s1;
        double drift, max_error;
        Pairs parts;
    };
    const Case cases[] = {
        {"grid of 2048", 3000, 7000, 1.0 / 1024, 1.0, {{3000, 4096}, {4096, 6144}, {6144, 7000}}},
        {"short range across an edge", 2000, 2100, 1.0 / 1024, 1.0, {{2000, 2048}, {2048, 2100}}},
        {"negative drift cuts alike",
         3000,
         7000,
         -1.0 / 1024,
         1.0,
         {{3000, 4096}, {4096, 6144}, {6144, 7000}}},
        {"no drift", 5, 900000, 0.0, 1.0, {{5, 900000}}},
        {"no drift keeps an empty range", 13, 10, 0.0, 1.0, {{13, 10}}},
        {"empty range with drift", 13, 10, 0.5, 1.0, {}},
        {"zero error gives size 1", 10, 13, 0.5, 0.0, {{10, 11}, {11, 12}, {12, 13}}},
        {"negative error gives size 1", 10, 13, 0.5, -4.0, {{10, 11}, {11, 12}, {12, 13}}},
        {"tiny drift gives one part", 0, 1'000'000'000, 1e-300, 1.0, {{0, 1'000'000'000}}},
        {"negative positions", -5, 3, 1.0, 2.0, {{-5, -4}, {-4, 0}, {0, 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(chunks(c.s0, c.s1, c.drift, c.max_error), c.parts) << c.name;
}

TEST(AafChunks, NeverFinerThanTheLeastSize) {
    EXPECT_EQ(chunks(10, 4000, 10.0, 1.0, 1920), (Pairs{{10, 1920}, {1920, 3840}, {3840, 4000}}));
}

TEST(AafSyncedMoves, PartsLandWhereTheirMiddleBelongs) {
    const Rational rate(25);
    Found piece{100, 0, "A", 40};
    Component comp{60, 40, 1, true};
    const Grid grid{.rate = rate, .frame = rate, .max_error = 1.0};

    // No drift: one part, the first unit at offset * fps + source.
    auto moves = synced_moves(piece, comp, fix(2.0, 0.0), grid);
    EXPECT_EQ(moves, (std::vector<Move>{{90, 100, 0, "A", 0, 60}}));

    // Halves go to the even neighbour: 0.1 s at 25 is 2.5 units.
    moves = synced_moves(piece, comp, fix(0.1, 0.0), grid);
    EXPECT_EQ(moves.at(0).pos, 42);
    moves = synced_moves(piece, comp, fix(0.14, 0.0), grid);
    EXPECT_EQ(moves.at(0).pos, 44);  // 3.5 units

    // Two lines meeting at 2.5 s tile the piece without gap: the boundary is ceil(62.5) = 63.
    Fix two = {Line{-INFINITY, 2.5, 0.0, 0.0}, Line{2.5, INFINITY, 1.0, 0.0}};
    moves = synced_moves(piece, comp, two, grid);
    EXPECT_EQ(moves, (std::vector<Move>{{40, 100, 0, "A", 0, 23}, {88, 123, 0, "A", 23, 37}}));

    // A line that covers none of the material gives no move.
    moves = synced_moves(piece, comp, {Line{10.0, 20.0, 0.0, 0.0}}, grid);
    EXPECT_TRUE(moves.empty());
}

TEST(AafSyncedMoves, DriftCutsOnTheGridOfTheSoundTrack) {
    // 48000 sound under 25 fps: one frame is 1920 units, drift 1/1024 → a grid of 3932160.
    const Rational rate(48000), frame(25);
    Found piece{0, 3, "R", 0};
    Component comp{48000 * 200, 0, 1, true};
    auto moves =
        synced_moves(piece, comp, fix(0.0, 1.0 / 1024), Grid{.rate = rate, .frame = frame, .max_error = 1.0});
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[1].trim, 3932160);
    EXPECT_EQ(moves[1].length, 3932160);
    // Every part's middle is in sync: middle 5898240 units = 122.88 s → later by 0.12 s.
    EXPECT_EQ(moves[1].pos, 3932160 + 5760);
}

// --- rebuild ---

std::vector<Component> comps(std::initializer_list<Component> list) {
    return list;
}

TEST(AafRebuild, EarlyPiecesMoveEveryTrackLater) {
    std::vector<Entry> layout = {
        {0, "Picture", Rational(25), {{-37, 0, 0, "A", 0, 50}, {100, 100, 1, "B", 0, 10}}},
        {1, "Sound", Rational(48000), {{0, 0, 2, "C", 0, 48000}}},
    };
    auto c = comps({{50, 0}, {10, 0}, {48000, 0}});
    c[0].length = 50;
    std::vector<Warning> warnings;
    // −37 units at 25 is −1.48 s: 37 units later on the picture track, ceil(71040) on the sound.
    auto plan = plan_rebuild(layout, c, Rational(25), warnings);
    EXPECT_EQ(plan.tracks[0].placed, (std::vector<Placed>{{0, 0, 0, 50}, {137, 1, 0, 10}}));
    EXPECT_EQ(plan.tracks[1].placed, (std::vector<Placed>{{71040, 2, 0, 48000}}));
    EXPECT_EQ(plan.total, Rational(147, 25));
    EXPECT_EQ(plan.tracks[0].end, 147);
    EXPECT_EQ(plan.tracks[1].end, 282240);
    // Every clip that moved later than asked is named once: the one that would start too early
    // first.
    EXPECT_EQ(
        warnings,
        (std::vector<Warning>{
            {"A", "moved",
             "A: would start 37 frames before the timeline's start: every clip moved 37 frames later"},
            {"B", "moved",
             "B: moved 37 frames later with every clip, as A would start before the timeline's start"},
            {"C", "moved",
             "C: moved 37 frames later with every clip, as A would start before the timeline's start"}}));

    // −1.5 s: whole frames that cover it, 38, on every track: 38 units at 25 and 72960 at 48000,
    // so that what lay in sync stays in sync.
    layout[1].moved[0].pos = -72000;
    layout[0].moved[0].pos = 0;
    warnings.clear();
    plan = plan_rebuild(layout, c, Rational(25), warnings);
    EXPECT_EQ(plan.tracks[0].placed[0].pos, 38);
    EXPECT_EQ(plan.tracks[1].placed[0].pos, 960);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0],
              (Warning{"C", "moved",
                       "C: would start 37.50 frames before the timeline's start: every clip moved "
                       "38 frames later"}));
}

TEST(AafRebuild, OverlapsAreTrimmedOrKeptUnsynced) {
    struct Case {
        const char* name;
        Rational rate;
        Move second;
        long long second_length;
        Placed expected;
        bool warned;
    };
    // A first piece of media A at 0..100 on a track; a second piece lands on it.
    const Case cases[] = {
        {"same media overlaps by 3", Rational(25), {97, 150, 1, "A", 0, 50}, 50, {100, 1, 3, 47}, false},
        {"other media by one frame", Rational(25), {99, 100, 1, "B", 0, 50}, 50, {100, 1, 1, 49}, false},
        {"other media by two frames", Rational(25), {98, 100, 1, "B", 0, 50}, 50, {100, 1, 0, 50}, true},
        {"one frame long piece", Rational(25), {99, 100, 1, "B", 0, 1}, 1, {100, 1, 0, 1}, true},
        {"kept at its old place", Rational(25), {50, 250, 1, "B", 0, 10}, 10, {250, 1, 0, 10}, true},
        {"old place overlaps too: after the previous piece, whole",
         Rational(25),
         {50, 90, 1, "B", 0, 50},
         50,
         {100, 1, 0, 50},
         true},
        {"kept its place: after the previous piece, whole",
         Rational(25),
         {90, 90, 1, "B", 0, 50},
         50,
         {100, 1, 0, 50},
         true},
        {"one frame of sound",
         Rational(48000),
         {98080, 100000, 1, "B", 0, 5000},
         5000,
         {100000, 1, 1920, 3080},
         false},
        {"more than a frame of sound",
         Rational(48000),
         {98079, 100000, 1, "B", 0, 5000},
         5000,
         {100000, 1, 0, 5000},
         true},
    };
    for (const auto& c : cases) {
        long long first_length = c.rate == Rational(25) ? 100 : 100000;
        std::vector<Entry> layout = {{0, "Sound", c.rate, {{0, 0, 0, "A", 0, first_length}, c.second}}};
        auto cs = comps({{first_length, 0}, {c.second_length, 1'000'000}});
        std::vector<Warning> warnings;
        auto plan = plan_rebuild(layout, cs, Rational(25), warnings);
        ASSERT_EQ(plan.tracks[0].placed.size(), 2u) << c.name;
        EXPECT_EQ(plan.tracks[0].placed[1], c.expected) << c.name;
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.name;
        if (c.warned) {
            EXPECT_EQ(
                warnings[0],
                (Warning{c.second.name, "overlap",
                         c.second.name +
                             ": synced position overlaps the previous clip on its track; "
                             "kept unsynced at frame " +
                             // 100000 samples: 52 frames and 1/12 at 25 fps,
                             // told as the frame it starts in to the nearest
                             (c.rate == Rational(25) ? std::to_string(c.expected.pos) : std::string("52"))}))
                << c.name;
        }
    }
}

// A at 0..100 and B at 100..200 on a track at 25, each of its own media unless a case says
// otherwise. Whatever moves into a piece that kept its place, that piece keeps all its material:
// where it cannot stay it goes after the piece before it, and a warning says where.
TEST(AafRebuild, APieceThatKeptItsPlaceNeverLosesMaterial) {
    auto cs = comps({{100, 0}, {100, 1000}});
    const auto overlap = [](const std::string& name, long long frame) {
        return Warning{
            name, "overlap",
            name + ": synced position overlaps the previous clip on its track; kept unsynced at frame " +
                std::to_string(frame)};
    };
    struct Case {
        const char* name;
        Move a, b;
        std::vector<Placed> placed;
        std::vector<Warning> warnings;
    };
    const Case cases[] = {
        {"A later by one frame into B",
         {1, 0, 0, "A", 0, 100},
         {100, 100, 1, "B", 0, 100},
         {{1, 0, 0, 100}, {101, 1, 0, 100}},
         {overlap("B", 101)}},
        {"A later by a second into B",
         {25, 0, 0, "A", 0, 100},
         {100, 100, 1, "B", 0, 100},
         {{25, 0, 0, 100}, {125, 1, 0, 100}},
         {overlap("B", 125)}},
        {"A later by half its length into B",
         {50, 0, 0, "A", 0, 100},
         {100, 100, 1, "B", 0, 100},
         {{50, 0, 0, 100}, {150, 1, 0, 100}},
         {overlap("B", 150)}},
        {"A moved past the start of B: A goes after B",
         {150, 0, 0, "A", 0, 100},
         {100, 100, 1, "B", 0, 100},
         {{100, 1, 0, 100}, {200, 0, 0, 100}},
         {overlap("A", 200)}},
        {"B earlier by one frame into A: B trimmed, A whole",
         {0, 0, 0, "A", 0, 100},
         {99, 100, 1, "B", 0, 100},
         {{0, 0, 0, 100}, {100, 1, 1, 99}},
         {}},
        {"B earlier by a second into A: B at its old place, A whole",
         {0, 0, 0, "A", 0, 100},
         {75, 100, 1, "B", 0, 100},
         {{0, 0, 0, 100}, {100, 1, 0, 100}},
         {overlap("B", 100)}},
        {"B of the same media as A, later into it: trimmed",
         {0, 0, 0, "A", 0, 100},
         {97, 100, 1, "A", 0, 100},
         {{0, 0, 0, 100}, {100, 1, 3, 97}},
         {}},
        {"A into another piece of its own media that kept its place",
         {3, 0, 0, "A", 0, 100},
         {100, 100, 1, "A", 0, 100},
         {{3, 0, 0, 100}, {103, 1, 0, 100}},
         {overlap("A", 103)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Warning> warnings;
        auto plan = plan_rebuild({{0, "Picture", Rational(25), {c.a, c.b}}}, cs, Rational(25), warnings);
        EXPECT_EQ(plan.tracks[0].placed, c.placed);
        EXPECT_EQ(warnings, c.warnings);
        for (const Move& m : {c.a, c.b}) {
            if (m.pos != m.original) continue;
            for (const Placed& p : plan.tracks[0].placed)
                if (p.c == m.c) {
                    EXPECT_EQ(std::pair(p.trim, p.length), std::pair(0LL, 100LL)) << m.name;
                }
        }
    }
}

TEST(AafRebuild, PartsOfOnePieceNeverShowMaterialTwice) {
    // Component 0 shows source 1000..1100; component 1 is another piece of the same material.
    auto cs = comps({{100, 1000}, {100, 1000}});
    struct Case {
        const char* name;
        Move first, second;
        std::vector<Placed> placed;
    };
    const Case cases[] = {
        {"within a shown range: dropped",
         {0, 0, 0, "A", 0, 100},
         {500, 500, 0, "A", 30, 40},
         {{0, 0, 0, 100}}},
        {"head inside: starts later by what it lost",
         {0, 0, 0, "A", 0, 50},
         {300, 300, 0, "A", 40, 60},
         {{0, 0, 0, 50}, {310, 0, 50, 50}}},
        {"tail runs into shown material: ends where it begins",
         {0, 0, 0, "A", 20, 80},
         {300, 300, 0, "A", 0, 60},
         {{0, 0, 20, 80}, {300, 0, 0, 20}}},
        {"another piece may reuse the material",
         {0, 0, 0, "A", 0, 100},
         {500, 500, 1, "A", 0, 100},
         {{0, 0, 0, 100}, {500, 1, 0, 100}}},
    };
    for (const auto& c : cases) {
        std::vector<Entry> layout = {{0, "Sound", Rational(25), {c.first, c.second}}};
        std::vector<Warning> warnings;
        auto plan = plan_rebuild(layout, cs, Rational(25), warnings);
        EXPECT_EQ(plan.tracks[0].placed, c.placed) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name;
    }
}

TEST(AafRebuild, EqualPositionsKeepTheirOrderAndEmptyLayoutsEndAtZero) {
    auto cs = comps({{10, 0}, {10, 500}});
    std::vector<Entry> layout = {
        {0, "Sound", Rational(25), {{20, 20, 1, "B", 0, 10}, {20, 20, 0, "A", 0, 10}}}};
    std::vector<Warning> warnings;
    auto plan = plan_rebuild(layout, cs, Rational(25), warnings);
    EXPECT_EQ(plan.tracks[0].placed[0].c, 1);
    EXPECT_EQ(warnings.size(), 1u);  // A lands on B entirely: kept at its own place after B

    layout = {{0, "Sound", Rational(25), {}}, {1, "Picture", Rational(48000), {}}};
    plan = plan_rebuild(layout, cs, Rational(25), warnings);
    EXPECT_EQ(plan.total, Rational(0));
    EXPECT_EQ(plan.tracks[1].end, 0);
}

TEST(AafRebuild, AComponentThatCannotBeTrimmedIsLaidWholeInSync) {
    Component nested{100, 0, 1, false};
    auto cs = std::vector<Component>{nested};
    // Two drift parts of one untrimmable component: laid once, whole, where its head belongs.
    std::vector<Entry> layout = {
        {0, "Sound", Rational(25), {{52, 50, 0, "A", 0, 50}, {103, 100, 0, "A", 50, 50}}}};
    std::vector<Warning> warnings;
    auto plan = plan_rebuild(layout, cs, Rational(25), warnings);
    EXPECT_EQ(plan.tracks[0].placed, (std::vector<Placed>{{52, 0, 0, 100}}));
}

// A drifting piece of a component that cannot be trimmed cannot take its cuts: the track holds it
// whole, the lost cuts are not counted, and a warning names the clip and how far its parts lie.
TEST(AafRebuild, CutsAComponentCannotTakeAreWarnedAndNotCounted) {
    // 100 s of 48 kHz sound under 25 fps drifting 40 ppm, 0.02 frames allowed: parts of 40 s,
    // 2 cuts planned; the last part's middle belongs 2.8 ms later than the first's.
    const Rational rate(48000), frame(25);
    const Grid grid{.rate = rate, .frame = frame, .max_error = 0.02};
    struct Case {
        const char* what;
        std::string kind;
        bool trimmable;
        Fix fix;
        std::size_t pieces;
        long long uncut;
        const char* stray;  // how far the warning says the parts lie; none: no warning
    };
    const Fix jump = {Line{-INFINITY, 53.5, 0.0, 0.0}, Line{53.5, INFINITY, 0.4, 0.0}};
    const std::vector<Case> cases = {
        {"trimmable: every cut made", "Sound", true, fix(0.0, 40e-6), 3, 0, nullptr},
        {"untrimmable sound: laid whole, no cut", "Sound", false, fix(0.0, 40e-6), 1, 2,
         "3 ms (0.07 frames)"},
        {"untrimmable picture: picture cuts never count", "Picture", false, fix(0.0, 40e-6), 1, 0,
         "3 ms (0.07 frames)"},
        {"untrimmable with a jump", "Sound", false, jump, 1, 1, "400 ms (10.00 frames)"},
        {"untrimmable and steady: nothing to cut", "Sound", false, fix(0.0, 0.0), 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Component> cs = {Component{4'800'000, 0, 1, c.trimmable}};
        const auto moves = synced_moves(Found{0, 0, "A", 0}, cs[0], c.fix, grid);
        std::vector<Warning> warnings;
        const Rebuild plan = plan_rebuild({Entry{0, c.kind, rate, moves}}, cs, frame, warnings);
        EXPECT_EQ(plan.tracks.at(0).placed.size(), c.pieces);
        EXPECT_EQ(plan.uncut.count("A") ? plan.uncut.at("A") : 0, c.uncut);
        std::vector<Warning> expected;
        if (c.stray)
            expected.push_back(
                {"A", "uncut",
                 "A: could not be cut where its sound drifts or jumps (its component cannot be "
                 "trimmed); laid whole where its start belongs, parts of it lie up to " +
                     std::string(c.stray) + " off"});
        EXPECT_EQ(warnings, expected);
    }
}

TEST(AafRebuild, ComponentsWithoutMediaStayWithoutWarnings) {
    auto cs = comps({{100, 0}, {40, 0, 1, false}});
    // A moved piece lands on a disabled clip that cannot be trimmed: the clip follows it whole.
    std::vector<Entry> layout = {
        {0, "Sound", Rational(25), {{0, 300, 0, "A", 0, 100}, {50, 50, 1, "", 0, 40, true}}}};
    std::vector<Warning> warnings;
    auto plan = plan_rebuild(layout, cs, Rational(25), warnings);
    EXPECT_EQ(plan.tracks[0].placed, (std::vector<Placed>{{0, 0, 0, 100}, {100, 1, 0, 40}}));
    EXPECT_TRUE(warnings.empty());
}

// --- organisation ---

struct Fixture {
    std::vector<Component> components;
    std::vector<Entry> layout;
    Tracks tracks;
    int next_seq = 100;
    std::vector<int> made_sound;

    Fixture() {
        tracks.has_scope = true;
        tracks.new_layer = [this] { return next_seq++; };
        tracks.new_sound = [this](const Tracks::Sound& like) {
            made_sound.push_back(like.seq);
            return Tracks::Sound{next_seq++, like.rate};
        };
    }
    // A sound move of `name` at seconds [a, b) on sequence `seq` at 25.
    void sound(int seq, const std::string& name, long long a, long long b, long long shape = 1) {
        components.push_back({b - a, 0, shape, true});
        Move m{a, a, static_cast<int>(components.size() - 1), name, 0, b - a};
        for (auto& e : layout)
            if (e.seq == seq) return e.moved.push_back(m);
        layout.push_back({seq, "Sound", Rational(25), {m}});
    }
};

long long row_of(const Named<long long>& rows, const std::string& name) {
    return *lookup(rows, name);
}

// A at 10..70 and B at 60..120 on a track at 25: a fade from silence into A (component 3, 5
// units), a dissolve from A into B (component 2, 10 units), a fade to silence out of B
// (component 4, 5 units).
TEST(AafRebuild, TransitionsStayWhereTheirNeighboursStillMeet) {
    const auto cs = comps({{60, 0}, {60, 0}, {10, 0, 1, false}, {5, 0, 1, false}, {5, 0, 1, false}, {62, 0}});
    const std::vector<Transition> transitions = {{2, 10, Rational(25), 0, 1, "A", "B"},
                                                 {3, 5, Rational(25), -1, 0, "", "A"},
                                                 {4, 5, Rational(25), 1, -1, "B", ""}};
    const std::string between =
        "transition between A and B dropped: the two clips no longer meet as they did";
    struct Case {
        const char* name;
        std::vector<Move> moves;
        std::vector<Placed> placed;
        std::vector<Warning> warnings;
    };
    const Case cases[] = {
        {"neither moves",
         {{10, 10, 0, "A", 0, 60}, {60, 60, 1, "B", 0, 60}},
         {{10, 0, 0, 60, 3, -1}, {60, 1, 0, 60, 2, 4}},
         {}},
        {"both move by the same amount",
         {{15, 10, 0, "A", 0, 60}, {65, 60, 1, "B", 0, 60}},
         {{15, 0, 0, 60, 3, -1}, {65, 1, 0, 60, 2, 4}},
         {}},
        {"drift parts keep the transitions at the clip's ends",
         {{10, 10, 0, "A", 0, 30}, {40, 40, 0, "A", 30, 30}, {60, 60, 1, "B", 0, 60}},
         {{10, 0, 0, 30, 3, -1}, {40, 0, 30, 30, -1, -1}, {60, 1, 0, 60, 2, 4}},
         {}},
        {"the later clip moves: the overlap the dissolve covered is trimmed, and said",
         {{10, 10, 0, "A", 0, 60}, {64, 60, 1, "B", 0, 60}},
         {{10, 0, 0, 60, 3, -1}, {70, 1, 6, 54, -1, 4}},
         {{"B", "transition", between + "; the first 6 frames (0.24 s) of B cut where A still shows"}}},
        {"the earlier clip moves into the dissolve: the later one loses only what it covered, and says so",
         {{6, 10, 0, "A", 0, 60}, {60, 60, 1, "B", 0, 60}},
         {{6, 0, 0, 60, 3, -1}, {66, 1, 6, 54, -1, 4}},
         {{"B", "transition", "the first 6 frames (0.24 s) of B cut where A still shows"},
          {"A", "transition", between}}},
        {"the earlier clip moves past the dissolve: the later one, in place, goes after it whole",
         {{12, 10, 0, "A", 0, 60}, {60, 60, 1, "B", 0, 60}},
         {{12, 0, 0, 60, 3, -1}, {72, 1, 0, 60, -1, 4}},
         {{"B", "overlap",
           "B: synced position overlaps the previous clip on its track; kept unsynced at frame 72"},
          {"A", "transition", between}}},
        {"the later clip moves onto the earlier one: kept at its place, with its dissolve",
         {{10, 10, 0, "A", 0, 60}, {40, 60, 1, "B", 0, 60}},
         {{10, 0, 0, 60, 3, -1}, {60, 1, 0, 60, 2, 4}},
         {{"B", "overlap",
           "B: synced position overlaps the previous clip on its track; kept unsynced at frame 60"}}},
        {"a clip without its first units loses its fade in",
         {{12, 12, 0, "A", 2, 58}, {60, 60, 1, "B", 0, 60}},
         {{12, 0, 2, 58, -1, -1}, {60, 1, 0, 60, 2, 4}},
         {{"A", "transition", "fade at the start of A dropped: the clip no longer begins as it did"}}},
        {"a clip laid over both: each goes after the one before, whole, and the dissolve goes",
         {{10, 10, 0, "A", 0, 60}, {60, 60, 1, "B", 0, 60}, {5, 5, 5, "Z", 0, 62}},
         {{5, 5, 0, 62, -1, -1}, {67, 0, 0, 60, 3, -1}, {127, 1, 0, 60, -1, 4}},
         {{"A", "overlap",
           "A: synced position overlaps the previous clip on its track; kept unsynced at frame 67"},
          {"B", "overlap",
           "B: synced position overlaps the previous clip on its track; kept unsynced at frame 127; " +
               between}}},
        {"a clip without its last units loses its fade out",
         {{10, 10, 0, "A", 0, 60}, {60, 60, 1, "B", 0, 50}},
         {{10, 0, 0, 60, 3, -1}, {60, 1, 0, 50, 2, -1}},
         {{"B", "transition", "fade at the end of B dropped: the clip no longer ends as it did"}}},
    };
    for (const auto& c : cases) {
        std::vector<Entry> layout = {{0, "Picture", Rational(25), c.moves}};
        std::vector<Warning> warnings;
        auto plan = plan_rebuild(layout, cs, Rational(25), warnings, transitions);
        EXPECT_EQ(plan.tracks[0].placed, c.placed) << c.name;
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
    // Laid on a track of another rate, no transition can stay, and B, which kept its place, goes
    // after A whole.
    std::vector<Entry> layout = {
        {0, "Sound", Rational(48000), {{10, 10, 0, "A", 0, 60}, {60, 60, 1, "B", 0, 60}}}};
    std::vector<Warning> warnings;
    auto plan = plan_rebuild(layout, cs, Rational(25), warnings, transitions);
    EXPECT_EQ(plan.tracks[0].placed.back(), (Placed{70, 1, 0, 60}));
    // One warning a clip: B's overlap with the transitions it lost, A's lost fade.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings.front().code, "overlap");
    EXPECT_EQ(warnings.front().file, "B");
}

TEST(AafOrganize, PacksMediaIntoRows) {
    struct Case {
        const char* name;
        std::map<std::string, Lane> layers;
        Named<long long> rows;
    };
    // Media spans (units at 25): A 0..100, B 50..150, C 99..200 (1 frame over A), D 300..400.
    const Case cases[] = {
        {"one lane", {}, {{"A", 0}, {"B", 1}, {"C", 0}, {"D", 0}}},
        {"two lanes of one show",
         {{"A", {0, {0, 0}}}, {"B", {0, {1, 0}}}, {"C", {0, {1, 0}}}, {"D", {0, {1, 1}}}},
         {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}}},
        {"two shows share rows",
         {{"A", {0, {0, 0}}}, {"B", {0, {0, 0}}}, {"C", {1, {0, 0}}}, {"D", {1, {0, 0}}}},
         {{"A", 0}, {"B", 1}, {"C", 0}, {"D", 0}}},
        {"unmatched above every row",
         {{"A", {0, {0, 0}}}, {"C", {0, {0, 0}}}},
         {{"A", 0}, {"C", 0}, {"B", 1}, {"D", 1}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sound(1, "A", 0, 100);
        f.sound(1, "B", 50, 150);
        f.sound(2, "C", 99, 200);
        f.sound(2, "D", 300, 400);
        f.tracks.sound = {{1, Rational(25)}, {2, Rational(25)}};
        auto [layout, rows] = organize(f.layout, f.components, Rational(25), c.layers, f.tracks);
        EXPECT_EQ(rows.size(), 4u) << c.name;
        for (const auto& [name, row] : c.rows) EXPECT_EQ(row_of(rows, name), row) << c.name << " " << name;
    }
}

TEST(AafOrganize, RoutesRowsToSoundTracksMakingAndEmptyingTracks) {
    Fixture f;
    f.sound(1, "A", 0, 100);
    f.sound(2, "A", 0, 100);  // A's second channel: j = 1
    f.sound(1, "B", 50, 150);
    f.sound(3, "X", 0, 10);
    f.layout.push_back({4, "Sound", Rational(25), {}});
    f.tracks.sound = {{1, Rational(25)}, {2, Rational(25)}, {3, Rational(25)}, {4, Rational(25)}};
    std::map<std::string, Lane> lanes = {{"A", {0, {0, 0}}}, {"B", {0, {1, 0}}}, {"X", {0, {0, 0}}}};
    auto [layout, rows] = organize(f.layout, f.components, Rational(25), lanes, f.tracks);
    // Rows: A 0, X 0 (after A in its lane? no: X overlaps A → 1), B 2.
    EXPECT_EQ(row_of(rows, "A"), 0);
    EXPECT_EQ(row_of(rows, "X"), 1);
    EXPECT_EQ(row_of(rows, "B"), 2);
    // Keys in order (row, j): A/0 → 1, A/1 → 2, X → 3, B → 4; nothing left to empty.
    ASSERT_EQ(layout.size(), 4u);
    EXPECT_EQ(layout[0].seq, 1);
    EXPECT_EQ(layout[1].seq, 2);
    EXPECT_EQ(layout[2].seq, 3);
    EXPECT_EQ(layout[2].moved.at(0).name, "X");
    EXPECT_EQ(layout[3].seq, 4);
    EXPECT_EQ(layout[3].moved.at(0).name, "B");
    EXPECT_TRUE(f.made_sound.empty());

    // Fewer tracks: new ones are modelled on the first track of the rate; unused ones emptied.
    Fixture g;
    g.sound(1, "A", 0, 100);
    g.sound(1, "B", 0, 100);
    g.sound(1, "C", 0, 100, 2);  // a two-input group never shares a track with plain clips
    g.tracks.sound = {{1, Rational(25)}, {7, Rational(48000)}};
    auto [out, r] = organize(g.layout, g.components, Rational(25), {}, g.tracks);
    EXPECT_EQ(g.made_sound, (std::vector<int>{1, 1}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].seq, 1);
    EXPECT_EQ(out[1].seq, 100);
    EXPECT_EQ(out[2].seq, 101);
    EXPECT_EQ(out[3].seq, 7);
    EXPECT_TRUE(out[3].moved.empty());
}

TEST(AafOrganize, PictureRowsTakeLayersOfTheScope) {
    Fixture f;
    f.components = {{100, 0}, {100, 0}, {50, 0}};
    f.layout = {{10, "Picture", Rational(25), {{0, 0, 0, "A", 0, 100}, {0, 0, 1, "B", 0, 100}}},
                {11, "Picture", Rational(50), {{400, 400, 2, "C", 0, 50}}},
                {12, "Picture", Rational(25), {}}};
    f.tracks.layers = {10, 11, 12, 13};
    f.tracks.keep = {false, false, false, true};
    // A row 0, B row 1, C row 0 (at 8 s): rows 0 and 1 take layers 10 and 11, a third layer
    // is not needed; 12 holds clips, so it is emptied, 13 holds references only and stays.
    auto [layout, rows] = organize(f.layout, f.components, Rational(25), {}, f.tracks);
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].seq, 10);
    ASSERT_EQ(layout[0].moved.size(), 2u);
    // C came from a track at 50: it keeps its time on the layer, whose rate is the last one's.
    EXPECT_EQ(layout[0].rate, Rational(50));
    EXPECT_EQ(layout[0].moved[0].pos, 0);
    EXPECT_EQ(layout[0].moved[1].pos, 400);
    EXPECT_EQ(layout[1].seq, 11);
    EXPECT_EQ(layout[2].seq, 12);
    EXPECT_TRUE(layout[2].moved.empty());

    // A picture track beside the layers gets no moves; it is emptied so that its clips, laid on
    // a layer now, are not attached twice.
    Fixture side;
    side.components = {{100, 0}};
    side.layout = {{20, "Picture", Rational(25), {{0, 0, 0, "A", 0, 100}}}};
    side.tracks.layers = {10};
    side.tracks.keep = {false};
    auto [beside, br] = organize(side.layout, side.components, Rational(25), {}, side.tracks);
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_EQ(beside[0].seq, 10);
    EXPECT_EQ(beside[0].moved.size(), 1u);
    EXPECT_EQ(beside[1].seq, 20);
    EXPECT_TRUE(beside[1].moved.empty());

    // A component that leads to no media stays on its layer, which is emptied of the rest.
    Fixture k;
    k.components = {{100, 0}, {30, 0}};
    k.layout = {{10, "Picture", Rational(25), {{0, 0, 0, "A", 0, 100}}},
                {11, "Picture", Rational(25), {{500, 500, 1, "", 0, 30, true}}}};
    k.tracks.layers = {10, 11};
    k.tracks.keep = {false, false};
    auto [kept, kr] = organize(k.layout, k.components, Rational(25), {}, k.tracks);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].seq, 11);
    EXPECT_EQ(kept[1].moved, (std::vector<Move>{{500, 500, 1, "", 0, 30, true}}));
    EXPECT_EQ(kr, (Named<long long>{{"A", 0}}));

    // More rows than layers: a new layer is appended.
    Fixture g;
    g.components = {{100, 0}, {100, 0}};
    g.layout = {{10, "Picture", Rational(25), {{0, 0, 0, "A", 0, 100}, {0, 0, 1, "B", 0, 100}}}};
    g.tracks.layers = {10};
    g.tracks.keep = {false};
    auto [more, r] = organize(g.layout, g.components, Rational(25), {}, g.tracks);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1].seq, 100);

    Fixture h;
    h.tracks.has_scope = false;
    h.components = {{100, 0}};
    h.layout = {{10, "Picture", Rational(25), {{0, 0, 0, "A", 0, 100}}}};
    EXPECT_THROW(organize(h.layout, h.components, Rational(25), {}, h.tracks), std::runtime_error);
}

}  // namespace
}  // namespace brindle::aaf::layout
