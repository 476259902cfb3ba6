// What the user has done is never lost without a word: a window with nudges no export holds asks
// before it closes or the application quits, a new sync asks before it drops them, a cancelled
// sync gives the old result back, a failed export or diagnostics says where and why, and an
// engine that has gone silent is shown as such. A real window on the stand-in engine.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "Corvane/ElidedLabel.hpp"
#include "Corvane/StatusBarView.hpp"
#include "kit/document_fixture.hpp"
#include "shell_support.hpp"
#include "support/full_disk.hpp"
#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

using brindlekit::DocState;
using shelltest::Shell;
using shelltest::spin_until;
namespace fs = std::filesystem;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A window synced once by the stand-in engine; its sync left a file without sound out.
class WorkAtStake : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("CORVANE_STANDIN_SEQUENCE", QByteArray::fromStdString(scripts_.path().string()));
        std::ofstream(shell_.path("a.aaf")) << "the editor's AAF";
        script({doctest::inspectedLine(doctest::ONLINE), doctest::DONE});
        window_ = shell_.manager->openWindow(q(shell_.path("a.aaf")));
        ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::opened>(); }));
        script({R"(out {"event": "skipped", "file": "B.wav", "reason": "no_audio"})", doctest::resultLine(),
                writes("synced.aaf"), doctest::DONE});
        doc().sync();
        ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::synced>(); }));
        ASSERT_TRUE(spin_until([&] { return window_->sheet(Sheet::leftOut) != nullptr; }));
        window_->ui().setShowLeftOut(false);
    }

    void TearDown() override { qunsetenv("CORVANE_STANDIN_SEQUENCE"); }

    brindlekit::SyncDocument& doc() const { return window_->document(); }

    void script(const std::vector<std::string>& steps) {
        std::ofstream out(scripts_ / std::to_string(++scripts));
        for (const auto& step : steps) out << step << '\n';
    }
    std::string writes(const char* name, const char* text = "synced AAF bytes") const {
        return "write " + (fs::path(doc().tempDir().toStdString()) / name).string() + " " + text;
    }

    // The question about the work shown on the window; none when there is none.
    QMessageBox* question() const {
        for (QMessageBox* box : window_->findChildren<QMessageBox*>(QStringLiteral("workQuestion")))
            if (box->isVisible()) return box;
        return nullptr;
    }
    void answer(const char* button) {
        QMessageBox* box = question();
        ASSERT_NE(box, nullptr);
        box->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        spin_until([&] { return question() == nullptr; }, std::chrono::seconds(2));
    }

    // Every text the status bar shows, joined.
    QString statusText() const {
        QStringList texts;
        for (QLabel* label :
             window_->findChild<QWidget*>(QStringLiteral("statusBar"))->findChildren<QLabel*>()) {
            // A text too long for the bar ends in "…" on screen; what it says is the whole of it.
            const auto* elided = dynamic_cast<const ElidedLabel*>(label);
            texts << (elided ? elided->fullText() : label->text());
        }
        return texts.join(QLatin1Char('|'));
    }

    testing_support::TempFolder scripts_;
    int scripts = 0;
    Shell shell_{QStringLiteral(STANDIN_ENGINE_PATH)};
    MainWindow* window_ = nullptr;
};

TEST_F(WorkAtStake, ClosingWithNudgesNoExportHoldsAsks) {
    doc().nudge(QStringLiteral("A.mov"), 1);
    EXPECT_FALSE(window_->close());
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->text(), brindlekit::tr("Os ajustes manuais de quadro ainda não foram exportados. "
                                                 "Fechar a janela e perdê-los?"));
    answer("workQuestionCancel");
    EXPECT_FALSE(window_->isClosed());
    EXPECT_EQ(doc().nudges().size(), 1u);

    // Once an export holds them, the window closes without a word.
    script({writes("adjusted.aaf", "shifted"), doctest::DONE});
    shell_.saves = {q(shell_.path("Export"))};
    window_->exportAAF();
    ASSERT_TRUE(spin_until([&] { return fs::exists(shell_.path("Export.aaf")); }));
    ASSERT_TRUE(spin_until([&] { return !doc().hasUnexportedNudges(); }));
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(window_->isClosed());
}

TEST_F(WorkAtStake, TheUserMayLetTheNudgesGo) {
    doc().nudge(QStringLiteral("A.mov"), 1);
    window_->close();
    answer("workQuestionProceed");
    EXPECT_TRUE(window_->isClosed());
}

TEST_F(WorkAtStake, QuittingWithNudgesNoExportHoldsAsks) {
    int quits = 0;
    shell_.manager->closeAllAsking(window_, [&] { ++quits; });
    EXPECT_EQ(quits, 1) << "nothing to lose: no question";
    EXPECT_TRUE(window_->isClosed());
}

TEST_F(WorkAtStake, QuittingAsksAndCanBeCancelled) {
    doc().nudge(QStringLiteral("A.mov"), -1);
    int quits = 0;
    shell_.manager->closeAllAsking(window_, [&] { ++quits; });
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->text(),
              brindlekit::tr("Há ajustes manuais de quadro que ainda não foram exportados. "
                             "Sair e perdê-los?"));
    answer("workQuestionCancel");
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(window_->isClosed());

    shell_.manager->closeAllAsking(window_, [&] { ++quits; });
    answer("workQuestionProceed");
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(window_->isClosed());
}

