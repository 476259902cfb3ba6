// What shows at every size the window allows: the header's name and pills stay readable (the
// subtitle and the buttons' texts give way first) and a popover lies wholly on its screen.
#include <gtest/gtest.h>

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Corvane/ElidedLabel.hpp"
#include "Corvane/HeaderView.hpp"
#include "Corvane/LaneLabels.hpp"
#include "Corvane/Popover.hpp"
#include "Corvane/StatusBarView.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TimelineView.hpp"
#include "Corvane/TransportBar.hpp"
#include "kit/document_fixture.hpp"
#include "review_fakes.hpp"
#include "shell_support.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

using brindlekit::AppLanguage;
using brindlekit::DocState;
using shelltest::Shell;
using shelltest::spin_until;

// --- where the header's members give way ---

struct FitCase {
    const char* name;
    HeaderWidths widths;
    HeaderFit fit;
};

// A title of 100 px under a subtitle of 300 px, pills of 200 and 150 px, buttons of 400 px with
// their texts and 200 px without.
HeaderWidths inspected(int room) {
    return {room, 72, 100, 300, 60, {200, 150}, {90, 80}, 400, 200};
}

TEST(HeaderFit, MembersGiveWayInTheirOrder) {
    const FitCase cases[] = {
        {"room for everything", inspected(1200), {300, {200, 150}, true}},
        {"the subtitle gives way first", inspected(1000), {178, {200, 150}, true}},
        {"then the buttons' texts, the subtitle taking the room back",
         inspected(800),
         {178, {200, 150}, false}},
        {"then the longest of title and pills", inspected(650), {100, {139, 139}, false}},
        {"never below their least", inspected(400), {60, {90, 80}, false}},
        {"before an inspection, the title beside its one button",
         {300, 12, 100, 300, 60, {}, {}, 120, 120},
         {168, {0, 0}, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(fitHeader(c.widths), c.fit) << c.name;
}

// --- where a popover stands ---

struct PlaceCase {
    const char* name;
    QRect anchor;
    QSize size;
    QRect screen;
    PopoverSide side;
    QPoint at;
};

TEST(PopoverPlace, WhollyOnTheScreen) {
    const QRect laptop(0, 0, 1366, 768);
    const PlaceCase cases[] = {
        {"above, level with the anchor",
         QRect(200, 740, 60, 20),
         {380, 120},
         laptop,
         PopoverSide::above,
         {200, 616}},
        {"shifted left off the right edge",
         QRect(1080, 740, 60, 20),
         {380, 120},
         laptop,
         PopoverSide::above,
         {986, 616}},
        {"below when there is no room above",
         QRect(200, 10, 60, 20),
         {380, 120},
         laptop,
         PopoverSide::above,
         {200, 34}},
        {"on the left when there is no room on the right",
         QRect(1200, 100, 30, 30),
         {260, 200},
         laptop,
         PopoverSide::right,
         {936, 100}},
        {"shifted up off the bottom edge",
         QRect(10, 700, 30, 30),
         {260, 200},
         laptop,
         PopoverSide::right,
         {44, 568}},
        {"on a second screen to the right",
         QRect(2600, 1000, 60, 20),
         {380, 120},
         QRect(1366, 0, 1920, 1080),
         PopoverSide::above,
         {2600, 876}},
        {"the side with more room when neither has enough",
         QRect(0, 300, 60, 20),
         {380, 500},
         laptop,
         PopoverSide::above,
         {0, 268}},
        {"larger than the screen: its corner on it",
         QRect(100, 100, 20, 20),
         {1500, 900},
         laptop,
         PopoverSide::above,
         {0, 0}},
    };
    for (const auto& c : cases) {
        const QPoint at = popoverPosition(c.anchor, c.size, c.screen, c.side, 4);
        EXPECT_EQ(at, c.at) << c.name;
        if (c.size.width() <= c.screen.width() && c.size.height() <= c.screen.height()) {
            EXPECT_TRUE(c.screen.contains(QRect(at, c.size))) << c.name;
        }
    }
}

// --- a label that gives way to its ellipsis ---

// Given no more than its least width, a label shows its ellipsis and offers its whole text as
// tooltip, at every size of the interface's typeface: its ellipsis is a fraction of a point wider
// than a whole number of points at most sizes, and a least width rounded down left the label
// showing nothing at all.
TEST(ElidedLabelAtItsLeast, ShowsItsEllipsisAtEverySize) {
    testing::useApplicationLook();
    for (int points = 8; points <= 16; ++points) {
        ElidedLabel label(QStringLiteral("Silenciado: CAM A, CAM B, ZOOM"));
        label.setLeastText(QStringLiteral("…"));
        label.setFont(Theme::font(points));
        label.resize(label.minimumSizeHint());
        label.show();  // a hidden label is told of its size only when shown
        const std::string where =
            std::to_string(points) + " points, " + std::to_string(label.width()) + " wide";
        EXPECT_EQ(label.text().toStdString(), "…") << where;
        EXPECT_EQ(label.toolTip(), label.fullText()) << where;
    }
}

// --- a real window on the stand-in engine ---

class WindowFit : public ::testing::Test {
  protected:
    void SetUp() override {
        language_ = brindlekit::Localizer::current();
        qputenv("CORVANE_STANDIN_SEQUENCE", QByteArray::fromStdString(scripts_.path().string()));
    }
    void TearDown() override {
        brindlekit::Localizer::setCurrent(language_);
        qunsetenv("CORVANE_STANDIN_SEQUENCE");
    }

    void script(const std::vector<std::string>& steps) {
        std::ofstream out(scripts_ / std::to_string(++scripts));
        for (const auto& step : steps) out << step << '\n';
    }

    // A window holding the AAF `name`, inspected.
    MainWindow* openInspected(const char* name) {
        std::ofstream(shell_.path(name)) << "the editor's AAF";
        script({doctest::inspectedLine(doctest::ONLINE), doctest::DONE});
        MainWindow* w = shell_.manager->openWindow(QString::fromStdString(shell_.path(name)));
        EXPECT_TRUE(spin_until([&] { return w->document().state().is<DocState::opened>(); }));
        return w;
    }

    // A window holding "a.aaf", synced with one file left out, the list of left-out files hidden;
    // none when the sync does not end.
    MainWindow* openSynced() {
        MainWindow* w = openInspected("a.aaf");
        script({R"(out {"event": "skipped", "file": "B.wav", "reason": "no_audio"})", doctest::resultLine(),
                "write " +
                    (std::filesystem::path(w->document().tempDir().toStdString()) / "synced.aaf").string() +
                    " synced",
                doctest::DONE});
        w->document().sync();
        if (!spin_until([&] { return w->document().state().is<DocState::synced>(); })) return nullptr;
        w->ui().setShowLeftOut(false);
        return w;
    }

    AppLanguage language_ = AppLanguage::en;
    testing_support::TempFolder scripts_;
    int scripts = 0;
    Shell shell_{QStringLiteral(STANDIN_ENGINE_PATH)};
};

// How many characters of `shown` are the text's own (the ellipsis is not).
qsizetype ownCharacters(const QString& shown) {
    return QString(shown).remove(QStringLiteral("…")).size();
}

TEST_F(WindowFit, TheHeadersNameAndPillsCanBeToldApartAtEverySize) {
    MainWindow* w = openInspected("Casamento Ana e Rui no Jardim.aaf");
    ASSERT_TRUE(w->document().inspection());
    for (const AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
        QPointer<HeaderView> before = w->findChild<HeaderView*>();
        brindlekit::Localizer::setCurrent(language);
        spin_until([&] { return before.isNull(); }, std::chrono::seconds(1));
        const int least = std::max(w->minimumWidth(), w->minimumSizeHint().width());
        for (const int width : {least, 1024, 1366}) {
            const std::string where = language.rawValue().toStdString() + " at " + std::to_string(width);
            w->resize(width, 700);
            spin_until([] { return false; }, std::chrono::milliseconds(50));
            auto* header = w->findChild<HeaderView*>();
            ASSERT_NE(header, nullptr) << where;
            ASSERT_EQ(w->width(), width) << where;

            auto* title = header->findChild<ElidedLabel*>(QStringLiteral("headerTitle"));
            EXPECT_GE(ownCharacters(title->text()), std::min<qsizetype>(8, title->fullText().size()))
                << where << ": " << title->text().toStdString();
            if (title->isElided()) {
                EXPECT_EQ(title->toolTip(), title->fullText()) << where;
            }
            auto* subtitle = header->findChild<ElidedLabel*>(QStringLiteral("headerSubtitle"));
            if (subtitle->isElided()) {
                EXPECT_EQ(subtitle->toolTip(), subtitle->fullText()) << where;
            }

            for (const char* name : {"referenceMenu", "startModeMenu"}) {
                auto* pill = header->findChild<HeaderPill*>(QString::fromLatin1(name));
                ASSERT_NE(pill, nullptr) << where << " " << name;
                const QString shown = pill->shownText();
                EXPECT_GE(ownCharacters(shown), std::min<qsizetype>(8, pill->wholeText().size()))
                    << where << " " << name << ": " << shown.toStdString() << " pill " << pill->width()
                    << " least " << pill->minimumSizeHint().width() << " header " << header->width()
                    << " least " << header->minimumSizeHint().width() << " window least "
                    << w->minimumSizeHint().width();
                if (shown != pill->wholeText()) {
                    EXPECT_EQ(pill->toolTip(), pill->wholeText()) << where;
                }
            }
            // The lane's name tells one reference from another: it shows whole.
            const auto* reference = header->findChild<HeaderPill*>(QStringLiteral("referenceMenu"));
            const QString lane = HeaderModel::of(DocView::of(w->document())).referenceLabel;
            EXPECT_TRUE(reference->shownText().endsWith(lane))
                << where << ": " << reference->shownText().toStdString();

            // Every member within the header, and none over another.
            std::vector<QRect> taken;
            for (QWidget* member : header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (member->isHidden()) continue;
                EXPECT_TRUE(header->rect().contains(member->geometry()))
                    << where << ": " << member->objectName().toStdString();
                for (const QRect& other : taken) {
                    EXPECT_FALSE(other.intersects(member->geometry()))
                        << where << ": " << member->objectName().toStdString();
                }
                taken.push_back(member->geometry());
            }
            // A button that shows its symbol alone says what it is in its tooltip.
            for (const char* name : {"syncButton", "diagnosticsButton", "exportButton"}) {
                auto* button = header->findChild<QPushButton*>(QString::fromLatin1(name));
                if (button->text().isEmpty()) {
                    EXPECT_FALSE(button->toolTip().isEmpty()) << where << " " << name;
                }
            }
        }
    }
}

// A result that lays every file on a layer of its own, "REF.wav" the reference and the others synced.
std::string layeredResult(const std::vector<doctest::FileSpec>& files) {
    std::string clips;
    int layer = 0;
    for (const auto& f : files) {
        const bool reference = f.name == "REF.wav";
        clips += std::string(clips.empty() ? "" : ", ") + R"({"name": ")" + f.name +
                 R"(", "group": 0, "status": ")" + (reference ? "reference" : "synced") +
                 R"(", "moved_frames": 0.0, "confidence": )" + (reference ? "null" : "40.0") +
                 R"(, "drift_ppm": 0.0, "drift_cuts": 0, "anchor": )" + (reference ? "null" : "\"REF.wav\"") +
                 R"(, "layer": )" + std::to_string(layer++) + R"(, "pieces": []})";
    }
    return R"(out {"event": "result", "reference": "REF.wav", "clips": [)" + clips + "]}";
}

// At its least size, and at 1024 x 700, the window keeps its size when the transport bar's members
// come and go: a nudge shows the clip's mark, or widens it to more digits, up to four; a solo or a
// mute shows its summary of lanes, however many it names, and the button to hear everything again.
// Their room is part of the least size from the start. Each summary that has something to say
// shows it, or at least its "…" with its whole text as tooltip, and the mark shows whole.
TEST_F(WindowFit, ANudgeOrASoloLeavesTheWindowsSizeAloneAndEverySummaryShows) {
    const std::vector<doctest::FileSpec> files = {
        {"REF.wav"}, {"A.mov", true, "video"}, {"B.wav"}, {"C.wav"}, {"D.wav"}, {"E.wav"}, {"F.wav"},
        {"G.wav"}};
    std::ofstream(shell_.path("a.aaf")) << "the editor's AAF";
    script({doctest::inspectedLine(files), doctest::DONE});
    MainWindow* w = shell_.manager->openWindow(QString::fromStdString(shell_.path("a.aaf")));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<DocState::opened>(); }));
    script({layeredResult(files),
            "write " +
                (std::filesystem::path(w->document().tempDir().toStdString()) / "synced.aaf").string() +
                " synced",
            doctest::DONE});
    w->document().sync();
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<DocState::synced>(); }));
    w->ui().setShowLeftOut(false);
    const QString clip = QStringLiteral("A.mov");
    const auto nudge = [&] {
        const auto found = w->document().nudges().find(clip);
        return found == w->document().nudges().end() ? 0 : found->second;
    };
    const auto nudgeTo = [&](int frames) { w->document().nudge(clip, frames - nudge()); };
    // The lanes as the timeline shows them: the camera first, then the sound lanes.
    const auto lanes = [&] {
        std::vector<QString> ids;
        const ViewLanes& rows = w->findChild<TimelineView*>()->rows();
        for (const auto* list : {&rows.video, &rows.sound}) {
            for (const auto& lane : *list) ids.push_back(lane.id);
        }
        return ids;
    };
    const auto every = [&] {
        const auto ids = lanes();
        return LaneIds(ids.begin(), ids.end());
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        std::optional<int> nudge = std::nullopt;
    };
    const std::vector<Step> steps = {
        {"a nudge of 1 frame", [&] { nudgeTo(1); }, 1},
        {"a nudge to -11 frames", [&] { nudgeTo(-11); }, -11},
        {"a nudge to 99 frames", [&] { nudgeTo(99); }, 99},
        {"a nudge to -121 frames", [&] { nudgeTo(-121); }, -121},
        {"a nudge to -1000 frames", [&] { nudgeTo(-1000); }, -1000},
        {"a nudge to +9999 frames", [&] { nudgeTo(9999); }, 9999},
        {"the nudge taken back", [&] { nudgeTo(0); }, 0},
        {"a solo of one lane", [&] { w->ui().setSoloed({lanes().front()}); }},
        {"a solo of every lane", [&] { w->ui().setSoloed(every()); }},
        {"a mute of one lane beside the solo", [&] { w->ui().setMuted({lanes().back()}); }},
        {"a mute of every lane beside the solo", [&] { w->ui().setMuted(every()); }},
        {"a mute alone", [&] { w->ui().setSoloed({}); }},
        {"hearing everything again", [&] { w->ui().setMuted({}); }},
    };
    for (const AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
        QPointer<HeaderView> before = w->findChild<HeaderView*>();
        brindlekit::Localizer::setCurrent(language);
        spin_until([&] { return before.isNull(); }, std::chrono::seconds(1));
        nudgeTo(0);
        spin_until([] { return false; }, std::chrono::milliseconds(50));
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        for (const QSize size : {least, QSize(1024, 700)}) {
            w->resize(size);
            spin_until([] { return false; }, std::chrono::milliseconds(50));
            ASSERT_EQ(w->size(), size);
            w->ui().setSelected(clip);
            for (const Step& step : steps) {
                const std::string where = language.rawValue().toStdString() + " at " +
                                          std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                          " after " + step.name;
                step.change();
                spin_until([] { return false; }, std::chrono::milliseconds(50));
                // The window's views are made again with each language.
                const auto* transport = w->findChild<TransportBar*>();
                ASSERT_NE(transport, nullptr) << where;
                EXPECT_EQ(w->size(), size) << where << ": " << w->width() << "x" << w->height();
                if (step.nudge) {
                    ASSERT_EQ(nudge(), *step.nudge) << where;
                    const QString mark = *step.nudge == 0
                                             ? QString()
                                             : (*step.nudge > 0 ? "+" : "") + QString::number(*step.nudge) +
                                                   " " + brindlekit::tr("qd");
                    EXPECT_EQ(transport->mover()->nudgeText(), mark) << where;
                }
                for (const ElidedLabel* summary : {transport->soloLabel(), transport->muteLabel()}) {
                    if (summary->isHidden()) continue;
                    const std::string which = where + ": " + summary->fullText().toStdString();
                    EXPECT_FALSE(summary->text().isEmpty()) << which;
                    EXPECT_GE(summary->width(), summary->minimumSizeHint().width()) << which;
                    if (summary->isElided()) {
                        EXPECT_TRUE(summary->text().endsWith(QStringLiteral("…"))) << which;
                        EXPECT_EQ(summary->toolTip(), summary->fullText()) << which;
                    }
                }
            }
        }
    }
}

