/*
 * Tests what is learnt from a media file about its recording, namely when it was made and on which
 * device, and how those times become one offset per device. The file tests share a temporary
 * folder for the whole suite; at() turns a name into a path there and has make() write the file
 * with ffmpeg when it does not exist yet. So the tests can run in any order or alone, and a test
 * that changes a file must do so on a copy of its own. The offset test needs no files and works on
 * plain lists and maps.
 */
#include "brindle/clock.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "media_fixtures.hpp"

namespace brindle::clock {
namespace {

using brindle::testing::run_ffmpeg;
using brindle::testing::TempFolder;

// 2026-05-04 00:00:00 UTC.
constexpr double MAY_4 = 1777852800.0;

class Clocks : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, not before each one, so files made for one
    // test are still there for the next.
    static void SetUpTestSuite() { folder = std::make_unique<TempFolder>(); }
    static void TearDownTestSuite() { folder.reset(); }

    // Each fixture is made the first time a test asks for it.
    static std::string at(const std::string& name) {
        const std::string path = *folder / name;
        // Names that begin with "missing" get a path but no file, which is how a case asks for a
        // file that does not exist.
        if (name.rfind("missing", 0) != 0 && !std::filesystem::exists(path)) make(name, path);
        return path;
    }

    static void make(const std::string& name, const std::string& path) {
        // A name may hold folders, as the card layout under CamB does, and ffmpeg does not create
        // them.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const std::vector<std::string> mov = {"-c:a", "aac", "-c:v", "mpeg4", "-shortest"};
        // The order matters to ffmpeg: inputs first, then the options of the output, and the
        // output path last. The MXF fixture brings its own codecs, so the MOV ones are left out
        // for it.
        auto words = [&](bool video, std::vector<std::string> more) {
            std::vector<std::string> all = {"-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=1:sample_rate=48000"};
            if (video) all.insert(all.end(), {"-f", "lavfi", "-i", "color=size=64x48:rate=25:duration=1"});
            if (video && path.find(".mxf") == std::string::npos)
                all.insert(all.end(), mov.begin(), mov.end());
            all.insert(all.end(), more.begin(), more.end());
            all.push_back(path);
            return all;
        };
        // The same instant as the time reference below, since 1760256000 / 48000 is 36672 s, or
        // 10:11:12. The cases can then share one expected value.
        const std::string created = "creation_time=2026-05-04T10:11:12Z";
        // The first WAV states 09:00:00 as its origination time on purpose, so that the result
        // shows which of its two times was used. A name without a branch throws, so a misspelt
        // fixture fails loudly and is not taken for an absent file.
        std::vector<std::string> w;
        // 1760256000 samples at 48 kHz after midnight: 10:11:12.
        if (name == "bwf_reference.wav")
            w = words(false, {"-write_bext", "1", "-metadata", "originator=ZOOM F8", "-metadata",
                              "origination_date=2026-05-04", "-metadata", "origination_time=09:00:00",
                              "-metadata", "time_reference=1760256000"});
        else if (name == "bwf_time.wav")
            w = words(false, {"-write_bext", "1", "-metadata", "origination_date=2026-05-04", "-metadata",
                              "origination_time=10:11:12"});
        else if (name == "plain.wav")
            w = words(false, {});
        else if (name == "cam.mov")
            w = words(true, {"-metadata", created, "-metadata", "make=Sony", "-metadata", "model=FX6"});
        else if (name == "cam_tc.mov")
            w = words(true, {"-metadata", created, "-timecode", "10:11:10:05"});
        else if (name == "cam_record_run.mov")
            w = words(true, {"-metadata", created, "-timecode", "01:00:00:00"});
        else if (name == "cam_midnight.mov")
            w = words(true, {"-metadata", "creation_time=2026-05-04T00:00:30Z", "-timecode", "23:59:50:00"});
        else if (name == "canon.mov")
            w = words(true, {"-metadata", "make=Canon", "-metadata", "model=Canon EOS R5"});
        else if (name == "cam.mxf")
            w = words(true, {"-c:a", "pcm_s16le", "-c:v", "mpeg2video", "-shortest", "-metadata", created});
        else if (name == "CamB/DCIM/100CANON/MVI_0001.MOV")
            w = words(true, {});
        else
            throw std::logic_error("no fixture " + name);
        if (!run_ffmpeg(w)) throw std::runtime_error("ffmpeg could not write " + path);
    }

