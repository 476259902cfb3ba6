#include "brindle/stages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>

#include "fake_live.hpp"

namespace brindle::stages {
namespace {

using align::Match;
using align::Segment;
using align::Segments;
using detail::Run;
using detail::Spot;
using testing::Call;
using testing::FakeLive;
using testing::find;
using testing::make_clip;
using testing::names;
using testing::TEST_CONSTANTS;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double E = TEST_CONSTANTS.envelope_margin;
constexpr double T = TEST_CONSTANTS.clock_tolerance;
// The lead alone laid at 100 s; no clip has a recording time or device.
const Request AT_100{.base = {"lead"},
                     .rough = Rough{{"lead", 100.0}},
                     .min_confidence = 10.0,
                     .times = Times{},
                     .devices = Devices{}};

// Ear answers by the expected offset the search is made around.
std::function<std::optional<Match>(const Call&)> ears(std::vector<std::pair<double, Match>> table) {
    return [table](const Call& call) -> std::optional<Match> {
        for (const auto& [expected, match] : table)
            if (std::abs(call.expected - expected) < 1e-9) return match;
        return std::nullopt;
    };
}

Segments parts_of(std::vector<double> offsets, int trusted = 0, int attempted = 0, double drift = 0.0) {
    Segments parts;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        parts.parts.push_back(Segment{60.0 * i, 60.0 * (i + 1), offsets[i], drift});
    parts.trusted = trusted;
    parts.attempted = attempted;
    return parts;
}

// ---- spots, drift, minutes ----------------------------------------------------------------------

TEST(MeasuresDrift, ExactlyWindowTimesCountLongVersusOneSampleShorter) {
    // 20 s × 3 windows = 60 s, at 100 samples a second.
    auto clip = make_clip("c", 60.0);
    ASSERT_EQ(clip->audio.size(), 6000u);
    EXPECT_TRUE(detail::measures_drift(*clip, TEST_CONSTANTS));
    clip->audio = std::vector<float>(5999, 0.0f);
    EXPECT_FALSE(detail::measures_drift(*clip, TEST_CONSTANTS));
}

TEST(MinutesVouch, TrustedCountShareAndSpread) {
    struct Case {
        const char* name;
        Segments parts;
        bool vouched;
    };
    const Case cases[] = {
        {"8 of 16 within exactly 2 s", parts_of({10.0, 11.0, 12.0}, 8, 16), true},
        {"8 of 17", parts_of({10.0, 11.0, 12.0}, 8, 17), false},
        {"7 of 14", parts_of({10.0, 11.0, 12.0}, 7, 14), false},
        {"spread 2.5 s", parts_of({10.0, 11.0, 12.5}, 8, 16), false},
        {"no counts", parts_of({10.0, 10.0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::minutes_vouch(c.parts), c.vouched);
    }
}

// A run whose lead starts at 100 on the timeline, with the device "cam" at clock offset 50.
struct Planning {
    FakeLive live;
    Run run{live, Rough{}, 10.0};
    OrderedMap<double> clocks;
    Planning() {
        run.lead = make_clip("lead", 600);
        run.origin = 100.0;
        clocks.set("cam", 50.0);
    }
};

TEST(Plan, SpotsFromClockContourAndRoughPosition) {
    struct Case {
        const char* name;
        double seconds;
        std::vector<Match> candidates;
        std::optional<double> recorded;
        std::string device;
        std::optional<double> rough;
        bool contour_only_spot;
        bool hint;
        std::vector<Spot> spots;
    };
    const Spot clock{.start_s = 60.0, .search_s = T, .clocked = true};  // recorded at 10 + offset 50
    const Case cases[] = {
        {"clock, but no candidate near it: clock, contour, hint",
         600,
         {{10.0, 12.0, 0.001}},
         10.0,
         "cam",
         105.0,
         true,
         true,
         {clock,
          {.start_s = 110.0,
           .drift = 0.001,
           .confidence = 12.0,
           .search_s = E,
           .line = true,
           .stands_out = true},
          {.start_s = 105.0, .search_s = EAR_SEARCH_S}}},
        {"a candidate exactly the tolerance away is near",
         600,
         {{-38.0, 7.0, 0.0}},
         10.0,
         "cam",
         std::nullopt,
         true,
         true,
         {{.start_s = 62.0, .confidence = 7.0, .search_s = E, .clocked = true, .line = true},
          clock,
          {.start_s = 62.0, .confidence = 7.0, .search_s = E, .line = true, .stands_out = true}}},
        {"two near candidates of equal confidence: the first in order",
         600,
         {{10.0, 20.0, 0.0}, {-40.0, 6.0, 0.1}, {-39.0, 6.0, 0.2}},
         10.0,
         "cam",
         std::nullopt,
         true,
         true,
         {{.start_s = 60.0, .drift = 0.1, .confidence = 6.0, .search_s = E, .clocked = true, .line = true},
          clock,
          {.start_s = 110.0, .confidence = 20.0, .search_s = E, .line = true, .stands_out = true}}},
        {"15 over 10 stands out",
         600,
         {{5.0, 15.0, 0.0}, {6.0, 10.0, 0.0}},
         std::nullopt,
         "cam",
         std::nullopt,
         true,
         true,
         {{.start_s = 105.0, .confidence = 15.0, .search_s = E, .line = true, .stands_out = true}}},
        {"14.9 over 10 does not",
         600,
         {{5.0, 14.9, 0.0}, {6.0, 10.0, 0.0}},
         std::nullopt,
         "cam",
         std::nullopt,
         true,
         true,
         {{.start_s = 105.0, .confidence = 14.9, .search_s = E, .line = true}}},
        {"a lone candidate stands out whatever its confidence",
         600,
         {{5.0, 0.5, 0.0}},
         std::nullopt,
         "cam",
         std::nullopt,
         true,
         true,
         {{.start_s = 105.0, .confidence = 0.5, .search_s = E, .line = true, .stands_out = true}}},
        {"recording time 0.0 is a time",
         600,
         {},
         0.0,
         "cam",
         std::nullopt,
         true,
         true,
         {{.start_s = 50.0, .search_s = T, .clocked = true}}},
        {"a device without offset gives no clock spot",
         600,
         {},
         10.0,
         "other",
         105.0,
         true,
         true,
         {{.start_s = 105.0, .search_s = EAR_SEARCH_S}}},
        {"nothing known: no spot", 600, {}, std::nullopt, "cam", std::nullopt, true, true, {}},
        {"retry pass: clock spots only",
         600,
         {{-40.0, 6.0, 0.0}},
         10.0,
         "cam",
         105.0,
         false,
         false,
         {{.start_s = 60.0, .confidence = 6.0, .search_s = E, .clocked = true, .line = true}, clock}},
        {"too short to measure drift",
         59.99,
         {{-40.0, 6.0, 0.0}},
         10.0,
         "cam",
         std::nullopt,
         true,
         true,
         {{.start_s = 60.0, .confidence = 6.0, .search_s = E, .clocked = true},
          clock,
          {.start_s = 60.0, .confidence = 6.0, .search_s = E, .stands_out = true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planning p;
        auto clip = make_clip("c", c.seconds);
        p.run.candidates.set("c", c.candidates);
        if (c.recorded) p.run.times["c"] = c.recorded;
        p.run.devices["c"] = c.device;
        if (c.rough) p.run.rough["c"] = *c.rough;
        EXPECT_EQ(p.run.plan(*clip, p.clocks, c.contour_only_spot, c.hint), c.spots);
    }
}

// ---- listening ------------------------------------------------------------------------------------

// One 10-second clip heard against a lead that starts at `origin`, with min_confidence 10.
struct Listening {
    FakeLive live;
    Run run{live, Rough{}, 10.0};
    ClipRef clip = make_clip("c", 10.0);
    explicit Listening(double origin = 100.0) {
        run.lead = make_clip("lead", 600);
        run.origin = origin;
        live.know({run.lead, clip});
    }
    std::optional<Placement> hear(std::vector<Spot> spots) {
        run.spots.set("c", std::move(spots));
        return run.listen(clip);
    }
};

struct Heard {
    double start;
    double confidence;
    double drift;
};

struct ListenCase {
    const char* name;
    std::vector<Spot> spots;
    std::vector<std::pair<double, Match>> ears;  // by expected offset
    std::optional<Heard> placed;
};

void check(const ListenCase& c, double origin = 100.0) {
    SCOPED_TRACE(c.name);
    Listening l(origin);
    l.live.on_track = ears(c.ears);
    const auto placement = l.hear(c.spots);
    ASSERT_EQ(placement.has_value(), c.placed.has_value());
    if (!placement) return;
    EXPECT_NEAR(placement->start, c.placed->start, 1e-9);
    EXPECT_DOUBLE_EQ(placement->confidence, c.placed->confidence);
    EXPECT_DOUBLE_EQ(placement->drift, c.placed->drift);
    EXPECT_EQ(placement->anchor, "lead");
    EXPECT_EQ(placement->clip, l.clip);
    EXPECT_FALSE(placement->segments);
    EXPECT_TRUE(l.live.focus_cleared());
}

TEST(Listen, ClockedSpots) {
    const Spot contour5{.start_s = 130.0, .drift = 0.001, .confidence = 5.0, .search_s = E, .clocked = true};
    const Spot contour49{.start_s = 130.0, .drift = 0.001, .confidence = 4.9, .search_s = E, .clocked = true};
    const Spot clock{.start_s = 131.0, .search_s = T, .clocked = true};
    const ListenCase cases[] = {
        {"no spot: rejected", {}, {}, std::nullopt},
        {"contour of exactly 5.0 without an ear: the contour's place",
         {contour5},
         {},
         Heard{130.005, 5.0, 0.001}},
        {"contour of 4.9 without an ear", {contour49}, {}, std::nullopt},
        {"clock spot heard at 6.0", {clock}, {{31.0, Match{31.5, 6.0, 0.0}}}, Heard{131.5, 6.0, 0.0}},
        {"clock spot heard at 5.9 alone", {clock}, {{31.0, Match{31.5, 5.9, 0.0}}}, std::nullopt},
    };
    for (const ListenCase& c : cases) check(c);
}

// A clocked contour spot at 0.0 heard too faintly, then the clock's spot at 1.0 heard at `d`.
TEST(Listen, AgreementOfContourNearTheClockAndEar) {
    struct Case {
        const char* name;
        double contour, ear, at;
        bool placed;
    };
    const Case cases[] = {
        {"4.0 and 4.5 within 0.05 s", 4.0, 4.5, 0.05, true},
        {"4.0 and 4.5 exactly 0.1 s apart", 4.0, 4.5, 0.1, true},
        {"clock ear of 5.9 agreeing", 4.0, 5.9, 0.05, true},
        {"contour of 3.9", 3.9, 4.5, 0.05, false},
        {"ear of 4.4", 4.0, 4.4, 0.05, false},
        {"0.2 s apart", 4.0, 4.5, 0.2, false},
    };
    for (const Case& c : cases) {
        const ListenCase listen{c.name,
                                {{.start_s = 0.0, .confidence = c.contour, .search_s = E, .clocked = true},
                                 {.start_s = 1.0, .search_s = T, .clocked = true}},
                                {{0.0, Match{0.0, 3.0, 0.0}}, {1.0, Match{c.at, c.ear, 0.0}}},
                                c.placed ? std::optional<Heard>(Heard{c.at, c.ear, 0.0}) : std::nullopt};
        check(listen, 0.0);
    }
}

TEST(Listen, ContourAndHintSpots) {
    auto contour = [](double confidence, bool stands_out) {
        return Spot{.start_s = 130.0, .confidence = confidence, .search_s = E, .stands_out = stands_out};
    };
    const Spot hint{.start_s = 130.0, .search_s = EAR_SEARCH_S};
    auto ear = [](double confidence) {
        return std::vector<std::pair<double, Match>>{{30.0, {30.5, confidence, 0.0}}};
    };
    const ListenCase cases[] = {
        {"contour 12, ear 7.0", {contour(12.0, false)}, ear(7.0), Heard{130.5, 12.0, 0.0}},
        {"contour 12, ear 6.9", {contour(12.0, false)}, ear(6.9), std::nullopt},
        {"contour 12 standing out, ear 6.9", {contour(12.0, true)}, ear(6.9), Heard{130.5, 12.0, 0.0}},
        {"contour 9, ear 9.9", {contour(9.0, true)}, ear(9.9), std::nullopt},
        {"contour 9, ear 10.0", {contour(9.0, false)}, ear(10.0), Heard{130.5, 10.0, 0.0}},
        {"standing out, heard nowhere: no place",
         {{.start_s = 130.0, .drift = 0.002, .confidence = 12.0, .search_s = E, .stands_out = true}},
         {},
         std::nullopt},
        {"standing out, the ear hearing nothing there: no place",
         {contour(12.0, true)},
         ear(0.0),
         std::nullopt},
        {"hint heard at the minimum", {hint}, ear(10.0), Heard{130.5, 10.0, 0.0}},
        {"hint heard below it", {hint}, ear(9.9), std::nullopt},
    };
    for (const ListenCase& c : cases) check(c);
}

TEST(Listen, DisagreeingMinutesGiveTheSpotUpWithoutAnEar) {
    Listening l;
    // 4 s apart on the contour's line: no vouching; steady on the line the ear hears.
    l.live.on_minutes = [](const Call& call) {
        return call.expected == 30.0 ? std::optional<Segments>(parts_of({30.0, 34.0}, 8, 16)) : std::nullopt;
    };
    l.live.on_track = ears({{25.0, Match{25.0, 11.0, 0.0}}});
    const auto placement = l.hear({{.start_s = 130.0, .confidence = 12.0, .search_s = E, .line = true},
                                   {.start_s = 125.0, .search_s = EAR_SEARCH_S}});
    ASSERT_TRUE(placement);
    EXPECT_DOUBLE_EQ(placement->start, 125.0);
    const auto tracks = l.live.calls("track");
    ASSERT_EQ(tracks.size(), 1u);  // only the hint spot was heard
    EXPECT_EQ(tracks[0].expected, 25.0);
}

TEST(Listen, AgreeingOrStandingMinutesPlaceTheClipPiecewise) {
    struct Case {
        const char* name;
        Spot spot;
        Segments parts;
    };
    const Case cases[] = {
        {"minutes vouch",
         {.start_s = 130.0, .confidence = 3.0, .search_s = E, .line = true},
         parts_of({30.2, 30.3, 30.1}, 8, 10, 1e-5)},
        {"clocked contour of 5.0 stands",
         {.start_s = 130.0, .confidence = 5.0, .search_s = E, .clocked = true, .line = true},
         parts_of({30.2, 39.0}, 0, 0, 1e-5)},
        {"contour standing out at the minimum",
         {.start_s = 130.0, .confidence = 10.0, .search_s = E, .line = true, .stands_out = true},
         parts_of({30.2, 39.0}, 0, 0, 1e-5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listening l;
        l.live.minutes["c"] = c.parts;
        const auto placement = l.hear({c.spot});
        ASSERT_TRUE(placement);
        ASSERT_TRUE(placement->segments);
        ASSERT_EQ(placement->segments->size(), c.parts.parts.size());
        EXPECT_DOUBLE_EQ(placement->start, 130.2);
        EXPECT_EQ(placement->start, placement->segments->front().offset);
        EXPECT_DOUBLE_EQ(placement->segments->back().offset, 100.0 + c.parts.parts.back().offset);
        EXPECT_EQ(placement->segments->back().start, c.parts.parts.back().start);
        EXPECT_EQ(placement->confidence, c.spot.confidence);
        EXPECT_EQ(placement->drift, 1e-5);
        EXPECT_TRUE(l.live.calls("track").empty());
        const auto minutes = l.live.calls("minutes");
        ASSERT_EQ(minutes.size(), 1u);
        EXPECT_EQ(minutes[0].expected, 30.0);
        EXPECT_EQ(minutes[0].confidence, c.spot.confidence);
    }
}

TEST(Listen, AJumpThatCannotBeLocatedLeavesTheClipUnplaced) {
    // Minutes that would stand and vouch, but whose jump the sound does not pin down: neither the
    // parts nor any later spot (clock, hint) may lay the clip.
    Listening l;
    Segments parts = parts_of({30.2, 30.6}, 8, 8);
    parts.jump_unlocated = true;
    l.live.minutes["c"] = parts;
    l.live.on_track = ears({{25.0, Match{25.0, 50.0, 0.0}}});
    const auto placement =
        l.hear({{.start_s = 130.0, .confidence = 20.0, .search_s = E, .line = true, .stands_out = true},
                {.start_s = 125.0, .search_s = EAR_SEARCH_S}});
    EXPECT_FALSE(placement);
    EXPECT_TRUE(l.live.calls("track").empty());
}

TEST(Listen, OneMinutePartIsHeardThereAndKeepsItsPlaceAndDrift) {
    Listening l;
    l.live.minutes["c"] = parts_of({30.4}, 0, 0, 2e-5);
    l.live.on_track = ears({{30.4, Match{30.9, 15.0, 5e-5}}});
    const auto placement = l.hear({{.start_s = 130.0, .confidence = 12.0, .search_s = E, .line = true}});
    ASSERT_TRUE(placement);
    EXPECT_FALSE(placement->segments);
    EXPECT_NEAR(placement->start, 130.4 + 2e-5 * 5.0, 1e-9);  // the part's line at the clip's middle
    EXPECT_EQ(placement->confidence, 15.0);
    EXPECT_EQ(placement->drift, 2e-5);
    const auto tracks = l.live.calls("track");
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_DOUBLE_EQ(tracks[0].expected, 30.4);
    EXPECT_EQ(tracks[0].drift, 2e-5);
    EXPECT_DOUBLE_EQ(l.run.spots.at("c")[0].start_s, 130.4);  // the spot follows its minutes
}

// A clip placed by ear is heard from head to tail on the ear's line before it is placed whole:
// where its sound jumps it is laid in the parts its minutes give, or left unplaced when the jump
// cannot be located.
TEST(Listen, AClipPlacedByEarIsHeardHeadToTailFirst) {
    struct Case {
        const char* name;
        Spot spot;
        std::optional<Segments> minutes;  // none: steady on the line given
        bool placed;
        std::size_t parts;
    };
    Segments unlocated = parts_of({25.0}, 1, 1);
    unlocated.jump_unlocated = true;
    const Spot hint{.start_s = 125.0, .search_s = EAR_SEARCH_S};
    const Spot clock{.start_s = 125.0, .search_s = 1.0, .clocked = true};
    const Case cases[] = {
        {"hint, steady", hint, std::nullopt, true, 0},
        {"hint, jump located", hint, parts_of({25.0, 25.4}, 1, 1, 2e-5), true, 2},
        {"hint, jump not located", hint, unlocated, false, 0},
        {"clock spot, jump located", clock, parts_of({25.0, 25.4}, 1, 1, 2e-5), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listening l;
        if (c.minutes) l.live.minutes["c"] = *c.minutes;
        l.live.on_track = ears({{25.0, Match{25.0, 12.0, 3e-5}}});
        const auto placement = l.hear({c.spot});
        ASSERT_EQ(placement.has_value(), c.placed);
        const auto minutes = l.live.calls("minutes");
        ASSERT_EQ(minutes.size(), 1u);  // on the ear's line
        EXPECT_EQ(minutes[0].expected, 25.0);
        EXPECT_EQ(minutes[0].drift, 3e-5);
        if (!c.placed) continue;
        EXPECT_EQ(placement->confidence, 12.0);
        if (c.parts == 0) {
            EXPECT_FALSE(placement->segments);
            EXPECT_DOUBLE_EQ(placement->start, 125.0 + 3e-5 * 5.0);
            continue;
        }
        ASSERT_TRUE(placement->segments);
        ASSERT_EQ(placement->segments->size(), c.parts);
        EXPECT_DOUBLE_EQ(placement->start, 125.0);
        EXPECT_DOUBLE_EQ(placement->segments->back().offset, 125.4);
        EXPECT_EQ(placement->drift, 2e-5);
    }
}

TEST(Listen, OneAgreeingMinuteVouchesWhereTheEarDoesNot) {
    Listening l;
    l.live.minutes["c"] = parts_of({30.4}, 8, 16);
    l.live.on_track = ears({{30.4, Match{30.4, 3.0, 0.0}}});
    const auto placement = l.hear({{.start_s = 130.0, .confidence = 12.0, .search_s = E, .line = true}});
    ASSERT_TRUE(placement);
    EXPECT_DOUBLE_EQ(placement->start, 130.4);
    EXPECT_EQ(placement->confidence, 12.0);
}

// ---- the staged run -------------------------------------------------------------------------------

TEST(SyncStages, OnlyAnchorsStayAtTheirRoughStartsWithoutAnySearch) {
    FakeLive live;
    auto a = make_clip("a", 30), b = make_clip("b", 60);
    live.know({a, b});
    const Result result =
        sync_stages(live, {a, b}, {.base = {"a", "b"}, .rough = Rough{{"a", 7.0}, {"b", 3.0}}});
    ASSERT_EQ(result.placed.size(), 2u);
    EXPECT_EQ(result.placed[0].clip, b);
    EXPECT_EQ(result.placed[0].start, 3.0);
    EXPECT_EQ(result.placed[1].start, 7.0);
    for (const Placement& p : result.placed) {
        EXPECT_EQ(p.confidence, INF);
        EXPECT_FALSE(p.anchor);
    }
    EXPECT_TRUE(result.unmatched.empty());
    EXPECT_TRUE(live.calls("contour").empty());
    EXPECT_TRUE(live.calls("track").empty());
}

TEST(SyncStages, TheLead) {
    struct Case {
        const char* name;
        std::optional<std::string> lead;
        std::string chosen;
    };
    const Case cases[] = {
        {"absent: the longest, first of equals", std::nullopt, "b"},
        {"not a base recording", std::string("x"), "b"},
        {"a base recording named", std::string("a"), "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        auto a = make_clip("a", 30), b = make_clip("b", 60), d = make_clip("d", 60), x = make_clip("x", 90);
        live.know({a, b, d, x});
        sync_stages(live, {a, b, d, x},
                    {.base = {"a", "b", "d"},
                     .rough = Rough{{"a", 1.0}, {"b", 2.0}, {"d", 3.0}},
                     .min_confidence = 10.0,
                     .times = Times{},
                     .devices = Devices{},
                     .lead = c.lead});
        const auto envelope = live.calls("envelope");
        ASSERT_EQ(envelope.size(), 1u);
        EXPECT_EQ(envelope[0].reference, c.chosen);
        EXPECT_EQ(live.calls("contour").at(0).reference, c.chosen);
    }
}

TEST(SyncStages, FailsWithoutAnAnchorOrItsRoughStart) {
    FakeLive live;
    auto a = make_clip("a", 30), b = make_clip("b", 60);
    EXPECT_THROW(sync_stages(live, {a, b}, {.base = {"zed"}, .rough = Rough{{"a", 0.0}}}),
                 std::invalid_argument);
    EXPECT_THROW(sync_stages(live, {a, b}, {.base = {"a", "b"}, .rough = Rough{{"b", 0.0}}}),
                 std::out_of_range);
}

TEST(SyncStages, SureClipsTeachTheClocks) {
    FakeLive live;
    auto lead = make_clip("lead", 600);
    std::vector<ClipRef> clips{lead};
    struct Case {
        const char* name;
        std::vector<Match> candidates;
        bool sure;
    };
    const Case cases[] = {
        {"one candidate at the minimum", {{1.0, 10.0, 0.0}}, true},
        {"one candidate below it", {{2.0, 9.9, 0.0}}, false},
        {"exactly twice the runner-up", {{3.0, 20.0, 0.0}, {9.0, 10.0, 0.0}}, true},
        {"just under twice", {{4.0, 19.9, 0.0}, {9.0, 10.0, 0.0}}, false},
        {"no candidate", {}, false},
    };
    testing::Offsets sure;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto clip = make_clip(cases[i].name, 10);
        clips.push_back(clip);
        live.contours[clip->name] = cases[i].candidates;
        if (cases[i].sure) sure.emplace_back(clip->name, 100.0 + cases[i].candidates[0].offset);
    }
    live.know(clips);
    const Result result = sync_stages(live, clips, AT_100);
    ASSERT_GE(live.clock_starts.size(), 1u);
    EXPECT_EQ(live.clock_starts[0], sure);
    // A clip without candidates is still planned and heard: with no rough start it has no spot
    // and ends unmatched, while the one with candidates but below the minimum is heard there.
    EXPECT_EQ(live.calls("contour").size(), 5u);
}

TEST(SyncStages, KnownClocksAreRelativeToTheLeadAndComputedOnesWin) {
    struct Case {
        const char* name;
        testing::Offsets computed;
        double expected;  // where the clock spot is searched, relative to the lead
    };
    const Case cases[] = {
        {"known offset 3.0 from origin 100", {}, 13.0},
        {"computed offset replaces it", {{"cam", 50.0}}, -40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        auto lead = make_clip("lead", 600), p = make_clip("p", 10);
        live.know({lead, p});
        live.on_clock_offsets = [&](const testing::Offsets&) { return c.computed; };
        sync_stages(live, {lead, p},
                    {.base = {"lead"},
                     .rough = Rough{{"lead", 100.0}},
                     .min_confidence = 10.0,
                     .times = Times{{"p", 10.0}},
                     .devices = Devices{{"p", "cam"}},
                     .known_clocks = testing::Offsets{{"cam", 3.0}}});
        const auto tracks = live.calls("track");
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_DOUBLE_EQ(tracks[0].expected, c.expected);
        EXPECT_EQ(tracks[0].search, T);
    }
}

TEST(SyncStages, RecordingTimesAreReadOnlyWhenAbsent) {
    FakeLive live;
    auto lead = make_clip("lead", 600), p = make_clip("p", 10);
    live.know({lead, p});
    live.recorded["p.wav"] = 10.0;
    live.devices["p.wav"] = "cam";
    live.on_clock_offsets = [](const testing::Offsets&) { return testing::Offsets{{"cam", 50.0}}; };
    sync_stages(live, {lead, p}, AT_100);
    EXPECT_TRUE(live.calls("recorded_at").empty());
    EXPECT_TRUE(live.calls("track").empty());  // no clock spot, no contour, no rough: nothing to hear
    ASSERT_EQ(live.clock_times.size(), 2u);
    EXPECT_TRUE(live.clock_times[0].empty());

    FakeLive reading;
    reading.know({lead, p});
    reading.recorded["p.wav"] = 10.0;
    reading.devices["p.wav"] = "cam";
    reading.on_clock_offsets = live.on_clock_offsets;
    sync_stages(reading, {lead, p}, {.base = {"lead"}, .rough = Rough{{"lead", 100.0}}});
    EXPECT_EQ(reading.calls("recorded_at").size(), 2u);
    EXPECT_EQ(reading.calls("device").size(), 2u);
    ASSERT_EQ(reading.calls("track").size(), 1u);
    EXPECT_DOUBLE_EQ(reading.calls("track")[0].expected, -40.0);
}

// z is heard at its rough start; its placement teaches the clock of camX, which x was rejected
// without: x is retried at its clock and placed. y's device was known from the start: no retry.
TEST(SyncStages, RetryByClockForDevicesLearntFromListening) {
    FakeLive live;
    auto lead = make_clip("lead", 600), x = make_clip("x", 10), y = make_clip("y", 10),
         z = make_clip("z", 10);
    live.know({lead, x, y, z});
    live.on_clock_offsets = [](const testing::Offsets& starts) -> testing::Offsets {
        if (starts.empty()) return {{"camY", 0.0}};
        return {{"camX", -2000.0}, {"camY", 0.0}};
    };
    live.on_track = ears({{20.0, Match{20.0, 12.0, 0.0}},         // z at its rough start
                          {-1100.0, Match{-1099.0, 8.0, 0.0}}});  // x at its clock, 1000 − 2000
    const Result result = sync_stages(live, {lead, x, y, z},
                                      {.base = {"lead"},
                                       .rough = Rough{{"lead", 100.0}, {"z", 120.0}},
                                       .min_confidence = 10.0,
                                       .times = Times{{"x", 1000.0}, {"y", 2000.0}, {"z", 3000.0}},
                                       .devices = Devices{{"x", "camX"}, {"y", "camY"}, {"z", "camX"}}});
    ASSERT_EQ(live.clock_starts.size(), 2u);
    EXPECT_EQ(live.clock_starts[1], (testing::Offsets{{"z", 120.0}}));
    const Placement* px = find(result, "x");
    ASSERT_NE(px, nullptr);
    EXPECT_DOUBLE_EQ(px->start, -999.0);
    EXPECT_EQ(px->confidence, 8.0);
    EXPECT_EQ(names(result.unmatched), std::vector<std::string>{"y"});
    EXPECT_EQ(result.placed.front().clip, x);  // sorted by start
}

TEST(SyncStages, EqualStartsKeepTheOrderOfInsertion) {
    FakeLive live;
    auto a = make_clip("a", 30), b = make_clip("b", 60), c = make_clip("c", 10);
    live.know({a, b, c});
    live.on_track = ears({{0.0, Match{0.0, 12.0, 0.0}}});
    const Result result = sync_stages(live, {c, b, a},
                                      {.base = {"a", "b"},
                                       .rough = Rough{{"a", 5.0}, {"b", 5.0}, {"c", 5.0}},
                                       .min_confidence = 10.0,
                                       .times = Times{},
                                       .devices = Devices{}});
    std::vector<std::string> order;
    for (const Placement& p : result.placed) order.push_back(p.clip->name);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
}

// ---- a sound heard at several places --------------------------------------------------------------

// A place of the lead where the clip's sound is: seconds from the lead's start, the confidence of
// its contour candidate (0: not on the contour's list), of an ear search that hears it (0: not
// heard there), and how much of each of the clip's four stretches the lead explains there.
struct Place {
    double offset;
    double contour;
    double ear;
    std::vector<double> heard = WHOLE;

    static inline const std::vector<double> WHOLE = {0.9, 0.9, 0.9, 0.9};
};
// Only the clip's first half (a chorus that the clip runs past, sung again elsewhere).
const std::vector<double> FIRST_HALF = {0.9, 0.9, 0.02, 0.02};
// All but the clip's head: one bar of a song earlier, where the head lies on the slate before it.
const std::vector<double> NO_HEAD = {0.02, 0.9, 0.9, 0.9};
// Only the bed under the clip's own sound: a click track, speech laid one beat off.
const std::vector<double> BED_ONLY = {0.15, 0.2, 0.1, 0.15};
const std::vector<double> NOTHING = {0.02, 0.02, 0.02, 0.02};
// A like section of a song, not the clip's own: each stretch heard a third less.
const std::vector<double> LIKE_SECTION = {0.67, 0.66, 0.63, 0.71};
// Bars of a song that come back with a change: one place hears the clip's head only half, the
// other misses its tail, and both hear about as much of it in all.
const std::vector<double> HEAD_HALF_HEARD = {0.55, 0.97, 0.97, 0.49};
const std::vector<double> NO_TAIL = {0.97, 0.97, 0.97, 0.05};
// A clean clip: its tail past the end of the song where it is laid, or two of its stretches
// missing a line (0.06 and 0.08 of their sound, well over the 0.02 the clip leaves unheard).
const std::vector<double> PAST_THE_SONG = {0.979, 0.978, 0.973, 0.248};
const std::vector<double> A_LINE_MISSING = {0.979, 0.919, 0.894, 0.973};

// An ear that hears the one place within its search window (the first listed), and nothing where
// there is none; a part of the clip ("c@500", its first sample at 100 a second) is heard where it
// lies at a place unless that place lacks the clip's second half.
std::function<std::optional<Match>(const Call&)> hearing(std::vector<Place> places) {
    return [places](const Call& call) -> std::optional<Match> {
        const auto part = call.clip.find('@');
        const double from = part == std::string::npos ? 0.0 : std::stod(call.clip.substr(part + 1)) / 100.0;
        for (const Place& place : places)
            if (place.ear > 0.0 && (place.heard != FIRST_HALF || from == 0.0) &&
                std::abs(place.offset + from - call.expected) <= call.search)
                return Match{place.offset + from, place.ear, 0.0};
        return std::nullopt;
    };
}

// The stretches of the clip as heard on a line: those of the place it runs through.
std::function<std::vector<double>(const Call&)> stretches(std::vector<Place> places) {
    return [places](const Call& call) {
        for (const Place& place : places)
            if (std::abs(place.offset - call.expected) <= 0.5) return place.heard;
        return NOTHING;
    };
}

TEST(HoldsWhole, EveryStretchHeardHereAboutAsWellThere) {
    struct Case {
        const char* name;
        std::vector<double> here, there;
        bool whole;
    };
    const Case cases[] = {
        {"the same", {0.9, 0.9}, {0.9, 0.9}, true},
        {"the same within the stretches' scatter", {0.9, 0.8, 0.85, 0.9}, {0.86, 0.83, 0.8, 0.88}, true},
        {"a layer of its own missing there, a tenth less", {0.96, 0.96, 0.96}, {0.86, 0.86, 0.86}, false},
        {"a layer of its own missing there, 0.86 against 0.79", {0.86, 0.86}, {0.79, 0.79}, false},
        {"a layer missing in every stretch, unevenly",
         {0.95, 0.9, 0.92, 0.96},
         {0.87, 0.84, 0.85, 0.86},
         false},
        {"through more noise", {0.9, 0.8}, {0.75, 0.65}, false},
        {"a noisy clip heard half as well", {0.3, 0.3}, {0.15, 0.15}, false},
        {"one stretch heard less than half as well", {0.3, 0.3}, {0.3, 0.14}, false},
        {"one stretch losing more than a fifth of its sound", {0.95, 0.95}, {0.95, 0.7}, false},
        // The margin follows what the clip leaves unheard at its best: a clean clip hears a layer
        // of its own missing at a place where a noisier one could not tell it.
        {"a clean clip, a vocal layer missing there", {0.967, 0.967, 0.967}, {0.927, 0.927, 0.927}, false},
        {"a clean clip, its lead line missing in two stretches there",
         {0.98, 0.98, 0.98, 0.98},
         {0.98, 0.98, 0.92, 0.9},
         false},
        {"a clean clip, one stretch heard better there than here",
         {0.98, 0.98, 0.98, 0.25},
         {0.98, 0.98, 0.92, 0.97},
         false},
        {"a noisier clip, a loop repeated bit for bit", {0.895, 0.895, 0.895}, {0.889, 0.889, 0.889}, true},
        {"a clean clip, a loop repeated bit for bit",
         {0.979, 0.632, 0.978, 0.981},
         {0.981, 0.631, 0.979, 0.98},
         true},
        {"a stretch not heard here is not weighed", {0.9, 0.05}, {0.9, 0.0}, true},
        {"nothing heard here", {0.05, 0.05}, {0.9, 0.9}, false},
        {"stretches missing there", {0.9, 0.9}, {0.9}, false},
        {"no stretches", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timeline::holds_whole(c.here, c.there), c.whole);
    }
}

// The lead at 100 holds the clip's sound at 10, 70 and 130 s (110, 170, 230 on the timeline), or
// part of it; the rough position decides among the places that hold the whole clip, and only among
// them, unless another lies within its search.
TEST(SyncStages, WhereTheSoundRepeatsTheRoughPositionDecides) {
    struct Case {
        const char* name;
        std::vector<Place> places;  // best contour first
        std::optional<double> rough;
        double seconds;                                // of the clip: from 60 s its minutes are measured
        std::optional<double> placed;                  // timeline start of the clip's time zero
        std::optional<double> aligned = std::nullopt;  // where a search of the whole lead puts it
        // How far the timeline lays another clip off its place, one its contour places surely.
        std::optional<double> other_laid_off = std::nullopt;
    };
    const std::vector<Place> equal = {{10.0, 40.0, 30.0}, {70.0, 40.0, 30.0}, {130.0, 40.0, 30.0}};
    // The place heard best comes first; the quieter ones still match well.
    const std::vector<Place> unequal = {{10.0, 40.0, 60.0}, {70.0, 30.0, 35.0}, {130.0, 22.0, 12.0}};
    const std::vector<Place> one_far_better = {{10.0, 40.0, 30.0}, {70.0, 20.0, 30.0}, {130.0, 12.0, 30.0}};
    // A runner-up on the contour that the ear does not hear is no second place.
    const std::vector<Place> one_heard = {
        {10.0, 40.0, 30.0}, {70.0, 39.0, 0.0, NOTHING}, {130.0, 38.0, 4.0, NOTHING}};
    // Only the clip's first half is heard at the second place, as where a chorus is sung again.
    const std::vector<Place> one_whole = {{10.0, 40.0, 30.0}, {70.0, 35.0, 25.0, FIRST_HALF}};
    const std::vector<Place> partial_first = {{70.0, 40.0, 30.0, FIRST_HALF}, {10.0, 35.0, 25.0}};
    // Held more often than the contour keeps places: its one candidate is unsure, the other
    // places are off its list.
    const std::vector<Place> unlisted = {{10.0, 0.5, 30.0}, {70.0, 0.0, 30.0}, {130.0, 0.0, 30.0}};
    const std::vector<Place> sure_unlisted = {{10.0, 40.0, 30.0}, {70.0, 0.0, 30.0}};
    // A song whose bars repeat every 8 s: one bar earlier, the clip's head lies on the slate.
    const std::vector<Place> bar_early = {{10.0, 40.0, 30.0}, {2.0, 33.0, 28.0, NO_HEAD}};
    // A bed repeating every 4 s, faster than the rough position's search is wide.
    const std::vector<Place> loop = {
        {10.0, 40.0, 30.0}, {14.0, 40.0, 30.0}, {6.0, 40.0, 30.0}, {18.0, 40.0, 30.0}, {2.0, 40.0, 30.0}};
    // Speech over a click track: one beat off, only the clicks are heard.
    const std::vector<Place> speech_first = {{10.0, 40.0, 30.0}, {12.0, 38.0, 28.0, BED_ONLY}};
    const std::vector<Place> clicks_first = {{12.0, 40.0, 30.0, BED_ONLY}, {10.0, 38.0, 28.0}};
    // A section of the song that comes back 60 s later heard best by an unsure contour, the clip's
    // own place a runner-up far behind it.
    const std::vector<Place> like_section_first = {{70.0, 5.0, 30.0, LIKE_SECTION}, {10.0, 1.8, 30.0}};
    const std::vector<Place> parts_apart = {{10.0, 40.0, 30.0, HEAD_HALF_HEARD}, {18.0, 38.0, 28.0, NO_TAIL}};
    // A clean clip of another take's song, dropped where this take plays the same bars: its tail
    // runs past the song's end; a bar earlier the whole clip lies inside the song, but two of its
    // stretches miss a line its own take sings there. Each place lacks a part the other holds.
    const std::vector<Place> tail_past_the_song = {{10.0, 40.0, 30.0, PAST_THE_SONG},
                                                   {2.0, 39.0, 29.0, A_LINE_MISSING}};
    // Two bars later a vocal layer of the clip's own is missing: 0.04 of a clip heard at 0.967.
    const std::vector<Place> layer_missing_later = {{10.0, 40.0, 30.0, {0.967, 0.967, 0.967, 0.967}},
                                                    {34.0, 38.0, 29.0, {0.927, 0.927, 0.927, 0.927}}};
    // A bar later the loop again, within what a clip heard at 0.895 leaves unheard.
    const std::vector<Place> noisy_loop = {{10.0, 40.0, 30.0, {0.895, 0.895, 0.895, 0.895}},
                                           {26.0, 39.0, 29.0, {0.889, 0.889, 0.889, 0.889}}};
    // A live set: near the rough position a stretch only like the clip's, its own place 20 s
    // further, beyond the rough position's search and off an unsure contour's list.
    const std::vector<Place> own_beyond = {
        {11.0, 0.0, 12.0, LIKE_SECTION}, {31.0, 0.0, 95.0}, {300.0, 0.1, 0.0, NOTHING}};
    const std::vector<Place> own_beyond_weak_contour = {{11.0, 8.0, 11.0, LIKE_SECTION}, {31.0, 0.0, 95.0}};
    // Loops of a set: the clip's own stretch again 9 s later, off a weak contour's list; a like
    // stretch heard faintly, another near the rough position, the clip's own place 10 s from it.
    const std::vector<Place> weak_loop = {{10.0, 5.0, 60.0}, {19.0, 0.0, 60.0}};
    const std::vector<Place> like_pair = {
        {60.0, 0.2, 11.0, LIKE_SECTION}, {10.0, 0.0, 50.0, LIKE_SECTION}, {20.5, 0.0, 95.0}};
    // The loop the clip lies in comes back 20 s later, or a stretch like it does.
    const std::vector<Place> loop_beyond = {{10.0, 0.1, 60.0}, {30.0, 0.0, 60.0}};
    const std::vector<Place> like_beyond = {{10.0, 0.1, 60.0}, {30.0, 0.0, 20.0, LIKE_SECTION}};
    // A set's like stretches: a contour at the minimum lists three alike, the clip's own place 30 s
    // from the best of them off its list, 10 s from the rough position.
    const std::vector<Place> crowded = {{10.0, 11.3, 47.5, LIKE_SECTION},
                                        {25.0, 10.5, 3.0, NOTHING},
                                        {30.0, 10.5, 6.0, NOTHING},
                                        {40.0, 0.0, 95.0}};
    // A set's like stretches under a contour that hears nothing well: its best place heard only as
    // the bed. The ear finds a like stretch near the rough position, the clip's own place 15 s
    // beyond it; or the contour's faintest place is a like stretch 60 s from the rough position, the
    // clip's own place 8 s beyond the rough position's search.
    const std::vector<Place> lost_contour_like_near = {
        {140.0, 0.3, 31.0, BED_ONLY}, {11.0, 0.0, 17.0, LIKE_SECTION}, {26.0, 0.0, 95.0}};
    const std::vector<Place> lost_contour_like_far = {
        {120.0, 0.3, 18.0, BED_ONLY}, {124.0, 0.01, 38.0, LIKE_SECTION}, {70.0, 0.0, 95.0}};
    // A song whose bars come back 8 s apart, further than the rough position's search: a rough
    // position near one of them points at it, one between them at neither.
    const std::vector<Place> bars_apart = {{10.0, 3.3, 30.0}, {18.0, 2.5, 30.0}, {50.0, 1.0, 0.0, NOTHING}};
    // A bed played again and again every 8 s: a turn before and a turn after the one the rough
    // position lies near, each within the search's width of it.
    const std::vector<Place> turns_apart = {
        {10.0, 3.3, 30.0}, {18.0, 3.0, 30.0}, {26.0, 2.5, 30.0}, {50.0, 1.0, 0.0, NOTHING}};
    // A loop-built song under a crowded contour: its best places hear the bed, a like stretch 11 s
    // from the rough position holds more, and the clip's own place lies 19 s from it, off the list.
    // The clip's own place 1 s from the rough position, an exact copy of its sound 11 s from it,
    // both off the contour's list: the position points at the nearer.
    const std::vector<Place> copy_within_reach = {
        {97.6, 0.0, 95.0}, {109.6, 0.0, 95.0}, {54.8, 0.5, 50.0, LIKE_SECTION}};
    // A looped stretch of a set played three times, 9.45 s apart, all off a contour that hears
    // nothing of the clip.
    const std::vector<Place> looped_thrice = {
        {60.0, 0.0, 95.0}, {69.45, 0.0, 95.0}, {78.9, 0.0, 95.0}, {300.0, 0.5, 0.0, NOTHING}};
    // A looped stretch played three times about 9 s apart, off a contour that hears only the bed: the
    // ear's wide search around a rough position far from them hears the middle copy first.
    const std::vector<Place> looped_thrice_far = {
        {47.3, 0.0, 95.0}, {38.4, 0.0, 95.0}, {56.3, 0.0, 95.0}, {140.0, 0.3, 31.0, BED_ONLY}};
    const std::vector<Place> own_far_from_rough = {{300.0, 0.0, 92.7},
                                                   {230.0, 11.0, 31.5, BED_ONLY},
                                                   {232.0, 10.9, 28.0, BED_ONLY},
                                                   {292.0, 10.6, 14.4, LIKE_SECTION}};
    const Case cases[] = {
        {"a crowded contour at the minimum, its own place off the list", crowded, 150.0, 10.0, 140.0, 40.0},
        {"a lost contour, the ear's like stretch near the rough, its own place beyond",
         lost_contour_like_near, 110.6, 10.0, std::nullopt},
        {"a lost contour, its faintest place a like stretch far from the rough, its own place off it",
         lost_contour_like_far, 162.0, 10.0, 170.0, 70.0},
        {"a crowded contour, a like stretch near the rough, its own place 19 s from the rough",
         own_far_from_rough, 380.8, 10.0, 400.0},
        {"its own place near the rough, a copy within its reach", copy_within_reach, 208.4, 10.0, 209.6},
        // Where the timeline lays its clips a few seconds off at most, a rough position near one copy
        // of a loop points at it; where it lays them tens of seconds off, at none.
        {"a loop thrice, clips laid near, rough 1.55 s from its middle copy", looped_thrice, 171.0, 10.0,
         169.45, std::nullopt, 2.5},
        {"a loop thrice, clips laid near, rough 3 s from its middle copy, 6.45 s from the last",
         looped_thrice, 172.45, 10.0, std::nullopt, std::nullopt, 2.5},
        {"a loop thrice, clips laid near, rough 1.5 s from its first copy", looped_thrice, 161.5, 10.0, 160.0,
         std::nullopt, 2.5},
        {"a loop thrice, clips laid near, rough between two copies", looped_thrice, 164.7, 10.0, std::nullopt,
         std::nullopt, 2.5},
        {"a loop thrice, clips laid far, rough 1.55 s from its middle copy", looped_thrice, 171.0, 10.0,
         std::nullopt, std::nullopt, 30.0},
        {"a loop thrice, no other clip, rough 1.55 s from its middle copy", looped_thrice, 171.0, 10.0,
         std::nullopt},
        // Copies of the loop that the ear finds after the contour's place lie at either side of the
        // one its wide search heard: the rough position chooses none it does not lie near.
        {"a loop thrice, rough 17.7 s before its first copy", looped_thrice_far, 120.7, 10.0, std::nullopt},
        {"a loop thrice, rough 0.3 s from its middle copy", looped_thrice_far, 147.0, 10.0, 147.3},
        {"a bed faster than the search, clips laid near, rough at one repeat", loop, 110.0, 10.0,
         std::nullopt, std::nullopt, 2.5},
        {"a bed every 8 s, clips laid near, rough 0.3 s from its middle turn", turns_apart, 118.3, 10.0,
         118.0, std::nullopt, 2.5},
        {"a bed every 8 s, clips laid far, rough 0.3 s from its middle turn", turns_apart, 118.3, 10.0,
         std::nullopt, std::nullopt, 30.0},
        {"a bed every 8 s, clips laid near, rough 1.9 s from its middle turn", turns_apart, 116.1, 10.0,
         std::nullopt, std::nullopt, 2.5},
        {"bars 8 s apart, rough 1.9 s from the first", bars_apart, 111.9, 10.0, 110.0},
        {"bars 8 s apart, rough 1.9 s from the second", bars_apart, 116.1, 10.0, 118.0},
        {"bars 8 s apart, rough between them", bars_apart, 114.0, 10.0, std::nullopt},
        {"a bed every 8 s, rough 1.9 s from its middle turn", turns_apart, 116.1, 10.0, std::nullopt},
        {"a like stretch near the rough, its own place beyond the search", own_beyond, 110.0, 10.0,
         std::nullopt},
        {"a like stretch on a weak contour, its own place beyond", own_beyond_weak_contour, std::nullopt,
         10.0, std::nullopt},
        {"a like stretch on a weak contour near the rough, its own place beyond", own_beyond_weak_contour,
         110.0, 10.0, std::nullopt},
        {"a weak contour on a loop, its copy beyond the search, rough near neither", weak_loop, 131.0, 10.0,
         std::nullopt},
        {"two like stretches, rough near one, the clip's own place beyond it", like_pair, 111.0, 10.0,
         std::nullopt},
        {"the loop again beyond the search, rough near the clip", loop_beyond, 111.0, 10.0, 110.0},
        {"a like stretch beyond the search, rough near the clip", like_beyond, 111.0, 10.0, 110.0},
        {"equal, rough near the second", equal, 172.5, 10.0, 170.0},
        {"equal, rough near the third", equal, 228.0, 10.0, 230.0},
        {"equal, rough near none", equal, 150.0, 10.0, std::nullopt},
        {"equal, no rough position", equal, std::nullopt, 10.0, std::nullopt},
        {"unequal, rough near the weakest", unequal, 233.0, 10.0, 230.0},
        {"unequal, rough near the best", unequal, 111.0, 10.0, 110.0},
        {"unequal, rough near none", unequal, 200.0, 10.0, std::nullopt},
        {"equal, measured in minutes, rough near the second", equal, 168.0, 90.0, 170.0},
        {"equal, measured in minutes, rough near none", equal, 140.0, 90.0, std::nullopt},
        {"one far better, rough near another", one_far_better, 171.0, 10.0, 110.0},
        {"one far better, no rough position", one_far_better, std::nullopt, 10.0, 110.0},
        {"one far better, measured in minutes, rough near another", one_far_better, 229.0, 90.0, 110.0},
        {"the contour's runners-up unheard, rough near one", one_heard, 170.0, 10.0, 110.0},
        {"half the clip heard at another place, rough near it", one_whole, 170.0, 10.0, 110.0},
        {"half the clip heard at the best place, rough near the whole", partial_first, 112.0, 10.0, 110.0},
        // The one place that holds all of the clip stands, wherever the timeline put it.
        {"half the clip heard at the best place, rough near none", partial_first, 140.0, 10.0, 110.0},
        {"more places than the contour lists, rough near one off it", unlisted, 168.5, 10.0, 170.0},
        {"a sure contour, rough near a place off its list", sure_unlisted, 171.0, 10.0, 110.0},
        {"a bar early without its head, rough near it", bar_early, 104.0, 10.0, 110.0},
        {"a bar early without its head, rough 11 s early", bar_early, 99.0, 10.0, 110.0},
        {"a bar early without its head, measured in minutes, rough near it", bar_early, 104.0, 90.0, 110.0},
        {"a bed faster than the search, rough at one repeat", loop, 110.0, 10.0, std::nullopt},
        {"a bed faster than the search, rough between repeats", loop, 112.0, 10.0, std::nullopt},
        {"speech over clicks, heard best where it is", speech_first, 112.5, 10.0, 110.0},
        {"speech over clicks, the clicks heard best a beat off, rough there", clicks_first, 112.0, 10.0,
         110.0},
        {"speech over clicks, the clicks heard best, no rough position", clicks_first, std::nullopt, 10.0,
         110.0},
        {"a like section heard best by the contour, rough 22 s early", like_section_first, 88.0, 10.0, 110.0},
        {"a like section heard best by the contour, rough near it", like_section_first, 171.0, 10.0, 110.0},
        {"each of two places missing a part the other hears, rough near the second", parts_apart, 118.5, 10.0,
         std::nullopt},
        {"each of two places missing a part the other hears, no rough position", parts_apart, std::nullopt,
         10.0, std::nullopt},
        {"a bar earlier heard more but missing a line, rough near the later", tail_past_the_song, 111.0, 10.0,
         std::nullopt},
        {"a clean clip, a layer missing two bars later, rough near there", layer_missing_later, 138.0, 10.0,
         110.0},
        {"a noisier clip, the loop a bar later, rough near there", noisy_loop, 131.0, 10.0, 126.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLive live;
        auto lead = make_clip("lead", 600), clip = make_clip("c", c.seconds);
        live.know({lead, clip});
        for (const Place& place : c.places)
            if (place.contour > 0.0) live.contours["c"].push_back(Match{place.offset, place.contour, 0.0});
        live.on_track = hearing(c.places);
        live.on_heard = stretches(c.places);
        std::vector<ClipRef> clips = {lead, clip};
        Request request = AT_100;
        if (c.other_laid_off) {
            // Heard at 400 s into the lead alone, wherever it is listened for.
            auto other = make_clip("other", 10);
            live.know({other});
            clips.push_back(other);
            live.contours["other"] = {Match{400.0, 40.0, 0.0}};
            live.on_track = [heard = hearing(c.places)](const Call& call) -> std::optional<Match> {
                if (call.clip.starts_with("other")) return Match{400.0, 40.0, 0.0};
                return heard(call);
            };
            request.rough["other"] = 500.0 + *c.other_laid_off;
        }
        if (c.aligned) live.aligned[{"lead", "c"}] = Match{*c.aligned, 5.0, 0.0};
        // A long clip's minutes agree, two parts on whatever line they are measured along; a short
        // clip runs steady on its line.
        live.on_minutes = [long_clip = c.seconds >= 60.0](const Call& call) -> std::optional<Segments> {
            if (!long_clip) return std::nullopt;
            return Segments{{Segment{0.0, 45.0, call.expected, 0.0}, Segment{45.0, 90.0, call.expected, 0.0}},
                            8,
                            8,
                            false};
        };
        if (c.rough) request.rough["c"] = *c.rough;
        const Result result = sync_stages(live, clips, request);
        const Placement* placed = find(result, "c");
        if (!c.placed) {
            EXPECT_EQ(placed, nullptr) << "laid at " << placed->start;
            EXPECT_EQ(names(result.unmatched), std::vector<std::string>{"c"});
            continue;
        }
        if (!placed) {
            ADD_FAILURE() << "unmatched";
            continue;
        }
        const double first = placed->segments ? placed->segments->front().offset : placed->first_sample();
        EXPECT_DOUBLE_EQ(first, *c.placed);
        EXPECT_EQ(placed->segments.has_value(), c.seconds >= 60.0);
    }
}

// A day of a 600-s lead laid at 100 and four other clips (s0 to s3, 10 s each) whose contour
// lists each at its own place, 200 + 60 i on the lead, with a score of `contour`, laid `sure_off`
// seconds off it; and clip c, laid at `c_rough`, which the lead holds at `copies`.
struct AmongLaidClips {
    FakeLive live;
    std::vector<ClipRef> clips{make_clip("lead", 600), make_clip("c", 10)};
    Request request = AT_100;
    std::map<std::string, double> sure_at;  // lead offsets of s0 to s3

    // Clip c laid with its first sample at `at` on the timeline, or unplaced.
    static void expect_c_at(const Result& result, std::optional<double> at) {
        const Placement* placed = find(result, "c");
        if (!at) {
            EXPECT_EQ(placed, nullptr) << "laid at " << placed->first_sample();
            return;
        }
        ASSERT_NE(placed, nullptr);
        EXPECT_DOUBLE_EQ(placed->first_sample(), *at);
    }

    AmongLaidClips(const std::vector<double>& sure_off, double contour, double c_rough,
                   const std::vector<Place>& copies) {
        request.rough["c"] = c_rough;
        for (std::size_t i = 0; i < sure_off.size(); ++i) {
            const std::string name = "s" + std::to_string(i);
            const double at = 200.0 + 60.0 * static_cast<double>(i);
            clips.push_back(make_clip(name, 10));
            live.contours[name] = {Match{at, contour, 0.0}};
            sure_at[name] = at;
            request.rough[name] = 100.0 + at + sure_off[i];
        }
        live.know(clips);
        for (const Place& place : copies)
            if (place.contour > 0.0) live.contours["c"].push_back(Match{place.offset, place.contour, 0.0});
        live.on_track = [c = hearing(copies), at = sure_at](const Call& call) -> std::optional<Match> {
            if (const auto it = at.find(call.clip); it != at.end())
                return std::abs(it->second - call.expected) <= call.search
                           ? std::optional{Match{it->second, 40.0, 0.0}}
                           : std::nullopt;
            return c(call);
        };
        live.on_heard = [c = stretches(copies), at = sure_at](const Call& call) {
            if (const auto it = at.find(call.clip); it != at.end())
                return std::abs(it->second - call.expected) <= 0.5 ? Place::WHOLE : NOTHING;
            return c(call);
        };
    }
};

// A rough position points no nearer than the timeline lays its clips: the lead at 100 holds the
// clip's sound at 10 s and again, bar for bar, 32 s later, neither on its contour's list; its rough
// position lies 3 s from the later copy. Four clips the contour places surely show how far off the
// timeline lays them: within a few seconds, and the position chooses the copy; tens of seconds,
// and the clip's own place may as well be the other one, so it stays unmatched. One clip laid far
// off among close ones does not take the choice away. Where the contour places none of them surely
// (it scores them under the minimum, and the ear finds them on its list), the clips placed by
// listening show it all the same.
TEST(SyncStages, ARoughPositionChoosesAmongRepeatsOnlyAsNearAsTheTimelineLaysItsClips) {
    struct Case {
        const char* name;
        std::vector<double> sure_off;  // seconds from each other clip's place to its rough position
        std::optional<double> placed;
        double contour = 40.0;  // the other clips' contour scores
    };
    const Case cases[] = {
        {"clips laid close", {1.5, -2.0, 1.0, 2.5}, 142.0},
        {"clips laid close but one", {1.5, -2.0, 1.0, 35.0}, 142.0},
        {"clips laid tens of seconds off", {25.0, -30.0, 35.0, -20.0}, std::nullopt},
        {"clips the contour is unsure of laid close", {1.5, -2.0, 1.0, 2.5}, 142.0, 5.0},
        {"clips the contour is unsure of laid tens of seconds off",
         {25.0, -30.0, 35.0, -20.0},
         std::nullopt,
         5.0},
    };
    const std::vector<Place> copies = {{250.0, 0.3, 0.0, NOTHING}, {10.0, 0.0, 30.0}, {42.0, 0.0, 30.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AmongLaidClips day(k.sure_off, k.contour, 139.0, copies);
        const Result result = sync_stages(day.live, day.clips, day.request);
        for (const auto& [name, at] : day.sure_at) {
            const Placement* sure = find(result, name);
            ASSERT_NE(sure, nullptr) << name;
            EXPECT_DOUBLE_EQ(sure->first_sample(), 100.0 + at);
        }
        AmongLaidClips::expect_c_at(result, k.placed);
    }
}

// A clip whose contour lists its own place (150 on the lead) and a copy of its sound 120 s before,
// both under the minimum, laid 20 s off its own. Until the clips placed surely show how far off the
// timeline lays them, its rough position's search (a few seconds) holds neither copy; once they
// show tens of seconds, the one copy within that reach is its own, the other lying beyond twice
// the reach. Laid close, the timeline points at neither; a copy within the reach on either side
// leaves the choice to nothing.
TEST(SyncStages, AClipHeardTwiceIsPlacedOnTheCopyWithinTheReachOnceTheTimelineShowsIt) {
    struct Case {
        const char* name;
        std::vector<double> sure_off;  // seconds from each other clip's place to its rough position
        double other;                  // where the lead holds the clip again
        std::optional<double> placed;
    };
    const Case cases[] = {
        {"clips laid tens of seconds off, the copy 120 s before", {25.0, -30.0, 35.0, -20.0}, 30.0, 250.0},
        {"clips laid tens of seconds off, the copy 120 s after", {25.0, -30.0, 35.0, -20.0}, 270.0, 250.0},
        {"clips laid tens of seconds off, the copy 30 s on", {25.0, -30.0, 35.0, -20.0}, 180.0, std::nullopt},
        {"clips laid close", {1.5, -2.0, 1.0, 2.5}, 30.0, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AmongLaidClips day(k.sure_off, 40.0, 270.0, {{150.0, 1.5, 30.0}, {k.other, 1.2, 30.0}});
        const Result result = sync_stages(day.live, day.clips, day.request);
        EXPECT_EQ(result.placed.size(), k.placed ? 6u : 5u);
        AmongLaidClips::expect_c_at(result, k.placed);
    }
}

// A clip whose contour lists only a stray weak place, laid 20 s off its own (150 on the lead),
// among clips placed surely that show how far the timeline lays them off theirs. Listened for
// within that reach of its rough position, it is placed where its sound is, unless its sound comes
// again within twice that reach.
TEST(SyncStages, AClipLaidBeyondTheSearchIsListenedForAsFarOffAsTheTimelineLaysItsClips) {
    struct Case {
        const char* name;
        std::vector<double> sure_off;  // seconds from each other clip's place to its rough position
        std::vector<Place> copies;     // where the lead holds the clip
        std::optional<double> placed;
        std::optional<double> whole = {};  // where a whole-length alignment of the clip puts it
        double margin = 0.0;               // how far beyond its search the ear still hears
    };
    const Place own{150.0, 0.0, 30.0};
    const Place stray{480.0, 2.0, 0.0, NOTHING};
    const Case cases[] = {
        {"clips laid tens of seconds off", {25.0, -30.0, 35.0, -20.0}, {own, stray}, 250.0},
        {"clips laid tens of seconds off, its sound again 25 s on",
         {25.0, -30.0, 35.0, -20.0},
         {own, stray, {175.0, 0.0, 30.0}},
         std::nullopt},
        {"clips laid close", {1.5, -2.0, 1.0, 2.5}, {own, stray}, std::nullopt},
        // Only a like stretch within that reach; the clip's own lies 90 s from its rough position,
        // where a whole-length alignment hears it.
        {"clips laid tens of seconds off, a like stretch within the reach",
         {25.0, -30.0, 35.0, -20.0},
         {{160.0, 0.0, 20.0, LIKE_SECTION}, stray, {80.0, 0.0, 30.0}},
         180.0,
         80.0},
        // Its only copy 41 s from its rough position, where the ear, searching the 40 s the
        // timeline lays clips off, still hears through the sound it keeps around its stretch.
        {"clips laid tens of seconds off, its only copy just beyond the reach",
         {25.0, -30.0, 35.0, -20.0},
         {{129.0, 0.0, 30.0}, stray},
         std::nullopt,
         {},
         1.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AmongLaidClips day(k.sure_off, 40.0, 270.0, k.copies);
        if (k.whole) day.live.aligned[{"lead", "c"}] = Match{*k.whole, 30.0, 0.0};
        day.live.on_track = [ear = day.live.on_track, margin = k.margin](const Call& call) {
            Call wider = call;
            wider.search += margin;
            return ear(wider);
        };
        const Result result = sync_stages(day.live, day.clips, day.request);
        EXPECT_EQ(result.placed.size(), k.placed ? 6u : 5u);
        AmongLaidClips::expect_c_at(result, k.placed);
    }
}

// A clip of a loop, heard by its sound alone only on the copy of it one turn later (153.85 on the
// lead); its own place (144.8) lies within the reach of its rough position (139.7), beside a like
// stretch (135.8) that holds part of its sound and that the ear prefers in every stretch of the lead
// holding both. The clip's own place must be heard beside the like stretch, and the clip, heard
// whole at two places with nothing but a position tens of seconds off to choose, left unmatched.
TEST(SyncStages, AClipHeardOnALaterTurnOfALoopIsNotPlacedThereWhenALikeStretchHidesItsOwn) {
    struct Case {
        const char* name;
        std::vector<Place> copies;  // the ear hears the first within its search
        std::optional<double> placed;
    };
    const Place like{135.8, 0.0, 43.0, LIKE_SECTION};
    const Place later{153.85, 2.4, 190.0};
    const Case cases[] = {
        {"its own place beside the like stretch", {like, later, {144.8, 0.0, 143.0}}, std::nullopt},
        {"nothing beside the like stretch", {like, later}, 253.85},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AmongLaidClips day({9.0, -10.0, 8.0, -9.0}, 40.0, 239.7, k.copies);
        day.live.aligned[{"lead", "c"}] = Match{153.85, 30.0, 0.0};
        const Result result = sync_stages(day.live, day.clips, day.request);
        EXPECT_EQ(result.placed.size(), k.placed ? 6u : 5u);
        AmongLaidClips::expect_c_at(result, k.placed);
    }
}

// No clip's contour is sure, so the timeline's reach is unknown while the clips are heard: a and c
// are placed by their rough positions, c on a like stretch 4 s from it (its own place lies 36 s
// off, where its clock points). Once a's place teaches camX's clock, the clips placed by it lie
// 30 s off theirs: the timeline lays clips that far off, and c, heard again, stands where its
// clock points.
TEST(SyncStages, ClipsPlacedByTheirClockShowHowFarOffTheTimelineLaysTheRest) {
    FakeLive live;
    std::vector<ClipRef> clips{make_clip("lead", 600)};
    Request request = AT_100;
    // Lead offsets of each clip's own place; c's like stretch lies at 410.
    const std::map<std::string, double> own{
        {"a", 20.0}, {"b1", 100.0}, {"b2", 200.0}, {"b3", 300.0}, {"c", 450.0}};
    const std::map<std::string, double> rough{
        {"a", 120.0}, {"b1", 170.0}, {"b2", 330.0}, {"b3", 370.0}, {"c", 514.0}};
    for (const auto& [name, at] : own) {
        clips.push_back(make_clip(name, 10));
        request.rough[name] = rough.at(name);
        (*request.times)[name] = at + 1000.0;  // camX's clock: 900 s ahead of the timeline
        (*request.devices)[name] = "camX";
    }
    live.know(clips);
    live.on_clock_offsets = [](const testing::Offsets& starts) -> testing::Offsets {
        if (starts.empty()) return {};
        return {{"camX", -900.0}};
    };
    constexpr double LIKE = 410.0;
    live.on_track = [own](const Call& call) -> std::optional<Match> {
        if (call.clip == "c" && std::abs(LIKE - call.expected) <= call.search) return Match{LIKE, 34.8, 0.0};
        const double at = own.at(call.clip);
        if (std::abs(at - call.expected) <= call.search) return Match{at, 120.0, 0.0};
        return std::nullopt;
    };
    live.on_heard = [own](const Call& call) {
        if (std::abs(own.at(call.clip) - call.expected) <= 0.5) return Place::WHOLE;
        return call.clip == "c" && std::abs(LIKE - call.expected) <= 0.5 ? LIKE_SECTION : NOTHING;
    };
    const Result result = sync_stages(live, clips, request);
    for (const auto& [name, at] : own) {
        SCOPED_TRACE(name);
        const Placement* placed = find(result, name);
        ASSERT_NE(placed, nullptr);
        EXPECT_DOUBLE_EQ(placed->first_sample(), 100.0 + at);
    }
}

// ---- worker pools ---------------------------------------------------------------------------------

// Twelve clips, each with its own contour candidate; even ones are heard there, odd ones not.
struct Crowd {
    FakeLive live;
    std::vector<ClipRef> clips;
    Crowd() {
        clips.push_back(make_clip("lead", 600));
        for (int i = 0; i < 12; ++i) {
            auto clip = make_clip("c" + std::to_string(i), 10);
            clips.push_back(clip);
            live.contours[clip->name] = {Match{double(i), i % 2 == 0 ? 30.0 : 5.0, 0.0}};
        }
        live.know(clips);
        live.max_sleep_ms = 4;
        live.on_track = [](const Call& call) -> std::optional<Match> {
            const int i = std::stoi(call.clip.substr(1));
            if (i % 2 == 0) return Match{call.expected, 12.0, 0.0};
            return std::nullopt;
        };
    }
    Result run() { return sync_stages(live, clips, AT_100); }
};

TEST(SyncStagesPools, ResultsFollowTheClipsWhateverOrderWorkersFinishIn) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Crowd crowd;
        const Result result = crowd.run();
        EXPECT_EQ(names(result.unmatched), (std::vector<std::string>{"c1", "c3", "c5", "c7", "c9", "c11"}));
        ASSERT_EQ(result.placed.size(), 7u);
        for (const Placement& p : result.placed) {
            if (p.clip->name == "lead") continue;
            EXPECT_DOUBLE_EQ(p.start, 100.0 + std::stoi(p.clip->name.substr(1))) << p.clip->name;
        }
        EXPECT_TRUE(crowd.live.focus_cleared());
    }
}

TEST(SyncStagesPools, AWorkerFailureReachesTheCallerAfterThePoolDrained) {
    struct Case {
        const char* name;
        bool in_listening;
    };
    for (const Case& c : {Case{"contour", false}, Case{"listening", true}}) {
        SCOPED_TRACE(c.name);
        Crowd crowd;
        std::atomic<bool> returned{false};
        std::atomic<int> late{0};
        crowd.live.observer = [&](const std::string&) {
            if (returned) ++late;
        };
        if (c.in_listening) {
            auto hear = crowd.live.on_track;
            crowd.live.on_track = [hear](const Call& call) -> std::optional<Match> {
                if (call.clip == "c4") throw std::runtime_error("search failed for c4");
                return hear(call);
            };
        } else {
            crowd.live.fail_for = "c4";
        }
        try {
            crowd.run();
            ADD_FAILURE() << "expected a failure";
        } catch (const std::runtime_error& error) {
            returned = true;
            EXPECT_STREQ(error.what(), "search failed for c4");
        }
        // Every clip of the failing stage was searched before the failure came out.
        EXPECT_EQ(crowd.live.calls(c.in_listening ? "track" : "contour").size(), 12u);
        EXPECT_TRUE(crowd.live.focus_cleared());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(late.load(), 0);
    }
}

TEST(SyncStagesPools, NothingCallsBackAfterARunReturns) {
    Crowd crowd;
    std::atomic<bool> returned{false};
    std::atomic<int> late{0}, calls{0};
    crowd.live.observer = [&](const std::string&) {
        ++calls;
        if (returned) ++late;
    };
    crowd.run();
    returned = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace brindle::stages