// The demo's lanes: three cameras, each a device of its own, and one recorder.
std::string threeCamerasAndARecorder() {
    std::string files;
    const auto file = [](const std::string& name, const std::string& kind, const std::string& device) {
        return R"({"name": ")" + name + R"(", "path": "/media/)" + name + R"(", "kind": ")" + kind +
               R"(", "device": ")" + device + R"(", "online": true, "duration": 30.0, "pieces": [)" +
               R"({"track": "A1", "kind": "audio", "start": 10.0, "length": 20.0, "source": 0.0}]})";
    };
    return R"(out {"event": "inspected", "aaf": "/x.aaf", "editor": "DaVinci Resolve", "timeline": "T", )"
           R"("fps": "25/1", "duration": 60.0, "files": [)" +
           file("ZOOM0001.WAV", "audio", "ZOOM") + ", " + file("A001C001.mov", "video", "CamA") + ", " +
           file("B001C001.mov", "video", "CamB") + ", " + file("C001C001.mxf", "video", "CamC") +
           R"(], "reference": "ZOOM0001.WAV"})";
}

// Lets the window take in what was asked of it (a new size, a new language's views).
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

// At the window's least size, in every language, the camera area and the sound area each show a
// whole lane: its block and its label with the S and M toggles, all inside the window.
TEST_F(WindowFit, AtTheLeastSizeEachAreaShowsAWholeLaneWithItsToggles) {
    std::ofstream(shell_.path("shoot.aaf")) << "the editor's AAF";
    script({threeCamerasAndARecorder(), doctest::DONE});
    MainWindow* w = shell_.manager->openWindow(QString::fromStdString(shell_.path("shoot.aaf")));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<DocState::opened>(); }));
    for (const AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
        QPointer<HeaderView> before = w->findChild<HeaderView*>();
        brindlekit::Localizer::setCurrent(language);
        spin_until([&] { return before.isNull(); }, std::chrono::seconds(1));
        settle();
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        w->resize(least);
        settle();
        ASSERT_EQ(w->size(), least);
        const auto* view = w->findChild<TimelineView*>();
        ASSERT_NE(view, nullptr);
        for (const auto area : {TimelineView::Area::Video, TimelineView::Area::Sound}) {
            const std::string where = language.rawValue().toStdString() + " at " +
                                      std::to_string(least.width()) + "x" + std::to_string(least.height()) +
                                      (area == TimelineView::Area::Video ? ", cameras" : ", sound");
            const QWidget* lanes = view->canvas(area);
            const LaneLabels* labels = view->labels(area);
            EXPECT_GE(lanes->height(), TimelineMetrics{}.laneHeight) << where;
            EXPECT_TRUE(w->rect().contains(QRect(lanes->mapTo(w, QPoint(0, 0)), lanes->size()))) << where;
            const LaneLabels::Toggles toggles = labels->toggles(0);
            for (const QRectF& part : {toggles.name, toggles.solo, toggles.mute}) {
                EXPECT_TRUE(QRectF(labels->rect()).contains(part))
                    << where << ": a part of the label at " << part.top() << "-" << part.bottom()
                    << " in a column " << labels->height() << " high";
                const QRectF inWindow = part.translated(labels->mapTo(w, QPoint(0, 0)));
                EXPECT_TRUE(QRectF(w->rect()).contains(inWindow)) << where;
            }
        }
    }
}

