/*
 * Holds the command-line program to its outward behaviour: exit status, what goes to standard
 * output and what goes to standard error. Most tests run the program as a child process in JSON
 * mode, where standard output carries events and nothing else; the last ones call main() and
 * parse_frames() directly. A command line that cannot be accepted ends with status 2, no event and
 * a message on standard error, while a failure met in the work ends with status 1 and an error
 * event. Many tests also look for "reading", the sign that a run has got as far as its media, to
 * prove that a mistake was found before that.
 */
#include "brindle/drivery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "aafmodel/aafmodel.hpp"
#include "ondrel_process.hpp"
#include "support/temp_folder.hpp"
#include "support/unprivileged.hpp"

namespace brindle::drivery {
namespace {

using testing_support::run_ondrel;

TEST(OndrelProcess, EndsAsTheFailureTableSays) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The expected output is empty even with --json, because the parser reports on standard error
    // and no event is written. A lone --json names no file, so it counts as a sync without inputs.
    const Case cases[] = {
        {"inspect with two files", {"inspect", "a.aaf", "b.aaf", "--json"}, 2, ""},
        {"inspect with none", {"inspect", "--json"}, 2, ""},
        {"check without reference", {"check", "m.aaf", "--json"}, 2, ""},
        {"no words at all", {}, 2, ""},
        {"json only", {"--json"}, 2, ""},
        {"shift without output", {"shift", "m.aaf", "--json"}, 2, ""},
        {"shift with --frames but no item", {"shift", "m.aaf", "-o", "x.aaf", "--frames", "--json"}, 2, ""},
        {"inspect in plain mode", {"inspect"}, 2, ""},
    };
    for (const auto& c : cases) {
        auto run = run_ondrel(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

TEST(OndrelProcess, PlainModeErrorAddsExactlyOneLineOnStandardError) {
    testing_support::TempFolder dir;
    const std::string missing = dir / "missing.aaf";
    auto run = run_ondrel({"inspect", missing});
    // Status 1 and not 2: the command line itself is well formed, and the failure is that the file
    // does not exist.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    // The first line break is also the last character, so there is exactly one line. For empty
    // text both sides would be the same huge number, and the check of the prefix above is what
    // rules that case out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(OndrelProcess, HelpGoesToThePrintedOutputAndEndsWithZero) {
    // The last text of each row is the one looked for again in the JSON-mode run below, so each
    // row needs at least one.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> texts;  // each somewhere in the help
    } cases[] = {
        {{"check", "--help"}, {"ondrel check", "repeat for a festival: one recorder per show"}},
        {{"inspect", "--help"}, {"ondrel inspect", "the AAF to inspect"}},
        {{"sync", "--help"}, {"ondrel sync", "--search", "accepted; it has no effect"}},
        // The program's own help names every command and the JSON switch.
        {{"--help"},
         {"inspect <file.aaf>", "sync <inputs...>", "check <file.aaf>", "shift <file.aaf>", "--json"}},
        {{"-h"},
         {"inspect <file.aaf>", "sync <inputs...>", "check <file.aaf>", "shift <file.aaf>", "--json"}},
    };
    for (const auto& c : cases) {
        auto plain = run_ondrel(c.args);
        EXPECT_EQ(plain.status, 0) << c.args.front();
        for (const auto& text : c.texts) EXPECT_NE(plain.out.find(text), std::string::npos) << plain.out;
        // The internal name of the code must not reach the user, who knows the program as ondrel.
        EXPECT_EQ(plain.out.find("brindle"), std::string::npos) << plain.out;
        auto args = c.args;
        args.push_back("--json");
        auto json = run_ondrel(args);
        EXPECT_EQ(json.status, 0) << c.args.front();
        EXPECT_EQ(json.out, "") << "printed output must go to standard error in JSON mode";
        EXPECT_NE(json.err.find(c.texts.back()), std::string::npos) << json.err;
    }
}

// A timeline whose two media files are absent: a run that got as far as its media would write
// `reading` events (and print "reading ..."), so a run that writes only its error stopped before.
struct MistakeScene {
    // Has to stay the first member: members are initialised in the order they are declared, and
    // the paths below are built from it.
    testing_support::TempFolder dir;
    std::string aaf = dir / "show.aaf";
    std::string a_file = dir / "a file";
    std::string wav_a = dir / "a.wav", wav_b = dir / "b.wav", wav_link = dir / "link.wav";

    // Writes a timeline of two sound tracks. At 48000 units a second, 480000 units are 10 s and
    // 240000 are 5 s.
    MistakeScene() {
        aafmodel::BuildTimeline t;
        t.tracks = {{"sound", {48000, 1}, "", {{"Rec.wav", 0, 480000, 0}}},
                    {"sound", {48000, 1}, "", {{"Cam.mov", 48000, 240000, 0}}}};
        // The locations lead into a folder "media" that is never created, so the timeline is sound
        // while its files are absent.
        t.media = {{"Rec.wav", "file://" + (dir / "media/Rec.wav"), "sound", {48000, 1}, 480000},
                   {"Cam.mov", "file://" + (dir / "media/Cam.mov"), "sound", {48000, 1}, 240000}};
        aafmodel::build_timeline(t).save_as(aaf);
        // These files exist but hold no sound. That is enough for checks of names and paths, and a
        // run that went on to decode them would show it.
        for (const auto& path : {a_file, wav_a, wav_b}) std::ofstream(path) << "not sound";
        // A second name for a.wav, used to show that files are counted by what they lead to and
        // not by how they are written.
        std::filesystem::create_symlink(wav_a, wav_link);
    }
};

TEST(OndrelProcess, CommandLineMistakesStopBeforeAnyMediaIsRead) {
    MistakeScene scene;
    const std::string missing = scene.dir / "missing";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string code;     // of the one `error` line; "" when the parser stops the run
        std::string message;  // the error's message, or a line the parser writes to standard error
    };
    const std::string& aaf = scene.aaf;
    // Rows whose first word is no command are syncs. Wrong values end with status 2, and an output
    // path that cannot be used ends with status 1 and write_failed. The value 1e309 is beyond the
    // largest double, about 1.8e308, and 2147483648 is one past the limit. REF is no file of the
    // timeline either, so the rows with REF also show that the number is judged before the name. A
    // name can be checked only against the timeline, yet a wrong one still ends with status 2.
    const Case cases[] = {
        {"max error 0",
         {aaf, "--max-error", "0"},
         2,
         "",
         "ondrel sync: error: --max-error: '0' is not a number of frames above 0"},
        {"max error -1",
         {aaf, "--max-error", "-1"},
         2,
         "",
         "--max-error: '-1' is not a number of frames above 0"},
        {"max error nan",
         {aaf, "--max-error=nan"},
         2,
         "",
         "--max-error: 'nan' is not a number of frames above 0"},
        {"max error too large", {aaf, "--max-error", "1e309"}, 2, "", "--max-error: '1e309' is not"},
        {"min confidence nan",
         {aaf, "--min-confidence", "nan"},
         2,
         "",
         "--min-confidence: 'nan' is not a number of at least 0"},
        {"min confidence below 0",
         {aaf, "--min-confidence", "-0.5"},
         2,
         "",
         "--min-confidence: '-0.5' is not"},
        {"min confidence infinite",
         {aaf, "--min-confidence", "inf"},
         2,
         "",
         "--min-confidence: 'inf' is not"},
        {"loose media, max error nan",
         {scene.wav_a, scene.wav_b, "--max-error", "nan"},
         2,
         "",
         "--max-error: 'nan'"},
        {"frames not a number",
         {"shift", aaf, "-o", scene.dir / "o.aaf", "--frames", "REF=nan"},
         2,
         "",
         "ondrel shift: error: --frames: 'REF=nan': N must be a whole number of frames"},
        {"frames empty",
         {"shift", aaf, "-o", scene.dir / "o.aaf", "--frames", "REF="},
         2,
         "",
         "--frames: 'REF=': N must be"},
        {"frames beyond a double",
         {"shift", aaf, "-o", scene.dir / "o.aaf", "--frames", "A=1", "REF=1e309"},
         2,
         "",
         "--frames: 'REF=1e309': N must be"},
        {"frames too many",
         {"shift", aaf, "-o", scene.dir / "o.aaf", "--frames", "REF=2147483648"},
         2,
         "",
         "--frames: 'REF=2147483648': N must be a whole number of frames between -2147483647 and 2147483647"},
        {"frames a fraction",
         {"shift", aaf, "-o", scene.dir / "o.aaf", "--frames", "REF=1.5"},
         2,
         "",
         "'REF=1.5'"},
        {"sync into a missing folder",
         {aaf, "-o", missing + "/out.aaf"},
         1,
         "write_failed",
         "could not write " + missing + "/out.aaf: the folder " + missing + " does not exist"},
        {"sync into a file's folder",
         {aaf, "-o", scene.a_file + "/out.aaf"},
         1,
         "write_failed",
         "could not write " + scene.a_file + "/out.aaf: " + scene.a_file + " is not a folder"},
        {"sync onto a folder",
         {aaf, "-o", scene.dir.path().string()},
         1,
         "write_failed",
         "could not write " + scene.dir.path().string() + ": it is a folder"},
        {"sync onto its input",
         {aaf, "-o", aaf},
         1,
         "write_failed",
         "could not write " + aaf + ": it is the input file " + aaf},
        {"shift into a missing folder",
         {"shift", aaf, "-o", missing + "/o.aaf", "--frames", "Rec.wav=2"},
         1,
         "write_failed",
         "could not write " + missing + "/o.aaf: the folder " + missing + " does not exist"},
        {"inspect with two files",
         {"inspect", aaf, aaf},
         2,
         "",
         "ondrel inspect: error: The following argument was not expected: " + aaf},
        {"inspect without a file", {"inspect"}, 2, "", "ondrel inspect: error: aaf is required"},
        {"shift of a name the timeline has no file of",
         {"shift", aaf, "-o", scene.dir / "o.aaf", "--frames", "Rec.wav=1", "NOPE.mov=3"},
         2,
         "",
         "ondrel shift: error: --frames: 'NOPE.mov=3' names no file of the timeline (its files: Rec.wav, "
         "Cam.mov)"},
        {"shift of an item without a name",
         {"shift", aaf, "-o", scene.dir / "o.aaf", "--frames", "7"},
         2,
         "",
         "ondrel shift: error: --frames: '7' names no file of the timeline"},
        {"loose media, one file", {scene.wav_a}, 2, "", "ondrel sync: error: need at least two media files"},
        {"loose media, one file given twice and through a link",
         {scene.wav_a, scene.wav_a, scene.wav_link},
         2,
         "",
         "ondrel sync: error: need at least two media files"},
        {"loose media, a reference that is none of them",
         {scene.wav_a, scene.wav_b, "--reference", "NOPE.WAV", "--reference", "b.wav"},
         1,
         "no_reference",
         "reference clip not found: NOPE.WAV"},
        {"loose media into a missing folder",
         {scene.wav_a, scene.wav_b, "-o", missing + "/synced.fcpxml"},
         1,
         "write_failed",
         "could not write " + missing + "/synced.fcpxml: the folder " + missing + " does not exist"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        // Added last, after the items of --frames too; the switch must be taken as a switch there
        // and not as one more item.
        args.push_back("--json");
        auto run = run_ondrel(args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        if (c.code.empty()) {
            EXPECT_EQ(run.out, "") << c.name;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
        } else {
            // The whole output is compared, so this also proves that the error is the one event
            // written. Joining the text by hand works because these messages and paths hold
            // nothing that JSON would have to escape.
            EXPECT_EQ(run.out, "{\"event\": \"error\", \"code\": \"" + c.code + "\", \"message\": \"" +
                                   c.message + "\"}\n")
                << c.name;
        }
        EXPECT_EQ(run.err.find("reading"), std::string::npos) << c.name << "\n" << run.err;
    }
    // None of the refused shifts may leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(scene.dir / "o.aaf"));
}

// Files of which fewer than two have sound place nothing: the run ends in an error, not `done`,
// after each file left out is named, and the error names them again with why.
TEST(OndrelProcess, LooseMediaWithoutTwoFilesOfSoundEndsInAnError) {
    MistakeScene scene;
    auto run = run_ondrel({scene.wav_a, scene.wav_b, "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    // One event for each file left out, in the order given, and then the error. The count is
    // asserted first because the loop below indexes into the lines.
    ASSERT_EQ(run.out_lines().size(), 3u) << run.out;
    for (size_t i = 0; i < 2; ++i) {
        const Json skipped = Json::parse(run.out_lines()[i]);
        // The event gives the bare file name, not the path that was on the command line.
        EXPECT_EQ(skipped,
                  Json({{"event", "skipped"}, {"file", i == 0 ? "a.wav" : "b.wav"}, {"reason", "no_audio"}}));
    }
    const Json error = Json::parse(run.out_lines().back());
    EXPECT_EQ(error["event"], "error");
    EXPECT_EQ(error["code"], "nothing_synced");
    EXPECT_EQ(
        error["message"],
        "need at least two media files with usable sound; 0 of 2 have it; left out: a.wav (not a sound or "
        "video file), b.wav (not a sound or video file)");
}

// Every file named on a loose-media command line takes part or is named with why it cannot, before
// any sound is read: a sync that passed over it would read as a sync of everything given.
TEST(OndrelProcess, LooseMediaThatCannotBeReadAreRefusedEachByName) {
    MistakeScene scene;
    namespace fs = std::filesystem;
    // Two files, one of them missing: the missing one is named, not the count of files.
    const std::string missing = scene.dir / "NOPE.mov";
    auto two = run_ondrel({scene.wav_a, missing, "-o", scene.dir / "two.fcpxml", "--json"});
    EXPECT_EQ(two.status, 1) << two.err;
    // The file a.wav holds no sound, but that is not mentioned: whether files can be opened is
    // settled before their contents are looked at.
    EXPECT_EQ(two.out,
              "{\"event\": \"error\", \"code\": \"nothing_synced\", \"message\": \"media "
              "that cannot be read: " +
                  missing + " (file not found)\"}\n");

    // The engine runs as a user who may read only what is meant for it (nobody, for the superuser).
    fs::permissions(scene.dir.path(), fs::perms::all);
    for (const auto& path : {scene.wav_a, scene.wav_b}) fs::permissions(path, fs::perms::all);
    const fs::path locked = scene.dir / "locked.wav";
    std::ofstream(locked) << "not sound";
    fs::permissions(locked, fs::perms::none);
    // Listed but not entered.
    const fs::path closed = scene.dir / "closed";
    fs::create_directory(closed);
    std::ofstream(closed / "c.wav") << "not sound";
    // Others may read the folder but not pass through it, so the name c.wav can be listed while
    // the file itself cannot be opened. The message has to blame the folder and not the file.
    fs::permissions(closed, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // A card whose one sub-folder cannot be listed at all.
    const fs::path card = scene.dir / "card";
    fs::create_directories(card / "hidden");
    // Set explicitly because the mode of a new folder depends on the umask. The card must stay
    // open so that its closed sub-folder is found while the card is searched.
    fs::permissions(card, fs::perms::all);
    fs::permissions(card / "hidden", fs::perms::owner_all);
    // Either check returns a reason when this machine cannot show the case, and the test is then
    // skipped with that reason and does not fail.
    const std::string helper_why = testing_support::unprivileged_cannot_run(UNPRIVILEGED_PATH, ONDREL_PATH);
    if (!helper_why.empty()) GTEST_SKIP() << helper_why;
    if (const std::string why = testing_support::still_readable(locked); !why.empty()) GTEST_SKIP() << why;
    const std::string output = scene.dir / "out.fcpxml";
    // The helper is the program started, and the engine with its own arguments is handed to it, so
    // that the engine runs without the rights of the test.
    const auto run = testing_support::run_program(
        UNPRIVILEGED_PATH, {ONDREL_PATH, scene.wav_a, scene.wav_b, missing, locked.string(),
                            (closed / "c.wav").string(), card.string(), "-o", output, "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    // One error names the lot. A user who got them one at a time would have to run the sync again
    // after each repair.
    ASSERT_EQ(run.out_lines().size(), 1u) << run.out;
    const Json error = Json::parse(run.out_lines().front());
    EXPECT_EQ(error["code"], "nothing_synced");
    const std::string message = error.value("message", "");
    // Each path comes with its own cause: absent, locked, behind a closed folder, or a folder that
    // cannot be listed.
    for (const std::string& named :
         {missing + " (file not found)", locked.string() + " (permission denied)",
          (closed / "c.wav").string() + " (permission denied on its folder)",
          (card / "hidden").string() + " (folder cannot be listed: permission denied)"})
        EXPECT_NE(message.find(named), std::string::npos) << message;
    // A file that can be read must not appear among those that cannot.
    EXPECT_EQ(message.find(scene.wav_a), std::string::npos) << message;
    EXPECT_EQ(run.err.find("reading"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(output));
    fs::permissions(closed, fs::perms::owner_all);
}

// Only creating a file shows whether a folder takes one: permissions do not stop the superuser,
// while a read-only file system stops everyone.
TEST(OndrelProcess, AFolderThatTakesNoFileIsRefusedBeforeTheWork) {
    MistakeScene scene;
    const std::filesystem::path locked = scene.dir / "locked";
    std::filesystem::create_directory(locked);
    // Read and enter but not write, which stops an ordinary user from creating a file here.
    std::filesystem::permissions(locked,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string folder;
    // Tries the folders in turn and keeps the first that refuses a new file. An ordinary user is
    // stopped by the locked folder; the superuser passes it and goes on to /sys.
    for (const std::filesystem::path& candidate : {locked, std::filesystem::path("/sys")}) {
        std::ofstream probe(candidate / "probe");
        if (!probe) {
            folder = candidate.string();
            break;
        }
        // The folder took the file, so it is no use here. The probe is closed and removed to leave
        // no trace before the next candidate.
        probe.close();
        std::filesystem::remove(candidate / "probe");
    }
    if (folder.empty()) GTEST_SKIP() << "no folder at hand that refuses new files";
    auto run = run_ondrel({scene.aaf, "-o", folder + "/out.aaf", "--json"});
    EXPECT_EQ(run.status, 1);
    // Ends at the opening bracket because the system's reason after it depends on which folder was
    // found.
    const std::string start =
        "{\"event\": \"error\", \"code\": \"write_failed\", \"message\": \"could not write " + folder +
        "/out.aaf: the folder " + folder + " is not writable (";
    EXPECT_TRUE(run.out.starts_with(start)) << run.out;
    // Gives the owner full rights again, so that the folder can be removed with the rest.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST(OndrelProcess, AReferenceWithoutAFileLocationIsNamedByItsClip) {
    testing_support::TempFolder dir;
    aafmodel::BuildTimeline t;
    t.tracks = {{"sound", {48000, 1}, "", {{"Rec.wav", 0, 480000, 0}}},
                {"sound", {48000, 1}, "", {{"Cam.mov", 48000, 240000, 0}}}};
    // The empty location is the point of the test. With no path to show, the error has to fall
    // back on the name of the clip.
    t.media = {{"Rec.wav", "", "sound", {48000, 1}, 480000},
               {"Cam.mov", "file://" + (dir / "Cam.mov"), "sound", {48000, 1}, 240000}};
    aafmodel::build_timeline(t).save_as(dir / "show.aaf");
    const std::string error =
        "{\"event\": \"error\", \"code\": \"reference_offline\", \"message\": \"reference media not "
        "found: Rec.wav (the AAF gives no file location for it)\"}";
    // The first run is a sync without --reference, which settles on Rec.wav by itself; the second
    // is a check that names it. Both have to end in the same words.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {dir / "show.aaf", "--json"}, {"check", dir / "show.aaf", "--reference", "Rec.wav", "--json"}}) {
        auto run = run_ondrel(args);
        EXPECT_EQ(run.status, 1) << args.front();
        ASSERT_FALSE(run.out_lines().empty()) << args.front();
        // Only the last line is compared, since other events may come before the error.
        EXPECT_EQ(run.out_lines().back(), error) << args.front();
    }
}

// A sync none of whose references can be read refuses before it reads any camera's sound; with
// one reference at hand it goes on.
TEST(OndrelProcess, ASyncWithoutAReferenceAtHandReadsNothing) {
    testing_support::TempFolder dir;
    aafmodel::BuildTimeline t;
    t.tracks = {{"sound", {48000, 1}, "", {{"Rec.wav", 0, 480000, 0}}},
                {"sound", {48000, 1}, "", {{"Cam.wav", 48000, 240000, 0}}}};
    t.media = {{"Rec.wav", "file://" + (dir / "Rec.wav"), "sound", {48000, 1}, 480000},
               {"Cam.wav", "file://" + (dir / "Cam.wav"), "sound", {48000, 1}, 240000}};
    aafmodel::build_timeline(t).save_as(dir / "show.aaf");
    // The camera's file does exist, so a run that did not look at the reference first would go on
    // to read it and write a "reading" event.
    std::ofstream(dir / "Cam.wav") << "not sound";
    auto run = run_ondrel({dir / "show.aaf", "-o", dir / "out.aaf", "--json"});
    EXPECT_EQ(run.status, 1);
    // Here the reference has a location, so the error names its full path and not the clip.
    EXPECT_EQ(run.out,
              "{\"event\": \"error\", \"code\": \"reference_offline\", \"message\": \"reference "
              "media not found: " +
                  (dir / "Rec.wav") + "\"}\n");
    EXPECT_EQ(run.err.find("reading"), std::string::npos) << run.err;

    // Rec.wav is still absent, but Cam.wav is now a reference too and exists. One usable reference
    // is enough to go on, and the first event shows that reading has begun. How the run ends is
    // left open, as the file holds no sound.
    run = run_ondrel({dir / "show.aaf", "-o", dir / "out.aaf", "--reference", "Rec.wav", "--reference",
                      "Cam.wav", "--json"});
    ASSERT_FALSE(run.out_lines().empty());
    EXPECT_EQ(Json::parse(run.out_lines().front())["event"], "reading") << run.out;
}

// A large file that is not an AAF is refused after its header: it is made sparse here, so a run
// that read it whole would read gigabytes of zeros.
TEST(OndrelProcess, ALargeFileThatIsNoAafIsRefusedAsSuch) {
    testing_support::TempFolder dir;
    const std::string big = dir / "Movie.aaf";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the file is resized.
    std::ofstream(big) << "not a compound file";
    // 3 << 30 is 3221225472 bytes. Where the file system supports sparse files, the added part
    // takes no room on disk.
    std::filesystem::resize_file(big, std::uintmax_t{3} << 30);
    const std::string error =
        "{\"event\": \"error\", \"code\": \"not_aaf\", \"message\": \"Movie.aaf is not an AAF file\"}\n";
    // Both inspect and the sync must refuse it in the same words, with the bare file name.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"inspect", big, "--json"}, {big, "--json"}}) {
        auto run = run_ondrel(args);
        EXPECT_EQ(run.status, 1) << args.front();
        EXPECT_EQ(run.out, error) << args.front();
    }
}

// A failure the engine has no code for reaches the reader by its own text alone: the name of
// its C++ type is no part of any message. The check has no code for an AAF without a timeline.
TEST(OndrelProcess, AnInternalFailureIsToldByItsTextAlone) {
    testing_support::TempFolder dir;
    const std::string notes = dir / "notes.aaf";
    // A new AAF file with nothing put into it: it opens as an AAF, so the run gets past the check
    // for the format and fails on the timeline that is not there.
    aafmodel::File::create().save_as(notes);
    auto run = run_ondrel({"check", notes, "--reference", "Rec.wav", "--json"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out_lines().size(), 1u) << run.out;
    const Json error = Json::parse(run.out_lines().front());
    EXPECT_EQ(error["code"], "internal");
    // Standard error repeats the text of the event after a fixed opening and adds nothing else,
    // which the exact comparison proves.
    EXPECT_EQ(run.err, "internal failure in ondrel check: " + error["message"].get<std::string>() + "\n");
}

// In-process runs: the handler table is replaced for the duration of a test through main()'s
// public behaviour only, so these use commands whose outcome does not need later modules.
class CaptureStdout {
  public:
    // Swaps both buffers as the object is made. The string streams are declared before the saved
    // pointers and so exist by the time their buffers are handed over.
    CaptureStdout() : saved_(std::cout.rdbuf(buffer_.rdbuf())), saved_err_(std::cerr.rdbuf(err_.rdbuf())) {}
    // Must run before the string streams are destroyed, or std::cout and std::cerr would be left
    // pointing at buffers that no longer exist. The body of a destructor runs before its members
    // go, which gives that order.
    ~CaptureStdout() {
        std::cout.rdbuf(saved_);
        std::cerr.rdbuf(saved_err_);
    }
    std::string out() const { return buffer_.str(); }
    std::string err() const { return err_.str(); }

  private:
    std::ostringstream buffer_, err_;
    std::streambuf* saved_;
    std::streambuf* saved_err_;
};

TEST(Main, JsonSwitchAnywhereAfterTheCommandWordAndOnlyWhenExact) {
    // The file x is not there: in JSON mode the one line is the error that says so.
    std::string first;
    // The switch stands before the file, after it, and on both sides. It must be removed wherever
    // it stands, or it would be taken for a second file.
    for (auto args : std::vector<std::vector<std::string>>{
             {"inspect", "--json", "x"}, {"inspect", "x", "--json"}, {"inspect", "--json", "x", "--json"}}) {
        CaptureStdout capture;
        EXPECT_EQ(main(args), 1);
        EXPECT_TRUE(capture.out().starts_with("{\"event\": \"error\", ")) << capture.out();
        if (first.empty()) first = capture.out();
        // Equal output for the three rows shows that neither the place of the switch nor a repeat
        // changes anything.
        EXPECT_EQ(capture.out(), first);
    }
    {
        // "--reference=--json" is a value, not the switch: plain mode, nothing on stdout.
        CaptureStdout capture;
        // Status 1 comes from the work and not from the parser, so the value was accepted as the
        // name of a reference.
        EXPECT_EQ(main(std::vector<std::string>{"check", "x", "--reference=--json"}), 1);
        EXPECT_EQ(capture.out(), "");
    }
}

TEST(Main, FirstWordNotACommandMeansSync) {
    // "--json inspect x" is a JSON-mode sync of the media files "inspect" and "x": neither
    // exists, and the sync names both.
    CaptureStdout capture;
    int status = main(std::vector<std::string>{"--json", "inspect", "x"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(capture.out(),
              "{\"event\": \"error\", \"code\": \"nothing_synced\", \"message\": \"media that cannot be "
              "read: inspect (file not found), x (file not found)\"}\n");
}

TEST(Main, PrintedOutputIsRestoredAfterAJsonRun) {
    std::streambuf* before = std::cout.rdbuf();
    {
        CaptureStdout capture;
        main(std::vector<std::string>{"check", "m.aaf", "--json"});
    }
    EXPECT_EQ(std::cout.rdbuf(), before);
}

TEST(ParseFrames, SplitsAtTheLastEqualsAndLaterItemsReplace) {
    using Frames = std::vector<std::pair<std::string, long long>>;
    // Splitting at the last equals sign lets a file name contain one: "A=B=3" is 3 frames for
    // "A=B".
    EXPECT_EQ(parse_frames({"A=B=3"}), (Frames{{"A=B", 3}}));
    EXPECT_EQ(parse_frames({"A=-2"}), (Frames{{"A", -2}}));
    // Without an equals sign the item is a number with an empty name. It parses here, and the
    // shift command refuses it later because no file has that name.
    EXPECT_EQ(parse_frames({"7"}), (Frames{{"", 7}}));
    // The later value replaces the earlier one but keeps its place, so A comes before B with the
    // value 4.
    EXPECT_EQ(parse_frames({"A=1", "B=2", "A=4"}), (Frames{{"A", 4}, {"B", 2}}));
    // Spaces around the number and one leading plus are allowed; the sign pair in "+-5" below is
    // not.
    EXPECT_EQ(parse_frames({"A= +5 "}), (Frames{{"A", 5}}));
    EXPECT_EQ(parse_frames({}), Frames{});
    EXPECT_THROW(parse_frames({"A=x"}), BadFrames);
    EXPECT_THROW(parse_frames({"A="}), BadFrames);
    EXPECT_THROW(parse_frames({"A=1.5"}), BadFrames);
    EXPECT_THROW(parse_frames({"A=+-5"}), BadFrames);
    // The range is the same on both sides. The next value down would still fit a 32-bit integer,
    // but it is refused because its positive counterpart would not.
    EXPECT_EQ(parse_frames({"A=-2147483647"}), (Frames{{"A", -MAX_SHIFT_FRAMES}}));
    EXPECT_THROW(parse_frames({"A=-2147483648"}), BadFrames);
    // Counts beyond 64 bits are out of range too, on either side.
    for (const char* item : {"A=99999999999999999999", "A=-99999999999999999999"}) {
        try {
            parse_frames({item});
            ADD_FAILURE() << item;
        } catch (const BadFrames& error) {
            EXPECT_NE(std::string(error.what()).find("between -2147483647 and 2147483647"), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace brindle::drivery
