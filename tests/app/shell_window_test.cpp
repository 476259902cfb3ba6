// Document windows on the offscreen platform: how files reach windows (command line, queue, drops,
// the menu), the menu commands, the sheets following their flags, and the close path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLocalSocket>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "Corvane/AudioCache.hpp"
#include "Corvane/CorvaneApp.hpp"
#include "Corvane/ElidedLabel.hpp"
#include "Corvane/HeaderView.hpp"
#include "Corvane/PlaybackLook.hpp"
#include "Corvane/SidebarView.hpp"
#include "Corvane/SingleInstance.hpp"
#include "Corvane/StatusBarView.hpp"
#include "Corvane/SyncHistory.hpp"
#include "kit/document_fixture.hpp"
#include "shell_support.hpp"
#include "support/process.hpp"

namespace corvane {
namespace {

using shelltest::Shell;
using shelltest::spin_until;
using shelltest::windowPaths;

// Shell::path gives std::string, while windows, queue and chooser take QString. The bytes are read
// as UTF-8. The path need not exist: nothing here creates a file.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Of the three arguments after the program name, a.AAF and b.aaf are taken, whatever the case of
// the suffix, and notes.txt is passed over. The final list must be exactly a, then b, so
// command-line order counts too.
TEST(Launch, CommandLineAAFsEndInTheirOwnWindows) {
    Shell shell;
    QSettings& settings = shell.settings;
    // The app keeps its windows apart from shell.manager and borrows only the settings and the
    // chooser. The chooser's functions capture the Shell, so the Shell is declared first and
    // destroyed last.
    CorvaneApp app(settings, shell.manager->chooser(), [] {
        return std::make_unique<brindlekit::EngineClient>(QString::fromLatin1(shelltest::NO_ENGINE));
    });
    const QString a = q(shell.path("a.AAF"));
    const QString b = q(shell.path("b.aaf"));
    app.launch(*qApp, {"corvane", a, q(shell.path("notes.txt")), b});
    // Checked before the event loop has turned: launch itself makes one window, and the second can
    // only come from later turns.
    ASSERT_EQ(app.windows().windows().size(), 1u) << "one empty window at once";
    // windowPaths gives one entry per window, "-" for one with no file, so a size of 2 says only
    // that two windows exist. Which files they hold is compared after the pause below.
    ASSERT_TRUE(spin_until([&] { return windowPaths(app.windows()).size() == 2; }, std::chrono::seconds(5)));
    QTest::qWait(300);  // nothing more arrives
    EXPECT_EQ(windowPaths(app.windows()), (QStringList{a, b}));
    EXPECT_TRUE(app.windows().queue().pending().isEmpty());
    // Shell's destructor closes only the windows of its own manager, so the app's are closed here,
    // while the settings they use are still alive.
    app.windows().closeAll();
}

TEST(Claim, AnEmptyWindowTakesAQueuedFileAtOnce) {
    Shell shell;
    MainWindow* full = shell.manager->openWindow(q(shell.path("full.aaf")));
    MainWindow* empty = shell.manager->openWindow(std::nullopt);
    // The first window must already hold its file when x is queued. Before that it could pass for
    // an empty window and take x itself.
    ASSERT_TRUE(spin_until([&] { return full->document().aafURL().has_value(); }));
    const QString x = q(shell.path("x.aaf"));
    shell.manager->queue().add({x});
    ASSERT_TRUE(spin_until([&] { return empty->document().aafURL().has_value(); }, std::chrono::seconds(1)));
    EXPECT_EQ(*empty->document().aafURL(), x);
    // Waits past the delay after which a full window acts on the queue. Had the empty window left
    // x in it, a third window would have appeared by now.
    QTest::qWait(MainWindow::CLAIM_DELAY_MS + 100);
    EXPECT_EQ(shell.manager->windows().size(), 2u) << "the full window found nothing left to take";
}

TEST(Claim, FullWindowsWaitThenAskForANewWindow) {
    Shell shell;
    shell.manager->openWindow(q(shell.path("one.aaf")));
    shell.manager->openWindow(q(shell.path("two.aaf")));
    // This holds as soon as both windows exist, since windowPaths also counts a path a window was
    // only opened for. The 50 ms after it give the documents event turns to take their files.
    ASSERT_TRUE(spin_until([&] { return windowPaths(*shell.manager).size() == 2; }));
    QTest::qWait(50);
    const QString x = q(shell.path("x.aaf"));
    QElapsedTimer timer;
    timer.start();
    shell.manager->queue().add({x});
    ASSERT_TRUE(spin_until([&] { return shell.manager->windows().size() == 3; }, std::chrono::seconds(2)));
    // The clock starts before the file is queued, so the whole delay lies inside the measured
    // time. The 10 ms allow for a timer that fires slightly early.
    EXPECT_GE(timer.elapsed(), MainWindow::CLAIM_DELAY_MS - 10);
    // Both full windows wait the same delay, so the slower one may try after the third window
    // exists. A second full wait lets that attempt happen before x is counted.
    QTest::qWait(MainWindow::CLAIM_DELAY_MS + 100);
    EXPECT_EQ(windowPaths(*shell.manager).count(x), 1) << "claimed once although two windows tried";
}

TEST(Claim, AFileHandedOverWithNoWindowOpensOne) {
    Shell shell;
    const QString x = q(shell.path("x.aaf"));
    // No window was ever opened, so the manager itself must answer the queue. Comparing the whole
    // list also rules out a spare empty window, which would add "-".
    shell.manager->queue().add({x});
    ASSERT_TRUE(
        spin_until([&] { return windowPaths(*shell.manager) == QStringList{x}; }, std::chrono::seconds(2)));
}

TEST(Windows, AnAAFThatHasAWindowBringsItForward) {
    Shell shell;
    const QString a = q(shell.path("a.aaf"));
    MainWindow* first = shell.manager->openWindow(a);
    // No event turn lies between the two calls, so the window must be found by its path without
    // waiting for its document to finish loading.
    EXPECT_EQ(shell.manager->openWindow(a), first);
    ASSERT_TRUE(spin_until([&] { return first->document().aafURL().has_value(); }));
    // Through the window's own open, which asks for the file's window when it holds one.
    first->open(a);
    EXPECT_EQ(shell.manager->windows().size(), 1u);
    // Each chooseAndOpen takes one answer from this list. The first answer names a file that
    // already has a window; the empty string further down becomes nullopt in the chooser, as a
    // cancelled dialog would.
    shell.opens = {a};
    shell.manager->chooseAndOpen(nullptr);
    EXPECT_EQ(shell.manager->windows().size(), 1u);
    shell.opens = {QString()};
    shell.manager->chooseAndOpen(nullptr);
    EXPECT_EQ(shell.manager->windows().size(), 1u) << "a cancelled dialog opens nothing";
}

// One drop: the label printed on failure, the file names in dropped order, each placed in the
// temporary folder, and whether the window should end up with a document.
struct DropCase {
    const char* name;
    QStringList files;
    bool opens;
};

// The first file alone decides. With take.wav before show.aaf nothing opens although an AAF is
// among them, SHOW.AAF opens despite its capitals, and an empty list does nothing.
TEST(Drop, OnlyAFirstAAFOpens) {
    const DropCase cases[] = {
        {"WAV first", {"take.wav", "show.aaf"}, false},
        {"capital suffix", {"SHOW.AAF"}, true},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        // A new Shell for each case, so each drop meets an empty window and not one filled by the
        // case before.
        Shell shell;
        MainWindow* w = shell.manager->openWindow(std::nullopt);
        QList<QUrl> urls;
        for (const QString& f : c.files) urls << QUrl::fromLocalFile(q(shell.path(f.toStdString())));
        EXPECT_TRUE(w->acceptDrops()) << "the whole window takes drops; its views pass them up";
        w->drop(urls);
        // A refused drop has no event to wait for, so each case gets the same fixed pause before
        // its result is read.
        QTest::qWait(30);
        EXPECT_EQ(w->document().aafURL().has_value(), c.opens) << c.name;
        // urls.first() needs a non-empty list. The case without files expects nothing to open and
        // so never gets here.
        if (c.opens) {
            EXPECT_EQ(*w->document().aafURL(), urls.first().toLocalFile()) << c.name;
        }
    }
}

TEST(Commands, OnlyTheActiveWindowActs) {
    Shell shell;
    MainWindow* one = shell.manager->openWindow(q(shell.path("one.aaf")));
    MainWindow* two = shell.manager->openWindow(q(shell.path("two.aaf")));
    QApplication::setActiveWindow(two);
    // Activation arrives through the event loop. A command sent earlier could find neither window
    // active and be ignored by both.
    ASSERT_TRUE(spin_until([&] { return two->isActiveWindow(); }, std::chrono::seconds(2)));
    // Both windows share the manager's one commands object, so each has to decide for itself
    // whether a signal is meant for it. The flags of window one show that it stayed out.
    emit shell.manager->commands().showOptions();
    emit shell.manager->commands().showAbout();
    EXPECT_TRUE(two->ui().showOptions());
    EXPECT_TRUE(two->ui().showAbout());
    EXPECT_FALSE(one->ui().showOptions());
    EXPECT_FALSE(one->ui().showAbout());
    EXPECT_NE(two->sheet(Sheet::options), nullptr);
    EXPECT_TRUE(two->sheet(Sheet::options)->isVisible());
}

TEST(Sheets, FollowTheirFlagsAndClearThemWhenClosed) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    w->ui().setShowHelp(true);
    // Read right after the flag is set, with no event turn between: the sheet must exist by the
    // time the setter returns.
    QDialog* help = w->sheet(Sheet::help);
    ASSERT_NE(help, nullptr);
    // Window modality blocks only the sheet's own document window; the other windows stay usable.
    EXPECT_EQ(help->windowModality(), Qt::WindowModal);
    // The link is tested both ways. Here the dialog is dismissed and the flag must follow; with
    // the about sheet below the flag is cleared and the dialog must go.
    help->reject();
    EXPECT_FALSE(w->ui().showHelp());
    EXPECT_EQ(w->sheet(Sheet::help), nullptr);
    w->ui().setShowAbout(true);
    ASSERT_NE(w->sheet(Sheet::about), nullptr);
    w->ui().setShowAbout(false);
    EXPECT_EQ(w->sheet(Sheet::about), nullptr);

