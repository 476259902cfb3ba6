// Laying the tracks again: every Sequence of a layout is filled anew from its placed pieces, and the
// composition's slots are fitted to the new length of the timeline.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/aaf_internal.hpp"
#include "brindle/aaf_layout.hpp"

namespace brindle::aaf::detail {
namespace {

// A copy of `c` that skips `trim` units at its head and is `length` units long.
void adjust(Object x, long long trim, long long length) {
    const std::string cls = x.class_name();
    if (cls == "SourceClip") {
        x.set_start_time(x.start_time() + trim);
    } else if (cls == "OperationGroup") {
        for (Object s : x.input_segments()) adjust(s, trim, length);
    } else if (cls == "Selector") {
        if (Object s = x.selected()) adjust(s, trim, length);
    }
    x.set_length(length);
}

Object cut(const Object& c, long long trim, long long length) {
    Object made = c.copy();
    adjust(made, trim, length);
    return made;
}

// Padding at the end of a track that may grow or shrink with the timeline.
bool is_padding(const Object& c) {
    const std::string cls = c.class_name();
    return cls == "Filler" || cls == "ScopeReference";
}

// Makes a Sequence `units` long by growing or shrinking its padding at the end, so that its
// Length stays the sum of its components (tracks that are not laid again: a sound master
// track, data tracks, layers of references). Where the end holds more than padding, the
// Sequence keeps the length its components give it.
void fit_sequence(Object seq, long long units) {
    long long delta = units - content_length(seq);
    while (delta != 0) {
        auto cs = seq.components();
        Object last = cs.empty() ? Object() : cs.back();
        if (delta > 0) {
            if (last && is_padding(last))
                last.set_length(length_of(last) + delta);
            else
                seq.append_component(seq.file().create_filler(seq.media_kind(), delta));
            delta = 0;
            break;
        }
        if (!last || !is_padding(last)) break;
        // Padding after a transition must stay at least as long as the transition.
        const bool after_transition = cs.size() > 1 && cs[cs.size() - 2].class_name() == "Transition";
        const long long floor_length = after_transition ? std::max(1LL, length_of(cs[cs.size() - 2])) : 1;
        if (length_of(last) + delta >= floor_length) {
            last.set_length(length_of(last) + delta);
            delta = 0;
        } else if (!after_transition) {
            delta += length_of(last);
            seq.remove_component(cs.size() - 1);
        } else {
            delta += length_of(last) - floor_length;
            last.set_length(floor_length);
            break;
        }
    }
    seq.set_length(content_length(seq));
}

// Makes a slot's segment `units` long, and what it holds with it.
void fit(Object seg, long long units) {
    const std::string cls = seg.class_name();
    if (cls == "Sequence" && !holds_events(seg)) {
        fit_sequence(seg, units);
        return;
    }
    if (cls == "NestedScope") {
        for (Object layer : seg.slots()) fit(layer, units);
    } else if (Object seq = under_effect(seg)) {
        // The effect runs exactly as long as the track it holds.
        fit(seq, units);
        seg.set_length(length_of(seq));
        return;
    } else if (cls == "OperationGroup") {
        // Another effect over a whole track runs as long as its inputs; an input of another
        // length (a speed change) is left as it is.
        const long long was = length_of(seg);
        for (Object input : seg.input_segments())
            if (length_of(input) == was) fit(input, units);
    }
    seg.set_length(units);
}

// The shortest a slot's segment can be made by `fit` without cutting what it holds: the end of
// its last content, and no less than a transition before its end padding needs. Sequences in
// `again` are laid anew and hold nothing yet.
long long held(const Object& seg, const std::vector<Object>& again) {
    const std::string cls = seg.class_name();
    if (cls == "Sequence") {
        if (holds_events(seg) || std::find(again.begin(), again.end(), seg) != again.end()) return 0;
        const auto cs = seg.components();
        long long end = content_length(seg);
        for (std::size_t i = cs.size(); i > 0 && is_padding(cs[i - 1]); --i) {
            if (i > 1 && cs[i - 2].class_name() == "Transition") {
                end -= length_of(cs[i - 1]) - std::max(1LL, length_of(cs[i - 2]));
                break;
            }
            end -= length_of(cs[i - 1]);
        }
        return end;
    }
    if (Object seq = under_effect(seg)) return held(seq, again);
    long long most = 0;
    if (cls == "NestedScope")
        for (const Object& layer : seg.slots()) most = std::max(most, held(layer, again));
    if (cls == "OperationGroup")
        for (const Object& input : seg.input_segments())
            if (length_of(input) == length_of(seg)) most = std::max(most, held(input, again));
    return most;
}

// Every slot's segment (and every layer of a NestedScope) becomes `total` seconds long; a slot
// without time keeps its own.
void set_lengths(const Object& comp, Rational total) {
    for (Object slot : comp.slots())
        if (Object seg = timed_segment(slot)) fit(seg, layout::ceil(total * rate(slot)));
}

}  // namespace

// Lays every Sequence of the layout again and sets the lengths of the composition's slots.
// `cursor` is where the Sequence being filled ends: its components less its transitions.
// `uncut`, when given, learns the drift cuts that components which cannot be trimmed did not take.
std::vector<layout::Laid> rebuild(File& f, const Object& comp, const std::vector<layout::Entry>& entries,
                                  Tables& tables, const std::vector<layout::Transition>& transitions,
                                  std::vector<Warning>& warnings, layout::Asked asked,
                                  std::map<std::string, long long>* uncut) {
    layout::Rebuild plan =
        layout::plan_rebuild(entries, tables.components, edit_rate(comp), warnings, transitions, asked);
    if (uncut) *uncut = plan.uncut;
    // The timeline never ends before what a track that is not laid again still holds (a matte
    // layer, an effect over a whole track that the walk does not enter).
    std::vector<Object> again;
    for (const layout::Laid& laid : plan.tracks)
        again.push_back(tables.seqs.at(static_cast<std::size_t>(laid.seq)));
    Rational total = plan.total;
    for (const Object& slot : comp.slots())
        if (Object seg = timed_segment(slot))
            total = std::max(total, Rational(held(seg, again)) / rate(slot));
    if (total != plan.total) {
        plan.total = total;
        for (layout::Laid& laid : plan.tracks) laid.end = layout::ceil(total * laid.rate);
    }
    for (const layout::Laid& laid : plan.tracks)
        tables.seqs.at(static_cast<std::size_t>(laid.seq)).clear_components();
    std::set<int> attached;
    for (const layout::Laid& laid : plan.tracks) {
        Object seq = tables.seqs.at(static_cast<std::size_t>(laid.seq));
        const std::string kind = seq.media_kind();
        long long cursor = 0;
        for (const layout::Placed& p : laid.placed) {
            // Silence, or the piece before, runs on under a transition into this piece.
            const Object* into =
                p.before >= 0 ? &tables.objects.at(static_cast<std::size_t>(p.before)) : nullptr;
            const long long lead = into ? length_of(*into) : 0;
            if (p.pos + lead > cursor) seq.append_component(f.create_filler(kind, p.pos + lead - cursor));
            if (into) seq.append_component(*into);
            const Object& c = tables.objects.at(static_cast<std::size_t>(p.c));
            const bool whole = p.trim == 0 && p.length == length_of(c);
            // An object has one parent: a component laid whole a second time goes as a copy.
            if (whole && attached.insert(p.c).second)
                seq.append_component(c);
            else
                seq.append_component(cut(c, p.trim, p.length));
            cursor = p.pos + p.length;
            if (p.after >= 0) {
                const Object& out = tables.objects.at(static_cast<std::size_t>(p.after));
                seq.append_component(out);
                cursor -= length_of(out);
            }
        }
        if (laid.end > cursor) seq.append_component(f.create_filler(kind, laid.end - cursor));
    }
    set_lengths(comp, plan.total);
    return std::move(plan.tracks);
}

}  // namespace brindle::aaf::detail
