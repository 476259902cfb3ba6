// The playback scope's tile cache: its keys and ranges, when it starts over, its cap, and renders
// that come back too late.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <functional>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/PlaybackScope.hpp"
#include "Corvane/PlaybackTiles.hpp"
#include "Corvane/WorkPool.hpp"

namespace corvane {
namespace {

using brindlekit::Block;
using brindlekit::Lane;

// Every render finished and its result handed back.
void settle() {
    // The pool is waited for first, because a result handed over by a worker can be picked up only
    // by an event loop run after it was posted. The second pass takes what was posted while the
    // first was being handled.
    workPool()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The id also serves as label and short name, so the state label below can be checked against the
// ids "CAM A" and "WAV".
Lane lane(const QString& id, std::vector<Block> blocks, bool recorder = false) {
    Lane l;
    l.id = id;
    l.label = l.shortName = id;
    l.isRecorder = recorder;
    l.blocks = std::move(blocks);
    return l;
}

// Two lanes, both audible, whose 600 peaks at 10 a second cover the 60 seconds of each block. The
// tests change one member at a time and ask again.
struct Mix {
    std::vector<Lane> rows{lane("CAM A", {{"a.mov", 0, 60}}), lane("WAV", {{"s.wav", 3, 60}}, true)};
    QSet<QString> audible{"a.mov", "s.wav"};
    brindlekit::PeaksTable peaks;
    brindlekit::BandsTable bands;
    Mix() {
        for (const QString& f : {QStringLiteral("a.mov"), QStringLiteral("s.wav")}) {
            std::vector<float> v(600);
            // The sine keeps the values between 0 and 0.6 and makes them vary.
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<float>(0.3 + 0.3 * std::sin(i * 0.1));
            peaks.insert(f, v);
            bands.insert(f, brindlekit::Bands{v, v, v, 10});
        }
    }
    // The key is built from the audible files, the lanes and the peaks, then the look's name. The
    // bands are passed for drawing but are not part of the key, so a change to them alone leaves a
    // cached tile standing.
    QImage ask(PlaybackTiles& tiles, std::int64_t t, PlaybackLook look, TileSize size = {40, 120}) const {
        return tiles.image(t, size, look, PlaybackTiles::key(audible, rows, peaks) + u'#' + rawValue(look),
                           rows, audible, peaks, bands);
    }
};

TEST(PlaybackTiles, ContentKeyNamesTheAudibleBlocksInOrder) {
    const std::vector<Lane> rows{lane("B", {{"b.wav", 12.5, 3}, {"c.wav", 1, 2}}),
                                 lane("A", {{"a.mov", 3, 9}})};
    brindlekit::PeaksTable peaks{{"a.mov", std::vector<float>(7, 0.f)}};
    EXPECT_EQ(PlaybackTiles::key({"a.mov", "b.wav"}, rows, peaks), "a.mov@3.0+7|b.wav@12.5+0");
    EXPECT_EQ(PlaybackTiles::key({}, rows, peaks), "");
    // The scale goes into the key as a whole number, cut rather than rounded: 37.9 becomes 37.
    EXPECT_EQ(PlaybackTiles::fullKey("k#mosaic", {37.9, 300}), "k#mosaic#37x300");
}

TEST(PlaybackTiles, DynamicRangeIsTheTenthAndNinetyEighthPercentile) {
    // One block of n seconds: the mix at 2 values a second reads peaks 0, 5, 10, …
    auto range = [](int sounding) {
        // 200 peaks over 20 seconds are 10 a second, so reading 2 a second lands on each fifth
        // one; the values between them stay 0 and are not read.
        std::vector<float> peaks(200, 0.f);
        for (int i = 0; i < sounding; ++i) peaks[static_cast<std::size_t>(5 * i)] = 0.01f * (i + 1);
        const std::vector<Lane> rows{lane("A", {{"a", 0, 20}})};
        return PlaybackTiles::dynamicRange(rows, {"a"}, {{"a", peaks}}, 10);
    };
    // Ten sounding values are too few to measure and give the range 0 to 1. With eleven, the
    // silent slots are left out, the tenth percentile falls on the second value, 0.02, and the
    // ninety-eighth on the last, 0.11.
    EXPECT_EQ(range(10), (LevelRange{0, 1}));
    EXPECT_EQ(range(11), (LevelRange{0.01f * 2, 0.01f * 11}));
}

// Recorders keep the order they have among themselves; cameras are turned round, so A, B, C come
// out as C, B, A.
TEST(PlaybackTiles, DepthOrderPutsRecordersFirstThenCamerasReversed) {
    const auto order = PlaybackTiles::depthOrder(
        {lane("A", {}), lane("B", {}), lane("R1", {}, true), lane("C", {}), lane("R2", {}, true)});
    QStringList ids;
    for (const Lane& l : order) ids << l.id;
    EXPECT_EQ(ids, (QStringList{"R1", "R2", "C", "B", "A"}));
}

TEST(PlaybackTiles, ResamplingAndNormalising) {
    const std::vector<float> flat(20, 0.4f);
    // Column 13 falls at (0.325 + 0.2) × 10 − 0.5 = 4.75, between two slots of equal value, so
    // blending them must change nothing.
    EXPECT_FLOAT_EQ(PlaybackTiles::resampled(flat, 10, 13, 40), 0.4f);
    // Column c at pos r(c/pps + 0.2) − 0.5 lands on slot 2 exactly when c/pps = 0.05.
    std::vector<float> ramp(20);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    EXPECT_FLOAT_EQ(PlaybackTiles::resampled(ramp, 10, 2, 40), 2.0f);
    EXPECT_FLOAT_EQ(PlaybackTiles::normalised(0.5f, {0.2f, 0.8f}), 0.5f);
    // The range is only 0.01 wide and is widened to 0.05, so the result is 0.01 / 0.05 = 0.2
    // instead of 1.
    EXPECT_NEAR(PlaybackTiles::normalised(0.21f, {0.2f, 0.21f}), 0.2f, 1e-5);  // range at least 0.05
    EXPECT_EQ(PlaybackTiles::normalised(2, {0, 1}), 1.f);
}

TEST(PlaybackTiles, ATileIsRenderedOnceThenServedFromTheCache) {
    const Mix mix;
    PlaybackTiles tiles;
    EXPECT_TRUE(mix.ask(tiles, 1, PlaybackLook::mosaic).isNull());
    // A null image means "not yet", and isMaking tells that a render is under way.
    EXPECT_TRUE(tiles.isMaking(1));
    EXPECT_TRUE(mix.ask(tiles, 1, PlaybackLook::mosaic).isNull());  // still in the making
    settle();
    // The version counts stored images: two asks for the same tile led to one render.
    EXPECT_EQ(tiles.version(), 1);
    const QImage image = mix.ask(tiles, 1, PlaybackLook::mosaic);
    ASSERT_FALSE(image.isNull());
    // A tile spans ten seconds, so 40 pixels a second make it 400 wide.
    EXPECT_EQ(image.size(), QSize(400, 120));
    EXPECT_FALSE(tiles.isMaking(1));

    // The mountain renders its margins and keeps the tile's own columns.
    EXPECT_TRUE(mix.ask(tiles, 1, PlaybackLook::mountain).isNull());
    settle();
    EXPECT_EQ(mix.ask(tiles, 1, PlaybackLook::mountain).size(), QSize(400, 120));
}

TEST(PlaybackTiles, TheCacheStartsOverWhenTheMixChanges) {
    struct Case {
        const char* name;
        std::function<void(Mix&, PlaybackLook&, TileSize&)> change;
        // Whether the tile made before the change is still served after it.
        bool kept;
    };
    const Case cases[] = {
        {"mute", [](Mix& m, PlaybackLook&, TileSize&) { m.audible.remove("s.wav"); }, false},
        {"nudge", [](Mix& m, PlaybackLook&, TileSize&) { m.rows[1].blocks[0].start += 0.04; }, false},
        {"more peaks", [](Mix& m, PlaybackLook&, TileSize&) { m.peaks["a.mov"].push_back(0.5f); }, false},
        {"look", [](Mix&, PlaybackLook& l, TileSize&) { l = PlaybackLook::mountain; }, false},
        {"height", [](Mix&, PlaybackLook&, TileSize& s) { s.height = 121; }, false},
        {"same whole pps", [](Mix&, PlaybackLook&, TileSize& s) { s.pixelsPerSecond = 40.7; }, true},
        {"a block's length", [](Mix& m, PlaybackLook&, TileSize&) { m.rows[1].blocks[0].length = 30; }, true},
        {"bands", [](Mix& m, PlaybackLook&, TileSize&) { m.bands.remove("a.mov"); }, true},
    };
    for (const Case& c : cases) {
        // A fresh mix and cache for each case, so that one change cannot carry over into the next.
        Mix mix;
        PlaybackTiles tiles;
        PlaybackLook look = PlaybackLook::mosaic;
        TileSize size{40, 120};
        mix.ask(tiles, 0, look, size);
        settle();
        // Without this, a tile that was not rendered at all would look like one the change had
        // thrown away.
        ASSERT_TRUE(tiles.isCached(0)) << c.name;
        c.change(mix, look, size);
        const bool served = !mix.ask(tiles, 0, look, size).isNull();
        EXPECT_EQ(served, c.kept) << c.name;
    }
}

TEST(PlaybackTiles, HoldsAtMost33ImagesThenStartsAgain) {
    const Mix mix;
    PlaybackTiles tiles;
    // Four pixels a second keep the images at 40 by 40, cheap enough to render 34 of them.
    for (int t = 0; t < 33; ++t) mix.ask(tiles, t, PlaybackLook::mosaic, {4, 40});
    settle();
    EXPECT_EQ(tiles.cachedCount(), 33);
    mix.ask(tiles, 33, PlaybackLook::mosaic, {4, 40});
    settle();
    EXPECT_EQ(tiles.cachedCount(), 1);
    EXPECT_TRUE(tiles.isCached(33));
    // Starting over empties the cache but not the version, which goes on counting each image
    // stored.
    EXPECT_EQ(tiles.version(), 34);
}

TEST(PlaybackTiles, ARenderForAnOlderMixIsDropped) {
    Mix mix;
    PlaybackTiles tiles;
    mix.ask(tiles, 0, PlaybackLook::mosaic);
    mix.audible.remove("a.mov");  // a mute before the render is back
    // The new key starts the cache over while tile 0 is still being made. No event loop runs
    // between the two asks, so the first result cannot slip in before the key changes, however
    // fast its worker is.
    mix.ask(tiles, 5, PlaybackLook::mosaic);
    settle();
    EXPECT_FALSE(tiles.isCached(0));
    EXPECT_FALSE(tiles.isMaking(0));
    EXPECT_TRUE(tiles.isCached(5));
    // One store, not two: the result for tile 0 came back under the old key.
    EXPECT_EQ(tiles.version(), 1);
}

TEST(PlaybackTiles, SilenceInTheMountainLookStartsNoRender) {
    Mix mix;
    mix.audible.clear();
    PlaybackTiles tiles;
    EXPECT_TRUE(mix.ask(tiles, 0, PlaybackLook::mountain).isNull());
    // The null image here does not mean "wait": no render is under way, so none will follow.
    EXPECT_FALSE(tiles.isMaking(0));
    // The mosaic of silence is a black tile of its own.
    mix.ask(tiles, 0, PlaybackLook::mosaic);
    settle();
    EXPECT_TRUE(tiles.isCached(0));
}

TEST(PlaybackScope, TheWaveLookKeepsTheTilesOfTheOtherLooks) {
    const Mix mix;
    PlaybackTiles tiles;
    PlaybackScope scope;
    scope.tiles = &tiles;
    scope.look = PlaybackLook::mosaic;
    scope.rows = mix.rows;
    // The scope holds pointers to the mix and to the tiles, which are declared before it and so
    // outlive it.
    scope.peaks = &mix.peaks;
    scope.bands = &mix.bands;
    scope.audible = mix.audible;
    scope.time = 30;
    scope.scale = 1;
    QImage canvas(800, 196, QImage::Format_RGB32);
    auto frame = [&] {
        // The painter ends with each call, since an image can have one active painter at a time.
        QPainter painter(&canvas);
        scope.draw(painter, canvas.size());
    };
    frame();
    settle();
    const int stored = tiles.version();
    EXPECT_EQ(stored, 5);  // tiles 2 to 4 on screen, 5 and 6 ahead
    scope.look = PlaybackLook::wave;
    frame();
    scope.look = PlaybackLook::mosaic;
    frame();
    settle();
    // Neither the wave frame nor the return to the mosaic stored a tile, so the wave look left the
    // key alone.
    EXPECT_EQ(tiles.version(), stored);
    EXPECT_EQ(tiles.cachedCount(), 5);
}

TEST(PlaybackScope, TilesNearTheStartAndTheLabel) {
    // The first tile is the start divided by ten and rounded down, not towards zero: −8.4 gives
    // −1.
    EXPECT_EQ(PlaybackScope::drawnTiles(-8.4), (std::pair<std::int64_t, std::int64_t>{-1, 1}));
    EXPECT_EQ(PlaybackScope::drawnTiles(20), (std::pair<std::int64_t, std::int64_t>{2, 4}));
    EXPECT_EQ(PlaybackScope::drawnTiles(16), (std::pair<std::int64_t, std::int64_t>{1, 3}));
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::pt);
    const Mix mix;
    PlaybackScope scope;
    scope.rows = mix.rows;
    scope.audible = {"s.wav"};
    EXPECT_EQ(scope.stateLabel(), "PAUSADO  WAV");
    scope.audible = mix.audible;
    scope.playing = true;
    EXPECT_EQ(scope.stateLabel(), "OUVINDO  CAM A \u00B7 WAV");
    scope.audible.clear();
    // With nothing audible the state word and its two spaces remain.
    EXPECT_EQ(scope.stateLabel(), "OUVINDO  ");
}

TEST(PlaybackLook, RemembersTheLastLookChosen) {
    // Declared before the settings, so the folder is removed after they have written their file.
    QTemporaryDir dir;
    QSettings defaults(dir.filePath("d.ini"), QSettings::IniFormat);
    EXPECT_EQ(savedLook(defaults), PlaybackLook::wave);
    // A stored value that is not exactly a look's name, capitals included, falls back to the wave
    // look.
    for (const QVariant& odd : {QVariant("Mosaic"), QVariant(""), QVariant(3)}) {
        defaults.setValue("playbackLook", odd);
        EXPECT_EQ(savedLook(defaults), PlaybackLook::wave) << odd.toString().toStdString();
    }
    saveLook(defaults, PlaybackLook::mountain);
    EXPECT_EQ(savedLook(defaults), PlaybackLook::mountain);
    EXPECT_EQ(defaults.value("playbackLook").toString(), "mountain");
    EXPECT_EQ(playbackLook("mosaic"), PlaybackLook::mosaic);
    EXPECT_EQ(playbackLook("Mosaic"), std::nullopt);
}

}  // namespace
}  // namespace corvane
