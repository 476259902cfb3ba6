// The timeline view as a widget on the offscreen platform: clicks select and seek, the wheel zooms
// and pans, the window's shortcuts reach the player and the document, the player is loaded and
// remixed only when it must be, the areas share the height, and a grab shows the expected colours.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/LaneLabels.hpp"
#include "Corvane/ReviewControls.hpp"
#include "Corvane/ScrollBar.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TimelineView.hpp"
#include "Corvane/TransportBar.hpp"
#include "review_fakes.hpp"
#include "support/whole_texts.hpp"

namespace corvane {
namespace {

using Area = TimelineView::Area;
using brindlekit::TimelineScale;
using testing::FakeDocument;
using testing::FakePlayer;

brindlekit::Piece audio(double start, double length) {
    return brindlekit::Piece{"A1", "audio", start, length, 0};
}

brindlekit::MediaFile media(const QString& name, const QString& kind, const QString& device, double start,
                            double length) {
    return brindlekit::MediaFile{name, "/media/" + name, kind, device, true, length, {audio(start, length)}};
}

brindlekit::ClipResult clip(const QString& name, const QString& status, std::optional<double> confidence,
                            double start, double length) {
    brindlekit::ClipResult c;
    c.name = name;
    c.status = status;
    c.confidence = confidence;
    c.pieces = std::vector{audio(start, length)};
    return c;
}

// A small synced shoot: two cameras and one recorder, the recorder the reference. cam_a_002 starts
// exactly where cam_a_001 ends; cam_b_001 is weak; cam_b_002 found no place and went past the end.
void makeSynced(FakeDocument& doc) {
    brindlekit::Inspection insp;
    insp.aaf = "demo.aaf";
    insp.fps = "25/1";
    insp.duration = 1200;
    insp.files = {media("cam_a_001.mov", "video", "/Volumes/CAM_A/DCIM/100", 0, 600),
                  media("cam_a_002.mov", "video", "/Volumes/CAM_A/DCIM/100", 650, 300),
                  media("cam_b_001.mov", "video", "/Volumes/CAM_B/DCIM/100", 100, 400),
                  media("cam_b_002.mov", "video", "/Volumes/CAM_B/DCIM/100", 700, 200),
                  media("zoom_01.wav", "audio", "ZOOM", 0, 1200)};
    insp.reference = "zoom_01.wav";
    brindlekit::SyncResult result;
    result.reference = "zoom_01.wav";
    result.clips = {
        clip("cam_a_001.mov", "synced", 30, 10, 600), clip("cam_a_002.mov", "synced", 25, 610, 300),
        clip("cam_b_001.mov", "synced", 8, 120, 400), clip("cam_b_002.mov", "unmatched", {}, 1300, 200),
        clip("zoom_01.wav", "reference", {}, 0, 1200)};
    doc.inspection_ = insp;
    doc.result_ = result;
}

struct TimelineViewTest : ::testing::Test {
    FakeDocument doc;
    FakePlayer player;
    WindowUI ui;
    std::unique_ptr<QWidget> window;
    TimelineView* view = nullptr;

