// The engine end to end, as a separate process, on synthetic shoots with known truth: the files a
// camera or recorder writes (MOV with AAC or PCM sound, MXF, broadcast wave), a timeline AAF with
// the clips only roughly in place, and the engine's own answers checked against where each clip
// really belongs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "ondrel_process.hpp"
#include "support/aafcheck.hpp"
#include "support/aaftool.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::ProcessOutput;
using testing_support::run_ondrel;
using testing_support::run_program;

// Sound tracks of the made timelines run at 48 kHz, so a placed clip can sit within a sample.
constexpr double PLACED_MS = 1.0;
constexpr double DRIFT_PPM = 2.0;
constexpr double MAX_ERROR_FRAMES = 0.02;  // 0.8 ms at 25 fps

fs::path fresh_folder(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

struct Shoot {
    fs::path folder;
    Json truth;

    const Json& clip(const std::string& name) const {
        for (const auto& c : truth["clips"])
            if (c["name"] == name) return c;
        throw std::out_of_range("no clip " + name);
    }
    std::string aaf() const { return (folder / "shoot.aaf").string(); }
};

Shoot make_shoot(const std::string& name, const std::vector<std::string>& options) {
    Shoot s{fresh_folder(name), {}};
    std::vector<std::string> args{s.folder.string()};
    args.insert(args.end(), options.begin(), options.end());
    ProcessOutput made = run_program(MAKE_SHOOT_PATH, args);
    if (made.status != 0) throw std::runtime_error("make_shoot failed: " + made.err);
    s.truth = Json::parse(testing_support::slurp(s.folder / "truth.json"));
    return s;
}

std::vector<Json> events(const ProcessOutput& run) {
    std::vector<Json> out;
    for (const auto& line : run.out_lines()) out.push_back(Json::parse(line));
    return out;
}

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> k;
    for (auto it = object.begin(); it != object.end(); ++it) k.push_back(it.key());
    return k;
}

bool numbers(const Json& array) {
    if (!array.is_array()) return false;
    for (const auto& v : array)
        if (!v.is_number()) return false;
    return true;
}

// One piece object: track, kind, start, length, source.
void expect_piece(const Json& p) {
    ASSERT_EQ(keys(p), (std::vector<std::string>{"track", "kind", "start", "length", "source"})) << p;
    EXPECT_TRUE(p["track"].is_string() && p["kind"].is_string());
    EXPECT_TRUE(p["start"].is_number() && p["length"].is_number() && p["source"].is_number()) << p;
}

void expect_result_clip(const Json& c) {
    ASSERT_TRUE(c["status"].is_string()) << c;
    const std::string status = c["status"];
    if (status == "unmatched") {
        ASSERT_EQ(keys(c), (std::vector<std::string>{"name", "status", "layer", "pieces"})) << c;
    } else {
        ASSERT_EQ(keys(c), (std::vector<std::string>{"name", "group", "status", "moved_frames", "confidence",
                                                     "drift_ppm", "drift_cuts", "anchor", "layer", "pieces"}))
            << c;
        EXPECT_TRUE(c["group"].is_number_integer()) << c;
        EXPECT_TRUE(status == "reference" || status == "synced") << c;
        EXPECT_TRUE(c["moved_frames"].is_number() && c["drift_ppm"].is_number()) << c;
        EXPECT_TRUE(c["drift_cuts"].is_number_integer()) << c;
        if (status == "reference") {
            EXPECT_TRUE(c["confidence"].is_null() && c["anchor"].is_null()) << c;
        } else {
            EXPECT_TRUE(c["confidence"].is_number() && c["anchor"].is_string()) << c;
        }
    }
    EXPECT_TRUE(c["name"].is_string());
    EXPECT_TRUE(c["layer"].is_null() || c["layer"].is_number_integer()) << c;
    ASSERT_TRUE(c["pieces"].is_array()) << c;
    for (const auto& p : c["pieces"]) expect_piece(p);
}

