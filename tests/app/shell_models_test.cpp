// What the header, the status bar and the sidebar show, as tables over the document's states.
#include <gtest/gtest.h>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/DiagnosticsZip.hpp"
#include "Corvane/Format.hpp"
#include "Corvane/HeaderView.hpp"
#include "Corvane/SidebarView.hpp"
#include "Corvane/StatusBarView.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {
namespace {

using brindlekit::AppLanguage;
using brindlekit::DocState;
using brindlekit::Localizer;
using Member = StatusModel::Member;

// Makes a file with one piece, on V1 for "video" and on A1 for any other kind. Tests then change
// single fields of the finished file.
brindlekit::MediaFile file(const QString& name, const QString& kind, const QString& device,
                           bool online = true) {
    brindlekit::MediaFile f;
    f.name = name;
    f.path = "/media/" + name;
    f.kind = kind;
    f.device = device;
    f.online = online;
    f.duration = 30;
    f.pieces = {{kind == "video" ? "V1" : "A1", kind, 10, 20, 0}};
    return f;
}

// A Resolve timeline: two cameras of one device each and two recorders.
brindlekit::Inspection inspection() {
    brindlekit::Inspection i;
    i.aaf = "/m/Show 1.aaf";
    i.editor = "DaVinci Resolve Studio";
    i.fps = "24000/1001";
    i.duration = 3725;
    // WAV02 is offline, which is where the "1 arquivo offline" in the status table comes from.
    // Both recordings name the device "ZOOM", yet the status bar is expected to count two
    // recorders.
    i.files = {file("A001.mov", "video", "/cards/CAM_A/DCIM"), file("B001.mov", "video", "/cards/CAM_B/DCIM"),
               file("WAV01.wav", "audio", "ZOOM"), file("WAV02.wav", "audio", "ZOOM", false)};
    i.reference = "WAV01.wav";
    return i;
}

// Three clips, one for each outcome: reference, synced and unmatched. WAV02 has no clip here, so
// the result holds fewer clips than the timeline has files.
brindlekit::SyncResult result(int shows = 0) {
    brindlekit::SyncResult r;
    r.reference = "WAV01.wav";
    for (const auto& [name, status] :
         {std::pair{"WAV01.wav", "reference"}, {"A001.mov", "synced"}, {"B001.mov", "unmatched"}}) {
        brindlekit::ClipResult clip;
        clip.name = name;
        clip.status = status;
        r.clips.push_back(clip);
    }
    // With no shows the groups are left unset rather than set to an empty list.
    if (shows) r.groups = std::vector<brindlekit::ShowGroup>(shows);
    return r;
}

// An inspected document without a result, whatever the state; tests that need a result add one
// themselves.
DocView opened(DocState state = DocState::opened{}) {
    DocView v;
    v.aafURL = "/m/Show 1.aaf";
    v.inspection = inspection();
    v.state = state;
    return v;
}

TEST(Header, AFreshWindowOffersOnlyTheChoice) {
    // Fixes the language while the scope lives, so the expected texts do not depend on the
    // machine's own language.
    Localizer::OverrideScope pt(AppLanguage::pt);
    const HeaderModel m = HeaderModel::of(DocView{});
    EXPECT_EQ(m.title, "Corvane");
    EXPECT_EQ(m.subtitle, "Solte o AAF da timeline do Resolve");
    EXPECT_FALSE(m.inspected);
    DocView inspecting;
    // With a path but no inspection yet, the title is already the file's name without its suffix,
    // while `inspected` stays false.
    inspecting.aafURL = "/m/Show 1.aaf";
    EXPECT_EQ(HeaderModel::of(inspecting).title, "Show 1");
    EXPECT_FALSE(HeaderModel::of(inspecting).inspected);
}

TEST(Header, SubtitleSumsUpTheTimeline) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    DocView v = opened();
    // Growing from four files to fourteen and then cutting to one shows that the count follows the
    // list, while the rest of the subtitle stays the same.
    v.inspection->files.resize(14, file("X.mov", "video", "X"));
    // 24000/1001 is 23.976 frames a second, and 3725 seconds are 62 whole minutes, so 1h02; the
    // odd 5 seconds are dropped.
    EXPECT_EQ(HeaderModel::of(v).subtitle, "Resolve · 14 arquivos · 23,976 qps · 1h02");
    v.inspection->files.resize(1);
    EXPECT_EQ(HeaderModel::of(v).subtitle, "Resolve · 1 arquivos · 23,976 qps · 1h02");
    // The inner scope takes over while the Portuguese one is still alive. The decimal sign changes
    // along with the words.
    Localizer::OverrideScope en(AppLanguage::en);
    EXPECT_EQ(HeaderModel::of(v).subtitle, "Resolve · 1 files · 23.976 fps · 1h02");
}

