#pragma once
// The application's version texts and the files it ships beside itself.

#include <QString>
#include <optional>

namespace corvane {

// The version as shown ("dev" when the build names none), fixed for the life of the process.
QString appVersion();
// The build number as shown ("dev" when the build names none).
QString appBuild();
// The version line of the diagnostics: "<version> (<build>)", "dev (0)" without either.
QString appVersionLine();
// The support address the diagnostics are mailed to.
QString supportAddress();

// The texts above for given build values, so that every combination can be checked.
QString versionText(const QString& version);
QString buildText(const QString& build);
QString versionLine(const QString& version, const QString& build);
// The About sheet's line "Versão %@ (%@)" in the interface language.
QString aboutVersionLine(const QString& version, const QString& build);

// The licence texts of the components the application ships: share/corvane/ThirdPartyLicenses.txt
// beside bin/ of `appDir` (the installed layout, which the build tree repeats); none when absent.
std::optional<QString> licensesFile(const QString& appDir);

}  // namespace corvane
