// The sync of an AAF timeline: its steps, and the records of its `result` event.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "brindle/aaf.hpp"
#include "brindle/align.hpp"
#include "brindle/arguments.hpp"
#include "brindle/cli.hpp"
#include "brindle/cli_internal.hpp"
#include "brindle/groups.hpp"
#include "brindle/inspect.hpp"
#include "brindle/kept_searches.hpp"
#include "brindle/numbers.hpp"

namespace brindle::cli {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// --- the records of the `result` event -----------------------------------------------------

// The pieces of a clip record: its sound pieces, or all of them when it has none.
Json to_json(const std::vector<aaf::Piece>& pieces) {
    Json sound = Json::array(), all = Json::array();
    for (const auto& p : pieces) {
        all.push_back(aaf::to_json(p));
        if (p.kind == "audio") sound.push_back(aaf::to_json(p));
    }
    return sound.empty() ? all : sound;
}

// What the sync did to a clip that it placed.
struct Placing {
    int group = 0;                      // the clip's group: its place in the event's "groups"
    std::optional<std::string> anchor;  // absent: a reference
    double moved_frames = 0.0;          // how far its time zero moved, in timeline frames
    double confidence = 0.0;            // of the placement's match; 10 means sure
    double drift = 0.0;                 // dimensionless: 0.0001 is 100 ppm
    long long drift_cuts = 0;
};

// One media file of the input timeline as the `result` event reports it.
struct ClipRecord {
    std::string name;
    std::optional<Placing> placing;  // absent: the file stayed unmatched
    std::optional<long long> layer;  // its row on the written timeline
    std::vector<aaf::Piece> pieces;  // its pieces on the written timeline
};

Json to_json(const ClipRecord& record) {
    const Json layer = record.layer ? Json(*record.layer) : Json(nullptr);
    Json out = Json::object();
    out["name"] = record.name;
    if (const auto& p = record.placing) {
        out["group"] = p->group;
        out["status"] = p->anchor ? "synced" : "reference";
        out["moved_frames"] = numbers::round_to(p->moved_frames, 2);
        out["confidence"] =
            p->anchor ? events::optional_number(numbers::round_to(p->confidence, 1)) : Json(nullptr);
        out["drift_ppm"] = numbers::round_to(p->drift * 1e6, 1);
        out["drift_cuts"] = p->drift_cuts;
        out["anchor"] = p->anchor ? Json(*p->anchor) : Json(nullptr);
    } else {
        out["status"] = "unmatched";
    }
    out["layer"] = layer;
    out["pieces"] = to_json(record.pieces);
    return out;
}

// A show group of the `result` event.
Json to_json(const groups::Span& span) {
    return Json{{"name", span.name}, {"base", span.base}, {"start", span.start}, {"end", span.end}};
}

// The fields of a `measure` event.
Json to_json(const align::Measurement& m) {
    return Json{{"file", m.file},
                {"stage", m.stage},
                {"at", m.at},
                {"position", m.position},
                {"confidence", m.confidence}};
}

// Keeps the searches between runs for its lifetime, and makes every measurement a `measure`
// event. Ends whether the grouping returns or fails.
class MeasureEvents {
  public:
    explicit MeasureEvents(const Emitter& emit)
        : keeping_([&emit](const align::Measurement& m) { emit.spread("measure", to_json(m)); }) {}

    // Once the searches are done: see KeptSearches::settle.
    void settle() { keeping_.settle(); }

