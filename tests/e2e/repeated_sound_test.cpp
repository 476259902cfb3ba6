// The engine end to end on shoots whose sound recorder holds the scene's sound three times (or
// eight), one after another, as a recorder does that runs through a song played back take after take. The
// cameras were filmed during the first time and the timeline lays them near it: each is synced
// there or left unmatched, never laid at another of the repeats, whichever is louder or cleaner.
// Where the timeline's positions are ignored nothing tells the repeats apart, and the cameras stay
// unmatched. A shoot heard once is placed whole wherever its clips sit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "brindle/events.hpp"
#include "ondrel_process.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::ProcessOutput;
using testing_support::run_ondrel;
using testing_support::run_program;

constexpr double FRAME = 1.0 / 25;  // make_shoot's timelines run at 25 fps
constexpr const char* RECORDER = "ZOOM0001.WAV";

// A shoot made by make_shoot in a folder of its own, removed with it.
struct Shoot {
    explicit Shoot(const std::vector<std::string>& options) {
        std::string pattern = (fs::temp_directory_path() / "corvane-e2e-repeats-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        std::vector<std::string> args{folder.string(), "--seconds", "45", "--drift", "0"};
        args.insert(args.end(), options.begin(), options.end());
        const ProcessOutput made = run_program(MAKE_SHOOT_PATH, args);
        if (made.status != 0) throw std::runtime_error("make_shoot failed: " + made.err);
        truth = Json::parse(testing_support::slurp(folder / "truth.json"));
    }
    ~Shoot() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    Shoot(const Shoot&) = delete;
    Shoot& operator=(const Shoot&) = delete;

    std::string aaf() const { return (folder / "shoot.aaf").string(); }
    double start(const std::string& name) const {
        for (const auto& c : truth["clips"])
            if (c["name"] == name) return c["start"].get<double>();
        throw std::out_of_range("no clip " + name);
    }
    std::vector<std::string> cameras() const {
        std::vector<std::string> out;
        for (const auto& c : truth["clips"])
            if (c["name"] != RECORDER) out.push_back(c["name"]);
        return out;
    }

    fs::path folder;
    Json truth;
};

// What one sync made of a shoot: each clip's status in the result, and where each placed clip's
// time zero lies on the synced timeline, from its first sound piece.
struct Synced {
    std::vector<Json> lines;
    std::map<std::string, std::string> status;
    std::map<std::string, double> zero;
};

Synced sync(const Shoot& shoot, const std::vector<std::string>& options) {
    const std::string out = (shoot.folder / "synced.aaf").string();
    std::error_code ec;
    fs::remove(out, ec);
    std::vector<std::string> args{"sync", shoot.aaf(), "-o", out, "--json"};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessOutput run = run_ondrel(args);
    Synced s;
    for (const auto& line : run.out_lines()) s.lines.push_back(Json::parse(line));
    for (const auto& e : s.lines)
        if (e["event"] == "result")
            for (const auto& c : e["clips"]) {
                s.status[c["name"]] = c["status"];
                for (const auto& p : c["pieces"])
                    if (p["kind"] == "audio" && !s.zero.count(c["name"]))
                        s.zero[c["name"]] = p["start"].get<double>() - p["source"].get<double>();
            }
    return s;
}

// Seconds by which `name` lies off its true place against the recorder.
double off_truth(const Shoot& shoot, const Synced& s, const std::string& name) {
    return (s.zero.at(name) - s.zero.at(RECORDER)) - (shoot.start(name) - shoot.start(RECORDER));
}

// The cameras synced within a frame of their place; none synced anywhere else.
void expect_within_a_frame(const Shoot& shoot, const Synced& s) {
    ASSERT_FALSE(s.lines.empty());
    ASSERT_EQ(s.lines.back()["event"], "done") << s.lines.back();
    for (const std::string& name : shoot.cameras()) {
        SCOPED_TRACE(name);
        ASSERT_EQ(s.status.at(name), "synced");
        EXPECT_LE(std::fabs(off_truth(shoot, s, name)), FRAME);
    }
}

TEST(RepeatedSound, CamerasAreSyncedToTheRepeatTheyLieNearOrLeftUnmatched) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"three copies bit for bit", {"--repeats", "0,0,0"}},
        {"the cameras' repeat 6 dB quieter", {"--repeats", "-6,0,0"}},
        {"each repeat through its own noise", {"--repeats", "0,0,0", "--repeat-noise"}},
        // More copies than the contour keeps places for: the ones off its list are rivals too.
        {"eight copies bit for bit", {"--repeats", "0,0,0,0,0,0,0,0", "--seed", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shoot shoot(c.options);
        expect_within_a_frame(shoot, sync(shoot, {}));

        // Without the timeline's positions the sound cannot tell the repeats apart: no camera is
        // laid at any of them, so nothing is synced to the recorder, and the error says why.
        const Synced ignored = sync(shoot, {"--ignore-positions"});
        ASSERT_FALSE(ignored.lines.empty());
        EXPECT_EQ(ignored.lines.back()["event"], "error");
        EXPECT_EQ(ignored.lines.back()["code"], "nothing_synced");
        EXPECT_EQ(ignored.lines.back()["message"], std::string(brindle::EVERY_CLIP_REPEATED));
        EXPECT_TRUE(ignored.status.empty());
    }
}

