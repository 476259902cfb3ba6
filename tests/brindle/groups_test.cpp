#include "brindle/groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "brindle/events.hpp"

namespace brindle::groups {
namespace {

using timeline::Clip;
using timeline::ClipRef;
using timeline::Placement;
using timeline::Result;

constexpr int RATE = 100;

ClipRef clip(const std::string& name, double seconds, std::string path = "") {
    auto c = std::make_shared<Clip>();
    c->name = name;
    c->path = path.empty() ? "/media/shoot/" + name + ".mov" : std::move(path);
    c->audio = std::vector<float>(static_cast<std::size_t>(std::llround(seconds * RATE)), 0.0f);
    c->sample_rate = RATE;
    return c;
}

Placement at(const ClipRef& c, double start, std::optional<std::string> anchor = std::nullopt,
             double drift = 0.0, double confidence = 20.0) {
    return Placement{c, start, confidence, std::move(anchor), drift, std::nullopt};
}

bool same(const Placement& a, const Placement& b) {
    return a.clip == b.clip && a.start == b.start && a.confidence == b.confidence && a.anchor == b.anchor &&
           a.drift == b.drift && a.segments == b.segments;
}

bool same(const std::vector<Placement>& a, const std::vector<Placement>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return same(x, y); });
}

std::vector<std::string> names(const std::vector<Placement>& placed) {
    std::vector<std::string> out;
    for (const auto& p : placed) out.push_back(p.clip->name);
    return out;
}

std::vector<std::string> names(const std::vector<ClipRef>& clips) {
    std::vector<std::string> out;
    for (const auto& c : clips) out.push_back(c->name);
    return out;
}

// The sound facilities, scripted: `answer` decides what each search hears; the clock is read
// from two tables keyed by path. Every call is recorded.
class FakeLive final : public Live {
  public:
    // Two recordings started within 2 s are taken to have started together.
    FakeLive() : Live(LiveConstants{.clock_tolerance = 2.0}) {}

    struct Search {
        std::string reference;
        std::string clip;
        int rate = 0;
        double expected = 0.0;
        double search = 0.0;
        std::optional<double> drift;
    };

    // Lets the searches name the sounds they were given.
    void know(const std::vector<ClipRef>& clips) {
        for (const auto& c : clips) sounds[c->audio.data()] = c->name;
    }

    std::optional<align::Match> track(align::Sound reference, align::Sound clip, int rate, double expected,
                                      double search, std::optional<double> drift_hint) override {
        searches.push_back(
            {sounds[reference.data()], sounds[clip.data()], rate, expected, search, drift_hint});
        return answer ? answer(searches.back()) : std::nullopt;
    }
    align::Match align(align::Sound reference, align::Sound clip, int) override {
        if (whole) return whole(sounds[reference.data()], sounds[clip.data()]);
        ADD_FAILURE() << "whole-reference search";
        return {};
    }
    std::vector<align::Match> contour_candidates(align::Sound lead, align::Sound clip, int) override {
        contours.emplace_back(sounds[lead.data()], sounds[clip.data()]);
        return contour ? contour(contours.back().first, contours.back().second) : std::vector<align::Match>{};
    }
    align::Segments minute_segments(align::Sound, align::Sound, int, const align::Match&) override {
        ADD_FAILURE() << "segment measurement";
        return {};
    }
    // Unless told otherwise, a clip is heard well all along its length wherever it is laid.
    std::vector<double> heard_along(align::Sound reference, align::Sound clip, int,
                                    const align::Match& line) override {
        hearings.push_back({sounds[reference.data()], sounds[clip.data()], line.offset});
        return heard ? heard(hearings.back().reference, hearings.back().clip) : std::vector<double>{0.9, 0.9};
    }
    void focus(std::optional<std::string> clip, double reference_start) override {
        focuses.emplace_back(std::move(clip), reference_start);
    }
    void envelope_of(align::Sound, int) override {}
    std::optional<double> recorded_at(const std::string& path) override {
        asked.push_back("time " + path);
        auto it = times_by_path.find(path);
        return it == times_by_path.end() ? std::nullopt : it->second;
    }
    std::string device(const std::string& path) override {
        asked.push_back("device " + path);
        return devices_by_path.count(path) ? devices_by_path[path] : "unknown";
    }
    std::vector<std::pair<std::string, double>> clock_offsets(
        const std::vector<std::pair<std::string, double>>&,
        const std::map<std::string, std::optional<double>>&,
        const std::map<std::string, std::string>&) override {
        ADD_FAILURE() << "clock offsets";
        return {};
    }

    std::function<std::optional<align::Match>(const Search&)> answer;
    // What a whole-lead search of a clip hears: (lead, clip) → candidates, best first.
    std::function<std::vector<align::Match>(const std::string&, const std::string&)> contour;
    // Answers of the whole-reference search and of the stretches heard, by reference and clip.
    std::function<align::Match(const std::string&, const std::string&)> whole;
    std::function<std::vector<double>(const std::string&, const std::string&)> heard;
    struct Hearing {
        std::string reference, clip;
        double offset = 0.0;
    };
    std::vector<Hearing> hearings;
    std::vector<std::pair<std::string, std::string>> contours;
    std::vector<Search> searches;
    std::vector<std::pair<std::optional<std::string>, double>> focuses;
    std::map<std::string, std::optional<double>> times_by_path;
    std::map<std::string, std::string> devices_by_path;
    std::vector<std::string> asked;

  private:
    std::map<const float*, std::string> sounds;
};

align::Match heard(double offset, double confidence, double drift = 0.0) {
    return {offset, confidence, drift};
}

// ---------------------------------------------------------------------------------------------
// Names and extents

TEST(GroupName, PicksTheSharedShowFolderOrTheFirstClipsFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string expected;
    };
    const Case cases[] = {
        {"show folder counted once per path, volume skipped",
         {"/Volumes/Disk/Gig | Night 1/CamA/a.mov", "/Volumes/Disk/Gig | Night 1/CamB/b.mov"},
         "Gig | Night 1"},
        {"no bar: folder of the first path",
         {"/Users/ana/Shows/Day 2/CamA/a.mov", "/Users/ana/Shows/Day 2/CamB/b.mov"},
         "CamA"},
        {"volume name never counts", {"/Volumes/Day|2/CamA/a.mov"}, "CamA"},
        {"top folder of an absolute path never counts", {"/Gig|1/CamA/a.mov"}, "CamA"},
        {"file name never counts", {"/a/b/c/x|y.mov"}, "c"},
        {"file in the root folder", {"/x.mov"}, ""},
        {"no paths", {}, ""},
        {"repeated folder counts once per path",
         {"/a/b/X|1/X|1/c.mov", "/a/b/Y|2/c.mov", "/a/b/Y|2/d.mov"},
         "Y|2"},
        {"equal counts: first counted wins, blanks trimmed", {"/v/w/ A|1 /a.mov", "/v/w/B|2/b.mov"}, "A|1"},
        {"most paths win", {"/v/w/A|1/a.mov", "/v/w/B|2/b.mov", "/v/w/B|2/c.mov"}, "B|2"},
    };
    for (const auto& c : cases) EXPECT_EQ(group_name(c.paths), c.expected) << c.name;
}

TEST(Extent, FirstSampleAndEndFollowDriftOrSegments) {
    auto c = clip("c", 100.0);
    Placement plain = at(c, 50.0, "r", 0.001);
    EXPECT_DOUBLE_EQ(detail::first(plain), 50.0 - 0.001 * 100.0 / 2.0);
    EXPECT_DOUBLE_EQ(detail::end(plain), detail::first(plain) + 100.0 * 1.001);

    Placement cut = plain;
    cut.segments = std::vector<align::Segment>{{0.0, 40.0, 7.0, 0.002}, {40.0, 100.0, 7.5, -0.003}};
    EXPECT_DOUBLE_EQ(detail::first(cut), 7.0);
    EXPECT_DOUBLE_EQ(detail::end(cut), 7.5 + 100.0 * (1.0 - 0.003));

    Placement empty = plain;
    empty.segments = std::vector<align::Segment>{};
    EXPECT_DOUBLE_EQ(detail::first(empty), detail::first(plain));
    EXPECT_DOUBLE_EQ(detail::end(empty), detail::end(plain));
}

TEST(RoundDecimals, RoundsTheExactValueHalvesToEven) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    const Case cases[] = {
        {12.3456, 3, 12.346}, {0.0005, 3, 0.001},  // the double lies just above the half
        {0.0625, 3, 0.062},                        // an exact half goes to the even digit
        {0.0875, 3, 0.087},                        // and this one just below it
        {2.5, 0, 2.0},        {3.5, 0, 4.0},      {-1.2345678, 3, -1.235}, {1e15 + 0.25, 3, 1e15 + 0.25},
    };
    for (const auto& c : cases) EXPECT_EQ(round_decimals(c.value, c.decimals), c.expected) << c.value;
    const double tiny_negative = round_decimals(-0.0004, 3);
    EXPECT_EQ(tiny_negative, 0.0);
    EXPECT_TRUE(std::signbit(tiny_negative));
}

// ---------------------------------------------------------------------------------------------
// Recording-time tests

TEST(Near, TakeWindowIsInclusiveAndUnknownTimesAreNear) {
    const double T = 10000.0;
    struct Case {
        std::optional<double> t;
        std::optional<double> start;
        bool expected;
    };
    const Case cases[] = {
        {T - 43200.0, T, true},          {T - 43200.1, T, false}, {T + 600.0 + 43200.0, T, true},
        {T + 600.0 + 43200.1, T, false}, {T + 300.0, T, true},    {std::nullopt, T, true},
        {T - 1e9, std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::near(c.t, c.start, 600.0), c.expected)
            << c.t.value_or(-1) << " " << c.start.value_or(-1);
    }
}

TEST(Continues, PauseAfterTheFirstBaseRecordingIsBoundedBothWays) {
    auto lead = clip("R", 100.0);
    auto cam = clip("K", 5000.0);
    // The camera is placed first and is long: only the base recording's own length counts.
    const std::vector<Group> groups{{"show", {"R"}, {at(cam, 0.0, "R"), at(lead, 0.0)}, 1000.0}};
    struct Case {
        std::optional<double> t;
        bool expected;
    };
    const Case cases[] = {
        {1090.0, true}, {1700.0, true}, {1089.9, false}, {1700.1, false}, {std::nullopt, false}};
    for (const auto& c : cases) EXPECT_EQ(detail::continues(groups, c.t), c.expected) << c.t.value_or(-1);

    EXPECT_FALSE(detail::continues({}, 1100.0));
    const std::vector<Group> timeless{{"show", {"R"}, {at(lead, 0.0)}, std::nullopt}};
    EXPECT_FALSE(detail::continues(timeless, 1100.0));
    const std::vector<Group> leadless{{"show", {"R"}, {at(cam, 0.0, "R")}, 1000.0}};
    EXPECT_FALSE(detail::continues(leadless, 1100.0));
    // A later group that qualifies is found after one that does not.
    const std::vector<Group> two{timeless[0], groups[0]};
    EXPECT_TRUE(detail::continues(two, 1100.0));
}

