// The statistics panel, the sheets, the drop zone and the version texts: their models as tables,
// their widgets on the offscreen platform, and each sheet opened from its flag in a real window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Review.hpp"
#include "Corvane/AboutSheet.hpp"
#include "Corvane/AppVersion.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/CheckingSheet.hpp"
#include "Corvane/CorvaneApp.hpp"
#include "Corvane/DropZoneView.hpp"
#include "Corvane/HelpSheet.hpp"
#include "Corvane/LeftOutSheet.hpp"
#include "Corvane/OptionsSheet.hpp"
#include "Corvane/PoweredBy.hpp"
#include "Corvane/ShareDiagnosticsSheet.hpp"
#include "Corvane/StatsView.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/WelcomeSheet.hpp"
#include "review_fakes.hpp"
#include "shell_support.hpp"
#include "support/whole_texts.hpp"

namespace corvane {
namespace {

using brindlekit::AppLanguage;
using brindlekit::CheckResult;
using brindlekit::ClipResult;
using brindlekit::Localizer;
using brindlekit::Notice;
using brindlekit::SyncOptions;
using brindlekit::SyncResult;
using shelltest::Shell;
using shelltest::spin_until;

// The bytes are read as UTF-8, which keeps the accent in a name such as "a diagnóstico.zip" whole.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// --- version texts ---

TEST(Version, LinesForEachBuild) {
    // The about line is translated, while the diagnostics line reads the same in each language:
    // 2.0 with build 57 gives "2.0 (57)" in both Portuguese and English.
    struct Case {
        const char* version;
        const char* build;
        AppLanguage language;
        const char* about;
        const char* diagnostics;
    } cases[] = {
        {"2.0", "57", AppLanguage::pt, "Versão 2.0 (57)", "2.0 (57)"},
        {"1.4", "", AppLanguage::pt, "Versão 1.4 (dev)", "1.4 (0)"},
        {"", "", AppLanguage::pt, "Versão dev (dev)", "dev (0)"},
        {"2.0", "57", AppLanguage::en, "Version 2.0 (57)", "2.0 (57)"},
    };
    for (const Case& c : cases) {
        // The override ends with each turn of the loop, so a case cannot pass its language on to
        // the next one.
        Localizer::OverrideScope scope(c.language);
        EXPECT_EQ(aboutVersionLine(c.version, c.build), c.about);
        EXPECT_EQ(versionLine(c.version, c.build), c.diagnostics);
    }
}

TEST(Version, TheBuiltAppNamesItsLicencesFile) {
    // The build tree has the installed layout; a folder without it has no licences.
    const auto beside = licensesFile(QStringLiteral(CORVANE_BUILD_BIN_DIR));
    // An assertion that stops the test, because the next line reads through the optional. A folder
    // without the file gives no path at all, and the About sheet disables its licences button when
    // it is handed none.
    ASSERT_TRUE(beside.has_value());
    EXPECT_TRUE(beside->endsWith("share/corvane/ThirdPartyLicenses.txt"));
    EXPECT_FALSE(licensesFile(QStringLiteral("/nonexistent/bin")).has_value());
}

// --- statistics ---

ClipResult clip(const char* status, std::optional<double> confidence = std::nullopt,
                std::optional<double> drift = std::nullopt, std::optional<std::int64_t> cuts = std::nullopt) {
    // All clips share one name, as the panel counts them by status. A figure left unset stays out
    // of the statistics: a clip without a confidence adds no bar, and one without a count of cuts
    // does not take part in the drift.
    ClipResult c;
    c.name = QStringLiteral("c");
    c.status = QString::fromLatin1(status);
    c.confidence = confidence;
    c.driftPPM = drift;
    c.driftCuts = cuts;
    return c;
}

// A check with one measured clip; `windows` 0 makes it one that could measure nothing (the
// engine then reports zeros).
CheckResult checked(double median, double worst, double frame = 40, std::int64_t windows = 12) {
    // The summary is set as given, not worked out from the clip. Whether it counts as measured
    // hangs on the clip's windows, so zeros with 12 windows are a real result and zeros with none
    // are not.
    CheckResult r;
    brindlekit::ClipCheck clip;
    clip.name = "A001.mov";
    clip.windows = windows;
    r.clips = {clip};
    r.summary.medianMs = median;
    r.summary.worstMs = worst;
    r.summary.frameMs = frame;
    return r;
}

TEST(Stats, WithoutAResultEverythingIsADash) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    // The three arguments are the sync result, the check of the synced timeline and the check of
    // the original. The tests below reach the figures by index: 0 is the clips synced, 1 the
    // typical error in ms, 2 the worst stretch in frames and 3 the drift in ppm.
    const StatsModel m = StatsModel::of(std::nullopt, std::nullopt, std::nullopt);
    for (const Stat& s : m.stats) {
        EXPECT_EQ(s.value, "—");
        EXPECT_FALSE(s.unit.has_value());
        EXPECT_FALSE(s.delta.has_value());
    }
    EXPECT_TRUE(m.confidences.empty());
}

TEST(Stats, SyncedClipsDriftAndCuts) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    SyncResult only_reference;
    only_reference.clips = {clip("reference")};
    StatsModel m = StatsModel::of(only_reference, std::nullopt, std::nullopt);
    // The reference is left out of both numbers, since it is what the others are synced to.
    EXPECT_EQ(m.stats[0].value, "0/0");
    EXPECT_EQ(m.stats[3].value, "0");
    EXPECT_EQ(m.stats[3].unit, "ppm");
    EXPECT_EQ(m.stats[3].delta, (StatDelta{"0 cortes", true}));
    EXPECT_TRUE(m.confidences.empty());

    SyncResult r;
    r.clips = {clip("reference"),         clip("synced", 30, 500, 0),  // uncut: its drift never counts
               clip("synced", 20, 30, 1), clip("synced", 20, -30, 2),  // equal drifts: the first wins
               clip("unmatched", 3),      clip("synced", 20, -35.4, std::nullopt)};
    m = StatsModel::of(r, std::nullopt, std::nullopt);
    // Of six clips the reference is not counted, which leaves five, and one of those is unmatched.
    EXPECT_EQ(m.stats[0].value, "4/5");
    // The largest drift by size wins among the clips that were cut. 500 is skipped for having no
    // cuts and −35.4 for having no count of them, which leaves 30 and −30.
    EXPECT_EQ(m.stats[3].value, "30");
    // The cuts are added up over the clips that have a count: 0 + 1 + 2.
    EXPECT_EQ(m.stats[3].delta->text, "3 cortes");

    // Now 35.4 is larger in size than 30. The figure keeps its sign and is rounded to a whole
    // number.
    r.clips[3].driftPPM = -35.4;
    EXPECT_EQ(StatsModel::of(r, std::nullopt, std::nullopt).stats[3].value, "-35");
}

