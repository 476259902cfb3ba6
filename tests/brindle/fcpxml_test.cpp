/*
 * Runs write_fcpxml end to end: a test builds a timeline::Result in memory, has it written into a
 * temporary folder, then checks the text, the folder's contents and the paths put to the media
 * probe. FcpxmlTime alone skips the fixture and feeds frame counts straight to detail::time. The
 * fixture's probe answers from the path's text, so clips can name files that do not exist, and it
 * logs its calls in state the test reads afterwards. Whole documents are compared character by
 * character for two rates; the other tests look for fragments or check how failures leave the
 * folder.
 */
#include "brindle/fcpxml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brindle/events.hpp"

namespace brindle::fcpxml {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A private folder for one test, removed afterwards.
class FcpxmlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place with the name it picked, so the pattern has to be a
        // modifiable string.
        std::string pattern = (fs::temp_directory_path() / "fcpxml-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The writer puts resolved paths into the document. If the temporary folder itself lies
        // behind a symbolic link, expectations built from an unresolved dir would not match, so
        // dir is resolved first.
        dir = fs::canonical(pattern);
    }
    // remove_all deletes symbolic links without following them, so the links some tests make
    // inside the folder do not lead it elsewhere.
    void TearDown() override { fs::remove_all(dir); }

    // A clip of `seconds` of sound at 1000 samples a second, placed at `start`.
    static timeline::Placement placed(const std::string& name, const fs::path& path, double seconds,
                                      double start) {
        auto clip = std::make_shared<timeline::Clip>();
        clip->name = name;
        clip->path = path.string();
        clip->sample_rate = 1000;
        // Adding 0.5 before the cut to an integer rounds to the nearest sample, so a product that
        // falls just below a whole number does not lose one: 10.039 s gives 10039 samples.
        clip->audio = std::vector<float>(static_cast<std::size_t>(seconds * 1000 + 0.5), 0.0f);
        timeline::Placement p;
        p.clip = clip;
        p.start = start;
        return p;
    }

    // Media with "mov" in their name have pictures, all have two channels of sound; records every
    // path asked about.
    MediaProbe fake_probe() {
        // The probe holds a pointer to the fixture, so it must not be used after the test ends.
        // Calls add to the same list across several writes in one test.
        return [this](const std::string& path) {
            asked.push_back(path);
            audio::MediaInfo info;
            info.has_audio = true;
            info.has_video = path.find("mov") != std::string::npos;
            info.audio_channels = 2;
            return std::optional<audio::MediaInfo>(info);
        };
    }

    // Binary mode keeps line ends as written, which the exact comparisons need. A file that cannot
    // be opened reads as an empty string, so a missing output shows up as a failed comparison and
    // not as an exception.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void write(const fs::path& path, const std::string& text) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the code under test looks at it.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Every name in the folder, to see that no temporary file stayed behind.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, so the names are sorted to make list comparisons
        // repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }

    static void expect_well_formed(const fs::path& path) {
        // Checked apart from the document, so that a missing tool is not mistaken for bad XML. The
        // assertion leaves only this helper; the calling test carries on, already marked as
        // failed.
        ASSERT_EQ(std::system("command -v xmllint >/dev/null"), 0) << "xmllint is missing: run scripts/setup";
        EXPECT_EQ(std::system(("xmllint --noout '" + path.string() + "'").c_str()), 0) << read(path);
    }

    // Resolved, absolute path of the test's folder, valid from SetUp to TearDown.
    fs::path dir;
    // Paths in the order they were asked about, repeats included.
    std::vector<std::string> asked;
};

