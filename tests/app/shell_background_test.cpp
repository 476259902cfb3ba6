// A window whose export and diagnostics wait on a slow disk: the window stays live, reports
// only once the file is written, and closing it meanwhile loses nothing and leaves nothing behind.
#include <gtest/gtest.h>

#include <QPointer>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <set>

#include "BrindleKit/WorkFolder.hpp"
#include "BrindleKit/WorkPool.hpp"
#include "Corvane/CorvaneApp.hpp"
#include "kit/document_fixture.hpp"
#include "shell_support.hpp"
#include "support/process.hpp"
#include "support/slow_file.hpp"

namespace corvane {
namespace {

using brindlekit::DocState;
using shelltest::Shell;
using shelltest::spin_until;
using testing_support::loopKeepsTurning;
using testing_support::SlowFile;
namespace fs = std::filesystem;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A window synced by the stand-in engine, with its own temporary folder (so that the
// diagnostics' work folders of other tests running meanwhile are none of its business).
class SlowDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        oldTmp_ = qgetenv("TMPDIR");
        fs::create_directory(shell_.path("tmp"));
        qputenv("TMPDIR", QByteArray::fromStdString(shell_.path("tmp")));
        qputenv("CORVANE_STANDIN_SEQUENCE", QByteArray::fromStdString(scripts_.path().string()));
        std::ofstream(shell_.path("a.aaf")) << "the editor's AAF";
        std::ofstream(scripts_ / "1") << doctest::inspectedLine(doctest::ONLINE) << "\n"
                                      << doctest::DONE << "\n";
        window_ = shell_.manager->openWindow(q(shell_.path("a.aaf")));
        brindlekit::SyncDocument& doc = window_->document();
        ASSERT_TRUE(spin_until([&] { return doc.state().is<DocState::opened>(); }));
        std::ofstream(scripts_ / "2") << doctest::resultLine() << "\nwrite "
                                      << doc.syncedOutput().toStdString() << " synced AAF bytes\n"
                                      << doctest::DONE << "\n";
        doc.sync();
        ASSERT_TRUE(spin_until([&] { return doc.state().is<DocState::synced>(); }));
    }

    void TearDown() override {
        qunsetenv("CORVANE_STANDIN_SEQUENCE");
        if (oldTmp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
    }

    // Closes the window and waits until it is gone, with its document.
    void closeWindow() {
        QPointer<MainWindow> window(window_);
        window_->close();
        // It deletes itself on a later turn of the outermost loop, which a test has none of.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(window.isNull());
    }

    // Turns the loop until every job of the work pool has ended (a job may post another).
    static void settle() {
        brindlekit::workPool()->waitForDone();
        spin_until([] { return false; }, std::chrono::milliseconds(50));
        brindlekit::workPool()->waitForDone();
    }

    std::set<std::string> diagnosticsWorkFolders() const {
        std::set<std::string> found;
        const auto base = brindlekit::workFolderBase();
        if (!base) return found;
        for (const auto& entry : fs::directory_iterator(base->toStdString()))
            if (entry.path().filename().string().rfind("corvane-diag-", 0) == 0) found.insert(entry.path());
        return found;
    }

    testing_support::TempFolder scripts_;
    Shell shell_{QStringLiteral(STANDIN_ENGINE_PATH)};
    MainWindow* window_ = nullptr;
    QByteArray oldTmp_;
};

TEST_F(SlowDisk, ClosingTheWindowDuringAnExportKeepsTheFileWhole) {
    const std::string destination = shell_.path("Export.aaf");
    std::ofstream(destination) << "earlier export";
    SlowFile slow(window_->document().syncedOutput().toStdString());
    shell_.saves = {q(destination)};
    window_->exportAAF();
    slow.send("synced AAF ");
    EXPECT_TRUE(loopKeepsTurning());
    EXPECT_FALSE(window_->ui().alert().has_value());
    EXPECT_EQ(testing_support::slurp(destination), "earlier export");

    closeWindow();
    slow.finish("bytes");
    settle();
    EXPECT_EQ(testing_support::slurp(destination), "synced AAF bytes");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(shell_.folder.path()))
        if (entry.path().filename().string().rfind("Export", 0) == 0) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"Export.aaf"}) << "no temporary copy is left beside it";
}

