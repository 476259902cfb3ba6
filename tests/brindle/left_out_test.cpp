// Every file given to a sync takes part or is named with why it does not: a silent file and one
// too short to measure are named in the printed table and by a `skipped` event, in the sync of an
// AAF and of loose files alike, and a sync left with fewer than two usable files names the ones
// it left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "media_fixtures.hpp"
#include "ondrel_process.hpp"
#include "synth/shoot.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using brindle::testing::TempFolder;

constexpr int RATE = 48000;

std::vector<Json> events(const testing_support::ProcessOutput& run) {
    std::vector<Json> out;
    for (const auto& line : run.out_lines()) out.push_back(Json::parse(line));
    return out;
}

// A recorder and a camera heard from one scene, a file of silence, and a file whose data chunk
// holds 1,000 bytes (a hundredth of a second).
struct Files {
    TempFolder dir;
    std::string rec = dir / "rec.wav", cam = dir / "cam.wav", silent = dir / "silent.wav",
                tiny = dir / "tiny.wav";

    Files() {
        const auto scene = shoot::scene(12.0, RATE, 5);
        const auto pcm = [](const std::string& path, const std::vector<float>& sound) {
            brindle::testing::write_media(path, {sound}, RATE, {"-c:a", "pcm_s16le"});
        };
        pcm(rec, shoot::hear(scene, RATE, 12.0, shoot::Clock{}, shoot::Mic{}));
        pcm(cam, shoot::hear(scene, RATE, 6.0, shoot::Clock{3.0, 0.0}, shoot::Mic{.seed = 2}));
        pcm(silent, std::vector<float>(size_t(4 * RATE), 0.0f));
        pcm(tiny, brindle::testing::tone(440, 0.5, RATE, 500.0 / RATE));
    }

    testing_support::ProcessOutput ondrel(std::vector<std::string> args) const {
        args.insert(args.begin(), {"CORVANE_AUDIO_CACHE=" + (dir / "cache"), ONDREL_PATH});
        return testing_support::run_program("/usr/bin/env", args, dir.path());
    }

    // A timeline of the four, each laid where it belongs or near it.
    std::string aaf() const {
        aafmodel::BuildTimeline t;
        const auto add = [&](const std::string& path, double at, double seconds) {
            const std::string name = fs::path(path).filename().string();
            const auto units = [](double s) { return static_cast<std::int64_t>(s * RATE); };
            t.tracks.push_back({"sound", {RATE, 1}, "", {{name, units(at), units(seconds), 0}}});
            t.media.push_back({name, aafmodel::file_url(path), "sound", {RATE, 1}, units(seconds)});
        };
        add(rec, 0.0, 12.0);
        add(cam, 3.2, 6.0);
        add(silent, 1.0, 4.0);
        add(tiny, 2.0, 1.0);
        const std::string path = dir / "shoot.aaf";
        aafmodel::build_timeline(t).save_as(path);
        return path;
    }
};

// The row of the printed table that names `file`, or "".
std::string row_of(const std::string& table, const std::string& file) {
    std::smatch m;
    return std::regex_search(table, m, std::regex("(^|\n)(" + file + " [^\n]*)")) ? m[2].str() : "";
}

struct LeftOut {
    const char* file;
    const char* why;  // in its table row
};
const LeftOut LEFT_OUT[] = {{"silent.wav", "no sound"}, {"tiny.wav", "too short"}};

TEST(LeftOutFiles, NamedInTheTableAndByEventsOfEverySync) {
    const Files files;
    struct Sync {
        const char* name;
        std::vector<std::string> inputs;
        int status;
    };
    const Sync syncs[] = {
        {"loose files", {"rec.wav", "cam.wav", "silent.wav", "tiny.wav", "-o", "out.fcpxml"}, 0},
        {"an AAF", {files.aaf(), "-o", files.dir / "out.aaf"}, 0},
    };
    for (const auto& s : syncs) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> args{"sync"};
        args.insert(args.end(), s.inputs.begin(), s.inputs.end());
        const auto plain = files.ondrel(args);
        EXPECT_EQ(plain.status, s.status) << plain.err;
        EXPECT_NE(row_of(plain.out, "cam.wav").find("3.0"), std::string::npos) << plain.out;
        for (const auto& l : LEFT_OUT) {
            EXPECT_NE(row_of(plain.out, l.file).find(l.why), std::string::npos) << l.file << "\n"
                                                                                << plain.out;
            EXPECT_TRUE(std::regex_search(plain.err,
                                          std::regex("skipped: " + std::string(l.file) + ": [^\n]*" + l.why)))
                << "said as it is read, with the file's name\n"
                << plain.err;
        }

        args.push_back("--json");
        const auto json = files.ondrel(args);
        EXPECT_EQ(json.status, s.status) << json.err;
        const auto lines = events(json);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["event"], "done");
        for (const auto& l : LEFT_OUT) {
            int skipped = 0;
            for (const auto& e : lines)
                if (e["event"] == "skipped" && e["file"] == l.file) {
                    ++skipped;
                    EXPECT_EQ(e["reason"], "no_audio") << e;
                }
            EXPECT_EQ(skipped, 1) << l.file << "\n" << json.out;
        }
    }
}