    void SetUp() override {
        testing::useApplicationLook();
        makeSynced(doc);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new TimelineView(doc, ui, player);
        layout->addWidget(view);
        window->resize(1000, 500);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The area and the centre point of a block of `file`, at time `t` when given.
    std::pair<Area, QPoint> pointOf(const QString& file, std::optional<double> t = {}) const {
        const TimelineScale s = view->scale();
        for (Area area : {Area::Video, Area::Sound}) {
            const auto& rows = area == Area::Video ? view->rows().video : view->rows().sound;
            for (std::size_t i = 0; i < rows.size(); ++i)
                for (const auto& b : rows[i].blocks)
                    if (b.file == file) {
                        const double time = t.value_or(b.start + b.length / 2);
                        return {area, QPoint(static_cast<int>(std::lround(s.x(time))),
                                             static_cast<int>(64 * i + 32 - view->areaOffset(area)))};
                    }
        }
        ADD_FAILURE() << "no block of " << file.toStdString();
        return {Area::Video, {}};
    }

    void click(const QString& file, std::optional<double> t = {}) {
        const auto [area, at] = pointOf(file, t);
        QTest::mouseClick(view->canvas(area), Qt::LeftButton, {}, at);
    }

    void wheel(Area area, QPoint at, QPoint angle, Qt::KeyboardModifiers mods, QPoint pixels = {}) {
        QWidget* canvas = view->canvas(area);
        QWheelEvent event(at, canvas->mapToGlobal(at), pixels, angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(canvas, &event);
    }
};

TEST_F(TimelineViewTest, DerivesItsLanesDurationAndUnsyncedStartFromTheDocument) {
    EXPECT_EQ(view->rows().video.size(), 2u);
    ASSERT_EQ(view->rows().sound.size(), 1u);
    EXPECT_EQ(view->rows().sound[0].id, "zoom_01.wav");
    EXPECT_EQ(view->duration(), 1500);  // the unmatched clip ends at 1500, past the inspection's 1200
    EXPECT_EQ(view->unsynced(), (1200.0 + 1300) / 2);  // the recorder ends at 1200
    EXPECT_EQ(ui.visibleWidth(), view->laneWidth());
    EXPECT_EQ(view->laneWidth(), 1000 - 2 * 18 - 58 - 10);
}

TEST_F(TimelineViewTest, ClickOnABlockSelectsItAndNeverSeeks) {
    click("cam_b_001.mov");
    EXPECT_EQ(ui.selected(), QString("cam_b_001.mov"));
    EXPECT_TRUE(player.seeks.empty());
    // Where two blocks meet, the earlier in the lane wins.
    click("cam_a_002.mov", 610.0);
    EXPECT_EQ(ui.selected(), QString("cam_a_001.mov"));
    // Empty lane space clears the selection.
    click("cam_a_001.mov", 1450.0);
    EXPECT_EQ(ui.selected(), std::nullopt);
}

TEST_F(TimelineViewTest, ClickOnTheRulerSeeksAndKeepsTheSelection) {
    ui.setSelected(QString("cam_a_001.mov"));
    const TimelineScale s = view->scale();
    QTest::mouseClick(view->canvas(Area::Ruler), Qt::LeftButton, {}, QPoint(100, 10));
    ASSERT_EQ(player.seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(player.seeks[0], s.seconds(100));
    EXPECT_EQ(ui.selected(), QString("cam_a_001.mov"));
}

TEST_F(TimelineViewTest, CtrlWheelZoomsAroundThePointerAndAPlainWheelPans) {
    const TimelineScale before = view->scale();
    const QPoint at(300, 20);
    wheel(Area::Video, at, QPoint(0, 120), Qt::ControlModifier);
    ASSERT_TRUE(ui.scale().has_value());
    EXPECT_NEAR(ui.scale()->secondsPerPoint, before.secondsPerPoint / std::exp(0.1), 1e-9);
    EXPECT_NEAR(ui.scale()->seconds(300), before.seconds(300), 1e-9);
    // Two lanes fit their area, so a wheel line down pans 10 points forward.
    const TimelineScale zoomed = *ui.scale();
    wheel(Area::Video, at, QPoint(0, -120), Qt::NoModifier);
    EXPECT_NEAR(ui.scale()->origin, zoomed.origin + 10 * zoomed.secondsPerPoint, 1e-9);
    // A trackpad swipe with pixel deltas pans by its points.
    wheel(Area::Sound, at, QPoint(0, 0), Qt::NoModifier, QPoint(-30, 2));
    EXPECT_NEAR(ui.scale()->origin, zoomed.origin + 40 * zoomed.secondsPerPoint, 1e-9);
}

TEST_F(TimelineViewTest, HoverDescribesTheClipUnderThePointerInTheActiveWindow) {
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::pt);
    const auto [area, at] = pointOf("zoom_01.wav");
    QTest::mouseMove(view->canvas(area), at);
    EXPECT_EQ(ui.hover(), QString("zoom_01.wav · referência"));
    EXPECT_TRUE(view->hoverBox()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->canvas(area), &leave);
    EXPECT_EQ(ui.hover(), std::nullopt);
    EXPECT_FALSE(view->hoverBox()->isVisible());
}

// One hover text at a time: over a clip its description, and not the timeline's help beside it;
// elsewhere over the timeline the help.
TEST_F(TimelineViewTest, OverAClipOnlyItsDescriptionShows) {
    const auto askForHelp = [&](Area area, QPoint at) {
        QWidget* canvas = view->canvas(area);
        QHelpEvent help(QEvent::ToolTip, at, canvas->mapToGlobal(at));
        QApplication::sendEvent(canvas, &help);
    };
    const auto [area, at] = pointOf("zoom_01.wav");
    QTest::mouseMove(view->canvas(area), at);
    ASSERT_TRUE(ui.hover().has_value());
    askForHelp(area, at);
    EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();
    EXPECT_TRUE(view->hoverBox()->isVisible());

    // Where no clip lies (the ruler) the help shows, and a clip reached from there takes it away.
    const QPoint ruler(10, 5);
    QTest::mouseMove(view->canvas(Area::Ruler), ruler);
    ASSERT_FALSE(ui.hover().has_value());
    askForHelp(Area::Ruler, ruler);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), view->toolTip());
    QTest::mouseMove(view->canvas(area), at);
    ASSERT_TRUE(ui.hover().has_value());
    // A tooltip goes a moment after it is told to.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000))
        << QToolTip::text().toStdString();
}

TEST_F(TimelineViewTest, ShortcutsReachThePlayerAndTheDocument) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(player.toggles, 1);

