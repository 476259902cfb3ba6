#include "brindle/windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "synth/shoot.hpp"

namespace brindle::windows {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double TOL = 1e-9;

void expect_windows(const std::vector<Window>& got, const std::vector<Window>& want,
                    const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].clip_s, want[i].clip_s, TOL) << name << " window " << i;
        EXPECT_NEAR(got[i].length_s, want[i].length_s, TOL) << name << " window " << i;
        EXPECT_NEAR(got[i].reference_s, want[i].reference_s, TOL) << name << " window " << i;
    }
}

TEST(Measurements, OnePieceAtTenFromTwoAgainstReferenceZeroOne) {
    // rt = t + (10 - 2 - 1) = t + 7.
    struct Case {
        const char* name;
        double length;
        std::vector<Window> want;
    };
    const auto at = [](std::vector<double> ts) {
        std::vector<Window> w;
        for (double t : ts) w.push_back({t, 8.0, t + 7});
        return w;
    };
    const Case cases[] = {
        {"too short for a window", 0.6, {}},
        {"short piece: one window from its start", 5, {{2.0, 4.8, 9.0}}},
        {"long piece: one window 0.1 s in", 30, at({2.1})},
        {"exactly STEP_S long: no end window", 60, at({2.1})},
        {"just over STEP_S: end window", 61, at({2.1, 54.9})},
        {"two steps and the end", 125, at({2.1, 62.1, 118.9})},
        {"end window stays last though it starts earlier", 68.15, at({2.1, 62.1, 62.05})},
        {"five minutes", 300, at({2.1, 62.1, 122.1, 182.1, 242.1, 293.9})},
        {"first length with an 8 s window", 8.2 + 1e-9, at({2.1})},
    };
    for (const auto& c : cases)
        expect_windows(measurements(SoundPieces{{10, 2, c.length}}, 1), c.want, c.name);
}

TEST(Measurements, PlansPiecesInOrderOfTimelinePosition) {
    // Given out of order: the plan follows pos, then src.
    const std::vector<SoundPiece> pieces{{100, 50, 5}, {20, 0, 3}, {20, -1, 3}};
    expect_windows(measurements(pieces, 0), {{-1.0, 2.8, 20.0}, {0.0, 2.8, 20.0}, {50.0, 4.8, 100.0}},
                   "three pieces");
}

TEST(Measurements, NoPiecesNoWindows) {
    EXPECT_THAT(measurements(SoundPieces{}, 3.0), IsEmpty());
}

TEST(SoundPieces, KeepsSoundTrackPiecesOnceEach) {
    struct TimelinePiece {
        std::string track, kind;
        double start, length, source;
    };
    const std::vector<TimelinePiece> pieces{
        {"V1", "video", 10, 5, 2},  // the picture of the same clip
        {"A1", "audio", 10, 5, 2},
        {"A2", "audio", 10, 5, 2},  // its second channel, laid alongside
        {"A1", "audio", 30, 4, 9},
    };
    const SoundPieces sound = sound_pieces(pieces);
    EXPECT_THAT(sound, ElementsAre(SoundPiece{10, 2, 5}, SoundPiece{30, 9, 4}));
    // The second channel adds no windows.
    EXPECT_EQ(measurements(sound, 0).size(), 2u);
}

TEST(SoundPieces, MapKeepsNamesInOrderAndLeavesOutPictureOnlyMedia) {
    struct TimelinePiece {
        std::string kind;
        double start, length, source;
    };
    const std::vector<std::pair<std::string, std::vector<TimelinePiece>>> named{
        {"zoom", {{"audio", 0, 100, 0}}},
        {"still", {{"video", 5, 3, 0}}},
        {"cam", {{"video", 10, 5, 2}, {"audio", 10, 5, 2}}},
    };
    const auto map = sound_piece_map(named);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].first, "zoom");
    EXPECT_EQ(map[1].first, "cam");
    EXPECT_THAT(map[1].second, ElementsAre(SoundPiece{10, 2, 5}));
}

