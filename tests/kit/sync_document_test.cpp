// The document's phases, commands and options, driven by the scripted stand-in engine.
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/WorkFolder.hpp"
#include "document_fixture.hpp"
#include "support/process.hpp"

namespace doctest {
namespace {

using brindlekit::Notice;
using brindlekit::SyncOptions;
using brindlekit::Messages::engineStopped;
using brindlekit::Messages::textForCode;

// The commas of a word list sit inside this call's parentheses, so EXPECT_EQ takes the list as one
// argument. A bare QStringList{a, b} there would be split by the preprocessor at its comma.
QStringList words(std::initializer_list<QString> list) {
    return QStringList(list);
}

// --- opening ---

TEST_F(DocumentTest, OpenInspectsAndForgetsThePreviousFile) {
    // The sync has to come before the nudge, because a nudge on a document without a result is
    // ignored. Together they leave a result, a nudge and transcripts, so the empty checks further
    // down have something to prove.
    openAndSync();
    doc_->nudge(QStringLiteral("A.mov"), 2);
    script({inspectedLine({{"OTHER.wav"}}, "OTHER.wav"), DONE});
    // Drops the states of the first opening and sync, so that the comparison below sees the second
    // opening alone.
    states_.clear();
    QStringList dropped;
    // Declared after the list the slot writes to, so it is destroyed first and the slot is
    // disconnected while the list still exists. The document belongs to the fixture and outlives
    // both.
    QObject listening;  // the connection ends with the test
    QObject::connect(doc_.get(), &SyncDocument::peaksChanged, &listening,
                     [&](const QString& f) { dropped << f; });
    ASSERT_TRUE(openShow());
    EXPECT_EQ(dropped, QStringList{QString()}) << "an empty name drops every file's peaks";
    EXPECT_EQ(states_, (std::vector<DocState>{DocState::empty{}, DocState::opened{}}));
    ASSERT_TRUE(doc_->inspection());
    EXPECT_EQ(doc_->inspection()->reference, QStringLiteral("OTHER.wav"));
    EXPECT_FALSE(doc_->result());
    EXPECT_TRUE(doc_->nudges().empty());
    EXPECT_TRUE(doc_->notices().empty());
    EXPECT_TRUE(doc_->peaks().empty());
    EXPECT_EQ(doc_->options(), SyncOptions());
    EXPECT_FALSE(doc_->isStale());
    EXPECT_EQ(doc_->aafURL(), aaf_);
    // Only this opening's transcript is left.
    ASSERT_EQ(doc_->transcripts().size(), 1u);
    // Two lines came out of the engine, the inspection and the done event. A larger count would
    // mean that the first opening's lines were kept and the new ones appended.
    EXPECT_EQ(doc_->transcripts().at(QStringLiteral("inspect-events")).size(), 2);
    EXPECT_EQ(starts().back(), words({QStringLiteral("inspect"), aaf_, QStringLiteral("--json")}));
}

// A path that would read as an option travels absolute.
TEST_F(DocumentTest, PathsReachTheEngineAbsolute) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(finish([&](auto done) { doc_->open(QStringLiteral("-x.aaf"), done); }));
    // Word 0 is the command and word 1 the path. Passed as typed, "-x.aaf" would stand where the
    // engine's command line expects either an option or a file, and the leading dash would make it
    // look like an option.
    const QString path = starts().back()[1];
    EXPECT_TRUE(path.startsWith(QLatin1Char('/')) && path.endsWith(QStringLiteral("/-x.aaf")))
        << path.toStdString();
    EXPECT_EQ(doc_->aafURL(), path);
}

// One row of the table below: the name shown when a check fails, the script for the engine and the
// message the document must end with.
struct FailedOpening {
    const char* name;
    std::vector<std::string> steps;
    brindlekit::Message message;
};

// The rows run on one document without a reset, so they also show that a failed opening does not
// block the next one. In the last two rows the engine ends with a done event and still fails the
// opening: a clean ending counts for nothing unless a readable inspection came before it.
TEST_F(DocumentTest, FailedOpenings) {
    const std::vector<FailedOpening> cases = {
        {"error event", {errorLine("not_aaf"), "exit 1"}, textForCode(QStringLiteral("not_aaf"))},
        {"engine stops silently", {"exit 1"}, engineStopped()},
        {"done without the inspection", {DONE}, engineStopped()},
        {"inspection line the decoder refuses", {R"(out {"event": "inspected"})", DONE}, engineStopped()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.steps);
        ASSERT_TRUE(openShow());
        EXPECT_EQ(doc_->state(), DocState(DocState::failed{c.message}));
        EXPECT_FALSE(doc_->inspection());
    }
}

// The path names a program that does not exist, so no process can start. The opening must still
// call back, which openShow waits for, and it ends with the same message as an engine that died
// halfway.
TEST_F(DocumentTest, AMissingEngineFailsTheOpening) {
    doc_ = std::make_unique<SyncDocument>(
        std::make_unique<brindlekit::EngineClient>(q(folder_ / "no-engine")), work());
    ASSERT_TRUE(openShow());
    EXPECT_EQ(doc_->state(), DocState(DocState::failed{engineStopped()}));
}

// A superseded command never touches the new file: the first opening's engine ignores the
// terminate signal and reports an error late; the second opening must stay opened, with its own
// transcript, and its engine starts only once the first has ended.
TEST_F(DocumentTest, ALateErrorOfASupersededRunIsIgnored) {
    // Scripts are used in the order they were queued, one for each engine start, so this one
    // belongs to the first opening and the next to the second. The inspection is printed before
    // the sleep, and the error comes about a second later, well after the second opening was asked
    // for.
    script({inspectedLine(ONLINE), "ignore-term", "sleep 1", errorLine("not_aaf"), "exit 1"});
    script({inspectedLine({{"SECOND.wav"}}, "SECOND.wav"), DONE});
    bool firstDone = false;
    doc_->open(aaf_, [&] { firstDone = true; });
    // Waits until the first engine is really running. Opening the second file earlier could stop
    // the first command before it had a process, and then there would be no late error to ignore.
    ASSERT_TRUE(testing_support::spin_until([&] { return starts().size() == 1; }));
    const QString second = q(folder_ / "second.aaf");
    bool secondDone = false;
    doc_->open(second, [&] { secondDone = true; });
    // Both callbacks must come: a superseded command still reports its end to its caller, though
    // it no longer changes the document.
    ASSERT_TRUE(testing_support::spin_until([&] { return firstDone && secondDone; }));
    EXPECT_EQ(doc_->state(), DocState(DocState::opened{}));
    EXPECT_EQ(doc_->aafURL(), second);
    ASSERT_TRUE(doc_->inspection());
    EXPECT_EQ(doc_->inspection()->reference, QStringLiteral("SECOND.wav"));
    const QStringList transcript = doc_->transcripts().at(QStringLiteral("inspect-events"));
    // Exactly the second run's inspection and done lines. Had the late error of the first run been
    // recorded here, there would be three.
    ASSERT_EQ(transcript.size(), 2);
    EXPECT_TRUE(transcript[0].contains(QStringLiteral("SECOND.wav")));
    // The first engine was asked to stop and ignored it, so it ran its script to the end.
    EXPECT_TRUE(doc_->log().isEmpty());
}

// --- syncing ---

TEST_F(DocumentTest, SyncWalksThroughItsPhases) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    // This script prints nine events: inspected, reading, peaks, bands, reading, aligning,
    // measure, result and done. The step that writes the file prints nothing, which is why the
    // transcript below must hold nine lines and not ten.
    script(
        {inspectedLine(ONLINE), R"(out {"event": "reading", "file": "REF.wav", "index": 1, "total": 2})",
         R"(out {"event": "peaks", "file": "REF.wav", "rate": 10, "values": [0.1, 0.5]})",
         R"(out {"event": "bands", "file": "REF.wav", "rate": 25, "low": [0.1], "mid": [0.2], "high": [0.3]})",
         R"(out {"event": "reading", "file": "A.mov", "index": 2, "total": 2})",
         R"(out {"event": "aligning"})",
         R"(out {"event": "measure", "file": "A.mov", "stage": "coarse", "at": 1.0, "position": 2.0, "confidence": 9.0})",
         resultLine(), writes("synced.aaf"), R"(out {"event": "done", "output": "x"})"});
    int finishedCalls = 0;
    doc_->setOnSyncFinished([&] { ++finishedCalls; });
    states_.clear();
    // Each file's curves are announced with its name, so that a view copies only that file's.
    QStringList peaksFor, bandsFor;
    QObject listening;  // the connections end with the test
    QObject::connect(doc_.get(), &SyncDocument::peaksChanged, &listening,
                     [&](const QString& f) { peaksFor << f; });
    QObject::connect(doc_.get(), &SyncDocument::bandsChanged, &listening,
                     [&](const QString& f) { bandsFor << f; });
    ASSERT_TRUE(syncShow());
    EXPECT_EQ(peaksFor, QStringList{QStringLiteral("REF.wav")});
    EXPECT_EQ(bandsFor, QStringList{QStringLiteral("REF.wav")});
    ASSERT_EQ(states_.size(), 5u) << failure();
    // The first state comes before the engine has named a file, so it has no name and index 0, yet
    // the total is already 2. Of the nine events, the two readings and the aligning event bring a
    // state of their own; curves, measures and the result do not, which keeps the list at five.
    EXPECT_EQ(states_[0], DocState(DocState::syncing{std::nullopt, 0, 2}));
    EXPECT_EQ(states_[1], DocState(DocState::syncing{QStringLiteral("REF.wav"), 1, 2}));
    EXPECT_EQ(states_[2], DocState(DocState::syncing{QStringLiteral("A.mov"), 2, 2}));
    EXPECT_EQ(states_[3], DocState(DocState::aligning{}));
    ASSERT_TRUE(states_[4].is<DocState::synced>());
    // The duration is held in the state and in the document, and the two must agree: later tests
    // rebuild the expected synced state from the document's own value.
    EXPECT_EQ(states_[4].get<DocState::synced>()->elapsed, doc_->elapsed());
    EXPECT_GT(doc_->elapsed(), 0);
    EXPECT_EQ(finishedCalls, 1);
    ASSERT_TRUE(doc_->result());
    EXPECT_EQ(doc_->result()->clips.size(), 2u);
    EXPECT_EQ(doc_->peaks().at(QStringLiteral("REF.wav")), (std::vector<float>{0.1f, 0.5f}));
    EXPECT_EQ(doc_->bands().at(QStringLiteral("REF.wav")).mid, std::vector<float>{0.2f});
    // Measures are counted per file. The script holds one for A.mov, so its total is 1.
    EXPECT_EQ(doc_->activity().total().at(QStringLiteral("A.mov")), 1);
    EXPECT_EQ(doc_->transcripts().at(QStringLiteral("sync-events")).size(), 9);
    // Default options: exactly these words.
    EXPECT_EQ(starts().back(), words({QStringLiteral("sync"), aaf_, QStringLiteral("-o"),
                                      doc_->syncedOutput(), QStringLiteral("--json")}));
    EXPECT_EQ(doc_->syncedOutput(), work() + QStringLiteral("/synced.aaf"));
    // The working folder is the user's alone and holds the document's lock.
    EXPECT_EQ(QFileInfo(work()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_TRUE(
        QFileInfo::exists(work() + QStringLiteral("/") + QLatin1String(brindlekit::WORK_FOLDER_LOCK)));
}

TEST_F(DocumentTest, SyncPassesTheOptionsAfterTheOutput) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    SyncOptions o;
    // The reference file is deliberately named like an option. It has to be joined to its flag as
    // --reference=--json, since as a separate word it could not be told from the real --json
    // before it.
    o.useReference(QStringLiteral("lane"), {QStringLiteral("--json")});
    // Set as the whole number 2 but expected on the command line as "2.0", so the number keeps a
    // decimal part when it is turned into text.
    o.maxError = 2;
    doc_->setOptions(o);
    script({resultLine(), DONE});
    ASSERT_TRUE(syncShow());
    EXPECT_EQ(starts().back(),
              words({QStringLiteral("sync"), aaf_, QStringLiteral("-o"), doc_->syncedOutput(),
                     QStringLiteral("--json"), QStringLiteral("--reference=--json"),
                     QStringLiteral("--max-error"), QStringLiteral("2.0")}));
}

TEST_F(DocumentTest, FailedSyncKeepsThePreviousResultAndDuration) {
    openAndSync();
    // These are copies taken before the second sync, so they still hold the old values whatever
    // the failing run does to the document.
    const double elapsed = doc_->elapsed();
    const auto result = doc_->result();
    // The aligning event makes the failure come in the middle of the work, after the sync has left
    // its first phase. The old result, its duration and the bytes of its file must all survive
    // that.
    script({R"(out {"event": "aligning"})", errorLine("nothing_synced"), "exit 1"});
    ASSERT_TRUE(syncShow());
    EXPECT_EQ(doc_->state(), DocState(DocState::failed{textForCode(QStringLiteral("nothing_synced"))}));
    EXPECT_EQ(doc_->elapsed(), elapsed);
    EXPECT_EQ(doc_->result(), result);
    EXPECT_EQ(testing_support::slurp(doc_->syncedOutput().toStdString()), "synced AAF bytes");
}

// A sync that takes over from a running one keeps what the user had before the first of them:
// when it fails too, that comes back, not the nothing the first one left.
TEST_F(DocumentTest, ASyncThatTookOverGivesBackTheResultBeforeBoth) {
    openAndSync();
    doc_->nudge(QStringLiteral("A.mov"), 2);
    const auto result = doc_->result();
    // The first sync is held in its aligning phase by the sleep, long enough for the second to
    // take over. The second then fails by itself, which is the case where something has to be
    // given back.
    script({R"(out {"event": "aligning"})", "sleep 5", resultLine(), DONE});
    script({R"(out {"event": "aligning"})", errorLine("nothing_synced"), "exit 1"});
    bool first = false, second = false;
    doc_->sync([&] { first = true; });
    // The takeover must happen once the first sync is well under way and has put the old result
    // aside. If the second sync saved what it found at that moment, it would save an empty result
    // and lose the nudge of 2.
    ASSERT_TRUE(testing_support::spin_until([&] { return doc_->state().is<DocState::aligning>(); }));
    doc_->sync([&] { second = true; });
    ASSERT_TRUE(testing_support::spin_until([&] { return first && second; }));
    EXPECT_EQ(doc_->state(), DocState(DocState::failed{textForCode(QStringLiteral("nothing_synced"))}));
    EXPECT_EQ(doc_->result(), result);
    EXPECT_EQ(doc_->nudges(), (brindlekit::Nudges{{QStringLiteral("A.mov"), 2}}));
    EXPECT_EQ(testing_support::slurp(doc_->syncedOutput().toStdString()), "synced AAF bytes");
    // One output file may remain. A second .aaf here would be a copy set aside during the two
    // syncs and never put back or removed.
    EXPECT_EQ(QDir(work()).entryList({QStringLiteral("*.aaf")}, QDir::Files),
              QStringList{QStringLiteral("synced.aaf")});
}

TEST_F(DocumentTest, SyncThatEndsWithoutAResultFails) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    int finishedCalls = 0;
    doc_->setOnSyncFinished([&] { ++finishedCalls; });
    // The engine ends in good order but never sends a result. The done event alone must not make
    // the document synced, and the finished callback must stay silent, because it announces a
    // result that a listener may read.
    script({R"(out {"event": "aligning"})", DONE});
    ASSERT_TRUE(syncShow());
    EXPECT_EQ(doc_->state(), DocState(DocState::failed{engineStopped()}));
    EXPECT_EQ(finishedCalls, 0);
}

