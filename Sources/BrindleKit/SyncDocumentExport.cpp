// SyncDocument's two ways out of its working folder: the export of the synced AAF and the
// diagnostics folder (the rest of the document is in SyncDocument.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "BrindleKit/Background.hpp"
#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/SameFile.hpp"
#include "BrindleKit/SyncDocument.hpp"

namespace brindlekit {

namespace {

const QString AAF_SUFFIX = QStringLiteral(".aaf");

using Failed = std::optional<ExportFailure>;

ExportFailure refused(ExportError error) {
    return ExportFailure{error, QString(), QString()};
}

// What the system refused, and its words for why (a failed step that sets none gets `otherwise`).
ExportFailure systemFailure(QString path, QString reason, const char* otherwise = "could not write",
                            int code = 0) {
    if (reason.isEmpty()) reason = QString::fromLatin1(otherwise);
    return ExportFailure{std::nullopt, std::move(path), std::move(reason), code};
}

// A write, flush or close of `file` at `path` that failed. Qt keeps no error number, but sets
// ResourceError on a write for exactly one: the device is full.
ExportFailure writeFailure(QString path, const QFileDevice& file) {
    return systemFailure(std::move(path), file.errorString(), "could not write",
                         file.error() == QFileDevice::ResourceError ? ENOSPC : 0);
}

// Writes all of `bytes` or fails: a write that takes only part of them is followed by another
// for the rest, which then fails with the system's reason (a full disk takes what still fits,
// then refuses the rest).
bool writeAll(QFileDevice& out, const QByteArray& bytes) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = out.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) return false;
        written += n;
    }
    return true;
}

// A file opened on the GUI thread for a copy made on the work pool: the copy then reads the file
// as it was when it was asked for, whatever a later sync, shift or the window's close does to
// the working folder meanwhile.
class OpenedFile {
  public:
    // Never waits, not even on a special file with no writer yet; reads wait as usual.
    explicit OpenedFile(QString path) : path_(std::move(path)) {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            const int code = errno;
            error_ = systemFailure(path_, qt_error_string(code), "could not read", code);
            return;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~OpenedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    const QString& path() const { return path_; }
    // Why it could not be opened; none once open.
    const Failed& error() const { return error_; }
    // Hands the descriptor to `file`, which closes it; once only.
    bool openIn(QFile& file) {
        if (fd_ < 0 || !file.open(fd_, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
        fd_ = -1;
        return true;
    }

  private:
    QString path_;
    Failed error_;
    int fd_ = -1;
};

using Source = std::shared_ptr<OpenedFile>;

// Copies everything `in` still holds to `out`; none when all arrived, else why not.
Failed pour(QFile& in, const QString& source, QFileDevice& out, const QString& destination) {
    constexpr qint64 CHUNK = 1 << 20;
    for (;;) {
        const QByteArray chunk = in.read(CHUNK);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                return systemFailure(source, in.errorString(), "could not read");
            return std::nullopt;  // the end (a pipe has no atEnd() before it)
        }
        if (!writeAll(out, chunk)) return writeFailure(destination, out);
    }
}

// Why a source could not be handed over: what opening it said, else what the handing said.
ExportFailure notOpened(const OpenedFile& source, const QFile& in) {
    return source.error() ? *source.error()
                          : systemFailure(source.path(), in.errorString(), "could not read");
}

// Copies `source` over `destination` through a temporary file beside the destination, renamed
// over it only once complete and flushed to the disk; on failure the destination is as it was.
// For the work pool: the flush of a large file to a slow disk takes its time.
Failed copyReplacing(OpenedFile& source, const QString& destination) {
    QFile in;
    if (!source.openIn(in)) return notOpened(source, in);
    QSaveFile out(destination);
    // Unbuffered: a write that the commit would flush from a buffer could fail there unseen, and
    // the commit would then put a short file in the destination's place.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return writeFailure(destination, out);
    if (Failed failed = pour(in, source.path(), out, destination)) {
        out.cancelWriting();
        out.commit();
        return failed;
    }
    if (!out.commit()) return writeFailure(destination, out);
    return std::nullopt;
}

// A copy that refuses to replace a file already there, written under a temporary name beside the
// destination and given its name only once complete, so no half-written file ever carries it.
Failed copyNew(QFile& in, const QString& source, const QString& destination) {
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        return systemFailure(destination, qt_error_string(EEXIST));
    QTemporaryFile out(destination);
    if (!out.open()) return writeFailure(destination, out);
    if (Failed failed = pour(in, source, out, destination)) return failed;
    if (!out.flush()) return writeFailure(destination, out);
    // Never over a file that came meanwhile: the rename refuses an existing name.
    if (!out.rename(destination)) return systemFailure(destination, out.errorString());
    out.setAutoRemove(false);
    return std::nullopt;
}

Failed copyNew(OpenedFile& source, const QString& destination) {
    QFile in;
    if (!source.openIn(in)) return notOpened(source, in);
    return copyNew(in, source.path(), destination);
}

Failed copyNew(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return systemFailure(source, in.errorString(), "could not read");
    return copyNew(in, source, destination);
}

Failed writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    // Unbuffered, as in copyReplacing: the commit would not tell of a failed flush.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return writeFailure(path, out);
    if (!writeAll(out, bytes)) {
        const ExportFailure why = writeFailure(path, out);
        out.cancelWriting();
        out.commit();
        return why;
    }
    if (!out.commit()) return writeFailure(path, out);
    return std::nullopt;
}

Failed writePlain(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writeAll(out, bytes))
        return writeFailure(path, out);
    out.close();
    if (out.error() != QFileDevice::NoError) return writeFailure(path, out);
    return std::nullopt;
}

