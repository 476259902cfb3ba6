// A window manager for tests: settings in a temporary file, file dialogs that answer from a list
// instead of blocking, messages recorded instead of shown, and the engine of the test's choice.
#pragma once

#include <QSettings>
#include <deque>
#include <memory>
#include <optional>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/MainWindow.hpp"
#include "Corvane/WindowManager.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace shelltest {

using testing_support::spin_until;

// The engine is never found: every inspection fails at once, which is all a window test of
// where files go needs.
inline constexpr const char* NO_ENGINE = "/nonexistent/ondrel";

struct Shell {
    explicit Shell(QString engine = QString::fromLatin1(NO_ENGINE))
        : settings(QString::fromStdString(folder / "Corvane.conf"), QSettings::IniFormat) {
        // The welcome sheet of a first launch would hold the first empty window's input.
        settings.setValue("welcomeSeen", true);
        corvane::FileChooser chooser;
        chooser.openAAF = [this](QWidget*) -> std::optional<QString> {
            if (opens.empty()) return std::nullopt;
            const QString next = opens.front();
            opens.pop_front();
            if (next.isEmpty()) return std::nullopt;
            return next;
        };
        chooser.save = [this](QWidget*, const QString& proposed,
                              const QString& suffix) -> std::optional<QString> {
            proposals.push_back(proposed);
            if (saves.empty()) return std::nullopt;
            const QString next = saves.front();
            saves.pop_front();
            if (next.isEmpty()) return std::nullopt;
            return corvane::withSuffix(next, suffix);
        };
        manager = std::make_unique<corvane::WindowManager>(
            settings, chooser, [engine] { return std::make_unique<brindlekit::EngineClient>(engine); });
        manager->setMessageBox([this](QWidget*, const QString& title, const QString& text) {
            messages.push_back(title + QLatin1Char('|') + text);
        });
    }
    ~Shell() {
        manager->closeAll();
        manager.reset();
        // Windows delete themselves on a later turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::string path(const std::string& name) const { return folder / name; }

    testing_support::TempFolder folder;
    QSettings settings;
    std::deque<QString> opens;       // answers of the open dialog, in turn ("" cancels)
    std::deque<QString> saves;       // answers of the save dialog, in turn ("" cancels)
    std::vector<QString> proposals;  // what each save dialog proposed
    std::vector<QString> messages;   // "title|text" of each message shown
    std::unique_ptr<corvane::WindowManager> manager;
};

// The AAF paths the open windows hold (or were opened for), in window order.
inline QStringList windowPaths(const corvane::WindowManager& manager) {
    QStringList paths;
    for (corvane::MainWindow* w : manager.windows())
        paths.append(w->document().aafURL().value_or(w->initialPath().value_or(QStringLiteral("-"))));
    return paths;
}

}  // namespace shelltest
