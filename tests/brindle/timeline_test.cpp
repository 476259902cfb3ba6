#include "brindle/timeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

#include "brindle/pool.hpp"
#include "fake_live.hpp"

namespace brindle::timeline {
namespace {

using align::Match;
using testing::Call;
using testing::FakeLive;
using testing::find;
using testing::make_clip;
using testing::names;

constexpr double INF = std::numeric_limits<double>::infinity();

std::vector<std::string> placed_names(const Result& result) {
    std::vector<std::string> out;
    for (const Placement& placement : result.placed) out.push_back(placement.clip->name);
    return out;
}

// An ear that hears the clip at `ear` wherever one of its `copies` lies within the search, each of
// its two stretches heard 0.9 along a copy and `elsewhere` off them.
void hear_copies(FakeLive& live, const std::vector<double>& copies, double ear, double elsewhere) {
    live.on_track = [copies, ear](const Call& call) -> std::optional<Match> {
        for (double at : copies)
            if (std::abs(at - call.expected) <= call.search) return Match{at, ear, 0.0};
        return std::nullopt;
    };
    live.on_heard = [copies, elsewhere](const Call& call) {
        for (double at : copies)
            if (std::abs(at - call.expected) < 0.5) return std::vector<double>(2, 0.9);
        return std::vector<double>(2, elsewhere);
    };
}

TEST(Records, DurationFollowsTheSoundAndDriftErrorIsHalfTheEndError) {
    ClipRef clip = make_clip("a", 0.0);
    EXPECT_EQ(clip->duration(), 0.0);
    EXPECT_EQ((Placement{clip, 0.0, INF, std::nullopt, 0.001, std::nullopt}.drift_error()), 0.0);
    clip->audio = std::vector<float>(60000, 0.0f);  // 600 s at 100 Hz
    EXPECT_DOUBLE_EQ(clip->duration(), 600.0);
    EXPECT_NEAR((Placement{clip, 0.0, INF, std::nullopt, 0.00002, std::nullopt}.drift_error()), 0.006, 1e-12);
    EXPECT_NEAR((Placement{clip, 0.0, INF, std::nullopt, -0.00002, std::nullopt}.drift_error()), 0.006,
                1e-12);
}

// ---- reference placement -------------------------------------------------------------------------

TEST(BuildTimeline, EmptyListGivesEmptyResultEvenWithAReferenceName) {
    FakeLive live;
    const Result result = build_timeline(live, {}, std::string("missing"));
    EXPECT_TRUE(result.placed.empty());
    EXPECT_TRUE(result.unmatched.empty());
    EXPECT_TRUE(live.calls().empty());
}

TEST(BuildTimeline, SingleClipIsTheReferenceAtZero) {
    FakeLive live;
    const ClipRef a = make_clip("a", 10);
    const Result result = build_timeline(live, {a});
    ASSERT_EQ(result.placed.size(), 1u);
    const Placement& p = result.placed[0];
    EXPECT_EQ(p.clip, a);  // the very record given
    EXPECT_EQ(p.start, 0.0);
    EXPECT_EQ(p.confidence, INF);
    EXPECT_FALSE(p.anchor);
    EXPECT_EQ(p.drift, 0.0);
    EXPECT_FALSE(p.segments);
}

TEST(BuildTimeline, UnknownReferenceFailsBeforeAnyAlignment) {
    FakeLive live;
    try {
        build_timeline(live, {make_clip("a", 1), make_clip("b", 2)}, std::string("zed"));
        FAIL() << "expected a failure";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "reference clip not found: zed");
    }
    EXPECT_TRUE(live.calls().empty());
}

TEST(BuildTimeline, LongestClipIsTheReferenceFirstAmongEquals) {
    FakeLive live;
    const ClipRef a = make_clip("a", 5), b = make_clip("b", 30), c = make_clip("c", 30);
    live.know({a, b, c});
    live.aligned[{"b", "a"}] = Match{1.0, 20.0, 0.0};
    live.aligned[{"b", "c"}] = Match{2.0, 20.0, 0.0};
    const Result result = build_timeline(live, {a, b, c});
    ASSERT_NE(find(result, "b"), nullptr);
    EXPECT_FALSE(find(result, "b")->anchor);
    EXPECT_EQ(find(result, "c")->anchor, "b");
}

TEST(BuildTimeline, AcceptsAtExactlyTheMinimumConfidence) {
    struct Case {
        const char* name;
        double confidence;
        bool placed;
    };
    for (const Case& c : {Case{"equal", 10.0, true}, Case{"just below", 9.999, false}}) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 10), a = make_clip("a", 5);
        live.know({r, a});
        live.aligned[{"r", "a"}] = Match{0.0, c.confidence, 0.0};
        const Result result = build_timeline(live, {r, a}, std::nullopt, 10.0);
        EXPECT_EQ(find(result, "a") != nullptr, c.placed);
        EXPECT_EQ(result.unmatched.size(), c.placed ? 0u : 1u);
    }
}

// a is placed against r in the first pass; b only matches the later clips a and c, equally well:
// it is placed in the second pass against a, the one placed first. Each pair is aligned once.
TEST(BuildTimeline, LaterPassAnchorsAndTiesGoToTheEarlierPlacement) {
    FakeLive live;
    const ClipRef r = make_clip("r", 100), b = make_clip("b", 10), a = make_clip("a", 20),
                  c = make_clip("c", 20);
    live.know({r, a, b, c});
    live.aligned[{"r", "a"}] = Match{10.0, 20.0, 0.0};
    live.aligned[{"r", "c"}] = Match{40.0, 20.0, 0.0};
    live.aligned[{"r", "b"}] = Match{0.0, 3.0, 0.0};
    live.aligned[{"a", "b"}] = Match{5.0, 15.0, 0.0};
    live.aligned[{"c", "b"}] = Match{7.0, 15.0, 0.0};
    const Result result = build_timeline(live, {r, b, a, c});
    ASSERT_EQ(result.placed.size(), 4u);
    const Placement* pb = find(result, "b");
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->anchor, "a");
    EXPECT_DOUBLE_EQ(pb->start, 15.0);  // a's start, not a's drift-free line: 10 + 5
    EXPECT_EQ(pb->confidence, 15.0);

    int rb = 0;
    for (const Call& call : live.calls("align")) rb += call.reference == "r" && call.clip == "b";
    EXPECT_EQ(rb, 1);
    EXPECT_EQ(live.calls("align").size(), 5u);  // (r,b) (r,a) (r,c), then (a,b) (c,b)
}

// The clips of a pass are searched on several threads at once (a loose day's alignments are most
// of its time); what is laid, against what, and what is left over follow the clips' order,
// whichever search finishes first.
TEST(BuildTimeline, APassSearchesItsClipsAtOnceAndLaysThemInTheirOrder) {
    if (usable_threads(1, 4) < 2) GTEST_SKIP() << "one processor: searches run one at a time";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        FakeLive live;
        const ClipRef r = make_clip("r", 600);
        std::vector<ClipRef> clips{r};
        for (int i = 0; i < 10; ++i) clips.push_back(make_clip("c" + std::to_string(i), 10));
        live.know(clips);
        for (int i = 0; i < 10; ++i)
            if (i % 3 != 2) live.aligned[{"r", "c" + std::to_string(i)}] = Match{20.0 * i, 15.0 + i, 0.0};
        live.max_sleep_ms = 4;
        // Searches in flight: each waits a little for another to start beside it.
        std::atomic<int> in_flight{0}, most{0};
        live.observer = [&](const std::string&) {
            const int now = ++in_flight;
            most = std::max(most.load(), now);
            for (int wait = 0; wait < 50 && most.load() < 2; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --in_flight;
        };
        const Result result = build_timeline(live, clips, std::string("r"));
        EXPECT_GE(most.load(), 2);
        EXPECT_EQ(names(result.unmatched), (std::vector<std::string>{"c2", "c5", "c8"}));
        ASSERT_EQ(result.placed.size(), 8u);
        for (const Placement& p : result.placed) {
            if (p.clip == r) continue;
            const int i = std::stoi(p.clip->name.substr(1));
            EXPECT_EQ(p.anchor, "r") << p.clip->name;
            EXPECT_DOUBLE_EQ(p.start, 20.0 * i) << p.clip->name;
        }
    }
}

TEST(BuildTimeline, EarliestClipMovesToZeroAndStartIsTheMiddleOffset) {
    FakeLive live;
    const ClipRef r = make_clip("r", 100), a = make_clip("a", 100);
    live.know({r, a});
    // a's time zero sits 3 s before r's, drifting 0.001: in sync at its middle 2.95 s before r.
    live.aligned[{"r", "a"}] = Match{-3.0, 50.0, 0.001};
    const Result result = build_timeline(live, {r, a}, std::string("r"));
    EXPECT_EQ(placed_names(result), (std::vector<std::string>{"a", "r"}));
    EXPECT_DOUBLE_EQ(result.placed[0].start, 0.0);
    EXPECT_NEAR(result.placed[1].start, 2.95, 1e-12);
    EXPECT_EQ(result.placed[0].drift, 0.001);
    EXPECT_EQ(result.placed[0].anchor, "r");
}