// Walks the event lines of an AAF sync in the order the application reads them; `media` are the
// names of the timeline's media files in the reader's order.
void expect_sync_events(const std::vector<Json>& lines, const std::vector<std::string>& media) {
    size_t i = 0;
    auto event = [&](size_t k) { return k < lines.size() ? lines[k]["event"].get<std::string>() : ""; };
    for (size_t m = 0; m < media.size(); ++m) {
        // One reading line as loading reaches the file, and more while it is still being decoded,
        // each with the part read so far.
        ASSERT_EQ(event(i), "reading") << "line " << i;
        double part = 0;
        while (event(i) == "reading" && lines[i]["index"] == m + 1) {
            EXPECT_EQ(keys(lines[i]),
                      (std::vector<std::string>{"event", "file", "index", "total", "part_read"}));
            EXPECT_EQ(lines[i]["file"], media[m]);
            EXPECT_TRUE(lines[i]["index"].is_number_integer() && lines[i]["total"].is_number_integer());
            EXPECT_EQ(lines[i]["total"], media.size());
            ASSERT_TRUE(lines[i]["part_read"].is_number()) << lines[i];
            EXPECT_GE(lines[i]["part_read"].get<double>(), part) << "the part read goes forward";
            EXPECT_LE(lines[i]["part_read"].get<double>(), 1.0);
            part = lines[i]["part_read"].get<double>();
            ++i;
        }
        ASSERT_EQ(lines[i - 1]["index"], m + 1) << "line " << i - 1;
        if (event(i) == "skipped") {
            EXPECT_EQ(keys(lines[i]), (std::vector<std::string>{"event", "file", "reason"}));
            EXPECT_EQ(lines[i]["file"], media[m]);
            const std::set<std::string> reasons = {"still", "media_offline", "no_audio"};
            EXPECT_TRUE(reasons.count(lines[i]["reason"].get<std::string>())) << lines[i];
            ++i;
            continue;
        }
        ASSERT_EQ(event(i), "peaks") << "line " << i << " for " << media[m];
        EXPECT_EQ(keys(lines[i]), (std::vector<std::string>{"event", "file", "rate", "values"}));
        EXPECT_EQ(lines[i]["file"], media[m]);
        EXPECT_TRUE(lines[i]["rate"].is_number_integer() && lines[i]["rate"] == 10);
        EXPECT_TRUE(numbers(lines[i]["values"]));
        ++i;
        ASSERT_EQ(event(i), "bands") << "line " << i;
        EXPECT_EQ(keys(lines[i]), (std::vector<std::string>{"event", "file", "rate", "low", "mid", "high"}));
        EXPECT_EQ(lines[i]["file"], media[m]);
        EXPECT_TRUE(lines[i]["rate"].is_number_integer() && lines[i]["rate"] == 25);
        EXPECT_TRUE(numbers(lines[i]["low"]) && numbers(lines[i]["mid"]) && numbers(lines[i]["high"]));
        ++i;
    }
    ASSERT_EQ(event(i), "aligning") << "line " << i;
    EXPECT_EQ(keys(lines[i]), (std::vector<std::string>{"event"}));
    ++i;
    size_t measures = 0;
    for (; event(i) == "measure"; ++i, ++measures) {
        const Json& l = lines[i];
        EXPECT_TRUE(l["file"].is_string() && l["stage"].is_string()) << l;
        EXPECT_TRUE(l["at"].is_number() && l["position"].is_number() && l["confidence"].is_number()) << l;
    }
    EXPECT_GT(measures, 0u) << "placing clips reports its measurements";
    for (; event(i) == "warning"; ++i) {
        EXPECT_EQ(keys(lines[i]), (std::vector<std::string>{"event", "file", "code", "message"}));
        EXPECT_EQ(lines[i]["code"], "overlap");
    }
    ASSERT_EQ(event(i), "result") << "line " << i;
    const Json& result = lines[i];
    EXPECT_EQ(keys(result), (std::vector<std::string>{"event", "reference", "clips", "groups"}));
    EXPECT_TRUE(result["reference"].is_string());
    ASSERT_TRUE(result["clips"].is_array());
    ASSERT_EQ(result["clips"].size(), media.size());
    for (size_t m = 0; m < media.size(); ++m) {
        EXPECT_EQ(result["clips"][m]["name"], media[m]);
        expect_result_clip(result["clips"][m]);
    }
    ASSERT_TRUE(result["groups"].is_array());
    for (const auto& g : result["groups"]) {
        EXPECT_TRUE(g["name"].is_string() && g["base"].is_array()) << g;
        for (const auto& b : g["base"]) EXPECT_TRUE(b.is_string());
        EXPECT_TRUE(g["start"].is_number() && g["end"].is_number()) << g;
    }
    ++i;
    ASSERT_EQ(event(i), "done") << "line " << i;
    EXPECT_EQ(keys(lines[i]), (std::vector<std::string>{"event", "output"}));
    EXPECT_EQ(i + 1, lines.size()) << "nothing follows done";
}

// --- one rough timeline with the awkward cases, synced once for the tests below ---

