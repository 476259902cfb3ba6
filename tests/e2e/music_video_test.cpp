// The engine end to end on a music video shot to playback: one recorder file per take, every take
// the same song after its own slate and count-in, two or three cameras a take. Every take file
// stays where the timeline lays it (or, for loose files, where its recording time puts it), and
// every camera is synced to its own take within a frame or left unmatched, never laid on another
// take, however far from its place the editor laid it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ondrel_process.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::ProcessOutput;
using testing_support::run_ondrel;
using testing_support::run_program;

constexpr double FRAME = 1.0 / 25;  // make_shoot's timelines run at 25 fps

struct Day {
    explicit Day(const std::vector<std::string>& options) {
        std::string pattern = (fs::temp_directory_path() / "corvane-e2e-music-video-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        std::vector<std::string> args{folder.string(), "--music-video", "--seconds", "30", "--drift", "0"};
        args.insert(args.end(), options.begin(), options.end());
        const ProcessOutput made = run_program(MAKE_SHOOT_PATH, args);
        if (made.status != 0) throw std::runtime_error("make_shoot failed: " + made.err);
        truth = Json::parse(testing_support::slurp(folder / "truth.json"));
    }
    ~Day() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    Day(const Day&) = delete;
    Day& operator=(const Day&) = delete;

    const Json& clip(const std::string& name) const {
        for (const auto& c : truth["clips"])
            if (c["name"] == name) return c;
        throw std::out_of_range("no clip " + name);
    }
    std::vector<std::string> names(bool cameras) const {
        std::vector<std::string> out;
        for (const auto& c : truth["clips"])
            if ((c["device"] != "Sound") == cameras) out.push_back(c["name"]);
        return out;
    }

    fs::path folder;
    Json truth;
};

// Where each synced clip's time zero lies, by name; clips not synced are absent.
using Zeros = std::map<std::string, double>;

Zeros sync_aaf(const Day& day, std::vector<Json>& lines) {
    const ProcessOutput run = run_ondrel(
        {"sync", (day.folder / "shoot.aaf").string(), "-o", (day.folder / "synced.aaf").string(), "--json"});
    Zeros zero;
    for (const auto& line : run.out_lines()) lines.push_back(Json::parse(line));
    for (const auto& e : lines)
        if (e["event"] == "result")
            for (const auto& c : e["clips"]) {
                if (c["status"] == "unmatched") continue;
                for (const auto& p : c["pieces"])
                    if (p["kind"] == "audio" && !zero.count(c["name"]))
                        zero[c["name"]] = p["start"].get<double>() - p["source"].get<double>();
            }
    return zero;
}

// The loose files' table: each placed clip's start on the written timeline.
Zeros sync_loose(const Day& day) {
    const ProcessOutput run = run_ondrel({"sync", (day.folder / "media").string(), "-o",
                                          (day.folder / "synced.fcpxml").string(), "--fps", "25"});
    Zeros zero;
    std::istringstream table(run.out);
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string name, start;
        words >> name >> start;
        try {
            std::size_t used = 0;
            const double at = std::stod(start, &used);
            if (used == start.size()) zero[name] = at;
        } catch (const std::exception&) {
        }
    }
    return zero;
}

// Every camera synced lies within a frame of its place against its own take's file.
void expect_cameras_on_their_takes(const Day& day, const Zeros& zero) {
    for (const std::string& name : day.names(true)) {
        SCOPED_TRACE(name);
        if (!zero.count(name)) continue;  // unmatched: never on another take
        const Json& cam = day.clip(name);
        const std::string take = cam["take"];
        ASSERT_TRUE(zero.count(take)) << "synced, but its take is not";
        const double truth = cam["start"].get<double>() - day.clip(take)["start"].get<double>();
        EXPECT_LE(std::fabs(zero.at(name) - zero.at(take) - truth), FRAME);
    }
}

TEST(MusicVideo, EveryTakeStaysWhereTheTimelineLaysItWithItsOwnCameras) {
    const std::vector<std::vector<std::string>> days = {
        {"--takes", "3"},
        {"--takes", "3", "--seed", "8", "--times"},
        // The cameras of every take, the reference's own among them, laid 10 to 40 s off.
        {"--takes", "4", "--far-off"},
    };
    for (const auto& options : days) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Day day(options);
        std::vector<Json> lines;
        const Zeros zero = sync_aaf(day, lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["event"], "done") << lines.back();
        // Take files are not moved: each where the editor laid it, apart from the others.
        for (const std::string& take : day.names(false)) {
            SCOPED_TRACE(take);
            ASSERT_TRUE(zero.count(take));
            EXPECT_LE(std::fabs(zero.at(take) - day.clip(take)["rough"].get<double>()), 1e-3);
        }
        expect_cameras_on_their_takes(day, zero);
        int synced = 0;
        for (const std::string& name : day.names(true)) synced += zero.count(name) ? 1 : 0;
        EXPECT_EQ(synced, static_cast<int>(day.names(true).size()));
    }
}

// Loose files with recording times: each take file lies where its recording time puts it on its
// recorder's clock, never over another, and every camera goes to the take its clock points at.
TEST(MusicVideo, LooseTakesLieByTheirRecorderClockWithTheirOwnCameras) {
    const Day day({"--takes", "3", "--times"});
    const Zeros zero = sync_loose(day);
    const std::string first = "T001.WAV";
    ASSERT_TRUE(zero.count(first));
    for (const std::string& take : day.names(false)) {
        SCOPED_TRACE(take);
        ASSERT_TRUE(zero.count(take));
        const double apart =
            day.clip(take)["recorded"].get<double>() - day.clip(first)["recorded"].get<double>();
        EXPECT_LE(std::fabs(zero.at(take) - zero.at(first) - apart), FRAME);
    }
    expect_cameras_on_their_takes(day, zero);
    for (const std::string& name : day.names(true)) EXPECT_TRUE(zero.count(name)) << name;
}

}  // namespace