TEST(Merge, Table) {
    struct Case {
        const char* name;
        std::vector<Range> in;
        double gap;
        std::vector<Range> want;
    };
    const Case cases[] = {
        {"nothing", {}, 1.0, {}},
        {"clip, drop, join and keep apart",
         {{5, 2}, {-1, 3}, {7.5, 1}, {20, 1}, {9.6, 0.2}, {-3, 2}},
         1.0,
         {{0, 2}, {5, 3.5}, {9.6, 0.2}, {20, 1}}},
        {"gap of exactly 1 s joins", {{0, 2}, {3, 1}}, 1.0, {{0, 4}}},
        {"gap of 1.5 s keeps apart", {{0, 2}, {3.5, 1}}, 1.0, {{0, 2}, {3.5, 1}}},
        {"range inside another disappears", {{0, 10}, {2, 1}}, 1.0, {{0, 10}}},
        {"equal starts", {{4, 1}, {4, 3}, {4, 2}}, 1.0, {{4, 3}}},
        {"no gap allowed: apart", {{0, 2}, {3, 1}}, 0.0, {{0, 2}, {3, 1}}},
        {"no gap allowed: touching joins", {{0, 2}, {2, 1}}, 0.0, {{0, 3}}},
        {"empty, negative and ending at zero dropped", {{1, 0}, {2, -1}, {-1, 1}}, 1.0, {}},
        {"starting at zero unchanged", {{0, 1.5}}, 1.0, {{0, 1.5}}},
        {"a later joiner extends the chain", {{0, 1}, {1.5, 1}, {3, 1}}, 1.0, {{0, 4}}},
    };
    for (const auto& c : cases) {
        const auto got = merge(c.in, c.gap);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.want[i].first, TOL) << c.name;
            EXPECT_NEAR(got[i].second, c.want[i].second, TOL) << c.name;
        }
    }
}

TEST(Merge, DefaultGapIsOneSecond) {
    const std::vector<Range> in{{3, 1}, {0, 2}};
    EXPECT_THAT(merge(in), ElementsAre(Range{0, 4}));
}

// Where the search at RATE finds a window's sound when it answers `offset` from the window's
// timeline place (rt - MARGIN_S, truncated to a sample).
double found_at(double reference_s, double offset) {
    return static_cast<double>(static_cast<std::int64_t>((reference_s - MARGIN_S) * RATE)) / RATE + offset;
}

// The answer of the look over the reach that puts a window's sound at `place` (reference time),
// clearly: its offset is counted from the reach's first sample.
align::PhatResult reach_answer(double reference_s, double place, double confidence = 9) {
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>((reference_s - REACH_S) * RATE));
    return {place - static_cast<double>(first) / RATE, confidence};
}

// A scripted offset search that records what it was given: the looks over the reach (at
// REACH_RATE) and the measurements (at RATE) apart, each answered from its own list in turn.
struct FakeSearch {
    struct Call {
        const float* reference;
        std::size_t reference_size;
        const float* clip;
        std::size_t clip_size;
        int rate;
        double max_offset;
    };
    explicit FakeSearch(std::vector<align::PhatResult> answers = {},
                        std::vector<align::PhatResult> reach = {})
        : answers(std::move(answers)), reach_answers(std::move(reach)) {}

    // The looks over the reach find each window's sound clearly where its measurement will: the
    // windows of `plan`, each measured, in turn.
    static FakeSearch lined_up(const std::vector<Window>& plan, std::vector<align::PhatResult> answers) {
        std::vector<align::PhatResult> reach;
        for (std::size_t i = 0; i < plan.size() && i < answers.size(); ++i)
            reach.push_back(
                reach_answer(plan[i].reference_s, found_at(plan[i].reference_s, answers[i].offset)));
        return FakeSearch(std::move(answers), std::move(reach));
    }

    std::vector<align::PhatResult> answers, reach_answers;
    std::vector<Call> calls, reach_calls;

