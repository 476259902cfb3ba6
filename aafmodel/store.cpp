/*
 * Converts between a tree of compound-file entries and the node graph held by a Model. Loading
 * recurses from the root storage: a node's property table is parsed first, then its strong
 * references and collections claim child storages by name, and whatever stays unclaimed is kept
 * with the node. Saving walks the same graph and rebuilds the property table, the collection
 * indexes and the weak-reference path table from the nodes. Once the tree is loaded, two indexing
 * passes fill the lookup maps for classes, extension properties and mobs, so they need the root
 * node in place. Damaged input ends in a format Error.
 */
#include "aafmodel/store.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace aafmodel::detail {
namespace {

// Object nesting of real files is a few dozen levels; deeper means a damaged or hostile file.
constexpr int MAX_DEPTH = 400;
// Sanity bound on one collection; the largest real files hold a few thousand elements.
constexpr std::uint32_t MAX_ELEMENTS = 1u << 20;

// Ids of the MetaDictionary's own properties (fixed in every file).
constexpr std::uint16_t PID_CLASS_DEFINITIONS = 0x0003;
constexpr std::uint16_t PID_META_IDENTIFICATION = 0x0005;
constexpr std::uint16_t PID_META_NAME = 0x0006;
constexpr std::uint16_t PID_PARENT_CLASS = 0x0008;
constexpr std::uint16_t PID_PROPERTIES = 0x0009;
constexpr std::uint16_t PID_PROPERTY_TYPE = 0x000B;
constexpr std::uint16_t PID_LOCAL_IDENTIFICATION = 0x000D;
// index_meta starts from this id on the root node. The four ids below it form the chain that
// index_mobs follows: root to Header, Header to content object, content object to mobs, mob to its
// id.
constexpr std::uint16_t PID_ROOT_META_DICTIONARY = 0x0001;
constexpr std::uint16_t PID_ROOT_HEADER = 0x0002;
constexpr std::uint16_t PID_HEADER_CONTENT = 0x3b03;
constexpr std::uint16_t PID_CONTENT_MOBS = 0x1901;
constexpr std::uint16_t PID_MOB_ID = 0x4401;

// Throws, so code after a failed check can rely on the checked condition without an else branch.
[[noreturn]] void bad(const std::string& what) {
    throw Error(ErrorKind::format, "AAF object store: " + what);
}

// Reads little-endian and checks no bounds: callers compare the stream size first. Bytes 01 02
// give 0x0201.
std::uint16_t rd16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to unsigned before shifting, because a byte promoted to int and shifted by
// 24 could reach the sign bit.
std::uint32_t rd32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void ap16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Writes the low byte first, the mirror of rd32, so an index survives a load and save with the
// same numbers.
void ap32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// Builds the digits from the lowest nibble up, inserting each in front. Key 26 gives "a", then
// "1a". The loop body runs before the test so that key 0 yields "0" and not an empty name.
std::u16string hex_key(std::uint32_t key) {
    static const char* digits = "0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(digits[key & 15]));
        key >>= 4;
    } while (key);
    return out;
}

// Gives the storage name of one element: collection "Mobs" with key 26 becomes "Mobs{1a}". Loading
// and saving both go through here, so they agree on the spelling.
std::u16string element_name(const std::u16string& collection, std::uint32_t key) {
    return collection + u"{" + hex_key(key) + u"}";
}

