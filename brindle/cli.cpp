#include "brindle/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <variant>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "brindle/aaf.hpp"
#include "brindle/align.hpp"
#include "brindle/arguments.hpp"
#include "brindle/audio.hpp"
#include "brindle/clock.hpp"
#include "brindle/fcpxml.hpp"
#include "brindle/groups.hpp"
#include "brindle/inspect.hpp"
#include "brindle/kept_searches.hpp"
#include "brindle/names.hpp"
#include "brindle/numbers.hpp"
#include "brindle/pool.hpp"
#include "brindle/stages.hpp"

namespace brindle::cli {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> rate_names() {
    std::vector<std::string> names;
    for (const auto& rate : fcpxml::FRAME_RATES) names.emplace_back(rate.name);
    return names;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_still(const std::string& path) {
    return std::find(STILLS.begin(), STILLS.end(), lower(extension(path))) != STILLS.end();
}

// A value of a numeric option: a finite number that `fits`, which `wanted` names. Checked by the
// parser, so that a value that would spoil the work stops the command line before it starts.
CLI::Validator finite_number(const std::string& wanted, bool (*fits)(double)) {
    return CLI::Validator(
        [=](std::string& text) {
            const char* begin = text.c_str();
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(begin, &end);
            const bool number = end != begin && *end == '\0' && errno != ERANGE && std::isfinite(value);
            if (number && fits(value)) return std::string();
            return "'" + text + "' is not " + wanted;
        },
        "NUMBER");
}

// Options that take a value, for the check that the inputs form one unbroken run.
bool takes_value(const std::string& word) {
    static const std::vector<std::string> valued = {"--output",         "--reference", "--fps",
                                                    "--min-confidence", "--search",    "--max-error"};
    if (word == "-o") return true;
    return std::find(valued.begin(), valued.end(), word) != valued.end();
}

// The parser lets positionals interleave with options; a sync's inputs must not.
void reject_broken_input_run(const std::vector<std::string>& argv) {
    int runs = 0;
    bool in_run = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& w = argv[i];
        bool option = w.size() > 1 && w[0] == '-';
        if (w == "--") break;
        if (option) {
            in_run = false;
            if (takes_value(w)) ++i;
            continue;
        }
        if (!in_run) ++runs;
        in_run = true;
        if (runs > 1)
            arguments::reject(
                "brindle", "'" + w + "': the inputs must be given together, not on both sides of an option");
    }
}

}  // namespace

