#include "BrindleKit/EngineClient.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>
#include <chrono>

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

EngineRun::EngineRun(const QString& executable, const QStringList& arguments, QObject* parent)
    : QObject(parent), arguments_(arguments), process_(new QProcess(this)) {
    process_->setProgram(executable);
    process_->setArguments(arguments);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process_, &QProcess::readyReadStandardOutput, this, &EngineRun::readOutput);
    connect(process_, &QProcess::readyReadStandardError, this, &EngineRun::readErrors);
    connect(process_, &QProcess::finished, this, &EngineRun::processEnded);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || outcome_) return;
        // No event and no log: what the engine may have said does not exist.
        log_.clear();
        lines_.clear();
        finish(Outcome::launchFailed(process_->errorString()));
    });
    process_->start(QIODevice::ReadOnly);
}

EngineRun::~EngineRun() {
    // A run dropped while its engine still runs must not leave the engine behind.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(1000);
    }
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
    const QByteArray chunk = process_->readAllStandardOutput();
    if (chunk.isEmpty()) return;
    // Only the new bytes are searched for line ends, so a long line read in many pieces is
    // scanned once.
    qsizetype from = pendingOutput_.size();
    pendingOutput_.append(chunk);
    qsizetype start = 0;
    for (qsizetype end; (end = pendingOutput_.indexOf('\n', from)) >= 0; from = start) {
        takeLine(pendingOutput_.mid(start, end - start));
        start = end + 1;
    }
    pendingOutput_.remove(0, start);
}

void EngineRun::takeLine(QByteArray line) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) return;  // carries nothing, for the events nor for the log
    const QString text = QString::fromUtf8(line);
    auto decoded =
        EngineEvent::decode(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!decoded) {
        // A line that is not valid UTF-8 is read as the text it shows, with replacement characters.
        const QByteArray repaired = text.toUtf8();
        if (repaired != line) decoded = EngineEvent::decode(text);
    }
    if (!decoded) {
        log_ += text;
        log_ += QLatin1Char('\n');
        return;
    }
    lines_.append(text);
    delivered_.set(static_cast<std::size_t>(decoded->kind()));
    if (decoded->closes()) closed_ = true;
    emit event(*decoded);
}

void EngineRun::readErrors() {
    appendErrors(process_->readAllStandardError(), false);
}

void EngineRun::appendErrors(const QByteArray& chunk, bool end) {
    pendingErrors_.append(chunk);
    const qsizetype whole = end ? pendingErrors_.size() : incompleteTail(pendingErrors_);
    if (whole == 0) return;
    log_ += QString::fromUtf8(pendingErrors_.constData(), whole);
    pendingErrors_.remove(0, whole);
}

void EngineRun::processEnded() {
    if (outcome_) return;
    // Whatever the pipes still hold belongs to this run; a last line without its line feed too.
    readOutput();
    appendErrors(process_->readAllStandardError(), true);
    if (!pendingOutput_.isEmpty()) takeLine(std::exchange(pendingOutput_, {}));
    finish(closed_ || cancelled_ ? Outcome::normal() : Outcome::crashed(log_));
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