TEST(FcpxmlTime, ExactReducedFractions) {
    struct Case {
        std::int64_t frames;
        Fraction frame;
        const char* want;
    };
    // Zero has no denominator, while whole seconds keep theirs, as in "10/1s". For 36 frames at
    // 1001/24000 the product 36036/24000 is divided by 12 to 3003/2000. The last row multiplies
    // 2160000 by 1001, which exceeds a signed 32-bit integer, so the arithmetic has to be wider
    // than that.
    const Case cases[] = {
        {0, {1, 25}, "0s"},
        {1, {1, 25}, "1/25s"},
        {250, {1, 25}, "10/1s"},
        {24, {1001, 24000}, "1001/1000s"},
        {239, {1001, 24000}, "239239/24000s"},
        {36, {1001, 24000}, "3003/2000s"},
        {1, {1001, 60000}, "1001/60000s"},
        {30, {1001, 30000}, "1001/1000s"},
        {10 * 3600 * 60, {1001, 60000}, "36036/1s"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::time(c.frames, c.frame), c.want) << c.frames << " frames";
}

TEST_F(FcpxmlTest, EmptyResultIsAValidDocumentWithAnEmptyGap) {
    const fs::path out = dir / "empty.fcpxml";
    timeline::Result result;
    // An unmatched clip must leave no trace: no asset, no clip in the gap and, as checked at the
    // end, no question to the probe.
    result.unmatched.push_back(placed("Lost", dir / "lost.wav", 3, 0).clip);
    write_fcpxml(result, out, "25", "Synced", fake_probe());
    EXPECT_EQ(read(out),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE fcpxml>\n"
              "<fcpxml version=\"1.10\">\n"
              "  <resources>\n"
              "    <format id=\"r1\" name=\"FFVideoFormat1080p25\" frameDuration=\"1/25s\" width=\"1920\" "
              "height=\"1080\" />\n"
              "  </resources>\n"
              "  <library>\n"
              "    <event name=\"Synced\">\n"
              "      <project name=\"Synced\">\n"
              "        <sequence format=\"r1\" duration=\"0s\" tcStart=\"0s\" tcFormat=\"NDF\" "
              "audioLayout=\"stereo\" "
              "audioRate=\"48k\">\n"
              "          <spine>\n"
              "            <gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"0s\" />\n"
              "          </spine>\n"
              "        </sequence>\n"
              "      </project>\n"
              "    </event>\n"
              "  </library>\n"
              "</fcpxml>\n");
    EXPECT_TRUE(asked.empty());
    expect_well_formed(out);
}

TEST_F(FcpxmlTest, TwentyFiveFpsDocument) {
    // In placement order, not name order; the same file twice; a clip shorter than a frame;
    // starts at 12.5 and 37.5 frames go to the even frame; 10.039 s floors to 250 frames.
    timeline::Result result;
    // The 0.01 s clip covers only a quarter of a frame, yet is written as one frame, never zero.
    // The sequence lasts until the furthest end: the third clip starts at frame 250 and runs 100,
    // giving 350 frames or 14 s, while the second ends at frame 288.
    result.placed = {placed("Zoom \"1\"", dir / "zoom.wav", 0.01, 0.5),
                     placed("Cam A & <B>", dir / "cam \xC3\xA9.mov", 10.039, 1.5),
                     placed("Cam A again", dir / "cam \xC3\xA9.mov", 4, 10.0)};
    result.unmatched.push_back(placed("Lost", dir / "lost.wav", 3, 0).clip);
    const fs::path out = dir / "synced.fcpxml";
    write_fcpxml(result, out, "25", "Synced", fake_probe());

    const std::string d = dir.string();
    // The URL encodes bytes, not characters: the space becomes %20 and the two UTF-8 bytes of the
    // accented letter become %C3%A9.
    const std::string cam = "file://" + d + "/cam%20%C3%A9.mov";
    EXPECT_EQ(
        read(out),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE fcpxml>\n"
        "<fcpxml version=\"1.10\">\n"
        "  <resources>\n"
        "    <format id=\"r1\" name=\"FFVideoFormat1080p25\" frameDuration=\"1/25s\" width=\"1920\" "
        "height=\"1080\" />\n"
        "    <asset id=\"a1\" name=\"Zoom &quot;1&quot;\" start=\"0s\" duration=\"1/25s\" hasAudio=\"1\" "
        "hasVideo=\"0\" format=\"r1\" audioSources=\"1\" audioChannels=\"2\">\n"
        "      <media-rep kind=\"original-media\" src=\"file://" +
            d +
            "/zoom.wav\" />\n"
            "    </asset>\n"
            "    <asset id=\"a2\" name=\"Cam A &amp; &lt;B&gt;\" start=\"0s\" duration=\"10/1s\" "
            "hasAudio=\"1\" hasVideo=\"1\" format=\"r1\" audioSources=\"1\" audioChannels=\"2\">\n"
            "      <media-rep kind=\"original-media\" src=\"" +
            cam +
            "\" />\n"
            "    </asset>\n"
            "    <asset id=\"a3\" name=\"Cam A again\" start=\"0s\" duration=\"4/1s\" hasAudio=\"1\" "
            "hasVideo=\"1\" format=\"r1\" audioSources=\"1\" audioChannels=\"2\">\n"
            "      <media-rep kind=\"original-media\" src=\"" +
            cam +
            "\" />\n"
            "    </asset>\n"
            "  </resources>\n"
            "  <library>\n"
            "    <event name=\"Synced\">\n"
            "      <project name=\"Synced\">\n"
            "        <sequence format=\"r1\" duration=\"14/1s\" tcStart=\"0s\" tcFormat=\"NDF\" "
            "audioLayout=\"stereo\" audioRate=\"48k\">\n"
            "          <spine>\n"
            "            <gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"14/1s\">\n"
            "              <asset-clip ref=\"a1\" name=\"Zoom &quot;1&quot;\" lane=\"1\" offset=\"12/25s\" "
            "start=\"0s\" duration=\"1/25s\" />\n"
            "              <asset-clip ref=\"a2\" name=\"Cam A &amp; &lt;B&gt;\" lane=\"2\" "
            "offset=\"38/25s\" start=\"0s\" duration=\"10/1s\" />\n"
            "              <asset-clip ref=\"a3\" name=\"Cam A again\" lane=\"3\" offset=\"10/1s\" "
            "start=\"0s\" duration=\"4/1s\" />\n"
            "            </gap>\n"
            "          </spine>\n"
            "        </sequence>\n"
            "      </project>\n"
            "    </event>\n"
            "  </library>\n"
            "</fcpxml>\n");
    // The probe gets the plain path, without percent-encoding. Two placements of one file make two
    // assets and two questions, because nothing is merged by path.
    EXPECT_THAT(asked, ElementsAre(d + "/zoom.wav", d + "/cam \xC3\xA9.mov", d + "/cam \xC3\xA9.mov"));
    expect_well_formed(out);
}

TEST_F(FcpxmlTest, NtscRateDocumentHasExactDurations) {
    timeline::Result result;
    result.placed = {placed("A", dir / "a.mov", 10, 1.5)};
    const fs::path out = dir / "ntsc.fcpxml";
    // The end is the sum of whole frames, 36 + 239 = 275, and 275 * 1001/24000 reduces to
    // 11011/960. Rounding the end time itself, 11.5 s or 275.72 frames, would give 276 and run
    // past the clip.
    write_fcpxml(result, out, "23.976", "Day 2", fake_probe());
    // 1.5 s is 36 frames; 10 s is 239 frames (239.76 floored); the end is 275 frames.
    EXPECT_EQ(
        read(out),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE fcpxml>\n"
        "<fcpxml version=\"1.10\">\n"
        "  <resources>\n"
        "    <format id=\"r1\" name=\"FFVideoFormat1080p2398\" frameDuration=\"1001/24000s\" width=\"1920\" "
        "height=\"1080\" />\n"
        "    <asset id=\"a1\" name=\"A\" start=\"0s\" duration=\"239239/24000s\" hasAudio=\"1\" "
        "hasVideo=\"1\" format=\"r1\" audioSources=\"1\" audioChannels=\"2\">\n"
        "      <media-rep kind=\"original-media\" src=\"file://" +
            dir.string() +
            "/a.mov\" />\n"
            "    </asset>\n"
            "  </resources>\n"
            "  <library>\n"
            "    <event name=\"Day 2\">\n"
            "      <project name=\"Day 2\">\n"
            "        <sequence format=\"r1\" duration=\"11011/960s\" tcStart=\"0s\" tcFormat=\"NDF\" "
            "audioLayout=\"stereo\" audioRate=\"48k\">\n"
            "          <spine>\n"
            "            <gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"11011/960s\">\n"
            "              <asset-clip ref=\"a1\" name=\"A\" lane=\"1\" offset=\"3003/2000s\" start=\"0s\" "
            "duration=\"239239/24000s\" />\n"
            "            </gap>\n"
            "          </spine>\n"
            "        </sequence>\n"
            "      </project>\n"
            "    </event>\n"
            "  </library>\n"
            "</fcpxml>\n");
}

TEST_F(FcpxmlTest, EveryRateNamesItsFormatAndFrame) {
    struct Case {
        const char* fps;
        const char* format;
        const char* frame;
        const char* ten_seconds;  // a 10 s clip's duration
    };
    const Case cases[] = {
        {"23.976", "FFVideoFormat1080p2398", "1001/24000s", "239239/24000s"},
        {"24", "FFVideoFormat1080p24", "1/24s", "10/1s"},
        {"25", "FFVideoFormat1080p25", "1/25s", "10/1s"},
        {"29.97", "FFVideoFormat1080p2997", "1001/30000s", "299299/30000s"},
        {"30", "FFVideoFormat1080p30", "1/30s", "10/1s"},
        {"50", "FFVideoFormat1080p50", "1/50s", "10/1s"},
        {"59.94", "FFVideoFormat1080p5994", "1001/60000s", "599599/60000s"},
        {"60", "FFVideoFormat1080p60", "1/60s", "10/1s"},
    };
    // The loop indexes both tables with one counter, so a different length has to stop the test
    // here. A rate added to FRAME_RATES needs its row in the same position.
    ASSERT_EQ(std::size(cases), FRAME_RATES.size());
    timeline::Result result;
    result.placed = {placed("A", dir / "a.wav", 10, 0)};
    for (std::size_t i = 0; i < FRAME_RATES.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(FRAME_RATES[i].name, c.fps) << "rates in command-line order";
        const fs::path out = dir / (std::string(c.fps) + ".fcpxml");
        write_fcpxml(result, out, c.fps, "Synced", fake_probe());
        const std::string text = read(out);
        EXPECT_THAT(text,
                    HasSubstr(std::string("name=\"") + c.format + "\" frameDuration=\"" + c.frame + "\""));
        // The closing "/>" ties the match to the asset-clip: the asset carries the same start and
        // duration but goes on with hasAudio, and the gap has a child and so does not close
        // itself.
        EXPECT_THAT(text, HasSubstr(std::string("start=\"0s\" duration=\"") + c.ten_seconds + "\" />"));
        expect_well_formed(out);
    }
}

TEST_F(FcpxmlTest, UnknownRateFailsAndWritesNothing) {
    timeline::Result result;
    result.placed = {placed("A", dir / "a.wav", 10, 0)};
    // Caught by hand because the message is checked too: it lists the accepted rates in table
    // order.
    try {
        write_fcpxml(result, dir / "x.fcpxml", "48", "Synced", fake_probe());
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "unsupported frame rate 48; use one of 23.976, 24, 25, 29.97, 30, 50, 59.94, 60");
    }
    EXPECT_TRUE(folder_names().empty());
    // The rate is refused before the media are looked at, so a bad rate costs no probing.
    EXPECT_TRUE(asked.empty());
}