// A recorder that holds nothing but noise, heard nowhere in the cameras: nothing is synced, and
// the error does not blame repeats that are not there.
TEST(RepeatedSound, NothingHeardIsNotCalledRepeated) {
    const Shoot shoot({});
    fs::path recorder;
    for (const auto& entry : fs::recursive_directory_iterator(shoot.folder))
        if (entry.path().filename() == RECORDER) recorder = entry.path();
    ASSERT_FALSE(recorder.empty());
    const ProcessOutput noise =
        run_program("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "anoisesrc=d=45:c=pink:r=48000:a=0.3", recorder.string()});
    ASSERT_EQ(noise.status, 0) << noise.err;
    const Synced ignored = sync(shoot, {"--ignore-positions"});
    ASSERT_FALSE(ignored.lines.empty());
    EXPECT_EQ(ignored.lines.back()["code"], "nothing_synced") << ignored.lines.back();
    EXPECT_EQ(ignored.lines.back()["message"], std::string(brindle::NOTHING_MATCHED));
}

// A loop-based song after a spoken slate, its bars repeating every 8 s: camera C starts a little
// into the song and stops before its end, so one bar earlier its head lies on the slate and one bar
// later its tail on the room tone. Only its own place holds all of it, and it is synced there
// however far its rough position lies towards the bar before.
TEST(RepeatedSound, ACameraOnASongWhoseBarsRepeatIsSyncedWhereAllOfItIsHeard) {
    for (const char* early_ms : {"-6000", "-11000"}) {
        SCOPED_TRACE(early_ms);
        const Shoot shoot({"--seconds", "60", "--song", "8", "--off", std::string("0,0,0,") + early_ms});
        expect_within_a_frame(shoot, sync(shoot, {}));
    }
}

// The FCPXML's clips by name, each at its offset in seconds.
std::map<std::string, double> fcpxml_offsets(const std::string& text) {
    std::map<std::string, double> out;
    const std::regex clip(R"re(<asset-clip [^>]*name="([^"]*)"[^>]*offset="(\d+)(?:/(\d+))?s")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), clip); it != std::sregex_iterator(); ++it) {
        const double den = (*it)[3].matched ? std::stod((*it)[3]) : 1.0;
        out[(*it)[1]] = std::stod((*it)[2]) / den;
    }
    return out;
}

// Loose files of a recorder that holds the scene's sound twice, 60 s apart: the sound cannot tell
// the two apart, but each camera's recording time lies within a few seconds of its place and, as
// a timeline's rough position does, chooses between them.
TEST(RepeatedSound, LooseFilesWithRecordingTimesAreSyncedWhereTheirClocksPutThem) {
    const Shoot shoot({"--seconds", "60", "--seed", "4", "--repeats", "0,-6", "--times"});
    const std::string out = (shoot.folder / "synced.fcpxml").string();
    const ProcessOutput run =
        run_ondrel({"sync", (shoot.folder / "media").string(), "-o", out, "--fps", "25"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto offsets = fcpxml_offsets(testing_support::slurp(out));
    ASSERT_TRUE(offsets.count(RECORDER)) << testing_support::slurp(out);
    for (const std::string& name : shoot.cameras()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(offsets.count(name));
        EXPECT_NEAR(offsets.at(name) - offsets.at(RECORDER), shoot.start(name) - shoot.start(RECORDER),
                    FRAME + 1e-9);
    }
}

// Heard once, the sound places every camera wherever the timeline put it: a few seconds off, tens
// of seconds off, or nowhere at all.
TEST(RepeatedSound, AShootHeardOnceIsPlacedWholeWhereverItsClipsSit) {
    struct Case {
        const char* name;
        std::vector<std::string> make, sync;
    };
    const Case cases[] = {
        {"a few seconds off", {}, {}},
        {"tens of seconds off", {"--off", "30000,-15000,20000,25000"}, {}},
        {"positions ignored", {}, {"--ignore-positions"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shoot shoot(c.make);
        expect_within_a_frame(shoot, sync(shoot, c.sync));
    }
}

}  // namespace
