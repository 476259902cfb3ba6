// AAF object model over Microsoft compound files: open an AAF file, walk its mobs, slots and
// components, change them, and store the result. Knows nothing of the engine.
//
// Three layers live behind this header: the compound-file container (cfb.*), stored objects
// with their properties (store.*), and the typed accessors declared here. The values all three
// share (the error type, the identifier) sit below them in values.hpp.
//
// Lifetime: an `Object` is a handle into the model of one open `File`; it stays valid while
// that `File` lives (removing an object from a list does not invalidate its handle). Handles
// compare equal when they name the same object: a mob is always handed out as the same
// object, whichever way it was reached.
//
// Threads: one `File` and its objects belong to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "aafmodel/values.hpp"

namespace aafmodel {

namespace detail {
struct Model;
struct Node;
struct ObjectAccess;
}  // namespace detail

// An exact rational as stored (not reduced): edit rates, versions of rates.
struct Rational {
    std::int32_t num = 0;
    std::int32_t den = 1;
    bool operator==(const Rational&) const = default;
};

// A 32-byte SMPTE UMID naming a mob.
struct MobId {
    std::array<std::uint8_t, 32> bytes{};
    // "urn:smpte:umid:xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx"
    std::string str() const;
    bool is_zero() const;
    // A fresh, random UMID (never zero).
    static MobId generate();
    bool operator==(const MobId&) const = default;
    auto operator<=>(const MobId&) const = default;
};

// A tagged value's value: integer kinds as int64, strings as text, anything else absent.
using TaggedValue = std::variant<std::monostate, std::int64_t, std::string>;

class File;

// A handle to one object of an open file (or the null handle).
class Object {
  public:
    Object() = default;
    explicit operator bool() const noexcept { return node_ != nullptr; }
    bool operator==(const Object& other) const noexcept { return node_ == other.node_; }

    // ---- Generic access: any property of any class by its name in the object model.
    // Extension properties (per-file ids) are found through the file's MetaDictionary.
    std::string class_name() const;  // "SourceClip", "Sequence", ...; unknown ones by their name
    Auid class_id() const;
    bool is_a(std::string_view class_name) const;  // this class or a subclass of it
    bool has(std::string_view property) const;
    std::vector<std::string> property_names() const;  // stored order

    // Getters throw Error(missing) when the property is absent, Error(usage) on a type mismatch.
    std::string get_string(std::string_view property) const;
    std::int64_t get_int(std::string_view property) const;  // any stored integer, bool, enum
    Rational get_rational(std::string_view property) const;
    Auid get_auid(std::string_view property) const;
    MobId get_mob_id(std::string_view property) const;
    Object get_object(std::string_view property) const;                // strong reference
    std::vector<Object> get_objects(std::string_view property) const;  // strong vector/set
    // The stored bytes of a plain-data property unchanged (records, arrays, indirect values).
    std::vector<std::uint8_t> get_raw(std::string_view property) const;

    // Setters create the property when it is absent (defining extension properties in the
    // MetaDictionary when needed). Integers are stored at the property's own width.
    void set_string(std::string_view property, std::string_view value);
    void set_int(std::string_view property, std::int64_t value);
    void set_rational(std::string_view property, Rational value);
    void set_object(std::string_view property, Object child);     // child must be unattached
    void append_object(std::string_view property, Object child);  // strong vector or set
    void remove_object(std::string_view property, std::size_t index);
    void clear_objects(std::string_view property);  // leaves an empty list
    void set_auid(std::string_view property, const Auid& value);
    void set_mob_id(std::string_view property, const MobId& value);
    // Stores `bytes` as the property's value unchanged (records, arrays, time stamps).
    void set_raw(std::string_view property, std::vector<std::uint8_t> bytes);
    void remove_property(std::string_view property);

    // ---- Mobs (CompositionMob, MasterMob, SourceMob).
    std::string name() const;  // the Name property, "" when absent
    void set_name(std::string_view name);
    MobId mob_id() const;
    std::vector<Object> slots() const;     // a mob's Slots, or a NestedScope's Slots
    void append_slot(Object slot);         // either of the two, as above
    bool is_top_level() const;             // UsageCode is Usage_TopLevel
    Object essence_descriptor() const;     // null handle when there is none
    std::vector<Object> locators() const;  // the descriptor's Locator list; empty when missing
    std::string url_string() const;        // a NetworkLocator's URLString

