// Timelines whose numbers no editing application writes (edit rates of zero or below, lengths,
// starts and positions of 2^62 edit units, a media URL that decodes to a NUL), timelines the
// readers follow but the writers cannot lay again (a slot's segment of a class nobody defines, a
// component list stored as plain data), objects the object model cannot read (a property missing
// or of another type, a reference to nothing), legal shapes seldom written (slots without time,
// mobs that refer to each other in circles), and a timeline another tool edited in place (storages
// of elements that no collection's index lists), each run through every command of the real
// ondrel process under a memory limit. Every run must end on its own with a clear last event: the
// timeline refused as `not_aaf` naming the file and what in it could not be read, or the work
// done with the damaged media taken as offline. A refused run writes nothing, and no run changes
// its input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "aafmodel/cfb.hpp"
#include "crafted_aaf.hpp"
#include "media_fixtures.hpp"
#include "support/aaftool.hpp"
#include "support/process.hpp"
#include "synth/shoot.hpp"

namespace {

using Json = nlohmann::ordered_json;
using testing_support::TempFolder;

#if defined(__SANITIZE_ADDRESS__)
// Address sanitizer reserves terabytes of shadow memory and keeps freed memory in quarantine:
// neither the address-space limit nor the peak size say anything about the engine then.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

constexpr long MEMORY_MB = 200;
// Room for the program, its libraries and thread stacks: a run that allocates without bound
// fails inside it instead of taking the machine's memory.
constexpr rlim_t ADDRESS_SPACE = rlim_t{2} << 30;
// Far beyond the second or so each run takes, also under sanitizers: a run still going then
// loops.
constexpr auto PATIENCE = std::chrono::seconds(60);

struct Ended : testing_support::ProcessOutput {
    bool stopped = false;  // killed at PATIENCE
    long peak_mb = 0;