// The operating system as a person would name it, with its kernel.
QString systemVersionText() {
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ') +
           QSysInfo::kernelVersion() + QLatin1Char(')');
}

double physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
}

// What the second half of the diagnostics writes, taken on the GUI thread as the document is at
// that moment, so the work pool reads nothing the document may change meanwhile.
struct DiagnosticFiles {
    Source output;  // the output in use; none without one
    std::vector<std::pair<QString, QByteArray>> records;
    QByteArray log;
    QJsonObject report;  // without the machine's keys, which the work pool adds
};

Failed writeDiagnosticFiles(const QString& folder, const DiagnosticFiles& files) {
    const QString in = folder + QLatin1Char('/');
    if (files.output) {
        if (Failed failed = copyNew(*files.output, in + QStringLiteral("synced.aaf"))) return failed;
    }
    for (const auto& [record, text] : files.records) {
        if (Failed failed = writeAtomically(in + record + QStringLiteral(".jsonl"), text)) return failed;
    }
    if (Failed failed = writeAtomically(in + QStringLiteral("engine.log"), files.log)) return failed;

    QJsonObject report = files.report;
    report[QStringLiteral("cores")] = static_cast<qint64>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
    report[QStringLiteral("date")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // The key keeps its name for the readers of reports from every platform.
    report[QStringLiteral("macos")] = systemVersionText();
    report[QStringLiteral("memory_gb")] = physicalMemoryBytes() / 1e9;
    // QJsonObject keeps its keys sorted, as readers of the report expect.
    return writePlain(in + QStringLiteral("report.json"),
                      QJsonDocument(report).toJson(QJsonDocument::Indented));
}

}  // namespace

QString ExportFailure::reasonText() const {
    if (systemError == ENOSPC) return brindlekit::tr("não há mais espaço no dispositivo");
    return reason;
}

bool SyncDocument::refersToSource(const QString& path) const {
    return aafURL_ && sameFile(path, *aafURL_);
}

void SyncDocument::queueFileJob(FileWork work, FileEnd end) {
    inTurn(this, *fileJobs_, std::move(work), std::move(end));
}

