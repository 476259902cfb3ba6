// The MetaDictionary of a file: the definitions of the classes and types its objects use.
//
// Readers that resolve objects through the MetaDictionary (LibAAF, and with it the digital audio
// workstations built on it) refuse a file whose ClassDefinitions are missing, and look up the
// ParentClass of every class and the Type of every extension property there. Exports of editing
// applications define every class they instantiate, its parents, all of its properties, and
// every type those properties use, with the classes that references point at; a file we store
// keeps to the same rule.
#include <cstring>
#include <optional>
#include <set>

#include "aafmodel/ops.hpp"

namespace aafmodel::detail {
namespace {

constexpr std::uint16_t PID_META_TYPES = 0x0004;
// Properties of the type definition classes.
constexpr std::uint16_t PID_INT_SIZE = 0x000f;
constexpr std::uint16_t PID_INT_SIGNED = 0x0010;
constexpr std::uint16_t PID_STRONG_REFERENCED = 0x0011;
constexpr std::uint16_t PID_WEAK_REFERENCED = 0x0012;
constexpr std::uint16_t PID_WEAK_TARGET_SET = 0x0013;
constexpr std::uint16_t PID_ENUM_ELEMENT_TYPE = 0x0014;
constexpr std::uint16_t PID_ENUM_NAMES = 0x0015;
constexpr std::uint16_t PID_ENUM_VALUES = 0x0016;
constexpr std::uint16_t PID_FIXED_ELEMENT_TYPE = 0x0017;
constexpr std::uint16_t PID_FIXED_COUNT = 0x0018;
constexpr std::uint16_t PID_VARIABLE_ELEMENT_TYPE = 0x0019;
constexpr std::uint16_t PID_SET_ELEMENT_TYPE = 0x001a;
constexpr std::uint16_t PID_STRING_ELEMENT_TYPE = 0x001b;
constexpr std::uint16_t PID_RECORD_MEMBER_TYPES = 0x001c;
constexpr std::uint16_t PID_RECORD_MEMBER_NAMES = 0x001d;
constexpr std::uint16_t PID_RENAMED_TYPE = 0x001e;
constexpr std::uint16_t PID_EXT_ENUM_NAMES = 0x001f;
constexpr std::uint16_t PID_EXT_ENUM_VALUES = 0x0020;
// The type of indirect values (TaggedValue and ConstantValue Value): each value names its own
// type, which readers look up among the TypeDefinitions.
constexpr const char* TYPE_INDIRECT = "04100300-0000-0000-060e-2b3401040101";

std::vector<std::uint8_t> bytes_of(const Auid& a) {
    return {a.bytes.begin(), a.bytes.end()};
}

// Names as stored in enumerations and records: each UTF-16 text ends in its own NUL.
std::vector<std::uint8_t> name_list(const std::vector<const char*>& names) {
    std::vector<std::uint8_t> out;
    for (const char* n : names) {
        const auto v = utf8_to_utf16_value(n);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

Node* meta_dictionary(const Model& m) {
    Node* md = Ops::child(m.root, PID_ROOT_META);
    if (!md) fail(ErrorKind::format, "file has no MetaDictionary");
    return md;
}

Prop& class_set(Model& m) {
    return Ops::add_collection(meta_dictionary(m), PID_META_CLASSES, FORM_STRONG_SET, "ClassDefinitions",
                               PID_META_ID, 16);
}

Prop& type_set(Model& m) {
    return Ops::add_collection(meta_dictionary(m), PID_META_TYPES, FORM_STRONG_SET, "TypeDefinitions",
                               PID_META_ID, 16);
}

Node* find_in(const Prop& set, const Auid& id) {
    for (Node* n : set.items) {
        const Prop* p = n->find(PID_META_ID);
        if (p && p->value.size() == 16 && std::memcmp(p->value.data(), id.bytes.data(), 16) == 0) return n;
    }
    return nullptr;
}

std::vector<std::uint8_t> class_ref(Model& m, const Auid& id) {
    return Ops::weak_ref(Ops::ref_tag(m, {PID_ROOT_META, PID_META_CLASSES}), PID_META_ID, id);
}

std::vector<std::uint8_t> type_ref(Model& m, const Auid& id) {
    return Ops::weak_ref(Ops::ref_tag(m, {PID_ROOT_META, PID_META_TYPES}), PID_META_ID, id);
}

// A weak reference vector to type definitions: the value names a stream that lists the keys.
void add_type_vector(Model& m, Node* n, std::uint16_t pid, std::string_view name,
                     const std::vector<Auid>& ids) {
    const std::u16string stored = mangle(name, pid, 22);
    Ops::add_prop(n, pid, FORM_WEAK_VECTOR, name_value(stored));
    std::vector<std::uint8_t> index = encode_int(static_cast<std::int64_t>(ids.size()), 4);
    const auto tag = encode_int(Ops::ref_tag(m, {PID_ROOT_META, PID_META_TYPES}), 2);
    index.insert(index.end(), tag.begin(), tag.end());
    const auto key_pid = encode_int(PID_META_ID, 2);
    index.insert(index.end(), key_pid.begin(), key_pid.end());
    index.push_back(16);
    for (const Auid& id : ids) index.insert(index.end(), id.bytes.begin(), id.bytes.end());
    cfb::Entry stream;
    stream.name = stored + u" index";
    stream.type = cfb::EntryType::stream;
    stream.data = std::move(index);
    n->extra.push_back(std::move(stream));
}

const char* type_class(TypeKind kind) {
    switch (kind) {
        case TypeKind::integer:
            return "TypeDefinitionInteger";
        case TypeKind::character:
            return "TypeDefinitionCharacter";
        case TypeKind::string:
            return "TypeDefinitionString";
        case TypeKind::record:
            return "TypeDefinitionRecord";
        case TypeKind::enumeration:
            return "TypeDefinitionEnumeration";
        case TypeKind::extendible_enumeration:
            return "TypeDefinitionExtendibleEnumeration";
        case TypeKind::fixed_array:
            return "TypeDefinitionFixedArray";
        case TypeKind::variable_array:
            return "TypeDefinitionVariableArray";
        case TypeKind::set:
            return "TypeDefinitionSet";
        case TypeKind::strong_reference:
            return "TypeDefinitionStrongObjectReference";
        case TypeKind::weak_reference:
            return "TypeDefinitionWeakObjectReference";
        case TypeKind::rename:
            return "TypeDefinitionRename";
        case TypeKind::stream:
            return "TypeDefinitionStream";
        case TypeKind::indirect:
            return "TypeDefinitionIndirect";
        case TypeKind::opaque:
            return "TypeDefinitionOpaque";
    }
    return "TypeDefinition";
}

// Fills a new type definition from its row and defines what it refers to.
void fill_type(Model& m, Node* n, const TypeRow& row) {
    const Auid target = row.target ? auid(row.target) : Auid{};
    // The property that holds the element (or renamed) type, by kind.
    auto element = [&](std::uint16_t pid) {
        Ops::add_prop(n, pid, FORM_WEAK, type_ref(m, target));
        define_type(m, target);
    };
    switch (row.kind) {
        case TypeKind::integer:
            Ops::add_prop(n, PID_INT_SIZE, FORM_DATA, encode_int(row.size, 1));
            Ops::add_prop(n, PID_INT_SIGNED, FORM_DATA, {static_cast<std::uint8_t>(row.is_signed ? 1 : 0)});
            break;
        case TypeKind::string:
            element(PID_STRING_ELEMENT_TYPE);
            break;
        case TypeKind::variable_array:
            element(PID_VARIABLE_ELEMENT_TYPE);
            break;
        case TypeKind::set:
            element(PID_SET_ELEMENT_TYPE);
            break;
        case TypeKind::rename:
            element(PID_RENAMED_TYPE);
            break;
        case TypeKind::fixed_array:
            element(PID_FIXED_ELEMENT_TYPE);
            Ops::add_prop(n, PID_FIXED_COUNT, FORM_DATA, encode_int(row.size, 4));
            break;
        case TypeKind::enumeration: {
            element(PID_ENUM_ELEMENT_TYPE);
            std::vector<const char*> names;
            std::vector<std::uint8_t> values;
            for (const auto& [name, value] : row.values) {
                names.push_back(name);
                const auto v = encode_int(value, 8);
                values.insert(values.end(), v.begin(), v.end());
            }
            Ops::add_prop(n, PID_ENUM_NAMES, FORM_DATA, name_list(names));
            Ops::add_prop(n, PID_ENUM_VALUES, FORM_DATA, std::move(values));
            break;
        }
        case TypeKind::extendible_enumeration: {
            std::vector<const char*> names;
            std::vector<std::uint8_t> values;
            for (const auto& [name, value] : row.named) {
                names.push_back(name);
                const Auid a = auid(value);
                values.insert(values.end(), a.bytes.begin(), a.bytes.end());
            }
            Ops::add_prop(n, PID_EXT_ENUM_NAMES, FORM_DATA, name_list(names));
            Ops::add_prop(n, PID_EXT_ENUM_VALUES, FORM_DATA, std::move(values));
            break;
        }
        case TypeKind::record: {
            std::vector<const char*> names;
            std::vector<Auid> types;
            for (const auto& [name, type] : row.named) {
                names.push_back(name);
                types.push_back(auid(type));
            }
            add_type_vector(m, n, PID_RECORD_MEMBER_TYPES, "MemberTypes", types);
            Ops::add_prop(n, PID_RECORD_MEMBER_NAMES, FORM_DATA, name_list(names));
            for (const Auid& t : types) define_type(m, t);
            break;
        }
        case TypeKind::strong_reference:
            Ops::add_prop(n, PID_STRONG_REFERENCED, FORM_WEAK, class_ref(m, target));
            define_class(m, target);
            break;
        case TypeKind::weak_reference: {
            Ops::add_prop(n, PID_WEAK_REFERENCED, FORM_WEAK, class_ref(m, target));
            std::vector<std::uint8_t> path;
            for (const auto& step : row.named) {
                const Auid a = auid(step.second);
                path.insert(path.end(), a.bytes.begin(), a.bytes.end());
            }
            Ops::add_prop(n, PID_WEAK_TARGET_SET, FORM_DATA, std::move(path));
            define_class(m, target);
            break;
        }
        case TypeKind::character:
        case TypeKind::stream:
        case TypeKind::indirect:
        case TypeKind::opaque:
            break;
    }
}

// The type named by an indirect value: a byte-order byte, then the type's id.
std::optional<Auid> indirect_type(const Prop& p) {
    if (p.form != FORM_DATA || p.value.size() < 17) return std::nullopt;
    Auid a;
    std::memcpy(a.bytes.data(), p.value.data() + 1, 16);
    return a;
}

void used_classes(const Node* n, std::set<Auid>& classes, std::set<Auid>& types) {
    static const Auid indirect = auid(TYPE_INDIRECT);
    classes.insert(n->class_id);
    for (const Prop& p : n->props) {
        if (const BuiltinProp* row = builtin_prop_by_pid(p.pid); row && row->type == indirect)
            if (auto t = indirect_type(p)) types.insert(*t);
        if (p.child) used_classes(p.child, classes, types);
        for (const Node* item : p.items) used_classes(item, classes, types);
    }
}

}  // namespace

Node* property_definition(Model& m, const BuiltinProp& row, std::uint16_t pid) {
    Node* pd = m.make(builtin_class("PropertyDefinition")->id);
    Ops::add_prop(pd, PID_META_ID, FORM_DATA, bytes_of(row.id));
    Ops::add_prop(pd, PID_META_NAME, FORM_DATA, utf8_to_utf16_value(row.name));
    // Stored as the type's id itself, as the applications' exports store it.
    Ops::add_prop(pd, PID_PROPERTY_TYPE, FORM_DATA, bytes_of(row.type));
    Ops::add_prop(pd, PID_IS_OPTIONAL, FORM_DATA, {static_cast<std::uint8_t>(row.optional ? 1 : 0)});
    Ops::add_prop(pd, PID_LOCAL_ID, FORM_DATA, encode_int(pid, 2));
    if (row.unique) Ops::add_prop(pd, PID_IS_UNIQUE, FORM_DATA, {1});
    define_type(m, row.type);
    return pd;
}

Node* define_class(Model& m, const Auid& id) {
    Prop& set = class_set(m);
    if (Node* cd = find_in(set, id)) return cd;
    const BuiltinClass* bc = builtin_class(id);
    if (!bc) fail(ErrorKind::missing, "no definition of class " + id.str());
    Node* md = meta_dictionary(m);
    Node* cd = m.make(builtin_class("ClassDefinition")->id);
    Ops::add_prop(cd, PID_META_ID, FORM_DATA, bytes_of(id));
    Ops::add_prop(cd, PID_META_NAME, FORM_DATA, utf8_to_utf16_value(bc->name));
    Ops::add_prop(cd, PID_PARENT_CLASS, FORM_WEAK, class_ref(m, bc->parent));
    Ops::add_prop(cd, PID_IS_CONCRETE, FORM_DATA, {static_cast<std::uint8_t>(bc->concrete ? 1 : 0)});
    // In the set before what it refers to is defined, so that a reference back to this class
    // (a class whose property holds objects of the same class) finds it.
    Ops::append(set, md, cd);
    if (!(bc->parent == id)) define_class(m, bc->parent);
    // A class defined by the file replaces the reader's own idea of it: list all of its
    // built-in properties (extension properties join when the file uses them).
    for (const BuiltinProp& row : builtin_props()) {
        if (!row.pid || row.owner != bc->name) continue;
        Prop& props =
            Ops::add_collection(cd, PID_CLASS_PROPERTIES, FORM_STRONG_SET, "Properties", PID_META_ID, 16);
        Ops::append(props, cd, property_definition(m, row, row.pid));
    }
    return cd;
}

void define_type(Model& m, const Auid& id) {
    Prop& set = type_set(m);
    if (find_in(set, id)) return;
    const TypeRow* row = builtin_type(id);
    if (!row) return;  // a type only the file itself knows
    Node* td = m.make(builtin_class(type_class(row->kind))->id);
    Ops::add_prop(td, PID_META_ID, FORM_DATA, bytes_of(id));
    Ops::add_prop(td, PID_META_NAME, FORM_DATA, utf8_to_utf16_value(row->name));
    Ops::append(set, meta_dictionary(m), td);
    fill_type(m, td, *row);
}

void complete_meta_dictionary(Model& m) {
    const Node* md = Ops::child(m.root, PID_ROOT_META);
    if (!md) return;
    // A damaged MetaDictionary whose lists are not sets of objects is stored as it came.
    for (const std::uint16_t pid : {PID_META_CLASSES, PID_META_TYPES})
        if (const Prop* p = md->find(pid); p && p->form != FORM_STRONG_SET) return;
    // Defining adds objects of the definition classes, which need their own definitions: go
    // round until a walk finds nothing new.
    for (std::size_t defined = 0;;) {
        std::set<Auid> classes, types;
        for (const Prop& p : m.root->props)
            if (p.child) used_classes(p.child, classes, types);
        for (const Auid& c : classes)
            if (builtin_class(c)) define_class(m, c);
        for (const Auid& t : types) define_type(m, t);
        const std::size_t now = class_set(m).items.size() + type_set(m).items.size();
        if (now == defined) break;
        defined = now;
    }
    m.index_meta();
}

}  // namespace aafmodel::detail
