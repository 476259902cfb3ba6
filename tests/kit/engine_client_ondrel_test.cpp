// The engine client with the real engine of this build on a made shoot: every line the engine
// prints decodes, and the records hold what the engine printed.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "BrindleKit/EngineClient.hpp"
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

using brindlekit::EngineClient;
using brindlekit::EngineEvent;
using brindlekit::EngineRun;
using brindlekit::Outcome;
using Json = nlohmann::json;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Copies of what one run gave, so that the checks can go on after `runEngine` has destroyed its
// client.
struct Finished {
    std::vector<EngineEvent> events;
    // Stays empty when the engine did not finish within the wait.
    std::optional<Outcome> outcome;
    QStringList lines;
    QString log;
    bool missingReport = false;

    // The pointer leads into `events`, so it is good only while this object lives and its vector
    // is unchanged. Null means that no such event came.
    template <class Case>
    const Case* first() const {
        for (const auto& e : events)
            if (const Case* c = e.get<Case>()) return c;
        return nullptr;
    }
    // The raw line of the first event of this kind, as the engine printed it.
    Json rawLine(const char* name) const {
        // Parsing throws on a line that is not JSON, which fails the test. A line without "event"
        // yields null there, equal to no name, and is passed over; if nothing matches, the result
        // is a null value.
        for (const QString& line : lines) {
            Json j = Json::parse(line.toStdString());
            if (j["event"] == name) return j;
        }
        return Json();
    }
};

// Connecting after `run()` loses nothing, because the signals are delivered by the event loop,
// which does not turn before `spin_until`. Lines and log are read only after the wait, when they
// are complete.
Finished runEngine(const QStringList& args) {
    EngineClient client(QStringLiteral(ONDREL_PATH));
    EngineRun* run = client.run(args);
    Finished f;
    QObject::connect(run, &EngineRun::event, run, [&](const EngineEvent& e) { f.events.push_back(e); });
    QObject::connect(run, &EngineRun::finished, run, [&](const Outcome& o) { f.outcome = o; });
    // The result of the wait is not looked at here: after 50 seconds without an end `outcome` is
    // still empty, and `expectEveryLineDecoded` fails on that first.
    testing_support::spin_until([&] { return f.outcome.has_value(); }, std::chrono::seconds(50));
    f.lines = run->lines();
    f.log = run->log();
    f.missingReport = run->missingReport();
    return f;
}

// The engine writes JSON only on standard output, and its standard error is text for a person,
// so an output line in the log is a line the decoder refused.
void expectEveryLineDecoded(const Finished& f) {
    // Must be fatal, as the next line reads the optional's value. Like every ASSERT in a helper,
    // it leaves only the helper.
    ASSERT_TRUE(f.outcome.has_value());
    EXPECT_EQ(*f.outcome, Outcome::normal()) << f.log.toStdString();
    for (const QString& line : f.log.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QLatin1Char('{'))) << "undecoded: " << line.left(200).toStdString();
    // One event for each recorded line. The cast is there because the vector's size is unsigned
    // and the string list's is signed.
    EXPECT_EQ(static_cast<qsizetype>(f.events.size()), f.lines.size());
    // Fatal because `back()` of an empty vector is undefined.
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.back().kind(), EngineEvent::Kind::done);
    EXPECT_FALSE(f.missingReport);
}

// A missing key and a printed null both count as no value, while 0.0 remains a value. `contains`
// has to come first, since `[]` with an absent key is undefined on a const object.
std::optional<double> optionalNumber(const Json& object, const char* key) {
    if (!object.contains(key) || object[key].is_null()) return std::nullopt;
    return object[key].get<double>();
}

// The size check is fatal so that `raw[i]` stays within the list. The numbers are compared
// exactly: both sides were read from the same printed text, so they must be the same double.
void expectPieces(const std::vector<brindlekit::Piece>& pieces, const Json& raw) {
    ASSERT_EQ(pieces.size(), raw.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].track.toStdString(), raw[i]["track"]);
        EXPECT_EQ(pieces[i].kind.toStdString(), raw[i]["kind"]);
        EXPECT_EQ(pieces[i].start, raw[i]["start"].get<double>());
        EXPECT_EQ(pieces[i].length, raw[i]["length"].get<double>());
        EXPECT_EQ(pieces[i].source, raw[i]["source"].get<double>());
    }
}

