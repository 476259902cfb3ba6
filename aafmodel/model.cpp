// Typed accessors over stored objects, and the open/close life of a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "aafmodel/aafmodel.hpp"
#include "aafmodel/ops.hpp"
#include "aafmodel/store.hpp"
#include "aafmodel/tables.hpp"

namespace aafmodel {

using detail::FORM_DATA;
using detail::FORM_STRONG;
using detail::FORM_STRONG_SET;
using detail::FORM_STRONG_VECTOR;
using detail::FORM_WEAK;
using detail::Node;
using detail::Ops;
using detail::Prop;
using detail::Resolver;

// ---- Identifiers.

std::string MobId::str() const {
    // Label, length and instance as stored; the material number is stored like an AUID
    // (Data1..3 little endian, Data4 as bytes). Material numbers made from a SMPTE label
    // (Data4 beginning 06 0e 2b 34 7f 7f under a label without a creation method) are
    // written Data4 first, as editing applications show them.
    const auto& b = bytes;
    // Multi-byte fields are stored low byte first: bytes 78 56 34 12 in b[16..19] give d1 =
    // 0x12345678. The cast on b[19] keeps the shift by 24 in unsigned arithmetic, so a byte of
    // 0x80 or more does not run into the sign bit of an int.
    const std::uint32_t d1 = b[16] | (b[17] << 8) | (b[18] << 16) | (static_cast<std::uint32_t>(b[19]) << 24);
    const unsigned d2 = b[20] | (b[21] << 8), d3 = b[22] | (b[23] << 8);
    const bool swapped = b[11] == 0 && b[24] == 0x06 && b[25] == 0x0e && b[26] == 0x2b && b[27] == 0x34 &&
                         b[28] == 0x7f && b[29] == 0x7f;
    // Sizes include the terminating NUL: head needs 15 + 32 + 4 + 1 = 52 characters, data4 and
    // rest need 17 + 1 = 18 each.
    char head[64], data4[20], rest[20];
    std::snprintf(head, sizeof head,
                  "urn:smpte:umid:%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    std::snprintf(data4, sizeof data4, "%02x%02x%02x%02x.%02x%02x%02x%02x", b[24], b[25], b[26], b[27], b[28],
                  b[29], b[30], b[31]);
    std::snprintf(rest, sizeof rest, "%08x.%04x%04x", d1, d2, d3);
    // Both orders use the same two halves and have the same length. With b[16..23] = 78 56 34 12
    // cd ab 01 ef, rest is "12345678.abcdef01"; it comes first in the normal form and last in the
    // swapped one.
    return std::string(head) + (swapped ? std::string(data4) + "." + rest : std::string(rest) + "." + data4);
}

// An all-zero id stands for "no mob"; referenced_mob() tests for it before looking anything up.
bool MobId::is_zero() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

MobId MobId::generate() {
    // SMPTE 330M basic UMID: universal label, length 0x13, instance 0, then a random
    // material number.
    static const std::uint8_t label[12] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01,
                                           0x01, 0x05, 0x01, 0x01, 0x0f, 0x20};
    // Seeded once, on the first call, and shared by later calls, so ids made in one process come
    // from successive draws. The clock is mixed in because std::random_device may be deterministic
    // on some platforms.
    static std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    MobId id;
    std::memcpy(id.bytes.data(), label, 12);
    // 0x13 is 19, the number of bytes that follow: 3 of instance number and 16 of material number.
    // Bytes 13 to 15 are not written here and keep what MobId's construction gave them.
    id.bytes[12] = 0x13;
    // Two 64-bit draws fill bytes 16 to 31. The host's byte order does not matter, since the bits
    // are random.
    for (std::size_t i = 16; i < 32; i += 8) {
        const std::uint64_t r = rng();
        std::memcpy(id.bytes.data() + i, &r, 8);
    }
    return id;
}

// ---- Object: generic access.

