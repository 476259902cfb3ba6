// Where files wait and what the application remembers: the open queue, the recent files, the sync
// history, the audio cache clearing and the start-up clean-up of earlier runs' working folders.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/WorkFolder.hpp"
#include "Corvane/AudioCache.hpp"
#include "Corvane/CorvaneApp.hpp"
#include "Corvane/OpenQueue.hpp"
#include "Corvane/SettingsWriter.hpp"
#include "Corvane/SyncHistory.hpp"
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// One `add` of `added` to an empty queue must leave exactly `pending`.
struct QueueCase {
    const char* name;
    QStringList added;
    QStringList pending;
};

// The filter looks only at the ending, in whatever letter case: "/aaf" has no ending and
// "/x.aaf.zip" has the wrong one, so both are dropped. Duplicates are kept, since each queued copy
// is claimed separately.
TEST(OpenQueue, KeepsOnlyAAFsInArrivalOrder) {
    const QueueCase cases[] = {
        {"mixed", {"/x.AAF", "/y.mov", "/z.aaf"}, {"/x.AAF", "/z.aaf"}},
        {"any letter case", {"/a.Aaf"}, {"/a.Aaf"}},
        {"not AAFs", {"/x.aaf.zip", "/x.aif", "/aaf", "/x"}, {}},
        {"twice", {"/a.aaf", "/a.aaf"}, {"/a.aaf", "/a.aaf"}},
    };
    for (const auto& c : cases) {
        OpenQueue queue;
        // Attached before `add`, and to a queue made anew for each case, so the count is that of a
        // single call: two paths in "twice" still announce one change.
        QSignalSpy changes(&queue, &OpenQueue::pendingChanged);
        queue.add(c.added);
        EXPECT_EQ(queue.pending(), c.pending) << c.name;
        EXPECT_EQ(changes.count(), 1) << c.name << ": one change, also when nothing passed";
    }
}

// A claim matches the path text exactly and takes out one copy, so two queued copies satisfy two
// claims and the third finds nothing.
TEST(OpenQueue, EachQueuedCopyIsClaimedOnce) {
    OpenQueue queue;
    queue.add({"/a.aaf", "/a.aaf"});
    // Attached after `add`, so its signal is not counted: the final 2 are the two claims that
    // succeeded, and a refused claim announces nothing.
    QSignalSpy changes(&queue, &OpenQueue::pendingChanged);
    EXPECT_FALSE(queue.claim("/a.aaf/")) << "another spelling is another file";
    EXPECT_FALSE(queue.claim("a.aaf"));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(queue.claim("/a.aaf"));
    EXPECT_EQ(queue.pending(), QStringList{"/a.aaf"});
    EXPECT_TRUE(queue.claim("/a.aaf"));
    EXPECT_TRUE(queue.pending().isEmpty());
    EXPECT_FALSE(queue.claim("/a.aaf"));
    EXPECT_EQ(changes.count(), 2);
}

// `before` is stored directly under the settings key, `after` is what `Recents::list` must return
// once `added` has gone in.
struct RecentsCase {
    const char* name;
    QStringList before;
    QString added;
    QStringList after;
};

// With /p0 to /p9 stored, newest first, adding /new.aaf gives /new.aaf followed by /p0 to /p8;
// /p9, the oldest, falls off the end.
TEST(Recents, NewestFirstEachOnceAtMostTen) {
    QStringList ten;
    for (int i = 0; i < 10; ++i) ten << QStringLiteral("/p%1.aaf").arg(i);
    const RecentsCase cases[] = {
        {"empty", {}, "/a.aaf", {"/a.aaf"}},
        {"moves to the front", {"/A", "/B", "/C"}, "/C", {"/C", "/A", "/B"}},
        {"letter case is another file", {"/a.aaf"}, "/A.aaf", {"/A.aaf", "/a.aaf"}},
        {"full list drops the oldest", ten, "/new.aaf", QStringList{"/new.aaf"} + ten.mid(0, 9)},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        QSettings settings(q(folder / "s.conf"), QSettings::IniFormat);
        // For the "empty" case the key is left out altogether, so the add also runs on settings
        // that never held a list.
        if (!c.before.isEmpty()) settings.setValue("recentAAFs", c.before);
        Recents::add(settings, c.added);
        EXPECT_EQ(Recents::list(settings), c.after) << c.name;
    }
}