TEST(Stats, ChecksAndTheirComparisonWithTheOriginal) {
    // The delta is the synced median less the original one: 3.0 − 12.5 = −9.5. Lower is better,
    // and equal counts as better too, so a timeline that was right already does not look like a
    // step back. The decimal sign follows the language.
    struct Case {
        const char* name;
        AppLanguage language;
        double synced_median, original_median;
        const char* value;
        const char* delta;
        bool better;
    } cases[] = {
        {"better", AppLanguage::pt, 3.0, 12.5, "3,0", "-9,5 ms", true},
        {"worse", AppLanguage::pt, 12.5, 3.0, "12,5", "+9,5 ms", false},
        {"equal", AppLanguage::pt, 3.0, 3.0, "3,0", "0,0 ms", true},
        {"english", AppLanguage::en, 3.0, 12.5, "3.0", "-9.5 ms", true},
    };
    for (const Case& c : cases) {
        Localizer::OverrideScope scope(c.language);
        // The worst error is 20 on both sides, so that the median alone changes from case to case.
        const StatsModel m =
            StatsModel::of(std::nullopt, checked(c.synced_median, 20), checked(c.original_median, 20));
        EXPECT_EQ(m.stats[1].value, c.value) << c.name;
        EXPECT_EQ(m.stats[1].unit, "ms") << c.name;
        ASSERT_TRUE(m.stats[1].delta) << c.name;
        EXPECT_EQ(m.stats[1].delta->text, c.delta) << c.name;
        EXPECT_EQ(m.stats[1].delta->better, c.better) << c.name;
    }
}

TEST(Stats, WhatCouldNotBeMeasuredShowsAsADashNeverAsZero) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    // The opened AAF measured nothing: the synced check's figures stand, with no comparison.
    const StatsModel m = StatsModel::of(std::nullopt, checked(3, 60, 40), checked(0, 0, 40, 0));
    EXPECT_EQ(m.stats[1].value, "3,0");
    // The delta is present but marked as not known, which is different from having none: a
    // comparison was asked for and its other side held no measurement.
    for (const int i : {1, 2}) {
        ASSERT_TRUE(m.stats[i].delta) << i;
        EXPECT_EQ(m.stats[i].delta->text, "—") << i;
        EXPECT_FALSE(m.stats[i].delta->known) << i;
    }
    // The synced AAF itself measured nothing: no figure, and nothing to compare.
    const StatsModel none = StatsModel::of(std::nullopt, checked(0, 0, 40, 0), checked(3, 60, 40));
    // Here the panel's own figure is missing, so there is no delta either, although the original's
    // check did measure something.
    for (const int i : {1, 2}) {
        EXPECT_EQ(none.stats[i].value, "—") << i;
        EXPECT_FALSE(none.stats[i].delta) << i;
    }
}

TEST(Stats, WorstStretchInFramesWithTheLanguagesUnit) {
    Localizer::OverrideScope es(AppLanguage::es);
    const StatsModel m = StatsModel::of(std::nullopt, checked(1, 60, 40), checked(1, 20, 40));
    // 60 ms at 40 ms a frame are 1.5 frames. The original's 20 ms are 0.5, so the synced timeline
    // is a whole frame worse.
    EXPECT_EQ(m.stats[2].value, "1,5");
    // Compared in capitals, so the test does not depend on the case the model keeps the unit in.
    EXPECT_EQ(m.stats[2].unit->toUpper(), "FOT");
    EXPECT_EQ(m.stats[2].delta->text, "+1,0 fot");
    EXPECT_FALSE(m.stats[2].delta->better);
    // Without the original's check there is no comparison yet.
    EXPECT_FALSE(StatsModel::of(std::nullopt, checked(1, 60, 40), std::nullopt).stats[2].delta);
}

TEST(Stats, FiguresThatAreNotNumbersShowAsNotExisting) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A frame length of 0 would turn the worst stretch into 30 / 0. The value becomes a dash, and
    // unit and delta go with it, since neither means anything beside a dash.
    const StatsModel zero_frame = StatsModel::of(std::nullopt, checked(2, 30, 0), checked(2, 10, 0));
    EXPECT_EQ(zero_frame.stats[2].value, "—");
    EXPECT_FALSE(zero_frame.stats[2].unit);
    EXPECT_FALSE(zero_frame.stats[2].delta);
    EXPECT_EQ(zero_frame.stats[1].value, "2,0") << "the typical error does not need the frame length";

    // 1e300 is a finite number and stays one when divided by the frame length, so asking whether a
    // figure is finite is not enough to keep it off the panel.
    const StatsModel not_numbers = StatsModel::of(std::nullopt, checked(nan, 1e300), checked(1, 1));
    // Checked over all the figures, as a bad number could reach the text of any of them. The
    // character is the infinity sign.
    for (const Stat& s : not_numbers.stats) {
        EXPECT_FALSE(s.value.contains("nan", Qt::CaseInsensitive)) << s.value.toStdString();
        EXPECT_FALSE(s.value.contains(QChar(0x221E))) << s.value.toStdString();
    }
    EXPECT_EQ(not_numbers.stats[1].value, "—");
    EXPECT_EQ(not_numbers.stats[2].value, "—");
}

TEST(Stats, ConfidenceBarsAndWeakMatches) {
    SyncResult r;
    r.clips = {clip("reference"), clip("synced", 12.0), clip("synced", 11.9), clip("synced", 200),
               clip("synced", std::numeric_limits<double>::quiet_NaN())};
    const StatsModel m = StatsModel::of(r, std::nullopt, std::nullopt);
    // The bars keep the order of the clips. The reference has no confidence and the last clip's is
    // not a number, so neither gets a bar.
    EXPECT_EQ(m.confidences, (std::vector<double>{12.0, 11.9, 200}));
    // A match is weak below 12, and 12.0 itself is not: 11.9 is the one counted.
    EXPECT_EQ(m.weak, 1);
    EXPECT_DOUBLE_EQ(confidenceBarHeight(0.5), 4);
    // The height is held between 4 and 24. A confidence of 12 already stands about halfway up, so
    // the differences among low values stay visible while large ones meet the cap.
    EXPECT_NEAR(confidenceBarHeight(12), 13.94, 0.01);
    EXPECT_DOUBLE_EQ(confidenceBarHeight(200), 24);
    EXPECT_DOUBLE_EQ(confidenceBarHeight(std::numeric_limits<double>::infinity()), 24);
}

TEST(Stats, ManyClipsStayInsideThePanel) {
    // Documents need an engine client; this one never starts.
    brindlekit::SyncDocument doc(
        std::make_unique<brindlekit::EngineClient>(QStringLiteral("/nonexistent/ondrel")),
        QStringLiteral("/nonexistent/corvane-test"));
    QWidget window;
    // The window is given the panel's size by hand and has no layout, so nothing but the panel
    // itself could make it wider.
    window.resize(800, 62);
    auto* stats = new StatsView(doc, &window);
    stats->resize(800, 62);
    auto* strip = stats->findChild<ConfidenceStrip*>();
    ASSERT_NE(strip, nullptr);
    std::vector<double> many(1000, 20.0);
    strip->setModel(many, 0);
    // The strip asks for 32 points, 3 for each bar and 2 between bars, 5030 in all. That is a
    // wish: the panel must hold the strip to its own 800.
    EXPECT_EQ(strip->sizeHint().width(), 32 + 1000 * 3 + 999 * 2);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_LE(stats->width(), 800);
    EXPECT_LE(strip->geometry().right(), stats->width());
}

// The longest texts the panel shows: every figure with its unit and delta, weak matches named in
// the confidence title, and a bar for each clip.
StatsModel widestStats(int clips) {
    SyncResult r;
    r.clips = {clip("reference")};
    // The first three clips lie below 12, so the title has weak matches to name. The cuts add up
    // as well: 14 clips give 168 and 400 give 4800, which makes the delta's text long.
    for (int i = 0; i < clips; ++i) r.clips.push_back(clip("synced", i < 3 ? 8.5 : 40, -135.4, 12));
    // The odd figures bring signs, decimals and several digits into the texts. The worst stretch
    // is 1234.5 / 41.7, about 29.6 frames.
    return StatsModel::of(r, checked(-12.5, 1234.5, 41.7), checked(10.5, 2.5, 41.7));
}

