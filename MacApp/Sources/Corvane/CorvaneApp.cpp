#include "Corvane/CorvaneApp.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/WorkFolder.hpp"
#include "Corvane/MainWindow.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

namespace {
// The write end of the pipe that carries a termination signal into the event loop.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

void removeLeftoverTemps() {
    if (const auto base = brindlekit::workFolderBase()) brindlekit::removeLeftoverWorkFolders(*base);
}

QStringList argumentPaths(const QStringList& arguments) {
    QStringList paths;
    for (qsizetype i = 1; i < arguments.size(); ++i) paths.append(QFileInfo(arguments[i]).absoluteFilePath());
    return paths;
}

bool useQtTranslations(const brindlekit::AppLanguage& language, const QString& folder) {
    // The toolkit's own texts (the file dialogs' buttons and labels, "OK" and "Cancel") in the
    // interface's language; English is the toolkit's own. Debian ships them in
    // qt6-translations-l10n; without it the dialogs stay in English.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (language == brindlekit::AppLanguage::en) return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(language.locale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder))
        return false;
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

QString qtTranslationsFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

CorvaneApp::CorvaneApp(QSettings& settings, FileChooser chooser, WindowManager::EngineFactory engine,
                       QObject* parent)
    : QObject(parent), windows_(settings, std::move(chooser), std::move(engine)) {}

CorvaneApp::~CorvaneApp() = default;

void CorvaneApp::launch(QApplication& app, const QStringList& arguments) {
    Brand::registerFonts(Brand::fontFolders(QCoreApplication::applicationDirPath()));
    Theme::apply(app);
    QApplication::setWindowIcon(appIcon());
    // Ties the windows to the installed desktop entry (its name and icon in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("corvane"));
    useQtTranslations(brindlekit::Localizer::current(), qtTranslationsFolder());
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this,
            [] { useQtTranslations(brindlekit::Localizer::current(), qtTranslationsFolder()); });
    removeLeftoverTemps();
    windows_.openWindow(std::nullopt);
    // Queued before the first window starts up, so that a launch that opens an AAF takes it into
    // that window and never shows the welcome over it.
    windows_.queue().add(argumentPaths(arguments));
}

void CorvaneApp::openFromOutside(const QStringList& paths) {
    if (paths.isEmpty()) {
        const auto open = windows_.windows();
        if (!open.empty()) {
            open.back()->raise();
            open.back()->activateWindow();
        }
        return;
    }
    windows_.queue().add(paths);
}

void CorvaneApp::handleTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        windows_.closeAll();
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace corvane
