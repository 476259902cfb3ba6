#include "Corvane/OpenQueue.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "BrindleKit/Localizer.hpp"

namespace corvane {

namespace {
const QString RECENT_AAFS = QStringLiteral("recentAAFs");
}

OpenQueue::OpenQueue(QObject* parent) : QObject(parent) {}

bool isAAFPath(const QString& path) {
    return QFileInfo(path).suffix().toLower() == QLatin1String("aaf");
}

void OpenQueue::add(const QStringList& paths) {
    for (const QString& path : paths)
        if (isAAFPath(path)) pending_.append(path);
    emit pendingChanged();
}

bool OpenQueue::claim(const QString& path) {
    const qsizetype at = pending_.indexOf(path);
    if (at < 0) return false;
    pending_.removeAt(at);
    emit pendingChanged();
    return true;
}

namespace Recents {

QStringList list(const QSettings& settings) {
    const QVariant value = settings.value(RECENT_AAFS);
    // A single string is stored by QSettings like a one-entry list; anything else counts as none.
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QString) return {};
    return value.toStringList();
}

void add(QSettings& settings, const QString& path) {
    QStringList paths = list(settings);
    paths.removeAll(path);
    paths.prepend(path);
    settings.setValue(RECENT_AAFS, paths.mid(0, LIMIT));
}

}  // namespace Recents

QString withSuffix(const QString& path, const QString& suffix) {
    const QString ending = QLatin1Char('.') + suffix;
    return path.endsWith(ending, Qt::CaseInsensitive) ? path : path + ending;
}

FileChooser systemFileChooser() {
    FileChooser chooser;
    chooser.openAAF = [](QWidget* parent) -> std::optional<QString> {
        const QString path =
            QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("AAF (*.aaf *.AAF)"));
        // A portal dialog may ignore the filter: the suffix is checked again.
        if (path.isEmpty() || !isAAFPath(path)) return std::nullopt;
        return path;
    };
    chooser.save = [](QWidget* parent, const QString& proposed,
                      const QString& suffix) -> std::optional<QString> {
        const QString filter = suffix.toUpper() + QStringLiteral(" (*.") + suffix + QLatin1Char(')');
        const QString path = QFileDialog::getSaveFileName(parent, QString(), proposed, filter);
        if (path.isEmpty()) return std::nullopt;
        // The dialog does not enforce the suffix; a name typed without it gets it, so a save can
        // never land on the AAF or a media file of the same name.
        return withSuffix(path, suffix);
    };
    return chooser;
}

}  // namespace corvane