TEST(CameraClocks, UpperMedianPerDeviceInFirstSeenOrder) {
    auto r = clip("R", 1000.0);
    auto r2 = clip("R2", 1000.0);
    // Group recorded at 5000 with its lead at 10.0 on the group's axis: a camera placed at 10 + x
    // and recorded at 5000 + x - offset contributes `offset`.
    const auto cam = [&](const std::string& name, double x) { return at(clip(name, 50.0), 10.0 + x, "R"); };
    Group g{"show",
            {"R", "R2"},
            {at(r, 10.0), at(r2, 10.0), cam("b1", 0.0), cam("a1", 0.0), cam("a2", 100.0), cam("b2", 200.0),
             cam("b3", 300.0), cam("untimed", 0.0), cam("nodevice", 0.0)},
            5000.0};
    Times times{{"R", 5000.0},        {"R2", 5000.0},       {"b1", 5000.0 - 1.0}, {"a1", 5000.0 - 1.0},
                {"a2", 5100.0 - 3.0}, {"b2", 5200.0 - 9.0}, {"b3", 5300.0 - 2.0}, {"untimed", std::nullopt},
                {"nodevice", 5000.0}};
    Devices devices{{"R", "rec"}, {"R2", "rec"}, {"b1", "B"}, {"a1", "A"},
                    {"a2", "A"},  {"b2", "B"},   {"b3", "B"}, {"untimed", "A"}};
    // Skipped: a group without a time, and one without its base placement.
    Group timeless{"t", {"R"}, {at(r, 0.0), at(clip("b4", 50.0), 0.0, "R")}, std::nullopt};
    Group leadless{"l", {"X"}, {at(clip("b5", 50.0), 0.0, "R")}, 0.0};
    times["b4"] = 0.0;
    times["b5"] = 0.0;
    devices["b4"] = devices["b5"] = "B";

    const auto clocks = detail::camera_clocks({timeless, g, leadless}, times, devices);
    ASSERT_EQ(clocks.size(), 2u);
    auto it = clocks.begin();
    EXPECT_EQ(it->first, "B");
    EXPECT_DOUBLE_EQ(it->second, 2.0);  // of [1, 9, 2]
    ++it;
    EXPECT_EQ(it->first, "A");
    EXPECT_DOUBLE_EQ(it->second, 3.0);  // of [1, 3]: the upper middle value
}

TEST(RealTimes, AddTheDevicesClockWhenBothAreKnown) {
    const std::vector<ClipRef> clips{clip("a", 1), clip("b", 1), clip("c", 1), clip("d", 1)};
    const Times times{{"a", 100.0}, {"b", 100.0}, {"c", std::nullopt}};
    const Devices devices{{"a", "cam"}, {"b", "other"}, {"c", "cam"}, {"d", "cam"}};
    Clocks clocks;
    clocks.set("cam", -30.0);
    const auto real = detail::real_times(clips, times, devices, clocks);
    EXPECT_EQ(real, (Times{{"a", 70.0}, {"b", 100.0}, {"c", std::nullopt}, {"d", std::nullopt}}));
}

// ---------------------------------------------------------------------------------------------
// Device chains

// A reference R at 0 and a camera A placed against it at 100.0, recorded at 1000.0 for 60 s.
struct ChainScene {
    ChainScene() {
        live.know({r, a});
        times = {{"R", 900.0}, {"A", 1000.0}};
        devices = {{"R", "rec"}, {"A", "cam"}};
        // Unless told otherwise, a candidate is heard right where its neighbour says it lies.
        live.answer = [](const FakeLive::Search& q) {
            return heard(q.expected, 20.0, q.drift.value_or(0.0));
        };
    }
    ClipRef add(const std::string& name, double seconds, std::optional<double> time,
                std::string device = "cam") {
        auto c = clip(name, seconds);
        live.know({c});
        times[name] = time;
        if (!device.empty()) devices[name] = device;
        return c;
    }
    std::vector<Placement> run(const std::vector<ClipRef>& pool) {
        return detail::chains(live, found, pool, times, devices, recorders);
    }

    FakeLive live;
    ClipRef r = clip("R", 3600.0);
    ClipRef a = clip("A", 60.0);
    std::vector<Placement> found{at(r, 0.0), at(a, 100.0, "R")};
    Times times;
    Devices devices;
    std::set<std::string> recorders{"R"};
};

TEST(Chains, EmptyPoolChainsNothing) {
    ChainScene s;
    EXPECT_TRUE(s.run({}).empty());
    EXPECT_TRUE(s.live.searches.empty());
}

TEST(Chains, GapTestIsInclusiveBothWays) {
    struct Case {
        const char* name;
        double seconds;
        double time;
        bool chained;
        double first;  // predicted first sample when chained
    };
    const Case cases[] = {
        {"follows 4.0 s after the end", 30.0, 1064.0, true, 160.0},
        {"follows 4.0 s before the end", 30.0, 1056.0, true, 160.0},
        {"1 ms too late", 30.0, 1064.001, false, 0.0},
        {"precedes, ending 4.0 s before", 30.0, 966.0, true, 70.0},
        {"precedes, 1 ms too early", 30.0, 965.999, false, 0.0},
    };
    for (const auto& c : cases) {
        ChainScene s;
        auto b = s.add("B", c.seconds, c.time);
        const auto added = s.run({b});
        ASSERT_EQ(added.size(), c.chained ? 1u : 0u) << c.name;
        ASSERT_EQ(s.live.searches.size(), c.chained ? 1u : 0u) << c.name;
        if (!c.chained) continue;
        EXPECT_DOUBLE_EQ(detail::first(added[0]), c.first) << c.name;
        EXPECT_EQ(added[0].confidence, 20.0) << c.name;
        EXPECT_EQ(added[0].anchor, "R") << c.name;
        EXPECT_FALSE(added[0].segments.has_value()) << c.name;
        const auto& search = s.live.searches[0];
        EXPECT_EQ(search.reference, "R") << c.name;
        EXPECT_EQ(search.clip, "B") << c.name;
        EXPECT_EQ(search.rate, RATE) << c.name;
        EXPECT_DOUBLE_EQ(search.expected, c.first) << c.name;
        EXPECT_EQ(search.search, CHAIN_SEARCH_S) << c.name;
        EXPECT_EQ(search.drift, 0.0) << c.name;
    }
}

TEST(Chains, OnlyEligibleCandidatesAndNeighboursChain) {
    struct Case {
        const char* name;
        std::function<void(ChainScene&, ClipRef&)> arrange;
        bool chained;
    };
    const Case cases[] = {
        {"plain follower", [](ChainScene&, ClipRef&) {}, true},
        {"candidate without a time", [](ChainScene& s, ClipRef&) { s.times["B"] = std::nullopt; }, false},
        {"candidate missing from the times", [](ChainScene& s, ClipRef&) { s.times.erase("B"); }, false},
        {"candidate is a recorder", [](ChainScene& s, ClipRef&) { s.recorders.insert("B"); }, false},
        {"candidate already placed", [](ChainScene& s, ClipRef& b) { s.found.push_back(at(b, 500.0, "R")); },
         false},
        {"neighbour is a reference", [](ChainScene& s, ClipRef&) { s.found[1].anchor.reset(); }, false},
        {"neighbour's anchor is not placed", [](ChainScene& s, ClipRef&) { s.found[1].anchor = "Q"; }, false},
        {"neighbour is a recorder", [](ChainScene& s, ClipRef&) { s.recorders.insert("A"); }, false},
        {"neighbour without a time", [](ChainScene& s, ClipRef&) { s.times.erase("A"); }, false},
        {"other device", [](ChainScene& s, ClipRef&) { s.devices["B"] = "cam2"; }, false},
        {"candidate without a device", [](ChainScene& s, ClipRef&) { s.devices.erase("B"); }, false},
        {"neither has a device",
         [](ChainScene& s, ClipRef&) {
             s.devices.erase("B");
             s.devices.erase("A");
         },
         true},
    };
    for (const auto& c : cases) {
        ChainScene s;
        auto b = s.add("B", 30.0, 1062.0);
        c.arrange(s, b);
        EXPECT_EQ(s.run({b}).size(), c.chained ? 1u : 0u) << c.name;
    }
}

TEST(Chains, OnlyAClipHeardWhereItsNeighbourPointsIsPlaced) {
    struct Case {
        std::optional<align::Match> answer;
        bool placed;
    };
    // A drifts by 1e-4: the follower B (20 s) is searched from end(A) with that drift. A clip its
    // sound does not confirm there may have rolled on into another take: it is left unplaced.
    const double a_end = (100.0 - 1e-4 * 30.0) + 60.0 * (1.0 + 1e-4);
    const Case cases[] = {
        {heard(170.0, 6.0, 2e-5), true},
        {heard(170.0, 5.99, 2e-5), false},
        {heard(170.0, 0.0, 2e-5), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        ChainScene s;
        s.found[1].drift = 1e-4;
        s.found[0] = at(s.r, 5.0);  // the anchor's first sample is the search's origin
        auto b = s.add("B", 20.0, 1061.0);
        s.live.answer = [&](const FakeLive::Search&) { return c.answer; };
        const auto added = s.run({b});
        ASSERT_EQ(added.size(), c.placed ? 1u : 0u);
        EXPECT_DOUBLE_EQ(s.live.searches[0].expected, a_end - 5.0);
        EXPECT_EQ(s.live.searches[0].drift, 1e-4);
        // The search reports its progress as the candidate's, from the anchor's first sample.
        using Focus = std::pair<std::optional<std::string>, double>;
        EXPECT_EQ(s.live.focuses, (std::vector<Focus>{{"B", 5.0}, {std::nullopt, 0.0}}));
        if (!c.placed) continue;
        EXPECT_DOUBLE_EQ(added[0].start, 5.0 + 170.0 + 2e-5 * 10.0);
        EXPECT_EQ(added[0].drift, 2e-5);
        EXPECT_EQ(added[0].confidence, 6.0);
    }
}

TEST(Chains, AClipItsNeighboursAnchorHoldsOnlyTheSmallerPartOfIsNotPlaced) {
    struct Case {
        std::vector<double> heard;  // by stretch, as the anchor explains the clip where it is heard
        bool placed;
    };
    // A camera stopped and started again rolled on from another take into this one: the anchor
    // hears only its last stretches.
    const Case cases[] = {
        {{0.9, 0.9, 0.9, 0.9}, true},
        {{0.05, 0.9, 0.9, 0.9}, true},
        {{0.05, 0.05, 0.9, 0.9}, false},
        {{0.0, 0.0, 0.0, 0.9}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        ChainScene s;
        auto b = s.add("B", 40.0, 1061.0);
        s.live.heard = [&](const std::string& reference, const std::string& clip) {
            EXPECT_EQ(reference, "R");
            EXPECT_EQ(clip, "B");
            return c.heard;
        };
        EXPECT_EQ(s.run({b}).size(), c.placed ? 1u : 0u) << ::testing::PrintToString(c.heard);
    }
}

TEST(Chains, LaterPassesGrowChainsWhateverThePoolOrder) {
    for (bool reversed : {false, true}) {
        ChainScene s;
        auto b = s.add("B", 60.0, 1062.0);  // follows A
        auto c = s.add("C", 60.0, 1124.0);  // follows B only
        std::vector<ClipRef> pool = reversed ? std::vector<ClipRef>{c, b} : std::vector<ClipRef>{b, c};
        const auto added = s.run(pool);
        EXPECT_EQ(names(added), (std::vector<std::string>{"B", "C"})) << reversed;
        ASSERT_EQ(s.live.searches.size(), 2u);
        EXPECT_DOUBLE_EQ(detail::first(added[1]), 220.0);
        EXPECT_EQ(added[1].anchor, "R");  // a chained clip lends its own anchor on
    }
}

TEST(Chains, SegmentedNeighbourLendsItsOuterSegmentsDrift) {
    ChainScene s;
    s.found[1].segments = std::vector<align::Segment>{{0.0, 30.0, 99.0, 3e-5}, {30.0, 60.0, 99.5, -7e-5}};
    auto follower = s.add("F", 10.0, 1061.0);
    auto before = s.add("P", 100.0, 897.0);
    const auto added = s.run({follower, before});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].drift, -7e-5);
    EXPECT_DOUBLE_EQ(detail::first(added[0]), 99.5 + 60.0 * (1.0 - 7e-5));
    EXPECT_EQ(added[1].drift, 3e-5);
    EXPECT_DOUBLE_EQ(detail::first(added[1]), 99.0 - 100.0 * (1.0 + 3e-5));
}

