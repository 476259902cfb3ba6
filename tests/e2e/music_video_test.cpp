// The engine end to end on a music video shot to playback: one recorder file per take, every take
// the same song after its own slate and count-in, two or three cameras a take. Every take file
// stays where the timeline lays it (or, for loose files, where its recording time puts it), and
// every camera is synced to its own take within a frame or left unmatched, never laid on another
// take, however far from its place the editor laid it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

Zeros sync_aaf(const Day& day, std::vector<Json>& lines, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"sync", (day.folder / "shoot.aaf").string(), "-o",
                                  (day.folder / "synced.aaf").string(), "--json"};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessOutput run = run_ondrel(args);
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

// A take's file is the file of its own take; a boom's or the playback deck's file belongs to a
// take whose file is another.
bool is_take(const Json& clip) {
    return clip["take"] == clip["name"];
}

// Every clip but the take files synced within a frame of its place against its own take's file,
// or left unmatched, as a clip that lies on no laid take must be; no file laid over another of its
// own device by more than the second two files of one recorder may share at a cut.
void expect_every_clip_on_its_own_take(const Day& day, const Zeros& zero) {
    for (const auto& c : day.truth["clips"]) {
        const std::string name = c["name"];
        SCOPED_TRACE(name);
        if (is_take(c) || !zero.count(name)) continue;
        ASSERT_NE(c["expect"], "unmatched")
            << "synced at " << zero.at(name) << ", but it lies on no laid take";
        const std::string take = c["take"];
        ASSERT_TRUE(zero.count(take)) << "synced, but its take is not";
        const double truth = c["start"].get<double>() - day.clip(take)["start"].get<double>();
        EXPECT_LE(std::fabs(zero.at(name) - zero.at(take) - truth), FRAME)
            << "synced " << zero.at(name) - zero.at(take) - truth << " s off its take";
    }
    for (const auto& a : day.truth["clips"])
        for (const auto& b : day.truth["clips"]) {
            const std::string an = a["name"], bn = b["name"];
            if (an >= bn || a["device"] != b["device"] || !zero.count(an) || !zero.count(bn)) continue;
            // A second file of a take, recorded with the take's file: two units of one make.
            if (a["take"] == bn || b["take"] == an) continue;
            const double a0 = zero.at(an), b0 = zero.at(bn);
            const double overlap =
                std::min(a0 + a["seconds"].get<double>(), b0 + b["seconds"].get<double>()) - std::max(a0, b0);
            EXPECT_LE(overlap, 1.0) << an << " laid over " << bn << ", files of one device";
        }
}