TEST_F(DocumentTest, CancelledSyncReturnsToOpenedWithoutOutput) {
    // The second round cancels after the engine has sent both its result and its done event but is
    // still running because of the sleep. Until the process has ended, a cancel still wins: the
    // result goes, and so does the output file.
    for (const bool afterDone : {false, true}) {
        SCOPED_TRACE(afterDone ? "cancelled after done" : "cancelled while aligning");
        script({inspectedLine(ONLINE), DONE});
        ASSERT_TRUE(openShow());
        if (afterDone) {
            script({resultLine(), writes("synced.aaf"), DONE, "sleep 5"});
        } else {
            script({R"(out {"event": "aligning"})", "sleep 5", resultLine(), DONE});
        }
        bool done = false;
        doc_->sync([&] { done = true; });
        // The two rounds wait for different things. In one the result must have arrived before the
        // cancel, in the other the aligning phase must have begun, so that the cancel lands at the
        // moment the trace names.
        ASSERT_TRUE(testing_support::spin_until(
            [&] { return afterDone ? doc_->result().has_value() : doc_->state().is<DocState::aligning>(); }));
        doc_->cancel();
        ASSERT_TRUE(testing_support::spin_until([&] { return done; }));
        EXPECT_EQ(doc_->state(), DocState(DocState::opened{}));
        EXPECT_FALSE(doc_->result());
        EXPECT_FALSE(QFileInfo::exists(doc_->syncedOutput()));
        // The flag stays set after a cancelled sync, unlike after a cancelled check, which clears
        // it on its way back to the result. The next command forgets it, as the stray cancel in a
        // later test shows.
        EXPECT_TRUE(doc_->cancelling());
    }
}

