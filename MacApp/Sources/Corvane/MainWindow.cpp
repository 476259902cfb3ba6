#include "Corvane/MainWindow.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "BrindleKit/Background.hpp"
#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Messages.hpp"
#include "BrindleKit/Review.hpp"
#include "BrindleKit/SameFile.hpp"
#include "BrindleKit/WorkFolder.hpp"
#include "Corvane/AppCommands.hpp"
#include "Corvane/AppMenus.hpp"
#include "Corvane/DiagnosticsZip.hpp"
#include "Corvane/HeaderView.hpp"
#include "Corvane/LeftOutSheet.hpp"
#include "Corvane/OpenQueue.hpp"
#include "Corvane/PlaybackLook.hpp"
#include "Corvane/SidebarView.hpp"
#include "Corvane/StatusBarView.hpp"
#include "Corvane/SyncHistory.hpp"
#include "Corvane/SyncSound.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/WindowHost.hpp"
#include "Corvane/WorkGuard.hpp"
#include "Corvane/WorkPool.hpp"

namespace corvane {

using brindlekit::DocState;

namespace {

// The work area's panel: Theme.panel at 40 % with a hairline over its top edge.
class WorkArea : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::faded(Theme::panel, 0.4));
        p.fillRect(QRectF(0, 0, width(), 0.5), Theme::line);
    }
};

// Where a document keeps its files: a new "corvane-<UUID>" folder under the user's private base.
QString newDocumentFolder() {
    if (auto folder = brindlekit::newWorkFolder()) return *folder;
    // No private base could be made: the document's own checks refuse an unsafe folder later.
    return QDir::tempPath() + QStringLiteral("/corvane-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Removes a diagnostics work folder that no job took charge of: on the work pool when let go on
// the GUI thread, else where it is let go (a pool thread, once the last copy into it has ended).
// The folder stays held in use until it is gone.
struct FolderCleanup {
    FolderCleanup(QString root, std::shared_ptr<brindlekit::FolderHold> hold)
        : root(std::move(root)), hold(std::move(hold)) {}
    ~FolderCleanup() {
        if (handedOver) return;
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            if (QThreadPool* pool = workPool()) {
                pool->start([root = root, hold = hold] { brindlekit::removeTree(root); });
                return;
            }
        }
        brindlekit::removeTree(root);
    }
    FolderCleanup(const FolderCleanup&) = delete;
    FolderCleanup& operator=(const FolderCleanup&) = delete;

    QString root;
    std::shared_ptr<brindlekit::FolderHold> hold;
    bool handedOver = false;
};

// The window's sentence for a failed export or diagnostics, then the file or folder the system
// refused and why, so the user can tell a full disk from a read-only folder.
QString failureText(const QString& sentence, const std::optional<brindlekit::ExportFailure>& failure) {
    if (!failure || failure->path.isEmpty()) return sentence;
    return sentence + QStringLiteral("\n\n") + failure->path + QStringLiteral(": ") + failure->reasonText();
}

QString syncSoundPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/corvane/sounds/synced.wav");
}

}  // namespace