namespace {

// Hands its argument back so that a check can sit inside an expression. Null nodes are ordinary
// here: getters such as segment() return an empty Object when there is nothing to return, and the
// error appears on the first use of it.
Node* need(Node* n) {
    if (!n) throw Error(ErrorKind::usage, "null AAF object");
    return n;
}

// Throws the same "missing" error whether the name is unknown for this class or is known but not
// stored in this object. The result refers into n->props, so it must not be kept across a call
// that adds or removes properties of n.
const Prop& get_prop(Node* n, std::string_view name) {
    need(n);
    auto found = Resolver::find(n, name);
    const Prop* p = found ? n->find(found->pid) : nullptr;
    if (!p)
        throw Error(ErrorKind::missing,
                    Resolver::class_name(n) + " has no property '" + std::string(name) + "'");
    return *p;
}

// The lenient twin of get_prop: an unknown or absent property gives nullptr, but a null node still
// throws.
const Prop* try_prop(Node* n, std::string_view name) {
    need(n);
    auto found = Resolver::find(n, name);
    return found ? n->find(found->pid) : nullptr;
}

void need_form(const Prop& p, std::uint16_t form, std::string_view name) {
    if (p.form != form)
        throw Error(ErrorKind::usage, "property '" + std::string(name) + "' is not of the asked kind");
}

// The id (and type) a property is stored under in this object, defining a known extension
// property when the file lacks it.
Resolver::Found resolve_for_write(Node* n, std::string_view name) {
    need(n);
    if (auto found = Resolver::find(n, name)) return *found;
    // Rows returned here have no fixed id (pid 0), because each file picks its own id for an
    // extension. The id to store under is therefore the one define_extension returns, never
    // row->pid.
    if (const detail::BuiltinProp* row = Resolver::known_extension(n, name)) {
        const std::uint16_t pid = Ops::define_extension(*n->model, *row);
        return {pid, row->type, row};
    }
    throw Error(ErrorKind::missing, Resolver::class_name(n) + " has no property '" + std::string(name) + "'");
}

// The declared type decides when it is a known integer type. Otherwise values shorter than 8 bytes
// count as unsigned, so a lone 0xFF reads as 255 and not -1. At 8 bytes decode_int has nothing to
// extend and returns the same bits either way.
bool type_signed(const Resolver::Found& f, std::size_t size) {
    if (auto t = detail::int_type(f.type)) return t->is_signed;
    return size == 8;
}

std::int64_t prop_int(Node* n, std::string_view name) {
    const Prop& p = get_prop(n, name);
    need_form(p, FORM_DATA, name);
    // Looked up again for the declared type, which Prop is not asked for here. The result cannot
    // be empty, because get_prop has just resolved the same name on the same node.
    auto found = Resolver::find(n, name);
    if (p.value.empty() || p.value.size() > 8)
        throw Error(ErrorKind::usage, "property '" + std::string(name) + "' is not an integer");
    return detail::decode_int(p.value, type_signed(*found, p.value.size()));
}

}  // namespace

// Declared ahead because the list getters below use it and its definition stands at the end of the
// file.
std::vector<Object> make_objects(const std::vector<Node*>& nodes);

std::string Object::class_name() const {
    return Resolver::class_name(need(node_));
}
Auid Object::class_id() const {
    return need(node_)->class_id;
}
bool Object::is_a(std::string_view name) const {
    return Resolver::is_a(need(node_), name);
}
// Tells only whether the property is stored. An empty value or an empty list still counts as
// present, and a name the class does not know gives false instead of an error.
bool Object::has(std::string_view property) const {
    return try_prop(node_, property) != nullptr;
}

std::vector<std::string> Object::property_names() const {
    std::vector<std::string> out;
    for (const Prop& p : need(node_)->props) {
        std::string name;
        // A match on the id alone is not enough: the object must also be of the row's owner class,
        // or a property could get the name of another class's property.
        for (const auto& row : detail::builtin_props())
            if (row.pid == p.pid && Resolver::is_a(node_, row.owner)) {
                name = row.name;
                break;
            }
        if (name.empty()) {
            // Ids without a fitting built-in row are looked up among the names known to the model.
            // If that fails too, the id itself serves as the name, for example "0x8001", so the
            // result has one entry for each stored property, in stored order.
            auto it = node_->model->pid_names.find(p.pid);
            if (it != node_->model->pid_names.end()) name = it->second;
        }
        if (name.empty()) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%04x", p.pid);
            name = buf;
        }
        out.push_back(name);
    }
    return out;
}

