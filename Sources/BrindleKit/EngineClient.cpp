#include "BrindleKit/EngineClient.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "BrindleKit/Background.hpp"
#include "BrindleKit/EnginePath.hpp"

namespace brindlekit {

namespace {

// How long a cancelled engine gets to stop on SIGTERM before it is killed.
constexpr std::chrono::milliseconds KILL_AFTER{2000};

// Where the bytes of a character that is not complete yet begin, or `bytes.size()` when the
// chunk ends on a character boundary. Only the last three bytes can hold such a start.
qsizetype incompleteTail(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return size - i < needed ? i : size;
    }
    return size;
}

}  // namespace

// Turns the run's bytes into events and log text on its own thread, in the order they came: output
// split into lines (our own splitter: at line feeds, a CR before one dropped, empty lines skipped)
// and decoded; standard-error text decoded across reads, so a character whose bytes arrive in two
// reads stays whole. Events go back to the run's thread, in order, by queued calls.
//
// The thread holds the decoder, and the run lets go of both without waiting: a run dropped while
// a long line is being decoded (megabytes of peaks) stops it at the next line, and the thread is
// joined on the work pool, never on the GUI thread.
class EngineRun::Decoder : public std::enable_shared_from_this<EngineRun::Decoder> {
  public:
    explicit Decoder(EngineRun* run) : run_(run) {}

    // The thread, started once the decoder is owned by a shared pointer.
    static std::pair<std::shared_ptr<Decoder>, std::thread> start(EngineRun* run) {
        auto decoder = std::make_shared<Decoder>(run);
        std::thread thread([decoder] { decoder->loop(); });
        return {decoder, std::move(thread)};
    }

    // The run is going: nothing more is posted to it and the thread ends at the next line.
    void abandon() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            run_ = nullptr;
        }
        wake_.notify_one();
    }

    void output(QByteArray bytes) { push({Item::Kind::output, std::move(bytes)}); }
    void errors(QByteArray bytes) { push({Item::Kind::errors, std::move(bytes)}); }
    // No bytes follow; the run hears of it once everything before has been handled.
    void end() { push({Item::Kind::end, {}}); }

    QString log() const {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }

  private:
    struct Item {
        enum class Kind { output, errors, end };
        Kind kind;
        QByteArray bytes;
    };

    void push(Item item) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back(std::move(item));
        }
        wake_.notify_one();
    }

    // Calls `call(run)` on the run's thread, unless the run has gone. Under the lock, so the run
    // cannot go while the call is being posted to it.
    template <class Call>
    void post(Call call) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!run_) return;
        QMetaObject::invokeMethod(
            run_, [run = run_, call = std::move(call)]() mutable { call(run); }, Qt::QueuedConnection);
    }

    bool stopping() const {
        std::lock_guard<std::mutex> hold(lock_);
        return stop_;
    }

    void loop() {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            switch (item.kind) {
                case Item::Kind::output:
                    takeOutput(item.bytes);
                    break;
                case Item::Kind::errors:
                    appendErrors(item.bytes, false);
                    break;
                case Item::Kind::end:
                    // A last line without its line feed, and a character cut off by the end.
                    if (!pendingOutput_.isEmpty()) takeLine(std::exchange(pendingOutput_, {}));
                    appendErrors({}, true);
                    post([](EngineRun* run) { run->outputEnded(); });
                    break;
            }
        }
    }

    void takeOutput(const QByteArray& chunk) {
        // Only the new bytes are searched for line ends, so a long line read in many pieces is
        // scanned once.
        qsizetype from = pendingOutput_.size();
        pendingOutput_.append(chunk);
        qsizetype start = 0;
        for (qsizetype end; (end = pendingOutput_.indexOf('\n', from)) >= 0; from = start) {
            if (stopping()) return;  // the run has gone: what is left is read by no one
            takeLine(pendingOutput_.mid(start, end - start));
            start = end + 1;
        }
        pendingOutput_.remove(0, start);
    }

    void takeLine(QByteArray line) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) return;  // carries nothing, for the events nor for the log
        QString text = QString::fromUtf8(line);
        auto decoded =
            EngineEvent::decode(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        // A line that is not valid UTF-8 is read as the text it shows, with replacement characters.
        if (!decoded && text.toUtf8() != line) decoded = EngineEvent::decode(text);
        if (!decoded) {
            std::lock_guard<std::mutex> hold(lock_);
            log_ += text;
            log_ += QLatin1Char('\n');
            return;
        }
        post([event = std::move(*decoded), text = std::move(text)](EngineRun* run) mutable {
            run->take(std::move(event), std::move(text));
        });
    }

    void appendErrors(const QByteArray& chunk, bool end) {
        pendingErrors_.append(chunk);
        const qsizetype whole = end ? pendingErrors_.size() : incompleteTail(pendingErrors_);
        if (whole == 0) return;
        const QString text = QString::fromUtf8(pendingErrors_.constData(), whole);
        pendingErrors_.remove(0, whole);
        std::lock_guard<std::mutex> hold(lock_);
        log_ += text;
    }

    mutable std::mutex lock_;
    std::condition_variable wake_;
    EngineRun* run_;            // under lock_; only the target of queued calls, never touched here
    std::deque<Item> queue_;    // under lock_
    bool stop_ = false;         // under lock_
    QString log_;               // under lock_
    QByteArray pendingOutput_;  // an output line not yet ended
    QByteArray pendingErrors_;  // the first bytes of a character a later read completes
};