    // Nothing selected: the mover and its keys are disabled.
    QTest::keyClick(window.get(), Qt::Key_Period);
    EXPECT_TRUE(doc.nudges_.empty());
    click("cam_a_001.mov");
    for (int i = 0; i < 3; ++i) QTest::keyClick(window.get(), Qt::Key_Period);
    EXPECT_EQ(doc.nudgeOf("cam_a_001.mov"), 3);
    EXPECT_EQ(view->transport()->mover()->nudgeText(), "+3 " + brindlekit::tr("qd"));
    for (int i = 0; i < 4; ++i) QTest::keyClick(window.get(), Qt::Key_Comma);
    EXPECT_EQ(view->transport()->mover()->nudgeText(), "-1 " + brindlekit::tr("qd"));
    QTest::keyClick(window.get(), Qt::Key_Period);
    EXPECT_EQ(view->transport()->mover()->nudgeText(), "");

    // The reference cannot be moved.
    click("zoom_01.wav");
    EXPECT_FALSE(view->transport()->mover()->rightAction()->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_Period);
    EXPECT_EQ(doc.nudgeOf("zoom_01.wav"), std::nullopt);

    // Ctrl++ (as the help names it, typed with or without Shift, or on the keypad) and Ctrl+=
    // zoom in around the playhead, Ctrl+- back out to the fit.
    player.now = 300;
    const TimelineScale fit = view->scale();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } zoomIn[] = {{Qt::Key_Equal, Qt::ControlModifier},
                  {Qt::Key_Plus, Qt::ControlModifier},
                  {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier},
                  {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier}};
    for (const auto& keys : zoomIn) {
        SCOPED_TRACE(QKeySequence(keys.key | keys.modifiers).toString().toStdString());
        ui.setScale(std::nullopt);
        QTest::keyClick(window.get(), keys.key, keys.modifiers);
        ASSERT_TRUE(ui.scale().has_value());
        EXPECT_DOUBLE_EQ(ui.scale()->secondsPerPoint, fit.secondsPerPoint / 2);
        EXPECT_NEAR(ui.scale()->x(300), fit.x(300), 1e-9);
    }
    QTest::keyClick(window.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view->scale(), fit);
}

TEST_F(TimelineViewTest, AZoomTakesTheHoverBoxAway) {
    // A point of its own: a move to where the pointer already is reaches no one.
    QTest::mouseMove(view->canvas(Area::Sound), pointOf("zoom_01.wav").second + QPoint(7, 3));
    ASSERT_TRUE(ui.hover().has_value());
    ui.setScale(TimelineScale(0.5, 0));
    EXPECT_FALSE(ui.hover().has_value());
}

TEST_F(TimelineViewTest, SoloAndMuteOfResultLanesOutliveAResync) {
    // A result placed on layers: its lanes are "layer N", which the lanes before a result lack.
    for (auto& c : doc.result_->clips)
        c.layer = c.name.startsWith("cam_a") ? 1 : c.name.startsWith("cam_b") ? 2 : 3;
    doc.announce();
    ASSERT_EQ(view->rows().video.front().id.left(5), "layer");
    const QString layer = view->rows().video.front().id;
    ui.setSoloed({layer});
    ui.setMuted({layer});
    const auto result = doc.result_;
    // The sync runs: its result is gone until it ends.
    doc.result_.reset();
    doc.announce();
    EXPECT_FALSE(player.loadedAudible.isEmpty()) << "a solo of no lane on screen silenced them all";
    doc.result_ = result;
    doc.announce();
    EXPECT_EQ(ui.soloed(), LaneIds{layer});
    EXPECT_EQ(ui.muted(), LaneIds{layer});
    // A result without that lane drops it.
    for (auto& c : doc.result_->clips) c.layer.reset();
    doc.announce();
    EXPECT_TRUE(ui.soloed().isEmpty());
}