std::string Object::get_string(std::string_view property) const {
    const Prop& p = get_prop(node_, property);
    need_form(p, FORM_DATA, property);
    return detail::utf16_value_to_utf8(p.value);
}

std::int64_t Object::get_int(std::string_view property) const {
    return prop_int(node_, property);
}

// Eight bytes: numerator, then denominator, each a signed 32-bit integer with the low byte first.
// 30 75 00 00 e9 03 00 00 reads as 30000/1001. The denominator is returned as stored, zero
// included.
Rational Object::get_rational(std::string_view property) const {
    const Prop& p = get_prop(node_, property);
    if (p.form != FORM_DATA || p.value.size() != 8)
        throw Error(ErrorKind::usage, "property '" + std::string(property) + "' is not a rational");
    std::vector<std::uint8_t> a(p.value.begin(), p.value.begin() + 4), b(p.value.begin() + 4, p.value.end());
    return Rational{static_cast<std::int32_t>(detail::decode_int(a, true)),
                    static_cast<std::int32_t>(detail::decode_int(b, true))};
}

Auid Object::get_auid(std::string_view property) const {
    const Prop& p = get_prop(node_, property);
    // A weak reference ends with the 16-byte id of the definition it points at, so asking for the
    // AUID of such a property yields that id. Only plain data has to be exactly 16 bytes long.
    if (auto k = Ops::weak_key(&p)) return *k;
    if (p.form != FORM_DATA || p.value.size() != 16)
        throw Error(ErrorKind::usage, "property '" + std::string(property) + "' is not an AUID");
    Auid a;
    std::memcpy(a.bytes.data(), p.value.data(), 16);
    return a;
}

std::vector<std::uint8_t> Object::get_raw(std::string_view property) const {
    const Prop& p = get_prop(node_, property);
    if (p.form != FORM_DATA)
        throw Error(ErrorKind::usage, "property '" + std::string(property) + "' is not plain data");
    return p.value;
}

MobId Object::get_mob_id(std::string_view property) const {
    const Prop& p = get_prop(node_, property);
    if (p.form != FORM_DATA || p.value.size() != 32)
        throw Error(ErrorKind::usage, "property '" + std::string(property) + "' is not a MobID");
    MobId id;
    std::memcpy(id.bytes.data(), p.value.data(), 32);
    return id;
}

Object Object::get_object(std::string_view property) const {
    const Prop& p = get_prop(node_, property);
    need_form(p, FORM_STRONG, property);
    return Object(p.child);
}

// Accepts vectors and sets alike; items come in stored order. The returned vector is separate from
// the property, so changing it does not change the file, while the objects in it are the stored
// ones.
std::vector<Object> Object::get_objects(std::string_view property) const {
    const Prop& p = get_prop(node_, property);
    if (p.form != FORM_STRONG_VECTOR && p.form != FORM_STRONG_SET)
        throw Error(ErrorKind::usage, "property '" + std::string(property) + "' is not a list of objects");
    return make_objects(p.items);
}

void Object::set_string(std::string_view property, std::string_view value) {
    auto f = resolve_for_write(node_, property);
    Ops::add_prop(node_, f.pid, FORM_DATA, detail::utf8_to_utf16_value(value));
}

// The width already stored wins, then the width of the declared type, then 8 bytes. A property
// held in 2 bytes thus stays 2 bytes wide. encode_int writes just the low bytes of that width, so
// the value has to fit it.
void Object::set_int(std::string_view property, std::int64_t value) {
    auto f = resolve_for_write(node_, property);
    int size = 8;
    if (const Prop* p = node_->find(f.pid);
        p && p->form == FORM_DATA && !p->value.empty() && p->value.size() <= 8)
        size = static_cast<int>(p->value.size());
    else if (auto t = detail::int_type(f.type))
        size = t->size;
    Ops::add_prop(node_, f.pid, FORM_DATA, detail::encode_int(value, size));
}