// A second sync that the user cancels gives back the result it would have replaced, with its
// output, nudges, check reports and notices: the user loses nothing by trying.
TEST_F(DocumentTest, CancelledSecondSyncKeepsThePreviousResult) {
    for (const bool afterDone : {false, true}) {
        SCOPED_TRACE(afterDone ? "cancelled after done" : "cancelled while aligning");
        script({inspectedLine(ONLINE), DONE});
        // The skipped file gives the first sync a notice, so that there is one to restore. The
        // text written to the output tells the two syncs apart: "first sync" must be back at the
        // end, even in the round where the second has already written its own.
        script({R"(out {"event": "skipped", "file": "B.wav", "reason": "no_audio"})", resultLine(),
                writes("synced.aaf", "first sync"), DONE});
        ASSERT_TRUE(openShow());
        ASSERT_TRUE(syncShow());
        script({checkedLine(1), DONE});
        script({checkedLine(2), DONE});
        ASSERT_TRUE(check());
        // The nudge comes after the check and empties the report on the output, but not the report
        // on the source. That is why checkOriginal is the report saved and compared below.
        doc_->nudge(QStringLiteral("A.mov"), 2);
        const auto result = doc_->result();
        const auto checkOriginal = doc_->checkOriginal();
        const auto notices = doc_->notices();
        const double elapsed = doc_->elapsed();
        const QStringList transcript = doc_->transcripts().at(QStringLiteral("sync-events"));

        if (afterDone) {
            script({resultLine(), writes("synced.aaf", "second sync"), DONE, "sleep 5"});
        } else {
            script({R"(out {"event": "aligning"})", "sleep 5", resultLine(), DONE});
        }
        bool done = false;
        doc_->sync([&] { done = true; });
        // This wait relies on a started sync having emptied the previous result. If the old one
        // were still in place, the condition would hold at once and the cancel would come before
        // the second run had produced anything.
        ASSERT_TRUE(testing_support::spin_until(
            [&] { return afterDone ? doc_->result().has_value() : doc_->state().is<DocState::aligning>(); }));
        // The options change while the second sync runs. The result that comes back was made with
        // the earlier options, so it must return marked stale and not in the clean condition it
        // had before.
        SyncOptions changed = doc_->options();
        changed.maxError = 2;
        doc_->setOptions(changed);
        doc_->cancel();
        ASSERT_TRUE(testing_support::spin_until([&] { return done; }));

        EXPECT_EQ(doc_->state(), DocState(DocState::synced{elapsed}));
        EXPECT_EQ(doc_->result(), result);
        EXPECT_EQ(doc_->nudges(), (brindlekit::Nudges{{QStringLiteral("A.mov"), 2}}));
        EXPECT_EQ(doc_->checkOriginal(), checkOriginal);
        EXPECT_EQ(doc_->notices(), notices);
        EXPECT_EQ(doc_->transcripts().at(QStringLiteral("sync-events")), transcript);
        EXPECT_TRUE(doc_->isStale()) << "the options changed since it was made";
        EXPECT_EQ(testing_support::slurp(doc_->syncedOutput().toStdString()), "first sync");
        EXPECT_EQ(QDir(work()).entryList({QStringLiteral("*.aaf")}, QDir::Files),
                  QStringList{QStringLiteral("synced.aaf")});
        doc_->setOptions(SyncOptions());
    }
}