TEST(LeftOutFiles, TooFewUsableFilesNamesTheOnesLeftOut) {
    const Files files;
    for (const auto& l : LEFT_OUT) {
        SCOPED_TRACE(l.file);
        const auto run = files.ondrel({"sync", "rec.wav", l.file, "-o", "out.fcpxml", "--json"});
        EXPECT_EQ(run.status, 1);
        const auto lines = events(run);
        ASSERT_FALSE(lines.empty()) << run.err;
        EXPECT_EQ(lines.back()["event"], "error");
        const std::string message = lines.back()["message"];
        EXPECT_NE(message.find("1 of 2"), std::string::npos) << message;
        EXPECT_NE(message.find(std::string(l.file) + " ("), std::string::npos) << message;
        EXPECT_NE(message.find(l.why), std::string::npos) << message;
    }
}

// In a folder given to a sync, a file named as a recording that cannot be read (its RIFF tag
// overwritten, nothing in it, bytes of nothing) is named in the table, by its event and on
// standard error, as it is when given by itself; a file of another kind is passed over.
TEST(LeftOutFiles, AFolderNamesItsRecordingsThatCannotBeRead) {
    const Files files;
    const fs::path card = files.dir.path() / "card";
    fs::create_directory(card);
    fs::copy_file(files.rec, card / "rec.wav");
    fs::copy_file(files.cam, card / "cam.wav");
    std::string damaged = testing_support::slurp(files.cam);
    damaged.replace(0, 4, "XXXX");
    brindle::testing::write_text((card / "damaged.wav").string(), damaged);
    brindle::testing::write_text((card / "ZOOM0002.WAV").string(), "");
    std::string noise(20000, '\0');
    uint32_t state = 12345;
    for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 24);
    brindle::testing::write_text((card / "garbage.mov").string(), noise);
    brindle::testing::write_text((card / "notes.txt").string(), "Scene 4, take 2.\n");
    const char* unreadable[] = {"damaged.wav", "ZOOM0002.WAV", "garbage.mov"};

    const auto plain = files.ondrel({"sync", "card", "-o", "out.fcpxml"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(row_of(plain.out, "cam.wav").find("3.0"), std::string::npos) << plain.out;
    EXPECT_EQ(row_of(plain.out, "notes.txt"), "") << plain.out;
    const auto json = files.ondrel({"sync", "card", "-o", "out.fcpxml", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    for (const char* file : unreadable) {
        SCOPED_TRACE(file);
        EXPECT_NE(row_of(plain.out, file).find("skipped"), std::string::npos) << plain.out;
        EXPECT_NE(plain.err.find(std::string("skipped: ") + file + ": "), std::string::npos) << plain.err;
        int skipped = 0;
        for (const auto& e : events(json)) skipped += e["event"] == "skipped" && e["file"] == file;
        EXPECT_EQ(skipped, 1) << json.out;
    }

    // With one recording left that can be read, the sync stops naming the one it cannot.
    const fs::path pair = files.dir.path() / "pair";
    fs::create_directory(pair);
    fs::copy_file(files.rec, pair / "rec.wav");
    fs::copy_file(card / "damaged.wav", pair / "damaged.wav");
    const auto two = files.ondrel({"sync", "pair", "-o", "out.fcpxml"});
    EXPECT_NE(two.status, 0);
    EXPECT_NE(two.err.find("damaged.wav ("), std::string::npos) << two.err;
}

TEST(LooseReference, AReadableFileNotGivenIsSaidToBeNotAmongTheFiles) {
    const Files files;
    struct Case {
        const char* reference;
        const char* message;
    };
    const Case cases[] = {
        {"silent.wav", "reference is not among the files given: silent.wav"},
        {"nowhere.wav", "reference clip not found: nowhere.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto run = files.ondrel(
            {"sync", "rec.wav", "cam.wav", "--reference", c.reference, "-o", "out.fcpxml", "--json"});
        EXPECT_EQ(run.status, 1);
        const auto lines = events(run);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines.back()["code"], "no_reference");
        EXPECT_EQ(lines.back()["message"], c.message);
    }
}

}  // namespace