// Writes the layout get_rational reads: 4 bytes of numerator followed by 4 of denominator.
void Object::set_rational(std::string_view property, Rational value) {
    auto f = resolve_for_write(node_, property);
    auto v = detail::encode_int(value.num, 4);
    auto d = detail::encode_int(value.den, 4);
    v.insert(v.end(), d.begin(), d.end());
    Ops::add_prop(node_, f.pid, FORM_DATA, v);
}

// Makes `child` the single object held by the property. The child must belong to the same file and
// have no parent yet; setting the object that is already there is refused for the same reason.
void Object::set_object(std::string_view property, Object child) {
    auto f = resolve_for_write(node_, property);
    // Checked before the old child is detached, so a refused child leaves the present one in
    // place.
    Ops::check_attachable(node_, need(child.node_));
    Prop* p = node_->find(f.pid);
    if (p && p->form != FORM_STRONG)
        throw Error(ErrorKind::usage, "property '" + std::string(property) + "' is not a strong reference");
    // A new strong reference needs a stored name as its value, made from the property name and id.
    // When the property exists, its name is kept and only the child changes.
    if (!p)
        p = &Ops::add_prop(node_, f.pid, FORM_STRONG,
                           detail::name_value(detail::mangle(property, f.pid, 31)));
    // The replaced child loses its parent but is not destroyed, so a handle to it stays usable and
    // it can be attached elsewhere.
    if (p->child) p->child->parent = nullptr;
    p->child = child.node_;
    child.node_->parent = node_;
}

namespace {
// Finds the list to modify, creating an empty vector when the object has none. The reference
// points into n->props: adding another property to n may move the list, so callers use it before
// doing so.
Prop& collection_for_write(Node* n, std::string_view property) {
    auto f = resolve_for_write(n, property);
    if (Prop* p = n->find(f.pid)) {
        if (p->form != FORM_STRONG_VECTOR && p->form != FORM_STRONG_SET)
            throw Error(ErrorKind::usage,
                        "property '" + std::string(property) + "' is not a list of objects");
        return *p;
    }
    // Only vectors are created here; sets are keyed and made by the file's own operations.
    return Ops::add_collection(n, f.pid, FORM_STRONG_VECTOR, property);
}
}  // namespace

// Ops::append refuses a child that is null, already attached, from another file, or an ancestor of
// this object, and sets the child's parent link.
void Object::append_object(std::string_view property, Object child) {
    Prop& p = collection_for_write(need(node_), property);
    Ops::append(p, node_, need(child.node_));
}

void Object::remove_object(std::string_view property, std::size_t index) {
    Prop& p = collection_for_write(need(node_), property);
    if (index >= p.items.size())
        throw Error(ErrorKind::usage, "index out of range in '" + std::string(property) + "'");
    // The other items keep their keys, and append takes a key above those in use and not below
    // first_free, so a removed item's key is not handed out again. The removed object can be
    // attached elsewhere.
    Ops::remove(p, index);
}

// Removes from the end so that no remaining item has to shift. Each object is detached, not
// destroyed. An absent list is created and left empty.
void Object::clear_objects(std::string_view property) {
    Prop& p = collection_for_write(need(node_), property);
    while (!p.items.empty()) Ops::remove(p, p.items.size() - 1);
}

// For plain data only: a property held as a weak reference is refused by set_raw, although
// get_auid can read it. Data definitions are set through set_data_definition.
void Object::set_auid(std::string_view property, const Auid& value) {
    set_raw(property, std::vector<std::uint8_t>(value.bytes.begin(), value.bytes.end()));
}

void Object::set_mob_id(std::string_view property, const MobId& value) {
    set_raw(property, std::vector<std::uint8_t>(value.bytes.begin(), value.bytes.end()));
}

// Checks the stored form and the size, not the declared type, so the caller must pass bytes laid
// out as the property expects. A property not stored yet is created as plain data.
void Object::set_raw(std::string_view property, std::vector<std::uint8_t> bytes) {
    auto f = resolve_for_write(node_, property);
    if (const Prop* p = node_->find(f.pid); p && p->form != FORM_DATA)
        throw Error(ErrorKind::usage, "property '" + std::string(property) + "' is not plain data");
    if (bytes.size() > 0xFFFF)
        throw Error(ErrorKind::usage, "value of '" + std::string(property) + "' is too large");
    Ops::add_prop(node_, f.pid, FORM_DATA, std::move(bytes));
}

