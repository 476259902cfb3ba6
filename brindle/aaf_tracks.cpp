// The tracks that the track organisation may route pieces to, and the new tracks it may ask for.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/aaf_internal.hpp"
#include "brindle/aaf_layout.hpp"

namespace brindle::aaf::detail {
namespace {

// Whether a slot's segment holds a track of `kind`, under an effect over the whole track or not.
bool holds(const Object& seg, std::string_view kind) {
    const Object seq = track_sequence(seg);
    return seq && seq.media_kind() == kind;
}

// A new slot modelled on `model`, appended to the composition: the next SlotID, the next
// PhysicalTrackNumber among the tracks of its kind, named after that number ("Audio 3"). It holds
// a plain Sequence: an effect over the model's track (its pan) belongs to that track's clips.
Object new_track(File& f, Object comp, const Object& model, std::string_view kind, const std::string& label) {
    std::uint32_t top_id = 0;
    std::uint32_t top_number = 0;
    for (const Object& slot : comp.slots()) {
        top_id = std::max(top_id, slot.slot_id());
        if (holds(slot.segment(), kind))
            top_number = std::max(top_number, slot.physical_track_number().value_or(0));
    }
    Object slot = model.copy();
    slot.set_slot_id(top_id + 1);
    slot.set_physical_track_number(top_number + 1);
    slot.set_slot_name(label + std::to_string(top_number + 1));
    Object seq = f.create_sequence(kind == "Sound" ? "sound" : "picture");
    slot.set_segment(seq);
    comp.append_slot(slot);
    return seq;
}

}  // namespace

// The tracks that the organisation may route to: the layers of the first NestedScope for
// pictures or, in a timeline without one (as Resolve writes them), the picture slots; the
// slots holding sound Sequences for everything else.
layout::Tracks routing_tracks(File& f, Object comp, Tables& tables) {
    layout::Tracks tracks;
    std::map<int, Object> slot_of;
    Object scope;
    std::vector<Object> picture_slots;
    for (Object slot : comp.slots()) {
        Object seg = timed_segment(slot);
        if (!seg) continue;
        if (!scope && seg.class_name() == "NestedScope") scope = seg;
        if (holds(seg, "Picture")) picture_slots.push_back(slot);
        if (holds(seg, "Sound")) {
            int id = tables.seq(track_sequence(seg));
            tracks.sound.push_back({id, rate(slot)});
            slot_of[id] = slot;
        }
    }
    std::vector<Object> layers = scope ? scope.slots() : std::vector<Object>{};
    if (!scope)
        for (const Object& slot : picture_slots) layers.push_back(track_sequence(slot.segment()));
    for (const Object& layer : layers) {
        if (layer.class_name() != "Sequence") continue;
        tracks.layers.push_back(tables.seq(layer));
        tracks.keep.push_back(only_scope_references(layer));
    }
    tracks.has_scope = scope || !picture_slots.empty();
    Object picture_model = picture_slots.empty() ? Object() : picture_slots.front();
    tracks.new_layer = [&f, comp, scope, picture_model, &tables]() mutable {
        if (!scope) return tables.seq(new_track(f, comp, picture_model, "Picture", "Video "));
        Object layer = f.create_sequence("picture");
        scope.append_slot(layer);
        return tables.seq(layer);
    };
    tracks.new_sound = [&f, comp, &tables, slot_of](const layout::Tracks::Sound& like) mutable {
        Object seq = new_track(f, comp, slot_of.at(like.seq), "Sound", "Audio ");
        int id = tables.seq(seq);
        slot_of[id] = comp.slots().back();
        return layout::Tracks::Sound{id, like.rate};
    };
    return tracks;
}

}  // namespace brindle::aaf::detail