TEST(Chains, PredecessorEndsAtTheNeighboursFirstSample) {
    ChainScene s;
    s.found[1] = at(s.a, 500.0 + 1e-4 * 30.0, "R", 1e-4);  // first sample at 500.0
    auto p = s.add("P", 100.0, 898.0);
    const auto added = s.run({p});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_DOUBLE_EQ(s.live.searches[0].expected, 500.0 - 100.0 * 1.0001);
    EXPECT_NEAR(s.live.searches[0].expected, 399.99, 1e-9);
    EXPECT_DOUBLE_EQ(added[0].start, 399.99 + 1e-4 * 50.0);
}

// ---------------------------------------------------------------------------------------------
// Seams

// Previous group: lead P (1000 s) at 0, laid out with shift 0. Current group: lead L (1000 s) at 0,
// tentatively shifted to 1010.
struct SeamScene {
    SeamScene() { live.know({pl, l}); }
    void add_previous(const std::string& name, double seconds, double first) {
        auto c = clip(name, seconds);
        live.know({c});
        pg.placed.push_back(at(c, first, "P"));
    }
    void add_current(const std::string& name, double seconds, double first) {
        auto c = clip(name, seconds);
        live.know({c});
        g.placed.push_back(at(c, first, "L"));
    }
    double run() { return detail::seam(live, {pg, 0.0, pg.placed[0]}, {g, 1010.0, g.placed[0]}); }

    FakeLive live;
    ClipRef pl = clip("P", 1000.0);
    ClipRef l = clip("L", 1000.0);
    Group pg{"one", {"P"}, {at(pl, 0.0)}, 0.0};
    Group g{"two", {"L"}, {at(l, 0.0)}, 1010.0};
};

TEST(Seam, BaseRecordingsAloneGiveNothingWithoutASearch) {
    SeamScene s;
    EXPECT_EQ(s.run(), 0.0);
    EXPECT_TRUE(s.live.searches.empty());
}

TEST(Seam, OverlapOfTwentySecondsIsSearchedJustLessIsNot) {
    struct Case {
        double first;
        bool searched;
    };
    // The previous group's camera runs 40 s from `first`; the current lead starts at 1010.
    for (const auto& c : {Case{990.0, true}, Case{989.999, false}, Case{1200.0, true}, Case{2500.0, false}}) {
        SeamScene s;
        s.add_previous("A", 40.0, c.first);
        s.live.answer = [](const FakeLive::Search&) { return std::nullopt; };
        EXPECT_EQ(s.run(), 0.0);
        ASSERT_EQ(s.live.searches.size(), c.searched ? 1u : 0u) << c.first;
        if (!c.searched) continue;
        const auto& search = s.live.searches[0];
        EXPECT_EQ(search.reference, "L");
        EXPECT_EQ(search.clip, "A");
        EXPECT_DOUBLE_EQ(search.expected, c.first - 1010.0);
        EXPECT_EQ(search.search, SEAM_SEARCH_S);
        EXPECT_EQ(search.drift, 0.0);
    }
}

TEST(Seam, CorrectionSignFollowsWhichGroupTheCameraBelongsTo) {
    {
        SeamScene s;
        s.add_previous("A", 100.0, 950.0);
        s.live.answer = [](const FakeLive::Search& q) { return heard(q.expected + 1.5, 12.0); };
        EXPECT_DOUBLE_EQ(s.run(), -1.5);  // heard later in the current lead: move it earlier
    }
    {
        SeamScene s;
        s.add_current("B", 100.0, -50.0);  // laid out from 960, over the previous lead's end
        s.live.answer = [](const FakeLive::Search& q) { return heard(q.expected + 1.5, 12.0); };
        EXPECT_DOUBLE_EQ(s.run(), 1.5);
        EXPECT_EQ(s.live.searches[0].reference, "P");
        EXPECT_DOUBLE_EQ(s.live.searches[0].expected, 960.0);
    }
}

TEST(Seam, ConfidenceThresholdAndCandidateOrder) {
    SeamScene s;
    s.add_current("B", 100.0, -50.0);      // current group's camera, 100 s
    s.add_previous("A", 100.0, 950.0);     // previous group's camera, 100 s: tried first
    s.add_previous("Long", 300.0, 800.0);  // the longest: tried before both
    s.add_current("Short", 30.0, -20.0);
    std::deque<double> confidences{9.99, 9.99, 10.0};
    s.live.answer = [&](const FakeLive::Search& q) {
        const double confidence = confidences.front();
        confidences.pop_front();
        return heard(q.expected + 2.0, confidence);
    };
    EXPECT_DOUBLE_EQ(s.run(), 2.0);  // B, the third tried, is accepted at exactly 10.0
    ASSERT_EQ(s.live.searches.size(), 3u);
    EXPECT_EQ(s.live.searches[0].clip, "Long");
    EXPECT_EQ(s.live.searches[1].clip, "A");
    EXPECT_EQ(s.live.searches[2].clip, "B");
}

