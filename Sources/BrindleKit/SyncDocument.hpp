#pragma once
// One window's whole state: the open AAF, what the engine said about it, the phase of the work,
// the options of the next sync, the last result, the check reports, the user's frame nudges and
// the transcripts of the engine runs. Every engine command of the window is started here, and
// the views read nothing else.
//
// Everything happens on the GUI thread but the copies of exports and diagnostics, which run on
// the work pool. The commands return at once and carry on as the engine reports; each property
// announces its change with its own signal, and `changed()` follows every one of them, always
// after the new value is stored. A command's `done` callback, when given,
// runs once when the command has finished with the document (also when a newer command took over).
//
// One engine run at a time: a command that starts while another runs cancels the older one and
// waits for its process to end before it starts its own; whatever the older one still reports is
// ignored, so it never touches the newer command's state, transcripts or files.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "BrindleKit/ActivityLog.hpp"
#include "BrindleKit/Background.hpp"
#include "BrindleKit/DocState.hpp"
#include "BrindleKit/EngineClient.hpp"
#include "BrindleKit/Messages.hpp"
#include "BrindleKit/Report.hpp"
#include "BrindleKit/SyncOptions.hpp"

namespace brindlekit {

class FolderHold;

// Clip name → manual shift in whole frames (later when positive); never a 0 entry.
using Nudges = std::map<QString, int>;

// Why an export or a diagnostics folder was refused. No text: the caller picks the message.
enum class ExportError {
    nothingToExport,      // no synced output (export); no open AAF or no result (diagnostics)
    wouldOverwriteSource  // the export's destination is the open AAF itself
};

// How an export or a diagnostics folder failed: the document's refusal, or the file or folder
// the system refused and the system's own words for why, for the user to act on.
struct ExportFailure {
    std::optional<ExportError> error;
    QString path;         // empty for a refusal
    QString reason;       // empty for a refusal
    int systemError = 0;  // the system's error number for the failure (ENOSPC), 0 when not known

    // Why, for the user: the reasons a user meets and acts on (a full disk) in the interface
    // language, any other in the system's own words.
    QString reasonText() const;

    bool operator==(const ExportFailure&) const = default;
};

// The one reading of an "N/D" frame-rate text: the first number over the second when the text
// splits at "/" (empty pieces dropped, pieces that are not plain numbers dropped) into exactly
// two numbers, the second not zero; none otherwise.
std::optional<double> fpsRatio(const QString& text);

// The frame rate to nudge by: `fpsRatio` when it is finite and above zero; 24 otherwise.
double parseFps(const QString& text);

// `result` as the user sees it after the nudges: each nudged clip's `movedFrames` grows by its
// shift (an absent value counting as 0) and each of its pieces starts shift × (1 / fps) seconds
// later. Clips without a nudge, the reference and the shows stay as they are.
SyncResult adjusted(const SyncResult& result, const Nudges& nudges, double fps);

// The engine's shift items for `nudges`: one "--frames=NAME=N" per clip, ordered by name (code
// points after canonical composition), the name travelling inside its option word.
QStringList shiftItems(const Nudges& nudges);

// The references for checking a result's output: with two shows or more, the first base name of
// each show (shows without one give none); with fewer, or when no show gives a name, the result's
// reference alone — the engine needs at least one.
std::vector<QString> checkReferences(const SyncResult& result);

class SyncDocument : public QObject {
    Q_OBJECT

  public:
    using Done = std::function<void()>;
    // Receives none on success. Called on the GUI thread, and only while the document lives; the
    // file work holds a copy of it until that work has ended (also after the document has gone),
    // so what the caller keeps in it (a clean-up) is let go only when no file work needs it.
    using ExportDone = std::function<void(const std::optional<ExportFailure>&)>;

    // `tempDir` is the document's own working folder (see WorkFolder.hpp; kept as an absolute
    // path): nothing is created and nothing is started here; the first sync creates it.
    SyncDocument(std::unique_ptr<EngineClient> client, QString tempDir, QObject* parent = nullptr);
    // Stops a running engine; the working folder stays (close() removes it).
    ~SyncDocument() override;

    // --- what the views read ---
    const DocState& state() const { return state_; }
    // The AAF opened last, as an absolute file path.
    const std::optional<QString>& aafURL() const { return aafURL_; }
    const std::optional<Inspection>& inspection() const { return inspection_; }
    // Waveform peaks and band levels per media file name; kept across syncs of one file.
    const std::map<QString, std::vector<float>>& peaks() const { return peaks_; }
    const std::map<QString, Bands>& bands() const { return bands_; }
    // The left-out files and writer warnings of the last sync, in the order first reported.
    const std::vector<Notice>& notices() const { return notices_; }
    // The measurements of the running sync, for the engine scope.
    const EngineActivity& activity() const { return activity_; }
    // Record name → the event lines of the last run made under it: "inspect-events",
    // "sync-events", "check-synced", "check-original".
    const std::map<QString, QStringList>& transcripts() const { return transcripts_; }
    const std::optional<SyncResult>& result() const { return result_; }
    // The check of the output in use, and of the open AAF itself.
    const std::optional<CheckResult>& check() const { return check_; }
    const std::optional<CheckResult>& checkOriginal() const { return checkOriginal_; }
    // The options changed after the current result was made.
    bool isStale() const { return isStale_; }
    const Nudges& nudges() const { return nudges_; }
    const SyncOptions& options() const { return options_; }
    EngineClient& client() const { return *client_; }
    const QString& tempDir() const { return tempDir_; }
    // Seconds the last successful sync took.
    double elapsed() const { return elapsed_; }
    // The user asked the running sync or check to stop.
    bool cancelling() const { return cancelling_; }
    // The nudges the current "adjusted.aaf" was made from; none when it belongs to no result.
    const std::optional<Nudges>& adjustedFor() const { return adjustedFor_; }
    // There are nudges that no finished export of the current result holds: work that closing
    // the window, or a new sync, would lose.
    bool hasUnexportedNudges() const;