MainWindow::MainWindow(WindowHost& host, std::optional<QString> initialPath, QWidget* parent)
    : QMainWindow(parent), host_(host), initialPath_(std::move(initialPath)) {
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Corvane"));
    setAcceptDrops(true);

    doc_ = new brindlekit::SyncDocument(host_.makeEngine(), newDocumentFolder(), this);
    ui_ = new WindowUI(this);
    player_ = new TimelinePlayer(this);

    // The look chosen last is the one a window starts with; from then on it is the window's own,
    // kept through a rebuild of its views (a language change).
    ui_->setPlaybackLook(savedLook(host_.settings()));

    installMenus(*this, host_);
    addCloseShortcut();
    buildContent();
    fitToScreen();

    connect(doc_, &brindlekit::SyncDocument::stateChanged, this, &MainWindow::stateChanged);
    connect(doc_, &brindlekit::SyncDocument::inspectionChanged, this, &MainWindow::updateWorkArea);
    connect(doc_, &brindlekit::SyncDocument::aafURLChanged, this, &MainWindow::updateTitle);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this, [this] {
        retranslateMenus();
        buildContent();
    });

    // Sheets follow their conditions.
    const auto follow = [this](auto signal, Sheet sheet, auto shown) {
        connect(ui_, signal, this, [this, sheet, shown] { followSheet(sheet, shown()); });
    };
    follow(&WindowUI::showOptionsChanged, Sheet::options, [this] { return ui_->showOptions(); });
    follow(&WindowUI::showHelpChanged, Sheet::help, [this] { return ui_->showHelp(); });
    follow(&WindowUI::showWelcomeChanged, Sheet::welcome, [this] { return ui_->showWelcome(); });
    follow(&WindowUI::showAboutChanged, Sheet::about, [this] { return ui_->showAbout(); });
    follow(&WindowUI::savedDiagnosticsChanged, Sheet::share,
           [this] { return ui_->savedDiagnostics().has_value(); });
    follow(&WindowUI::showLeftOutChanged, Sheet::leftOut, [this] { return ui_->showLeftOut(); });
    connect(ui_, &WindowUI::alertChanged, this, &MainWindow::followAlert);

    // Menu commands act in the active window only.
    AppCommands& commands = host_.commands();
    connect(&commands, &AppCommands::showOptions, this, [this] {
        if (isActiveWindow()) ui_->setShowOptions(true);
    });
    connect(&commands, &AppCommands::showAbout, this, [this] {
        if (isActiveWindow()) ui_->setShowAbout(true);
    });
    connect(&commands, &AppCommands::showHelp, this, [this] {
        if (isActiveWindow()) ui_->setShowHelp(true);
    });
    connect(&commands, &AppCommands::showWelcome, this, [this] {
        if (isActiveWindow()) presentWelcome();
    });

    // The open queue is read afresh one turn after each change, and once at the start.
    OpenQueue& queue = host_.queue();
    const auto claimLater = [this, &queue] {
        QTimer::singleShot(0, this, [this, &queue] { claim(queue.pending()); });
    };
    connect(&queue, &OpenQueue::pendingChanged, this, claimLater);
    claimLater();

    QTimer::singleShot(0, this, &MainWindow::startUp);
}

MainWindow::~MainWindow() {
    closeDocument();
}

QDialog* MainWindow::sheet(Sheet s) const {
    const auto found = sheets_.find(s);
    return found == sheets_.end() ? nullptr : found->second.data();
}

// --- layout ---

void MainWindow::fitToScreen() {
    // As large as the design wants, but never larger than the screen it opens on (less room for
    // the window manager's frame): on a small screen the status bar and the sidebar's buttons
    // must stay in reach. The layout keeps every control shown at the smallest size it allows.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(WIDTH, HEIGHT);
        return;
    }
    const QRect room = screen->availableGeometry();
    const QSize least = minimumSizeHint();
    const QSize size(std::max(least.width(), std::min(WIDTH, room.width() - FRAME_ALLOWANCE.width())),
                     std::max(least.height(), std::min(HEIGHT, room.height() - FRAME_ALLOWANCE.height())));
    resize(size);
    // Each further window a step down and to the right of the last one, but wholly on the screen.
    static int cascade = 0;
    const int step = 28 * (cascade++ % 6);
    const int x = room.x() + std::max(0, std::min((room.width() - size.width()) / 2 + step,
                                                  room.width() - size.width() - FRAME_ALLOWANCE.width()));
    const int y = room.y() + std::max(0, std::min((room.height() - size.height()) / 2 + step,
                                                  room.height() - size.height() - FRAME_ALLOWANCE.height()));
    move(x, y);
}

void MainWindow::addCloseShortcut() {
    // Ctrl+W closes the window, as everywhere on the desktop; no menu item, so no new text.
    auto* close = new QAction(this);
    close->setObjectName(QStringLiteral("closeWindowAction"));
    // Ctrl+W whatever the platform theme's own list holds, then that list (Ctrl+F4 on some).
    QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Close))
        if (!keys.contains(k)) keys << k;
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
}

void MainWindow::updateTitle() {
    // The AAF a window holds names it, so that windows (and the task bar's entries) tell apart;
    // two AAFs of one name are told apart by their folders.
    const auto& url = doc_->aafURL();
    setWindowTitle(url ? host_.documentName(*url) + QStringLiteral(" — Corvane") : QStringLiteral("Corvane"));
}