TEST(Stats, EveryColumnFitsTheWindowInEachLanguage) {
    testing::useApplicationLook();
    // The width the window gives the panel.
    Shell shell;
    MainWindow* window = shell.manager->openWindow(std::nullopt);
    // At the size the window opens at where the screen has room for it.
    window->resize(MainWindow::WIDTH, MainWindow::HEIGHT);
    window->show();
    QCoreApplication::processEvents();
    auto* placed = window->findChild<StatsView*>(QStringLiteral("statsPanel"));
    ASSERT_NE(placed, nullptr);
    // The panel's position is worked out in the window's coordinates, because geometry() would be
    // relative to its direct parent.
    const QRect inWindow(placed->mapTo(window, QPoint(0, 0)), placed->size());
    ASSERT_TRUE(window->rect().contains(inWindow));
    const int width = placed->width();
    // The width measured here is used for the hosts below. A much narrower window would make them
    // test a panel no wider than the screen happened to allow.
    ASSERT_GT(width, 1000);

    // Documents need an engine client; this one never starts.
    brindlekit::SyncDocument doc(
        std::make_unique<brindlekit::EngineClient>(QStringLiteral("/nonexistent/ondrel")),
        QStringLiteral("/nonexistent/corvane-test"));
    // Fourteen clips, and a shoot of four hundred whose bars alone would be wider than the window.
    for (const int clips : {14, 400})
        for (AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
            // The language is set before the view is built, so its titles and the model's texts
            // come out in the same one.
            Localizer::OverrideScope scope(language);
            SCOPED_TRACE(Localizer::current().rawValue().toStdString() + ", clips " + std::to_string(clips));
            QWidget host;
            // A fixed size keeps the host from growing to suit the panel, which would hide a
            // column that does not fit.
            host.setFixedSize(width, 62);
            auto* stats = new StatsView(doc, &host);
            stats->showModel(widestStats(clips));
            stats->setGeometry(0, 0, width, 62);
            host.show();
            QCoreApplication::processEvents();
            // If the layout's minimum were larger than this, the window would be pushed wider or
            // the columns squeezed.
            EXPECT_LE(stats->minimumSizeHint().width(), width);
            const QRect panel = stats->rect();
            std::vector<QWidget*> columns;
            // Direct children alone: the columns are the panel's own, while their labels lie
            // deeper and are looked at below.
            for (QWidget* w : stats->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (w->objectName() == "stat" || w->objectName() == "confidenceStrip") columns.push_back(w);
            // Four figures and the confidence strip. Stopping here keeps a renamed column from
            // leaving the loop with nothing to check.
            ASSERT_EQ(columns.size(), 5u);
            for (QWidget* column : columns) {
                EXPECT_TRUE(panel.contains(column->geometry()))
                    << column->objectName().toStdString() << " " << column->geometry().left() << ".."
                    << column->geometry().right() << " in " << panel.width();
                EXPECT_GE(column->width(), column->minimumSizeHint().width())
                    << column->objectName().toStdString();
                // No text of a column is cut: each label gets at least the width its text needs, within it.
                for (QLabel* label : column->findChildren<QLabel*>()) {
                    SCOPED_TRACE(label->text().toStdString());
                    // A label's size hint is the room its text needs. Less than that and the text
                    // would be cut even though the label lies inside its column.
                    EXPECT_GE(label->width(), label->sizeHint().width());
                    const QRect at(label->mapTo(column, QPoint(0, 0)), label->size());
                    EXPECT_TRUE(column->rect().contains(at));
                }
            }
        }
    window->close();
}

// --- options ---

TEST(Options, StepsAreWholeAndStayInRange) {
    // The rows are taken by position: 0 is the search range, 1 to 30 seconds; 1 the maximum error,
    // 0.05 to 1.0 frames; 2 the minimum confidence, 5 to 30. A step at either end gives the end
    // back, and canStep says so beforehand.
    const OptionRow& search = optionRows()[0];
    const OptionRow& error = optionRows()[1];
    const OptionRow& confidence = optionRows()[2];
    EXPECT_EQ(steppedOption(30, search, +1), 30);
    EXPECT_EQ(steppedOption(1, search, -1), 1);
    EXPECT_EQ(steppedOption(0.05, error, -1), 0.05);
    EXPECT_EQ(steppedOption(1.0, error, +1), 1.0);
    EXPECT_EQ(steppedOption(5, confidence, -1), 5);
    EXPECT_EQ(steppedOption(30, confidence, +1), 30);
    EXPECT_FALSE(canStep(30, search, +1));
    EXPECT_TRUE(canStep(30, search, -1));

    // Nineteen steps down from 1.0 pass every hundredth the user sees, exactly as written.
    double v = 1.0;
    // Compared for exact equality with n / 20.0. Taking 0.05 away again and again would gather
    // rounding errors and miss these values, so each step has to land on the grid anew.
    for (int n = 19; n >= 1; --n) {
        v = steppedOption(v, error, -1);
        EXPECT_EQ(v, n / 20.0) << n;
    }
    EXPECT_EQ(brindlekit::optionNumberText(steppedOption(1.0, error, -1)), "0.95");
    // And back up again, ending on the default itself, so equal options compare equal.
    for (int n = 0; n < 19; ++n) v = steppedOption(v, error, +1);
    EXPECT_EQ(v, 1.0);
    // A value off the grid is put on it.
    EXPECT_EQ(steppedOption(0.9500000001, error, -1), 0.9);
}

TEST(Options, ValueTexts) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    EXPECT_EQ(optionValueText(5, optionRows()[0]), "5 s");
    EXPECT_EQ(optionValueText(1, optionRows()[1]), "1,00 quadro");
    EXPECT_EQ(optionValueText(0.35, optionRows()[1]), "0,35 quadro");
    EXPECT_EQ(optionValueText(10, optionRows()[2]), "10");
    // Two overrides are alive at once from here on. The later one holds until the end of the
    // block.
    Localizer::OverrideScope en(AppLanguage::en);
    EXPECT_EQ(optionValueText(1, optionRows()[1]), "1.00 frame");
}

TEST(Options, RestoreKeepsTheReferenceAndTheStartMode) {
    SyncOptions changed;
    changed.useReference(QStringLiteral("camera A"), {QStringLiteral("A001.mov")});
    changed.ignorePositions = true;
    changed.search = 12;
    changed.maxError = 0.4;
    changed.minConfidence = 20;
    SyncOptions expected;
    expected.useReference(QStringLiteral("camera A"), {QStringLiteral("A001.mov")});
    expected.ignorePositions = true;
    // The three figures go back to their defaults, while the reference and the start mode, which
    // are not rows of the sheet, stay as they were chosen.
    EXPECT_EQ(restoredDefaults(changed), expected);

    // References without a named lane do not survive; defaults restore to themselves.
    SyncOptions stray;
    stray.references = {QStringLiteral("x.wav")};
    EXPECT_EQ(restoredDefaults(stray), SyncOptions());
    EXPECT_EQ(restoredDefaults(SyncOptions()), SyncOptions());
}

