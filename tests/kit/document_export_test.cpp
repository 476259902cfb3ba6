// The document's export and diagnostics folder, with the stand-in engine.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <cerrno>
#include <filesystem>
#include <set>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/WorkPool.hpp"
#include "document_fixture.hpp"
#include "support/full_disk.hpp"
#include "support/process.hpp"
#include "support/slow_file.hpp"

namespace doctest {
namespace {

using brindlekit::ExportError;
using brindlekit::ExportFailure;
using brindlekit::SyncOptions;
namespace fs = std::filesystem;

class ExportTest : public DocumentTest {
  protected:
    // Runs an export and hands back how it ended (none: success).
    std::optional<ExportFailure> exportTo(const QString& destination) {
        std::optional<std::optional<ExportFailure>> outcome;
        doc_->exportTo(destination, [&](const std::optional<ExportFailure>& f) { outcome = f; });
        EXPECT_TRUE(testing_support::spin_until([&] { return outcome.has_value(); }));
        return outcome.value_or(std::nullopt);
    }

    std::optional<ExportFailure> diagnose(const QString& folder,
                                          const QString& app = QStringLiteral("1.0 (7)")) {
        std::optional<std::optional<ExportFailure>> outcome;
        doc_->writeDiagnostics(folder, app, [&](const std::optional<ExportFailure>& f) { outcome = f; });
        EXPECT_TRUE(testing_support::spin_until([&] { return outcome.has_value(); }));
        return outcome.value_or(std::nullopt);
    }

    std::string source() const { return testing_support::slurp(aaf_.toStdString()); }

    std::set<std::string> namesIn(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }
};

using Outcome = std::optional<std::optional<ExportFailure>>;
using testing_support::loopKeepsTurning;
using testing_support::SlowFile;

ExportFailure refused(ExportError e) {
    return ExportFailure{e, QString(), QString()};
}

// The open AAF is never written over, whatever path leads to it, also before there is anything
// to export.
TEST_F(ExportTest, ExportOntoTheOpenAAFIsRefused) {
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    const std::string before = source();
    fs::create_directory(folder_.path() / "sub");
    fs::create_symlink(folder_.path() / "show.aaf", folder_.path() / "link.aaf");
    fs::create_hard_link(folder_.path() / "show.aaf", folder_.path() / "hard.aaf");
    fs::create_directory_symlink(folder_.path(), folder_.path() / "again");
    const std::vector<std::pair<const char*, std::string>> paths = {
        {"the path itself", folder_ / "show.aaf"},
        {"dot and dot-dot", folder_ / "sub/.././show.aaf"},
        {"a link to it", folder_ / "link.aaf"},
        {"a hard link to it", folder_ / "hard.aaf"},
        {"through a linked folder", folder_ / "again/show.aaf"},
        {"without the suffix", folder_ / "show"},
    };
    for (const auto& [name, path] : paths) {
        EXPECT_EQ(exportTo(q(path)), refused(ExportError::wouldOverwriteSource)) << name;
    }
    openAndSync();
    for (const auto& [name, path] : paths) {
        EXPECT_EQ(exportTo(q(path)), refused(ExportError::wouldOverwriteSource)) << name;
    }
    EXPECT_EQ(source(), before);
    EXPECT_EQ(testing_support::slurp(folder_ / "hard.aaf"), before);
}

TEST_F(ExportTest, NothingToExportLeavesTheDestinationAlone) {
    const std::string destination = folder_ / "old.aaf";
    std::ofstream(destination) << "earlier export";
    EXPECT_EQ(exportTo(q(destination)), refused(ExportError::nothingToExport)) << "nothing open";
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    EXPECT_EQ(exportTo(q(destination)), refused(ExportError::nothingToExport)) << "no sync yet";
    EXPECT_EQ(testing_support::slurp(destination), "earlier export");
}

TEST_F(ExportTest, ExportWritesTheOutputInUse) {
    openAndSync();
    const std::string existing = folder_ / "export.aaf";
    std::ofstream(existing) << "earlier export";
    EXPECT_EQ(exportTo(q(existing)), std::nullopt);
    EXPECT_EQ(testing_support::slurp(existing), "synced AAF bytes");

    // The suffix is added, whatever its letter case.
    EXPECT_EQ(exportTo(q(folder_ / "named")), std::nullopt);
    EXPECT_EQ(testing_support::slurp(folder_ / "named.aaf"), "synced AAF bytes");
    EXPECT_EQ(exportTo(q(folder_ / "upper.AAF")), std::nullopt);
    EXPECT_TRUE(fs::exists(folder_ / "upper.AAF"));

    // Nudged clips: the engine's shifted copy, made once.
    doc_->nudge(QStringLiteral("A.mov"), 2);
    script({writes("adjusted.aaf", "shifted AAF bytes"), DONE});
    EXPECT_EQ(exportTo(q(existing)), std::nullopt);
    EXPECT_EQ(testing_support::slurp(existing), "shifted AAF bytes");
    EXPECT_EQ(exportTo(q(existing)), std::nullopt);
    EXPECT_EQ(starts().size(), 3u);
    EXPECT_EQ(starts().back().front(), QStringLiteral("shift"));
    EXPECT_TRUE(doc_->state().is<DocState::synced>()) << "an export changes no phase";
    // Only the file: nothing is left beside it.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"sequence", "show.aaf", "work", "export.aaf", "named.aaf",
                                            "upper.AAF"}));
}

