#include "brindle/aaf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>

#include "brindle/aaf_layout.hpp"
#include "brindle/events.hpp"
#include "brindle/names.hpp"
#include "crafted_aaf.hpp"
#include "ondrel_process.hpp"
#include "support/temp_folder.hpp"

// Warnings are read in failures by their text.
namespace brindle::aaf {
inline void PrintTo(const Warning& w, std::ostream* os) {
    *os << "{" << w.file << " | " << w.code << " | " << w.message << "}";
}
}  // namespace brindle::aaf

namespace brindle::aaf {
namespace {

namespace fs = std::filesystem;
using aafmodel::BuildClip;
using aafmodel::BuildMedia;
using aafmodel::BuildTimeline;
using aafmodel::BuildTrack;

using testing_support::TempFolder;

std::string save(const BuildTimeline& timeline, const std::string& path) {
    aafmodel::File f = aafmodel::build_timeline(timeline);
    f.save_as(path);
    return path;
}

std::string bytes_of(const std::string& path) {
    return testing_support::slurp(path);
}

TEST(AafMediaPath, DecodesLocalPathsAndMapsVolumes) {
    struct Case {
        std::string url, path;
    };
    const Case cases[] = {
        {"file:///Users/editor/Movies/a%20b.mov", "/Users/editor/Movies/a b.mov"},
        {"file:///Drive/Clips/a.mov", "/Volumes/Drive/Clips/a.mov"},
        {"file://host/Volumes/X/a.mov", "/Volumes/X/a.mov"},
        {"file://localhost/C:/Users/user/a.wav", "/Volumes/C:/Users/user/a.wav"},
        {"file:///users/a.mov", "/Volumes/users/a.mov"},
        {"file:///a.mov", "/Volumes/a.mov"},
        {"file:///", "/"},
        {"", ""},
        {"/home/ed/clips/a.wav", "/home/ed/clips/a.wav"},
        {"file:///mnt/media/a.wav", "/mnt/media/a.wav"},
        {"file:///Macintosh%20HD/Users/a.mov", "/Volumes/Macintosh HD/Users/a.mov"},
        {"file:///G%3a/M%c3%a9dia%20AAF/x.wav",
         "/Volumes/G:/M\xc3\xa9"
         "dia AAF/x.wav"},
        {"file:///tmp/a.wav?x=1#frag", "/tmp/a.wav"},
        // Up to the NUL the path names another file than the one given.
        {"file:///tmp/a.wav%00.mov", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(media_path(c.url), c.path) << c.url;
    EXPECT_EQ(media_path("file:///Drive/a.mov", "/media/ed"), "/media/ed/Drive/a.mov");
}

// Media under a top-level folder of this machine that no list names (/work, /data, ...) is local.
TEST(AafMediaPath, KeepsPathsUnderThisMachinesTopLevelFolders) {
    const std::set<std::string> known = {
        "Users", "Volumes", "Applications", "Library", "System", "private", "tmp",  "var", "opt",
        "usr",   "cores",   "home",         "media",   "mnt",    "srv",     "root", "run", "etc",
        "boot",  "dev",     "proc",         "sys",     "lib",    "bin",     "sbin", "snap"};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/", ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory(ec) || known.count(name) || name.find('%') != std::string::npos) continue;
        EXPECT_EQ(media_path("file:///" + name + "/clips/a.wav"), "/" + name + "/clips/a.wav");
        return;
    }
    GTEST_SKIP() << "no top-level folder outside the known names on this machine";
}

// --- built timelines ---

BuildTimeline two_tracks() {
    BuildTimeline t;
    t.edit_rate = {25, 1};
    t.tracks = {
        BuildTrack{"picture", {25, 1}, "", {{"A", 100, 50, 0}, {"B", 175, 10, 4}}},
        BuildTrack{"sound", {48000, 1}, "", {{"A", 192000, 96000, 0}, {"B", 336000, 19200, 7680}}},
    };
    t.media = {BuildMedia{"A", "file:///Shoot/a.mov", "picture", {25, 1}, 1000},
               BuildMedia{"B", "file:///home/ed/b.wav", "sound", {48000, 1}, 480000}};
    return t;
}

TEST(AafReaders, PiecesMediaAndSummaryOfABuiltTimeline) {
    TempFolder dir;
    auto path = save(two_tracks(), dir / "t.aaf");
    auto pieces = read_pieces(path);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].first, "A");
    EXPECT_EQ(pieces[0].second,
              (std::vector<Piece>{{"V1", "video", 4.0, 2.0, 0.0}, {"A1", "audio", 4.0, 2.0, 0.0}}));
    EXPECT_EQ(pieces[1].second,
              (std::vector<Piece>{{"V1", "video", 7.0, 0.4, 0.16}, {"A1", "audio", 7.0, 0.4, 0.16}}));

    auto [media, rate] = read_media(path);
    EXPECT_EQ(rate, Rational(25));
    EXPECT_EQ(media, (std::vector<Media>{{"A", "/Volumes/Shoot/a.mov", 4.0}, {"B", "/home/ed/b.wav", 6.84}}));

    auto info = timeline_info(path);
    EXPECT_EQ(info.rate, "25/1");
    EXPECT_EQ(info.name, "Timeline");
    EXPECT_DOUBLE_EQ(info.duration, 7.4);
    auto lengths = media_lengths(path);
    EXPECT_EQ(*lookup(lengths, "A"), 40.0);
    EXPECT_EQ(*lookup(lengths, "B"), 10.0);
}

// An audio workstation writes its timecode slot a whole day long beside a few minutes of tracks:
// the timeline is as long as its tracks, whatever the timecode's count.
TEST(AafReaders, ATimecodeSlotDoesNotLengthenTheTimeline) {
    BuildTimeline t;
    t.edit_rate = {30, 1};
    t.timecode_length = 24 * 3600 * 30;
    t.tracks = {BuildTrack{"sound", {48000, 1}, "", {{"A", 48000 * 300, 48000 * 2, 0}}}};
    TempFolder dir;
    auto path = save(t, dir / "day.aaf");
    EXPECT_DOUBLE_EQ(timeline_info(path).duration, 302.0);
    // A timeline holding nothing but its timecode is empty.
    t.tracks.clear();
    EXPECT_DOUBLE_EQ(timeline_info(save(t, dir / "none.aaf")).duration, 0.0);
}

TEST(AafReaders, MediaPathsFollowTheLocators) {
    BuildTimeline t;
    t.tracks = {BuildTrack{"sound", {48000, 1}, "", {{"A", 0, 100, 0}, {"B", 100, 100, 0}}}};
    t.media = {BuildMedia{"A", "file:///Shoot/a.wav"}, BuildMedia{"B", ""}};
    aafmodel::File f = aafmodel::build_timeline(t);
    // A locator without a URL is passed over for the next one.
    for (auto mob : f.source_mobs()) {
        auto descriptor = mob.essence_descriptor();
        if (!descriptor || descriptor.locators().empty()) continue;
        descriptor.locators().front().remove_property("URLString");
        auto second = f.create("NetworkLocator");
        second.set_string("URLString", "file:///home/ed/a%20second.wav");
        descriptor.append_object("Locator", second);
    }
    TempFolder dir;
    f.save_as(dir / "l.aaf");
    auto [media, rate] = read_media(dir / "l.aaf");
    EXPECT_EQ(media, (std::vector<Media>{{"A", "/home/ed/a second.wav", 0.0}, {"B", "", 100.0 / 48000}}));
    EXPECT_EQ(rate, Rational(25));
}

TEST(AafReaders, NestedLayersAreTracksOfTheirOwn) {
    BuildTimeline t;
    t.nested_picture = true;
    t.edit_rate = {50, 2};
    t.tracks = {BuildTrack{"picture", {25, 1}, "", {{"A", 0, 10, 0}}},
                BuildTrack{"picture", {25, 1}, "", {{"B", 5, 10, 0}}},
                BuildTrack{"sound", {48000, 1}, "", {{"C", 0, 48000, 0}}}};
    TempFolder dir;
    auto path = save(t, dir / "n.aaf");
    auto pieces = read_pieces(path);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].second.at(0).track, "V1");
    EXPECT_EQ(pieces[1].second.at(0).track, "V2");
    EXPECT_EQ(pieces[2].second.at(0).track, "A1");
    EXPECT_EQ(timeline_info(path).rate, "25/1");
}

