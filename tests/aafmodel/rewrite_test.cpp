// Open for reading and writing: unchanged files come back the same, edits land where they were
// made and nowhere else, and a write that does not finish leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "aafmodel/aafmodel.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using aafmodel::File;
using aafmodel::Object;
using support::sample_files;
using support::samples;

// The model as it would be stored: equal bytes mean equal objects, properties, names and
// unknown storages, since the writer lays out everything the model holds.
std::vector<std::uint8_t> model_bytes(const fs::path& p) {
    return File::open(p).to_bytes();
}

// The comparison goes through the model, so the two files may differ in how their bytes are laid
// out as long as they hold the same objects.
TEST(Rewrite, UnchangedSampleReadsBackIdentical) {
    if (!fs::exists(samples())) GTEST_SKIP() << "shared sample files not present at " << samples();
    for (const fs::path& src : sample_files()) {
        SCOPED_TRACE(src.filename().string());
        support::TempFolder dir;
        const fs::path copy = dir.path() / src.filename();
        fs::copy_file(src, copy);
        // Opened for writing and closed with no edit in between.
        File::open(copy, "rw").close();
        const auto before = model_bytes(src);
        EXPECT_TRUE(before == model_bytes(copy));
        EXPECT_EQ(File::open(copy).container().sector_size, File::open(src).container().sector_size);
    }
}

// Exports define every class and type they use: storing one adds no definition to it.
TEST(Rewrite, UnchangedSampleKeepsItsMetaDictionary) {
    if (!fs::exists(samples())) GTEST_SKIP() << "shared sample files not present at " << samples();
    // Reduces a file's meta dictionary to two numbers, its class and type definitions, which the
    // test compares as a pair.
    auto counts = [](const File& f) {
        const Object meta = f.meta_dictionary();
        return std::pair{meta.get_objects("ClassDefinitions").size(),
                         meta.get_objects("TypeDefinitions").size()};
    };
    for (const fs::path& src : sample_files()) {
        SCOPED_TRACE(src.filename().string());
        File original = File::open(src);
        // Taken before to_bytes(), so a definition added by storing could not slip into the
        // expected figure.
        const auto before = counts(original);
        EXPECT_EQ(counts(File::from_bytes(original.to_bytes())), before);
    }
}

// An export that never used a class gains its definition, with the parents', when an edit adds
// an object of that class.
TEST(Rewrite, ClassesNewToAnExportAreDefinedWhenStored) {
    const fs::path src = samples() / "DR_Empty.aaf";
    if (!fs::exists(src)) GTEST_SKIP() << "shared sample files not present at " << samples();
    support::TempFolder dir;
    const fs::path copy = dir.path() / "edited.aaf";
    fs::copy_file(src, copy);
    // Collects class names into a set, so the checks do not depend on the order of the
    // definitions.
    auto defined = [](const File& f) {
        std::set<std::string> names;
        for (const Object& c : f.meta_dictionary().get_objects("ClassDefinitions"))
            names.insert(c.get_string("Name"));
        return names;
    };
    {
        File f = File::open(copy, "rw");
        // Preconditions: if the export already defined either class, finding it after the edit
        // would prove nothing.
        ASSERT_FALSE(defined(f).count("Selector"));
        ASSERT_FALSE(defined(f).count("Filler"));
        Object selector = f.create("Selector");
        selector.set_data_definition("sound");
        selector.set_length(25);
        // The Filler enters the file only as a value inside the Selector, so its definition is
        // gained only if storing looks into nested objects. Selector, Filler and Sequence all get
        // the length 25 and so agree.
        selector.set_object("Selected", f.create_filler("sound", 25));
        Object seq = f.composition_mobs().at(0).slots().back().segment();
        seq.append_component(selector);
        seq.set_length(25);
        f.close();
    }
    const File f = File::open(copy);
    const auto names = defined(f);
    // Segment and Component were not created by the edit; they are here as parents of the two new
    // classes.
    for (const char* name : {"Selector", "Filler", "Segment", "Component"})
        EXPECT_TRUE(names.count(name)) << name;
    const Object seq = f.composition_mobs().at(0).slots().back().segment();
    // The appended Selector is found at index 0 only because the sequence had no components before
    // the edit.
    EXPECT_EQ(seq.components().at(0).selected().class_name(), "Filler");
}

TEST(Rewrite, ReadModeNeverWrites) {
    support::TempFolder dir;
    build_timeline(support::small_timeline()).save_as(dir.path() / "t.aaf");
    const auto before = support::read_bytes(dir.path() / "t.aaf");
    {
        File f = File::open(dir.path() / "t.aaf", "r");
        // The edit itself is allowed in read mode: it changes the model in memory, and close()
        // must then leave the file's bytes alone.
        f.composition_mobs()[0].slots()[1].segment().set_length(1);
        f.close();
    }
    EXPECT_TRUE(before == support::read_bytes(dir.path() / "t.aaf"));
}