TEST(Seam, NothingHeardGivesZero) {
    SeamScene s;
    s.add_previous("A", 100.0, 950.0);
    s.add_current("B", 100.0, -50.0);
    s.live.answer = [](const FakeLive::Search&) { return std::nullopt; };
    EXPECT_EQ(s.run(), 0.0);
    EXPECT_EQ(s.live.searches.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Layout

Group group(const std::string& name, std::vector<Placement> placed, std::optional<double> time) {
    return Group{name, {placed.at(0).clip->name}, std::move(placed), time};
}

std::vector<double> firsts(const std::vector<Placement>& placed) {
    std::vector<double> out;
    for (const auto& p : placed) out.push_back(detail::first(p));
    return out;
}

TEST(LayOut, EmptyInputGivesEmptyResults) {
    FakeLive live;
    const auto out = lay_out(live, {});
    EXPECT_TRUE(out.placed.empty());
    EXPECT_TRUE(out.group_of.empty());
    EXPECT_TRUE(out.spans.empty());
}

TEST(LayOut, SingleGroupKeepsItsPositionsAndCopiesSegments) {
    FakeLive live;
    auto r = clip("R", 100.0);
    auto a = clip("A", 50.0);
    auto b = clip("B", 10.0);
    Placement cut = at(a, -3.0, "R");
    cut.segments = std::vector<align::Segment>{{0.0, 50.0, -3.0, 0.0}};
    Placement empty = at(b, 12.3456, "R");
    empty.segments = std::vector<align::Segment>{};
    const std::vector<Group> groups{group("G", {at(r, 0.0), cut, empty}, 5.0)};
    const auto before = groups;
    const auto out = lay_out(live, groups);

    ASSERT_EQ(out.placed.size(), 3u);
    EXPECT_TRUE(same(out.placed[0], groups[0].placed[0]));
    EXPECT_TRUE(same(out.placed[1], groups[0].placed[1]));
    EXPECT_FALSE(out.placed[2].segments.has_value());  // an empty list comes out absent
    EXPECT_EQ(out.placed[2].start, 12.3456);
    EXPECT_TRUE(same(groups[0].placed, before[0].placed));
    EXPECT_EQ(out.spans, (std::vector<Span>{{"G", {"R"}, 0, -3.0, 100.0}}));
}

TEST(LayOut, UnrelatedGroupsFollowTenSecondsAfterTheFurthestEnd) {
    FakeLive live;
    auto r1 = clip("R1", 100.0);
    auto a = clip("A", 50.0);
    auto r2 = clip("R2", 100.0);
    auto b = clip("B", 20.0);
    Placement shifted_cut = at(a, 80.0, "R1");
    shifted_cut.segments = std::vector<align::Segment>{{0.0, 50.0, 80.0, 0.0}};
    const std::vector<Group> groups{group("one", {at(r1, 0.0), shifted_cut}, std::nullopt),
                                    group("two", {at(r2, 0.0), at(b, -5.0, "R2")}, std::nullopt)};
    const auto out = lay_out(live, groups);
    EXPECT_TRUE(live.searches.empty());
    // Group one ends at 130; group two's earliest clip (B at -5) starts at 140.
    EXPECT_EQ(firsts(out.placed), (std::vector<double>{0.0, 80.0, 145.0, 140.0}));
    EXPECT_EQ(out.spans[1], (Span{"two", {"R2"}, 1, 140.0, 245.0}));
    EXPECT_EQ((*out.placed[1].segments)[0].offset, 80.0);
}

TEST(LayOut, OrdersByRecordingTimeThenTimelessInInputOrder) {
    FakeLive live;
    std::vector<Group> groups;
    const std::optional<double> times[] = {500.0, std::nullopt, 100.0, std::nullopt, 100.0};
    for (int i = 0; i < 5; ++i) {
        groups.push_back(
            group("g" + std::to_string(i), {at(clip("R" + std::to_string(i), 10.0), 0.0)}, times[i]));
    }
    const auto out = lay_out(live, groups);
    std::vector<int> order;
    for (const auto& span : out.spans) order.push_back(span.index);
    EXPECT_EQ(order, (std::vector<int>{2, 4, 0, 1, 3}));
}

TEST(LayOut, SameSetBoundsAreInclusive) {
    struct Case {
        double natural;  // where the next lead would start by the recording times
        double lead_at;  // where it is laid out
    };
    // The previous lead ends at 3600; an unrelated group would start at 3610.
    const Case cases[] = {
        {4200.0, 4200.0}, {4200.001, 3610.0}, {3590.0, 3600.0}, {3589.999, 3610.0}, {3700.0, 3700.0}};
    for (const auto& c : cases) {
        FakeLive live;
        const std::vector<Group> groups{group("one", {at(clip("P", 3600.0), 0.0)}, 1000.0),
                                        group("two", {at(clip("L", 100.0), 0.0)}, 1000.0 + c.natural)};
        const auto out = lay_out(live, groups);
        EXPECT_DOUBLE_EQ(detail::first(out.placed[1]), c.lead_at) << c.natural;
    }
}

TEST(LayOut, SameSetGroupIsMovedByTheSeamOrKeepsItsNaturalPlace) {
    for (bool seam_heard : {false, true}) {
        FakeLive live;
        auto p = clip("P", 1000.0);
        auto a = clip("A", 100.0);
        auto l = clip("L", 1000.0);
        live.know({p, a, l});
        // One minute's pause: by its time the next lead starts at 1060; A runs on to 1120.
        const std::vector<Group> groups{group("one", {at(p, 0.0), at(a, 1020.0, "P")}, 0.0),
                                        group("two", {at(l, 0.0)}, 1060.0)};
        live.answer = [&](const FakeLive::Search& q) {
            return seam_heard ? std::optional(heard(q.expected - 0.25, 15.0)) : std::nullopt;
        };
        const auto out = lay_out(live, groups);
        ASSERT_EQ(live.searches.size(), 1u);
        EXPECT_DOUBLE_EQ(live.searches[0].expected, 1020.0 - 1060.0);
        EXPECT_DOUBLE_EQ(detail::first(out.placed[2]), seam_heard ? 1060.25 : 1060.0);
        EXPECT_EQ(out.spans[1].start, seam_heard ? 1060.25 : 1060.0);
    }
}

TEST(LayOut, GroupsWithoutTimesKeepWhereTheTimelineLaysThemApart) {
    // One recording split into files of 460 s: the first group lies on the caller's timeline at
    // 2.0, the others on axes of their own. Without recording times, the timeline's places decide
    // unless it lays a file over one laid before.
    struct Case {
        const char* name;
        Rough rough;
        std::vector<int> inputs;    // group indexes given, in this order
        std::vector<double> leads;  // where each given group's lead is laid out
    };
    const Case cases[] = {
        {"end to end", {{"F1", 2.0}, {"F2", 462.0}, {"F3", 922.0}}, {0, 1, 2}, {2.0, 462.0, 922.0}},
        {"out of order", {{"F1", 2.0}, {"F2", 462.0}, {"F3", 922.0}}, {0, 2, 1}, {2.0, 922.0, 462.0}},
        {"a gap between", {{"F1", 2.0}, {"F2", 1500.0}}, {0, 1}, {2.0, 1500.0}},
        {"laid over the first", {{"F1", 2.0}, {"F2", 300.0}}, {0, 1}, {2.0, 472.0}},
        {"not on the timeline", {{"F1", 2.0}}, {0, 1}, {2.0, 472.0}},
    };
    for (const auto& c : cases) {
        FakeLive live;
        const std::vector<Group> all{group("one", {at(clip("F1", 460.0), 2.0)}, std::nullopt),
                                     group("two", {at(clip("F2", 460.0), 0.0)}, std::nullopt),
                                     group("three", {at(clip("F3", 460.0), 0.0)}, std::nullopt)};
        std::vector<Group> groups;
        for (int i : c.inputs) groups.push_back(all[static_cast<std::size_t>(i)]);
        const auto out = lay_out(live, groups, c.rough);
        EXPECT_EQ(firsts(out.placed), c.leads) << c.name;
    }
}

TEST(LayOut, AGroupLaidOverAnotherKeepsTheTimelinesPlaceOnlyWhereItsSoundIsHeard) {
    // A desk feed leading a group of its own laid over the first file, 300 s into the timeline
    // (298 s after the file's first sample); a camera of the first group runs 100 s within it.
    struct Case {
        const char* name;
        std::optional<double> desk_heard;    // correction heard for the desk in the file
        std::optional<double> camera_heard;  // correction heard for the camera in the desk
        double desk_at;
        bool timed = false;  // both leads have recording times, the desk's on a clock 5 s slow
    };
    const Case cases[] = {
        {"the desk heard in the file", 1.25, 3.0, 301.25},
        {"only the camera heard in the desk", std::nullopt, 1.5, 298.5},
        {"nothing heard", std::nullopt, std::nullopt, 472.0},
        {"heard at the edge of the search", 5.0, -SEAM_SEARCH_S, 472.0},
        {"heard, whatever the desk's clock says", 1.25, std::nullopt, 301.25, true},
    };
    for (const auto& c : cases) {
        FakeLive live;
        auto f1 = clip("F1", 460.0);
        auto a = clip("A", 100.0);
        auto desk = clip("D", 400.0);
        live.know({f1, a, desk});
        const std::vector<Group> groups{
            group("one", {at(f1, 2.0), at(a, 350.0, "F1")}, c.timed ? std::optional(1000.0) : std::nullopt),
            group("desk", {at(desk, 0.0)}, c.timed ? std::optional(1293.0) : std::nullopt)};
        live.answer = [&](const FakeLive::Search& q) -> std::optional<align::Match> {
            const auto correction = q.clip == "D" ? c.desk_heard : c.camera_heard;
            if (!correction) return std::nullopt;
            return heard(q.expected + *correction, 15.0);
        };
        const auto out = lay_out(live, groups, Rough{{"F1", 2.0}, {"A", 349.0}, {"D", 300.0}});
        ASSERT_FALSE(live.searches.empty()) << c.name;
        EXPECT_EQ(live.searches[0].reference, "F1") << c.name;
        EXPECT_DOUBLE_EQ(live.searches[0].expected, 298.0) << c.name;
        EXPECT_DOUBLE_EQ(detail::first(out.placed[2]), c.desk_at) << c.name;
    }
}

TEST(LayOut, DefaultPlaceFollowsTheFurthestEndSoFar) {
    FakeLive live;
    auto r1 = clip("R1", 100.0);
    auto long_cam = clip("K", 1000.0);
    live.know({r1, long_cam});
    const std::vector<Group> groups{
        group("A", {at(r1, 0.0), at(long_cam, 0.0, "R1")}, 0.0),
        group("B", {at(clip("R2", 100.0), 0.0)}, 150.0),  // same set: laid at 150..250
        group("C", {at(clip("R3", 100.0), 0.0)}, std::nullopt),
    };
    const auto out = lay_out(live, groups);
    EXPECT_EQ(firsts(out.placed), (std::vector<double>{0.0, 0.0, 150.0, 1010.0}));
    EXPECT_EQ(out.spans[2], (Span{"C", {"R3"}, 2, 1010.0, 1110.0}));
}

TEST(LayOut, SpansRoundToMillisecondsAndGroupOfKeepsFirstPlace) {
    FakeLive live;
    auto r1 = clip("R1", 10.0);
    auto shared = clip("S", 10.0);
    const std::vector<Group> groups{group("one", {at(r1, 0.0005), at(shared, 1.0, "R1")}, 1.0),
                                    group("two", {at(clip("R2", 10.0), 0.0), at(shared, 2.0, "R2")}, 2.0)};
    const auto out = lay_out(live, groups);
    EXPECT_EQ(out.spans[0].start, 0.001);
    EXPECT_EQ(out.spans[0].end, 11.0);
    const auto& group_of = out.group_of.items();
    EXPECT_EQ(group_of, (std::vector<std::pair<std::string, int>>{{"R1", 0}, {"S", 1}, {"R2", 1}}));
}

TEST(LayOut, GroupWithoutLeadOrPlacementsFailsAsAnInternalFault) {
    FakeLive live;
    auto a = clip("A", 10.0);
    const std::vector<Group> leadless{{"x", {"R"}, {at(a, 0.0, "R")}, std::nullopt}};
    const std::vector<Group> empty{{"x", {"R"}, {}, std::nullopt}};
    for (const auto* groups : {&leadless, &empty}) {
        try {
            lay_out(live, *groups);
            ADD_FAILURE() << "no failure";
        } catch (const EngineError&) {
            ADD_FAILURE() << "reported as the user's error";
        } catch (const GroupError&) {
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Show grouping

// The staged placement, scripted: base clips sit at their rough start; another clip is placed
// when `hears` says it is heard against the call's lead (against base[0] when no lead is named);
// everything else comes back unmatched, in the order given.
struct FakeStages {
    struct Call {
        std::vector<std::string> clips;
        std::vector<std::string> base;
        Rough rough;
        double min_confidence = 0.0;
        Times times;
        Devices devices;
        std::optional<std::string> lead;
        std::optional<Clocks> known;
        std::optional<double> reach;
    };

    Stages fn() {
        return [this](const std::vector<ClipRef>& clips, const stages::Request& request) {
            const auto& [base, rough, min_confidence, times, devices, lead, known_clocks, known_reach] =
                request;
            std::optional<Clocks> known;
            if (known_clocks) {
                known.emplace();
                for (const auto& [device, offset] : *known_clocks) known->set(device, offset);
            }
            {
                std::lock_guard lock(calls_mutex);
                calls.push_back({names(clips), base, rough, min_confidence, times.value(), devices.value(),
                                 lead, known, known_reach});
            }
            const std::string who = lead ? *lead : base.at(0);
            Result result;
            for (const auto& c : clips) {
                if (std::find(base.begin(), base.end(), c->name) != base.end()) {
                    result.placed.push_back(at(c, rough.count(c->name) ? rough.at(c->name) : 0.0));
                } else if (hears.count(c->name) && hears[c->name].count(who)) {
                    result.placed.push_back(at(c, hears[c->name][who], who));
                } else if (const double* clock =
                               by_clock.count(c->name) && known ? known->find(by_clock[c->name]) : nullptr;
                           clock && times->at(c->name)) {
                    result.placed.push_back(at(c, rough.at(who) + *clock + *times->at(c->name), who));
                } else {
                    result.unmatched.push_back(c);
                }
            }
            std::stable_sort(result.placed.begin(), result.placed.end(),
                             [](const Placement& a, const Placement& b) { return a.start < b.start; });
            return result;
        };
    }

    // The call led by `lead`: takes placed side by side are called in no fixed order.
    const Call& led_by(const std::string& lead) const {
        const auto call =
            std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.lead == lead; });
        if (call == calls.end()) throw std::out_of_range("no call led by " + lead);
        return *call;
    }

    std::map<std::string, std::map<std::string, double>> hears;  // clip → lead → start
    // clip → device: heard where the call's known clock of that device and its recording time put it
    std::map<std::string, std::string> by_clock;
    std::vector<Call> calls;
    std::mutex calls_mutex;
};

// A shoot: clips with their recording times and devices, run through the grouping.
struct Shoot {
    ClipRef add(const std::string& name, double seconds, std::optional<double> time,
                const std::string& path = "", const std::string& device = "cam") {
        auto c = clip(name, seconds, path);
        clips.push_back(c);
        times[name] = time;
        devices[name] = device;
        live.know({c});
        return c;
    }
    ClipRef recorder(const std::string& name, double seconds, std::optional<double> time,
                     const std::string& folder) {
        recorders.insert(name);
        return add(name, seconds, time, folder + "/" + name + ".wav", "rec " + folder);
    }
    Grouping run() {
        return sync_groups(Hearing{live, stages.fn()}, clips,
                           {.base = base,
                            .rough = rough,
                            .min_confidence = 12.5,
                            .times = times,
                            .devices = devices,
                            .recorders = recorders});
    }

    FakeLive live;
    FakeStages stages;
    std::vector<ClipRef> clips;
    std::vector<std::string> base{"R"};
    Rough rough{{"R", 0.0}};
    Times times;
    Devices devices;
    std::set<std::string> recorders;
};

TEST(SyncGroups, WithoutRecordersEverythingIsOneGroup) {
    Shoot s;
    s.add("R", 3600.0, 1000.0, "/Volumes/D/Gig | One/Ref/R.mov", "ref");
    s.add("A", 100.0, 2000.0, "/Volumes/D/Gig | One/CamA/A.mov");
    s.add("B", 100.0, 2101.0, "/Volumes/D/Gig | One/CamA/B.mov");  // follows A on its device
    s.add("C", 100.0, std::nullopt);
    s.add("D", 100.0, 5000.0, "", "other");
    s.stages.hears["A"]["R"] = 1000.0;
    s.live.answer = [](const FakeLive::Search& q) { return heard(q.expected, 20.0); };
    const auto out = s.run();

    ASSERT_EQ(out.groups.size(), 1u);
    const auto& g = out.groups[0];
    EXPECT_EQ(g.name, "Gig | One");
    EXPECT_EQ(g.base, (std::vector<std::string>{"R"}));
    ASSERT_EQ(names(g.placed), (std::vector<std::string>{"R", "A", "B"}));
    EXPECT_DOUBLE_EQ(detail::first(g.placed[2]), 1100.0);
    EXPECT_EQ(g.time, 1000.0);
    EXPECT_EQ(names(out.unplaced), (std::vector<std::string>{"C", "D"}));

    ASSERT_EQ(s.stages.calls.size(), 1u);
    const auto& call = s.stages.calls[0];
    EXPECT_EQ(call.clips, (std::vector<std::string>{"R", "A", "B", "C", "D"}));
    EXPECT_EQ(call.min_confidence, 12.5);
    EXPECT_FALSE(call.lead.has_value());
    EXPECT_FALSE(call.known.has_value());
    EXPECT_TRUE(s.live.asked.empty());
}

TEST(SyncGroups, NoClipIsPlacedBelowTheLeastConfidence) {
    // B follows A on its device and is heard where A says, clearly (above CHAIN_EAR) but below
    // the grouping's least confidence of 12.5: it stays unplaced, the others keep their places.
    for (double confidence : {8.0, 12.5}) {
        Shoot s;
        s.add("R", 3600.0, 1000.0, "/m/R.mov", "ref");
        s.add("A", 100.0, 2000.0, "/m/A.mov");
        s.add("B", 100.0, 2101.0, "/m/B.mov");
        s.stages.hears["A"]["R"] = 1000.0;
        s.live.answer = [&](const FakeLive::Search& q) { return heard(q.expected, confidence); };
        const auto out = s.run();
        ASSERT_EQ(out.groups.size(), 1u);
        const bool sure = confidence >= 12.5;
        EXPECT_EQ(names(out.groups[0].placed),
                  (sure ? std::vector<std::string>{"R", "A", "B"} : std::vector<std::string>{"R", "A"}));
        EXPECT_EQ(names(out.unplaced), (sure ? std::vector<std::string>{} : std::vector<std::string>{"B"}));
    }
}

TEST(SyncGroups, ReadsRecordingTimesAndDevicesOnlyWhenNotGiven) {
    Shoot s;
    s.add("R", 100.0, std::nullopt, "/m/R.mov");
    s.add("A", 100.0, std::nullopt, "/m/A.mov");
    s.live.times_by_path = {{"/m/R.mov", 50.0}};
    s.live.devices_by_path = {{"/m/A.mov", "Canon"}};
    sync_groups(Hearing{s.live, s.stages.fn()}, s.clips, {.base = s.base, .rough = s.rough});
    EXPECT_EQ(s.live.asked, (std::vector<std::string>{"time /m/R.mov", "time /m/A.mov", "device /m/R.mov",
                                                      "device /m/A.mov"}));
    EXPECT_EQ(s.stages.calls.at(0).times, (Times{{"R", 50.0}, {"A", std::nullopt}}));
    EXPECT_EQ(s.stages.calls.at(0).devices, (Devices{{"R", "unknown"}, {"A", "Canon"}}));
    EXPECT_EQ(s.stages.calls.at(0).min_confidence, MIN_CONFIDENCE);

    s.live.asked.clear();
    sync_groups(Hearing{s.live, s.stages.fn()}, s.clips,
                {.base = s.base, .rough = s.rough, .min_confidence = 10.0, .times = Times{}});
    EXPECT_EQ(s.live.asked, (std::vector<std::string>{"device /m/R.mov", "device /m/A.mov"}));
}

TEST(SyncGroups, SiblingRecorderFilesJoinTheBaseAtItsRoughStart) {
    Shoot s;
    s.base = {"R", "Ghost", "N", "Tiny"};
    s.rough = {{"R", 12.0}, {"Ghost", 0.0}, {"Tiny", 3.0}};
    s.recorder("R", 190.02, std::nullopt, "/rec/a");
    s.recorder("Same", 190.07, std::nullopt, "/rec/a");    // within 0.05 s: joins
    s.recorder("Longer", 190.08, std::nullopt, "/rec/a");  // 0.06 s longer
    s.recorder("Elsewhere", 190.02, std::nullopt, "/rec/b");
    s.add("Camera", 190.02, std::nullopt, "/rec/a/Camera.mov");  // not a recorder
    s.recorder("N", 150.0, std::nullopt, "/rec/n");              // no rough start: gains nothing
    s.recorder("N2", 150.0, std::nullopt, "/rec/n");
    // Lengths whose difference is exactly the double nearest 0.05 s.
    s.recorder("Tiny", 0.02, std::nullopt, "/rec/c");
    s.recorder("TinySibling", 0.07, std::nullopt, "/rec/c");
    s.run();
    const auto& call = s.stages.calls.at(0);
    EXPECT_EQ(call.base, (std::vector<std::string>{"R", "Ghost", "N", "Tiny", "Same", "TinySibling"}));
    EXPECT_EQ(call.rough,
              (Rough{{"R", 12.0}, {"Ghost", 0.0}, {"Tiny", 3.0}, {"Same", 12.0}, {"TinySibling", 3.0}}));
}

// Siblings of a reference: same folder and length, and recorded together when both times are
// known (FakeLive's clock tolerance is 2 s).
TEST(SyncGroups, SiblingsOfAReferenceWereRecordedWithIt) {
    struct Case {
        const char* name;
        std::optional<double> reference_time, sibling_time;
        bool joins;
    };
    const Case cases[] = {
        {"an hour later: another show's recording", 36000.0, 39600.0, false},
        {"channel files of one take start together", 36000.0, 36000.0, true},
        {"within the clock tolerance", 36000.0, 36002.0, true},
        {"just beyond the clock tolerance", 36000.0, 36002.01, false},
        {"the sibling's time unknown: folder and length decide", 36000.0, std::nullopt, true},
        {"the reference's time unknown: folder and length decide", std::nullopt, 39600.0, true},
    };
    for (const auto& c : cases) {
        Shoot s;
        s.recorder("R", 3600.0, c.reference_time, "/rec/day");
        s.recorder("S", 3600.0, c.sibling_time, "/rec/day");
        s.run();
        const auto& call = s.stages.calls.at(0);
        const std::vector<std::string> expected =
            c.joins ? std::vector<std::string>{"R", "S"} : std::vector<std::string>{"R"};
        EXPECT_EQ(call.base, expected) << c.name;
    }
}

// A recorder that writes files of one fixed length into one folder, on a day of two shows an
// hour apart: each show's recording is placed with its own cameras, in a group of its own.
TEST(SyncGroups, EqualRecordingsOfTwoShowsInOneFolderFormTwoGroups) {
    Shoot s;
    s.recorder("R", 3600.0, 36000.0, "/rec/day");     // the first show: the reference
    s.recorder("R2", 3600.0, 39600.0, "/rec/day");    // the second show, an hour later
    s.add("A", 600.0, 36100.0, "/cam/A.mov", "cam");  // a camera of each show
    s.add("B", 600.0, 39700.0, "/cam/B.mov", "cam");
    s.stages.hears["A"]["R"] = 100.0;
    s.stages.hears["B"]["R2"] = 100.0;
    const auto out = s.run();
    ASSERT_EQ(out.groups.size(), 2u);
    EXPECT_EQ(out.groups[0].base, (std::vector<std::string>{"R"}));
    EXPECT_EQ(names(out.groups[0].placed), (std::vector<std::string>{"R", "A"}));
    EXPECT_EQ(out.groups[1].base, (std::vector<std::string>{"R2"}));
    EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"R2", "B"}));
    EXPECT_EQ(out.groups[1].time, 39600.0);
    EXPECT_TRUE(out.unplaced.empty());
}