// One made shoot serves the whole suite. The tests only read it and write their results beside it
// under names of their own, so the order in which they run does not matter.
class RealEngine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing_support::core_application();
        folder_ = new testing_support::TempFolder();
        // Extras give an offline clip, a silent recording and a clip of another scene.
        const auto made = testing_support::run_program(
            MAKE_SHOOT_PATH, {folder_->path() / "shoot", "--seconds", "60", "--extras"});
        // The program's error output goes into the message, since without the shoot no test here
        // has anything to work on.
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static QString aaf() { return q(*folder_ / "shoot/shoot.aaf"); }
    static QString out(const char* name) { return q(*folder_ / name); }

    // Static because the suite's set-up and tear-down are static and run outside the life of a
    // single test object.
    static testing_support::TempFolder* folder_;
};

testing_support::TempFolder* RealEngine::folder_ = nullptr;

// The expected values are taken from the engine's own raw line instead of being written down here,
// so the test checks the decoding and not the contents of the shoot.
TEST_F(RealEngine, InspectDecodesTheTimeline) {
    const Finished f = runEngine({q("inspect"), aaf(), q("--json")});
    expectEveryLineDecoded(f);
    const auto* inspected = f.first<EngineEvent::inspected>();
    ASSERT_TRUE(inspected);
    const brindlekit::Inspection& i = inspected->inspection;
    const Json raw = f.rawLine("inspected");
    EXPECT_EQ(i.aaf, aaf());
    EXPECT_EQ(i.fps.toStdString(), raw["fps"]);
    EXPECT_EQ(i.reference.toStdString(), raw["reference"]);
    EXPECT_EQ(i.duration, raw["duration"].get<double>());
    ASSERT_EQ(i.files.size(), raw["files"].size());
    // Notes whether at least one file was offline. Without one, the comparisons of `online` would
    // only ever see true.
    bool offline = false;
    for (std::size_t n = 0; n < i.files.size(); ++n) {
        const Json& file = raw["files"][n];
        EXPECT_EQ(i.files[n].name.toStdString(), file["name"]);
        EXPECT_EQ(i.files[n].path.toStdString(), file["path"]);
        EXPECT_EQ(i.files[n].online, file["online"].get<bool>());
        expectPieces(i.files[n].pieces, file["pieces"]);
        offline = offline || !i.files[n].online;
    }
    EXPECT_TRUE(offline) << "the shoot's missing file shows as offline";
}

