// Operations on stored objects shared by the accessors, the file and the builder.
#pragma once

#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aafmodel/store.hpp"
#include "aafmodel/tables.hpp"

namespace aafmodel {
namespace detail {

// Fixed property ids of the classes the accessors walk.
constexpr std::uint16_t PID_ROOT_META = 0x0001;
constexpr std::uint16_t PID_ROOT_HEADER = 0x0002;
constexpr std::uint16_t PID_META_CLASSES = 0x0003;
constexpr std::uint16_t PID_META_ID = 0x0005;
constexpr std::uint16_t PID_META_NAME = 0x0006;
constexpr std::uint16_t PID_PARENT_CLASS = 0x0008;
constexpr std::uint16_t PID_CLASS_PROPERTIES = 0x0009;
constexpr std::uint16_t PID_IS_CONCRETE = 0x000A;
constexpr std::uint16_t PID_PROPERTY_TYPE = 0x000B;
constexpr std::uint16_t PID_IS_OPTIONAL = 0x000C;
constexpr std::uint16_t PID_LOCAL_ID = 0x000D;
constexpr std::uint16_t PID_IS_UNIQUE = 0x000E;
constexpr std::uint16_t PID_DATA_DEFINITION = 0x0201;
constexpr std::uint16_t PID_LENGTH = 0x0202;
constexpr std::uint16_t PID_OPERATION = 0x0b01;
constexpr std::uint16_t PID_SEQ_COMPONENTS = 0x1001;
constexpr std::uint16_t PID_SOURCE_ID = 0x1101;
constexpr std::uint16_t PID_DEF_ID = 0x1b01;
constexpr std::uint16_t PID_DEF_NAME = 0x1b02;
constexpr std::uint16_t PID_CONTENT_MOBS = 0x1901;
constexpr std::uint16_t PID_DICT_DATA_DEFS = 0x2605;
constexpr std::uint16_t PID_DICT_OP_DEFS = 0x2603;
constexpr std::uint16_t PID_DICT_PARAM_DEFS = 0x2604;
constexpr std::uint16_t PID_HEADER_LAST_MODIFIED = 0x3b02;
constexpr std::uint16_t PID_HEADER_CONTENT = 0x3b03;
constexpr std::uint16_t PID_HEADER_DICTIONARY = 0x3b04;
constexpr std::uint16_t PID_HEADER_IDENTIFICATIONS = 0x3b06;
constexpr std::uint16_t PID_MOB_ID = 0x4401;
constexpr std::uint16_t PID_MOB_USAGE = 0x4408;
constexpr std::uint16_t PID_TAG_NAME = 0x5001;
constexpr std::uint16_t PID_TAG_VALUE = 0x5003;
// Highest extension property id; files allocate downwards from here.
constexpr std::uint16_t EXT_PID_TOP = 0xFFFF;
constexpr std::uint16_t EXT_PID_BOTTOM = 0x8000;

inline Auid auid_of(const char* text) {
    return auid(text);
}

// Data definitions: current and legacy ids of the kinds told apart by id.
struct Kind {
    const char* name;
    const char* current;
    const char* legacy;
};
constexpr Kind KINDS[] = {
    {"Picture", "01030202-0100-0000-060e-2b3404010101", "6f3c8ce1-6cef-11d2-807d-006008143e6f"},
    {"Sound", "01030202-0200-0000-060e-2b3404010101", "78e1ebe1-6cef-11d2-807d-006008143e6f"},
    {"Timecode", "01030201-0100-0000-060e-2b3404010101", "7f275e81-77e5-11d2-807f-006008143e6f"},
    {"Edgecode", "d2bb2af0-d234-11d2-89ee-006097116212", nullptr},
    {"PictureWithMatte", "05cba732-1daa-11d3-80ad-006008143e6f", nullptr},
    {"Matte", "05cba731-1daa-11d3-80ad-006008143e6f", nullptr},
    {"DescriptiveMetadata", "01030201-1000-0000-060e-2b3404010101", nullptr},
    {"Auxiliary", "01030203-0100-0000-060e-2b3404010105", nullptr},
};

// The kind named by a data definition id, current or legacy; nullptr for others.
inline const char* kind_of(const Auid& id) {
    static const std::vector<std::pair<Auid, const char*>> ids = [] {
        std::vector<std::pair<Auid, const char*>> out;
        for (const Kind& k : KINDS) {
            out.emplace_back(auid(k.current), k.name);
            if (k.legacy) out.emplace_back(auid(k.legacy), k.name);
        }
        return out;
    }();
    for (const auto& [key, name] : ids)
        if (key == id) return name;
    return nullptr;
}

inline const char* ROOT_CLASS = "b3b398a5-1c90-11d4-8053-080036210804";
inline const char* CLSID_AAF_4096 = "0d010201-0200-0000-060e-2b3403020101";
inline const char* CLSID_AAF_512 = "42464141-000d-4d4f-060e-2b34010101ff";
inline const char* USAGE_TOP_LEVEL = "0d010102-0101-0700-060e-2b3404010101";
inline const char* TYPE_INT32 = "01010700-0000-0000-060e-2b3401040101";
inline const char* TYPE_STRING = "01100200-0000-0000-060e-2b3401040101";

[[noreturn]] inline void fail(ErrorKind kind, const std::string& what) {
    throw Error(kind, what);
}

inline std::int64_t decode_int(const std::vector<std::uint8_t>& v, bool is_signed) {
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < v.size() && i < 8; ++i) x |= static_cast<std::uint64_t>(v[i]) << (8 * i);
    if (is_signed && v.size() < 8 && !v.empty() && (v.back() & 0x80))
        x |= ~std::uint64_t{0} << (8 * v.size());
    return static_cast<std::int64_t>(x);
}

inline std::vector<std::uint8_t> encode_int(std::int64_t value, int size) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        v[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return v;
}

// TimeStamp: year (16 bits), month, day, hour, minute, second, 1/100 s; UTC now.
inline std::vector<std::uint8_t> now_timestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::vector<std::uint8_t> v = encode_int(tm.tm_year + 1900, 2);
    for (int x : {tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0})
        v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// ---- Classes and property resolution.

struct Resolver {
    // The name of a class: built-in names first, else the file's MetaDictionary.
    static std::string class_name(const Node* n) {
        if (const BuiltinClass* c = builtin_class(n->class_id)) return c->name;
        auto it = n->model->classes.find(n->class_id);
        if (it != n->model->classes.end() && !it->second.name.empty()) return it->second.name;
        return n->class_id.str();
    }

