#pragma once
// The sheets of a document window and the parts of its content that other views provide: the one
// place that says which dialog each sheet flag shows and which widget fills each part, so that the
// window itself only wires them.

#include <QString>
#include <functional>

#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/WindowUI.hpp"

class QDialog;
class QSettings;
class QWidget;

namespace corvane {

class TimelinePlayer;

enum class Sheet {
    options,   // while ui.showOptions
    help,      // while ui.showHelp
    welcome,   // while ui.showWelcome
    about,     // while ui.showAbout
    share,     // while ui.savedDiagnostics holds the saved zip
    checking,  // while the document checks (cannot be dismissed; its cancel stops the check)
    leftOut,   // while ui.showLeftOut
};

// Everything a sheet may read or change.
struct SheetContext {
    brindlekit::SyncDocument& doc;
    WindowUI& ui;
    QSettings& settings;
    QString appVersionLine;
};

// The dialog of `sheet`, parented to the window. The window opens it window-modal while the
// sheet's condition holds, closes it when the condition ends, and clears the condition when the
// dialog is closed by the user.
QDialog* makeSheet(Sheet sheet, SheetContext& context, QWidget* window);

// The statistics panel under the header.
QWidget* makeStatsPanel(brindlekit::SyncDocument& doc, QWidget* parent);
// The engine and playback scope, shown with the timeline once the AAF is inspected.
// The look chosen with its buttons is kept in `defaults`.
QWidget* makeEngineScope(brindlekit::SyncDocument& doc, WindowUI& ui, TimelinePlayer& player,
                         QSettings& defaults, QWidget* parent);
// The work area before an inspection: the drop zone, whose button chooses a file.
QWidget* makeDropZone(std::function<void()> choose, QWidget* parent);
// The work area once inspected: the timeline.
QWidget* makeTimeline(brindlekit::SyncDocument& doc, WindowUI& ui, TimelinePlayer& player, QWidget* parent);

}  // namespace corvane
