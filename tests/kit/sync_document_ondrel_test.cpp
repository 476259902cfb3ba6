// The document with the real engine of this build on a made shoot: open, sync, nudge, check,
// export and the diagnostics folder, as a window would use them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Messages.hpp"
#include "BrindleKit/SyncDocument.hpp"
#include "document_fixture.hpp"  // readable phases in failures
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"
#include "support/unprivileged.hpp"

namespace {

using brindlekit::DocState;
using brindlekit::ExportError;
using brindlekit::ExportFailure;
using brindlekit::Notice;
using brindlekit::SyncDocument;
namespace fs = std::filesystem;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class DocumentOnEngine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing_support::core_application();
        folder_ = new testing_support::TempFolder();
        // The shortest shoot make_shoot writes; the extras add an offline clip, a silent
        // recording and a clip of another scene.
        const auto made = testing_support::run_program(
            MAKE_SHOOT_PATH, {folder_->path() / "shoot", "--seconds", "45", "--extras"});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override {
        doc_ = std::make_unique<SyncDocument>(
            std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)), work());
    }

    static QString aaf() { return q(*folder_ / "shoot/shoot.aaf"); }
    static QString work() { return q(*folder_ / "work"); }

    template <class Command>
    bool finish(Command command) {
        bool done = false;
        command([&done] { done = true; });
        return testing_support::spin_until([&] { return done; }, std::chrono::seconds(50));
    }

    std::optional<ExportFailure> exportTo(const QString& destination) {
        std::optional<std::optional<ExportFailure>> outcome;
        doc_->exportTo(destination, [&](const std::optional<ExportFailure>& f) { outcome = f; });
        EXPECT_TRUE(
            testing_support::spin_until([&] { return outcome.has_value(); }, std::chrono::seconds(50)));
        return outcome.value_or(std::nullopt);
    }

    std::string failure() const {
        const auto* f = doc_->state().get<DocState::failed>();
        return f ? f->message.text().toStdString() + "\n" + doc_->log().toStdString() : std::string();
    }

    static testing_support::TempFolder* folder_;
    std::unique_ptr<SyncDocument> doc_;
};

testing_support::TempFolder* DocumentOnEngine::folder_ = nullptr;

const brindlekit::ClipCheck* clipCheck(const brindlekit::CheckResult& check, const QString& name) {
    for (const auto& c : check.clips)
        if (c.name == name) return &c;
    return nullptr;
}

