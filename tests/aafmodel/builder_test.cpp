// Timelines made from scratch, and the object operations the engine uses on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "aafmodel/aafmodel.hpp"
#include "support.hpp"

namespace {

using aafmodel::BuildTimeline;
using aafmodel::Error;
using aafmodel::ErrorKind;
using aafmodel::File;
using aafmodel::Object;

// The expectations run on a File reopened from disk, so they cover saving and reading as well as
// building. The plain and the nested layout must give the same two picture sequences; only the way
// to reach them differs.
TEST(Builder, LaysOutATimelineLikeAnExport) {
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested picture" : "plain picture");
        BuildTimeline t = support::small_timeline();
        t.nested_picture = nested;
        support::TempFolder dir;
        build_timeline(t).save_as(dir.path() / "t.aaf");
        const File f = File::open(dir.path() / "t.aaf");

        ASSERT_EQ(f.composition_mobs().size(), 1u);
        const Object comp = f.composition_mobs()[0];
        EXPECT_TRUE(comp.is_top_level());
        EXPECT_EQ(comp.name(), "Timeline");
        EXPECT_FALSE(comp.mob_id().is_zero());
        const auto slots = comp.slots();
        // Primary timecode first: SlotID 1, PhysicalTrackNumber 1.
        ASSERT_GE(slots.size(), 3u);
        EXPECT_EQ(slots[0].slot_id(), 1u);
        EXPECT_EQ(slots[0].physical_track_number(), 1u);
        EXPECT_EQ(slots[0].segment().class_name(), "Timecode");
        EXPECT_EQ(slots[0].segment().media_kind(), "Timecode");
        // 90000 is one hour counted at 25 a second, the rate at which the picture tracks' 275
        // units make 11 s.
        EXPECT_EQ(slots[0].segment().get_int("Start"), 90000);

        std::vector<Object> pictures;
        // Nested, both picture tracks share one slot behind the timecode, so there are three slots
        // instead of four. Either way `pictures` ends up with the two segments, and the checks
        // below need not know the layout.
        if (nested) {
            ASSERT_EQ(slots.size(), 3u);
            EXPECT_EQ(slots[1].segment().class_name(), "NestedScope");
            pictures = slots[1].segment().slots();
        } else {
            ASSERT_EQ(slots.size(), 4u);
            pictures = {slots[1].segment(), slots[2].segment()};
        }
        ASSERT_EQ(pictures.size(), 2u);
        const Object sound = slots.back().segment();
        EXPECT_EQ(slots.back().slot_name(), "Audio 1");
        EXPECT_EQ(slots.back().edit_rate(), (aafmodel::Rational{48000, 1}));

        // Fillers between clips; every track ends at the same time (11 s).
        const auto v1 = pictures[0].components();
        ASSERT_EQ(v1.size(), 4u);
        EXPECT_EQ(v1[0].class_name(), "SourceClip");
        EXPECT_EQ(v1[1].class_name(), "Filler");
        EXPECT_EQ(v1[1].length(), 50);
        EXPECT_EQ(v1[2].start_time(), 10);
        // The last clip starts at 200 and runs to the end of the track at 275, which leaves it 75
        // units.
        EXPECT_EQ(v1[3].length(), 275 - 200);
        EXPECT_EQ(pictures[0].length(), 275);
        EXPECT_EQ(pictures[0].media_kind(), "Picture");
        // Lengths count in the track's own edit rate: 528000 / 48000 is 11 s, the same as 275 / 25
        // on the picture tracks.
        EXPECT_EQ(sound.length(), 528000);
        EXPECT_EQ(sound.media_kind(), "Sound");

        // Clip -> MasterMob (named after the media) -> file SourceMob with the locator.
        const Object master = v1[0].referenced_mob();
        ASSERT_TRUE(master);
        EXPECT_EQ(master.class_name(), "MasterMob");
        EXPECT_EQ(master.name(), "A.mov");
        const Object file_mob = master.slots()[0].segment().referenced_mob();
        ASSERT_TRUE(file_mob);
        EXPECT_EQ(file_mob.class_name(), "SourceMob");
        ASSERT_EQ(file_mob.essence_descriptor().locators().size(), 1u);
        EXPECT_EQ(file_mob.essence_descriptor().locators()[0].url_string(), "file:///media/A.mov");
        // Only the file SourceMob carries a descriptor. Asking a mob without one gives an empty
        // Object, which tests false, and does not throw.
        EXPECT_FALSE(master.essence_descriptor());
        const Object rec = sound.components()[1].referenced_mob();
        EXPECT_EQ(rec.name(), "rec.wav");
        EXPECT_EQ(rec.slots()[0].segment().referenced_mob().essence_descriptor().locators()[0].url_string(),
                  "file:///Users/me/rec.wav");
        // The same mob is always the same object.
        EXPECT_TRUE(v1[0].referenced_mob() == f.lookup_mob(v1[0].source_id()));
    }
}