// Building the reference may change more than this object: data_definition_ref adds the definition
// to the Dictionary if the file lacks it, and the path to the weak-reference table. A name
// matching neither a known kind nor a definition in the file throws.
void Object::set_data_definition(std::string_view kind) {
    Ops::add_prop(need(node_), detail::PID_DATA_DEFINITION, FORM_WEAK,
                  Ops::data_definition_ref(*node_->model, kind));
}

// An unknown or absent property is silently ignored, so removing twice does no harm.
void Object::remove_property(std::string_view property) {
    need(node_);
    auto f = Resolver::find(node_, property);
    if (!f) return;
    auto& props = node_->props;
    for (auto it = props.begin(); it != props.end(); ++it)
        if (it->pid == f->pid) {
            // Children are detached before the property goes. With a stale parent link
            // check_attachable would go on treating them as attached and refuse them everywhere.
            if (it->child) it->child->parent = nullptr;
            for (Node* item : it->items) item->parent = nullptr;
            props.erase(it);
            return;
        }
}

// ---- Mobs.

std::string Object::name() const {
    // Unlike get_string("Name"), an unnamed object gives an empty string and not an error.
    const Prop* p = try_prop(node_, "Name");
    return p && p->form == FORM_DATA ? detail::utf16_value_to_utf8(p->value) : std::string();
}
void Object::set_name(std::string_view name) {
    set_string("Name", name);
}

MobId Object::mob_id() const {
    return get_mob_id("MobID");
}

// Without a "Slots" property the result is an empty list, so callers can loop over any object's
// slots without asking for its class first.
std::vector<Object> Object::slots() const {
    const Prop* p = try_prop(node_, "Slots");
    return p ? make_objects(p->items) : std::vector<Object>{};
}
void Object::append_slot(Object slot) {
    append_object("Slots", slot);
}

// Compares the stored usage id with the top-level one. A mob without a usage, or with a value of
// another size, is not top level.
bool Object::is_top_level() const {
    const Prop* p = need(node_)->find(detail::PID_MOB_USAGE);
    if (!p || p->value.size() != 16) return false;
    return std::memcmp(p->value.data(), detail::auid_of(detail::USAGE_TOP_LEVEL).bytes.data(), 16) == 0;
}

// An empty Object means there is no descriptor. Callers must test for it, since almost any call on
// an empty Object throws.
Object Object::essence_descriptor() const {
    const Prop* p = try_prop(node_, "EssenceDescription");
    return p && p->form == FORM_STRONG ? Object(p->child) : Object();
}

std::vector<Object> Object::locators() const {
    const Prop* p = try_prop(node_, "Locator");
    return p ? make_objects(p->items) : std::vector<Object>{};
}

std::string Object::url_string() const {
    return get_string("URLString");
}

// ---- Slots.

Object Object::segment() const {
    const Prop* p = try_prop(node_, "Segment");
    return p && p->form == FORM_STRONG ? Object(p->child) : Object();
}
void Object::set_segment(Object segment) {
    set_object("Segment", segment);
}
Rational Object::edit_rate() const {
    return get_rational("EditRate");
}
// An absent origin counts as 0; one that is stored but is not an integer still throws.
std::int64_t Object::origin() const {
    return has("Origin") ? get_int("Origin") : 0;
}
std::uint32_t Object::slot_id() const {
    return static_cast<std::uint32_t>(get_int("SlotID"));
}
void Object::set_slot_id(std::uint32_t id) {
    set_int("SlotID", id);
}
std::string Object::slot_name() const {
    return has("SlotName") ? get_string("SlotName") : std::string();
}
void Object::set_slot_name(std::string_view name) {
    set_string("SlotName", name);
}
// Optional, so that a slot without a number can be told from one numbered 0.
std::optional<std::uint32_t> Object::physical_track_number() const {
    if (!has("PhysicalTrackNumber")) return std::nullopt;
    return static_cast<std::uint32_t>(get_int("PhysicalTrackNumber"));
}
void Object::set_physical_track_number(std::uint32_t number) {
    set_int("PhysicalTrackNumber", number);
}