TEST(Options, SteppersWriteTheDocumentAndStopAtTheirEnds) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    brindlekit::SyncDocument doc(
        std::make_unique<brindlekit::EngineClient>(QStringLiteral("/nonexistent/ondrel")),
        QStringLiteral("/nonexistent/corvane-test"));
    // The sheet writes to this document, so the document is declared first and outlives it.
    OptionsSheet sheet(doc, nullptr);
    EXPECT_EQ(sheet.valueLabel(1)->text(), "1,00 quadro");
    // The maximum error starts at its upper end, 1.0, so there is nothing above it to step to.
    EXPECT_FALSE(sheet.stepButton(1, +1)->isEnabled());
    // One click goes through the whole path: the step is stored in the document, the label follows
    // it, and the engine's arguments carry the new value.
    sheet.stepButton(1, -1)->click();
    EXPECT_EQ(doc.options().maxError, 0.95);
    EXPECT_EQ(sheet.valueLabel(1)->text(), "0,95 quadro");
    EXPECT_TRUE(doc.options().arguments().contains("0.95"));
    sheet.findChild<QPushButton*>("restoreDefaults")->click();
    EXPECT_EQ(doc.options(), SyncOptions());
    // Options at their defaults add no arguments. That works because stepping and restoring give
    // back the exact defaults and not numbers close to them.
    EXPECT_TRUE(doc.options().arguments().isEmpty());
}

TEST(Options, BothButtonsAreDrawnAsTheSheetsButtonsWithRoomAroundTheirLabels) {
    testing::useApplicationLook();
    brindlekit::SyncDocument doc(
        std::make_unique<brindlekit::EngineClient>(QStringLiteral("/nonexistent/ondrel")),
        QStringLiteral("/nonexistent/corvane-test"));
    // Spanish has the longest label of the three languages.
    Localizer::OverrideScope es(AppLanguage::es);
    OptionsSheet sheet(doc, nullptr);
    sheet.show();
    QCoreApplication::processEvents();
    auto* restore = sheet.findChild<QPushButton*>("restoreDefaults");
    auto* ok = sheet.findChild<QPushButton*>("optionsOK");
    ASSERT_TRUE(restore && ok);
    EXPECT_EQ(restore->text(), "Restablecer valores predeterminados");
    ASSERT_NE(dynamic_cast<SheetButtonStyle*>(restore->style()), nullptr);
    // Both buttons share one style object, so a change of its look reaches both alike.
    EXPECT_EQ(restore->style(), ok->style());
    EXPECT_FALSE(restore->isDefault());
    // Return presses the default button. With this on OK, it closes the sheet and does not wipe
    // the user's choices.
    EXPECT_TRUE(ok->isDefault());
    // The label has its padding on both sides and the button its full height.
    const int label = restore->fontMetrics().horizontalAdvance(restore->text());
    EXPECT_GE(restore->width(), label + 2 * SheetButtonStyle::PAD_X);
    EXPECT_GE(restore->height(), SheetButtonStyle::HEIGHT);
    // Drawn: a translucent fill in the padding beside the label, with rounded corners; the default
    // button in the accent colour.
    const QImage plain = restore->grab().toImage();
    // Half the padding in from the left edge lies inside the fill and clear of the label. The
    // pixel at 0, 0 lies outside the rounded corner and shows what is behind the button.
    const QColor padding = plain.pixelColor(SheetButtonStyle::PAD_X / 2, plain.height() / 2);
    const QColor corner = plain.pixelColor(0, 0);
    EXPECT_GT(padding.lightness(), corner.lightness() + 10)
        << "the fill is brighter than the rounded-off corner";
    const QImage accent = ok->grab().toImage();
    const QColor okFill = accent.pixelColor(4, accent.height() / 2);
    // A few steps of tolerance, so that blending does not matter while another colour would still
    // fail.
    EXPECT_NEAR(okFill.green(), Theme::up.green(), 8);
    EXPECT_NEAR(okFill.red(), Theme::up.red(), 8);
}

// The rows of `image` in column `x` whose pixels are near white: the first and the last (-1: none).
struct BrightRows {
    int first = -1;
    int last = -1;
};

// The limit of 150 lies between an arrow at full strength and a dimmed one. The stepper test
// relies on this when it expects −1 for a half that cannot step.
BrightRows brightRows(const QImage& image, int x) {
    BrightRows rows;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(x, y).lightness() > 150) {
            if (rows.first < 0) rows.first = y;
            rows.last = y;
        }
    return rows;
}

TEST(Options, EachStepperIsOneRoundedBezelWithAnArrowUpAboveAnArrowDown) {
    testing::useApplicationLook();
    brindlekit::SyncDocument doc(
        std::make_unique<brindlekit::EngineClient>(QStringLiteral("/nonexistent/ondrel")),
        QStringLiteral("/nonexistent/corvane-test"));
    OptionsSheet sheet(doc, nullptr);
    sheet.show();
    QCoreApplication::processEvents();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QToolButton* up = sheet.stepButton(row, +1);
        QToolButton* down = sheet.stepButton(row, -1);
        // Stacked without a gap, as tall together as a sheet button, no text of their own.
        EXPECT_EQ(up->geometry().left(), down->geometry().left());
        EXPECT_EQ(up->width(), down->width());
        // QRect's bottom is the last row inside it, one less than top plus height, so the halves
        // touch when the next row is the other's top.
        EXPECT_EQ(up->geometry().bottom() + 1, down->geometry().top());
        EXPECT_EQ(up->height() + down->height(), SheetButtonStyle::HEIGHT);
        EXPECT_TRUE(up->text().isEmpty() && down->text().isEmpty());
    }
    // The search range at 5 steps both ways; the maximum error at 1.0 only down.
    const QImage up = sheet.stepButton(0, +1)->grab().toImage();
    const QImage down = sheet.stepButton(0, -1)->grab().toImage();
    const int w = up.width(), h = up.height();
    // Two points in from the left and near the lower edge, where the upper half meets the lower
    // one and has no rounding.
    const QColor fill = up.pixelColor(2, h - 2);
    EXPECT_GT(fill.lightness(), up.pixelColor(0, 0).lightness() + 10)
        << "the upper half's outer corners are round";
    EXPECT_GT(down.pixelColor(2, 1).lightness(), down.pixelColor(0, h - 1).lightness() + 10)
        << "the lower half's outer corners are round, its inner ones square";
    // The arrows: the middle of an up arrow is its top, of a down arrow its bottom.
    const auto upMiddle = brightRows(up, w / 2), upSide = brightRows(up, w / 2 - 3);
    const auto downMiddle = brightRows(down, w / 2), downSide = brightRows(down, w / 2 - 3);
    ASSERT_GE(upMiddle.first, 0) << "no arrow drawn";
    ASSERT_GE(downMiddle.first, 0) << "no arrow drawn";
    // Rows are counted from the top. Three columns beside the middle the up arrow starts lower
    // than at its tip, and the down arrow ends higher than at its own.
    EXPECT_LT(upMiddle.first, upSide.first);
    EXPECT_GT(downMiddle.last, downSide.last);
    // A half that cannot step draws its arrow dimmed.
    const QImage disabled = sheet.stepButton(1, +1)->grab().toImage();
    EXPECT_FALSE(sheet.stepButton(1, +1)->isEnabled());
    EXPECT_EQ(brightRows(disabled, w / 2).first, -1);
}

// --- checking and left out ---