void SyncDocument::exportTo(const QString& destination, ExportDone done) {
    // A name without the suffix would hide the file from editing applications' open panels.
    QString target = destination;
    if (!target.endsWith(AAF_SUFFIX, Qt::CaseInsensitive)) target += AAF_SUFFIX;
    if (refersToSource(target)) {
        done(refused(ExportError::wouldOverwriteSource));
        return;
    }
    withOutputForUse([this, target, done](const std::optional<QString>& output) {
        if (!output) {
            done(refused(ExportError::nothingToExport));
            return;
        }
        // Asked again: another AAF may have been opened while the output was being made.
        if (refersToSource(target)) {
            done(refused(ExportError::wouldOverwriteSource));
            return;
        }
        const Source source = std::make_shared<OpenedFile>(*output);
        if (source->error()) {
            done(*source->error());
            return;
        }
        // The nudges this copy holds, and the result they belong to: once the copy is on the
        // disk, they are the user's, whatever becomes of the working folder.
        const Nudges holds = *output == adjustedOutput() ? adjustedFor_.value_or(Nudges{}) : Nudges{};
        const quint64 serial = resultSerial_;
        // The copy and its flush to the destination's disk run on the work pool, after any
        // earlier export of this document, so that the last one asked is the one that stays.
        // `done` rides along: what the caller keeps in it lives until the copy has ended.
        queueFileJob([source, target, keep = done] { return copyReplacing(*source, target); },
                     [this, done, holds, serial](const Failed& failed) {
                         if (!failed && serial == resultSerial_) exportedNudges_ = holds;
                         done(failed);
                     });
    });
}

void SyncDocument::writeDiagnostics(const QString& folder, const QString& app, ExportDone done) {
    if (!aafURL_ || !result_) {
        done(refused(ExportError::nothingToExport));
        return;
    }
    const QString aaf = *aafURL_;
    queueFileJob(
        [folder, aaf, keep = done]() -> Failed {
            std::error_code error;
            std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
            if (error)
                return systemFailure(
                    folder, QString::fromStdString(error.message()), "could not write",
                    error.category() == std::system_category() || error.category() == std::generic_category()
                        ? error.value()
                        : 0);
            // Only the AAF itself: the media it names stay where they are.
            return copyNew(aaf, folder + QStringLiteral("/original.aaf"));
        },
        [this, folder, app, done](const Failed& failed) {
            if (failed) {
                done(failed);
                return;
            }
            withOutputForUse([this, folder, app, done](const std::optional<QString>& output) {
                DiagnosticFiles files;
                if (output) {
                    files.output = std::make_shared<OpenedFile>(*output);
                    if (files.output->error()) {
                        done(*files.output->error());
                        return;
                    }
                }
                for (const auto& [record, lines] : transcripts_) {
                    QByteArray text = lines.join(QLatin1Char('\n')).toUtf8();
                    text += '\n';
                    files.records.emplace_back(record, std::move(text));
                }
                files.log = log().toUtf8();
                files.report = diagnosticReport(app);
                queueFileJob([folder, files, keep = done] { return writeDiagnosticFiles(folder, files); },
                             [done](const Failed& failed) { done(failed); });
            });
        });
}

QJsonObject SyncDocument::diagnosticReport(const QString& app) const {
    QJsonObject report;
    report[QStringLiteral("aaf")] = aafURL_ ? QFileInfo(*aafURL_).fileName() : QString();
    report[QStringLiteral("aaf_path")] = aafURL_.value_or(QString());
    report[QStringLiteral("app")] = app;
    if (check_) {
        report[QStringLiteral("check_ms")] = QJsonObject{{QStringLiteral("median"), check_->summary.medianMs},
                                                         {QStringLiteral("p95"), check_->summary.p95Ms},
                                                         {QStringLiteral("worst"), check_->summary.worstMs}};
    }
    report[QStringLiteral("elapsed_s")] = elapsed_;
    QJsonObject nudges;
    for (const auto& [name, frames] : nudges_) nudges[name] = frames;
    report[QStringLiteral("nudges_frames")] = nudges;
    report[QStringLiteral("options")] = QJsonArray::fromStringList(options_.arguments());
    report[QStringLiteral("reference")] = result_ ? result_->reference : QString();
    report[QStringLiteral("reference_lane")] =
        options_.referenceLane ? QJsonValue(*options_.referenceLane) : QJsonValue(QJsonValue::Null);
    return report;
}

}  // namespace brindlekit