// A camera file on a picture track and, with its own sound, on a sound track.
BuildTimeline camera_on_two_tracks() {
    BuildTimeline t;
    // 100 pictures at 25 a second last 4 s, or 192000 samples at 48000 Hz. The sound clip takes
    // 192001, so a sound essence sized from the picture length alone would be one sample too short
    // for it.
    t.tracks = {aafmodel::BuildTrack{"picture", {25, 1}, "", {{"A.mov", 0, 100, 0}}},
                aafmodel::BuildTrack{"sound", {48000, 1}, "", {{"A.mov", 0, 192001, 0}}}};
    // The media is declared once, as picture. That it also has sound follows only from its use on
    // the sound track, and the builder has to add the sound essence from that.
    t.media = {{"A.mov", "file:///Shoot/A.mov", "picture", {25, 1}, 100}};
    return t;
}

TEST(Builder, CameraSoundLeadsToSoundEssence) {
    const File f = build_timeline(camera_on_two_tracks());
    const auto slots = f.composition_mobs()[0].slots();
    // Slot 0 is the timecode, so the tracks start at index 1.
    const Object picture = slots[1].segment().components()[0];
    const Object sound = slots[2].segment().components()[0];
    ASSERT_TRUE(picture.referenced_mob() == sound.referenced_mob()) << "one MasterMob for the file";
    // Each clip names the master slot of its own kind, which leads to a file SourceMob whose
    // descriptor describes that essence; both locate the same file.
    for (const auto& [clip, kind, descriptor] :
         {std::tuple{picture, "Picture", "CDCIDescriptor"}, std::tuple{sound, "Sound", "PCMDescriptor"}}) {
        SCOPED_TRACE(kind);
        // Starts out empty, so that a clip naming a slot its master lacks fails at the ASSERT_TRUE
        // below instead of being used. The match goes by slot ID because a slot's position in the
        // list need not equal its ID.
        Object slot;
        for (const Object& s : clip.referenced_mob().slots())
            if (s.slot_id() == clip.source_mob_slot_id()) slot = s;
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot.segment().media_kind(), kind);
        const Object file_mob = slot.segment().referenced_mob();
        // Stops here when the slot leads nowhere, since the calls below would throw on an empty
        // Object.
        ASSERT_TRUE(file_mob);
        EXPECT_EQ(file_mob.essence_descriptor().class_name(), descriptor);
        EXPECT_EQ(file_mob.essence_descriptor().locators().at(0).url_string(), "file:///Shoot/A.mov");
        // The essence is at least as long as the clip (4 s of picture; the sound clip is a
        // sample longer).
        EXPECT_GE(*slot.segment().length(), clip.start_time() + *clip.length());
    }
}

// Every object of `o`'s tree, `o` first.
void walk(const Object& o, std::vector<Object>& all) {
    all.push_back(o);
    for (const auto& name : o.property_names()) {
        // A property's name does not tell whether it holds a list of objects, a single one or a
        // plain value. The list reading is tried first; if it throws, the single one is tried, and
        // a property that fails both is passed over as a value.
        try {
            for (const Object& c : o.get_objects(name)) walk(c, all);
            continue;
        } catch (const Error&) {
        }
        try {
            // An empty result ends the branch; only a present object is walked further.
            if (const Object c = o.get_object(name)) walk(c, all);
        } catch (const Error&) {
        }
    }
}

