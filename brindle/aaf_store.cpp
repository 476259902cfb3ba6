// The checks made before an output is stored, and the storing.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/aaf_internal.hpp"
#include "brindle/aaf_layout.hpp"

namespace brindle::aaf {
using namespace detail;

namespace {

// Why the rebuilt timeline would be a broken AAF, if it would: every Sequence that holds a
// track (or a layer of one) must be whole, and every track laid again must end where the
// timeline ends.
std::optional<std::string> broken_timeline(const Object& comp, const std::vector<layout::Laid>& laid,
                                           const Tables& tables) {
    for (const Object& slot : comp.slots()) {
        // A slot without time was left as it was.
        const Object seg = timed_segment(slot);
        if (!seg) continue;
        const std::string where = "slot " + std::to_string(slot.slot_id()) + ": ";
        // An effect over a whole track cut down to nothing while it still holds material.
        if (seg.class_name() == "OperationGroup" && length_of(seg) <= 0)
            for (const Object& input : seg.input_segments())
                if (length_of(input) > 0)
                    return where + "an effect of Length " + std::to_string(length_of(seg)) + " over " +
                           std::to_string(length_of(input)) + " edit units";
        std::vector<Object> seqs;
        if (Object seq = track_sequence(seg)) {
            if (seq != seg && length_of(seg) != length_of(seq))
                return where + "an effect of Length " + std::to_string(length_of(seg)) + " over a track of " +
                       std::to_string(length_of(seq)) + " edit units";
            seqs.push_back(seq);
        }
        if (seg.class_name() == "NestedScope")
            for (const Object& layer : seg.slots()) {
                if (length_of(layer) != length_of(seg))
                    return where + "layer Length " + std::to_string(length_of(layer)) +
                           " != NestedScope Length " + std::to_string(length_of(seg));
                if (layer.class_name() == "Sequence") seqs.push_back(layer);
            }
        for (const Object& seq : seqs) {
            const bool again = std::any_of(laid.begin(), laid.end(), [&](const layout::Laid& track) {
                return tables.seqs.at(static_cast<std::size_t>(track.seq)) == seq;
            });
            if (auto why = sequence_fault(seq, again)) return where + *why;
        }
    }
    for (const layout::Laid& track : laid) {
        const Object& seq = tables.seqs.at(static_cast<std::size_t>(track.seq));
        if (auto why = sequence_fault(seq, true)) return "a track: " + *why;
        if (length_of(seq) != track.end)
            return "a track ends at " + std::to_string(length_of(seq)) + " instead of " +
                   std::to_string(track.end);
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

// Stores the rebuilt timeline at `dst`, unless it would be a broken AAF: then nothing is written
// and an earlier file at `dst` stays as it was.
void store(File& f, const Object& comp, const std::vector<layout::Laid>& laid, const Tables& tables,
           const std::string& dst) {
    if (auto why = broken_timeline(comp, laid, tables))
        throw EngineError("write_failed", "could not write " + dst +
                                              ": the written timeline would be invalid (" + *why + ")");
    f.save_as(dst);
}

}  // namespace detail

std::optional<std::string> sequence_fault(const Object& seq, bool laid) {
    if (holds_events(seq)) return std::nullopt;
    const auto cs = seq.components();
    for (std::size_t i = 0; laid && i < cs.size(); ++i) {
        const long long length = length_of(cs[i]);
        const std::string cls = cs[i].class_name();
        if (length <= 0 || !cs[i].length())
            return cls + " " + std::to_string(i + 1) + " has a length of " + std::to_string(length);
        if (cls != "Transition") continue;
        if (i == 0 || i + 1 == cs.size()) return "a transition at the " + std::string(i ? "end" : "start");
        for (const Object& side : {cs[i - 1], cs[i + 1]}) {
            if (side.class_name() == "Transition") return "two transitions next to each other";
            if (length_of(side) < length)
                return "a transition of " + std::to_string(length) + " longer than its neighbour of " +
                       std::to_string(length_of(side));
        }
    }
    const long long sum = content_length(seq);
    if (length_of(seq) != sum)
        return "Sequence Length " + std::to_string(length_of(seq)) + " != sum of components " +
               std::to_string(sum);
    return std::nullopt;
}

}  // namespace brindle::aaf