    static std::optional<Auid> parent_of(const Model& m, const Auid& id) {
        if (const BuiltinClass* c = builtin_class(id)) return c->parent;
        auto it = m.classes.find(id);
        if (it != m.classes.end() && it->second.has_parent) return it->second.parent;
        return std::nullopt;
    }

    static bool is_a_id(const Node* n, const Auid& target) {
        Auid id = n->class_id;
        for (int i = 0; i < 64; ++i) {
            if (id == target) return true;
            auto parent = parent_of(*n->model, id);
            if (!parent || *parent == id) return false;
            id = *parent;
        }
        return false;
    }

    static bool is_a(const Node* n, std::string_view name) {
        const BuiltinClass* target = builtin_class(name);
        Auid id = n->class_id;
        for (int i = 0; i < 64; ++i) {
            if (target ? id == target->id : class_name_of(*n->model, id) == name) return true;
            auto parent = parent_of(*n->model, id);
            if (!parent || *parent == id) return false;
            id = *parent;
        }
        return false;
    }

    static std::string class_name_of(const Model& m, const Auid& id) {
        if (const BuiltinClass* c = builtin_class(id)) return c->name;
        auto it = m.classes.find(id);
        return it == m.classes.end() ? id.str() : it->second.name;
    }

    struct Found {
        std::uint16_t pid;
        Auid type;
        const BuiltinProp* row;  // the built-in row, when there is one
    };

