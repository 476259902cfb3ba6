// Stored objects: every AAF object is a compound-file storage whose class id is the object's
// class and whose "properties" stream lists its properties by id. This layer turns storages
// into nodes and back, keeping every byte it does not need to understand.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "aafmodel/cfb.hpp"

namespace aafmodel::detail {

// Stored forms of a property value.
enum Form : std::uint16_t {
    FORM_DATA = 0x82,
    FORM_STREAM = 0x42,
    FORM_STRONG = 0x22,
    FORM_STRONG_VECTOR = 0x32,
    FORM_STRONG_SET = 0x3A,
    FORM_WEAK = 0x02,
    FORM_WEAK_VECTOR = 0x12,
    FORM_WEAK_SET = 0x1A,
};

struct Node;

struct Prop {
    std::uint16_t pid = 0;
    std::uint16_t form = FORM_DATA;
    // The stored value: data bytes, a weak reference, or the UTF-16 name (with its NUL) of the
    // child storage or collection of a strong reference.
    std::vector<std::uint8_t> value;
    Node* child = nullptr;                            // FORM_STRONG
    std::vector<Node*> items;                         // FORM_STRONG_VECTOR / FORM_STRONG_SET
    std::vector<std::uint32_t> keys;                  // local keys of `items`
    std::vector<std::uint32_t> refcounts;             // sets
    std::vector<std::vector<std::uint8_t>> set_keys;  // sets: identification as read
    std::uint32_t first_free = 0;
    std::uint32_t last_free = 0xFFFFFFFF;
    std::uint16_t key_pid = 0;  // sets
    std::uint8_t key_size = 0;  // sets
};

struct Node {
    Model* model = nullptr;
    Auid class_id;
    std::uint8_t byte_order = 0x4C;
    std::uint8_t version = 0x20;
    std::uint32_t state_bits = 0;
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::vector<Prop> props;
    std::vector<cfb::Entry> extra;  // entries of the storage that no property names
    Node* parent = nullptr;

    Prop* find(std::uint16_t pid);
    const Prop* find(std::uint16_t pid) const;
};

struct ClassInfo {
    std::string name;
    Auid parent;
    bool has_parent = false;
};

// A property definition of the file (from its MetaDictionary) or of the built-in model.
struct PropInfo {
    std::uint16_t pid = 0;
    Auid id;
    Auid type;
    Auid owner;  // the class that defines it
};

struct Model {
    File* file = nullptr;
    std::filesystem::path path;
    bool writable = false;
    bool open = true;
    std::uint32_t sector_size = 4096;
    Auid header_clsid;
    cfb::Entry root_entry;   // name, class id, times of the root storage (no children)
    std::deque<Node> nodes;  // every node ever made; addresses stay put
    Node* root = nullptr;
    // "referenced properties": the paths (lists of property ids) that weak references use.
    std::vector<std::vector<std::uint16_t>> ref_paths;
    std::uint8_t ref_byte_order = 0x4C;
    bool has_ref_table = false;

    // Names of classes and extension properties as this file defines them.
    std::map<Auid, ClassInfo> classes;
    std::multimap<std::string, PropInfo, std::less<>> ext_props;  // by property name
    std::map<std::uint16_t, std::string> pid_names;               // extension ids -> name
    std::map<MobId, Node*> mobs;

    Node* make(const Auid& class_id);
    void index_meta();  // fills classes / ext_props from the MetaDictionary
    void index_mobs();
};

// Handles <-> nodes, for the layers inside the library.
struct ObjectAccess {
    static Object make(Node* n) { return Object(n); }
    static Node* node(const Object& o) { return o.node_; }
};

// Parses a whole container into nodes (Error(format) on damage).
void load(Model& model, cfb::Container container);
// Builds the container back from the nodes.
cfb::Container save(const Model& model);

// Value helpers.
std::u16string name_of(const std::vector<std::uint8_t>& value);
std::vector<std::uint8_t> name_value(std::u16string_view name);
std::string utf16_value_to_utf8(const std::vector<std::uint8_t>& value);
std::vector<std::uint8_t> utf8_to_utf16_value(std::string_view text);
std::u16string mangle(std::string_view property_name, std::uint16_t pid, std::size_t budget);

}  // namespace aafmodel::detail
