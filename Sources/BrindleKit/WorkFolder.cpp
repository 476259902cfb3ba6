#include "BrindleKit/WorkFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace brindlekit {

namespace {

// A real folder (not a link) that belongs to the user and that no one else may enter.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return false;
    return true;
}

// A folder in which no one but the user can rename or remove what the user put there: the user's
// own, or the system's when others may not write in it or the sticky bit guards each entry.
bool isSafeParent(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid == ::geteuid()) return true;
    if (st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

std::optional<QString> workFolderBase() {
    const QString tmp = QDir::tempPath();
    const QString name = tmp + QStringLiteral("/Corvane-") + QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(name);
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolder(path)) return name;
    }
    // The usual name is taken by something we cannot trust: a fresh, unpredictable one instead.
    QByteArray pattern = path + "-XXXXXX";
    if (::mkdtemp(pattern.data())) return QFile::decodeName(pattern);
    return std::nullopt;
}

std::optional<QString> newWorkFolder() {
    const std::optional<QString> base = workFolderBase();
    if (!base) return std::nullopt;
    return *base + QStringLiteral("/corvane-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool makePrivateFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(clean).path();
    if (!QDir().mkpath(parent)) return false;
    const QByteArray native = QFile::encodeName(clean);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    return isSafeParent(QFile::encodeName(parent)) && isPrivateFolder(native);
}

bool removeTree(const QString& path) {
    std::error_code ec;
    // remove_all removes a link itself, never what it points to, at every level.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
    return !ec;
}

void removeLeftoverWorkFolders(const QString& base) {
    const QStringList names =
        QDir(base).entryList({QStringLiteral("corvane-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // The filter ignores letter case; the prefix does not.
        if (!name.startsWith(QLatin1String("corvane-"))) continue;
        const QString path = base + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (S_ISDIR(st.st_mode)) {
            QLockFile lock(path + QLatin1Char('/') + QLatin1String(WORK_FOLDER_LOCK));
            // A lock that its holder still keeps: a live window's folder.
            if (!lock.tryLock(0)) continue;
            lock.unlock();
        }
        removeTree(path);
    }
}

}  // namespace brindlekit