struct EnablingCase {
    const char* name;
    DocState state;
    bool busy;
};

// Each of the seven states is tried with and without a result. Replacing and syncing need only a
// document that is not busy; diagnostics and export also need a result. So a failed sync that
// still has a result keeps both of those enabled, and a "synced" state without a result does not.
TEST(Header, ButtonsFollowTheStateAndTheResult) {
    const EnablingCase cases[] = {
        {"empty", DocState::empty{}, false},
        {"opened", DocState::opened{}, false},
        {"syncing", DocState::syncing{QStringLiteral("A001.mov"), 1, 4}, true},
        {"aligning", DocState::aligning{}, true},
        {"synced", DocState::synced{12}, false},
        {"failed", DocState::failed{brindlekit::Message(QStringLiteral("x"))}, false},
        {"checking", DocState::checking{}, true},
    };
    for (const auto& c : cases) {
        for (const bool withResult : {false, true}) {
            DocView v = opened(c.state);
            if (withResult) v.result = result();
            const HeaderModel m = HeaderModel::of(v);
            EXPECT_TRUE(m.inspected) << c.name << ": menus stay usable";
            EXPECT_EQ(m.replaceEnabled, !c.busy) << c.name;
            EXPECT_EQ(m.syncEnabled, !c.busy) << c.name;
            EXPECT_EQ(m.diagnosticsEnabled, withResult && !c.busy) << c.name << withResult;
            EXPECT_EQ(m.exportEnabled, withResult && !c.busy) << c.name << withResult;
        }
    }
}

TEST(Header, TheReferenceFallsBackToTheLaneOfTheProposedFile) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    DocView v = opened();
    HeaderModel m = HeaderModel::of(v);
    ASSERT_TRUE(m.currentReference);
    // No lane has been chosen, so the current one must come from the inspection's reference,
    // "WAV01.wav". The label is looked up rather than written out, which keeps the test free of
    // how lanes are worded.
    const auto lanes = headerLanes(*v.inspection);
    const auto wav =
        std::find_if(lanes.begin(), lanes.end(), [](const auto& l) { return l.id == "WAV01.wav"; });
    // Stops the test before `wav` is dereferenced if the lane was not found.
    ASSERT_NE(wav, lanes.end());
    EXPECT_EQ(*m.currentReference, wav->id);
    EXPECT_EQ(m.referencePill, "Referência: " + wav->label);
    EXPECT_EQ(std::count_if(m.referenceItems.begin(), m.referenceItems.end(),
                            [](const auto& i) { return i.text.startsWith("✓ "); }),
              1);
    EXPECT_EQ(m.startModePill, "Partir das posições");

    // A chosen lane that does not exist is not quietly replaced by the proposed one: the pill
    // shows a dash and no item carries the tick.
    v.options.referenceLane = "no such lane";
    m = HeaderModel::of(v);
    EXPECT_EQ(m.referencePill, "Referência: —");
    for (const auto& item : m.referenceItems)
        EXPECT_FALSE(item.text.startsWith("✓ ")) << item.text.toStdString();
    v.options.ignorePositions = true;
    EXPECT_EQ(HeaderModel::of(v).startModePill, "Do zero");
}

// The items are compared in order, by member and text. Progress and spinner have no text, so their
// numbers are checked in the tests further down.
struct StatusCase {
    const char* name;
    DocView view;
    QColor dot;
    std::vector<std::pair<Member, QString>> items;
};