    w->ui().setAlert(QStringLiteral("Não foi possível exportar o AAF."));
    ASSERT_NE(w->alertBox(), nullptr);
    EXPECT_EQ(w->alertBox()->text(), "Não foi possível exportar o AAF.");
    // done(0) ends the box without a click on a button. Its closing alone has to empty the
    // optional, or the same alert would still be set.
    w->alertBox()->done(0);
    EXPECT_FALSE(w->ui().alert().has_value()) << "OK clears the alert";
}

TEST(Welcome, ShownOnceToTheFirstEmptyWindow) {
    Shell shell;
    // The Shell constructor stores this key to keep the welcome away from other tests. It has to
    // go before the first window opens.
    shell.settings.remove("welcomeSeen");
    // The window with a file comes first on purpose: it must neither show the welcome nor use it
    // up, since the next, empty window still has to get it.
    MainWindow* withFile = shell.manager->openWindow(q(shell.path("a.aaf")));
    QTest::qWait(20);
    EXPECT_FALSE(withFile->ui().showWelcome()) << "a window opened for a file never shows it";
    MainWindow* first = shell.manager->openWindow(std::nullopt);
    ASSERT_TRUE(spin_until([&] { return first->ui().showWelcome(); }, std::chrono::seconds(1)));
    // The key is stored as soon as the sheet shows, not when it is dismissed, which is why the
    // second empty window stays without one while the first is still open.
    EXPECT_TRUE(shell.settings.value("welcomeSeen").toBool());
    MainWindow* second = shell.manager->openWindow(std::nullopt);
    QTest::qWait(20);
    EXPECT_FALSE(second->ui().showWelcome());
}

TEST(Welcome, NeverOverTheAAFTheFirstLaunchOpens) {
    Shell shell;
    shell.settings.remove("welcomeSeen");
    CorvaneApp app(shell.settings, shell.manager->chooser(), [] {
        return std::make_unique<brindlekit::EngineClient>(QString::fromLatin1(shelltest::NO_ENGINE));
    });
    app.launch(*qApp, {"corvane", q(shell.path("a.aaf"))});
    ASSERT_EQ(app.windows().windows().size(), 1u);
    // launch starts with an empty window that receives its file later, so for a moment this window
    // looks like one that should show the welcome.
    MainWindow* w = app.windows().windows().front();
    ASSERT_TRUE(spin_until([&] { return w->document().aafURL().has_value(); }));
    QTest::qWait(50);
    EXPECT_FALSE(w->ui().showWelcome());
    // Tests for the key and not its value: even a stored false would mean that this launch had
    // touched it.
    EXPECT_FALSE(shell.settings.contains("welcomeSeen")) << "kept for a launch without a file";
    app.windows().closeAll();
}

TEST(Windows, FitTheScreenAndCanBeMadeSmaller) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(std::nullopt);
    const QRect screen = w->screen()->availableGeometry();
    EXPECT_LE(w->width(), MainWindow::WIDTH);
    EXPECT_LE(w->height(), MainWindow::HEIGHT);
    // On a screen smaller than the window's minimum size hint no placement could fit, so the check
    // applies only where fitting is possible.
    if (w->minimumSizeHint().width() <= screen.width() && w->minimumSizeHint().height() <= screen.height()) {
        EXPECT_TRUE(screen.contains(w->frameGeometry())) << "a window larger than its screen";
    }
    // A window of fixed size has equal minimum and maximum, so a strict difference in both
    // directions proves it can be resized.
    EXPECT_LT(w->minimumWidth(), w->maximumWidth()) << "the window can be resized";
    EXPECT_LT(w->minimumHeight(), w->maximumHeight());
}