    GccPhat fn() {
        return [this](align::Sound reference, align::Sound clip, int rate, double max_offset) {
            auto& made = rate == REACH_RATE ? reach_calls : calls;
            made.push_back({reference.data(), reference.size(), clip.data(), clip.size(), rate, max_offset});
            return (rate == REACH_RATE ? reach_answers : answers).at(made.size() - 1);
        };
    }
};

TEST(Residuals, ResidualFromTheFoundOffset) {
    struct Case {
        const char* name;
        double offset;
        double confidence;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"found 20 ms late", 0.52, 9, {20.0}},
        {"in place", 0.5, 9, {0.0}},
        {"found 50 ms early", 0.45, 9, {-50.0}},
        {"confidence exactly at the threshold is not clear", 0.52, 6.0, {}},
        {"just above the threshold", 0.5, 6.0001, {0.0}},
    };
    const std::vector<float> R(20 * RATE), A(10 * RATE);
    const std::vector<Window> plan{{1.0, 8.0, 10.0}};
    for (const auto& c : cases) {
        auto search = FakeSearch::lined_up(plan, {{c.offset, c.confidence}});
        const auto got = residuals(R, A, plan, search.fn());
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        if (!got.empty()) {
            EXPECT_NEAR(got[0], c.want[0], 1e-9) << c.name;
        }

        // The reference window is 9.5 s to 18.5 s of R; the clip window 1 s to 9 s of A.
        ASSERT_EQ(search.calls.size(), 1u) << c.name;
        const auto& call = search.calls[0];
        EXPECT_EQ(call.reference, R.data() + 152000) << c.name;
        EXPECT_EQ(call.reference_size, 144000u) << c.name;
        EXPECT_EQ(call.clip, A.data() + 16000) << c.name;
        EXPECT_EQ(call.clip_size, 128000u) << c.name;
        EXPECT_EQ(call.rate, 16000) << c.name;
        EXPECT_EQ(call.max_offset, 1.0) << c.name;
    }
}

TEST(Residuals, TheLookOverTheReachDecidesWhereTheWindowIsMeasured) {
    // One 8-s window that the timeline puts at 12 s of a 40-s reference: the look over the reach
    // takes 2 s to 30 s of it.
    const std::vector<float> R(40 * RATE), A(20 * RATE);
    const std::vector<Window> plan{{1.0, 8.0, 12.0}};
    struct Case {
        const char* name;
        align::PhatResult reach;  // the look over the reach
        double offset;            // the measurement's answer, from its reference window's start
        std::vector<double> want;
        double measured_from_s;  // where the measurement's reference window starts; < 0: none
    };
    const Case cases[] = {
        {"found at its place: measured there", reach_answer(12.0, 12.02), 0.52, {20.0}, 11.5},
        {"another place lines up as well: no clear match", reach_answer(12.0, 12.0, 6.0), 0.5, {}, -1},
        {"found a bar early: measured there", reach_answer(12.0, 9.6), 0.5, {-2400.0}, 9.1},
        {"found seconds late: measured there", reach_answer(12.0, 20.0), 0.495, {7995.0}, 19.5},
        {"the measurement finds another place: no clear match", reach_answer(12.0, 12.0), 0.55, {}, 11.5},
    };
    for (const auto& c : cases) {
        FakeSearch search({{c.offset, 9}}, {c.reach});
        const auto got = residuals(R, A, plan, search.fn());
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        if (!got.empty()) {
            EXPECT_NEAR(got[0], c.want[0], 1e-6) << c.name;
        }
        ASSERT_EQ(search.reach_calls.size(), 1u) << c.name;
        const auto& reach = search.reach_calls[0];
        EXPECT_EQ(reach.rate, REACH_RATE) << c.name;
        EXPECT_EQ(reach.reference_size, 28u * REACH_RATE) << c.name;
        EXPECT_EQ(reach.clip_size, 8u * REACH_RATE) << c.name;
        EXPECT_NEAR(reach.max_offset, 20.0, 1e-9) << c.name;
        ASSERT_EQ(search.calls.size(), c.measured_from_s < 0 ? 0u : 1u) << c.name;
        if (c.measured_from_s >= 0) {
            EXPECT_EQ(search.calls[0].reference,
                      R.data() + static_cast<std::ptrdiff_t>(c.measured_from_s * RATE))
                << c.name;
            EXPECT_EQ(search.calls[0].reference_size, 144000u) << c.name;
            EXPECT_EQ(search.calls[0].max_offset, 1.0) << c.name;
        }
    }
}

