#include "brindle/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <variant>

#include "brindle/aaf.hpp"
#include "brindle/align.hpp"
#include "brindle/arguments.hpp"
#include "brindle/audio.hpp"
#include "brindle/clock.hpp"
#include "brindle/fcpxml.hpp"
#include "brindle/groups.hpp"
#include "brindle/inspect.hpp"
#include "brindle/kept_searches.hpp"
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
    static const std::vector<std::string> valued = {"--output", "--reference", "--fps", "--min-confidence",
                                                    "--search", "--max-error"};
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
        if (runs > 1) {
            std::cerr << "usage: brindle [-h] [-o OUTPUT] [--reference REFERENCE] [--fps {"
                      << "23.976,24,25,29.97,30,50,59.94,60}] [--min-confidence MIN_CONFIDENCE] [--search SEARCH]"
                      << " [--max-error MAX_ERROR] [--ignore-positions] inputs [inputs ...]\n"
                      << "brindle: error: unrecognized arguments: " << w << '\n';
            throw arguments::ParserStop{2};
        }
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
    std::vector<float> sound;
    std::optional<std::string> key;  // names the sound in the cache
    bool usable = false;  // long enough and not silent
    // Only for events in JSON, where they are shown.
    std::vector<float> peaks;
    audio::Bands bands;
};

using Outcome = std::variant<std::monostate, Loaded, std::string>;

Loaded screened(const std::string& path, std::vector<float> sound, std::optional<std::string> key,
               bool with_levels) {
    Loaded loaded{std::move(sound), std::move(key), false, {}, {}};
    const double least = MIN_AUDIO * audio::ANALYSIS_RATE;
    if (static_cast<double>(loaded.sound.size()) < least || silent(loaded.sound)) return loaded;
    loaded.usable = true;
    if (!with_levels) return loaded;
    loaded.peaks = audio::file_peaks(path, loaded.sound, audio::ANALYSIS_RATE);
    loaded.bands = audio::file_bands(path, loaded.sound, audio::ANALYSIS_RATE, BANDS_RATE);
    return loaded;
}

std::vector<timeline::ClipRef> usable(const std::string& name, const std::string& path, Loaded* loaded,
                                      const Emitter& emit) {
    if (!loaded || !loaded->usable) {
        emit("skipped", {{"file", name}, {"reason", "no_audio"}});
        return {};
    }
    emit("peaks", {{"file", name}, {"rate", 10}, {"values", loaded->peaks}});
    const audio::Bands& b = loaded->bands;
    emit("bands", {{"file", name}, {"rate", BANDS_RATE}, {"low", b.low}, {"mid", b.mid}, {"high", b.high}});
    auto clip = std::make_shared<timeline::Clip>();
    clip->name = name;
    clip->path = path;
    clip->audio = std::move(loaded->sound);
    clip->sample_rate = audio::ANALYSIS_RATE;
    // Searches of this sound may be kept between runs under its name, while the clip holds it.
    if (loaded->key)
        kept_searches::name_sound(std::shared_ptr<const std::vector<float>>(clip, &clip->audio), *loaded->key);
    return {clip};
}

}  // namespace

std::vector<timeline::ClipRef> load(const std::vector<std::pair<std::string, std::string>>& named_paths,
                                    const Emitter* emit_given) {
    static const Emitter silent_emitter(false);
    const Emitter& emit = emit_given ? *emit_given : silent_emitter;

    // Each reader also screens its file and works out its levels, so that these run in parallel too.
    std::vector<std::function<Outcome()>> jobs;
    for (const auto& item : named_paths)
        jobs.push_back([path = item.second, with_levels = emit.json_mode()]() -> Outcome {
            if (!is_regular_file(path) || is_still(path)) return std::monostate{};
            try {
                // The name is taken before the sound is read, as the cache itself does.
                auto key = audio::sound_key(path, audio::ANALYSIS_RATE);
                return screened(path, audio::load_audio(path), std::move(key), with_levels);
            } catch (const audio::LoadError& error) {
                return std::string(error.what());
            }
        });
    OrderedPool<Outcome> pool(std::move(jobs), READERS);

    std::vector<timeline::ClipRef> clips;
    const int total = static_cast<int>(named_paths.size());
    for (int i = 0; i < total; ++i) {
        const auto& [name, path] = named_paths[static_cast<size_t>(i)];
        Outcome outcome = pool.get(static_cast<size_t>(i));  // a failure here shuts the pool down in its destructor
        emit("reading", {{"file", name}, {"index", i + 1}, {"total", total}});
        std::cerr << "reading " << fs::path(path).filename().string() << "...\n";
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
        for (auto& clip : usable(name, path, std::get_if<Loaded>(&outcome), emit)) clips.push_back(std::move(clip));
    }
    return clips;
}

