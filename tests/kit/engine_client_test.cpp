// The engine client driven by the scripted stand-in engine (tests/support/standin_engine.cpp).
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrindleKit/EngineClient.hpp"
#include "BrindleKit/EnginePath.hpp"
#include "BrindleKit/WorkPool.hpp"
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

using brindlekit::EngineClient;
using brindlekit::EngineEvent;
using brindlekit::EngineRun;
using brindlekit::Outcome;
using testing_support::spin_until;
using testing_support::TempFolder;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

const std::string DONE = R"({"event": "done"})";
const std::string READING = R"({"event": "reading", "file": "a.wav", "index": 1, "total": 2})";

// Writes the stand-in's script and points the stand-in at it for the runs that follow.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::core_application(); }
    void TearDown() override { qunsetenv("CORVANE_STANDIN_SCRIPT"); }

    // Each call replaces the script before it, and every run started until the next call plays the
    // same one. The stream closes on return, so the script is complete before a test can start the
    // engine.
    void script(const std::vector<std::string>& steps) {
        const std::string path = folder_ / "script";
        std::ofstream out(path);
        for (const auto& step : steps) out << step << '\n';
        qputenv("CORVANE_STANDIN_SCRIPT", QByteArray::fromStdString(path));
    }

    std::string path(const std::string& name) const { return folder_ / name; }

    TempFolder folder_;
};

// Everything one run handed over, kept for checks after its end.
struct Seen {
    std::vector<EngineEvent> events;
    std::vector<qsizetype> linesAtEvent;  // lines() at the moment each event arrived
    std::optional<Outcome> outcome;
    int finishedCount = 0;

    // Has to be built before the event loop turns again, or the first events pass unseen. The
    // handlers keep `this`, so the object must stay where it was made: do not copy it or put it in
    // a container that moves its elements.
    explicit Seen(EngineRun* run) {
        // With `run` given as the context, Qt calls the handler on the thread that `run` belongs
        // to, and drops the connection when `run` is destroyed.
        QObject::connect(run, &EngineRun::event, run, [this, run](const EngineEvent& e) {
            // Decoded elsewhere, delivered on the run's own thread.
            EXPECT_EQ(QThread::currentThread(), run->thread());
            events.push_back(e);
            linesAtEvent.push_back(run->lines().size());
        });
        QObject::connect(run, &EngineRun::finished, run, [this](const Outcome& o) {
            // A second `finished` would merely overwrite the outcome, so the count is kept to make
            // it visible.
            outcome = o;
            ++finishedCount;
        });
    }
    bool ended() const { return outcome.has_value(); }
};

// The exit status is 0 and the outcome is a crash all the same: what makes an end normal here is a
// closing event, not the status.
TEST_F(StandIn, SilentExitIsACrashWithAnEmptyLog) {
    script({"exit 0"});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run({q("sync"), q("x.aaf")});
    Seen seen(run);
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    EXPECT_EQ(*seen.outcome, Outcome::crashed(QString()));
    EXPECT_TRUE(seen.events.empty());
    EXPECT_TRUE(client.lines().isEmpty());
}

TEST_F(StandIn, ExitWithoutClosingEventCarriesTheWholeLog) {
    script({"err Traceback: boom\\n", "out not an event", "out " + READING, "exit 3"});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run({});
    Seen seen(run);
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    ASSERT_EQ(seen.outcome->kind, Outcome::Kind::crashed);
    // Standard error and standard output are separate pipes, so their order in the log is not
    // fixed here, and each text is looked for by itself.
    EXPECT_TRUE(seen.outcome->log.contains(q("Traceback: boom\n")));
    EXPECT_TRUE(seen.outcome->log.contains(q("not an event\n")));
    EXPECT_EQ(seen.outcome->log, run->log());
    EXPECT_EQ(seen.events.size(), 1u);
}