class AafSync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shoot_ = new Shoot(make_shoot("corvane-e2e-sync", {"--seconds", "90", "--drift", "40", "--extras",
                                                           "--second-recorder", "--times"}));
        synced_ = (shoot_->folder / "synced.aaf").string();
        // A small tolerated drift error makes the drifting camera's clip be cut.
        run_ = new ProcessOutput(run_ondrel({"sync", shoot_->aaf(), "-o", synced_, "--max-error",
                                             std::to_string(MAX_ERROR_FRAMES), "--json"}));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(shoot_->folder, ec);
        delete shoot_;
        delete run_;
    }
    static std::map<std::string, Json> result_clips() {
        std::map<std::string, Json> out;
        for (const auto& e : events(*run_))
            if (e["event"] == "result")
                for (const auto& c : e["clips"]) out[c["name"]] = c;
        return out;
    }
    static Json inspected(const std::string& aaf) {
        ProcessOutput run = run_ondrel({"inspect", aaf, "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        return Json::parse(run.out_lines().at(0));
    }

    static Shoot* shoot_;
    static std::string synced_;
    static ProcessOutput* run_;
};
Shoot* AafSync::shoot_ = nullptr;
std::string AafSync::synced_;
ProcessOutput* AafSync::run_ = nullptr;

TEST_F(AafSync, WritesTheEventsInTheirOrderWithTheirKeysAndTypes) {
    std::vector<std::string> media;
    const Json input = inspected(shoot_->aaf());
    for (const auto& f : input["files"]) media.push_back(f["name"]);
    ASSERT_EQ(media.size(), shoot_->truth["clips"].size());
    expect_sync_events(events(*run_), media);
    EXPECT_EQ(events(*run_).back()["output"], synced_);
}

TEST_F(AafSync, EndsWithOneBecauseOfTheUnrelatedClip) {
    EXPECT_EQ(run_->status, 1) << run_->err;
    EXPECT_TRUE(fs::is_regular_file(synced_));
    auto clips = result_clips();
    EXPECT_EQ(clips["A001C003.mov"]["status"], "unmatched");
    EXPECT_EQ(clips["ZOOM0001.WAV"]["status"], "reference");
}

TEST_F(AafSync, SkipsTheOfflineAndTheSilentFileForTheirReasons) {
    std::map<std::string, std::string> skipped;
    for (const auto& e : events(*run_))
        if (e["event"] == "skipped") skipped[e["file"]] = e["reason"];
    const std::map<std::string, std::string> expected = {{"D001C001.mov", "media_offline"},
                                                         {"ZOOM0090.WAV", "no_audio"}};
    EXPECT_EQ(skipped, expected);
    auto clips = result_clips();
    EXPECT_EQ(clips["D001C001.mov"]["status"], "unmatched");
    EXPECT_EQ(clips["ZOOM0090.WAV"]["status"], "unmatched");
}

// Every sound piece of a placed clip, read back from the written AAF, holds the clip's material
// where it truly belongs: checked at the piece's middle, where a drifting clip's cut part is
// placed exactly.
TEST_F(AafSync, PlacesEverySoundPieceWithinAMillisecondOfTruth) {
    std::set<std::string> seen;
    const Json output = inspected(synced_);
    for (const auto& f : output["files"]) {
        const Json& truth = shoot_->clip(f["name"]);
        if (truth["expect"] != "placed") continue;
        const double drift = truth["drift_ppm"].get<double>() * 1e-6;
        for (const auto& p : f["pieces"]) {
            if (p["kind"] != "audio") continue;
            const double middle = p["source"].get<double>() + p["length"].get<double>() / 2;
            const double expected = truth["start"].get<double>() + middle * (1 + drift);
            const double placed = p["start"].get<double>() + p["length"].get<double>() / 2;
            EXPECT_NEAR((placed - expected) * 1000.0, 0.0, PLACED_MS)
                << f["name"] << " piece at " << p["start"];
            seen.insert(f["name"]);
        }
    }
    EXPECT_EQ(seen.size(), 6u) << "the two recorders and four camera clips are placed";
}

TEST_F(AafSync, MeasuresTheDriftAndCutsTheDriftingClip) {
    auto clips = result_clips();
    const Json& b = clips["B001C001.mov"];
    const Json& truth = shoot_->clip("B001C001.mov");
    EXPECT_NEAR(b["drift_ppm"].get<double>(), 40.0, DRIFT_PPM);
    // 40 ppm over 82 s is 3.3 ms, four times the tolerated 0.8 ms: the clip is cut, its parts
    // follow each other in the media without gap or overlap, and neither end of a part is further
    // from truth than the tolerated error.
    EXPECT_GE(b["drift_cuts"].get<int>(), 1);
    const double drift = truth["drift_ppm"].get<double>() * 1e-6;
    double next_source = 0.0;
    int sound_pieces = 0;
    for (const auto& p : b["pieces"]) {
        if (p["kind"] != "audio") continue;
        ++sound_pieces;
        const double source = p["source"], length = p["length"], start = p["start"];
        EXPECT_NEAR(source, next_source, 1.0 / 48000) << "parts follow each other";
        next_source = source + length;
        for (double t : {source, source + length}) {
            const double error_ms =
                (start + (t - source) - (truth["start"].get<double>() + t * (1 + drift))) * 1e3;
            EXPECT_LE(std::fabs(error_ms), MAX_ERROR_FRAMES * 40.0 + 0.1) << "part at " << start;
        }
    }
    EXPECT_NEAR(next_source, truth["seconds"].get<double>(), 0.001) << "the parts cover the clip";
    EXPECT_EQ(sound_pieces, b["drift_cuts"].get<int>() + 1);
    for (const auto& name : {"A001C001.mov", "A001C002.mov", "C001C001.mxf", "MIX0001.WAV"}) {
        EXPECT_NEAR(clips[name]["drift_ppm"].get<double>(), 0.0, DRIFT_PPM) << name;
        EXPECT_EQ(clips[name]["drift_cuts"], 0) << name;
    }
}

TEST_F(AafSync, NeverTouchesTheInput) {
    const std::string before = testing_support::slurp(shoot_->aaf());
    ProcessOutput again = run_ondrel({"sync", shoot_->aaf(), "-o", shoot_->aaf(), "--json"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(testing_support::slurp(shoot_->aaf()), before);
}

// A shift that runs camera A's first clip 40 s later, into the clips after it on its track: every
// clip nobody asked to move keeps all its material, and each one laid elsewhere than before is
// named in a warning with the frame where it now starts.
TEST_F(AafSync, AShiftIntoTheNextClipsCutsNothingFromThem) {
    const std::string shifted = (shoot_->folder / "shifted.aaf").string();
    const ProcessOutput run =
        run_ondrel({"shift", shoot_->aaf(), "-o", shifted, "--frames", "A001C001.mov=1000", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> warned;
    for (const auto& e : events(run))
        if (e["event"] == "warning") {
            EXPECT_EQ(e["code"], "overlap") << e;
            warned.insert(e["file"].get<std::string>());
        }
    // (source, length) of every sound piece of a file, in seconds.
    const auto material = [](const Json& inspection) {
        std::map<std::string, std::vector<std::pair<double, double>>> out;
        for (const auto& f : inspection["files"])
            for (const auto& p : f["pieces"])
                out[f["name"]].emplace_back(p["source"].get<double>(), p["length"].get<double>());
        return out;
    };
    const Json before = inspected(shoot_->aaf()), after = inspected(shifted);
    const auto had = material(before), has = material(after);
    std::map<std::string, double> starts;
    for (const auto& f : before["files"])
        if (!f["pieces"].empty()) starts[f["name"]] = f["pieces"][0]["start"].get<double>();
    int moved_aside = 0;
    for (const auto& f : after["files"]) {
        const std::string name = f["name"];
        if (name == "A001C001.mov" || f["pieces"].empty()) continue;
        SCOPED_TRACE(name);
        ASSERT_EQ(has.at(name).size(), had.at(name).size());
        for (std::size_t i = 0; i < had.at(name).size(); ++i) {
            EXPECT_NEAR(has.at(name)[i].first, had.at(name)[i].first, 1e-6);
            EXPECT_NEAR(has.at(name)[i].second, had.at(name)[i].second, 1e-6);
        }
        if (std::fabs(f["pieces"][0]["start"].get<double>() - starts.at(name)) > 1e-6) {
            ++moved_aside;
            EXPECT_TRUE(warned.count(name)) << "laid elsewhere without a warning";
        }
    }
    EXPECT_GE(moved_aside, 1) << "the shift ran into no clip";
    const auto checked = testing_support::run_aafcheck(CORVANE_SHARED_DIR "/tools/aaf/aafcheck.py", shifted);
    if (checked.skipped.empty()) {
        EXPECT_EQ(checked.status, 0) << checked.output;
    }
}

// LibAAF's aaftool, a reader no one here wrote, opens the made timeline and the synced one and
// lists every sound piece where inspect puts it, to the sample.
TEST_F(AafSync, AaftoolListsEverySoundPieceWhereInspectPutsIt) {
    if (const auto why = testing_support::aaftool_missing(); !why.empty()) GTEST_SKIP() << why;
    using testing_support::AafToolClip;
    constexpr double RATE = 48000.0;        // aaftool is asked for positions at this rate
    constexpr double TIMECODE_AT = 3600.0;  // make_shoot's timelines start at 01:00:00:00
    auto by_place = [](const AafToolClip& a, const AafToolClip& b) {
        return std::tie(a.track, a.start) < std::tie(b.track, b.start);
    };
    for (const std::string& aaf : {shoot_->aaf(), synced_}) {
        SCOPED_TRACE(aaf);
        const auto run = testing_support::run_aaftool(aaf);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(testing_support::aaftool_file_errors(run), std::vector<std::string>{}) << run.output;
        std::vector<AafToolClip> expected;
        const Json files = inspected(aaf)["files"];
        for (const auto& f : files)
            for (const auto& p : f["pieces"]) {
                if (p["kind"] != "audio") continue;
                auto samples = [&](double seconds) { return std::llround(seconds * RATE); };
                expected.push_back({std::stoi(p["track"].get<std::string>().substr(1)),
                                    samples(TIMECODE_AT + p["start"].get<double>()), samples(p["length"]),
                                    samples(p["source"])});
            }
        auto listed = run.sound_clips;
        std::sort(expected.begin(), expected.end(), by_place);
        std::sort(listed.begin(), listed.end(), by_place);
        ASSERT_EQ(listed.size(), expected.size()) << run.output;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].track, expected[i].track);
            EXPECT_LE(std::llabs(listed[i].start - expected[i].start), 1) << "A" << expected[i].track;
            EXPECT_LE(std::llabs(listed[i].length - expected[i].length), 1) << "A" << expected[i].track;
            EXPECT_LE(std::llabs(listed[i].source - expected[i].source), 1) << "A" << expected[i].track;
        }
    }
}

// --- the sync check on a timeline whose cameras sit known milliseconds late or early ---

TEST(SyncCheck, ReportsEachCamerasKnownOffset) {
    Shoot shoot = make_shoot("corvane-e2e-check",
                             {"--seconds", "80", "--drift", "0", "--extras", "--off", "200,-40,0,20"});
    // A clip placed late is heard earlier in the reference than the timeline says: the check
    // reports it with the opposite sign.
    const std::map<std::string, double> off = {
        {"A001C001.mov", -200.0}, {"A001C002.mov", 40.0}, {"B001C001.mov", 0.0}, {"C001C001.mxf", -20.0}};
    // The shoot as made, then with a camera's media relinked to a picture-only copy of it: that
    // clip has nothing to measure, and every other one is measured as before. Last, the recorder
    // relinked to that picture-only copy: nothing can be measured, and the file is said to be why.
    struct Step {
        const char* name;
        std::string soundless;  // the clip whose file loses its sound here; "" for none
    };
    const auto media_of = [&](const std::string& name) {
        for (const auto& entry : fs::recursive_directory_iterator(shoot.folder))
            if (entry.path().filename() == name) return entry.path();
        return fs::path();
    };
    const Step steps[] = {{"as made", ""},
                          {"a camera file without its sound stream", "A001C001.mov"},
                          {"a reference without its sound stream", "ZOOM0001.WAV"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const fs::path media = step.soundless.empty() ? fs::path() : media_of(step.soundless);
        if (step.soundless == "ZOOM0001.WAV") {
            ASSERT_FALSE(media.empty());
            fs::copy_file(media_of("A001C001.mov"), media, fs::copy_options::overwrite_existing);
            ProcessOutput run = run_ondrel({"check", shoot.aaf(), "--reference", "ZOOM0001.WAV", "--json"});
            EXPECT_EQ(run.status, 1) << run.err;
            auto lines = events(run);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back()["event"], "error") << lines.back();
            EXPECT_EQ(lines.back()["code"], "no_reference") << lines.back();
            continue;
        }
        if (!step.soundless.empty()) {
            ASSERT_FALSE(media.empty()) << step.soundless;
            const fs::path copy = media.parent_path() / ("picture-only-" + step.soundless);
            const ProcessOutput stripped = run_program(
                "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", media, "-an", "-c", "copy", copy});
            ASSERT_EQ(stripped.status, 0) << stripped.err;
            fs::rename(copy, media);
        }
        ProcessOutput run = run_ondrel({"check", shoot.aaf(), "--reference", "ZOOM0001.WAV", "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        auto lines = events(run);
        ASSERT_GE(lines.size(), 2u);
        ASSERT_EQ(lines.back()["event"], "done") << lines.back();
        const Json& checked = lines[lines.size() - 2];
        ASSERT_EQ(checked["event"], "checked");
        std::map<std::string, Json> clips;
        for (const auto& c : checked["clips"]) clips[c["name"]] = c;
        for (const auto& [name, ms] : off) {
            ASSERT_TRUE(clips.count(name)) << name;
            if (name == step.soundless) {
                EXPECT_EQ(clips[name]["windows"], 0) << "a clip without sound has nothing to measure";
                continue;
            }
            ASSERT_GT(clips[name]["windows"].get<int>(), 0) << name;
            EXPECT_NEAR(clips[name]["median_ms"].get<double>(), ms, 1.0) << name;
        }
        EXPECT_EQ(clips["D001C001.mov"]["windows"], 0) << "an offline camera has nothing to measure";
    }
    std::error_code ec;
    fs::remove_all(shoot.folder, ec);
}

// --- a camera whose clock runs so fast that its ends lie frames apart from its middle ---

// At 2000 ppm the drifting camera's 92 seconds stray 92 ms between its middle and its ends: its
// contour still finds it, while the ear, listening on the line of no drift, hears nothing. Such a
// clip is left unmatched, or laid where the check finds every window of it within a frame.
TEST(FastClock, AClipTheEarCannotHearIsUnmatchedOrLaidWithinAFrame) {
    Shoot shoot = make_shoot("corvane-e2e-fast-clock", {"--seconds", "100", "--drift", "2000"});
    const fs::path synced = shoot.folder / "synced.aaf";
    ProcessOutput sync = run_ondrel({shoot.aaf(), "-o", synced.string(), "--json"});
    auto lines = events(sync);
    ASSERT_GE(lines.size(), 2u) << sync.err;
    const Json& result = lines[lines.size() - 2];
    ASSERT_EQ(result["event"], "result") << result;
    std::string status;
    for (const auto& c : result["clips"])
        if (c["name"] == "B001C001.mov") status = c["status"];
    ASSERT_FALSE(status.empty()) << result;
    if (status != "unmatched") {
        ProcessOutput check = run_ondrel({"check", synced.string(), "--reference", "ZOOM0001.WAV", "--json"});
        ASSERT_EQ(check.status, 0) << check.err;
        auto checked = events(check);
        ASSERT_GE(checked.size(), 2u);
        bool measured = false;
        for (const auto& c : checked[checked.size() - 2]["clips"])
            if (c["name"] == "B001C001.mov" && c["windows"].get<int>() > 0) {
                measured = true;
                EXPECT_LE(std::abs(c["worst_frames"].get<double>()), 1.0) << c;
            }
        EXPECT_TRUE(measured) << "a laid clip is measured by the check";
    }
    std::error_code ec;
    fs::remove_all(shoot.folder, ec);
}

// A camera laid a bar of a click track late, or seconds late, is reported off by that much or not
// measured, never in sync; the cameras laid in place stay in sync.
TEST(SyncCheck, AClipABarOrSecondsOffIsNeverInSync) {
    constexpr double FRAME_MS = 40.0;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string moved;
        double moved_ms;  // what the check reports for it, when it measures it
    };
    const Case cases[] = {
        {"camera C a 2.4-s bar of a click track late",
         {"--bed", "click100", "--off", "0,0,0,2400"},
         "C001C001.mxf",
         -2400.0},
        {"camera B eight seconds late", {"--off", "0,0,8000,0"}, "B001C001.mov", -8000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"--seconds", "60", "--drift", "0"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        Shoot shoot = make_shoot("corvane-e2e-check-off", options);
        ProcessOutput run = run_ondrel({"check", shoot.aaf(), "--reference", "ZOOM0001.WAV", "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = events(run);
        ASSERT_GE(lines.size(), 2u);
        const Json& checked = lines[lines.size() - 2];
        ASSERT_EQ(checked["event"], "checked");
        ASSERT_EQ(checked["clips"].size(), 4u);
        for (const auto& clip : checked["clips"]) {
            const std::string name = clip["name"];
            const int windows = clip["windows"];
            if (name != c.moved) {
                ASSERT_GT(windows, 0) << name;
                EXPECT_NEAR(clip["median_ms"].get<double>(), 0.0, 1.0) << name;
            } else if (windows > 0) {
                EXPECT_NEAR(clip["median_ms"].get<double>(), c.moved_ms, FRAME_MS) << name;
                EXPECT_NEAR(clip["worst_ms"].get<double>(), c.moved_ms, FRAME_MS) << name;
            }
        }
        std::error_code ec;
        fs::remove_all(shoot.folder, ec);
    }
}

// --- a day of two shows an hour apart, the recorder's files of one length in one folder ---

// The second show's recording is not a channel file of the first show's take: each show is
// placed around its own recording, and every clip lies where the shoot put it relative to its
// show's recording (the shows themselves are laid out one after the other).
TEST(DayOfShows, EveryClipOfBothShowsLiesWithinAFrameOfItsPlace) {
    constexpr double FRAME = 1.0 / 25;
    Shoot shoot = make_shoot("corvane-e2e-day",
                             {"--seconds", "640", "--takes", "2", "--show-gap", "3600", "--drift", "0"});
    const std::string synced = (shoot.folder / "synced.aaf").string();
    ProcessOutput run = run_ondrel({"sync", shoot.aaf(), "-o", synced, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ProcessOutput inspect = run_ondrel({"inspect", synced, "--json"});
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    // Where each file's time zero lies on the synced timeline, from its first sound piece.
    std::map<std::string, double> zero;
    const Json files = Json::parse(inspect.out_lines().at(0))["files"];
    for (const auto& f : files)
        for (const auto& p : f["pieces"])
            if (p["kind"] == "audio" && !zero.count(f["name"]))
                zero[f["name"]] = p["start"].get<double>() - p["source"].get<double>();
    std::set<std::string> takes;
    for (const auto& c : shoot.truth["clips"]) {
        const std::string name = c["name"], take = c["take"];
        takes.insert(take);
        ASSERT_TRUE(zero.count(name) && zero.count(take)) << name;
        const double expected = c["start"].get<double>() - shoot.clip(take)["start"].get<double>();
        EXPECT_NEAR(zero[name] - zero[take], expected, FRAME) << name;
    }
    EXPECT_EQ(takes.size(), 2u);
    // The second show follows the first: it is not laid on top of it.
    EXPECT_GE(zero["ZOOM0002.WAV"],
              zero["ZOOM0001.WAV"] + shoot.clip("ZOOM0001.WAV")["seconds"].get<double>());
    std::error_code ec;
    fs::remove_all(shoot.folder, ec);
}

// --- a timeline whose sound tracks sit under Media Composer's pan ---

// Every sound track of the made timeline is held by a pan over the whole track, as Media
// Composer exports it. Its clips are files of the timeline like any other's: the recorder is
// found and chosen as the reference, every sound piece is placed, and the written timeline keeps
// each pan around its track, as long as it, for the outside readers to accept.
TEST(PannedSoundTracks, AreSyncedAndWrittenBackUnderTheirPans) {
    Shoot shoot = make_shoot("corvane-e2e-pan", {"--seconds", "60", "--drift", "0", "--pan"});
    ProcessOutput inspect = run_ondrel({"inspect", shoot.aaf(), "--json"});
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    const Json input = Json::parse(inspect.out_lines().at(0));
    EXPECT_EQ(input["reference"], "ZOOM0001.WAV");
    ASSERT_EQ(input["files"].size(), shoot.truth["clips"].size());
    for (const auto& f : input["files"]) EXPECT_EQ(f["pieces"].at(0)["kind"], "audio") << f["name"];

    const std::string synced = (shoot.folder / "synced.aaf").string();
    ProcessOutput run = run_ondrel({"sync", shoot.aaf(), "-o", synced, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ProcessOutput output = run_ondrel({"inspect", synced, "--json"});
    ASSERT_EQ(output.status, 0) << output.err;
    std::set<std::string> placed;
    const Json written = Json::parse(output.out_lines().at(0));
    for (const auto& f : written["files"])
        for (const auto& p : f["pieces"]) {
            ASSERT_EQ(p["kind"], "audio") << f["name"];
            const double zero = p["start"].get<double>() - p["source"].get<double>();
            EXPECT_NEAR((zero - shoot.clip(f["name"])["start"].get<double>()) * 1000.0, 0.0, PLACED_MS)
                << f["name"];
            placed.insert(f["name"]);
        }
    EXPECT_EQ(placed.size(), shoot.truth["clips"].size());

    aafmodel::File f = aafmodel::File::open(synced);
    int pans = 0;
    for (const auto& slot : f.composition_mobs().at(0).slots()) {
        const auto seg = slot.segment();
        if (seg.media_kind() != "Sound") continue;
        ASSERT_EQ(seg.class_name(), "OperationGroup") << "slot " << slot.slot_id();
        EXPECT_EQ(seg.operation_name(), "Audio Pan");
        EXPECT_EQ(seg.get_objects("Parameters").size(), 1u);
        ASSERT_EQ(seg.input_segments().size(), 1u);
        EXPECT_EQ(seg.length(), seg.input_segments()[0].length()) << "slot " << slot.slot_id();
        ++pans;
    }
    EXPECT_EQ(pans, 4);
    const auto checked = testing_support::run_aafcheck(CORVANE_SHARED_DIR "/tools/aaf/aafcheck.py", synced);
    if (checked.skipped.empty())
        EXPECT_EQ(checked.status, 0) << checked.output;
    else
        std::printf("%s: the synced AAF is not checked by it\n", checked.skipped.c_str());
    if (testing_support::aaftool_missing().empty()) {
        const auto listed = testing_support::run_aaftool(synced);
        EXPECT_EQ(testing_support::aaftool_file_errors(listed), std::vector<std::string>{}) << listed.output;
        EXPECT_EQ(listed.sound_clips.size(), 5u) << listed.output;
    }
    std::error_code ec;
    fs::remove_all(shoot.folder, ec);
}

// --- loose media files: placed against each other and written as FCPXML ---

TEST(LooseMediaSync, WritesAnFcpxmlThatXmllintAccepts) {
    Shoot shoot = make_shoot("corvane-e2e-loose", {"--seconds", "60", "--drift", "0"});
    const fs::path media = shoot.folder / "media";
    const std::string out = (shoot.folder / "synced.fcpxml").string();
    ProcessOutput run = run_ondrel({"sync", (media / "Sound" / "ZOOM0001.WAV").string(),
                                    (media / "CamA" / "A001C001.mov").string(),
                                    (media / "CamC" / "C001C001.mxf").string(), "-o", out, "--fps", "25"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("wrote " + out), std::string::npos) << run.out;
    ProcessOutput lint = run_program("/usr/bin/xmllint", {"--noout", out});
    EXPECT_EQ(lint.status, 0) << lint.err;
    const std::string text = testing_support::slurp(out);
    for (const auto& name : {"ZOOM0001.WAV", "A001C001.mov", "C001C001.mxf"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    // Each asset says the channels of its file's sound: the recorder's two, the MXF camera's one.
    const auto channels_of = [&](const std::string& name) {
        const auto at = text.find("name=\"" + name + "\"");
        const auto end = text.find('>', at);
        const std::regex channels("audioChannels=\"([0-9]+)\"");
        std::smatch found;
        const std::string asset = at == std::string::npos ? "" : text.substr(at, end - at);
        return std::regex_search(asset, found, channels) ? found[1].str() : asset;
    };
    EXPECT_EQ(channels_of("ZOOM0001.WAV"), "2");
    EXPECT_EQ(channels_of("C001C001.mxf"), "1");

    // A file reached again through a link, or in a linked folder beside the real one, is the
    // same file: one clip, one asset.
    fs::create_symlink(media / "Sound" / "ZOOM0001.WAV", shoot.folder / "link.WAV");
    fs::create_directory_symlink(media / "CamA", shoot.folder / "CamA-link");
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        size_t files;
    } cases[] = {
        {"a file and a link to it",
         {media / "Sound" / "ZOOM0001.WAV", media / "CamA" / "A001C001.mov", shoot.folder / "link.WAV"},
         2},
        {"a folder and a linked folder beside it",
         {media / "Sound" / "ZOOM0001.WAV", media / "CamA", shoot.folder / "CamA-link"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.inputs;
        args.insert(args.end(), {"-o", out});
        ProcessOutput linked = run_ondrel(args);
        ASSERT_LE(linked.status, 1) << linked.err;
        const std::string written = testing_support::slurp(out);
        size_t assets = 0;
        for (auto at = written.find("<asset "); at != std::string::npos; at = written.find("<asset ", at + 1))
            ++assets;
        size_t unmatched = 0;
        for (auto at = linked.out.find("no match"); at != std::string::npos;
             at = linked.out.find("no match", at + 1))
            ++unmatched;
        EXPECT_EQ(assets + unmatched, c.files) << linked.out;
        EXPECT_EQ(linked.out.find("link"), std::string::npos) << linked.out;
    }
    std::error_code ec;
    fs::remove_all(shoot.folder, ec);
}

}  // namespace