TEST(Checking, EscapeCancelsOnceAndNothingElseCloses) {
    int cancels = 0;
    QWidget window;
    window.show();
    // The sheet belongs to the window, which deletes it. The callback only reports the wish to
    // cancel; closing is left to whoever runs the check.
    auto* sheet = new CheckingSheet([&] { ++cancels; }, &window);
    sheet->open();
    ASSERT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    // The sheet stays up after Escape, because the check may still need a moment to stop.
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(cancels, 1);
    // Both ordinary ways of closing a dialog are tried. Neither hides the sheet, and neither
    // counts as a cancel, as the total of 2 after the button's click shows.
    sheet->close();
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible()) << "the window manager's close does not dismiss it";
    sheet->findChild<QPushButton*>("checkingCancel")->click();
    EXPECT_EQ(cancels, 2);
    // done() remains as the one way out used here, called from outside the sheet.
    sheet->done(QDialog::Rejected);
    EXPECT_FALSE(sheet->isVisible()) << "the window takes it down when the check ends";
}

Notice notice(Notice::Kind kind, const QString& file) {
    Notice n;
    n.kind = kind;
    n.file = file;
    return n;
}

TEST(LeftOut, ListsEightAndCountsTheRest) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    struct Case {
        int notices;
        int listed;
        // Null means no line about further clips. Eight are all listed; the ninth is the first to
        // be counted instead, and 20 leave 12.
        const char* more;
    } cases[] = {{3, 3, nullptr}, {8, 8, nullptr}, {9, 8, "e mais 1."}, {20, 8, "e mais 12."}};
    for (const Case& c : cases) {
        std::vector<Notice> notices;
        // Two kinds of notice take turns, and the numbered names show that the order given is kept
        // and not sorted by kind.
        for (int i = 0; i < c.notices; ++i)
            notices.push_back(
                notice(i % 2 ? Notice::Kind::noAudio : Notice::Kind::offline, QString("clip%1.mov").arg(i)));
        const LeftOutLines lines = leftOutLines(notices);
        EXPECT_EQ(lines.listed.size(), c.listed) << c.notices;
        EXPECT_TRUE(lines.listed.front().startsWith("clip0.mov: ")) << "in the order given";
        // Both sides use the word "none" for a missing line, so that missing compares equal to
        // missing.
        EXPECT_EQ(lines.more.value_or("none"), c.more ? c.more : "none") << c.notices;
        LeftOutSheet sheet(notices, nullptr);
        // The sheet is built from the same notices and must show as many labels as the model has
        // lines.
        EXPECT_EQ(sheet.findChildren<QLabel*>("leftOutLine").size(), c.listed);
        EXPECT_EQ(sheet.findChild<QLabel*>("leftOutMore") != nullptr, c.more != nullptr);
    }
    // Clips whose sound found no place (the document's notices after the files left out) are
    // listed after them, and counted with them.
    std::vector<Notice> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(notice(Notice::Kind::offline, QString("clip%1.mov").arg(i)));
    seven.push_back(notice(Notice::Kind::unplaced, "A003.mov"));
    seven.push_back(notice(Notice::Kind::unplaced, "B007.mov"));
    const LeftOutLines both = leftOutLines(seven);
    // Seven files left out leave room for one of the two unplaced clips. It becomes the eighth
    // line, and the other is the one counted.
    ASSERT_EQ(both.listed.size(), 8);
    EXPECT_TRUE(both.listed.back().startsWith("A003.mov: o som não achou lugar"))
        << both.listed.back().toStdString();
    EXPECT_EQ(both.more, "e mais 1.");

    const std::vector<Notice> mixed = {notice(Notice::Kind::overlap, "a"), notice(Notice::Kind::noAudio, "b"),
                                       notice(Notice::Kind::stills, ""), notice(Notice::Kind::offline, "c"),
                                       notice(Notice::Kind::unplaced, "d")};
    // Overlaps and stills are dropped, as they do not tell of a clip left out. The three other
    // kinds stay in the order they came in.
    const auto kept = leftOutNotices(mixed);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].file, "b");
    EXPECT_EQ(kept[1].file, "c");
    EXPECT_EQ(kept[2].file, "d");
}

// --- diagnostics share ---

TEST(Share, SubjectBodyAndLink) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    const QString zip = QStringLiteral("/tmp/Show Ação+1 diagnóstico 2026-12-14 10.00.zip");
    // Only the last suffix is taken off, so the "10.00" of the time survives, as does the ".old"
    // in the next case.
    EXPECT_EQ(diagnosticsSubject(zip), "Diagnóstico do Corvane: Show Ação+1 diagnóstico 2026-12-14 10.00");
    EXPECT_EQ(diagnosticsSubject("/tmp/diag.old.zip"), "Diagnóstico do Corvane: diag.old");
    EXPECT_EQ(diagnosticsBody("0.1 (57)"), "Corvane 0.1 (57)\n\nO que aconteceu (opcional):\n");
    {
        Localizer::OverrideScope en(AppLanguage::en);
        EXPECT_EQ(diagnosticsBody("0.1 (57)"), "Corvane 0.1 (57)\n\nWhat happened (optional):\n");
    }
    const QUrl link = diagnosticsMailto("help@example.org", diagnosticsSubject(zip), "a+b c\n");
    // The encoded form is what a mail program receives. A plus is written %2B because some
    // programs read a bare one as a space; spaces become %20 and the line break %0A.
    const QByteArray encoded = link.toEncoded();
    EXPECT_EQ(
        encoded,
        "mailto:help@example.org?subject=Diagn%C3%B3stico%20do%20Corvane%3A%20Show%20A%C3%A7%C3%A3o%2B1%20"
        "diagn%C3%B3stico%202026-12-14%2010.00&body=a%2Bb%20c%0A");
}

TEST(Share, TheMailProgramFirstElseTheLinkAndTheFileManager) {
    // Records what was asked of the desktop, so that no mail program or file manager is started.
    // The fakes hold a reference to it, so it has to outlive the sheets that use them.
    struct Calls {
        int composed = 0;
        std::vector<QUrl> opened;
        QStringList revealed;
    };
    auto actions = [](Calls& calls, bool composer) {
        MailActions a;
        a.compose = [&calls, composer](const QString& to, const QString& subject, const QString&,
                                       const QString& file, const std::function<void(bool)>& answer) {
            EXPECT_EQ(to, "help@example.org");
            EXPECT_TRUE(subject.endsWith(": d"));
            EXPECT_EQ(file, "/x/d.zip");
            ++calls.composed;
            // Whether a mail program took the message comes back through a callback. The fake
            // answers at once, so the results can be read as soon as the call returns.
            answer(composer);
        };
        a.openUrl = [&calls](const QUrl& url) { calls.opened.push_back(url); };
        a.reveal = [&calls](const QString& file) { calls.revealed << file; };
        return a;
    };
    Calls with;
    sendDiagnostics(actions(with, true), "help@example.org", "/x/d.zip", "1.0 (1)");
    EXPECT_EQ(with.composed, 1);
    // The composer took the message with its file, so neither the link nor the file manager is
    // needed.
    EXPECT_TRUE(with.opened.empty());
    EXPECT_TRUE(with.revealed.isEmpty());

    Calls without;
    sendDiagnostics(actions(without, false), "help@example.org", "/x/d.zip", "1.0 (1)");
    ASSERT_EQ(without.opened.size(), 1u);
    EXPECT_EQ(without.opened[0].scheme(), "mailto");
    // The link carries a subject and a body but no file. The file is therefore shown as well, for
    // the user to attach by hand.
    EXPECT_EQ(without.revealed, QStringList{"/x/d.zip"});

    // Escape: no mail, no file manager.
    Calls escaped;
    ShareDiagnosticsSheet sheet("/x/d.zip", "1.0 (1)", nullptr, actions(escaped, true), "help@example.org");
    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_EQ(escaped.composed, 0);
    EXPECT_TRUE(escaped.opened.empty());
    // Return sends once and closes.
    ShareDiagnosticsSheet again("/x/d.zip", "1.0 (1)", nullptr, actions(escaped, true), "help@example.org");
    again.show();
    QTest::keyClick(&again, Qt::Key_Return);
    // The count was still 0 after Escape, so this one message is the work of Return.
    EXPECT_EQ(escaped.composed, 1);
    EXPECT_EQ(again.result(), QDialog::Accepted);
}

