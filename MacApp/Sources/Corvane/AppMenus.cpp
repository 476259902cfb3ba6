/*
 * Gives a window its menu bar in two passes: installMenus creates the menus and actions with empty
 * texts and an object name each, then retranslateMenus finds them by that name and fills in the
 * texts. The second pass can run again by itself when the language changes. Actions either call
 * the host with their own window or emit a signal of the host's shared AppCommands object.
 */
#include "Corvane/AppMenus.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/AppCommands.hpp"
#include "Corvane/WindowHost.hpp"

namespace corvane {

namespace {

// Object name → Portuguese text (the translation key).
struct MenuText {
    const char* name;
    const char* text;
};
// Each name must equal the object name set in installMenus. A menu or action without an entry here
// stays blank, and an entry that matches nothing is skipped.
constexpr MenuText TEXTS[] = {
    {"fileMenu", "Arquivo"},
    {"settingsMenu", "Ajustes"},
    {"helpMenu", "Ajuda"},
    {"openAction", "Abrir AAF…"},
    {"clearCacheAction", "Limpar cache de áudio…"},
    {"quitAction", "Sair"},
    {"optionsAction", "Opções avançadas…"},
    {"helpAction", "Como usar o Corvane"},
    {"welcomeAction", "Boas-vindas"},
    {"aboutAction", "Sobre o Corvane"},
};

// The menu owns the new action, which puts it among the window's descendants, where
// retranslateMenus searches.
QAction* action(QMenu* menu, const char* name, const QKeySequence& shortcut = {}) {
    QAction* a = menu->addAction(QString());
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(shortcut);
    return a;
}

}  // namespace

// The handlers keep references to both arguments, so the host must outlive the window's menus.
void installMenus(QMainWindow& window, WindowHost& host) {
    QMenuBar* bar = window.menuBar();
    QMenu* file = bar->addMenu(QString());
    file->setObjectName(QStringLiteral("fileMenu"));
    QObject::connect(action(file, "openAction", QKeySequence::Open), &QAction::triggered, &window,
                     [&host, &window] { host.chooseAndOpen(&window); });
    QAction* clearCache = action(file, "clearCacheAction");
    QObject::connect(clearCache, &QAction::triggered, &window,
                     [&host, &window] { host.clearAudioCache(&window); });
    // One clearing at a time: the item is off in every window while one runs.
    clearCache->setEnabled(!host.cacheClearer().isClearing());
    // The signal reports changes only, which is why the state is also set once above: a window
    // opened during a clearing would otherwise start with the item enabled. With the action as
    // context, the connection ends when the action goes.
    QObject::connect(&host.cacheClearer(), &CacheClearer::clearingChanged, clearCache,
                     [clearCache](bool clearing) { clearCache->setEnabled(!clearing); });
    file->addSeparator();
    // Quitting closes this window too: the connection lives with the host's commands, not with it.
    QObject::connect(action(file, "quitAction", QKeySequence(Qt::CTRL | Qt::Key_Q)), &QAction::triggered,
                     &host.commands(),
                     [&host, &window] { host.closeAllAsking(&window, [] { QApplication::quit(); }); });

    QMenu* settings = bar->addMenu(QString());
    settings->setObjectName(QStringLiteral("settingsMenu"));
    AppCommands& commands = host.commands();
    QObject::connect(action(settings, "optionsAction", QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                     &QAction::triggered, &commands, &AppCommands::showOptions);

    QMenu* help = bar->addMenu(QString());
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* howTo = action(help, "helpAction", QKeySequence(Qt::Key_F1));
    // Replaces the whole list of shortcuts, so F1 is named again to keep it.
    howTo->setShortcuts({QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_Question)});
    QObject::connect(howTo, &QAction::triggered, &commands, &AppCommands::showHelp);
    QObject::connect(action(help, "welcomeAction"), &QAction::triggered, &commands,
                     &AppCommands::showWelcome);
    QObject::connect(action(help, "aboutAction"), &QAction::triggered, &commands, &AppCommands::showAbout);

    // Has to come last, since it can only name items that already exist.
    retranslateMenus(window);
}

void retranslateMenus(QMainWindow& window) {
    for (const MenuText& t : TEXTS) {
        const QString name = QString::fromLatin1(t.name);
        const QString text = brindlekit::tr(QString::fromUtf8(t.text));
        if (auto* menu = window.findChild<QMenu*>(name))
            menu->setTitle(text);
        else if (auto* a = window.findChild<QAction*>(name))
            a->setText(text);
    }
}

}  // namespace corvane