std::vector<std::pair<std::string, LayerKey>> layers(const std::vector<timeline::Placement>& placed,
                                                     const std::map<std::string, int>& group_of,
                                                     const std::vector<std::string>& recorders,
                                                     const DeviceOf& device_of) {
    auto device = [&](const std::string& path) { return device_of ? device_of(path) : clock::device(path); };
    auto is_recorder = [&](const std::string& name) {
        return std::find(recorders.begin(), recorders.end(), name) != recorders.end();
    };

    // Spans per group, in order of first appearance.
    std::vector<std::pair<int, std::pair<double, double>>> spans;
    for (const auto& p : placed) {
        int g = group_of.at(p.clip->name);
        double end = p.start + p.clip->duration();
        auto it = std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return s.first == g; });
        if (it == spans.end()) {
            spans.push_back({g, {p.start, end}});
        } else {
            it->second.first = std::min(it->second.first, p.start);
            it->second.second = std::max(it->second.second, end);
        }
    }
    // Shows: overlapping neighbours by span start form one show.
    auto by_start = spans;
    std::stable_sort(by_start.begin(), by_start.end(),
                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    std::map<int, int> show;
    std::optional<double> running_end;
    int shows = 0;
    for (const auto& [g, span] : by_start) {
        int n;
        if (!running_end || span.first >= *running_end) {
            n = shows++;
            running_end = span.second;
        } else {
            n = shows - 1;
            running_end = std::max(*running_end, span.second);
        }
        show[g] = n;
    }
    auto show_of = [&](const std::string& name) { return show.at(group_of.at(name)); };

    // Footage per (show, device), in order of first appearance.
    std::vector<std::pair<std::pair<int, std::string>, double>> footage;
    for (const auto& p : placed) {
        if (is_recorder(p.clip->name)) continue;
        std::pair<int, std::string> key{show_of(p.clip->name), device(p.clip->path)};
        auto it = std::find_if(footage.begin(), footage.end(), [&](const auto& f) { return f.first == key; });
        if (it == footage.end())
            footage.push_back({key, p.clip->duration()});
        else
            it->second += p.clip->duration();
    }
    auto ranked = footage;
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first.first != b.first.first) return a.first.first < b.first.first;
        if (a.second != b.second) return a.second > b.second;
        return a.first.second < b.first.second;
    });
    std::map<std::pair<int, std::string>, int> order;
    for (size_t i = 0; i < ranked.size(); ++i) order[ranked[i].first] = static_cast<int>(i);

    std::vector<std::pair<std::string, LayerKey>> result;
    for (const auto& p : placed) {
        const std::string& name = p.clip->name;
        int s = show_of(name);
        LayerKey key = is_recorder(name) ? LayerKey{s, {0, 0}} : LayerKey{s, {1, order.at({s, device(p.clip->path)})}};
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

void report(const timeline::Result& result, const std::optional<std::vector<std::pair<std::string, double>>>& moved,
            double fps) {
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
        std::cout << pad(clip->name, 30, true) << " " << pad("-", 11, false) << " " << pad("no match", 10, false)
                  << '\n';
}

namespace {

// Sets the alignment core's observer for its lifetime: every measurement becomes a `measure`
// event. Cleared whether the grouping returns or fails.
class MeasureEvents {
public:
    explicit MeasureEvents(const Emitter& emit) {
        set_measure_observer([&emit](const align::Measurement& m) {
            emit("measure", {{"file", m.file}, {"stage", m.stage}, {"at", m.at}, {"position", m.position},
                             {"confidence", m.confidence}});
        });
    }
    ~MeasureEvents() { set_measure_observer(nullptr); }
    MeasureEvents(const MeasureEvents&) = delete;
    MeasureEvents& operator=(const MeasureEvents&) = delete;
};

// Where a fix puts the clip's time zero (the first line's, for a cut fix).
double fix_offset(const aaf::Fix& fix) { return fix.front().start; }

// The default output: "<input without its last extension> synced.aaf" next to the input.
std::string default_output(const std::string& input) {
    fs::path in(input);
    std::string stem = in.filename().string();
    std::string ext = extension(stem);
    if (!ext.empty()) stem.resize(stem.size() - ext.size());
    return (in.parent_path() / (stem + " synced.aaf")).string();
}

Json piece_json(const aaf::Piece& p) {
    return Json{{"track", p.track}, {"kind", p.kind}, {"start", p.start}, {"length", p.length}, {"source", p.source}};
}

Json pieces_json(const std::vector<aaf::Piece>* pieces) {
    Json sound = Json::array(), all = Json::array();
    if (pieces)
        for (const auto& p : *pieces) {
            all.push_back(piece_json(p));
            if (p.kind == "audio") sound.push_back(piece_json(p));
        }
    return sound.empty() ? all : sound;
}

Json sync_aaf(const SyncOptions& args, const Emitter& emit) {
    const std::string input = args.inputs.front();
    const std::string output = args.output ? *args.output : default_output(input);
    arguments::check_output(output, input);
    Json inspection = inspect::inspect_aaf(input);

    std::vector<std::string> names, recorders;
    for (const auto& f : inspection["files"]) {
        names.push_back(f["name"].get<std::string>());
        if (f["kind"] == "audio") recorders.push_back(f["name"].get<std::string>());
    }
    std::vector<std::string> references =
        args.reference ? *args.reference : std::vector<std::string>{inspection["reference"].get<std::string>()};
    std::vector<std::string> missing;
    for (const auto& r : references)
        if (std::find(names.begin(), names.end(), r) == names.end()) missing.push_back(r);
    if (!missing.empty()) {
        std::string joined;
        for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
        throw EngineError("no_reference", "reference clip not found: " + joined);
    }

    auto [media, rate] = aaf::read_media(input);
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& m : media) named.emplace_back(m.name, m.path);
    auto clips = load(named, &emit);
    auto clip_named = [&](const std::string& name) -> timeline::ClipRef {
        for (const auto& c : clips)
            if (c->name == name) return c;
        return nullptr;
    };

    std::vector<std::string> usable;
    for (const auto& r : references)
        if (clip_named(r)) usable.push_back(r);
    if (usable.empty()) {
        std::string path;
        for (const auto& m : media)
            if (m.name == references.front()) {
                path = m.path;
                break;
            }
        std::error_code ec;
        if (path.empty())
            throw EngineError("reference_offline", "reference media not found: " + references.front() +
                                                       " (the AAF gives no file location for it)");
        if (!fs::is_regular_file(path, ec))
            throw EngineError("reference_offline", "reference media not found: " + path);
        throw EngineError("no_reference", "reference has no usable audio: " + references.front());
    }
    std::string reference = usable.front();
    for (const auto& r : usable)
        if (clip_named(r)->duration() > clip_named(reference)->duration()) reference = r;

    emit("aligning");
    std::map<std::string, double> current;
    for (const auto& m : media)
        if (!current.count(m.name)) current[m.name] = m.start;
    groups::Rough rough;
    if (args.ignore_positions) {
        for (const auto& r : usable) rough[r] = current.at(r);
    } else {
        rough.insert(current.begin(), current.end());
    }

    groups::Grouping grouping;
    {
        MeasureEvents measuring(emit);
        groups::Hearing hearing{real_live(),
                                [](const std::vector<timeline::ClipRef>& c, const std::vector<std::string>& base,
                                   const groups::Rough& r, double least, const groups::Times& times,
                                   const groups::Devices& devices, const std::optional<std::string>& lead,
                                   const std::optional<groups::Clocks>& known) {
                                    std::optional<stages::Offsets> clocks;
                                    if (known) clocks = stages::Offsets(known->begin(), known->end());
                                    return stages::sync_stages(c, base, r, least, times, devices, lead, clocks);
                                }};
        grouping = groups::sync_groups(hearing, clips, usable, rough, args.min_confidence, std::nullopt,
                                       std::nullopt, std::set<std::string>(recorders.begin(), recorders.end()));
    }
    groups::Layout layout = groups::lay_out(grouping.groups);

    // Groups are numbered by their place in the span list from here on.
    std::map<std::string, int> group_of;
    for (const auto& [name, index] : layout.group_of)
        for (size_t i = 0; i < layout.spans.size(); ++i)
            if (layout.spans[i].index == index) group_of[name] = static_cast<int>(i);

    timeline::Result result;
    result.placed = layout.placed;
    result.unmatched = grouping.unplaced;
    if (grouping.groups.size() == 1 && grouping.groups.front().placed.size() <= 1)
        throw EngineError("nothing_synced", "no clip matched the reference");

    aaf::Named<aaf::Fix> fixes;
    for (const auto& p : result.placed) {
        aaf::Fix fix = aaf::fix(p.first_sample(), p.drift);
        if (p.segments && !p.segments->empty()) {
            fix.clear();
            for (const auto& s : *p.segments) fix.push_back(aaf::Line{s.start, s.end, s.offset, s.drift});
        }
        if (auto* f = aaf::lookup(fixes, p.clip->name))
            *f = fix;
        else
            fixes.emplace_back(p.clip->name, fix);
    }
    std::vector<std::pair<std::string, double>> moved;
    for (const auto& [name, fix] : fixes) moved.emplace_back(name, fix_offset(fix) - current.at(name));
    if (!emit.json_mode())
        report(result, moved, boost::rational_cast<double>(rate));

    std::vector<std::string> unmatched;
    for (const auto& m : media)
        if (!aaf::lookup(fixes, m.name) && std::find(unmatched.begin(), unmatched.end(), m.name) == unmatched.end())
            unmatched.push_back(m.name);
    if (!unmatched.empty()) {
        auto spans = aaf::read_pieces(input);
        double end = -std::numeric_limits<double>::infinity();
        for (const auto& [name, fix] : fixes) {
            double length = clip_named(name)->duration();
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

    std::map<std::string, aaf::Lane> lanes;
    for (const auto& [name, key] : layers(result.placed, group_of, recorders))
        lanes[name] = aaf::Lane{key.first, {key.second.first, key.second.second}};
    aaf::WriteReport written;
    try {
        written = aaf::write_synced(input, output, fixes, args.max_error,
                                    std::set<std::string>(unmatched.begin(), unmatched.end()), lanes);
    } catch (const fs::filesystem_error& error) {
        throw EngineError("write_failed", "could not write " + output + ": " + error.code().message());
    } catch (const aafmodel::Error& error) {
        if (error.kind() != aafmodel::ErrorKind::io) throw;
        throw EngineError("write_failed", "could not write " + output + ": " + error.what());
    }
    for (const auto& w : written.warnings) {
        std::cerr << "warning: " << w.message << '\n';
        emit("warning", {{"file", w.file}, {"code", w.code}, {"message", w.message}});
    }

    // The result, read back from what was written.
    auto final_pieces = aaf::read_pieces(output);
    std::map<std::string, const timeline::Placement*> placed;
    for (const auto& p : result.placed) placed[p.clip->name] = &p;
    const double fps = boost::rational_cast<double>(rate);
    Json records = Json::array();
    for (const auto& m : media) {
        Json record = Json::object();
        record["name"] = m.name;
        const auto* layer = aaf::lookup(written.layers, m.name);
        auto found = placed.find(m.name);
        if (found == placed.end()) {
            record["status"] = "unmatched";
            record["layer"] = layer ? Json(*layer) : Json(nullptr);
        } else {
            const auto& p = *found->second;
            const auto* cuts = aaf::lookup(written.cuts, m.name);
            double moved_seconds = 0.0;
            for (const auto& [name, value] : moved)
                if (name == m.name) moved_seconds = value;
            record["group"] = group_of.at(m.name);
            record["status"] = p.anchor ? "synced" : "reference";
            record["moved_frames"] = numbers::round_to(moved_seconds * fps, 2);
            record["confidence"] = p.anchor ? events::optional_number(numbers::round_to(p.confidence, 1)) : Json(nullptr);
            record["drift_ppm"] = numbers::round_to(p.drift * 1e6, 1);
            record["drift_cuts"] = cuts ? *cuts : 0;
            record["anchor"] = p.anchor ? Json(*p.anchor) : Json(nullptr);
            record["layer"] = layer ? Json(*layer) : Json(nullptr);
        }
        record["pieces"] = pieces_json(aaf::lookup(final_pieces, m.name));
        records.push_back(std::move(record));
    }
    Json spans = Json::array();
    for (const auto& s : layout.spans) spans.push_back(Json{{"name", s.name}, {"base", s.base}, {"start", s.start}, {"end", s.end}});
    emit("result", {{"reference", reference}, {"clips", records}, {"groups", spans}});
    std::cout << "\nwrote " << output << '\n';
    Json done = Json::object();
    done["output"] = output;
    done["_exit"] = result.unmatched.empty() ? 0 : 1;
    return done;
}

}  // namespace

int run_files(const SyncOptions& args) {
    std::vector<std::string> files;
    for (const auto& given : args.inputs) {
        std::error_code ec;
        // The sound loader opens absolute paths only; a path given relative to the working
        // folder means the same file there.
        const std::string input = given.empty() ? given : fs::absolute(given, ec).string();
        if (fs::is_directory(input, ec)) {
            std::vector<fs::path> found;
            for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_regular_file(ec) && audio::is_media(it->path().string())) found.push_back(it->path());
            std::sort(found.begin(), found.end());  // component by component
            for (const auto& f : found) files.push_back(f.string());
        } else if (fs::is_regular_file(input, ec)) {
            files.push_back(input);
        }
    }
    if (files.size() < 2) {
        std::cerr << "need at least two media files\n";
        return 2;
    }
    const std::string output = args.output ? *args.output : "synced.fcpxml";
    arguments::check_output(output);
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& f : files) named.emplace_back(fs::path(f).filename().string(), f);
    auto clips = load(named);
    if (clips.size() < 2) {
        // Placing fewer than two clips syncs nothing: write no timeline rather than an empty one.
        std::cerr << "need at least two media files\n";
        return 2;
    }
    std::optional<std::string> reference;
    if (args.reference && !args.reference->empty()) reference = args.reference->front();
    timeline::Result result = timeline::build_timeline(clips, reference, args.min_confidence);
    report(result);
    try {
        fcpxml::write_fcpxml(result, output, args.fps);
    } catch (const fs::filesystem_error& error) {
        throw EngineError("write_failed", "could not write " + output + ": " + error.code().message());
    }
    std::cout << "\nwrote " << output << '\n';
    return result.unmatched.empty() ? 0 : 1;
}

Json run(const std::vector<std::string>& argv, const Emitter& emit) {
    SyncOptions args = parse(argv);
    if (args.inputs.size() == 1 && lower(extension(args.inputs.front())) == ".aaf") return sync_aaf(args, emit);
    Json result = Json::object();
    result["_exit"] = run_files(args);
    return result;
}

}  // namespace brindle::cli
