// A window with the real engine of this build on the demo's shoot: open, Sync, the history entry,
// Export of an AAF that an independent checker accepts, and the diagnostics zip read back.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDialog>
#include <QLabel>
#include <filesystem>
#include <set>

#include "BrindleKit/Review.hpp"
#include "BrindleKit/WorkFolder.hpp"
#include "Corvane/LeftOutSheet.hpp"
#include "Corvane/SyncHistory.hpp"
#include "Corvane/TimelineView.hpp"
#include "shell_support.hpp"
#include "support/process.hpp"

namespace corvane {
namespace {

using brindlekit::DocState;
using shelltest::Shell;
using shelltest::spin_until;
namespace fs = std::filesystem;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::set<std::string> zipEntries(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return {};
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names.insert(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS));
    zip_discard(archive);
    return names;
}

class WindowOnEngine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shoot_ = new testing_support::TempFolder();
        const auto made = testing_support::run_program(
            MAKE_SHOOT_PATH, {shoot_->path() / "shoot", "--seconds", "45", "--extras"});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete shoot_;
        shoot_ = nullptr;
    }
    static QString aaf() { return q(*shoot_ / "shoot/shoot.aaf"); }

    static testing_support::TempFolder* shoot_;
};

testing_support::TempFolder* WindowOnEngine::shoot_ = nullptr;

TEST_F(WindowOnEngine, SyncExportAndDiagnostics) {
    Shell shell{QStringLiteral(ONDREL_PATH)};
    MainWindow* w = shell.manager->openWindow(aaf());
    brindlekit::SyncDocument& doc = w->document();
    ASSERT_TRUE(spin_until([&] { return doc.inspection().has_value(); }, std::chrono::seconds(30)))
        << doc.log().toStdString();
    EXPECT_TRUE(w->findChild<QWidget*>("engineScope")->isVisible());
    TimelineView* view = nullptr;
    ASSERT_TRUE(spin_until([&] { return (view = w->findChild<TimelineView*>()) != nullptr; },
                           std::chrono::seconds(2)));
    EXPECT_FALSE(view->lanes().empty());
    EXPECT_EQ(w->findChild<QWidget*>("dropZone"), nullptr) << "the drop zone gave way";

    doc.sync();
    ASSERT_TRUE(
        spin_until([&] { return doc.state().is<DocState::synced>() || doc.state().is<DocState::failed>(); },
                   std::chrono::seconds(55)));
    ASSERT_TRUE(doc.state().is<DocState::synced>()) << doc.log().toStdString();
    const auto history = SyncHistory::list(shell.settings);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].path, aaf());
    EXPECT_GT(history[0].synced, 0);
    // The extras leave an offline clip and a silent recording out: the left-out sheet says so.
    EXPECT_TRUE(w->ui().showLeftOut());
    ASSERT_NE(w->sheet(Sheet::leftOut), nullptr);
    // The clip of another scene found no place: the sheet names it too, not only the notices.
    const QStringList unmatched = brindlekit::unplacedClips(doc.result(), doc.notices());
    EXPECT_FALSE(unmatched.isEmpty()) << "the other scene's clip";
    QStringList lines;
    for (QLabel* line : w->sheet(Sheet::leftOut)->findChildren<QLabel*>("leftOutLine")) lines << line->text();
    for (const QString& file : unmatched)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
            return l.startsWith(file + ": ");
        })) << file.toStdString();

    // Export: the proposal is beside the AAF; the source itself is refused.
    shell.saves = {aaf(), q(shell.path("Synced"))};
    w->exportAAF();
    ASSERT_TRUE(spin_until([&] { return w->ui().alert().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*w->ui().alert(), brindlekit::tr("Escolha outro nome: o AAF original nunca é sobrescrito."));
    w->ui().setAlert(std::nullopt);
    EXPECT_TRUE(shell.proposals.back().startsWith(q(*shoot_ / "shoot/")));
    w->exportAAF();
    const std::string exported = shell.path("Synced.aaf");
    ASSERT_TRUE(spin_until([&] { return fs::exists(exported); }, std::chrono::seconds(30)));
    EXPECT_FALSE(w->ui().alert().has_value());
    // The independent checker; without its AAF library (pyaaf2 on PYTHONPATH) only the
    // compound-file half of it runs.
    // The checker lives in the shared material beside the project; without it this part is left out.
    if (fs::exists(AAFCHECK_PATH)) {
        auto checked = testing_support::run_program("python3", {AAFCHECK_PATH, exported});
        if (checked.status == 2 && checked.err.find("cannot import aaf2") != std::string::npos)
            checked = testing_support::run_program("python3", {AAFCHECK_PATH, "--cfb-only", exported});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    } else {
        std::printf("aafcheck.py not found at %s: the export is not checked by it\n", AAFCHECK_PATH);
    }

    // Diagnostics: one top folder, the engine's records, no media.
    shell.saves = {q(shell.path("diag"))};
    bool finished = false;
    QObject::connect(w, &MainWindow::diagnosticsFinished, [&] { finished = true; });
    w->exportDiagnostics();
    ASSERT_TRUE(spin_until([&] { return finished; }, std::chrono::seconds(30)));
    ASSERT_FALSE(w->ui().alert().has_value()) << w->ui().alert()->toStdString();
    ASSERT_TRUE(w->ui().savedDiagnostics().has_value());
    EXPECT_EQ(w->ui().savedDiagnostics()->toLocalFile(), q(shell.path("diag.zip")));
    const auto entries = zipEntries(shell.path("diag.zip"));
    ASSERT_FALSE(entries.empty());
    std::set<std::string> tops;
    for (const auto& e : entries) tops.insert(e.substr(0, e.find('/')));
    ASSERT_EQ(tops.size(), 1u);
    const std::string top = *tops.begin();
    EXPECT_EQ(top.rfind(std::string("shoot diagnóstico "), 0), 0u) << top;
    for (const char* name : {"report.json", "engine.log", "original.aaf", "synced.aaf", "sync-events.jsonl"})
        EXPECT_TRUE(entries.count(top + "/" + name)) << name;
    for (const auto& e : entries)
        for (const char* media : {".wav", ".mov", ".mp4", ".mxf"})
            EXPECT_EQ(e.find(media), std::string::npos) << e;
    EXPECT_NE(w->sheet(Sheet::share), nullptr);
    // The working copy of the diagnostics is gone.
    const auto base = brindlekit::workFolderBase();
    ASSERT_TRUE(base);
    for (const auto& entry : fs::directory_iterator(base->toStdString()))
        EXPECT_NE(entry.path().filename().string().rfind("corvane-diag-", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace corvane