EngineRun::EngineRun(const QString& executable, const QStringList& arguments, QObject* parent)
    : QObject(parent), arguments_(arguments), process_(new QProcess(this)) {
    std::tie(decoder_, decoderThread_) = Decoder::start(this);
    process_->setProgram(executable);
    process_->setArguments(arguments);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // The engine never reads its standard input; it gets an empty one rather than ours.
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyReadStandardOutput, this, &EngineRun::readOutput);
    connect(process_, &QProcess::readyReadStandardError, this, &EngineRun::readErrors);
    connect(process_, &QProcess::finished, this, &EngineRun::processEnded);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // No event and no log: nothing was started that could have said anything.
        if (error == QProcess::FailedToStart && !outcome_)
            finish(Outcome::launchFailed(process_->errorString()));
    });
    process_->start(QIODevice::ReadOnly);
}

EngineRun::~EngineRun() {
    // A run dropped while its engine still runs must not leave the engine behind, nor wait for
    // it: the process is killed and outlives the run until it has been reaped, by the event loop.
    if (process_->state() != QProcess::NotRunning) {
        process_->disconnect(this);
        process_->setParent(QCoreApplication::instance());
        QObject::connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
        QObject::connect(process_, &QProcess::errorOccurred, process_,
                         [process = process_](QProcess::ProcessError e) {
                             if (e == QProcess::FailedToStart) process->deleteLater();
                         });
        process_->kill();
    }
    // Nothing is posted to this run any more; the decoding thread ends at its next line and is
    // joined on the work pool.
    decoder_->abandon();
    joinInBackground(std::move(decoderThread_));
}

QString EngineRun::log() const {
    return decoder_->log();
}

bool EngineRun::missingReport() const {
    const auto report = reportFor(arguments_);
    return report && delivered(EngineEvent::Kind::done) && !delivered(*report);
}

void EngineRun::cancel() {
    cancelled_ = true;
    if (process_->state() == QProcess::NotRunning) return;
    process_->terminate();
    // The timer belongs to this run and its process: a later run's process is never hit. A
    // precise timer, because a coarse one may fire up to 5 % early.
    QTimer::singleShot(KILL_AFTER, Qt::PreciseTimer, this, [this] {
        if (process_->state() != QProcess::NotRunning) process_->kill();
    });
}

void EngineRun::readOutput() {
    QByteArray bytes = process_->readAllStandardOutput();
    if (bytes.isEmpty()) return;
    decoder_->output(std::move(bytes));
    emit heard();
}

void EngineRun::readErrors() {
    QByteArray bytes = process_->readAllStandardError();
    if (bytes.isEmpty()) return;
    decoder_->errors(std::move(bytes));
    emit heard();
}

void EngineRun::processEnded() {
    if (outcome_ || ended_) return;
    ended_ = true;
    // Whatever the pipes still hold belongs to this run.
    readOutput();
    readErrors();
    decoder_->end();
}

void EngineRun::take(EngineEvent event, QString line) {
    // Recorded before it is delivered, so `lines` never lacks the line of an event already seen.
    lines_.append(std::move(line));
    delivered_.set(static_cast<std::size_t>(event.kind()));
    if (event.closes()) closed_ = true;
    emit this->event(event);
}

void EngineRun::outputEnded() {
    if (outcome_) return;
    finish(closed_ || cancelled_ ? Outcome::normal() : Outcome::crashed(log()));
}

void EngineRun::finish(Outcome outcome) {
    outcome_ = std::move(outcome);
    // Always on a later turn of the loop: a launch failure is known inside run(), before its
    // caller has connected anything.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(*outcome_); }, Qt::QueuedConnection);
}

EngineClient::EngineClient(QString executable, QObject* parent)
    : QObject(parent), executable_(std::move(executable)) {}

std::unique_ptr<EngineClient> EngineClient::bundled() {
    return std::make_unique<EngineClient>(brindlekit::bundled(QCoreApplication::applicationDirPath()));
}

EngineRun* EngineClient::run(const QStringList& args) {
    if (latest_) {
        EngineRun* previous = latest_;
        if (previous->isFinished()) {
            previous->deleteLater();
        } else {
            connect(previous, &EngineRun::finished, previous, &QObject::deleteLater, Qt::QueuedConnection);
        }
    }
    latest_ = new EngineRun(executable_, args, this);
    return latest_;
}

void EngineClient::cancel() {
    if (latest_) latest_->cancel();
}

QString EngineClient::log() const {
    return latest_ ? latest_->log() : QString();
}

QStringList EngineClient::lines() const {
    return latest_ ? latest_->lines() : QStringList();
}

}  // namespace brindlekit