std::string extension(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

SyncOptions parse(const std::vector<std::string>& argv) {
    SyncOptions options;
    CLI::App app{"Sync clips by their audio.", "brindle"};
    std::string output;
    std::vector<std::string> reference;
    app.add_option("inputs", options.inputs, "a DaVinci Resolve AAF, or media files/folders")->required();
    app.add_option("-o,--output", output, "output file (default: '<input> synced.aaf' or synced.fcpxml)");
    app.add_option("--reference", reference,
                   "clip that stays put; repeat for a whole lane (default: longest audio-only file)")
        ->allow_extra_args(false);
    app.add_option("--fps", options.fps, "frame rate for FCPXML output (AAF keeps the timeline's rate)")
        ->check(CLI::IsMember(rate_names()));
    app.add_option("--min-confidence", options.min_confidence)
        ->check(finite_number("a number of at least 0", [](double v) { return v >= 0.0; }));
    app.add_option("--search", options.search,
                   "AAF: seconds around each clip's current position to search (default 5)")
        ->check(finite_number("a finite number", [](double) { return true; }));
    app.add_option("--max-error", options.max_error)
        ->check(finite_number("a number of frames above 0", [](double v) { return v > 0.0; }));
    app.add_flag("--ignore-positions", options.ignore_positions,
                 "AAF: search every clip across the whole reference, ignoring where it sits");
    arguments::parse_or_stop(app, argv);
    reject_broken_input_run(argv);
    if (app.count("--output")) options.output = output;
    if (app.count("--reference")) options.reference = reference;
    return options;
}

bool silent(std::span<const float> audio, size_t step) {
    for (size_t at = 0; at < audio.size(); at += step) {
        auto window = audio.subspan(at, std::min(step, audio.size() - at));
        float loudest = 0.0f;
        for (float v : window) loudest = std::max(loudest, std::fabs(v));
        if (loudest > SILENCE) return false;
    }
    return true;
}

namespace {

// A file's sound and what is shown of it, made on a reader thread.
struct Loaded {
    audio::SoundBuffer sound;
    std::optional<std::string> key;  // names the sound in the cache
    bool usable = false;             // long enough and not silent
    // The values of the "peaks" and "bands" events, worked out on the reader thread: only for
    // events in JSON, where they are shown. Kept as floats until their event is written, a
    // quarter of what the same values take as JSON while files wait for their turn.
    std::vector<float> peaks;
    audio::Bands bands;
};

using Outcome = std::variant<std::monostate, Loaded, std::string>;

Loaded screened(const std::string& path, audio::SoundBuffer sound, std::optional<std::string> key,
                bool with_levels) {
    Loaded loaded{std::move(sound), std::move(key), false, {}, {}};
    const double least = MIN_AUDIO * audio::ANALYSIS_RATE;
    loaded.usable = static_cast<double>(loaded.sound.size()) >= least && !silent(loaded.sound);
    if (loaded.usable && with_levels) {
        loaded.peaks = audio::file_peaks(path, loaded.sound, audio::ANALYSIS_RATE);
        loaded.bands = audio::file_bands(path, loaded.sound, audio::ANALYSIS_RATE, BANDS_RATE);
    }
    // Checked and measured: until the alignment reads it, the sound need not take memory.
    loaded.sound.give_back();
    return loaded;
}

// While a file is being decoded, it is reported again this often with the part read so far.
constexpr std::chrono::milliseconds READING_REPORT{1000};

// Memory freed but kept by the allocator (in the heap of each thread that used it) is returned to
// the system, so that it does not add to the process's peak while the sound is held.
void give_back_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// The "peaks" and "bands" events of a file, when they were worked out. Each event's values go into
// it without a copy and are let go as soon as it is written.
void emit_levels(const std::string& name, Loaded& loaded, const Emitter& emit) {
    if (!emit.json_mode()) return;
    const auto values = [](std::vector<float>& v) {
        Json array(std::move(v));
        std::vector<float>().swap(v);
        return array;
    };
    Json peaks = Json::object();
    peaks["file"] = name;
    peaks["rate"] = 10;
    peaks["values"] = values(loaded.peaks);
    emit.spread("peaks", peaks);
    peaks = Json();
    Json bands = Json::object();
    bands["file"] = name;
    bands["rate"] = BANDS_RATE;
    bands["low"] = values(loaded.bands.low);
    bands["mid"] = values(loaded.bands.mid);
    bands["high"] = values(loaded.bands.high);
    emit.spread("bands", bands);
}

std::vector<timeline::ClipRef> usable(const std::string& name, const std::string& path, Loaded* loaded,
                                      const Emitter& emit) {
    if (!loaded || !loaded->usable) {
        emit("skipped", {{"file", name}, {"reason", "no_audio"}});
        return {};
    }
    emit_levels(name, *loaded, emit);
    auto clip = std::make_shared<timeline::Clip>();
    clip->name = name;
    clip->path = path;
    clip->audio = std::move(loaded->sound);
    clip->sample_rate = audio::ANALYSIS_RATE;
    // Searches of this sound may be kept between runs under its name, while the clip holds it.
    if (loaded->key)
        kept_searches::name_sound(std::shared_ptr<const audio::SoundBuffer>(clip, &clip->audio),
                                  *loaded->key);
    return {clip};
}

// What the progress lines call a file: its own file name, or the name that tells it apart from
// another file of that name when the folders before its file name do.
std::string progress_name(const std::string& name, const std::string& path) {
    const std::string own = fs::path(path).filename().string();
    return name.size() > own.size() && name.ends_with("/" + own) ? name : own;
}

}  // namespace

std::vector<timeline::ClipRef> load(const std::vector<std::pair<std::string, std::string>>& named_paths,
                                    const Emitter* emit_given) {
    static const Emitter silent_emitter(false);
    const Emitter& emit = emit_given ? *emit_given : silent_emitter;
    give_back_free_memory();  // what reading the timeline freed, before the sound comes in

    // Each reader also screens its file and works out its levels, so that these run in parallel too.
    // It keeps how much of its file it has decoded, for the progress reported while it works.
    std::vector<std::function<Outcome()>> jobs;
    std::deque<std::atomic<double>> part_read(named_paths.size());
    for (size_t i = 0; i < named_paths.size(); ++i)
        jobs.push_back([path = named_paths[i].second, with_levels = emit.json_mode(),
                        read = &part_read[i]]() -> Outcome {
            if (!is_regular_file(path) || is_still(path)) return std::monostate{};
            try {
                // The name is taken before the sound is read, as the cache itself does.
                auto key = audio::sound_key(path, audio::ANALYSIS_RATE);
                return screened(path, audio::load_sound(path, audio::ANALYSIS_RATE, read), std::move(key),
                                with_levels);
            } catch (const audio::LoadError& error) {
                return std::string(error.what());
            }
        });
    OrderedPool<Outcome> pool(std::move(jobs), usable_threads(2, READERS));

    std::vector<timeline::ClipRef> clips;
    const int total = static_cast<int>(named_paths.size());
    for (int i = 0; i < total; ++i) {
        const auto& [name, path] = named_paths[static_cast<size_t>(i)];
        // The file is reported as loading reaches it, and again while it is still being decoded,
        // with the part read so far: a long file (a day's recording) moves the progress instead
        // of holding it still until its whole sound is in.
        const auto reading = [&, i] {
            const double read = part_read[static_cast<size_t>(i)].load(std::memory_order_relaxed);
            emit("reading", {{"file", name}, {"index", i + 1}, {"total", total}, {"part_read", read}});
        };
        reading();
        while (!pool.ready_within(static_cast<size_t>(i), READING_REPORT)) reading();
        Outcome outcome =
            pool.get(static_cast<size_t>(i));  // a failure here shuts the pool down in its destructor
        std::cerr << "reading " << progress_name(name, path) << "...\n";
        if (!is_regular_file(path)) {
            std::cerr << "  skipped: file not found\n";
            emit("skipped", {{"file", name}, {"reason", "media_offline"}});
            continue;
        }
        if (is_still(path)) {
            std::cerr << "  skipped: a still picture\n";
            emit("skipped", {{"file", name}, {"reason", "still"}});
            continue;
        }
        if (auto* text = std::get_if<std::string>(&outcome)) std::cerr << "  skipped: " << *text << '\n';
        for (auto& clip : usable(name, path, std::get_if<Loaded>(&outcome), emit))
            clips.push_back(std::move(clip));
    }
    pool.shutdown();
    give_back_free_memory();  // the readers' decoders, demuxer indexes and scratch
    return clips;
}

namespace {

// --- sound rows ----------------------------------------------------------------------------

// A group's extent on the common timeline: the earliest start and latest end of its clips.
struct GroupSpan {
    int group = 0;
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
};

// The extent of every group, in the order in which the groups first appear in `placed`.
std::vector<GroupSpan> group_spans(const std::vector<timeline::Placement>& placed,
                                   const std::map<std::string, int>& group_of) {
    std::vector<GroupSpan> spans;
    for (const auto& p : placed) {
        const int g = group_of.at(p.clip->name);
        const double end = p.start + p.clip->duration();
        auto it = std::find_if(spans.begin(), spans.end(), [&](const GroupSpan& s) { return s.group == g; });
        if (it == spans.end()) {
            spans.push_back(GroupSpan{.group = g, .start = p.start, .end = end});
        } else {
            it->start = std::min(it->start, p.start);
            it->end = std::max(it->end, end);
        }
    }
    return spans;
}

// The show of every group. Going by span start (equal starts in span order), a group that starts
// before the running end of the show so far belongs to it, any other opens the next show: a chain
// of groups that each overlap the one before is one show.
std::map<int, int> shows(std::vector<GroupSpan> spans) {
    std::stable_sort(spans.begin(), spans.end(),
                     [](const GroupSpan& a, const GroupSpan& b) { return a.start < b.start; });
    std::map<int, int> show;
    std::optional<double> running_end;
    int opened = 0;
    for (const GroupSpan& s : spans) {
        if (!running_end || s.start >= *running_end) {
            ++opened;
            running_end = s.end;
        } else {
            running_end = std::max(*running_end, s.end);
        }
        show[s.group] = opened - 1;
    }
    return show;
}

// What the layer keys of one timeline are worked out from.
class Rows {
  public:
    Rows(const std::map<std::string, int>& group_of, const std::vector<std::string>& recorders,
         const std::map<int, int>& show, DeviceOf device)
        : group_of_(group_of), recorders_(recorders), show_(show), device_(std::move(device)) {}

    int show_of(const std::string& name) const { return show_.at(group_of_.at(name)); }
    bool is_recorder(const std::string& name) const {
        return std::find(recorders_.begin(), recorders_.end(), name) != recorders_.end();
    }
    // The show and recording device of a clip's footage.
    std::pair<int, std::string> footage(const timeline::Placement& p) const {
        return {show_of(p.clip->name), device_(p.clip->path)};
    }

  private:
    const std::map<std::string, int>& group_of_;
    const std::vector<std::string>& recorders_;
    const std::map<int, int>& show_;
    DeviceOf device_;
};

// The rank of every (show, device) that recorded footage other than a recorder's: by show, then
// the most footage first, then by device name; one count runs over all shows.
std::map<std::pair<int, std::string>, int> device_ranks(const std::vector<timeline::Placement>& placed,
                                                        const Rows& rows) {
    std::vector<std::pair<std::pair<int, std::string>, double>> footage;  // in order of first appearance
    for (const auto& p : placed) {
        if (rows.is_recorder(p.clip->name)) continue;
        const auto key = rows.footage(p);
        auto it = std::find_if(footage.begin(), footage.end(), [&](const auto& f) { return f.first == key; });
        if (it == footage.end())
            footage.emplace_back(key, p.clip->duration());
        else
            it->second += p.clip->duration();
    }
    std::stable_sort(footage.begin(), footage.end(), [](const auto& a, const auto& b) {
        if (a.first.first != b.first.first) return a.first.first < b.first.first;
        if (a.second != b.second) return a.second > b.second;
        return a.first.second < b.first.second;
    });
    std::map<std::pair<int, std::string>, int> rank;
    for (size_t i = 0; i < footage.size(); ++i) rank[footage[i].first] = static_cast<int>(i);
    return rank;
}

}  // namespace

std::vector<std::pair<std::string, LayerKey>> layers(const std::vector<timeline::Placement>& placed,
                                                     const std::map<std::string, int>& group_of,
                                                     const std::vector<std::string>& recorders,
                                                     const DeviceOf& device_of) {
    const std::map<int, int> show = shows(group_spans(placed, group_of));
    const Rows rows(
        group_of, recorders, show,
        device_of ? device_of : [](const std::string& path) { return clock::device(path); });
    const auto rank = device_ranks(placed, rows);

    // A clip placed twice keeps the place of its first placement and the key of its last.
    std::vector<std::pair<std::string, LayerKey>> result;
    for (const auto& p : placed) {
        const std::string& name = p.clip->name;
        const LayerKey key =
            rows.is_recorder(name)
                ? LayerKey{.show = rows.show_of(name), .lane = 0, .rank = 0}
                : LayerKey{.show = rows.show_of(name), .lane = 1, .rank = rank.at(rows.footage(p))};
        auto it = std::find_if(result.begin(), result.end(), [&](const auto& r) { return r.first == name; });
        if (it == result.end())
            result.emplace_back(name, key);
        else
            it->second = key;
    }
    return result;
}

using numbers::fixed;
using numbers::pad;

void report(const timeline::Result& result,
            const std::optional<std::vector<std::pair<std::string, double>>>& moved, double fps) {
    std::string header = "\n" + pad("clip", 30, true) + " " + pad("start (s)", 11, false) + " " +
                         pad("confidence", 10, false) + " " + pad("drift ppm", 9, false) + " " +
                         pad("ends ±ms", 8, false);
    if (moved) header += " " + pad("moved frames", 12, false);
    std::cout << header << "  matched to\n";
    for (const auto& p : result.placed) {
        std::string row = pad(p.clip->name, 30, true) + " " + pad(fixed(p.start, 3), 11, false) + " " +
                          pad(p.anchor ? fixed(p.confidence, 0) : "reference", 10, false) + " " +
                          pad(fixed(p.drift * 1e6, 0), 9, false) + " " +
                          pad(fixed(p.drift_error() * 1000.0, 0), 8, false);
        if (moved) {
            double seconds = 0.0;
            for (const auto& [name, value] : *moved)
                if (name == p.clip->name) seconds = value;
            row += " " + pad(fixed(seconds * fps, 1), 12, false);
        }
        std::cout << row << "  " << p.anchor.value_or("") << '\n';
    }
    for (const auto& clip : result.unmatched)
        std::cout << pad(clip->name, 30, true) << " " << pad("-", 11, false) << " "
                  << pad("no match", 10, false) << '\n';
}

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
    std::error_code ec;
    if (path.empty())
        throw EngineError("reference_offline",
                          "reference media not found: " + first + " (the AAF gives no file location for it)");
    if (!fs::is_regular_file(path, ec))
        throw EngineError("reference_offline", "reference media not found: " + path);
    throw EngineError("no_reference", "reference has no usable audio: " + first);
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

// The clips placed on one timeline, show by show.
struct Placed {
    timeline::Result result;
    std::map<std::string, int> group_of;  // a clip's group: the place of its span in `spans`
    std::vector<groups::Span> spans;
};

// Groups and places the clips around the references, every measurement a `measure` event, and
// lays the groups out on one timeline. Fails when a lone group holds no clip but its reference.
Placed place(const std::vector<timeline::ClipRef>& clips, const std::vector<std::string>& usable,
             const groups::Rough& rough, double min_confidence, const std::vector<std::string>& recorders,
             const Emitter& emit) {
    groups::Grouping grouping;
    {
        MeasureEvents measuring(emit);
        grouping = groups::sync_groups(clips, {.base = usable,
                                               .rough = rough,
                                               .min_confidence = min_confidence,
                                               .recorders = {recorders.begin(), recorders.end()}});
    }
    groups::Layout layout = groups::lay_out(grouping.groups);
    Placed placed{.result = {layout.placed, grouping.unplaced}, .group_of = {}, .spans = layout.spans};
    for (const auto& [name, index] : layout.group_of)
        for (size_t i = 0; i < layout.spans.size(); ++i)
            if (layout.spans[i].index == index) placed.group_of[name] = static_cast<int>(i);
    if (grouping.groups.size() == 1 && grouping.groups.front().placed.size() <= 1)
        throw EngineError("nothing_synced", "no clip matched the reference");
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

Json sync_aaf(const SyncOptions& args, const Emitter& emit) {
    const std::string input = args.inputs.front();
    const std::string output = args.output ? *args.output : default_output(input);
    arguments::check_output(output, input);
    const Asked asked = asked_references(input, args.reference);

    const auto [media, rate] = aaf::read_media(input);
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& m : media) named.emplace_back(m.name, m.path);
    const auto clips = load(named, &emit);
    const auto usable = usable_references(asked.references, clips, media);
    const std::string reference = longest(usable, clips);

    emit("aligning");
    const auto current = current_starts(media);
    const Placed placed = place(clips, usable, rough_positions(current, usable, args.ignore_positions),
                                args.min_confidence, asked.recorders, emit);

    aaf::Named<aaf::Fix> fixes = placed_fixes(placed.result.placed);
    const auto moved = moved_seconds(fixes, current);
    const double fps = boost::rational_cast<double>(rate);
    if (!emit.json_mode()) report(placed.result, moved, fps);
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

// The media files of the inputs: a folder gives every media file below it, in path order, a
// file itself; anything else is passed over. A file reached twice (given twice, or given and
// inside a folder given) is one file, kept where it came first.
std::vector<std::string> media_files(const std::vector<std::string>& inputs) {
    std::vector<std::string> files;
    std::set<fs::path> seen;
    const auto add = [&](const fs::path& file) {
        if (seen.insert(file.lexically_normal()).second) files.push_back(file.string());
    };
    for (const auto& given : inputs) {
        std::error_code ec;
        // The sound loader opens absolute paths only; a path given relative to the working
        // folder means the same file there.
        const std::string input = given.empty() ? given : fs::absolute(given, ec).string();
        if (fs::is_directory(input, ec)) {
            std::vector<fs::path> found;
            for (auto it = fs::recursive_directory_iterator(input, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec) && audio::is_media(it->path().string()))
                    found.push_back(it->path());
            std::sort(found.begin(), found.end());  // component by component
            for (const auto& f : found) add(f);
        } else if (fs::is_regular_file(input, ec)) {
            add(input);
        }
    }
    return files;
}

}  // namespace

int run_files(const SyncOptions& args) {
    const std::vector<std::string> files = media_files(args.inputs);
    if (files.size() < 2) {
        std::cerr << "need at least two media files\n";
        return 2;
    }
    const std::string output = args.output ? *args.output : "synced.fcpxml";
    arguments::check_output(output);
    std::vector<names::File> given;
    for (const auto& f : files)
        given.emplace_back(fs::path(f).filename().string(), fs::path(f).lexically_normal().string());
    const auto shown = names::unique(given);
    std::vector<std::pair<std::string, std::string>> named;
    for (size_t i = 0; i < files.size(); ++i) named.emplace_back(shown[i], files[i]);
    auto clips = load(named);
    if (clips.size() < 2) {
        // Placing fewer than two clips syncs nothing: write no timeline rather than an empty one.
        std::cerr << "need at least two media files\n";
        return 2;
    }
    std::optional<std::string> reference;
    if (args.reference && !args.reference->empty()) reference = args.reference->front();
    timeline::Result result;
    {
        // A re-sync of the same files recalls its searches, as an AAF sync does.
        const KeptSearches keeping;
        result = timeline::build_timeline(clips, reference, args.min_confidence);
    }
    report(result);
    try {
        fcpxml::write_fcpxml(result, output, args.fps);
    } catch (const fs::filesystem_error& error) {
        throw EngineError("write_failed", "could not write " + output + ": " + error.code().message());
    }
    std::cout << "\nwrote " << output << '\n';
    return result.unmatched.empty() ? 0 : 1;
}

namespace {

// While a sync runs, the alignment's passes over whole sounds let go of the pages of mapped sound
// they have read past, so that a long sound is held a megabyte at a time rather than whole.
class ReadPastGivenBack {
  public:
    ReadPastGivenBack() {
        align::set_read_past([](align::Sound part) { audio::give_back(part); });
    }
    ~ReadPastGivenBack() { align::set_read_past(nullptr); }
    ReadPastGivenBack(const ReadPastGivenBack&) = delete;
    ReadPastGivenBack& operator=(const ReadPastGivenBack&) = delete;
};

}  // namespace

Json run(const std::vector<std::string>& argv, const Emitter& emit) {
    SyncOptions args = parse(argv);
    const ReadPastGivenBack read_past;
    if (args.inputs.size() == 1 && lower(extension(args.inputs.front())) == ".aaf")
        return sync_aaf(args, emit);
    Json result = Json::object();
    result["_exit"] = run_files(args);
    return result;
}

}  // namespace brindle::cli
