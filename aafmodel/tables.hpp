// Built-in classes and properties of the AAF object model, and lookups over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

const std::vector<ClassRow>& class_rows();
const std::vector<PropRow>& prop_rows();

// Parsed forms of the tables.
struct BuiltinClass {
    std::string name;
    Auid id;
    Auid parent;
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

// Integer types: byte width and signedness, or nullopt for other types.
struct IntType {
    int size;
    bool is_signed;
};
std::optional<IntType> int_type(const Auid& type);

Auid auid(const char* text);  // parses a table literal; the literal is known good

}  // namespace aafmodel::detail
