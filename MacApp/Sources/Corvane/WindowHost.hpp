#pragma once
// What a document window and its menus need of the application around them: the shared settings,
// open queue, menu commands, file chooser and engine, and the few acts that reach past one
// window. The window manager provides it; windows never see the manager itself, so the
// dependencies run one way (window below manager).

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "BrindleKit/EngineClient.hpp"
#include "Corvane/AppCommands.hpp"
#include "Corvane/AudioCache.hpp"
#include "Corvane/OpenQueue.hpp"

class QSettings;
class QWidget;

namespace corvane {

class WindowHost {
  public:
    virtual ~WindowHost() = default;

    virtual QSettings& settings() const = 0;
    virtual OpenQueue& queue() = 0;
    virtual AppCommands& commands() = 0;
    virtual const FileChooser& chooser() const = 0;
    virtual std::unique_ptr<brindlekit::EngineClient> makeEngine() const = 0;
    virtual CacheClearer& cacheClearer() = 0;

    // The name the AAF at `path` goes by among those the open windows hold: its own, or, where
    // another window's AAF shares it, with the folders that tell them apart.
    virtual QString documentName(const QString& path) const = 0;
    // The window of `path` brought forward, or a new one opened for it (with none, an empty one).
    virtual void openDocumentWindow(const std::optional<QString>& path) = 0;
    // "Abrir AAF…": an AAF chosen in the dialog gets its window.
    virtual void chooseAndOpen(QWidget* parent) = 0;
    // "Limpar cache de áudio…".
    virtual void clearAudioCache(QWidget* parent) = 0;
    // Closes every window through its own close path, without asking.
    virtual void closeAll() = 0;
    // The quit command: asks first when some window holds nudges that no export holds, then
    // closes every window and runs `then`.
    virtual void closeAllAsking(QWidget* parent, std::function<void()> then) = 0;
};

}  // namespace corvane