TEST(Windows, CtrlWClosesTheWindow) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(std::nullopt);
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(spin_until([&] { return w->isActiveWindow(); }, std::chrono::seconds(2)));
    // A closed window deletes itself on a later turn, possibly during the wait below. The QPointer
    // turns null then, while w would dangle.
    QPointer<MainWindow> alive(w);
    QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(spin_until([&] { return alive.isNull() || alive->isClosed(); }));
    EXPECT_TRUE(shell.manager->windows().empty());
}

TEST(Windows, TheTitleNamesTheAAF) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(std::nullopt);
    EXPECT_EQ(w->windowTitle(), "Corvane");
    w->open(q(shell.path("Show 3.final.aaf")));
    // Only the last suffix is dropped: "Show 3.final.aaf" becomes "Show 3.final", and the inner
    // dot stays.
    EXPECT_TRUE(spin_until([&] { return w->windowTitle() == "Show 3.final — Corvane"; }))
        << w->windowTitle().toStdString();
}

TEST(Windows, TwoAAFsOfOneNameAreToldApartByTheirFolders) {
    Shell shell;
    MainWindow* first = shell.manager->openWindow(q(shell.path("Dia 1/shoot.aaf")));
    EXPECT_TRUE(spin_until([&] { return first->windowTitle() == "shoot — Corvane"; }))
        << first->windowTitle().toStdString();
    MainWindow* second = shell.manager->openWindow(q(shell.path("Dia 2/shoot.aaf")));
    EXPECT_TRUE(spin_until([&] { return second->windowTitle() == "shoot — Dia 2 — Corvane"; }))
        << second->windowTitle().toStdString();
    // The first window was titled plain "shoot" while it was alone. Opening the second must
    // retitle it as well, and closing the second must turn it back, so titles depend on the whole
    // set of windows.
    EXPECT_TRUE(spin_until([&] { return first->windowTitle() == "shoot — Dia 1 — Corvane"; }))
        << first->windowTitle().toStdString();
    second->close();
    EXPECT_TRUE(spin_until([&] { return first->windowTitle() == "shoot — Corvane"; }))
        << "alone again, " << first->windowTitle().toStdString();
}