// The sync button says the nudges go before it drops them; a sync cancelled after all gives the
// old result back, without showing its left-out files again.
TEST_F(WorkAtStake, SyncingAgainAsksThenACancelKeepsEverything) {
    doc().nudge(QStringLiteral("A.mov"), 2);
    auto* sync = window_->findChild<QPushButton*>(QStringLiteral("syncButton"));
    ASSERT_NE(sync, nullptr);
    sync->click();
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->text(),
              brindlekit::tr("Sincronizar de novo descarta os ajustes manuais de quadro."));
    answer("workQuestionCancel");
    EXPECT_TRUE(doc().state().is<DocState::synced>());
    EXPECT_EQ(doc().nudges().size(), 1u);

    script({R"(out {"event": "aligning"})", "sleep 5", doctest::DONE});
    sync->click();
    answer("workQuestionProceed");
    ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::aligning>(); }));
    EXPECT_TRUE(doc().nudges().empty());
    doc().cancel();
    ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::synced>(); }));
    EXPECT_TRUE(doc().result().has_value());
    EXPECT_EQ(doc().nudges().size(), 1u);
    EXPECT_TRUE(window_->findChild<QPushButton*>(QStringLiteral("exportButton"))->isEnabled());
    spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(window_->ui().showLeftOut()) << "nothing new to show";
}

// A failed export or diagnostics zip names the path and the system's reason under the sentence.
TEST_F(WorkAtStake, FailuresSayWhereAndWhy) {
    std::ofstream(shell_.path("plain")) << "a file, not a folder";
    const QString notAFolder = qt_error_string(ENOTDIR);

    shell_.saves = {q(shell_.path("plain/Export"))};
    window_->exportAAF();
    ASSERT_TRUE(spin_until([&] { return window_->ui().alert().has_value(); }));
    QString alert = *window_->ui().alert();
    EXPECT_TRUE(alert.startsWith(brindlekit::tr("Não foi possível exportar o AAF.") + QStringLiteral("\n\n")))
        << alert.toStdString();
    EXPECT_TRUE(alert.contains(q(shell_.path("plain/Export.aaf")))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(notAFolder)) << alert.toStdString();
    window_->ui().setAlert(std::nullopt);

    bool finished = false;
    QObject::connect(window_, &MainWindow::diagnosticsFinished, [&] { finished = true; });
    shell_.saves = {q(shell_.path("plain/diag"))};
    window_->exportDiagnostics();
    ASSERT_TRUE(spin_until([&] { return finished; }));
    ASSERT_TRUE(window_->ui().alert().has_value());
    alert = *window_->ui().alert();
    EXPECT_TRUE(
        alert.startsWith(brindlekit::tr("Não foi possível salvar o diagnóstico.") + QStringLiteral("\n\n")))
        << alert.toStdString();
    EXPECT_TRUE(alert.contains(q(shell_.path("plain")))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(notAFolder)) << alert.toStdString();
    EXPECT_FALSE(window_->ui().savedDiagnostics().has_value());
}

// A full disk is named as such, in the interface language, under the export's sentence and the
// diagnostics'; what was at the destination stays, and nothing half written is left beside it.
TEST_F(WorkAtStake, AFullDiskIsNamedInEachLanguage) {
    testing_support::FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    std::ofstream(disk / "Export.aaf") << "earlier export";
    std::ofstream(disk / "diag.zip") << "earlier diagnostics";
    disk.fill();
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(disk.path())) found.insert(entry.path().filename());
        return found;
    };
    const std::set<std::string> before = names();
    bool finished = false;
    QObject::connect(window_, &MainWindow::diagnosticsFinished, [&] { finished = true; });
    const struct {
        brindlekit::AppLanguage language;
        const char* reason;
    } languages[] = {{brindlekit::AppLanguage::pt, "não há mais espaço no dispositivo"},
                     {brindlekit::AppLanguage::en, "no space left on the device"},
                     {brindlekit::AppLanguage::es, "no queda espacio en el dispositivo"}};
    for (const auto& l : languages) {
        const brindlekit::Localizer::OverrideScope scope(l.language);
        SCOPED_TRACE(l.reason);
        shell_.saves = {q(disk / "Export")};
        window_->exportAAF();
        ASSERT_TRUE(spin_until([&] { return window_->ui().alert().has_value(); }));
        EXPECT_EQ(*window_->ui().alert(), brindlekit::tr("Não foi possível exportar o AAF.") +
                                              QStringLiteral("\n\n") + q(disk / "Export.aaf") +
                                              QStringLiteral(": ") + QString::fromUtf8(l.reason));
        window_->ui().setAlert(std::nullopt);

        finished = false;
        shell_.saves = {q(disk / "diag.zip")};
        window_->exportDiagnostics();
        ASSERT_TRUE(spin_until([&] { return finished; }));
        ASSERT_TRUE(window_->ui().alert().has_value());
        EXPECT_TRUE(
            window_->ui().alert()->startsWith(brindlekit::tr("Não foi possível salvar o diagnóstico.")));
        EXPECT_TRUE(window_->ui().alert()->endsWith(QStringLiteral(": ") + QString::fromUtf8(l.reason)))
            << window_->ui().alert()->toStdString();
        window_->ui().setAlert(std::nullopt);

        EXPECT_EQ(testing_support::slurp(disk / "Export.aaf"), "earlier export");
        EXPECT_EQ(testing_support::slurp(disk / "diag.zip"), "earlier diagnostics");
        EXPECT_EQ(names(), before);
    }
}