TEST_F(DocumentOnEngine, OpenSyncNudgeCheckAndExport) {
    ASSERT_TRUE(finish([&](auto done) { doc_->open(aaf(), done); }));
    ASSERT_EQ(doc_->state(), DocState(DocState::opened{})) << failure();
    ASSERT_TRUE(doc_->inspection());
    EXPECT_EQ(doc_->fps(), 25.0);

    ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
    ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    ASSERT_TRUE(doc_->result());
    EXPECT_TRUE(QFileInfo::exists(work() + QStringLiteral("/synced.aaf")));
    const std::vector<Notice> expected = {
        {Notice::Kind::offline, QStringLiteral("D001C001.mov"), QString(), 1},
        {Notice::Kind::noAudio, QStringLiteral("ZOOM0090.WAV"), QString(), 1},
        {Notice::Kind::unplaced, QStringLiteral("A001C003.mov"), QString(), 1}};
    EXPECT_EQ(doc_->notices(), expected);
    EXPECT_FALSE(doc_->peaks().empty());

    ASSERT_TRUE(finish([&](auto done) { doc_->runCheck(done); }));
    ASSERT_EQ(doc_->state(), DocState(DocState::synced{doc_->elapsed()})) << failure();
    ASSERT_TRUE(doc_->check() && doc_->checkOriginal());
    const QString camera = QStringLiteral("A001C001.mov");
    const auto* before = clipCheck(*doc_->check(), camera);
    ASSERT_TRUE(before && before->worstFrames && before->windows > 0);
    const double beforeFrames = *before->worstFrames;

    doc_->nudge(camera, 2);
    EXPECT_FALSE(doc_->check());
    ASSERT_TRUE(finish([&](auto done) { doc_->runCheck(done); }));
    ASSERT_EQ(doc_->state(), DocState(DocState::synced{doc_->elapsed()})) << failure();
    EXPECT_EQ(doc_->adjustedFor(), doc_->nudges());
    ASSERT_TRUE(doc_->check() && doc_->checkOriginal());
    const auto* after = clipCheck(*doc_->check(), camera);
    ASSERT_TRUE(after && after->worstFrames);
    // Two frames later in the copy: the check measures it two frames off (its sign says which way).
    EXPECT_NEAR(std::abs(*after->worstFrames - beforeFrames), 2.0, 0.1);
    const QDateTime shifted = QFileInfo(doc_->adjustedOutput()).lastModified();

    // The export is the nudged copy, and the engine is not needed again to make it.
    const std::string chosen = *folder_ / "chosen";
    ASSERT_EQ(exportTo(q(chosen)), std::nullopt);
    EXPECT_EQ(testing_support::slurp(chosen + ".aaf"),
              testing_support::slurp(doc_->adjustedOutput().toStdString()));
    EXPECT_EQ(QFileInfo(doc_->adjustedOutput()).lastModified(), shifted);

    // Never onto the open AAF, whatever the path.
    const std::string source = testing_support::slurp(aaf().toStdString());
    fs::create_symlink(aaf().toStdString(), *folder_ / "link.aaf");
    fs::create_hard_link(aaf().toStdString(), *folder_ / "hard.aaf");
    for (const std::string& path : {aaf().toStdString(), *folder_ / "link.aaf", *folder_ / "hard.aaf"}) {
        EXPECT_EQ(exportTo(q(path)), (ExportFailure{ExportError::wouldOverwriteSource, QString(), QString()}))
            << path;
    }
    EXPECT_EQ(testing_support::slurp(aaf().toStdString()), source);

    // The diagnostics folder holds the AAFs and texts, never the media beside them.
    const QString diag = q(*folder_ / "diag");
    std::optional<std::optional<ExportFailure>> written;
    doc_->writeDiagnostics(diag, QStringLiteral("test"), [&](const auto& f) { written = f; });
    ASSERT_TRUE(testing_support::spin_until([&] { return written.has_value(); }));
    EXPECT_EQ(*written, std::nullopt);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(diag.toStdString()))
        names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"original.aaf", "synced.aaf", "inspect-events.jsonl",
                                            "sync-events.jsonl", "check-synced.jsonl", "check-original.jsonl",
                                            "engine.log", "report.json"}));
    EXPECT_EQ(testing_support::slurp(diag.toStdString() + "/synced.aaf"),
              testing_support::slurp(chosen + ".aaf"));

    doc_->close();
    EXPECT_FALSE(QFileInfo::exists(work()));
}

// The sound pieces of `name` in the AAF at `path`, as the engine's inspection reads them: (source,
// length) in seconds, in timeline order.
std::vector<std::pair<double, double>> soundPieces(const std::string& path, const QString& name) {
    const auto run = testing_support::run_program(ONDREL_PATH, {"inspect", path, "--json"});
    const QJsonObject inspected =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out.substr(0, run.out.find('\n')))).object();
    std::vector<std::pair<double, double>> pieces;
    for (const auto& file : inspected.value(QStringLiteral("files")).toArray()) {
        if (file.toObject().value(QStringLiteral("name")).toString() != name) continue;
        for (const auto& piece : file.toObject().value(QStringLiteral("pieces")).toArray())
            pieces.emplace_back(piece.toObject().value(QStringLiteral("source")).toDouble(),
                                piece.toObject().value(QStringLiteral("length")).toDouble());
    }
    return pieces;
}

