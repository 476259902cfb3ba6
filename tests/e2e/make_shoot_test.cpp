// make_shoot's least length: for each set of options, the length its refusal names is the one it
// then makes a shoot of, and a second less is refused with the same words.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::run_program;

// The shoot `options` make in a fresh folder, at `seconds`.
testing_support::ProcessOutput make(const std::vector<std::string>& options, const std::string& seconds,
                                    const testing_support::TempFolder& folder, const std::string& name) {
    std::vector<std::string> args{(folder.path() / name).string(), "--seconds", seconds};
    args.insert(args.end(), options.begin(), options.end());
    return run_program(MAKE_SHOOT_PATH, args);
}

TEST(MakeShoot, TheLeastLengthItNamesIsTheOneItMakes) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"one take", {}},
        {"one take with the extras", {"--extras", "--second-recorder"}},
        {"two takes", {"--takes", "2"}},
        {"three takes, each shorter than the one before", {"--takes", "3"}},
        {"three shows, all of one length", {"--takes", "3", "--show-gap", "3600"}},
    };
    const std::regex least("--seconds must be at least ([0-9]+)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder folder;
        const auto refused = make(c.options, "30", folder, "short");
        EXPECT_EQ(refused.status, 2) << refused.err;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(refused.err, found, least)) << refused.err;
        const int seconds = std::stoi(found[1]);
        // One message only: the refusal says nothing about any other option.
        EXPECT_EQ(refused.err.find("make_shoot:"), refused.err.rfind("make_shoot:")) << refused.err;

        const auto just_short = make(c.options, std::to_string(seconds - 1), folder, "just-short");
        EXPECT_EQ(just_short.status, 2);
        EXPECT_EQ(just_short.err, refused.err);

        const auto made = make(c.options, std::to_string(seconds), folder, "made");
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(fs::exists(folder.path() / "made" / "shoot.aaf"));
    }
}

// A value it cannot use is refused with the option's name, before anything is made.
TEST(MakeShoot, RefusesAValueByItsOptionAndLeavesNoFolder) {
    const struct {
        const char* seconds;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {"abc", {}, "make_shoot: --seconds: 'abc' is not a number"},
        {"60", {"--drift", "1e999"}, "make_shoot: --drift: '1e999' is not a number"},
        {"60", {"--takes", "two"}, "make_shoot: --takes: 'two' is not a whole number"},
        {"60", {"--off", "10,x,0,0"}, "make_shoot: --off: 'x' is not a number"},
        {"60", {"--off", "1,2"}, "make_shoot: --off needs one value per camera clip"},
        // Laid as asked, camera A's first clip would run 5 s into its second on their track.
        {"45", {"--off", "5000,40,0,-80"}, "make_shoot: --off: A001C001.mov and A001C002.mov would overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing_support::TempFolder folder;
        const auto refused = make(c.options, c.seconds, folder, "shoot");
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_EQ(refused.err.rfind(c.message, 0), 0u) << refused.err;
        EXPECT_FALSE(fs::exists(folder.path() / "shoot"));
    }
}

// Asked for its usage, it prints it and makes nothing.
TEST(MakeShoot, HelpPrintsTheUsageAndEndsWithZero) {
    for (const char* word : {"--help", "-h"}) {
        const auto run = run_program(MAKE_SHOOT_PATH, {word});
        EXPECT_EQ(run.status, 0) << word << "\n" << run.err;
        EXPECT_EQ(run.out.rfind("usage: make_shoot <folder>", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "") << word;
    }
}

}  // namespace
