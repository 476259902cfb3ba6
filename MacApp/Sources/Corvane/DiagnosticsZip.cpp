/*
 * Packs a folder with libzip into a temporary file and renames that to the destination. Adding the
 * tree only registers entries; libzip reads the files and writes the archive in zip_close, so the
 * folder must stay unchanged until then. Failures after the temporary file is made remove it and
 * return the path, the reason and a system error number, or 0 where there is none.
 */
#include "Corvane/DiagnosticsZip.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace corvane {

namespace {

// Discarding frees the archive without writing it, which is what the early returns need.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

QString zipError(zip_t* archive) {
    // Copied into a QString, since libzip's text belongs to the archive and goes with it.
    return QString::fromUtf8(zip_strerror(archive));
}

// The system's error number behind the archive's last failure, 0 when the system gave none.
int zipSystemError(zip_t* archive) {
    zip_error_t* error = zip_get_error(archive);
    return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
}

// Adds the tree under `folder` as `prefix`/…; false with `why` on the first failure.
bool addTree(zip_t* archive, const QString& folder, const QString& prefix, QString& why) {
    const QByteArray dirName = (prefix + QLatin1Char('/')).toUtf8();
    // The folder gets its own entry, so an empty one is kept too.
    if (zip_dir_add(archive, dirName.constData(), ZIP_FL_ENC_UTF_8) < 0) {
        why = zipError(archive);
        return false;
    }
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QString entry = prefix + QLatin1Char('/') + name;
        struct stat st {};
        // lstat sees a link as a link, so the recursion cannot loop through one. An entry that
        // cannot be examined, such as a file deleted since the listing, is skipped without failing
        // the zip.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!addTree(archive, path, entry, why)) return false;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;  // links and devices are not diagnostics
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
        if (!source) {
            why = zipError(archive);
            return false;
        }
        const QByteArray entryName = entry.toUtf8();
        const zip_int64_t index = zip_file_add(archive, entryName.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns the source only once it has been added; after a failure it must be
            // freed here.
            zip_source_free(source);
            why = zipError(archive);
            return false;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    return true;
}

}  // namespace

std::optional<brindlekit::ExportFailure> zipFolder(const QString& folder, const QString& destination) {
    const auto failure = [](const QString& path, const QString& why, int code) {
        return brindlekit::ExportFailure{std::nullopt, path, why, code};
    };
    const QFileInfo target(destination);
    // For "/a/b.zip" this is "/a/.b.zip.XXXXXX", whose X's mkstemp replaces in place. Staying in
    // the destination's folder keeps both on one file system, which rename needs.
    QByteArray temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                        QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        // Saved at once, as later calls may change errno.
        const int code = errno;
        return failure(target.absolutePath(), qt_error_string(code), code);
    }
    ::close(fd);
    const auto removeTemp = [&] { ::unlink(temp.constData()); };

    int error = 0;
    // mkstemp left an empty file, so ZIP_TRUNCATE tells libzip to start afresh rather than read it
    // as an archive.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(temp.constData(), ZIP_TRUNCATE, &error));
    if (!archive) {
        removeTemp();
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return failure(destination, why, 0);
    }
    QString why;
    // The top folder's name is the last part of `folder`, which must not end in a slash:
    // fileName() would then be empty.
    if (!addTree(archive.get(), folder, QFileInfo(folder).fileName(), why)) {
        const int code = zipSystemError(archive.get());
        removeTemp();
        return failure(folder, why, code);
    }
    // The archive is written here: what fails now fails on the destination's disk.
    if (zip_close(archive.get()) != 0) {
        why = zipError(archive.get());
        const int code = zipSystemError(archive.get());
        removeTemp();
        return failure(destination, why, code);
    }
    // A successful zip_close has already freed the archive; after a failed one it is still open,
    // and the early return discards it.
    archive.release();
    if (::rename(temp.constData(), QFile::encodeName(destination).constData()) != 0) {
        const int code = errno;
        removeTemp();
        return failure(destination, qt_error_string(code), code);
    }
    return std::nullopt;
}

// Only the last extension goes: "Show.v2.aaf" keeps "Show.v2". The time stops at minutes, so two
// calls for one file within a minute give the same name.
QString diagnosticsBaseName(const QString& aafPath, const QDateTime& when) {
    // "diagnóstico" in every interface language: the name is the one the support team sorts by.
    return QFileInfo(aafPath).completeBaseName() + QStringLiteral(" diagnóstico") + QLatin1Char(' ') +
           when.toString(QStringLiteral("yyyy-MM-dd HH.mm"));
}

}  // namespace corvane