TEST(StatusBar, MembersFollowTheState) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    // 75 seconds read as "1 min 15 s". The "4 clipes" cannot come from the result, which has three
    // clips; the timeline has four files of one piece each.
    DocView synced = opened(DocState::synced{75});
    synced.result = result(2);
    // The bar counts notices, so this one reads "1 aviso" whatever number it carries itself.
    brindlekit::Notice stills{brindlekit::Notice::Kind::stills, {}, {}, 5};
    synced.notices = {stills};
    // Copied from `synced`, so it keeps the state and the notice. Without an inspection the whole
    // summary goes, elapsed time included, and a single show is not worth an item. Being stale
    // turns the dot to the warning colour and adds the offer to sync again.
    DocView stale = synced;
    stale.isStale = true;
    stale.inspection.reset();
    stale.result = result(1);
    DocView premiere = opened();
    premiere.inspection->editor = "Adobe Premiere Pro";
    // Together with WAV02, already offline in the fixture, this makes the two offline files of the
    // Premiere row.
    premiere.inspection->files[0].online = false;
    // Files on disk that cannot be read are not offline: no disk brings them back.
    DocView unreadable = opened();
    unreadable.inspection->files[1].online = false;
    // The reason text moves a file from one count to the other: two files are now not online, but
    // only WAV02 counts as offline and B001 as unreadable.
    unreadable.inspection->files[1].unreadable = QStringLiteral("permission denied");
    DocView unreadableTwo = unreadable;
    unreadableTwo.inspection->files[2].online = false;
    unreadableTwo.inspection->files[2].unreadable = QStringLiteral("not a regular file");
    // Stale options matter only once there is a finished sync to repeat, so this view must read
    // just like a plain opened one.
    DocView staleOpened = opened();
    staleOpened.isStale = true;
    DocView quiet = opened(DocState::syncing{QStringLiteral("A001.mov"), 2, 4});
    quiet.engineQuiet = true;
    // The bound is shown in the text as "5 min". The notice goes between the file being read and
    // the progress bar, and cancelling stays possible.
    quiet.quietAfter = std::chrono::minutes(5);

    const StatusCase cases[] = {
        {"empty", DocView{}, Theme::dim, {{Member::text, "Solte um AAF para começar"}}},
        {"opened, one offline",
         opened(),
         Qt::white,
         {{Member::text, "Pronto para sincronizar"}, {Member::text, "·  1 arquivo offline"}}},
        {"premiere, two offline",
         premiere,
         Qt::white,
         {{Member::text, "Pronto para sincronizar"},
          {Member::text, "·  Premiere: suporte em breve"},
          {Member::text, "·  2 arquivos offline"}}},
        {"opened, one offline and one that cannot be read",
         unreadable,
         Qt::white,
         {{Member::text, "Pronto para sincronizar"},
          {Member::text, "·  1 arquivo offline"},
          {Member::text, "·  1 arquivo não pode ser lido"}}},
        {"opened, one offline and two that cannot be read",
         unreadableTwo,
         Qt::white,
         {{Member::text, "Pronto para sincronizar"},
          {Member::text, "·  1 arquivo offline"},
          {Member::text, "·  2 arquivos não podem ser lidos"}}},
        {"stale does not matter outside synced",
         staleOpened,
         Qt::white,
         {{Member::text, "Pronto para sincronizar"}, {Member::text, "·  1 arquivo offline"}}},
        {"syncing, starting",
         opened(DocState::syncing{std::nullopt, 0, 0}),
         Qt::white,
         {{Member::text, "Começando…"}, {Member::progress, ""}, {Member::cancel, "Cancelar"}}},
        {"syncing a file",
         opened(DocState::syncing{QStringLiteral("A001.mov"), 2, 4}),
         Qt::white,
         {{Member::text, "Lendo A001.mov (2 de 4)…"}, {Member::progress, ""}, {Member::cancel, "Cancelar"}}},
        {"an engine silent past its bound",
         quiet,
         Qt::white,
         {{Member::text, "Lendo A001.mov (2 de 4)…"},
          {Member::text, "·  Sem notícias do motor há mais de 5 min"},
          {Member::progress, ""},
          {Member::cancel, "Cancelar"}}},
        {"aligning",
         opened(DocState::aligning{}),
         Qt::white,
         {{Member::text, "Alinhando…"}, {Member::spinner, ""}, {Member::cancel, "Cancelar"}}},
        {"checking has no cancel",
         opened(DocState::checking{}),
         Qt::white,
         {{Member::text, "Conferindo…"}, {Member::spinner, ""}}},
        {"synced",
         synced,
         Theme::up,
         {{Member::text, "Sincronizado"},
          {Member::text, "·  4 clipes  ·  1h02  ·  2 câmeras, 2 gravadores  ·  concluído em 1 min 15 s"},
          {Member::text, "·  2 shows"},
          {Member::notices, "·  1 aviso"}}},
        {"synced, stale, no inspection, one show",
         stale,
         Theme::warn,
         {{Member::text, "Sincronizado"},
          {Member::notices, "·  1 aviso"},
          {Member::syncAgain, "Opções mudaram: sincronizar de novo"}}},
        {"failed",
         opened(DocState::failed{brindlekit::Message(QStringLiteral("O motor parou inesperadamente."))}),
         Theme::down,
         {{Member::text, "O motor parou inesperadamente."}, {Member::copyLog, "Copiar log"}}},
    };
    for (const auto& c : cases) {
        const StatusModel m = StatusModel::of(c.view);
        EXPECT_EQ(m.dot, c.dot) << c.name;
        std::vector<std::pair<Member, QString>> items;
        // Only member and text are kept, so a failure lists both in full and says nothing about
        // progress values.
        for (const auto& item : m.items) items.emplace_back(item.member, item.text);
        EXPECT_EQ(items, c.items) << c.name;
    }
}

