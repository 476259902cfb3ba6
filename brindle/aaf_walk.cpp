// The walk from an open file to its timeline: the composition, its rates, the Sequences that hold
// its tracks and their pieces, and the checks that refuse a timeline the engine cannot represent.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/aaf_internal.hpp"
#include "brindle/aaf_layout.hpp"

namespace brindle::aaf {
using namespace detail;

namespace detail {

// A StaticMobSlot holds data that does not run in time, and has no edit rate. Every other slot
// (a TimelineMobSlot, an EventMobSlot) runs in time and must have one, whether or not it was
// stored: its class, not its properties, says which it is.
bool has_time(const Object& slot) {
    return !slot.is_a("StaticMobSlot");
}

Object timed_segment(const Object& slot) {
    return has_time(slot) ? slot.segment() : Object();
}

long long length_of(const Object& c) {
    return c.length().value_or(0);
}

// The SourceClips inside a component, depth first; a Selector shows only its Selected segment.
void source_clips(const Object& c, std::vector<Object>& out) {
    const std::string cls = c.class_name();
    if (cls == "SourceClip") {
        out.push_back(c);
    } else if (cls == "OperationGroup") {
        for (const Object& s : c.input_segments()) source_clips(s, out);
    } else if (cls == "Sequence") {
        for (const Object& s : c.components()) source_clips(s, out);
    } else if (cls == "Selector") {
        if (Object s = c.selected()) source_clips(s, out);
    }
}

std::vector<Object> source_clips(const Object& c) {
    std::vector<Object> out;
    source_clips(c, out);
    return out;
}

long long source_start(const Object& c) {
    auto clips = source_clips(c);
    return clips.empty() ? 0 : clips.front().start_time();
}

// The Sequence of a track under an effect over the whole track: an OperationGroup whose one
// input is a Sequence, as Media Composer wraps every sound track in its pan. Its clips sit at the
// track's own positions, so the track is walked and laid again like a Sequence of its own; the
// effect stays around it. An effect that changes time (a speed change) shows its input elsewhere
// than where it lies, and is not entered.
Object under_effect(const Object& seg) {
    if (!seg || seg.class_name() != "OperationGroup") return {};
    const auto inputs = seg.input_segments();
    if (inputs.size() != 1 || inputs.front().class_name() != "Sequence") return {};
    const Object def = seg.operation_definition();
    if (def && def.has("IsTimeWarp") && def.get_int("IsTimeWarp") != 0) return {};
    return inputs.front();
}

// The Sequence that holds a slot's track: the segment itself, or the one under its effect.
Object track_sequence(const Object& seg) {
    if (seg && seg.class_name() == "Sequence") return seg;
    return under_effect(seg);
}

bool only_scope_references(const Object& seq) {
    auto cs = seq.components();
    return std::all_of(cs.begin(), cs.end(),
                       [](const Object& c) { return c.class_name() == "ScopeReference"; });
}

// Markers and other events sit in a Sequence by their own positions, not by their lengths.
bool holds_events(const Object& seq) {
    auto cs = seq.components();
    return std::any_of(cs.begin(), cs.end(), [](const Object& c) { return c.is_a("Event"); });
}

// How long a Sequence's components make it: their lengths less those of its transitions.
long long content_length(const Object& seq) {
    long long sum = 0;
    for (const Object& c : seq.components())
        sum += c.class_name() == "Transition" ? -length_of(c) : length_of(c);
    return sum;
}

// --- what the engine takes from a timeline ---

// The longest stretch a timeline may hold: about a year. At any rate a file can store (32-bit
// numerator and denominator) a year of edit units, and sums of a few of them, stay far inside
// 64 bits, and so do the products of the conversions between rates.
constexpr long long LONGEST_SECONDS = 366LL * 24 * 60 * 60;

// A stored edit rate as the engine uses it, or nothing when it is zero, negative or has a zero
// denominator: no position turns into seconds at such a rate.
std::optional<Rational> usable_rate(const aafmodel::Rational& r) {
    if (r.den == 0) return std::nullopt;
    Rational reduced(r.num, r.den);
    if (reduced <= 0) return std::nullopt;
    return reduced;
}

// Whether `units` edit units at `rate` lie within a year either side of zero.
bool within_reach(long long units, Rational rate) {
    const long long most = layout::floor(Rational(LONGEST_SECONDS) * rate);
    return units <= most && units >= -most;
}

}  // namespace detail

namespace {

std::string rate_text(Rational r) {
    return std::to_string(r.numerator()) + "/" + std::to_string(r.denominator());
}

void require_reach(long long units, Rational rate, const std::string& what) {
    if (!within_reach(units, rate))
        throw TimelineError(what + " of " + std::to_string(units) + " edit units at " + rate_text(rate) +
                            " is beyond a year");
}

// Whether `mob`, a composition a clip of the timeline `comp` shows, holds `comp` through the
// clips of its own tracks, or of the compositions those show in turn. Each composition is
// looked into once.
bool holds(const Object& mob, const Object& comp, std::set<aafmodel::MobId>& seen) {
    if (mob == comp) return true;
    if (!seen.insert(mob.mob_id()).second) return false;
    for (const Object& slot : mob.slots())
        if (Object seg = slot.segment())
            for (const Object& clip : source_clips(seg))
                if (Object inner = clip.referenced_mob(); inner && inner.class_name() == "CompositionMob")
                    if (holds(inner, comp, seen)) return true;
    return false;
}

// What the timeline `comp` holds in one slot, and where, for the refusals that name a clip.
struct Held {
    const Object& comp;
    const Object& slot;
    Rational rate;
    // "slot 3": read only for a refusal, so that a slot without its number is refused only for
    // what the readers need of it.
    std::string where() const { return "slot " + std::to_string(slot.slot_id()); }
};

std::string clip_named(const Object& clip, const Held& at) {
    const Object mob = clip.referenced_mob();
    return (mob ? "the clip " + mob.name() : std::string("a clip")) + " on " + at.where();
}

// A clip runs forwards from a point of its media, and shows media that is not the timeline it
// lies in: one that runs backwards, starts before its media does or shows its own timeline makes
// lengths without end of what the timeline holds.
void require_sound_clip(const Object& clip, const Held& at) {
    if (const long long length = length_of(clip); length < 0)
        throw TimelineError(clip_named(clip, at) + " has a negative length, " + std::to_string(length) +
                            " edit units");
    if (const long long start = clip.start_time(); start < 0)
        throw TimelineError(clip_named(clip, at) + " starts " + std::to_string(-start) +
                            " edit units before its media");
    const Object mob = clip.referenced_mob();
    if (!mob || mob.class_name() != "CompositionMob") return;
    std::set<aafmodel::MobId> seen;
    if (mob == at.comp)
        throw TimelineError("a clip on " + at.where() + " shows the timeline it lies in (" + mob.name() +
                            ")");
    if (holds(mob, at.comp, seen))
        throw TimelineError("a clip on " + at.where() + " shows the composition " + mob.name() +
                            ", which holds the timeline it lies in");
}

// Every length, start and position under a slot's segment within reach at the slot's rate:
// positions are the running sums of a Sequence's lengths, as the walk makes them. No length is
// negative, and every clip is sound.
void require_reach_under(const Object& seg, const Held& at) {
    if (auto length = seg.length()) require_reach(*length, at.rate, "a length");
    const std::string cls = seg.class_name();
    if (cls == "SourceClip") {
        require_reach(seg.start_time(), at.rate, "a clip's start");
        require_sound_clip(seg, at);
    } else if (auto length = seg.length(); length && *length < 0) {
        throw TimelineError("a " + cls + " on " + at.where() + " has a negative length, " +
                            std::to_string(*length) + " edit units");
    }
    if (cls == "Sequence") {
        long long pos = 0;
        for (const Object& c : seg.components()) {
            require_reach_under(c, at);
            pos += c.class_name() == "Transition" ? -length_of(c) : length_of(c);
            require_reach(pos, at.rate, "a position");
        }
    } else if (cls == "NestedScope") {
        for (const Object& layer : seg.slots()) require_reach_under(layer, at);
    } else if (cls == "OperationGroup") {
        for (const Object& input : seg.input_segments()) require_reach_under(input, at);
    } else if (cls == "Selector") {
        if (Object s = seg.selected()) require_reach_under(s, at);
    }
}

// A timeline whose rates or lengths the engine cannot represent, or whose clips cannot be what
// they say, is refused whole before any of it is used: taken in, its numbers overflow sums of
// edit units and turn into plans and loops without end.
void require_representable(const Object& comp) {
    for (const Object& slot : comp.slots()) {
        if (!has_time(slot)) continue;
        const Held at{comp, slot, rate(slot)};
        if (Object seg = slot.segment()) require_reach_under(seg, at);
    }
}

}  // namespace

// --- the walk ---

Object composition(const File& file) {
    auto comps = file.composition_mobs();
    if (comps.empty()) throw NoTimeline();
    // Avid files also hold the compositions that the timeline uses inside it (nested
    // sequences, effects); the timeline itself is the one marked top level.
    auto top = std::find_if(comps.begin(), comps.end(), [](const Object& c) { return c.is_top_level(); });
    Object comp = top != comps.end() ? *top : comps.front();
    require_representable(comp);
    return comp;
}

Rational rate(const Object& slot) {
    if (!slot.has("EditRate")) {
        const std::string name = slot.slot_name();
        throw TimelineError("the slot " + std::to_string(slot.slot_id()) +
                            (name.empty() ? "" : " (" + name + ")") + ", a " + slot.class_name() +
                            ", runs in time but has no edit rate");
    }
    auto r = slot.edit_rate();
    if (auto usable = usable_rate(r)) return *usable;
    throw TimelineError("a track's edit rate " + std::to_string(r.num) + "/" + std::to_string(r.den) +
                        " is not a rate");
}

Rational edit_rate(const Object& comp) {
    for (const Object& slot : comp.slots())
        if (has_time(slot)) return rate(slot);
    throw TimelineError("the timeline has no tracks");
}

std::vector<std::pair<Object, Object>> sequences(const Object& comp) {
    std::vector<std::pair<Object, Object>> out;
    for (const Object& slot : comp.slots()) {
        Object seg = timed_segment(slot);
        if (!seg) continue;
        const std::string cls = seg.class_name();
        if (cls == "Sequence") {
            out.emplace_back(slot, seg);
        } else if (cls == "NestedScope") {
            for (const Object& layer : seg.slots())
                if (layer.class_name() == "Sequence" && !only_scope_references(layer))
                    out.emplace_back(slot, layer);
        } else if (Object seq = under_effect(seg)) {
            out.emplace_back(slot, seq);
        }
    }
    return out;
}

std::vector<TrackPiece> pieces(const Object& seq) {
    std::vector<TrackPiece> out;
    long long pos = 0;
    for (const Object& c : seq.components()) {
        if (c.class_name() == "Transition") {
            pos -= length_of(c);
            continue;
        }
        auto clips = source_clips(c);
        if (!clips.empty())
            if (Object mob = clips.front().referenced_mob())
                out.push_back(TrackPiece{.pos = pos,
                                         .c = c,
                                         .name = mob.name(),
                                         .source = clips.front().start_time(),
                                         .mob = mob});
        pos += length_of(c);
    }
    return out;
}

}  // namespace brindle::aaf