    // The longest an engine run may stay silent before `engineQuiet` says so. The engine tells
    // of every file it has read and of every measurement as it aligns; its longest silence in a
    // real run is the reading of one file, which it decodes whole before it reports it. Sound
    // files of a shoot stay under 4 GB (recorders and cameras split theirs there), and even a
    // slow share or a USB 2 disk gives the engine some 15 MB/s, so one file is read in well
    // under five minutes: past that, the engine is stuck, not slow.
    static constexpr std::chrono::milliseconds ENGINE_QUIET_AFTER{std::chrono::minutes(5)};
    // The running engine has written nothing (no event, no log line) for `engineQuietAfter()`;
    // false again at its next word or its end.
    bool engineQuiet() const { return engineQuiet_; }
    std::chrono::milliseconds engineQuietAfter() const { return quietAfter_; }
    // For tests, which cannot wait minutes; takes effect at the next engine start.
    void setEngineQuietAfter(std::chrono::milliseconds after) { quietAfter_ = after; }

    // The open AAF's frame rate (24 without an inspection).
    double fps() const;
    // `result` with the nudges folded in; what the timeline and the engine scope draw.
    std::optional<SyncResult> adjustedResult() const;
    QString syncedOutput() const;
    QString adjustedOutput() const;
    // The engine log of the latest engine run, whatever command it was.
    QString log() const;

    // --- what the window changes ---
    // Stores the options; once a result exists, a value that differs marks it stale (a change
    // back does not clear that: only a successful sync or a new opening do).
    void setOptions(const SyncOptions& options);
    // Called after each successful sync, right after the state becomes `synced` (as is the
    // `syncFinished` signal); never for a failed or cancelled sync or for a check.
    void setOnSyncFinished(std::function<void()> action) { onSyncFinished_ = std::move(action); }

    // --- commands ---
    // Forgets the previous file (stopping its engine run) and inspects `path`: `empty`, then
    // `opened` after a good inspection, or `failed`.
    void open(const QString& path, Done done = {});
    // Syncs the open AAF with the current options: `syncing`, `aligning`, then `synced` or
    // `failed`. A sync that ends without a new result (cancelled, an engine error, an engine
    // that stops or is killed without finishing) gives back the result it would have replaced,
    // with its output, nudges, checks, notices and staleness: a cancel as `synced` with that
    // result's duration (`opened` when there was none), a failure as `failed` saying what
    // happened.
    void sync(Done done = {});
    // Asks the running sync or check to stop; the state changes when its engine run has ended.
    void cancel();
    // Stops the engine and removes the working folder; for the window's last moments.
    void close();
    // Adds `frames` to the clip's manual shift (no result: nothing); empties `check`.
    void nudge(const QString& file, int frames);
    // Checks the output in use, then the open AAF itself: `checking`, then back to `synced`.
    void runCheck(Done done = {});
    // Writes the output in use (the nudged copy when clips were nudged) to `destination`, given
    // the ".aaf" suffix when it lacks one. Refuses a destination that is the open AAF through any
    // path or link; writes a temporary file beside the destination and renames it over, so a
    // failed export leaves what was there. The copy runs on the work pool and `done` comes once
    // the file is complete on the disk (or the copy failed); exports of one document are written
    // in the order asked. The copy is of the output as it was when asked for: a later sync,
    // nudge or close() changes nothing in it, and it runs to its end even when the document goes.
    void exportTo(const QString& destination, ExportDone done);
    // Fills `folder` (made with its parents) with what a sync needs to be studied again: the open
    // AAF as "original.aaf", the output in use as "synced.aaf", one "<record>.jsonl" per
    // transcript, "engine.log" and "report.json" (whose "app" is `app`). Never a media file.
    // Files are copied and written on the work pool, in turn with the exports; `done` comes when
    // all are written or the first failed.
    void writeDiagnostics(const QString& folder, const QString& app, ExportDone done);

  signals:
    void stateChanged();
    void aafURLChanged();
    void inspectionChanged();
    // The peaks (bands) of `file` arrived; an empty name: every file's were dropped. Naming the
    // file lets a view copy one file's curves rather than all of them at every event of a sync.
    void peaksChanged(const QString& file);
    void bandsChanged(const QString& file);
    void noticesChanged();
    void resultChanged();
    void checkChanged();
    void checkOriginalChanged();
    void isStaleChanged();
    void nudgesChanged();
    void optionsChanged();
    void engineQuietChanged();
    // After every one of the above.
    void changed();
    // A sync ended well.
    void syncFinished();