// Item 0 is the text and item 1 the bar. A total of 0, as before the engine has named its files,
// is raised to 1, so the bar stands empty at 0 of 1 instead of dividing by zero. Larger totals
// such as 4 pass through.
TEST(StatusBar, ProgressNeverDividesByLessThanOne) {
    for (const std::int64_t total : {0, 1}) {
        const StatusModel m = StatusModel::of(opened(DocState::syncing{std::nullopt, 0, total}));
        EXPECT_EQ(m.items[1].total, 1.0);
        EXPECT_EQ(m.items[1].value, 0.0);
    }
    EXPECT_EQ(StatusModel::of(opened(DocState::syncing{std::nullopt, 3, 4})).items[1].total, 4.0);
}

// While a file is read the bar stands at the files before it and the part of it read so far.
TEST(StatusBar, ProgressMovesWhileAFileIsRead) {
    // The value is the files before the current one plus the part read of it: file 3 at 0.25 gives
    // 2 + 0.25 = 2.25, and file 4 of 4 at 1.0 gives 4.0, a full bar.
    const auto value = [](DocState::syncing s) { return StatusModel::of(opened(s)).items[1].value; };
    EXPECT_EQ(value({QStringLiteral("ZOOM0001.WAV"), 1, 4, 0.0}), 0.0);
    EXPECT_EQ(value({QStringLiteral("ZOOM0001.WAV"), 1, 4, 0.5}), 0.5);
    EXPECT_EQ(value({QStringLiteral("A001.mov"), 3, 4, 0.25}), 2.25);
    EXPECT_EQ(value({QStringLiteral("A001.mov"), 4, 4, 1.0}), 4.0);
}

TEST(StatusBar, CountWordsAgreeWithTheirNumber) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    DocView v = opened(DocState::synced{5});
    // Leaves one recorder and no camera: zero takes the plural "câmeras" and one the singular
    // "gravador". Under a minute, the elapsed time has no minutes part.
    v.inspection->files = {file("WAV01.wav", "audio", "ZOOM")};
    EXPECT_EQ(StatusModel::of(v).items[1].text,
              "·  1 clipes  ·  1h02  ·  0 câmeras, 1 gravador  ·  concluído em 5 s");
}

TEST(Version, WithoutBuildDataReadsDev) {
    EXPECT_EQ(versionText(""), "dev");
    EXPECT_EQ(versionLine("", ""), "dev (0)");
    // A build of "dev" is passed on as no build at all, so the line ends in "(0)" and not in
    // "(dev)".
    EXPECT_EQ(appVersionLine(), versionLine(appVersion(), appBuild() == "dev" ? QString() : appBuild()));
}

TEST(Sidebar, RecentRowsNameTheAAFAndTheCounts) {
    // The time is the present moment, so the tests below check only how the details end and leave
    // the date text alone.
    SyncHistory::Entry entry{"/Projetos/Show 3.final.aaf", QDateTime::currentDateTimeUtc(), 12, 14};
    Localizer::OverrideScope pt(AppLanguage::pt);
    RecentRow row = recentRow(entry);
    // Only the last suffix is removed; the dot inside "Show 3.final" belongs to the name.
    EXPECT_EQ(row.name, "Show 3.final");
    EXPECT_TRUE(row.details.endsWith(" · 12 de 14 sincronizados")) << row.details.toStdString();
    Localizer::OverrideScope en(AppLanguage::en);
    // The row holds finished text, so it has to be built again after the language changes.
    EXPECT_TRUE(recentRow(entry).details.endsWith(" · 12 of 14 synced"));
}