void MainWindow::buildContent() {
    // A new language rebuilds every view around the same document, state and player.
    if (content_) content_->deleteLater();
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new SidebarView(
        *ui_, host_.settings(),
        [this](const QString& path) { QTimer::singleShot(0, this, [this, path] { open(path); }); },
        content_));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    HeaderView::Actions actions{[this] { choose(); }, [this] { replace(); }, [this] { exportAAF(); },
                                [this] { exportDiagnostics(); }};
    column->addWidget(new HeaderView(*doc_, actions, content_));
    column->addWidget(makeStatsPanel(*doc_, content_));
    scope_ = makeEngineScope(*doc_, *ui_, *player_, host_.settings(), content_);
    column->addWidget(scope_);
    workArea_ = new WorkArea(content_);
    workArea_->setObjectName(QStringLiteral("workArea"));
    auto* area = new QVBoxLayout(workArea_);
    area->setContentsMargins(0, 0, 0, 0);
    column->addWidget(workArea_, 1);
    column->addWidget(new StatusBarView(*doc_, *ui_, content_));
    row->addLayout(column, 1);
    setCentralWidget(content_);
    workAreaInspected_ = false;
    area->addWidget(makeDropZone([this] { choose(); }, workArea_));
    scope_->setVisible(doc_->inspection().has_value());
    swapWorkArea();
}

void MainWindow::updateWorkArea() {
    const bool inspected = doc_->inspection().has_value();
    scope_->setVisible(inspected);
    if (inspected == workAreaInspected_ || workAreaPending_) return;
    // The new work area is built on the next turn of the event loop, apart from the document's
    // change that asked for it: each takes a few milliseconds, and together with the first drawing
    // of the timeline they held the window past a frame.
    workAreaPending_ = true;
    QTimer::singleShot(0, this, [this] {
        workAreaPending_ = false;
        swapWorkArea();
    });
}

void MainWindow::swapWorkArea() {
    const bool inspected = doc_->inspection().has_value();
    if (inspected == workAreaInspected_) return;
    workAreaInspected_ = inspected;
    auto* area = static_cast<QVBoxLayout*>(workArea_->layout());
    while (QLayoutItem* item = area->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the window at once (hidden and unparented), deleted once its events are done.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    area->addWidget(inspected ? makeTimeline(*doc_, *ui_, *player_, workArea_)
                              : makeDropZone([this] { choose(); }, workArea_));
}

void MainWindow::retranslateMenus() {
    corvane::retranslateMenus(*this);
}

// --- start-up, queue and state ---

void MainWindow::startUp() {
    if (closed_) return;
    // Prepared now, so that the end of a sync only starts it; none when no sound is installed.
    if (const QString path = syncSoundPath(); QFileInfo::exists(path))
        syncSound_ = std::make_unique<SyncSound>(path);
    doc_->setOnSyncFinished([this] { playSyncFinished(); });
    if (initialPath_) {
        open(*initialPath_);
    } else if (!doc_->aafURL() && host_.queue().pending().isEmpty() &&
               brindlekit::Welcome::shouldShow(host_.settings())) {
        // Not over an AAF this window has just taken from the queue, nor one it is about to take.
        // Stored before the sheet shows, so a second empty window does not show it again.
        brindlekit::Welcome::markSeen(host_.settings());
        presentWelcome();
    }
}

void MainWindow::playSyncFinished() {
    if (syncSound_) syncSound_->play();
}

void MainWindow::claim(const QStringList& pending) {
    if (closed_ || pending.isEmpty()) return;
    const QString path = pending.first();
    if (!doc_->aafURL()) {
        if (host_.queue().claim(path)) open(path);
        return;
    }
    QTimer::singleShot(CLAIM_DELAY_MS, this, [this, path] {
        if (host_.queue().claim(path)) host_.openDocumentWindow(path);
    });
}

void MainWindow::stateChanged() {
    const DocState& state = doc_->state();
    if (state.is<DocState::syncing>()) {
        ui_->syncRan = true;
    } else if (state.is<DocState::synced>() && doc_->cancelling()) {
        // A cancelled sync gave the earlier result back: nothing new to show or to record.
        ui_->syncRan = false;
    } else if (state.is<DocState::synced>()) {
        if (doc_->aafURL() && doc_->result()) {
            if (ui_->syncRan) {
                ui_->syncRan = false;
                // Files not on disk or without sound, and clips whose sound found no place.
                ui_->setShowLeftOut(!leftOutNotices(doc_->notices()).empty());
            }
            SyncHistory::Entry entry;
            entry.path = *doc_->aafURL();
            entry.date = QDateTime::currentDateTimeUtc();
            for (const auto& clip : doc_->result()->clips) {
                if (clip.status == QLatin1String("reference")) continue;
                ++entry.total;
                if (clip.status == QLatin1String("synced")) ++entry.synced;
            }
            SyncHistory::add(host_.settings(), entry);
        }
    }
    followSheet(Sheet::checking, state.is<DocState::checking>());
}

// --- sheets and the alert ---

void MainWindow::followSheet(Sheet which, bool shown) {
    QPointer<QDialog>& dialog = sheets_[which];
    if (!shown) {
        if (dialog) {
            QDialog* d = dialog;
            dialog = nullptr;
            d->done(QDialog::Rejected);
            d->deleteLater();
        }
        return;
    }
    if (dialog || closed_) return;
    SheetContext context{*doc_, *ui_, host_.settings(), appVersionLine()};
    dialog = makeSheet(which, context, this);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, which] {
        // Closed by the user: the condition that showed it ends too.
        if (!sheets_[which]) return;
        sheets_[which]->deleteLater();
        sheets_[which] = nullptr;
        switch (which) {
            case Sheet::options:
                ui_->setShowOptions(false);
                break;
            case Sheet::help:
                ui_->setShowHelp(false);
                break;
            case Sheet::welcome:
                ui_->setShowWelcome(false);
                break;
            case Sheet::about:
                ui_->setShowAbout(false);
                break;
            case Sheet::share:
                ui_->setSavedDiagnostics(std::nullopt);
                break;
            case Sheet::leftOut:
                ui_->setShowLeftOut(false);
                break;
            case Sheet::checking:
                break;  // it stays until the check ends
        }
    });
    dialog->open();
}