// A reader that resolves objects through the MetaDictionary finds there every class the file
// uses, with its parents, and every type its properties use, with the classes and types those
// types name.
TEST(Builder, DefinesEveryClassAndTypeItUses) {
    File built = build_timeline(camera_on_two_tracks());
    Object clip = built.composition_mobs()[0].slots()[2].segment().components()[0];
    // Puts a TaggedValue into the file, so that its class and the property holding it,
    // Component.ComponentAttributeList, must be defined. Both are looked for below, and without
    // this line the file might not use them.
    clip.set_tagged_value("_DISABLE_CLIP_FLAG", 1);
    support::TempFolder dir;
    built.save_as(dir.path() / "t.aaf");
    const File f = File::open(dir.path() / "t.aaf");

    const Object meta = f.meta_dictionary();
    ASSERT_TRUE(meta);
    // Classes keep their definition objects because their parents and properties are followed
    // later. For types the identification is enough here, as the lookups only ask whether one is
    // present.
    std::map<aafmodel::Auid, Object> classes;
    std::set<aafmodel::Auid> types;
    for (const Object& c : meta.get_objects("ClassDefinitions")) classes[c.get_auid("Identification")] = c;
    for (const Object& t : meta.get_objects("TypeDefinitions")) types.insert(t.get_auid("Identification"));

    std::vector<Object> all;
    // Both trees are needed: the header leads to the content, while the dictionary's own entries
    // are objects too, of classes such as TypeDefinitionRecord that must themselves be defined.
    walk(f.header(), all);
    walk(meta, all);
    std::set<std::string> names;
    for (const Object& o : all) {
        EXPECT_TRUE(classes.count(o.class_id())) << o.class_name() << " is not defined";
        names.insert(o.class_name());
    }
    // Shows that the walk really reached these objects. If it stopped early, the loop above would
    // pass with little checked.
    for (const char* used : {"TaggedValue", "PCMDescriptor", "CDCIDescriptor", "TypeDefinitionRecord"})
        EXPECT_TRUE(names.count(used)) << used;
    std::set<std::string> properties;
    for (const auto& [id, c] : classes) {
        SCOPED_TRACE(c.get_string("Name"));
        // This holds for the class at the top of the hierarchy too: its ParentClass must also name
        // a class in the map.
        EXPECT_TRUE(classes.count(c.get_auid("ParentClass")));
        // A class that adds no properties to its parent's has no list, and get_objects would throw
        // on the missing property.
        if (!c.has("Properties")) continue;
        for (const Object& p : c.get_objects("Properties")) {
            EXPECT_TRUE(types.count(p.get_auid("Type"))) << p.get_string("Name");
            // Qualified by the class, since two classes may each define a property of the same
            // name.
            properties.insert(c.get_string("Name") + "." + p.get_string("Name"));
        }
    }
    // The names pair each property with the class that introduces it: a SourceClip has the
    // attribute list too, but the definition belongs to Component.
    EXPECT_TRUE(properties.count("Component.ComponentAttributeList"));
    EXPECT_TRUE(properties.count("SourceClip.StartTime"));
    for (const Object& t : meta.get_objects("TypeDefinitions")) {
        SCOPED_TRACE(t.get_string("Name"));
        // Which of these a type has depends on its kind, hence the has() before each read. An
        // element or renamed type is looked up among the types, a referenced one among the
        // classes.
        for (const char* element : {"ElementType", "RenamedType"})
            if (t.has(element)) {
                EXPECT_TRUE(types.count(t.get_auid(element)));
            }
        if (t.has("ReferencedType")) {
            EXPECT_TRUE(classes.count(t.get_auid("ReferencedType")));
        }
    }
}

