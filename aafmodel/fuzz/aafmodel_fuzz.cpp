// libFuzzer entry: any input either reads and walks (and, now and then, stores and reads back),
// or fails with the library's own error. Anything else (a crash, another exception, a hang) is a
// finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aafmodel/aafmodel.hpp"

namespace {

void walk(const aafmodel::Object& c, int depth) {
    if (!c || depth > 64) return;
    (void)c.class_name();
    (void)c.length();
    (void)c.media_kind();
    (void)c.start_time();
    (void)c.referenced_mob();
    (void)c.tagged_values();
    for (const auto& x : c.components()) walk(x, depth + 1);
    for (const auto& x : c.input_segments()) walk(x, depth + 1);
    for (const auto& x : c.slots()) walk(x.is_a("MobSlot") ? x.segment() : x, depth + 1);
    walk(c.selected(), depth + 1);
}

// Storing completes the MetaDictionary with the definitions of every class and type in use, and
// reading the stored file back costs as much again: about ten times the reading and walking of a
// small timeline. One input in STORE_EVERY, picked by its bytes so that a finding repeats, takes
// the round trip; the others are read and walked only, many more in the same time.
constexpr std::uint32_t STORE_EVERY = 16;

std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<std::uint8_t> stored;
    try {
        aafmodel::File f = aafmodel::File::from_bytes(bytes);
        for (const auto& id : f.identifications()) (void)id.property_names();
        for (const auto& m : f.mobs()) {
            (void)m.name();
            for (const auto& s : m.slots()) walk(s.segment(), 0);
            if (auto d = m.essence_descriptor())
                for (const auto& l : d.locators()) (void)l.has("URLString");
        }
        if (fnv1a(data, size) % STORE_EVERY != 0) return 0;
        stored = f.to_bytes();
    } catch (const aafmodel::Error&) {
        return 0;
    }
    // What we store from a file we could read must read again.
    aafmodel::File again = aafmodel::File::from_bytes(stored);
    (void)again.mobs();
    return 0;
}