TEST(BuildTimeline, OriginMovesOnlyTheFocus) {
    const ClipRef r = make_clip("r", 100), a = make_clip("a", 10), b = make_clip("b", 10);
    auto run = [&](double origin, std::vector<Call>* focus) {
        FakeLive live;
        live.know({r, a, b});
        live.aligned[{"r", "a"}] = Match{30.0, 12.0, 0.0};
        live.aligned[{"a", "b"}] = Match{4.0, 12.0, 0.0};
        Result result = build_timeline(live, {r, a, b}, std::nullopt, 10.0, origin);
        *focus = live.calls("focus");
        EXPECT_TRUE(live.focus_cleared());
        return result;
    };
    std::vector<Call> plain, moved;
    const Result first = run(0.0, &plain), second = run(50.0, &moved);
    ASSERT_EQ(first.placed.size(), second.placed.size());
    for (std::size_t i = 0; i < first.placed.size(); ++i) {
        EXPECT_EQ(first.placed[i].clip, second.placed[i].clip);
        EXPECT_EQ(first.placed[i].start, second.placed[i].start);
        EXPECT_EQ(first.placed[i].anchor, second.placed[i].anchor);
    }
    // The focus of the alignment of b against a is a's start plus origin.
    auto position_of = [](const std::vector<Call>& calls, const std::string& clip, double reference) {
        for (const Call& call : calls)
            if (call.clip == clip && call.expected == reference) return true;
        return false;
    };
    EXPECT_TRUE(position_of(plain, "b", 30.0));
    EXPECT_TRUE(position_of(moved, "b", 80.0));
}

