#pragma once
// The application's only door to the engine: starts the engine program once per command, turns
// each line of its standard output into an EngineEvent as it arrives, keeps the run's engine log
// and event lines, and stops the engine on request.
//
// The client and its runs live on the thread that owns the client (the GUI thread): the process
// is read through QProcess's signals, never waited for. The bytes read are handed, in the order
// they came, to one decoding thread per run, so that a long line (the number lists of `peaks` and
// `bands` run to megabytes for long media) never holds up the GUI thread; events come back to
// the run's thread in order. Whether a run ended well is decided by the events seen and by the
// cancel flag, never by the exit status.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <bitset>
#include <memory>
#include <optional>
#include <thread>

#include "BrindleKit/EventDecoder.hpp"

class QProcess;

namespace brindlekit {

// How a run ended.
struct Outcome {
    enum class Kind {
        normal,       // a `done` or `error` arrived, or the run was cancelled
        crashed,      // the output ended without either and without a cancel
        launchFailed  // the program could not be started; no event, empty log and lines
    };
    Kind kind = Kind::normal;
    QString log;    // crashed: the whole engine log at the end of the run
    QString error;  // launchFailed: why the program could not be started

    static Outcome normal() { return {}; }
    static Outcome crashed(QString log) { return {Kind::crashed, std::move(log), {}}; }
    static Outcome launchFailed(QString error) { return {Kind::launchFailed, {}, std::move(error)}; }

    bool operator==(const Outcome&) const = default;
};

// One start of the engine. Made by EngineClient::run(); emits `event` once per decoded output
// line, in order, and `finished` exactly once, always on a later turn of the event loop than the
// run() that made it, so the caller can connect after run() returns.
class EngineRun : public QObject {
    Q_OBJECT

  public:
    ~EngineRun() override;

    const QStringList& arguments() const { return arguments_; }

    // The engine log: standard-error text as it came (a character split between two reads is
    // decoded whole), with every output line that did not decode, each followed by a line feed,
    // interleaved in the order they arrived.
    QString log() const;
    // The output lines that decoded as events, without their line ends, in order. A line is
    // recorded before its event is emitted.
    const QStringList& lines() const { return lines_; }

    bool cancelled() const { return cancelled_; }
    bool isFinished() const { return outcome_.has_value(); }
    const std::optional<Outcome>& outcome() const { return outcome_; }

    // Whether an event of this kind has been emitted by this run.
    bool delivered(EngineEvent::Kind kind) const { return delivered_.test(static_cast<std::size_t>(kind)); }
    // A `done` arrived without the event the command exists for (`inspected` for inspect,
    // `result` for sync, `checked` for check): the run delivered nothing to show, and its caller
    // must treat it as a failure, not as success.
    bool missingReport() const;

    // Asks the engine to stop: SIGTERM now, SIGKILL 2 s later if this same process still runs.
    // The run then ends normally, whatever the engine managed to print. Safe at any time; sends
    // nothing when the process is not running.
    void cancel();

  signals:
    void event(const brindlekit::EngineEvent& event);
    // The engine wrote something (output or log), whether or not it is a whole line yet: a sign
    // of life, for whoever watches how long it has been quiet.
    void heard();
    void finished(const brindlekit::Outcome& outcome);

  private:
    friend class EngineClient;
    EngineRun(const QString& executable, const QStringList& arguments, QObject* parent);

    class Decoder;
    void readOutput();
    void readErrors();
    void processEnded();
    void take(EngineEvent event, QString line);
    void outputEnded();
    void finish(Outcome outcome);

    QStringList arguments_;
    QProcess* process_ = nullptr;
    std::shared_ptr<Decoder> decoder_;  // shared with its thread, which may outlive the run
    std::thread decoderThread_;
    QStringList lines_;
    bool cancelled_ = false;
    bool ended_ = false;   // the process has exited
    bool closed_ = false;  // a `done` or `error` was delivered
    std::bitset<12> delivered_;
    std::optional<Outcome> outcome_;
};

// Starts the engine program for each command; one client per document.
class EngineClient : public QObject {
    Q_OBJECT

  public:
    explicit EngineClient(QString executable, QObject* parent = nullptr);

    // A client for the engine installed beside the application (see EnginePath.hpp), found
    // from QCoreApplication::applicationDirPath(); whether it exists shows at the first run.
    static std::unique_ptr<EngineClient> bundled();

    const QString& executable() const { return executable_; }

    // Starts the engine with `args` as its argument list, unchanged (no shell; the application's
    // environment and working folder). The process is started before this returns, so a cancel()
    // right after reaches it. The run belongs to the client: a finished run is deleted (later) once
    // a newer run has started; one still running when a newer one starts keeps running, on its
    // own, until it ends.
    EngineRun* run(const QStringList& args);

    // Cancels the latest run; nothing when none runs.
    void cancel();
    // The latest run's log and lines; empty before the first run. A new run starts them empty.
    QString log() const;
    QStringList lines() const;
    EngineRun* latest() const { return latest_; }

  private:
    QString executable_;
    QPointer<EngineRun> latest_;
};

}  // namespace brindlekit
