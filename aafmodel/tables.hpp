// Built-in classes and properties of the AAF object model, and lookups over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aafmodel/aafmodel.hpp"

namespace aafmodel::detail {

struct ClassRow {
    const char* name;
    const char* id;
    const char* parent;
};

// `pid` 0: an extension property whose id each file allocates itself.
struct PropRow {
    const char* owner;
    const char* name;
    std::uint16_t pid;
    const char* id;
    const char* type;
    bool optional;
    bool unique;
};

// What a type definition describes, one kind per MetaDictionary class of types.
enum class TypeKind {
    integer,
    character,
    string,
    record,
    enumeration,
    extendible_enumeration,
    fixed_array,
    variable_array,
    set,
    strong_reference,
    weak_reference,
    rename,
    stream,
    indirect,
    opaque,
};

// A type of the object model as the MetaDictionary defines it.
struct TypeRow {
    TypeKind kind;
    const char* name;
    const char* id;
    // Element type (strings, arrays, sets, enumerations), renamed type, or the class that a
    // reference points at.
    const char* target = nullptr;
    int size = 0;  // integer bytes; fixed array element count
    bool is_signed = false;
    // Record members (name, type), extendible enumeration elements (name, value), or the path
    // of property ids to a weak reference's target set (names empty).
    std::vector<std::pair<const char*, const char*>> named = {};
    std::vector<std::pair<const char*, std::int64_t>> values = {};  // enumeration elements
};

const std::vector<ClassRow>& class_rows();
const std::vector<PropRow>& prop_rows();
const std::vector<TypeRow>& type_rows();

// Parsed forms of the tables.
struct BuiltinClass {
    std::string name;
    Auid id;
    Auid parent;
    bool concrete;  // objects of exactly this class may exist
};
struct BuiltinProp {
    std::string owner;
    std::string name;
    std::uint16_t pid;
    Auid id;
    Auid type;
    bool optional;
    bool unique;
};
const BuiltinClass* builtin_class(const Auid& id);
const BuiltinClass* builtin_class(std::string_view name);
const std::vector<BuiltinProp>& builtin_props();
const BuiltinProp* builtin_prop_by_pid(std::uint16_t pid);
// Every built-in property of that name, on whichever class.
const std::vector<const BuiltinProp*>& builtin_props_named(std::string_view name);
// The built-in type of that id, or nullptr.
const TypeRow* builtin_type(const Auid& id);

// Integer types: byte width and signedness, or nullopt for other types.
struct IntType {
    int size;
    bool is_signed;
};
std::optional<IntType> int_type(const Auid& type);

Auid auid(const char* text);  // parses a table literal; the literal is known good

}  // namespace aafmodel::detail
