#pragma once
// One QCoreApplication for the whole test binary, made on first use, so that queued calls and
// the main thread's event loop exist for the tests that need them.

#include <QCoreApplication>

namespace kittest {

inline QCoreApplication& coreApp() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "kit_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

}  // namespace kittest