TEST_F(TimelineViewTest, ATransportBuiltAfterASoloNamesItsLanes) {
    // A language change builds the views anew around the window's solo and mute.
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::en);
    ui.setSoloed({view->rows().video[1].id});
    ui.setMuted({view->rows().video[0].id});
    TimelineView rebuilt(doc, ui, player);
    EXPECT_EQ(rebuilt.transport()->soloLabel()->fullText(), "Solo: " + view->rows().video[1].shortName);
    EXPECT_NE(rebuilt.transport()->muteLabel()->fullText(), "Muted: ");
}

TEST_F(TimelineViewTest, WithoutAnInspectionTheZoomAndWithoutAResultTheCheckAreDisabled) {
    ReviewControls* review = view->transport()->reviewControls();
    EXPECT_TRUE(review->zoomInAction()->isEnabled());
    EXPECT_TRUE(review->checkButton()->isEnabled());
    review->checkButton()->click();
    EXPECT_EQ(doc.checks, 1);
    doc.result_.reset();
    doc.announce();
    EXPECT_TRUE(review->zoomInAction()->isEnabled());
    EXPECT_FALSE(review->checkButton()->isEnabled());
    doc.inspection_.reset();
    doc.announce();
    EXPECT_FALSE(review->zoomInAction()->isEnabled());
    EXPECT_FALSE(review->zoomOutAction()->isEnabled());
    EXPECT_FALSE(view->canvas(Area::Video)->isVisible());
}

TEST_F(TimelineViewTest, ThePlayerReloadsOnlyWhenTheSegmentsChangeAndRemixesOnMuteAndSolo) {
    ASSERT_EQ(player.loads.size(), 1u);
    EXPECT_EQ(player.loads[0].size(), 5u);  // one segment per block: none is offline
    doc.announce();
    EXPECT_EQ(player.loads.size(), 1u);
    const QString cam_a = view->rows().video[1].id;
    ui.setMuted({cam_a});
    EXPECT_EQ(player.loads.size(), 1u);
    ASSERT_EQ(player.mixes.size(), 1u);
    EXPECT_FALSE(player.mixes[0].contains("cam_a_001.mov"));
    ui.setSoloed({cam_a});  // soloed and muted: nothing is heard
    ASSERT_EQ(player.mixes.size(), 2u);
    EXPECT_TRUE(player.mixes[1].empty());
    // A nudge moves a clip: the segments change and the player loads again.
    doc.result_->clips[0].pieces = std::vector{audio(11, 600)};
    doc.announce();
    EXPECT_EQ(player.loads.size(), 2u);
    // Lanes that are gone leave the mute and solo sets.
    doc.inspection_->files.erase(doc.inspection_->files.begin(), doc.inspection_->files.begin() + 2);
    doc.announce();
    EXPECT_TRUE(ui.muted().isEmpty());
    EXPECT_TRUE(ui.soloed().isEmpty());
}

TEST_F(TimelineViewTest, SoloAndMuteToggleFromTheLabelsAndTheTransportSumsThemUp) {
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::pt);
    LaneLabels* labels = view->labels(Area::Video);
    const auto toggles = labels->toggles(1);
    QTest::mouseClick(labels, Qt::LeftButton, {}, toggles.solo.center().toPoint());
    const QString id = view->rows().video[1].id;
    EXPECT_EQ(ui.soloed(), LaneIds{id});
    TransportBar* bar = view->transport();
    EXPECT_TRUE(bar->soloLabel()->isVisible());
    EXPECT_EQ(bar->soloLabel()->fullText(), "Somente: " + view->rows().video[1].shortName);
    EXPECT_TRUE(bar->hearAllButton()->isVisible());
    QTest::mouseClick(labels, Qt::LeftButton, {}, toggles.mute.center().toPoint());
    EXPECT_EQ(ui.muted(), LaneIds{id});
    bar->hearAllButton()->click();
    EXPECT_TRUE(ui.soloed().isEmpty() && ui.muted().isEmpty());
    EXPECT_FALSE(bar->soloLabel()->isVisible());
    EXPECT_FALSE(bar->hearAllButton()->isVisible());
}

