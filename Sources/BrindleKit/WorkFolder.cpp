#include "BrindleKit/WorkFolder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QByteArray lockFileIn(const QByteArray& folder) {
    return folder + '/' + WORK_FOLDER_LOCK;
}

// The lock of `folder`, its lock file made when missing; -1 when another holds it.
int lockFolder(const QByteArray& folder) {
    const int fd = ::open(lockFileIn(folder).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a running process holds `folder`'s lock. A lock file that cannot be looked at counts as
// held: what cannot be told apart from a live folder is left alone.
bool isHeld(const QByteArray& folder) {
    const int fd = ::open(lockFileIn(folder).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace

FolderHold::~FolderHold() {
    ::close(descriptor_);
}

std::unique_ptr<FolderHold> holdWorkFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(clean).path();
    if (!QDir().mkpath(parent)) return nullptr;
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    std::unique_ptr<FolderHold> hold;
    if (::lstat(native.constData(), &st) == 0) {
        // There already (a document's second sync): held where it is.
        const int fd = lockFolder(native);
        if (fd < 0) return nullptr;
        hold = std::make_unique<FolderHold>(fd);
    } else {
        // The name starts with a dot: no clean-up looks at it while it is made and locked.
        QByteArray staging = QFile::encodeName(parent) + "/.corvane-new-XXXXXX";
        if (!::mkdtemp(staging.data())) return nullptr;
        const int fd = lockFolder(staging);
        if (fd >= 0) hold = std::make_unique<FolderHold>(fd);
        if (!hold ||
            ::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, native.constData(), RENAME_NOREPLACE) != 0) {
            hold.reset();
            removeTree(QFile::decodeName(staging));
            return nullptr;
        }
    }
    if (!makePrivateFolder(clean)) return nullptr;
    return hold;
}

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
        // A folder someone works in: a window's, or a diagnostics request's.
        if (S_ISDIR(st.st_mode) && isHeld(QFile::encodeName(path))) continue;
        removeTree(path);
    }
}

}  // namespace brindlekit