TEST(Windows, AFileChosenWhereAnAAFFailedToOpenOpensInThatWindow) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::failed>(); }));
    // Two rounds: b.aaf replaces the file the window was opened for, and c.aaf one that was itself
    // opened into the window after a failure. Both must reuse it.
    for (const char* next : {"b.aaf", "c.aaf"}) {
        w->open(q(shell.path(next)));
        EXPECT_TRUE(spin_until([&] { return w->document().aafURL() == q(shell.path(next)); })) << next;
        EXPECT_EQ(shell.manager->windows().size(), 1u) << next;
        // The next round has to start from a failed document again, not from one still being
        // inspected.
        ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::failed>(); }));
    }
}

TEST(Menus, FollowTheLanguage) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(std::nullopt);
    // The language is shared by the whole process. Tests that change it go back to English at the
    // end, because others compare English texts.
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::pt);
    QTest::qWait(20);
    auto* open = w->findChild<QAction*>("openAction");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "Abrir AAF…");
    EXPECT_EQ(open->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(w->findChild<QAction*>("optionsAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::en);
    // The pointer found under Portuguese is used again, so the action must survive the change and
    // be given new text, unlike the views, which are replaced.
    ASSERT_TRUE(spin_until([&] { return open->text() == "Open AAF…"; }, std::chrono::seconds(1)));
    EXPECT_EQ(w->findChild<QMenu*>("fileMenu")->title(), "File");
    EXPECT_EQ(w->findChild<QAction*>("quitAction")->text(), "Quit");
    EXPECT_EQ(w->findChild<QAction*>("aboutAction")->text(), "About Corvane");
    // No update item: the application does not update itself.
    for (QAction* a : w->findChildren<QAction*>()) EXPECT_NE(a->text(), "Check for Updates…");
}

TEST(Language, AChangeRebuildsTheViewsAroundTheSameState) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    ASSERT_TRUE(spin_until([&] { return w->document().aafURL().has_value(); }));
    w->ui().setSelected(QStringLiteral("A001.mov"));
    w->ui().setSoloed({QStringLiteral("CAM A")});
    // A look of this window's own, other than the one stored last (another window's).
    shell.settings.setValue("playbackLook", "wave");
    // The settings say wave and this window says mountain. A rebuild that took its look from the
    // settings would come out as wave and fail the check below.
    w->ui().setPlaybackLook(PlaybackLook::mountain);
    // The QPointer turns null when the old view is deleted. Comparing plain addresses would not
    // do, since a new view may be given the same one.
    QPointer<QWidget> header = w->findChild<HeaderView*>();
    brindlekit::SyncDocument* doc = &w->document();
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::es);
    ASSERT_TRUE(spin_until([&] { return header.isNull(); }, std::chrono::seconds(1))) << "the views are new";
    EXPECT_NE(w->findChild<HeaderView*>(), nullptr);
    // The same address means that the document was kept through the rebuild and not loaded again.
    EXPECT_EQ(&w->document(), doc);
    EXPECT_EQ(w->ui().selected(), QStringLiteral("A001.mov"));
    EXPECT_EQ(w->ui().soloed(), LaneIds{QStringLiteral("CAM A")});
    EXPECT_EQ(w->ui().playbackLook(), PlaybackLook::mountain);
    EXPECT_EQ(*w->document().aafURL(), q(shell.path("a.aaf")));
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::en);
}