// A number under the key counts as no list at all: the add starts over, and no "42" turns up
// beside the new path.
TEST(Recents, AMalformedValueIsReplaced) {
    TempFolder folder;
    QSettings settings(q(folder / "s.conf"), QSettings::IniFormat);
    settings.setValue("recentAAFs", 42);
    Recents::add(settings, "/a.aaf");
    EXPECT_EQ(Recents::list(settings), QStringList{"/a.aaf"});
}

// An ending that already matches in any letter case is left as typed; any other ending is kept as
// part of the name and the suffix goes after it, never in its place.
TEST(Recents, SaveSuffixIsForced) {
    EXPECT_EQ(withSuffix("/m/Show.aaf", "zip"), "/m/Show.aaf.zip") << "never the AAF itself";
    EXPECT_EQ(withSuffix("/m/Show.ZIP", "zip"), "/m/Show.ZIP");
    EXPECT_EQ(withSuffix("/m/clip.mov", "aaf"), "/m/clip.mov.aaf");
}

// One run of the real save dialog: `typed` goes into its name field and Return is pressed; an
// overwrite question that comes is answered (replace or not) and its text kept; a dialog still up
// after that is cancelled.
struct SaveRun {
    QString question;  // empty when none came
    // No value when the dialog was cancelled.
    std::optional<QString> chosen;
};

// `save` returns only when the dialog has closed, so nothing after the call could operate it. A
// timer does so instead, firing in the dialog's own event loop: it types the name once, answers a
// question once, and cancels a dialog that stays open.
SaveRun saveTyping(const QString& proposed, const QString& typed, bool replace) {
    SaveRun run;
    bool typedIn = false;
    bool answered = false;
    // Polls since the name was typed that found the dialog still up with no question asked.
    int idle = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The click is queued, so the box may still be up at the next poll; a second click
            // must not follow.
            if (answered) return;
            answered = true;
            run.question = box->text();
            QAbstractButton* button = box->button(replace ? QMessageBox::Yes : QMessageBox::No);
            // Clicked from the loop, not from inside this poll, which must keep running.
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return;
        }
        // With no modal widget yet, or one of another kind, the cast gives null and the poll just
        // waits for its next turn.
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible()) return;
        if (!typedIn) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr) << "the dialog is Qt's own";
            typedIn = true;
            // Replaces the whole proposed name. Return is queued rather than pressed here because
            // it can bring up the overwrite question, which runs a loop of its own: this handler
            // would then be stuck inside that loop and could not answer it.
            name->setText(typed);
            QMetaObject::invokeMethod(
                name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
        } else if (answered || ++idle > 15) {
            // After a "No" the file dialog is still open, so the next poll cancels it. Without a
            // question it gets 15 idle polls and is cancelled at the 16th, about 320 ms after
            // typing at 20 ms a poll.
            dialog->reject();
        }
    });
    // Must be running before `save` is called, since that call blocks until the timer has done its
    // work.
    poll.start(20);
    run.chosen = systemFileChooser().save(nullptr, proposed, QStringLiteral("aaf"));
    return run;
}