TEST(Sidebar, EntriesOfOneNameAreToldApartByTheirFolders) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Three entries share the name "shoot", and two of those also share the folder "Dia 2", so one
    // folder is not enough. "Dia 1" alone would already be unique, but its row gets two folders as
    // well. Rows keep the order of the entries.
    const std::vector<SyncHistory::Entry> entries{{"/shows/Dia 1/shoot.aaf", now, 1, 2},
                                                  {"/shows/Dia 2/shoot.aaf", now, 1, 2},
                                                  {"/old/Dia 2/shoot.aaf", now, 1, 2},
                                                  {"/shows/Dia 2/ensaio.aaf", now, 1, 2}};
    const auto rows = recentRows(entries);
    // Stops here on a wrong count, since the lines below index the rows directly.
    ASSERT_EQ(rows.size(), 4u);
    // As many folders for each of them as tell them all apart, as every file name shown.
    EXPECT_EQ(rows[0].name, "shoot — shows/Dia 1");
    EXPECT_EQ(rows[1].name, "shoot — shows/Dia 2");
    EXPECT_EQ(rows[2].name, "shoot — old/Dia 2");
    EXPECT_EQ(rows[3].name, "ensaio") << "a name of its own stays as it is";
}

TEST(StatusBar, TheCopiedLogIsNeverEmptyWhenSomethingFailed) {
    // Message, error output and event lines are joined by a blank line. Empty parts leave no gap,
    // and the line break ending "trace\n" does not add another. With nothing to report, the log is
    // empty.
    EXPECT_EQ(failureLog("Falhou.", "", {}), "Falhou.");
    EXPECT_EQ(failureLog("Falhou.", "trace\n", {R"({"event":"error"})"}),
              "Falhou.\n\ntrace\n\n{\"event\":\"error\"}");
    EXPECT_EQ(failureLog("", "", {}), "");
}

TEST(Diagnostics, TheZipNameSaysDiagnosticoInEveryLanguage) {
    // A fixed moment, so the name can be compared whole. The time is written 10.05, with a dot
    // where a colon might be expected, and the minutes keep their leading zero.
    const QDateTime when(QDate(2026, 12, 14), QTime(10, 5));
    for (const AppLanguage language : AppLanguage::allCases) {
        Localizer::OverrideScope scope(language);
        EXPECT_EQ(diagnosticsBaseName("/a/Show 3.aaf", when), "Show 3 diagnóstico 2026-12-14 10.05");
    }
}

// One length in seconds with both of its readings: `duration` moves on to hours, while `elapsed`
// stays in minutes and seconds however long it gets.
struct FormatCase {
    double seconds;
    const char* duration;
    const char* elapsed;
};

TEST(Format, LengthsAndElapsedTimes) {
    // Seconds are rounded before the unit is chosen: 59.4 stays 59 s, 59.5 becomes 60 and so 1
    // min, and 3599.5 becomes 3600 and so 1h00. 96000 seconds are 1600 minutes, or 26 h 40, with
    // no step up to days. Not-a-number reads as zero, and a negative length keeps its sign.
    const FormatCase cases[] = {
        {59.4, "59 s", "59 s"},           {59.5, "1 min", "1 min 0 s"}, {3599.5, "1h00", "60 min 0 s"},
        {96000, "26h40", "1600 min 0 s"}, {std::nan(""), "0 s", "0 s"}, {-3, "-3 s", "-3 s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(durationText(c.seconds), c.duration) << c.seconds;
        EXPECT_EQ(elapsedText(c.seconds), c.elapsed) << c.seconds;
    }
    // Far beyond what any integer type can hold, so only some text is asked for, not a certain
    // one.
    EXPECT_FALSE(durationText(1e300).isEmpty());
}

TEST(Format, FrameRates) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    EXPECT_EQ(fpsText("24000/1001"), "23,976");
    // The leading "x" is passed over and 24/1 is left, always written with three decimals.
    EXPECT_EQ(fpsText("x/24/1"), "24,000");
    // A zero divisor, a lone number, an empty text and three numbers are not rates it can work
    // out, so each comes back as it was given.
    for (const char* unchanged : {"24/0", "25", "", "1/2/3"}) EXPECT_EQ(fpsText(unchanged), unchanged);
}

}  // namespace
}  // namespace corvane