TEST_F(FcpxmlTest, NamesThatXmlCannotHoldAreMadeValid) {
    // Tab, line feed and carriage return survive as references; other control characters,
    // characters XML excludes and bytes that are not well-formed UTF-8 become U+FFFD, one per
    // byte; letters beyond ASCII stay as they are.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string name;
        std::string written;
    };
    // The explicit length 6 keeps the final NUL, where a plain C string would end. The literals
    // are split because a hex escape would otherwise swallow a following letter such as "b".
    // U+FFFE is well-formed UTF-8, so its three bytes give one replacement, while the three bytes
    // of a surrogate give three.
    const Case cases[] = {
        {"whitespace controls", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {"other controls",
         std::string("a\x01"
                     "b\x1F"
                     "c\0",
                     6),
         "a" + r + "b" + r + "c" + r},
        {"stray byte",
         "a\xFF"
         "b\x80",
         "a" + r + "b" + r},
        {"cut-off sequence at the end", "\xC3\xA7\xC3", "\xC3\xA7" + r},
        {"overlong encoding", "a\xE0\x80\xAF", "a" + r + r + r},
        {"surrogate", "a\xED\xA0\x80", "a" + r + r + r},
        {"non-character U+FFFE", "a\xEF\xBF\xBE", "a" + r},
        {"four-byte letter kept", "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
    };
    timeline::Result result;
    // All the names go into one document, so ids follow placement order and case i is found under
    // "a" plus i + 1.
    for (const auto& c : cases) result.placed.push_back(placed(c.name, dir / "a.wav", 1, 0));
    const fs::path out = dir / "names.fcpxml";
    // The length 5 takes in the control character after "Show"; the event name needs the same
    // cleaning as clip names.
    write_fcpxml(result, out, "25", std::string("Show\x07", 5), fake_probe());
    const std::string text = read(out);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "a" + std::to_string(i + 1);
        EXPECT_THAT(text, HasSubstr("<asset id=\"" + id + "\" name=\"" + cases[i].written + "\" "))
            << cases[i].what;
        EXPECT_THAT(text, HasSubstr("<asset-clip ref=\"" + id + "\" name=\"" + cases[i].written + "\" "))
            << cases[i].what;
    }
    EXPECT_THAT(text, HasSubstr("<event name=\"Show" + r + "\">"));
    expect_well_formed(out);
}

