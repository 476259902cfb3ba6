/*
 * Tests the loose-media sync command from its small helpers up to a whole run of the program. The
 * helper tests work on clips and placements built in memory, and only the last test reads files
 * from disk. Where printed text is checked, the buffer of std::cout or std::cerr is swapped for a
 * string stream and put back before the text is compared, so that a failure message goes to the
 * real stream. The whole run then goes through the program as a child process and is judged by its
 * status, its table and the file it writes.
 */
#include "brindle/cli.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "brindle/drivery.hpp"
#include "media_fixtures.hpp"
#include "ondrel_process.hpp"
#include "synth/shoot.hpp"

namespace brindle::cli {
namespace {

using timeline::Clip;
using timeline::ClipRef;
using timeline::Placement;

// Fills in just the clip and its start. Confidence, anchor and drift keep their defaults unless a
// test sets them afterwards.
Placement at(ClipRef c, double start) {
    Placement p;
    p.clip = std::move(c);
    p.start = start;
    return p;
}

// Builds a silent clip with no file behind it. At 100 samples a second, 10 s is a vector of 1000
// zeros, which keeps even a 600 s clip small.
ClipRef clip(const std::string& name, double seconds, const std::string& path = "") {
    auto c = std::make_shared<Clip>();
    c->name = name;
    c->path = path.empty() ? "/media/" + name : path;
    c->sample_rate = 100;
    c->audio = std::vector<float>(static_cast<size_t>(seconds * 100), 0.0f);
    return c;
}

TEST(Extension, OnlyADotThatIsNeitherFirstNorLast) {
    struct Case {
        const char* path;
        const char* ext;
    };
    // The rows also fix that the case of the letters is kept and that a dot in a folder's name
    // does not count.
    const Case cases[] = {{"a.AAF", ".AAF"}, {"/x/b.aaf", ".aaf"},       {"/x/.aaf", ""},
                          {"show.", ""},     {"Show.final.aaf", ".aaf"}, {"dir.d/noext", ""}};
    for (const auto& c : cases) EXPECT_EQ(extension(c.path), c.ext) << c.path;
}

TEST(Silent, BoundaryAtSilenceAndInTheLastShortWindow) {
    std::vector<float> quiet(10, static_cast<float>(SILENCE));
    EXPECT_TRUE(silent(quiet, 4)) << "equal to the threshold is silent";
    // Windows of 4 over 10 samples leave indexes 8 and 9 as the short last one. A loop that
    // stopped after the last full window would miss index 9.
    quiet[9] = 0.00011f;
    EXPECT_FALSE(silent(quiet, 4)) << "one loud sample in the last, short window";
    // A negative sample is loud by its size, whatever its sign.
    quiet[9] = -0.5f;
    EXPECT_FALSE(silent(quiet, 4));
    EXPECT_TRUE(silent({}, 4));
}

TEST(Parse, DefaultsRepeatsAndRejections) {
    // Both spellings of the option add to one list, in the order given.
    auto o = parse({"a.mov", "b.mov", "--reference", "A", "--reference=B", "--fps", "29.97"});
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.mov", "b.mov"}));
    ASSERT_TRUE(o.reference);
    EXPECT_EQ(*o.reference, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(o.fps, "29.97");
    EXPECT_EQ(o.min_confidence, 10.0);
    EXPECT_EQ(o.max_error, 1.0);
    EXPECT_FALSE(o.output);

    auto d = parse({"x.aaf"});
    EXPECT_FALSE(d.reference) << "absent, not empty";
    EXPECT_EQ(d.fps, "25");

    // Joined by an equals sign, a value may start with a dash and still be a value.
    auto dash = parse({"x.aaf", "--reference=-odd name"});
    EXPECT_EQ(*dash.reference, std::vector<std::string>{"-odd name"});

    std::ostringstream sink;
    auto* saved = std::cerr.rdbuf(sink.rdbuf());
    // Refused with status 2: no inputs, inputs split by an option, two frame rates in spellings
    // that are not accepted, a limit that is no number, and an unknown option.
    for (auto words : std::vector<std::vector<std::string>>{{},
                                                            {"a.mov", "--reference", "A", "b.mov"},
                                                            {"a.mov", "--fps", "29.970"},
                                                            {"a.mov", "--fps", "23.98"},
                                                            {"a.mov", "--max-error", "x"},
                                                            {"a.mov", "--bogus"}}) {
        try {
            parse(words);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(words);
        } catch (const drivery::ParserStop& stop) {
            EXPECT_EQ(stop.status, 2);
        }
    }
    std::cerr.rdbuf(saved);
    EXPECT_NE(sink.str().find("ondrel sync: error: 'b.mov': the inputs must be given together"),
              std::string::npos)
        << sink.str();
}

TEST(Layers, ShowsByOverlapAndRanksByFootage) {
    // Groups A [0,100], B [50,60], C [90,200] make one show; D starts at C's end: a new show.
    auto rec1 = clip("rec1", 100), camx = clip("camx", 10, "/x"), camy1 = clip("camy1", 5, "/y1"),
         camy2 = clip("camy2", 10, "/y2"), camz = clip("camz", 110, "/z"), rec2 = clip("rec2", 50),
         camw = clip("camw", 10, "/w");
    // The camz clip runs from 90 to 200 and rec2 starts at 200. Touching is not overlapping, so
    // rec2 opens show 1.
    std::vector<Placement> placed = {
        at(rec1, 0.0),  at(camx, 50.0),  at(camy1, 90.0), at(camy2, 100.0),
        at(camz, 90.0), at(rec2, 200.0), at(camw, 210.0),
    };
    std::map<std::string, int> group_of = {{"rec1", 0}, {"camx", 1}, {"camy1", 2}, {"camy2", 2},
                                           {"camz", 2}, {"rec2", 3}, {"camw", 3}};
    // Gives camy1 and camy2 one device, so that their footage adds up to 15 s.
    auto device = [](const std::string& path) { return path == "/y1" || path == "/y2" ? "Y" : "D" + path; };
    auto keys = layers(placed, group_of, {"rec1", "rec2"}, device);
    // Each key holds the show, 0 for a reference or 1 for another clip, and a rank. Footage of 110
    // s for camz, 15 s for Y and 10 s for camx gives ranks 0, 1 and 2. The rank does not start
    // again with a new show: camw gets 3.
    std::vector<std::pair<std::string, LayerKey>> expected = {
        {"rec1", {0, 0, 0}}, {"camx", {0, 1, 2}}, {"camy1", {0, 1, 1}}, {"camy2", {0, 1, 1}},
        {"camz", {0, 1, 0}}, {"rec2", {1, 0, 0}}, {"camw", {1, 1, 3}},
    };
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(layers({}, {}, {}, device).empty());
}

TEST(Report, PrintsTheTable) {
    auto ref = clip("recorder.wav", 100), cam = clip("camera-with-a-rather-long-name.mov", 600),
         lost = clip("x", 1);
    timeline::Result result;
    // The numbers are picked to show the rounding: 12.3456 prints as 12.346, 17.6 as 18 and a
    // drift of 0.0000123 as 12 ppm. Over 600 s that drift is 7.38 ms, or 3.69 ms at either end,
    // printed as 4.
    Placement synced = at(cam, 12.3456);
    synced.confidence = 17.6;
    synced.anchor = "recorder.wav";
    synced.drift = 0.0000123;
    result.placed = {at(ref, 0.0), synced};
    result.unmatched = {lost};
    std::ostringstream out;
    auto* saved = std::cout.rdbuf(out.rdbuf());
    // The moves are given in seconds, and the last argument is the frame rate: 0.5 s at 25 frames
    // a second prints as 12.5.
    report(result, std::vector<std::pair<std::string, double>>{{"camera-with-a-rather-long-name.mov", 0.5}},
           25.0);
    std::cout.rdbuf(saved);
    EXPECT_EQ(
        out.str(),
        "\n"
        "clip                             start (s) confidence drift ppm ends ±ms moved frames  matched to\n"
        "recorder.wav                         0.000  reference         0        0          0.0  \n"
        "camera-with-a-rather-long-name.mov      12.346         18        12        4         12.5  "
        "recorder.wav\n"
        "x                                        -   no match\n");
}

// Media files named relative to the working folder, one of them inside a folder, are the files
// there: they are loaded and placed, not skipped.
TEST(RunFiles, TakesPathsRelativeToTheWorkingFolder) {
    brindle::testing::TempFolder folder;
    const int rate = 48000;
    const auto scene = shoot::scene(12.0, rate, 5);
    const auto whole = shoot::hear(scene, rate, 12.0, shoot::Clock{}, shoot::Mic{});
    // The second recording starts 3 s into the scene, which is the 3.000 looked for in the table
    // below. Its own seed makes it a different microphone, so the match cannot rest on equal
    // samples.
    const auto part = shoot::hear(scene, rate, 6.0, shoot::Clock{3.0, 0.0}, shoot::Mic{.seed = 2});
    brindle::testing::write_media(folder / "a.wav", {whole}, rate, {"-c:a", "pcm_s16le"});
    std::filesystem::create_directory(folder.path() / "cam");
    brindle::testing::write_media(folder / "cam/b.wav", {part}, rate, {"-c:a", "pcm_s16le"});
    auto run = testing_support::run_ondrel({"sync", "a.wav", "cam", "-o", "out.fcpxml"}, folder.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "out.fcpxml"));
    EXPECT_NE(run.out.find("b.wav"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3.000"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace brindle::cli
