// Changes to a built timeline that the builder does not make: legal shapes editing applications
// seldom write, and references that lead in circles. Shared by the tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "aafmodel/aafmodel.hpp"

namespace brindle::testing {

// Appends to `mob` a StaticMobSlot, a slot for data that does not run in time (it has no edit
// rate), holding a Filler `length` units long; returns the slot.
inline aafmodel::Object add_static_slot(aafmodel::Object mob, std::int64_t length) {
    std::uint32_t top = 0;
    for (const aafmodel::Object& slot : mob.slots()) top = std::max(top, slot.slot_id());
    aafmodel::File& f = mob.file();
    aafmodel::Object slot = f.create("StaticMobSlot");
    slot.set_slot_id(top + 1);
    slot.set_slot_name("Notes");
    slot.set_segment(f.create_filler("DescriptiveMetadata", length));
    mob.append_slot(slot);
    return slot;
}

inline aafmodel::Object master_mob(aafmodel::File& f, const std::string& media) {
    for (aafmodel::Object mob : f.master_mobs())
        if (mob.name() == media) return mob;
    throw std::runtime_error("no master mob " + media);
}

// The master mob of `media` and its file mob refer to each other through `slots` slots each, and
// the file mob loses its locator: no chain of references leads to a file, and every chain can go
// round and round.
inline void refer_to_each_other(aafmodel::File& f, const std::string& media, int slots) {
    aafmodel::Object master = master_mob(f, media);
    const aafmodel::Object to_file = master.slots().front();
    aafmodel::Object file = to_file.segment().referenced_mob();
    file.essence_descriptor().remove_property("Locator");
    const aafmodel::Object own = file.slots().front();
    for (int i = 1; i < slots; ++i) {
        aafmodel::Object slot = to_file.copy();
        slot.set_slot_id(static_cast<std::uint32_t>(100 + i));
        master.append_slot(slot);
    }
    for (int i = 0; i < slots; ++i) {
        aafmodel::Object slot = own.copy();
        slot.set_slot_id(static_cast<std::uint32_t>(100 + i));
        slot.segment().set_mob_id("SourceID", master.mob_id());
        file.append_slot(slot);
    }
}

}  // namespace brindle::testing