TEST(Builder, KeepsTheAskedSectorSize) {
    for (const std::uint32_t sector : {512u, 4096u}) {
        BuildTimeline t = support::small_timeline();
        t.sector_size = sector;
        support::TempFolder dir;
        build_timeline(t).save_as(dir.path() / "t.aaf");
        const File f = File::open(dir.path() / "t.aaf");
        // The sector size alone sets the version: 512 bytes gives major version 3, 4096 gives 4.
        // The header's class id changes with it, while the root's class id below is the same for
        // both.
        EXPECT_EQ(f.container().sector_size, sector);
        EXPECT_EQ(f.container().major_version, sector == 512 ? 3 : 4);
        // The class ids by which editing applications recognise an AAF file.
        EXPECT_EQ(f.container().header_clsid.str(), sector == 512 ? "42464141-000d-4d4f-060e-2b34010101ff"
                                                                  : "0d010201-0200-0000-060e-2b3403020101");
        EXPECT_EQ(f.container().root_clsid.str(), "b3b398a5-1c90-11d4-8053-080036210804");
        EXPECT_EQ(f.identifications().at(0).get_string("ProductName"), "Corvane");
    }
}

// A fade from silence, a cross-dissolve and a fade to silence, as editing applications lay them:
// each Transition between two segments, overlapping both, the Sequence as long as its
// components less its transitions.
TEST(Builder, LaysTransitionsBetweenTheirNeighbours) {
    // Clip A covers 10 to 60 and B 50 to 90, so they overlap by exactly the 10 units of the middle
    // transition. The first transition starts with A at 10, and the last ends with B at 85 + 5 =
    // 90.
    BuildTimeline t;
    t.tracks = {aafmodel::BuildTrack{
        "sound", {25, 1}, "", {{"A", 10, 50, 0}, {"B", 50, 40, 0}}, {{10, 5}, {50, 10}, {85, 5}}}};
    // Its 100 units set the length of the timeline, so the sound track, whose last clip ends at
    // 90, needs a filler up to 100.
    t.tracks.push_back(aafmodel::BuildTrack{"picture", {25, 1}, "", {{"C", 0, 100, 0}}});
    support::TempFolder dir;
    build_timeline(t).save_as(dir.path() / "t.aaf");
    const File f = File::open(dir.path() / "t.aaf");
    const auto slots = f.composition_mobs()[0].slots();
    // The sound track was given first, yet its slot is the last: the builder lays the picture
    // track before it.
    const Object sound = slots.back().segment();
    std::vector<std::pair<std::string, std::int64_t>> laid;
    for (const Object& c : sound.components()) laid.emplace_back(c.class_name(), *c.length());
    // Each filler is lengthened by the transition that overlaps it: 10 + 5 = 15 before A, and 100
    // - 85 = 15 after B. The segments add up to 15 + 50 + 40 + 15 = 120, and less the transitions'
    // 5 + 10 + 5 that gives the 100 checked below.
    EXPECT_EQ(laid, (std::vector<std::pair<std::string, std::int64_t>>{{"Filler", 15},
                                                                       {"Transition", 5},
                                                                       {"SourceClip", 50},
                                                                       {"Transition", 10},
                                                                       {"SourceClip", 40},
                                                                       {"Transition", 5},
                                                                       {"Filler", 15}}));
    EXPECT_EQ(sound.length(), 100);
    const Object effect = sound.components()[1].get_object("OperationGroup");
    EXPECT_EQ(effect.operation_name(), "Mono Audio Dissolve");
    EXPECT_EQ(effect.length(), 5);
    // The cut lies in the middle of the 10-unit dissolve.
    EXPECT_EQ(sound.components()[3].get_int("CutPoint"), 5);
    // A transition that starts or ends no clip is refused.
    t.tracks[0].transitions.push_back({70, 5});
    // 70 to 75 lies wholly inside B, touching neither its start at 50 nor its end at 90.
    EXPECT_THROW(build_timeline(t), Error);
}

