#include "brindle/inspect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "aafmodel/aafmodel.hpp"
#include "media_fixtures.hpp"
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
    for (const auto& [path, message] :
         std::vector<std::pair<fs::path, std::string>>{{dir / "notes.txt", "notes.txt is not an AAF file"}}) {
        auto run = run_ondrel({"inspect", path.string(), "--json"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  "{\"event\": \"error\", \"code\": \"not_aaf\", \"message\": \"" + message + "\"}\n");
    }
    fs::remove_all(dir);
}

// A path that names no file is not a file that is not an AAF: every command that reads an AAF
// says what is there instead (nothing, a folder, a pipe) and where it looked, still as `not_aaf`.
TEST(OndrelInspect, APathWithoutAFileSaysWhatIsThere) {
    const fs::path dir = fs::temp_directory_path() / "ondrel-inspect-no-file";
    fs::remove_all(dir);
    fs::create_directories(dir / "Cut.aaf");
    ASSERT_EQ(::mkfifo((dir / "Pipe.aaf").c_str(), 0644), 0);
    const struct {
        fs::path path;
        std::string message;
    } cases[] = {
        {dir / "Gone.aaf",
         "Gone.aaf is not there (it was moved or deleted, or its drive is not connected); "
         "looked for at " +
             (dir / "Gone.aaf").string()},
        {dir / "Away/Gone.aaf",
         "Gone.aaf is not there (it was moved or deleted, or its drive is not "
         "connected); looked for at " +
             (dir / "Away/Gone.aaf").string()},
        {dir / "Cut.aaf", "Cut.aaf is a folder, not an AAF file: " + (dir / "Cut.aaf").string()},
        {dir / "Pipe.aaf",
         "Pipe.aaf is not a regular file (it is a pipe, a device or a socket), not an AAF "
         "file: " +
             (dir / "Pipe.aaf").string()},
    };
    for (const auto& c : cases) {
        const std::string aaf = c.path.string();
        const std::string out = (dir / "out.aaf").string();
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"inspect", aaf, "--json"},
                                                   {"sync", aaf, "-o", out, "--json"},
                                                   {"shift", aaf, "-o", out, "--json"},
                                                   {"check", aaf, "--reference", "REF.wav", "--json"}}) {
            const auto run = run_ondrel(args);
            EXPECT_EQ(run.status, 1) << args.front() << " " << aaf;
            EXPECT_EQ(run.out,
                      "{\"event\": \"error\", \"code\": \"not_aaf\", \"message\": \"" + c.message + "\"}\n")
                << args.front();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.aaf"));
    fs::remove_all(dir);
}

// The events of a run, parsed.
std::vector<Json> events_of(const testing_support::ProcessOutput& run) {
    std::vector<Json> events;
    for (const auto& line : run.out_lines()) events.push_back(Json::parse(line));
    return events;
}

// A file that is there but is no regular file (a named pipe, a folder) is offline for the
// inspection and the sync alike, and both say why; a missing one stays plainly not found. Nothing
// ever opens the pipe: a run that did would wait for a writer that never comes.
TEST(OndrelInspect, AnEntryThatIsNoRegularFileIsOfflineForInspectionAndSyncAlike) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // puts the entry at the path
        std::string unreadable;                     // the reason given; "" for none
        std::string refusal;                        // the sync's message when it is the reference
    };
    const Case cases[] = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file", "reference media cannot be read (not a regular file): "},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file",
         "reference media cannot be read (not a regular file): "},
        {"missing", [](const fs::path&) {}, "", "reference media not found: "},
    };
    constexpr int RATE = 48000;
    for (const Case& c : cases) {
        for (const std::string damaged : {"Rec", "Cam"}) {
            SCOPED_TRACE(std::string(c.name) + " as " + damaged);
            testing_support::TempFolder dir;
            aafmodel::BuildTimeline t;
            for (const std::string name : {"Rec", "Cam", "Cam2"}) {
                const fs::path path = dir / (name + ".wav");
                if (name == damaged)
                    c.make(path);
                else
                    brindle::testing::write_media(path, {brindle::testing::sweep(RATE, 4)}, RATE,
                                                  {"-c:a", "pcm_s16le"});
                t.tracks.push_back({"sound", {RATE, 1}, "", {{name, 0, 4 * RATE, 0}}});
                t.media.push_back({name, aafmodel::file_url(path), "sound", {RATE, 1}, 4 * RATE});
            }
            const std::string aaf = dir / "shoot.aaf";
            aafmodel::build_timeline(t).save_as(aaf);
            const std::string path = dir / (damaged + ".wav");

            const auto inspected = events_of(run_ondrel({"inspect", aaf, "--json"}));
            ASSERT_EQ(inspected.size(), 2u);
            for (const auto& file : inspected.front()["files"]) {
                const bool is_damaged = file["name"] == damaged;
                EXPECT_EQ(file["online"], !is_damaged) << file;
                if (is_damaged && !c.unreadable.empty())
                    EXPECT_EQ(file.value("unreadable", ""), c.unreadable) << file;
                else
                    EXPECT_FALSE(file.contains("unreadable")) << file;
            }

            const auto synced =
                events_of(run_ondrel({"sync", aaf, "-o", dir / "out.aaf", "--reference", "Rec", "--json"}));
            ASSERT_FALSE(synced.empty());
            Json skipped;
            for (const auto& e : synced)
                if (e["event"] == "skipped") skipped = e;
            ASSERT_TRUE(skipped.is_object());
            EXPECT_EQ(skipped["file"], damaged);
            EXPECT_EQ(skipped["reason"], "media_offline");
            EXPECT_EQ(skipped.value("unreadable", ""), c.unreadable);
            if (damaged == "Rec") {
                EXPECT_EQ(synced.back()["event"], "error");
                EXPECT_EQ(synced.back()["code"], "reference_offline");
                EXPECT_EQ(synced.back()["message"], c.refusal + path);
            }
        }
    }
}

}  // namespace
}  // namespace brindle::inspect
