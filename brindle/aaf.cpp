#include "brindle/aaf.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "brindle/aaf_layout.hpp"
#include "brindle/names.hpp"

namespace brindle::aaf {
namespace {

using aafmodel::File;
using aafmodel::Object;
namespace fs = std::filesystem;

// Top-level directories of the local machine: a media path under one of them is local, any other
// first directory is the name of a mounted volume. macOS names first, then Linux ones.
const std::set<std::string> ROOT = {
    "Users", "Volumes", "Applications", "Library", "System", "private", "tmp",  "var", "opt",
    "usr",   "cores",   "home",         "media",   "mnt",    "srv",     "root", "run", "etc",
    "boot",  "dev",     "proc",         "sys",     "lib",    "bin",     "sbin", "snap"};

// A directory at the root of this machine (/work, /data, ...) holds local media, not a volume.
bool is_top_level_directory(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path("/") / name, ec);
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

// The local path of the media file behind `mob`, following SourceClips of its slots.
std::optional<std::string> file_path(const Object& mob, int depth = 0) {
    if (!mob || depth > 5) return std::nullopt;
    if (Object descriptor = mob.essence_descriptor()) {
        // A locator without a URL is passed over for the next one.
        for (const Object& locator : descriptor.locators())
            if (locator.has("URLString")) return media_path(locator.url_string());
    }
    for (const Object& slot : mob.slots()) {
        Object seg = slot.segment();
        if (!seg || seg.class_name() != "SourceClip") continue;
        Object next = seg.referenced_mob();
        if (!next || next == mob) continue;
        auto path = file_path(next, depth + 1);
        if (path && !path->empty()) return path;
    }
    return std::nullopt;
}

double seconds(long long units, Rational rate) {
    return layout::to_double(Rational(units) / rate);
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

std::string rate_text(Rational r) {
    return std::to_string(r.numerator()) + "/" + std::to_string(r.denominator());
}

// Whether `units` edit units at `rate` lie within a year either side of zero.
bool within_reach(long long units, Rational rate) {
    const long long most = layout::floor(Rational(LONGEST_SECONDS) * rate);
    return units <= most && units >= -most;
}

void require_reach(long long units, Rational rate, const std::string& what) {
    if (!within_reach(units, rate))
        throw TimelineError(what + " of " + std::to_string(units) + " edit units at " + rate_text(rate) +
                            " is beyond a year");
}

// Every length, start and position under a slot's segment within reach at the slot's rate:
// positions are the running sums of a Sequence's lengths, as the walk makes them.
void require_reach_under(const Object& seg, Rational rate) {
    if (auto length = seg.length()) require_reach(*length, rate, "a length");
    const std::string cls = seg.class_name();
    if (cls == "SourceClip") {
        require_reach(seg.start_time(), rate, "a clip's start");
    } else if (cls == "Sequence") {
        long long pos = 0;
        for (const Object& c : seg.components()) {
            require_reach_under(c, rate);
            pos += c.class_name() == "Transition" ? -length_of(c) : length_of(c);
            require_reach(pos, rate, "a position");
        }
    } else if (cls == "NestedScope") {
        for (const Object& layer : seg.slots()) require_reach_under(layer, rate);
    } else if (cls == "OperationGroup") {
        for (const Object& input : seg.input_segments()) require_reach_under(input, rate);
    } else if (cls == "Selector") {
        if (Object s = seg.selected()) require_reach_under(s, rate);
    }
}

// A timeline whose rates or lengths the engine cannot represent is refused whole before any of
// it is used: taken in, its numbers overflow sums of edit units and turn into plans and loops
// without end.
void require_representable(const Object& comp) {
    for (const Object& slot : comp.slots()) {
        // A slot without a rate (a static one) has no positions in time.
        if (!slot.has("EditRate")) continue;
        const Rational r = rate(slot);
        if (Object seg = slot.segment()) require_reach_under(seg, r);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The path part of a URL: scheme and network location left out, query and fragment too.
std::string url_path(const std::string& url) {
    std::string rest = url;
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<long>(colon),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        rest = rest.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) {
        std::size_t end = rest.find_first_of("/?#", 2);
        rest = end == std::string::npos ? "" : rest.substr(end);
    }
    std::size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
    return rest;
}

// The whole open-for-one-call pattern of the readers: the file is closed when `read` returns or
// throws, since `File` closes itself when it goes out of scope.
template <class Read>
auto with_file(const std::string& path, Read read) {
    File f = File::open(path, "r");
    return read(f);
}

// --- writing ---

// Components and Sequences of the open output, by the indices that the layout uses.
struct Tables {
    std::vector<Object> objects;
    std::vector<layout::Component> components;
    std::vector<Object> seqs;

    int component(const Object& c) {
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i] == c) return static_cast<int>(i);
        objects.push_back(c);
        components.push_back(layout::Component{
            .length = length_of(c), .source = source_start(c), .shape = shape(c), .trimmable = trimmable(c)});
        return static_cast<int>(objects.size() - 1);
    }

    int seq(const Object& s) {
        for (std::size_t i = 0; i < seqs.size(); ++i)
            if (seqs[i] == s) return static_cast<int>(i);
        seqs.push_back(s);
        return static_cast<int>(seqs.size() - 1);
    }

    static long long shape(const Object& c) {
        return c.class_name() == "OperationGroup" ? static_cast<long long>(c.input_segments().size()) : 1;
    }

    // Whether a head trim can be written into the component: its SourceClips are reached
    // through OperationGroups and Selectors only, so adding to their StartTime shows the
    // material from the right point.
    static bool trimmable(const Object& c) {
        const std::string cls = c.class_name();
        if (cls == "SourceClip" || cls == "Filler" || cls == "ScopeReference") return true;
        if (cls == "OperationGroup") {
            auto inputs = c.input_segments();
            return std::all_of(inputs.begin(), inputs.end(), [](const Object& s) { return trimmable(s); });
        }
        if (cls == "Selector") {
            Object s = c.selected();
            return !s || trimmable(s);
        }
        return false;
    }
};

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

// Every slot's segment (and every layer of a NestedScope) becomes `total` seconds long.
void set_lengths(const Object& comp, Rational total) {
    for (Object slot : comp.slots())
        if (Object seg = slot.segment()) fit(seg, layout::ceil(total * rate(slot)));
}

// --- the checks made before an output is stored ---

// Why the rebuilt timeline would be a broken AAF, if it would: every Sequence that holds a
// track (or a layer of one) must be whole, and every track laid again must end where the
// timeline ends.
std::optional<std::string> broken_timeline(const Object& comp, const std::vector<layout::Laid>& laid,
                                           const Tables& tables) {
    for (const Object& slot : comp.slots()) {
        const Object seg = slot.segment();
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

// Lays every Sequence of the layout again and sets the lengths of the composition's slots.
// `cursor` is where the Sequence being filled ends: its components less its transitions.
// `uncut`, when given, learns the drift cuts that components which cannot be trimmed did not take.
std::vector<layout::Laid> rebuild(File& f, const Object& comp, const std::vector<layout::Entry>& entries,
                                  Tables& tables, const std::vector<layout::Transition>& transitions,
                                  std::vector<Warning>& warnings,
                                  std::map<std::string, long long>* uncut = nullptr) {
    layout::Rebuild plan =
        layout::plan_rebuild(entries, tables.components, edit_rate(comp), warnings, transitions);
    if (uncut) *uncut = plan.uncut;
    // The timeline never ends before what a track that is not laid again still holds (a matte
    // layer, an effect over a whole track that the walk does not enter).
    std::vector<Object> again;
    for (const layout::Laid& laid : plan.tracks)
        again.push_back(tables.seqs.at(static_cast<std::size_t>(laid.seq)));
    Rational total = plan.total;
    for (const Object& slot : comp.slots())
        if (Object seg = slot.segment()) total = std::max(total, Rational(held(seg, again)) / rate(slot));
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

// Stores the rebuilt timeline at `dst`, unless it would be a broken AAF: then nothing is written
// and an earlier file at `dst` stays as it was.
void store(File& f, const Object& comp, const std::vector<layout::Laid>& laid, const Tables& tables,
           const std::string& dst) {
    if (auto why = broken_timeline(comp, laid, tables))
        throw EngineError("write_failed", "could not write " + dst +
                                              ": the written timeline would be invalid (" + *why + ")");
    f.save_as(dst);
}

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
    std::error_code ec;
    if (fs::equivalent(fs::path(src), fs::path(dst), ec) && !ec)
        throw EngineError("write_failed", "could not write " + dst + ": it is the input file " + src);
}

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

// The tracks that the organisation may route to: the layers of the first NestedScope for
// pictures or, in a timeline without one (as Resolve writes them), the picture slots; the
// slots holding sound Sequences for everything else.
layout::Tracks routing_tracks(File& f, Object comp, Tables& tables) {
    layout::Tracks tracks;
    std::map<int, Object> slot_of;
    Object scope;
    std::vector<Object> picture_slots;
    for (Object slot : comp.slots()) {
        Object seg = slot.segment();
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

void check_fixes(const Named<Fix>& fixes, double max_error) {
    if (!(max_error > 0.0) || !std::isfinite(max_error))
        throw BadFix("the allowed drift error must be a positive number of frames");
    for (const auto& [name, lines] : fixes)
        for (const Line& line : lines)
            if (!std::isfinite(line.start) || !std::isfinite(line.drift) || std::isnan(line.t0) ||
                std::isnan(line.t1))
                throw BadFix("the fix of " + name + " is not a finite number");
}

}  // namespace

Json to_json(const Warning& warning) {
    return Json{{"file", warning.file}, {"code", warning.code}, {"message", warning.message}};
}

Json to_json(const Piece& piece) {
    return Json{{"track", piece.track},
                {"kind", piece.kind},
                {"start", piece.start},
                {"length", piece.length},
                {"source", piece.source}};
}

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
    auto r = slot.edit_rate();
    if (auto usable = usable_rate(r)) return *usable;
    throw TimelineError("a track's edit rate " + std::to_string(r.num) + "/" + std::to_string(r.den) +
                        " is not a rate");
}

Rational edit_rate(const Object& comp) {
    auto slots = comp.slots();
    if (slots.empty()) throw TimelineError("the timeline has no tracks");
    return rate(slots.front());
}

std::vector<std::pair<Object, Object>> sequences(const Object& comp) {
    std::vector<std::pair<Object, Object>> out;
    for (const Object& slot : comp.slots()) {
        Object seg = slot.segment();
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

std::string media_path(const std::string& url, const std::string& volumes) {
    const std::string path = percent_decoded(url_path(url));
    // A path with a NUL names no file: the system would read it only up to the NUL, and so find
    // another file than the one named.
    if (path.find('\0') != std::string::npos) return "";
    std::vector<std::string> parts;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        parts.push_back("/");
        i = path.find_first_not_of('/');
    }
    while (i != std::string::npos && i < path.size()) {
        std::size_t end = path.find('/', i);
        std::string part = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = end == std::string::npos ? end : end + 1;
    }
    if (parts.size() < 2 || ROOT.count(parts[1]) || is_top_level_directory(parts[1])) return path;
    std::string out = volumes;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (out.empty() || out.back() != '/') out += '/';
        out += parts[k];
    }
    return out;
}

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

namespace {

// The name and the file of every media of a timeline, by the mob its pieces refer to. Two mobs of
// one name and one file are one media (a file brought in twice); of one name and two files, two.
class MediaNames {
  public:
    explicit MediaNames(const Object& comp) {
        std::vector<names::File> files;
        for (const auto& [slot, seq] : sequences(comp))
            for (const TrackPiece& p : pieces(seq)) {
                if (known(p.mob)) continue;
                mobs_.push_back(p.mob);
                files.emplace_back(p.name, file_path(p.mob).value_or(""));
            }
        const auto shown = names::unique(files);
        for (std::size_t i = 0; i < files.size(); ++i) media_.push_back({shown[i], files[i].second});
        for (std::size_t i = 0; i < files.size(); ++i) by_file_[files[i]] = shown[i];
    }

    // The media name and file of a mob that the timeline's pieces refer to; a mob they do not
    // refer to goes by its own Name.
    std::pair<std::string, std::string> media_of(const Object& mob) const {
        if (const auto* found = known(mob)) return media_[static_cast<std::size_t>(found - mobs_.data())];
        return {mob.name(), ""};
    }
    // Whether a media of the timeline goes by `name`.
    bool names_media(const std::string& name) const {
        return std::any_of(media_.begin(), media_.end(), [&](const auto& m) { return m.first == name; });
    }
    // The media name of a file of the timeline, when it is one.
    const std::string* name_of(const names::File& file) const {
        auto it = by_file_.find(file);
        return it == by_file_.end() ? nullptr : &it->second;
    }
    // The pieces of a Sequence, each under the name of its media.
    std::vector<TrackPiece> pieces_of(const Object& seq) const {
        auto out = pieces(seq);
        for (TrackPiece& p : out) p.name = media_of(p.mob).first;
        return out;
    }

  private:
    const Object* known(const Object& mob) const {
        auto it = std::find(mobs_.begin(), mobs_.end(), mob);
        return it == mobs_.end() ? nullptr : &*it;
    }

    std::vector<Object> mobs_;
    std::vector<std::pair<std::string, std::string>> media_;  // name and file, as mobs_
    std::map<names::File, std::string> by_file_;
};

}  // namespace

// --- readers ---

EngineError unreadable(const std::string& path, const TimelineError& error) {
    return EngineError("not_aaf", fs::path(path).filename().string() +
                                      " holds no timeline that can be read: " + error.what());
}

std::pair<std::vector<Media>, Rational> read_media(const std::string& path) {
    return with_file(path, [](File& f) {
        Object comp = composition(f);
        Rational frame = edit_rate(comp);
        const MediaNames named(comp);
        std::vector<Media> found;
        for (const auto& [slot, seq] : sequences(comp)) {
            Rational r = rate(slot);
            for (const TrackPiece& p : named.pieces_of(seq)) {
                double start = seconds(p.pos - p.source, r);
                auto known = std::find_if(found.begin(), found.end(),
                                          [&](const Media& m) { return m.name == p.name; });
                if (known != found.end()) {
                    known->start = std::min(known->start, start);
                    continue;
                }
                found.push_back(Media{.name = p.name, .path = named.media_of(p.mob).second, .start = start});
            }
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Media& a, const Media& b) { return a.start < b.start; });
        return std::pair{std::move(found), frame};
    });
}

Named<std::vector<Piece>> read_pieces(const std::string& path) {
    return with_file(path, [](File& f) {
        Object comp = composition(f);
        const MediaNames named(comp);
        Named<std::vector<Piece>> out;
        int video = 0, audio = 0;
        for (const auto& [slot, seq] : sequences(comp)) {
            Rational r = rate(slot);
            const bool picture = seq.media_kind() == "Picture";
            const std::string track = picture ? "V" + std::to_string(++video) : "A" + std::to_string(++audio);
            for (const TrackPiece& p : named.pieces_of(seq)) {
                const Piece piece{.track = track,
                                  .kind = picture ? "video" : "audio",
                                  .start = seconds(p.pos, r),
                                  .length = seconds(length_of(p.c), r),
                                  .source = seconds(p.source, r)};
                if (auto* list = lookup(out, p.name))
                    list->push_back(piece);
                else
                    out.emplace_back(p.name, std::vector<Piece>{piece});
            }
        }
        return out;
    });
}

Named<double> media_lengths(const std::string& path) {
    return with_file(path, [](File& f) {
        // Master mobs are listed under the names of the timeline's media; a file without a
        // timeline lists them under their own Names.
        std::optional<MediaNames> named;
        try {
            named.emplace(composition(f));
        } catch (const TimelineError&) {
        }
        Named<double> out;
        for (const Object& mob : f.master_mobs()) {
            std::string name = mob.name();
            if (named) {
                if (const std::string* shown = named->name_of({name, file_path(mob).value_or("")}))
                    name = *shown;
                else if (named->names_media(name))
                    continue;  // another file of a media's name, which the timeline does not use
            }
            double best = 0.0;
            for (const Object& slot : mob.slots()) {
                Object seg = slot.segment();
                if (!seg) continue;
                long long units = seg.length().value_or(0);
                if (units == 0) continue;
                // A slot at a rate, or of a length, that no timeline could hold tells nothing of
                // the media's length; the media's pieces still do.
                const auto r = usable_rate(slot.edit_rate());
                if (!r || !within_reach(units, *r)) continue;
                best = std::max(best, seconds(units, *r));
            }
            if (double* known = lookup(out, name))
                *known = best;
            else
                out.emplace_back(name, best);
        }
        return out;
    });
}

TimelineInfo timeline_info(const std::string& path) {
    return with_file(path, [](File& f) {
        Object comp = composition(f);
        Rational frame = edit_rate(comp);
        Rational longest = 0;
        for (const Object& slot : comp.slots()) {
            Object seg = slot.segment();
            long long units = seg ? seg.length().value_or(0) : 0;
            if (units != 0) longest = std::max(longest, Rational(units) / rate(slot));
        }
        return TimelineInfo{std::to_string(frame.numerator()) + "/" + std::to_string(frame.denominator()),
                            layout::to_double(longest), comp.name()};
    });
}

std::string editor(const std::string& path) {
    return with_file(path, [](File& f) -> std::string {
        if (!f.header().has("IdentificationList")) return "";
        auto ids = f.identifications();
        return ids.empty() ? "" : ids.front().get_string("ProductName");
    });
}

// --- writers ---

namespace {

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

WriteReport shift_files(const std::string& src, const std::string& dst, const Named<long long>& frames) {
    refuse_same_file(src, dst);
    File f = File::open(src, "r");
    Object comp = composition(f);
    const Rational frame = edit_rate(comp);
    const MediaNames named(comp);
    Tables tables;
    std::vector<layout::Transition> transitions;
    std::vector<layout::Entry> entries =
        lay_out(comp, named, tables, transitions, [&](const TrackPiece& p, layout::Entry& entry) {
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
    WriteReport report;
    auto laid = rebuild(f, comp, entries, tables, transitions, report.warnings);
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

    File f = File::open(src, "r");
    Object comp = composition(f);
    const Rational frame = edit_rate(comp);
    const MediaNames named(comp);
    Tables tables;
    std::vector<layout::Transition> transitions;
    std::vector<layout::Entry> entries =
        lay_out(comp, named, tables, transitions, [&](const TrackPiece& p, layout::Entry& entry) {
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
    if (layers) {
        layout::Tracks tracks = routing_tracks(f, comp, tables);
        auto [organized, rows] =
            layout::organize(entries, tables.components, frame, *layers, tracks, transitions);
        entries = std::move(organized);
        report.layers = std::move(rows);
    }
    std::map<std::string, long long> uncut;
    auto laid = rebuild(f, comp, entries, tables, transitions, report.warnings, &uncut);
    // The report counts the cuts the written timeline holds.
    for (const auto& [name, lost] : uncut)
        if (long long* n = lookup(report.cuts, name)) *n -= lost;
    if (!marked.empty())
        for (const auto& [slot, seq] : sequences(comp))
            for (const TrackPiece& p : named.pieces_of(seq))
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