// Whether `name` names an element storage of `collection`: the collection's name and a local key
// in hex between braces.
bool is_element_name(std::u16string_view name, std::u16string_view collection) {
    const std::size_t n = collection.size();
    // Three extra characters are the least possible: two braces and one digit. For "Mobs{1f}" and
    // "Mobs", n is 4 and the digits tested below are the 2 characters from position 5.
    if (name.size() < n + 3 || name[n] != u'{' || name.back() != u'}') return false;
    // The case-insensitive comparison matches the fallback lookup used in loading, so a storage
    // spelled in another case still counts as belonging to the collection.
    if (cfb::compare_names(name.substr(0, n), collection) != 0) return false;
    for (char16_t c : name.substr(n + 1, name.size() - n - 2))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

// Whether `name` is the storage of an element that a collection of `node` does not list. A tool
// that shrinks a collection in place rewrites its index and may leave the storages of the elements
// it dropped: no reader reaches them, they are no part of the object, and new elements are named
// after local keys that they may still hold.
bool unlisted_element(const Node& node, std::u16string_view name) {
    for (const Prop& p : node.props)
        if ((p.form == FORM_STRONG_VECTOR || p.form == FORM_STRONG_SET) &&
            is_element_name(name, name_of(p.value)))
            return true;
    return false;
}

// Recursive reader. It consumes the entry tree as it goes: leftover children are moved out of each
// storage, so a storage must not be read again after load_node returns.
struct Loader {
    Model& model;

    // Builds the node for one storage and, through recursion, everything it owns. The returned
    // node has no parent yet; the caller sets it, which leaves the root's parent null.
    Node* load_node(cfb::Entry& storage, int depth) {
        if (depth > MAX_DEPTH) bad("objects nested too deep");
        // The pointer stays valid while the recursion creates more nodes, because Model keeps them
        // in a deque that only grows at its end.
        Node* node = model.make(storage.clsid);
        node->state_bits = storage.state_bits;
        node->created = storage.created;
        node->modified = storage.modified;
        const cfb::Entry* props = storage.find(u"properties");
        if (!props || props->type != cfb::EntryType::stream)
            bad("storage '" + cfb::to_utf8(storage.name) + "' has no properties stream");
        // Marks the children claimed so far. A child can be claimed once, so two references cannot
        // share a storage, and those still unmarked at the end become the node's extra entries.
        std::vector<bool> used(storage.children.size(), false);
        // Collections hold thousands of elements: find children by name in a table.
        std::unordered_map<std::u16string_view, std::size_t> by_name;
        // The table holds views of the children's names, so the children must not be moved or
        // reordered until the last lookup. With duplicate names emplace keeps the first.
        for (std::size_t i = 0; i < storage.children.size(); ++i)
            by_name.emplace(storage.children[i].name, i);
        // Claims the child with this name: first by exact match in the table, then by a scan of
        // the unclaimed children. The scan is also what finds a second child of the same name once
        // the first is taken. Returns null when nothing is left to claim.
        auto take = [&](std::u16string_view name) -> cfb::Entry* {
            if (auto it = by_name.find(name); it != by_name.end() && !used[it->second]) {
                used[it->second] = true;
                return &storage.children[it->second];
            }
            // Names are compared without case by readers of compound files.
            for (std::size_t i = 0; i < storage.children.size(); ++i)
                if (!used[i] && cfb::compare_names(storage.children[i].name, name) == 0) {
                    used[i] = true;
                    return &storage.children[i];
                }
            return nullptr;
        };
        // Claimed only to mark it as used. Otherwise the stream would land in the extra entries
        // and be written a second time on saving, beside the rebuilt one.
        take(u"properties");
        // Fills the property list completely before the loop below, which holds references into it
        // and would break if the list grew.
        parse_properties(*node, props->data, storage);
        for (Prop& p : node->props) {
            if (p.form == FORM_WEAK) check_weak_path(p);
            if (p.form == FORM_STRONG) {
                cfb::Entry* child = take(name_of(p.value));
                if (!child || child->type != cfb::EntryType::storage)
                    bad("strong reference to missing storage '" + cfb::to_utf8(name_of(p.value)) + "'");
                p.child = load_node(*child, depth + 1);
                p.child->parent = node;
            } else if (p.form == FORM_STRONG_VECTOR || p.form == FORM_STRONG_SET) {
                const std::u16string name = name_of(p.value);
                // The index is a sibling of the elements, named after the collection: "Mobs index"
                // stands beside "Mobs{0}".
                cfb::Entry* index = take(name + u" index");
                if (!index || index->type != cfb::EntryType::stream)
                    bad("collection '" + cfb::to_utf8(name) + "' has no index stream");
                parse_index(p, index->data);
                // Items are appended in index order, so items[i] always goes with keys[i]. Saving
                // depends on this pairing.
                for (std::uint32_t key : p.keys) {
                    cfb::Entry* child = take(element_name(name, key));
                    if (!child || child->type != cfb::EntryType::storage)
                        bad("collection '" + cfb::to_utf8(name) + "' misses element " + std::to_string(key));
                    Node* item = load_node(*child, depth + 1);
                    item->parent = node;
                    p.items.push_back(item);
                }
            }
        }
        // Runs after every lookup, since moving a child empties the name that the table's views
        // refer to. Entries kept here are written back whole, without being interpreted.
        for (std::size_t i = 0; i < storage.children.size(); ++i)
            if (!used[i]) node->extra.push_back(std::move(storage.children[i]));
        return node;
    }

    // A weak reference names the path to its target by its place in the "referenced properties"
    // table: without that entry a writer would store references that lead nowhere.
    void check_weak_path(const Prop& p) const {
        if (p.value.size() < 2) bad("weak reference of " + std::to_string(p.value.size()) + " bytes");
        // The first two bytes of the value are the path's position in the table. With 3 paths,
        // tags 0 to 2 pass and tag 3 is rejected.
        const std::uint16_t tag = rd16(p.value.data());
        if (!model.has_ref_table)
            bad("no 'referenced properties' stream, which its weak references need (their paths are "
                "listed there)");
        if (tag >= model.ref_paths.size())
            bad("weak reference to path " + std::to_string(tag) + " of a 'referenced properties' table of " +
                std::to_string(model.ref_paths.size()));
    }

    // Splits the stream into a 4-byte head, a table of 6-byte entries (id, form, size) and the
    // values packed behind it. The values carry no offsets of their own, so each start is the sum
    // of the sizes before it.
    void parse_properties(Node& node, const std::vector<std::uint8_t>& s, const cfb::Entry& storage) {
        if (s.size() < 4) bad("short properties stream in '" + cfb::to_utf8(storage.name) + "'");
        node.byte_order = s[0];
        node.version = s[1];
        // rd16 and rd32 read little-endian only, so any other byte order mark is refused before
        // the first number is read.
        if (node.byte_order != 0x4C) bad("big-endian properties are not supported");
        const std::uint16_t count = rd16(&s[2]);
        // With 3 properties the table ends, and the values begin, at 4 + 18 = 22.
        const std::size_t head = 4 + 6 * static_cast<std::size_t>(count);
        if (head > s.size()) bad("properties stream shorter than its entry table");
        std::size_t off = head;
        node.props.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint8_t* e = &s[4 + 6 * i];
            Prop p;
            p.pid = rd16(e);
            p.form = rd16(e + 2);
            const std::uint16_t size = rd16(e + 4);
            if (off + size > s.size()) bad("property value runs past the properties stream");
            p.value.assign(s.begin() + static_cast<std::ptrdiff_t>(off),
                           s.begin() + static_cast<std::ptrdiff_t>(off + size));
            off += size;
            node.props.push_back(std::move(p));
        }
    }

    // Reads the element count, two key counters and the local keys. A vector's index has a 12-byte
    // head and then 4 bytes per element; a set's adds 3 head bytes and wider entries.
    static void parse_index(Prop& p, const std::vector<std::uint8_t>& s) {
        if (s.size() < 12) bad("short collection index");
        const std::uint32_t count = rd32(&s[0]);
        p.first_free = rd32(&s[4]);
        p.last_free = rd32(&s[8]);
        // Checked before the size arithmetic, so the products below stay small, and before
        // anything is allocated for the elements.
        if (count > MAX_ELEMENTS) bad("absurd element count in a collection index");
        if (p.form == FORM_STRONG_VECTOR) {
            if (12 + 4 * static_cast<std::size_t>(count) > s.size())
                bad("collection index shorter than its count");
            // The order of the keys is the order of the vector's elements.
            for (std::uint32_t i = 0; i < count; ++i) p.keys.push_back(rd32(&s[12 + 4 * i]));
            return;
        }
        if (s.size() < 15) bad("short set index");
        p.key_pid = rd16(&s[12]);
        p.key_size = s[14];
        // An entry is a local key, a reference count and the identification. With 16-byte
        // identifications the step is 24, so entry 2 starts at 15 + 48 = 63.
        const std::size_t step = 8 + p.key_size;
        if (15 + step * count > s.size()) bad("set index shorter than its count");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = &s[15 + step * i];
            p.keys.push_back(rd32(e));
            p.refcounts.push_back(rd32(e + 4));
            p.set_keys.emplace_back(e + 8, e + 8 + p.key_size);
        }
    }
};