TEST_F(FcpxmlTest, PathsAreAbsoluteWithLinksResolvedAndPercentEncoded) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_directories(dir / "work" / "sub");
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it is put back right after the write,
    // and the result is then read through an absolute path.
    fs::current_path(dir / "work");
    timeline::Result result;
    // Relative to the working directory, through "..", a link and a file that does not exist.
    result.placed = {placed("A", "sub/../../link/take #1 100%.wav", 1, 0)};
    write_fcpxml(result, "out.fcpxml", "25", "Synced", fake_probe());
    fs::current_path(before);

    // A bare "#" would begin a URL fragment and a bare "%" an escape, so both are encoded.
    EXPECT_THAT(read(dir / "work" / "out.fcpxml"),
                HasSubstr("src=\"file://" + dir.string() + "/real/take%20%231%20100%25.wav\""));
    EXPECT_THAT(asked, ElementsAre(dir.string() + "/real/take #1 100%.wav"));
}

TEST_F(FcpxmlTest, StartsBeforeZeroMoveEveryClipByTheSameFrames) {
    timeline::Result result;
    // Starts are rounded before they are moved: 3.0 s is frame 75, plus 26 gives 101. Moving first
    // would give 4.02 s, 100.5 frames, and land on 100. Lanes follow the order in this list, not
    // time, so the later clip keeps lane 1.
    result.placed = {placed("late", dir / "b.wav", 2, 3.0), placed("early", dir / "a.wav", 2, -1.02)};
    const fs::path out = dir / "shift.fcpxml";
    write_fcpxml(result, out, "25", "Synced", fake_probe());
    const std::string text = read(out);
    // -1.02 s is frame -26 (-25.5 to the even frame); it moves to 0 and the other from 75 to 101.
    EXPECT_THAT(text, HasSubstr("name=\"late\" lane=\"1\" offset=\"101/25s\""));
    EXPECT_THAT(text, HasSubstr("name=\"early\" lane=\"2\" offset=\"0s\""));
    // The moved clip starts at frame 101 and lasts 50 frames, so the gap ends at 151.
    EXPECT_THAT(text, HasSubstr("<gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"151/25s\">"));
    expect_well_formed(out);
}