TEST_F(TimelineViewTest, ThePlayButtonFollowsThePlayerAndFollowingKeepsThePlayheadInSight) {
    EXPECT_EQ(view->transport()->playButton()->toolTip(), brindlekit::tr("Tocar (espaço)"));
    view->transport()->playButton()->click();
    EXPECT_EQ(player.toggles, 1);
    EXPECT_EQ(view->transport()->playButton()->toolTip(), brindlekit::tr("Pausar (espaço)"));
    player.moveTo(61.5);
    EXPECT_EQ(view->transport()->timecodeLabel()->text(), "00:01:01:12");
    // Fitted: nothing moves. Zoomed: passing the right edge jumps the view.
    player.moveTo(1400);
    EXPECT_FALSE(ui.scale().has_value());
    ui.setScale(TimelineScale(0.5, 0));
    player.moveTo(1400);
    const double w = view->laneWidth();
    EXPECT_DOUBLE_EQ(ui.scale()->origin, std::min(1400 - 0.1 * w * 0.5, 1500 - 0.5 * w));
}

TEST_F(TimelineViewTest, TheScrollBarsMoveTheViewAndTheLanes) {
    ui.setScale(TimelineScale(0.5, 0));
    ScrollBar* bar = view->horizontalBar();
    EXPECT_NEAR(bar->length(), view->laneWidth() * 0.5 / 1500, 1e-9);
    emit bar->moved(0.5);
    EXPECT_EQ(ui.scale(), TimelineScale(0.5, 750));
}

TEST_F(TimelineViewTest, NoHoverWhileTheWindowIsNotActive) {
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const auto [area, at] = pointOf("zoom_01.wav");
    QTest::mouseMove(view->canvas(area), at);
    EXPECT_EQ(ui.hover(), std::nullopt);
}

TEST_F(TimelineViewTest, TextsFollowTheInterfaceLanguage) {
    const auto switchTo = [](brindlekit::AppLanguage language) {
        QSignalSpy announced(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed);
        brindlekit::Localizer::setCurrent(language);
        ASSERT_TRUE(announced.wait(2000));
    };
    const brindlekit::AppLanguage before = brindlekit::Localizer::current();
    switchTo(brindlekit::AppLanguage::pt);
    EXPECT_EQ(view->transport()->reviewControls()->checkButton()->text(), "Conferir sync");
    EXPECT_EQ(view->transport()->mover()->leftAction()->text(), "◀ 1 qd");
    EXPECT_EQ(view->transport()->playButton()->toolTip(), "Tocar (espaço)");
    switchTo(brindlekit::AppLanguage::es);
    EXPECT_EQ(view->transport()->mover()->leftAction()->text(), "◀ 1 fot");
    switchTo(before);
}

// Made as small as it allows, in each language, the view shows its whole transport bar (every
// control whole), its ruler and at least one whole lane.
TEST_F(TimelineViewTest, AtItsLeastSizeTheTransportTheRulerAndALaneShowWhole) {
    const brindlekit::AppLanguage before = brindlekit::Localizer::current();
    const TimelineMetrics metrics;
    for (const brindlekit::AppLanguage language : brindlekit::AppLanguage::allCases) {
        SCOPED_TRACE(language.rawValue().toStdString());
        brindlekit::Localizer::setCurrent(language);
        // The new texts' sizes climb the nested layouts one turn of the event loop at a time.
        QTest::qWait(50);
        window->resize(window->minimumSizeHint());
        QTest::qWait(50);
        ASSERT_EQ(view->size(), window->size());
        for (const auto& out : testing_support::controlsOutside(window.get())) ADD_FAILURE() << out;
        for (const auto& cut : testing_support::cutTexts(view->transport())) ADD_FAILURE() << cut;
        EXPECT_TRUE(testing_support::shownWhole(view->canvas(Area::Ruler), window.get()));
        EXPECT_EQ(view->canvas(Area::Ruler)->height(), metrics.rulerHeight);
        int tallest = 0;
        for (Area area : {Area::Video, Area::Sound})
            if (testing_support::shownWhole(view->canvas(area), window.get()))
                tallest = std::max(tallest, view->canvas(area)->height());
        EXPECT_GE(tallest, metrics.laneHeight);
    }
    brindlekit::Localizer::setCurrent(before);
}