// Stateless writer that turns nodes into entries. It copies from the graph and leaves it
// unchanged, so a model can be saved repeatedly.
struct Saver {
    // Leaves the entry's name unset: a node does not know its own name, which comes from the
    // property that refers to it. Callers set it on the returned entry.
    cfb::Entry storage(const Node& node) const {
        cfb::Entry e;
        e.type = cfb::EntryType::storage;
        e.clsid = node.class_id;
        e.state_bits = node.state_bits;
        e.created = node.created;
        e.modified = node.modified;
        fill(node, e);
        return e;
    }

    // Adds the node's contents to an entry whose header fields are already set. It is separate
    // from storage() because the root takes its name, state bits and times from the model.
    void fill(const Node& node, cfb::Entry& e) const {
        std::vector<std::uint8_t> ps;
        ps.push_back(node.byte_order);
        ps.push_back(node.version);
        // The property count and each value size take 16 bits in the stream, so a node can hold at
        // most 65535 properties, and a value at most 65535 bytes.
        ap16(ps, static_cast<std::uint16_t>(node.props.size()));
        for (const Prop& p : node.props) {
            ap16(ps, p.pid);
            ap16(ps, p.form);
            ap16(ps, static_cast<std::uint16_t>(p.value.size()));
        }
        // Values must follow in the same order as the table, because the reader finds them by
        // adding up sizes.
        for (const Prop& p : node.props) ps.insert(ps.end(), p.value.begin(), p.value.end());
        cfb::Entry props;
        props.name = u"properties";
        props.type = cfb::EntryType::stream;
        props.data = std::move(ps);
        e.children.push_back(std::move(props));
        for (const Prop& p : node.props) {
            if (p.form == FORM_STRONG && p.child) {
                cfb::Entry c = storage(*p.child);
                // The name comes from the property's own value, so the stored reference and the
                // storage it points to always agree.
                c.name = name_of(p.value);
                e.children.push_back(std::move(c));
            } else if (p.form == FORM_STRONG_VECTOR || p.form == FORM_STRONG_SET) {
                const std::u16string name = name_of(p.value);
                cfb::Entry index;
                index.name = name + u" index";
                index.type = cfb::EntryType::stream;
                index.data = index_bytes(p);
                e.children.push_back(std::move(index));
                for (std::size_t i = 0; i < p.items.size(); ++i) {
                    cfb::Entry c = storage(*p.items[i]);
                    c.name = element_name(name, p.keys[i]);
                    e.children.push_back(std::move(c));
                }
            }
        }
        // The listed elements were written above; storages beside them under the collection's
        // names are left out.
        for (const cfb::Entry& x : node.extra)
            if (!unlisted_element(node, x.name)) e.children.push_back(x);
    }