// --- welcome, help, about, drop zone ---

TEST(Help, NineStepsWithThisPlatformsKeys) {
    for (AppLanguage language : AppLanguage::allCases) {
        Localizer::OverrideScope scope(language);
        for (const HelpStep& step : helpSteps()) {
            // The signs of the Command and Option keys, which have no place in texts for this
            // platform.
            EXPECT_FALSE(step.detail.contains(QChar(0x2318))) << step.detail.toStdString();
            EXPECT_FALSE(step.detail.contains(QChar(0x2325))) << step.detail.toStdString();
        }
        for (const WelcomeStep& step : welcomeSteps()) EXPECT_FALSE(step.detail.contains(QChar(0x2318)));
    }
    Localizer::OverrideScope pt(AppLanguage::pt);
    // The shortcut is put into the translated sentence, so its key name is checked in place and
    // not by itself.
    EXPECT_TRUE(helpSteps()[1].detail.endsWith("Abrir AAF (Ctrl+O).")) << helpSteps()[1].detail.toStdString();
    EXPECT_TRUE(helpSteps()[5].detail.startsWith(
        "Pinça ou Alt + rolar aproxima no ponteiro; Ctrl++ / Ctrl+− na agulha"))
        << helpSteps()[5].detail.toStdString();

    Localizer::OverrideScope en(AppLanguage::en);
    HelpSheet sheet(nullptr);
    // Children are found in the order they were added, so the list also checks the order of the
    // steps on the sheet.
    const auto titles = sheet.findChildren<QLabel*>("helpStep");
    QStringList read;
    for (QLabel* t : titles) read << t->text();
    EXPECT_EQ(read, (QStringList{"In Resolve", "Open", "Reference", "Sync", "Listen", "Zoom", "Adjust",
                                 "Check", "Export"}));
    const auto badges = sheet.findChildren<QWidget*>("helpBadge");
    ASSERT_EQ(badges.size(), 9);
    // A badge draws its number, so the number is read from the accessible name, which is also what
    // a screen reader gets.
    EXPECT_EQ(badges.front()->accessibleName(), "1");
    EXPECT_EQ(badges.back()->accessibleName(), "9");
    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST(Welcome, FollowsTheLanguageItsPickerChooses) {
    const AppLanguage before = Localizer::current();
    // The picker changes the application's own language, so the test sets that one and puts it
    // back at the end, where the other tests use an override.
    Localizer::setCurrent(AppLanguage::en);
    QCoreApplication::processEvents();
    WelcomeSheet sheet(nullptr);
    EXPECT_EQ(sheet.findChild<QLabel*>("welcomeTitle")->text(), "Welcome to Corvane");
    QComboBox* picker = sheet.languagePicker();
    QStringList names;
    for (int i = 0; i < picker->count(); ++i) names << picker->itemText(i);
    EXPECT_EQ(names, (QStringList{"Português", "English", "Español"}));
    EXPECT_EQ(picker->currentIndex(), 1);
    // Setting a combo box's index from code does not send this signal, which stands for a choice
    // made by the user. It is sent by hand with the index of "Español".
    emit picker->activated(2);
    EXPECT_TRUE(
        spin_until([&] { return sheet.findChild<QLabel*>("welcomeTitle")->text() != "Welcome to Corvane"; },
                   std::chrono::seconds(2)));
    EXPECT_EQ(Localizer::current(), AppLanguage::es);
    // The picker is asked for again and not kept from before, so the test holds even if the sheet
    // builds its contents anew for the new language.
    EXPECT_EQ(sheet.languagePicker()->currentIndex(), 2);
    EXPECT_NE(sheet.findChild<QWidget*>("icon:film.stack"), nullptr);
    Localizer::setCurrent(before);
    QCoreApplication::processEvents();
}

TEST(About, ShowsTheApplicationsIcon) {
    ASSERT_FALSE(appIcon().isNull());
    const QIcon before = QApplication::windowIcon();
    // The window icon belongs to the whole application. It is set before the sheet is made and put
    // back afterwards for the other tests.
    QApplication::setWindowIcon(appIcon());
    AboutSheet about(std::nullopt, nullptr);
    auto* icon = about.findChild<QLabel*>("aboutIcon");
    ASSERT_NE(icon, nullptr);
    const QImage drawn = icon->pixmap().toImage();
    ASSERT_FALSE(drawn.isNull());
    // Our drawing, not an empty square: its middle is not transparent.
    EXPECT_GT(qAlpha(drawn.pixel(drawn.width() / 2, drawn.height() / 2)), 0);
    QApplication::setWindowIcon(before);
}

TEST(About, ComponentsLicencesAndVersion) {
    Localizer::OverrideScope pt(AppLanguage::pt);
    AboutSheet without(std::nullopt, nullptr);
    // Without a file there is nothing to open, so the button is disabled from the start.
    EXPECT_FALSE(without.findChild<QPushButton*>("aboutLicenses")->isEnabled());
    EXPECT_TRUE(without.findChild<QLabel*>("aboutVersion")->text().startsWith("Versão "));
    AboutSheet with(QStringLiteral("/tmp/ThirdPartyLicenses.txt"), nullptr);
    EXPECT_TRUE(with.findChild<QPushButton*>("aboutLicenses")->isEnabled());
    with.show();
    QTest::keyClick(&with, Qt::Key_Return);
    EXPECT_EQ(with.result(), QDialog::Accepted);

    // Every component the About sheet names is described in the licences file.
    QFile file(*licensesFile(QStringLiteral(CORVANE_BUILD_BIN_DIR)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // A component added to the sheet has to be added to the licences file under the same name, or
    // this fails.
    for (const auto& [name, licence] : openSourceComponents())
        EXPECT_TRUE(text.contains(name)) << name.toStdString();
}

TEST(About, FullLicencesSaySoWhenNoProgramOpensThem) {
    Localizer::OverrideScope en(AppLanguage::en);
    // Both answers a desktop can give. The opener passed to the sheet records the file and replies
    // at once.
    for (const bool opens : {false, true}) {
        QStringList asked;
        AboutSheet about(QStringLiteral("/opt/corvane/ThirdPartyLicenses.txt"), nullptr,
                         [&](const QString& file, std::function<void(bool)> answer) {
                             asked << file;
                             answer(opens);
                         });
        // A label counts as visible only while its window is shown, so the sheet must be on screen
        // before the message is looked at.
        about.show();
        about.findChild<QPushButton*>("aboutLicenses")->click();
        EXPECT_EQ(asked, QStringList{"/opt/corvane/ThirdPartyLicenses.txt"});
        auto* unopened = about.findChild<QLabel*>("aboutLicensesUnopened");
        ASSERT_NE(unopened, nullptr);
        EXPECT_EQ(unopened->isVisible(), !opens) << opens;
        if (!opens) {
            EXPECT_EQ(unopened->text(),
                      "No program opened the licences. The file is at: /opt/corvane/ThirdPartyLicenses.txt");
        }
        EXPECT_TRUE(about.isVisible()) << "the sheet stays open";
    }
}

// The message about the licences is added below the buttons of a sheet that may already fill its
// window: it shows whole, the sheet growing within its window or scrolling to it with its bar in
// sight, in every language and at the window sizes of small laptops.
TEST(About, TheLicencesMessageShowsWholeInItsWindow) {
    // A long path, so that the message wraps and needs more height than a single line.
    const QString file = QStringLiteral("/opt/corvane/share/corvane/licences/ThirdPartyLicenses.txt");
    for (const QSize size : {QSize(1366, 768), QSize(1024, 700)}) {
        for (const AppLanguage language : AppLanguage::allCases) {
            SCOPED_TRACE(language.rawValue().toStdString() + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            Localizer::OverrideScope scope(language);
            QWidget window;
            window.resize(size);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            AboutSheet about(file, &window,
                             [](const QString&, std::function<void(bool)> answer) { answer(false); });
            about.show();
            // Until the sheet is on screen its layout need not be final, and the positions
            // measured below would not be those the user sees.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
            about.findChild<QPushButton*>("aboutLicenses")->click();
            auto* unopened = about.findChild<QLabel*>("aboutLicensesUnopened");
            ASSERT_NE(unopened, nullptr);
            ASSERT_TRUE(unopened->isVisible());
            EXPECT_TRUE(testing_support::shownWhole(unopened, &about))
                << "the message at " << unopened->mapTo(&about, QPoint(0, 0)).y() << "+" << unopened->height()
                << " in a sheet " << about.height() << " high";
            // Each cut text becomes a failure of its own, so one run names them all.
            for (const auto& cut : testing_support::cutTexts(&about)) ADD_FAILURE() << cut;
            // Where it does not all fit, the bar says there is more.
            auto* scroll = about.findChild<QScrollArea*>("sheetScroll");
            if (scroll->widget()->height() > scroll->viewport()->height()) {
                EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
            }
            // Both are windows of their own, so their frames are in screen coordinates and can be
            // compared directly.
            EXPECT_TRUE(window.frameGeometry().contains(about.frameGeometry()))
                << "the sheet " << about.y() << "+" << about.height() << " in its window";
        }
    }
}

TEST(PoweredByMark, NameOrLogoAndOneLabel) {
    PoweredBy words(nullptr, std::nullopt);
    EXPECT_EQ(words.accessibleName(), "powered by ostrel");
    EXPECT_EQ(words.findChild<QLabel*>("poweredByMark")->text(), "ostrel");
    QImage logo(44, 22, QImage::Format_ARGB32);
    logo.fill(Qt::white);
    PoweredBy image(nullptr, logo);
    // The name is the same for word and picture, since a picture has no text for a screen reader
    // to read.
    EXPECT_EQ(image.accessibleName(), "powered by ostrel");
    EXPECT_TRUE(image.findChild<QLabel*>("poweredByMark")->text().isEmpty());
    // The 44 by 22 picture is brought down to a height of 11, measured in points and not in
    // pixels, so that it holds on dense screens too.
    EXPECT_EQ(image.findChild<QLabel*>("poweredByMark")->pixmap().deviceIndependentSize().height(), 11);
    EXPECT_FALSE(Links::ostrel.has_value());
}

TEST(DropZone, ChoosesOnceAndSpeaksTheLanguage) {
    int chosen = 0;
    const AppLanguage before = Localizer::current();
    Localizer::setCurrent(AppLanguage::en);
    QCoreApplication::processEvents();
    DropZoneView zone([&] { ++chosen; });
    EXPECT_EQ(zone.titleLabel()->text(), "Drop the timeline's AAF here");
    EXPECT_EQ(zone.hintLabel()->text(), "Exported from Resolve with File › Export › Timeline › AAF");
    zone.chooseButton()->click();
    EXPECT_EQ(chosen, 1);
    Localizer::setCurrent(AppLanguage::pt);
    // The change of language reaches the view through the event loop, so the text is waited for,
    // up to two seconds, and not read at once.
    EXPECT_TRUE(spin_until([&] { return zone.titleLabel()->text() == "Solte o AAF da timeline aqui"; },
                           std::chrono::seconds(2)));
    Localizer::setCurrent(before);
    QCoreApplication::processEvents();
}

TEST(SheetSymbols, EverySymbolTheSheetsAskForIsShipped) {
    // The list is kept by hand: a symbol that a sheet newly asks for has to be added here to be
    // checked.
    for (const char* name : {"paperplane", "film.stack", "arrow.down.doc", "waveform", "waveform.badge.plus",
                             "exclamationmark.triangle.fill", "globe"})
        EXPECT_TRUE(hasSymbol(QString::fromLatin1(name))) << name;
}

// --- in a window ---

TEST(WindowSheets, EachOpensFromItsFlagAndItsButtonClearsIt) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    struct Case {
        // raise sets the flag that opens the sheet and raised reads it back. The share sheet has
        // no yes-or-no flag of its own: it is open while a saved diagnostics file is set.
        Sheet sheet;
        const char* name;
        const char* button;
        std::function<void()> raise;
        std::function<bool()> raised;
    } cases[] = {
        {Sheet::options, "optionsSheet", "optionsOK", [&] { w->ui().setShowOptions(true); },
         [&] { return w->ui().showOptions(); }},
        {Sheet::help, "helpSheet", "helpDone", [&] { w->ui().setShowHelp(true); },
         [&] { return w->ui().showHelp(); }},
        {Sheet::welcome, "welcomeSheet", "welcomeStart", [&] { w->ui().setShowWelcome(true); },
         [&] { return w->ui().showWelcome(); }},
        {Sheet::about, "aboutSheet", "aboutOK", [&] { w->ui().setShowAbout(true); },
         [&] { return w->ui().showAbout(); }},
        {Sheet::leftOut, "leftOutSheet", "leftOutOK", [&] { w->ui().setShowLeftOut(true); },
         [&] { return w->ui().showLeftOut(); }},
        {Sheet::share, "shareSheet", "shareLater",
         [&] { w->ui().setSavedDiagnostics(QUrl::fromLocalFile(q(shell.path("a diagnóstico.zip")))); },
         [&] { return w->ui().savedDiagnostics().has_value(); }},
    };
    for (const Case& c : cases) {
        c.raise();
        // The sheet is there as soon as the flag is set, with no turn of the event loop between.
        QDialog* dialog = w->sheet(c.sheet);
        ASSERT_NE(dialog, nullptr) << c.name;
        EXPECT_EQ(dialog->objectName(), c.name);
        // Modal to its own window, so that other documents stay usable while a sheet is open.
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal) << c.name;
        dialog->findChild<QPushButton*>(c.button)->click();
        // The button has to clear the flag as well as close the dialog. A flag left set would say
        // the sheet is still open. The dialog pointer is not used past this point, as the window
        // no longer gives it out.
        EXPECT_FALSE(c.raised()) << c.name;
        EXPECT_EQ(w->sheet(c.sheet), nullptr) << c.name;
    }
}

TEST(WindowSheets, AtTheirOwnWidthsWithEveryTextWholeInEachLanguage) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    struct Case {
        Sheet sheet;
        int width;
        // One function both opens and closes the sheet, so the loop can take it down again without
        // pressing a button.
        std::function<void(bool)> show;
    } cases[] = {
        {Sheet::options, 420, [&](bool on) { w->ui().setShowOptions(on); }},
        {Sheet::help, 520, [&](bool on) { w->ui().setShowHelp(on); }},
        {Sheet::welcome, 520, [&](bool on) { w->ui().setShowWelcome(on); }},
        {Sheet::about, 400, [&](bool on) { w->ui().setShowAbout(on); }},
        {Sheet::leftOut, 460, [&](bool on) { w->ui().setShowLeftOut(on); }},
        {Sheet::share, 440,
         [&](bool on) {
             w->ui().setSavedDiagnostics(
                 on ? std::optional(QUrl::fromLocalFile(q(shell.path("a diagnóstico.zip")))) : std::nullopt);
         }},
    };
    for (const AppLanguage language : AppLanguage::allCases) {
        Localizer::OverrideScope scope(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + std::to_string(int(c.sheet)));
            c.show(true);
            QDialog* dialog = w->sheet(c.sheet);
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            if (c.sheet == Sheet::help) {
                // Wider on a window too short for its steps (as the test platform's may be).
                EXPECT_GE(dialog->width(), c.width);
                EXPECT_LE(dialog->width(), w->width());
            } else {
                EXPECT_EQ(dialog->width(), c.width);
            }
            for (const auto& cut : testing_support::cutTexts(dialog)) ADD_FAILURE() << cut;
            // The help scrolls only on a screen shorter than it (as the test platform's is).
            if (dialog->screen()->availableGeometry().height() >= 900) {
                // A scroll bar with a maximum of 0 has nowhere to go: all of the content is in
                // view.
                for (auto* scroll : dialog->findChildren<QScrollArea*>())
                    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the steps scroll";
            }
            // Closed before the next case, so that each sheet is opened afresh under the language
            // being tested.
            c.show(false);
        }
    }
}