// A nudge that runs a clip into the next clip of its track never cuts that clip in the export: it
// keeps all of its material, and the engine's log says where it went.
TEST_F(DocumentOnEngine, ANudgeIntoTheNextClipCutsNothingFromIt) {
    ASSERT_TRUE(finish([&](auto done) { doc_->open(aaf(), done); }));
    ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
    ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    const QString next = QStringLiteral("A001C002.mov");
    const auto before = soundPieces(doc_->syncedOutput().toStdString(), next);
    ASSERT_EQ(before.size(), 1u);
    // Camera A's first clip ends less than a second before its second begins: 4 s later, it runs
    // 3 s into it.
    doc_->nudge(QStringLiteral("A001C001.mov"), 100);
    const std::string chosen = *folder_ / "nudged";
    ASSERT_EQ(exportTo(q(chosen)), std::nullopt);
    const auto after = soundPieces(chosen + ".aaf", next);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(after[0].first, before[0].first, 1e-6);
    EXPECT_NEAR(after[0].second, before[0].second, 1e-6);
    EXPECT_TRUE(
        doc_->log().contains(QStringLiteral("warning: A001C002.mov: its place after the shift overlaps")))
        << doc_->log().toStdString();
    doc_->close();
}

// A user's cancel reaches the real engine: the sync stops and the document is back to the opened
// AAF with no result.
TEST_F(DocumentOnEngine, CancelledSync) {
    ASSERT_TRUE(finish([&](auto done) { doc_->open(aaf(), done); }));
    bool done = false;
    doc_->sync([&] { done = true; });
    // The shoot has an offline clip, so the AAF is inspected again before the sync starts.
    ASSERT_TRUE(testing_support::spin_until([&] { return doc_->state().is<DocState::syncing>(); }));
    doc_->cancel();
    ASSERT_TRUE(testing_support::spin_until([&] { return done; }, std::chrono::seconds(10)));
    EXPECT_EQ(doc_->state(), DocState(DocState::opened{})) << failure();
    EXPECT_FALSE(doc_->result());
    EXPECT_FALSE(QFileInfo::exists(doc_->syncedOutput()));
    doc_->close();
}

// The running engine of this test program, by its command: none when it has not started (or
// has ended).
std::optional<pid_t> engineRunning(const std::string& command) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        if (!(stat >> pid >> comm >> state >> parent) || parent != getpid()) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != fs::canonical(ONDREL_PATH)) continue;
        // argv[0], then the command.
        const std::string args = testing_support::slurp(entry.path() / "cmdline");
        const std::size_t first = args.find('\0');
        if (first != std::string::npos && args.compare(first + 1, command.size() + 1, command + '\0') == 0 &&
            state != "Z")
            return static_cast<pid_t>(std::stoi(pid));
    }
    return std::nullopt;
}