    static std::unique_ptr<TempFolder> folder;
};
std::unique_ptr<TempFolder> Clocks::folder;

TEST_F(Clocks, RecordedAtReadsEachContainersTime) {
    struct Case {
        std::string file;
        std::optional<double> want;
    };
    // In the timecode cases, 10:11:10:05 at 25 frames a second is 1.8 s before this. A timecode of
    // 23:59:50 beside a creation time of 00:00:30 is 40 s earlier when put on the day before,
    // hence MAY_4 - 10.
    const double ten_eleven_twelve = MAY_4 + 10 * 3600 + 11 * 60 + 12;
    const Case cases[] = {
        {"bwf_reference.wav", ten_eleven_twelve},  // time reference wins over origination time
        {"bwf_time.wav", ten_eleven_twelve},
        {"plain.wav", std::nullopt},
        {"cam.mov", ten_eleven_twelve},
        {"cam_tc.mov", ten_eleven_twelve - 2 + 5.0 / 25},  // timecode two seconds before: the finer time
        {"cam_record_run.mov", ten_eleven_twelve},         // timecode far off: not a time of day
        {"cam_midnight.mov", MAY_4 - 10},                  // timecode of the day before
        {"cam.mxf", ten_eleven_twelve},
        {"canon.mov", std::nullopt},
        {"missing.mov", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // An empty name is passed on as it is, because at("") would give the path of the folder
        // itself.
        const auto got = recorded_at(c.file.empty() ? "" : at(c.file));
        // Must stop the test on a mismatch, because the next lines read both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-6);
        }
    }
}

TEST_F(Clocks, DeviceFromTagsElseFromFolderAndNamePrefix) {
    struct Case {
        std::string path;
        std::string want;
    };
    // Without tags the name is built from a folder and the start of the file name. The card's own
    // folders, such as DCIM/100CANON, are passed over to reach CamB, and MVI_0001 gives MVI, so
    // clips of one card share a device. A file name that starts with digits adds nothing, which
    // leaves "sound" alone.
    const Case cases[] = {
        {at("cam.mov"), "Sony FX6"},
        {at("canon.mov"), "Canon EOS R5"},  // the model already names the make
        {at("bwf_reference.wav"), "ZOOM F8"},
        {at("CamB/DCIM/100CANON/MVI_0001.MOV"), "CamB/MVI"},
        {"/shoot/day1/CamA/PRIVATE/M4ROOT/CLIP/C0001.MP4", "CamA/C"},  // need not exist
        {"/shoot/day1/CamA/PRIVATE/M4ROOT/CLIP/C0002.MP4", "CamA/C"},
        {"/shoot/day1/Reels/A001C003_230614_R1AB.mov", "Reels/A001"},
        {"/GX010123.MP4", "GX"},
        {"/DCIM/100GOPRO/GX010123.MP4", "GX"},
        {"/sound/230614_001.WAV", "sound"},
        {"/shoot/20230614/ZOOM0001.WAV", "20230614/ZOOM"},  // a date folder is not a card folder
        {"relative/ZOOM0001.WAV", "relative/ZOOM"},
        {"", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(device(c.path), c.want) << c.path;
}

// A file looked at once is looked at again when it has been replaced since.
TEST_F(Clocks, AReplacedFileIsReadAgain) {
    // The path is built directly because make() has no fixture of this name, and because
    // overwriting a shared one would upset the other tests.
    const std::string path = *folder / "replaced.mov";
    std::filesystem::copy_file(at("cam.mov"), path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(device(path), "Sony FX6");
    EXPECT_TRUE(recorded_at(path).has_value());
    // The new file has other tags and no creation time, so both answers have to change at the same
    // path.
    std::filesystem::copy_file(at("canon.mov"), path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(device(path), "Canon EOS R5");
    EXPECT_FALSE(recorded_at(path).has_value());
    // With the file gone the device can come from the path alone, so the test asks just that the
    // old tags are not repeated.
    std::filesystem::remove(path);
    EXPECT_NE(device(path), "Canon EOS R5");
    EXPECT_FALSE(recorded_at(path).has_value());
}

TEST(ClockOffsets, MedianPerDeviceInOrderOfFirstAppearance) {
    // An offset is the start on the timeline minus the recorded time: b1 gives 110 - 100 = 10. The
    // order of this list, not of the maps, sets the order of the result.
    const std::vector<std::pair<std::string, double>> starts = {
        {"b1", 110.0}, {"a1", 1010.0}, {"a2", 2013.0}, {"a3", 3011.0}, {"b2", 213.0},
        {"c1", 50.0},  {"d1", 5.0},    {"e1", 100.0},  {"e2", 900.0},  {"e3", 2000.0},
    };
    const std::map<std::string, std::optional<double>> times = {
        {"a1", 1000.0},       {"a2", 2000.0}, {"a3", 3000.0}, {"b1", 100.0}, {"b2", 200.0},
        {"c1", std::nullopt}, {"e1", 0.0},    {"e2", 0.0},    {"e3", 0.0}};
    const std::map<std::string, std::string> devices = {{"a1", "A"}, {"a2", "A"}, {"a3", "A"}, {"b1", "B"},
                                                        {"b2", "B"}, {"c1", "C"}, {"d1", "D"}, {"e1", "E"},
                                                        {"e2", "E"}, {"e3", "E"}};
    // B first (b1 comes first); A's offsets 10, 13, 11 give 11; B's 10 and 13 give the upper 13;
    // C has no time, D none in `times`, E's offsets are scattered beyond the tolerance.
    const std::vector<std::pair<std::string, double>> want = {{"B", 13.0}, {"A", 11.0}};
    // Exact comparison of doubles is fine here, as the values are whole numbers and their
    // differences carry no rounding.
    EXPECT_EQ(clock_offsets(starts, times, devices), want);
    EXPECT_TRUE(clock_offsets({}, times, devices).empty());
}

}  // namespace
}  // namespace brindle::clock
