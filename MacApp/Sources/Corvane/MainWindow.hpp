#pragma once
// A document window: one AAF (or none) with its document, interface state and player, laid out
// as the sidebar beside the header, statistics, engine scope, timeline or drop zone, and status
// bar. Presents the sheets and the one alert, follows the document's state, claims AAFs waiting
// in the open queue, and closes its document when it closes.

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/Sheets.hpp"
#include "Corvane/TimelinePlayer.hpp"
#include "Corvane/WindowUI.hpp"

class QDialog;

namespace corvane {

class SyncSound;
class WindowHost;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The size a window opens at where the screen has room for it; a smaller screen gets a window
    // that fits, and the window can be resized down to where every control still shows.
    static constexpr int WIDTH = 1280;
    static constexpr int HEIGHT = 820;
    // What a window manager's frame and title bar may take around the window.
    static constexpr QSize FRAME_ALLOWANCE{16, 48};
    // A window that holds an AAF waits this long before it takes a queued file, so that an empty
    // window can take it first.
    static constexpr int CLAIM_DELAY_MS = 200;

    MainWindow(WindowHost& host, std::optional<QString> initialPath, QWidget* parent = nullptr);
    ~MainWindow() override;

    const std::optional<QString>& initialPath() const { return initialPath_; }
    brindlekit::SyncDocument& document() const { return *doc_; }
    WindowUI& ui() const { return *ui_; }
    TimelinePlayer& player() const { return *player_; }
    bool isClosed() const { return closed_; }
    // Names the window after its AAF, told apart from the other windows' (the host calls it
    // again when those change).
    void updateTitle();
    // The dialog of a sheet while it is up.
    QDialog* sheet(Sheet sheet) const;
    QMessageBox* alertBox() const { return alertBox_; }

    // --- the window's actions ---
    // Opens `path` here when the window holds no AAF, else asks for its window.
    void open(const QString& path);
    void choose();
    // Loads a chosen AAF into this window in place of its own.
    void replace();
    void exportAAF();
    void exportDiagnostics();
    // The drop of `paths` (in their order): only the first counts, and only an AAF.
    void drop(const QList<QUrl>& urls);
    void presentWelcome();
    // Takes the first of `pending` from the queue as its rules say.
    void claim(const QStringList& pending);
    // Closes without the question about nudges that no export holds (a quit the user already
    // confirmed, or a termination signal).
    void closeWithoutAsking();

  signals:
    // The window is closing: it no longer counts among the open windows.
    void closed();
    // The diagnostics zip ended (saved or failed), for whoever waits on it.
    void diagnosticsFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool holdsAAF() const;
    void buildContent();
    void fitToScreen();
    void addCloseShortcut();
    void updateWorkArea();
    void swapWorkArea();
    void startUp();
    void stateChanged();
    void followSheet(Sheet sheet, bool shown);
    void followAlert();
    void retranslateMenus();
    void closeDocument();
    void playSyncFinished();

    WindowHost& host_;
    std::optional<QString> initialPath_;
    brindlekit::SyncDocument* doc_;
    WindowUI* ui_;
    TimelinePlayer* player_;
    QWidget* content_ = nullptr;
    QWidget* workArea_ = nullptr;
    QWidget* scope_ = nullptr;
    bool workAreaInspected_ = false;
    bool workAreaPending_ = false;  // a swap of the work area waits for the next turn
    std::map<Sheet, QPointer<QDialog>> sheets_;
    QPointer<QMessageBox> alertBox_;
    std::unique_ptr<SyncSound> syncSound_;
    bool closed_ = false;
    bool askBeforeClosing_ = true;
};

}  // namespace corvane
