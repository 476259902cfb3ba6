#include "Corvane/Sheets.hpp"

#include "Corvane/AboutSheet.hpp"
#include "Corvane/AppVersion.hpp"
#include "Corvane/CheckingSheet.hpp"
#include "Corvane/DropZoneView.hpp"
#include "Corvane/HelpSheet.hpp"
#include "Corvane/LeftOutSheet.hpp"
#include "Corvane/OptionsSheet.hpp"
#include "Corvane/ShareDiagnosticsSheet.hpp"
#include "Corvane/StatsView.hpp"
#include "Corvane/WelcomeSheet.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QUrl>

namespace corvane {

QDialog* makeSheet(Sheet sheet, SheetContext& context, QWidget* window) {
    brindlekit::SyncDocument* doc = &context.doc;
    switch (sheet) {
        case Sheet::options: return new OptionsSheet(context.doc, window);
        case Sheet::help: return new HelpSheet(window);
        case Sheet::welcome: return new WelcomeSheet(window);
        case Sheet::about: return new AboutSheet(licensesFile(QCoreApplication::applicationDirPath()), window);
        case Sheet::share: {
            const QUrl zip = context.ui.savedDiagnostics().value_or(QUrl());
            return new ShareDiagnosticsSheet(zip.toLocalFile(), context.appVersionLine, window);
        }
        case Sheet::checking: return new CheckingSheet([doc] { doc->cancel(); }, window);
        case Sheet::leftOut: return new LeftOutSheet(leftOutNotices(context.doc.notices()), window);
    }
    return nullptr;
}

QWidget* makeStatsPanel(brindlekit::SyncDocument& doc, QWidget* parent) { return new StatsView(doc, parent); }

QWidget* makeEngineScope(brindlekit::SyncDocument&, WindowUI&, TimelinePlayer&, QWidget* parent) {
    auto* scope = new QWidget(parent);
    scope->setObjectName(QStringLiteral("engineScope"));
    scope->setFixedHeight(198);
    return scope;
}

QWidget* makeDropZone(std::function<void()> choose, QWidget* parent) {
    return new DropZoneView(std::move(choose), parent);
}

QWidget* makeTimeline(brindlekit::SyncDocument&, WindowUI&, TimelinePlayer&, QWidget* parent) {
    auto* timeline = new QWidget(parent);
    timeline->setObjectName(QStringLiteral("timeline"));
    return timeline;
}

}  // namespace corvane