TEST(Residuals, TheReachEndsWhereTheReferenceDoes) {
    // A window 3 s into a 15-s reference: the reach runs from its start to its end.
    const std::vector<float> R(15 * RATE), A(10 * RATE);
    const std::vector<Window> plan{{0.0, 8.0, 3.0}};
    FakeSearch search({{0.5, 9}}, {reach_answer(3.0, 3.0)});
    ASSERT_EQ(residuals(R, A, plan, search.fn()).size(), 1u);
    ASSERT_EQ(search.reach_calls.size(), 1u);
    EXPECT_EQ(search.reach_calls[0].reference_size, 15u * REACH_RATE);
    EXPECT_NEAR(search.reach_calls[0].max_offset, 7.0, 1e-9);
}

TEST(Residuals, AWindowABarOffOverARepeatingBedIsNeverInSync) {
    // A click track of 2.4-s bars under the whole scene, speech over it in the first 28 s only:
    // the recorder and a camera hear it through their own microphones, in step.
    constexpr double SECONDS = 60, BAR = 2.4;
    shoot::SceneOptions speech;
    speech.speech = 1.0;
    auto scene = shoot::scene(SECONDS, RATE, 3, speech);
    std::fill(scene.begin() + 28 * RATE, scene.end(), 0.0f);
    shoot::mix_under(scene, shoot::bed(shoot::Bed::click_100, SECONDS, RATE, 4), 0, -3);
    shoot::Mic recorder, camera;
    recorder.seed = 5;
    camera.seed = 6;
    camera.echo = 0.4;
    const auto R = shoot::hear(scene, RATE, SECONDS, {}, recorder);
    const auto A = shoot::hear(scene, RATE, SECONDS, {}, camera);
    struct Case {
        const char* name;
        Window window;
        std::vector<double> want;  // ms, or none: no clear match
    };
    const Case cases[] = {
        {"speech over the bed, in place", {12, 8, 12}, {0.0}},
        {"speech over the bed, a bar late", {12, 8, 12 + BAR}, {-BAR * 1000}},
        {"speech over the bed, a bar early", {12, 8, 12 - BAR}, {BAR * 1000}},
        {"the bed alone, in place", {40, 8, 40}, {}},
        {"the bed alone, a bar late", {40, 8, 40 + BAR}, {}},
    };
    for (const auto& c : cases) {
        const std::vector<Window> plan{c.window};
        const auto got = residuals(R, A, plan);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        if (!got.empty()) {
            EXPECT_NEAR(got[0], c.want[0], 1.0) << c.name;
        }
    }
}

TEST(Residuals, WindowsOutsideTheReferenceAreSkipped) {
    const std::size_t size = 20 * RATE;
    const std::vector<float> R(size), A(10 * RATE);
    // Reference window of a 1 s window: (reference_s - 0.5) .. (reference_s + 1.5); 2 s = 32000 samples.
    const double last_rt = (static_cast<double>(size) - 32000) / RATE + 0.5;  // s + n == size
    struct Case {
        const char* name;
        double reference_s;
        bool measured;
        std::size_t first_sample;
    };
    const Case cases[] = {
        {"starts before the reference", 0.3, false, 0},
        {"a fraction of a sample before: truncated to 0", 0.5 - 0.5 / RATE, true, 0},
        {"ends exactly at the reference's end", last_rt, true, size - 32000},
        {"one sample past the end", last_rt + 1.5 / RATE, false, 0},
    };
    for (const auto& c : cases) {
        const std::vector<Window> plan{{0.0, 1.0, c.reference_s}};
        auto search = FakeSearch::lined_up(plan, {{0.5, 9}});
        const auto got = residuals(R, A, plan, search.fn());
        EXPECT_EQ(got.size(), c.measured ? 1u : 0u) << c.name;
        ASSERT_EQ(search.calls.size(), c.measured ? 1u : 0u) << c.name << ": no search for a skipped window";
        EXPECT_EQ(search.reach_calls.size(), c.measured ? 1u : 0u) << c.name;
        if (c.measured) {
            EXPECT_EQ(search.calls[0].reference, R.data() + c.first_sample) << c.name;
        }
    }
}