// However a second sync ends without a new result — the engine killed, an `error` event, an
// engine that stops without `done`, output that is not events, or a cancel — the editor gets back
// the result, its output, the nudges, the checks and the notices, and the window says what
// happened. Every ending starts from what the last one gave back: none of them loses anything.
TEST_F(DocumentOnEngine, EveryEndingOfASecondSyncGivesBackThePreviousResult) {
    // The engine this document starts: the real one, or for a sync the stand-in, for the endings
    // the real one cannot be made to show, while a file says so.
    const fs::path standInMode = *folder_ / "standin-mode";
    const fs::path script = *folder_ / "standin-script";
    const fs::path engine = *folder_ / "engine";
    std::ofstream(engine) << "#!/bin/sh\nif [ \"$1\" = sync ] && [ -e '" << standInMode.string()
                          << "' ]; then exec '" << STANDIN_ENGINE_PATH << "' \"$@\"; fi\nexec '"
                          << ONDREL_PATH << "' \"$@\"\n";
    fs::permissions(engine, fs::perms::owner_all);
    qputenv("CORVANE_STANDIN_SCRIPT", QByteArray::fromStdString(script.string()));
    doc_ = std::make_unique<SyncDocument>(std::make_unique<brindlekit::EngineClient>(q(engine)), work());

    ASSERT_TRUE(finish([&](auto done) { doc_->open(aaf(), done); }));
    ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
    ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    doc_->nudge(QStringLiteral("A001C001.mov"), 2);
    ASSERT_TRUE(finish([&](auto done) { doc_->runCheck(done); }));
    ASSERT_TRUE(doc_->check() && doc_->checkOriginal()) << failure();
    const auto exported = [&](const char* name) {
        const std::string path = *folder_ / name;
        const std::optional<ExportFailure> failed = exportTo(q(path));
        EXPECT_EQ(failed, std::nullopt) << name;
        return testing_support::slurp(path);
    };
    const std::string bytes = exported("before.aaf");
    ASSERT_FALSE(bytes.empty());
    const auto result = doc_->result();
    const auto nudges = doc_->nudges();
    const auto check = doc_->check();
    const auto checkOriginal = doc_->checkOriginal();
    const auto notices = doc_->notices();
    const auto measured = doc_->activity().total();
    const double elapsed = doc_->elapsed();
    ASSERT_FALSE(notices.empty());

    const auto standIn = [&](const std::vector<std::string>& steps) {
        return [&, steps] {
            std::ofstream out(script);
            for (const std::string& step : steps) out << step << '\n';
            std::ofstream(standInMode) << "";
        };
    };
    const auto midRun = [&](std::function<void()> act) {
        return [this, act] {
            // Once the engine has told of its first file, and before it has ended.
            ASSERT_TRUE(testing_support::spin_until([&] {
                const auto* syncing = doc_->state().get<DocState::syncing>();
                return (syncing && syncing->file) || doc_->state().is<DocState::aligning>();
            })) << failure();
            act();
        };
    };
    struct Ending {
        const char* name;
        std::function<void()> before;             // before the sync starts
        std::function<void()> during;             // once it runs
        std::optional<brindlekit::Message> said;  // none: a cancel, which says nothing
        bool stale;
    };
    const std::string reading = R"(out {"event": "reading", "file": "ZOOM0001.WAV", "index": 1, "total": 5})";
    const std::vector<Ending> endings = {
        {"engine killed",
         {},
         midRun([] {
             const std::optional<pid_t> pid = engineRunning("sync");
             ASSERT_TRUE(pid) << "the engine ended before it could be killed";
             ASSERT_EQ(::kill(*pid, SIGKILL), 0);
         }),
         brindlekit::Messages::engineStopped(),
         false},
        {"stops without done",
         standIn({reading, "exit 0"}),
         {},
         brindlekit::Messages::engineStopped(),
         false},
        {"output that is not events",
         standIn({reading, "out {\"event\": \"reading\", \"file\"", "raw \\x00\\xff"}),
         {},
         brindlekit::Messages::engineStopped(),
         false},
        {"done without a result",
         standIn({reading, R"(out {"event": "done"})"}),
         {},
         brindlekit::Messages::engineStopped(),
         false},
        {"cancelled", {}, midRun([this] { doc_->cancel(); }), std::nullopt, false},
        // Last: the options it needs make the result stale from here on.
        {"error event",
         [this] {
             brindlekit::SyncOptions unknown = doc_->options();
             unknown.references = {QStringLiteral("NOT-IN-THE-SHOOT.wav")};
             doc_->setOptions(unknown);
         },
         {},
         brindlekit::Messages::textForCode(QStringLiteral("no_reference")),
         true},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        if (ending.before) ending.before();
        bool done = false;
        doc_->sync([&] { done = true; });
        if (ending.during) ending.during();
        ASSERT_TRUE(testing_support::spin_until([&] { return done; }, std::chrono::seconds(50)));
        fs::remove(standInMode);

        if (ending.said) {
            EXPECT_EQ(doc_->state(), DocState(DocState::failed{*ending.said})) << failure();
        } else {
            EXPECT_EQ(doc_->state(), DocState(DocState::synced{elapsed})) << failure();
        }
        EXPECT_EQ(doc_->result(), result);
        EXPECT_EQ(doc_->nudges(), nudges);
        EXPECT_EQ(doc_->check(), check);
        EXPECT_EQ(doc_->checkOriginal(), checkOriginal);
        EXPECT_EQ(doc_->notices(), notices);
        EXPECT_EQ(doc_->activity().total(), measured);
        EXPECT_EQ(doc_->isStale(), ending.stale);
        EXPECT_EQ(doc_->elapsed(), elapsed);
        // What the header's Export needs: a result and no command running.
        EXPECT_FALSE(doc_->state().busy());
        const std::string after = exported("after.aaf");
        EXPECT_TRUE(after == bytes) << "the export holds " << after.size() << " bytes, not the "
                                    << bytes.size() << " of the nudged result";
    }
    qunsetenv("CORVANE_STANDIN_SCRIPT");
    doc_->close();
}