TEST_F(TimelineViewTest, APinchZoomsAroundItsPoint) {
    const TimelineScale before = view->scale();
    QWidget* canvas = view->canvas(Area::Video);
    const QPointF at(200, 20);
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at,
                              canvas->mapTo(window.get(), at), canvas->mapToGlobal(at), 0.2, QPointF());
    QApplication::sendEvent(canvas, &pinch);
    ASSERT_TRUE(ui.scale().has_value());
    EXPECT_NEAR(ui.scale()->secondsPerPoint, before.secondsPerPoint / 1.2, 1e-9);
    EXPECT_NEAR(ui.scale()->seconds(200), before.seconds(200), 1e-9);
}

TEST_F(TimelineViewTest, DraggingAScrollBarsThumbPinsAtItsEnds) {
    ui.setScale(TimelineScale(0.5, 0));
    ScrollBar* bar = view->horizontalBar();
    std::vector<double> starts;
    QObject::connect(bar, &ScrollBar::moved, [&](double f) { starts.push_back(f); });
    const double thumb = bar->width() * bar->length();
    const QPoint grip(static_cast<int>(2 + thumb / 2), bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    EXPECT_TRUE(bar->dragging());
    QTest::mouseMove(bar, grip + QPoint(bar->width() / 10, 0));
    QTest::mouseMove(bar, grip + QPoint(-bar->width(), 0));
    QTest::mouseMove(bar, grip + QPoint(2 * bar->width(), 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(2 * bar->width(), 0));
    EXPECT_FALSE(bar->dragging());
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[0], 0.1, 0.01);
    EXPECT_EQ(starts[1], 0);
    EXPECT_DOUBLE_EQ(starts[2], 1 - bar->length());
    EXPECT_NEAR(ui.scale()->origin, 1500 - 0.5 * view->laneWidth(), 1e-6);
}

TEST(TimelineViewSplit, FiveCamerasAndThreeRecordersShareThreeHundredPoints) {
    testing::useApplicationLook();
    FakeDocument doc;
    FakePlayer player;
    WindowUI ui;
    brindlekit::Inspection insp;
    insp.duration = 100;
    for (int i = 0; i < 5; ++i)
        insp.files.push_back(media(QString("c%1.mov").arg(i), "video", QString("CAM%1").arg(i), 0, 100));
    for (int i = 0; i < 3; ++i)
        insp.files.push_back(media(QString("r%1.wav").arg(i), "audio", "ZOOM", 0, 100));
    doc.inspection_ = insp;
    TimelineView view(doc, ui, player);
    const int transport = view.transport()->sizeHint().height();
    // 300 points for lanes: ruler 22, gap 14, divider 3 and the bar 10 around them.
    view.resize(1000, 6 + transport + 6 + 300 + 22 + 14 + 3 + 10);
    view.show();
    EXPECT_NEAR(view.canvas(Area::Video)->height(), 187.5, 0.5);
    EXPECT_NEAR(view.canvas(Area::Sound)->height(), 112.5, 0.5);
    // Scrolled beyond its content, an area uses the largest offset its lanes allow.
    ui.setVideoScroll(1000);
    EXPECT_DOUBLE_EQ(view.areaOffset(Area::Video), 5 * 64 - 187.5);

    // One camera and nine recorders: the camera's share rises to 0.35 and its one lane fits.
    insp.files.clear();
    insp.files.push_back(media("c.mov", "video", "CAM", 0, 100));
    for (int i = 0; i < 9; ++i)
        insp.files.push_back(media(QString("r%1.wav").arg(i), "audio", "ZOOM", 0, 100));
    doc.inspection_ = insp;
    doc.announce();
    EXPECT_EQ(view.canvas(Area::Video)->height(), 64);
    EXPECT_EQ(view.canvas(Area::Sound)->height(), 236);
}

TEST_F(TimelineViewTest, EveryRulerLabelLiesWholeInsideTheRuler) {
    // The fitted view puts the last tick (1500 s) at the right edge, where its label used to be cut;
    // zoomed and panned views put ticks just inside either edge.
    const struct {
        const char* name;
        std::optional<TimelineScale> scale;
    } cases[] = {
        {"fitted", std::nullopt},
        {"zoomed in", TimelineScale(0.5, 0)},
        {"panned by part of a step", TimelineScale(0.5, 37)},
        {"panned to the end", TimelineScale(0.5, 1500)},
        {"seconds", TimelineScale(0.01, 101.3)},
    };
    const QWidget* ruler = view->canvas(Area::Ruler);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.setScale(c.scale);
        const TimelineScale s = view->scale();
        const QRectF bounds(QPointF(0, 0), QSizeF(ruler->size()));
        ASSERT_EQ(bounds.width(), view->laneWidth());
        const auto labels = view->rulerLabels(s, view->laneWidth());
        ASSERT_FALSE(labels.empty());
        for (const auto& label : labels) {
            SCOPED_TRACE(label.text.toStdString());
            EXPECT_TRUE(bounds.contains(label.rect)) << label.rect.left() << ".." << label.rect.right();
        }
        // Each label left out is one whose tick lies within a label's width of an edge, or one
        // the unsynced marker's pill would cover.
        const auto ticks = rulerTicks(s, view->laneWidth());
        const double labelWidth = labels.front().rect.width();
        const std::optional<QRectF> pill = view->unsyncedPill(s, view->laneWidth());
        for (const auto& tick : ticks) {
            const bool drawn = std::any_of(labels.begin(), labels.end(),
                                           [&](const auto& l) { return l.text == tick.label; });
            if (!drawn) {
                const bool covered =
                    pill && pill->left() < tick.x + 2 + labelWidth && tick.x + 2 < pill->right();
                EXPECT_TRUE(tick.x + 2 < 0 || tick.x + 2 + labelWidth > view->laneWidth() || covered)
                    << tick.label.toStdString();
            }
        }
    }
    // The fitted view: the tick at the end keeps its mark but not its label.
    ui.setScale(std::nullopt);
    const auto ticks = rulerTicks(view->scale(), view->laneWidth());
    ASSERT_NEAR(ticks.back().x, view->laneWidth(), 1e-6);
    EXPECT_NE(view->rulerLabels(view->scale(), view->laneWidth()).back().text, ticks.back().label);
}