// At every width, choosing another start mode or another reference leaves each button of the
// header where it was and as it was (with its text or its symbol alone): a click where a button
// was lands on it.
TEST_F(WindowFit, TheHeadersButtonsKeepTheirPlaceWhateverTheMenusShow) {
    std::ofstream(shell_.path("shoot.aaf")) << "the editor's AAF";
    script({threeCamerasAndARecorder(), doctest::DONE});
    MainWindow* w = shell_.manager->openWindow(QString::fromStdString(shell_.path("shoot.aaf")));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<DocState::opened>(); }));
    const char* names[] = {"replaceButton", "syncButton", "diagnosticsButton", "exportButton"};
    for (const AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
        QPointer<HeaderView> before = w->findChild<HeaderView*>();
        brindlekit::Localizer::setCurrent(language);
        spin_until([&] { return before.isNull(); }, std::chrono::seconds(1));
        settle();
        const int least = w->minimumSizeHint().expandedTo(w->minimumSize()).width();
        std::vector<int> widths{1024};
        for (int width = least; width <= 1400; width += 12) widths.push_back(width);
        for (const int width : widths) {
            w->resize(width, 700);
            settle();
            ASSERT_EQ(w->width(), width);
            HeaderView* header = w->findChild<HeaderView*>();
            ASSERT_NE(header, nullptr);
            const auto buttons = [&] {
                std::vector<std::pair<QRect, QString>> shown;
                for (const char* name : names) {
                    const auto* button = header->findChild<QPushButton*>(QString::fromLatin1(name));
                    shown.emplace_back(button->geometry(), button->text());
                }
                return shown;
            };
            const auto first = buttons();
            const auto lanes = headerLanes(*w->document().inspection());
            std::vector<std::pair<std::string, std::function<void()>>> choices = {
                {"from scratch", [&] { header->chooseIgnorePositions(true); }},
                {"from the positions", [&] { header->chooseIgnorePositions(false); }},
            };
            for (const auto& lane : lanes)
                choices.emplace_back("reference " + lane.label.toStdString(),
                                     [&header, id = lane.id] { header->chooseReference(id); });
            for (const auto& [choice, choose] : choices) {
                choose();
                settle();
                const auto now = buttons();
                for (std::size_t i = 0; i < now.size(); ++i) {
                    const std::string where = language.rawValue().toStdString() + " at " +
                                              std::to_string(width) + " after " + choice + ": " + names[i];
                    EXPECT_EQ(now[i].first, first[i].first) << where;
                    EXPECT_EQ(now[i].second, first[i].second) << where;
                }
            }
            header->chooseIgnorePositions(false);
        }
    }
}