// An `error` event closes a run just as `done` does. Exit status 1 after it is no crash; the
// failure is told by the event, and the log holds only what came on standard error.
TEST_F(StandIn, ErrorThenExitOneEndsNormally) {
    const std::string error = R"({"event": "error", "code": "not_aaf", "message": "not an AAF"})";
    script({"out " + READING, "out " + error, "err error: not an AAF\\n", "exit 1"});
    EngineClient client(STANDIN_ENGINE_PATH);
    Seen seen(client.run({}));
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    EXPECT_EQ(*seen.outcome, Outcome::normal());
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events.back(), (EngineEvent{EngineEvent::error{q("not_aaf"), q("not an AAF")}}));
    EXPECT_EQ(client.log(), q("error: not an AAF\n"));
}

// `done` does not stop the reading: the run goes on until the engine has ended and its output is
// used up. The second `done` still arrives as an event but must not finish the run again.
TEST_F(StandIn, EventsAfterDoneAreStillDeliveredAndRecorded) {
    const std::string output = R"({"event": "done", "output": "/o.aaf"})";
    script({"out " + DONE, "out " + READING, "out " + output});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run({});
    Seen seen(run);
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    EXPECT_EQ(*seen.outcome, Outcome::normal());
    ASSERT_EQ(seen.events.size(), 3u);
    EXPECT_EQ(seen.events[2], (EngineEvent{EngineEvent::done{q("/o.aaf")}}));
    EXPECT_EQ(run->lines(), (QStringList{q(DONE), q(READING), q(output)}));
    // A line is in `lines` before its event arrives.
    EXPECT_EQ(seen.linesAtEvent, (std::vector<qsizetype>{1, 2, 3}));
    EXPECT_EQ(seen.finishedCount, 1);
}

TEST_F(StandIn, UndecodableLinesGoToTheLogInArrivalOrder) {
    // The sleeps keep the writes apart, so each arrives in a read of its own and the two pipes are
    // logged in the order of writing. "Reading" with a capital is no event name, so that line goes
    // to the log although it is valid JSON.
    script({"err reading media\\n", "sleep 0.2", "out {\"event\": \"Reading\"}", "sleep 0.2", "out garbage",
            "sleep 0.2", "err caf\\xc3", "sleep 0.2", "err \\xa9 \\xf0\\x9f", "sleep 0.2",
            "err \\x8e\\xac\\n", "out " + DONE});
    EngineClient client(STANDIN_ENGINE_PATH);
    Seen seen(client.run({}));
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    EXPECT_EQ(*seen.outcome, Outcome::normal());
    ASSERT_EQ(seen.events.size(), 1u);
    // Characters whose bytes came in separate reads are whole: "é" split 1+1, "🎬" split 2+2.
    EXPECT_EQ(client.log(), QString::fromUtf8("reading media\n{\"event\": \"Reading\"}\ngarbage\ncafé 🎬\n"));
}

TEST_F(StandIn, BrokenBytesBecomeReplacementCharacters) {
    // An invalid byte mid-stream, and a character cut off by the end of the output.
    script({"err a\\xffb\\n", "sleep 0.2", "err \\xe2\\x82", "out " + DONE});
    EngineClient client(STANDIN_ENGINE_PATH);
    Seen seen(client.run({}));
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    const QString log = client.log();
    // The byte ff cannot occur in UTF-8. It becomes one replacement character, and the "b" after
    // it must survive.
    EXPECT_TRUE(log.startsWith(QString::fromUtf8("a\uFFFDb\n"))) << log.toStdString();
    // e2 82 begins a three-byte character whose last byte never comes. It can only be given up
    // when the output ends, so whatever the decoder still holds has to be flushed into the log at
    // that point.
    EXPECT_TRUE(log.endsWith(QChar(0xFFFD))) << log.toStdString();
}