// ---- Components.

std::optional<std::int64_t> Object::length() const {
    const Prop* p = need(node_)->find(detail::PID_LENGTH);
    // The property is found by its fixed id, so the class is checked as well, to keep another
    // class's property from being read as a length. Only a full 8-byte value is accepted; anything
    // else counts as no length.
    if (!p || !Resolver::is_a(node_, "Component") || p->value.size() != 8) return std::nullopt;
    return detail::decode_int(p->value, true);
}
void Object::set_length(std::int64_t length) {
    set_int("Length", length);
}

std::string Object::media_kind() const {
    // Tries the most general name first: the built-in kind, then the name in the file's
    // Dictionary, then the id as text. Current and legacy ids share a kind, so both Picture ids
    // give "Picture". No weak reference gives an empty string.
    auto key = Ops::weak_key(try_prop(node_, "DataDefinition"));
    if (!key) return "";
    if (const char* kind = detail::kind_of(*key)) return kind;
    if (Node* d = Ops::find_definition(*node_->model, detail::PID_DICT_DATA_DEFS, *key))
        if (const Prop* n = d->find(detail::PID_DEF_NAME)) return detail::utf16_value_to_utf8(n->value);
    return key->str();
}

std::int64_t Object::start_time() const {
    return has("StartTime") ? get_int("StartTime") : 0;
}
void Object::set_start_time(std::int64_t start) {
    set_int("StartTime", start);
}

// An absent or wrongly sized value leaves the id as constructed; no error is raised.
MobId Object::source_id() const {
    const Prop* p = try_prop(node_, "SourceID");
    MobId id;
    if (p && p->value.size() == 32) std::memcpy(id.bytes.data(), p->value.data(), 32);
    return id;
}
std::uint32_t Object::source_mob_slot_id() const {
    return has("SourceMobSlotID") ? static_cast<std::uint32_t>(get_int("SourceMobSlotID")) : 0;
}

// Gives an empty Object in two cases: the clip refers to no mob (zero id), or it names a mob that
// this file does not hold. source_id() tells them apart.
Object Object::referenced_mob() const {
    const MobId id = source_id();
    if (id.is_zero()) return Object();
    auto it = node_->model->mobs.find(id);
    return it == node_->model->mobs.end() ? Object() : Object(it->second);
}

std::vector<Object> Object::components() const {
    const Prop* p = try_prop(node_, "Components");
    return p ? make_objects(p->items) : std::vector<Object>{};
}
void Object::append_component(Object component) {
    append_object("Components", component);
}
void Object::remove_component(std::size_t index) {
    remove_object("Components", index);
}
void Object::clear_components() {
    clear_objects("Components");
}

std::vector<Object> Object::input_segments() const {
    const Prop* p = try_prop(node_, "InputSegments");
    return p ? make_objects(p->items) : std::vector<Object>{};
}
Object Object::selected() const {
    const Prop* p = try_prop(node_, "Selected");
    return p && p->form == FORM_STRONG ? Object(p->child) : Object();
}
std::vector<Object> Object::alternates() const {
    const Prop* p = try_prop(node_, "Alternates");
    return p ? make_objects(p->items) : std::vector<Object>{};
}

// Falls back to the id as text when the Dictionary has no such definition or the definition has no
// name; empty only if there is no operation reference or the stored name is empty.
std::string Object::operation_name() const {
    auto key = Ops::weak_key(need(node_)->find(detail::PID_OPERATION));
    if (!key) return "";
    Node* d = Ops::find_definition(*node_->model, detail::PID_DICT_OP_DEFS, *key);
    const Prop* n = d ? d->find(detail::PID_DEF_NAME) : nullptr;
    return n ? detail::utf16_value_to_utf8(n->value) : key->str();
}

Object Object::operation_definition() const {
    auto key = Ops::weak_key(need(node_)->find(detail::PID_OPERATION));
    return Object(key ? Ops::find_definition(*node_->model, detail::PID_DICT_OP_DEFS, *key) : nullptr);
}