// Media Composer holds each sound track in a pan over the whole track: an OperationGroup with
// the track's Sequence as its one input and as long as it, its "Pan" a parameter of the effect.
TEST(Builder, HoldsAPannedSoundTrackInItsEffect) {
    BuildTimeline t;
    // A ends at 4800 and B starts at 9600, so a filler of 4800 has to join them; the track ends at
    // 9600 + 4800 = 14400.
    t.tracks = {aafmodel::BuildTrack{"sound", {48000, 1}, "", {{"A", 0, 4800, 0}, {"B", 9600, 4800, 0}}}};
    t.tracks[0].pan = aafmodel::Rational{1, 4};
    support::TempFolder dir;
    build_timeline(t).save_as(dir.path() / "t.aaf");
    const File f = File::open(dir.path() / "t.aaf");
    const Object effect = f.composition_mobs()[0].slots().back().segment();
    ASSERT_EQ(effect.class_name(), "OperationGroup");
    EXPECT_EQ(effect.media_kind(), "Sound");
    EXPECT_EQ(effect.operation_name(), "Audio Pan");
    EXPECT_EQ(effect.operation_definition().get_auid("Identification").str(),
              "9d2ea893-0968-11d3-8a38-0050040ef7d2");
    // get_int throws on a missing property, so this also requires that the flag was written and
    // not merely left out.
    EXPECT_EQ(effect.operation_definition().get_int("IsTimeWarp"), 0);
    ASSERT_EQ(effect.input_segments().size(), 1u);
    const Object track = effect.input_segments()[0];
    EXPECT_EQ(track.class_name(), "Sequence");
    EXPECT_EQ(effect.length(), 14400);
    EXPECT_EQ(track.length(), 14400);
    EXPECT_EQ(track.components().size(), 3u);  // A, a Filler, B
    const auto parameters = effect.get_objects("Parameters");
    ASSERT_EQ(parameters.size(), 1u);
    // A ConstantValue holds one pan for the whole length of the track.
    EXPECT_EQ(parameters[0].class_name(), "ConstantValue");
    EXPECT_EQ(parameters[0].get_auid("Definition").str(), "e4962322-2267-11d3-8a4c-0050040ef7d2");
    // Without a pan the track is a plain Sequence.
    t.tracks[0].pan.reset();
    // Checks the built file directly, without a save, since only the choice of segment class
    // matters here.
    EXPECT_EQ(build_timeline(t).composition_mobs()[0].slots().back().segment().class_name(), "Sequence");
}

TEST(Objects, CopyIsIndependentAndAttachable) {
    File f = build_timeline(support::small_timeline());
    Object seq = f.composition_mobs()[0].slots()[1].segment();
    const Object clip = seq.components()[0];
    Object twin = clip.copy();
    // Equality of Objects means the same object, not equal content: the twin has the same
    // properties at this point and still differs.
    EXPECT_FALSE(twin == clip);
    twin.set_start_time(500);
    twin.set_length(7);
    EXPECT_EQ(clip.start_time(), 0);
    EXPECT_EQ(clip.length(), 100);
    // Weak and plain references keep their targets.
    EXPECT_EQ(twin.media_kind(), "Picture");
    EXPECT_TRUE(twin.referenced_mob() == clip.referenced_mob());
    // The twin can be attached although its model sits in this very sequence, because a copy
    // starts without a parent. Appending the original clip would throw.
    seq.append_component(twin);
    EXPECT_TRUE(seq.components().back() == twin);
    // The four components the track began with, and the twin.
    EXPECT_EQ(seq.components().size(), 5u);
}

TEST(Objects, AttachingRulesProtectTheTree) {
    File f = build_timeline(support::small_timeline());
    Object seq = f.composition_mobs()[0].slots()[1].segment();
    const Object clip = seq.components()[0];
    // Still attached: attaching it a second time would make two parents.
    EXPECT_THROW(seq.append_component(clip), Error);
    // Inside itself.
    Object outer = f.create_sequence("picture");
    Object inner = f.create_sequence("picture");
    // `outer` has no parent of its own, so the refusal that follows can only come from the cycle
    // it would close.
    outer.append_component(inner);
    EXPECT_THROW(inner.append_component(outer), Error);
    // Emptied, the same objects may come back in another order.
    const auto before = seq.components();
    seq.clear_components();
    EXPECT_TRUE(seq.components().empty());
    for (auto it = before.rbegin(); it != before.rend(); ++it) seq.append_component(*it);
    EXPECT_TRUE(seq.components().front() == before.back());
    seq.remove_component(0);
    EXPECT_EQ(seq.components().size(), before.size() - 1);
    // Another file's object.
    File other = build_timeline(support::small_timeline());
    // The filler is new and unattached, so belonging to another file is the only reason left to
    // refuse it.
    EXPECT_THROW(seq.append_component(other.create_filler("picture", 3)), Error);
}

