// The timeline of a real sync: the demo's shoot (a recorder, three cameras, extras that cannot be
// placed, one file missing) is inspected and synced by the engine, its events decoded as the
// application decodes them, and a grab of the view shows the colours a reviewer relies on.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "BrindleKit/EngineClient.hpp"
#include "BrindleKit/EventDecoder.hpp"
#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/ReviewAdapters.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TimelinePlayer.hpp"
#include "Corvane/TimelineView.hpp"
#include "Corvane/TransportBar.hpp"
#include "review_fakes.hpp"
#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

using Area = TimelineView::Area;
using testing::FakeDocument;
using testing::FakePlayer;
using testing_support::run_program;

// Feeds the decoded events of one engine run into the document. A sync that leaves clips unplaced
// ends with status 1 and still reports and writes everything; only its `done` matters here.
void take(FakeDocument& doc, const testing_support::ProcessOutput& run) {
    ASSERT_LE(run.status, 1) << run.err;
    ASSERT_NE(run.out.find("\"event\": \"done\""), std::string::npos) << run.err;
    for (const auto& line : run.out_lines()) {
        const auto event = brindlekit::EngineEvent::decode(line);
        ASSERT_TRUE(event) << line;
        if (const auto* e = event->get<brindlekit::EngineEvent::inspected>()) doc.inspection_ = e->inspection;
        if (const auto* e = event->get<brindlekit::EngineEvent::result>()) doc.result_ = e->sync;
        if (const auto* e = event->get<brindlekit::EngineEvent::peaks>()) doc.peaks_[e->file] = e->values;
    }
}

TEST(TimelineDemo, AGrabOfTheSyncedShootShowsItsColours) {
    testing::useApplicationLook();
    testing_support::TempFolder folder;
    const auto shoot = folder.path() / "shoot";
    ASSERT_EQ(run_program(MAKE_SHOOT_PATH, {shoot.string(), "--seconds", "60", "--extras"}).status, 0);
    FakeDocument doc;
    take(doc, run_program(ONDREL_PATH, {"inspect", "shoot.aaf", "--json"}, shoot));
    take(doc, run_program(ONDREL_PATH, {"sync", "shoot.aaf", "-o", "synced.aaf", "--json"}, shoot));
    ASSERT_TRUE(doc.inspection_ && doc.result_);
    // The demo's sound matches surely; one clip is marked as a confidence below 12 would mark it.
    const QString weak = "A001C002.mov";
    for (auto& c : doc.result_->clips)
        if (c.name == weak) c.confidence = 9;

    FakePlayer player;
    WindowUI ui;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new TimelineView(doc, ui, player);
    layout->addWidget(view);
    window.resize(1100, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    player.moveTo(20);
    window.repaint();
    const QImage image = window.grab().toImage();

    // Where a file's first block lies: its area, its rectangle.
    const auto find = [&](const QString& file) -> std::pair<Area, QRectF> {
        for (Area area : {Area::Video, Area::Sound}) {
            const auto& rows = area == Area::Video ? view->rows().video : view->rows().sound;
            for (std::size_t i = 0; i < rows.size(); ++i)
                for (const auto& b : rows[i].blocks)
                    if (b.file == file)
                        return {area, blockRect(b, view->scale(), 64.0 * i - view->areaOffset(area), 64)};
        }
        ADD_FAILURE() << "no block of " << file.toStdString();
        return {};
    };
    const auto pixel = [&](Area area, QPointF at) {
        return image.pixelColor(view->canvas(area)->mapTo(&window, at.toPoint()));
    };

    // A synced camera clip: a faint grey fill, lighter than the lane, never tinted. Sampled just
    // inside its left edge below the name, clear of the peak bars (every other point column).
    const auto [syncedArea, synced] = find("B001C001.mov");
    const QColor fill = pixel(syncedArea, QPointF(synced.left() + 3, synced.bottom() - 3));
    EXPECT_NEAR(fill.red(), fill.green(), 2);
    EXPECT_NEAR(fill.green(), fill.blue(), 2);
    EXPECT_GT(fill.red(), Theme::bg.red() + 10);

    // The weak clip's amber outline along its top edge.
    const auto [weakArea, weakRect] = find(weak);
    bool amber = false;
    for (double dy = -1; dy <= 1; ++dy) {
        const QColor c = pixel(weakArea, QPointF(weakRect.center().x(), weakRect.top() + dy));
        amber |= c.red() > 120 && c.red() > c.blue() + 60 && c.green() > c.blue() + 30;
    }
    EXPECT_TRUE(amber);

    // An extra that found no place: a red fill, past the unsynced line.
    const auto [lostArea, lost] = find("A001C003.mov");
    const QColor red = pixel(lostArea, QPointF(lost.left() + 3, lost.bottom() - 3));
    EXPECT_GT(red.red(), red.green() + 30);
    ASSERT_TRUE(view->unsynced().has_value());
    EXPECT_LE(*view->unsynced(), lost.left() * view->scale().secondsPerPoint + view->scale().origin);

    // The playhead at 20 s: a column of the up colour down the sound lanes.
    const int x = static_cast<int>(std::lround(view->scale().x(20)));
    bool playhead = false;
    for (int dx = -1; dx <= 1; ++dx)
        playhead |= pixel(Area::Sound, QPointF(x + dx, 3)).rgb() == Theme::up.rgb();
    EXPECT_TRUE(playhead);
}

// The window's own objects behind the adapters: the document opens and syncs the shoot with the
// engine, the view shows its lanes and hands the real player its segments, and the transport's
// play shortcut reaches that player.
TEST(TimelineDemo, TheViewRunsOnTheRealDocumentAndPlayer) {
    testing::useApplicationLook();
    testing_support::TempFolder folder;
    const auto shoot = folder.path() / "shoot";
    ASSERT_EQ(run_program(MAKE_SHOOT_PATH, {shoot.string(), "--seconds", "60"}).status, 0);
    brindlekit::SyncDocument doc(std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)),
                                 QString::fromStdString((folder.path() / "work").string()));
    TimelinePlayer player(nullptr, makeNullOutput());
    DocumentReview review(doc);
    PlayerReview playback(player);
    WindowUI ui;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TimelineView(review, ui, playback);
    layout->addWidget(view);
    window.resize(1000, 500);
    window.show();
    QApplication::setActiveWindow(&window);

    bool opened = false, synced = false;
    doc.open(QString::fromStdString((shoot / "shoot.aaf").string()), [&] { opened = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened; }, 50000));
    ASSERT_TRUE(doc.inspection().has_value());
    EXPECT_EQ(view->rows().video.size() + view->rows().sound.size(), view->lanes().size());
    doc.sync([&] { synced = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return synced; }, 50000));
    ASSERT_TRUE(doc.result().has_value());
    EXPECT_FALSE(view->unsynced().has_value());  // every clip of the plain demo finds its place
    // The player was given the synced segments.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.tracks().empty(); }, 10000));
    EXPECT_EQ(static_cast<int>(player.tracks().size()), static_cast<int>(doc.inspection()->files.size()));

    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(view->transport()->playButton()->toolTip(), brindlekit::tr("Pausar (espaço)"));
    player.stop();
}

}  // namespace
}  // namespace corvane
