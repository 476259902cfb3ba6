// corvane: the desktop application. One process per user: a second launch hands its files to the
// running one and ends.
#include <QApplication>
#include <QSettings>
#include <QThreadPool>
#include <cstdlib>

#include "BrindleKit/EngineClient.hpp"
#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/WorkPool.hpp"
#include "Corvane/CorvaneApp.hpp"
#include "Corvane/SingleInstance.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QSettings settings(QStringLiteral("Corvane"), QStringLiteral("Corvane"));

    // Before any window: a running instance takes the files and this launch ends.
    corvane::SingleInstance instance(corvane::instanceName(settings.fileName()));
    const QStringList arguments = QCoreApplication::arguments();
    if (instance.forward(corvane::argumentPaths(arguments))) return 0;

    brindlekit::Localizer::useSettings(&settings);
    corvane::CorvaneApp corvane(settings, corvane::systemFileChooser(),
                                [] { return brindlekit::EngineClient::bundled(); });
    // From here on a logout's SIGTERM closes the windows properly; answering later launches
    // comes after it, so one that reached us can rely on that.
    corvane.handleTerminationSignals();
    QObject::connect(&instance, &corvane::SingleInstance::pathsReceived, &corvane,
                     &corvane::CorvaneApp::openFromOutside);
    instance.listen();
    corvane.launch(app, arguments);
    const int status = app.exec();
    brindlekit::Localizer::useSettings(nullptr);
    // The work pool ends with the application and would wait for every job still running. A job
    // held by a file that never answers (a disk gone away) must not keep a quit from ending the
    // process: the jobs get a short while, then the process ends without them. What they write
    // goes to temporary files that are renamed only when complete, so nothing half-written is
    // left in place, and leftovers are cleared at the next launch.
    if (QThreadPool* pool = brindlekit::workPool(); pool && !pool->waitForDone(corvane::QUIT_WAIT_MS)) {
        settings.sync();
        std::_Exit(status);
    }
    return status;
}