TEST(SyncGroups, TakeLeadAndOrderOfItsFiles) {
    struct File {
        std::string stem;
        double seconds;
        std::optional<double> time = std::nullopt;
    };
    struct Case {
        const char* name;
        std::vector<File> recorders;    // all in /rec/t
        std::vector<std::string> take;  // expected base, leader first
    };
    const Case cases[] = {
        {"mix track leads",
         {{"A_Tr3_4", 600.03}, {"B_Tr1_2", 600.0}, {"C", 600.01}},
         {"B_Tr1_2", "A_Tr3_4", "C"}},
        {"longest with the mix track",
         {{"A_Tr1_2", 600.03}, {"B_Tr1_2", 600.0}, {"C", 600.01}},
         {"A_Tr1_2", "B_Tr1_2", "C"}},
        {"equal longest: first met leads", {{"X", 600.0}, {"Y", 600.0}}, {"X", "Y"}},
        {"more than 0.05 s shorter is another take", {{"L", 600.0}, {"S", 599.94}}, {"L"}},
        {"exactly the shortest lead", {{"M", 300.0}}, {"M"}},
        {"equal length an hour apart: two takes", {{"X", 600.0, 36000.0}, {"Y", 600.0, 39600.0}}, {"X"}},
        {"channel files recorded together: one take",
         {{"T_Tr3_4", 600.0, 36000.0}, {"T_Tr1_2", 600.0, 36000.0}},
         {"T_Tr1_2", "T_Tr3_4"}},
        {"one recording time unknown: folder and length decide",
         {{"X", 600.0, 36000.0}, {"Y", 600.0, std::nullopt}},
         {"X", "Y"}},
    };
    for (const auto& c : cases) {
        Shoot s;
        s.add("R", 100.0, std::nullopt);
        for (const auto& f : c.recorders) s.recorder(f.stem, f.seconds, f.time, "/rec/t");
        s.run();
        ASSERT_GE(s.stages.calls.size(), 2u) << c.name;
        const auto& call = s.stages.calls[1];
        EXPECT_EQ(call.base, c.take) << c.name;
        EXPECT_EQ(call.lead, c.take[0]) << c.name;
        EXPECT_EQ(std::vector<std::string>(call.clips.begin(), call.clips.begin() + c.take.size()), c.take)
            << c.name;
        for (const auto& name : c.take) EXPECT_EQ(call.rough.at(name), 0.0) << c.name;
        EXPECT_EQ(call.rough.size(), c.take.size()) << c.name;
    }
}

TEST(SyncGroups, ShortRecorderNeverLeadsButIsTriedAsANearClip) {
    Shoot s;
    s.add("R", 100.0, std::nullopt);
    s.recorder("Wild", 299.9, std::nullopt, "/rec/w");
    s.run();
    EXPECT_EQ(s.stages.calls.size(), 1u);

    s.recorder("Take", 300.0, std::nullopt, "/rec/t");
    s.stages.hears["Wild"]["Take"] = 20.0;
    s.stages.calls.clear();
    const auto out = s.run();
    ASSERT_EQ(s.stages.calls.size(), 2u);
    EXPECT_EQ(s.stages.calls[1].clips, (std::vector<std::string>{"Take", "Wild"}));
    ASSERT_EQ(out.groups.size(), 2u);
    EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"Take", "Wild"}));
    EXPECT_EQ(out.groups[1].name, "t");
    EXPECT_TRUE(out.unplaced.empty());
}

