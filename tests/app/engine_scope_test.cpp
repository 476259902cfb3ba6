// The engine scope: its texts and figures by the document's state, its marks, its cloud cache, and
// the widget's timer and look buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/EngineScope.hpp"
#include "Corvane/PlaybackTiles.hpp"
#include "Corvane/TimelinePlayer.hpp"
#include "Corvane/WindowUI.hpp"
#include "kit/document_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/wav.hpp"

namespace corvane {
namespace {

using brindlekit::AppLanguage;
using brindlekit::DocState;
using brindlekit::EngineActivity;
using brindlekit::Measurement;
namespace M = EngineScopeModel;

// Each measurement is stamped with the present moment as it is added, in list order. The fields
// are file, stage, the place measured, the position found and the confidence.
EngineActivity activityOf(const std::vector<Measurement>& ms) {
    EngineActivity a;
    for (const auto& m : ms) a.add(m, EngineActivity::Clock::now());
    return a;
}

// Syncing fills the first half of the bar by files read (2 of 4 gives 0.25) and aligning the
// second half by files measured. The states outside a run have no text; checking shows a full bar,
// opened, failed and empty an empty one.
TEST(EngineScopeModel, StatusAndProgressFollowTheState) {
    // Three measurements over two files. The synced text counts the measurements (3), while the
    // progress counts distinct files (2).
    const EngineActivity measured =
        activityOf({{"b.mov", "near", 1, 2, 10}, {"b.mov", "wave", 1, 2, 10}, {"c.mov", "wave", 1, 2, 10}});
    struct Case {
        const char* name;
        DocState state;
        int files;
        QString pt, en;
        double progress;
    };
    // Aligning divides by one file less than the total: 2 measured of 5 files gives 0.5 + 0.5 *
    // 2/4 = 0.75. With two files the ratio would be 2/1 and is held at 1, and a single file must
    // not divide by zero. A total of 0 while syncing likewise gives 0.
    const Case cases[] = {
        {"syncing", DocState::syncing{QString("b.mov"), 2, 4}, 4, "LENDO 2/4  b.mov", "READING 2/4  b.mov",
         0.25},
        {"syncing without a file or total", DocState::syncing{std::nullopt, 0, 0}, 4, "LENDO 0/0  ",
         "READING 0/0  ", 0},
        {"aligning", DocState::aligning{}, 5, "MEDINDO", "MEASURING", 0.5 + 0.5 * 2 / 4.0},
        {"aligning, few files", DocState::aligning{}, 2, "MEDINDO", "MEASURING", 1},
        {"aligning, one file", DocState::aligning{}, 1, "MEDINDO", "MEASURING", 1},
        {"synced", DocState::synced{12.34}, 3, "PRONTO  3 trechos medidos  12,3 s",
         "DONE  3 windows measured  12.3 s", 1},
        {"checking", DocState::checking{}, 3, "", "", 1},
        {"opened", DocState::opened{}, 3, "", "", 0},
        {"failed", DocState::failed{brindlekit::Message(QStringLiteral("x"))}, 3, "", "", 0},
        {"empty", DocState::empty{}, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends this override before the English one begins, so the two never
            // overlap.
            brindlekit::Localizer::OverrideScope language(AppLanguage::pt);
            EXPECT_EQ(M::status(c.state, measured), c.pt) << c.name;
        }
        brindlekit::Localizer::OverrideScope language(AppLanguage::en);
        EXPECT_EQ(M::status(c.state, measured), c.en) << c.name;
        EXPECT_DOUBLE_EQ(M::progress(c.state, measured, c.files), c.progress) << c.name;
    }
    // With nothing measured yet, aligning starts at exactly the half where reading ends.
    EXPECT_DOUBLE_EQ(M::progress(DocState::aligning{}, EngineActivity{}, 3), 0.5);
}

// The count covers all of the clip's measurements, here 2 for b.mov although a.mov came between
// them, while stage, confidence and position come from a single one. The position is
// right-aligned: 123.457 after five spaces and 2.000 after seven both fill 12 characters.
TEST(EngineScopeModel, TheStageSummaryKeepsItsColumns) {
    const EngineActivity log = activityOf({{"b.mov", "contour", 1, 2, 10},
                                           {"a.mov", "wave", 1, 2, 10},
                                           {"b.mov", "near", 4.5, 123.4567, 17.3}});
    {
        brindlekit::Localizer::OverrideScope language(AppLanguage::pt);
        EXPECT_EQ(M::summary(log, "b.mov"), "PERTO     2 trechos  conf  17,30     123,457 s");
        EXPECT_EQ(M::stageName("contour"), "CONTORNO");
        // A stage name that is not known gets the wave label, not an empty text.
        EXPECT_EQ(M::stageName("anything"), "ONDA");
    }
    brindlekit::Localizer::OverrideScope language(AppLanguage::en);
    EXPECT_EQ(M::summary(log, "b.mov"), "NEAR     2 windows  conf  17.30     123.457 s");
    EXPECT_EQ(M::summary(log, "a.mov"), "WAVE     1 windows  conf  10.00       2.000 s");
    // A clip without measurements has no line at all, which differs from an empty line.
    EXPECT_EQ(M::summary(log, "c.mov"), std::nullopt);
}

// The arguments are whether the engine runs, the confidence and the mark's age in seconds. While
// it runs, opacity is k * (1 - age / 2.5), with k growing with confidence up to 1; afterwards it
// is 0.18 * k, whatever the age.
TEST(EngineScopeModel, MarksFadeWhileTheEngineRunsAndSettleAfter) {
    EXPECT_DOUBLE_EQ(M::markOpacity(true, 15, 0), 1);
    EXPECT_DOUBLE_EQ(M::markOpacity(true, 30, 1.25), 0.5);
    // Either side of 0.02 at full k: 1 - 2.44/2.5 is 0.024 and 1 - 2.45/2.5 is 0.02, the latter
    // needing a small tolerance for rounding.
    EXPECT_GT(M::markOpacity(true, 15, 2.44), 0.02);
    EXPECT_LE(M::markOpacity(true, 15, 2.45), 0.02 + 1e-12);
    // With k at its floor, 0.15 * (1 - 2.1/2.5) is 0.024, and at 2.2 s it is 0.018. Without the
    // floor a weak mark would vanish much sooner.
    EXPECT_GT(M::markOpacity(true, 1, 2.1), 0.02);  // k raised to 0.15
    EXPECT_LE(M::markOpacity(true, 1, 2.2), 0.02);
    // Past 2.5 s the fade stays at 0 and does not turn negative.
    EXPECT_DOUBLE_EQ(M::markOpacity(true, 15, 9), 0);
    EXPECT_DOUBLE_EQ(M::markOpacity(false, 15, 9), 0.18);
    EXPECT_DOUBLE_EQ(M::markOpacity(false, 0, 9), 0.18 * 0.15);
}

TEST(EngineScopeModel, TheAxisCoversEveryFileAndFoundPosition) {
    brindlekit::Inspection inspection;
    inspection.duration = 0.4;
    // Without files and with a duration under a second, the axis is still one second long, so it
    // never has zero width here.
    EXPECT_EQ(M::timeSpan(inspection, {}), (std::pair<double, double>{0, 1}));
    brindlekit::MediaFile a;
    a.duration = 20;
    // A piece puts the file's start at its timeline position less its offset into the file: 10 - 4
    // = 6 and 30 - 25 = 5. The earliest wins, so the file runs from 5 to 5 + 20 = 25.
    a.pieces = {{"V1", "video", 10, 5, 4}, {"V1", "video", 30, 5, 25}};  // starts 6 and 5
    inspection.files = {a, brindlekit::MediaFile{}};
    EXPECT_DOUBLE_EQ(M::fileStart(a), 5);
    EXPECT_DOUBLE_EQ(M::fileStart(brindlekit::MediaFile{}), 0);
    EXPECT_EQ(M::timeSpan(inspection, {}), (std::pair<double, double>{0, 25}));
    // Found positions widen the axis at both ends, even below zero.
    const EngineActivity found = activityOf({{"x", "wave", 0, -3, 9}, {"x", "wave", 0, 40, 9}});
    EXPECT_EQ(M::timeSpan(inspection, found), (std::pair<double, double>{-3, 40}));
}

// The index a view makes once per inspection, so that a frame never walks every file, answers
// as the inspection itself: the first file of a repeated name, nothing for an unknown one, the
// files' span.
TEST(EngineScopeModel, TheFileIndexAnswersAsTheInspection) {
    brindlekit::Inspection inspection;
    inspection.duration = 0.4;
    brindlekit::MediaFile a;
    a.name = "a.wav";
    a.duration = 20;
    a.pieces = {{"V1", "video", 10, 5, 4}};  // starts at 6
    // The repeated name is longer, so the two rules can be told apart: find must return the first
    // entry, yet the span must still count this one, up to 6 + 99 = 105.
    brindlekit::MediaFile again = a;
    again.duration = 99;
    brindlekit::MediaFile b;
    b.name = "b.wav";
    b.duration = 3;
    inspection.files = {a, b, again};
    const corvane::FileIndex index = corvane::fileIndex(inspection);
    // Addresses are compared, so the answer must be the inspection's own element and not a copy.
    EXPECT_EQ(index.find(inspection, "a.wav"), &inspection.files[0]);
    EXPECT_EQ(index.find(inspection, "b.wav"), &inspection.files[1]);
    EXPECT_EQ(index.find(inspection, "c.wav"), nullptr);
    EXPECT_EQ(index.span, M::timeSpan(inspection, {}));
    // 140 lies beyond the files' end at 105, so both ends must come from the found positions.
    const EngineActivity found = activityOf({{"x", "wave", 0, -3, 9}, {"x", "wave", 0, 140, 9}});
    EXPECT_EQ(M::timeSpan(index.span, found), M::timeSpan(inspection, found));
}

// Listening needs the first flag and a state other than aligning; after that, either the second
// flag or a number above zero is enough. The schedule runs throughout syncing and aligning, and in
// the synced state only with its flag set.
TEST(EngineScopeModel, WhenTheStripListensAndTicks) {
    EXPECT_FALSE(M::listening(DocState::synced{}, false, true, 3));
    EXPECT_FALSE(M::listening(DocState::aligning{}, true, true, 3));
    EXPECT_FALSE(M::listening(DocState::synced{}, true, false, 0));
    EXPECT_TRUE(M::listening(DocState::synced{}, true, false, 0.1));
    EXPECT_TRUE(M::listening(DocState::checking{}, true, true, 0));
    EXPECT_TRUE(M::scheduleRuns(DocState::syncing{}, false));
    EXPECT_TRUE(M::scheduleRuns(DocState::aligning{}, false));
    EXPECT_TRUE(M::scheduleRuns(DocState::synced{}, true));
    EXPECT_FALSE(M::scheduleRuns(DocState::synced{}, false));
    EXPECT_FALSE(M::scheduleRuns(DocState::checking{}, false));
    EXPECT_EQ(M::currentClip(DocState::syncing{QString("r.wav"), 1, 2}, {}), "r.wav");
    EXPECT_EQ(M::currentClip(DocState::aligning{}, {}), std::nullopt);
    // Once something is measured, the measured clip takes precedence over the file being read.
    EXPECT_EQ(M::currentClip(DocState::syncing{QString("r.wav"), 1, 2}, activityOf({{"b", "wave", 0, 0, 1}})),
              "b");
    EXPECT_EQ(M::noiseFrame(1.0), 30u);
    // Noise advances 30 frames a second. The extra 0.001 s gives 7.03, clear of the edge between
    // two frames.
    EXPECT_EQ(M::noiseFrame(1.0 / 30 * 7 + 0.001), 7u);
}

// Missing or empty peaks give a null image and take no place in the cache. Only the number of
// peaks is compared: other values in the same number return the old image, while 101 instead of
// 100 replace it under the same name.
TEST(DotClouds, KeepsACloudWhileItsPeakCountStays) {
    DotClouds clouds;
    EXPECT_TRUE(clouds.image("a", nullptr).isNull());
    const std::vector<float> none;
    EXPECT_TRUE(clouds.image("a", &none).isNull());
    EXPECT_EQ(clouds.cached(), 0);
    const std::vector<float> first(100, 0.5f), same(100, 0.9f), longer(101, 0.5f);
    const QImage made = clouds.image("a", &first);
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(clouds.image("a", &same).cacheKey(), made.cacheKey());
    EXPECT_NE(clouds.image("a", &longer).cacheKey(), made.cacheKey());
    EXPECT_EQ(clouds.cached(), 1);
}

// A day of many clips: the engine works on one after another over the same reference. Only the
// clouds drawn lately are kept, and the reference, drawn all along, is never made again.
TEST(DotClouds, KeepsOnlyTheCloudsDrawnLately) {
    // The reference is asked for before each new clip, so it stays among the latest used. If
    // clouds were dropped by age of creation instead, it would be remade within these 3 * KEPT
    // rounds and its cacheKey would change.
    DotClouds clouds;
    const std::vector<float> peaks(100, 0.5f);
    const qint64 reference = clouds.image("reference", &peaks).cacheKey();
    for (int clip = 0; clip < 3 * DotClouds::KEPT; ++clip) {
        EXPECT_EQ(clouds.image("reference", &peaks).cacheKey(), reference) << "clip " << clip;
        ASSERT_FALSE(clouds.image(QString("clip%1").arg(clip), &peaks).isNull());
    }
    EXPECT_EQ(clouds.cached(), DotClouds::KEPT);
    EXPECT_EQ(clouds.image("reference", &peaks).cacheKey(), reference);
}

TEST(EngineScopeView, IdleWithoutAResultAndRemembersTheLookChosen) {
    QTemporaryDir dir;
    // Settings go to a file in the temporary folder, so the test leaves the user's own untouched.
    QSettings defaults(dir.filePath("d.ini"), QSettings::IniFormat);
    brindlekit::SyncDocument doc(std::make_unique<brindlekit::EngineClient>(QStringLiteral("/nonexistent")),
                                 dir.filePath("work"));
    WindowUI ui;
    TimelinePlayer player(nullptr, makeNullOutput());
    PlaybackTiles tiles;
    // Locals are destroyed in reverse order, so the view goes before the objects it was built
    // with.
    EngineScopeView view(doc, ui, player, tiles, &defaults);
    view.resize(900, 196);
    EXPECT_EQ(view.height(), 196);
    EXPECT_FALSE(view.ticking());
    // The view is never shown, so isVisible would be false for every button; isVisibleTo tells
    // whether the button itself is hidden.
    for (PlaybackLook look : allPlaybackLooks) EXPECT_FALSE(view.lookButton(look)->isVisibleTo(&view));

    // A click in code works on a hidden button too. The choice must reach both the shared window
    // state and the settings.
    view.lookButton(PlaybackLook::mountain)->click();
    EXPECT_EQ(ui.playbackLook(), PlaybackLook::mountain);
    EXPECT_EQ(savedLook(defaults), PlaybackLook::mountain);

    // Without an inspection the strip is black under its hairline.
    QImage frame(900, 196, QImage::Format_RGB32);
    QPainter painter(&frame);
    view.paintFrame(painter, frame.size(), EngineActivity::Clock::now(), 0);
    painter.end();
    EXPECT_EQ(frame.pixel(450, 100), qRgb(0, 0, 0));
}

TEST(EngineScopeView, RedrawsOnATimerOnlyWhilePlaying) {
    testing_support::TempFolder dir;
    testing_support::write_float_wav(dir / "a.wav", 48000, 1, 1.0,
                                     [](double t) { return float(0.1 * std::sin(t)); });
    brindlekit::SyncDocument doc(std::make_unique<brindlekit::EngineClient>(QStringLiteral("/nonexistent")),
                                 QString::fromStdString(dir / "work"));
    WindowUI ui;
    TimelinePlayer player(nullptr, makeNullOutput());
    PlaybackTiles tiles;
    EngineScopeView view(doc, ui, player, tiles, nullptr);
    // The spy is set before load, so the signal that the plan is ready cannot slip by unseen.
    QSignalSpy installed(&player, &TimelinePlayer::planInstalled);
    player.load({{"a.wav", QString::fromStdString(dir / "a.wav"), 0.0, 0.0, 0.3}}, {"a.wav"});
    ASSERT_TRUE(installed.wait(2000));
    EXPECT_FALSE(view.ticking());
    // A loaded plan alone does not start the timer; toggling playback does, at once. The timeline
    // lasts 0.3 s, so playback then stops by itself well within the wait.
    player.toggle();
    EXPECT_TRUE(view.ticking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 3000))
        << "playback ends with the timeline";
    EXPECT_FALSE(view.ticking());
}

// What the engine drawing of the document's present state shows.
EngineFrameShown frameOf(const brindlekit::SyncDocument& doc, DotClouds& clouds) {
    EngineFrame frame;
    // An unset optional becomes a null pointer and a set one points into the document, so the
    // frame is valid only while the document stays as it is.
    frame.inspection = doc.inspection() ? &*doc.inspection() : nullptr;
    frame.result = doc.result() ? &*doc.result() : nullptr;
    frame.state = doc.state();
    frame.activity = &doc.activity();
    frame.peaks = &doc.peaks();
    QImage image(900, 196, QImage::Format_RGB32);
    QPainter painter(&image);
    return drawEngineFrame(painter, image.size(), frame, clouds, EngineActivity::Clock::now(), 0);
}

// The steps lack an ending, so each test adds its own: an error or a result. The clouds are shared
// by the frames drawn within one test.
class ScopeAfterARun : public doctest::DocumentTest {
  protected:
    // The engine reads both files and measures A.mov once, with a high confidence.
    std::vector<std::string> measured() const {
        // The last two literals join into one measure line. Its position, 4.7, is what the summary
        // is later searched for.
        return {R"(out {"event": "peaks", "file": "REF.wav", "rate": 10, "values": [0.5, 0.8, 0.4, 0.6]})",
                R"(out {"event": "peaks", "file": "A.mov", "rate": 10, "values": [0.3, 0.7, 0.2]})",
                R"(out {"event": "aligning"})",
                R"(out {"event": "measure", "file": "A.mov", "stage": "near", "at": 1.0, "position": 4.7, )"
                R"("confidence": 180.1})"};
    }
    DotClouds clouds_;
};

// Before any sync the strip holds the hint alone. A sync that ends with nothing synced leaves the
// trace of what the engine read and measured, without the hint over it and without a line that
// reads as a placement kept.
TEST_F(ScopeAfterARun, NothingSyncedShowsItsTraceAloneAndNoPlacement) {
    // One script for each engine run, in order: this one answers the opening, the next one the
    // sync.
    script({doctest::inspectedLine(doctest::ONLINE), doctest::DONE});
    auto steps = measured();
    steps.push_back(doctest::errorLine("nothing_synced"));
    script(steps);
    ASSERT_TRUE(openShow());
    const EngineFrameShown before = frameOf(*doc_, clouds_);
    EXPECT_TRUE(before.hint);
    EXPECT_FALSE(before.trace);

    ASSERT_TRUE(syncShow());
    ASSERT_TRUE(doc_->state().is<DocState::failed>());
    ASSERT_FALSE(doc_->result().has_value());
    const EngineFrameShown after = frameOf(*doc_, clouds_);
    EXPECT_TRUE(after.trace);
    EXPECT_FALSE(after.hint) << "the hint over the trace of the run";
    // The message is evaluated only when the check fails, that is, when there is a summary to
    // dereference. A.mov was measured, so the line is absent because nothing was placed, not for
    // want of data.
    EXPECT_EQ(after.summary, std::nullopt) << after.summary->toStdString();
}

// A sync that places the clip it measured last keeps that measurement's line.
TEST_F(ScopeAfterARun, APlacedClipKeepsItsLine) {
    script({doctest::inspectedLine(doctest::ONLINE), doctest::DONE});
    auto steps = measured();
    steps.insert(steps.end(), {doctest::resultLine(), writes("synced.aaf"), doctest::DONE});
    script(steps);
    ASSERT_TRUE(openShow());
    ASSERT_TRUE(syncShow());
    ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    // The override must be in force before the frame is drawn, since the summary's text is made
    // there: 4.7 becomes 4,700 with a decimal comma.
    brindlekit::Localizer::OverrideScope portuguese(AppLanguage::pt);
    const EngineFrameShown after = frameOf(*doc_, clouds_);
    EXPECT_TRUE(after.trace);
    EXPECT_FALSE(after.hint);
    ASSERT_TRUE(after.summary.has_value());
    EXPECT_TRUE(after.summary->contains(QStringLiteral("4,700"))) << after.summary->toStdString();
}

}  // namespace
}  // namespace corvane
