/*
 * Turns the build's version and build number into display texts and locates the shipped licence
 * file. The functions taking arguments hold the rules for empty values; those without pass in the
 * build_info constants and keep the result in a static.
 */
#include "Corvane/AppVersion.hpp"

#include <QDir>
#include <QFileInfo>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/BuildInfo.hpp"

namespace corvane {

QString versionText(const QString& version) {
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

QString buildText(const QString& build) {
    return build.isEmpty() ? QStringLiteral("dev") : build;
}

// An empty build number becomes "0" here, but "dev" in buildText: with both values empty this
// gives "dev (0)", while aboutVersionLine fills in "dev" twice.
QString versionLine(const QString& version, const QString& build) {
    return versionText(version) + QStringLiteral(" (") + (build.isEmpty() ? QStringLiteral("0") : build) +
           QLatin1Char(')');
}

QString aboutVersionLine(const QString& version, const QString& build) {
    return brindlekit::tr(QStringLiteral("Versão %@ (%@)"), versionText(version), buildText(build));
}

QString appVersion() {
    static const QString text = versionText(QString::fromUtf8(build_info::VERSION));
    return text;
}

QString appBuild() {
    static const QString text = buildText(QString::fromUtf8(build_info::BUILD_NUMBER));
    return text;
}

QString appVersionLine() {
    static const QString text =
        versionLine(QString::fromUtf8(build_info::VERSION), QString::fromUtf8(build_info::BUILD_NUMBER));
    return text;
}

QString supportAddress() {
    return QString::fromUtf8(build_info::SUPPORT_EMAIL);
}

// For "/opt/corvane/bin" the path becomes "/opt/corvane/share/corvane/ThirdPartyLicenses.txt". A
// folder of that name counts as absent.
std::optional<QString> licensesFile(const QString& appDir) {
    const QString path = QDir::cleanPath(appDir + QStringLiteral("/../share/corvane/ThirdPartyLicenses.txt"));
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

}  // namespace corvane