    // Finds a property of `n` by name: built-in properties of its class (or a superclass)
    // first, then the extension properties that the file defines.
    static std::optional<Found> find(const Node* n, std::string_view name) {
        for (const BuiltinProp* p : builtin_props_named(name))
            if (p->pid && is_a(n, p->owner)) return Found{p->pid, p->type, p};
        auto [lo, hi] = n->model->ext_props.equal_range(name);
        for (auto it = lo; it != hi; ++it)
            if (is_a_id(n, it->second.owner)) return Found{it->second.pid, it->second.type, nullptr};
        return std::nullopt;
    }

    // A known extension property of `n`'s class that the file does not define yet.
    static const BuiltinProp* known_extension(const Node* n, std::string_view name) {
        for (const BuiltinProp* p : builtin_props_named(name))
            if (!p->pid && is_a(n, p->owner)) return p;
        return nullptr;
    }
};

inline std::string node_class_name(const Node* n) {
    return Resolver::class_name(n);
}

// ---- The MetaDictionary's definitions (meta.cpp).

// The file's ClassDefinition of built-in class `id`, made when missing together with its
// parents, its built-in properties and the types they use.
Node* define_class(Model& m, const Auid& id);
// Adds the definition of built-in type `id` and of the types and classes it refers to, when
// missing; a type the tables do not know is left alone.
void define_type(Model& m, const Auid& id);
// A PropertyDefinition of `row` stored under `pid`, its type defined in the file.
Node* property_definition(Model& m, const BuiltinProp& row, std::uint16_t pid);
// Defines every class the file's objects use and every type of the values they hold, as
// exports of editing applications do; adds nothing to a file that defines them all already.
void complete_meta_dictionary(Model& m);

// ---- Model-level helpers shared by the accessors, the builder and the file.

struct Ops {
    static Node* header(const Model& m) {
        const Prop* p = m.root->find(PID_ROOT_HEADER);
        return p ? p->child : nullptr;
    }
    static Node* child(const Node* n, std::uint16_t pid) {
        const Prop* p = n ? n->find(pid) : nullptr;
        return p && p->form == FORM_STRONG ? p->child : nullptr;
    }
    static Node* dictionary(const Model& m) { return child(header(m), PID_HEADER_DICTIONARY); }
    static Node* content(const Model& m) { return child(header(m), PID_HEADER_CONTENT); }

    static Prop& add_prop(Node* n, std::uint16_t pid, std::uint16_t form, std::vector<std::uint8_t> value) {
        if (Prop* p = n->find(pid)) {
            // Turning a reference into plain data would orphan what it refers to.
            if (p->form != form && (p->child || !p->items.empty() || p->form == FORM_STRONG ||
                                    p->form == FORM_STRONG_VECTOR || p->form == FORM_STRONG_SET))
                fail(ErrorKind::usage, "cannot store a value in place of an object reference");
            p->form = form;
            p->value = std::move(value);
            return *p;
        }
        Prop p;
        p.pid = pid;
        p.form = form;
        p.value = std::move(value);
        n->props.push_back(std::move(p));
        return n->props.back();
    }

    static Prop& add_collection(Node* n, std::uint16_t pid, std::uint16_t form, std::string_view name,
                                std::uint16_t key_pid = 0, std::uint8_t key_size = 0) {
        if (Prop* p = n->find(pid)) return *p;
        Prop& p = add_prop(n, pid, form, name_value(mangle(name, pid, 22)));
        p.key_pid = key_pid;
        p.key_size = key_size;
        return p;
    }

    static void check_attachable(Node* parent, Node* child) {
        if (!child) fail(ErrorKind::usage, "cannot attach a null object");
        if (child->model != parent->model) fail(ErrorKind::usage, "cannot attach an object of another file");
        if (child->parent)
            fail(ErrorKind::usage, "object is already attached; attach a copy or remove it first");
        if (child == parent->model->root) fail(ErrorKind::usage, "cannot attach the root object");
        for (Node* a = parent; a; a = a->parent)
            if (a == child) fail(ErrorKind::usage, "cannot attach an object inside itself");
    }