// A reference that is there but is a named pipe is offline from the opening on, and the sync says
// it cannot be read rather than asking for a drive; nothing waits on the pipe.
// An AAF path where no file is (never there, moved since it was opened, a folder named like an
// AAF) is said to be what it is, with where it was looked for, and not sent to be exported again;
// the engine's own words, kept for the diagnostics, say the same.
TEST_F(DocumentOnEngine, AnAAFThatIsNotThereOrIsAFolderIsSaidSo) {
    testing_support::TempFolder own;
    fs::create_directory(own.path() / "Cut.aaf");
    fs::copy_file(aaf().toStdString(), own.path() / "Moved.aaf");
    const struct {
        const char* name;
        std::string path;
        bool movedAfterOpening;
        const char* engine;   // what the engine's message says of it
        const char* text[3];  // pt, en, es, before the path
    } cases[] = {
        {"never there",
         own.path() / "Gone.aaf",
         false,
         "is not there",
         {"O arquivo não está lá: foi movido ou apagado, ou o disco dele não está conectado. Procurado em: ",
          "The file is not there: it was moved or deleted, or its drive is not connected. Looked for at: ",
          "El archivo no está ahí: se movió o se borró, o su disco no está conectado. Se buscó en: "}},
        {"moved after opening",
         own.path() / "Moved.aaf",
         true,
         "is not there",
         {"O arquivo não está lá: foi movido ou apagado, ou o disco dele não está conectado. Procurado em: ",
          "The file is not there: it was moved or deleted, or its drive is not connected. Looked for at: ",
          "El archivo no está ahí: se movió o se borró, o su disco no está conectado. Se buscó en: "}},
        {"a folder",
         own.path() / "Cut.aaf",
         false,
         "is a folder",
         {"Isso é uma pasta, não um arquivo AAF: ", "This is a folder, not an AAF file: ",
          "Esto es una carpeta, no un archivo AAF: "}},
    };
    const brindlekit::AppLanguage languages[] = {brindlekit::AppLanguage::pt, brindlekit::AppLanguage::en,
                                                 brindlekit::AppLanguage::es};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = q(c.path);
        doc_ = std::make_unique<SyncDocument>(
            std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)), q(own.path() / "work"));
        ASSERT_TRUE(finish([&](auto done) { doc_->open(path, done); }));
        if (c.movedAfterOpening) {
            ASSERT_TRUE(doc_->inspection()) << failure();
            fs::rename(c.path, own.path() / "Elsewhere.aaf");
            // The shoot's offline clip makes the sync look at the AAF again before it runs.
            ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
        }
        const auto* failed = doc_->state().get<DocState::failed>();
        ASSERT_TRUE(failed) << failure();
        for (int l = 0; l < 3; ++l) {
            const brindlekit::Localizer::OverrideScope language(languages[l]);
            EXPECT_TRUE(failed->message.text().startsWith(QString::fromUtf8(c.text[l]) + path))
                << failed->message.text().toStdString();
        }
        // The sync's second look at the AAF is an inspection too, kept under the same name.
        const QStringList lines = doc_->transcripts().at(QStringLiteral("inspect-events"));
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().contains(QStringLiteral("\"code\": \"not_aaf\"")) &&
                    lines.last().contains(QString::fromUtf8(c.engine)) && lines.last().contains(path))
            << lines.last().toStdString();
        doc_->close();
    }
}