TEST(Residuals, ResidualUsesTheTruncatedStartOfTheReferenceWindow) {
    // rt - MARGIN_S = 9.50003 s lies between samples: the window starts at sample 152000 (9.5 s),
    // so a search that finds the clip 0.5 s in puts it 0.03 ms before the timeline's place.
    const std::vector<float> R(20 * RATE), A(10 * RATE);
    const std::vector<Window> plan{{0.0, 8.0, 10.00003}};
    auto search = FakeSearch::lined_up(plan, {{0.5, 9}});
    const auto got = residuals(R, A, plan, search.fn());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], -0.03, 1e-6);
}

TEST(Residuals, ShortClipSoundGivesAShorterWindow) {
    const std::vector<float> R(20 * RATE), A(5 * RATE);
    // The first window reaches 4 s past the clip's sound; the second starts after it.
    const std::vector<Window> plan{{1.0, 8.0, 10.0}, {6.0, 2.0, 12.0}};
    auto search = FakeSearch::lined_up(plan, {{0.5, 9}, {0.5, 9}});
    EXPECT_EQ(residuals(R, A, plan, search.fn()).size(), 2u);
    ASSERT_EQ(search.calls.size(), 2u);
    EXPECT_EQ(search.calls[0].clip_size, 4u * RATE);
    EXPECT_EQ(search.calls[1].clip_size, 0u);
    ASSERT_EQ(search.reach_calls.size(), 2u);
    EXPECT_EQ(search.reach_calls[0].clip_size, 4u * REACH_RATE);
    EXPECT_EQ(search.reach_calls[1].clip_size, 0u);
}

TEST(Residuals, PlanOrderKeptAndDroppedWindowsLeaveNoGap) {
    const std::vector<float> R(100 * RATE), A(100 * RATE);
    const std::vector<Window> plan{{0, 8, 10}, {20, 8, 30}, {40, 8, 50}};
    auto search = FakeSearch::lined_up(plan, {{0.51, 9}, {0.5, 2}, {0.49, 9}});
    const auto got = residuals(R, A, plan, search.fn());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0], 10.0, 1e-9);
    EXPECT_NEAR(got[1], -10.0, 1e-9);
}

TEST(Residuals, MeasuresTheWindowPlanOfThePieces) {
    // One piece at timeline 12 s from 2 s of its file, reference zero at timeline 1 s: the plan
    // is one window at clip time 2.1 s, reference time 11.1 s.
    const std::vector<float> R(30 * RATE), A(40 * RATE);
    auto search = FakeSearch::lined_up({{2.1, 8.0, 11.1}}, {{0.5, 9}});
    const auto got = residuals(R, A, 1.0, SoundPieces{{12, 2, 20}}, search.fn());
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(search.calls.size(), 1u);
    EXPECT_EQ(search.calls[0].reference, R.data() + static_cast<std::ptrdiff_t>((11.1 - 0.5) * RATE));
    EXPECT_EQ(search.calls[0].clip, A.data() + static_cast<std::ptrdiff_t>(2.1 * RATE));
    EXPECT_NEAR(got[0], ((static_cast<std::int64_t>((11.1 - 0.5) * RATE) / double(RATE)) + 0.5 - 11.1) * 1000,
                1e-9);
}

// The stretches of a file's sound that a windowed read kept, each filled with `value(k)` at
// sample k of the axis.
audio::Stretches stretches(const std::vector<std::pair<double, double>>& read, float (*value)(std::int64_t)) {
    audio::Stretches sound;
    sound.rate = RATE;
    for (const auto& [from, to] : read) {
        audio::Stretches::Part part{static_cast<std::int64_t>(from * RATE), {}};
        for (std::int64_t k = part.first; k < static_cast<std::int64_t>(to * RATE); ++k)
            part.samples.push_back(value(k));
        sound.length = part.first + static_cast<std::int64_t>(part.samples.size());
        sound.parts.push_back(std::move(part));
    }
    return sound;
}