TEST_F(StandIn, LinesAreSplitOwnWay) {
    // One huge line in many reads, a line ended by CR LF, empty lines, and a last line without
    // its line feed.
    std::ostringstream values;
    const int count = 200000;
    // The values run 0, 0.01 up to 0.99 and start again every hundred. The last index is 199999,
    // and 199999 % 100 is 99, hence the 0.99 expected below.
    for (int i = 0; i < count; ++i) values << (i ? ", " : "") << (i % 100) / 100.0;
    const std::string peaks =
        R"({"event": "peaks", "file": "big.mov", "rate": 10, "values": [)" + values.str() + "]}";
    // `raw` adds no line feed of its own, `out` does. After the peaks come a line ended by CR LF,
    // two empty lines, and `done` with nothing behind it: five lines, of which three are events.
    script({"out " + peaks, "raw " + READING + "\\r\\n\\n", "out ", "raw " + DONE});
    EngineClient client(STANDIN_ENGINE_PATH);
    Seen seen(client.run({}));
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    EXPECT_EQ(*seen.outcome, Outcome::normal());
    ASSERT_EQ(seen.events.size(), 3u);
    const auto* big = seen.events[0].get<EngineEvent::peaks>();
    ASSERT_TRUE(big);
    ASSERT_EQ(big->values.size(), static_cast<std::size_t>(count));
    EXPECT_FLOAT_EQ(big->values[count - 1], 0.99f);
    EXPECT_EQ(seen.events[1].kind(), EngineEvent::Kind::reading);
    EXPECT_EQ(seen.events[2].kind(), EngineEvent::Kind::done);
    // Empty lines are dropped without a trace; they do not count as undecodable.
    EXPECT_TRUE(client.log().isEmpty()) << client.log().toStdString();
    // The recorded line equals `READING` exactly, so the carriage return was cut off before
    // recording.
    EXPECT_EQ(client.lines().at(1), q(READING));
}

TEST_F(StandIn, EventsArriveWhileTheEngineRuns) {
    // The one-second pause separates the two events. A client that held events back until the exit
    // would deliver both together, and the check that the run has not ended would fail.
    script({"out " + READING, "sleep 1", "out " + DONE});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run({});
    Seen seen(run);
    ASSERT_TRUE(spin_until([&] { return !seen.events.empty(); }));
    EXPECT_FALSE(seen.ended());
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    EXPECT_EQ(seen.events.size(), 2u);
}

TEST_F(StandIn, ArgumentsReachTheEngineUnchanged) {
    const std::string argv = path("argv");
    script({"argv " + argv, "out " + DONE});
    // Spaces, a semicolon, `~`, `$HOME` and `*` would be split or replaced by a shell, and the
    // empty string would vanish. Each has to arrive as one argument, letter for letter.
    const QStringList args{q("sync"),
                           q("/shoots/My Show; rm -rf ~.aaf"),
                           q("-o"),
                           q("$HOME/out.aaf"),
                           q(""),
                           q("--reference=--json"),
                           q("Ópera *.wav"),
                           q("--json")};
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run(args);
    Seen seen(run);
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    std::ifstream in(argv);
    QStringList received;
    for (std::string line; std::getline(in, line);) received << q(line);
    EXPECT_EQ(received, args);
    EXPECT_EQ(run->arguments(), args);
}

TEST_F(StandIn, CancelTerminatesTheEngineAndEndsNormally) {
    script({"out " + READING, "sleep 30", "out " + DONE});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run({});
    Seen seen(run);
    // The first event shows that the engine is up and playing its script before it is cancelled.
    ASSERT_TRUE(spin_until([&] { return !seen.events.empty(); }));
    QElapsedTimer clock;
    clock.start();
    client.cancel();
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    // The limit lies below the two seconds after which a kill would follow, so TERM alone must
    // have ended the engine.
    EXPECT_LT(clock.elapsed(), 1500);
    // No closing event came, yet the end is normal because the run was cancelled.
    EXPECT_EQ(*seen.outcome, Outcome::normal());
    EXPECT_TRUE(run->cancelled());
    EXPECT_EQ(client.log(), q("TERM\n"));
    EXPECT_EQ(seen.events.size(), 1u);
}

