#include "brindle/inspect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "aafmodel/aafmodel.hpp"
#include "aafmodel/cfb.hpp"
#include "media_fixtures.hpp"
#include "ondrel_process.hpp"
#include "support/unprivileged.hpp"

namespace brindle::inspect {
namespace {

namespace fs = std::filesystem;
using testing_support::run_ondrel;

TEST(OndrelInspect, EverySampleExportAnswersWithAReportOrAProperError) {
    fs::path samples = fs::path(CORVANE_SHARED_DIR) / "fixtures" / "aaf-public";
    if (!fs::exists(samples)) GTEST_SKIP() << "no sample exports at " << samples;
    int inspected = 0;
    for (const auto& entry : fs::directory_iterator(samples)) {
        if (entry.path().extension() != ".aaf") continue;
        auto run = run_ondrel({"inspect", entry.path().string(), "--json"});
        auto lines = run.out_lines();
        ASSERT_FALSE(lines.empty()) << entry.path();
        Json first = Json::parse(lines.front());
        if (first["event"] == "inspected") {
            ++inspected;
            EXPECT_EQ(run.status, 0);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], "{\"event\": \"done\"}");
            std::vector<std::string> keys;
            for (const auto& [key, value] : first.items()) keys.push_back(key);
            EXPECT_EQ(keys, (std::vector<std::string>{"event", "aaf", "editor", "timeline", "fps", "duration",
                                                      "files", "reference"}));
            for (const auto& file : first["files"]) {
                EXPECT_EQ(file.size(), 7u);
                EXPECT_TRUE(file["device"].is_string());
                EXPECT_TRUE(file["online"].is_boolean());
            }
        } else {
            EXPECT_EQ(first["event"], "error") << entry.path();
            EXPECT_NE(first["code"], "internal") << entry.path() << ": " << first["message"];
            EXPECT_EQ(run.status, 1);
        }
    }
    EXPECT_GT(inspected, 10);
}

TEST(OndrelInspect, NotAnAafNamesOnlyTheFile) {
    fs::path dir = fs::temp_directory_path() / "ondrel-inspect-notes";
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "shopping list\n";
    for (const auto& [path, message] :
         std::vector<std::pair<fs::path, std::string>>{{dir / "notes.txt", "notes.txt is not an AAF file"}}) {
        auto run = run_ondrel({"inspect", path.string(), "--json"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  "{\"event\": \"error\", \"code\": \"not_aaf\", \"message\": \"" + message + "\"}\n");
    }
    fs::remove_all(dir);
}

// A path that names no file is not a file that is not an AAF: every command that reads an AAF
// says what is there instead (nothing, a folder, a pipe) and where it looked, still as `not_aaf`.
TEST(OndrelInspect, APathWithoutAFileSaysWhatIsThere) {
    const fs::path dir = fs::temp_directory_path() / "ondrel-inspect-no-file";
    fs::remove_all(dir);
    fs::create_directories(dir / "Cut.aaf");
    ASSERT_EQ(::mkfifo((dir / "Pipe.aaf").c_str(), 0644), 0);
    const struct {
        fs::path path;
        std::string message;
    } cases[] = {
        {dir / "Gone.aaf",
         "Gone.aaf is not there (it was moved or deleted, or its drive is not connected); "
         "looked for at " +
             (dir / "Gone.aaf").string()},
        {dir / "Away/Gone.aaf",
         "Gone.aaf is not there (it was moved or deleted, or its drive is not "
         "connected); looked for at " +
             (dir / "Away/Gone.aaf").string()},
        {dir / "Cut.aaf", "Cut.aaf is a folder, not an AAF file: " + (dir / "Cut.aaf").string()},
        {dir / "Pipe.aaf",
         "Pipe.aaf is not a regular file (it is a pipe, a device or a socket), not an AAF "
         "file: " +
             (dir / "Pipe.aaf").string()},
    };
    for (const auto& c : cases) {
        const std::string aaf = c.path.string();
        const std::string out = (dir / "out.aaf").string();
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"inspect", aaf, "--json"},
                                                   {"sync", aaf, "-o", out, "--json"},
                                                   {"shift", aaf, "-o", out, "--json"},
                                                   {"check", aaf, "--reference", "REF.wav", "--json"}}) {
            const auto run = run_ondrel(args);
            EXPECT_EQ(run.status, 1) << args.front() << " " << aaf;
            EXPECT_EQ(run.out,
                      "{\"event\": \"error\", \"code\": \"not_aaf\", \"message\": \"" + c.message + "\"}\n")
                << args.front();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.aaf"));
    fs::remove_all(dir);
}