void MainWindow::followAlert() {
    if (!ui_->alert()) {
        if (alertBox_) alertBox_->done(0);
        return;
    }
    if (alertBox_) alertBox_->deleteLater();
    alertBox_ =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Corvane"), *ui_->alert(), QMessageBox::Ok, this);
    alertBox_->setObjectName(QStringLiteral("alert"));
    alertBox_->setAttribute(Qt::WA_DeleteOnClose);
    alertBox_->setWindowModality(Qt::WindowModal);
    connect(alertBox_, &QMessageBox::finished, this, [this] { ui_->setAlert(std::nullopt); });
    alertBox_->open();
}

// --- actions ---

bool MainWindow::holdsAAF() const {
    // An AAF that failed to open leaves the window as good as empty: the next file opens here
    // rather than in yet another window.
    return doc_->aafURL() && !(doc_->state().is<DocState::failed>() && !doc_->inspection());
}

void MainWindow::open(const QString& path) {
    if (closed_) return;
    if (!holdsAAF()) {
        Recents::add(host_.settings(), QFileInfo(path).absoluteFilePath());
        doc_->open(path);
    } else {
        host_.openDocumentWindow(path);
    }
}

void MainWindow::choose() {
    if (const auto path = host_.chooser().openAAF(this))
        QTimer::singleShot(0, this, [this, path = *path] { open(path); });
}

void MainWindow::replace() {
    const auto path = host_.chooser().openAAF(this);
    if (!path) return;
    player_->stop();
    ui_->setScale(std::nullopt);
    ui_->setSelected(std::nullopt);
    ui_->setHover(std::nullopt);
    ui_->setMuted({});
    ui_->setSoloed({});
    ui_->setVideoScroll(0);
    ui_->setSoundScroll(0);
    Recents::add(host_.settings(), QFileInfo(*path).absoluteFilePath());
    doc_->open(*path);
}

void MainWindow::exportAAF() {
    if (!doc_->aafURL()) return;
    const QFileInfo source(*doc_->aafURL());
    const QString name = doc_->inspection()
                             ? brindlekit::exportName(*doc_->inspection(), source.filePath())
                             : source.completeBaseName() + QString::fromUtf8(brindlekit::EXPORT_SUFFIX);
    const auto destination =
        host_.chooser().save(this, source.absolutePath() + QLatin1Char('/') + name, QStringLiteral("aaf"));
    if (!destination) return;
    QPointer<MainWindow> self(this);
    doc_->exportTo(*destination, [self](const std::optional<brindlekit::ExportFailure>& failure) {
        if (!self || !failure) return;
        self->ui_->setAlert(failure->error == brindlekit::ExportError::wouldOverwriteSource
                                ? brindlekit::tr("Escolha outro nome: o AAF original nunca é sobrescrito.")
                                : failureText(brindlekit::tr("Não foi possível exportar o AAF."), failure));
    });
}