TEST(AafReaders, FailuresKeepTheirKind) {
    TempFolder dir;
    { std::ofstream(dir / "junk.aaf") << "not an AAF at all"; }
    // A file that cannot be opened is the file's fault, said as such.
    const auto refused = [](const std::function<void()>& read, const std::string& message) {
        try {
            read();
            ADD_FAILURE() << "read: " << message;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.code, "not_aaf");
            EXPECT_EQ(e.message, message);
        }
    };
    refused([&] { read_pieces(dir / "junk.aaf"); }, "junk.aaf is not an AAF file");
    refused(
        [&] { read_media(dir / "missing.aaf"); },
        "missing.aaf is not there (it was moved or deleted, or its drive is not connected); looked for at " +
            (dir / "missing.aaf"));
    // A file with no composition at all.
    aafmodel::File empty = aafmodel::File::create();
    empty.save_as(dir / "empty.aaf");
    EXPECT_THROW(read_media(dir / "empty.aaf"), NoTimeline);
    EXPECT_THROW(timeline_info(dir / "empty.aaf"), NoTimeline);
    EXPECT_THROW(shift_files(dir / "empty.aaf", dir / "out.aaf", {}), NoTimeline);
    EXPECT_NO_THROW(editor(dir / "empty.aaf"));
    EXPECT_TRUE(media_lengths(dir / "empty.aaf").empty());
}

