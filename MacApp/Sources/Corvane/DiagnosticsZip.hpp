#pragma once
// The diagnostics zip: one folder of files packed under its own name, written beside the
// destination and renamed over it only when complete, so a failed zip never costs what was there.

#include <QDateTime>
#include <QString>
#include <optional>

#include "BrindleKit/SyncDocument.hpp"

namespace corvane {

// Zips `folder` as one top folder named like it (UTF-8 names, deflated), to `destination`.
// Regular files and folders only: a link is never followed. None on success, else the file or
// folder that failed and why. Safe on any thread.
std::optional<brindlekit::ExportFailure> zipFolder(const QString& folder, const QString& destination);

// The diagnostics base name: "<AAF name without extension> diagnóstico yyyy-MM-dd HH.mm".
QString diagnosticsBaseName(const QString& aafPath, const QDateTime& when);

}  // namespace corvane