// The dialog's own overwrite question is asked for the name that will be written, suffix
// included: "victim" beside "victim.aaf" asks before anything is replaced.
TEST(SaveDialog, AsksBeforeReplacingTheFileTheNameWillGet) {
    struct Case {
        const char* name;
        const char* typed;
        bool replace;
        const char* asksAbout;  // nullptr: no question
        const char* chosen;     // nullptr: cancelled
    };
    // "victim.v2" shows that the ".v2" is not taken for a suffix to replace: the question is about
    // "victim.v2.aaf", the name that would be written.
    const Case cases[] = {
        {"a name without the suffix, kept", "victim", false, "victim.aaf", nullptr},
        {"a name without the suffix, replaced", "victim", true, "victim.aaf", "victim.aaf"},
        {"a name with another ending", "victim.v2", false, "victim.v2.aaf", nullptr},
        {"the whole name", "victim.aaf", false, "victim.aaf", nullptr},
        {"a new name", "fresh", false, nullptr, "fresh.aaf"},
    };
    TempFolder folder;
    // Both files must exist beforehand, or the dialog would have nothing to ask about; "fresh.aaf"
    // is deliberately absent.
    for (const char* existing : {"victim.aaf", "victim.v2.aaf"}) std::ofstream(folder / existing) << "kept";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The proposal only sets the folder in which the typed names are resolved; no file of that
        // name exists, so it raises no question itself.
        const SaveRun run = saveTyping(q(folder / "proposal.aaf"), QString::fromUtf8(c.typed), c.replace);
        if (c.asksAbout) {
            EXPECT_TRUE(run.question.contains(QString::fromUtf8(c.asksAbout))) << run.question.toStdString();
        } else {
            EXPECT_TRUE(run.question.isEmpty()) << run.question.toStdString();
        }
        if (c.chosen) {
            EXPECT_EQ(run.chosen, q(folder / c.chosen));
        } else {
            EXPECT_EQ(run.chosen, std::nullopt);
        }
        // Agreeing to replace only returns the name. The chooser writes nothing, so the file keeps
        // its content and serves the next case too.
        EXPECT_EQ(testing_support::slurp(folder / "victim.aaf"), "kept");
    }
}

// The fixed instant lets the stored date be checked to the second; the default counts do for tests
// that care only about the path.
SyncHistory::Entry entry(const QString& path, int synced = 12, int total = 14) {
    return {path, QDateTime::fromSecsSinceEpoch(1741356300, Qt::UTC), synced, total};
}

// What the settings file holds on disk now.
std::string onDisk(const fs::path& file) {
    // A file that is not there yet reads as an empty string, so callers can poll before the first
    // write.
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SettingsWriter, EveryChangeReachesTheDiskWithoutTheWindowWriting) {
    TempFolder folder;
    const fs::path file = folder.path() / "Corvane.conf";
    QSettings settings(q(file.string()), QSettings::IniFormat);
    SettingsWriter writer(settings);
    // Turns the event loop until the text is on disk or five seconds have passed. `writing()` is
    // asked first, so the file is read only between rounds and not while the worker is busy with
    // it.
    const auto written = [&](const std::string& text) {
        return testing_support::spin_until(
            [&] { return !writer.writing() && onDisk(file).find(text) != std::string::npos; },
            std::chrono::seconds(5));
    };
    settings.setValue("language", "es");
    EXPECT_TRUE(written("language=es"));
    // A change while the worker writes, and one after the round is over: both are announced and
    // written, none waits for the settings object to go.
    settings.setValue("welcomeSeen", true);
    settings.setValue("recentAAFs", QStringList{"/a.aaf"});
    EXPECT_TRUE(written("recentAAFs=/a.aaf"));
    EXPECT_TRUE(written("welcomeSeen=true"));
    // Makes sure the round is over, so that the next change has to start a new one rather than
    // join this one.
    ASSERT_TRUE(testing_support::spin_until([&] { return !writer.writing(); }, std::chrono::seconds(5)));
    settings.setValue("language", "pt");
    EXPECT_TRUE(written("language=pt"));
    EXPECT_EQ(settings.value("recentAAFs").toStringList(), QStringList{"/a.aaf"});
}

// The writer is declared after the settings and so goes first; then the settings object goes,
// which saves unsaved changes itself. The file is read only after both, so the change must survive
// whichever of them writes it.
TEST(SettingsWriter, WhatIsLeftIsWrittenWhenTheSettingsGo) {
    TempFolder folder;
    const fs::path file = folder.path() / "Corvane.conf";
    {
        QSettings settings(q(file.string()), QSettings::IniFormat);
        SettingsWriter writer(settings);
        settings.setValue("language", "en");
    }  // before the event loop ever turned
    EXPECT_NE(onDisk(file).find("language=en"), std::string::npos);
}