// The events of a run, parsed.
std::vector<Json> events_of(const testing_support::ProcessOutput& run) {
    std::vector<Json> events;
    for (const auto& line : run.out_lines()) events.push_back(Json::parse(line));
    return events;
}

// The first entry under `storage`, depth first, that `pick` takes, taken out of it.
bool remove_entry(aafmodel::cfb::Entry& storage,
                  const std::function<bool(const aafmodel::cfb::Entry&)>& pick) {
    for (auto it = storage.children.begin(); it != storage.children.end(); ++it) {
        if (pick(*it)) {
            storage.children.erase(it);
            return true;
        }
        if (remove_entry(*it, pick)) return true;
    }
    return false;
}

// A file that cannot be opened says why in every command, as the file's fault and never the
// engine's: one the user may not read says so in the system's words, one marked as an AAF that
// lost part of its storage names what is missing, and one that is no AAF at all stays plainly so.
TEST(OndrelInspect, AnAafThatCannotBeOpenedSaysWhyInEveryCommand) {
    testing_support::TempFolder dir;
    // The engine's user writes its outputs here.
    fs::permissions(dir.path(), fs::perms::all);
    constexpr int RATE = 48000;
    aafmodel::BuildTimeline t;
    for (const std::string name : {"Rec", "Cam"}) {
        t.tracks.push_back({"sound", {RATE, 1}, "", {{name, 0, 4 * RATE, 0}}});
        t.media.push_back({name, aafmodel::file_url(dir / (name + ".wav")), "sound", {RATE, 1}, 4 * RATE});
    }
    const auto whole = aafmodel::build_timeline(t).to_bytes();
    using aafmodel::cfb::Entry;
    const auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const auto damaged = [&](const std::string& name, const std::function<bool(const Entry&)>& pick) {
        aafmodel::cfb::Container file = aafmodel::cfb::read(whole);
        EXPECT_TRUE(remove_entry(file.root, pick)) << name;
        save(name, aafmodel::cfb::write(file));
    };
    damaged("element.aaf", [](const Entry& e) {
        return e.type == aafmodel::cfb::EntryType::storage && e.name.find(u'{') != std::u16string::npos;
    });
    damaged("index.aaf", [](const Entry& e) { return e.name.ends_with(u" index"); });
    damaged("properties.aaf", [](const Entry& e) { return e.name == u"properties"; });
    std::ofstream(dir / "notes.aaf") << "shopping list\n";
    {
        // A compound file of another kind, marked as nothing of AAF's.
        aafmodel::cfb::Container other;
        other.root.type = aafmodel::cfb::EntryType::root;
        other.root.name = u"Root Entry";
        Entry text;
        text.name = u"WordDocument";
        text.type = aafmodel::cfb::EntryType::stream;
        text.data = {'h', 'i'};
        other.root.children.push_back(text);
        save("letter.aaf", aafmodel::cfb::write(other));
    }
    save("private.aaf", whole);
    fs::permissions(dir / "private.aaf", fs::perms::owner_read | fs::perms::owner_write);

    const struct {
        std::string file;
        std::string message;  // the start of the message; the whole of it when `whole`
        bool whole;
    } cases[] = {
        {"element.aaf", "element.aaf holds objects that cannot be read: ", false},
        {"index.aaf", "index.aaf holds objects that cannot be read: ", false},
        {"properties.aaf", "properties.aaf holds objects that cannot be read: ", false},
        {"notes.aaf", "notes.aaf is not an AAF file", true},
        {"letter.aaf", "letter.aaf is not an AAF file", true},
        {"private.aaf", "private.aaf cannot be read (permission denied): " + (dir / "private.aaf"), true},
    };
    const std::map<std::string, std::string> cause = {{"element.aaf", "misses element"},
                                                      {"index.aaf", "has no index stream"},
                                                      {"properties.aaf", "has no properties stream"}};
    const bool as_nobody = testing_support::unprivileged_cannot_run(UNPRIVILEGED_PATH, ONDREL_PATH).empty();
    for (const auto& c : cases) {
        const std::string aaf = dir / c.file;
        if (c.file == "private.aaf") {
            if (!as_nobody) {
                std::cerr << "no run as another user: "
                          << testing_support::unprivileged_cannot_run(UNPRIVILEGED_PATH, ONDREL_PATH) << '\n';
                continue;
            }
            if (const std::string why = testing_support::still_readable(aaf); !why.empty()) {
                std::cerr << "no unreadable case: " << why << '\n';
                continue;
            }
        }
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"inspect", aaf, "--json"},
                                                   {"sync", aaf, "-o", dir / "out.aaf", "--json"},
                                                   {"shift", aaf, "-o", dir / "out.aaf", "--json"},
                                                   {"check", aaf, "--reference", "Rec", "--json"}}) {
            SCOPED_TRACE(args.front() + " " + c.file);
            std::vector<std::string> words = {ONDREL_PATH};
            words.insert(words.end(), args.begin(), args.end());
            const auto run =
                testing_support::run_program(as_nobody ? UNPRIVILEGED_PATH : "/usr/bin/env", words);
            EXPECT_EQ(run.status, 1);
            const auto events = events_of(run);
            ASSERT_EQ(events.size(), 1u) << run.out;
            EXPECT_EQ(events[0]["event"], "error");
            EXPECT_EQ(events[0]["code"], "not_aaf");
            const std::string message = events[0].value("message", "");
            if (c.whole) {
                EXPECT_EQ(message, c.message);
            } else {
                EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
                EXPECT_NE(message.find(cause.at(c.file)), std::string::npos) << message;
            }
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.aaf"));
}