TEST(Objects, MissingPropertiesAndWrongUseAreTypedErrors) {
    File f = build_timeline(support::small_timeline());
    const Object comp = f.composition_mobs()[0];
    // EXPECT_THROW would check only the type of the error. Catching it lets the test tell
    // `missing`, a property the object does not have, from `usage`, a property that is there but
    // holds another kind of value, such as a name read as a number.
    try {
        (void)comp.get_string("URLString");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::missing);
    }
    try {
        (void)comp.get_int("Name");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::usage);
    }
    // Absent parts that a caller may well ask about come back empty instead of throwing. Using
    // such an empty Object does throw, as the last check shows, so test it first.
    EXPECT_FALSE(comp.essence_descriptor());
    EXPECT_TRUE(comp.locators().empty());
    EXPECT_THROW(f.create_sequence("smell"), Error);
    EXPECT_THROW((void)Object().class_name(), Error);
}

TEST(Objects, TaggedValuesAreSetByName) {
    support::TempFolder dir;
    build_timeline(support::small_timeline()).save_as(dir.path() / "t.aaf");
    {
        // Works on the saved file in place. The block closes it before the file is opened again,
        // so that the checks read what was stored and not what was in memory.
        File f = File::open(dir.path() / "t.aaf", "rw");
        Object clip = f.composition_mobs()[0].slots()[1].segment().components()[0];
        clip.set_tagged_value("_COLOR_R", 65535);
        clip.set_tagged_value("_COLOR_G", 0);
        clip.set_tagged_value("_COLOR_R", 1);  // replaces, keeps its place
        f.close();
    }
    const File f = File::open(dir.path() / "t.aaf");
    const auto tags = f.composition_mobs()[0].slots()[1].segment().components()[0].tagged_values();
    // Three calls leave two tags, since the second _COLOR_R replaced the first.
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].first, "_COLOR_R");
    // std::get throws if the variant holds another alternative, so this also checks that the value
    // came back as an integer.
    EXPECT_EQ(std::get<std::int64_t>(tags[0].second), 1);
    EXPECT_EQ(tags[1].first, "_COLOR_G");
    EXPECT_EQ(std::get<std::int64_t>(tags[1].second), 0);
}

TEST(Objects, SlotCopyBecomesANewTrack) {
    support::TempFolder dir;
    build_timeline(support::small_timeline()).save_as(dir.path() / "t.aaf");
    {
        File f = File::open(dir.path() / "t.aaf", "rw");
        Object comp = f.composition_mobs()[0];
        Object like = comp.slots().back();
        // Copying an existing sound slot carries over what is not set below, such as the edit rate
        // of 48000 checked at the end. ID, name and track number must be set anew, or the slot
        // would repeat those of its template.
        Object slot = like.copy();
        slot.set_slot_id(9);
        slot.set_slot_name("Audio 2");
        slot.set_physical_track_number(2);
        Object seq = f.create_sequence("sound");
        // Silence as long as the other tracks: 528000 samples at 48000 Hz are 11 s.
        seq.append_component(f.create_filler("sound", 528000));
        seq.set_length(528000);
        // Replaces the copied sequence, so the clips that came along with the copy do not appear
        // on the new track.
        slot.set_segment(seq);
        comp.append_slot(slot);
        f.close();
    }
    const File f = File::open(dir.path() / "t.aaf");
    const auto slots = f.composition_mobs()[0].slots();
    const Object added = slots.back();
    EXPECT_EQ(added.slot_id(), 9u);
    EXPECT_EQ(added.slot_name(), "Audio 2");
    EXPECT_EQ(added.physical_track_number(), 2u);
    EXPECT_EQ(added.edit_rate(), (aafmodel::Rational{48000, 1}));
    EXPECT_EQ(added.segment().components().size(), 1u);
    EXPECT_EQ(added.segment().media_kind(), "Sound");
    // The template keeps its clips.
    EXPECT_EQ(slots[slots.size() - 2].segment().components().size(), 2u);
}

}  // namespace