// The entry added last is listed first, and each comes back equal in path, date and both counts.
TEST(SyncHistory, RoundTripsThroughTheStoredForm) {
    TempFolder folder;
    QSettings settings(q(folder / "s.conf"), QSettings::IniFormat);
    EXPECT_TRUE(SyncHistory::list(settings).empty());
    SyncHistory::add(settings, entry("/Volumes/Disco/Show.aaf"));
    SyncHistory::add(settings, entry("/b.aaf", 3, 4));
    const auto list = SyncHistory::list(settings);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], entry("/b.aaf", 3, 4));
    EXPECT_EQ(list[1], entry("/Volumes/Disco/Show.aaf"));
    // Dates count seconds from 2001-01-01 UTC, as earlier versions wrote them.
    const QByteArray stored = settings.value("recentSyncs").toByteArray();
    // 2001-01-01 UTC is 978307200 in Unix seconds, and 1741356300 - 978307200 = 763049100.
    EXPECT_TRUE(stored.contains("\"date\":763049100")) << stored.constData();
    EXPECT_FALSE(stored.contains('\n'));
}

TEST(SyncHistory, ReadsAnyKeyOrderExtraKeysAndEscapedSlashes) {
    const auto list = SyncHistory::decode(
        R"([{"total":4,"extra":true,"synced":3,"date":763049100.5,"path":"\/a\/b.aaf"}])");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/a/b.aaf");
    // The half second is kept: 763049100.5 + 978307200 = 1741356300.5 s, which is 1741356300500
    // ms.
    EXPECT_EQ(list[0].date.toMSecsSinceEpoch(), 1741356300500);
}

// The first entry lacks "total" and the second has a fractional "synced"; both are skipped while
// the third is still read. Text that is not JSON, or whose top level is not an array, gives an
// empty list.
TEST(SyncHistory, ABadEntryCostsOnlyItself) {
    const auto list = SyncHistory::decode(R"([{"path":"/a.aaf","date":1,"synced":1}, )"
                                          R"({"path":"/b.aaf","date":1,"synced":1.5,"total":2}, )"
                                          R"({"path":"/c.aaf","date":1,"synced":1,"total":2}])");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/c.aaf");
    EXPECT_TRUE(SyncHistory::decode("not json").empty());
    EXPECT_TRUE(SyncHistory::decode(R"({"path":"/a.aaf"})").empty());
}

TEST(SyncHistory, OnePerPathTenAtMost) {
    TempFolder folder;
    QSettings settings(q(folder / "s.conf"), QSettings::IniFormat);
    // Eleven additions for ten places: /p0, the oldest, is dropped, leaving /p10 at the front and
    // /p1 at the back.
    for (int i = 0; i < 11; ++i) SyncHistory::add(settings, entry(QStringLiteral("/p%1.aaf").arg(i)));
    auto list = SyncHistory::list(settings);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().path, "/p10.aaf");
    EXPECT_EQ(list.back().path, "/p1.aaf");
    // Adding a path already listed moves it to the front with its new counts, 1 of 1 in place of
    // 12 of 14, and pushes no other entry out.
    SyncHistory::add(settings, entry("/p5.aaf", 1, 1));
    list = SyncHistory::list(settings);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), entry("/p5.aaf", 1, 1));
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& e) { return e.path == "/p5.aaf"; }), 1);
    SyncHistory::add(settings, entry("/P5.aaf"));
    EXPECT_EQ(SyncHistory::list(settings)[1].path, "/p5.aaf") << "letter case makes another entry";
}