    // ---- Slots (TimelineMobSlot, EventMobSlot, StaticMobSlot).
    Object segment() const;  // null handle when absent
    void set_segment(Object segment);
    Rational edit_rate() const;   // as stored; Error(missing) on a slot without one
    std::int64_t origin() const;  // 0 when absent
    std::uint32_t slot_id() const;
    void set_slot_id(std::uint32_t id);
    std::string slot_name() const;  // "" when absent
    void set_slot_name(std::string_view name);
    std::optional<std::uint32_t> physical_track_number() const;
    void set_physical_track_number(std::uint32_t number);

    // ---- Components.
    // Length in edit units of the enclosing slot; absent when the file leaves it out.
    std::optional<std::int64_t> length() const;
    void set_length(std::int64_t length);
    // "Picture", "Sound", "Timecode", "Edgecode", "DescriptiveMetadata", ... decided by the
    // data definition's AUID (legacy ids included); another definition gives its own name.
    std::string media_kind() const;
    // Points DataDefinition at the file's definition of `kind` ("picture", "sound", ...).
    void set_data_definition(std::string_view kind);
    std::int64_t start_time() const;  // SourceClip StartTime, 0 when absent
    void set_start_time(std::int64_t start);
    MobId source_id() const;  // zero when absent
    std::uint32_t source_mob_slot_id() const;
    Object referenced_mob() const;           // the mob named by SourceID, null when not in the file
    std::vector<Object> components() const;  // a Sequence's Components
    void append_component(Object component);
    void remove_component(std::size_t index);
    void clear_components();
    std::vector<Object> input_segments() const;  // OperationGroup
    Object selected() const;                     // Selector; null when absent
    std::vector<Object> alternates() const;      // Selector
    std::string operation_name() const;          // OperationGroup's OperationDefinition name, "" if none
    // The OperationDefinition in the Dictionary that an OperationGroup's Operation names; null
    // when it names none or the Dictionary lacks it.
    Object operation_definition() const;

    // Tagged values of a list property ("ComponentAttributeList", "MobAttributeList", ...).
    std::vector<std::pair<std::string, TaggedValue>> tagged_values(
        std::string_view property = "ComponentAttributeList") const;
    // Sets Name -> Int32 value: replaces the value of an entry of that name, else appends one.
    void set_tagged_value(std::string_view name, std::int32_t value,
                          std::string_view property = "ComponentAttributeList");

    // A new, unattached deep copy: strong children are copied, weak references and SourceIDs
    // keep pointing at the same targets. Works on components and slots alike.
    Object copy() const;

    // The file this object belongs to.
    File& file() const;

  private:
    friend struct detail::ObjectAccess;
    friend class File;
    explicit Object(detail::Node* node) : node_(node) {}
    detail::Node* node_ = nullptr;
};

// Facts about the container, for tests and dumps.
struct ContainerInfo {
    std::uint32_t sector_size = 4096;
    std::uint16_t major_version = 4;
    Auid header_clsid;
    Auid root_clsid;
};

// One open AAF file.
//
// "r": read only; nothing is ever written. "rw": changes live in memory until `close()`,
// which writes a complete new file beside the target and renames it over the target. A
// `File` destroyed without `close()` (for example while an exception unwinds) stores nothing:
// the file on disk stays byte for byte as it was.
class File {
  public:
    // Throws Error(io) when the file cannot be read, Error(format) when it is not an AAF.
    static File open(const std::filesystem::path& path, std::string_view mode = "r");
    // Reads a whole file held in memory, read only (no path; `close` stores nothing).
    static File from_bytes(const std::vector<std::uint8_t>& bytes);
    // A new, empty AAF in memory (Header, ContentStorage, Dictionary, MetaDictionary); store
    // it with `save_as`. `sector_size` is 512 or 4096.
    static File create(std::uint32_t sector_size = 4096);

    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();

    // Stores the changes of an "rw" file (temporary file + rename); does nothing more for "r".
    // The file is closed afterwards, also when storing fails (the target then is untouched).
    void close();
    // Writes the whole model to `path` (temporary file in its folder + rename).
    void save_as(const std::filesystem::path& path);
    // The complete file as it would be stored.
    std::vector<std::uint8_t> to_bytes();