TEST_F(FcpxmlTest, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    const fs::path out = dir / "synced.fcpxml";
    write(out, "old");
    timeline::Result result;
    result.placed = {placed("A", dir / "a.wav", 1, 0)};
    write_fcpxml(result, out, "25", "Synced", fake_probe());
    EXPECT_THAT(read(out), HasSubstr("<fcpxml version=\"1.10\">"));
    EXPECT_THAT(folder_names(), ElementsAre("synced.fcpxml"));
}

TEST_F(FcpxmlTest, FailingPictureProbeLeavesTheOldFile) {
    const fs::path out = dir / "synced.fcpxml";
    write(out, "old");
    timeline::Result result;
    result.placed = {placed("A", dir / "a.wav", 1, 0)};
    // Fails in the middle of the work, after the rate was accepted, to show that the old file is
    // replaced only once the new document is complete.
    const MediaProbe broken = [](const std::string&) -> std::optional<audio::MediaInfo> {
        throw std::runtime_error("cannot open");
    };
    EXPECT_THROW(write_fcpxml(result, out, "25", "Synced", broken), std::runtime_error);
    EXPECT_EQ(read(out), "old");
    EXPECT_THAT(folder_names(), ElementsAre("synced.fcpxml"));
}

TEST_F(FcpxmlTest, MissingFolderFails) {
    timeline::Result result;
    result.placed = {placed("A", dir / "a.wav", 1, 0)};
    EXPECT_THROW(write_fcpxml(result, dir / "nowhere" / "x.fcpxml", "25", "Synced", fake_probe()),
                 fs::filesystem_error);
    // The missing parent folder is not created on the way to the error.
    EXPECT_THAT(folder_names(), ElementsAre());
}