void writeBytes(const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// A stop flag that is not raised, for removals that must run to their end.
const std::atomic<bool> NEVER{false};

// What a clearing does, all at once on this thread.
CacheClearing clearNow(const QString& folder) {
    // The removal works on the path the folder was moved to, not on the original one. A cache that
    // does not exist goes through both steps as well and gives zero bytes without a failure.
    return removeCache(setCacheAside(folder), NEVER);
}

// Only the two top-level files count, the hidden one included: 1000000 + 1000000 = 2000000. The
// 500000 bytes in "sub" are removed without being counted.
TEST(AudioCache, CountsTopLevelFilesAndRemovesEverything) {
    TempFolder folder;
    const fs::path cache = folder.path() / "audio";
    fs::create_directories(cache / "sub");
    writeBytes(cache / "a.f32", 1000000);
    writeBytes(cache / ".b.f32", 1000000);
    writeBytes(cache / "sub" / "c.f32", 500000);
    const CacheClearing clearing = clearNow(q(cache.string()));
    EXPECT_EQ(clearing.found, 2000000);
    EXPECT_EQ(clearing.freed, 2000000);
    EXPECT_FALSE(clearing.failed);
    // The folder is set aside within the same parent, so an empty parent shows that both the cache
    // and its set-aside form are gone.
    EXPECT_TRUE(fs::is_empty(folder.path())) << "nothing is left, beside it either";

    const CacheClearing none = clearNow(q((folder.path() / "missing").string()));
    EXPECT_EQ(none.found, 0);
    EXPECT_FALSE(none.failed);
    // Fixes the language while it is in scope, so the expected texts do not depend on the
    // machine's settings.
    brindlekit::Localizer::OverrideScope pt(brindlekit::AppLanguage::pt);
    EXPECT_EQ(cacheClearedTitle(none), "Cache de áudio limpo");
    EXPECT_TRUE(cacheClearedText(none).startsWith("0 bytes liberados."))
        << cacheClearedText(none).toStdString();
}

TEST(AudioCache, AFailedRemovalIsReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser removes anything";
    TempFolder folder;
    const fs::path cache = folder.path() / "audio";
    fs::create_directories(cache / "locked");
    writeBytes(cache / "a.f32", 1000);
    writeBytes(cache / "locked" / "b.f32", 10);
    // Without write permission the folder can still be listed, but the file in it cannot be
    // deleted, so neither can the folder.
    fs::permissions(cache / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // The two steps of `clearNow` are taken separately here because the set-aside path is needed
    // again below.
    const QString aside = setCacheAside(q(cache.string()));
    const CacheClearing clearing = removeCache(aside, NEVER);
    // Gives the permission back so that the temporary folder can be removed at the end of the
    // test.
    fs::permissions(fs::path(aside.toStdString()) / "locked", fs::perms::owner_all);
    EXPECT_TRUE(clearing.failed);
    // What did go is still reported after a failure: the 1000 bytes of "a.f32", not the 10 that
    // stayed behind in "locked".
    EXPECT_EQ(clearing.freed, 1000);
    brindlekit::Localizer::OverrideScope en(brindlekit::AppLanguage::en);
    EXPECT_EQ(cacheClearedTitle(clearing), "Could not clear the whole audio cache");
}

TEST(AudioCache, LinksGoAsLinksAndWhatTheyPointToStays) {
    TempFolder folder;
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(outside);
    writeBytes(outside / "keep.f32", 100);
    const fs::path cache = folder.path() / "audio";
    fs::create_directories(cache);
    fs::create_directory_symlink(outside, cache / "folder-link");
    fs::create_symlink(outside / "keep.f32", cache / "file-link");
    // Links add nothing to the count, not even the 100 bytes of the file one of them points to.
    // This clearing also frees the cache's name for the link made next.
    EXPECT_EQ(clearNow(q(cache.string())).found, 0);
    EXPECT_TRUE(fs::exists(outside / "keep.f32"));

    // The cache folder itself a link to a folder elsewhere: the link goes, the folder stays.
    fs::create_directory_symlink(outside, cache);
    const CacheClearing clearing = clearNow(q(cache.string()));
    EXPECT_FALSE(clearing.failed);
    EXPECT_EQ(clearing.freed, 0);
    // `symlink_status` looks at the link itself, so a link left behind would be noticed even if
    // its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
    EXPECT_TRUE(fs::exists(outside / "keep.f32"));
}

// A clearing cut short when the application ended leaves its folder set aside; the next clearing
// removes it, and only folders of that name beside the cache.
TEST(AudioCache, FoldersLeftAsideGoWithTheNextClearing) {
    TempFolder folder;
    const fs::path cache = folder.path() / "audio";
    // The first two match "audio.cleared-" and go, contents included. "audio.clearedX" lacks the
    // hyphen and "other.cleared-1" belongs to a cache of another name, so both stay.
    for (const char* name : {"audio.cleared-1", "audio.cleared-2/sub", "audio.clearedX", "other.cleared-1"}) {
        fs::create_directories(folder.path() / name);
        writeBytes(folder.path() / name / "a.f32", 10);
    }
    // The name matches but this is a plain file, and only folders are taken away.
    writeBytes(folder.path() / "audio.cleared-file", 10);
    // No "audio" folder exists here: the clean-up works from the cache's name alone.
    removeLeftAside(q(cache.string()), NEVER);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"audio.clearedX", "other.cleared-1", "audio.cleared-file"}));
}