TEST(Residuals, StretchesMeasureAsTheSoundLaidOutWithSilenceBetween) {
    // Reference read over 8-20 s and 22-30 s, clip over 0-10 s and 12-25 s. Laid out on one
    // array with silence between the stretches, they must give the same windows, searches and
    // residuals.
    const auto R = stretches({{8, 20}, {22, 30}}, [](std::int64_t k) { return static_cast<float>(k); });
    const auto A = stretches({{0, 10}, {12, 25}}, [](std::int64_t k) { return -static_cast<float>(k) - 1; });
    const std::vector<Window> plan{
        {1.0, 8.0, 10.0},   // inside the first reference stretch
        {9.0, 2.0, 19.0},   // the reference window spans the unread 20-22 s; the clip's 10-12 s
        {24.0, 3.0, 26.0},  // the clip window reaches past the clip's last stretch
        {1.0, 2.0, 29.0},   // ends past the last stretch read: skipped, though the file goes on
        {1.0, 2.0, 0.3},    // starts before the reference
        {-0.5, 1.0, 9.0},   // starts before the clip's time zero
    };
    // The windows searched, in turn: the k-th is found 0.5 + k ms into its reference window, and
    // the look over the reach finds it there too.
    const double searched_rt[] = {10.0, 19.0, 26.0, 9.0};
    struct Recorded {
        std::vector<std::vector<float>> reaches, references, clips;
    };
    const auto search = [&](Recorded& into) -> GccPhat {
        return [&into, &searched_rt](align::Sound reference, align::Sound clip, int rate, double) {
            const auto offset = [](std::size_t k) { return 0.5 + 0.001 * static_cast<double>(k); };
            if (rate == REACH_RATE) {
                into.reaches.emplace_back(reference.begin(), reference.end());
                const double rt = searched_rt[into.reaches.size() - 1];
                return reach_answer(rt, found_at(rt, offset(into.reaches.size())));
            }
            into.references.emplace_back(reference.begin(), reference.end());
            into.clips.emplace_back(clip.begin(), clip.end());
            return align::PhatResult{offset(into.clips.size()), 9};
        };
    };
    Recorded from_stretches, from_arrays;
    const auto got = residuals(R, A, plan, search(from_stretches));
    const std::vector<float> laid_r = R.slice(0, R.length), laid_a = A.slice(0, A.length);
    const auto want = residuals(laid_r, laid_a, plan, search(from_arrays));

    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(from_stretches.reaches, from_arrays.reaches);
    EXPECT_EQ(from_stretches.references, from_arrays.references);
    EXPECT_EQ(from_stretches.clips, from_arrays.clips);
    ASSERT_EQ(from_stretches.clips.size(), 4u);
    // Silence where nothing was read, the clip window cut at the end of what was read.
    EXPECT_EQ(from_stretches.references[1][static_cast<std::size_t>(2.0 * RATE)], 0.0f);
    EXPECT_EQ(from_stretches.clips[1][static_cast<std::size_t>(1.5 * RATE)], 0.0f);
    EXPECT_EQ(from_stretches.clips[2].size(), static_cast<std::size_t>(1 * RATE));
    EXPECT_EQ(from_stretches.clips[3].size(), static_cast<std::size_t>(0.5 * RATE));
    EXPECT_EQ(from_stretches.clips[3].front(), -1.0f);
}

TEST(Residuals, EmptyPlanNoSearch) {
    const std::vector<float> R(RATE), A(RATE);
    FakeSearch search;
    EXPECT_THAT(residuals(R, A, std::vector<Window>{}, search.fn()), IsEmpty());
    EXPECT_THAT(search.calls, IsEmpty());
}

}  // namespace
}  // namespace brindle::windows