// The editor's AAF sits on a slow disk. A first diagnostics request waits for it with the window
// live and ends in the share sheet; a second is under way when the window closes: no zip is
// made, and its work folder goes once the copy has let go of it.
TEST_F(SlowDisk, DiagnosticsWaitOnTheDiskAndCloseCleanly) {
    std::string bytes = testing_support::slurp(shell_.path("a.aaf"));
    {
        SlowFile slow(shell_.path("a.aaf"));
        bool finished = false;
        QObject::connect(window_, &MainWindow::diagnosticsFinished, [&] { finished = true; });
        shell_.saves = {q(shell_.path("first"))};
        window_->exportDiagnostics();
        ASSERT_TRUE(spin_until([&] { return slow.openers() == 2; })) << "the copy never began";
        EXPECT_TRUE(loopKeepsTurning());
        EXPECT_FALSE(finished);
        EXPECT_FALSE(window_->ui().savedDiagnostics().has_value());
        slow.finish(bytes);
        ASSERT_TRUE(spin_until([&] { return finished; }));
        EXPECT_FALSE(window_->ui().alert().has_value()) << window_->ui().alert()->toStdString();
        EXPECT_EQ(window_->ui().savedDiagnostics(), QUrl::fromLocalFile(q(shell_.path("first.zip"))));
        EXPECT_TRUE(fs::exists(shell_.path("first.zip")));
        EXPECT_TRUE(diagnosticsWorkFolders().empty());
    }

    SlowFile slow(shell_.path("a.aaf"));
    shell_.saves = {q(shell_.path("second"))};
    window_->exportDiagnostics();
    ASSERT_TRUE(spin_until([&] { return slow.openers() == 2; })) << "the copy never began";
    EXPECT_EQ(diagnosticsWorkFolders().size(), 1u);
    closeWindow();
    slow.finish(bytes);
    settle();
    EXPECT_FALSE(fs::exists(shell_.path("second.zip")));
    EXPECT_TRUE(diagnosticsWorkFolders().empty());
}

// Another start of the application by the same user clears what earlier runs left while a
// diagnostics request is under way: the request's work folder is in use, not a leftover, and the
// zip holds every file.
TEST_F(SlowDisk, AnotherStartsCleanUpLeavesDiagnosticsUnderWayAlone) {
    const std::string bytes = testing_support::slurp(shell_.path("a.aaf"));
    SlowFile slow(shell_.path("a.aaf"));
    bool finished = false;
    QObject::connect(window_, &MainWindow::diagnosticsFinished, [&] { finished = true; });
    shell_.saves = {q(shell_.path("diag"))};
    window_->exportDiagnostics();
    ASSERT_TRUE(spin_until([&] { return slow.openers() == 2; })) << "the copy never began";
    ASSERT_EQ(diagnosticsWorkFolders().size(), 1u);

    removeLeftoverTemps();

    EXPECT_EQ(diagnosticsWorkFolders().size(), 1u) << "the folder in use stays";
    EXPECT_TRUE(fs::exists(window_->document().syncedOutput().toStdString())) << "so does the window's";
    slow.finish(bytes);
    ASSERT_TRUE(spin_until([&] { return finished; }));
    EXPECT_FALSE(window_->ui().alert().has_value()) << window_->ui().alert()->toStdString();
    EXPECT_TRUE(fs::exists(shell_.path("diag.zip")));
    settle();
    EXPECT_TRUE(diagnosticsWorkFolders().empty()) << "the request removes its folder when done";
}

}  // namespace
}  // namespace corvane