// Timelines the walk cannot follow fail as this module's TimelineError, naming what is wrong.
TEST(AafReaders, ATimelineWithoutTracksOrWithAZeroRateIsATimelineError) {
    struct Case {
        const char* name;
        std::function<void(aafmodel::Object comp)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"no tracks", [](aafmodel::Object comp) { comp.clear_objects("Slots"); },
         "the timeline has no tracks"},
        {"zero denominator",
         [](aafmodel::Object comp) {
             comp.slots().back().set_rational("EditRate", {48000, 0});
         },
         "a track's edit rate 48000/0 is not a rate"},
        {"zero rate",
         [](aafmodel::Object comp) {
             comp.slots().back().set_rational("EditRate", {0, 1});
         },
         "a track's edit rate 0/1 is not a rate"},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        aafmodel::File f = aafmodel::build_timeline(two_tracks());
        c.spoil(f.composition_mobs().front());
        f.save_as(dir / "spoilt.aaf");
        try {
            read_media(dir / "spoilt.aaf");
            ADD_FAILURE() << c.name << ": read";
        } catch (const TimelineError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

// Rates, lengths, clip starts and positions beyond what the engine represents fail the walk
// as a TimelineError naming the value; so does a slot that runs in time without its rate. A
// StaticMobSlot holds no positions and is passed.
TEST(AafReaders, NumbersBeyondAYearOrRatesNotAboveZeroAreTimelineErrors) {
    struct Case {
        const char* name;
        std::function<void(aafmodel::Object comp)> spoil;
        const char* message;  // "" when the timeline reads
    };
    const auto sound = [](aafmodel::Object comp) { return comp.slots().back().segment().components(); };
    const Case cases[] = {
        {"negative rate",
         [](aafmodel::Object comp) {
             comp.slots().back().set_rational("EditRate", {-48000, 1});
         },
         "a track's edit rate -48000/1 is not a rate"},
        {"length of a year and a day",
         [&](aafmodel::Object comp) { sound(comp).back().set_length(367LL * 86400 * 48000); },
         "a length of 1522022400000 edit units at 48000/1 is beyond a year"},
        {"start a year before",
         [&](aafmodel::Object comp) { sound(comp).back().set_start_time(-367LL * 86400 * 48000); },
         "a clip's start of -1522022400000 edit units at 48000/1 is beyond a year"},
        {"a timed slot without a rate",
         [](aafmodel::Object comp) {
             aafmodel::Object slot = comp.slots().back().copy();
             slot.remove_property("EditRate");
             slot.set_segment(comp.file().create_filler("sound", 10));
             comp.append_slot(slot);
         },
         "the slot 3 (Audio 1), a TimelineMobSlot, runs in time but has no edit rate"},
        {"a static slot", [](aafmodel::Object comp) { brindle::testing::add_static_slot(comp, 10); }, ""},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        aafmodel::File f = aafmodel::build_timeline(two_tracks());
        c.spoil(f.composition_mobs().front());
        f.save_as(dir / "spoilt.aaf");
        try {
            EXPECT_EQ(read_media(dir / "spoilt.aaf").first.size(), 2u) << c.name;
            EXPECT_STREQ("", c.message) << c.name;
        } catch (const TimelineError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

// --- transitions ---

// What a timeline shows, track by track (the Sequences of its slots, of their layers and under an
// effect over a whole track), Fillers left out: each clip and transition with its
// position (a transition's is where its dissolve begins), its length and its media or effect.
// Every Sequence must be as long as its components less its transitions.
using Shown = std::vector<std::vector<std::tuple<std::string, long long, long long, std::string>>>;
Shown shown(const std::string& path) {
    aafmodel::File f = aafmodel::File::open(path);
    Shown out;
    for (const auto& slot : composition(f).slots()) {
        std::vector<aafmodel::Object> seqs;
        const auto seg = slot.segment();
        if (seg && seg.class_name() == "Sequence") seqs.push_back(seg);
        if (seg && seg.class_name() == "NestedScope") seqs = seg.slots();
        if (seg && seg.class_name() == "OperationGroup") seqs = seg.input_segments();  // a pan over a track
        for (const auto& seq : seqs) {
            if (seq.class_name() != "Sequence") continue;
            auto& track = out.emplace_back();
            long long pos = 0;
            bool events = false;
            for (const auto& c : seq.components()) {
                const std::string cls = c.class_name();
                const long long length = c.length().value_or(0);
                events = events || c.is_a("Event");
                if (cls == "Transition") {
                    pos -= length;
                    track.emplace_back(cls, pos, length, c.get_object("OperationGroup").operation_name());
                    continue;
                }
                std::string media =
                    cls == "SourceClip" && c.referenced_mob() ? c.referenced_mob().name() : "";
                if (cls != "Filler") track.emplace_back(cls, pos, length, media);
                pos += length;
            }
            if (!events) {
                EXPECT_EQ(seq.length().value_or(-1), pos) << path << " slot " << slot.slot_id();
            }
        }
    }
    return out;
}

size_t count_of(const Shown& edit, const std::string& cls) {
    size_t n = 0;
    for (const auto& track : edit)
        for (const auto& item : track) n += std::get<0>(item) == cls;
    return n;
}

// Four clips on a picture track and the same on a sound track: a fade from silence into A, a
// dissolve between each two clips, a fade to silence out of D.
BuildTimeline dissolves() {
    auto track = [](std::string kind, long long units) {
        BuildTrack t{kind, {static_cast<int>(25 * units), 1}, "", {}};
        for (BuildClip c : std::vector<BuildClip>{
                 {"A", 10, 60, 0}, {"B", 60, 60, 100}, {"C", 110, 50, 0}, {"D", 150, 60, 20}})
            t.clips.push_back({c.media, c.position * units, c.length * units, c.start * units});
        for (auto [at, length] :
             std::vector<std::pair<long long, long long>>{{10, 5}, {60, 10}, {110, 10}, {150, 10}, {205, 5}})
            t.transitions.push_back({at * units, length * units});
        return t;
    };
    BuildTimeline t;
    t.tracks = {track("picture", 1), track("sound", 1920)};
    return t;
}

TEST(AafTransitions, ANoOpShiftGivesBackTheSameEdit) {
    TempFolder dir;
    auto src = save(dissolves(), dir / "d.aaf");
    auto report = shift_files(src, dir / "out.aaf", {});
    EXPECT_TRUE(report.warnings.empty());
    const Shown before = shown(src), after = shown(dir / "out.aaf");
    EXPECT_EQ(after, before);
    EXPECT_EQ(count_of(after, "Transition"), 10u);
    EXPECT_EQ(read_pieces(dir / "out.aaf"), read_pieces(src));
}

TEST(AafTransitions, ShiftedClipsKeepOnlyTheTransitionsWhoseNeighboursStillMeet) {
    struct Case {
        const char* name;
        Named<long long> frames;
        std::set<std::string> dropped;   // "B|C": the dissolve between B and C, on both tracks
        std::vector<std::string> files;  // the clips the transition warnings concern, once each
        std::vector<std::string> after;  // clips in place laid after the one moved into them, once each
    };
    // C or B and C moved later run past their dissolve into D, which keeps its material and goes
    // after them; A moved earlier stays within its dissolve with B, which loses only what it covered
    // and is told so.
    const Case cases[] = {
        {"one clip moves", {{"C", 2}}, {"B|C", "C|D"}, {"C"}, {"D"}},
        {"two neighbours move together", {{"B", 3}, {"C", 3}}, {"A|B", "C|D"}, {"B", "C"}, {"D"}},
        {"everything moves together", {{"A", 4}, {"B", 4}, {"C", 4}, {"D", 4}}, {}, {}, {}},
        {"the first clip moves earlier", {{"A", -3}}, {"A|B"}, {"A", "B"}, {}},
    };
    TempFolder dir;
    auto src = save(dissolves(), dir / "d.aaf");
    const Shown before = shown(src);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = shift_files(src, dir / "out.aaf", c.frames);
        // The transitions left, named by the clips on either side, on each track.
        const Shown after = shown(dir / "out.aaf");
        for (const auto& track : after) {
            std::set<std::string> left = {"in|A", "A|B", "B|C", "C|D", "D|out"};
            for (const auto& d : c.dropped) left.erase(d);
            std::set<std::string> found;
            for (size_t i = 0; i < track.size(); ++i) {
                if (std::get<0>(track[i]) != "Transition") continue;
                const bool fade_in =
                    i == 0 || std::get<0>(track[i - 1]) == "Transition" ||
                    std::get<1>(track[i - 1]) + std::get<2>(track[i - 1]) <= std::get<1>(track[i]);
                const bool fade_out =
                    i + 1 == track.size() || std::get<1>(track[i + 1]) > std::get<1>(track[i]);
                found.insert((fade_in ? "in" : std::get<3>(track[i - 1])) + "|" +
                             (fade_out ? "out" : std::get<3>(track[i + 1])));
                EXPECT_EQ(std::get<3>(track[i]),
                          &track == &after.front() ? "Video Dissolve" : "Mono Audio Dissolve");
            }
            EXPECT_EQ(found, left);
        }
        std::vector<std::string> files, laid_after;
        for (const auto& w : report.warnings) {
            EXPECT_TRUE(w.code == "overlap" || w.code == "transition") << w.code;
            (w.code == "overlap" ? laid_after : files).push_back(w.file);
        }
        std::vector<std::string> expected = c.files;
        std::sort(files.begin(), files.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        EXPECT_EQ(laid_after, c.after);
        for (const auto& w : report.warnings) {
            if (w.code != "transition" || w.message.rfind("transition between", 0) != 0) continue;
            const std::string pair = w.message.substr(0, w.message.find(" dropped"));
            EXPECT_NE(pair.find(" and "), std::string::npos) << w.message;
        }
        // Every piece of a clip that was not shifted keeps its sync.
        EXPECT_EQ(read_media(dir / "out.aaf").first.size(), read_media(src).first.size());
    }
    EXPECT_EQ(shown(src), before);
}

TEST(AafTransitions, TheSyncedWriteKeepsTheEditorsTransitions) {
    TempFolder dir;
    auto src = save(dissolves(), dir / "d.aaf");
    // Every clip where it is: the same edit comes back.
    Named<Fix> fixes = {
        {"A", fix(0.4, 0.0)}, {"B", fix(-1.6, 0.0)}, {"C", fix(4.4, 0.0)}, {"D", fix(5.2, 0.0)}};
    auto report = write_synced(src, dir / "s.aaf", fixes);
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(shown(dir / "s.aaf"), shown(src));
    // D found 2 frames later: the dissolve into it cannot stay; its fade to silence does.
    fixes.back() = {"D", fix(5.28, 0.0)};
    // D is one warning, for both its tracks: the dissolve it lost and the head that covered.
    report = write_synced(src, dir / "s.aaf", fixes);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0],
              (Warning{"D", "transition",
                       "transition between C and D dropped: the two clips no longer meet as they did; the "
                       "first 8 frames (0.32 s) of D cut where C still shows"}));
    EXPECT_EQ(count_of(shown(dir / "s.aaf"), "Transition"), 8u);

    // Organised into lanes: clips of one lane joined by dissolves stay on one track with them;
    // a clip of another lane goes to another track, and the dissolves at its ends cannot follow.
    fixes.back() = {"D", fix(5.2, 0.0)};
    std::map<std::string, Lane> lanes = {
        {"A", {0, {1, 1}}}, {"B", {0, {1, 1}}}, {"C", {0, {1, 1}}}, {"D", {0, {1, 1}}}};
    report = write_synced(src, dir / "s.aaf", fixes, 1.0, {}, lanes);
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(shown(dir / "s.aaf"), shown(src));
    lanes["C"] = {0, {1, 2}};
    report = write_synced(src, dir / "s.aaf", fixes, 1.0, {}, lanes);
    // Two clips lose their dissolves with C, each told once for both its tracks.
    EXPECT_EQ(report.warnings.size(), 2u);
    EXPECT_EQ(count_of(shown(dir / "s.aaf"), "Transition"), 6u);
}

TEST(AafChecks, ASequenceMustHoldTogether) {
    aafmodel::File f = aafmodel::File::create();
    auto clip = [&](long long length) { return f.create_filler("sound", length); };  // any segment
    auto dissolve = [&](long long length) {
        aafmodel::Object t = f.create("Transition");
        t.set_data_definition("sound");
        t.set_length(length);
        return t;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<char, long long>> parts;  // 'c' a segment, 't' a transition
        long long length;
        std::optional<std::string> fault;
    };
    const Case cases[] = {
        {"whole", {{'c', 50}, {'t', 10}, {'c', 50}}, 90, std::nullopt},
        {"empty", {}, 0, std::nullopt},
        {"Length off by one",
         {{'c', 50}, {'t', 10}, {'c', 50}},
         91,
         "Sequence Length 91 != sum of components 90"},
        {"an empty clip", {{'c', 50}, {'c', 0}}, 50, "Filler 2 has a length of 0"},
        {"a transition first", {{'t', 5}, {'c', 50}}, 45, "a transition at the start"},
        {"a transition last", {{'c', 50}, {'t', 5}}, 45, "a transition at the end"},
        {"two transitions",
         {{'c', 50}, {'t', 5}, {'t', 5}, {'c', 50}},
         90,
         "two transitions next to each other"},
        {"a transition longer than a neighbour",
         {{'c', 50}, {'t', 10}, {'c', 8}},
         48,
         "a transition of 10 longer than its neighbour of 8"},
    };
    for (const auto& c : cases) {
        aafmodel::Object seq = f.create_sequence("sound");
        for (auto [kind, length] : c.parts)
            seq.append_component(kind == 't' ? dissolve(length) : clip(length));
        seq.set_length(c.length);
        EXPECT_EQ(sequence_fault(seq), c.fault) << c.name;
    }
    // A track the writer did not lay again is judged by its Length alone.
    aafmodel::Object seq = f.create_sequence("sound");
    seq.append_component(clip(0));
    seq.set_length(0);
    EXPECT_EQ(sequence_fault(seq, false), std::nullopt);
    seq.set_length(1);
    EXPECT_EQ(sequence_fault(seq, false), "Sequence Length 1 != sum of components 0");
}

// --- frame shift ---

TEST(AafShift, MovesNamedMediaOnEveryTrackByWholeFrames) {
    TempFolder dir;
    auto src = save(two_tracks(), dir / "t.aaf");
    const std::string before = bytes_of(src);
    auto report = shift_files(src, dir / "out.aaf", {{"B", 2}, {"Nobody", 3}});
    EXPECT_EQ(report.cuts, (Named<long long>{{"B", 0}, {"Nobody", 0}}));
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(bytes_of(src), before);

    auto pieces = read_pieces(dir / "out.aaf");
    EXPECT_EQ(*lookup(pieces, "A"), *lookup(read_pieces(src), "A"));
    auto b = *lookup(pieces, "B");
    EXPECT_DOUBLE_EQ(b[0].start, 7.08);  // 177 frames
    EXPECT_DOUBLE_EQ(b[1].start, 7.08);  // 339840 units of 48000
    EXPECT_DOUBLE_EQ(b[1].source, 0.16);
    EXPECT_DOUBLE_EQ(timeline_info(dir / "out.aaf").duration, 7.48);
}

TEST(AafShift, EarlierThanZeroMovesEverythingLater) {
    TempFolder dir;
    auto src = save(two_tracks(), dir / "t.aaf");
    shift_files(src, dir / "out.aaf", {{"A", -110}});
    auto pieces = read_pieces(dir / "out.aaf");
    // A would start at −0.4 s: every track moves 0.4 s later.
    EXPECT_DOUBLE_EQ(lookup(pieces, "A")->at(0).start, 0.0);
    EXPECT_DOUBLE_EQ(lookup(pieces, "A")->at(1).start, 0.0);
    EXPECT_DOUBLE_EQ(lookup(pieces, "B")->at(0).start, 7.4);
    EXPECT_DOUBLE_EQ(lookup(pieces, "B")->at(1).start, 7.4);
}

TEST(AafShift, OverlapsWarnOrTrim) {
    BuildTimeline t;
    t.tracks = {BuildTrack{"picture", {25, 1}, "", {{"A", 0, 100, 0}, {"B", 100, 100, 0}}}};
    TempFolder dir;
    auto src = save(t, dir / "t.aaf");
    auto report = shift_files(src, dir / "far.aaf", {{"B", -50}});
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].code, "overlap");
    EXPECT_EQ(report.warnings[0].message,
              "B: its place after the shift overlaps the previous clip on its track; left where it was, at "
              "frame 100");
    EXPECT_DOUBLE_EQ(lookup(read_pieces(dir / "far.aaf"), "B")->at(0).start, 4.0);

    report = shift_files(src, dir / "near.aaf", {{"B", -1}});
    EXPECT_TRUE(report.warnings.empty());
    auto b = lookup(read_pieces(dir / "near.aaf"), "B")->at(0);
    EXPECT_DOUBLE_EQ(b.start, 4.0);
    EXPECT_DOUBLE_EQ(b.source, 0.04);  // its first frame cut off
    EXPECT_DOUBLE_EQ(b.length, 3.96);
}

// Two camera clips on a picture track at 25 and their sound on a track at 48000, laid as a sync
// leaves them: A from 5.64 s, B from 81.2 s on the picture track, showing its media from frame 38
// (1.52 s), and from 81.18 s on the sound track, from sample 72000 (1.5 s): both put B's time zero
// at 79.68 s. The recorder R runs under both, C beside them on tracks of its own.
BuildTimeline a_camera_day() {
    BuildTimeline t;
    t.tracks = {
        BuildTrack{"picture", {25, 1}, "", {{"A", 141, 1575, 0}, {"B", 2030, 1649, 38}}},
        BuildTrack{"picture", {25, 1}, "", {{"C", 191, 3550, 0}}},
        BuildTrack{"sound", {48000, 1}, "", {{"R", 96000, 7200000, 0}}},
        BuildTrack{"sound", {48000, 1}, "", {{"A", 270720, 3024000, 0}, {"B", 3896640, 3168000, 72000}}},
        BuildTrack{"sound", {48000, 1}, "", {{"C", 366720, 6816000, 0}}},
    };
    return t;
}

// Whatever a shift asks, each clip's pieces keep one time zero on every track (its picture and
// sound move together, by whole frames), and every clip that does not land where it was asked to,
// the clips that moved without being asked among them, is named in one warning of its own.
TEST(AafShift, EveryClipKeepsItsPictureAndSoundTogetherAndIsWarnedOnce) {
    struct Case {
        const char* name;
        Named<long long> frames;
        std::vector<std::string> warned;  // the files warned about, in order
    };
    const Case cases[] = {
        {"A pushed into B, which goes after it", {{"A", 1000}}, {"B"}},
        {"A moved past the start of B goes after it", {{"A", 1900}}, {"A"}},
        {"B before the start: every clip later, A after B", {{"B", -2100}}, {"A", "B", "C", "R"}},
        {"A before the start: every clip later", {{"A", -1500}}, {"A", "B", "C", "R"}},
        {"B earlier into A stays at its place", {{"B", -400}}, {"B"}},
        {"both by the same amount", {{"A", 300}, {"B", 300}}, {}},
        {"no move", {}, {}},
    };
    TempFolder dir;
    const std::string src = save(a_camera_day(), dir / "day.aaf");
    const auto zeros = [](const std::string& path) {
        std::map<std::string, std::vector<double>> out;
        for (const auto& [name, pieces] : read_pieces(path))
            for (const Piece& p : pieces) out[name].push_back(p.start - p.source);
        return out;
    };
    const auto before = zeros(src);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / "out.aaf";
        const WriteReport report = shift_files(src, out, c.frames);
        std::vector<std::string> warned;
        for (const Warning& w : report.warnings) warned.push_back(w.file);
        EXPECT_EQ(warned, c.warned);
        for (const auto& [name, after] : zeros(out)) {
            SCOPED_TRACE(name);
            ASSERT_FALSE(after.empty());
            for (double zero : after) EXPECT_DOUBLE_EQ(zero, after.front());
            const long long* asked = lookup(c.frames, name);
            const double moved_frames = (after.front() - before.at(name).front()) * 25;
            EXPECT_NEAR(moved_frames, std::round(moved_frames), 1e-6) << "not by whole frames";
            if (std::fabs(moved_frames - static_cast<double>(asked ? *asked : 0)) > 1e-6) {
                EXPECT_NE(std::find(warned.begin(), warned.end(), name), warned.end())
                    << "moved " << moved_frames << " frames without a warning";
            }
        }
    }
    // Where whole frames cost a part of a frame, the warning says how much.
    const WriteReport pushed = shift_files(src, dir / "pushed.aaf", {{"A", 1000}});
    ASSERT_EQ(pushed.warnings.size(), 1u);
    EXPECT_EQ(
        pushed.warnings[0],
        (Warning{"B", "overlap",
                 "B: its place after the shift overlaps the previous clip on its track; moved 687 frames "
                 "later, to frame 2717, its picture and sound moved together by whole frames (0.50 frame "
                 "more than needed)"}));
    const WriteReport early = shift_files(src, dir / "early.aaf", {{"B", -2100}});
    ASSERT_EQ(early.warnings.size(), 4u);
    EXPECT_EQ(early.warnings[1],
              (Warning{"B", "moved",
                       "B: would start 70.50 frames before the timeline's start: every clip moved 71 frames "
                       "later"}));
    EXPECT_EQ(early.warnings[2],
              (Warning{"C", "moved",
                       "C: moved 71 frames later with every clip, as B would start before the timeline's "
                       "start"}));
}