// The application's own variable is used as it stands, with nothing appended. Without it, an
// absolute XDG_CACHE_HOME gets "/Corvane/audio" appended; a relative one is ignored in favour of
// ".cache" in the home folder.
TEST(AudioCache, FollowsTheEnginesFolderRule) {
    qputenv("CORVANE_AUDIO_CACHE", "/own/cache");
    EXPECT_EQ(audioCacheFolder(), "/own/cache");
    qunsetenv("CORVANE_AUDIO_CACHE");
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/xdg");
    EXPECT_EQ(audioCacheFolder(), "/xdg/Corvane/audio");
    qputenv("XDG_CACHE_HOME", "relative");
    EXPECT_EQ(audioCacheFolder(), qEnvironmentVariable("HOME") + "/.cache/Corvane/audio");
    // A null value means the variable was not set, which differs from set but empty, so it is
    // unset again rather than restored as an empty string.
    if (xdg.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", xdg);
}

// The system's temporary folder, pointed elsewhere for one test.
class TemporaryFolderOverride {
  public:
    // The old value is taken in the initializer, before the body overwrites the variable.
    explicit TemporaryFolderOverride(const fs::path& path) : old_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QByteArray::fromStdString(path.string()));
    }
    ~TemporaryFolderOverride() {
        if (old_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old_);
    }

  private:
    QByteArray old_;
};

TEST(StartUp, CleanUpSparesLiveForeignAndOtherNames) {
    TempFolder tmp;
    // Declared after `tmp`, so the variable is restored before the folder it points to is removed.
    // The base folder has to be asked for after this line, or the clean-up would run on the real
    // temporary folder.
    TemporaryFolderOverride override(tmp.path());
    const auto base = brindlekit::workFolderBase();
    ASSERT_TRUE(base);
    const fs::path b = base->toStdString();
    const fs::path victim = tmp.path() / "victim";
    fs::create_directories(victim);
    writeBytes(victim / "keep.txt", 3);
    // Has content, so the clean-up must remove whole trees and not just empty folders.
    fs::create_directories(b / "corvane-0B1F" / "inner");
    fs::create_directories(b / "corvane-diag-77");
    fs::create_directories(b / "corvane-live");
    // This name differs in letter case and the next lacks the hyphen; neither matches the
    // "corvane-" prefix, so both must stay.
    fs::create_directories(b / "Corvane-x");
    fs::create_directories(b / "corvane");
    fs::create_directory_symlink(victim, b / "corvane-link");
    // A held lock file inside the folder is what marks it as in use; without it "corvane-live"
    // would count as a leftover like the others. The lock is held until the test ends.
    QLockFile live(QString::fromStdString((b / "corvane-live" / brindlekit::WORK_FOLDER_LOCK).string()));
    ASSERT_TRUE(live.lock());

    removeLeftoverTemps();

    EXPECT_FALSE(fs::exists(b / "corvane-0B1F"));
    EXPECT_FALSE(fs::exists(b / "corvane-diag-77"));
    // `is_symlink` asks about the link itself, where `exists` would follow it to the folder it
    // points at.
    EXPECT_FALSE(fs::is_symlink(b / "corvane-link")) << "the link goes";
    EXPECT_TRUE(fs::exists(victim / "keep.txt")) << "what it pointed at stays";
    EXPECT_TRUE(fs::exists(b / "corvane-live")) << "a running window's folder stays";
    EXPECT_TRUE(fs::exists(b / "Corvane-x"));
    EXPECT_TRUE(fs::exists(b / "corvane"));
}

// The first argument, the program, is dropped and a relative path is resolved against the current
// folder. Nothing is filtered by ending here: "notes.txt" comes through, and it is the open queue
// that keeps only AAFs.
TEST(StartUp, ArgumentsBecomeAbsolutePathsAfterTheProgram) {
    EXPECT_TRUE(argumentPaths({"corvane"}).isEmpty());
    EXPECT_EQ(argumentPaths({"corvane", "/m/a.AAF", "notes.txt"}),
              (QStringList{"/m/a.AAF", QDir::currentPath() + "/notes.txt"}));
}

}  // namespace
}  // namespace corvane
