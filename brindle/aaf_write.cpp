// The writers: the frame shift and the synced write. Both take the pieces of the timeline's tracks
// to a layout, lay the tracks again, and store the copy.
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/aaf_internal.hpp"
#include "brindle/aaf_layout.hpp"
#include "brindle/arguments.hpp"

namespace brindle::aaf {
using namespace detail;

namespace {

namespace fs = std::filesystem;

// The components of a track that lead to no media (a disabled clip, a clip whose mob is not in
// the file), with their positions: the writers keep them where they are.
std::vector<std::pair<long long, Object>> strays(const Object& seq) {
    std::vector<std::pair<long long, Object>> out;
    long long pos = 0;
    for (const Object& c : seq.components()) {
        const std::string cls = c.class_name();
        if (cls == "Transition") {
            pos -= length_of(c);
            continue;
        }
        auto clips = source_clips(c);
        const bool piece = !clips.empty() && clips.front().referenced_mob();
        if (!piece && cls != "Filler") out.emplace_back(pos, c);
        pos += length_of(c);
    }
    return out;
}

void keep_strays(const Object& seq, layout::Entry& entry, Tables& tables) {
    for (const auto& [pos, c] : strays(seq))
        entry.moved.push_back(layout::Move{.pos = pos,
                                           .original = pos,
                                           .c = tables.component(c),
                                           .name = "",
                                           .trim = 0,
                                           .length = length_of(c),
                                           .fixed = true});
}

// The writers lay again the picture and sound tracks; a Sequence of markers, timecode or other
// data holds no pieces to move, and laying it again would only drop what it holds.
bool laid_again(const Object& seq) {
    const std::string kind = seq.media_kind();
    return kind == "Picture" || kind == "Sound";
}

// Outputs never replace their input: the same file through any path or link is refused.
void refuse_same_file(const std::string& src, const std::string& dst) {
    if (arguments::replaces(dst, src))
        throw EngineError("write_failed", "could not write " + dst + ": it is the input file " + src);
}

// Whether a Sequence's component list can be filled again: absent (an empty track) or stored as a
// list of objects. The readers take any other form for an empty list; only writing it fails.
bool refillable(const Object& seq) {
    if (!seq.has("Components")) return true;
    try {
        (void)seq.get_objects("Components");
        return true;
    } catch (const aafmodel::Error&) {
        return false;
    }
}

// Why the writers cannot lay again what `seg` holds, if they cannot: they set the length of a
// slot's segment and of what runs with it (a NestedScope's layers, an effect's inputs), and fill
// its Sequences anew.
std::optional<std::string> rewrite_fault(const Object& seg, const std::string& where) {
    if (!seg.is_a("Segment")) {
        const std::string cls = seg.class_name();
        // A class the library does not know and the file does not define goes by its id.
        if (!seg.is_a("InterchangeObject")) return where + " is of the unknown class " + cls;
        return where + " is a " + cls + ", not a segment";
    }
    const std::string cls = seg.class_name();
    if (cls == "Sequence" && !refillable(seg))
        return where + " is a Sequence whose component list is not a list of objects";
    if (cls == "NestedScope") {
        int n = 0;
        for (const Object& layer : seg.slots())
            if (auto why = rewrite_fault(layer, where + ", layer " + std::to_string(++n))) return why;
    }
    if (cls == "OperationGroup") {
        int n = 0;
        for (const Object& input : seg.input_segments())
            if (auto why = rewrite_fault(input, where + ", input " + std::to_string(++n))) return why;
    }
    return std::nullopt;
}

void require_rewritable(const std::string& src, const Object& comp) {
    for (const Object& slot : comp.slots()) {
        // The writers number new tracks after these and name slots by them; reading them here
        // finds a damaged one before anything is changed.
        const std::string where = "the segment of slot " + std::to_string(slot.slot_id());
        (void)slot.physical_track_number();
        // A slot without time is left as it is.
        if (!has_time(slot)) continue;
        if (const Object seg = slot.segment())
            if (auto why = rewrite_fault(seg, where))
                throw EngineError("not_aaf", fs::path(src).filename().string() +
                                                 " holds a timeline that cannot be rewritten: " + *why);
    }
}

// The clips of marked media get tagged values in their attribute lists: a list stored as
// something else is found while the timeline is read, before anything is changed.
void require_markable(const Object& comp, const MediaNames& named, const std::set<std::string>& marked) {
    if (marked.empty()) return;
    for (const auto& [slot, seq] : sequences(comp))
        for (const TrackPiece& p : named.pieces_of(seq))
            if (marked.count(p.name) && p.c.has("ComponentAttributeList"))
                (void)p.c.get_objects("ComponentAttributeList");
}

void check_fixes(const Named<Fix>& fixes, double max_error) {
    if (!(max_error > 0.0) || !std::isfinite(max_error))
        throw BadFix("the allowed drift error must be a positive number of frames");
    for (const auto& [name, lines] : fixes)
        for (const Line& line : lines)
            if (!std::isfinite(line.start) || !std::isfinite(line.drift) || std::isnan(line.t0) ||
                std::isnan(line.t1))
                throw BadFix("the fix of " + name + " is not a finite number");
}

// Files changed by a tool carry that tool's Identification after the original ones, so the
// editing application that wrote the timeline stays the first (and `editor` keeps naming it).
void stamp(File& f) {
    f.add_identification("Corvane", "Corvane", "1.0");
}

// The transitions of a track, each with the components on either side of it. A transition
// between two silences shows nothing and is not kept.
void collect_transitions(const Object& seq, Rational at, const std::vector<TrackPiece>& found, Tables& tables,
                         std::vector<layout::Transition>& out) {
    const auto cs = seq.components();
    auto side = [&](std::size_t i, bool exists) -> std::pair<int, std::string> {
        if (!exists) return {-1, ""};
        const std::string cls = cs[i].class_name();
        if (cls == "Filler" || cls == "Transition") return {-1, ""};
        std::string name;
        for (const TrackPiece& p : found)
            if (p.c == cs[i]) name = p.name;
        return {tables.component(cs[i]), name};
    };
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (cs[i].class_name() != "Transition") continue;
        auto [left, left_name] = side(i - 1, i > 0);
        auto [right, right_name] = side(i + 1, i + 1 < cs.size());
        if (left < 0 && right < 0) continue;
        out.push_back(layout::Transition{.c = tables.component(cs[i]),
                                         .length = length_of(cs[i]),
                                         .rate = at,
                                         .left = left,
                                         .right = right,
                                         .left_name = left_name,
                                         .right_name = right_name});
    }
}

// The layout of every sequence that is laid out again: `place(piece, entry)` adds the moves of
// each of its pieces, and pieces the walk does not reach stay where they are. The tracks'
// transitions go to `transitions`.
template <class Place>
std::vector<layout::Entry> lay_out(const Object& comp, const MediaNames& named, Tables& tables,
                                   std::vector<layout::Transition>& transitions, Place place) {
    std::vector<layout::Entry> entries;
    for (const auto& [slot, seq] : sequences(comp)) {
        if (!laid_again(seq)) continue;
        layout::Entry entry{tables.seq(seq), seq.media_kind(), rate(slot), {}};
        const auto found = named.pieces_of(seq);
        for (const TrackPiece& p : found) place(p, entry);
        keep_strays(seq, entry, tables);
        collect_transitions(seq, entry.rate, found, tables, transitions);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

void require_rewritable(const std::string& path) {
    const File f = open_to_read(path);
    try {
        reading(path, [&] { require_rewritable(path, composition(f)); });
    } catch (const TimelineError& error) {
        throw unreadable(path, error);
    }
}

WriteReport shift_files(const std::string& src, const std::string& dst, const Named<long long>& frames) {
    refuse_same_file(src, dst);
    File f = open_to_read(src);
    Object comp;
    Tables tables;
    std::vector<layout::Transition> transitions;
    std::vector<layout::Entry> entries;
    reading(src, [&] {
        comp = composition(f);
        require_rewritable(src, comp);
        const Rational frame = edit_rate(comp);
        const MediaNames named(comp);
        entries = lay_out(comp, named, tables, transitions, [&](const TrackPiece& p, layout::Entry& entry) {
            const long long* n = lookup(frames, p.name);
            long long to = p.pos + (n ? layout::frame_units(*n, entry.rate, frame) : 0);
            entry.moved.push_back(layout::Move{.pos = to,
                                               .original = p.pos,
                                               .c = tables.component(p.c),
                                               .name = p.name,
                                               .trim = 0,
                                               .length = length_of(p.c),
                                               .fixed = false});
        });
    });
    WriteReport report;
    auto laid = rebuild(f, comp, entries, tables, transitions, report.warnings, layout::Asked::shift);
    stamp(f);
    store(f, comp, laid, tables, dst);
    for (const auto& [name, n] : frames) report.cuts.emplace_back(name, 0);
    return report;
}

WriteReport write_synced(const std::string& src, const std::string& dst, const Named<Fix>& fixes,
                         double max_error, const std::set<std::string>& marked,
                         const std::optional<std::map<std::string, Lane>>& layers) {
    check_fixes(fixes, max_error);
    refuse_same_file(src, dst);
    WriteReport report;
    for (const auto& [name, lines] : fixes) report.cuts.emplace_back(name, 0);

    File f = open_to_read(src);
    Object comp;
    Rational frame;
    std::optional<MediaNames> named;
    Tables tables;
    std::vector<layout::Transition> transitions;
    std::vector<layout::Entry> entries;
    layout::Tracks tracks;
    reading(src, [&] {
        comp = composition(f);
        require_rewritable(src, comp);
        frame = edit_rate(comp);
        named.emplace(comp);
        require_markable(comp, *named, marked);
        entries = lay_out(comp, *named, tables, transitions, [&](const TrackPiece& p, layout::Entry& entry) {
            const int c = tables.component(p.c);
            const Fix* lines = lookup(fixes, p.name);
            if (!lines) {
                entry.moved.push_back(layout::Move{.pos = p.pos,
                                                   .original = p.pos,
                                                   .c = c,
                                                   .name = p.name,
                                                   .trim = 0,
                                                   .length = length_of(p.c),
                                                   .fixed = false});
                return;
            }
            const auto moves = layout::synced_moves(
                layout::Found{.pos = p.pos, .c = c, .name = p.name, .source = p.source},
                tables.components[static_cast<std::size_t>(c)], *lines,
                layout::Grid{.rate = entry.rate, .frame = frame, .max_error = max_error});
            const auto parts = static_cast<long long>(moves.size());
            if (entry.kind == "Sound" && parts > 0) *lookup(report.cuts, p.name) += parts - 1;
            entry.moved.insert(entry.moved.end(), moves.begin(), moves.end());
        });
        if (layers) tracks = routing_tracks(f, comp, tables);
    });
    if (layers) {
        auto [organized, rows] =
            layout::organize(entries, tables.components, frame, *layers, tracks, transitions);
        entries = std::move(organized);
        report.layers = std::move(rows);
    }
    std::map<std::string, long long> uncut;
    auto laid = rebuild(f, comp, entries, tables, transitions, report.warnings, layout::Asked::sync, &uncut);
    // The report counts the cuts the written timeline holds.
    for (const auto& [name, lost] : uncut)
        if (long long* n = lookup(report.cuts, name)) *n -= lost;
    if (!marked.empty())
        for (const auto& [slot, seq] : sequences(comp))
            for (const TrackPiece& p : named->pieces_of(seq))
                if (marked.count(p.name)) {
                    Object c = p.c;
                    for (const auto& [tag, value] : RED)
                        c.set_tagged_value(tag, static_cast<std::int32_t>(value));
                }
    stamp(f);
    store(f, comp, laid, tables, dst);
    return report;
}

}  // namespace brindle::aaf
