// A builder of small timeline AAFs, laid out like the exports of editing applications.
#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>
#include <optional>

#include "aafmodel/aafmodel.hpp"
#include "aafmodel/ops.hpp"

namespace aafmodel {
namespace {

// Descriptor values of linked media: the builder describes files it never reads, so the
// picture format is a plausible HD one and the sound one 48 kHz 24-bit mono.
constexpr std::int32_t PICTURE_WIDTH = 1920;
constexpr std::int32_t PICTURE_HEIGHT = 1080;

bool is_picture(std::string_view kind) {
    return kind == "picture" || kind == "Picture";
}

// What clips call a media.
const std::string& key_of(const BuildMedia& m) {
    return m.key.empty() ? m.name : m.key;
}

const BuildMedia* find_media(const std::vector<BuildMedia>& media, const std::string& key) {
    for (const BuildMedia& m : media)
        if (key_of(m) == key) return &m;
    return nullptr;
}

// The media of the timeline: those listed, then those that clips name without a listing.
std::vector<BuildMedia> all_media(const BuildTimeline& t) {
    std::vector<BuildMedia> out = t.media;
    for (const BuildTrack& track : t.tracks)
        for (const BuildClip& c : track.clips) {
            BuildMedia* m = nullptr;
            for (BuildMedia& x : out)
                if (key_of(x) == c.media) m = &x;
            const bool listed = find_media(t.media, c.media) != nullptr;
            if (!m) {
                BuildMedia fresh;
                fresh.name = c.media;
                fresh.url = "file:///media/" + c.media;
                fresh.kind = track.kind;
                fresh.edit_rate = track.edit_rate;
                out.push_back(fresh);
                m = &out.back();
            }
            if (!listed) m->length = std::max(m->length, c.start + c.length);
        }
    return out;
}

Object timeline_slot(File& f, std::uint32_t id, Rational rate, std::string_view name, std::uint32_t track,
                     Object segment) {
    Object slot = f.create("TimelineMobSlot");
    slot.set_int("SlotID", id);
    slot.set_string("SlotName", name);
    slot.set_rational("EditRate", rate);
    slot.set_int("Origin", 0);
    slot.set_int("PhysicalTrackNumber", track);
    slot.set_segment(segment);
    return slot;
}

Object source_clip(File& f, std::string_view kind, std::int64_t length, std::int64_t start, const MobId& mob,
                   std::uint32_t slot) {
    Object clip = f.create("SourceClip");
    clip.set_data_definition(kind);
    clip.set_int("Length", length);
    clip.set_int("StartTime", start);
    clip.set_int("SourceMobSlotID", slot);
    clip.set_mob_id("SourceID", mob);
    return clip;
}

void stamp(Object& mob, const std::string& name) {
    mob.set_name(name);
    mob.set_raw("LastModified", detail::now_timestamp());
    mob.set_raw("CreationTime", detail::now_timestamp());
}

Object descriptor(File& f, const BuildMedia& m) {
    const bool picture = is_picture(m.kind);
    Object d = f.create(picture ? "CDCIDescriptor" : "PCMDescriptor");
    d.set_rational("SampleRate", m.edit_rate);
    d.set_int("Length", m.length);
    if (picture) {
        d.set_int("StoredWidth", PICTURE_WIDTH);
        d.set_int("StoredHeight", PICTURE_HEIGHT);
        d.set_int("FrameLayout", 0);  // full frame
        std::vector<std::uint8_t> lines;
        for (std::int32_t line : {42, 0}) {
            auto b = detail::encode_int(line, 4);
            lines.insert(lines.end(), b.begin(), b.end());
        }
        d.set_raw("VideoLineMap", lines);
        d.set_rational("ImageAspectRatio", Rational{16, 9});
        d.set_int("ComponentWidth", 8);
        d.set_int("HorizontalSubsampling", 2);
    } else {
        d.set_rational("AudioSamplingRate", m.edit_rate);
        d.set_int("Channels", 1);
        d.set_int("QuantizationBits", 24);
        d.set_int("BlockAlign", 3);
        d.set_int("AverageBPS", 3 * m.edit_rate.num / std::max(1, m.edit_rate.den));
    }
    if (!m.url.empty()) {
        Object loc = f.create("NetworkLocator");
        loc.set_string("URLString", m.url);
        d.append_object("Locator", loc);
    }
    return d;
}

// One essence of a media file: a camera file's picture, or its sound.
struct Essence {
    std::string kind;
    Rational edit_rate;
    std::int64_t length = 0;
};

// The essences of `m` that the timeline's clips use: its own kind first, then the other kind
// when a track of that kind holds one of its clips (a camera file's sound on a sound track), at
// the rate of the first such track, as long as the media and as the clips that use it.
std::vector<Essence> essences_of(const BuildMedia& m, const BuildTimeline& t) {
    std::vector<Essence> out{{m.kind, m.edit_rate, m.length}};
    for (const BuildTrack& tr : t.tracks) {
        if (is_picture(tr.kind) == is_picture(m.kind)) continue;
        for (const BuildClip& c : tr.clips) {
            if (c.media != key_of(m)) continue;
            if (out.size() == 1) {
                const Rational r = tr.edit_rate;
                // length / rate seconds in units of r, rounded up: the essence never ends early.
                const std::int64_t num = m.length * m.edit_rate.den * r.num;
                const std::int64_t den = std::int64_t{m.edit_rate.num} * r.den;
                out.push_back({tr.kind, r, den > 0 ? (num + den - 1) / den : 0});
            }
            if (out[1].edit_rate == tr.edit_rate) out[1].length = std::max(out[1].length, c.start + c.length);
        }
    }
    return out;
}

// The MasterMob that editing applications show, with one slot per essence, each leading to a
// file SourceMob with the locator. Sound clips of a camera file point at its sound slot, so
// that a reader following them finds sound essence.
struct Master {
    MobId id;
    std::vector<std::string> slot_kinds;  // slot n + 1 holds essence n
    std::uint32_t slot_for(std::string_view kind) const {
        for (std::size_t i = 0; i < slot_kinds.size(); ++i)
            if (is_picture(slot_kinds[i]) == is_picture(kind)) return static_cast<std::uint32_t>(i + 1);
        return 1;
    }
};

Master add_media(File& f, const BuildMedia& m, const std::vector<Essence>& essences) {
    Object master = f.create("MasterMob");
    Master out{MobId::generate(), {}};
    master.set_mob_id("MobID", out.id);
    stamp(master, m.name);
    for (const Essence& e : essences) {
        BuildMedia one = m;
        one.kind = e.kind;
        one.edit_rate = e.edit_rate;
        one.length = e.length;
        Object source = f.create("SourceMob");
        source.set_mob_id("MobID", MobId::generate());
        stamp(source, m.name);
        source.set_object("EssenceDescription", descriptor(f, one));
        Object end = source_clip(f, e.kind, e.length, 0, MobId{}, 0);
        source.append_slot(timeline_slot(f, 1, e.edit_rate, "", 1, end));
        f.add_mob(source);

        const auto slot = static_cast<std::uint32_t>(out.slot_kinds.size() + 1);
        Object clip = source_clip(f, e.kind, e.length, 0, source.mob_id(), 1);
        master.append_slot(timeline_slot(f, slot, e.edit_rate, "", slot, clip));
        out.slot_kinds.push_back(e.kind);
    }
    f.add_mob(master);
    return out;
}

// The AAF standard dissolves: the editing applications' own effects differ by name, but every
// reader knows these.
constexpr const char* VIDEO_DISSOLVE = "0c3bea40-fc05-11d2-8a29-0050040ef7d2";
constexpr const char* MONO_AUDIO_DISSOLVE = "0c3bea41-fc05-11d2-8a29-0050040ef7d2";
// The pan that Media Composer puts over every sound track, and its one parameter we write.
constexpr const char* MONO_AUDIO_PAN = "9d2ea893-0968-11d3-8a38-0050040ef7d2";
constexpr const char* PAN_PARAMETER = "e4962322-2267-11d3-8a4c-0050040ef7d2";
constexpr const char* TYPE_RATIONAL = "03010100-0000-0000-060e-2b3401040101";
constexpr std::uint16_t PID_OPERATION_DATA_DEFINITION = 0x1e01;
constexpr std::uint16_t PID_PARAMETER_TYPE = 0x1f01;
constexpr std::uint16_t PID_META_TYPES = 0x0004;

// Adds the definition `d` to the Dictionary's set `pid`. Definitions are a set keyed by their
// Identification: readers find the target of a weak reference by that key in the set's index.
void add_definition(detail::Model& m, std::uint16_t pid, std::string_view name, Object d) {
    using detail::Ops;
    detail::Node* dict = Ops::dictionary(m);
    detail::Prop& set = Ops::add_collection(dict, pid, detail::FORM_STRONG_SET, name, detail::PID_DEF_ID, 16);
    Ops::append(set, dict, detail::ObjectAccess::node(d));
}

struct Operation {
    const char* id;
    const char* name;
    int inputs;
};

// Points the OperationGroup `op` at the operation `def` on data of `kind`, defined in the
// Dictionary on first use.
void set_operation(Object& op, const Operation& def, std::string_view kind) {
    using detail::Ops;
    detail::Node* node = detail::ObjectAccess::node(op);
    detail::Model& m = *node->model;
    const Auid id = detail::auid(def.id);
    if (!Ops::find_definition(m, detail::PID_DICT_OP_DEFS, id)) {
        Object d = op.file().create("OperationDefinition");
        d.set_auid("Identification", id);
        d.set_string("Name", def.name);
        d.set_int("NumberInputs", def.inputs);
        d.set_int("IsTimeWarp", 0);
        Ops::add_prop(detail::ObjectAccess::node(d), PID_OPERATION_DATA_DEFINITION, detail::FORM_WEAK,
                      Ops::data_definition_ref(m, kind));
        add_definition(m, detail::PID_DICT_OP_DEFS, "OperationDefinitions", d);
    }
    const std::uint16_t tag =
        Ops::ref_tag(m, {detail::PID_ROOT_HEADER, detail::PID_HEADER_DICTIONARY, detail::PID_DICT_OP_DEFS});
    Ops::add_prop(node, detail::PID_OPERATION, detail::FORM_WEAK, Ops::weak_ref(tag, detail::PID_DEF_ID, id));
}

void set_dissolve(Object& op, std::string_view kind) {
    if (is_picture(kind))
        set_operation(op, {VIDEO_DISSOLVE, "Video Dissolve", 2}, kind);
    else
        set_operation(op, {MONO_AUDIO_DISSOLVE, "Mono Audio Dissolve", 2}, kind);
}

// A constant "Pan" at `position`, its ParameterDefinition (of type Rational) in the Dictionary.
Object pan_parameter(File& f, Rational position) {
    using detail::Ops;
    detail::Model& m = *detail::ObjectAccess::node(f.dictionary())->model;
    const Auid id = detail::auid(PAN_PARAMETER);
    if (!Ops::find_definition(m, detail::PID_DICT_PARAM_DEFS, id)) {
        Object d = f.create("ParameterDefinition");
        d.set_auid("Identification", id);
        d.set_string("Name", "Pan");
        const Auid type = detail::auid(TYPE_RATIONAL);
        detail::define_type(m, type);
        const std::uint16_t tag = Ops::ref_tag(m, {detail::PID_ROOT_META, PID_META_TYPES});
        Ops::add_prop(detail::ObjectAccess::node(d), PID_PARAMETER_TYPE, detail::FORM_WEAK,
                      Ops::weak_ref(tag, detail::PID_META_ID, type));
        add_definition(m, detail::PID_DICT_PARAM_DEFS, "ParameterDefinitions", d);
    }
    Object value = f.create("ConstantValue");
    value.set_auid("Definition", id);
    // An indirect value: byte order, the type's id, then the Rational itself.
    std::vector<std::uint8_t> bytes{0x4C};
    const Auid type = detail::auid(TYPE_RATIONAL);
    bytes.insert(bytes.end(), type.bytes.begin(), type.bytes.end());
    for (std::int32_t part : {position.num, position.den}) {
        const auto b = detail::encode_int(part, 4);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    value.set_raw("Value", bytes);
    return value;
}

// A sound track's Sequence under a pan over the whole track, as long as the Sequence.
Object panned(File& f, Object seq, Rational position) {
    Object op = f.create("OperationGroup");
    op.set_data_definition("sound");
    op.set_int("Length", seq.length().value_or(0));
    set_operation(op, {MONO_AUDIO_PAN, "Audio Pan", 1}, "sound");
    op.append_object("InputSegments", seq);
    op.append_object("Parameters", pan_parameter(f, position));
    return op;
}

// A Transition as editing applications write it, holding the OperationGroup of its effect.
Object dissolve(File& f, std::string_view kind, std::int64_t length) {
    Object op = f.create("OperationGroup");
    op.set_data_definition(kind);
    op.set_int("Length", length);
    set_dissolve(op, kind);
    Object t = f.create("Transition");
    t.set_data_definition(kind);
    t.set_int("Length", length);
    t.set_object("OperationGroup", op);
    t.set_int("CutPoint", length / 2);
    return t;
}

// The transition that begins where a clip at `position` begins.
std::optional<std::size_t> transition_at(const BuildTrack& track, std::int64_t position) {
    for (std::size_t k = 0; k < track.transitions.size(); ++k)
        if (track.transitions[k].position == position) return k;
    return std::nullopt;
}

std::int64_t ceil_units(std::int64_t num, std::int64_t den) {
    return den == 0 ? 0 : (num + den - 1) / den;
}

}  // namespace

std::string file_url(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) ||
            std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

File build_timeline(const BuildTimeline& t) {
    File f = File::create(t.sector_size);
    f.add_identification("Corvane", "Corvane", "test builder");
    std::map<std::string, Master> masters;
    for (const BuildMedia& m : all_media(t)) masters[key_of(m)] = add_media(f, m, essences_of(m, t));

    // All tracks end together: at the latest end of any track, in whole edit units of each.
    // Seconds are compared exactly as end * den / num.
    auto end_of = [](const BuildTrack& tr) {
        std::int64_t end = 0;
        for (const BuildClip& c : tr.clips) end = std::max(end, c.position + c.length);
        return end;
    };
    // Longest duration as a fraction (units * den) / num, compared by cross-multiplying.
    std::int64_t best_num = 0, best_den = 1;
    for (const BuildTrack& tr : t.tracks) {
        const std::int64_t n = end_of(tr) * tr.edit_rate.den, d = tr.edit_rate.num;
        if (d > 0 && n * best_den > best_num * d) {
            best_num = n;
            best_den = d;
        }
    }
    auto track_end = [&](Rational r) { return ceil_units(best_num * r.num, best_den * r.den); };

    // `cursor` is where the Sequence ends so far: the sum of its components less its transitions.
    auto sequence = [&](const BuildTrack& tr) {
        Object seq = f.create_sequence(tr.kind);
        std::int64_t cursor = 0;
        const std::int64_t end = track_end(tr.edit_rate);
        std::vector<bool> used(tr.transitions.size(), false);
        for (std::size_t i = 0; i < tr.clips.size(); ++i) {
            const BuildClip& c = tr.clips[i];
            if (auto t = transition_at(tr, c.position)) {
                // Whatever lies before (the previous clip, else silence) runs on under the transition.
                const std::int64_t length = tr.transitions[*t].length;
                if (c.position + length > cursor)
                    seq.append_component(f.create_filler(tr.kind, c.position + length - cursor));
                seq.append_component(dissolve(f, tr.kind, length));
                used[*t] = true;
            } else if (c.position > cursor) {
                seq.append_component(f.create_filler(tr.kind, c.position - cursor));
            }
            const Master& master = masters.at(c.media);
            seq.append_component(
                source_clip(f, tr.kind, c.length, c.start, master.id, master.slot_for(tr.kind)));
            cursor = std::max(cursor, c.position + c.length);
            // A fade to silence: a transition at the clip's end that leads into no clip.
            const bool next_starts = i + 1 < tr.clips.size();
            for (std::size_t k = 0; k < tr.transitions.size(); ++k) {
                const BuildTransition& t = tr.transitions[k];
                if (used[k] || t.position + t.length != c.position + c.length) continue;
                if (next_starts && tr.clips[i + 1].position == t.position) continue;
                seq.append_component(dissolve(f, tr.kind, t.length));
                cursor -= t.length;
                used[k] = true;
            }
        }
        for (std::size_t k = 0; k < used.size(); ++k)
            if (!used[k])
                throw Error(ErrorKind::usage, "a transition at " +
                                                  std::to_string(tr.transitions[k].position) +
                                                  " is at the start or end of no clip");
        if (end > cursor) seq.append_component(f.create_filler(tr.kind, end - cursor));
        seq.set_length(std::max(end, cursor));
        return seq;
    };

    Object comp = f.create("CompositionMob");
    comp.set_mob_id("MobID", MobId::generate());
    stamp(comp, t.name);
    comp.set_auid("UsageCode", detail::auid(detail::USAGE_TOP_LEVEL));

    Object tc = f.create("Timecode");
    tc.set_data_definition("timecode");
    tc.set_int("Length", t.timecode_length > 0 ? t.timecode_length : track_end(t.edit_rate));
    tc.set_int("Start", t.timecode_start);
    tc.set_int("FPS", t.edit_rate.den ? (t.edit_rate.num + t.edit_rate.den / 2) / t.edit_rate.den : 0);
    tc.set_int("Drop", 0);
    std::uint32_t slot_id = 1;
    comp.append_slot(timeline_slot(f, slot_id++, t.edit_rate, "", 1, tc));

    std::uint32_t video = 0, audio = 0;
    Object scope;
    for (const BuildTrack& tr : t.tracks) {
        if (!is_picture(tr.kind)) continue;
        ++video;
        if (t.nested_picture) {
            if (!scope) {
                scope = f.create("NestedScope");
                scope.set_data_definition("picture");
                scope.set_int("Length", track_end(tr.edit_rate));
                comp.append_slot(
                    timeline_slot(f, slot_id++, tr.edit_rate, tr.name.empty() ? "Video" : tr.name, 1, scope));
            }
            scope.append_slot(sequence(tr));
        } else {
            comp.append_slot(timeline_slot(f, slot_id++, tr.edit_rate,
                                           tr.name.empty() ? "Video " + std::to_string(video) : tr.name,
                                           video, sequence(tr)));
        }
    }
    for (const BuildTrack& tr : t.tracks) {
        if (is_picture(tr.kind)) continue;
        ++audio;
        Object seq = sequence(tr);
        comp.append_slot(timeline_slot(f, slot_id++, tr.edit_rate,
                                       tr.name.empty() ? "Audio " + std::to_string(audio) : tr.name, audio,
                                       tr.pan ? panned(f, seq, *tr.pan) : seq));
    }
    f.add_mob(comp);
    return f;
}

}  // namespace aafmodel
