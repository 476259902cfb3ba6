// One application per user: a second launch of the real program hands its files to the running
// one and ends.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

#include "Corvane/SingleInstance.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

TEST(SingleInstance, NamesAreThePeruserAndPerSettingsAndSpareTheCleanUp) {
    // The name depends on the settings path alone: the same path gives the same name, and another
    // path another name.
    const QString a = instanceName("/home/u/.config/Corvane/Corvane.conf");
    EXPECT_EQ(a, instanceName("/home/u/.config/Corvane/Corvane.conf"));
    EXPECT_NE(a, instanceName("/tmp/test/Corvane/Corvane.conf"));
    EXPECT_FALSE(a.startsWith("corvane-"));
}

TEST(SingleInstance, ASecondLaunchForwardsItsPathsAndEnds) {
    if (QString::fromLatin1(CORVANE_PATH).isEmpty()) GTEST_SKIP() << "the application is not built";
    testing_support::TempFolder config;
    // The settings file the launched program will use with this configuration folder.
    const QString settingsFile = QString::fromStdString(config / "Corvane/Corvane.conf");
    // The test plays the first instance itself. The name must come from the very path the launched
    // program will work out, or that program would find nobody listening.
    SingleInstance running(instanceName(settingsFile));
    ASSERT_TRUE(running.listen());
    // The spy is attached before the second process starts, so no hand-over can slip past it.
    QSignalSpy received(&running, &SingleInstance::pathsReceived);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    // The relative "b.aaf" is resolved against this folder, which is why the last check expects it
    // as an absolute path, while "/m/a.AAF" arrives unchanged.
    second.setWorkingDirectory(QString::fromStdString(config.path().string()));
    second.start(QString::fromLatin1(CORVANE_PATH), {"b.aaf", "/m/a.AAF"});
    ASSERT_TRUE(testing_support::spin_until([&] { return second.state() == QProcess::NotRunning; },
                                            std::chrono::seconds(20)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // Both paths come in a single signal, in command-line order.
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received[0][0].toStringList(),
              (QStringList{QString::fromStdString(config / "b.aaf"), "/m/a.AAF"}));
}

}  // namespace
}  // namespace corvane
