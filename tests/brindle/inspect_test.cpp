#include "brindle/inspect.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ondrel_process.hpp"

namespace brindle::inspect {
namespace {

namespace fs = std::filesystem;
using testing_support::run_ondrel;

TEST(OndrelInspect, EverySampleExportAnswersWithAReportOrAProperError) {
    fs::path samples = fs::path(CORVANE_SHARED_DIR) / "fixtures" / "aaf-public";
    if (!fs::exists(samples)) GTEST_SKIP() << "no sample exports at " << samples;
    int inspected = 0;
    for (const auto& entry : fs::directory_iterator(samples)) {
        if (entry.path().extension() != ".aaf") continue;
        auto run = run_ondrel({"inspect", entry.path().string(), "--json"});
        auto lines = run.out_lines();
        ASSERT_FALSE(lines.empty()) << entry.path();
        Json first = Json::parse(lines.front());
        if (first["event"] == "inspected") {
            ++inspected;
            EXPECT_EQ(run.status, 0);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], "{\"event\": \"done\"}");
            std::vector<std::string> keys;
            for (const auto& [key, value] : first.items()) keys.push_back(key);
            EXPECT_EQ(keys, (std::vector<std::string>{"event", "aaf", "editor", "timeline", "fps", "duration",
                                                      "files", "reference"}));
            for (const auto& file : first["files"]) {
                EXPECT_EQ(file.size(), 7u);
                EXPECT_TRUE(file["device"].is_string());
                EXPECT_TRUE(file["online"].is_boolean());
            }
        } else {
            EXPECT_EQ(first["event"], "error") << entry.path();
            EXPECT_NE(first["code"], "internal") << entry.path() << ": " << first["message"];
            EXPECT_EQ(run.status, 1);
        }
    }
    EXPECT_GT(inspected, 10);
}

TEST(OndrelInspect, NotAnAafNamesOnlyTheFile) {
    fs::path dir = fs::temp_directory_path() / "ondrel-inspect-notes";
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "shopping list\n";
    for (const auto& [path, message] : std::vector<std::pair<fs::path, std::string>>{
             {dir / "notes.txt", "notes.txt is not an AAF file"},
             {dir / "missing.aaf", "missing.aaf is not an AAF file"}}) {
        auto run = run_ondrel({"inspect", path.string(), "--json"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  "{\"event\": \"error\", \"code\": \"not_aaf\", \"message\": \"" + message + "\"}\n");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brindle::inspect