    static void append(Prop& p, Node* parent, Node* child) {
        check_attachable(parent, child);
        std::uint32_t key = p.first_free;
        for (std::uint32_t k : p.keys) key = std::max(key, k + 1);
        p.items.push_back(child);
        p.keys.push_back(key);
        if (p.form == FORM_STRONG_SET) {
            p.refcounts.push_back(1);
            p.set_keys.emplace_back();
        }
        p.first_free = key + 1;
        child->parent = parent;
    }

    static void remove(Prop& p, std::size_t i) {
        p.items[i]->parent = nullptr;
        p.items.erase(p.items.begin() + static_cast<std::ptrdiff_t>(i));
        p.keys.erase(p.keys.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < p.refcounts.size()) p.refcounts.erase(p.refcounts.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < p.set_keys.size()) p.set_keys.erase(p.set_keys.begin() + static_cast<std::ptrdiff_t>(i));
    }

    static Node* deep_copy(const Node* src, Model& m) {
        Node* n = m.make(src->class_id);
        n->byte_order = src->byte_order;
        n->version = src->version;
        n->state_bits = src->state_bits;
        n->props = src->props;
        n->extra = src->extra;
        for (Prop& p : n->props) {
            if (p.child) {
                p.child = deep_copy(p.child, m);
                p.child->parent = n;
            }
            for (Node*& item : p.items) {
                item = deep_copy(item, m);
                item->parent = n;
            }
        }
        return n;
    }

    // The index of a weak-reference path in the table, added when missing.
    static std::uint16_t ref_tag(Model& m, const std::vector<std::uint16_t>& path) {
        for (std::size_t i = 0; i < m.ref_paths.size(); ++i)
            if (m.ref_paths[i] == path) return static_cast<std::uint16_t>(i);
        m.ref_paths.push_back(path);
        m.has_ref_table = true;
        return static_cast<std::uint16_t>(m.ref_paths.size() - 1);
    }

    static std::vector<std::uint8_t> weak_ref(std::uint16_t tag, std::uint16_t key_pid, const Auid& key) {
        std::vector<std::uint8_t> v = encode_int(tag, 2);
        auto kp = encode_int(key_pid, 2);
        v.insert(v.end(), kp.begin(), kp.end());
        v.push_back(16);
        v.insert(v.end(), key.bytes.begin(), key.bytes.end());
        return v;
    }

    static std::optional<Auid> weak_key(const Prop* p) {
        if (!p || p->form != FORM_WEAK || p->value.size() < 5 + 16) return std::nullopt;
        Auid a;
        std::memcpy(a.bytes.data(), p->value.data() + p->value.size() - 16, 16);
        return a;
    }

    static Node* find_definition(const Model& m, std::uint16_t set_pid, const Auid& id) {
        Node* dict = dictionary(m);
        const Prop* defs = dict ? dict->find(set_pid) : nullptr;
        if (!defs) return nullptr;
        for (Node* d : defs->items) {
            const Prop* p = d->find(PID_DEF_ID);
            if (p && p->value.size() == 16 && std::memcmp(p->value.data(), id.bytes.data(), 16) == 0)
                return d;
        }
        return nullptr;
    }

    static const Kind* kind_by_name(std::string_view name) {
        const std::string l = lower(name);
        for (const Kind& k : KINDS)
            if (lower(k.name) == l) return &k;
        return nullptr;
    }