// A copy that fails half way leaves the earlier file whole (the file-size limit makes the write
// fail even for the superuser).
TEST_F(ExportTest, AFailedExportKeepsTheEarlierFile) {
    openAndSync();
    std::ofstream(workPath("synced.aaf")) << std::string(64 * 1024, 'x');
    const std::string existing = folder_ / "export.aaf";
    std::ofstream(existing) << "earlier export";

    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::optional<ExportFailure> failure = exportTo(q(existing));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->error);
    EXPECT_EQ(failure->path, q(existing));
    EXPECT_FALSE(failure->reason.isEmpty());
    EXPECT_EQ(testing_support::slurp(existing), "earlier export");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"sequence", "show.aaf", "work", "export.aaf"}));
}

// A failure names the file or folder the system refused and the system's own reason.
TEST_F(ExportTest, FailuresNameThePathAndTheSystemsReason) {
    openAndSync();
    std::ofstream(folder_ / "plain") << "a file, not a folder";
    const QString notAFolder = qt_error_string(ENOTDIR);
    const QString missing = qt_error_string(ENOENT);

    const QString destination = q(folder_ / "plain/export.aaf");
    std::optional<ExportFailure> failure = exportTo(destination);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->error);
    EXPECT_EQ(failure->path, destination);
    EXPECT_TRUE(failure->reason.contains(notAFolder)) << failure->reason.toStdString();

    const QString folder = q(folder_ / "plain/diag");
    failure = diagnose(folder);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, folder);
    EXPECT_TRUE(failure->reason.contains(notAFolder)) << failure->reason.toStdString();

    // The open AAF went missing since it was opened.
    fs::rename(folder_ / "show.aaf", folder_ / "moved.aaf");
    failure = diagnose(q(folder_ / "diag"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, aaf_);
    EXPECT_EQ(failure->reason, missing);
}

// A disk with no room left: the failure says so in the interface language (never "Unknown
// error"), an earlier export at the destination stays whole and nothing written is left behind,
// whether the copy fills the disk part way through or finds no room for its first byte. The same
// for the diagnostics folder.
TEST_F(ExportTest, AFullDiskIsNamedAndLeavesNothingBehind) {
    openAndSync();
    testing_support::FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string existing = disk / "export.aaf";
    std::ofstream(existing) << "earlier export";
    disk.fill();
    const std::set<std::string> before = namesIn(disk.path());
    const struct {
        const char* name;
        std::size_t bytes;
    } outputs[] = {{"a small output", 16}, {"an output larger than a copy's chunk", 3 << 20}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        std::ofstream(workPath("synced.aaf")) << std::string(o.bytes, 'x');
        const std::optional<ExportFailure> failure = exportTo(q(existing));
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->error);
        EXPECT_EQ(failure->path, q(existing));
        EXPECT_EQ(failure->systemError, ENOSPC) << failure->reason.toStdString();
        EXPECT_EQ(testing_support::slurp(existing), "earlier export");
        EXPECT_EQ(namesIn(disk.path()), before);
    }

    const QString folder = q(disk / "diag");
    const std::optional<ExportFailure> failure = diagnose(folder);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->systemError, ENOSPC) << failure->reason.toStdString();
    if (fs::exists(folder.toStdString())) {
        EXPECT_TRUE(fs::is_empty(folder.toStdString())) << "nothing half written";
    }

    // Said in each language, in place of the system's own words.
    const struct {
        brindlekit::AppLanguage language;
        const char* reason;
    } languages[] = {{brindlekit::AppLanguage::pt, "não há mais espaço no dispositivo"},
                     {brindlekit::AppLanguage::en, "no space left on the device"},
                     {brindlekit::AppLanguage::es, "no queda espacio en el dispositivo"}};
    for (const auto& l : languages) {
        const brindlekit::Localizer::OverrideScope scope(l.language);
        EXPECT_EQ(failure->reasonText().toStdString(), l.reason);
    }
    // Another failure keeps the system's words.
    EXPECT_EQ(
        (ExportFailure{std::nullopt, q(existing), QStringLiteral("Permission denied"), EACCES}).reasonText(),
        QStringLiteral("Permission denied"));
}

