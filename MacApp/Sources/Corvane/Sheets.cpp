/*
 * Builds the widgets a document window shows and hands them back as plain QDialog and QWidget
 * pointers, so the caller needs none of the concrete headers. Ownership goes through Qt: what is
 * made here gets the window or parent passed in, directly or through a holder. The document,
 * window state and player are only borrowed. The timeline is the one part assembled from several
 * objects, and the order of its children matters when they are destroyed.
 */
#include "Corvane/Sheets.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QUrl>
#include <QVBoxLayout>

#include "Corvane/AboutSheet.hpp"
#include "Corvane/AppVersion.hpp"
#include "Corvane/CheckingSheet.hpp"
#include "Corvane/DropZoneView.hpp"
#include "Corvane/EngineScope.hpp"
#include "Corvane/HelpSheet.hpp"
#include "Corvane/LeftOutSheet.hpp"
#include "Corvane/OptionsSheet.hpp"
#include "Corvane/PlaybackLook.hpp"
#include "Corvane/PlaybackTiles.hpp"
#include "Corvane/ReviewAdapters.hpp"
#include "Corvane/ShareDiagnosticsSheet.hpp"
#include "Corvane/StatsView.hpp"
#include "Corvane/TimelineView.hpp"
#include "Corvane/WelcomeSheet.hpp"

namespace corvane {

QDialog* makeSheet(Sheet sheet, SheetContext& context, QWidget* window) {
    // The cancel callback below captures this pointer by value, so it does not depend on the
    // caller's SheetContext still existing when the button is pressed.
    brindlekit::SyncDocument* doc = &context.doc;
    switch (sheet) {
        case Sheet::options:
            return new OptionsSheet(context.doc, window);
        case Sheet::help:
            return new HelpSheet(window);
        case Sheet::welcome:
            return new WelcomeSheet(window);
        case Sheet::about:
            return new AboutSheet(licensesFile(QCoreApplication::applicationDirPath()), window);
        case Sheet::share: {
            // With no saved zip the URL is empty, and toLocalFile() then gives an empty path.
            const QUrl zip = context.ui.savedDiagnostics().value_or(QUrl());
            return new ShareDiagnosticsSheet(zip.toLocalFile(), context.appVersionLine, window);
        }
        case Sheet::checking:
            return new CheckingSheet([doc] { doc->cancel(); }, window);
        case Sheet::leftOut:
            return new LeftOutSheet(leftOutNotices(context.doc.notices()), window);
    }
    // Reached only by a value outside the enumeration: the switch names all seven sheets and has
    // no default, so a compiler can warn when a new one is not handled.
    return nullptr;
}

QWidget* makeStatsPanel(brindlekit::SyncDocument& doc, QWidget* parent) {
    return new StatsView(doc, parent);
}

QWidget* makeEngineScope(brindlekit::SyncDocument& doc, WindowUI& ui, TimelinePlayer& player,
                         QSettings& defaults, QWidget* parent) {
    // The tiles live as long as the window's scope, which is the only one to draw them.
    auto* tiles = new PlaybackTiles(parent);
    return new EngineScopeView(doc, ui, player, *tiles, &defaults, parent);
}

QWidget* makeDropZone(std::function<void()> choose, QWidget* parent) {
    return new DropZoneView(std::move(choose), parent);
}

QWidget* makeTimeline(brindlekit::SyncDocument& doc, WindowUI& ui, TimelinePlayer& player, QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("timeline"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* review = new DocumentReview(doc, holder);
    auto* playback = new PlayerReview(player, holder);
    auto* view = new TimelineView(*review, ui, *playback, TimelineMetrics{}, holder);
    view->setObjectName(QStringLiteral("timelineView"));
    layout->addWidget(view);
    // Children go in the order they were added: the view must go before what it reads.
    review->setParent(nullptr);
    // Qt ignores setParent() with the parent an object already has, hence the detour through
    // nullptr. The order review, playback, view becomes view, review, playback.
    review->setParent(holder);
    playback->setParent(nullptr);
    playback->setParent(holder);
    return holder;
}

}  // namespace corvane
