/*
 * Checks that the engine's path is built as an absolute one from the application directory: up to
 * its parent, then down into lib/corvane/engine/ondrel, with a trailing slash or "./" segment
 * leaving no trace.
 */
#include <gtest/gtest.h>

#include "BrindleKit/EnginePath.hpp"

namespace {

TEST(EnginePath, BundledIsAbsoluteBesideTheApplication) {
    struct Case {
        const char* app_dir;
        const char* engine;
    };
    const Case cases[] = {
        {"/opt/corvane/bin", "/opt/corvane/lib/corvane/engine/ondrel/ondrel"},
        {"/opt/corvane/bin/", "/opt/corvane/lib/corvane/engine/ondrel/ondrel"},
        {"/home/ed/build/./bin", "/home/ed/build/lib/corvane/engine/ondrel/ondrel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brindlekit::bundled(QString::fromUtf8(c.app_dir)).toStdString(), c.engine) << c.app_dir;
    }
}

}  // namespace