// The unsynced marker's pill shows whole on the ruler and over no time, in every language: in the
// fitted view, where it lay over a label, and with its line just inside the right end, where it was
// cut and drawn over the last label.
TEST_F(TimelineViewTest, TheUnsyncedPillShowsWholeAndCoversNoTime) {
    const double width = view->laneWidth();
    const double unsynced = *view->unsynced();
    const struct {
        const char* name;
        std::optional<TimelineScale> scale;
    } cases[] = {
        {"fitted", std::nullopt},
        {"the line 20 points in from the right end", TimelineScale(1.5, unsynced - (width - 20) * 1.5)},
        {"the line at the right end", TimelineScale(1.5, unsynced - width * 1.5)},
        {"the line in the middle, zoomed in", TimelineScale(0.5, unsynced - width / 2 * 0.5)},
    };
    for (const brindlekit::AppLanguage language :
         {brindlekit::AppLanguage::pt, brindlekit::AppLanguage::en, brindlekit::AppLanguage::es}) {
        const brindlekit::Localizer::OverrideScope scope(language);
        for (const auto& c : cases) {
            SCOPED_TRACE(language.rawValue().toStdString() + ", " + c.name);
            ui.setScale(c.scale);
            const TimelineScale s = view->scale();
            const std::optional<QRectF> pill = view->unsyncedPill(s, width);
            ASSERT_TRUE(pill);
            EXPECT_TRUE(QRectF(0, 0, width, 22).contains(*pill)) << pill->left() << ".." << pill->right();
            const auto labels = view->rulerLabels(s, width);
            EXPECT_FALSE(labels.empty());
            for (const auto& label : labels)
                EXPECT_FALSE(label.rect.intersects(*pill)) << label.text.toStdString();
        }
    }
}

