// The document and its lanes with the real engine on a day of two cameras of one model: both
// cards hold an A001C001.mov. Each file has its own lane, and a nudge moves only the one named.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <set>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/SyncDocument.hpp"
#include "document_fixture.hpp"  // readable phases in failures
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

using brindlekit::DocState;
using brindlekit::SyncDocument;

// Both files have the same base name, so the folder in front is what keeps the two names apart in
// lanes, results and nudges.
const QString CAM_A = QStringLiteral("CamA/A001C001.mov");
const QString CAM_B = QStringLiteral("CamB/A001C001.mov");
// A nudge is counted in frames while positions are in seconds; at 25 frames a second one frame is
// 0.04.
constexpr double FRAME = 1.0 / 25;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The lanes that hold a block of `file`, by id.
std::set<QString> lanesOf(const std::vector<brindlekit::Lane>& lanes, const QString& file) {
    // A set counts a lane once however many blocks of the file it holds, so a size of 1 means one
    // lane, not one block.
    std::set<QString> ids;
    for (const auto& lane : lanes)
        for (const auto& block : lane.blocks)
            if (block.file == file) ids.insert(lane.id);
    return ids;
}

// Where the engine's inspection of `aaf` puts each file's time zero, from its first piece.
std::map<QString, double> zeros(const std::string& aaf) {
    const auto run = testing_support::run_program(ONDREL_PATH, {"inspect", aaf, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<QString, double> zero;
    const QJsonObject inspection = QJsonDocument::fromJson(q(run.out_lines().at(0)).toUtf8()).object();
    for (const auto& f : inspection[QStringLiteral("files")].toArray()) {
        const auto first = f[QStringLiteral("pieces")].toArray().at(0);
        // Taking the source offset from the start gives the place of the file's first frame even
        // when the piece begins inside the file: a piece at 12 seconds that starts 2 seconds in
        // puts zero at 10.
        zero[f[QStringLiteral("name")].toString()] =
            first[QStringLiteral("start")].toDouble() - first[QStringLiteral("source")].toDouble();
    }
    return zero;
}

TEST(SameNamesOnEngine, EachCamerasFileHasItsLaneAndItsOwnNudge) {
    testing_support::core_application();
    testing_support::TempFolder folder;
    const auto made = testing_support::run_program(
        MAKE_SHOOT_PATH, {folder / "shoot", "--seconds", "45", "--drift", "0", "--same-names"});
    ASSERT_EQ(made.status, 0) << made.err;
    SyncDocument doc(std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)),
                     q(folder / "work"));
    // Turns a command that reports through a callback into a plain yes or no: it keeps spinning
    // until the callback has run, and gives false if that takes more than 50 seconds.
    auto finish = [](auto command) {
        bool done = false;
        command([&done] { done = true; });
        return testing_support::spin_until([&] { return done; }, std::chrono::seconds(50));
    };

    ASSERT_TRUE(finish([&](auto done) { doc.open(q(folder / "shoot/shoot.aaf"), done); }));
    ASSERT_TRUE(doc.inspection());
    // Equal paths would fall together in the set, so a size of 2 shows that the names lead to two
    // different files.
    std::set<QString> paths;
    for (const auto& f : doc.inspection()->files)
        if (f.name == CAM_A || f.name == CAM_B) paths.insert(f.path);
    EXPECT_EQ(paths.size(), 2u) << "two files, each with its own path";
    const auto before = brindlekit::lanes(*doc.inspection(), std::nullopt, false);
    // The sizes are checked before the sets are compared, because an empty set would also differ
    // from the other one and hide a file that has no lane.
    ASSERT_EQ(lanesOf(before, CAM_A).size(), 1u);
    ASSERT_EQ(lanesOf(before, CAM_B).size(), 1u);
    EXPECT_NE(lanesOf(before, CAM_A), lanesOf(before, CAM_B));

    ASSERT_TRUE(finish([&](auto done) { doc.sync(done); }));
    ASSERT_TRUE(doc.state().is<DocState::synced>()) << doc.log().toStdString();
    ASSERT_TRUE(doc.result());
    std::set<QString> results;
    for (const auto& c : doc.result()->clips) results.insert(c.name);
    EXPECT_TRUE(results.count(CAM_A) && results.count(CAM_B));
    // The lanes are built again from the result, since a sync moves the blocks and could have
    // brought the two files together.
    const auto after = brindlekit::lanes(*doc.inspection(), doc.result(), true);
    ASSERT_EQ(lanesOf(after, CAM_A).size(), 1u);
    ASSERT_EQ(lanesOf(after, CAM_B).size(), 1u);
    EXPECT_NE(lanesOf(after, CAM_A), lanesOf(after, CAM_B));

    doc.nudge(CAM_B, 2);
    const std::string exported = folder / "nudged";
    // The outer optional tells whether the callback has come, the inner one whether the export
    // failed. A filled outer value with nothing inside is therefore success.
    std::optional<std::optional<brindlekit::ExportFailure>> outcome;
    doc.exportTo(q(exported), [&](const auto& f) { outcome = f; });
    ASSERT_TRUE(testing_support::spin_until([&] { return outcome.has_value(); }, std::chrono::seconds(50)));
    ASSERT_EQ(*outcome, std::nullopt);
    // The engine reads back both timelines, the synced one and the nudged export, so the shift is
    // measured in the written files and not in the document's own state.
    const auto synced = zeros(doc.syncedOutput().toStdString());
    const auto nudged = zeros(exported + ".aaf");
    ASSERT_TRUE(synced.count(CAM_A) && synced.count(CAM_B));
    // Every file of the synced timeline is compared, so a nudge that also moved the other camera
    // or the sound would show. The named file must move by 2 frames, 0.08 seconds, and the rest by
    // nothing.
    for (const auto& [name, at] : synced)
        EXPECT_NEAR(nudged.at(name) - at, name == CAM_B ? 2 * FRAME : 0.0, 1e-9) << name.toStdString();
    doc.close();
}

}  // namespace