// A window shorter than a sheet's content: every sheet still lies inside it, and what does not fit
// scrolls inside the sheet; the help keeps its button in view. A window made shorter under an open
// sheet takes the sheet with it.
TEST(WindowSheets, NeverReachPastAShortWindow) {
    Shell shell;
    MainWindow* w = shell.manager->openWindow(q(shell.path("a.aaf")));
    // Away from the screen's corner, where a sheet placed in window coordinates by mistake would
    // still seem to lie inside.
    w->move(30, 40);
    // At least 40 above the smallest height the window takes, because the end of the test makes it
    // 40 shorter and that must have an effect.
    w->resize(w->width(), std::max(w->minimumHeight() + 40, 420));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const std::pair<Sheet, std::function<void(bool)>> cases[] = {
        {Sheet::options, [&](bool on) { w->ui().setShowOptions(on); }},
        {Sheet::help, [&](bool on) { w->ui().setShowHelp(on); }},
        {Sheet::welcome, [&](bool on) { w->ui().setShowWelcome(on); }},
        {Sheet::about, [&](bool on) { w->ui().setShowAbout(on); }},
        {Sheet::leftOut, [&](bool on) { w->ui().setShowLeftOut(on); }},
        {Sheet::share,
         [&](bool on) {
             w->ui().setSavedDiagnostics(
                 on ? std::optional(QUrl::fromLocalFile(q(shell.path("a diagnóstico.zip")))) : std::nullopt);
         }},
    };
    // Frames are compared, so the title bars and borders count too where the platform draws them.
    const auto inside = [w](QDialog* dialog) { return w->frameGeometry().contains(dialog->frameGeometry()); };
    for (const AppLanguage language : AppLanguage::allCases) {
        Localizer::OverrideScope scope(language);
        for (const auto& [sheet, show] : cases) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + std::to_string(int(sheet)));
            show(true);
            QDialog* dialog = w->sheet(sheet);
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            EXPECT_TRUE(inside(dialog)) << "the sheet " << dialog->y() << "+" << dialog->height()
                                        << ", the window " << w->y() << "+" << w->height();
            for (const auto& cut : testing_support::cutTexts(dialog)) ADD_FAILURE() << cut;
            show(false);
        }
    }
    // The nine steps do not fit: they scroll, and "Got it" stays whole under them.
    w->ui().setShowHelp(true);
    QDialog* help = w->sheet(Sheet::help);
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    int scrolls = 0;
    // The maxima are added up, as it does not matter which area scrolls, as long as one of them
    // can.
    for (auto* scroll : help->findChildren<QScrollArea*>()) scrolls += scroll->verticalScrollBar()->maximum();
    EXPECT_GT(scrolls, 0);
    auto* done = help->findChild<QPushButton*>("helpDone");
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(testing_support::shownWhole(done, help));
    w->resize(w->width(), w->height() - 40);
    // Gives the open sheet its turn to follow the window's new size before it is measured.
    QCoreApplication::processEvents();
    EXPECT_TRUE(inside(help)) << "the sheet " << help->y() << "+" << help->height() << ", the window "
                              << w->y() << "+" << w->height();
    EXPECT_TRUE(testing_support::shownWhole(done, help));
    w->ui().setShowHelp(false);
}