// Nudges are the user's own work until an export holds them: the question before closing and
// before a new sync rests on this.
TEST_F(ExportTest, NudgesCountAsExportedOnceAnExportHoldsThem) {
    openAndSync();
    EXPECT_FALSE(doc_->hasUnexportedNudges()) << "a result alone can be made again";
    doc_->nudge(QStringLiteral("A.mov"), 2);
    EXPECT_TRUE(doc_->hasUnexportedNudges());

    // A failed export holds nothing.
    std::ofstream(folder_ / "plain") << "a file, not a folder";
    script({writes("adjusted.aaf", "shifted AAF bytes"), DONE});
    ASSERT_TRUE(exportTo(q(folder_ / "plain/export.aaf")));
    EXPECT_TRUE(doc_->hasUnexportedNudges());

    EXPECT_EQ(exportTo(q(folder_ / "export.aaf")), std::nullopt);
    EXPECT_FALSE(doc_->hasUnexportedNudges());
    doc_->nudge(QStringLiteral("A.mov"), 1);
    EXPECT_TRUE(doc_->hasUnexportedNudges());
    doc_->nudge(QStringLiteral("A.mov"), -1);
    EXPECT_FALSE(doc_->hasUnexportedNudges()) << "back to what the export holds";

    // A new result starts with nothing exported.
    script({resultLine(), writes("synced.aaf"), DONE});
    ASSERT_TRUE(syncShow());
    doc_->nudge(QStringLiteral("A.mov"), 2);
    EXPECT_TRUE(doc_->hasUnexportedNudges());
}

// An export that needs the shift while a check runs waits for the check (which makes the same
// copy) instead of stopping it.
TEST_F(ExportTest, ExportWaitsForARunningCheck) {
    openAndSync();
    doc_->nudge(QStringLiteral("A.mov"), 1);
    script({"sleep 0.3", writes("adjusted.aaf", "shifted AAF bytes"), DONE});
    script({checkedLine(1), DONE});
    script({checkedLine(2), DONE});
    bool checked = false;
    doc_->runCheck([&] { checked = true; });
    const std::optional<ExportFailure> failure = exportTo(q(folder_ / "export.aaf"));
    EXPECT_TRUE(checked);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(testing_support::slurp(folder_ / "export.aaf"), "shifted AAF bytes");
    EXPECT_EQ(doc_->state(), DocState(DocState::synced{doc_->elapsed()}));
    EXPECT_TRUE(doc_->check());
    EXPECT_EQ(starts().size(), 5u) << "one shift only";
}