// The engine's silence is told: past the bound without a word the document says so, and the
// next word (or the run's end) takes it back.
TEST_F(DocumentTest, ASilentEngineIsNoticed) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    EXPECT_EQ(doc_->engineQuietAfter(), SyncDocument::ENGINE_QUIET_AFTER);
    // The bound is shortened after its default has been checked. With 400 ms against a silence of
    // 1.5 s, the notice is due about 1.1 s before the next event, which leaves room for a slow
    // machine.
    doc_->setEngineQuietAfter(std::chrono::milliseconds(400));
    script({R"(out {"event": "reading", "file": "REF.wav", "index": 1, "total": 2})", "sleep 1.5",
            R"(out {"event": "reading", "file": "A.mov", "index": 2, "total": 2})", resultLine(), DONE});
    std::vector<std::pair<bool, QString>> seen;  // each change, with the file being read then
    QObject listening;
    QObject::connect(doc_.get(), &SyncDocument::engineQuietChanged, &listening, [&] {
        const auto* syncing = doc_->state().get<DocState::syncing>();
        // The name is empty when the document is not syncing or no file has been named yet. A slow
        // start that also counts as quiet is therefore recorded apart from the silence during
        // REF.wav.
        seen.emplace_back(doc_->engineQuiet(), syncing && syncing->file ? *syncing->file : QString());
    });
    ASSERT_TRUE(syncShow());
    EXPECT_FALSE(doc_->engineQuiet());
    // Looks for one entry and does not compare the whole list, since a slow machine may add other
    // quiet spells. The entry after it is read only once it is known to exist.
    const auto quietDuringREF =
        std::find(seen.begin(), seen.end(), std::make_pair(true, QStringLiteral("REF.wav")));
    ASSERT_NE(quietDuringREF, seen.end()) << "never noticed";
    ASSERT_NE(quietDuringREF + 1, seen.end());
    EXPECT_FALSE((quietDuringREF + 1)->first) << "the next word takes it back";
    EXPECT_FALSE(seen.back().first);
}