// However a take's own sound differs around the song, whatever other recorder hears it, whichever
// takes are references and whether or not the timeline lays its file: every take file stays where
// the timeline lays it, and every camera is on its own take within a frame or unmatched.
TEST(MusicVideoTakes, EveryClipOnItsOwnTakeOrUnmatched) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool every_take_a_reference = false;
        bool every_clip_synced = false;  // each clip lies within 3 s of its place on its laid take
    };
    // With --own-takes the coarse search of one take's file against another hears the song only
    // weakly.
    const Case cases[] = {
        {"every take a reference", {"--takes", "3", "--own-takes"}, true},
        // Its cameras lie in the gap the editor left for it, more than a search's reach from the
        // takes beside it, whose song they hear as well.
        {"a take file not on the timeline", {"--takes", "3", "--unlaid-take"}},
        {"a take file not on the timeline, takes of their own sound",
         {"--takes", "3", "--own-takes", "--unlaid-take"}},
        // A second recorder's file per take, laid a second off: the cameras follow the take's file.
        {"a boom per take laid a second off", {"--takes", "3", "--own-takes", "--boom"}},
        // A second file per take beside the take file, of the take recorder's own make, laid up to
        // two seconds off on a track of its own: a clip of its take, not a take of its own.
        {"a boom beside each take file", {"--takes", "4", "--second-file", "boom"}, false, true},
        {"the playback deck's file beside each take file",
         {"--takes", "4", "--second-file", "deck"},
         false,
         true},
        // Take 2's first camera, its slate among the first seconds, laid on the same moment of
        // take 3's song: take 3 hears the song but not the slate.
        {"a camera dropped on the next take", {"--takes", "3", "--own-takes", "--wrong-take"}},
        // Take 1's camera rolls on through take 2: each take holds half of it, as the same song.
        {"a camera rolling on into the next take", {"--takes", "3", "--own-takes", "--across-takes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Day day(c.options);
        std::vector<std::string> sync_options;
        if (c.every_take_a_reference)
            for (const auto& clip : day.truth["clips"])
                if (is_take(clip)) sync_options.insert(sync_options.end(), {"--reference", clip["name"]});
        std::vector<Json> lines;
        const Zeros zero = sync_aaf(day, lines, sync_options);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["event"], "done") << lines.back();
        for (const auto& clip : day.truth["clips"]) {
            if (!is_take(clip) || !clip["laid"].get<bool>()) continue;
            const std::string take = clip["name"];
            SCOPED_TRACE(take);
            ASSERT_TRUE(zero.count(take));
            EXPECT_LE(std::fabs(zero.at(take) - clip["rough"].get<double>()), 1e-3) << "moved";
        }
        expect_every_clip_on_its_own_take(day, zero);
        if (!c.every_clip_synced) continue;
        for (const auto& clip : day.truth["clips"]) {
            if (is_take(clip)) continue;
            EXPECT_TRUE(zero.count(clip["name"])) << clip["name"] << " left out";
        }
    }
}

// Cuts the sound of the WAV file at `path` to `share` of it, its header left as it was: a
// recorder that lost its power wrote the header before the sound.
void cut_short(const fs::path& path, double share) {
    std::string bytes = testing_support::slurp(path);
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const auto block = static_cast<std::size_t>(static_cast<unsigned char>(bytes[32]));
            std::size_t kept = static_cast<std::size_t>(size * share);
            kept -= kept % block;
            fs::resize_file(path, at + 8 + kept);
            return;
        }
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("no sound in " + path.string());
}

// A take file cut short still places the cameras that hear the sound it kept: beyond its end its
// take hears nothing of them because it holds nothing there, while the next take's file holds the
// same song there.
TEST(MusicVideoTakes, ATakeFileCutShortKeepsItsCameras) {
    const Day day({"--takes", "2", "--boom", "--seed", "5"});
    cut_short(day.folder / "media" / "Sound" / "T001.WAV", 0.5);
    std::vector<Json> lines;
    const Zeros zero = sync_aaf(day, lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "done") << lines.back();
    for (const std::string& name : day.names(true)) EXPECT_TRUE(zero.count(name)) << name << " left out";
    expect_cameras_on_their_takes(day, zero);
}

// Loose files with recording times: each take file lies where its recording time puts it on its
// recorder's clock, never over another, and every camera goes to the take its clock points at;
// also when a camera rolling on from one take into the next is the longest file of the day.
TEST(MusicVideo, LooseTakesLieByTheirRecorderClockWithTheirOwnCameras) {
    const std::vector<std::vector<std::string>> days = {
        {"--takes", "3", "--times"},
        {"--takes", "3", "--times", "--across-takes"},
    };
    for (const auto& options : days) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Day day(options);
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
}

// Loose files without recording times: the take files, all of one recorder, cannot be told apart
// by their clocks. No file is laid over another of its own device, and every clip is on its own
// take within a frame or unmatched.
TEST(MusicVideoTakes, LooseFilesOfOneDeviceAreNeverLaidOverOneAnother) {
    const Day day({"--takes", "3", "--own-takes", "--boom"});
    const Zeros zero = sync_loose(day);
    EXPECT_FALSE(zero.empty());
    expect_every_clip_on_its_own_take(day, zero);
}

}  // namespace