TEST_F(StandIn, CancelKillsAnEngineThatIgnoresTermTwoSecondsLater) {
    const std::string pid = path("pid");
    // `ignore-term` stands before the event the test waits for, so TERM is already being ignored
    // when the cancel is sent.
    script({"ignore-term", "pid " + pid, "out " + READING, "sleep 30", "out " + DONE});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run({});
    Seen seen(run);
    ASSERT_TRUE(spin_until([&] { return !seen.events.empty(); }));
    QElapsedTimer clock;
    clock.start();
    run->cancel();
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    // The clock starts before the cancel, so it covers the whole two-second grace; 1995 leaves a
    // timer 5 ms to fire early. The upper limit is well under the script's 30-second sleep, so the
    // engine did not simply run to its end.
    EXPECT_GE(clock.elapsed(), 1995);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(*seen.outcome, Outcome::normal());
    EXPECT_EQ(client.log(), q("TERM ignored\n"));
    EXPECT_EQ(seen.events.size(), 1u);
}

TEST_F(StandIn, CancelRightAfterRunReachesTheNewProcess) {
    script({"sleep 30", "out " + DONE});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* run = client.run({});
    // No turn of the event loop lies between the start and the cancel, so the request has to take
    // effect even if the process is only just starting.
    run->cancel();
    Seen seen(run);
    // Ten seconds is less than the script's sleep of 30, so only a cancel that reached the engine
    // can end the run in time.
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*seen.outcome, Outcome::normal());
    EXPECT_TRUE(seen.events.empty());
}

TEST_F(StandIn, CancelWithNothingRunningDoesNothing) {
    EngineClient client(STANDIN_ENGINE_PATH);
    client.cancel();  // no run yet
    script({"out " + DONE});
    EngineRun* run = client.run({});
    Seen seen(run);
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    // A cancel after the end still sets the flag, but it must neither change the outcome nor
    // finish the run a second time.
    run->cancel();  // the process has exited
    EXPECT_TRUE(run->cancelled());
    // The condition is never true, so this just turns the event loop for 100 ms and gives a stray
    // second `finished` the chance to arrive.
    spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(seen.finishedCount, 1);
    EXPECT_EQ(*seen.outcome, Outcome::normal());
}

TEST_F(StandIn, MissingProgramIsALaunchFailure) {
    TempFolder empty;
    // The folder is new and has nothing in it, so the path names no program. Building the client
    // does not fail; the error comes as the outcome of the run.
    EngineClient client(q(empty / "ondrel"));
    EngineRun* run = client.run({q("inspect"), q("x.aaf"), q("--json")});
    Seen seen(run);  // connected after run() returned: the failure still arrives
    ASSERT_TRUE(spin_until([&] { return seen.ended(); }));
    EXPECT_EQ(seen.outcome->kind, Outcome::Kind::launchFailed);
    // Only that there is a text is checked, since its wording is not this test's to fix.
    EXPECT_FALSE(seen.outcome->error.isEmpty());
    EXPECT_TRUE(seen.events.empty());
    EXPECT_TRUE(client.log().isEmpty());
    EXPECT_TRUE(client.lines().isEmpty());
    EXPECT_EQ(seen.finishedCount, 1);
}

// The client's `log()` and `lines()` speak for its latest run, so they must be empty the moment
// the second `run()` returns, before that engine has said anything.
TEST_F(StandIn, ANewRunStartsWithAnEmptyLogLinesAndCancelFlag) {
    script({"err first\\n", "out " + READING, "sleep 30"});
    EngineClient client(STANDIN_ENGINE_PATH);
    EngineRun* first = client.run({});
    Seen firstSeen(first);
    ASSERT_TRUE(spin_until([&] { return !firstSeen.events.empty(); }));
    client.cancel();
    ASSERT_TRUE(spin_until([&] { return firstSeen.ended(); }));
    EXPECT_FALSE(client.log().isEmpty());
    EXPECT_FALSE(client.lines().isEmpty());

    // The second script gives no closing event. If the cancel flag of the first run carried over,
    // this end would pass as normal.
    script({"sleep 0.3", "exit 0"});
    EngineRun* second = client.run({});
    EXPECT_TRUE(client.log().isEmpty());
    EXPECT_TRUE(client.lines().isEmpty());
    EXPECT_FALSE(second->cancelled());
    Seen secondSeen(second);
    ASSERT_TRUE(spin_until([&] { return secondSeen.ended(); }));
    // Not cancelled, so an exit without `done` is a crash again.
    EXPECT_EQ(*secondSeen.outcome, Outcome::crashed(QString()));
}