TEST_F(DocumentOnEngine, AReferenceThatIsAPipeIsNamedAsUnreadable) {
    testing_support::TempFolder own;
    const auto made =
        testing_support::run_program(MAKE_SHOOT_PATH, {own.path() / "shoot", "--seconds", "45"});
    ASSERT_EQ(made.status, 0) << made.err;
    const QString shoot = q(own.path() / "shoot/shoot.aaf");
    ASSERT_TRUE(finish([&](auto done) { doc_->open(shoot, done); }));
    ASSERT_TRUE(doc_->inspection()) << failure();
    const auto reference =
        std::find_if(doc_->inspection()->files.begin(), doc_->inspection()->files.end(),
                     [&](const auto& f) { return f.name == doc_->inspection()->reference; });
    ASSERT_NE(reference, doc_->inspection()->files.end());
    const std::string path = reference->path.toStdString();
    const QString name = reference->name;
    doc_->close();
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    doc_ = std::make_unique<SyncDocument>(
        std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)), q(own.path() / "work"));
    ASSERT_TRUE(finish([&](auto done) { doc_->open(shoot, done); }));
    ASSERT_TRUE(doc_->inspection()) << failure();
    for (const auto& file : doc_->inspection()->files) {
        EXPECT_EQ(file.online, file.name != name) << file.name.toStdString();
        EXPECT_EQ(file.unreadable.has_value(), file.name == name) << file.name.toStdString();
    }
    ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
    const auto* failed = doc_->state().get<DocState::failed>();
    ASSERT_TRUE(failed) << failure();
    EXPECT_EQ(failed->message, brindlekit::Messages::offline(*doc_->inspection(), {}));
    const brindlekit::Localizer::OverrideScope english(brindlekit::AppLanguage::en);
    EXPECT_EQ(brindlekit::Messages::offline(*doc_->inspection(), {})->text(),
              QStringLiteral("“") + name +
                  QStringLiteral(
                      "” is on disk but cannot be read: it is not a regular file (it is a folder, a pipe "
                      "or a device). Put the media file in its place and click Sync again."));
    doc_->close();
}

// The path of the media file the document's inspection names `name`.
std::string mediaPath(const SyncDocument& doc, const QString& name) {
    for (const auto& file : doc.inspection()->files)
        if (file.name == name) return file.path.toStdString();
    return {};
}