TEST_F(FcpxmlTest, RefusesToWriteOverAMediaFile) {
    write(dir / "cam.mov", "picture");
    write(dir / "lost.wav", "sound");
    fs::create_symlink(dir / "cam.mov", dir / "alias.fcpxml");
    timeline::Result result;
    result.placed = {placed("cam", dir / "cam.mov", 1, 0)};
    result.unmatched.push_back(placed("lost", dir / "lost.wav", 1, 0).clip);
    // The same guard is reached three ways: by the media file's own path, through a symbolic link
    // to it, and by another spelling of an unmatched clip's path. Comparing path text alone would
    // miss the last two.
    for (const fs::path& out : {dir / "cam.mov", dir / "alias.fcpxml", dir / "." / "lost.wav"}) {
        try {
            write_fcpxml(result, out, "25", "Synced", fake_probe());
            // A non-fatal failure, so the remaining paths are still tried.
            ADD_FAILURE() << "wrote " << out;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.code, "write_failed") << out;
            EXPECT_THAT(e.message, HasSubstr(out.string())) << out;
        }
    }
    EXPECT_EQ(read(dir / "cam.mov"), "picture");
    EXPECT_EQ(read(dir / "lost.wav"), "sound");
    // A write that renames a finished file into place would replace the link and leave the video
    // untouched, so the link is checked as well as the contents.
    EXPECT_TRUE(fs::is_symlink(dir / "alias.fcpxml"));
    EXPECT_THAT(folder_names(), Not(::testing::Contains(::testing::EndsWith(".tmp"))));
}

}  // namespace
}  // namespace brindle::fcpxml