// The exception destroys the File without a call to close(), so this pins down that the destructor
// does not store pending edits.
TEST(Rewrite, ScopeLeftByAnErrorStoresNothing) {
    support::TempFolder dir;
    const fs::path target = dir.path() / "t.aaf";
    build_timeline(support::small_timeline()).save_as(target);
    const auto before = support::read_bytes(target);
    try {
        File f = File::open(target, "rw");
        Object seq = f.composition_mobs()[0].slots()[1].segment();
        // By the time of the throw the track has lost its clips and gained one Filler, a half-made
        // state that must not reach the disk.
        seq.clear_components();
        seq.append_component(f.create_filler("picture", 275));
        throw std::runtime_error("the caller gave up half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(before == support::read_bytes(target));
    // Nothing else may be left in the folder either, such as a temporary from a store that had
    // begun.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "t.aaf");
}

TEST(Rewrite, FailedStoreLeavesTargetAndNoTemporary) {
    support::TempFolder dir;
    const fs::path target = dir.path() / "t.aaf";
    build_timeline(support::small_timeline()).save_as(target);
    const auto before = support::read_bytes(target);
    File f = File::open(target, "rw");
    // A pending edit, so that close() has something to store.
    f.composition_mobs()[0].slots()[1].segment().set_length(1);
    // The name now leads to a folder that holds something: the rename over it must fail.
    fs::rename(target, dir.path() / "kept.aaf");
    fs::create_directory(target);
    support::write_bytes(target / "inside", {1});
    EXPECT_THROW(f.close(), aafmodel::Error);
    // The original was moved aside, so its bytes are looked for under the new name.
    EXPECT_TRUE(before == support::read_bytes(dir.path() / "kept.aaf"));
    EXPECT_TRUE(fs::is_directory(target));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The two entries expected are kept.aaf and the folder now called t.aaf.
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

// The edits the engine makes on a timeline: move a clip's source, lay a track again with
// Fillers and cut copies, add a sound track, colour a clip.
void engine_like_edit(File& f) {
    // The first composition is the fallback; if any are marked top level, the last of those is
    // used. With no composition at all, at(0) throws.
    Object comp = f.composition_mobs().at(0);
    for (const Object& m : f.composition_mobs())
        if (m.is_top_level()) comp = m;
    Object sound_slot;
    for (Object slot : comp.slots()) {
        Object seg = slot.segment();
        if (!seg || seg.class_name() != "Sequence") continue;
        // Remembers the first sound track for the step after the loop. This comes before the check
        // for empty parts, so a sound track without components qualifies too.
        if (seg.media_kind() == "Sound" && !sound_slot) sound_slot = slot;
        // The list is fetched before the sequence is cleared, since the loop below lays the same
        // parts again.
        auto parts = seg.components();
        if (parts.empty()) continue;
        // The sum starts with every part, transitions included; a part without a length counts as
        // 0. Each transition dropped below is taken off again. Parts of 100, 10 (a transition) and
        // 50 give 160, then 150, and the final length is 153 with the leading Filler of 3.
        std::int64_t total = 0;
        for (const Object& c : parts) total += c.length().value_or(0);
        seg.clear_components();
        seg.append_component(f.create_filler(seg.media_kind(), 3));
        for (Object c : parts) {
            if (c.class_name() == "Transition") {
                total -= c.length().value_or(0);
                continue;
            }
            if (c.class_name() == "SourceClip") {
                // The cut is made on a copy, so the clip that was in the sequence keeps its start
                // time and gains no tag. Moving the start by 1 makes the edit visible when the
                // file is read back.
                Object cut = c.copy();
                cut.set_start_time(c.start_time() + 1);
                c = cut;
                c.set_tagged_value("_COLOR_R", 65535);
            }
            seg.append_component(c);
        }
        seg.set_length(total + 3);
    }
    // The new track starts as a copy of an existing sound slot; its id, name, track number and
    // segment are then replaced. A timeline with no sound Sequence gets no extra track.
    if (sound_slot) {
        Object slot = sound_slot.copy();
        // Slot ids need not be consecutive, so the new one goes above the highest: 1, 2 and 5 give
        // 6.
        std::uint32_t top = 0;
        for (const Object& s : comp.slots()) top = std::max(top, s.slot_id());
        slot.set_slot_id(top + 1);
        slot.set_slot_name("Audio 99");
        slot.set_physical_track_number(99);
        Object seq = f.create_sequence("sound");
        seq.append_component(f.create_filler("sound", 10));
        seq.set_length(10);
        slot.set_segment(seq);
        comp.append_slot(slot);
    }
}

TEST(Rewrite, EngineEditsReadBack) {
    std::vector<fs::path> files = sample_files();
    support::TempFolder dir;
    build_timeline(support::small_timeline()).save_as(dir.path() / "built.aaf");
    // A timeline built here joins the samples, so at least one file is tested whatever
    // sample_files() returns.
    files.push_back(dir.path() / "built.aaf");
    for (const fs::path& src : files) {
        SCOPED_TRACE(src.filename().string());
        // The prefix keeps the copy apart from its source, as built.aaf lies in the same folder
        // and would otherwise be copied onto itself.
        const fs::path copy = dir.path() / ("edit-" + src.filename().string());
        fs::copy_file(src, copy);
        {
            File f = File::open(copy, "rw");
            engine_like_edit(f);
            f.close();
        }
        // Editing the original in memory the same way gives the same objects as the stored
        // edit, read back: the file holds exactly the edits.
        File again = File::open(src);
        // Relies on engine_like_edit() being repeatable: the same input must lead to the same
        // edits, or the two sides could not be compared by index.
        engine_like_edit(again);
        const File back = File::open(copy);
        for (std::size_t i = 0; i < back.composition_mobs().size(); ++i) {
            const auto a = again.composition_mobs()[i].slots();
            const auto b = back.composition_mobs()[i].slots();
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t k = 0; k < a.size(); ++k) {
                const Object sa = a[k].segment(), sb = b[k].segment();
                // Both sides must agree on whether there is a segment; when both have none, the
                // slot has nothing more to compare.
                ASSERT_EQ(bool(sa), bool(sb));
                if (!sa) continue;
                EXPECT_EQ(sa.length(), sb.length());
                const auto ca = sa.components(), cb = sb.components();
                ASSERT_EQ(ca.size(), cb.size());
                for (std::size_t j = 0; j < ca.size(); ++j) {
                    // These fields follow the edits: class for the dropped transitions and added
                    // Fillers, start time for the moved clips, tag count for the colour, and
                    // whether a source still resolves to a mob.
                    EXPECT_EQ(ca[j].class_name(), cb[j].class_name());
                    EXPECT_EQ(ca[j].start_time(), cb[j].start_time());
                    EXPECT_EQ(ca[j].tagged_values().size(), cb[j].tagged_values().size());
                    EXPECT_EQ(bool(ca[j].referenced_mob()), bool(cb[j].referenced_mob()));
                }
            }
        }
        // Copying clips and slots must leave the stored file with as many mobs as the edited model
        // in memory.
        EXPECT_EQ(back.mobs().size(), again.mobs().size());
    }
}

}  // namespace

namespace {

// Resolve defines ComponentAttributeList on Selector only; colouring a SourceClip must make
// the list readable on clips without losing it on the Selectors that already carry it.
TEST(Rewrite, ColouringKeepsTheListsOfOtherClasses) {
    const fs::path src = samples() / "DR_Resolve18.5_timeline.aaf";
    if (!fs::exists(src)) GTEST_SKIP() << "shared sample files not present at " << samples();
    support::TempFolder dir;
    const fs::path copy = dir.path() / "t.aaf";
    fs::copy_file(src, copy);
    // Gathers the Selectors lying directly in the Sequences of the first composition. It is used
    // before the edit, to make sure there are some, and again on the stored file.
    auto selectors = [](const File& f) {
        std::vector<Object> out;
        for (const Object& slot : f.composition_mobs()[0].slots())
            if (Object seg = slot.segment(); seg && seg.class_name() == "Sequence")
                for (const Object& c : seg.components())
                    if (c.class_name() == "Selector") out.push_back(c);
        return out;
    };
    Object clip;
    {
        File f = File::open(copy, "rw");
        ASSERT_FALSE(selectors(f).empty());
        for (const Object& slot : f.composition_mobs()[0].slots())
            if (Object seg = slot.segment(); seg && seg.class_name() == "Sequence" && !clip)
                for (Object c : seg.components())
                    if (c.class_name() == "SourceClip" && !clip) {
                        // Besides holding the clip, this marks it as found: the `!clip` tests then
                        // pass over later clips, so exactly one is coloured.
                        clip = c;
                        c.set_tagged_value("_COLOR_R", 65535);
                    }
        ASSERT_TRUE(clip);
        f.close();
    }
    // A fresh File, so the checks below see what was stored and not the model that was edited.
    const File f = File::open(copy);
    bool found = false;
    for (const Object& slot : f.composition_mobs()[0].slots())
        if (Object seg = slot.segment(); seg && seg.class_name() == "Sequence")
            for (const Object& c : seg.components())
                if (!c.tagged_values().empty() && c.class_name() == "SourceClip") {
                    // The colour is expected as the first tag, so the clip must have carried none
                    // before the edit.
                    EXPECT_EQ(c.tagged_values()[0].first, "_COLOR_R");
                    found = true;
                }
    EXPECT_TRUE(found);
    // The Selectors were not touched by the edit, so they must still carry their own tag with its
    // value. std::get throws if the value comes back as another type, which also fails the test.
    for (const Object& s : selectors(f)) {
        const auto tags = s.tagged_values();
        ASSERT_FALSE(tags.empty());
        EXPECT_EQ(tags[0].first, "_DISABLE_CLIP_FLAG");
        EXPECT_EQ(std::get<std::int64_t>(tags[0].second), 1);
    }
}

}  // namespace