// How a file made for the timeline is spoiled, what the engine then says of it when it is a clip,
// and how a sync or check refuses it when it is the reference.
struct Spoiled {
    const char* name;
    std::function<void(const fs::path&)> spoil;  // changes the sound file made at the path
    bool cached;                                 // its sound is in the cache before it is spoiled
    std::string unreadable;                      // the reason given; "" for none
    std::string refusal;                         // the message when it is the reference
};

// Every file of a three-file timeline but one is a readable sound; the spoiled one is offline for
// the inspection, the sync and the check alike, and each says why. The engine runs as an ordinary
// user (nobody when the suite runs as the superuser) with a cache of its own; `skip` says why a
// case cannot be tried here.
void expect_offline_alike(const Spoiled& c, const std::function<std::string(const fs::path&)>& skip) {
    constexpr int RATE = 48000;
    for (const std::string spoiled : {"Rec", "Cam"}) {
        SCOPED_TRACE(std::string(c.name) + " as " + spoiled);
        testing_support::TempFolder dir;
        // The engine's user reads the media and writes its output and cache here.
        fs::permissions(dir.path(), fs::perms::all);
        aafmodel::BuildTimeline t;
        // Each file in a folder of its own, as cards are copied.
        for (const std::string name : {"Rec", "Cam", "Cam2"}) {
            const fs::path path = dir.path() / name / (name + ".wav");
            fs::create_directory(path.parent_path());
            brindle::testing::write_media(path, {brindle::testing::sweep(RATE, 4)}, RATE,
                                          {"-c:a", "pcm_s16le"});
            t.tracks.push_back({"sound", {RATE, 1}, "", {{name, 0, 4 * RATE, 0}}});
            t.media.push_back({name, aafmodel::file_url(path), "sound", {RATE, 1}, 4 * RATE});
        }
        const std::string aaf = dir / "shoot.aaf";
        aafmodel::build_timeline(t).save_as(aaf);
        const std::string path = dir.path() / spoiled / (spoiled + ".wav");
        // Where nobody cannot reach the engine, the cases that do not hang on the user run it as is.
        const bool as_nobody =
            testing_support::unprivileged_cannot_run(UNPRIVILEGED_PATH, ONDREL_PATH).empty();
        const auto ondrel = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"CORVANE_AUDIO_CACHE=" + (dir / "cache"), ONDREL_PATH});
            return events_of(
                testing_support::run_program(as_nobody ? UNPRIVILEGED_PATH : "/usr/bin/env", args));
        };
        const std::vector<std::string> sync = {"sync",        aaf,   "-o",    dir / "out.aaf",
                                               "--reference", "Rec", "--json"};
        if (c.cached) {
            const auto filled = ondrel(sync);
            ASSERT_FALSE(filled.empty());
            ASSERT_EQ(filled.back()["event"], "done") << "the sync that fills the cache: " << filled.back();
        }
        c.spoil(path);
        if (const std::string why = skip(path); !why.empty()) GTEST_SKIP() << why;

        const auto inspected = ondrel({"inspect", aaf, "--json"});
        ASSERT_EQ(inspected.size(), 2u);
        for (const auto& file : inspected.front()["files"]) {
            const bool is_spoiled = file["name"] == spoiled;
            EXPECT_EQ(file["online"], !is_spoiled) << file;
            if (is_spoiled && !c.unreadable.empty())
                EXPECT_EQ(file.value("unreadable", ""), c.unreadable) << file;
            else
                EXPECT_FALSE(file.contains("unreadable")) << file;
        }

        const auto synced = ondrel(sync);
        ASSERT_FALSE(synced.empty());
        if (spoiled == "Rec") {
            // Without its reference the sync reads no other file: its error is all it writes.
            EXPECT_EQ(synced.size(), 1u) << synced.front();
        } else {
            Json skipped;
            for (const auto& e : synced)
                if (e["event"] == "skipped") skipped = e;
            ASSERT_TRUE(skipped.is_object());
            EXPECT_EQ(skipped["file"], spoiled);
            EXPECT_EQ(skipped["reason"], "media_offline");
            EXPECT_EQ(skipped.value("unreadable", ""), c.unreadable);
        }

        const auto checked = ondrel({"check", aaf, "--reference", "Rec", "--json"});
        ASSERT_FALSE(checked.empty());
        if (spoiled == "Rec") {
            for (const auto& ended : {synced.back(), checked.back()}) {
                EXPECT_EQ(ended["event"], "error");
                EXPECT_EQ(ended["code"], "reference_offline");
                EXPECT_EQ(ended["message"], c.refusal + path);
            }
        } else {
            ASSERT_EQ(checked.back()["event"], "done") << checked.back();
            const Json& clips = checked.at(checked.size() - 2)["clips"];
            const auto clip = std::find_if(clips.begin(), clips.end(),
                                           [&](const Json& each) { return each["name"] == spoiled; });
            ASSERT_NE(clip, clips.end()) << clips;
            EXPECT_EQ((*clip)["windows"], 0) << *clip;
            // Never read, which is not the same as heard nowhere.
            EXPECT_EQ(clip->value("not_read", ""), c.unreadable.empty() ? "file not found" : c.unreadable)
                << *clip;
        }
        // The folder is opened again for its removal.
        std::error_code ec;
        fs::permissions(fs::path(path).parent_path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

// A file that is there but is no regular file (a named pipe, a folder) is offline, and says so; a
// missing one stays plainly not found. Nothing ever opens the pipe: a run that did would wait for a
// writer that never comes.
TEST(OndrelInspect, AnEntryThatIsNoRegularFileIsOfflineForInspectionAndSyncAlike) {
    const Spoiled cases[] = {
        {"named pipe",
         [](const fs::path& p) {
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         },
         false, "not a regular file", "reference media cannot be read (not a regular file): "},
        {"folder",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         false, "not a regular file", "reference media cannot be read (not a regular file): "},
        {"missing", [](const fs::path& p) { fs::remove(p); }, false, "", "reference media not found: "},
    };
    for (const Spoiled& c : cases) expect_offline_alike(c, [](const fs::path&) { return std::string(); });
}

// A file the user may not read, or one behind a folder the user may not enter, is there, not on a
// lost drive, and is never read, though the cache still holds its sound from when it could be.
TEST(OndrelInspect, AFileTheUserMayNotReadIsOfflineAndSaysWhy) {
    const auto unreadable = [](const fs::path& p) { fs::permissions(p, fs::perms::none); };
    // Listed but not entered: mode 644.
    const auto closed = [](const fs::path& p) {
        fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
    };
    const Spoiled cases[] = {
        {"mode 000", unreadable, false, "permission denied",
         "reference media cannot be read (permission denied): "},
        {"mode 000, its sound in the cache", unreadable, true, "permission denied",
         "reference media cannot be read (permission denied): "},
        {"its folder of mode 644", closed, false, "permission denied on its folder",
         "reference media cannot be read (permission denied on its folder): "},
        {"its folder of mode 644, its sound in the cache", closed, true, "permission denied on its folder",
         "reference media cannot be read (permission denied on its folder): "},
    };
    const auto skip = [](const fs::path& path) {
        const std::string why = testing_support::unprivileged_cannot_run(UNPRIVILEGED_PATH, ONDREL_PATH);
        return why.empty() ? testing_support::still_readable(path) : why;
    };
    for (const Spoiled& c : cases) expect_offline_alike(c, skip);
}

}  // namespace
}  // namespace brindle::inspect