// ---- Tagged values.

namespace {

TaggedValue decode_indirect(const std::vector<std::uint8_t>& v) {
    // Indirect value: byte order, type id, then the value in that type.
    if (v.size() < 17) return std::monostate{};
    Auid type;
    std::memcpy(type.bytes.data(), v.data() + 1, 16);
    std::vector<std::uint8_t> rest(v.begin() + 17, v.end());
    // The payload must have exactly the size of its integer type: an Int32 value is 21 bytes in
    // all, leaving 21 - 17 = 4. A mismatch is not decoded as an integer and ends as an empty value
    // unless the type is a string.
    if (auto t = detail::int_type(type); t && static_cast<std::size_t>(t->size) == rest.size())
        return detail::decode_int(rest, t->is_signed);
    if (type == detail::auid_of(detail::TYPE_STRING)) return detail::utf16_value_to_utf8(rest);
    return std::monostate{};
}

// Builds the 21 bytes that decode_indirect reads back as an integer: 1 byte of prefix, 16 of type
// id and 4 of value.
std::vector<std::uint8_t> encode_int32_indirect(std::int32_t value) {
    std::vector<std::uint8_t> v{0x4C};
    const Auid& t = detail::auid_of(detail::TYPE_INT32);
    v.insert(v.end(), t.bytes.begin(), t.bytes.end());
    auto x = detail::encode_int(value, 4);
    v.insert(v.end(), x.begin(), x.end());
    return v;
}

}  // namespace

std::vector<std::pair<std::string, TaggedValue>> Object::tagged_values(std::string_view property) const {
    std::vector<std::pair<std::string, TaggedValue>> out;
    const Prop* p = try_prop(node_, property);
    if (!p) return out;
    // Entries without a name or value are kept, with an empty string or empty value in their
    // place. Repeated names stay too, which is why the result is a list of pairs and not a map.
    for (Node* tv : p->items) {
        const Prop* n = tv->find(detail::PID_TAG_NAME);
        const Prop* v = tv->find(detail::PID_TAG_VALUE);
        out.emplace_back(n ? detail::utf16_value_to_utf8(n->value) : std::string(),
                         v ? decode_indirect(v->value) : TaggedValue{});
    }
    return out;
}

// Overwrites the first entry with exactly this name, whatever type its value had, or appends a new
// one. Later entries of the same name are left alone.
void Object::set_tagged_value(std::string_view name, std::int32_t value, std::string_view property) {
    Prop& list = collection_for_write(need(node_), property);
    for (Node* tv : list.items) {
        const Prop* n = tv->find(detail::PID_TAG_NAME);
        if (n && detail::utf16_value_to_utf8(n->value) == name) {
            Ops::add_prop(tv, detail::PID_TAG_VALUE, FORM_DATA, encode_int32_indirect(value));
            return;
        }
    }
    // The properties added below go to the new node and not to node_, so `list` stays valid until
    // the final append.
    Node* tv = node_->model->make(detail::builtin_class("TaggedValue")->id);
    Ops::add_prop(tv, detail::PID_TAG_NAME, FORM_DATA, detail::utf8_to_utf16_value(name));
    Ops::add_prop(tv, detail::PID_TAG_VALUE, FORM_DATA, encode_int32_indirect(value));
    Ops::append(list, node_, tv);
}

// Copies the object and everything it owns into the same file, without a parent, so the result can
// be attached at once. Property values are copied unchanged: a copied mob has its source's MobID
// until set_mob_id gives it another.
Object Object::copy() const {
    return Object(Ops::deep_copy(need(node_), *node_->model));
}

File& Object::file() const {
    return *need(node_)->model->file;
}

// Wraps the nodes in order without copying them, so a change made through a returned Object
// changes the stored object.
std::vector<Object> make_objects(const std::vector<Node*>& nodes) {
    std::vector<Object> out;
    out.reserve(nodes.size());
    for (Node* n : nodes) out.push_back(detail::ObjectAccess::make(n));
    return out;
}

}  // namespace aafmodel