TEST(AafShift, RefusesToWriteOverItsInputAndKeepsEarlierOutputsOnFailure) {
    TempFolder dir;
    auto src = save(two_tracks(), dir / "t.aaf");
    const std::string before = bytes_of(src);
    fs::create_symlink(src, dir / "link.aaf");
    for (const std::string& dst : {src, dir / "link.aaf", (dir / ".") + "/t.aaf"}) {
        try {
            shift_files(src, dst, {{"A", 1}});
            ADD_FAILURE() << dst;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.code, "write_failed");
            EXPECT_NE(e.message.find("input"), std::string::npos) << e.message;
        }
        EXPECT_EQ(bytes_of(src), before);
    }

    // A failing write leaves an earlier output as it was.
    {
        std::ofstream(dir / "junk.aaf") << "no AAF";
        std::ofstream(dir / "out.aaf") << "earlier output";
    }
    EXPECT_THROW(shift_files(dir / "junk.aaf", dir / "out.aaf", {}), EngineError);
    EXPECT_EQ(bytes_of(dir / "out.aaf"), "earlier output");
    EXPECT_THROW(shift_files(src, dir / "no-such-folder/out.aaf", {}), std::exception);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "")) ++entries;
    EXPECT_EQ(entries, 4u) << "no temporary file is left behind";
}

