#include "BrindleKit/Review.hpp"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace brindlekit {

namespace {

// Blank means only space separators and tabs: a line break counts as content, as editing
// applications keep it as part of the name.
bool isBlank(const QString& text) {
    for (const QChar c : text) {
        if (c != QLatin1Char('\t') && c.category() != QChar::Separator_Space) return false;
    }
    return true;
}

}  // namespace

CheckLevel checkLevel(const ClipCheck& check, double frameMs) {
    if (check.windows < 1 || !check.worstMs) return CheckLevel::unknown;
    const double frames = std::fabs(*check.worstMs) / frameMs;
    if (frames <= 0.5) return CheckLevel::good;
    if (frames <= 2.0) return CheckLevel::warn;
    return CheckLevel::bad;  // also a quotient that is not a number
}

const Notice* unreadNotice(const QString& file, const std::vector<Notice>& notices) {
    const auto found = std::find_if(notices.begin(), notices.end(),
                                    [&](const Notice& n) { return n.leftUnread() && n.file == file; });
    return found == notices.end() ? nullptr : &*found;
}

QStringList unplacedClips(const std::optional<SyncResult>& result, const std::vector<Notice>& notices) {
    QStringList files;
    if (!result) return files;
    // A set: a long day may leave thousands of files out and leave as many clips unmatched.
    QSet<QString> unread;
    for (const Notice& n : notices)
        if (n.leftUnread()) unread.insert(n.file);
    for (const ClipResult& clip : result->clips)
        if (clip.status == QLatin1String("unmatched") && !unread.contains(clip.name)) files << clip.name;
    return files;
}

std::vector<QString> laneFiles(const Lane& lane) {
    std::vector<QString> files;
    QSet<QString> seen;
    for (const Block& block : lane.blocks) {
        if (!seen.contains(block.file)) {
            seen.insert(block.file);
            files.push_back(block.file);
        }
    }
    return files;
}

std::optional<Lane> laneContaining(const QString& file, const std::vector<Lane>& lanes) {
    for (const Lane& lane : lanes) {
        for (const Block& block : lane.blocks) {
            if (block.file == file) return lane;
        }
    }
    return std::nullopt;
}

QString exportName(const Inspection& inspection, const QString& aafPath) {
    const QString suffix = QString::fromLatin1(EXPORT_SUFFIX);
    if (inspection.timeline && !isBlank(*inspection.timeline)) {
        QString name = *inspection.timeline;
        name.replace(QLatin1Char('/'), QLatin1Char('-'));
        name.replace(QChar(u'\0'), QLatin1Char('-'));
        return name + suffix;
    }
    // The file name without its last extension; a leading dot starts the name, not an extension.
    const QString fileName = QFileInfo(aafPath).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? fileName.left(dot) : fileName) + suffix;
}

}  // namespace brindlekit