  private:
    KeptSearches keeping_;
};

// --- the steps of an AAF sync --------------------------------------------------------------

// The default output: "<input without its last extension> synced.aaf" next to the input.
std::string default_output(const std::string& input) {
    fs::path in(input);
    std::string stem = in.filename().string();
    std::string ext = extension(stem);
    if (!ext.empty()) stem.resize(stem.size() - ext.size());
    return (in.parent_path() / (stem + " synced.aaf")).string();
}

// What the inspection of the input settles before any sound is read.
struct Asked {
    std::vector<std::string> references;  // the clips asked to stay put, each a file of the timeline
    std::vector<std::string> recorders;   // the audio-only files
};

// The references asked for (the inspection's pick when none is named) and the recorders; every
// named reference must be a file of the timeline.
Asked asked_references(const std::string& input, const std::optional<std::vector<std::string>>& named) {
    const Json inspection = inspect::inspect_aaf(input);
    std::vector<std::string> names;
    Asked asked;
    for (const auto& f : inspection["files"]) {
        names.push_back(f["name"].get<std::string>());
        if (f["kind"] == "audio") asked.recorders.push_back(f["name"].get<std::string>());
    }
    asked.references = named ? *named : std::vector<std::string>{inspection["reference"].get<std::string>()};
    std::string missing;
    for (const auto& r : asked.references)
        if (std::find(names.begin(), names.end(), r) == names.end())
            missing += (missing.empty() ? "" : ", ") + r;
    if (!missing.empty()) throw EngineError("no_reference", "reference clip not found: " + missing);
    return asked;
}

timeline::ClipRef clip_named(const std::vector<timeline::ClipRef>& clips, const std::string& name) {
    for (const auto& c : clips)
        if (c->name == name) return c;
    return nullptr;
}

// The references whose sound was loaded, in the order asked. When none was, the failure says
// why the first one could not be used.
std::vector<std::string> usable_references(const std::vector<std::string>& references,
                                           const std::vector<timeline::ClipRef>& clips,
                                           const std::vector<aaf::Media>& media) {
    std::vector<std::string> usable;
    for (const auto& r : references)
        if (clip_named(clips, r)) usable.push_back(r);
    if (!usable.empty()) return usable;
    const std::string& first = references.front();
    auto it = std::find_if(media.begin(), media.end(), [&](const aaf::Media& m) { return m.name == first; });
    const std::string path = it != media.end() ? it->path : "";
    aaf::require_reference_at_hand(first, path);
    throw EngineError("no_reference", "reference has no usable audio: " + first);
}

// A sync without any reference at hand would read every camera for nothing: refused before any
// sound is read, saying why the first reference cannot be used. With one at hand it goes on.
void require_a_reference_at_hand(const std::vector<std::string>& references,
                                 const std::vector<aaf::Media>& media) {
    std::optional<EngineError> first;
    for (const auto& r : references) {
        auto it = std::find_if(media.begin(), media.end(), [&](const aaf::Media& m) { return m.name == r; });
        try {
            aaf::require_reference_at_hand(r, it != media.end() ? it->path : "");
            return;
        } catch (const EngineError& error) {
            if (!first) first = error;
        }
    }
    if (first) throw *first;
}

// The reference the result names: the usable one with the longest sound, the first of equals.
std::string longest(const std::vector<std::string>& usable, const std::vector<timeline::ClipRef>& clips) {
    std::string reference = usable.front();
    for (const auto& r : usable)
        if (clip_named(clips, r)->duration() > clip_named(clips, reference)->duration()) reference = r;
    return reference;
}

// Where the input timeline puts each file's time zero, in seconds: its earliest piece's.
std::map<std::string, double> current_starts(const std::vector<aaf::Media>& media) {
    std::map<std::string, double> current;
    for (const auto& m : media)
        if (!current.count(m.name)) current[m.name] = m.start;
    return current;
}

// The rough positions the grouping starts from: every file's current one, or with
// `ignore_positions` only the references', so that the rest is searched for everywhere.
groups::Rough rough_positions(const std::map<std::string, double>& current,
                              const std::vector<std::string>& usable, bool ignore_positions) {
    if (!ignore_positions) return groups::Rough(current.begin(), current.end());
    groups::Rough rough;
    for (const auto& r : usable) rough[r] = current.at(r);
    return rough;
}

// The sound tracks the timeline lays each file on.
std::map<std::string, std::set<std::string>> sound_tracks(const std::string& input) {
    std::map<std::string, std::set<std::string>> tracks;
    for (const auto& [name, pieces] : aaf::read_pieces(input))
        for (const auto& p : pieces)
            if (p.kind == "audio") tracks[name].insert(p.track);
    return tracks;
}

// The clips placed on one timeline, show by show.
struct Placed {
    timeline::Result result;
    std::map<std::string, int> group_of;  // a clip's group: the place of its span in `spans`
    std::vector<groups::Span> spans;
};

// Why a lone group holds no clip but its references: every other clip heard at several places of
// them while the timeline's positions, which would choose, were not used; or none heard at all.
const char* why_nothing_synced(const groups::Grouping& grouping, const std::vector<timeline::ClipRef>& clips,
                               bool ignore_positions) {
    const std::vector<std::string>& base = grouping.groups.front().base;
    bool heard_any = false;
    for (const auto& clip : clips) {
        if (std::find(base.begin(), base.end(), clip->name) != base.end()) continue;
        if (std::find(grouping.repeated.begin(), grouping.repeated.end(), clip->name) ==
            grouping.repeated.end())
            return NOTHING_MATCHED;
        heard_any = true;
    }
    return heard_any && ignore_positions ? EVERY_CLIP_REPEATED : NOTHING_MATCHED;
}

// Groups and places the clips around the references, every measurement a `measure` event, and
// lays the groups out on one timeline. Fails when a lone group holds no clip but its reference.
Placed place(const std::vector<timeline::ClipRef>& clips, const std::vector<std::string>& usable,
             const groups::Rough& rough, bool ignore_positions, double min_confidence,
             const std::vector<std::string>& recorders, std::map<std::string, std::set<std::string>> tracks,
             const Emitter& emit) {
    groups::Grouping grouping;
    {
        MeasureEvents measuring(emit);
        grouping = groups::sync_groups(clips, {.base = usable,
                                               .rough = rough,
                                               .min_confidence = min_confidence,
                                               .recorders = {recorders.begin(), recorders.end()},
                                               .tracks = std::move(tracks)});
        measuring.settle();
    }
    groups::Layout layout = groups::lay_out(grouping.groups, rough);
    // One guard for every way a clip was placed: no file over another of its own device.
    Placed placed{.result = timeline::keep_devices_apart(real_live(), {layout.placed, grouping.unplaced}),
                  .group_of = {},
                  .spans = layout.spans};
    for (const auto& [name, index] : layout.group_of)
        for (size_t i = 0; i < layout.spans.size(); ++i)
            if (layout.spans[i].index == index) placed.group_of[name] = static_cast<int>(i);
    for (const auto& clip : placed.result.unmatched) placed.group_of.erase(clip->name);
    if (grouping.groups.size() == 1 && grouping.groups.front().placed.size() <= 1)
        throw EngineError("nothing_synced", why_nothing_synced(grouping, clips, ignore_positions));
    return placed;
}

// Where a fix puts the clip's time zero (the first line's, for a cut fix).
double fix_offset(const aaf::Fix& fix) {
    return fix.front().start;
}

// The fix of every placed clip: its first sample's position and drift, or one line per segment
// of a clip measured piecewise. A clip placed twice keeps its last fix.
aaf::Named<aaf::Fix> placed_fixes(const std::vector<timeline::Placement>& placed) {
    aaf::Named<aaf::Fix> fixes;
    for (const auto& p : placed) {
        aaf::Fix fix = aaf::fix(p.first_sample(), p.drift);
        if (p.segments && !p.segments->empty()) {
            fix.clear();
            for (const auto& s : *p.segments)
                fix.push_back(aaf::Line{.t0 = s.start, .t1 = s.end, .start = s.offset, .drift = s.drift});
        }
        if (auto* f = aaf::lookup(fixes, p.clip->name))
            *f = fix;
        else
            fixes.emplace_back(p.clip->name, fix);
    }
    return fixes;
}

// How far every fixed clip's time zero moves, in seconds.
aaf::Named<double> moved_seconds(const aaf::Named<aaf::Fix>& fixes,
                                 const std::map<std::string, double>& current) {
    aaf::Named<double> moved;
    for (const auto& [name, fix] : fixes) moved.emplace_back(name, fix_offset(fix) - current.at(name));
    return moved;
}

// The files without a fix, in media order: clips left unplaced and files that never became clips.
std::vector<std::string> unmatched_names(const std::vector<aaf::Media>& media,
                                         const aaf::Named<aaf::Fix>& fixes) {
    std::vector<std::string> unmatched;
    for (const auto& m : media)
        if (!aaf::lookup(fixes, m.name) &&
            std::find(unmatched.begin(), unmatched.end(), m.name) == unmatched.end())
            unmatched.push_back(m.name);
    return unmatched;
}

// Lays the unmatched files out after the synced material: UNMATCHED_GAP after its end, one after
// another, each keeping the spacing of its own pieces, one second apart. A file without pieces
// on the input timeline gets no fix.
void place_unmatched(const std::string& input, const std::vector<std::string>& unmatched,
                     const std::vector<timeline::ClipRef>& clips,
                     const std::map<std::string, double>& current, aaf::Named<aaf::Fix>& fixes) {
    if (unmatched.empty()) return;
    const auto spans = aaf::read_pieces(input);
    double end = -std::numeric_limits<double>::infinity();
    for (const auto& [name, fix] : fixes) {
        const double length = clip_named(clips, name)->duration();
        end = std::max(end, fix.back().start + length * (1.0 + fix.back().drift));
    }
    double cursor = end + UNMATCHED_GAP;
    for (const auto& name : unmatched) {
        const auto* pieces = aaf::lookup(spans, name);
        if (!pieces || pieces->empty()) continue;
        double first = std::numeric_limits<double>::infinity(), last = -first;
        for (const auto& p : *pieces) {
            first = std::min(first, p.start);
            last = std::max(last, p.start + p.length);
        }
        fixes.emplace_back(name, aaf::fix(cursor - (first - current.at(name)), 0.0));
        cursor += (last - first) + 1.0;
    }
}

// The writer's lanes: a layer key as a show and the key that orders the lanes of that show.
std::map<std::string, aaf::Lane> writer_lanes(const std::vector<std::pair<std::string, LayerKey>>& keys) {
    std::map<std::string, aaf::Lane> out;
    for (const auto& [name, key] : keys) out[name] = aaf::Lane{.show = key.show, .key = {key.lane, key.rank}};
    return out;
}

// Writes the synced copy, the unmatched files marked; a failure to write becomes "write_failed".
aaf::WriteReport write(const std::string& input, const std::string& output, const aaf::Named<aaf::Fix>& fixes,
                       double max_error, const std::vector<std::string>& unmatched,
                       const std::map<std::string, aaf::Lane>& lanes) {
    try {
        return aaf::write_synced(input, output, fixes, max_error,
                                 std::set<std::string>(unmatched.begin(), unmatched.end()), lanes);
    } catch (const fs::filesystem_error& error) {
        throw EngineError("write_failed", "could not write " + output + ": " + error.code().message());
    } catch (const aafmodel::Error& error) {
        if (error.kind() != aafmodel::ErrorKind::io) throw;
        throw EngineError("write_failed", "could not write " + output + ": " + error.what());
    }
}

// The record of every media file of the input, in media order, with its pieces as the written
// timeline holds them.
Json clip_records(const std::vector<aaf::Media>& media, const Placed& placed, const aaf::Named<double>& moved,
                  double fps, const aaf::WriteReport& written, const std::string& output) {
    const auto final_pieces = aaf::read_pieces(output);
    std::map<std::string, const timeline::Placement*> placement;
    for (const auto& p : placed.result.placed) placement[p.clip->name] = &p;
    Json records = Json::array();
    for (const auto& m : media) {
        ClipRecord record{.name = m.name, .placing = std::nullopt, .layer = std::nullopt, .pieces = {}};
        if (const auto* layer = aaf::lookup(written.layers, m.name)) record.layer = *layer;
        if (const auto* pieces = aaf::lookup(final_pieces, m.name)) record.pieces = *pieces;
        if (auto found = placement.find(m.name); found != placement.end()) {
            const timeline::Placement& p = *found->second;
            const double* moved_s = aaf::lookup(moved, m.name);
            const long long* cuts = aaf::lookup(written.cuts, m.name);
            record.placing = Placing{.group = placed.group_of.at(m.name),
                                     .anchor = p.anchor,
                                     .moved_frames = (moved_s ? *moved_s : 0.0) * fps,
                                     .confidence = p.confidence,
                                     .drift = p.drift,
                                     .drift_cuts = cuts ? *cuts : 0};
        }
        records.push_back(to_json(record));
    }
    return records;
}

}  // namespace