// An engine that sleeps past the bound shows the notice beside its last word, until it speaks.
TEST_F(WorkAtStake, ASilentEngineIsShownInTheStatusBar) {
    doc().setEngineQuietAfter(std::chrono::milliseconds(300));
    script({R"(out {"event": "reading", "file": "REF.wav", "index": 1, "total": 2})", "sleep 3",
            doctest::resultLine(), writes("synced.aaf"), doctest::DONE});
    doc().sync();
    const QString notice = brindlekit::tr("·  Sem notícias do motor há mais de %d min", 1LL);
    const QString reading = brindlekit::tr("Lendo %@ (%d de %d)…", QStringLiteral("REF.wav"), 1LL, 2LL);
    ASSERT_TRUE(spin_until([&] { return statusText().contains(reading + QLatin1Char('|') + notice); },
                           std::chrono::seconds(3)))
        << statusText().toStdString();
    ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::synced>(); }, std::chrono::seconds(10)));
    for (const StatusModel::Item& item : StatusModel::of(DocView::of(doc())).items)
        EXPECT_NE(item.text, notice) << "gone with the run";
}

// Counts the paint events a widget receives.
class Paints : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// While the engine aligns, the busy bar moves at most 15 times a second: each of its moves repaints
// the translucent status line beneath it and sends it to the display, for as long as the engine
// works, and the style's own bar moves at the display's rate.
TEST_F(WorkAtStake, TheBusyBarMovesAtMostFifteenTimesASecond) {
    script({R"(out {"event": "aligning"})", "sleep 5", doctest::resultLine(), writes("synced.aaf"),
            doctest::DONE});
    window_->show();
    doc().sync();
    ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::aligning>(); }, std::chrono::seconds(3)));
    // The line is laid out again for the new phase before its bar is watched: the starting phase's
    // bar, of the same name, goes with it.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    QWidget* bar = window_->findChild<QWidget*>(QStringLiteral("statusBar"));
    QPointer<QWidget> busy;
    ASSERT_TRUE(
        spin_until([&] { return (busy = bar->findChild<QWidget*>(QStringLiteral("syncProgress"))); }));
    Paints paints;
    busy->installEventFilter(&paints);
    QElapsedTimer watched;
    watched.start();
    spin_until([] { return false; }, std::chrono::milliseconds(1000));
    const double seconds = static_cast<double>(watched.elapsed()) / 1000;
    ASSERT_TRUE(busy && doc().state().is<DocState::aligning>())
        << "the bar was watched while the engine aligned";
    EXPECT_GT(paints.count, 0) << "it still moves";
    EXPECT_LE(paints.count, 15 * seconds + 2);
    busy->removeEventFilter(&paints);
    ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::synced>(); }, std::chrono::seconds(10)));
}

// A sync moving from file to file changes the status line's texts and bar on the widgets there are:
// none is made anew for each event.
TEST_F(WorkAtStake, TheStatusLineIsUpdatedInPlaceFromFileToFile) {
    script({R"(out {"event": "reading", "file": "REF.wav", "index": 1, "total": 3})", "sleep 1",
            R"(out {"event": "reading", "file": "B.wav", "index": 2, "total": 3})", "sleep 1",
            doctest::resultLine(), writes("synced.aaf"), doctest::DONE});
    doc().sync();
    QWidget* bar = window_->findChild<QWidget*>(QStringLiteral("statusBar"));
    const auto shows = [&](const char* file, long long index) {
        return statusText().contains(
            brindlekit::tr("Lendo %@ (%d de %d)…", QString::fromLatin1(file), index, 3LL));
    };
    ASSERT_TRUE(spin_until([&] { return shows("REF.wav", 1); }, std::chrono::seconds(3)))
        << statusText().toStdString();
    QPointer<QWidget> progress = bar->findChild<QWidget*>(QStringLiteral("syncProgress"));
    ASSERT_TRUE(progress);
    std::vector<QPointer<QLabel>> labels;
    for (QLabel* label : bar->findChildren<QLabel*>()) labels.emplace_back(label);
    ASSERT_TRUE(spin_until([&] { return shows("B.wav", 2); }, std::chrono::seconds(3)))
        << statusText().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(progress) << "the progress bar was made anew";
    EXPECT_EQ(bar->findChild<QWidget*>(QStringLiteral("syncProgress")), progress.data());
    for (const auto& label : labels) EXPECT_TRUE(label) << "a label was made anew";
    ASSERT_TRUE(spin_until([&] { return doc().state().is<DocState::synced>(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace corvane