// The three runs form a chain: sync writes synced.aaf, then check and shift both read it. Neither
// later part can stand as a test of its own without a sync before it.
TEST_F(RealEngine, SyncCheckAndShiftDecodeWhatTheEnginePrinted) {
    // Sync.
    const Finished sync = runEngine({q("sync"), aaf(), q("-o"), out("synced.aaf"), q("--json")});
    expectEveryLineDecoded(sync);
    const auto* result = sync.first<EngineEvent::result>();
    ASSERT_TRUE(result);
    const brindlekit::SyncResult& r = result->sync;
    const Json raw = sync.rawLine("result");
    EXPECT_EQ(r.reference.toStdString(), raw["reference"]);
    ASSERT_EQ(r.clips.size(), raw["clips"].size());
    std::string moved;  // a clip the sync placed, to shift below
    for (std::size_t n = 0; n < r.clips.size(); ++n) {
        const brindlekit::ClipResult& c = r.clips[n];
        const Json& rc = raw["clips"][n];
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(c.name.toStdString(), rc["name"]);
        EXPECT_EQ(c.status.toStdString(), rc["status"]);
        // A printed null must arrive as no value and not as zero, which is why both sides are
        // optionals.
        EXPECT_EQ(c.movedFrames, optionalNumber(rc, "moved_frames"));
        EXPECT_EQ(c.confidence, optionalNumber(rc, "confidence"));
        EXPECT_EQ(c.driftPPM, optionalNumber(rc, "drift_ppm"));
        // For the layer and the anchor only presence is compared; a null counts as absent.
        EXPECT_EQ(c.layer.has_value(), rc.contains("layer") && !rc["layer"].is_null());
        EXPECT_EQ(c.anchor.has_value(), rc.contains("anchor") && !rc["anchor"].is_null());
        // Fatal because the pieces are optional and are dereferenced on the next line.
        ASSERT_TRUE(c.pieces);
        expectPieces(*c.pieces, rc["pieces"]);
        // The other clips are measured against the reference, so it must carry no confidence at
        // all, not a zero.
        if (c.status == QLatin1String("reference")) {
            EXPECT_FALSE(c.confidence);
        }
        // Only the first synced clip is kept, because `moved` is no longer empty after it.
        if (c.status == QLatin1String("synced") && moved.empty()) moved = c.name.toStdString();
    }
    // Without a name the shift below would be asked for "=2", which names no clip.
    ASSERT_FALSE(moved.empty());
    // `shows()` must give the printed groups, the same number in the same order.
    ASSERT_EQ(r.shows().size(), raw["groups"].size());
    for (std::size_t n = 0; n < r.shows().size(); ++n) {
        EXPECT_EQ(r.shows()[n].name.toStdString(), raw["groups"][n]["name"]);
        EXPECT_EQ(r.shows()[n].start, raw["groups"][n]["start"].get<double>());
    }
    EXPECT_TRUE(sync.first<EngineEvent::aligning>());
    EXPECT_TRUE(sync.first<EngineEvent::measure>());
    EXPECT_TRUE(sync.first<EngineEvent::peaks>());
    const auto* bands = sync.first<EngineEvent::bands>();
    ASSERT_TRUE(bands);
    // The rate is held twice, in the event and in its levels, and the two must agree.
    EXPECT_EQ(bands->levels.rate, bands->rate);
    EXPECT_FALSE(bands->levels.high.empty());
    EXPECT_TRUE(sync.first<EngineEvent::skipped>());
    // A command with `-o` names its output in `done`. The check further down writes no file, so
    // there the output must be absent.
    EXPECT_EQ(sync.first<EngineEvent::done>()->output, out("synced.aaf"));

    // Check the synced copy against the reference.
    const Finished check =
        runEngine({q("check"), out("synced.aaf"), q("--reference"), r.reference, q("--json")});
    expectEveryLineDecoded(check);
    const auto* checked = check.first<EngineEvent::checked>();
    ASSERT_TRUE(checked);
    const Json rawCheck = check.rawLine("checked");
    const Json& summary = rawCheck["summary"];
    // The summary is built by position, so the four values must stand in the order in which
    // `CheckSummary` declares its fields: median, p95, worst, frame.
    EXPECT_EQ(
        checked->check.summary,
        (brindlekit::CheckSummary{summary["median_ms"].get<double>(), summary["p95_ms"].get<double>(),
                                  summary["worst_ms"].get<double>(), summary["frame_ms"].get<double>()}));
    ASSERT_EQ(checked->check.clips.size(), rawCheck["clips"].size());
    for (std::size_t n = 0; n < checked->check.clips.size(); ++n) {
        const Json& rc = rawCheck["clips"][n];
        EXPECT_EQ(checked->check.clips[n].name.toStdString(), rc["name"]);
        EXPECT_EQ(checked->check.clips[n].windows, rc["windows"].get<std::int64_t>());
        // A clip's worst value may be null and is compared as an optional, unlike the summary's
        // numbers above, which must be present.
        EXPECT_EQ(checked->check.clips[n].worstMs, optionalNumber(rc, "worst_ms"));
    }
    EXPECT_FALSE(check.first<EngineEvent::done>()->output);

    // Shift one clip by two frames.
    const Finished shift = runEngine({q("shift"), out("synced.aaf"), q("-o"), out("shifted.aaf"),
                                      q("--frames"), q(moved + "=2"), q("--json")});
    expectEveryLineDecoded(shift);
    // Compares the whole event, output path included. The event alone does not prove that anything
    // was written, hence the look at the file afterwards.
    EXPECT_EQ(shift.events.back(), (EngineEvent{EngineEvent::done{out("shifted.aaf")}}));
    EXPECT_TRUE(QFileInfo::exists(out("shifted.aaf")));
}

}  // namespace
