/*
 * Checks how the peaks of many files are mixed into one row of values for drawing. For each output
 * value the mixers look up which blocks cover that moment, read one peak per block from the table
 * by file name, and keep the loudest. mixLevels takes one peak rate for all files, while mixBands
 * mixes three bands and uses the rate stored with each file. The inputs are ramps or short lists,
 * so the expected numbers can be worked out by hand.
 */
#include "BrindleKit/Levels.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "timeline_fixtures.hpp"

namespace {

using namespace kitfixtures;

// Id and names are all the same text, because these tests depend on the blocks alone. Audibility
// is given by file name, not by lane id.
Lane laneWith(const char* id, std::vector<Block> blocks) {
    return Lane{QString::fromUtf8(id), QString::fromUtf8(id), QString::fromUtf8(id), {}, true,
                std::move(blocks)};
}

// Peak value k is k + 1, so each output names the peak it read.
std::vector<float> ramp(int count, float scale = 1.0f) {
    std::vector<float> values;
    for (int k = 0; k < count; ++k) values.push_back(scale * static_cast<float>(k + 1));
    return values;
}

TEST(Levels, MixLevelsReadsOnePeakPerValue) {
    struct Case {
        const char* name;
        Block block;
        double from;
        double to;
        std::vector<float> levels;
    };
    // One value a second out, ten peaks a second in: value i reads peak 10 × (source + i − start).
    const Case cases[] = {
        {"block inside the window", {"a", 2, 2, 0.5, BlockStatus::normal}, 0, 6, {0, 0, 6, 16, 0, 0}},
        {"block begins before from", {"a", -2, 5, 0, BlockStatus::normal}, 0, 4, {21, 31, 41, 0}},
        {"block ends after to", {"a", 1, 100, 0, BlockStatus::normal}, 0, 3, {0, 1, 11}},
        {"starts between two values", {"a", 1.5, 2, 0, BlockStatus::normal}, 0, 4, {0, 0, 6, 16}},
        {"beyond the end of the peaks", {"a", 0, 10, 3.5, BlockStatus::normal}, 0, 4, {36, 46, 0, 0}},
        {"status does not matter", {"a", 0, 2, 0, BlockStatus::offline}, 0, 2, {1, 11}},
        {"to before from", {"a", 0, 2, 0, BlockStatus::normal}, 5, 1, {}},
        {"to at from", {"a", 0, 2, 0, BlockStatus::normal}, 1, 1, {}},
    };
    // Fifty peaks at ten a second cover five seconds, so a read at source 5.5 is past the end and
    // gives 0.
    const PeaksTable peaks = {{"a", ramp(50)}};
    for (const Case& c : cases) {
        const std::vector<Lane> lanes = {laneWith("r", {c.block})};
        EXPECT_EQ(mixLevels(lanes, {"a"}, peaks, c.from, c.to, 1.0, 10.0), c.levels) << c.name;
    }
}

TEST(Levels, MixLevelsTakesTheLoudestAudibleFile) {
    const std::vector<Lane> lanes = {
        laneWith("r", {{"quiet", 0, 4, 0, BlockStatus::normal}}),
        laneWith("c", {{"loud", 1, 2, 0, BlockStatus::normal}, {"muted", 0, 4, 0, BlockStatus::normal}}),
        laneWith("x", {{"nopeaks", 0, 4, 0, BlockStatus::normal}, {"empty", 0, 4, 0, BlockStatus::normal}}),
    };
    const PeaksTable peaks = {
        {"quiet", {1, 1, 1, 1}}, {"loud", {5, 0.5}}, {"muted", {9, 9, 9, 9}}, {"empty", {}}};
    const QSet<QString> audible = {"quiet", "loud", "nopeaks", "empty"};
    // At value 1 the peak 5 of "loud" beats the 1 of "quiet"; at value 2 its 0.5 loses. The 9s of
    // "muted" don't show because it isn't in the audible set, and files with no peaks add nothing.
    EXPECT_EQ(mixLevels(lanes, audible, peaks, 0, 4, 1, 1), (std::vector<float>{1, 5, 1, 1}));
    // With nothing audible the row keeps its length and holds zeros.
    EXPECT_EQ(mixLevels(lanes, {}, peaks, 0, 4, 1, 1), (std::vector<float>(4, 0.0f)));
    // Half a second per output value: n = round(4 × 2.4) = 10 values, 0.4166… s apart.
    EXPECT_EQ(mixLevels(lanes, audible, peaks, 0, 4, 2.4, 1).size(), 10u);
}

TEST(Levels, MixLevelsIsDefinedForEveryInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The second block starts at NaN and the third reads from minus infinity. Both must add
    // nothing, so the plain mix below still gives the peaks of the first block alone.
    const std::vector<Lane> lanes = {laneWith("r", {{"a", 0, 4, 0, BlockStatus::normal},
                                                    {"a", nan, 4, 0, BlockStatus::normal},
                                                    {"a", 0, inf, -inf, BlockStatus::normal}})};
    const PeaksTable peaks = {{"a", {1, 2, 3, 4}}};
    EXPECT_TRUE(mixLevels(lanes, {"a"}, peaks, 0, nan, 1, 1).empty());
    EXPECT_TRUE(mixLevels(lanes, {"a"}, peaks, 0, 4, nan, 1).empty());
    EXPECT_TRUE(mixLevels(lanes, {"a"}, peaks, 0, 4, -1, 1).empty());
    // A bad window or output rate leaves no values to produce, but a bad peak rate only makes them
    // unreadable: the length stays 4, all zeros.
    EXPECT_EQ(mixLevels(lanes, {"a"}, peaks, 0, 4, 1, nan), (std::vector<float>(4, 0.0f)));
    EXPECT_EQ(mixLevels(lanes, {"a"}, peaks, 0, 4, 1, 1), (std::vector<float>{1, 2, 3, 4}));
    // The count is capped. Turning a number near 1e300 into an integer would be undefined, and no
    // memory could hold so many values.
    EXPECT_EQ(mixLevels(lanes, {"a"}, peaks, 0, 1e300, 1, 1).size(), MAX_MIX_VALUES);
}

TEST(Levels, MixBandsReadsEachFileAtItsOwnRate) {
    const std::vector<Lane> lanes = {laneWith("r", {{"ten", 0, 3, 0, BlockStatus::normal},
                                                    {"two", 0, 3, 0, BlockStatus::normal},
                                                    {"norate", 0, 3, 0, BlockStatus::normal}})};
    // The scales make a different file win in different bands, so each band has to take its own
    // maximum. "norate" has the largest peaks of all, but at a rate of 0 no peak can be placed in
    // time, and it must stay out.
    const BandsTable bands = {
        {"ten", Bands{ramp(30), ramp(30, 0.01f), ramp(30, 0.25f), 10}},
        {"two", Bands{ramp(6, 0.5f), ramp(6, 100.0f), ramp(6, 0.0001f), 2}},
        {"norate", Bands{ramp(6, 1000.0f), ramp(6, 1000.0f), ramp(6, 1000.0f), 0}},
    };
    const Bands mixed = mixBands(lanes, {"ten", "two", "norate"}, bands, 0, 3, 1);
    EXPECT_EQ(mixed.low, (std::vector<float>{1, 11, 21}));      // "ten" is louder in low
    // At 2 a second, value i reads peak 2i, which holds 100 × (2i + 1): 100, 300, 500.
    EXPECT_EQ(mixed.mid, (std::vector<float>{100, 300, 500}));  // "two" read at 2 a second
    EXPECT_EQ(mixed.high, (std::vector<float>{0.25f, 2.75f, 5.25f}));
    EXPECT_EQ(mixed.rate, MIXED_BANDS_RATE);

    // A file missing from the table gives three silent bands of full length, not empty ones.
    const Bands none = mixBands(lanes, {"ten"}, {}, 0, 3, 1);
    EXPECT_EQ(none, (Bands{std::vector<float>(3, 0.0f), std::vector<float>(3, 0.0f),
                           std::vector<float>(3, 0.0f), 10}));
}

}  // namespace
