// The engine as a process, asked to write over the files it reads: an output named like one of
// the timeline's media files, however it is spelled or linked, would destroy a camera's or a
// recorder's original, often the only copy on set. Every command that writes refuses it before
// any sound is read, and every media file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "media_fixtures.hpp"
#include "ondrel_process.hpp"
#include "synth/shoot.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOutput;
using testing_support::run_ondrel;
using testing_support::TempFolder;

constexpr int RATE = 48000;

std::int64_t units(double seconds) {
    return static_cast<std::int64_t>(seconds * RATE);
}

// A short shoot laid out as cards are copied: the recorder's Sound/ZOOM0001.WAV, two cameras'
// CamA/A001C001.mov and CamB/B001C001.mov heard from one scene, and CamB/B001C002.mov, which the
// timeline names but which is not there (offline). The timeline is shoot.aaf beside media/.
struct Shoot {
    TempFolder folder;
    fs::path media = folder.path() / "media";
    fs::path recorder = media / "Sound" / "ZOOM0001.WAV";
    fs::path cam_a = media / "CamA" / "A001C001.mov";
    fs::path cam_b = media / "CamB" / "B001C001.mov";
    fs::path offline = media / "CamB" / "B001C002.mov";

    Shoot() {
        const auto scene = shoot::scene(12, RATE, 5);
        aafmodel::BuildTimeline timeline;
        const auto add = [&](const fs::path& path, double from, double seconds, bool online) {
            const std::string name = path.filename().string();
            if (online) {
                fs::create_directories(path.parent_path());
                shoot::Mic mic;
                mic.seed = timeline.media.size() + 1;
                brindle::testing::write_media(path, {shoot::hear(scene, RATE, seconds, {from, 0}, mic)}, RATE,
                                              {"-c:a", "pcm_s16le"});
            }
            timeline.tracks.push_back(
                {"sound", {RATE, 1}, "", {{name, units(from + 0.5), units(seconds), 0}}});
            timeline.media.push_back({name, "file://" + path.string(), "sound", {RATE, 1}, units(seconds)});
        };
        add(recorder, 0, 12, true);
        add(cam_a, 2, 5, true);
        add(cam_b, 6, 5, true);
        add(offline, 4, 5, false);
        aafmodel::build_timeline(timeline).save_as(folder / "shoot.aaf");
    }
};

// Every entry below `folder` (links not followed) with what would show a write to a file: its
// inode, size and modification time. A replaced file has another inode, a rewritten one another
// time. A folder is only listed: the output check may create and remove a file in it.
using Stamps = std::map<fs::path, std::tuple<ino_t, off_t, std::int64_t>>;
Stamps stamps(const fs::path& folder) {
    Stamps found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        if (S_ISDIR(st.st_mode)) st = {};
        found[entry.path()] = {st.st_ino, st.st_size,
                               st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return found;
}

std::map<fs::path, std::string> contents(const fs::path& folder) {
    std::map<fs::path, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) found[entry.path()] = testing_support::slurp(entry.path());
    return found;
}