// Timelines the readers follow but the writers cannot lay again are the file's fault: refused before
// anything is written, naming the file.
TEST(AafWriters, RefuseATimelineTheyCannotLayAgain) {
    struct Case {
        const char* name;
        std::function<void(aafmodel::File&)> spoil;  // damages the second track (sound)
        std::string why;
    };
    const auto sound_slot = [](aafmodel::File& f) { return f.composition_mobs().front().slots().at(2); };
    const Case cases[] = {
        {"a component list stored as data",
         [&](aafmodel::File& f) {
             aafmodel::Object seq = sound_slot(f).segment();
             seq.remove_property("Components");
             seq.set_raw("Components", {1, 2, 3, 4});
         },
         "is a Sequence whose component list is not a list of objects"},
        {"a slot's segment that is no segment",
         [&](aafmodel::File& f) { sound_slot(f).set_segment(f.create("NetworkLocator")); },
         "is a NetworkLocator, not a segment"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        aafmodel::File built = aafmodel::build_timeline(two_tracks());
        c.spoil(built);
        built.save_as(dir / "damaged.aaf");
        const std::string src = dir / "damaged.aaf", dst = dir / "out.aaf";
        const std::string before = bytes_of(src);
        const std::function<void()> writers[] = {
            [&] {
                shift_files(src, dst, {{"A", 1}});
            },
            [&] {
                write_synced(src, dst, {{"A", fix(1.0, 0.0)}});
            },
            [&] { require_rewritable(src); },
        };
        for (const auto& write : writers) {
            try {
                write();
                ADD_FAILURE() << c.name << ": not refused";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.code, "not_aaf") << c.name;
                EXPECT_NE(e.message.find("damaged.aaf holds a timeline that cannot be rewritten"),
                          std::string::npos)
                    << c.name << ": " << e.message;
                EXPECT_NE(e.message.find(c.why), std::string::npos) << c.name << ": " << e.message;
            }
            EXPECT_FALSE(fs::exists(dst)) << c.name;
            EXPECT_EQ(bytes_of(src), before) << c.name;
        }
    }
}

// Objects of the file that the object model cannot read are the file's fault as well: the synced
// write reads all it will change before it changes anything, and refuses the file naming it and
// what could not be read, with nothing written.
TEST(AafWriters, RefuseObjectsTheyCannotReadBeforeWriting) {
    struct Case {
        const char* name;
        std::function<void(aafmodel::File&)> spoil;  // damages the sound track or its first clip
        std::string why;
    };
    const auto sound_slot = [](aafmodel::File& f) { return f.composition_mobs().front().slots().at(2); };
    const Case cases[] = {
        {"the attribute list of a clip to be marked, stored as data",
         [&](aafmodel::File& f) {
             sound_slot(f).segment().components().at(1).set_raw("ComponentAttributeList", {1, 2, 3, 4});
         },
         "property 'ComponentAttributeList' is not a list of objects"},
        {"a track without its SlotID", [&](aafmodel::File& f) { sound_slot(f).remove_property("SlotID"); },
         "TimelineMobSlot has no property 'SlotID'"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        aafmodel::File built = aafmodel::build_timeline(two_tracks());
        c.spoil(built);
        built.save_as(dir / "damaged.aaf");
        const std::string src = dir / "damaged.aaf", dst = dir / "out.aaf";
        const std::string before = bytes_of(src);
        try {
            write_synced(src, dst, {{"B", fix(1.0, 0.0)}}, 1.0, {"A"});
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.code, "not_aaf") << c.name;
            EXPECT_NE(e.message.find("damaged.aaf holds objects that cannot be read: " + c.why),
                      std::string::npos)
                << c.name << ": " << e.message;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        EXPECT_FALSE(fs::exists(dst)) << c.name;
        EXPECT_EQ(bytes_of(src), before) << c.name;
    }
}

// --- synced write ---

// Like a Resolve export: picture layers in a NestedScope, several sound tracks at 48000.
BuildTimeline resolve_like() {
    BuildTimeline t;
    t.name = "Festival";
    t.nested_picture = true;
    t.tracks = {
        BuildTrack{"picture", {25, 1}, "", {{"Cam1", 0, 750, 0}, {"Cam2", 1000, 500, 0}}},
        BuildTrack{"sound", {48000, 1}, "Audio 1", {{"Rec", 0, 48000 * 1200, 0}}},
        BuildTrack{"sound", {48000, 1}, "Audio 2", {{"Cam1", 0, 1440000, 0}, {"Cam2", 1920000, 960000, 0}}},
    };
    return t;
}

bool is_red(const aafmodel::Object& c) {
    auto tags = c.tagged_values();
    for (size_t i = 0; i + 2 < tags.size(); ++i)
        if (tags[i].first == "_COLOR_R")
            return tags[i].second == aafmodel::TaggedValue(std::int64_t{65535}) &&
                   tags[i + 1].first == "_COLOR_G" &&
                   tags[i + 1].second == aafmodel::TaggedValue(std::int64_t{0}) &&
                   tags[i + 2].first == "_COLOR_B" &&
                   tags[i + 2].second == aafmodel::TaggedValue(std::int64_t{0});
    return false;
}

TEST(AafSynced, MovesCutsOrganisesAndMarks) {
    TempFolder dir;
    auto src = save(resolve_like(), dir / "r.aaf");
    const std::string before = bytes_of(src);
    Named<Fix> fixes = {{"Cam1", fix(10.0, 0.0)}, {"Cam2", fix(3.0, 0.0)}, {"Rec", fix(0.0, 60e-6)}};
    std::map<std::string, Lane> lanes = {{"Rec", {0, {0, 0}}}, {"Cam1", {0, {1, 0}}}, {"Cam2", {0, {1, 0}}}};
    // Half a frame allowed: parts of trunc(2 * 960 / 60e-6) = 32000000 units, so the 20-minute
    // recording (57600000 units) is cut once.
    auto report = write_synced(src, dir / "s.aaf", fixes, 0.5, {"Cam2"}, lanes);
    EXPECT_EQ(bytes_of(src), before);
    EXPECT_EQ(report.cuts, (Named<long long>{{"Cam1", 0}, {"Cam2", 0}, {"Rec", 1}}));
    // Cam2 (3 s to 23 s) starts first in the cameras' lane; Cam1 (10 s to 40 s) overlaps it.
    EXPECT_EQ(report.layers, (Named<long long>{{"Rec", 0}, {"Cam2", 1}, {"Cam1", 2}}));

    auto pieces = read_pieces(dir / "s.aaf");
    auto cam1 = *lookup(pieces, "Cam1");
    ASSERT_EQ(cam1.size(), 2u);
    EXPECT_DOUBLE_EQ(cam1[0].start, 10.0);
    EXPECT_DOUBLE_EQ(cam1[1].start, 10.0);
    EXPECT_EQ(cam1[0].track, "V2");
    EXPECT_EQ(cam1[1].track, "A3");
    EXPECT_DOUBLE_EQ(lookup(pieces, "Cam2")->at(0).start, 3.0);
    EXPECT_EQ(lookup(pieces, "Cam2")->at(1).track, "A2");
    // Each part of the recorder is laid by its middle: 333.3 s × 60 ppm = 960 units later, then
    // 933.3 s × 60 ppm = 2688 units.
    auto rec = *lookup(pieces, "Rec");
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0], (Piece{"A1", "audio", 960.0 / 48000, 32000000.0 / 48000, 0.0}));
    EXPECT_EQ(rec[1], (Piece{"A1", "audio", 32002688.0 / 48000, 25600000.0 / 48000, 32000000.0 / 48000}));

    aafmodel::File f = aafmodel::File::open(dir / "s.aaf");
    int marked = 0;
    for (const auto& [slot, seq] : sequences(composition(f)))
        for (const auto& p : aaf::pieces(seq)) {
            EXPECT_EQ(is_red(p.c), p.name == "Cam2") << p.name;
            marked += is_red(p.c);
        }
    EXPECT_EQ(marked, 2);
}