TEST_F(ExportTest, DiagnosticsFolder) {
    // Media beside the AAF must stay out of the folder.
    std::ofstream(folder_ / "A.mov") << "picture";
    std::ofstream(folder_ / "REF.wav") << "sound";
    openAndSync();
    SyncOptions o;
    o.useReference(QStringLiteral("Sound"), {QStringLiteral("REF.wav")});
    doc_->setOptions(o);
    script({checkedLine(1.5), DONE});
    script({checkedLine(9), DONE});
    ASSERT_TRUE(check());
    doc_->nudge(QStringLiteral("A.mov"), -2);
    script({writes("adjusted.aaf", "shifted AAF bytes"), DONE});
    script({checkedLine(2.5), DONE});
    script({checkedLine(9), DONE});
    ASSERT_TRUE(check());

    const QString folder = q(folder_ / "diag/Show diagnóstico");
    ASSERT_EQ(diagnose(folder), std::nullopt);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.toStdString()))
        names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"original.aaf", "synced.aaf", "inspect-events.jsonl",
                                            "sync-events.jsonl", "check-synced.jsonl", "check-original.jsonl",
                                            "engine.log", "report.json"}));
    const std::string in = folder.toStdString() + "/";
    EXPECT_EQ(testing_support::slurp(in + "original.aaf"), source());
    EXPECT_EQ(testing_support::slurp(in + "synced.aaf"), "shifted AAF bytes");
    const std::string lines = testing_support::slurp(in + "check-synced.jsonl");
    EXPECT_EQ(
        lines,
        doc_->transcripts().at(QStringLiteral("check-synced")).join(QLatin1Char('\n')).toStdString() + "\n");

    QFile file(QString::fromStdString(in + "report.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report.keys(),
              QStringList({"aaf", "aaf_path", "app", "check_ms", "cores", "date", "elapsed_s", "macos",
                           "memory_gb", "nudges_frames", "options", "reference", "reference_lane"}));
    EXPECT_EQ(report["aaf"].toString(), QStringLiteral("show.aaf"));
    EXPECT_EQ(report["aaf_path"].toString(), aaf_);
    EXPECT_EQ(report["app"].toString(), QStringLiteral("1.0 (7)"));
    // The check of the output in use, never that of the open AAF.
    EXPECT_EQ(report["check_ms"].toObject(), (QJsonObject{{"median", 2.5}, {"p95", 2.0}, {"worst", 3.0}}));
    EXPECT_GE(report["cores"].toInt(), 1);
    EXPECT_TRUE(report["cores"].isDouble() && report["cores"].toDouble() == report["cores"].toInt());
    EXPECT_TRUE(QDateTime::fromString(report["date"].toString(), Qt::ISODate).isValid());
    EXPECT_TRUE(report["date"].toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(report["elapsed_s"].toDouble(), doc_->elapsed());
    EXPECT_FALSE(report["macos"].toString().isEmpty());
    EXPECT_GT(report["memory_gb"].toDouble(), 0.0);
    EXPECT_EQ(report["nudges_frames"].toObject(), (QJsonObject{{"A.mov", -2}}));
    EXPECT_EQ(report["options"].toArray(), QJsonArray({"--reference=REF.wav"}));
    EXPECT_EQ(report["reference"].toString(), QStringLiteral("REF.wav"));
    EXPECT_EQ(report["reference_lane"].toString(), QStringLiteral("Sound"));
}

TEST_F(ExportTest, DiagnosticsRightAfterASync) {
    openAndSync();
    const QString folder = q(folder_ / "diag");
    ASSERT_EQ(diagnose(folder), std::nullopt);
    QFile file(folder + QStringLiteral("/report.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_FALSE(report.contains(QStringLiteral("check_ms")));
    EXPECT_EQ(report["options"].toArray(), QJsonArray());
    EXPECT_EQ(report["nudges_frames"].toObject(), QJsonObject());
    EXPECT_TRUE(report["reference_lane"].isNull());
    EXPECT_EQ(testing_support::slurp((folder + QStringLiteral("/synced.aaf")).toStdString()),
              "synced AAF bytes");
}

TEST_F(ExportTest, DiagnosticsRefusals) {
    const QString folder = q(folder_ / "diag");
    EXPECT_EQ(diagnose(folder), refused(ExportError::nothingToExport));
    script({inspectedLine(ONLINE), DONE});
    ASSERT_TRUE(openShow());
    EXPECT_EQ(diagnose(folder), refused(ExportError::nothingToExport));
    EXPECT_FALSE(fs::exists(folder.toStdString())) << "no folder is made";

    // A folder that already holds "original.aaf": nothing after the copy is written.
    openAndSync();
    fs::create_directory(folder.toStdString());
    std::ofstream(folder.toStdString() + "/original.aaf") << "someone's file";
    const std::optional<ExportFailure> failure = diagnose(folder);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->error);
    EXPECT_EQ(testing_support::slurp(folder.toStdString() + "/original.aaf"), "someone's file");
    EXPECT_FALSE(fs::exists(folder.toStdString() + "/report.json"));
}

// The copy waits on a disk that delivers nothing: the loop keeps turning, nothing is reported and
// nothing is written under the destination's name until the bytes have all arrived.
TEST_F(ExportTest, AnExportWaitingOnTheDiskLeavesTheLoopTurning) {
    openAndSync();
    const std::string destination = folder_ / "export.aaf";
    std::ofstream(destination) << "earlier export";
    SlowFile slow(workPath("synced.aaf"));
    Outcome outcome;
    doc_->exportTo(q(destination), [&](const std::optional<ExportFailure>& f) { outcome = f; });
    slow.send("synced AAF ");
    EXPECT_TRUE(loopKeepsTurning());
    EXPECT_FALSE(outcome) << "reported before the copy was written";
    EXPECT_EQ(testing_support::slurp(destination), "earlier export");

    slow.finish("bytes, slowly");
    ASSERT_TRUE(testing_support::spin_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(testing_support::slurp(destination), "synced AAF bytes, slowly");
    EXPECT_EQ(namesIn(folder_.path()), (std::set<std::string>{"sequence", "show.aaf", "work", "export.aaf"}));
}

// The window closes (the document goes) while the copy waits: the copy still ends whole under
// its name, nothing is reported to the caller, and the working folder goes at once.
TEST_F(ExportTest, AnExportUnderWayOutlivesItsDocument) {
    openAndSync();
    const std::string destination = folder_ / "export.aaf";
    std::ofstream(destination) << "earlier export";
    SlowFile slow(workPath("synced.aaf"));
    bool reported = false;
    doc_->exportTo(q(destination), [&](const std::optional<ExportFailure>&) { reported = true; });
    ASSERT_TRUE(loopKeepsTurning());
    doc_->close();
    doc_.reset();
    EXPECT_FALSE(fs::exists(work().toStdString()));
    EXPECT_EQ(testing_support::slurp(destination), "earlier export");

    slow.finish("synced AAF bytes");
    brindlekit::workPool()->waitForDone();
    testing_support::spin_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(reported);
    EXPECT_EQ(testing_support::slurp(destination), "synced AAF bytes");
    EXPECT_EQ(namesIn(folder_.path()), (std::set<std::string>{"sequence", "show.aaf", "export.aaf"}));
}

// Requests made while a copy waits are written after it, in the order asked: the last export to a
// name is the one that stays, and each copies the output as it was when it was asked for.
TEST_F(ExportTest, RequestsMadeWhileACopyWaitsAreWrittenInTurn) {
    openAndSync();
    const std::string destination = folder_ / "export.aaf";
    std::vector<std::string> ended;
    const auto record = [&](const char* name) {
        return [&ended, name](const std::optional<ExportFailure>& f) {
            EXPECT_EQ(f, std::nullopt) << name;
            ended.push_back(name);
        };
    };
    SlowFile slow(workPath("synced.aaf"));
    doc_->exportTo(q(destination), record("first export"));
    // The engine writes its output anew (a later sync): the next requests take that one.
    fs::remove(workPath("synced.aaf"));
    std::ofstream(workPath("synced.aaf")) << "newer AAF bytes";
    doc_->exportTo(q(destination), record("second export"));
    const QString diagnostics = q(folder_ / "diag");
    doc_->writeDiagnostics(diagnostics, QStringLiteral("1.0 (7)"), record("diagnostics"));
    EXPECT_TRUE(loopKeepsTurning());
    EXPECT_TRUE(ended.empty());

    slow.finish("older AAF bytes");
    ASSERT_TRUE(testing_support::spin_until([&] { return ended.size() == 3; }));
    EXPECT_EQ(ended, (std::vector<std::string>{"first export", "second export", "diagnostics"}));
    EXPECT_EQ(testing_support::slurp(destination), "newer AAF bytes");
    EXPECT_EQ(testing_support::slurp(folder_ / "diag/synced.aaf"), "newer AAF bytes");
    EXPECT_EQ(testing_support::slurp(folder_ / "diag/original.aaf"), source());
}

// The open AAF sits on a slow disk: its copy into the diagnostics folder waits off the GUI
// thread, and "original.aaf" appears only once it is complete.
TEST_F(ExportTest, DiagnosticsWaitOnTheDiskOffTheGUIThread) {
    openAndSync();
    SlowFile slow(folder_ / "show.aaf");
    const QString folder = q(folder_ / "diag");
    Outcome outcome;
    doc_->writeDiagnostics(folder, QStringLiteral("1.0 (7)"),
                           [&](const std::optional<ExportFailure>& f) { outcome = f; });
    ASSERT_TRUE(testing_support::spin_until([&] { return slow.openers() == 2; })) << "the copy never began";
    slow.send("the editor's ");
    EXPECT_TRUE(loopKeepsTurning());
    EXPECT_FALSE(outcome) << "reported before the folder was written";
    EXPECT_FALSE(fs::exists(folder_ / "diag/original.aaf")) << "a half-written copy under its name";

    slow.finish("AAF");
    ASSERT_TRUE(testing_support::spin_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(testing_support::slurp(folder_ / "diag/original.aaf"), "the editor's AAF");
    EXPECT_EQ(namesIn(folder_ / "diag"),
              (std::set<std::string>{"original.aaf", "synced.aaf", "inspect-events.jsonl",
                                     "sync-events.jsonl", "engine.log", "report.json"}));
}

}  // namespace
}  // namespace doctest
