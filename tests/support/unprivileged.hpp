// Tests of files an ordinary user may not read, for suites that may run as the superuser (who
// reads them all): the program under test is started through the `unprivileged` helper
// (UNPRIVILEGED_PATH), which drops to the user nobody when it is started by the superuser.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace testing_support {

// Why the user the helper starts programs as could still read `path` (a file just made unreadable
// to its owner), or "" when it cannot: the superuser's programs run as nobody, who cannot; any
// other user who still can holds a right no test can take away here.
inline std::string still_readable(const std::filesystem::path& path) {
    if (::geteuid() == 0 || ::access(path.c_str(), R_OK) != 0) return "";
    return "the suite runs as user " + std::to_string(::geteuid()) +
           ", not the superuser, and can still read a file of mode 000 (" + path.string() +
           "): no user to drop to who cannot";
}

// Why the helper at `helper`, started by the superuser, could not start `program` as nobody (a
// build tree inside a folder that only its owner may enter), or "" when it can or when the suite
// does not run as the superuser.
inline std::string unprivileged_cannot_run(const std::string& helper, const std::filesystem::path& program) {
    if (::geteuid() != 0) return "";
    const ProcessOutput probe = run_program(helper, {"/bin/sh", "-c", "test -x \"$0\"", program.string()});
    if (probe.status == 0) return "";
    return "the user nobody cannot start " + program.string() +
           " (a folder on its way is closed to other users): no run without the superuser's rights here";
}

// Runs the test in progress again, in a process of its own started through the helper at `helper`
// as the user nobody: for the superuser, who reads every file. That process has a home of its own,
// which nobody may write. The test is skipped, saying why, where nobody cannot start the suite.
inline void again_as_nobody(const std::string& helper) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    if (const std::string why = unprivileged_cannot_run(helper, self); !why.empty()) GTEST_SKIP() << why;
    TempFolder home;
    std::filesystem::permissions(home.path(), std::filesystem::perms::all);
    const ProcessOutput run =
        run_program(helper, {"HOME=" + home.path().string(), "XDG_CACHE_HOME=" + (home / "cache"),
                             "XDG_CONFIG_HOME=" + (home / "config"), self.string(),
                             std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    if (run.out.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

}  // namespace testing_support
