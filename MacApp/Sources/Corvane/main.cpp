// corvane: the desktop application. One process per user: a second launch hands its files to the
// running one and ends.
#include <QApplication>
#include <QSettings>

#include "BrindleKit/EngineClient.hpp"
#include "BrindleKit/Localizer.hpp"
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
    return status;
}
