/*
 * Joins ENGINE_RELATIVE_PATH to the application's folder and resolves the dots, without checking
 * that the file exists.
 */
#include "BrindleKit/EnginePath.hpp"

#include <QDir>
#include <QFileInfo>

namespace brindlekit {

QString bundled(const QString& app_dir) {
    const QString base = QFileInfo(app_dir).absoluteFilePath();
    return QDir::cleanPath(QDir(base).absoluteFilePath(QString::fromUtf8(ENGINE_RELATIVE_PATH)));
}

}  // namespace brindlekit