    const std::filesystem::path& path() const;
    ContainerInfo container() const;

    Object header() const;
    Object content() const;  // the Header's ContentStorage
    Object dictionary() const;
    // The definitions of the classes and types the file uses (ClassDefinitions,
    // TypeDefinitions); storing a file completes them for objects added since it was opened.
    Object meta_dictionary() const;
    std::vector<Object> identifications() const;  // Header IdentificationList, stored order
    // Mobs in the stored order of ContentStorage Mobs.
    std::vector<Object> mobs() const;
    std::vector<Object> composition_mobs() const;
    std::vector<Object> master_mobs() const;
    std::vector<Object> source_mobs() const;
    Object lookup_mob(const MobId& id) const;  // null when absent

    // New unattached objects of this file. `kind` is "picture" or "sound" (any case), or
    // another data definition name known to the file ("timecode", ...).
    Object create(std::string_view class_name);
    Object create_sequence(std::string_view kind);
    Object create_filler(std::string_view kind, std::int64_t length);
    // Adds a mob to ContentStorage Mobs (its MobID must be set and unique).
    void add_mob(Object mob);
    // Appends an Identification for the program that modifies the file and updates the
    // Header's LastModified.
    void add_identification(std::string_view company, std::string_view product, std::string_view version);

  private:
    File();
    std::unique_ptr<detail::Model> model_;
};

// ---- A small builder of timeline AAFs, laid out like the exports of editing applications:
// one top-level CompositionMob with a primary timecode slot (SlotID 1, PhysicalTrackNumber 1),
// picture tracks as plain Sequences or as the layers of one NestedScope, sound Sequences, Fillers
// between clips, SourceClips -> MasterMob -> file SourceMob with a NetworkLocator.

struct BuildClip {
    std::string media;          // the media: the `key` of a listed one that has it, else its name
    std::int64_t position = 0;  // track position in the track's edit units
    std::int64_t length = 0;    // edit units
    std::int64_t start = 0;     // StartTime: where in the media the clip begins, edit units
};

// A dissolve on a track: the `length` edit units from `position` on are shared by the pieces on
// either side of it. Between two clips, the clip after it starts at `position` and the clip
// before it ends at `position` + `length` (a cross-dissolve); at a clip's start or end with no
// clip on the other side, the clip fades from or to silence (black for pictures).
struct BuildTransition {
    std::int64_t position = 0;
    std::int64_t length = 0;
};

struct BuildTrack {
    std::string kind = "sound";                     // "picture" or "sound"
    Rational edit_rate{25, 1};                      // the slot's edit rate
    std::string name;                               // SlotName; "" gives "Video n" / "Audio n"
    std::vector<BuildClip> clips;                   // sorted by position, overlapping only under a transition
    std::vector<BuildTransition> transitions = {};  // each at the start or end of a clip
    // A sound track's Sequence under a pan over the whole track, as Media Composer writes every
    // sound track: the pan position (0 left, 1/2 centre, 1 right); none for a plain Sequence.
    std::optional<Rational> pan = std::nullopt;
};

struct BuildMedia {
    std::string name;  // MasterMob Name
    std::string url;   // NetworkLocator URLString of the file SourceMob; "" for none
    std::string kind = "sound";
    Rational edit_rate{48000, 1};
    std::int64_t length = 0;  // in its own edit units
    // What clips call it when another media has the same name (two cameras' files of one name);
    // "" when they call it by its name.
    std::string key = {};
};

struct BuildTimeline {
    std::string name = "Timeline";
    Rational edit_rate{25, 1};  // the timecode slot's rate (the timeline's frame rate)
    std::int64_t timecode_start = 0;
    std::int64_t timecode_length = 0;  // 0: as long as the longest track
    bool nested_picture = false;       // picture tracks as layers of one NestedScope slot
    std::vector<BuildTrack> tracks;
    std::vector<BuildMedia> media;  // media named by clips but not listed get defaults
    std::uint32_t sector_size = 4096;
};

// Builds the timeline into a new in-memory file; store it with `save_as`.
File build_timeline(const BuildTimeline& timeline);

// A local file's `BuildMedia::url`: "file://" and the path's bytes, percent-encoded except for the
// unreserved characters and "/".
std::string file_url(const std::filesystem::path& path);

}  // namespace aafmodel