TEST_F(TimelineViewTest, AGrabShowsSyncedWeakAndUnmatchedBlocksAndThePlayhead) {
    brindlekit::CheckResult check;
    check.summary.frameMs = 40;
    brindlekit::ClipCheck good;
    good.name = "cam_a_001.mov";
    good.windows = 3;
    good.worstMs = 10;
    check.clips = {good};
    doc.check_ = check;
    doc.announce();
    player.moveTo(1100);
    window->repaint();
    const QImage image = window->grab().toImage();
    const auto pixelAt = [&](const QString& file) {
        const auto [area, at] = pointOf(file);
        // Just under the block's top, clear of the name and the peaks.
        return image.pixelColor(view->canvas(area)->mapTo(window.get(), at + QPoint(0, 20)));
    };
    // Checked within half a frame: a green fill over the lane.
    const QColor checked = pixelAt("cam_a_001.mov");
    EXPECT_GT(checked.green(), checked.red() + 15);
    EXPECT_GT(checked.green(), checked.blue() + 5);
    // Unmatched: a red fill.
    const QColor lost = pixelAt("cam_b_002.mov");
    EXPECT_GT(lost.red(), lost.green() + 30);
    // A plain recorder block: a faint grey.
    const QColor plain = pixelAt("zoom_01.wav");
    EXPECT_NEAR(plain.red(), plain.green(), 2);
    EXPECT_GT(plain.red(), Theme::bg.red() + 8);
    // The weak block's outline is amber along its top edge.
    const auto [area, centre] = pointOf("cam_b_001.mov");
    bool amber = false;
    for (int dy = -28; dy <= -24; ++dy) {
        const QColor c = image.pixelColor(view->canvas(area)->mapTo(window.get(), centre + QPoint(0, dy)));
        amber |= c.red() > 120 && c.red() > c.blue() + 60 && c.green() > c.blue() + 30;
    }
    EXPECT_TRUE(amber);
    // Muting the plain recorder's lane fades its block towards the lane behind it.
    ui.setMuted({"zoom_01.wav"});
    window->repaint();
    const auto [soundArea, soundAt] = pointOf("zoom_01.wav");
    const QColor faded = window->grab().toImage().pixelColor(
        view->canvas(soundArea)->mapTo(window.get(), soundAt + QPoint(0, 20)));
    EXPECT_LT(faded.red(), plain.red());
    EXPECT_GT(faded.red(), plain.red() - (plain.red() - Theme::bg.red()));

    // The playhead: a column of the up colour across the lanes.
    const int x = static_cast<int>(std::lround(view->scale().x(1100)));
    bool playhead = false;
    for (int dx = -1; dx <= 1; ++dx)
        playhead |=
            image.pixelColor(view->canvas(Area::Sound)->mapTo(window.get(), QPoint(x + dx, 5))).rgb() ==
            Theme::up.rgb();
    EXPECT_TRUE(playhead);
}

// New peaks redraw only their file's blocks; leaving the other blocks out must change nothing inside
// what is redrawn. Here the block before the redrawn one, a little apart from it, is wide enough
// for its name, which runs on over the redrawn block: it has to be drawn again too.
TEST_F(TimelineViewTest, RedrawingOneFilesBlocksGivesTheWholeDrawingsPicture) {
    const QString named = QStringLiteral("camera_clip_with_a_long_name_0001.mov");
    const QString next = QStringLiteral("next.mov");
    brindlekit::Inspection insp;
    insp.aaf = "demo.aaf";
    insp.fps = "25/1";
    insp.duration = 1500;
    insp.files = {media(named, "video", "/Volumes/CAM_A", 0, 100),
                  media(next, "video", "/Volumes/CAM_A", 112, 100),
                  media("zoom_01.wav", "audio", "ZOOM", 0, 1500)};
    insp.reference = "zoom_01.wav";
    doc.inspection_ = insp;
    doc.result_.reset();
    for (const QString& file : {named, next}) {
        std::vector<float> peaks(1000);
        for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<float>((i * 37 % 100) / 100.0);
        doc.peaks_[file] = peaks;
    }
    doc.announce();

    const auto& rows = view->rows().video;
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].blocks.size(), 2u);
    const TimelineScale s = view->scale();
    const double w = view->laneWidth();
    const double h = 64;
    const QRectF first = blockRect(rows[0].blocks[0], s, 0, h);
    const QRectF second = blockRect(rows[0].blocks[1], s, 0, h);
    ASSERT_TRUE(nameAnchor(first)) << "the first block shows its name";
    ASSERT_LT(first.width() + 20, QFontMetricsF(Theme::font(10, QFont::Medium)).horizontalAdvance(named))
        << "and the name runs on over the second block";
    ASSERT_GT(second.left() - first.right(), 5) << "the blocks stand apart";
    const QRegion dirty(second.adjusted(-2, -2, 2, 2).toAlignedRect());

    // Both clipped alike: a clip alone moves antialiased edges by a shade.
    const auto drawing = [&](const QRegion* only) {
        QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
        image.fill(Theme::bg);
        QPainter p(&image);
        p.setClipRegion(dirty);  // as the window clips a partial redrawing
        view->paintLanes(p, rows, 0, h, s, w, only);
        return image;
    };
    const QImage whole = drawing(nullptr);
    const QImage part = drawing(&dirty);
    int differing = 0;
    for (const QRect& r : dirty)
        for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), whole.height() - 1); ++y)
            for (int x = std::max(r.left(), 0); x <= std::min(r.right(), whole.width() - 1); ++x)
                differing += whole.pixel(x, y) != part.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace corvane
