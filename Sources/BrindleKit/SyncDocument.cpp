#include "BrindleKit/SyncDocument.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Review.hpp"
#include "BrindleKit/WorkFolder.hpp"

namespace brindlekit {

namespace {

const QString SYNCED_NAME = QStringLiteral("synced.aaf");
const QString ADJUSTED_NAME = QStringLiteral("adjusted.aaf");
// The output of the result a running sync would replace, kept until that sync has ended.
const QString KEPT_NAME = QStringLiteral("previous-synced.aaf");
const QString INSPECT_RECORD = QStringLiteral("inspect-events");
const QString SYNC_RECORD = QStringLiteral("sync-events");
const QString CHECK_SYNCED_RECORD = QStringLiteral("check-synced");
const QString CHECK_ORIGINAL_RECORD = QStringLiteral("check-original");
const QString JSON_FLAG = QStringLiteral("--json");

// Reads one piece of a frame-rate text as a plain decimal number; none for anything else.
std::optional<double> decimal(const QString& piece) {
    if (piece.trimmed() != piece) return std::nullopt;
    bool ok = false;
    const double value = piece.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// The engine's check command line: the names travel inside their option words.
QStringList checkArguments(const QString& aaf, const std::vector<QString>& references) {
    QStringList args{QStringLiteral("check"), aaf};
    for (const QString& reference : references) args << QStringLiteral("--reference=") + reference;
    args << JSON_FLAG;
    return args;
}

}  // namespace

std::optional<double> fpsRatio(const QString& text) {
    std::vector<double> numbers;
    for (const QString& piece : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (const std::optional<double> n = decimal(piece)) numbers.push_back(*n);
    }
    if (numbers.size() != 2 || numbers[1] == 0) return std::nullopt;
    return numbers[0] / numbers[1];
}

double parseFps(const QString& text) {
    constexpr double FALLBACK = 24.0;
    const std::optional<double> rate = fpsRatio(text);
    // A rate of zero, below zero or not finite would move nudged clips to nowhere.
    return rate && std::isfinite(*rate) && *rate > 0 ? *rate : FALLBACK;
}

SyncResult adjusted(const SyncResult& result, const Nudges& nudges, double fps) {
    if (nudges.empty()) return result;
    const double step = 1.0 / fps;
    SyncResult out = result;
    for (ClipResult& clip : out.clips) {
        const auto nudge = nudges.find(clip.name);
        if (nudge == nudges.end()) continue;
        const int n = nudge->second;
        clip.movedFrames = clip.movedFrames.value_or(0) + static_cast<double>(n);
        if (clip.pieces) {
            for (Piece& piece : *clip.pieces) piece.start += step * n;
        }
    }
    return out;
}

QStringList shiftItems(const Nudges& nudges) {
    std::vector<std::pair<QList<uint>, QString>> items;
    for (const auto& [name, frames] : nudges) {
        items.emplace_back(name.normalized(QString::NormalizationForm_C).toUcs4(),
                           QStringLiteral("--frames=") + name + QLatin1Char('=') + QString::number(frames));
    }
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (auto& item : items) out << std::move(item.second);
    return out;
}

std::vector<QString> checkReferences(const SyncResult& result) {
    const std::vector<ShowGroup> shows = result.shows();
    std::vector<QString> references;
    if (shows.size() >= 2) {
        for (const ShowGroup& show : shows) {
            if (!show.base.empty()) references.push_back(show.base.front());
        }
    }
    if (references.empty()) references.push_back(result.reference);
    return references;
}

struct SyncDocument::KeptResult {
    SyncResult result;
    std::optional<CheckResult> check;
    std::optional<CheckResult> checkOriginal;
    Nudges nudges;
    std::optional<Nudges> adjustedFor;
    std::optional<Nudges> exportedNudges;
    std::vector<Notice> notices;
    EngineActivity activity;
    std::optional<QStringList> transcript;  // the sync's event lines
    bool isStale = false;
    SyncOptions options;  // those in force when it was set aside: a change since makes it stale
};

SyncDocument::SyncDocument(std::unique_ptr<EngineClient> client, QString tempDir, QObject* parent)
    // Absolute, so that no path the engine is given can be read as one of its options.
    : QObject(parent),
      client_(std::move(client)),
      tempDir_(QFileInfo(tempDir).absoluteFilePath()),
      fileJobs_(JobLine::make()) {
    quietTimer_.setSingleShot(true);
    connect(&quietTimer_, &QTimer::timeout, this, [this] {
        if (activeRun_ && !activeRun_->isFinished()) setEngineQuiet(true);
    });
}

SyncDocument::~SyncDocument() {
    // Runs still going report to no one: their engines are stopped with the client.
    for (EngineRun* run : client_->findChildren<EngineRun*>()) run->disconnect(this);
    client_.reset();
}

// --- derived values ---

double SyncDocument::fps() const {
    return parseFps(inspection_ ? inspection_->fps : QStringLiteral("24/1"));
}

std::optional<SyncResult> SyncDocument::adjustedResult() const {
    if (!result_) return std::nullopt;
    return adjusted(*result_, nudges_, fps());
}

QString SyncDocument::syncedOutput() const {
    return tempDir_ + QLatin1Char('/') + SYNCED_NAME;
}

QString SyncDocument::adjustedOutput() const {
    return tempDir_ + QLatin1Char('/') + ADJUSTED_NAME;
}

QString SyncDocument::log() const {
    return client_->log();
}

QString SyncDocument::keptOutput() const {
    return tempDir_ + QLatin1Char('/') + KEPT_NAME;
}

bool SyncDocument::hasUnexportedNudges() const {
    return result_ && !nudges_.empty() && exportedNudges_ != nudges_;
}

// --- setters that announce ---

namespace {

// The document's one way to change a published property: nothing when the value is the same,
// else the new value, its own signal and `changed`, in that order. Whether it changed.
template <class T, class Signal>
bool assign(SyncDocument* doc, T& field, T value, Signal signal) {
    if (field == value) return false;
    field = std::move(value);
    emit(doc->*signal)();
    emit doc->changed();
    return true;
}

}  // namespace

void SyncDocument::setState(DocState state) {
    assign(this, state_, std::move(state), &SyncDocument::stateChanged);
}

void SyncDocument::setResult(std::optional<SyncResult> result) {
    result_ = std::move(result);
    ++resultSerial_;
    emit resultChanged();
    emit changed();
}

void SyncDocument::setCheck(std::optional<CheckResult> check) {
    assign(this, check_, std::move(check), &SyncDocument::checkChanged);
}

void SyncDocument::setCheckOriginal(std::optional<CheckResult> check) {
    assign(this, checkOriginal_, std::move(check), &SyncDocument::checkOriginalChanged);
}

void SyncDocument::setIsStale(bool stale) {
    assign(this, isStale_, stale, &SyncDocument::isStaleChanged);
}

void SyncDocument::setNudges(Nudges nudges) {
    assign(this, nudges_, std::move(nudges), &SyncDocument::nudgesChanged);
}

void SyncDocument::setNotices(std::vector<Notice> notices) {
    notices_ = std::move(notices);
    announceNotices();
}

void SyncDocument::announceNotices() {
    emit noticesChanged();
    emit changed();
}

void SyncDocument::setEngineQuiet(bool quiet) {
    assign(this, engineQuiet_, quiet, &SyncDocument::engineQuietChanged);
}

void SyncDocument::setOptions(const SyncOptions& options) {
    if (assign(this, options_, options, &SyncDocument::optionsChanged) && result_) setIsStale(true);
}

// --- engine runs ---

quint64 SyncDocument::beginCommand() {
    ++generation_;
    busy_ = true;
    if (activeRun_ && !activeRun_->isFinished()) activeRun_->cancel();
    if (pending_) {
        // It never started: its command ends here, touching nothing.
        PendingRun superseded = std::move(*pending_);
        pending_.reset();
        superseded.onEnd(false);
    }
    return generation_;
}

void SyncDocument::endCommand(quint64 generation, const Done& done) {
    if (isCurrent(generation)) busy_ = false;
    if (done) done();
    flushIdle();
}

void SyncDocument::runWhenIdle(std::function<void()> task) {
    idleWaiters_.push_back(std::move(task));
    flushIdle();
}

void SyncDocument::flushIdle() {
    while (!busy_ && !idleWaiters_.empty()) {
        std::function<void()> task = std::move(idleWaiters_.front());
        idleWaiters_.pop_front();
        task();
    }
}

void SyncDocument::run(QStringList args, std::optional<QString> record, EventHandler onEvent, RunEnd onEnd) {
    PendingRun next{std::move(args),  std::move(record), std::move(onEvent),
                    std::move(onEnd), generation_,       false};
    if (activeRun_ && !activeRun_->isFinished()) {
        // An older command's engine still runs: it has been asked to stop; start once it has.
        activeRun_->cancel();
        pending_ = std::move(next);
        return;
    }
    startRun(std::move(next));
}

void SyncDocument::startPending() {
    if (!pending_ || (activeRun_ && !activeRun_->isFinished())) return;
    PendingRun next = std::move(*pending_);
    pending_.reset();
    startRun(std::move(next));
}

void SyncDocument::startRun(PendingRun pending) {
    if (pending.cancelled) {
        // Cancelled before its engine could start: it ends as a cancelled run does.
        pending.onEnd(false);
        return;
    }
    EngineRun* run = client_->run(pending.args);
    activeRun_ = run;
    const quint64 generation = pending.generation;
    // Every word of the engine starts the wait for its silence again.
    setEngineQuiet(false);
    quietTimer_.start(quietAfter_);
    connect(run, &EngineRun::heard, this, [this, run] {
        if (activeRun_ != run) return;
        setEngineQuiet(false);
        quietTimer_.start(quietAfter_);
    });
    // The first `done` or `error`; the document stops listening there.
    auto closing = std::make_shared<std::optional<EngineEvent>>();
    connect(run, &EngineRun::event, this,
            [this, run, generation, closing, onEvent = std::move(pending.onEvent)](const EngineEvent& event) {
                if (*closing) return;
                if (event.closes()) {
                    *closing = event;
                    const auto* error = event.get<EngineEvent::error>();
                    // Every command names the AAF it reads right after the command's own name.
                    if (error && isCurrent(generation))
                        setState(DocState::failed{
                            Messages::textForError(error->code, error->message, run->arguments().value(1))});
                    return;
                }
                if (isCurrent(generation) && onEvent) onEvent(event);
            });
    connect(run, &EngineRun::finished, this,
            [this, run, generation, closing, record = std::move(pending.record),
             onEnd = std::move(pending.onEnd)](const Outcome& outcome) {
                if (activeRun_ == run) {
                    activeRun_ = nullptr;
                    quietTimer_.stop();
                    setEngineQuiet(false);
                }
                // A closed document's engine may have written into the folder until it stopped.
                if (closed_) removeTree(tempDir_);
                bool ok = false;
                if (isCurrent(generation)) {
                    if (record) transcripts_[*record] = run->lines();
                    if (*closing && (*closing)->kind() == EngineEvent::Kind::done) {
                        // `done` without what the command exists for: nothing to show is a failure.
                        ok = !run->missingReport();
                        if (!ok) setState(DocState::failed{Messages::engineStopped()});
                    } else if (!*closing && outcome.kind != Outcome::Kind::normal) {
                        setState(DocState::failed{Messages::engineStopped()});
                    }
                }
                onEnd(ok);
                startPending();
            });
}

// --- open, sync, cancel, close ---

QStringList SyncDocument::inspectArguments(const QString& aaf) const {
    return {QStringLiteral("inspect"), aaf, JSON_FLAG};
}

void SyncDocument::open(const QString& path, Done done) {
    if (closed_) {
        if (done) done();
        return;
    }
    const quint64 generation = beginCommand();
    // Absolute, so that the path can never be read as an option of the engine.
    aafURL_ = QFileInfo(path).absoluteFilePath();
    emit aafURLChanged();
    emit changed();
    setState(DocState::empty{});
    inspection_.reset();
    emit inspectionChanged();
    emit changed();
    setResult(std::nullopt);
    setCheck(std::nullopt);
    setCheckOriginal(std::nullopt);
    peaks_.clear();
    emit peaksChanged(QString());
    emit changed();
    bands_.clear();
    emit bandsChanged(QString());
    emit changed();
    setNotices({});
    setNudges({});
    adjustedFor_.reset();
    exportedNudges_.reset();
    dropPrevious();
    activity_.reset();
    setOptions(SyncOptions());
    setIsStale(false);
    transcripts_.clear();

    run(
        inspectArguments(*aafURL_), INSPECT_RECORD,
        [this](const EngineEvent& event) {
            if (const auto* inspected = event.get<EngineEvent::inspected>()) {
                inspection_ = inspected->inspection;
                emit inspectionChanged();
                emit changed();
            }
        },
        [this, generation, done](bool) {
            if (isCurrent(generation) && inspection_ && state_.is<DocState::empty>())
                setState(DocState::opened{});
            endCommand(generation, done);
        });
}

void SyncDocument::sync(Done done) {
    if (closed_ || !aafURL_ || !inspection_) {
        if (done) done();
        return;
    }
    const quint64 generation = beginCommand();
    // Cleared before the inspection below, so that a cancel during it stops the sync.
    cancelling_ = false;
    const bool anyOffline = std::any_of(inspection_->files.begin(), inspection_->files.end(),
                                        [](const MediaFile& file) { return !file.online; });
    if (!anyOffline) {
        syncAfterInspection(generation, done);
        return;
    }
    // Media may have come back since the opening: look again before judging them offline.
    run(
        inspectArguments(*aafURL_), INSPECT_RECORD,
        [this](const EngineEvent& event) {
            if (const auto* inspected = event.get<EngineEvent::inspected>()) {
                inspection_ = inspected->inspection;
                emit inspectionChanged();
                emit changed();
            }
        },
        [this, generation, done](bool) {
            if (!isCurrent(generation) || cancelling_) {
                // A sync this one superseded may have set aside the user's result: give it back.
                if (isCurrent(generation) && kept_) endSyncWithoutResult();
                endCommand(generation, done);
                return;
            }
            syncAfterInspection(generation, done);
        });
}

void SyncDocument::syncAfterInspection(quint64 generation, Done done) {
    if (inspection_) {
        if (std::optional<Message> message = Messages::offline(*inspection_, options_.references)) {
            setState(DocState::failed{*message});
            if (kept_) endSyncWithoutResult();
            endCommand(generation, done);
            return;
        }
    }
    if (!prepareWorkFolder()) {
        // Never write where someone else could read or swap the output.
        setState(DocState::failed{Messages::textForCode(QStringLiteral("write_failed"))});
        if (kept_) endSyncWithoutResult();
        endCommand(generation, done);
        return;
    }
    // The user's result and the work on it stay aside until a new result replaces them.
    keepPrevious();
    QFile::remove(syncedOutput());

    setResult(std::nullopt);
    setCheck(std::nullopt);
    setCheckOriginal(std::nullopt);
    setNudges({});
    adjustedFor_.reset();
    exportedNudges_.reset();
    cancelling_ = false;
    setNotices({});
    activity_.reset();
    const auto total = static_cast<std::int64_t>(inspection_ ? inspection_->files.size() : 0);
    setState(DocState::syncing{std::nullopt, 0, total});

    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // Options changed while the sync runs make its result stale the moment it arrives.
    const SyncOptions startedWith = options_;
    QStringList args{QStringLiteral("sync"), *aafURL_, QStringLiteral("-o"), syncedOutput(), JSON_FLAG};
    args << options_.arguments();
    run(
        args, SYNC_RECORD, [this](const EngineEvent& event) { onSyncEvent(event); },
        [this, generation, done, started, startedWith](bool ok) {
            // A superseded sync leaves what it set aside to the command that took over.
            if (isCurrent(generation)) {
                if (ok && !cancelling_) {
                    dropPrevious();
                    addUnplacedNotices();
                    elapsed_ = static_cast<double>(started->nsecsElapsed()) / 1e9;
                    setIsStale(options_ != startedWith);
                    setState(DocState::synced{elapsed_});
                    if (onSyncFinished_) onSyncFinished_();
                    emit syncFinished();
                } else {
                    endSyncWithoutResult();
                }
            }
            endCommand(generation, done);
        });
}

void SyncDocument::keepPrevious() {
    // A sync that took over from another keeps what the user had before the first of them, not
    // the nothing (or the unfinished result) the superseded one left.
    if (kept_ || !result_) return;
    QFile::remove(keptOutput());
    // Without its output the result could not be exported: nothing worth giving back.
    if (!QFile::rename(syncedOutput(), keptOutput())) return;
    auto kept = std::make_unique<KeptResult>();
    kept->result = *result_;
    kept->check = check_;
    kept->checkOriginal = checkOriginal_;
    kept->nudges = nudges_;
    kept->adjustedFor = adjustedFor_;
    kept->exportedNudges = exportedNudges_;
    kept->notices = notices_;
    kept->activity = activity_;
    if (const auto found = transcripts_.find(SYNC_RECORD); found != transcripts_.end())
        kept->transcript = found->second;
    kept->isStale = isStale_;
    kept->options = options_;
    kept_ = std::move(kept);
}

void SyncDocument::dropPrevious() {
    if (!kept_) return;
    kept_.reset();
    QFile::remove(keptOutput());
}

void SyncDocument::endSyncWithoutResult() {
    // Whatever the engine left of this sync is no result: only a finished sync replaces one.
    QFile::remove(syncedOutput());
    const bool cancelled = cancelling_;
    // A cancel says nothing; any other end has said what happened (the run set `failed`), and
    // that stays shown over the result given back.
    if (!cancelled && !state_.is<DocState::failed>()) setState(DocState::failed{Messages::engineStopped()});
    const std::unique_ptr<KeptResult> kept = std::move(kept_);
    if (!kept || !QFile::rename(keptOutput(), syncedOutput())) {
        // Nothing set aside, or its output is gone: without an output there is no result to give.
        QFile::remove(keptOutput());
        setResult(std::nullopt);
        if (cancelled) setState(DocState::opened{});
        return;
    }
    // The lines of a failed run stay, for the diagnostics of what went wrong; a cancelled run's
    // lines tell nothing, so the result's own come back with it.
    if (cancelled) {
        if (kept->transcript) {
            transcripts_[SYNC_RECORD] = *kept->transcript;
        } else {
            transcripts_.erase(SYNC_RECORD);
        }
    }
    activity_ = kept->activity;
    adjustedFor_ = kept->adjustedFor;
    exportedNudges_ = kept->exportedNudges;
    setNotices(kept->notices);
    setResult(kept->result);
    setNudges(kept->nudges);
    setCheck(kept->check);
    setCheckOriginal(kept->checkOriginal);
    setIsStale(kept->isStale || options_ != kept->options);
    if (cancelled) setState(DocState::synced{elapsed_});
}

void SyncDocument::onSyncEvent(const EngineEvent& event) {
    if (const auto* reading = event.get<EngineEvent::reading>()) {
        setState(DocState::syncing{reading->file, reading->index, reading->total, reading->part_read});
    } else if (const auto* peaks = event.get<EngineEvent::peaks>()) {
        peaks_[peaks->file] = peaks->values;
        emit peaksChanged(peaks->file);
        emit changed();
    } else if (const auto* bands = event.get<EngineEvent::bands>()) {
        bands_[bands->file] = bands->levels;
        emit bandsChanged(bands->file);
        emit changed();
    } else if (const auto* skipped = event.get<EngineEvent::skipped>()) {
        if (skipped->reason == QLatin1String("still")) {
            // Changed in place: a sync may leave out thousands of files, one event each.
            const auto stills = std::find_if(notices_.begin(), notices_.end(),
                                             [](const Notice& n) { return n.kind == Notice::Kind::stills; });
            if (stills == notices_.end()) {
                notices_.push_back(Notice{Notice::Kind::stills, QString(), QString(), 1});
            } else {
                ++stills->count;
            }
            announceNotices();
        } else if (skipped->reason == QLatin1String("media_offline")) {
            // A file that is there but cannot be read is not on a lost drive: said apart, with why.
            if (skipped->unreadable)
                addNotice(Notice{Notice::Kind::unreadable, skipped->file, *skipped->unreadable, 1}, false);
            else
                addNotice(Notice{Notice::Kind::offline, skipped->file, QString(), 1}, false);
        } else {
            addNotice(Notice{Notice::Kind::noAudio, skipped->file, QString(), 1}, false);
        }
    } else if (const auto* measure = event.get<EngineEvent::measure>()) {
        activity_.add(measure->measurement, EngineActivity::Clock::now());
    } else if (const auto* warning = event.get<EngineEvent::warning>()) {
        const Notice::Kind kind =
            warning->code == QLatin1String("overlap") ? Notice::Kind::overlap : Notice::Kind::other;
        addNotice(Notice{kind, warning->file, warning->message, 1}, true);
    } else if (const auto* result = event.get<EngineEvent::result>()) {
        setResult(result->sync);
    } else if (event.get<EngineEvent::aligning>()) {
        setState(DocState::aligning{});
    }
}

void SyncDocument::addUnplacedNotices() {
    // Once every file the engine left out unread is known: those have their own reason.
    const QStringList unplaced = unplacedClips(result_, notices_);
    if (unplaced.isEmpty()) return;
    for (const QString& file : unplaced)
        notices_.push_back(Notice{Notice::Kind::unplaced, file, QString(), 1});
    announceNotices();
}

void SyncDocument::addNotice(Notice notice, bool unique) {
    if (unique && std::find(notices_.begin(), notices_.end(), notice) != notices_.end()) return;
    notices_.push_back(std::move(notice));
    announceNotices();
}

bool SyncDocument::prepareWorkFolder() {
    const QString lockPath = tempDir_ + QLatin1Char('/') + QLatin1String(WORK_FOLDER_LOCK);
    // Held from the first sync on; made and held again when something removed it meanwhile.
    if (hold_ && QFileInfo::exists(lockPath)) return makePrivateFolder(tempDir_);
    hold_.reset();
    hold_ = holdWorkFolder(tempDir_);
    return hold_ != nullptr;
}

void SyncDocument::cancel() {
    cancelling_ = true;
    if (activeRun_ && !activeRun_->isFinished()) activeRun_->cancel();
    if (pending_) pending_->cancelled = true;
}

void SyncDocument::close() {
    if (closed_) return;
    closed_ = true;
    ++generation_;
    busy_ = false;
    if (activeRun_ && !activeRun_->isFinished()) activeRun_->cancel();
    if (pending_) {
        PendingRun superseded = std::move(*pending_);
        pending_.reset();
        superseded.onEnd(false);
    }
    removeTree(tempDir_);
    hold_.reset();
    flushIdle();
}

// --- nudges and checks ---

void SyncDocument::nudge(const QString& file, int frames) {
    if (!result_) return;
    const auto current = nudges_.find(file);
    const long long sum = static_cast<long long>(current == nudges_.end() ? 0 : current->second) + frames;
    if (sum < std::numeric_limits<int>::min() || sum > std::numeric_limits<int>::max()) return;
    Nudges next = nudges_;
    if (sum == 0) {
        next.erase(file);
    } else {
        next[file] = static_cast<int>(sum);
    }
    setNudges(std::move(next));
    setCheck(std::nullopt);
}

bool SyncDocument::outputNeedsEngine() const {
    if (closed_ || !result_ || nudges_.empty() || !QFileInfo::exists(syncedOutput())) return false;
    return !(adjustedFor_ == nudges_ && QFileInfo::exists(adjustedOutput()));
}

void SyncDocument::outputForUse(quint64 generation, OutputEnd end) {
    if (closed_ || !result_ || !QFileInfo::exists(syncedOutput())) {
        end(std::nullopt, {});
        return;
    }
    if (nudges_.empty()) {
        end(syncedOutput(), {});
        return;
    }
    if (adjustedFor_ == nudges_ && QFileInfo::exists(adjustedOutput())) {
        end(adjustedOutput(), nudges_);
        return;
    }
    const Nudges madeFrom = nudges_;
    QStringList args{QStringLiteral("shift"), syncedOutput(), QStringLiteral("-o"), adjustedOutput()};
    args << shiftItems(madeFrom) << JSON_FLAG;
    run(args, std::nullopt, {}, [this, generation, madeFrom, end](bool ok) {
        if (!ok || !isCurrent(generation)) {
            end(std::nullopt, madeFrom);
            return;
        }
        adjustedFor_ = madeFrom;
        end(adjustedOutput(), madeFrom);
    });
}

void SyncDocument::withOutputForUse(std::function<void(std::optional<QString>)> use) {
    if (!outputNeedsEngine()) {
        outputForUse(generation_,
                     [use](const std::optional<QString>& output, const Nudges&) { use(output); });
        return;
    }
    if (busy_) {
        // The engine is at work for another command (which may make this very copy): wait.
        runWhenIdle([this, use] { withOutputForUse(use); });
        return;
    }
    const quint64 generation = beginCommand();
    outputForUse(generation, [this, generation, use](const std::optional<QString>& output, const Nudges&) {
        endCommand(generation, [use, output] { use(output); });
    });
}

void SyncDocument::returnFromCheck() {
    cancelling_ = false;
    setState(DocState::synced{elapsed_});
}

void SyncDocument::runCheck(Done done) {
    if (closed_ || !aafURL_ || !result_) {
        if (done) done();
        return;
    }
    const quint64 generation = beginCommand();
    const QString aaf = *aafURL_;
    const SyncResult result = *result_;
    cancelling_ = false;
    setState(DocState::checking{});

    outputForUse(generation, [this, generation, done, aaf, result](const std::optional<QString>& output,
                                                                   const Nudges& madeFrom) {
        if (!isCurrent(generation)) {
            endCommand(generation, done);
            return;
        }
        if (!output) {
            // Nothing to check (the shift was cancelled, or the output is gone): back to the
            // result, unless the shift failed and said so.
            if (state_.is<DocState::failed>()) {
                cancelling_ = false;
            } else {
                returnFromCheck();
            }
            endCommand(generation, done);
            return;
        }
        run(
            checkArguments(*output, checkReferences(result)), CHECK_SYNCED_RECORD,
            [this, madeFrom](const EngineEvent& event) {
                const auto* checked = event.get<EngineEvent::checked>();
                // A nudge made meanwhile: this report describes the output before it.
                if (checked && nudges_ == madeFrom) setCheck(checked->check);
            },
            [this, generation, done, aaf, result](bool ok) {
                if (!isCurrent(generation)) {
                    endCommand(generation, done);
                    return;
                }
                if (cancelling_) {
                    returnFromCheck();
                } else if (ok) {
                    checkSource(generation, aaf, result.reference, done);
                    return;
                }
                endCommand(generation, done);
            });
    });
}

void SyncDocument::checkSource(quint64 generation, const QString& aaf, const QString& reference, Done done) {
    run(
        checkArguments(aaf, {reference}), CHECK_ORIGINAL_RECORD,
        [this](const EngineEvent& event) {
            if (const auto* checked = event.get<EngineEvent::checked>()) setCheckOriginal(checked->check);
        },
        [this, generation, done](bool ok) {
            if (isCurrent(generation) && (cancelling_ || ok)) returnFromCheck();
            endCommand(generation, done);
        });
}

}  // namespace brindlekit
