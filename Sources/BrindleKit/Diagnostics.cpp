// The document's two ways out of its working folder: the export of the synced AAF and the
// diagnostics folder.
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

#include "BrindleKit/SyncDocument.hpp"

namespace brindlekit {

namespace {

const QString AAF_SUFFIX = QStringLiteral(".aaf");

ExportFailure refused(ExportError error) {
    return ExportFailure{error, QString()};
}

ExportFailure systemFailure(QString message) {
    return ExportFailure{std::nullopt, std::move(message)};
}

// The path with its links resolved; for a file that does not exist yet, its folder's path so
// resolved joined with its name.
QString resolved(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : folder + QLatin1Char('/') + info.fileName();
}

// Whether two paths reach the same file: the same path once links are resolved, or the same
// device and inode (a hard link, another mount of the same disk, another letter case on a disk
// that ignores case).
bool sameFile(const QString& a, const QString& b) {
    if (resolved(a) == resolved(b)) return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Copies `source` over `destination` through a temporary file beside the destination, renamed
// over it only once complete and flushed; on failure the destination is as it was.
std::optional<QString> copyReplacing(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return source + QStringLiteral(": ") + in.errorString();
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) return destination + QStringLiteral(": ") + out.errorString();
    constexpr qint64 CHUNK = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(CHUNK);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            out.commit();
            return source + QStringLiteral(": ") + in.errorString();
        }
        // A short write is a failure even when the file engine sets no error (a full disk or a
        // size limit reached part way through a chunk).
        if (out.write(chunk) != chunk.size()) {
            const QString why = out.errorString();
            out.cancelWriting();
            out.commit();
            return destination + QStringLiteral(": ") +
                   (why.isEmpty() ? QStringLiteral("could not write") : why);
        }
    }
    if (!out.commit()) return destination + QStringLiteral(": ") + out.errorString();
    return std::nullopt;
}

// A copy that refuses to replace a file already there.
std::optional<QString> copyNew(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.copy(destination)) return destination + QStringLiteral(": ") + in.errorString();
    return std::nullopt;
}

std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return path + QStringLiteral(": ") + out.errorString();
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        out.commit();
        return path + QStringLiteral(": could not write");
    }
    if (!out.commit()) return path + QStringLiteral(": ") + out.errorString();
    return std::nullopt;
}

std::optional<QString> writePlain(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return path + QStringLiteral(": ") + out.errorString();
    out.close();
    if (out.error() != QFileDevice::NoError) return path + QStringLiteral(": ") + out.errorString();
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

}  // namespace

bool SyncDocument::refersToSource(const QString& path) const {
    return aafURL_ && sameFile(path, *aafURL_);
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
        if (std::optional<QString> failed = copyReplacing(*output, target)) {
            done(systemFailure(*failed));
            return;
        }
        done(std::nullopt);
    });
}

void SyncDocument::writeDiagnostics(const QString& folder, const QString& app, ExportDone done) {
    if (!aafURL_ || !result_) {
        done(refused(ExportError::nothingToExport));
        return;
    }
    if (!QDir().mkpath(folder)) {
        done(systemFailure(folder + QStringLiteral(": could not create the folder")));
        return;
    }
    // Only the AAF itself: the media it names stay where they are.
    if (std::optional<QString> failed = copyNew(*aafURL_, folder + QStringLiteral("/original.aaf"))) {
        done(systemFailure(*failed));
        return;
    }
    withOutputForUse([this, folder, app, done](const std::optional<QString>& output) {
        done(writeDiagnosticFiles(folder, app, output));
    });
}

std::optional<ExportFailure> SyncDocument::writeDiagnosticFiles(const QString& folder, const QString& app,
                                                                const std::optional<QString>& output) {
    const QString in = folder + QLatin1Char('/');
    if (output) {
        if (std::optional<QString> failed = copyNew(*output, in + QStringLiteral("synced.aaf")))
            return systemFailure(*failed);
    }
    for (const auto& [record, lines] : transcripts_) {
        QByteArray text = lines.join(QLatin1Char('\n')).toUtf8();
        text += '\n';
        if (std::optional<QString> failed = writeAtomically(in + record + QStringLiteral(".jsonl"), text))
            return systemFailure(*failed);
    }
    if (std::optional<QString> failed = writeAtomically(in + QStringLiteral("engine.log"), log().toUtf8()))
        return systemFailure(*failed);

    QJsonObject report;
    report[QStringLiteral("aaf")] = aafURL_ ? QFileInfo(*aafURL_).fileName() : QString();
    report[QStringLiteral("aaf_path")] = aafURL_.value_or(QString());
    report[QStringLiteral("app")] = app;
    if (check_) {
        report[QStringLiteral("check_ms")] = QJsonObject{{QStringLiteral("median"), check_->summary.medianMs},
                                                         {QStringLiteral("p95"), check_->summary.p95Ms},
                                                         {QStringLiteral("worst"), check_->summary.worstMs}};
    }
    report[QStringLiteral("cores")] = static_cast<qint64>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
    report[QStringLiteral("date")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    report[QStringLiteral("elapsed_s")] = elapsed_;
    // The key keeps its name for the readers of reports from every platform.
    report[QStringLiteral("macos")] = systemVersionText();
    report[QStringLiteral("memory_gb")] = physicalMemoryBytes() / 1e9;
    QJsonObject nudges;
    for (const auto& [name, frames] : nudges_) nudges[name] = frames;
    report[QStringLiteral("nudges_frames")] = nudges;
    report[QStringLiteral("options")] = QJsonArray::fromStringList(options_.arguments());
    report[QStringLiteral("reference")] = result_ ? result_->reference : QString();
    report[QStringLiteral("reference_lane")] =
        options_.referenceLane ? QJsonValue(*options_.referenceLane) : QJsonValue(QJsonValue::Null);
    // QJsonObject keeps its keys sorted, as readers of the report expect.
    if (std::optional<QString> failed = writePlain(in + QStringLiteral("report.json"),
                                                   QJsonDocument(report).toJson(QJsonDocument::Indented)))
        return systemFailure(*failed);
    return std::nullopt;
}

}  // namespace brindlekit