TEST(SyncGroups, TakeThatPlacesNothingFormsNoGroupAndLeavesItsNearClips) {
    Shoot s;
    s.add("R", 100.0, 0.0);
    s.recorder("T1", 600.0, 100000.0, "/rec/1");
    s.recorder("T1b", 600.0, 100000.0, "/rec/1");
    s.recorder("T2", 500.0, 110000.0, "/rec/2");
    s.add("K", 60.0, 100100.0);
    s.stages.hears["K"]["T2"] = 100.0;
    const auto out = s.run();

    ASSERT_EQ(s.stages.calls.size(), 4u);  // first, T1, its retry led by T1b, T2
    // The other take's recorder is near too: short recorder files are wild lines of a take.
    EXPECT_EQ(s.stages.calls[1].clips, (std::vector<std::string>{"T1", "T1b", "T2", "K"}));
    EXPECT_EQ(s.stages.calls[2].lead, "T1b");
    EXPECT_EQ(s.stages.calls[2].clips, (std::vector<std::string>{"T1", "T1b", "T2", "K"}));
    EXPECT_EQ(s.stages.calls[3].clips, (std::vector<std::string>{"T2", "K"}));
    ASSERT_EQ(out.groups.size(), 2u);
    EXPECT_EQ(out.groups[1].base, (std::vector<std::string>{"T2"}));
    EXPECT_EQ(out.groups[1].time, 110000.0);
    EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"T2", "K"}));
    EXPECT_EQ(names(out.unplaced), (std::vector<std::string>{"T1", "T1b"}));
}

TEST(SyncGroups, TakeRightAfterAGroupFormsOneOfItsOwn) {
    for (double pause : {300.0, 600.0, -10.0, 600.5}) {
        Shoot s;
        s.add("R", 100.0, 1000.0);
        s.recorder("T", 400.0, 1000.0 + 100.0 + pause, "/rec/t");
        const auto out = s.run();
        const bool continues = pause <= 600.0;
        ASSERT_EQ(out.groups.size(), continues ? 2u : 1u) << pause;
        EXPECT_EQ(out.unplaced.size(), continues ? 0u : 1u) << pause;
        if (continues) {
            EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"T"}));
        }
    }
}

TEST(SyncGroups, RetriesLedByOtherTakeFilesPlaceWhatTheFirstMissed) {
    Shoot s;
    s.add("R", 100.0, std::nullopt);
    s.recorder("A", 600.03, std::nullopt, "/rec/t");
    s.recorder("B", 600.0, std::nullopt, "/rec/t");
    s.recorder("C", 600.01, std::nullopt, "/rec/t");
    s.add("K1", 60.0, std::nullopt);
    s.add("K2", 60.0, std::nullopt);
    s.add("K3", 60.0, std::nullopt);
    s.stages.hears["K1"]["A"] = 10.0;
    s.stages.hears["K2"]["B"] = 30.0;
    s.stages.hears["K3"]["C"] = 50.0;
    const auto out = s.run();

    ASSERT_EQ(s.stages.calls.size(), 4u);  // first, led by A, by B, by C
    EXPECT_EQ(s.stages.calls[1].lead, "A");
    EXPECT_EQ(s.stages.calls[2].lead, "B");
    EXPECT_EQ(s.stages.calls[2].clips, (std::vector<std::string>{"A", "B", "C", "K2", "K3"}));
    EXPECT_EQ(s.stages.calls[3].lead, "C");
    EXPECT_EQ(s.stages.calls[3].clips, (std::vector<std::string>{"A", "B", "C", "K3"}));
    ASSERT_EQ(out.groups.size(), 2u);
    EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"A", "B", "C", "K1", "K2", "K3"}));
    EXPECT_EQ(out.groups[1].base, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(SyncGroups, CameraClocksLearntFromEarlierGroupsBringFarClipsNear) {
    Shoot s;
    s.add("R", 1000.0, 5000.0, "", "ref");
    s.add("A", 100.0, 5100.0 - 50000.0, "", "camX");  // camX's clock runs 50000 s behind
    s.stages.hears["A"]["R"] = 100.0;
    s.recorder("T", 600.0, 60000.0, "/rec/t");
    s.add("K", 60.0, 60100.0 - 50000.0, "", "camX");  // 13.9 h before T by its own clock
    s.add("F", 60.0, 60100.0 - 50000.0, "", "camY");  // the same, on a clock nobody knows
    s.stages.hears["K"]["T"] = 100.0;
    s.stages.hears["F"]["T"] = 100.0;
    const auto out = s.run();

    ASSERT_EQ(s.stages.calls.size(), 3u);  // first, take T, strays against T
    const auto& call = s.stages.calls[1];
    EXPECT_EQ(call.clips, (std::vector<std::string>{"T", "K"}));
    ASSERT_TRUE(call.known.has_value());
    ASSERT_EQ(call.known->size(), 1u);
    EXPECT_EQ(call.known->at("camX"), 50000.0 - 60000.0);
    // F was never near a take: it gets its chance in the stray pass.
    const auto& stray = s.stages.calls[2];
    EXPECT_EQ(stray.clips, (std::vector<std::string>{"T", "F"}));
    EXPECT_EQ(stray.lead, "T");
    EXPECT_FALSE(stray.known.has_value());
    EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"T", "K", "F"}));
}

TEST(SyncGroups, WithoutRecordingTimesEveryClipIsNearAndNoStrayPassRuns) {
    Shoot s;
    s.times.clear();
    s.add("R", 100.0, std::nullopt);
    s.recorder("T", 600.0, std::nullopt, "/rec/t");
    s.add("K", 60.0, std::nullopt);
    s.add("L", 60.0, std::nullopt);
    s.stages.hears["K"]["T"] = 5.0;
    s.times.clear();
    const auto out = s.run();
    ASSERT_EQ(s.stages.calls.size(), 2u);
    EXPECT_EQ(s.stages.calls[1].clips, (std::vector<std::string>{"T", "K", "L"}));
    ASSERT_TRUE(s.stages.calls[1].known.has_value());
    EXPECT_TRUE(s.stages.calls[1].known->empty());
    EXPECT_FALSE(out.groups[0].time.has_value());
    EXPECT_EQ(names(out.unplaced), (std::vector<std::string>{"L"}));
}

TEST(SyncGroups, ATakeIsSearchedAroundWhereTheTimelineLaysItsClips) {
    // One recording the recorder split into two files of 460 s, laid end to end without recording
    // times; camera K was laid over the second file, 38 s into it, L nowhere. The second file is a
    // take where it is laid, and K is searched against it alone, 38 s into it.
    Shoot s;
    s.times.clear();
    s.recorder("F1", 460.0, std::nullopt, "/rec");
    s.recorder("F2", 460.0, std::nullopt, "/rec");
    s.add("K", 60.0, std::nullopt);
    s.add("L", 60.0, std::nullopt);
    s.base = {"F1"};
    s.rough = {{"F1", 2.0}, {"F2", 462.0}, {"K", 500.0}};
    s.stages.hears["K"]["F2"] = 500.0;
    const auto out = s.run();
    const auto& take = s.stages.led_by("F2");
    EXPECT_EQ(take.clips, (std::vector<std::string>{"F2", "K"}));
    EXPECT_EQ(take.base, (std::vector<std::string>{"F2"}));
    EXPECT_EQ(take.rough.at("K") - take.rough.at("F2"), 38.0);
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(names(out.groups[0].placed), (std::vector<std::string>{"F1", "F2", "K"}));
    EXPECT_EQ(out.groups[0].placed[2].start, 500.0);
    EXPECT_EQ(names(out.unplaced), (std::vector<std::string>{"L"}));
}

TEST(SyncGroups, ARecordersFileHeardOverAnotherOfItsFilesIsNotPlacedThere) {
    // One recording split into a file of 760 s and one of 348 s without recording times, the
    // second not on the timeline; the music repeats, so the second file is also heard 607.6 s
    // into the first. A recorder writes one file at a time: the second leads a group of its own,
    // with camera K heard on it. A desk of another make heard there is placed as before.
    for (const bool own_recorder : {true, false}) {
        Shoot s;
        s.times.clear();
        s.recorder("F1", 760.0, std::nullopt, "/rec");
        if (own_recorder)
            s.recorder("F2", 348.0, std::nullopt, "/rec");
        else
            s.recorder("F2", 348.0, std::nullopt, "/desk");
        s.add("K", 60.0, std::nullopt);
        s.base = {"F1"};
        s.rough = {{"F1", 2.0}, {"K", 800.0}};
        s.stages.hears["F2"]["F1"] = 609.6;
        s.stages.hears["K"]["F2"] = 38.0;
        const auto out = s.run();
        if (own_recorder) {
            ASSERT_EQ(out.groups.size(), 2u);
            EXPECT_EQ(names(out.groups[0].placed), (std::vector<std::string>{"F1"}));
            EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"F2", "K"}));
        } else {
            ASSERT_GE(out.groups.size(), 1u);
            EXPECT_EQ(names(out.groups[0].placed), (std::vector<std::string>{"F1", "F2"}));
        }
    }
}

TEST(SyncGroups, StrayIsTriedAgainstEachTakeUntilPlaced) {
    Shoot s;
    s.add("R", 100.0, 0.0);
    s.recorder("T1", 600.0, 100000.0, "/rec/1");
    s.recorder("T2", 600.0, 200000.0, "/rec/2");
    s.add("K1", 60.0, 100100.0);
    s.add("K2", 60.0, 200100.0);
    s.add("K3", 60.0, 100200.0);            // near T1 but not heard: searched already, so no stray
    s.add("S", 60.0, 1e7);                  // a clock on another day
    s.recorder("W", 100.0, 1e7, "/rec/w");  // recorders are never strays
    s.stages.hears["K1"]["T1"] = 1.0;
    s.stages.hears["K2"]["T2"] = 1.0;
    s.stages.hears["S"]["T2"] = 7.0;
    s.stages.hears["W"]["T1"] = 7.0;
    const auto out = s.run();

    ASSERT_EQ(s.stages.calls.size(), 5u);
    EXPECT_EQ(s.stages.calls[3].clips, (std::vector<std::string>{"T1", "S"}));
    EXPECT_EQ(s.stages.calls[3].rough, (Rough{{"T1", 0.0}}));
    EXPECT_EQ(s.stages.calls[4].clips, (std::vector<std::string>{"T2", "S"}));
    ASSERT_EQ(out.groups.size(), 3u);
    EXPECT_EQ(names(out.groups[1].placed), (std::vector<std::string>{"T1", "K1"}));
    EXPECT_EQ(names(out.groups[2].placed), (std::vector<std::string>{"T2", "K2", "S"}));
    EXPECT_EQ(names(out.unplaced), (std::vector<std::string>{"K3", "W"}));
}

// A music video shot to playback: one recorder file per take, every take the same song, laid by
// the editor one after another. The reference's sound alone would lay every take file and every
// camera on the reference's take; each take stays where the timeline lays it instead, with the
// clips the timeline lays nearest it, placed against it alone.
struct PlaybackDay : Shoot {
    PlaybackDay() {
        base = {"T1"};
        rough = {{"T1", 0.0},  {"T2", 50.0}, {"T3", 100.0}, {"A1", 3.0},
                 {"A2", 53.0}, {"B2", 45.0}, {"A3", 130.0}};
        recorder("T1", 40.0, std::nullopt, "/day/Sound");
        recorder("T2", 41.0, std::nullopt, "/day/Sound");
        recorder("T3", 40.01, std::nullopt, "/day/Sound");  // as long as T1, but laid elsewhere
        add("A1", 30.0, std::nullopt, "/day/CamA/A1.mov", "camA");
        add("A2", 30.0, std::nullopt, "/day/CamA/A2.mov", "camA");
        add("B2", 30.0, std::nullopt, "/day/CamB/B2.mov", "camB");  // 5 s before T2: nearer T2 than T1
        add("A3", 30.0, std::nullopt, "/day/CamA/A3.mov", "camA");
        add("N", 30.0, std::nullopt, "/day/CamB/N.mov", "camB");  // laid nowhere: any take's
        // Every take's song is heard in the reference's, and every camera there too.
        live.contour = [](const std::string& lead, const std::string&) {
            return lead == "T1" ? std::vector<align::Match>{heard(0.5, 30.0)} : std::vector<align::Match>{};
        };
        for (const char* c : {"T2", "T3", "A1", "A2", "B2", "A3", "N"}) stages.hears[c]["T1"] = 2.0;
        stages.hears["A2"]["T2"] = 53.0;
        stages.hears["B2"]["T2"] = 52.0;
        stages.hears["A3"]["T3"] = 103.0;
    }
};