    // The reverse of parse_index. Items and keys must have equal length: the count comes from the
    // items, while the keys are written alongside or looked up by the same position.
    static std::vector<std::uint8_t> index_bytes(const Prop& p) {
        std::vector<std::uint8_t> s;
        ap32(s, static_cast<std::uint32_t>(p.items.size()));
        std::uint32_t first_free = p.first_free;
        // Raises the next free key above every key in use, and never lowers it. A stored value of
        // 4 with keys 0, 3 and 5 is written as 6.
        for (std::uint32_t k : p.keys) first_free = std::max(first_free, k + 1);
        ap32(s, first_free);
        ap32(s, p.last_free);
        if (p.form == FORM_STRONG_VECTOR) {
            for (std::uint32_t k : p.keys) ap32(s, k);
            return s;
        }
        ap16(s, p.key_pid);
        s.push_back(p.key_size);
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            ap32(s, p.keys[i]);
            // An element added since loading has no recorded count and gets 1.
            ap32(s, i < p.refcounts.size() ? p.refcounts[i] : 1);
            std::vector<std::uint8_t> key =
                i < p.set_keys.size() ? p.set_keys[i] : std::vector<std::uint8_t>{};
            // The identification is the element's own key property: take it from the element
            // so that a changed or new element is indexed by what it holds.
            if (const Prop* kp = p.items[i]->find(p.key_pid); kp && kp->value.size() == p.key_size)
                key = kp->value;
            // Pads with zeros or cuts, so that each entry has exactly the width given by key_size;
            // an uneven entry would shift all those after it.
            key.resize(p.key_size, 0);
            s.insert(s.end(), key.begin(), key.end());
        }
        return s;
    }
};

}  // namespace