TEST(Welcome, ItsPickerKeepsTheSheetWholeInEveryLanguage) {
    const AppLanguage before = Localizer::current();
    WelcomeSheet sheet(nullptr);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Portuguese, Spanish, then English, so that each choice after the first is a real change from
    // the one before.
    for (const int index : {0, 2, 1}) {
        emit sheet.languagePicker()->activated(index);
        ASSERT_TRUE(spin_until([&] { return sheet.languagePicker()->currentIndex() == index; },
                               std::chrono::seconds(2)));
        QCoreApplication::processEvents();
        // The width stays put while the texts change. Longer ones have to wrap and make the sheet
        // taller.
        EXPECT_EQ(sheet.width(), 520) << index;
        for (const auto& cut : testing_support::cutTexts(&sheet)) ADD_FAILURE() << index << ": " << cut;
    }
    Localizer::setCurrent(before);
    QCoreApplication::processEvents();
}

TEST(QtTexts, TheToolkitsDialogsSpeakTheInterfaceLanguage) {
    const QString folder = qtTranslationsFolder();
    // The translations come in a package of their own, so a machine without it skips the test and
    // does not fail it.
    if (!QFileInfo::exists(folder + "/qtbase_pt_BR.qm"))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    // Asks for a text of the toolkit itself, by the context its dialogs use. The application's own
    // translations play no part in it.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    ASSERT_TRUE(useQtTranslations(AppLanguage::pt, folder));
    EXPECT_EQ(cancel(), "Cancelar");
    ASSERT_TRUE(useQtTranslations(AppLanguage::es, folder));
    EXPECT_EQ(cancel(), "Cancelar");
    ASSERT_TRUE(useQtTranslations(AppLanguage::en, folder));
    // Going back to English has to take out the Spanish texts, or they would go on answering.
    EXPECT_EQ(cancel(), "Cancel");
    // A folder without translations is reported as a failure, and the toolkit then shows its
    // built-in English.
    EXPECT_FALSE(useQtTranslations(AppLanguage::pt, "/nonexistent"));
    EXPECT_EQ(cancel(), "Cancel");
}

}  // namespace
}  // namespace corvane
