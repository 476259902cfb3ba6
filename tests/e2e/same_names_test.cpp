// The engine end to end on the most ordinary day of two cameras of one model: each writes its
// own card, so both cards hold an A001C001.mov. The two files are two clips everywhere: read,
// placed, written, listed, checked and shifted, each under the name that tells it apart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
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
// The folder-qualified form that the fixture builds as a key of `shown_` and that the command line
// takes in `--reference` and `--frames`, so all of them must agree letter for letter.
constexpr const char* CAM_A = "CamA/A001C001.mov";
constexpr const char* CAM_B = "CamB/A001C001.mov";

Json inspected(const std::string& aaf) {
    ProcessOutput run = run_ondrel({"inspect", aaf, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // `at(0)` throws when the run printed nothing, which fails the calling test instead of parsing
    // a line that is not there.
    return Json::parse(run.out_lines().at(0));
}

// Where each file's time zero lies on a timeline, from its first sound piece.
std::map<std::string, double> zeros(const Json& inspection) {
    std::map<std::string, double> zero;
    // A piece that starts at 12 s and plays from 2 s into its file puts time zero at 10 s. Later
    // pieces of the same file are ignored, and a file without a sound piece gets no entry, so
    // callers test for the name before using it.
    for (const auto& f : inspection["files"])
        for (const auto& p : f["pieces"])
            if (p["kind"] == "audio" && !zero.count(f["name"]))
                zero[f["name"]] = p["start"].get<double>() - p["source"].get<double>();
    return zero;
}

// The shoot is made and synced once for the whole suite, and the tests share the results through
// static pointers. Tests that write do so to files of their own in the folder, leaving `shoot.aaf`
// and `synced.aaf` as the others expect them, so no test depends on the order they run in.
class SameNames : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "corvane-e2e-same-names-XXXXXX").string();
        // `mkdtemp` replaces the X's inside `pattern` itself, so the path may only be taken from
        // it after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = new fs::path(pattern);
        ProcessOutput made = run_program(
            MAKE_SHOOT_PATH, {folder_->string(), "--seconds", "60", "--drift", "0", "--same-names"});
        ASSERT_EQ(made.status, 0) << made.err;
        truth_ = new Json(Json::parse(testing_support::slurp(*folder_ / "truth.json")));
        // The name each clip goes by: its folder before a name that another clip shares.
        std::map<std::string, int> count;
        // Counting needs a full pass of its own: the first of two namesakes cannot be known to
        // share its name until the second has been seen.
        for (const auto& c : (*truth_)["clips"]) ++count[c["name"]];
        shown_ = new std::map<std::string, Json>();
        // With two clips called A001C001.mov the count is 2 and each key gets its device in front,
        // as in CamA/A001C001.mov; ZOOM0001.WAV, counted once, keeps its bare name.
        for (const auto& c : (*truth_)["clips"]) {
            const std::string name = c["name"];
            (*shown_)[count[name] > 1 ? c["device"].get<std::string>() + "/" + name : name] = c;
        }
        // The exit status is not asserted here but in the tests that use the synced file, so those
        // on the input and on loose media still give their own verdict when this sync fails.
        sync_ = new ProcessOutput(run_ondrel({"sync", aaf(), "-o", synced(), "--json"}));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
        delete truth_;
        delete shown_;
        delete sync_;
    }
    static std::string aaf() { return (*folder_ / "shoot.aaf").string(); }
    static std::string synced() { return (*folder_ / "synced.aaf").string(); }
    static fs::path media() { return *folder_ / "media"; }

    static fs::path* folder_;
    static Json* truth_;
    static std::map<std::string, Json>* shown_;  // truth by the name the engine gives
    static ProcessOutput* sync_;
};
fs::path* SameNames::folder_ = nullptr;
Json* SameNames::truth_ = nullptr;
std::map<std::string, Json>* SameNames::shown_ = nullptr;
ProcessOutput* SameNames::sync_ = nullptr;

TEST_F(SameNames, TheShootHasTwoCamerasFilesOfOneName) {
    ASSERT_TRUE(shown_->count(CAM_A) && shown_->count(CAM_B));
    // Two clips falling on one key would overwrite each other and leave the map smaller than the
    // truth.
    EXPECT_EQ(shown_->size(), (*truth_)["clips"].size());
    EXPECT_EQ((*shown_)[CAM_A]["name"], (*shown_)[CAM_B]["name"]);
}

TEST_F(SameNames, InspectListsEachFileWithItsOwnPath) {
    const Json input = inspected(aaf());
    std::set<std::string> listed;
    for (const auto& f : input["files"]) {
        const std::string name = f["name"];
        // This must come before `(*shown_)[name]`, which would insert an empty entry for an
        // unknown name into the map that all tests share.
        ASSERT_TRUE(shown_->count(name)) << name;
        EXPECT_EQ(f["path"], (*shown_)[name]["path"]) << name;
        listed.insert(name);
    }
    // Names listed twice collapse in the set, so equal sizes, with each name already known, mean
    // that every clip is listed under its own name.
    EXPECT_EQ(listed.size(), shown_->size());
}