TEST(OutputOverMedia, EveryCommandRefusesAnOutputThatIsOneOfTheFilesItReads) {
    Shoot shoot;
    const fs::path& folder = shoot.folder.path();
    fs::create_hard_link(shoot.cam_a, folder / "hard.aaf");
    fs::create_symlink(shoot.cam_b, folder / "alias.aaf");
    const auto bytes_before = contents(shoot.media);
    const auto stamps_before = stamps(shoot.media);

    struct Target {
        std::string name;
        std::string output;  // as given; a relative one to the shoot's folder
        fs::path file;       // the media file it names
    };
    const std::vector<Target> targets = {
        {"the recorder, relative", "media/Sound/ZOOM0001.WAV", shoot.recorder},
        {"a camera file, absolute", shoot.cam_b.string(), shoot.cam_b},
        {"a camera file through ./", "./media/CamA/./A001C001.mov", shoot.cam_a},
        {"a camera file through ..", (shoot.media / "CamB" / ".." / "CamA" / "A001C001.mov").string(),
         shoot.cam_a},
        {"a hard link to a camera file", "hard.aaf", shoot.cam_a},
        {"a symlink to a camera file", "alias.aaf", shoot.cam_b},
        {"a camera file that is offline", "media/CamA/../CamB/B001C002.mov", shoot.offline},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"sync", {"sync", "shoot.aaf"}},
        {"shift", {"shift", "shoot.aaf", "--frames", "A001C001.mov=1"}},
        {"loose sync", {"sync", shoot.recorder.string(), shoot.cam_a.string(), shoot.cam_b.string()}},
    };
    for (const auto& [command, words] : commands) {
        for (const auto& target : targets) {
            // A file that is not there is no input of a sync of loose files.
            if (command == "loose sync" && target.file == shoot.offline) continue;
            const std::string row = command + " onto " + target.name;
            std::vector<std::string> args = words;
            args.insert(args.end(), {"-o", target.output, "--json"});
            ProcessOutput run = run_ondrel(args, folder);
            EXPECT_EQ(run.status, 1) << row << "\n" << run.err;
            // The one line is the error: no sound was read for nothing, no output written.
            EXPECT_EQ(run.out,
                      "{\"event\": \"error\", \"code\": \"write_failed\", \"message\": \"could not write " +
                          target.output + ": it is one of the input media files (" + target.file.string() +
                          ")\"}\n")
                << row;
            EXPECT_TRUE(stamps(shoot.media) == stamps_before) << row << ": a media file was written";
        }
    }
    EXPECT_TRUE(contents(shoot.media) == bytes_before);
    EXPECT_TRUE(fs::is_symlink(folder / "alias.aaf"));
    EXPECT_TRUE(fs::equivalent(folder / "hard.aaf", shoot.cam_a));
}

// An output path that names a device or a named pipe is not a file to replace: writing the copy
// beside it and renaming it over the path would leave a regular file where the device was (run by
// the superuser with -o /dev/null, the system's own). Every command that writes refuses it before
// anything is read, and the entry stays what it was.
TEST(OutputOverMedia, EveryCommandLeavesAnOutputThatIsADeviceOrAPipeAsItIs) {
    Shoot shoot;
    const fs::path& folder = shoot.folder.path();
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
    struct Target {
        std::string output;
        std::string kind;
        bool (*still)(const struct stat&);
    };
    std::vector<Target> targets = {
        {"pipe", "a named pipe (FIFO)", [](const struct stat& st) { return S_ISFIFO(st.st_mode); }}};
    // The null device's numbers, made here: only a user who may make devices can.
    if (::mknod((folder / "nulldev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        targets.push_back(
            {"nulldev", "a character device", [](const struct stat& st) { return S_ISCHR(st.st_mode); }});
    else
        std::cerr << "no device case: cannot make a device here (" << std::strerror(errno) << ")\n";
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"sync", {"sync", "shoot.aaf"}},
        {"shift", {"shift", "shoot.aaf", "--frames", "A001C001.mov=1"}},
        {"loose sync", {"sync", shoot.recorder.string(), shoot.cam_a.string(), shoot.cam_b.string()}},
    };
    for (const auto& [command, words] : commands) {
        for (const auto& target : targets) {
            const std::string row = command + " onto " + target.kind;
            std::vector<std::string> args = words;
            args.insert(args.end(), {"-o", target.output, "--json"});
            ProcessOutput run = run_ondrel(args, folder);
            EXPECT_EQ(run.status, 1) << row << "\n" << run.err;
            // The one line is the error: nothing was read.
            EXPECT_EQ(run.out,
                      "{\"event\": \"error\", \"code\": \"write_failed\", \"message\": \"could not write " +
                          target.output + ": it is " + target.kind + ", not a regular file\"}\n")
                << row;
            struct stat st {};
            ASSERT_EQ(::lstat((folder / target.output).c_str(), &st), 0) << row;
            EXPECT_TRUE(target.still(st)) << row << ": the entry was replaced";
        }
    }
}

}  // namespace