TEST_F(DocumentTest, OfflineFilesAreInspectedAgainBeforeTheSync) {
    // The second field tells whether the file is on disk. A.mov is missing at the opening, so the
    // sync looks again first; when nothing was offline it starts the engine straight away, and the
    // usual open and sync take two runs, not three.
    const std::vector<FileSpec> oneOffline = {{"REF.wav"}, {"A.mov", false, "video"}};
    script({inspectedLine(oneOffline), DONE});
    ASSERT_TRUE(openShow());
    script({inspectedLine(ONLINE), DONE});
    script({resultLine(), writes("synced.aaf"), DONE});
    ASSERT_TRUE(syncShow());
    EXPECT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    const auto runs = starts();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].front(), QStringLiteral("inspect"));
    EXPECT_EQ(runs[2].front(), QStringLiteral("sync"));
    // The second look replaces the inspection made at the opening, so the document now shows the
    // file as present.
    EXPECT_TRUE(doc_->inspection()->files[1].online);
    EXPECT_EQ(doc_->transcripts().count(QStringLiteral("inspect-events")), 1u);
    EXPECT_EQ(doc_->transcripts().count(QStringLiteral("sync-events")), 1u);
}

TEST_F(DocumentTest, OfflineReferenceStopsTheSyncBeforeTheEngine) {
    const std::vector<FileSpec> refOffline = {{"REF.wav", false}, {"A.mov", true, "video"}};
    openAndSync();
    script({inspectedLine(refOffline), DONE});
    ASSERT_TRUE(openShow());
    script({inspectedLine(refOffline), DONE});  // the look before the sync finds it still missing
    ASSERT_TRUE(syncShow());
    const auto message = brindlekit::Messages::offline(*doc_->inspection(), {});
    ASSERT_TRUE(message);
    EXPECT_EQ(doc_->state(), DocState(DocState::failed{*message}));
    // Four runs: inspect and sync from the first round, inspect for the new opening, and inspect
    // again before the sync. The last one is still an inspection, so no sync was started with the
    // reference missing.
    EXPECT_EQ(starts().size(), 4u);
    EXPECT_EQ(starts().back().front(), QStringLiteral("inspect"));
}

// A failure stays on screen while the user may change the language: it reads in the language in
// force when it is read, not in the one in force when it happened.
TEST_F(DocumentTest, AFailureReadsInTheLanguageOfTheMoment) {
    using brindlekit::AppLanguage;
    using brindlekit::Localizer;
    const std::vector<FileSpec> allOffline = {{"REF.wav", false}, {"A.mov", false, "video"}};
    const std::string english = "Media offline: 2 of 2 files are not on disk";
    const std::string portuguese = "A mídia está offline: 2 de 2 arquivos não estão no disco";
    const std::string stopped = "O motor parou inesperadamente.";
    // Three scripts for three engine starts: the opening, the second look before the sync, and the
    // opening in Portuguese. The sync itself takes none, because it stops at the offline files;
    // otherwise it would use up the third.
    script({inspectedLine(allOffline), DONE});
    script({inspectedLine(allOffline), DONE});
    script({"exit 1"});
    {
        const Localizer::OverrideScope language(AppLanguage::en);
        ASSERT_TRUE(openShow());
        ASSERT_TRUE(syncShow());
        ASSERT_TRUE(doc_->state().is<DocState::failed>());
        // Compares the beginning alone, as the message may go on after these words.
        EXPECT_EQ(failure().substr(0, english.size()), english);
    }
    {
        const Localizer::OverrideScope language(AppLanguage::pt);
        // No command has run since the English check. The same stored failure is read again and
        // comes out in the other language, so the document keeps the message and not its finished
        // text.
        EXPECT_EQ(failure().substr(0, portuguese.size()), portuguese);
        ASSERT_TRUE(openShow());  // the engine stops at once
        EXPECT_EQ(failure(), stopped);
    }
    const Localizer::OverrideScope language(AppLanguage::es);
    EXPECT_EQ(failure(), "El motor se detuvo inesperadamente.");
}

TEST_F(DocumentTest, NoticesOfASync) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    script({R"(out {"event": "skipped", "file": "a.jpg", "reason": "still"})",
            R"(out {"event": "skipped", "file": "OFF1.mov", "reason": "media_offline"})",
            R"(out {"event": "skipped", "file": "b.png", "reason": "still"})",
            R"(out {"event": "skipped", "file": "OFF2.mov", "reason": "media_offline"})",
            R"(out {"event": "skipped", "file": "SILENT.wav", "reason": "no_audio"})",
            R"(out {"event": "skipped", "file": "c.tif", "reason": "still"})",
            R"(out {"event": "warning", "file": "A.mov", "code": "overlap", "message": "covers B"})",
            R"(out {"event": "warning", "file": "A.mov", "code": "overlap", "message": "covers B"})",
            R"(out {"event": "warning", "file": "A.mov", "code": "overlap", "message": "covers C"})",
            R"(out {"event": "warning", "file": "A.mov", "code": "odd", "message": "something"})",
            resultLine(), DONE});
    ASSERT_TRUE(syncShow());
    using K = Notice::Kind;
    // The three stills become one notice with a count of 3, placed where the first of them came,
    // ahead of the offline files. Offline files keep one notice each. The warning "covers B" came
    // twice and is listed once, still with a count of 1, while "covers C" has another text and
    // stays. A code the document does not know becomes the kind other and shows the engine's own
    // message.
    const std::vector<Notice> expected = {
        {K::stills, QString(), QString(), 3},
        {K::offline, QStringLiteral("OFF1.mov"), QString(), 1},
        {K::offline, QStringLiteral("OFF2.mov"), QString(), 1},
        {K::noAudio, QStringLiteral("SILENT.wav"), QString(), 1},
        {K::overlap, QStringLiteral("A.mov"), QStringLiteral("covers B"), 1},
        {K::overlap, QStringLiteral("A.mov"), QStringLiteral("covers C"), 1},
        {K::other, QStringLiteral("A.mov"), QStringLiteral("something"), 1},
    };
    EXPECT_EQ(doc_->notices(), expected);
}

