#include "Corvane/AudioCache.hpp"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/WorkFolder.hpp"

namespace corvane {

namespace {

// The top-level files of `folder` with their sizes (regular files only, links not followed).
std::vector<std::pair<QString, std::int64_t>> topLevelFiles(const QString& folder) {
    std::vector<std::pair<QString, std::int64_t>> files;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.emplace_back(path, static_cast<std::int64_t>(st.st_size));
    }
    return files;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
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

CacheClearing clearAudioCache(const QString& folder) {
    CacheClearing clearing;
    if (folder.isEmpty() || !exists(folder)) return clearing;
    const auto files = topLevelFiles(folder);
    for (const auto& [path, size] : files) clearing.found += size;
    clearing.failed = !brindlekit::removeTree(folder);
    for (const auto& [path, size] : files)
        if (!exists(path)) clearing.freed += size;
    return clearing;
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