std::vector<std::pair<std::string, double>> starts(const std::vector<Placement>& placed) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& p : placed) out.emplace_back(p.clip->name, p.start);
    return out;
}

TEST(SyncGroups, ShortTakesOfTheReferencesSongStayWhereTheTimelineLaysThem) {
    PlaybackDay s;
    const auto out = s.run();

    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].base, (std::vector<std::string>{"T1", "T2", "T3"}));
    EXPECT_EQ(starts(out.groups[0].placed), (std::vector<std::pair<std::string, double>>{{"T1", 0.0},
                                                                                         {"A1", 2.0},
                                                                                         {"T2", 50.0},
                                                                                         {"B2", 52.0},
                                                                                         {"A2", 53.0},
                                                                                         {"T3", 100.0},
                                                                                         {"A3", 103.0}}));
    EXPECT_EQ(names(out.unplaced), (std::vector<std::string>{"N"}));
    // T1's one clip lies within a search of where the timeline lays it, A3 27 s off: T1's take is
    // placed again knowing that reach.
    ASSERT_EQ(s.stages.calls.size(), 4u);
    EXPECT_EQ(s.stages.calls.back().lead, "T1");
    EXPECT_EQ(s.stages.led_by("T1").clips, (std::vector<std::string>{"T1", "A1"}));
    EXPECT_EQ(s.stages.led_by("T2").clips, (std::vector<std::string>{"T2", "A2", "B2"}));
    EXPECT_EQ(s.stages.led_by("T2").base, (std::vector<std::string>{"T2"}));
    EXPECT_EQ(s.stages.led_by("T2").rough.at("T2"), 50.0);
    EXPECT_EQ(s.stages.led_by("T3").clips, (std::vector<std::string>{"T3", "A3"}));
    // The timeline lays every take: none was listened for in the reference to be one.
    EXPECT_TRUE(s.live.contours.empty());
}

