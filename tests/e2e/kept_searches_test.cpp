// A sync run again, with the results of its searches kept from the first run, says exactly what a
// fresh sync says: after any change of option, of a file, or of the kept entries themselves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ondrel_process.hpp"
#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::file_readings_once;
using testing_support::run_ondrel;
using testing_support::TempFolder;

// Kept search entries by name, with when they were written.
std::map<std::string, fs::file_time_type> search_entries(const fs::path& cache) {
    std::map<std::string, fs::file_time_type> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache, ec))
        if (e.path().extension() == ".srch") found[e.path().filename()] = fs::last_write_time(e.path());
    return found;
}

// The sync's event lines, sorted (measurements arrive in the order the searching threads report
// them), with the output's path left out.
std::vector<std::string> sync(const fs::path& aaf, const fs::path& cache, const fs::path& out,
                              const std::vector<std::string>& options) {
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    std::vector<std::string> args{"sync", aaf.string(), "-o", out.string(), "--json"};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = run_ondrel(args);
    ::unsetenv("CORVANE_AUDIO_CACHE");
    std::vector<std::string> lines = file_readings_once(run.out_lines());
    for (auto& line : lines)
        if (const auto at = line.find(out.string()); at != std::string::npos)
            line.replace(at, out.string().size(), "OUT");
    std::sort(lines.begin(), lines.end());
    lines.push_back("exit " + std::to_string(run.status));
    return lines;
}

void damage_every_entry(const fs::path& cache) {
    for (const auto& [name, written] : search_entries(cache)) {
        std::fstream f(cache / name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(fs::file_size(cache / name) - 9));
        f.put('\x55');
    }
}

TEST(KeptSearchesEndToEnd, ASyncAgainSaysWhatAFreshSyncSays) {
    TempFolder folder;
    const auto made = testing_support::run_program(MAKE_SHOOT_PATH, {folder / "shoot", "--seconds", "60"});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path aaf = folder / "shoot/shoot.aaf";
    const fs::path kept = folder / "kept";
    const auto first = sync(aaf, kept, folder / "first.aaf", {});
    ASSERT_GT(first.size(), 5u);
    ASSERT_FALSE(search_entries(kept).empty());

    // `searched`: whether the change reaches a search, so that some must run again. A higher
    // minimum confidence leaves more clips unsure of their coarse places, whose weaker places are
    // then heard too.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::function<void()> change;
        bool searched;
    };
    const fs::path camera = folder / "shoot/media/CamA/A001C001.mov";
    const Case cases[] = {
        {"nothing changed", {}, [] {}, false},
        {"--min-confidence", {"--min-confidence", "30"}, [] {}, true},
        {"--max-error", {"--max-error", "0.5"}, [] {}, false},
        {"--search", {"--search", "2"}, [] {}, false},
        {"--ignore-positions", {"--ignore-positions"}, [] {}, false},
        {"a camera file written again",
         {},
         [&] { fs::last_write_time(camera, fs::last_write_time(camera) + std::chrono::seconds(5)); },
         true},
        {"damaged entries", {}, [&] { damage_every_entry(kept); }, true},
    };
    ASSERT_TRUE(fs::exists(camera));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto before = search_entries(kept);
        const auto again = sync(aaf, kept, folder / "again.aaf", c.options);
        const TempFolder empty;
        EXPECT_EQ(again, sync(aaf, empty.path(), folder / "fresh.aaf", c.options));
        const bool written = search_entries(kept) != before;
        EXPECT_EQ(written, c.searched);
    }
}

// Loose media written as FCPXML keeps its searches too: the same files synced again recall them
// all and write the same timeline as a fresh sync.
TEST(KeptSearchesEndToEnd, LooseMediaSyncedAgainRecallsItsSearches) {
    TempFolder folder;
    const auto made = testing_support::run_program(MAKE_SHOOT_PATH, {folder / "shoot", "--seconds", "60"});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path kept = folder / "kept";
    const auto sync_files = [&](const fs::path& cache, const std::string& out) {
        ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
        const auto run = run_ondrel({"sync", folder / "shoot/media", "-o", folder / out});
        ::unsetenv("CORVANE_AUDIO_CACHE");
        EXPECT_EQ(run.status, 0) << run.err;
        return testing_support::slurp(folder / out);
    };
    const std::string first = sync_files(kept, "first.fcpxml");
    ASSERT_NE(first.find("<fcpxml"), std::string::npos);
    const auto entries = search_entries(kept);
    ASSERT_FALSE(entries.empty());

    EXPECT_EQ(sync_files(kept, "again.fcpxml"), first);
    EXPECT_EQ(search_entries(kept), entries);  // every search recalled, none run and kept again
    const TempFolder empty;
    EXPECT_EQ(sync_files(empty.path(), "fresh.fcpxml"), first);
}

}  // namespace