// A clip whose sound was read and found no place is a notice of its own, after those the engine
// sent; a file left out unread, though unmatched in the result too, keeps its own reason alone.
TEST_F(DocumentTest, AClipWhoseSoundFoundNoPlaceIsANotice) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    const auto unmatched = [](const char* name) {
        return std::string(R"({"name": ")") + name +
               R"(", "group": 0, "status": "unmatched", "moved_frames": null, "confidence": null, )"
               R"("drift_ppm": null, "drift_cuts": 0, "anchor": null, "layer": 1, "pieces": []})";
    };
    std::string result = resultLine();
    // Adds two clips at the end of the list by inserting before the last closing bracket of the
    // line. This works only while that bracket is the one that ends the clip list and the list is
    // not empty, since the inserted text begins with a comma.
    result.insert(result.rfind(']'), ", " + unmatched("OTHER.mov") + ", " + unmatched("OFF1.mov"));
    script({R"(out {"event": "skipped", "file": "OFF1.mov", "reason": "media_offline"})", result,
            R"(out {"event": "warning", "file": "A.mov", "code": "overlap", "message": "covers B"})",
            writes("synced.aaf"), DONE});
    ASSERT_TRUE(syncShow());
    ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    using K = Notice::Kind;
    // The result came before the overlap warning, yet the unplaced clip is listed after it, so
    // these notices are added once the engine has finished. OFF1.mov is unmatched too, but it was
    // skipped unread and must not appear a second time.
    const std::vector<Notice> expected = {
        {K::offline, QStringLiteral("OFF1.mov"), QString(), 1},
        {K::overlap, QStringLiteral("A.mov"), QStringLiteral("covers B"), 1},
        {K::unplaced, QStringLiteral("OTHER.mov"), QString(), 1},
    };
    EXPECT_EQ(doc_->notices(), expected);
}

// --- options and staleness ---

TEST_F(DocumentTest, StaleRule) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    SyncOptions o;
    o.search = 8;
    doc_->setOptions(o);
    EXPECT_FALSE(doc_->isStale()) << "no result yet";

    script({resultLine(), writes("synced.aaf"), DONE});
    ASSERT_TRUE(syncShow());
    EXPECT_FALSE(doc_->isStale());
    // Setting equal options is no change. A view that writes back what it has just read must not
    // mark the result as stale.
    doc_->setOptions(o);
    EXPECT_FALSE(doc_->isStale()) << "same value";
    o.referenceLane = QStringLiteral("Sound");  // changes no engine flag, but the choice
    doc_->setOptions(o);
    EXPECT_TRUE(doc_->isStale());
    // Back to exactly the options the result was made with. Staleness is remembered from the
    // moment of the change and not worked out by comparing, so another sync is needed to clear it.
    o.referenceLane.reset();
    doc_->setOptions(o);
    EXPECT_TRUE(doc_->isStale()) << "setting it back does not clear it";

    script({resultLine(), writes("synced.aaf"), DONE});
    ASSERT_TRUE(syncShow());
    EXPECT_FALSE(doc_->isStale());
}

TEST_F(DocumentTest, OptionsChangedDuringASyncMakeItsResultStale) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    script({R"(out {"event": "aligning"})", "sleep 1", resultLine(), writes("synced.aaf"), DONE});
    bool done = false;
    doc_->sync([&] { done = true; });
    ASSERT_TRUE(testing_support::spin_until([&] { return doc_->state().is<DocState::aligning>(); }));
    SyncOptions o;
    o.minConfidence = 12;
    doc_->setOptions(o);
    // There is no result while the sync runs, so nothing can be stale yet. The change still has to
    // be remembered until the result arrives, which was asked for with the options in force at the
    // start.
    EXPECT_FALSE(doc_->isStale());
    ASSERT_TRUE(testing_support::spin_until([&] { return done; }));
    EXPECT_TRUE(doc_->state().is<DocState::synced>());
    EXPECT_TRUE(doc_->isStale()) << "the result was made with the old options";
}

// --- nudges and checks ---

TEST_F(DocumentTest, NudgesAddUpAndVanishAtZero) {
    doc_->nudge(QStringLiteral("A.mov"), 2);
    EXPECT_TRUE(doc_->nudges().empty()) << "no result";
    openAndSync();
    doc_->nudge(QStringLiteral("A.mov"), 2);
    // The engine placed the clip 12.5 frames away and the nudge adds 2, which makes 14.5. In
    // seconds, at 25 frames each, the piece moves from 10.0 to 10.08.
    EXPECT_EQ(doc_->adjustedResult()->clips[1].movedFrames, 14.5);
    EXPECT_DOUBLE_EQ((*doc_->adjustedResult()->clips[1].pieces)[0].start, 10.0 + 2 * (1.0 / 25.0));
    // 2 and -2 add up to 0, and the entry is removed instead of being kept as a zero. The adjusted
    // result then equals the engine's own, and a later check needs no shifted copy.
    doc_->nudge(QStringLiteral("A.mov"), -2);
    EXPECT_TRUE(doc_->nudges().empty());
    EXPECT_EQ(doc_->adjustedResult(), doc_->result());
}