// A camera the timeline dropped on take 2 holds take 1's slate: take 2 hears its song but not the
// slate, take 1 hears all of it at the same moment of its song. It is left unmatched, not laid on
// take 2's song. A camera that take 1 hears no better (only the song) stays where the timeline's
// take placed it.
TEST(SyncGroups, ACameraANeighbouringTakeHearsBetterIsLeftUnmatched) {
    struct Case {
        const char* name;
        std::vector<double> on_take_1;
        bool placed;
        bool takes_meet = true;  // the take files line up song on song
    };
    const Case cases[] = {{"its slate heard on take 1", {0.9, 0.9, 0.9}, false},
                          {"only the song, heard alike", {0.05, 0.9, 0.9}, true},
                          // Each take holds so much of its own around the song that one take file
                          // is barely heard in another: the camera itself is heard on take 1.
                          {"its slate heard on take 1, the take files apart", {0.9, 0.9, 0.9}, false, false},
                          {"only the song, the take files apart", {0.05, 0.9, 0.9}, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackDay s;
        s.live.heard = [&](const std::string& reference, const std::string& clip) {
            if (clip != "A2") return std::vector<double>{0.9, 0.9, 0.9};
            return reference == "T1" ? c.on_take_1 : std::vector<double>{0.05, 0.9, 0.9};
        };
        // Take 1's file lies 2 s into take 2's (the longer), song on song; take 3's too. Apart,
        // the camera is heard 1 s into take 1 by itself.
        s.live.whole = [&](const std::string&, const std::string& clip) {
            if (c.takes_meet) return align::Match{2.0, 80.0, 0.0};
            return clip == "A2" ? align::Match{1.0, 80.0, 0.0} : align::Match{2.0, 4.0, 0.0};
        };
        const auto out = s.run();
        ASSERT_EQ(out.groups.size(), 1u);
        std::vector<std::string> expected{"T1", "A1", "T2", "B2", "T3", "A3"};
        if (c.placed) expected.insert(expected.begin() + 4, "A2");
        EXPECT_EQ(names(out.groups[0].placed), expected);
        EXPECT_EQ(names(out.unplaced).size(), c.placed ? 1u : 2u);
        // Placed 3 s into take 2, it is heard 1 s into take 1.
        const auto on_take_1 =
            std::find_if(s.live.hearings.begin(), s.live.hearings.end(),
                         [](const auto& h) { return h.reference == "T1" && h.clip == "A2"; });
        ASSERT_NE(on_take_1, s.live.hearings.end());
        EXPECT_DOUBLE_EQ(on_take_1->offset, 1.0);
    }
}

// The editor left room for take 2 between take 1 (0-40 s) and take 3 but did not lay its file:
// a camera laid there may be take 2's, whose song take 1 and take 3 hold as well. Placed out of
// that room on a take beside it, it stays only when the timeline lays it over that take's file too,
// that take hears all of it and the other take does not (its slate tells its take; a song alone
// does not); a camera laid in a gap too short for a take, or placed in the room itself, stays where
// its take placed it. The same holds after the last take file, where the editor may have left
// room for a take as well.
TEST(SyncGroups, ACameraLaidWhereATakeIsMissingIsLeftUnmatched) {
    struct Case {
        const char* name;
        double take_3_at;  // where the timeline lays take 3's file (40 s long)
        double laid;       // where it lays the camera (20 s long)
        const char* on;    // the take that places it
        double placed_at;
        std::vector<double> heard;        // on the take that places it
        std::vector<double> heard_other;  // on the other take, at the same moment of the song
        bool placed;
        double other_at = 0.0;  // where another camera, 60 s long, is laid (0: none)
    };
    const std::vector<double> all{0.9, 0.9, 0.9};
    const std::vector<double> song{0.05, 0.9, 0.9};  // its slate not heard
    const Case cases[] = {
        {"in the room, apart from every take file", 110.0, 85.0, "T3", 113.0, all, song, false},
        {"mostly in the room, over take 1's file, its slate unheard", 110.0, 35.0, "T1", 2.0, song, song,
         false},
        {"mostly in the room, over take 1's file, heard all along", 110.0, 35.0, "T1", 2.0, all, song, true},
        {"mostly in the room, over take 1's file, a song take 3 holds too", 110.0, 35.0, "T1", 2.0, all, all,
         false},
        {"in the room, placed in it: it rolled before its take", 110.0, 88.0, "T3", 89.0, all, all, true},
        {"in a gap too short for a take", 70.0, 45.0, "T1", 2.0, all, all, true},
        // After the last take file lies room for a take as well where the timeline goes on for as
        // long as a take; a camera of the last take laid late is not in it.
        {"mostly after the last take, over its file, a song take 1 holds too", 110.0, 145.0, "T3", 113.0, all,
         all, false, 170.0},
        {"mostly after the last take, over its file, its slate heard there alone", 110.0, 145.0, "T3", 113.0,
         all, song, true, 170.0},
        // Another camera of the last take rolls on far past it: it starts over the take's file.
        {"mostly after the last take, a camera rolling on from it further", 110.0, 145.0, "T3", 113.0, all,
         all, true, 140.0},
        {"mostly after the last take, the timeline ending soon after", 110.0, 145.0, "T3", 113.0, all, all,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shoot s;
        s.base = {"T1"};
        s.rough = {{"T1", 0.0}, {"T3", c.take_3_at}, {"X", c.laid}};
        s.recorder("T1", 40.0, std::nullopt, "/day/Sound");
        s.recorder("T3", 40.01, std::nullopt, "/day/Sound");
        s.add("X", 20.0, std::nullopt, "/day/CamC/X.mov", "camC");
        if (c.other_at > 0.0) {
            s.rough["Y"] = c.other_at;
            s.add("Y", 60.0, std::nullopt, "/day/CamC/Y.mov", "camC");
        }
        s.stages.hears["X"][c.on] = c.placed_at;
        s.live.heard = [&](const std::string& reference, const std::string&) {
            return reference == c.on ? c.heard : c.heard_other;
        };
        s.live.whole = [](const std::string&, const std::string&) { return align::Match{2.0, 80.0, 0.0}; };
        const auto out = s.run();
        ASSERT_EQ(out.groups.size(), 1u);
        std::vector<std::pair<std::string, double>> expected{{"T1", 0.0}, {"T3", c.take_3_at}};
        if (c.placed) expected.emplace_back("X", c.placed_at);
        std::sort(expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(starts(out.groups[0].placed), expected);
        std::vector<std::string> unplaced;
        if (!c.placed) unplaced.push_back("X");
        if (c.other_at > 0.0) unplaced.push_back("Y");  // nothing hears it
        EXPECT_EQ(names(out.unplaced), unplaced);
    }
}

// A camera rolling on from take 1 (0-40 s) into take 2 (40-80 s), laid over both and most over take
// 2: take 2 places it by its own part where its first part lies over take 1, which hears nothing of
// it there. It is tried on take 1, and kept where take 1 places it only when that is where the
// timeline lays it and take 1 hears its first stretch there (it started in take 1); laid over take
// 2 alone, it is not tried on take 1.
TEST(SyncGroups, ACameraRollingIntoTheNextTakeIsTriedOnTheTakeItLiesOver) {
    struct Case {
        const char* name;
        double laid;       // where the timeline lays the camera (30 s long)
        double on_take_1;  // where take 1 places it
        bool first_heard;  // take 1 hears its first stretch there
        std::optional<double> placed;
    };
    const Case cases[] = {
        {"where the timeline lays it", 30.0, 30.5, true, 30.5},
        {"where the timeline lays it, its first stretch unheard", 30.0, 30.5, false, std::nullopt},
        {"far from where the timeline lays it", 30.0, 20.0, true, std::nullopt},
        {"laid over take 2 alone", 42.0, 42.5, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shoot s;
        s.base = {"T1"};
        s.rough = {{"T1", 0.0}, {"T2", 40.0}, {"X", c.laid}};
        s.recorder("T1", 40.0, std::nullopt, "/day/Sound");
        s.recorder("T2", 40.01, std::nullopt, "/day/Sound");
        s.add("X", 30.0, std::nullopt, "/day/CamD/X.mov", "camD");
        s.stages.hears["X"]["T2"] = 15.0;  // by its part recorded in take 2, over take 1's file
        s.stages.hears["X"]["T1"] = c.on_take_1;
        s.live.heard = [&](const std::string& reference, const std::string&) {
            if (reference != "T1") return std::vector<double>{0.05, 0.05, 0.9};
            const bool where_placed = std::abs(s.live.hearings.back().offset - c.on_take_1) < 0.5;
            return std::vector<double>{where_placed && c.first_heard ? 0.9 : 0.05, 0.05, 0.05};
        };
        const auto out = s.run();
        ASSERT_EQ(out.groups.size(), 1u);
        std::vector<std::pair<std::string, double>> expected{{"T1", 0.0}, {"T2", 40.0}};
        if (c.placed) expected.insert(expected.begin() + 1, {"X", *c.placed});
        EXPECT_EQ(starts(out.groups[0].placed), expected);
        EXPECT_EQ(names(out.unplaced), c.placed ? std::vector<std::string>{} : std::vector<std::string>{"X"});
    }
}

// Where the timeline lays a take nowhere (positions ignored), nothing says which take a clip
// without a rough start belongs to: the take's file and those clips stay unplaced, never laid on
// the reference's take; what the timeline lays near the reference is still placed there.
TEST(SyncGroups, ATakeTheTimelineDoesNotLayLeavesItsFileAndTheClipsLaidNowhere) {
    PlaybackDay s;
    s.rough = {{"T1", 0.0}, {"T3", 100.0}, {"A1", 3.0}, {"A3", 130.0}};
    const auto out = s.run();

    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].base, (std::vector<std::string>{"T1", "T3"}));
    EXPECT_EQ(names(out.groups[0].placed), (std::vector<std::string>{"T1", "A1", "T3", "A3"}));
    EXPECT_EQ(names(out.unplaced), (std::vector<std::string>{"T2", "A2", "B2", "N"}));
}

// Recorder files that are no take of the reference's recorder are placed as before, in one staged
// placement of every clip.
TEST(SyncGroups, OtherShortRecorderFilesArePlacedAsBefore) {
    struct Case {
        const char* name;
        std::string folder;  // of the short recorder file; the reference's is /day/Sound
        double rough;
        bool heard;  // in the reference's sound
        bool searched;
    };
    const Case cases[] = {
        {"laid over the reference: its neighbour, badly placed", "/day/Sound", 20.0, true, false},
        {"another recorder's file", "/day/Sound2", 50.0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shoot s;
        s.base = {"T1"};
        s.rough = {{"T1", 0.0}, {"W", c.rough}, {"A", 53.0}};
        s.recorder("T1", 40.0, std::nullopt, "/day/Sound");
        s.recorder("W", 41.0, std::nullopt, c.folder);
        s.add("A", 30.0, std::nullopt, "/day/CamA/A.mov", "camA");
        s.live.contour = [&](const std::string&, const std::string&) {
            return c.heard ? std::vector<align::Match>{heard(0.5, 30.0)} : std::vector<align::Match>{};
        };
        s.stages.hears["A"]["T1"] = 2.0;
        const auto out = s.run();
        ASSERT_EQ(s.stages.calls.size(), 1u);
        EXPECT_EQ(s.stages.calls[0].clips, (std::vector<std::string>{"T1", "W", "A"}));
        EXPECT_EQ(s.live.contours.size(), c.searched ? 1u : 0u);
        EXPECT_EQ(names(out.groups.at(0).placed), (std::vector<std::string>{"T1", "A"}));
    }
}

// A file of the reference's recorder that the timeline lays apart from it is a take of its own,
// heard in the reference or not (its slate, count-in and room tone may leave the coarse search of
// it weak): it stays where it is laid, and the clip laid on it is placed against it alone.
TEST(SyncGroups, AFileOfTheReferencesRecorderLaidApartStaysWhereLaid) {
    for (const bool heard_in_reference : {false, true}) {
        SCOPED_TRACE(heard_in_reference ? "heard in the reference" : "not heard in the reference");
        Shoot s;
        s.base = {"T1"};
        s.rough = {{"T1", 0.0}, {"W", 50.0}, {"A", 53.0}};
        s.recorder("T1", 40.0, std::nullopt, "/day/Sound");
        s.recorder("W", 41.0, std::nullopt, "/day/Sound");
        s.add("A", 30.0, std::nullopt, "/day/CamA/A.mov", "camA");
        s.live.contour = [&](const std::string&, const std::string&) {
            return heard_in_reference ? std::vector<align::Match>{heard(0.5, 30.0)}
                                      : std::vector<align::Match>{};
        };
        s.stages.hears["A"]["T1"] = 2.0;  // the reference's take of the same song
        s.stages.hears["A"]["W"] = 52.5;
        const auto out = s.run();
        ASSERT_EQ(out.groups.size(), 1u);
        const auto& placed = out.groups[0].placed;
        EXPECT_EQ(names(placed), (std::vector<std::string>{"T1", "W", "A"}));
        EXPECT_EQ(placed[1].start, 50.0);
        EXPECT_EQ(placed[2].start, 52.5);
        EXPECT_EQ(*placed[2].anchor, "W");
    }
}

// A recording the recorder split in two files: the timeline lays the second right after the
// reference, the first (at its last sample, or a rounding over it), and a camera over it. The
// reference holds a repeat of some of the second file's sound near its own end. The second file is
// a take of its own, however long, not a clip laid over that repeat: it stays where it is laid,
// and the camera is placed against it.
TEST(SyncGroups, TheNextFileOfASplitRecordingIsATakeOfItsOwn) {
    for (const double next : {400.0, 399.9999}) {
        SCOPED_TRACE(next);
        Shoot s;
        s.base = {"Z1"};
        s.rough = {{"Z1", 0.0}, {"Z2", next}, {"A", 450.0}};
        s.recorder("Z1", 400.0, std::nullopt, "/gig/Sound");
        s.recorder("Z2", 350.0, std::nullopt, "/gig/Sound");
        s.add("A", 30.0, std::nullopt, "/gig/CamA/A.mov", "camA");
        s.stages.hears["Z2"]["Z1"] = 120.0;
        s.stages.hears["A"]["Z2"] = 451.0;
        const auto out = s.run();
        ASSERT_EQ(out.groups.size(), 1u);
        EXPECT_EQ(out.groups[0].base, (std::vector<std::string>{"Z1", "Z2"}));
        EXPECT_EQ(starts(out.groups[0].placed),
                  (std::vector<std::pair<std::string, double>>{{"Z1", 0.0}, {"Z2", next}, {"A", 451.0}}));
        EXPECT_TRUE(out.unplaced.empty());
    }
}

// A recording split in two files, with recording times: a camera laid 20 s before the split is
// heard again on the two files joined, beside the few other clips laid near it. Its clock, which
// its other clip shows where the first file alone placed it, points where to listen on the joined
// sound; it is placed there.
TEST(SyncGroups, AClipNearTheSplitIsHeardAgainWithTheClocksTheTakesOtherClipsShow) {
    Shoot s;
    s.base = {"Z1"};
    s.rough = {{"Z1", 0.0}, {"Z2", 400.0}, {"A1", 130.0}, {"A2", 380.0}};
    s.recorder("Z1", 400.0, 1000.0, "/gig/Sound");
    s.recorder("Z2", 350.0, 1400.0, "/gig/Sound");
    s.add("A1", 30.0, 1100.0, "/gig/CamA/A1.mov", "camA");
    s.add("A2", 30.0, 1385.0, "/gig/CamA/A2.mov", "camA");
    s.stages.hears["A1"]["Z1"] = 100.0;
    s.stages.by_clock["A2"] = "camA";
    const auto out = s.run();
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(starts(out.groups[0].placed), (std::vector<std::pair<std::string, double>>{
                                                {"Z1", 0.0}, {"A1", 100.0}, {"A2", 385.0}, {"Z2", 400.0}}));
    EXPECT_TRUE(out.unplaced.empty());
}

// A recording split in two files: the clips the first file places lie 30 s off where the timeline
// lays them, the one the second places 2 s off. The second file's take, whose own clips showed
// no more than a search's reach, is placed again knowing the reach the whole timeline shows; the
// first's, which showed it, is not.
TEST(SyncGroups, ATakeWhoseClipsLieCloseIsPlacedAgainWithTheReachTheTimelineShows) {
    Shoot s;
    s.base = {"Z1"};
    s.rough = {{"Z1", 0.0}, {"Z2", 400.0}, {"A1", 130.0}, {"B1", 250.0}, {"A2", 600.0}};
    s.recorder("Z1", 400.0, std::nullopt, "/gig/Sound");
    s.recorder("Z2", 350.0, std::nullopt, "/gig/Sound");
    s.add("A1", 30.0, std::nullopt, "/gig/CamA/A1.mov", "camA");
    s.add("B1", 30.0, std::nullopt, "/gig/CamB/B1.mov", "camB");
    s.add("A2", 30.0, std::nullopt, "/gig/CamA/A2.mov", "camA");
    s.stages.hears["A1"]["Z1"] = 100.0;
    s.stages.hears["B1"]["Z1"] = 280.0;
    s.stages.hears["A2"]["Z2"] = 602.0;
    const auto out = s.run();
    ASSERT_EQ(out.groups.size(), 1u);
    std::vector<std::optional<double>> z1, z2;
    for (const auto& call : s.stages.calls) {
        if (call.lead == "Z1") z1.push_back(call.reach);
        if (call.lead == "Z2") z2.push_back(call.reach);
    }
    EXPECT_EQ(z1, (std::vector<std::optional<double>>{std::nullopt}));
    EXPECT_EQ(z2, (std::vector<std::optional<double>>{std::nullopt, 40.0}));
}

// A recording split in two files, without recording times: the clips the first file places lie up
// to 30 s off where the timeline lays them. The camera laid near the split is heard again on the
// two files joined, the one clip of that placement, which knows how far off the file's own clips
// showed the timeline lays them.
TEST(SyncGroups, AClipNearTheSplitIsHeardAgainKnowingHowFarOffTheFilesClipsLie) {
    Shoot s;
    s.base = {"Z1"};
    s.rough = {{"Z1", 0.0}, {"Z2", 400.0}, {"A1", 130.0}, {"A2", 380.0}};
    s.recorder("Z1", 400.0, std::nullopt, "/gig/Sound");
    s.recorder("Z2", 350.0, std::nullopt, "/gig/Sound");
    s.add("A1", 30.0, std::nullopt, "/gig/CamA/A1.mov", "camA");
    s.add("A2", 30.0, std::nullopt, "/gig/CamA/A2.mov", "camA");
    s.stages.hears["A1"]["Z1"] = 100.0;
    s.stages.hears["A2"]["Z1"] = 383.0;
    s.run();
    std::vector<std::optional<double>> reaches;
    for (const auto& call : s.stages.calls)
        if (call.lead == "Z1" && call.clips.back() == "A2" && call.clips.size() == 2)
            reaches.push_back(call.reach);
    EXPECT_EQ(reaches, (std::vector<std::optional<double>>{40.0}));
}

// A recorder file of the reference's length that the timeline lays elsewhere is another take,
// not a channel file recorded with the reference: it does not join the base at the reference's
// place, where its recorder was busy.
TEST(SyncGroups, ARecorderFileLaidElsewhereIsNoSiblingOfTheReference) {
    for (const double at : {0.0, 2.0, 2.01, 75.0}) {
        SCOPED_TRACE(at);
        Shoot s;
        s.base = {"T1"};
        s.rough = {{"T1", 0.0}, {"T2", at}};
        s.recorder("T1", 400.0, std::nullopt, "/day/Sound");
        s.recorder("T2", 400.02, std::nullopt, "/day/Sound");
        s.run();
        const bool sibling = at <= 2.0;  // FakeLive's clock tolerance
        const std::vector<std::string> expected =
            sibling ? std::vector<std::string>{"T1", "T2"} : std::vector<std::string>{"T1"};
        EXPECT_EQ(s.stages.calls.at(0).base, expected);
    }
}

}  // namespace
}  // namespace brindle::groups
