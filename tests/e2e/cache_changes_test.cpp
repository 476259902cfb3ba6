// A cached sound cut short or rewritten by another program while a sync reads it: the sync ends
// with `done` or a clear `error`, never killed by a signal; what it writes is what a sync with an
// empty cache writes, or nothing; and the sync after it is a cold sync's again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ondrel_process.hpp"
#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::file_readings_once;
using testing_support::TempFolder;

struct Sync {
    int status = -1;  // 128 + the signal when one ended it
    std::vector<std::string> lines;
};

// `ondrel sync aaf -o out --json` with `cache` as the cache folder; `at_line` is called with each
// event line as it arrives, while the sync goes on.
Sync run_sync(const fs::path& aaf, const fs::path& out, const fs::path& cache,
              const std::function<void(size_t, const std::string&)>& at_line) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::vector<std::string> args{ONDREL_PATH, "sync", aaf.string(), "-o", out.string(), "--json"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ONDREL_PATH, &actions, nullptr, argv.data(), environ);
    ::unsetenv("CORVANE_AUDIO_CACHE");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    Sync sync;
    FILE* events = ::fdopen(pipe_fds[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    for (ssize_t n; (n = ::getline(&line, &capacity, events)) > 0;) {
        sync.lines.emplace_back(line, size_t(n) - (line[n - 1] == '\n' ? 1 : 0));
        at_line(sync.lines.size() - 1, sync.lines.back());
    }
    std::free(line);
    std::fclose(events);
    if (spawned != 0) return sync;
    int status = 0;
    ::waitpid(pid, &status, 0);
    sync.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return sync;
}

std::string event_of(const std::string& line) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    return event.is_object() ? event.value("event", "") : "";
}

// What a sync said, to compare with another: its event lines sorted (measurements come in the
// order the searching threads report them), the output's path left out, and its exit status.
std::vector<std::string> said(Sync sync, const fs::path& out) {
    sync.lines = file_readings_once(sync.lines);
    for (auto& line : sync.lines)
        if (const auto at = line.find(out.string()); at != std::string::npos)
            line.replace(at, out.string().size(), "OUT");
    std::sort(sync.lines.begin(), sync.lines.end());
    sync.lines.push_back("exit " + std::to_string(sync.status));
    return sync.lines;
}

// The lines of one that the other lacks, shortened, for a readable failure.
std::string differences(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> only;
    std::set_symmetric_difference(a.begin(), a.end() - 1, b.begin(), b.end() - 1, std::back_inserter(only));
    if (a.back() != b.back()) only.push_back(a.back() + " against " + b.back());
    std::string text;
    for (const auto& line : only) text += line.substr(0, 160) + "\n";
    return text;
}

// The sound entry in `cache` whose key names the file `name`.
fs::path entry_of(const fs::path& cache, const std::string& name) {
    for (const auto& e : fs::directory_iterator(cache)) {
        if (e.path().extension() != ".f32") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        if (head.find("/" + name + "\n") != std::string::npos) return e.path();
    }
    return {};
}

void cut(const fs::path& entry) {
    // The call a clean-up tool makes: it waits, where the file is held, until it may cut.
    ASSERT_EQ(::truncate(entry.c_str(), off_t(fs::file_size(entry) / 3)), 0) << std::strerror(errno);
}

// Other bytes of the same size over the sound, in place, as a disk or a restore might.
void rewrite(const fs::path& entry) {
    const int fd = ::open(entry.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const auto size = fs::file_size(entry);
    std::mt19937 random(5);
    std::vector<float> noise(size_t(size / 2 / sizeof(float)));
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    for (float& x : noise) x = gauss(random);
    const auto bytes = noise.size() * sizeof(float);
    EXPECT_EQ(::pwrite(fd, noise.data(), bytes, off_t(size / 4 / sizeof(float) * sizeof(float))),
              ssize_t(bytes));
    ::close(fd);
}

TEST(CacheChangedDuringSync, TheSyncEndsCleanlyAndKeepsNothingOfOtherBytes) {
    TempFolder folder;
    const auto made = testing_support::run_program(MAKE_SHOOT_PATH, {folder / "shoot", "--seconds", "60"});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path aaf = folder / "shoot/shoot.aaf";
    const fs::path out = folder / "synced.aaf";
    const fs::path kept = folder / "kept";
    const auto nothing = [](size_t, const std::string&) {};

    const TempFolder empty;
    const Sync cold_sync = run_sync(aaf, out, empty.path(), nothing);
    ASSERT_EQ(cold_sync.status, 0);
    const auto cold = said(cold_sync, out);
    std::string reference;
    size_t measures = 0;
    for (const auto& line : cold_sync.lines) {
        measures += event_of(line) == "measure";
        if (event_of(line) == "result") reference = nlohmann::json::parse(line)["reference"];
    }
    ASSERT_FALSE(reference.empty());
    ASSERT_GT(measures, 4u);
    ASSERT_EQ(differences(said(run_sync(aaf, out, kept, nothing), out), cold), "");
    const fs::path entry = entry_of(kept, reference);
    ASSERT_FALSE(entry.empty());
    const std::string whole = testing_support::slurp(entry);

    struct When {
        const char* name;
        std::function<bool(const std::string& event, size_t measured)> now;
    };
    const When whens[] = {
        {"as the search begins", [](const std::string& e, size_t) { return e == "aligning"; }},
        {"at the first measurement", [](const std::string& e, size_t) { return e == "measure"; }},
        {"halfway through the measurements",
         [&](const std::string& e, size_t measured) { return e == "measure" && measured == measures / 2; }},
    };
    struct Change {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    const Change changes[] = {{"cut short", cut}, {"rewritten in place", rewrite}};
    for (const auto& change : changes) {
        for (const auto& when : whens) {
            SCOPED_TRACE(std::string(change.name) + " " + when.name);
            // The sound whole again, read through the cache, and every search to be run again.
            {
                const fs::path temp = kept / "whole";
                std::ofstream(temp, std::ios::binary) << whole;
                fs::rename(temp, entry);
            }
            for (const auto& e : fs::directory_iterator(kept))
                if (e.path().extension() == ".srch") fs::remove(e.path());
            fs::remove(out);

            bool changed = false;
            size_t measured = 0;
            const Sync during = run_sync(aaf, out, kept, [&](size_t, const std::string& line) {
                const std::string event = event_of(line);
                if (event == "measure") ++measured;
                if (!changed && when.now(event, measured)) {
                    change.apply(entry);
                    changed = true;
                }
            });
            EXPECT_TRUE(changed);
            EXPECT_LT(during.status, 128) << "ended by signal " << during.status - 128;
            const std::string last = during.lines.empty() ? "" : event_of(during.lines.back());
            if (last == "error") {
                EXPECT_FALSE(fs::exists(out));
                EXPECT_NE(during.lines.back().find("changed while it was read"), std::string::npos)
                    << during.lines.back();
            } else {
                EXPECT_EQ(last, "done");
                const std::string different = differences(said(during, out), cold);
                EXPECT_TRUE(different.empty()) << different;
            }
            const std::string after = differences(said(run_sync(aaf, out, kept, nothing), out), cold);
            EXPECT_TRUE(after.empty()) << "the sync after:\n" << after;
        }
    }
}

}  // namespace