TEST_F(DocumentTest, CheckRunsOnTheOutputThenOnTheSource) {
    // The first stretch has two base files, and the check below names R1.wav but not "x": the
    // first file of each stretch becomes a reference, in the order of the stretches.
    openAndSync(R"([{"name": "one", "base": ["R1.wav", "x"], "index": 0, "start": 0, "end": 1},)"
                R"( {"name": "two", "base": ["R2.wav"], "index": 1, "start": 1, "end": 2},)"
                R"( {"name": "three", "base": ["R3.wav"], "index": 2, "start": 2, "end": 3}])");
    // The two reports differ, 1.5 for the output and 9.0 for the source, so that mixing them up
    // would show.
    script({checkedLine(1.5), DONE});
    script({checkedLine(9.0), DONE});
    states_.clear();
    ASSERT_TRUE(check());
    // Two engine runs, but one checking state: the document does not return to synced between
    // them. The duration in the final state is still that of the sync.
    EXPECT_EQ(states_, (std::vector<DocState>{DocState::checking{}, DocState::synced{doc_->elapsed()}}));
    ASSERT_TRUE(doc_->check() && doc_->checkOriginal());
    EXPECT_EQ(doc_->check()->summary.medianMs, 1.5);
    EXPECT_EQ(doc_->checkOriginal()->summary.medianMs, 9.0);
    const auto runs = starts();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[2], words({QStringLiteral("check"), doc_->syncedOutput(),
                              QStringLiteral("--reference=R1.wav"), QStringLiteral("--reference=R2.wav"),
                              QStringLiteral("--reference=R3.wav"), QStringLiteral("--json")}));
    EXPECT_EQ(runs[3], words({QStringLiteral("check"), aaf_, QStringLiteral("--reference=REF.wav"),
                              QStringLiteral("--json")}));
    EXPECT_EQ(doc_->transcripts().count(QStringLiteral("check-synced")), 1u);
    EXPECT_EQ(doc_->transcripts().count(QStringLiteral("check-original")), 1u);
}

TEST_F(DocumentTest, NudgedChecksShiftOnceAndReuseTheCopy) {
    openAndSync();
    doc_->nudge(QStringLiteral("REF.wav"), 1);
    doc_->nudge(QStringLiteral("A.mov"), -3);
    script({writes("adjusted.aaf", "shifted"), DONE});  // the shift
    script({checkedLine(1), DONE});
    script({checkedLine(2), DONE});
    ASSERT_TRUE(check());
    auto runs = starts();
    ASSERT_EQ(runs.size(), 5u);
    // REF.wav was nudged first, yet A.mov comes first here: the words follow the file names and
    // not the order of the nudges. The shift starts from the synced output and carries the full
    // sums, so an earlier copy is never shifted a second time.
    EXPECT_EQ(runs[2], words({QStringLiteral("shift"), doc_->syncedOutput(), QStringLiteral("-o"),
                              doc_->adjustedOutput(), QStringLiteral("--frames=A.mov=-3"),
                              QStringLiteral("--frames=REF.wav=1"), QStringLiteral("--json")}));
    EXPECT_EQ(runs[3][1], doc_->adjustedOutput());
    EXPECT_EQ(doc_->adjustedFor(), doc_->nudges());

    // Again without a nudge: no shift.
    script({checkedLine(1), DONE});
    script({checkedLine(2), DONE});
    ASSERT_TRUE(check());
    runs = starts();
    ASSERT_EQ(runs.size(), 7u);
    // Runs 0 to 4 were inspect, sync, shift and two checks. Run 5 is already a check, so the copy
    // was used again; a new shift would have taken this place.
    EXPECT_EQ(runs[5].front(), QStringLiteral("check"));

    // A nudge and its undoing before the next check: the copy still fits.
    doc_->nudge(QStringLiteral("A.mov"), 1);
    EXPECT_FALSE(doc_->check()) << "a nudge empties the check";
    // The sum for A.mov goes from -3 to -2 and back to -3, which is what the copy was made for.
    // What counts is whether the nudges match at the time of the check, not whether they were
    // touched in between.
    doc_->nudge(QStringLiteral("A.mov"), -1);
    script({checkedLine(1), DONE});
    script({checkedLine(2), DONE});
    ASSERT_TRUE(check());
    runs = starts();
    ASSERT_EQ(runs.size(), 9u);
    EXPECT_EQ(runs[7].front(), QStringLiteral("check"));
}

TEST_F(DocumentTest, FailedShiftFailsTheCheckAndKeepsTheOldCopy) {
    openAndSync();
    doc_->nudge(QStringLiteral("A.mov"), 2);
    script({writes("adjusted.aaf", "shifted"), DONE});
    script({checkedLine(1), DONE});
    script({checkedLine(2), DONE});
    ASSERT_TRUE(check());
    doc_->nudge(QStringLiteral("A.mov"), 1);
    // The nudge now stands at 3 and the copy was made for 2, so a new shift is needed and fails.
    // No script is queued for the checks, since a failed shift ends the command before them.
    script({errorLine("write_failed"), "exit 1"});
    ASSERT_TRUE(check());
    EXPECT_EQ(doc_->state(), DocState(DocState::failed{textForCode(QStringLiteral("write_failed"))}));
    // The record still says 2 although the nudges say 3. It describes the copy on disk, so it may
    // change only when a new copy has been written.
    EXPECT_EQ(doc_->adjustedFor(), (brindlekit::Nudges{{QStringLiteral("A.mov"), 2}}));
    EXPECT_FALSE(doc_->cancelling());
}