// Linear search that returns the first property with this id, or null. The pointer leads into the
// props vector, so adding or removing properties can invalidate it.
Prop* Node::find(std::uint16_t pid) {
    for (Prop& p : props)
        if (p.pid == pid) return &p;
    return nullptr;
}
const Prop* Node::find(std::uint16_t pid) const {
    for (const Prop& p : props)
        if (p.pid == pid) return &p;
    return nullptr;
}

// Adds an empty node owned by the model; parent and properties are left to the caller. The node
// stores the model's address, so the model has to stay where it is while its nodes are in use.
Node* Model::make(const Auid& class_id) {
    nodes.emplace_back();
    Node* n = &nodes.back();
    n->model = this;
    n->class_id = class_id;
    return n;
}

// Decodes little-endian UTF-16 up to the first NUL. A missing NUL is accepted, an odd last byte is
// ignored, and an empty value gives an empty name. Bytes 41 00 42 00 00 00 give "AB".
std::u16string name_of(const std::vector<std::uint8_t>& value) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const auto c = static_cast<char16_t>(rd16(&value[i]));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

// Appends the NUL that stored names end with, so even an empty name takes two bytes.
std::vector<std::uint8_t> name_value(std::u16string_view name) {
    std::vector<std::uint8_t> v;
    for (char16_t c : name) ap16(v, c);
    ap16(v, 0);
    return v;
}

std::string utf16_value_to_utf8(const std::vector<std::uint8_t>& value) {
    return cfb::to_utf8(name_of(value));
}
std::vector<std::uint8_t> utf8_to_utf16_value(std::string_view text) {
    return name_value(cfb::to_u16(text));
}

// Joins the property name and the id in hex, and shortens the middle if the result exceeds the
// budget. The end is kept because it carries the id. The budget must be at least 1 and is counted
// in bytes of the input text, before conversion to UTF-16.
std::u16string mangle(std::string_view property_name, std::uint16_t pid, std::size_t budget) {
    static const char* digits = "0123456789abcdef";
    std::string suffix;
    std::uint16_t x = pid;
    do {
        suffix.insert(suffix.begin(), digits[x & 15]);
        x = static_cast<std::uint16_t>(x >> 4);
    } while (x);
    std::string name = std::string(property_name) + "-" + suffix;
    if (name.size() > budget) {
        // One character is set aside for the joining dash. "MobID-4401" with a budget of 8 keeps
        // 7: 3 from the front and 4 from the back, giving "Mob-4401".
        const std::size_t keep = budget - 1;
        const std::size_t head = keep / 2;
        name = name.substr(0, head) + "-" + name.substr(name.size() - (keep - head));
    }
    return cfb::to_u16(name);
}