TEST(AafSynced, DriftCutsAndNewSoundTracks) {
    TempFolder dir;
    auto src = save(resolve_like(), dir / "r.aaf");
    // 1/1024 drift at one frame: a grid of 3932160 units; the 20-minute recording is cut 14 times.
    Named<Fix> fixes = {{"Rec", fix(0.0, 1.0 / 1024)}, {"Cam1", fix(20.0, 0.0)}, {"Cam2", fix(40.0, 0.0)}};
    auto report = write_synced(src, dir / "s.aaf", fixes, 1.0, {}, std::map<std::string, Lane>{});
    EXPECT_EQ(*lookup(report.cuts, "Rec"), 14);
    auto rec = *lookup(read_pieces(dir / "s.aaf"), "Rec");
    ASSERT_EQ(rec.size(), 15u);
    for (size_t i = 1; i < rec.size(); ++i) EXPECT_DOUBLE_EQ(rec[i].source, 81.92 * static_cast<double>(i));
    // Cam1 (20 s to 50 s) overlaps the recorder and Cam2 (40 s to 60 s): three rows of sound on
    // two tracks, so one new track is made like the others.
    aafmodel::File f = aafmodel::File::open(dir / "s.aaf");
    auto slots = composition(f).slots();
    EXPECT_EQ(slots.back().slot_name(), "Audio 3");
    EXPECT_EQ(slots.back().physical_track_number(), 3u);
}

TEST(AafSynced, CutsReachClipsInsideSelectors) {
    // The recorder's clip sits inside a Selector (as an alternate take would), 100 s long.
    BuildTimeline t;
    t.tracks = {BuildTrack{"sound", {48000, 1}, "", {{"Rec", 0, 4800000, 0}}}};
    aafmodel::File f = aafmodel::build_timeline(t);
    for (const auto& [slot, seq] : sequences(composition(f))) {
        auto parts = seq.components();
        aafmodel::Object track = seq;
        track.clear_components();
        aafmodel::Object selector = f.create("Selector");
        selector.set_length(4800000);
        selector.set_object("Selected", parts.at(0));
        track.append_component(selector);
    }
    TempFolder dir;
    f.save_as(dir / "sel.aaf");
    // 1/1024 at one frame: parts of 3932160 units, so one cut at 81.92 s.
    auto report = write_synced(dir / "sel.aaf", dir / "s.aaf", {{"Rec", fix(0.0, 1.0 / 1024)}});
    EXPECT_EQ(*lookup(report.cuts, "Rec"), 1);
    auto rec = *lookup(read_pieces(dir / "s.aaf"), "Rec");
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_DOUBLE_EQ(rec[0].source, 0.0);
    EXPECT_DOUBLE_EQ(rec[0].length, 81.92);
    EXPECT_DOUBLE_EQ(rec[1].source, 81.92);
    EXPECT_DOUBLE_EQ(rec[1].length, 100.0 - 81.92);
}

TEST(AafSynced, RefusesNonsenseBeforeAnyWork) {
    TempFolder dir;
    auto src = save(resolve_like(), dir / "r.aaf");
    EXPECT_THROW(write_synced(src, dir / "s.aaf", {{"Rec", fix(0.0, 0.001)}}, 0.0), BadFix);
    EXPECT_THROW(write_synced(src, dir / "s.aaf", {{"Rec", fix(0.0, NAN)}}), BadFix);
    EXPECT_FALSE(fs::exists(dir / "s.aaf"));
}

// --- the samples of real exports against an independent reader's dumps ---

std::string shared_dir() {
    return CORVANE_SHARED_DIR;
}

// The walk of the readers, done again on a pyaaf2 dump.
struct DumpWalk {
    const Json& dump;
    std::map<std::string, const Json*> mobs;

    explicit DumpWalk(const Json& d) : dump(d) {
        for (const Json& m : d["mobs"]) mobs[m["mob_id"].get<std::string>()] = &m;
    }

    static Rational rate_of(const std::string& text) {
        auto slash = text.find('/');
        return Rational(std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1)));
    }

    static void clips(const Json& c, std::vector<const Json*>& out) {
        const std::string cls = c.value("class", "");
        if (cls == "SourceClip") out.push_back(&c);
        if (cls == "OperationGroup" && c.contains("inputs"))
            for (const Json& s : c["inputs"]) clips(s, out);
        if (cls == "Sequence")
            for (const Json& s : c["components"]) clips(s, out);
        if (cls == "Selector" && c.contains("selected") && !c["selected"].is_null())
            clips(c["selected"], out);
    }

    static bool only_refs(const Json& seq) {
        for (const Json& c : seq["components"])
            if (c["class"] != "ScopeReference") return false;
        return true;
    }

    std::vector<std::pair<const Json*, const Json*>> sequences(const Json& comp) const {
        std::vector<std::pair<const Json*, const Json*>> out;
        for (const Json& slot : comp["slots"]) {
            if (!slot.contains("segment")) continue;
            const Json& seg = slot["segment"];
            if (seg["class"] == "Sequence") out.emplace_back(&slot, &seg);
            if (seg["class"] == "NestedScope")
                for (const Json& layer : seg["slots"])
                    if (layer["class"] == "Sequence" && !only_refs(layer)) out.emplace_back(&slot, &layer);
            // An effect over the whole track (Media Composer's pan) holds the track's Sequence.
            if (seg["class"] == "OperationGroup" && seg.contains("inputs") && seg["inputs"].size() == 1 &&
                seg["inputs"][0]["class"] == "Sequence")
                out.emplace_back(&slot, &seg["inputs"][0]);
        }
        return out;
    }

    // Media are told apart by their name and their file, and named as the engine names them.
    Named<std::vector<Piece>> pieces(const Json& comp) const {
        std::vector<std::pair<names::File, std::vector<Piece>>> out;
        int video = 0, audio = 0;
        for (auto [slot, seq] : sequences(comp)) {
            Rational r = rate_of((*slot)["edit_rate"]);
            auto kind = (*seq)["media_kind"].get<std::string>();
            bool picture = kind == "DataDef_Picture" || kind == "DataDef_LegacyPicture";
            std::string track = picture ? "V" + std::to_string(++video) : "A" + std::to_string(++audio);
            long long pos = 0;
            for (const Json& c : (*seq)["components"]) {
                long long length = c.value("length", 0LL);
                if (c["class"] == "Transition") {
                    pos -= length;
                    continue;
                }
                std::vector<const Json*> found;
                clips(c, found);
                if (!found.empty() && (*found[0]).contains("ref") &&
                    (*found[0])["ref"].contains("mob_name")) {
                    const names::File name{(*found[0])["ref"]["mob_name"].get<std::string>(),
                                           path((*found[0])["ref"].value("mob_id", ""))};
                    Piece p{track, picture ? "video" : "audio", layout::to_double(Rational(pos) / r),
                            layout::to_double(Rational(length) / r),
                            layout::to_double(Rational((*found[0]).value("start_time", 0LL)) / r)};
                    auto known =
                        std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.first == name; });
                    if (known != out.end())
                        known->second.push_back(p);
                    else
                        out.emplace_back(name, std::vector<Piece>{p});
                }
                pos += length;
            }
        }
        std::vector<names::File> files;
        for (const auto& [file, list] : out) files.push_back(file);
        const auto shown = names::unique(files);
        Named<std::vector<Piece>> named;
        for (std::size_t i = 0; i < out.size(); ++i) named.emplace_back(shown[i], out[i].second);
        return named;
    }

    std::string path(const std::string& mob_id, int depth = 0) const {
        auto at = mobs.find(mob_id);
        if (at == mobs.end() || depth > 5) return "";
        const Json& mob = *at->second;
        if (mob.contains("descriptor") && mob["descriptor"].contains("locators"))
            for (const Json& l : mob["descriptor"]["locators"])
                if (l.contains("url") && l["url"].is_string()) return media_path(l["url"].get<std::string>());
        if (mob.contains("slots"))
            for (const Json& slot : mob["slots"])
                if (slot.value("segment_class", "") == "SourceClip" && slot.contains("ref") &&
                    slot["ref"].value("mob_id", "") != mob_id) {
                    auto p = path(slot["ref"]["mob_id"].get<std::string>(), depth + 1);
                    if (!p.empty()) return p;
                }
        return "";
    }
};