// A check with nothing to check returns to the result instead of staying in `checking`.
TEST_F(DocumentTest, CheckWithoutAnOutputReturnsToSynced) {
    openAndSync();
    QFile::remove(doc_->syncedOutput());
    doc_->cancel();  // a stray cancel before the check is forgotten by it
    ASSERT_TRUE(check());
    EXPECT_EQ(doc_->state(), DocState(DocState::synced{doc_->elapsed()}));
    EXPECT_FALSE(doc_->cancelling());
    // Only the opening and the sync started an engine. Without the output, the source is not
    // checked either.
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(DocumentTest, CancelledShiftReturnsToSynced) {
    openAndSync();
    doc_->nudge(QStringLiteral("A.mov"), 2);
    script({"sleep 5", DONE});
    bool done = false;
    doc_->runCheck([&] { done = true; });
    // The third start is the shift, so the cancel reaches the command before either check. As no
    // copy was finished, none may be recorded at the end.
    ASSERT_TRUE(testing_support::spin_until([&] { return starts().size() == 3; }));
    doc_->cancel();
    ASSERT_TRUE(testing_support::spin_until([&] { return done; }));
    EXPECT_EQ(doc_->state(), DocState(DocState::synced{doc_->elapsed()}));
    EXPECT_FALSE(doc_->cancelling());
    EXPECT_FALSE(doc_->adjustedFor());
}

TEST_F(DocumentTest, CancelDuringTheSourceCheckKeepsTheOutputsReport) {
    openAndSync();
    script({checkedLine(1.5), DONE});
    script({"sleep 5", checkedLine(9), DONE});
    bool done = false;
    doc_->runCheck([&] { done = true; });
    // The fourth start is the source check, which begins after the output's report has been taken
    // in. A cancel from here on costs the source's report and nothing else.
    ASSERT_TRUE(testing_support::spin_until([&] { return starts().size() == 4; }));
    doc_->cancel();
    ASSERT_TRUE(testing_support::spin_until([&] { return done; }));
    EXPECT_EQ(doc_->state(), DocState(DocState::synced{doc_->elapsed()}));
    ASSERT_TRUE(doc_->check());
    EXPECT_EQ(doc_->check()->summary.medianMs, 1.5);
    EXPECT_FALSE(doc_->checkOriginal());
    EXPECT_FALSE(doc_->cancelling());
}

TEST_F(DocumentTest, FailingCheckRuns) {
    struct Case {
        const char* name;
        std::vector<std::string> output, source;
        brindlekit::Message message;
        bool checkKept;
    };
    const std::vector<Case> cases = {
        {"output check error",
         {errorLine("internal"), "exit 1"},
         {},
         textForCode(QStringLiteral("internal")),
         false},
        {"output check without report", {DONE}, {}, engineStopped(), false},
        {"source check crash", {checkedLine(1), DONE}, {"exit 1"}, engineStopped(), true},
    };
    openAndSync();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.output);
        // When the output check fails, the source check does not start. A script queued for it
        // would stay behind and be used by the next row's first run.
        if (!c.source.empty()) script(c.source);
        ASSERT_TRUE(check());
        EXPECT_EQ(doc_->state(), DocState(DocState::failed{c.message}));
        EXPECT_EQ(doc_->check().has_value(), c.checkKept);
        // A nudge of 0 empties the report without leaving an entry. A real nudge would make the
        // next row begin with a shift and upset the order of its scripts.
        doc_->nudge(QStringLiteral("A.mov"), 0);  // empties the check for the next case
    }
}

// The report of a check that began before a nudge describes the output without it.
TEST_F(DocumentTest, ANudgeDuringACheckDropsItsReport) {
    openAndSync();
    script({"sleep 1", checkedLine(1), DONE});
    script({checkedLine(2), DONE});
    bool done = false;
    doc_->runCheck([&] { done = true; });
    // The check is running and asleep, so the nudge comes before its report. The report on the
    // source is kept, because nudges do not change that file.
    ASSERT_TRUE(testing_support::spin_until([&] { return starts().size() == 3; }));
    doc_->nudge(QStringLiteral("A.mov"), 1);
    ASSERT_TRUE(testing_support::spin_until([&] { return done; }));
    EXPECT_FALSE(doc_->check());
    ASSERT_TRUE(doc_->checkOriginal());
    EXPECT_EQ(doc_->state(), DocState(DocState::synced{doc_->elapsed()}));
}

// A new command cancels the running one and waits for its end: a sync started during a check
// must not see the check's late report or ending.
TEST_F(DocumentTest, ANewCommandSupersedesTheRunningOne) {
    openAndSync();
    // The check's engine ignores the request to stop and sends its report after 1.5 s, when the
    // sync has long been asked for. This makes the late report certain and not a matter of timing.
    script({"ignore-term", "sleep 1.5", checkedLine(1), DONE});
    script({resultLine(), writes("synced.aaf"), DONE});
    bool checkDone = false, syncDone = false;
    doc_->runCheck([&] { checkDone = true; });
    ASSERT_TRUE(testing_support::spin_until([&] { return starts().size() == 3; }));
    doc_->sync([&] { syncDone = true; });
    // The new command shows its phase at once, although its engine has to wait for the old one to
    // end.
    EXPECT_TRUE(doc_->state().is<DocState::syncing>());
    ASSERT_TRUE(testing_support::spin_until([&] { return checkDone && syncDone; }));
    EXPECT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    EXPECT_FALSE(doc_->check());
    EXPECT_EQ(doc_->transcripts().count(QStringLiteral("check-synced")), 0u);
    EXPECT_EQ(starts().size(), 4u) << "the source check of the superseded command never started";
}

TEST_F(DocumentTest, CloseStopsTheEngineAndRemovesTheFolder) {
    openAndSync();
    script({"sleep 5", checkedLine(1), DONE});
    bool done = false;
    doc_->runCheck([&] { done = true; });
    ASSERT_TRUE(testing_support::spin_until([&] { return starts().size() == 3; }));
    doc_->close();
    EXPECT_FALSE(QFileInfo::exists(work()));
    // The script sleeps for 5 seconds and the wait allows 3, so the callback can come in time only
    // if the engine was stopped and not left to finish.
    ASSERT_TRUE(testing_support::spin_until([&] { return done; }, std::chrono::seconds(3)));
    // Checked again after the run has ended, because its ending must not bring the folder back.
    EXPECT_FALSE(QFileInfo::exists(work()));
    EXPECT_EQ(doc_->state(), DocState(DocState::checking{})) << "closing changes no property";
}

}  // namespace
}  // namespace doctest
