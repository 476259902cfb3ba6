/*
 * Opens, finds, titles and closes the document windows, and is the host each of them is
 * constructed with. Nearly every operation starts from windows(), the list of those still open. A
 * window's name depends on what the others hold, so a changed AAF or a closed window retitles all
 * of them. Files waiting in the queue get a window when none is open.
 */
#include "Corvane/WindowManager.hpp"

#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/AudioCache.hpp"
#include "Corvane/DocumentNames.hpp"
#include "Corvane/MainWindow.hpp"
#include "Corvane/WorkGuard.hpp"

namespace corvane {

WindowManager::WindowManager(QSettings& settings, FileChooser chooser, EngineFactory engine, QObject* parent)
    : QObject(parent), settings_(settings), chooser_(std::move(chooser)), engine_(std::move(engine)) {
    // Kept as a replaceable function; this default blocks in exec() until the user dismisses the
    // box.
    messageBox_ = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Information, title, title, QMessageBox::Ok, parent);
        box.setInformativeText(text);
        box.exec();
    };
    connect(&queue_, &OpenQueue::pendingChanged, this,
            [this] { QTimer::singleShot(0, this, &WindowManager::queueChanged); });
}

WindowManager::~WindowManager() {
    // The windows hold a reference to this manager, so they are closed while its queue, settings
    // and other members still exist.
    closeAll();
}

// Returns a separate list, so callers can close windows while walking it. Null entries and closed
// windows are left out.
std::vector<MainWindow*> WindowManager::windows() const {
    std::vector<MainWindow*> open;
    for (const auto& w : windows_)
        if (w && !w->isClosed()) open.push_back(w);
    return open;
}

MainWindow* WindowManager::windowFor(const QString& path) const {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (MainWindow* w : windows()) {
        const auto& held = w->document().aafURL();
        // Once a document holds an AAF, only that counts: a window opened with a.aaf that now
        // holds b.aaf no longer answers for a.aaf. The initial path stands in until then, so
        // asking twice for a file still loading finds the same window.
        if (held ? *held == absolute
                 : w->initialPath() && QFileInfo(*w->initialPath()).absoluteFilePath() == absolute)
            return w;
    }
    return nullptr;
}

// Without a path a new empty window is made each time, as there is nothing to match against.
MainWindow* WindowManager::openWindow(const std::optional<QString>& path) {
    if (path) {
        if (MainWindow* existing = windowFor(*path)) {
            existing->raise();
            existing->activateWindow();
            return existing;
        }
    }
    auto* window = new MainWindow(*this, path);
    // Listed and connected before it is shown, so anything that showing sets off already finds it
    // among windows().
    windows_.emplace_back(window);
    connect(&window->document(), &brindlekit::SyncDocument::aafURLChanged, this, &WindowManager::retitle);
    connect(window, &MainWindow::closed, this, &WindowManager::retitle);
    window->show();
    window->raise();
    window->activateWindow();
    emit windowOpened(window);
    return window;
}

QString WindowManager::documentName(const QString& path) const {
    // The asked path goes first so that front() is its name. If an open window holds it, it
    // appears twice, which documentNames() has to accept.
    std::vector<QString> paths{path};
    for (MainWindow* w : windows())
        if (const auto& held = w->document().aafURL()) paths.push_back(*held);
    return documentNames(paths).front();
}

void WindowManager::retitle() {
    for (MainWindow* w : windows()) w->updateTitle();
}

void WindowManager::queueChanged() {
    // A file handed over while no window is open would otherwise wait unseen: it gets a window,
    // which claims it like any empty window.
    if (!queue_.pending().isEmpty() && windows().empty()) openWindow(std::nullopt);
}

void WindowManager::chooseAndOpen(QWidget* parent) {
    if (const auto path = chooser_.openAAF(parent)) openWindow(*path);
}

void WindowManager::clearAudioCache(QWidget* parent) {
    // A second request during a running clear is dropped without a message.
    if (cacheClearer_.isClearing()) return;
    for (MainWindow* w : windows()) {
        // One busy document is enough to refuse the whole clear, as the cache folder is shared by
        // every window.
        if (w->document().state().busy()) {
            messageBox_(parent, brindlekit::tr("Limpar cache de áudio…"), cacheBusyText());
            return;
        }
    }
    // The window that asked may have closed by the time the answer comes: it then stands alone.
    auto answer = [this, asker = QPointer<QWidget>(parent)](const CacheClearing& clearing) {
        QWidget* shownOn = asker && asker->isVisible() ? asker.data() : nullptr;
        messageBox_(shownOn, cacheClearedTitle(clearing), cacheClearedText(clearing));
    };
    cacheClearer_.clear(audioCacheFolder(), std::move(answer));
}

void WindowManager::closeAll() {
    for (MainWindow* w : windows()) w->closeWithoutAsking();
}

void WindowManager::closeAllAsking(QWidget* parent, std::function<void()> then) {
    const auto open = windows();
    const bool unexported = std::any_of(open.begin(), open.end(),
                                        [](MainWindow* w) { return w->document().hasUnexportedNudges(); });
    // The answer may come after the manager is gone; then nothing is closed and `then` does not
    // run. Otherwise `then` runs last, after the windows were told to close.
    QPointer<WindowManager> self(this);
    confirmQuit(parent, unexported, [self, then = std::move(then)] {
        if (!self) return;
        self->closeAll();
        if (then) then();
    });
}

}  // namespace corvane
