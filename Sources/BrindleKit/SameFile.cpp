/*
 * Compares paths by resolved name first, then by device and inode, so files not yet created can
 * still match.
 */
#include "BrindleKit/SameFile.hpp"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace brindlekit {

QString resolvedPath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Empty when the folder is missing too; the path is then only cleaned, its links unresolved.
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : folder + QLatin1Char('/') + info.fileName();
}

bool sameFile(const QString& a, const QString& b) {
    if (resolvedPath(a) == resolvedPath(b)) return true;
    struct stat sa {};
    struct stat sb {};
    // Both calls must succeed, or two missing files would match on their zeroed fields.
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace brindlekit