    // The data definition id to use for `kind` in this file: the one its Dictionary holds
    // (current id preferred), else the current id, added to the Dictionary.
    static Auid data_definition(Model& m, std::string_view kind) {
        const Kind* k = kind_by_name(kind);
        if (!k) {
            // A definition the file names itself.
            Node* dict = dictionary(m);
            const Prop* defs = dict ? dict->find(PID_DICT_DATA_DEFS) : nullptr;
            if (defs)
                for (Node* d : defs->items) {
                    const Prop* n = d->find(PID_DEF_NAME);
                    const Prop* id = d->find(PID_DEF_ID);
                    if (n && id && id->value.size() == 16 &&
                        lower(utf16_value_to_utf8(n->value)) == lower(kind)) {
                        Auid a;
                        std::memcpy(a.bytes.data(), id->value.data(), 16);
                        return a;
                    }
                }
            fail(ErrorKind::missing, "no data definition named '" + std::string(kind) + "'");
        }
        const Auid current = auid_of(k->current);
        if (find_definition(m, PID_DICT_DATA_DEFS, current)) return current;
        if (k->legacy && find_definition(m, PID_DICT_DATA_DEFS, auid_of(k->legacy)))
            return auid_of(k->legacy);
        Node* dict = dictionary(m);
        if (!dict) fail(ErrorKind::format, "file has no Dictionary");
        Node* d = m.make(builtin_class("DataDefinition")->id);
        add_prop(d, PID_DEF_ID, FORM_DATA,
                 std::vector<std::uint8_t>(current.bytes.begin(), current.bytes.end()));
        add_prop(d, PID_DEF_NAME, FORM_DATA, utf8_to_utf16_value(k->name));
        Prop& defs =
            add_collection(dict, PID_DICT_DATA_DEFS, FORM_STRONG_SET, "DataDefinitions", PID_DEF_ID, 16);
        append(defs, dict, d);
        return current;
    }

    static std::vector<std::uint8_t> data_definition_ref(Model& m, std::string_view kind) {
        const Auid id = data_definition(m, kind);
        const std::uint16_t tag = ref_tag(m, {PID_ROOT_HEADER, PID_HEADER_DICTIONARY, PID_DICT_DATA_DEFS});
        return weak_ref(tag, PID_DEF_ID, id);
    }

    // ---- MetaDictionary additions for extension properties.

    static std::uint16_t free_extension_pid(const Model& m) {
        std::vector<bool> used(0x10000, false);
        for (const auto& [name, info] : m.ext_props) used[info.pid] = true;
        // Ids in use by properties of objects count too, defined or not.
        for (const Node& n : m.nodes)
            for (const Prop& p : n.props) used[p.pid] = true;
        for (std::uint32_t pid = EXT_PID_TOP; pid >= EXT_PID_BOTTOM; --pid)
            if (!used[pid]) return static_cast<std::uint16_t>(pid);
        fail(ErrorKind::usage, "no free extension property id");
    }

    // Defines the known extension property `row` in the file (on its owner class) and
    // returns its id in this file.
    static std::uint16_t define_extension(Model& m, const BuiltinProp& row) {
        // A file may already define the property, on another class (Resolve defines
        // ComponentAttributeList on Selector only): move that definition up to the owner
        // class so that every subclass of the owner may carry it.
        Node* owner = define_class(m, builtin_class(row.owner)->id);
        Node* md = child(m.root, PID_ROOT_META);
        Prop* cds = md->find(PID_META_CLASSES);
        for (Node* cd : cds->items) {
            Prop* props = cd->find(PID_CLASS_PROPERTIES);
            if (!props) continue;
            for (std::size_t i = 0; i < props->items.size(); ++i) {
                Node* pd = props->items[i];
                const Prop* id = pd->find(PID_META_ID);
                if (!id || id->value.size() != 16 ||
                    std::memcmp(id->value.data(), row.id.bytes.data(), 16) != 0)
                    continue;
                const Prop* local = pd->find(PID_LOCAL_ID);
                const auto pid = static_cast<std::uint16_t>(local ? decode_int(local->value, false) : 0);
                if (cd != owner) {
                    remove(*props, i);
                    append(*owner->find(PID_CLASS_PROPERTIES), owner, pd);
                }
                m.index_meta();
                return pid;
            }
        }
        const std::uint16_t pid = free_extension_pid(m);
        Node* pd = property_definition(m, row, pid);
        Prop& props =
            add_collection(owner, PID_CLASS_PROPERTIES, FORM_STRONG_SET, "Properties", PID_META_ID, 16);
        append(props, owner, pd);
        m.index_meta();
        return pid;
    }
};

}  // namespace detail

}  // namespace aafmodel