TEST_F(StandIn, DoneWithoutTheCommandsReportIsVisible) {
    const std::string result = R"({"event": "result", "reference": "r", "clips": []})";
    // One row for each case: the command, what the engine prints, and whether a report is then
    // missing. Only `done` without the command's own report counts; a run that ended in `error`
    // owes none, and shift has none to give.
    struct Case {
        const char* name;
        QStringList args;
        std::vector<std::string> lines;
        bool missing;
    };
    const Case cases[] = {
        {"sync_without_result", {q("sync"), q("x.aaf")}, {DONE}, true},
        {"sync_with_result", {q("sync"), q("x.aaf")}, {result, DONE}, false},
        {"inspect_without_inspected", {q("inspect"), q("x.aaf")}, {DONE}, true},
        {"check_without_checked", {q("check"), q("x.aaf")}, {READING, DONE}, true},
        {"shift_has_no_report", {q("shift"), q("x.aaf")}, {DONE}, false},
        {"sync_that_failed",
         {q("sync"), q("x.aaf")},
         {R"({"event": "error", "code": "c", "message": "m"})"},
         false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> steps;
        for (const auto& line : c.lines) steps.push_back("out " + line);
        script(steps);
        EngineClient client(STANDIN_ENGINE_PATH);
        EngineRun* run = client.run(c.args);
        Seen seen(run);
        ASSERT_TRUE(spin_until([&] { return seen.ended(); })) << c.name;
        // The outcome is normal in every row, so a caller learns of a missing report only from
        // `missingReport()`.
        EXPECT_EQ(*seen.outcome, Outcome::normal()) << c.name;
        EXPECT_EQ(run->missingReport(), c.missing) << c.name;
    }
}

// A client dropped (its document closed) while its engine ignores TERM and still pours out lines:
// the engine is killed and its exit collected by the event loop, so no process is left, not even
// a zombie; the decoding thread lets go of what it had not decoded yet.
TEST_F(StandIn, ADroppedRunLeavesNothingBehind) {
    const std::string pid = path("pid");
    std::vector<std::string> steps{"ignore-term", "pid " + pid};
    // Far more lines than the test waits for, so that lines are likely to be undecoded or
    // undelivered when the client goes.
    for (int i = 0; i < 5000; ++i) steps.push_back("out " + READING);
    steps.push_back("sleep 30");
    script(steps);
    int delivered = 0;
    {
        EngineClient client(STANDIN_ENGINE_PATH);
        EngineRun* run = client.run({});
        // The counter is declared outside the block because it is read after the run has gone.
        QObject::connect(run, &EngineRun::event, [&delivered] { ++delivered; });
        // Steps are played in order, so once an event has arrived TERM is being ignored and the
        // pid file has been written.
        ASSERT_TRUE(spin_until([&] { return delivered > 0; }));
    }
    const int seen = delivered;
    const pid_t engine = std::stoi(testing_support::slurp(pid));
    // Signal 0 sends nothing and only asks whether the process exists. It still succeeds for a
    // zombie, so a failure means that the exit was collected as well; the waiting itself turns the
    // event loop that does this.
    EXPECT_TRUE(spin_until([&] { return ::kill(engine, 0) != 0; }, std::chrono::seconds(10)));
    // The order counts: first the decoding work ends, then the event loop turns once more so that
    // anything it queued would be delivered, and only then is the count compared.
    brindlekit::workPool()->waitForDone();
    spin_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(delivered, seen) << "an event reached no one's run";
}

TEST(EngineClientBundled, TheBuildTreeHoldsTheEngineWhereTheApplicationLooksForIt) {
    // No engine is started here. The path found for the build tree's bin folder must be absolute
    // and lead to an executable file, so the engine has to be built and in place before this test
    // runs.
    const QString engine = brindlekit::bundled(QStringLiteral(BUILD_TREE "/bin"));
    EXPECT_TRUE(QFileInfo(engine).isExecutable()) << engine.toStdString();
    EXPECT_TRUE(QFileInfo(engine).isAbsolute());
}

}  // namespace