TEST(Quit, TerminationClosesEveryWindowAndEnds) {
    if (QString::fromLatin1(CORVANE_PATH).isEmpty()) GTEST_SKIP() << "the application is not built";
    // Declared before the process, so it is destroyed after it: QProcess's destructor ends a
    // process still running before its configuration folder goes.
    testing_support::TempFolder home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home / "config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.start(QString::fromLatin1(CORVANE_PATH), {q(home / "a.aaf")});
    ASSERT_TRUE(app.waitForStarted());
    // It answers later launches once its termination handling is in place.
    const QString name = instanceName(QString::fromStdString(home / "config/Corvane/Corvane.conf"));
    // Each poll tries a new socket for up to 100 ms. It also stops when the process has died, so
    // the next assertion prints its error output at once instead of after 20 s.
    ASSERT_TRUE(spin_until(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(name);
            return probe.waitForConnected(100) || app.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    app.terminate();
    ASSERT_TRUE(spin_until([&] { return app.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    // QProcess reports a process killed by a signal as CrashExit. NormalExit with code 0 therefore
    // shows that SIGTERM was handled, not merely fatal.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "SIGTERM ends it through its own close path";
    EXPECT_EQ(app.exitCode(), 0);
}

// An AAF whose recorder file has become a named pipe (or any file that is not a regular one):
// the engine shows it offline, the playback never opens it (an open would wait for a writer for
// ever, and the worker with it), and a quit ends the process within 3 s.
TEST(Quit, ANamedPipeForMediaHoldsNothingUp) {
    if (QString::fromLatin1(CORVANE_PATH).isEmpty()) GTEST_SKIP() << "the application is not built";
    testing_support::TempFolder home;
    const auto shoot = home / "shoot";
    ASSERT_EQ(testing_support::run_program(MAKE_SHOOT_PATH, {shoot, "--seconds", "45"}).status, 0);
    const std::string recorder = shoot + "/media/Sound/ZOOM0001.WAV";
    // mkfifo fails if the name is taken, so the recording is removed first and the pipe gets
    // exactly the path the AAF refers to.
    ASSERT_TRUE(std::filesystem::remove(recorder));
    ASSERT_EQ(::mkfifo(recorder.c_str(), 0600), 0);
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home / "config"));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(home / "cache"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("CORVANE_AUDIO", "null");
    app.setProcessEnvironment(env);
    app.start(QString::fromLatin1(CORVANE_PATH), {q(shoot + "/shoot.aaf")});
    ASSERT_TRUE(app.waitForStarted());
    // The name comes from the settings path, which XDG_CONFIG_HOME puts in the temporary folder.
    // The probe thus reaches this process and not another running instance.
    const QString name = instanceName(QString::fromStdString(home / "config/Corvane/Corvane.conf"));
    ASSERT_TRUE(spin_until(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(name);
            return probe.waitForConnected(100) || app.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20)));
    // The engine inspects the AAF and the window builds its playback from the timeline meanwhile.
    QTest::qWait(3000);
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    QElapsedTimer quitting;
    quitting.start();
    app.terminate();
    // Kept in a variable instead of asserted, so that the cleanup below runs before the failure is
    // reported.
    const bool ended =
        spin_until([&] { return app.state() == QProcess::NotRunning; }, std::chrono::seconds(3));
    // After the kill, the pipe's write end is opened and closed: a reader stuck in open gets
    // through and then reads end of file. With O_NONBLOCK the open fails at once when there is no
    // reader, instead of waiting for one.
    if (!ended) {
        app.kill();
        app.waitForFinished(3000);
        // Whatever waits on the pipe goes once it ends.
        ::close(::open(recorder.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(ended) << "still running " << quitting.elapsed() << " ms after SIGTERM";
}

TEST(CacheMenu, RefusedWhileAnEngineRuns) {
    testing_support::TempFolder scripts;
    // Script 1 answers the inspection and finishes, so the document opens. Script 2 only sleeps
    // for 20 s, so the sync started below is still busy when the cache is to be cleared.
    std::ofstream(scripts / "1") << doctest::inspectedLine(doctest::ONLINE) << "\n" << doctest::DONE << "\n";
    std::ofstream(scripts / "2") << "sleep 20\n";
    // Engine processes inherit the environment, so the variable must be set before the window
    // starts its first one.
    qputenv("CORVANE_STANDIN_SEQUENCE", QByteArray::fromStdString(scripts.path().string()));
    Shell shell{QStringLiteral(STANDIN_ENGINE_PATH)};
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::opened>(); }));
    w->document().sync();
    ASSERT_TRUE(spin_until([&] { return w->document().state().busy(); }, std::chrono::seconds(5)));
    const QByteArray cache = qgetenv("CORVANE_AUDIO_CACHE");
    // The cache is pointed at a folder inside the temporary one, so a clear that went through
    // would delete nothing else. The folder is created first, or its survival could not be
    // checked.
    qputenv("CORVANE_AUDIO_CACHE", QByteArray::fromStdString(shell.path("cache")));
    std::filesystem::create_directories(shell.path("cache"));
    shell.manager->clearAudioCache(w);
    EXPECT_TRUE(std::filesystem::exists(shell.path("cache")));
    ASSERT_EQ(shell.messages.size(), 1u);
    // Shell records messages as "title|text", so the text is matched at the end.
    EXPECT_TRUE(shell.messages[0].endsWith(cacheBusyText()));
    qunsetenv("CORVANE_STANDIN_SEQUENCE");
    // A null QByteArray means the variable was not set, which differs from set but empty. Each
    // case is put back as it was.
    if (cache.isNull())
        qunsetenv("CORVANE_AUDIO_CACHE");
    else
        qputenv("CORVANE_AUDIO_CACHE", cache);
}

TEST(Close, StopsTheEngineAndRemovesTheWorkingFolder) {
    testing_support::TempFolder scripts;
    // The sleep is far longer than the 5 s allowed below, so a run that finishes in time was
    // stopped and did not simply end.
    std::ofstream(scripts / "1") << "sleep 30\n";
    qputenv("CORVANE_STANDIN_SEQUENCE", QByteArray::fromStdString(scripts.path().string()));
    Shell shell{QStringLiteral(STANDIN_ENGINE_PATH)};
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    QPointer<brindlekit::EngineRun> run;
    // latest() is null until the first run starts. The assignment inside the condition leaves the
    // run in hand when the wait ends.
    ASSERT_TRUE(spin_until([&] { return (run = w->document().client().latest()) != nullptr; }));
    // Read before closing, because the document may be gone with its window afterwards. The folder
    // is then created here, so that its removal is tested even if the engine has not made it yet.
    const QString folder = w->document().tempDir();
    QDir().mkpath(folder);
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(w->isClosed());
    // A run already deleted counts as stopped: the QPointer is then null. The folder is looked for
    // only after this, when no engine can still be writing there.
    ASSERT_TRUE(spin_until([&] { return !run || run->isFinished(); }, std::chrono::seconds(5)))
        << "the engine stops with its window";
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(shell.manager->windows().empty());
    qunsetenv("CORVANE_STANDIN_SEQUENCE");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

using shelltest::Shell;
using shelltest::spin_until;

// A name in the shell's temporary folder as the QString that windows and history entries take. The
// file itself is not created.
QString path(const Shell& shell, const char* name) {
    return QString::fromStdString(shell.path(name));
}

TEST(SidebarPopover, ListsTheHistoryAndReopensAnEntry) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(std::nullopt);
    w->ui().setShowRecents(true);
    QFrame* list = nullptr;
    ASSERT_TRUE(spin_until([&] { return (list = w->findChild<QFrame*>("recentsList")) != nullptr; }));
    EXPECT_NE(list->findChild<QLabel*>("noRecents"), nullptr);
    list->close();
    // The flag must be down before it is raised again below, or the second request would change
    // nothing and no new list would have to appear.
    ASSERT_TRUE(spin_until([&] { return !w->ui().showRecents(); }, std::chrono::seconds(1)));

    const QString show = path(shell, "Show.aaf");
    // Added while the list is closed, so the next opening has to read the history afresh. The
    // row's first line is then the file name without its suffix.
    SyncHistory::add(shell.settings, {show, QDateTime::currentDateTimeUtc(), 12, 14});
    w->ui().setShowRecents(true);
    QPushButton* row = nullptr;
    ASSERT_TRUE(spin_until([&] { return (row = w->findChild<QPushButton*>("recentRow")) != nullptr; }));
    EXPECT_TRUE(row->text().startsWith("Show\n"));
    row->click();
    // The list closes within the click itself, while the document may take its file on a later
    // turn and is waited for.
    EXPECT_FALSE(w->ui().showRecents());
    ASSERT_TRUE(spin_until([&] { return w->document().aafURL() == show; }, std::chrono::seconds(1)));
}

TEST(StatusBarWidget, CopyLogPutsTheEngineLogOnTheClipboard) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(path(shell, "a.aaf"));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::failed>(); }));
    // Replaces whatever the clipboard held, so that a log left by an earlier copy cannot pass the
    // checks below.
    QGuiApplication::clipboard()->setText("before");
    QPushButton* copy = nullptr;
    ASSERT_TRUE(spin_until([&] { return (copy = w->findChild<QPushButton*>("copyLogButton")) != nullptr; }));
    copy->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_FALSE(copied.isEmpty());
    // The failure message comes first and the engine log after it. The pointer from get is valid
    // because the document is known to be in the failed state.
    EXPECT_TRUE(copied.startsWith(w->document().state().get<brindlekit::DocState::failed>()->message.text()));
    EXPECT_TRUE(copied.contains(w->document().log().trimmed())) << copied.toStdString();
}