TEST(AafSamples, ReadersAgreeWithAnIndependentReader) {
    const fs::path folder = fs::path(shared_dir()) / "fixtures" / "aaf-public";
    if (!fs::exists(folder)) GTEST_SKIP() << "no sample AAF files at " << folder;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".aaf") continue;
        const std::string path = entry.path().string();
        const std::string stem = entry.path().stem().string();
        SCOPED_TRACE(stem);
        std::ifstream in(folder / "pyaaf2-dumps" / (stem + ".json"));
        Json dump = Json::parse(in);
        DumpWalk walk(dump);
        ++files;

        auto info = timeline_info(path);
        const Json* comp = nullptr;
        for (const Json& c : dump["compositions"])
            if (c.value("name", "") == info.name) comp = &c;
        ASSERT_NE(comp, nullptr) << "timeline " << info.name << " is not a top-level composition";

        Rational longest = 0;
        for (const Json& slot : (*comp)["slots"])
            if (slot.contains("segment") && slot["segment"].value("length", 0LL) != 0 &&
                slot["segment"].value("media_kind", "").find("Timecode") == std::string::npos)
                longest = std::max(longest, Rational(slot["segment"]["length"].get<long long>()) /
                                                DumpWalk::rate_of(slot["edit_rate"]));
        EXPECT_EQ(info.duration, layout::to_double(longest));
        EXPECT_EQ(info.rate.find('/') != std::string::npos, true);

        auto pieces = read_pieces(path);
        EXPECT_EQ(pieces, walk.pieces(*comp));

        auto [media, rate] = read_media(path);
        EXPECT_EQ(media.size(), pieces.size());
        for (const Media& m : media) {
            ASSERT_NE(lookup(pieces, m.name), nullptr) << m.name;
        }
        // Paths: the piece met first decides the path of its media.
        auto first = [&]() -> std::pair<std::string, std::string> {
            for (auto [slot, seq] : walk.sequences(*comp))
                for (const Json& c : (*seq)["components"]) {
                    std::vector<const Json*> found;
                    DumpWalk::clips(c, found);
                    if (!found.empty() && (*found[0])["ref"].contains("mob_name"))
                        return {(*found[0])["ref"]["mob_name"], (*found[0])["ref"]["mob_id"]};
                }
            return {};
        }();
        if (!first.first.empty()) {
            auto m = std::find_if(media.begin(), media.end(),
                                  [&](const Media& x) { return x.name == first.first; });
            ASSERT_NE(m, media.end());
            EXPECT_EQ(m->path, walk.path(first.second)) << first.first;
        }
        std::string product;
        if (dump["header"].contains("IdentificationList") && !dump["header"]["IdentificationList"].empty())
            product = dump["header"]["IdentificationList"][0].value("ProductName", "");
        EXPECT_EQ(editor(path), product);
        auto lengths = media_lengths(path);
        size_t masters = 0;
        for (const Json& m : dump["mobs"]) masters += m["class"] == "MasterMob";
        EXPECT_LE(lengths.size(), masters);
    }
    EXPECT_GT(files, 0);
}

// Components held by tracks that are not laid again (markers, timecode, data), per slot, and
// last the clips of picture and sound tracks, those that lead to no media included.
std::vector<size_t> untouched_tracks(const std::string& path) {
    aafmodel::File f = aafmodel::File::open(path);
    std::vector<size_t> counts;
    size_t clips = 0;
    for (const auto& [slot, seq] : sequences(composition(f))) {
        if (seq.media_kind() != "Picture" && seq.media_kind() != "Sound") {
            counts.push_back(seq.components().size());
            continue;
        }
        for (const auto& c : seq.components())
            clips += c.class_name() != "Filler" && c.class_name() != "Transition";
    }
    counts.push_back(clips);
    return counts;
}

TEST(AafSamples, AShiftWithoutMovesKeepsEveryPieceInSync) {
    const fs::path folder = fs::path(shared_dir()) / "fixtures" / "aaf-public";
    if (!fs::exists(folder)) GTEST_SKIP() << "no sample AAF files at " << folder;
    TempFolder dir;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".aaf") continue;
        const std::string src = entry.path().string();
        SCOPED_TRACE(src);
        const std::string before = bytes_of(src);
        const std::string out = dir / "out.aaf";
        shift_files(src, out, {});
        EXPECT_EQ(bytes_of(src), before);
        // Every piece keeps the timeline time of its media's time zero (a piece after a
        // transition loses the overlapped head but not its sync).
        EXPECT_EQ(read_media(out).first, read_media(src).first);
        auto was = read_pieces(src), now = read_pieces(out);
        ASSERT_EQ(now.size(), was.size());
        for (size_t i = 0; i < was.size(); ++i) {
            EXPECT_EQ(now[i].first, was[i].first);
            ASSERT_EQ(now[i].second.size(), was[i].second.size()) << was[i].first;
            for (size_t k = 0; k < was[i].second.size(); ++k)
                EXPECT_NEAR(now[i].second[k].start - now[i].second[k].source,
                            was[i].second[k].start - was[i].second[k].source, 1e-9)
                    << was[i].first;
        }
        EXPECT_EQ(untouched_tracks(out), untouched_tracks(src));
    }
}

// A clip moved one frame later under the dissolve at its head: the dissolve cannot stay, and the
// clip loses the head that the dissolve covered. One warning says both, on all its tracks.
TEST(AafSamples, AClipMovedUnderADissolveIsToldWhatItLost) {
    const fs::path src = fs::path(shared_dir()) / "fixtures" / "aaf-public" / "MC_otio_transitions.aaf";
    if (!fs::exists(src)) GTEST_SKIP() << "no sample AAF file " << src;
    TempFolder dir;
    const std::string hawk = "t-hawk (loop)-HD.mp4", fux = "tech.fux (loop)-HD.mp4";
    const WriteReport report = shift_files(src, dir / "out.aaf", {{hawk, 1}});
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0],
              (Warning{hawk, "transition",
                       "transition between " + fux + " and " + hawk +
                           " dropped: the two clips no longer meet as they did; the first 47 frames (1.96 s) "
                           "of " +
                           hawk + " cut where " + fux + " still shows"}));
    const auto was = lookup(read_pieces(src), hawk)->at(0);
    const auto now = lookup(read_pieces(dir / "out.aaf"), hawk)->at(0);
    EXPECT_NEAR(now.start - was.start, 48 / 24.0, 1e-9);  // one frame, and the 47 cut
    EXPECT_NEAR(was.length - now.length, 47 / 24.0, 1e-9);
    EXPECT_NEAR((now.start - now.source) - (was.start - was.source), 1 / 24.0, 1e-9);
}

TEST(AafSamples, ExportsWithTransitionsKeepThemAll) {
    const fs::path folder = fs::path(shared_dir()) / "fixtures" / "aaf-public";
    if (!fs::exists(folder)) GTEST_SKIP() << "no sample AAF files at " << folder;
    const std::pair<const char*, size_t> exports[] = {{"DR_Resolve17.4.6_timeline", 14},
                                                      {"DR_Resolve18.5_timeline", 26},
                                                      {"MC_Fades", 12},
                                                      {"MC_otio_transitions", 15}};
    TempFolder dir;
    for (const auto& [name, transitions] : exports) {
        SCOPED_TRACE(name);
        const std::string src = (folder / (std::string(name) + ".aaf")).string();
        auto report = shift_files(src, dir / "out.aaf", {});
        EXPECT_TRUE(report.warnings.empty());
        const Shown after = shown(dir / "out.aaf");
        EXPECT_EQ(after, shown(src));
        EXPECT_EQ(count_of(after, "Transition"), transitions);
    }
}