// A camera file and a reference the user may not read (mode 000) are there, not on a lost drive:
// the opening finds them so, the camera is left out with the words for a file that cannot be read
// and why, and a sync whose reference it is is held back saying so, in every language.
TEST_F(DocumentOnEngine, FilesTheUserMayNotReadAreNamedForWhy) {
    if (::geteuid() == 0) return testing_support::again_as_nobody(UNPRIVILEGED_PATH);
    testing_support::TempFolder own;
    const auto made =
        testing_support::run_program(MAKE_SHOOT_PATH, {own.path() / "shoot", "--seconds", "45"});
    ASSERT_EQ(made.status, 0) << made.err;
    const QString shoot = q(own.path() / "shoot/shoot.aaf");
    ASSERT_TRUE(finish([&](auto done) { doc_->open(shoot, done); }));
    ASSERT_TRUE(doc_->inspection()) << failure();
    const QString reference = doc_->inspection()->reference;
    const QString camera = QStringLiteral("B001C001.mov");
    doc_->close();

    const auto quotedReference = [&](const char* rest) {
        return QStringLiteral("“") + reference + QStringLiteral("”") + QString::fromUtf8(rest);
    };
    const auto noticeOf = [](const SyncDocument& doc, const QString& file) {
        for (const Notice& notice : doc.notices())
            if (notice.file == file) return notice.text();
        return QStringLiteral("(no notice)");
    };
    const auto failedWith = [](const SyncDocument& doc, const QString&) {
        const auto* failed = doc.state().get<DocState::failed>();
        return failed ? failed->message.text() : QStringLiteral("(not failed)");
    };
    struct Case {
        const char* name;
        QString file;
        std::function<QString(const SyncDocument&, const QString&)> said;
        QString pt, en, es;
    };
    const Case cases[] = {
        {"a camera", camera, noticeOf,
         camera + QStringLiteral(": está no disco, mas não pode ser lido: você não tem permissão para lê-lo. "
                                 "Ficou de fora."),
         camera + QStringLiteral(": is on disk but cannot be read: you do not have permission to read it. It "
                                 "was left out."),
         camera + QStringLiteral(": está en el disco, pero no se puede leer: no tienes permiso para leerlo. "
                                 "Quedó fuera.")},
        {"the reference", reference, failedWith,
         quotedReference(
             " está no disco, mas não pode ser lido: você não tem permissão para lê-lo. Peça acesso "
             "de leitura (ou mude as permissões do arquivo) e clique em Sincronizar de novo."),
         quotedReference(" is on disk but cannot be read: you do not have permission to read it. Get read "
                         "access (or change the file's permissions) and click Sync again."),
         quotedReference(
             " está en el disco, pero no se puede leer: no tienes permiso para leerlo. Pide acceso "
             "de lectura (o cambia los permisos del archivo) y haz clic en Sincronizar de nuevo.")},
    };
    std::string locked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc_ = std::make_unique<SyncDocument>(
            std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)), q(own.path() / "work"));
        // The file the case before locked is readable again.
        if (!locked.empty()) fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(finish([&](auto done) { doc_->open(shoot, done); }));
        locked = mediaPath(*doc_, c.file);
        ASSERT_FALSE(locked.empty());
        doc_->close();
        fs::permissions(locked, fs::perms::none);
        if (const std::string why = testing_support::still_readable(locked); !why.empty())
            GTEST_SKIP() << why;

        doc_ = std::make_unique<SyncDocument>(
            std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)), q(own.path() / "work"));
        ASSERT_TRUE(finish([&](auto done) { doc_->open(shoot, done); }));
        ASSERT_TRUE(doc_->inspection()) << failure();
        for (const auto& file : doc_->inspection()->files) {
            EXPECT_EQ(file.online, file.name != c.file) << file.name.toStdString();
            EXPECT_EQ(file.unreadable.value_or(QStringLiteral("(none)")).toStdString(),
                      file.name == c.file ? "permission denied" : "(none)")
                << file.name.toStdString();
        }
        ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
        const std::pair<brindlekit::AppLanguage, const QString*> languages[] = {
            {brindlekit::AppLanguage::pt, &c.pt},
            {brindlekit::AppLanguage::en, &c.en},
            {brindlekit::AppLanguage::es, &c.es}};
        for (const auto& [language, expected] : languages) {
            const brindlekit::Localizer::OverrideScope scope(language);
            EXPECT_EQ(c.said(*doc_, c.file).toStdString(), expected->toStdString()) << failure();
        }
        doc_->close();
    }
}