namespace detail {

Json sync_aaf(const SyncOptions& args, const Emitter& emit) {
    const std::string input = args.inputs.front();
    const std::string output = args.output ? *args.output : default_output(input);
    // What is wrong with the input first: a moved AAF also leaves its folder without room to write.
    aaf::require_file(input);
    arguments::check_output(output, input);
    const Asked asked = asked_references(input, args.reference);
    // A timeline that cannot be written back is refused before its sound is read for nothing.
    aaf::require_rewritable(input);

    const auto [media, rate] = aaf::read_media(input);
    std::vector<std::pair<std::string, std::string>> named;
    std::vector<std::string> paths;
    for (const auto& m : media) {
        named.emplace_back(m.name, m.path);
        paths.push_back(m.path);
    }
    arguments::refuse_media(output, paths);
    require_a_reference_at_hand(asked.references, media);
    const Loading loading = load(named, &emit);
    const auto& clips = loading.clips;
    const auto usable = usable_references(asked.references, clips, media);
    const std::string reference = longest(usable, clips);

    emit("aligning");
    const auto current = current_starts(media);
    const Placed placed =
        place(clips, usable, rough_positions(current, usable, args.ignore_positions), args.ignore_positions,
              args.min_confidence, asked.recorders, sound_tracks(input), emit);

    aaf::Named<aaf::Fix> fixes = placed_fixes(placed.result.placed);
    const auto moved = moved_seconds(fixes, current);
    const double fps = boost::rational_cast<double>(rate);
    if (!emit.json_mode()) report(placed.result, moved, fps, loading.left_out);
    const auto unmatched = unmatched_names(media, fixes);
    place_unmatched(input, unmatched, clips, current, fixes);

    const auto written = write(input, output, fixes, args.max_error, unmatched,
                               writer_lanes(layers(placed.result.placed, placed.group_of, asked.recorders)));
    for (const auto& w : written.warnings) {
        std::cerr << "warning: " << w.message << '\n';
        emit.spread("warning", aaf::to_json(w));
    }

    Json spans = Json::array();
    for (const auto& s : placed.spans) spans.push_back(to_json(s));
    emit("result", {{"reference", reference},
                    {"clips", clip_records(media, placed, moved, fps, written, output)},
                    {"groups", spans}});
    std::cout << "\nwrote " << output << '\n';
    Json done = Json::object();
    done["output"] = output;
    done["_exit"] = placed.result.unmatched.empty() ? 0 : 1;
    return done;
}

}  // namespace detail

}  // namespace brindle::cli