// Expects a fresh model, since nodes and paths are appended to what is there. The container is
// taken by value so that its entries can be moved into nodes. If an Error is thrown, the model is
// left partly filled.
void load(Model& model, cfb::Container c) {
    model.sector_size = c.sector_size;
    model.header_clsid = c.header_clsid;
    // Copied field by field to leave out the children, which end up in the nodes instead.
    model.root_entry.name = c.root.name;
    model.root_entry.type = c.root.type;
    model.root_entry.clsid = c.root.clsid;
    model.root_entry.state_bits = c.root.state_bits;
    model.root_entry.created = c.root.created;
    model.root_entry.modified = c.root.modified;
    cfb::Entry root = std::move(c.root);
    // The table of weak-reference paths lives beside the root's properties.
    auto it = std::find_if(root.children.begin(), root.children.end(),
                           [](const cfb::Entry& e) { return e.name == u"referenced properties"; });
    if (it != root.children.end() && it->type == cfb::EntryType::stream) {
        const auto& s = it->data;
        if (s.size() < 7) bad("short referenced properties table");
        model.ref_byte_order = s[0];
        const std::uint16_t paths = rd16(&s[1]);
        const std::uint32_t pids = rd32(&s[3]);
        // The head is 7 bytes: byte order, 16-bit path count and 32-bit id count. The id count
        // includes the zero that ends each path and serves only for this size check; the loop
        // below is bounded by the stream itself.
        if (7 + 2 * static_cast<std::size_t>(pids) > s.size())
            bad("referenced properties table shorter than its count");
        std::size_t off = 7;
        for (std::uint16_t i = 0; i < paths; ++i) {
            std::vector<std::uint16_t> path;
            for (;;) {
                if (off + 2 > s.size()) bad("unterminated referenced property path");
                const std::uint16_t pid = rd16(&s[off]);
                off += 2;
                if (pid == 0) break;
                path.push_back(pid);
            }
            model.ref_paths.push_back(std::move(path));
        }
        // Set even for a table without paths, so that saving writes the stream again. It must be
        // set before the nodes are loaded, because each weak reference is checked against the
        // table.
        model.has_ref_table = true;
        // Removed so that load_node does not keep the stream as an extra entry of the root, which
        // would give two such streams on saving.
        root.children.erase(it);
    }
    Loader loader{model};
    model.root = loader.load_node(root, 0);
    const Prop* h = model.root->find(PID_ROOT_HEADER);
    if (!h || !h->child) bad("no Header object");
    model.index_meta();
    model.index_mobs();
}

// Needs a loaded model with a root node. Name, state bits and times of the root come from
// root_entry, but its class id comes from the root node, so a change there takes effect.
cfb::Container save(const Model& model) {
    cfb::Container c;
    c.sector_size = model.sector_size;
    c.header_clsid = model.header_clsid;
    c.root = model.root_entry;
    c.root.type = cfb::EntryType::root;
    c.root.clsid = model.root->class_id;
    Saver{}.fill(*model.root, c.root);
    if (model.has_ref_table) {
        cfb::Entry refs;
        refs.name = u"referenced properties";
        refs.type = cfb::EntryType::stream;
        std::uint32_t total = 0;
        // Each path counts one more than its ids, for the closing zero. Paths of 3 and 2 ids give
        // 4 + 3 = 7, and a stream of 7 + 14 = 21 bytes.
        for (const auto& p : model.ref_paths) total += static_cast<std::uint32_t>(p.size() + 1);
        refs.data.push_back(model.ref_byte_order);
        ap16(refs.data, static_cast<std::uint16_t>(model.ref_paths.size()));
        ap32(refs.data, total);
        for (const auto& p : model.ref_paths) {
            for (std::uint16_t pid : p) ap16(refs.data, pid);
            ap16(refs.data, 0);
        }
        c.root.children.push_back(std::move(refs));
    }
    return c;
}