// Avid's sound master track holds one Filler as long as the timeline: it follows the timeline
// when a shift makes it longer or shorter.
TEST(AafSamples, AShiftKeepsTheTracksItDoesNotLayAgainWhole) {
    const fs::path src = fs::path(shared_dir()) / "fixtures" / "aaf-public" / "MC_otio_time_warp_test.aaf";
    if (!fs::exists(src)) GTEST_SKIP() << "no sample AAF file " << src;
    TempFolder dir;
    for (long long frames : {1, -1, 30}) {
        SCOPED_TRACE(frames);
        shift_files(src, dir / "out.aaf", {{"test_pattern_media_1920x1080_24_DNxHD-LB v1", frames}});
        auto info = timeline_info(dir / "out.aaf");
        aafmodel::File f = aafmodel::File::open(dir / "out.aaf");
        for (const auto& slot : composition(f).slots()) {
            const auto seg = slot.segment();
            if (seg.class_name() != "Sequence" || seg.media_kind() != "SoundMasterTrack") continue;
            EXPECT_DOUBLE_EQ(static_cast<double>(seg.length().value_or(0)) / 24.0, info.duration);
        }
        shown(dir / "out.aaf");  // every Sequence as long as its components
    }
}

// --- the shift command ---

TEST(AafShiftCommand, WritesWarnsAndRefuses) {
    TempFolder dir;
    BuildTimeline t;
    t.tracks = {BuildTrack{"picture", {25, 1}, "", {{"A", 0, 100, 0}, {"B", 110, 100, 0}}}};
    save(t, dir / "fx.aaf");
    const std::string before = bytes_of(dir / "fx.aaf");
    auto run = [&](std::vector<std::string> args) {
        return testing_support::run_program(ONDREL_PATH, args, dir / "");
    };
    auto done = run({"shift", "fx.aaf", "-o", "out.aaf", "--frames", "B=-1", "--json"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "{\"event\": \"done\", \"output\": \"out.aaf\"}\n");
    EXPECT_DOUBLE_EQ(lookup(read_pieces(dir / "out.aaf"), "B")->at(0).start, 4.36);

    auto warned = run({"shift", "fx.aaf", "-o", "out2.aaf", "--frames", "B=-20", "--json"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(
        warned.out,
        "{\"event\": \"warning\", \"file\": \"B\", \"code\": \"overlap\", \"message\": \"B: its place after "
        "the shift overlaps the previous clip on its track; left where it was, at frame 110\"}\n"
        "{\"event\": \"done\", \"output\": \"out2.aaf\"}\n");

    auto plain = run({"shift", "fx.aaf", "-o", "out3.aaf"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");

    // A move that is not made is said so without --json too.
    auto plain_warned = run({"shift", "fx.aaf", "-o", "out3.aaf", "--frames", "B=-20"});
    EXPECT_EQ(plain_warned.status, 0);
    EXPECT_EQ(plain_warned.out, "");
    EXPECT_EQ(plain_warned.err,
              "warning: B: its place after the shift overlaps the previous clip on its track; left where it "
              "was, at "
              "frame 110\n");

    auto bad = run({"shift", "fx.aaf", "-o", "out4.aaf", "--frames", "A=x", "--json"});
    EXPECT_EQ(bad.status, 2);  // a bad value stops the command line like any other
    EXPECT_EQ(bad.out, "");

    auto same = run({"shift", "fx.aaf", "-o", "./fx.aaf", "--frames", "A=1", "--json"});
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.out.find("\"code\": \"write_failed\""), std::string::npos) << same.out;
    EXPECT_EQ(bytes_of(dir / "fx.aaf"), before);

    // An input that inspect refuses is refused the same way, before anything is written.
    auto missing = run({"shift", "nothing.aaf", "-o", "out5.aaf", "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, run({"inspect", "nothing.aaf", "--json"}).out);
    EXPECT_NE(missing.out.find("\"code\": \"not_aaf\""), std::string::npos) << missing.out;
    EXPECT_FALSE(fs::exists(dir / "out5.aaf"));
}

// Sound only inside a dissolve nested in an effect over the whole track, as Media Composer
// sometimes writes it: the track holds an OperationGroup over a Sequence of a Sequence with the
// clip, a Transition and a Filler. No track of the timeline holds a clip that the readers reach.
std::string nested_dissolve(const std::string& path) {
    BuildTimeline t;
    t.edit_rate = {24, 1};
    t.tracks = {BuildTrack{"sound", {24, 1}, "", {{"Rec", 0, 43, 0}}, {{40, 3}}}};
    aafmodel::File f = aafmodel::build_timeline(t);
    aafmodel::Object slot = composition(f).slots().back();
    aafmodel::Object track = slot.segment();
    auto parts = track.components();  // the clip, the fade to silence, a Filler
    track.clear_components();
    aafmodel::Object inner = f.create_sequence("sound");
    inner.append_component(parts.at(0));
    inner.set_length(43);
    track.append_component(inner);
    track.append_component(parts.at(1));
    track.append_component(parts.at(2));
    aafmodel::Object effect = f.create("OperationGroup");
    effect.set_data_definition("sound");
    effect.set_length(43);
    slot.set_segment(effect);
    effect.append_object("InputSegments", track);
    f.save_as(path);
    return path;
}

TEST(AafShiftCommand, RefusesWhatInspectRefuses) {
    TempFolder dir;
    aafmodel::File::create().save_as(dir / "empty.aaf");
    auto run = [&](std::vector<std::string> args) {
        return testing_support::run_program(ONDREL_PATH, args, dir / "");
    };
    auto inspected = run({"inspect", "empty.aaf", "--json"});
    auto shifted = run({"shift", "empty.aaf", "-o", "out.aaf", "--frames", "Rec=1", "--json"});
    EXPECT_EQ(shifted.status, 1);
    EXPECT_EQ(shifted.out, inspected.out);
    EXPECT_FALSE(fs::exists(dir / "out.aaf"));
}

// The clip of a nested dissolve under an effect over the whole track is a piece of that track
// like any other: a shift moves it with its fade, and the effect keeps holding the whole track.
TEST(AafEffectOverATrack, ReachesTheClipOfANestedDissolve) {
    TempFolder dir;
    const std::string src = nested_dissolve(dir / "nested.aaf");
    EXPECT_EQ(read_pieces(src), (Named<std::vector<Piece>>{{"Rec", {{"A1", "audio", 0.0, 43.0 / 24, 0.0}}}}));
    shift_files(src, dir / "out.aaf", {{"Rec", 2}});
    EXPECT_EQ(read_pieces(dir / "out.aaf"),
              (Named<std::vector<Piece>>{{"Rec", {{"A1", "audio", 2.0 / 24, 43.0 / 24, 0.0}}}}));
    EXPECT_EQ(shown(dir / "out.aaf"),
              (Shown{{{"Sequence", 2, 43, ""}, {"Transition", 42, 3, "Mono Audio Dissolve"}}}));
    aafmodel::File f = aafmodel::File::open(dir / "out.aaf");
    const aafmodel::Object effect = composition(f).slots().back().segment();
    ASSERT_EQ(effect.class_name(), "OperationGroup");
    EXPECT_EQ(effect.length(), 45);
    EXPECT_EQ(effect.input_segments().at(0).length(), 45);
}

// A clip whose sound jumps, nested in a Sequence that a trim cannot reach: the synced write cannot
// cut it, so it counts no cut, lays it whole where its start belongs and says so.
TEST(AafEffectOverATrack, ACutTheNestedClipCannotTakeIsWarnedNotCounted) {
    TempFolder dir;
    const std::string src = nested_dissolve(dir / "nested.aaf");
    const Named<Fix> fixes = {{"Rec", {Line{-INFINITY, 1.0, 0.0, 0.0}, Line{1.0, INFINITY, 0.25, 0.0}}}};
    const WriteReport report = write_synced(src, dir / "out.aaf", fixes);
    EXPECT_EQ(report.cuts, (Named<long long>{{"Rec", 0}}));
    EXPECT_EQ(
        report.warnings,
        (std::vector<Warning>{{"Rec", "uncut",
                               "Rec: could not be cut where its sound drifts or jumps (its component cannot "
                               "be trimmed); laid whole where its start belongs, parts of it lie up to 250 "
                               "ms (6.00 frames) off"}}));
    EXPECT_EQ(read_pieces(dir / "out.aaf"),
              (Named<std::vector<Piece>>{{"Rec", {{"A1", "audio", 0.0, 43.0 / 24, 0.0}}}}));
}

}  // namespace
}  // namespace brindle::aaf