    // The last line written, parsed; null when there is none.
    Json last_event() const {
        const auto lines = out_lines();
        return lines.empty() ? Json() : Json::parse(lines.back(), nullptr, false);
    }
};

// Runs ondrel with `args` under the address-space limit, killed when it outlasts PATIENCE.
Ended run_limited(const std::vector<std::string>& args) {
    std::vector<std::string> words{ONDREL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char out_name[] = "/tmp/corvane-out-XXXXXX";
    char err_name[] = "/tmp/corvane-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    const int in_fd = open("/dev/null", O_RDONLY);

    Ended ended;
    const pid_t pid = fork();
    if (pid == 0) {
        if (!SANITIZED) {
            const rlimit limit{ADDRESS_SPACE, ADDRESS_SPACE};
            setrlimit(RLIMIT_AS, &limit);
        }
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (pid > 0 && wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            ended.stopped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended.peak_mb = usage.ru_maxrss / 1024;
    for (int fd : {in_fd, out_fd, err_fd}) close(fd);
    ended.out = testing_support::slurp(out_name);
    ended.err = testing_support::slurp(err_name);
    std::remove(out_name);
    std::remove(err_name);
    return ended;
}

constexpr std::int64_t HUGE_UNITS = std::int64_t{1} << 62;
constexpr int RATE = 48000;

std::int64_t units(double seconds) {
    return static_cast<std::int64_t>(seconds * RATE);
}

// A shoot that syncs: the recorder Rec and the cameras Cam and Cam2 heard from one scene, each
// camera half a second off on the timeline. Cam is the clip the cases damage.
struct Shoot {
    TempFolder folder;
    aafmodel::BuildTimeline timeline;

    Shoot() {
        const auto scene = shoot::scene(40, RATE, 3);
        const auto add = [&](const std::string& name, double at, double from, double seconds) {
            const std::string path = folder / (name + ".wav");
            shoot::Mic mic;
            mic.seed = timeline.media.size() + 1;
            brindle::testing::write_media(path, {shoot::hear(scene, RATE, seconds, {from, 0}, mic)}, RATE,
                                          {"-c:a", "pcm_s16le"});
            timeline.tracks.push_back({"sound", {RATE, 1}, "", {{name, units(at), units(seconds), 0}}});
            timeline.media.push_back({name, "file://" + path, "sound", {RATE, 1}, units(seconds)});
        };
        add("Rec", 0, 0, 40);
        add("Cam", 10.5, 10, 20);
        add("Cam2", 19.5, 20, 15);
    }
};

// The objects of a built file that the cases damage.
aafmodel::Object composition(aafmodel::File& f) {
    return f.composition_mobs().front();
}
aafmodel::Object slot_of(aafmodel::File& f, const std::string& media) {
    for (aafmodel::Object slot : composition(f).slots()) {
        aafmodel::Object seg = slot.segment();
        if (!seg || seg.class_name() != "Sequence") continue;
        for (const aafmodel::Object& c : seg.components())
            if (c.class_name() == "SourceClip" && c.referenced_mob() && c.referenced_mob().name() == media)
                return slot;
    }
    throw std::runtime_error("no track holds " + media);
}
aafmodel::Object clip_of(aafmodel::File& f, const std::string& media) {
    for (aafmodel::Object c : slot_of(f, media).segment().components())
        if (c.class_name() == "SourceClip") return c;
    throw std::runtime_error("no clip of " + media);
}

// Gives the object the class `unknown` in the stored bytes of a built file: the class of an object
// is the class id of its storage in the compound file's directory (128-byte entries, the class id at
// byte 80, the entry type at byte 66, 1 for a storage). `once` is a class that only that object has.
void reclass(std::vector<std::uint8_t>& bytes, const aafmodel::Auid& once, const aafmodel::Auid& unknown) {
    int changed = 0;
    for (std::size_t at = 80; at + 16 <= bytes.size(); at += 128)
        if (bytes[at - 80 + 66] == 1 &&
            std::equal(once.bytes.begin(), once.bytes.end(), bytes.begin() + at)) {
            std::copy(unknown.bytes.begin(), unknown.bytes.end(), bytes.begin() + at);
            ++changed;
        }
    ASSERT_EQ(changed, 1);
}

// Renames, in the stored bytes of a built file, the first storage whose name begins with `prefix`
// (its last character becomes another hex digit): the strong reference that names it then refers
// to nothing. Names are UTF-16 at the start of each 128-byte directory entry, 64 bytes at most.
void rename_storage(std::vector<std::uint8_t>& bytes, const std::string& prefix) {
    for (std::size_t at = 0; at + 128 <= bytes.size(); at += 128) {
        if (bytes[at + 66] != 1) continue;
        std::string name;
        for (std::size_t i = at; i < at + 64 && bytes[i] != 0; i += 2) name += static_cast<char>(bytes[i]);
        if (name.rfind(prefix, 0) != 0) continue;
        std::uint8_t& last = bytes[at + 2 * (name.size() - 1)];
        last = last == '0' ? '1' : '0';
        return;
    }
    FAIL() << "no storage named " << prefix << "...";
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
    const std::string text = testing_support::slurp(path);
    return {text.begin(), text.end()};
}

// Takes the table of weak-reference paths ("referenced properties", beside the root's properties)
// out of the stored bytes of a built file, as a tool that drops streams it does not know leaves it.
void remove_referenced_properties(std::vector<std::uint8_t>& bytes) {
    aafmodel::cfb::Container file = aafmodel::cfb::read(bytes);
    auto& children = file.root.children;
    const auto before = children.size();
    std::erase_if(children, [](const aafmodel::cfb::Entry& e) { return e.name == u"referenced properties"; });
    ASSERT_EQ(children.size(), before - 1);
    bytes = aafmodel::cfb::write(file);
}

// Appends to the camera's track a Sequence holding a Sequence, and so on, `depth` Sequences deep.
void nest_sequences(aafmodel::File& f, int depth) {
    aafmodel::Object inner = f.create_sequence("sound");
    for (int i = 1; i < depth; ++i) {
        aafmodel::Object outer = f.create_sequence("sound");
        outer.append_component(inner);
        inner = outer;
    }
    slot_of(f, "Cam").segment().append_component(inner);
}

// ---- What another tool leaves when it edits a file in place.

using aafmodel::cfb::Entry;

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Collection {
    std::u16string name;
    bool set = false;
};

// The strong-reference vectors and sets of a stored object. Its "properties" stream holds a byte
// order, a version and a count, then (id, stored form, size) per property, then the values; the
// value of a collection is its UTF-16 name. Vectors are stored in the form 0x32, sets in 0x3A.
std::vector<Collection> collections(const Entry& object) {
    std::vector<Collection> out;
    const Entry* props = object.find(u"properties");
    if (!props || props->data.size() < 4) return out;
    const auto& s = props->data;
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(s[at] | (s[at + 1] << 8)); };
    const std::size_t count = u16(2);
    std::size_t value = 4 + 6 * count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t form = u16(4 + 6 * i + 2);
        const std::uint16_t size = u16(4 + 6 * i + 4);
        if (form == 0x32 || form == 0x3A) {
            Collection c{u"", form == 0x3A};
            for (std::size_t at = value; at + 2 <= value + size && u16(at) != 0; at += 2)
                c.name.push_back(static_cast<char16_t>(u16(at)));
            out.push_back(c);
        }
        value += size;
    }
    return out;
}

// Where a collection's index stream holds each element's local key. A vector's index is the count,
// the first and last free keys, then the keys; a set's puts its key property's id (2 bytes) and
// key size (1 byte) after the three, then local key, reference count and key per element.
std::vector<std::size_t> key_offsets(const Entry& index, bool set) {
    const std::uint32_t count = get32(index.data, 0);
    const std::size_t step = set ? 8 + std::size_t{index.data[14]} : 4;
    std::vector<std::size_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back((set ? 15 : 12) + step * i);
    return out;
}

std::u16string element_name(const std::u16string& collection, std::uint32_t key) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", key);
    return collection + u"{" + aafmodel::cfb::to_u16(hex) + u"}";
}

Entry* child(Entry& storage, const std::u16string& name) {
    for (Entry& c : storage.children)
        if (c.name == name) return &c;
    return nullptr;
}

// Gives every strong-reference vector and set under `object` the local keys 2, 5, 8, ... and
// leaves beside them storages that the index does not list: one in a gap (key 1) and one under
// the key that comes next, as another tool leaves the elements a vector no longer holds. Each
// leftover is a copy of the collection's first element as it was.
void leave_unlisted_elements(Entry& object) {
    std::vector<Entry> firsts;
    const std::vector<Collection> held = collections(object);
    for (const Collection& c : held) {
        // An empty collection has no element to copy: an object without properties stands in.
        Entry first;
        Entry props;
        props.name = u"properties";
        props.type = aafmodel::cfb::EntryType::stream;
        props.data = {0x4C, 0x20, 0, 0};
        first.children.push_back(props);
        if (Entry* index = child(object, c.name + u" index"))
            if (const auto at = key_offsets(*index, c.set); !at.empty())
                if (Entry* e = child(object, element_name(c.name, get32(index->data, at.front()))))
                    first = *e;
        firsts.push_back(first);
    }
    for (Entry& c : object.children)
        if (c.type == aafmodel::cfb::EntryType::storage) leave_unlisted_elements(c);
    std::vector<Entry> leftovers;
    for (std::size_t i = 0; i < held.size(); ++i) {
        Entry* index = child(object, held[i].name + u" index");
        if (!index) continue;
        const auto at = key_offsets(*index, held[i].set);
        std::vector<Entry*> elements;
        for (std::size_t k : at)
            elements.push_back(child(object, element_name(held[i].name, get32(index->data, k))));
        for (std::size_t k = 0; k < at.size(); ++k) {
            const auto key = static_cast<std::uint32_t>(3 * k + 2);
            ASSERT_NE(elements[k], nullptr);
            elements[k]->name = element_name(held[i].name, key);
            put32(index->data, at[k], key);
        }
        const auto next = static_cast<std::uint32_t>(3 * at.size());
        put32(index->data, 4, next);
        for (const std::uint32_t key : {1u, next}) {
            leftovers.push_back(firsts[i]);
            leftovers.back().name = element_name(held[i].name, key);
        }
    }
    for (Entry& e : leftovers) object.children.push_back(std::move(e));
}

void edit_in_place(std::vector<std::uint8_t>& bytes) {
    aafmodel::cfb::Container file = aafmodel::cfb::read(bytes);
    leave_unlisted_elements(file.root);
    bytes = aafmodel::cfb::write(file);
}

// The paths of the element storages under `object` that their collection's index does not list.
void unlisted_elements(const Entry& object, const std::string& path, std::vector<std::string>& out) {
    for (const Collection& c : collections(object)) {
        std::set<std::u16string> listed;
        if (const Entry* index = object.find(c.name + u" index"))
            for (std::size_t at : key_offsets(*index, c.set))
                listed.insert(element_name(c.name, get32(index->data, at)));
        for (const Entry& e : object.children)
            if (e.name.starts_with(c.name + u"{") && !listed.contains(e.name))
                out.push_back(path + "/" + aafmodel::cfb::to_utf8(e.name));
    }
    for (const Entry& e : object.children)
        if (e.type == aafmodel::cfb::EntryType::storage)
            unlisted_elements(e, path + "/" + aafmodel::cfb::to_utf8(e.name), out);
}

std::vector<std::string> unlisted_elements(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> out;
    unlisted_elements(aafmodel::cfb::read(bytes).root, "", out);
    return out;
}

// What one command must end with: the last event and, for an error, its code.
struct Want {
    std::string event;
    std::string code;
};
const Want DONE{"done", ""};
const Want REFUSED{"error", "not_aaf"};
const Want OFFLINE{"error", "reference_offline"};

TEST(HostileNumbers, EveryCommandEndsWithAClearEventInBoundedMemory) {
    struct Case {
        std::string name;
        std::function<void(aafmodel::BuildTimeline&)> build =
            {};                                           // changes to the timeline before it is built
        std::function<void(aafmodel::File&)> spoil = {};  // changes to the built file
        Want inspect, sync, check, shift;
        std::string offline = "";  // a media that the inspection must report offline
        // changes to the stored bytes of the built file
        std::function<void(std::vector<std::uint8_t>&)> damage = {};
        std::string why = "";  // what a refusal names as the part of the file it could not read
        // what the AAF written by a sync or a shift must still hold
        std::function<void(aafmodel::File&)> written = {};
    };
    // A slot without time, of 10 units, in the timeline and in a master clip: the readers pass
    // over it, and the writers keep it as it was.
    const auto keeps_static_slot = [](aafmodel::Object mob) {
        const auto slots = mob.slots();
        const auto kept = std::find_if(slots.begin(), slots.end(), [](const aafmodel::Object& slot) {
            return slot.class_name() == "StaticMobSlot";
        });
        ASSERT_NE(kept, slots.end()) << mob.name();
        EXPECT_EQ(kept->segment().class_name(), "Filler");
        EXPECT_EQ(kept->segment().length().value_or(-1), 10);
    };
    // Cam2's track becomes a slot whose segment is of a class that neither the library nor the
    // file defines: a Pulldown, the only one in the file, given a class id of no known class.
    const aafmodel::Auid pulldown = aafmodel::File::create().create("Pulldown").class_id();
    const aafmodel::Auid nobodys = *aafmodel::Auid::parse("0dad0101-0101-0c00-060e-2b3402060101");
    const auto unknown_segment = [](aafmodel::File& f) {
        slot_of(f, "Cam2").set_segment(f.create("Pulldown"));
    };
    const auto rate_of = [](const std::string& media, aafmodel::Rational rate) {
        return [=](aafmodel::File& f) { slot_of(f, media).set_rational("EditRate", rate); };
    };
    const auto url_of = [](const std::string& media, const std::string& tail) {
        return [=](aafmodel::BuildTimeline& t) {
            for (auto& m : t.media)
                if (m.name == media) m.url += tail;
        };
    };
    const std::vector<Case> cases = {
        {"negative rate", {}, rate_of("Cam", {-RATE, 1}), REFUSED, REFUSED, REFUSED, REFUSED},
        {"negative denominator", {}, rate_of("Cam", {RATE, -1}), REFUSED, REFUSED, REFUSED, REFUSED},
        {"zero rate", {}, rate_of("Cam", {0, 1}), REFUSED, REFUSED, REFUSED, REFUSED},
        {"negative timeline rate",
         {},
         [](aafmodel::File& f) {
             composition(f).slots().front().set_rational("EditRate", {-25, 1});
         },
         REFUSED,
         REFUSED,
         REFUSED,
         REFUSED},
        {"length 2^62",
         {},
         [](aafmodel::File& f) { clip_of(f, "Cam").set_length(HUGE_UNITS); },
         REFUSED,
         REFUSED,
         REFUSED,
         REFUSED},
        {"start 2^62",
         {},
         [](aafmodel::File& f) { clip_of(f, "Cam").set_start_time(HUGE_UNITS); },
         REFUSED,
         REFUSED,
         REFUSED,
         REFUSED},
        {"start -2^62",
         {},
         [](aafmodel::File& f) { clip_of(f, "Cam").set_start_time(-HUGE_UNITS); },
         REFUSED,
         REFUSED,
         REFUSED,
         REFUSED},
        // 2^62 edit units of silence before the clip.
        {"position 2^62",
         {},
         [](aafmodel::File& f) { slot_of(f, "Cam").segment().components().front().set_length(HUGE_UNITS); },
         REFUSED,
         REFUSED,
         REFUSED,
         REFUSED},
        // Each length within reach, their sum not: the walk's positions are checked as it makes them.
        {"positions past a year",
         [](aafmodel::BuildTimeline& t) {
             const std::int64_t days = std::int64_t{24} * 60 * 60 * RATE;
             t.tracks[1].clips = {{"Cam", 200 * days, units(20), 0}, {"Cam", 400 * days, units(20), 0}};
         },
         [](aafmodel::File& f) {
             slot_of(f, "Cam").segment().set_length(units(20));
             composition(f).slots().front().segment().set_length(units(20));
         },
         REFUSED, REFUSED, REFUSED, REFUSED},
        {"timecode 2^62 long",
         {},
         [](aafmodel::File& f) { composition(f).slots().front().segment().set_length(HUGE_UNITS); },
         REFUSED,
         REFUSED,
         REFUSED,
         REFUSED},
        // The length of a media file is only reported: a master clip's slot that no rate or length
        // can give is passed over, and the file's length comes from its pieces.
        {"master clip 2^62 long",
         {},
         [](aafmodel::File& f) {
             for (aafmodel::Object mob : f.master_mobs())
                 if (mob.name() == "Cam") mob.slots().front().segment().set_length(HUGE_UNITS);
         },
         DONE,
         DONE,
         DONE,
         DONE},
        {"master clip at a zero rate",
         {},
         [](aafmodel::File& f) {
             for (aafmodel::Object mob : f.master_mobs())
                 if (mob.name() == "Cam") mob.slots().front().set_rational("EditRate", {0, 1});
         },
         DONE,
         DONE,
         DONE,
         DONE},
        // A path holding a NUL names no file: the media is offline, whatever file lies at the path
        // up to the NUL.
        {"%00 in a camera's URL", url_of("Cam", "%00.mov"), {}, DONE, DONE, DONE, DONE, "Cam"},
        {"%00 in the reference's URL", url_of("Rec", "%00.mov"), {}, DONE, OFFLINE, OFFLINE, DONE, "Rec"},
        // A clip that runs backwards from a point 241 days before its media began: taken in, it
        // stretches the timeline over the months between and drops its sound.
        {.name = "a clip of negative length from 10^12 samples before its media",
         .spoil =
             [](aafmodel::File& f) {
                 aafmodel::Object clip = clip_of(f, "Cam");
                 clip.set_length(-units(20));
                 clip.set_start_time(-1'000'000'000'000);
             },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "the clip Cam on slot 3 has a negative length, -960000 edit units"},
        {.name = "a clip from 10^12 samples before its media",
         .spoil = [](aafmodel::File& f) { clip_of(f, "Cam").set_start_time(-1'000'000'000'000); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "the clip Cam on slot 3 starts 1000000000000 edit units before its media"},
        // A clip whose media is the timeline itself: what it shows holds it, without end.
        {.name = "a clip of its own timeline",
         .spoil =
             [](aafmodel::File& f) { clip_of(f, "Cam").set_mob_id("SourceID", composition(f).mob_id()); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "a clip on slot 3 shows the timeline it lies in"},
        // The readers take both for tracks without pieces; laying them again would set a length
        // the object cannot hold, or fill a list that is not one.
        {"a slot's segment of an unknown class",
         {},
         unknown_segment,
         DONE,
         REFUSED,
         DONE,
         REFUSED,
         "",
         [&](std::vector<std::uint8_t>& bytes) { reclass(bytes, pulldown, nobodys); }},
        {"a component list stored as data",
         {},
         [](aafmodel::File& f) {
             aafmodel::Object seq = slot_of(f, "Cam").segment();
             seq.remove_property("Components");
             seq.set_raw("Components", {1, 2, 3, 4});
         },
         DONE,
         REFUSED,
         DONE,
         REFUSED},
        // Another tool shrank the collections in place: what their indexes list is the timeline,
        // the storages beside it are not.
        {"elements outside their collections' indexes", {}, {}, DONE, DONE, DONE, DONE, "", edit_in_place},
        {.name = "a static slot in the timeline",
         .spoil = [](aafmodel::File& f) { brindle::testing::add_static_slot(composition(f), 10); },
         .inspect = DONE,
         .sync = DONE,
         .check = DONE,
         .shift = DONE,
         .written = [&](aafmodel::File& f) { keeps_static_slot(composition(f)); }},
        {.name = "a static slot in a master clip",
         .spoil =
             [](aafmodel::File& f) {
                 brindle::testing::add_static_slot(brindle::testing::master_mob(f, "Cam"), 10);
             },
         .inspect = DONE,
         .sync = DONE,
         .check = DONE,
         .shift = DONE,
         .written = [&](aafmodel::File& f) { keeps_static_slot(brindle::testing::master_mob(f, "Cam")); }},
        // Every chain from the camera's master clip goes round without reaching a file.
        {.name = "a master clip and its file referring to each other through 64 slots each",
         .spoil = [](aafmodel::File& f) { brindle::testing::refer_to_each_other(f, "Cam", 64); },
         .inspect = DONE,
         .sync = DONE,
         .check = DONE,
         .shift = DONE,
         .offline = "Cam"},
        // Objects the object model cannot read: each command that reads them refuses the file.
        {.name = "a track without its SlotID",
         .spoil = [](aafmodel::File& f) { slot_of(f, "Cam").remove_property("SlotID"); },
         .inspect = DONE,
         .sync = REFUSED,
         .check = DONE,
         .shift = REFUSED,
         .why = "has no property 'SlotID'"},
        {.name = "an identification without its product name",
         .spoil = [](aafmodel::File& f) { f.identifications().front().remove_property("ProductName"); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = DONE,
         .shift = DONE,
         .why = "has no property 'ProductName'"},
        {.name = "a clip's StartTime of 12 bytes",
         .spoil =
             [](aafmodel::File& f) { clip_of(f, "Cam").set_raw("StartTime", std::vector<std::uint8_t>(12)); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "property 'StartTime' is not an integer"},
        {.name = "a track's EditRate of 4 bytes",
         .spoil =
             [](aafmodel::File& f) {
                 slot_of(f, "Cam").set_raw("EditRate", {0, 0, 0, 1});
             },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "property 'EditRate' is not a rational"},
        // A strong reference to a storage the file does not hold: the file cannot be opened at all,
        // and the refusal names what is missing.
        {.name = "a descriptor that refers to nothing",
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .damage = [](std::vector<std::uint8_t>& bytes) { rename_storage(bytes, "EssenceDescription-"); },
         .why = "holds objects that cannot be read: AAF object store: strong reference to missing storage"},
        // The table of the paths that weak references take: without it every reference to a
        // definition leads nowhere, in the file and in anything written from it.
        {.name = "a file without its referenced properties",
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .damage = remove_referenced_properties,
         .why = "holds objects that cannot be read: AAF object store: no 'referenced properties' stream"},
        // Storages nested past what the object store reads, and past what the compound file holds.
        {.name = "sequences nested 450 deep",
         .spoil = [](aafmodel::File& f) { nest_sequences(f, 450); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "holds objects that cannot be read: AAF object store: objects nested too deep"},
        {.name = "sequences nested 600 deep",
         .spoil = [](aafmodel::File& f) { nest_sequences(f, 600); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "holds objects that cannot be read: compound file: storages nested too deep"},
        {.name = "sequences nested 2000 deep",
         .spoil = [](aafmodel::File& f) { nest_sequences(f, 2000); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "holds objects that cannot be read: compound file: storages nested too deep"},
        // A track whose EditRate was deleted still runs in time: read as a slot without time, its
        // pieces would drop out of the timeline and the sync would move the camera's sound alone.
        {.name = "a picture track without its EditRate",
         .build = [](aafmodel::BuildTimeline& t) { t.tracks[1].kind = "picture"; },
         .spoil = [](aafmodel::File& f) { slot_of(f, "Cam").remove_property("EditRate"); },
         .inspect = REFUSED,
         .sync = REFUSED,
         .check = REFUSED,
         .shift = REFUSED,
         .why = "the slot 2 (Video 1), a TimelineMobSlot, runs in time but has no edit rate"},
    };

    const Shoot shoot;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aafmodel::BuildTimeline timeline = shoot.timeline;
        if (c.build) c.build(timeline);
        aafmodel::File f = aafmodel::build_timeline(timeline);
        if (c.spoil) c.spoil(f);
        const std::string aaf = shoot.folder / "hostile.aaf";
        f.save_as(aaf);
        if (c.damage) {
            std::vector<std::uint8_t> bytes = bytes_of(aaf);
            c.damage(bytes);
            std::ofstream(aaf, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        const std::vector<std::uint8_t> input = bytes_of(aaf);
        const std::string out = shoot.folder / "out.aaf";
        const std::pair<std::vector<std::string>, Want> runs[] = {
            {{"inspect", aaf, "--json"}, c.inspect},
            {{"sync", aaf, "-o", out, "--reference", "Rec", "--json"}, c.sync},
            {{"check", aaf, "--reference", "Rec", "--json"}, c.check},
            {{"shift", aaf, "-o", out, "--frames", "Cam=2", "--json"}, c.shift},
        };
        for (const auto& [args, want] : runs) {
            SCOPED_TRACE(args.front());
            std::filesystem::remove(out);
            const Ended run = run_limited(args);
            if (run.stopped) {
                ADD_FAILURE() << "still running after " << PATIENCE.count() << " s, at " << run.peak_mb
                              << " MB";
                continue;
            }
            const Json last = run.last_event();
            EXPECT_TRUE(last.is_object()) << run.out << run.err;
            EXPECT_EQ(last.value("event", ""), want.event) << run.out << run.err;
            EXPECT_EQ(last.value("code", ""), want.code) << run.out << run.err;
            EXPECT_NE(last.value("code", ""), "internal") << run.out << run.err;
            if (last.value("code", "") == "not_aaf") {
                EXPECT_NE(last.value("message", "").find("hostile.aaf"), std::string::npos) << run.out;
                EXPECT_NE(last.value("message", "").find(c.why), std::string::npos) << run.out;
            }
            if (last.value("event", "") == "error") {
                EXPECT_FALSE(std::filesystem::exists(out)) << "written although refused";
            } else if (c.written && std::filesystem::exists(out)) {
                aafmodel::File written = aafmodel::File::open(out);
                c.written(written);
            }
            EXPECT_EQ(bytes_of(aaf), input) << "the input changed";
            EXPECT_EQ(run.err.find("runtime error:"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
            if (!SANITIZED) {
                EXPECT_LT(run.peak_mb, MEMORY_MB);
            }
            if (args.front() == "inspect" && !c.offline.empty())
                for (const auto& line : run.out_lines())
                    for (const auto& file : Json::parse(line).value("files", Json::array()))
                        if (file["name"] == c.offline) {
                            EXPECT_FALSE(file["online"].get<bool>()) << line;
                        }
        }
    }
}

// A file another tool edited in place keeps the storages of elements that its collections' indexes
// no longer list, and gaps between the local keys of those they do. Readers follow the indexes, and
// so do the writers: a sync and a shift of zero or one frame write only what the indexes list, and
// the outside reader finds every clip of the timeline in what they write.
TEST(EditedInPlace, SyncAndShiftWriteOnlyTheListedElements) {
    const Shoot shoot;
    const std::string aaf = shoot.folder / "edited.aaf";
    std::vector<std::uint8_t> bytes = aafmodel::build_timeline(shoot.timeline).to_bytes();
    edit_in_place(bytes);
    std::ofstream(aaf, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::vector<std::uint8_t> input = bytes_of(aaf);
    ASSERT_FALSE(unlisted_elements(input).empty());

    // Sound track (from 1) and length in samples of every clip.
    using Clips = std::multiset<std::pair<int, long long>>;
    Clips clips;
    for (std::size_t t = 0; t < shoot.timeline.tracks.size(); ++t)
        for (const auto& clip : shoot.timeline.tracks[t].clips)
            clips.emplace(static_cast<int>(t + 1), clip.length);
    const std::string missing = testing_support::aaftool_missing();
    if (!missing.empty()) std::printf("%s: the written AAFs are not read by it\n", missing.c_str());

    const std::string out = shoot.folder / "out.aaf";
    const std::pair<std::string, std::vector<std::string>> runs[] = {
        {"sync", {"sync", aaf, "-o", out, "--reference", "Rec", "--json"}},
        {"shift 0", {"shift", aaf, "-o", out, "--frames", "Cam=0", "--json"}},
        {"shift 1", {"shift", aaf, "-o", out, "--frames", "Cam=1", "--json"}},
    };
    for (const auto& [name, args] : runs) {
        SCOPED_TRACE(name);
        std::filesystem::remove(out);
        const Ended run = run_limited(args);
        EXPECT_EQ(run.last_event().value("event", ""), "done") << run.out << run.err;
        EXPECT_EQ(bytes_of(aaf), input) << "the input changed";
        if (!std::filesystem::exists(out)) {
            ADD_FAILURE() << "nothing written";
            continue;
        }
        EXPECT_EQ(unlisted_elements(bytes_of(out)), std::vector<std::string>{});
        if (missing.empty()) {
            const auto read = testing_support::run_aaftool(out);
            EXPECT_EQ(read.status, 0) << read.output;
            EXPECT_EQ(testing_support::aaftool_file_errors(read), std::vector<std::string>{}) << read.output;
            Clips listed;
            for (const auto& clip : read.sound_clips) listed.emplace(clip.track, clip.length);
            EXPECT_EQ(listed, clips) << read.output;
        }
    }
}

}  // namespace
