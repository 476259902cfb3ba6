#pragma once
// Where the application finds its engine.

#include <QString>

namespace brindlekit {

// The engine's place relative to the application's own folder: the same in the build
// tree (build/bin/corvane) and in an install (<prefix>/bin/corvane).
inline constexpr const char* ENGINE_RELATIVE_PATH = "../lib/corvane/engine/ondrel/ondrel";

// The bundled engine as an absolute path, resolved from `app_dir` (normally
// QCoreApplication::applicationDirPath()). Never looked up through PATH or the working folder.
QString bundled(const QString& app_dir);

}  // namespace brindlekit
