#include "Corvane/OpenQueue.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

#include "BrindleKit/Localizer.hpp"

namespace corvane {

namespace {

const QString RECENT_AAFS = QStringLiteral("recentAAFs");

// The save dialog, which gives a name typed without the suffix its suffix before it looks for a
// file of that name: its own overwrite question is then asked about the file that would really
// be replaced ("victim" next to "victim.aaf" asks about "victim.aaf").
class SaveDialog : public QFileDialog {
  public:
    SaveDialog(QWidget* parent, const QString& proposed, QString suffix)
        : QFileDialog(parent, QString(), proposed,
                      suffix.toUpper() + QStringLiteral(" (*.") + suffix + QLatin1Char(')')),
          suffix_(std::move(suffix)) {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        // The desktop's own dialogs (GTK, the portal) ask about the name as it was typed and know
        // nothing of a suffix added after them: "victim" would replace "victim.aaf" unasked.
        setOption(QFileDialog::DontUseNativeDialog);
    }

    void accept() override {
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QStringList files = selectedFiles();
        // A folder's name opens the folder, as ever; only a file's name gets the suffix.
        if (name && files.size() == 1 && !QFileInfo(files.first()).isDir()) {
            const QString typed = name->text();
            if (!typed.isEmpty()) name->setText(withSuffix(typed, suffix_));
        }
        QFileDialog::accept();
    }

  private:
    QString suffix_;
};

}  // namespace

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
        SaveDialog dialog(parent, proposed, suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const QString path = dialog.selectedFiles().first();
        if (path.isEmpty()) return std::nullopt;
        // The dialog has already given a typed name its suffix; the check stays so that no path
        // without it (a name chosen some other way) can land on the AAF or a media file.
        return withSuffix(path, suffix);
    };
    return chooser;
}

}  // namespace corvane