// The failure on the status line is read again in a new language at once, as every other text of
// the window is, not at the next sync.
TEST(StatusBarWidget, TheFailureFollowsTheLanguage) {
    Shell shell;
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::en);
    MainWindow* w = shell.manager->openWindow(path(shell, "a.aaf"));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::failed>(); }));
    // Looks the bar up on each call, because a language change replaces the window's views and a
    // kept pointer would dangle. A missing bar counts as not shown yet, and fullText is compared
    // since the visible text may be shortened.
    const auto shown = [&](const char* text) {
        auto* bar = w->findChild<StatusBarView*>();
        if (!bar) return false;
        for (const ElidedLabel* label : bar->findChildren<ElidedLabel*>())
            if (label->fullText() == QString::fromUtf8(text)) return true;
        return false;
    };
    ASSERT_TRUE(spin_until([&] { return shown("The engine stopped unexpectedly."); }));
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::pt);
    // Nothing is synced in between, so the document stays failed with the same failure, and only
    // its wording may change.
    EXPECT_TRUE(spin_until([&] { return shown("O motor parou inesperadamente."); }, std::chrono::seconds(1)));
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::es);
    EXPECT_TRUE(
        spin_until([&] { return shown("El motor se detuvo inesperadamente."); }, std::chrono::seconds(1)));
    brindlekit::Localizer::setCurrent(brindlekit::AppLanguage::en);
}

}  // namespace
}  // namespace corvane