void MainWindow::exportDiagnostics() {
    if (!doc_->aafURL()) return;
    const QFileInfo source(*doc_->aafURL());
    const QString base = diagnosticsBaseName(source.filePath(), QDateTime::currentDateTime());
    const auto destination =
        host_.chooser().save(this, source.absolutePath() + QLatin1Char('/') + base + QStringLiteral(".zip"),
                             QStringLiteral("zip"));
    if (!destination) return;
    const QString failed = brindlekit::tr("Não foi possível salvar o diagnóstico.");
    // The zip is renamed over the destination: never over the AAF or the folder's own files.
    if (brindlekit::sameFile(source.filePath(), *destination)) {
        ui_->setAlert(brindlekit::tr("Escolha outro nome: o AAF original nunca é sobrescrito."));
        return;
    }
    const auto base_folder = brindlekit::workFolderBase();
    if (!base_folder) {
        ui_->setAlert(failed);
        return;
    }
    const QString root = *base_folder + QStringLiteral("/corvane-diag-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // In use from now until it is removed: another start of the application, clearing what ended
    // programs left, must not take it for theirs while the files are written and zipped.
    std::shared_ptr<brindlekit::FolderHold> hold = brindlekit::holdWorkFolder(root);
    if (!hold) {
        ui_->setAlert(failed);
        return;
    }
    const QString folder = root + QLatin1Char('/') + base;
    const QString dest = *destination;
    QPointer<MainWindow> self(this);
    // Ends the action on the GUI thread once the work folder is gone.
    auto finish = [self, dest, failed](const std::optional<brindlekit::ExportFailure>& error) {
        if (!self) return;
        if (error)
            self->ui_->setAlert(failureText(failed, error));
        else
            self->ui_->setSavedDiagnostics(QUrl::fromLocalFile(dest));
        emit self->diagnosticsFinished();
    };
    // When the document goes before it has answered (its window closed), the folder goes too,
    // once the document's file work has let go of it.
    auto cleanup = std::make_shared<FolderCleanup>(root, hold);
    doc_->writeDiagnostics(
        folder, appVersionLine(),
        [self, cleanup, root, folder, dest, finish](const std::optional<brindlekit::ExportFailure>& failure) {
            cleanup->handedOver = true;
            std::shared_ptr<brindlekit::FolderHold> hold = cleanup->hold;
            // Zipping and removing the work folder read and delete files: off the GUI thread,
            // back to the window (or to no one once it has gone); the work runs to its end.
            QObject* context = self ? static_cast<QObject*>(self.data()) : QCoreApplication::instance();
            brindlekit::onPool(
                context,
                [failure, root, folder, dest, hold] {
                    std::optional<brindlekit::ExportFailure> error =
                        failure ? failure : zipFolder(folder, dest);
                    brindlekit::removeTree(root);
                    return error;
                },
                finish);
        });
}

void MainWindow::drop(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    const QUrl& first = urls.first();
    if (!first.isLocalFile() || !isAAFPath(first.toLocalFile())) return;
    const QString path = first.toLocalFile();
    QTimer::singleShot(0, this, [this, path] { open(path); });
}

void MainWindow::presentWelcome() {
    ui_->setShowWelcome(true);
}

// --- events ---

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    drop(event->mimeData()->urls());
    event->acceptProposedAction();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closed_ && askBeforeClosing_ && doc_->hasUnexportedNudges()) {
        // The nudges exist nowhere else: the window stays until the user lets them go.
        event->ignore();
        QPointer<MainWindow> self(this);
        confirmClose(this, *doc_, [self] {
            if (self) self->closeWithoutAsking();
        });
        return;
    }
    closeDocument();
    QMainWindow::closeEvent(event);
}

void MainWindow::closeWithoutAsking() {
    askBeforeClosing_ = false;
    close();
}

void MainWindow::closeDocument() {
    // Once, however the window goes: its engine stops and its working folder goes with it.
    if (closed_) return;
    closed_ = true;
    for (auto& [which, dialog] : sheets_)
        if (dialog) dialog->deleteLater();
    player_->stop();
    doc_->close();
    emit closed();
}

}  // namespace corvane