  private:
    using EventHandler = std::function<void(const EngineEvent&)>;
    // true when the engine reported `done` with what the command exists for.
    using RunEnd = std::function<void(bool)>;
    using OutputEnd = std::function<void(const std::optional<QString>& output, const Nudges& madeFrom)>;

    struct PendingRun {
        QStringList args;
        std::optional<QString> record;
        EventHandler onEvent;
        RunEnd onEnd;
        quint64 generation = 0;
        bool cancelled = false;
    };

    // Engine runs.
    void run(QStringList args, std::optional<QString> record, EventHandler onEvent, RunEnd onEnd);
    void startRun(PendingRun pending);
    void startPending();
    // A command begins: older runs are superseded (cancelled, their reports ignored).
    quint64 beginCommand();
    // A command ends: `done` runs, and when it was the current one, waiting exports go on.
    void endCommand(quint64 generation, const Done& done);
    bool isCurrent(quint64 generation) const { return generation == generation_; }
    void runWhenIdle(std::function<void()> task);
    void flushIdle();

    // Command steps.
    void syncAfterInspection(quint64 generation, Done done);
    void onSyncEvent(const EngineEvent& event);
    void addNotice(Notice notice, bool unique);
    // At the end of a sync: a notice for each clip whose sound was read and found no place.
    void addUnplacedNotices();
    void outputForUse(quint64 generation, OutputEnd end);
    bool outputNeedsEngine() const;
    void withOutputForUse(std::function<void(std::optional<QString>)> use);
    bool prepareWorkFolder();
    void checkSource(quint64 generation, const QString& aaf, const QString& reference, Done done);
    void returnFromCheck();
    QStringList inspectArguments(const QString& aaf) const;
    bool refersToSource(const QString& path) const;
    QJsonObject diagnosticReport(const QString& app) const;

    // File work of exports and diagnostics (copies, flushes): on the work pool, one job of this
    // document after the other in the order asked, each ending on the GUI thread. Jobs run to
    // their end also when the document has gone; only their ends are dropped then.
    using FileWork = std::function<std::optional<ExportFailure>()>;  // none: done; else what failed
    using FileEnd = std::function<void(const std::optional<ExportFailure>&)>;
    void queueFileJob(FileWork work, FileEnd end);

    // Setters that announce.
    void setState(DocState state);
    void setResult(std::optional<SyncResult> result);
    void setCheck(std::optional<CheckResult> check);
    void setCheckOriginal(std::optional<CheckResult> check);
    void setIsStale(bool stale);
    void setNudges(Nudges nudges);
    void setNotices(std::vector<Notice> notices);
    void announceNotices();  // after `notices_` changed in place
    void setEngineQuiet(bool quiet);

    // What the user had before a sync (the result, its output and the work on it), set aside
    // while the sync runs and given back however it ends without a new result.
    struct KeptResult;
    void keepPrevious();
    void dropPrevious();
    // The current sync ended cancelled or failed: the result set aside comes back; a cancel
    // shows it as synced, a failure keeps saying what failed.
    void endSyncWithoutResult();
    QString keptOutput() const;

    std::unique_ptr<EngineClient> client_;
    QString tempDir_;
    DocState state_;
    std::optional<QString> aafURL_;
    std::optional<Inspection> inspection_;
    std::map<QString, std::vector<float>> peaks_;
    std::map<QString, Bands> bands_;
    std::vector<Notice> notices_;
    EngineActivity activity_;
    std::map<QString, QStringList> transcripts_;
    std::optional<SyncResult> result_;
    std::optional<CheckResult> check_;
    std::optional<CheckResult> checkOriginal_;
    bool isStale_ = false;
    Nudges nudges_;
    SyncOptions options_;
    double elapsed_ = 0;
    bool cancelling_ = false;
    std::function<void()> onSyncFinished_;
    std::optional<Nudges> adjustedFor_;
    std::optional<Nudges> exportedNudges_;  // what the last finished export of the result held
    std::unique_ptr<KeptResult> kept_;      // set aside by the running sync; see keepPrevious()
    quint64 resultSerial_ = 0;              // counts every change of `result`
    bool engineQuiet_ = false;
    std::chrono::milliseconds quietAfter_ = ENGINE_QUIET_AFTER;
    QTimer quietTimer_;

    quint64 generation_ = 0;  // the current command; runs of older ones are superseded
    bool busy_ = false;       // the current command has not ended
    bool closed_ = false;
    QPointer<EngineRun> activeRun_;
    std::optional<PendingRun> pending_;              // waits for the active run's process to end
    std::deque<std::function<void()>> idleWaiters_;  // exports waiting for the engine
    std::unique_ptr<FolderHold> hold_;               // the working folder, held in use
    std::shared_ptr<JobLine> fileJobs_;
};

}  // namespace brindlekit