// A recorder that holds its sound twice, synced from scratch: every camera is heard at both places
// and none is laid; the failure says so, and that the timeline's positions let the places decide,
// rather than doubting the reference, in every language.
TEST_F(DocumentOnEngine, NothingSyncedForRepeatedSoundSaysWhy) {
    testing_support::TempFolder own;
    const auto made = testing_support::run_program(
        MAKE_SHOOT_PATH, {own.path() / "shoot", "--seconds", "45", "--drift", "0", "--repeats", "0,0"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(finish([&](auto done) { doc_->open(q(own.path() / "shoot/shoot.aaf"), done); }));
    ASSERT_TRUE(doc_->inspection()) << failure();
    brindlekit::SyncOptions options = doc_->options();
    options.ignorePositions = true;
    doc_->setOptions(options);
    ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
    const auto* failed = doc_->state().get<DocState::failed>();
    ASSERT_TRUE(failed) << "the sync ended " << static_cast<int>(doc_->state().kind());
    const std::pair<brindlekit::AppLanguage, const char*> texts[] = {
        {brindlekit::AppLanguage::pt,
         "O som de cada clipe aparece em vários lugares da referência, e sem as posições da timeline nada "
         "escolhe entre eles. Sincronize em “Partir das posições” para que os lugares dos clipes decidam."},
        {brindlekit::AppLanguage::en,
         "Every clip's sound is heard at several places of the reference, and without the timeline's "
         "positions nothing chooses between them. Sync “From current positions” to let the clips' places "
         "decide."},
        {brindlekit::AppLanguage::es,
         "El sonido de cada clip se oye en varios lugares de la referencia, y sin las posiciones de la "
         "línea de tiempo nada elige entre ellos. Sincroniza “Desde las posiciones actuales” para que los "
         "lugares de los clips decidan."},
    };
    for (const auto& [language, text] : texts) {
        const brindlekit::Localizer::OverrideScope scope(language);
        EXPECT_EQ(failed->message.text().toStdString(), text);
    }
    doc_->close();
}

// A camera whose media lost its sound stream (relinked to a picture-only copy) has nothing to
// measure, as a missing one: the check of the synced and of the original timeline still ends, that
// clip without windows and every other measured.
TEST_F(DocumentOnEngine, ACheckMeasuresTheOthersWhenACameraHasNoSound) {
    testing_support::TempFolder own;
    const auto made =
        testing_support::run_program(MAKE_SHOOT_PATH, {own.path() / "shoot", "--seconds", "45"});
    ASSERT_EQ(made.status, 0) << made.err;
    const QString shoot = q(own.path() / "shoot/shoot.aaf");
    const QString camera = QStringLiteral("A001C001.mov");
    ASSERT_TRUE(finish([&](auto done) { doc_->open(shoot, done); }));
    ASSERT_TRUE(doc_->inspection()) << failure();
    const std::string media = mediaPath(*doc_, camera);
    ASSERT_FALSE(media.empty());
    const std::string pictures = media + ".pictures.mov";
    const auto stripped = testing_support::run_program(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", media, "-an", "-c", "copy", pictures});
    ASSERT_EQ(stripped.status, 0) << stripped.err;
    fs::rename(pictures, media);

    ASSERT_TRUE(finish([&](auto done) { doc_->sync(done); }));
    ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    ASSERT_TRUE(finish([&](auto done) { doc_->runCheck(done); }));
    ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    // Both checks list every clip; the original timeline lays its clips seconds from their sound,
    // beyond what a window sees, so only the synced one has windows to measure.
    const auto measured = [](const brindlekit::CheckResult& check) {
        std::set<std::string> names;
        for (const auto& clip : check.clips)
            if (clip.windows > 0) names.insert(clip.name.toStdString());
        return names;
    };
    ASSERT_TRUE(doc_->check() && doc_->checkOriginal()) << failure();
    for (const brindlekit::CheckResult* check : {&*doc_->check(), &*doc_->checkOriginal()}) {
        EXPECT_EQ(check->clips.size(), 4u);
        const auto* soundless = clipCheck(*check, camera);
        ASSERT_TRUE(soundless);
        EXPECT_EQ(soundless->windows, 0);
    }
    EXPECT_EQ(measured(*doc_->check()),
              (std::set<std::string>{"A001C002.mov", "B001C001.mov", "C001C001.mxf"}));
    doc_->close();
}

}  // namespace