// Rebuilds its three maps from scratch, so it can be run again after the definitions change. A
// file without a MetaDictionary or class definitions leaves them empty, which is no error;
// malformed definitions are skipped one by one.
void Model::index_meta() {
    classes.clear();
    ext_props.clear();
    pid_names.clear();
    const Prop* md = root->find(PID_ROOT_META_DICTIONARY);
    if (!md || !md->child) return;
    const Prop* cds = md->child->find(PID_CLASS_DEFINITIONS);
    if (!cds) return;
    for (const Node* cd : cds->items) {
        const Prop* id = cd->find(PID_META_IDENTIFICATION);
        if (!id || id->value.size() != 16) continue;
        Auid auid;
        std::memcpy(auid.bytes.data(), id->value.data(), 16);
        ClassInfo info;
        if (const Prop* n = cd->find(PID_META_NAME)) info.name = utf16_value_to_utf8(n->value);
        // ParentClass is a weak reference: its target's AUID ends the value.
        if (const Prop* pc = cd->find(PID_PARENT_CLASS); pc && pc->value.size() >= 16) {
            std::memcpy(info.parent.bytes.data(), pc->value.data() + pc->value.size() - 16, 16);
            info.has_parent = true;
        }
        // Stored before the properties are looked at, so a class that defines none is still known.
        // If two definitions share an id, the later one replaces the earlier.
        classes[auid] = info;
        const Prop* pds = cd->find(PID_PROPERTIES);
        if (!pds) continue;
        for (const Node* pd : pds->items) {
            const Prop* local = pd->find(PID_LOCAL_IDENTIFICATION);
            const Prop* name = pd->find(PID_META_NAME);
            const Prop* pid_auid = pd->find(PID_META_IDENTIFICATION);
            // A property needs a two-byte local id and a name to be indexed. Its own
            // identification and its type are optional and keep their defaults when absent.
            if (!local || local->value.size() != 2 || !name) continue;
            PropInfo pi;
            pi.owner = auid;
            pi.pid = rd16(local->value.data());
            if (pid_auid && pid_auid->value.size() == 16)
                std::memcpy(pi.id.bytes.data(), pid_auid->value.data(), 16);
            if (const Prop* t = pd->find(PID_PROPERTY_TYPE); t && t->value.size() >= 16)
                std::memcpy(pi.type.bytes.data(), t->value.data() + t->value.size() - 16, 16);
            const std::string n = utf16_value_to_utf8(name->value);
            // Only ids from 0x8000 up are recorded as extensions. Different classes may use the
            // same property name, so ext_props keeps them all with their owner, while pid_names
            // holds one name per id, the last one read.
            if (pi.pid >= 0x8000) {
                ext_props.emplace(n, pi);
                pid_names[pi.pid] = n;
            }
        }
    }
}

// Maps each 32-byte mob id to its node, starting from an empty map. If a link on the way to the
// mobs is absent, the map stays empty. The values are plain pointers to nodes that the model owns.
void Model::index_mobs() {
    mobs.clear();
    const Prop* h = root->find(PID_ROOT_HEADER);
    if (!h || !h->child) return;
    const Prop* c = h->child->find(PID_HEADER_CONTENT);
    if (!c || !c->child) return;
    const Prop* m = c->child->find(PID_CONTENT_MOBS);
    if (!m) return;
    for (Node* mob : m->items) {
        const Prop* id = mob->find(PID_MOB_ID);
        if (!id || id->value.size() != 32) continue;
        MobId key;
        std::memcpy(key.bytes.data(), id->value.data(), 32);
        mobs.emplace(key, mob);  // the first of two alike-keyed mobs wins
    }
}

}  // namespace aafmodel::detail
