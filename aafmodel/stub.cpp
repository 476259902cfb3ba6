// Placeholder bodies until the object layer lands.
#include "aafmodel/aafmodel.hpp"

namespace aafmodel {
namespace detail {
struct Model {};
struct Node {};
}  // namespace detail
namespace {
// [[noreturn]] is what lets the bodies below promise a value and yet contain no return statement:
// the compiler knows that control never comes back, so there is no missing return to warn about.
// Removing the attribute, or letting this function return, would make each of those
// value-returning bodies run off its end, which is undefined behaviour. Since it throws the
// library's own exception type, a handler for Error also catches it and can tell it from a format
// or io failure by kind().
[[noreturn]] void todo() { throw Error(ErrorKind::usage, "aafmodel: not implemented yet"); }
}  // namespace

// A program can link only one definition of this function and of parse() below, so these two lines
// must go wherever aafmodel/values.cpp is built in.
std::string Auid::str() const { todo(); }
// Throws even for well-formed text. An empty optional would tell the caller that the text is
// malformed, which has not been examined.
std::optional<Auid> Auid::parse(std::string_view /*text*/) { todo(); }
std::string MobId::str() const { todo(); }
bool MobId::is_zero() const { todo(); }
MobId MobId::generate() { todo(); }
std::string Object::class_name() const { todo(); }
Auid Object::class_id() const { todo(); }
bool Object::is_a(std::string_view /*class_name*/) const { todo(); }
bool Object::has(std::string_view /*property*/) const { todo(); }
std::vector<std::string> Object::property_names() const { todo(); }
std::string Object::get_string(std::string_view /*property*/) const { todo(); }
std::int64_t Object::get_int(std::string_view /*property*/) const { todo(); }
Rational Object::get_rational(std::string_view /*property*/) const { todo(); }
Auid Object::get_auid(std::string_view /*property*/) const { todo(); }
MobId Object::get_mob_id(std::string_view /*property*/) const { todo(); }
Object Object::get_object(std::string_view /*property*/) const { todo(); }
std::vector<Object> Object::get_objects(std::string_view /*property*/) const { todo(); }
void Object::set_string(std::string_view /*property*/, std::string_view /*value*/) { todo(); }
void Object::set_int(std::string_view /*property*/, std::int64_t /*value*/) { todo(); }
void Object::set_rational(std::string_view /*property*/, Rational /*value*/) { todo(); }
void Object::set_object(std::string_view /*property*/, Object /*child*/) { todo(); }
void Object::append_object(std::string_view /*property*/, Object /*child*/) { todo(); }
void Object::remove_object(std::string_view /*property*/, std::size_t /*index*/) { todo(); }
void Object::clear_objects(std::string_view /*property*/) { todo(); }
void Object::remove_property(std::string_view /*property*/) { todo(); }
std::string Object::name() const { todo(); }
void Object::set_name(std::string_view /*name*/) { todo(); }
MobId Object::mob_id() const { todo(); }
std::vector<Object> Object::slots() const { todo(); }
void Object::append_slot(Object /*slot*/) { todo(); }
bool Object::is_top_level() const { todo(); }
Object Object::essence_descriptor() const { todo(); }
std::vector<Object> Object::locators() const { todo(); }
std::string Object::url_string() const { todo(); }
Object Object::segment() const { todo(); }
void Object::set_segment(Object /*segment*/) { todo(); }
Rational Object::edit_rate() const { todo(); }
std::int64_t Object::origin() const { todo(); }
std::uint32_t Object::slot_id() const { todo(); }
void Object::set_slot_id(std::uint32_t /*id*/) { todo(); }
std::string Object::slot_name() const { todo(); }
void Object::set_slot_name(std::string_view /*name*/) { todo(); }
// As with length() below, the optional stays unused: the call throws instead of returning nullopt,
// so a caller cannot mistake it for a slot without a number.
std::optional<std::uint32_t> Object::physical_track_number() const { todo(); }
void Object::set_physical_track_number(std::uint32_t /*number*/) { todo(); }
std::optional<std::int64_t> Object::length() const { todo(); }
void Object::set_length(std::int64_t /*length*/) { todo(); }
std::string Object::media_kind() const { todo(); }
std::int64_t Object::start_time() const { todo(); }
void Object::set_start_time(std::int64_t /*start*/) { todo(); }
MobId Object::source_id() const { todo(); }
std::uint32_t Object::source_mob_slot_id() const { todo(); }
Object Object::referenced_mob() const { todo(); }
std::vector<Object> Object::components() const { todo(); }
void Object::append_component(Object /*component*/) { todo(); }
void Object::remove_component(std::size_t /*index*/) { todo(); }
void Object::clear_components() { todo(); }
std::vector<Object> Object::input_segments() const { todo(); }
Object Object::selected() const { todo(); }
std::vector<Object> Object::alternates() const { todo(); }
std::string Object::operation_name() const { todo(); }
std::vector<std::pair<std::string, TaggedValue>> Object::tagged_values(std::string_view /*property*/) const { todo(); }
// The name comes first and the property last, unlike the other setters, where the property leads.
// Both are string views, so swapping them still compiles.
void Object::set_tagged_value(std::string_view /*name*/, std::int32_t /*value*/, std::string_view /*property*/) { todo(); }
Object Object::copy() const { todo(); }
File File::open(const std::filesystem::path& /*path*/, std::string_view /*mode*/) { todo(); }
File File::create(std::uint32_t /*sector_size*/) { todo(); }
// Throws like the rest, so a cleanup path that calls it must expect an exception. The defaulted
// destructor below does not call it.
void File::close() { todo(); }
void File::save_as(const std::filesystem::path& /*path*/) { todo(); }
std::vector<std::uint8_t> File::to_bytes() { todo(); }
const std::filesystem::path& File::path() const { todo(); }
ContainerInfo File::container() const { todo(); }
Object File::header() const { todo(); }
Object File::content() const { todo(); }
Object File::dictionary() const { todo(); }
std::vector<Object> File::identifications() const { todo(); }
std::vector<Object> File::mobs() const { todo(); }
std::vector<Object> File::composition_mobs() const { todo(); }
std::vector<Object> File::master_mobs() const { todo(); }
std::vector<Object> File::source_mobs() const { todo(); }
Object File::lookup_mob(const MobId& /*id*/) const { todo(); }
// Overloads File::create(sector_size) above. The argument's type picks the function: a number
// gives the one that returns a File, text the one that returns an Object.
Object File::create(std::string_view /*class_name*/) { todo(); }
Object File::create_sequence(std::string_view /*kind*/) { todo(); }
Object File::create_filler(std::string_view /*kind*/, std::int64_t /*length*/) { todo(); }
void File::add_mob(Object /*mob*/) { todo(); }
void File::add_identification(std::string_view /*company*/, std::string_view /*product*/, std::string_view /*version*/) { todo(); }
File::File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;
File build_timeline(const BuildTimeline&) { todo(); }

}  // namespace aafmodel