// The status line after a sync reads as one line: "Synced · 4 clips · …", each text right after
// the one before it, never stretched apart so that a separator opens a text of its own.
TEST_F(WindowFit, TheStatusLineKeepsItsTextsTogether) {
    MainWindow* w = openSynced();
    ASSERT_NE(w, nullptr);
    for (const AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
        QPointer<HeaderView> before = w->findChild<HeaderView*>();
        brindlekit::Localizer::setCurrent(language);
        spin_until([&] { return before.isNull(); }, std::chrono::seconds(1));
        settle();
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        for (const QSize size : {QSize(1280, 820), least}) {
            w->resize(size);
            settle();
            const std::string where =
                language.rawValue().toStdString() + " at " + std::to_string(size.width());
            const auto* bar = w->findChild<StatusBarView*>();
            ASSERT_NE(bar, nullptr) << where;
            std::vector<const QWidget*> members;
            for (const QWidget* member : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (member->isVisible() && member->x() < bar->findChild<QLabel*>("versionText")->x() &&
                    member->width() > 7)
                    members.push_back(member);
            std::sort(members.begin(), members.end(),
                      [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
            ASSERT_GE(members.size(), 3u) << where;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const QWidget* member = members[i];
                EXPECT_LE(member->width(), member->sizeHint().width())
                    << where << ": " << member->metaObject()->className() << " at " << member->x();
                if (i > 0) {
                    EXPECT_EQ(member->x() - (members[i - 1]->x() + members[i - 1]->width()), 10) << where;
                }
            }
        }
    }
}

TEST_F(WindowFit, TheNoticesPopoverLiesOnTheScreen) {
    MainWindow* w = openSynced();
    ASSERT_NE(w, nullptr);
    // The window reaches past the screen's right edge, as one moved there by the user does: the
    // notices button stands near that edge.
    const QRect screen = w->screen()->availableGeometry();
    QPushButton* notices = nullptr;
    ASSERT_TRUE(
        spin_until([&] { return (notices = w->findChild<QPushButton*>("noticesButton")) != nullptr; }));
    w->move(screen.right() - notices->mapTo(w, QPoint(0, 0)).x() - 60, screen.top());
    spin_until([] { return false; }, std::chrono::milliseconds(50));
    notices->click();
    QFrame* list = nullptr;
    ASSERT_TRUE(spin_until([&] { return (list = w->findChild<QFrame*>("noticesList")) != nullptr; }));
    ASSERT_TRUE(spin_until([&] { return list->isVisible(); }));
    EXPECT_TRUE(screen.contains(list->frameGeometry()))
        << "popover at " << list->geometry().x() << "," << list->geometry().y() << " "
        << list->geometry().width() << "x" << list->geometry().height() << " frame x "
        << list->frameGeometry().x() << " width " << list->frameGeometry().width() << " on a screen "
        << screen.width() << " wide";
    list->close();
}

}  // namespace
}  // namespace corvane
