#include "brindle/drivery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ondrel_process.hpp"

namespace brindle::drivery {
namespace {

using testing_support::run_ondrel;

TEST(OndrelProcess, EndsAsTheFailureTableSays) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"inspect with two files",
         {"inspect", "a.aaf", "b.aaf", "--json"},
         1,
         "{\"event\": \"error\", \"code\": \"internal\", \"message\": \"usage: inspect <file.aaf> "
         "[--json]\"}\n"},
        {"inspect with none",
         {"inspect", "--json"},
         1,
         "{\"event\": \"error\", \"code\": \"internal\", \"message\": \"usage: inspect <file.aaf> "
         "[--json]\"}\n"},
        {"check without reference", {"check", "m.aaf", "--json"}, 2, ""},
        {"no words at all", {}, 2, ""},
        {"json only", {"--json"}, 2, ""},
        {"shift without output", {"shift", "m.aaf", "--json"}, 2, ""},
        {"shift with --frames but no item", {"shift", "m.aaf", "-o", "x.aaf", "--frames", "--json"}, 2, ""},
        {"inspect in plain mode", {"inspect"}, 1, ""},
    };
    for (const auto& c : cases) {
        auto run = run_ondrel(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

TEST(OndrelProcess, PlainModeErrorAddsExactlyOneLineOnStandardError) {
    auto run = run_ondrel({"inspect", "a.aaf", "b.aaf"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: usage: inspect <file.aaf> [--json]\n");
}

TEST(OndrelProcess, HelpGoesToThePrintedOutputAndEndsWithZero) {
    auto plain = run_ondrel({"check", "--help"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("repeat for a festival: one recorder per show"), std::string::npos);
    auto json = run_ondrel({"check", "--help", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "") << "printed output must go to standard error in JSON mode";
    EXPECT_NE(json.err.find("repeat for a festival"), std::string::npos);
}

// In-process runs: the handler table is replaced for the duration of a test through main()'s
// public behaviour only, so these use commands whose outcome does not need later modules.
class CaptureStdout {
  public:
    CaptureStdout() : saved_(std::cout.rdbuf(buffer_.rdbuf())), saved_err_(std::cerr.rdbuf(err_.rdbuf())) {}
    ~CaptureStdout() {
        std::cout.rdbuf(saved_);
        std::cerr.rdbuf(saved_err_);
    }
    std::string out() const { return buffer_.str(); }
    std::string err() const { return err_.str(); }

  private:
    std::ostringstream buffer_, err_;
    std::streambuf* saved_;
    std::streambuf* saved_err_;
};

TEST(Main, JsonSwitchAnywhereAfterTheCommandWordAndOnlyWhenExact) {
    for (auto args : std::vector<std::vector<std::string>>{{"inspect", "--json", "x", "y"},
                                                           {"inspect", "x", "y", "--json"},
                                                           {"inspect", "--json", "x", "--json", "y"}}) {
        CaptureStdout capture;
        EXPECT_EQ(main(args), 1);
        EXPECT_EQ(capture.out(),
                  "{\"event\": \"error\", \"code\": \"internal\", \"message\": \"usage: inspect <file.aaf> "
                  "[--json]\"}\n");
    }
    {
        // "--reference=--json" is a value, not the switch: plain mode, nothing on stdout.
        CaptureStdout capture;
        EXPECT_EQ(main(std::vector<std::string>{"inspect", "x", "--reference=--json"}), 1);
        EXPECT_EQ(capture.out(), "");
    }
}

TEST(Main, FirstWordNotACommandMeansSync) {
    // "--json inspect x" is a JSON-mode sync of the media files "inspect" and "x": neither
    // exists, so it is a sync of fewer than two media files.
    CaptureStdout capture;
    int status = main(std::vector<std::string>{"--json", "inspect", "x"});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(capture.out(), "{\"event\": \"done\"}\n");
    EXPECT_NE(capture.err().find("need at least two media files"), std::string::npos);
}

TEST(Main, PrintedOutputIsRestoredAfterAJsonRun) {
    std::streambuf* before = std::cout.rdbuf();
    {
        CaptureStdout capture;
        main(std::vector<std::string>{"check", "m.aaf", "--json"});
    }
    EXPECT_EQ(std::cout.rdbuf(), before);
}

TEST(ParseFrames, SplitsAtTheLastEqualsAndLaterItemsReplace) {
    using Frames = std::vector<std::pair<std::string, long long>>;
    EXPECT_EQ(parse_frames({"A=B=3"}), (Frames{{"A=B", 3}}));
    EXPECT_EQ(parse_frames({"A=-2"}), (Frames{{"A", -2}}));
    EXPECT_EQ(parse_frames({"7"}), (Frames{{"", 7}}));
    EXPECT_EQ(parse_frames({"A=1", "B=2", "A=4"}), (Frames{{"A", 4}, {"B", 2}}));
    EXPECT_EQ(parse_frames({"A= +5 "}), (Frames{{"A", 5}}));
    EXPECT_EQ(parse_frames({}), Frames{});
    EXPECT_THROW(parse_frames({"A=x"}), std::invalid_argument);
    EXPECT_THROW(parse_frames({"A="}), std::invalid_argument);
    EXPECT_THROW(parse_frames({"A=1.5"}), std::invalid_argument);
}

}  // namespace
}  // namespace brindle::drivery