TEST(BuildTimeline, UnmatchedKeepInputOrderAndNeverHoldTheReference) {
    FakeLive live;
    const ClipRef x = make_clip("x", 1), r = make_clip("r", 9), y = make_clip("y", 2), z = make_clip("z", 3);
    live.know({x, r, y, z});
    live.aligned[{"r", "y"}] = Match{1.0, 11.0, 0.0};
    const Result result = build_timeline(live, {x, r, y, z});
    EXPECT_EQ(names(result.unmatched), (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(result.unmatched[0], x);
}

// A clip is heard from head to tail against the anchor it was heard against, on that alignment's
// line, once, and against every placed clip that covers what that anchor does not; minutes that
// show a jump leave it unmatched, whatever its length.
TEST(BuildTimeline, ClipWhoseMinutesJumpIsLeftUnmatched) {
    using align::Segment;
    using align::Segments;
    struct Case {
        const char* name;
        double seconds;
        std::optional<Segments> minutes;    // against a; none: steady on the line given
        std::optional<Segments> against_r;  // against r, which covers the head that a misses
        bool placed;
        int measured;
    };
    const Segments cut{{Segment{0, 40, 5.0, 0}, Segment{40, 80, 4.6, 0}}, 4, 4, false};
    const Segments unlocated{{Segment{0, 80, 5.0, 0}}, 3, 4, true};
    const Case cases[] = {{"steady", 80, std::nullopt, std::nullopt, true, 2},
                          {"cut in two", 80, cut, std::nullopt, false, 1},
                          {"jump not located", 80, unlocated, std::nullopt, false, 1},
                          {"short, cut in two", 30, cut, std::nullopt, false, 1},
                          {"steady against a, cut against r", 80, std::nullopt, cut, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 200), a = make_clip("a", 100), x = make_clip("x", c.seconds),
                      z = make_clip("z", 10);
        live.know({r, a, x, z});
        live.aligned[{"r", "a"}] = Match{50.0, 30.0, 0.0};
        live.aligned[{"r", "x"}] = Match{5.0, 3.0, 0.0};  // heard only once a is placed
        live.aligned[{"a", "x"}] = Match{-45.0, 20.0, 1e-5};
        live.aligned[{"a", "z"}] = Match{1.0, 20.0, 0.0};  // placed beside x: a third pass asks for x again
        if (c.minutes) live.minutes["x"] = *c.minutes;
        live.on_minutes = [&](const Call& call) {
            return call.reference == "r" && call.clip == "x" ? c.against_r : std::nullopt;
        };
        const Result result = build_timeline(live, {r, a, x, z});
        EXPECT_EQ(find(result, "x") != nullptr, c.placed);
        EXPECT_EQ(names(result.unmatched),
                  c.placed ? std::vector<std::string>{} : std::vector<std::string>{"x"});
        std::vector<Call> measured;
        for (const Call& call : live.calls("minutes"))
            if (call.clip == "x") measured.push_back(call);
        ASSERT_EQ(static_cast<int>(measured.size()), c.measured);
        EXPECT_EQ(measured[0].reference, "a");
        EXPECT_EQ(measured[0].expected, -45.0);
        EXPECT_EQ(measured[0].drift, 1e-5);
        if (c.measured == 2) {
            EXPECT_EQ(measured[1].reference, "r");
            EXPECT_EQ(measured[1].expected, 5.0);
        }
        EXPECT_TRUE(live.focus_cleared());
    }
}

// A device records one file at a time: two files of one camera whose sound is heard at
// overlapping places are never laid over each other. Which one lies there the sound cannot say,
// so where both are heard there in one pass, neither is placed; one heard there only against the
// other stays unplaced. Files recorded together, or whose times are unknown, are not kept apart.
TEST(BuildTimeline, NeverLaysAFileOverAnotherOfItsDevice) {
    struct Case {
        const char* name;
        std::optional<double> b_time;
        bool b_heard_by_r;  // else only by a, over a
        std::vector<std::string> placed;
    };
    const Case cases[] = {
        {"both heard over one place", 1200.0, true, {"r"}},
        {"the second heard only over the first", 1200.0, false, {"a", "r"}},
        {"recorded together: channel files of one recording", 1010.0, true, {"a", "b", "r"}},
        {"no recording time: no sign of two recordings", std::nullopt, true, {"a", "b", "r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 100), a = make_clip("a", 20), b = make_clip("b", 20);
        live.know({r, a, b});
        live.devices = {{"r.wav", "rec"}, {"a.wav", "camA"}, {"b.wav", "camA"}};
        live.recorded = {{"r.wav", 1000.0}, {"a.wav", 1010.0}, {"b.wav", c.b_time}};
        live.aligned[{"r", "a"}] = Match{10.0, 20.0, 0.0};
        live.aligned[{"r", "b"}] = c.b_heard_by_r ? Match{12.0, 20.0, 0.0} : Match{0.0, 3.0, 0.0};
        live.aligned[{"a", "b"}] = Match{2.0, 15.0, 0.0};
        const Result result = build_timeline(live, {r, a, b});
        std::vector<std::string> placed = placed_names(result);
        std::sort(placed.begin(), placed.end());
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(result.placed.size() + result.unmatched.size(), 3u);
    }
}

// A playback song recorded take after take, one file per take: the reference's recorder wrote the
// second take too, so it lies where that recorder's clock puts it, not over the reference; each
// camera heard at both takes goes to the one its own recording time points at, and a camera
// without one stays unplaced.
TEST(BuildTimeline, AnotherTakeOfTheReferencesRecorderLiesByItsClock) {
    FakeLive live;
    const ClipRef r = make_clip("r", 40), t2 = make_clip("t2", 38), c1 = make_clip("c1", 30),
                  c2 = make_clip("c2", 30), c3 = make_clip("c3", 30);
    live.know({r, t2, c1, c2, c3});
    live.devices = {
        {"r.wav", "rec"}, {"t2.wav", "rec"}, {"c1.wav", "camA"}, {"c2.wav", "camA"}, {"c3.wav", "camB"}};
    live.recorded = {{"r.wav", 1000.0}, {"t2.wav", 1100.0}, {"c1.wav", 1004.0}, {"c2.wav", 1103.0}};
    live.aligned[{"r", "t2"}] = Match{1.0, 30.0, 0.0};
    for (const char* cam : {"c1", "c2", "c3"}) {
        live.aligned[{"r", cam}] = Match{3.0, 20.0, 0.0};
        live.aligned[{"t2", cam}] = Match{2.0, 20.0, 0.0};
    }
    const Result result = build_timeline(live, {r, t2, c1, c2, c3});
    ASSERT_NE(find(result, "t2"), nullptr);
    EXPECT_DOUBLE_EQ(find(result, "t2")->start, 100.0);
    ASSERT_NE(find(result, "c1"), nullptr);
    EXPECT_DOUBLE_EQ(find(result, "c1")->start, 3.0);
    ASSERT_NE(find(result, "c2"), nullptr);
    EXPECT_DOUBLE_EQ(find(result, "c2")->start, 102.0);
    EXPECT_EQ(names(result.unmatched), (std::vector<std::string>{"c3"}));
}

// Two takes of one song by one recorder, each file where its clock lays it (r at 0, t3 at 300).
// Camera A's first clip a1 belongs on r at 10 s, but its microphone hears r there too weakly to
// place it, and hears the other take better (at 312 on t3). A device's clips share one clock: a1
// is not laid where its device's other clips put its clock 300 s away, nor on another take than
// the one its clock points at, however well its sound holds that take; a second file the recorder
// wrote with the take (a boom's) is of that take, not another one its clock might mean.
TEST(BuildTimeline, AClipIsNotLaidFarFromWhereItsDevicesClockPutsIt) {
    struct Case {
        const char* name;
        double ahead;                     // seconds camera A's clock runs ahead of the recorder's
        std::vector<std::string> others;  // camera A's other clips, by their take
        bool laid;                        // a1 laid at 312
        bool boom = false;                // the recorder's second file of the first take, b1
    };
    const Case cases[] = {
        {"its device's other clips agree on its clock", 200.0, {"r", "r", "t3"}, false},
        {"its clock points at the first take", 2.0, {}, false},
        {"its clock points at no take: nothing tells", 170.0, {}, true},
        {"its clock points at the first take and its boom file, recorded together", 2.0, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 100), t3 = make_clip("t3", 100), a1 = make_clip("a1", 20);
        std::vector<ClipRef> clips{r, t3, a1};
        live.devices = {{"r.wav", "rec"}, {"t3.wav", "rec"}, {"a1.wav", "camA"}};
        live.recorded = {{"r.wav", 1000.0}, {"t3.wav", 1300.0}, {"a1.wav", 1010.0 + c.ahead}};
        if (c.boom) {
            const ClipRef b1 = make_clip("b1", 95);
            clips.push_back(b1);
            live.devices[b1->path] = "rec";
            live.recorded[b1->path] = 1000.5;
            live.aligned[{"r", "b1"}] = Match{0.5, 4.0, 0.0};  // a boom hears little of r: laid by its clock
        }
        live.aligned[{"r", "t3"}] = Match{2.0, 4.0, 0.0};  // the song, heard weakly across takes
        live.aligned[{"r", "a1"}] = Match{10.0, 5.0, 0.0};
        live.aligned[{"t3", "a1"}] = Match{12.0, 40.0, 0.0};
        for (std::size_t i = 0; i < c.others.size(); ++i) {
            const std::string name = "a" + std::to_string(i + 2);
            const double at = 40.0 + 20.0 * static_cast<double>(i);  // on its take's file
            const ClipRef clip = make_clip(name, 10);
            clips.push_back(clip);
            live.devices[clip->path] = "camA";
            const bool on_r = c.others[i] == "r";
            live.recorded[clip->path] = (on_r ? 1000.0 : 1300.0) + at + c.ahead;
            live.aligned[{c.others[i], name}] = Match{at, 30.0, 0.0};
            live.aligned[{on_r ? "t3" : "r", name}] = Match{at + 1.0, 6.0, 0.0};
        }
        live.know(clips);
        const Result result = build_timeline(live, clips);
        ASSERT_NE(find(result, "t3"), nullptr);
        EXPECT_DOUBLE_EQ(find(result, "t3")->start - find(result, "r")->start, 300.0);
        for (std::size_t i = 0; i < c.others.size(); ++i) {
            const Placement* other = find(result, "a" + std::to_string(i + 2));
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->anchor, c.others[i]);
        }
        const Placement* a1_placed = find(result, "a1");
        EXPECT_EQ(a1_placed != nullptr, c.laid);
        if (a1_placed) {
            EXPECT_DOUBLE_EQ(a1_placed->start - find(result, "r")->start, 312.0);
        }
    }
}

// A take of another song by the reference's recorder, laid by its clock (t2 at 200): a camera
// of that take is heard on it once, and on the reference, which holds only the other song, not at
// all. What the reference hears of the camera elsewhere is no repeat of its sound: the camera is
// laid on its take as a camera of a take laid by its sound is.
TEST(BuildTimeline, ACameraOfATakeLaidByItsClockIsPlacedAgainstIt) {
    FakeLive live;
    const ClipRef r = make_clip("r", 100), t2 = make_clip("t2", 100), c = make_clip("c", 20);
    live.know({r, t2, c});
    live.devices = {{"r.wav", "rec"}, {"t2.wav", "rec"}, {"c.wav", "camA"}};
    live.recorded = {{"r.wav", 1000.0}, {"t2.wav", 1200.0}, {"c.wav", 1231.0}};
    live.aligned[{"r", "t2"}] = Match{2.0, 4.0, 0.0};
    live.aligned[{"r", "c"}] = Match{5.0, 3.0, 0.0};
    live.aligned[{"t2", "c"}] = Match{30.0, 30.0, 0.0};
    live.contours["c"] = {Match{30.0, 30.0, 0.0}, Match{60.0, 28.0, 0.0}};
    live.on_heard = [](const Call& call) {
        if (call.reference == "t2")
            return std::vector<double>(2, std::abs(call.expected - 30.0) < 0.5 ? 0.9 : 0.05);
        // The other song: the camera's weak best place there, and louder music at others.
        return std::vector<double>(2, std::abs(call.expected - 5.0) < 0.5 ? 0.1 : 0.5);
    };
    const Result result = build_timeline(live, {r, t2, c});
    ASSERT_NE(find(result, "c"), nullptr);
    EXPECT_EQ(find(result, "c")->anchor, "t2");
    EXPECT_DOUBLE_EQ(find(result, "c")->start - find(result, "r")->start, 230.0);
}

// A camera d on the reference r laid from 60 to 110 s, past r's end; cameras c1 and c2 heard
// only through d and through each other, beyond r, where no file of r's recorder lies. While
// another file of that recorder (t2) stays unplaced, c1 and c2 may be of its take, laid on a sound
// it shares with r's: only t2 could place them. With every file of the recorder placed, the
// cameras are laid where they are heard.
TEST(BuildTimeline, NothingOnlyAnUnplacedTakeFileCouldPlaceIsLaid) {
    for (const bool unplaced_take : {true, false}) {
        SCOPED_TRACE(unplaced_take ? "a take file unplaced" : "every take file placed");
        FakeLive live;
        const ClipRef r = make_clip("r", 100), t2 = make_clip("t2", 90), d = make_clip("d", 50),
                      c1 = make_clip("c1", 20), c2 = make_clip("c2", 20);
        std::vector<ClipRef> clips{r, d, c1, c2};
        if (unplaced_take) clips.push_back(t2);
        live.know(clips);
        live.devices = {
            {"r.wav", "rec"}, {"t2.wav", "rec"}, {"d.wav", "camD"}, {"c1.wav", "camA"}, {"c2.wav", "camB"}};
        // r holds t2's sound over itself, where its recorder was busy: t2 lies nowhere.
        live.aligned[{"r", "t2"}] = Match{0.0, 30.0, 0.0};
        live.aligned[{"r", "d"}] = Match{60.0, 30.0, 0.0};
        live.aligned[{"d", "c1"}] = Match{45.0, 20.0, 0.0};
        live.aligned[{"c1", "c2"}] = Match{2.0, 20.0, 0.0};
        const Result result = build_timeline(live, clips);
        ASSERT_NE(find(result, "d"), nullptr);
        EXPECT_EQ(find(result, "c1") != nullptr, !unplaced_take);
        EXPECT_EQ(find(result, "c2") != nullptr, !unplaced_take);
        if (unplaced_take) {
            EXPECT_EQ(find(result, "t2"), nullptr);
            EXPECT_EQ(names(result.unmatched), (std::vector<std::string>{"t2", "c1", "c2"}));
        }
    }
}

// Two takes of one song by one recorder, no recording times: r plays it whole, t5 a part of it.
// The song's bars come back alike, so r's alignment of t5 hears it at two places and is sure of
// neither: t5 lies nowhere. Camera c is heard on r at 10 s, and t5 holds its sound too: c may be
// of t5's take, which only t5 could place, so it stays unplaced, with d laid through it. A camera
// that t5 does not hear is laid.
TEST(BuildTimeline, AClipAnUnplacedTakeFileHearsIsNotLaidOnAnotherTake) {
    for (const bool t5_hears_c : {true, false}) {
        SCOPED_TRACE(t5_hears_c ? "t5 hears c" : "t5 does not hear c");
        FakeLive live;
        const ClipRef r = make_clip("r", 200), t5 = make_clip("t5", 120), c = make_clip("c", 50),
                      d = make_clip("d", 20);
        live.know({r, t5, c, d});
        live.devices = {{"r.wav", "rec"}, {"t5.wav", "rec"}, {"c.wav", "camB"}, {"d.wav", "camD"}};
        live.aligned[{"r", "t5"}] = Match{0.6, 0.0, 0.0};
        live.aligned[{"r", "c"}] = Match{10.0, 300.0, 0.0};
        live.aligned[{"c", "d"}] = Match{20.0, 200.0, 0.0};
        if (t5_hears_c) live.aligned[{"t5", "c"}] = Match{8.0, 300.0, 0.0};
        const Result result = build_timeline(live, {r, t5, c, d});
        EXPECT_EQ(find(result, "t5"), nullptr);
        EXPECT_EQ(find(result, "c") != nullptr, !t5_hears_c);
        EXPECT_EQ(find(result, "d") != nullptr, !t5_hears_c);
    }
}

// A camera d laid on the recorder r at 100 s; a short clip c heard strongly only on d, at 5 s
// into it (105 on r), a stretch of the song alike to, not the same as, the one at 20 s where r
// itself hears c, weakly over the whole recording but clearly better than at 105. The coarse
// search of c on r lists neither place. A clip placed through another camera must also be heard
// best on the recorder there: c is not laid at 105.
TEST(BuildTimeline, AClipChainedThroughACameraIsHeardBestOnTheRecorderThere) {
    for (const double r_hears_best_at : {20.0, 105.0}) {
        SCOPED_TRACE(r_hears_best_at);
        FakeLive live;
        const ClipRef r = make_clip("r", 200), d = make_clip("d", 40), c = make_clip("c", 10);
        live.know({r, d, c});
        live.aligned[{"r", "d"}] = Match{100.0, 30.0, 0.0};
        live.aligned[{"r", "c"}] = Match{20.0, 8.0, 0.0};
        live.aligned[{"d", "c"}] = Match{5.0, 30.0, 0.0};
        live.on_heard = [r_hears_best_at](const Call& call) {
            if (call.reference == "d") return std::vector<double>(2, 0.9);
            return std::vector<double>(2, std::abs(call.expected - r_hears_best_at) < 0.5 ? 0.8 : 0.5);
        };
        const Result result = build_timeline(live, {r, d, c});
        ASSERT_NE(find(result, "d"), nullptr);
        const Placement* placed = find(result, "c");
        if (r_hears_best_at == 20.0) {
            EXPECT_EQ(placed, nullptr);
        } else {
            ASSERT_NE(placed, nullptr);
            EXPECT_DOUBLE_EQ(placed->start - find(result, "r")->start, 105.0);
        }
    }
}

// A short clip c wholly inside a stretch of a song that the recorder r plays three times bar for
// bar, 9.2 s apart: r hears c at 40 s and as well at 49.2 s, while its coarse search lists neither
// copy: it hardly tells any place of c from others, or it is sure of other bars of the loop.
// Without a recording time the sound cannot choose between the copies: c stays unplaced. A clip
// whose sound repeats nowhere is placed.
// The same holds for a section of a loop-built song played again further on (here 180 s later),
// which neither the coarse list nor the search beside the clip's place reaches, even where the ear
// searching the stretch that holds it is unsure of it there (the stretch holds another like place).
TEST(BuildTimeline, AClipInsideALoopedStretchIsNotLaidOnOneOfItsCopies) {
    struct Case {
        const char* name;
        std::vector<Match> coarse;
        std::optional<double> copy;  // where the clip's sound is heard again
        double ear_on_copy = 20.0;   // the confidence of a search that finds it there
    };
    const std::vector<Match> unsure{Match{40.0, 0.8, 0.0}, Match{70.0, 0.2, 0.0}};
    const std::vector<Match> sure_of_other_bars{Match{20.0, 12.0, 0.0}, Match{21.0, 11.5, 0.0}};
    for (const Case& k :
         {Case{"unsure, looped", unsure, 49.2}, Case{"unsure, heard once", unsure, std::nullopt},
          Case{"unsure, played again far on", unsure, 220.0},
          Case{"sure of other bars, looped", sure_of_other_bars, 49.2},
          Case{"sure of other bars, heard once", sure_of_other_bars, std::nullopt},
          Case{"sure of other bars, played again far on", sure_of_other_bars, 220.0},
          Case{"unsure, played again far on, the ear unsure there", unsure, 220.0, 0.0},
          Case{"sure of other bars, played again far on, the ear unsure there", sure_of_other_bars, 220.0,
               0.0}}) {
        SCOPED_TRACE(k.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 300), c = make_clip("c", 6);
        live.know({r, c});
        live.aligned[{"r", "c"}] = Match{40.0, 20.0, 0.0};
        live.contours["c"] = k.coarse;
        std::vector<double> copies{40.0};
        if (k.copy) copies.push_back(*k.copy);
        hear_copies(live, copies, 20.0, 0.1);
        live.on_track = [ear = live.on_track, k](const Call& call) {
            std::optional<Match> heard = ear(call);
            if (heard && k.copy && heard->offset == *k.copy) heard->confidence = k.ear_on_copy;
            return heard;
        };
        const Result result = build_timeline(live, {r, c});
        EXPECT_EQ(find(result, "c") != nullptr, !k.copy);
    }
}

// A desk feed d (the longest file, the reference) stops at 300 s; a recorder z, laid on it at
// 200 s, goes on to 450 s. Camera clip c's sound is a bar played twice: at 220 s, where both hear
// it, and at 400 s, where only z does. Placed in the same pass as z, c was weighed on d alone,
// which holds the bar once, and laid at 220 s. The recorder that goes on past the reference holds
// it twice: no place the sound tells.
TEST(BuildTimeline, AClipIsWeighedOnTheRecorderThatGoesOnPastTheReference) {
    FakeLive live;
    const ClipRef d = make_clip("d", 300), z = make_clip("z", 250), c = make_clip("c", 6);
    live.know({d, z, c});
    live.devices[d->path] = "desk";
    live.devices[z->path] = "rec";
    live.devices[c->path] = "camA";
    live.aligned[{"d", "z"}] = Match{200.0, 50.0, 0.0};
    live.aligned[{"d", "c"}] = Match{220.0, 20.0, 0.0};
    live.aligned[{"z", "c"}] = Match{20.0, 20.0, 0.0};
    live.contours["c"] = {Match{40.0, 0.8, 0.0}, Match{70.0, 0.2, 0.0}};
    // Where each file holds each sound, in the file's own seconds.
    const std::map<std::pair<std::string, std::string>, std::vector<double>> copies{
        {{"d", "z"}, {200.0}}, {{"d", "c"}, {220.0}}, {{"z", "c"}, {20.0, 200.0}}};
    const auto at = [copies](const Call& call) {
        const auto it = copies.find({call.reference, call.clip});
        return it == copies.end() ? std::vector<double>{} : it->second;
    };
    live.on_track = [at](const Call& call) -> std::optional<Match> {
        for (double copy : at(call))
            if (std::abs(copy - call.expected) <= call.search) return Match{copy, 20.0, 0.0};
        return std::nullopt;
    };
    live.on_heard = [at](const Call& call) {
        for (double copy : at(call))
            if (std::abs(copy - call.expected) < 0.5) return std::vector<double>(2, 0.9);
        return std::vector<double>(2, 0.1);
    };
    const Result result = build_timeline(live, {d, z, c});
    ASSERT_NE(find(result, "z"), nullptr);
    const Placement* placed = find(result, "c");
    if (placed) {
        EXPECT_NEAR(placed->first_sample() - find(result, "z")->first_sample(), 200.0, 0.01);
    }
}

// A desk feed heard on the first file of a recording split in two runs on past that file's end:
// the file hears its first half only. A place 60 s earlier lays all of it over a repeat of its
// sound. Stretches the place laid beyond the file tell nothing of it; those it laid within, heard
// no better elsewhere, keep it. One that laid them within the file, barely heard, does not.
TEST(WeighPlace, StretchesLaidBeyondTheReferenceCountForNoOtherPlace) {
    struct Case {
        const char* name;
        double here;
        std::vector<double> heard_here;
        Verdict verdict;
    };
    const Case cases[] = {
        {"runs on past the end", 90.0, {0.9, 0.9, 0.0, 0.0}, Verdict::take},
        {"barely heard within", 50.0, {0.9, 0.9, 0.05, 0.05}, Verdict::next},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 100), c = make_clip("c", 20);
        live.know({r, c});
        live.on_heard = [&](const Call& call) {
            return std::abs(call.expected - k.here) < 0.5 ? k.heard_here : std::vector<double>(4, 0.9);
        };
        Weighed found;
        const Verdict verdict =
            weigh_place(live, r->audio, *c, Match{k.here, 50.0, 0.0}, {Match{30.0, 40.0, 0.0}}, 0, 10.0,
                        found, [](double, double) { return std::optional<Match>{}; });
        EXPECT_EQ(verdict, k.verdict);
        EXPECT_EQ(found.better.has_value(), k.verdict == Verdict::next);
    }
}

// A camera records one file at a time: another file of its own holds a clip's sound only where
// that sound repeats (a live set's loop). Camera d, laid on the recorder r at 100 s, hears clip
// A001C002 strongly 5 s into it; r hears the clip only weakly elsewhere. Through d of another
// camera it is laid at 105; through the same camera's A001C001 it is not laid at all.
TEST(BuildTimeline, AClipIsNotLaidThroughAnotherFileOfItsOwnCamera) {
    for (const std::string anchor : {"A001C001", "B001C001"}) {
        SCOPED_TRACE(anchor);
        FakeLive live;
        const ClipRef r = make_clip("r", 200), d = make_clip(anchor, 40), c = make_clip("A001C002", 6);
        live.know({r, d, c});
        live.devices = {{"r.wav", "recorder"},
                        {"A001C001.wav", "camera A"},
                        {"A001C002.wav", "camera A"},
                        {"B001C001.wav", "camera B"}};
        live.aligned[{"r", anchor}] = Match{100.0, 30.0, 0.0};
        live.aligned[{anchor, "A001C002"}] = Match{5.0, 60.0, 0.0};
        live.aligned[{"r", "A001C002"}] = Match{20.0, 8.0, 0.0};
        live.on_heard = [](const Call& call) {
            return std::vector<double>(
                2, std::abs(call.expected - 105.0) < 0.5 || call.reference != "r" ? 0.9 : 0.5);
        };
        const Result result = build_timeline(live, {r, d, c});
        ASSERT_NE(find(result, anchor), nullptr);
        const Placement* placed = find(result, "A001C002");
        if (anchor == "A001C001") {
            EXPECT_EQ(placed, nullptr);
        } else {
            ASSERT_NE(placed, nullptr);
            EXPECT_DOUBLE_EQ(placed->start - find(result, "r")->start, 105.0);
        }
    }
}

// A recorder records one file at a time. T005, a take of the song that the reference T001 holds
// as well, is heard through camera D001C001 on T001's own take of it: it cannot lie there, over
// T001, so it stays unplaced, and camera C001C004, which T005 holds and T001 hears too, may be
// of T005's take: it stays unplaced as well. A take file of another recorder may lie there.
TEST(BuildTimeline, ATakeFileIsNotLaidOverAnotherOfItsRecorder) {
    for (const std::string take : {"T005", "B005"}) {
        SCOPED_TRACE(take);
        FakeLive live;
        const ClipRef r = make_clip("T001", 300), t = make_clip(take, 60), d = make_clip("D001C001", 100),
                      c = make_clip("C001C004", 10);
        live.know({r, t, d, c});
        live.devices = {{"T001.wav", "recorder"},
                        {take + ".wav", take == "T005" ? "recorder" : "boom"},
                        {"D001C001.wav", "camera D"},
                        {"C001C004.wav", "camera C"}};
        live.aligned[{"T001", "D001C001"}] = Match{70.0, 200.0, 0.0};
        live.aligned[{"D001C001", take}] = Match{0.5, 270.0, 0.0};
        live.aligned[{"T001", take}] = Match{70.5, 5.0, 0.0};  // T001's take of the song, unsure
        live.aligned[{"T001", "C001C004"}] = Match{88.0, 128.0, 0.0};
        live.aligned[{take, "C001C004"}] = Match{17.5, 119.0, 0.0};
        // Each heard where it is aligned, and nowhere else.
        live.on_heard = [aligned = live.aligned](const Call& call) {
            const auto at = aligned.find({call.reference, call.clip});
            const bool there = at != aligned.end() && std::abs(at->second.offset - call.expected) < 0.5;
            return std::vector<double>(2, there ? 0.9 : 0.1);
        };
        const Result result = build_timeline(live, {r, t, d, c});
        ASSERT_NE(find(result, "D001C001"), nullptr);
        EXPECT_EQ(find(result, take) != nullptr, take == "B005");
        EXPECT_EQ(find(result, "C001C004") != nullptr, take == "B005");
    }
}

// Files of one recorder named in two series of their own: a boom's B006 recorded with the take
// T006, heard by it over all its length, lies where T006 hears it. A take file T004 that a scene
// SC12_T01 hears over one stretch only (a jukebox playing its song low under the speech) holds its
// own slate and count-in, which the scene never heard there: it is not laid on the scene. Nor is
// either of two files of a playback deck that T008 hears over all their length: the deck plays
// the same song every take, and one unit records one file at a time.
TEST(BuildTimeline, AFileOfASeriesOfItsOwnLiesOnlyWhereTheReferenceHearsAllOfIt) {
    struct Case {
        const char* name;
        const char* reference;
        double reference_s;
        std::vector<std::string> files;
        std::vector<double> heard;
        bool laid;
    };
    const Case cases[] = {
        {"boom recorded with its take", "T006", 61.0, {"B006"}, {0.6, 0.5, 0.7, 0.6}, true},
        {"take heard on a jukebox", "SC12_T01", 127.0, {"T004"}, {0.02, 0.03, 0.4, 0.05}, false},
        {"a deck's song, the same each take",
         "T008",
         70.0,
         {"PB007", "PB008"},
         {0.99, 0.99, 0.99, 0.99},
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeLive live;
        const ClipRef r = make_clip(k.reference, k.reference_s);
        std::vector<ClipRef> clips{r};
        live.devices = {{r->path, "Field recorder"}};
        for (const std::string& file : k.files) {
            clips.push_back(make_clip(file, 56.0));
            live.devices[file + ".wav"] = "Field recorder";
            live.aligned[{k.reference, file}] = Match{2.5, 40.0, 0.0};
        }
        live.know(clips);
        live.on_heard = [&](const Call& call) {
            return call.reference == k.reference && std::abs(call.expected - 2.5) < 0.5
                       ? k.heard
                       : std::vector<double>(4, 0.0);
        };
        const Result result = build_timeline(live, clips);
        for (const std::string& file : k.files) {
            const Placement* placed = find(result, file);
            ASSERT_EQ(placed != nullptr, k.laid) << file;
            if (placed) {
                EXPECT_DOUBLE_EQ(placed->start - find(result, k.reference)->start, 2.5);
            }
        }
    }
}

// Two takes of one song by one recorder, no recording times: T006 the reference, T001 heard on
// it at the song's place, where it cannot lie. A camera heard on both is of T006's take when T006
// holds more of it: its slate, which T001 never heard. One that both hold alike (the song alone)
// may be of either take and stays unplaced.
TEST(BuildTimeline, ACameraIsOfTheTakeThatHoldsMoreOfItThanAnUnplacedOne) {
    struct Case {
        const char* name;
        std::vector<double> heard_on_t001;
        bool laid;
    };
    const Case cases[] = {
        {"its slate on its own take only", {0.05, 0.8, 0.8, 0.8}, true},
        {"the song alone, heard alike", {0.8, 0.8, 0.8, 0.8}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeLive live;
        const ClipRef t6 = make_clip("T006", 61.0), t1 = make_clip("T001", 54.0),
                      c = make_clip("C001C008", 42.0);
        live.know({t6, t1, c});
        live.devices = {
            {"T006.wav", "Field recorder"}, {"T001.wav", "Field recorder"}, {"C001C008.wav", "camC"}};
        live.aligned[{"T006", "T001"}] = Match{0.3, 40.0, 0.0};
        live.aligned[{"T006", "C001C008"}] = Match{1.0, 100.0, 0.0};
        live.aligned[{"T001", "C001C008"}] = Match{0.8, 60.0, 0.0};
        live.on_heard = [&](const Call& call) {
            if (call.clip != "C001C008") return std::vector<double>(4, 0.0);
            return call.reference == "T001" ? k.heard_on_t001 : std::vector<double>(4, 0.8);
        };
        const Result result = build_timeline(live, {t6, t1, c});
        EXPECT_EQ(find(result, "T001"), nullptr);
        const Placement* placed = find(result, "C001C008");
        ASSERT_EQ(placed != nullptr, k.laid);
        if (placed) {
            EXPECT_DOUBLE_EQ(placed->start - find(result, "T006")->start, 1.0);
        }
    }
}

TEST(BuildTimeline, AlignmentFailurePropagatesWithFocusCleared) {
    FakeLive live;
    const ClipRef r = make_clip("r", 9), a = make_clip("a", 2);
    live.know({r, a});
    live.fail_for = "a";
    EXPECT_THROW(build_timeline(live, {r, a}), std::runtime_error);
    EXPECT_TRUE(live.focus_cleared());
}

// ---- files of one device -------------------------------------------------------------------------

// A recorder or a camera records one file at a time: of files of one device laid over one another
// by more than DEVICE_OVERLAP, the surer stays and the rest go to the unmatched, unless they were
// recorded together.
TEST(KeepDevicesApart, NoFileLiesOverAnotherOfItsOwnDevice) {
    struct Laid {
        const char* name;
        double seconds, start, confidence;
        const char* device;
        std::optional<double> recorded = std::nullopt;
        std::optional<std::string> anchor = std::nullopt;  // the file it was laid against
    };
    struct Case {
        const char* name;
        std::vector<Laid> laid;
        std::vector<std::string> placed, unmatched;  // in order, after the one unmatched before ("u")
    };
    const Case cases[] = {
        {"a take laid over the reference's take by its song",
         {{"ref", 60, 0, INF, "rec"}, {"take", 40, 10, 50, "rec"}},
         {"ref"},
         {"u", "take"}},
        {"the surer of two stays, wherever it lies in the list",
         {{"a", 30, 0, 20, "cam"}, {"b", 30, 10, 40, "cam"}},
         {"b"},
         {"u", "a"}},
        {"a second shared at a cut",
         {{"ref", 60, 0, INF, "rec"}, {"take", 40, 59.2, 50, "rec"}},
         {"ref", "take"},
         {"u"}},
        {"another device's file over it",
         {{"ref", 60, 0, INF, "rec"}, {"boom", 40, 10, 50, "boom"}},
         {"ref", "boom"},
         {"u"}},
        // A take recorder and a boom recorder of one make, each naming its files its own way.
        {"named in series of their own: two units of one make",
         {{"T003", 60, 0, INF, "rec"}, {"B003", 58, 1, 50, "rec"}},
         {"T003", "B003"},
         {"u"}},
        {"files of one series: one unit",
         {{"T003", 60, 0, INF, "rec"}, {"T004", 40, 10, 50, "rec"}},
         {"T003"},
         {"u", "T004"}},
        {"channel files of one take: one length, one place",
         {{"ref", 60, 0, INF, "rec"}, {"ref_2", 60.02, 0.02, 30, "rec"}},
         {"ref", "ref_2"},
         {"u"}},
        {"one length a second and a half apart, no times: two takes' files",
         {{"a", 43.96, 0, 20, "cam"}, {"b", 43.97, 1.5, 10, "cam"}},
         {"a"},
         {"u", "b"}},
        {"recorded together by their times: two units of one model",
         {{"a", 30, 0, 20, "cam", 100.0}, {"b", 20, 5, 10, "cam", 105.0}},
         {"a", "b"},
         {"u"}},
        {"recorded apart by their times, though one length at one place",
         {{"a", 30, 0, 20, "cam", 100.0}, {"b", 30, 0.5, 10, "cam", 300.0}},
         {"a"},
         {"u", "b"}},
        // Only the files kept stand in the way: the dropped one no longer does.
        {"a file cleared by the one dropped stays",
         {{"ref", 40, 0, INF, "rec"}, {"a", 40, 30, 50, "rec"}, {"b", 40, 65, 20, "rec"}},
         {"ref", "b"},
         {"u", "a"}},
        // Laid where the dropped one was heard, and so as wrong as it: no placement may name an
        // anchor that is not placed.
        {"files laid against a dropped one go with it, and those laid against them",
         {{"ref", 60, 0, INF, "rec"},
          {"boom", 40, 12, 90, "boom", std::nullopt, "cam"},
          {"cam", 40, 10, 30, "rec", std::nullopt, "ref"},
          {"b", 20, 20, 80, "b", std::nullopt, "boom"},
          {"c", 20, 30, 80, "c", std::nullopt, "ref"}},
         {"ref", "c"},
         {"u", "boom", "cam", "b"}},
        // Heard against a file that did not stay, a clip has nothing left to lie by.
        {"a file laid through the one dropped goes with it",
         {{"ref", 60, 0, INF, "rec"},
          {"a", 30, 10, 20, "cam"},
          {"b", 30, 15, 40, "cam"},
          {"take", 40, 5, 90, "rec2", std::nullopt, "a"},
          {"c", 10, 20, 50, "cam2", std::nullopt, "take"}},
         {"ref", "b"},
         {"u", "a", "take", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        Result result{.placed = {}, .unmatched = {make_clip("u", 5)}};
        live.devices["u.wav"] = "rec";
        for (const Laid& l : c.laid) {
            const ClipRef clip = make_clip(l.name, l.seconds);
            live.devices[clip->path] = l.device;
            live.recorded[clip->path] = l.recorded;
            result.placed.push_back(Placement{clip, l.start, l.confidence, l.anchor, 0.0, std::nullopt});
        }
        const Result kept = keep_devices_apart(live, result);
        EXPECT_EQ(placed_names(kept), c.placed);
        EXPECT_EQ(names(kept.unmatched), c.unmatched);
    }
}

// ---- near refinement -----------------------------------------------------------------------------

// The reference holds the clip's sound at 10 and 70 s (equally) and part of it at 18 s; the whole-
// length alignment could not tell them apart. The clip's recording time, against the reference's
// (100.0), decides among the places that hold all of it.
TEST(PlaceByClock, TheRecordingTimeChoosesAmongThePlacesThatHoldTheWholeClip) {
    struct Case {
        const char* name;
        std::optional<double> ref_time, clip_time;
        std::vector<double> loop;      // further places holding the whole clip (a loop)
        std::optional<double> placed;  // start of the clip's first sample against the reference
    };
    const Case cases[] = {
        {"near the first", 100.0, 111.5, {}, 10.0},
        {"near the second", 100.0, 168.0, {}, 70.0},
        {"near the part only", 100.0, 118.5, {}, std::nullopt},
        {"near none", 100.0, 140.0, {}, std::nullopt},
        {"no recording time", 100.0, std::nullopt, {}, std::nullopt},
        {"no reference time", std::nullopt, 111.5, {}, std::nullopt},
        {"a loop repeating within the search", 100.0, 111.5, {14.0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        auto ref = make_clip("ref", 200), clip = make_clip("c", 10);
        live.know({ref, clip});
        live.recorded[ref->path] = c.ref_time;
        live.recorded[clip->path] = c.clip_time;
        std::vector<double> whole = {10.0, 70.0};
        whole.insert(whole.end(), c.loop.begin(), c.loop.end());
        for (double at : whole) live.contours["c"].push_back(Match{at, 30.0, 0.0});
        live.contours["c"].push_back(Match{18.0, 25.0, 0.0});
        live.on_track = [whole](const Call& call) -> std::optional<Match> {
            for (double at : whole)
                if (std::abs(at - call.expected) <= call.search) return Match{at, 40.0, 0.0};
            if (std::abs(18.0 - call.expected) <= call.search) return Match{18.0, 30.0, 0.0};
            return std::nullopt;
        };
        live.on_heard = [whole](const Call& call) {
            for (double at : whole)
                if (std::abs(at - call.expected) < 0.5) return std::vector<double>{0.9, 0.9};
            if (std::abs(18.0 - call.expected) < 0.5) return std::vector<double>{0.02, 0.9};
            return std::vector<double>{0.02, 0.02};
        };
        timeline::Result unplaced{.placed = {laid_at(ref, 0.0)}, .unmatched = {clip}};
        const timeline::Result result = place_by_clock(live, unplaced, 10.0);
        const timeline::Placement* placed = find(result, "c");
        if (!c.placed) {
            EXPECT_EQ(placed, nullptr);
            EXPECT_EQ(names(result.unmatched), std::vector<std::string>{"c"});
            continue;
        }
        ASSERT_NE(placed, nullptr);
        EXPECT_DOUBLE_EQ(placed->first_sample() - find(result, "ref")->start, *c.placed);
        EXPECT_EQ(placed->anchor, "ref");
        EXPECT_TRUE(result.unmatched.empty());
    }
}

// Camera c's sound, heard at 20 s into the file called `file` and nowhere else.
void heard_only_20_s_into(FakeLive& live, const std::string& file) {
    live.contours["c"] = {Match{20.0, 40.0, 0.0}};
    live.on_track = [file](const Call& call) -> std::optional<Match> {
        if (call.reference == file && std::abs(20.0 - call.expected) <= call.search)
            return Match{20.0, 40.0, 0.0};
        return std::nullopt;
    };
    live.on_heard = [file](const Call& call) {
        return std::vector<double>(
            2, call.reference == file && std::abs(call.expected - 20.0) < 0.5 ? 0.9 : 0.02);
    };
}

// Whether camera c was placed (as `placed` says it should be), 20 s into the file called `file`.
void expect_placed_20_s_into(const timeline::Result& result, const std::string& file, bool placed) {
    const timeline::Placement* c = find(result, "c");
    ASSERT_EQ(c != nullptr, placed);
    if (!c) return;
    EXPECT_EQ(c->anchor, file);
    EXPECT_DOUBLE_EQ(c->first_sample() - find(result, file)->first_sample(), 20.0);
}

// Another take of the reference's recorder, t1, lies 200 s before the reference where the two
// files' recording times put it; camera c's recording time points 20 s into it. Its sound is heard
// there, on t1, which the reference does not reach: the clock places it on that take's file. A file
// laid off its recording time, or by another device, keeps no clock the camera's could point into.
TEST(PlaceByClock, AClipWhoseClockPointsIntoAnotherTakeOfTheRecorderIsHeardOnIt) {
    struct Case {
        const char* name;
        double t1_start;  // where t1 lies against the reference
        const char* t1_device;
        bool placed;
    };
    const Case cases[] = {
        {"a take where its clock lays it", -200.0, "rec", true},
        {"a take laid off its clock", -150.0, "rec", false},
        {"a file of another device", -200.0, "boom", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 100), t1 = make_clip("t1", 60), clip = make_clip("c", 10);
        live.know({r, t1, clip});
        live.devices = {{"r.wav", "rec"}, {"t1.wav", c.t1_device}, {"c.wav", "camA"}};
        live.recorded = {{"r.wav", 1000.0}, {"t1.wav", 800.0}, {"c.wav", 820.0}};
        heard_only_20_s_into(live, "t1");
        const timeline::Result unplaced{
            .placed = {laid_at(r, 0.0), Placement{t1, c.t1_start, 10.0, "r", 0.0, std::nullopt}},
            .unmatched = {clip}};
        expect_placed_20_s_into(place_by_clock(live, unplaced, 10.0), "t1", c.placed);
    }
}

// The reference is a desk feed; the recorder split the day's recording into z1 and z2, laid end to
// end 200 s before it by their sound. Camera c's recording time points 20 s into z1, which the
// desk feed does not reach: the clock places it there, on z1. Files of another device that are not
// one recording laid end to end keep no clock the camera's could point into.
TEST(PlaceByClock, AClipWhoseClockPointsIntoAFileOfASplitRecordingIsHeardOnIt) {
    struct Case {
        const char* name;
        const char* second;  // the recorder's other file
        double second_start;
        bool placed;
    };
    const Case cases[] = {
        {"the next file, laid end to end", "z2", -140.0, true},
        {"the next file, laid apart", "z2", -100.0, false},
        {"a file numbered apart, laid end to end", "z3", -140.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 100), z1 = make_clip("z1", 60), z2 = make_clip(c.second, 60),
                      clip = make_clip("c", 10);
        live.know({r, z1, z2, clip});
        live.devices = {{"r.wav", "desk"}, {"z1.wav", "rec"}, {z2->path, "rec"}, {"c.wav", "camA"}};
        live.recorded = {{"r.wav", 1000.0}, {"z1.wav", 800.0}, {z2->path, 860.0}, {"c.wav", 820.0}};
        heard_only_20_s_into(live, "z1");
        const timeline::Result unplaced{
            .placed = {laid_at(r, 0.0), Placement{z1, -200.0, 100.0, "r", 0.0, std::nullopt},
                       Placement{z2, c.second_start, 100.0, "r", 0.0, std::nullopt}},
            .unmatched = {clip}};
        expect_placed_20_s_into(place_by_clock(live, unplaced, 10.0), "z1", c.placed);
    }
}

// A live set whose loop comes back 12 s (or 8 s) before the clip's own place (70 s on the reference,
// whose recording time is 100.0). The camera's clock runs 6 s behind the recorder's, as its clips placed
// by their sound agree: its recording time alone points 7 s before the clip's place, nearer the loop.
// A clip of the camera that only its clock could place (its slate, heard once, within the reach
// of a clock not yet known) tells the camera's clock as well, once it is placed.
TEST(PlaceByClock, ACameraClockIsTheOneItsPlacedClipsAgreeOn) {
    struct Case {
        const char* name;
        double clip_time;
        std::vector<std::pair<double, double>> others;  // the camera's placed clips: time, first sample
        std::optional<double> placed;
        std::vector<std::pair<double, double>> by_clock = {};  // its unplaced clips heard once: time, place
        std::vector<double> copies = {58.0, 70.0};             // where the reference holds the whole clip
    };
    const Case cases[] = {
        {"6 s behind, as its two placed clips say", 163.0, {{110.0, 16.0}, {200.0, 106.0}}, 70.0},
        {"6 s behind as two of three say", 163.0, {{110.0, 16.0}, {200.0, 106.0}, {130.0, 20.0}}, 70.0},
        {"no clip of the camera placed, its time on the clip's place", 169.5, {}, 70.0},
        {"4.5 s behind, as a clip its clock placed says", 165.5, {}, 70.0, {{110.0, 14.5}}, {62.0, 70.0}},
        {"no clip of the camera placed, a copy within its time's reach",
         165.5,
         {},
         std::nullopt,
         {},
         {62.0, 70.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        auto ref = make_clip("ref", 200), clip = make_clip("c", 5);
        std::vector<ClipRef> known = {ref, clip};
        live.recorded[ref->path] = 100.0;
        live.devices[ref->path] = "rec";
        live.recorded[clip->path] = c.clip_time;
        live.devices[clip->path] = "cam";
        timeline::Result unplaced{.placed = {laid_at(ref, 0.0)}, .unmatched = {clip}};
        for (std::size_t i = 0; i < c.others.size(); ++i) {
            auto other = make_clip("k" + std::to_string(i), 5);
            known.push_back(other);
            live.recorded[other->path] = c.others[i].first;
            live.devices[other->path] = "cam";
            unplaced.placed.push_back(Placement{other, c.others[i].second, 100.0, "ref", 0.0, std::nullopt});
        }
        std::map<std::string, std::vector<double>> places{{"c", c.copies}};
        for (std::size_t i = 0; i < c.by_clock.size(); ++i) {
            auto other = make_clip("s" + std::to_string(i), 5);
            known.push_back(other);
            live.recorded[other->path] = c.by_clock[i].first;
            live.devices[other->path] = "cam";
            unplaced.unmatched.push_back(other);
            places[other->name] = {c.by_clock[i].second};
        }
        live.know(known);
        for (const auto& [name, at] : places)
            for (double first : at) live.contours[name].push_back(Match{first, 30.0, 0.0});
        live.on_track = [places](const Call& call) -> std::optional<Match> {
            for (double at : places.at(call.clip))
                if (std::abs(at - call.expected) <= call.search) return Match{at, 40.0, 0.0};
            return std::nullopt;
        };
        live.on_heard = [places](const Call& call) {
            for (double at : places.at(call.clip))
                if (std::abs(at - call.expected) < 0.5) return std::vector<double>(2, 0.9);
            return std::vector<double>(2, 0.02);
        };
        const timeline::Result result = place_by_clock(live, unplaced, 10.0);
        const timeline::Placement* placed = find(result, "c");
        if (!c.placed) {
            EXPECT_EQ(placed, nullptr);
            continue;
        }
        ASSERT_NE(placed, nullptr);
        EXPECT_DOUBLE_EQ(placed->first_sample() - find(result, "ref")->start, *c.placed);
        for (std::size_t i = 0; i < c.by_clock.size(); ++i)
            EXPECT_NE(find(result, "s" + std::to_string(i)), nullptr);
    }
}

TEST(RefineTimeline, NearSearchPlacesEveryClipWithoutWholeRecordingsOrClocks) {
    FakeLive live;
    const ClipRef r = make_clip("r", 100), a = make_clip("a", 10);
    bool full_read = false;
    a->full = [&] {
        full_read = true;
        return std::vector<float>(1000);
    };
    live.know({r, a});
    live.on_track = [](const Call& call) -> std::optional<Match> {
        if (call.clip == "a" && call.search == NEAR_SEARCH) return Match{call.expected + 0.25, 12.0, 0.0};
        return std::nullopt;
    };
    const Result result = refine_timeline(live, {r, a}, Rough{{"r", 100.0}, {"a", 130.0}});
    ASSERT_EQ(result.placed.size(), 2u);
    EXPECT_EQ(result.placed[0].start, 100.0);  // not shifted to 0
    EXPECT_EQ(result.placed[0].confidence, INF);
    EXPECT_DOUBLE_EQ(find(result, "a")->start, 130.25);
    EXPECT_TRUE(result.unmatched.empty());
    EXPECT_FALSE(full_read);
    EXPECT_TRUE(live.calls("align").empty());
    EXPECT_TRUE(live.calls("recorded_at").empty());
    EXPECT_TRUE(live.clock_starts.empty());
    const auto tracks = live.calls("track");
    ASSERT_EQ(tracks.size(), 1u);  // the narrow search sufficed
    EXPECT_EQ(tracks[0].reference, "r");
    EXPECT_EQ(tracks[0].expected, 30.0);
    EXPECT_FALSE(tracks[0].drift);
}

TEST(RefineTimeline, WideSearchFollowsANarrowOneBelowTheMinimumAndReplacesIt) {
    struct Case {
        const char* name;
        std::optional<Match> wide;
        bool placed;
    };
    for (const Case& c : {Case{"wide finds", Match{31.0, 11.0, 0.0}, true},
                          Case{"wide finds nothing", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 100), a = make_clip("a", 10);
        live.know({r, a});
        live.on_track = [&](const Call& call) -> std::optional<Match> {
            if (call.search == NEAR_SEARCH) return Match{30.0, 9.0, 0.0};
            return c.wide;
        };
        const Result result =
            refine_timeline(live, {r, a}, Rough{{"r", 0.0}, {"a", 30.0}}, std::nullopt, 4.0);
        EXPECT_EQ(find(result, "a") != nullptr, c.placed);
        const auto tracks = live.calls("track");
        ASSERT_GE(tracks.size(), 2u);
        EXPECT_EQ(tracks[0].search, NEAR_SEARCH);
        EXPECT_EQ(tracks[1].search, 4.0);
    }
}

// b is placed in a second pass against a, whose drift moves its first sample: the expected offset
// is measured from a's first sample, and b's start is laid from there.
TEST(RefineTimeline, LaterAnchorsAreTakenAtTheirFirstSample) {
    FakeLive live;
    const ClipRef r = make_clip("r", 100), a = make_clip("a", 200), b = make_clip("b", 10);
    live.know({r, a, b});
    live.on_track = [](const Call& call) -> std::optional<Match> {
        if (call.reference == "r" && call.clip == "a") return Match{10.0, 20.0, 0.001};
        if (call.reference == "a" && call.clip == "b") return Match{call.expected, 20.0, 0.0};
        return std::nullopt;
    };
    const Result result = refine_timeline(live, {r, a, b}, Rough{{"r", 0.0}, {"a", 10.0}, {"b", 50.0}},
                                          std::vector<std::string>{"r"});
    const Placement* pa = find(result, "a");
    ASSERT_NE(pa, nullptr);
    EXPECT_DOUBLE_EQ(pa->start, 10.1);  // in sync at its middle: 10 + 0.001 × 100
    const Placement* pb = find(result, "b");
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->anchor, "a");
    double expected = -1;
    for (const Call& call : live.calls("track"))
        if (call.reference == "a" && call.clip == "b") expected = call.expected;
    EXPECT_DOUBLE_EQ(expected, 40.0);   // 50 − a's first sample at 10.0
    EXPECT_DOUBLE_EQ(pb->start, 50.0);  // a's first sample + the match at b's middle
}

TEST(RefineTimeline, NamedReferencesAreAnchorsAndTheLongestLeadsTheWholeLengthAlignment) {
    FakeLive live;
    const ClipRef r1 = make_clip("r1", 50), r2 = make_clip("r2", 80), r3 = make_clip("r3", 90),
                  a = make_clip("a", 10);
    live.know({r1, r2, r3, a});
    live.aligned[{"r3", "a"}] = Match{0.0, 1.0, 0.0};
    const Result result = refine_timeline(live, {r1, r2, r3, a}, Rough{{"r1", 5.0}, {"r3", 7.0}},
                                          std::vector<std::string>{"r1", "r2", "r3"});
    EXPECT_EQ(placed_names(result), (std::vector<std::string>{"r1", "r3"}));
    EXPECT_EQ(result.placed[1].start, 7.0);
    EXPECT_EQ(names(result.unmatched), std::vector<std::string>{"a"});  // r2 is in neither list
    for (const Call& call : live.calls("align")) EXPECT_EQ(call.reference, "r3");
}

TEST(RefineTimeline, ReferenceFailures) {
    FakeLive live;
    const ClipRef r = make_clip("r", 50), a = make_clip("a", 10);
    try {
        refine_timeline(live, {r, a}, Rough{{"r", 0.0}}, std::vector<std::string>{"zed"});
        FAIL() << "expected a failure";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "reference clip not found: zed");
    }
    EXPECT_THROW(refine_timeline(live, {r, a}, Rough{{"a", 0.0}}),
                 RoughError);  // r has no rough start
}

// The lost clip a: the near search at its rough position fails, the whole-length alignment puts it
// at 120 on the rough timeline, and its clock predicts `predicted`.
struct LostCase {
    const char* name;
    std::optional<double> predicted;
    bool heard_at_clock;  // the near search succeeds at the clock's spot
    // (position, radius) of each search: narrow first, then the spot's own radius.
    std::vector<std::pair<double, double>> searched;
    std::optional<double> start;  // where a ends, or unmatched
};

TEST(RefineTimeline, LostClipsByWholeLengthAlignmentAndClock) {
    const LostCase cases[] = {
        {"no clock: whole-length placement taken over",
         std::nullopt,
         false,
         {{120.0, 1.0}, {120.0, 1.0}},
         120.0},
        {"clock exactly the tolerance away is not disputed",
         122.0,
         false,
         {{120.0, 1.0}, {120.0, 1.0}},
         120.0},
        {"clock further away: both spots searched, neither hears",
         122.5,
         false,
         {{120.0, 1.0}, {120.0, 1.0}, {122.5, 1.0}, {122.5, 2.0}},
         std::nullopt},
        {"clock further away and heard there",
         122.5,
         true,
         {{120.0, 1.0}, {120.0, 1.0}, {122.5, 1.0}},
         122.5},
    };
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        const ClipRef r = make_clip("r", 100), a = make_clip("a", 10), k = make_clip("k", 10);
        r->full = [] { return std::vector<float>(20000); };  // 200 s: the whole recording
        live.know({r, a, k});
        live.recorded["a.wav"] = 1000.0;
        live.recorded["k.wav"] = 5000.0;
        live.devices["a.wav"] = "cam";
        live.on_clock_offsets = [&](const testing::Offsets&) -> testing::Offsets {
            if (!c.predicted) return {};
            return {{"cam", *c.predicted - 1000.0}};
        };
        live.on_track = [&](const Call& call) -> std::optional<Match> {
            if (call.clip == "k") return Match{call.expected, 30.0, 0.0};
            if (call.clip == "a" && c.heard_at_clock && call.expected == *c.predicted - 100.0)
                return Match{call.expected, 12.0, 0.0};
            return std::nullopt;
        };
        live.aligned[{"r", "a"}] = Match{20.0, 15.0, 0.0};
        const Result result =
            refine_timeline(live, {r, a, k}, Rough{{"r", 100.0}, {"a", 150.0}, {"k", 110.0}});

        EXPECT_EQ(r->audio.size(), 20000u);  // the reference's whole recording was read
        // The second near search against r, after the first one at the rough position (expected 50).
        std::vector<std::pair<double, double>> searched;
        for (const Call& call : live.calls("track"))
            if (call.clip == "a" && call.reference == "r" && call.expected != 50.0)
                searched.emplace_back(call.expected + 100.0, call.search);
        EXPECT_EQ(searched, c.searched);

        // The clock learns from the whole-length start of a and the near-placed k.
        ASSERT_EQ(live.clock_starts.size(), 1u);
        EXPECT_EQ(live.clock_starts[0], (testing::Offsets{{"a", 120.0}, {"k", 110.0}}));

        const Placement* pa = find(result, "a");
        EXPECT_EQ(pa != nullptr, c.start.has_value());
        if (pa && c.start) {
            EXPECT_DOUBLE_EQ(pa->start, *c.start);
            EXPECT_EQ(pa->anchor, "r");
        }
        EXPECT_EQ(find(result, "r")->start, 100.0);
    }
}

TEST(RefineTimeline, ClipWithoutRoughPositionIsPlacedByTheWholeLengthAlignmentOnly) {
    FakeLive live;
    const ClipRef r = make_clip("r", 100), a = make_clip("a", 10);
    live.know({r, a});
    live.aligned[{"r", "a"}] = Match{-5.0, 15.0, 0.0};
    const Result result = refine_timeline(live, {r, a}, Rough{{"r", 100.0}});
    const Placement* pa = find(result, "a");
    ASSERT_NE(pa, nullptr);
    EXPECT_DOUBLE_EQ(pa->start, 95.0);
    EXPECT_EQ(find(result, "r")->start, 100.0);
    for (const Call& call : live.calls("track")) EXPECT_EQ(call.expected, -5.0);  // only at the aligned spot
}

// The whole recordings are read by several threads; each clip must get its own, whatever order
// the reads finish in, and only the clips that need a whole-length alignment are read.
TEST(RefineTimeline, WholeRecordingsGoToTheirOwnClips) {
    FakeLive live;
    const ClipRef r = make_clip("r", 100), near = make_clip("near", 10);
    std::vector<ClipRef> clips{r, near};
    bool near_read = false;
    near->full = [&] {
        near_read = true;
        return std::vector<float>(1);
    };
    for (int i = 0; i < 9; ++i) {
        const ClipRef clip = make_clip("lost" + std::to_string(i), 1);
        const std::size_t length = 200 + 10 * i;
        clip->full = [length, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds((9 - i) * 2));
            return std::vector<float>(length);
        };
        clips.push_back(clip);
    }
    live.know(clips);
    live.on_track = [](const Call& call) -> std::optional<Match> {
        if (call.clip == "near") return Match{call.expected, 12.0, 0.0};
        return std::nullopt;
    };
    refine_timeline(live, clips, Rough{{"r", 0.0}, {"near", 3.0}});
    EXPECT_FALSE(near_read);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(clips[2 + i]->audio.size(), 200u + 10 * i) << i;
}

}  // namespace
}  // namespace brindle::timeline