TEST_F(SameNames, AafSyncPlacesEveryClipOfBothCamerasWithinAFrame) {
    ASSERT_EQ(sync_->status, 0) << sync_->err;
    std::set<std::string> results;
    for (const auto& line : sync_->out_lines()) {
        const Json e = Json::parse(line);
        if (e["event"] == "result")
            for (const auto& c : e["clips"]) {
                EXPECT_NE(c["status"], "unmatched") << c["name"];
                results.insert(c["name"]);
            }
        if (e["event"] == "reading") {
            EXPECT_TRUE(shown_->count(e["file"])) << e;
        }
    }
    EXPECT_EQ(results.size(), shown_->size());
    // Positions are read back from the written file, not from the events. They are compared with
    // the truth directly, so a sync that moved the whole timeline would fail too.
    const auto zero = zeros(inspected(synced()));
    for (const auto& [name, truth] : *shown_) {
        ASSERT_TRUE(zero.count(name)) << name;
        EXPECT_NEAR(zero.at(name), truth["start"].get<double>(), FRAME) << name;
    }
}

TEST_F(SameNames, CheckAndShiftAddressEachByItsName) {
    ASSERT_EQ(sync_->status, 0) << sync_->err;
    ProcessOutput check = run_ondrel({"check", synced(), "--reference", "ZOOM0001.WAV", "--json"});
    ASSERT_EQ(check.status, 0) << check.err;
    const auto lines = check.out_lines();
    // The summary is the line before the last. With fewer than two lines the subtraction wraps
    // round to a huge index and `at` throws.
    const Json checked = Json::parse(lines.at(lines.size() - 2));
    ASSERT_EQ(checked["event"], "checked");
    std::map<std::string, Json> clips;
    for (const auto& c : checked["clips"]) clips[c["name"]] = c;
    for (const char* name : {CAM_A, CAM_B}) {
        ASSERT_TRUE(clips.count(name)) << name;
        // A worst error says something only if at least one window was measured, so that is
        // required first.
        ASSERT_GT(clips[name]["windows"].get<int>(), 0) << name;
        EXPECT_LT(std::abs(clips[name]["worst_frames"].get<double>()), 1.0) << name;
    }
    // A name with its folder must also be accepted as the reference; only the exit status is
    // checked.
    ProcessOutput by_camera = run_ondrel({"check", synced(), "--reference", CAM_B, "--json"});
    EXPECT_EQ(by_camera.status, 0) << by_camera.err;

    const std::string shifted = (*folder_ / "shifted.aaf").string();
    ProcessOutput shift =
        run_ondrel({"shift", synced(), "-o", shifted, "--frames", std::string(CAM_B) + "=3"});
    ASSERT_EQ(shift.status, 0) << shift.err;
    // Three frames at 25 fps are 0.12 s. Only camera B's clip may move by that much; its namesake
    // on camera A and all the others must stay put, and `at` throws if the shift lost one.
    const auto before = zeros(inspected(synced()));
    const auto after = zeros(inspected(shifted));
    for (const auto& [name, at] : before)
        EXPECT_NEAR(after.at(name) - at, name == CAM_B ? 3 * FRAME : 0.0, 1e-9) << name;
}

// The FCPXML's clips by name, each at its offset in seconds.
std::map<std::string, double> fcpxml_offsets(const std::string& text) {
    std::map<std::string, double> out;
    // Groups 2 and 3 are the numerator and the optional denominator: "90/25s" gives 3.6 and "4s"
    // gives 4. The name must precede the offset within one tag, and of two clips with one name the
    // later wins.
    const std::regex clip(R"re(<asset-clip [^>]*name="([^"]*)"[^>]*offset="(\d+)(?:/(\d+))?s")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), clip); it != std::sregex_iterator(); ++it) {
        const double den = (*it)[3].matched ? std::stod((*it)[3]) : 1.0;
        out[(*it)[1]] = std::stod((*it)[2]) / den;
    }
    return out;
}

TEST_F(SameNames, LooseMediaKeepsBothFilesAndCountsAPathGivenTwiceOnce) {
    const std::string out = (*folder_ / "loose.fcpxml").string();
    // Four paths name three files: the last reaches camera B's file through a "." folder, so its
    // text differs from the path before it.
    ProcessOutput run = run_ondrel(
        {"sync", (media() / "Sound" / "ZOOM0001.WAV").string(), (media() / "CamA" / "A001C001.mov").string(),
         (media() / "CamB" / "A001C001.mov").string(), (media() / "CamB" / "." / "A001C001.mov").string(),
         "-o", out, "--fps", "25", "--reference", CAM_B});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {CAM_A, CAM_B})
        EXPECT_NE(run.err.find(std::string("reading ") + name + "..."), std::string::npos) << run.err;
    // In the printed table, camera B's name must be followed by one column without blanks and then
    // by the word "reference".
    const std::regex reference_row(std::string(CAM_B) + R"( +\S+ +reference)");
    EXPECT_TRUE(std::regex_search(run.out, reference_row)) << run.out;
    const auto offsets = fcpxml_offsets(testing_support::slurp(out));
    // Three entries show both that the repeated path added no clip under another name and that the
    // two namesakes did not merge into one.
    ASSERT_EQ(offsets.size(), 3u) << testing_support::slurp(out);
    for (const char* name : {"ZOOM0001.WAV", CAM_A, CAM_B}) ASSERT_TRUE(offsets.count(name)) << name;
    // Loose files have no timeline to keep to, so only distances from the recorder are compared,
    // on both sides.
    const double recorder = offsets.at("ZOOM0001.WAV");
    for (const char* name : {CAM_A, CAM_B}) {
        const double truth =
            (*shown_)[name]["start"].get<double>() - (*shown_)["ZOOM0001.WAV"]["start"].get<double>();
        EXPECT_NEAR(offsets.at(name) - recorder, truth, FRAME + 1e-9) << name;
    }
}

}  // namespace
