#include "Corvane/AudioCache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "BrindleKit/Background.hpp"
#include "BrindleKit/Localizer.hpp"
#include "Corvane/WorkPool.hpp"

namespace corvane {

namespace {

// What a folder set aside is called, after the cache folder's own name.
const QString ASIDE_MARK = QStringLiteral(".cleared-");

// Closes a file descriptor when it goes out of scope.
struct OpenFolder {
    int fd;
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
};

// A removal that found nothing left to remove succeeded too (another clearing got there first).
bool gone(int result) {
    return result == 0 || errno == ENOENT;
}

// The names inside the folder open at `fd`, or nothing when it cannot be read.
std::optional<std::vector<std::string>> entryNames(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return std::nullopt;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool removeEntry(int parent, const char* name, const std::atomic<bool>& stop);

// Removes everything inside the folder open at `fd`; false when something stayed.
bool removeInside(int fd, const std::atomic<bool>& stop) {
    const auto names = entryNames(fd);
    if (!names) return false;
    bool removed = true;
    for (const std::string& name : *names) {
        if (stop) return false;
        removed = removeEntry(fd, name.c_str(), stop) && removed;
    }
    return removed;
}

// Removes the entry `name` of the folder open at `parent`, a folder with what it holds. Sub-folders
// are opened relative to their parent and never through a link, so nothing outside is reached.
bool removeEntry(int parent, const char* name, const std::atomic<bool>& stop) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return gone(::unlinkat(parent, name, 0));
    const OpenFolder folder{::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0) return errno == ENOENT;
    const bool emptied = removeInside(folder.fd, stop);
    return emptied && gone(::unlinkat(parent, name, AT_REMOVEDIR));
}

QString byteCount(std::int64_t bytes) {
    return brindlekit::Localizer::current().locale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace

QString audioCacheFolder() {
    if (qEnvironmentVariableIsSet("CORVANE_AUDIO_CACHE")) return qEnvironmentVariable("CORVANE_AUDIO_CACHE");
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg + QStringLiteral("/Corvane/audio");
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return home + QStringLiteral("/.cache/Corvane/audio");
    return {};
}

QString setCacheAside(const QString& folder) {
    if (folder.isEmpty()) return {};
    const QString path = QDir::cleanPath(folder);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    const QString aside = path + ASIDE_MARK + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
        return aside;
    return path;
}

CacheClearing removeCache(const QString& folder, const std::atomic<bool>& stop) {
    CacheClearing clearing;
    if (folder.isEmpty()) return clearing;
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        clearing.failed = errno != ENOENT;
        return clearing;
    }
    // A link in place of the folder goes as a link; what it points to is not ours to remove.
    if (!S_ISDIR(st.st_mode)) {
        clearing.failed = !gone(::unlink(path.constData()));
        return clearing;
    }
    const OpenFolder top{::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    const auto names = top.fd < 0 ? std::nullopt : entryNames(top.fd);
    if (!names) {
        clearing.failed = true;
        return clearing;
    }
    for (const std::string& name : *names) {
        if (stop) {
            clearing.failed = true;
            return clearing;
        }
        struct stat entry {};
        if (::fstatat(top.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(entry.st_mode)) {
            if (!removeEntry(top.fd, name.c_str(), stop)) clearing.failed = true;
            continue;
        }
        clearing.found += entry.st_size;
        if (gone(::unlinkat(top.fd, name.c_str(), 0)))
            clearing.freed += entry.st_size;
        else
            clearing.failed = true;
    }
    if (!clearing.failed && !gone(::rmdir(path.constData()))) clearing.failed = true;
    return clearing;
}

void removeLeftAside(const QString& folder, const std::atomic<bool>& stop) {
    if (folder.isEmpty()) return;
    const QFileInfo cache(QDir::cleanPath(folder));
    const std::string prefix = QFile::encodeName(cache.fileName() + ASIDE_MARK).toStdString();
    const OpenFolder parent{
        ::open(QFile::encodeName(cache.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (parent.fd < 0) return;
    const auto names = entryNames(parent.fd);
    if (!names) return;
    for (const std::string& name : *names) {
        if (stop) return;
        struct stat st {};
        if (name.rfind(prefix, 0) != 0 || ::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        removeEntry(parent.fd, name.c_str(), stop);
    }
}

CacheClearer::CacheClearer(QObject* parent) : QObject(parent), removal_(&removeCache) {}

CacheClearer::~CacheClearer() {
    if (stop_) *stop_ = true;
}

bool CacheClearer::clear(const QString& folder, Done done) {
    if (isClearing()) return false;
    // Set aside here, before anything else can start an engine: from now on no engine sees the
    // old folder, however long its removal takes.
    const QString aside = setCacheAside(folder);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto finish = [this, done = std::make_shared<Done>(std::move(done))](const CacheClearing& clearing) {
        stop_.reset();
        emit clearingChanged(false);
        (*done)(clearing);
    };
    brindlekit::onPool(
        this,
        [removal = removal_, aside, folder, stop = stop_] {
            const CacheClearing clearing = removal(aside, *stop);
            removeLeftAside(folder, *stop);
            return clearing;
        },
        finish,
        // A job the pool dropped before it ran removed nothing.
        [finish] {
            finish(CacheClearing{0, 0, true});
        });
    emit clearingChanged(true);
    return true;
}

QString cacheClearedTitle(const CacheClearing& clearing) {
    return clearing.failed ? brindlekit::tr("Não foi possível limpar todo o cache de áudio")
                           : brindlekit::tr("Cache de áudio limpo");
}

QString cacheClearedText(const CacheClearing& clearing) {
    if (clearing.failed)
        return brindlekit::tr("%@ liberados. Alguns arquivos do cache não puderam ser apagados.",
                              byteCount(clearing.freed));
    return brindlekit::tr(
        "%@ liberados. O próximo sync de cada show vai ler as mídias de novo e demorar um pouco mais.",
        byteCount(clearing.freed));
}

QString cacheBusyText() {
    return brindlekit::tr(
        "O cache de áudio está em uso por uma sincronização. Espere terminar e tente de novo.");
}

}  // namespace corvane
