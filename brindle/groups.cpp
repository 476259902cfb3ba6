#include "brindle/groups.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "brindle/pool.hpp"

namespace brindle::groups {

using timeline::Clip;
using timeline::ClipRef;
using timeline::Placement;

namespace {

// A path's components the way a path library splits them: an absolute path's first component
// is the root "/"; repeated slashes and "." components vanish.
std::vector<std::string> path_parts(const std::string& path) {
    std::vector<std::string> parts;
    if (!path.empty() && path.front() == '/') parts.emplace_back("/");
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = slash + 1;
    }
    return parts;
}

// The components of a path's parent folder: two files lie in one folder when these are equal.
std::vector<std::string> folder_parts(const std::string& path) {
    auto parts = path_parts(path);
    if (!parts.empty() && parts.back() != "/") parts.pop_back();
    return parts;
}

bool same_folder(const Clip& a, const Clip& b) {
    return folder_parts(a.path) == folder_parts(b.path);
}

// The file name without its last extension (a leading or trailing dot makes no extension).
std::string file_stem(const std::string& path) {
    auto parts = path_parts(path);
    if (parts.empty() || parts.back() == "/") return "";
    const std::string& name = parts.back();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

std::string strip(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    std::size_t from = text.find_first_not_of(blanks);
    if (from == std::string_view::npos) return "";
    std::size_t to = text.find_last_not_of(blanks);
    return std::string(text.substr(from, to - from + 1));
}

std::optional<double> time_of(const Times& times, const std::string& name) {
    auto it = times.find(name);
    return it == times.end() ? std::nullopt : it->second;
}

std::optional<std::string> device_of(const Devices& devices, const std::string& name) {
    auto it = devices.find(name);
    if (it == devices.end()) return std::nullopt;
    return it->second;
}

bool has_segments(const Placement& p) {
    return p.segments && !p.segments->empty();
}

// The first placement of `placed` whose clip is `name`.
const Placement* placement_of(const std::vector<Placement>& placed, const std::string& name) {
    for (const auto& p : placed) {
        if (p.clip->name == name) return &p;
    }
    return nullptr;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::set<std::string> names_of(const std::vector<Placement>& placed) {
    std::set<std::string> names;
    for (const auto& p : placed) names.insert(p.clip->name);
    return names;
}

std::set<std::string> names_of(const std::vector<ClipRef>& clips) {
    std::set<std::string> names;
    for (const auto& c : clips) names.insert(c->name);
    return names;
}

template <class Keep>
std::vector<ClipRef> keep_if(const std::vector<ClipRef>& clips, Keep keep) {
    std::vector<ClipRef> kept;
    for (const auto& c : clips) {
        if (keep(*c)) kept.push_back(c);
    }
    return kept;
}

std::vector<ClipRef> without(const std::vector<ClipRef>& clips, const std::set<std::string>& names) {
    return keep_if(clips, [&](const Clip& c) { return names.count(c.name) == 0; });
}

std::vector<ClipRef> joined(std::vector<ClipRef> front, const std::vector<ClipRef>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

}  // namespace

namespace detail {

double first(const Placement& p) {
    if (has_segments(p)) return p.segments->front().offset;
    return p.start - p.drift * p.clip->duration() / 2.0;
}

double end(const Placement& p) {
    if (has_segments(p)) {
        const auto& last = p.segments->back();
        return last.offset + p.clip->duration() * (1.0 + last.drift);
    }
    return first(p) + p.clip->duration() * (1.0 + p.drift);
}

}  // namespace detail

using detail::end;
using detail::first;

std::string group_name(const std::vector<std::string>& paths) {
    OrderedMap<int> folders;
    for (const auto& path : paths) {
        auto parts = path_parts(path);
        if (parts.size() < 2) continue;
        const std::size_t skip = (parts.size() >= 3 && parts[1] == "Volumes") ? 3 : 2;
        std::set<std::string> seen;
        for (std::size_t i = skip; i + 1 < parts.size(); ++i) {
            const auto& name = parts[i];
            if (name.find('|') == std::string::npos || !seen.insert(name).second) continue;
            const int* count = folders.find(name);
            folders.set(name, count ? *count + 1 : 1);
        }
    }
    const std::pair<std::string, int>* best = nullptr;
    for (const auto& entry : folders) {
        if (!best || entry.second > best->second) best = &entry;
    }
    if (best) return strip(best->first);
    if (paths.empty()) return "";
    auto folder = folder_parts(paths.front());
    if (folder.empty() || folder.back() == "/") return "";
    return folder.back();
}

double round_decimals(double value, int decimals) {
    // printf converts the exact binary value and rounds halves to even; reading the text back
    // gives the nearest double to the rounded decimal, and "-0.000" keeps its sign.
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return std::strtod(text, nullptr);
}

namespace detail {

bool near(std::optional<double> t, std::optional<double> start, double length) {
    if (!t || !start) return true;
    return *start - TAKE_WINDOW_S <= *t && *t <= *start + length + TAKE_WINDOW_S;
}

bool continues(const std::vector<Group>& groups, std::optional<double> t) {
    for (const auto& g : groups) {
        const Placement* lead = g.base.empty() ? nullptr : placement_of(g.placed, g.base.front());
        if (!t || !lead || !g.time) continue;
        const double pause = *t - (*g.time + lead->clip->duration());
        if (-GROUP_GAP_S <= pause && pause <= SAME_SET_S) return true;
    }
    return false;
}

namespace {

// Adds to `offsets`, per device, how far each clip of `placed` not named in `skip` starts after
// `zero` on its device's recording time.
void add_clock_offsets(OrderedMap<std::vector<double>>& offsets, const std::vector<Placement>& placed,
                       const std::set<std::string>& skip, double zero, const Times& times,
                       const Devices& devices) {
    for (const auto& p : placed) {
        const auto t = time_of(times, p.clip->name);
        const auto dev = device_of(devices, p.clip->name);
        if (skip.count(p.clip->name) || !t || !dev) continue;
        const double offset = first(p) - zero - *t;
        if (auto* list = offsets.find(*dev)) {
            list->push_back(offset);
        } else {
            offsets.set(*dev, {offset});
        }
    }
}

// The median of each device's offsets.
Clocks median_clocks(OrderedMap<std::vector<double>> offsets) {
    Clocks clocks;
    for (auto [dev, values] : offsets) {
        std::sort(values.begin(), values.end());
        clocks.set(dev, values[values.size() / 2]);
    }
    return clocks;
}

}  // namespace

Clocks camera_clocks(const std::vector<Group>& groups, const Times& times, const Devices& devices) {
    OrderedMap<std::vector<double>> offsets;
    for (const auto& g : groups) {
        const Placement* base = g.base.empty() ? nullptr : placement_of(g.placed, g.base.front());
        if (!base || !g.time) continue;
        add_clock_offsets(offsets, g.placed, {g.base.begin(), g.base.end()}, first(*base) - *g.time, times,
                          devices);
    }
    return median_clocks(std::move(offsets));
}

Clocks clocks_from(const std::vector<Placement>& placed, const std::set<std::string>& skip, double zero,
                   const Times& times, const Devices& devices) {
    OrderedMap<std::vector<double>> offsets;
    add_clock_offsets(offsets, placed, skip, zero, times, devices);
    return median_clocks(std::move(offsets));
}

Times real_times(const std::vector<ClipRef>& clips, const Times& times, const Devices& devices,
                 const Clocks& clocks) {
    Times real;
    for (const auto& c : clips) {
        const auto t = time_of(times, c->name);
        const auto dev = device_of(devices, c->name);
        const double* off = dev ? clocks.find(*dev) : nullptr;
        real[c->name] = (t && off) ? std::optional<double>(*t + *off) : t;
    }
    return real;
}

// Whether `anchor` holds the larger part of `clip` where `line` lays it: a camera that rolled on
// from one take into the next is heard by the next take's file only after it rolled into it, and
// belongs where its start and most of its sound were recorded.
bool mostly_heard(Live& live, const Placement& anchor, const Clip& clip, const align::Match& line) {
    const std::vector<double> heard =
        live.heard_along(anchor.clip->audio, clip.audio, clip.sample_rate, line);
    const auto held = std::count_if(heard.begin(), heard.end(), [](double h) { return h >= UNHEARD_SHARE; });
    return 2 * static_cast<std::size_t>(held) > heard.size();
}

std::vector<Placement> chains(Live& live, const std::vector<Placement>& found,
                              const std::vector<ClipRef>& pool, const Times& times, const Devices& devices,
                              const std::set<std::string>& recorders) {
    OrderedMap<Placement> placed;
    for (const auto& p : found) placed.set(p.clip->name, p);
    std::vector<Placement> added;

    // Where `clip` goes next to a placed clip of its device recorded back to back with it.
    struct Neighbour {
        Placement anchor;
        double first = 0.0;  // predicted first sample of the clip
        double drift = 0.0;
    };
    auto neighbour_of = [&](const Clip& clip, double t) -> std::optional<Neighbour> {
        const auto dev = device_of(devices, clip.name);
        for (const auto& [name, p] : placed) {
            const auto tp = time_of(times, name);
            if (!p.anchor || !placed.contains(*p.anchor) || recorders.count(name) || !tp ||
                device_of(devices, name) != dev) {
                continue;
            }
            const Placement& anchor = *placed.find(*p.anchor);
            if (std::abs(t - (*tp + p.clip->duration())) <= CHAIN_GAP_S) {
                const double drift = has_segments(p) ? p.segments->back().drift : p.drift;
                return Neighbour{anchor, end(p), drift};
            }
            if (std::abs(*tp - (t + clip.duration())) <= CHAIN_GAP_S) {
                const double drift = has_segments(p) ? p.segments->front().drift : p.drift;
                return Neighbour{anchor, first(p) - clip.duration() * (1.0 + drift), drift};
            }
        }
        return std::nullopt;
    };

    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& clip : pool) {
            const auto t = time_of(times, clip->name);
            if (placed.contains(clip->name) || recorders.count(clip->name) || !t) continue;
            auto next = neighbour_of(*clip, *t);
            if (!next) continue;
            const double origin = first(next->anchor);
            // Focused on the candidate so that the search's progress is reported as its own.
            const auto heard = focused(live, clip->name, origin, [&] {
                return live.track(next->anchor.clip->audio, clip->audio, clip->sample_rate,
                                  next->first - origin, CHAIN_SEARCH_S, next->drift);
            });
            // The recording times only say where to listen: a clip whose sound is not heard there
            // is not placed. A camera stopped and started again may have rolled on into another
            // take, which its neighbour's anchor does not hold.
            if (!heard || !(heard->confidence >= CHAIN_EAR) ||
                !mostly_heard(live, next->anchor, *clip, *heard))
                continue;
            const double start = origin + heard->offset_at(clip->duration() / 2.0);
            Placement chained{clip,         start,       heard->confidence, next->anchor.clip->name,
                              heard->drift, std::nullopt};
            placed.set(clip->name, chained);
            added.push_back(std::move(chained));
            grew = true;
        }
    }
    return added;
}

}  // namespace detail

namespace {

using detail::camera_clocks;
using detail::chains;
using detail::clocks_from;
using detail::continues;
using detail::near;
using detail::real_times;

std::string name_of_group(const std::vector<ClipRef>& clips, const std::set<std::string>& placed) {
    std::vector<std::string> paths;
    for (const auto& c : clips) {
        if (placed.count(c->name)) paths.push_back(c->path);
    }
    return group_name(paths);
}

// Orders a take's files: the recorder's mix track ("Tr1_2") first, then the lead, then the rest.
std::vector<ClipRef> sorted_take(std::vector<ClipRef> take, const ClipRef& lead) {
    std::stable_sort(take.begin(), take.end(), [&](const ClipRef& a, const ClipRef& b) {
        auto key = [&](const ClipRef& c) {
            return std::pair(file_stem(c->path).find("Tr1_2") == std::string::npos, c != lead);
        };
        return key(a) < key(b);
    });
    return take;
}

Stages real_stages(Live& live) {
    return [&live](const std::vector<ClipRef>& clips, const stages::Request& request) {
        return stages::sync_stages(live, clips, request);
    };
}

// What every step of one grouping shares.
struct Context {
    Live& live;
    Stages stages;
    const Times& times;
    const Devices& devices;
    const std::set<std::string>& recorders;
    const std::map<std::string, std::set<std::string>>& tracks;
    const Rough& laid;  // where the caller's timeline lays the clips
    double min_confidence = MIN_CONFIDENCE;
    double clock_tolerance = 0.0;  // seconds, the sound modules' own

    bool is_recorder(const Clip& c) const { return recorders.count(c.name) != 0; }

    // The staged placement of `clips` around the base recordings `base` laid at `rough`.
    timeline::Result place(const std::vector<ClipRef>& clips, const std::vector<std::string>& base,
                           const Rough& rough, std::optional<std::string> lead,
                           const std::optional<Clocks>& known_clocks,
                           std::optional<double> known_reach = std::nullopt) const {
        std::optional<Offsets> offsets;
        if (known_clocks) offsets.emplace(known_clocks->begin(), known_clocks->end());
        return stages(clips, stages::Request{.base = base,
                                             .rough = rough,
                                             .min_confidence = min_confidence,
                                             .times = times,
                                             .devices = devices,
                                             .lead = std::move(lead),
                                             .known_clocks = std::move(offsets),
                                             .known_reach = known_reach});
    }
    // Placements for the clips of `pool` recorded back to back with a clip of `found`.
    std::vector<Placement> chained(const std::vector<Placement>& found,
                                   const std::vector<ClipRef>& pool) const {
        return chains(live, found, pool, times, devices, recorders);
    }
};

// Whether recorder file `c` was written with `lead` as one take: in its folder, of (almost) its
// length, and started at the same recorded time whenever both times are known. Channel files
// of one take ("..._Tr1_2", "..._Tr3_4") start together; a recorder that splits files at a fixed
// length, or stops after a fixed time, writes equally long files of other shows into the same
// folder all day.
bool same_take(const Clip& c, const Clip& lead, const Times& times, double clock_tolerance) {
    if (!same_folder(c, lead) || std::abs(c.duration() - lead.duration()) > SAME_TAKE_S) return false;
    const auto t = time_of(times, c.name);
    const auto lead_time = time_of(times, lead.name);
    return !t || !lead_time || std::abs(*t - *lead_time) <= clock_tolerance;
}

// Whether the timeline lays two files of one take together: channel files of a take sit at one
// place, or one of them nowhere. A file the timeline lays elsewhere is another take of the same
// length: over the first, its recorder would have recorded two files at once.
bool laid_together(const Rough& rough, const std::string& a, const std::string& b, double clock_tolerance) {
    const auto at_a = rough.find(a);
    const auto at_b = rough.find(b);
    return at_a == rough.end() || at_b == rough.end() ||
           std::abs(at_a->second - at_b->second) <= clock_tolerance;
}

// Sibling files a recorder wrote alongside a reference join it as base recordings, at the
// reference's rough start. Only the references given are widened, not the siblings.
void widen_base(const std::vector<ClipRef>& clips, const std::set<std::string>& recorders, const Times& times,
                double clock_tolerance, std::vector<std::string>& base, Rough& rough) {
    std::map<std::string, ClipRef> by_name;
    for (const auto& c : clips) by_name[c->name] = c;
    const std::size_t given = base.size();
    for (std::size_t i = 0; i < given; ++i) {
        const std::string name = base[i];
        auto lead = by_name.find(name);
        auto at = rough.find(name);
        if (lead == by_name.end() || at == rough.end()) continue;
        const double position = at->second;
        for (const auto& c : clips) {
            if (recorders.count(c->name) && !contains(base, c->name) &&
                same_take(*c, *lead->second, times, clock_tolerance) &&
                laid_together(rough, c->name, name, clock_tolerance)) {
                base.push_back(c->name);
                rough[c->name] = position;
            }
        }
    }
}

using Takes = std::vector<std::pair<std::size_t, std::vector<ClipRef>>>;  // group index, take

// Clips recorded far from every take (a camera clock on the wrong day) get one more chance
// against each take that formed a group, until none is left.
void stray_pass(const Context& context, const std::set<std::string>& searched, const Takes& takes,
                std::vector<Group>& groups, std::vector<ClipRef>& left) {
    for (const auto& [index, take] : takes) {
        const auto strays = keep_if(left, [&](const Clip& c) {
            return !context.is_recorder(c) && !searched.count(c.name) &&
                   time_of(context.times, c.name).has_value();
        });
        if (strays.empty()) break;
        Group& g = groups[index];
        Rough at_zero;
        for (const auto& name : g.base) at_zero[name] = 0.0;
        const auto found =
            context.place(joined(take, strays), g.base, at_zero, g.base.at(0), std::nullopt).placed;
        for (const auto& p : found) {
            if (!contains(g.base, p.clip->name)) g.placed.push_back(p);
        }
        left = without(left, names_of(found));
    }
}

void append(std::vector<Placement>& to, const std::vector<Placement>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

namespace {

// The first group: every clip placed against the references at their rough starts, with the
// chains of the clips placed. Returns the clips it left.
// Seconds from [a0, a1) to [b0, b1); the overlap, negated, where they overlap.
double apart(double a0, double a1, double b0, double b1) {
    return std::max(a0, b0) - std::min(a1, b1);
}

// A recorder writes one file at a time: a file of a base recording's own recorder heard over
// that recording (another file of a split show, heard on a repeat of the music) was not recorded
// there, unless it is a channel file of the same take. Takes such placements out of `placed`,
// with those heard against them, and returns their clips.
std::vector<ClipRef> over_own_recorder(const Context& context, std::vector<Placement>& placed,
                                       const std::vector<std::string>& base) {
    std::set<std::string> dropped;
    for (const auto& p : placed) {
        const auto dev = device_of(context.devices, p.clip->name);
        if (!dev || contains(base, p.clip->name) || !context.is_recorder(*p.clip)) continue;
        for (const auto& b : placed) {
            if (!contains(base, b.clip->name) || device_of(context.devices, b.clip->name) != dev ||
                same_take(*p.clip, *b.clip, context.times, context.clock_tolerance))
                continue;
            if (apart(first(p), end(p), first(b), end(b)) < 0.0) {
                dropped.insert(p.clip->name);
                break;
            }
        }
    }
    for (bool more = !dropped.empty(); more;) {
        more = false;
        for (const auto& p : placed)
            if (p.anchor && dropped.count(*p.anchor) && dropped.insert(p.clip->name).second) more = true;
    }
    std::vector<ClipRef> clips;
    std::erase_if(placed, [&](const Placement& p) {
        if (!dropped.count(p.clip->name)) return false;
        clips.push_back(p.clip);
        return true;
    });
    return clips;
}

std::vector<ClipRef> first_group(const Context& context, const std::vector<ClipRef>& clips,
                                 const std::vector<std::string>& base, const Rough& rough, Grouping& out) {
    auto result = context.place(clips, base, rough, std::nullopt, std::nullopt);
    for (const auto& c : over_own_recorder(context, result.placed, base)) result.unmatched.push_back(c);
    std::vector<Placement> placed = result.placed;
    append(placed, context.chained(result.placed, result.unmatched));
    const auto names = names_of(placed);
    out.groups.push_back(
        Group{name_of_group(clips, names), base, placed, time_of(context.times, base.at(0))});
    out.repeated = result.repeated;
    return without(result.unmatched, names);
}

// A take that a recorder wrote as a file of its own, shorter than a take that leads a group:
// a song played back and recorded take after take, one file a take. Laid by the editor apart
// from the references, its recorder was busy with it there: its sound, which the references may
// hold as well, would lay it over the reference's own take. Its place on the timeline says which
// take it is.
struct RepeatTake {
    ClipRef lead;                    // the longest of its files
    std::vector<std::string> files;  // the take's files: its recorder's channel files
    std::optional<double> from, to;  // its files' extent on the caller's timeline, when it has one
};

// The extent on the caller's timeline of the files `names` that have a rough start.
std::optional<std::pair<double, double>> rough_extent(const std::vector<ClipRef>& clips,
                                                      const std::vector<std::string>& names,
                                                      const Rough& rough) {
    std::optional<std::pair<double, double>> extent;
    for (const auto& c : clips) {
        const auto at = rough.find(c->name);
        if (!contains(names, c->name) || at == rough.end()) continue;
        const double from = at->second, to = at->second + c->duration();
        extent = extent ? std::pair(std::min(extent->first, from), std::max(extent->second, to))
                        : std::pair(from, to);
    }
    return extent;
}

// Whether the coarse search hears `c` in `within`, laid at `at`, surely enough to place it.
bool heard_in(const Context& context, const Clip& c, const Clip& within, double at) {
    const auto found = focused(context.live, c.name, at, [&] {
        return context.live.contour_candidates(within.audio, c.audio, c.sample_rate);
    });
    c.audio.give_back();
    return !found.empty() && found.front().confidence >= context.min_confidence;
}

// Whether the timeline lays one of `files` on a track that also holds a base recording: the
// editor lays a day's take files on one track, and a second recorder's files on another.
bool on_a_base_track(const Context& context, const std::vector<std::string>& files,
                     const std::vector<std::string>& base) {
    for (const auto& file : files) {
        const auto own = context.tracks.find(file);
        if (own == context.tracks.end()) continue;
        for (const auto& b : base) {
            const auto theirs = context.tracks.find(b);
            if (theirs == context.tracks.end()) continue;
            if (std::any_of(own->second.begin(), own->second.end(),
                            [&](const std::string& track) { return theirs->second.count(track) != 0; }))
                return true;
        }
    }
    return false;
}

// Takes the timeline lays over one another were recorded at once: a take file and a second
// recorder's file of the same take (a boom, or the playback deck's clean song). The take file is
// the one laid on the base recordings' track, else the longer; the other is no take but a clip of
// it, placed against the take file like any camera. Keeps the order of `takes`.
std::vector<RepeatTake> one_file_a_take(const Context& context, std::vector<RepeatTake> takes,
                                        const std::vector<std::string>& base) {
    const auto rank = [&](const RepeatTake& t) {
        return std::pair(on_a_base_track(context, t.files, base), t.lead->duration());
    };
    std::vector<std::size_t> order(takes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank(takes[a]) > rank(takes[b]); });
    std::vector<bool> kept(takes.size(), false);
    for (const std::size_t i : order) {
        const RepeatTake& t = takes[i];
        kept[i] = std::none_of(order.begin(), order.end(), [&](std::size_t k) {
            return kept[k] && t.from && takes[k].from &&
                   apart(*t.from, *t.to, *takes[k].from, *takes[k].to) < -LAID_OVER_S;
        });
    }
    std::vector<RepeatTake> one;
    for (std::size_t i = 0; i < takes.size(); ++i)
        if (kept[i]) one.push_back(std::move(takes[i]));
    return one;
}

// The recorder files that a base recording's own recorder wrote apart from it: each is a take of
// its own when the timeline lays it apart from the base recordings (a take file, or the next file
// of a recording split in several), or, too short to lead a take and laid nowhere, when the base
// recording holds its sound. Placed against the base recording as a clip, such a file would be
// laid over a repeat of its sound there, or nowhere, and the clips the timeline lays over it with
// it. Channel files of one take stay together.
std::vector<RepeatTake> repeated_takes(const Context& context, const std::vector<ClipRef>& clips,
                                       const std::vector<std::string>& base, const Rough& rough) {
    std::vector<RepeatTake> takes;
    for (const auto& c : clips) {
        if (!context.is_recorder(*c) || contains(base, c->name)) continue;
        const auto at = rough.find(c->name);
        // Laid nowhere, a file long enough to lead a take of its own leads one.
        if (c->duration() >= MIN_BASE_S && at == rough.end()) continue;
        const auto dev = device_of(context.devices, c->name);
        bool own = false, over = false, heard = false;
        for (const auto& b : clips) {
            const auto b_at = rough.find(b->name);
            if (!contains(base, b->name) || b_at == rough.end() || device_of(context.devices, b->name) != dev)
                continue;
            // Laid over its own recorder's file, it is that file's neighbour placed badly, not a take;
            // one that continues the file meets it at its last sample, give or take the rounding.
            if (at != rough.end() && apart(at->second, at->second + c->duration(), b_at->second,
                                           b_at->second + b->duration()) < -LAID_OVER_S) {
                over = true;
                break;
            }
            own = true;
            if (!heard && at == rough.end()) heard = heard_in(context, *c, *b, b_at->second);
        }
        if (over || !own || (!heard && at == rough.end())) continue;
        auto same = std::find_if(takes.begin(), takes.end(), [&](const RepeatTake& t) {
            return same_take(*c, *t.lead, context.times, context.clock_tolerance) &&
                   laid_together(rough, c->name, t.lead->name, context.clock_tolerance);
        });
        if (same == takes.end()) {
            takes.push_back(RepeatTake{c, {c->name}, std::nullopt, std::nullopt});
        } else {
            same->files.push_back(c->name);
            if (c->duration() > same->lead->duration()) same->lead = c;
        }
    }
    for (auto& take : takes) {
        // Placed only where the timeline lays its lead: every file then keeps its own place.
        if (!rough.count(take.lead->name)) continue;
        const auto extent = rough_extent(clips, take.files, rough);
        take.from = extent->first;
        take.to = extent->second;
    }
    return one_file_a_take(context, std::move(takes), base);
}

// The base recordings as the takes the timeline lays them in: recordings laid over one another
// are one take, recordings laid apart are takes of their own. Each take is led by its longest
// recording. Base recordings without a rough start join no take.
std::vector<RepeatTake> laid_takes(const std::vector<ClipRef>& clips, const std::vector<std::string>& base,
                                   const Rough& rough) {
    std::vector<RepeatTake> takes;
    for (const auto& c : clips) {
        const auto at = rough.find(c->name);
        if (!contains(base, c->name) || at == rough.end()) continue;
        const double from = at->second, to = at->second + c->duration();
        std::vector<RepeatTake> merged;
        RepeatTake joined_take{c, {c->name}, from, to};
        for (auto& take : takes) {
            if (apart(from, to, *take.from, *take.to) < 0.0 ||
                apart(*joined_take.from, *joined_take.to, *take.from, *take.to) < 0.0) {
                joined_take.files.insert(joined_take.files.end(), take.files.begin(), take.files.end());
                joined_take.from = std::min(*joined_take.from, *take.from);
                joined_take.to = std::max(*joined_take.to, *take.to);
                if (take.lead->duration() >= joined_take.lead->duration()) joined_take.lead = take.lead;
            } else {
                merged.push_back(std::move(take));
            }
        }
        merged.push_back(std::move(joined_take));
        takes = std::move(merged);
    }
    std::stable_sort(takes.begin(), takes.end(),
                     [](const RepeatTake& a, const RepeatTake& b) { return *a.from < *b.from; });
    return takes;
}

// Whether two of `takes` hold files of one recorder: references that recorder wrote one after
// the other, takes of their own.
bool takes_of_one_recorder(const Context& context, const std::vector<RepeatTake>& takes) {
    std::map<std::string, std::size_t> take_of;
    for (std::size_t i = 0; i < takes.size(); ++i)
        for (const auto& name : takes[i].files) {
            const auto dev = device_of(context.devices, name);
            if (!dev) continue;
            const auto [at, fresh] = take_of.emplace(*dev, i);
            if (!fresh && at->second != i) return true;
        }
    return false;
}

// Where take file `b` lies on take file `a`'s axis (its first sample, in seconds): one song
// played back take after take lies in both. None when their sounds do not meet.
std::optional<double> take_on_take(const Context& context, const Clip& a, const Clip& b) {
    const bool a_longer = a.duration() >= b.duration();
    const Clip& longer = a_longer ? a : b;
    const Clip& shorter = a_longer ? b : a;
    const align::Match m = context.live.align(longer.audio, shorter.audio, shorter.sample_rate);
    if (!(m.confidence >= context.min_confidence) || !std::isfinite(m.offset)) return std::nullopt;
    return a_longer ? m.offset : -m.offset;
}

// Where camera `cam`, heard `here` on one take file, lies on take file `other` at the same moment
// of their song: where the two files laid song on song put it (`line`, the first file's start on
// `other`), or, where they do not meet song on song (each holds much sound of its own), where
// `other` hears the camera itself; none when it does not.
std::optional<align::Match> at_the_same_moment(const Context& context, const Clip& other, const Clip& cam,
                                               const align::Match& here, const std::optional<double>& line) {
    if (line) return align::Match{here.offset + *line, here.confidence, here.drift};
    const align::Match heard = context.live.align(other.audio, cam.audio, cam.sample_rate);
    if (!(heard.confidence >= context.min_confidence) || !std::isfinite(heard.offset)) return std::nullopt;
    return align::Match{heard.offset, heard.confidence, here.drift};
}

// Seconds by which the timeline may lay two files of a split recording apart and still lay them
// end to end: it rounds each file's length to its frames (a frame at 20 frames a second or more).
constexpr double SPLIT_MEETS_S = 0.05;

// A recording its recorder split into files, as heard around one of them: that file's sound with
// the sound of the files its recorder wrote right before and after it, where the timeline lays
// them end to end with it.
struct HeardAcross {
    ClipRef clip;                 // named as the file, its sound running on into its neighbours'
    double before_s = 0.0;        // seconds of the file before heard ahead of its first sample
    std::vector<ClipRef> across;  // the clips heard on it: laid near enough a split to lie across
};

// One laid take of a day shot take after take, placed: its lead file and what was placed on it,
// and the sound it was heard as.
struct PlacedTake {
    ClipRef lead;
    double from = 0.0;
    timeline::Result result;
    HeardAcross heard = {};
    // How far off their rough positions the take's own files showed its clips to lie
    // (stages::detail::rough_error), before those across a split were heard again.
    double reach = 0.0;
};

// How far off their rough positions in `rough` the clips `placed` by listening lie
// (stages::detail::rough_error).
double reach_shown(const std::vector<Placement>& placed, const Rough& rough) {
    stages::Offsets shown;
    for (const auto& p : placed)
        if (p.anchor) shown.emplace_back(p.clip->name, first(p));
    return stages::detail::rough_error(shown, rough);
}

// Which of the `count` stretches of camera `p` (align::heard_along's, in clip order) lie wholly
// over file `file`, laid with its first sample at `file_first`; every one when none does.
std::vector<bool> stretches_over(const Placement& p, const Clip& file, double file_first, std::size_t count) {
    std::vector<bool> over =
        timeline::stretches_within(file.duration(), p.clip->duration(),
                                   align::Match{p.first_sample() - file_first, p.confidence, p.drift}, count);
    if (std::none_of(over.begin(), over.end(), [](bool b) { return b; })) over.assign(count, true);
    return over;
}

// The values of `heard` at the stretches `chosen` marks (both in clip order).
std::vector<double> picked(const std::vector<double>& heard, const std::vector<bool>& chosen) {
    std::vector<double> out;
    for (std::size_t s = 0; s < heard.size() && s < chosen.size(); ++s)
        if (chosen[s]) out.push_back(heard[s]);
    return out;
}

// How much take file `other`, laid with its first sample at `other_first`, hears of each stretch
// of camera `p` that lies over it (align::heard_along), in clip order: none when the camera lies
// over no whole stretch of the file.
std::vector<double> heard_over(const Context& context, const Placement& p, const Clip& other,
                               double other_first) {
    const double from = p.first_sample() - other_first;
    const double seconds = p.clip->duration();
    if (from + seconds * (1.0 + p.drift) <= 0.0 || from >= other.duration()) return {};
    const align::Match line{from, p.confidence, p.drift};
    const std::vector<double> heard =
        context.live.heard_along(other.audio, p.clip->audio, p.clip->sample_rate, line);
    return picked(heard, timeline::stretches_within(other.duration(), seconds, line, heard.size()));
}

// Whether a stretch heard `heard` (align::heard_along) is sound its take does not hold.
bool barely(double heard) {
    return heard < UNHEARD_SHARE;
}

// Whether the take file `other`, laid with its first sample at `other_first`, hears nothing of
// camera `p` where `p` lies over it: every stretch of the camera within the file's span is barely
// heard there. A camera rolling from one take into the next, placed against the second by the
// song it heard in the first, lies over the first where that take recorded other sound. False
// when it lies over no whole stretch of the file.
bool unheard_over(const Context& context, const Placement& p, const Clip& other, double other_first) {
    const std::vector<double> over = heard_over(context, p, other, other_first);
    return !over.empty() && std::all_of(over.begin(), over.end(), barely);
}

// A camera the timeline dropped on a neighbouring take hears that take's song, while its own
// slate or count-in is not there. Each camera of which a stretch is barely heard on its take
// (`takes`, in timeline order) is heard on the takes either side, at the same moment of their
// song, where the two take files laid song on song put it; one that a neighbour hears better than
// its own (more of it, and not merely as much) moves from `placed` to `unmatched`. Which of two
// takes a song-only camera belongs to, the sound cannot tell; the position chose, and stands.
// A camera laid over a neighbouring take's file where that file hears nothing of it lies where it
// was not recorded (the two files were recording then), and moves to `unmatched` too; these are
// returned, each with the take it lies over.
std::vector<std::pair<ClipRef, std::size_t>> heard_best_on_a_neighbour(const Context& context,
                                                                       std::vector<PlacedTake>& takes) {
    std::vector<std::pair<ClipRef, std::size_t>> over_a_neighbour;
    const auto total = [](const std::vector<double>& heard) {
        double sum = 0.0;
        for (double h : heard) sum += h;
        return sum;
    };
    std::map<std::pair<std::size_t, std::size_t>, std::optional<double>> lines;
    const auto line_of = [&](std::size_t a, std::size_t b) -> std::optional<double> {
        const auto key = std::minmax(a, b);
        auto at = lines.find(key);
        if (at == lines.end())
            at = lines.emplace(key, take_on_take(context, *takes[key.first].lead, *takes[key.second].lead))
                     .first;
        if (!at->second) return std::nullopt;
        return a == key.first ? *at->second : -*at->second;
    };
    const auto first_of = [&](std::size_t k) -> std::optional<double> {
        for (const auto& p : takes[k].result.placed)
            if (p.clip == takes[k].lead) return p.first_sample();
        return std::nullopt;
    };
    std::vector<std::optional<double>> firsts;
    for (std::size_t k = 0; k < takes.size(); ++k) firsts.push_back(first_of(k));
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const Clip& own = *takes[i].lead;
        // A file of a recording split into files is heard as it was placed, running on into the
        // files beside it: a camera across the split holds nothing its recording lacks.
        const HeardAcross& across = takes[i].heard;
        const Clip& heard_as = across.clip ? *across.clip : own;
        if (!firsts[i]) continue;
        const double own_first = *firsts[i];
        std::vector<Placement> kept;
        for (auto& p : takes[i].result.placed) {
            bool elsewhere = false;
            if (p.clip.get() != &own && !context.is_recorder(*p.clip)) {
                const Clip& cam = *p.clip;
                const align::Match here{p.first_sample() - own_first, p.confidence, p.drift};
                // Beyond the end of a take file cut short its take hears nothing, for it holds
                // nothing: only the stretches the file kept are weighed. Beyond the end of a whole
                // one the camera was not recorded with the take: a camera rolling on past it,
                // placed on the wrong take by a song alike on both.
                const std::vector<double> along_here = context.live.heard_along(
                    heard_as.audio, cam.audio, cam.sample_rate,
                    align::Match{here.offset + across.before_s, here.confidence, here.drift});
                const std::vector<bool> weighed = own.cut_short
                                                      ? stretches_over(p, own, own_first, along_here.size())
                                                      : std::vector<bool>(along_here.size(), true);
                const std::vector<double> heard_here = picked(along_here, weighed);
                // Heard all along its length, if only faintly, it holds nothing its take lacks.
                const bool unheard_part = std::any_of(heard_here.begin(), heard_here.end(),
                                                      [](double h) { return h < UNHEARD_SHARE; });
                for (const std::size_t j : {i - 1, i + 1}) {
                    if (!elsewhere && j < takes.size() && firsts[j] &&
                        unheard_over(context, p, *takes[j].lead, *firsts[j])) {
                        elsewhere = true;
                        over_a_neighbour.emplace_back(p.clip, j);
                    }
                }
                for (const std::size_t j : {i - 1, i + 1}) {
                    if (!unheard_part || elsewhere || j >= takes.size()) continue;
                    const Clip& other = *takes[j].lead;
                    const auto there = at_the_same_moment(context, other, cam, here, line_of(j, i));
                    if (!there) continue;
                    const std::vector<double> heard_there = picked(
                        context.live.heard_along(other.audio, cam.audio, cam.sample_rate, *there), weighed);
                    elsewhere = total(heard_there) > total(heard_here) &&
                                !timeline::holds_whole(heard_there, heard_here);
                }
            }
            if (elsewhere)
                takes[i].result.unmatched.push_back(p.clip);
            else
                kept.push_back(std::move(p));
        }
        takes[i].result.placed = std::move(kept);
    }
    return over_a_neighbour;
}

// A stretch of the caller's timeline, in seconds: from, to.
using Stretch = std::pair<double, double>;

// The stretches between laid take files (`files`, their extents) where another take file would
// fit, as long as the shortest of them, before the first where one would fit, and after the last
// where the clips laid wholly after it (`clips`, their extents) reach as far: room the editor left
// for a take the timeline does not lay. A camera of the last take laid late, or one rolling on
// from it, starts over its file and makes no such room.
std::vector<Stretch> room_for_a_take(std::vector<Stretch> files, const std::vector<Stretch>& clips) {
    std::vector<Stretch> room;
    if (files.size() < 2) return room;
    std::sort(files.begin(), files.end());
    double shortest = files.front().second - files.front().first;
    for (const auto& f : files) shortest = std::min(shortest, f.second - f.first);
    if (files.front().first >= shortest)
        room.emplace_back(-std::numeric_limits<double>::infinity(), files.front().first);
    double reached = files.front().second;
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].first - reached >= shortest) room.emplace_back(reached, files[i].first);
        reached = std::max(reached, files[i].second);
    }
    double laid_to = reached;
    for (const auto& c : clips)
        if (c.first >= reached) laid_to = std::max(laid_to, c.second);
    if (laid_to - reached >= shortest) room.emplace_back(reached, laid_to);
    return room;
}

// Whether one of the take files `others` hears every stretch of camera `p` (placed on take file
// `lead`, laid with its first sample at `lead_first`) at the same moment of their song, where the
// two files laid song on song put it, or where that file hears the camera when they do not meet
// song on song: sound that does not tell the take it belongs to.
bool heard_whole_on_another_take(const Context& context, const Placement& p, const Clip& lead,
                                 double lead_first, const std::vector<ClipRef>& others) {
    const align::Match here{p.first_sample() - lead_first, p.confidence, p.drift};
    for (const auto& other : others) {
        if (!other || other.get() == &lead) continue;
        const auto at =
            at_the_same_moment(context, *other, *p.clip, here, take_on_take(context, *other, lead));
        if (!at) continue;
        const std::vector<double> there = heard_over(context, p, *other, p.first_sample() - at->offset);
        if (!there.empty() && std::none_of(there.begin(), there.end(), barely)) return true;
    }
    return false;
}

// A clip the editor laid in room left for a take the timeline does not lay (its middle there) may
// well be that take's: its song, played back take after take, is heard on every take, and the
// search of a take beside the room finds it at the same moment of that take's song. Placed by the
// take `result` holds (its files `files`, laid over `laid`, led by `lead`) out of that room, it
// stays only when the timeline lays it over that take's files as well, the take hears every
// stretch of it that lies over its lead, and no other take's file (`leads`) hears all of it as
// well (another take's slate is not heard there; a song alone tells no take from another, and
// the room the editor laid it in then decides); else it moves from `placed` to `unmatched`.
void left_for_an_unlaid_take(const Context& context, const std::vector<Stretch>& room, const Rough& rough,
                             const std::vector<std::string>& files, Stretch laid, const Clip& lead,
                             const std::vector<ClipRef>& leads, timeline::Result& result) {
    if (room.empty()) return;
    const Placement* lead_placed = nullptr;
    for (const auto& p : result.placed)
        if (p.clip.get() == &lead) lead_placed = &p;
    if (!lead_placed) return;
    const double lead_first = lead_placed->first_sample();
    const auto within = [](double at, const Stretch& s) { return s.first < at && at < s.second; };
    std::vector<Placement> kept;
    for (auto& p : result.placed) {
        bool unlaid = false;
        const auto at = rough.find(p.clip->name);
        if (!contains(files, p.clip->name) && at != rough.end()) {
            const double seconds = p.clip->duration();
            const double laid_middle = at->second + seconds / 2.0;
            const double placed_middle = (first(p) + end(p)) / 2.0;
            for (const auto& r : room) {
                if (!within(laid_middle, r) || within(placed_middle, r)) continue;
                const std::vector<double> heard = heard_over(context, p, lead, lead_first);
                unlaid = apart(at->second, at->second + seconds, laid.first, laid.second) >= 0.0 ||
                         std::any_of(heard.begin(), heard.end(), barely) ||
                         heard_whole_on_another_take(context, p, lead, lead_first, leads);
            }
        }
        if (unlaid)
            result.unmatched.push_back(p.clip);
        else
            kept.push_back(std::move(p));
    }
    result.placed = std::move(kept);
}

// `file` (laid at `at`) heard on across the splits where the timeline lays a recorder file of its
// device among `others` end to end with it, first sample after last, for the clips of `laid_on`
// that may lie across such a split: those laid within stages::ROUGH_REACH_S of where the files
// meet. A clip across the split is heard whole only across it: the file alone holds a part of it,
// and a repeat of its music inside the file all of it. The file's sound runs on into each
// neighbour's as far as such a clip may reach past the split. The file itself, and no clips, when
// no neighbour is laid or no clip lies near a split.
HeardAcross heard_across_the_split(const Context& context, const ClipRef& file, double at,
                                   const std::vector<ClipRef>& others, const Rough& rough,
                                   const std::vector<ClipRef>& laid_on) {
    const auto dev = device_of(context.devices, file->name);
    const ClipRef* before = nullptr;
    const ClipRef* after = nullptr;
    for (const auto& c : others) {
        const auto c_at = rough.find(c->name);
        if (c == file || !dev || !context.is_recorder(*c) || c_at == rough.end() ||
            c->sample_rate != file->sample_rate || device_of(context.devices, c->name) != dev)
            continue;
        if (std::abs(c_at->second + c->duration() - at) <= SPLIT_MEETS_S) before = &c;
        if (std::abs(at + file->duration() - c_at->second) <= SPLIT_MEETS_S) after = &c;
    }
    std::vector<double> splits;
    if (before) splits.push_back(at);
    if (after) splits.push_back(at + file->duration());
    HeardAcross heard{file, 0.0, {}};
    double reach_s = 0.0;
    for (const auto& c : laid_on) {
        const auto c_at = rough.find(c->name);
        if (c_at == rough.end()) continue;
        const bool near = std::any_of(splits.begin(), splits.end(), [&](double split) {
            return apart(c_at->second, c_at->second + c->duration(), split, split) < stages::ROUGH_REACH_S;
        });
        if (!near) continue;
        heard.across.push_back(c);
        reach_s = std::max(reach_s, c->duration() + stages::ROUGH_REACH_S);
    }
    if (heard.across.empty()) return heard;
    const auto samples = [&](const ClipRef* c) {
        if (!c) return std::size_t{0};
        const auto reach = static_cast<std::size_t>(std::llround(reach_s * file->sample_rate));
        return std::min(reach, (*c)->audio.size());
    };
    const std::size_t ahead = samples(before), behind = samples(after);
    std::vector<float> sound;
    sound.reserve(ahead + file->audio.size() + behind);
    if (before) sound.insert(sound.end(), (*before)->audio.end() - ahead, (*before)->audio.end());
    sound.insert(sound.end(), file->audio.begin(), file->audio.end());
    if (after) sound.insert(sound.end(), (*after)->audio.begin(), (*after)->audio.begin() + behind);
    auto across = std::make_shared<Clip>(*file);
    across->audio = audio::SoundBuffer(std::move(sound));
    across->full = nullptr;
    heard.clip = across;
    heard.before_s = static_cast<double>(ahead) / file->sample_rate;
    return heard;
}

// `result`, placed against `heard` in place of `file`: `file` laid where it lies within it.
void heard_as_the_file(timeline::Result& result, const HeardAcross& heard, const ClipRef& file) {
    if (heard.clip == file) return;
    for (auto& p : result.placed) {
        if (p.clip != heard.clip) continue;
        p.clip = file;
        p.start += heard.before_s;
    }
    for (auto& c : result.unmatched)
        if (c == heard.clip) c = file;
}

// The first group of a day shot take after take, each take its own recorder file laid by the
// editor: every take laid where the timeline lays its files, each with the clips the timeline
// lays on it or nearest it, placed against that take alone. A clip laid beyond the search's reach
// of every take could belong to a take the timeline does not lay, whose sound (a song played back
// take after take) it may share with every other: it is left, as is a clip without a rough start,
// which could belong to any take, and a take the timeline does not place; a clip laid in the room
// left for such a take is left unless its take vouches for it (left_for_an_unlaid_take). Returns
// the clips left.
std::vector<ClipRef> first_group_by_takes(const Context& context, const std::vector<ClipRef>& clips,
                                          const std::vector<std::string>& base, const Rough& rough,
                                          const std::vector<RepeatTake>& repeats, Grouping& out) {
    struct Laid {
        std::vector<std::string> files;
        std::string lead;
        double from = 0.0, to = 0.0;
        std::vector<ClipRef> clips;
    };
    std::vector<Laid> laid;
    std::vector<std::string> group_base = base;
    const auto base_takes = laid_takes(clips, base, rough);
    for (const auto& take : base_takes)
        laid.push_back(Laid{take.files, take.lead->name, *take.from, *take.to, {}});
    std::set<std::string> taken(base.begin(), base.end());
    for (const auto& take : repeats) {
        taken.insert(take.files.begin(), take.files.end());
        if (!take.from) continue;
        laid.push_back(Laid{take.files, take.lead->name, *take.from, *take.to, {}});
        group_base.insert(group_base.end(), take.files.begin(), take.files.end());
    }
    std::vector<ClipRef> left;
    for (const auto& c : clips) {
        if (taken.count(c->name)) {
            if (!contains(group_base, c->name)) left.push_back(c);  // a take the timeline does not place
            continue;
        }
        const auto at = rough.find(c->name);
        Laid* nearest = nullptr;
        double nearest_apart = 0.0;
        for (auto& take : laid) {
            if (at == rough.end()) break;
            // The take it lies on most, else the nearest.
            const double d = apart(at->second, at->second + c->duration(), take.from, take.to);
            if (!nearest || d < nearest_apart) nearest = &take, nearest_apart = d;
        }
        if (nearest && (laid.size() < 2 || nearest_apart <= stages::EAR_SEARCH_S)) {
            nearest->clips.push_back(c);
        } else {
            left.push_back(c);
        }
    }

    std::vector<Stretch> extents;
    for (const auto& take : laid) extents.emplace_back(take.from, take.to);
    std::vector<Stretch> laid_clips;
    for (const auto& c : clips)
        if (const auto at = rough.find(c->name); at != rough.end())
            laid_clips.emplace_back(at->second, at->second + c->duration());
    const auto room = room_for_a_take(extents, laid_clips);
    std::vector<ClipRef> leads;
    for (const auto& take : laid)
        for (const auto& c : clips)
            if (c->name == take.lead) leads.push_back(c);
    // Each take is placed against its own files alone, so the takes are placed side by side: a
    // take of a few cameras keeps few of one placement's workers busy.
    const auto place_take = [&](const Laid& take, const std::vector<ClipRef>& on_it,
                                std::optional<double> reach = std::nullopt) {
        std::vector<ClipRef> members;
        ClipRef lead;
        for (const auto& c : clips) {
            if (contains(take.files, c->name)) members.push_back(c);
            if (c->name == take.lead) lead = c;
        }
        auto result =
            context.place(joined(members, on_it), take.files, rough, take.lead, std::nullopt, reach);
        const double own_reach = reach_shown(result.placed, rough);
        // The clips that may lie across a split of the recording are placed again against it as
        // it runs on across the split, and stand as that places them.
        HeardAcross heard{lead, 0.0, {}};
        if (lead) heard = heard_across_the_split(context, lead, rough.at(lead->name), leads, rough, on_it);
        if (!heard.across.empty()) {
            std::replace(members.begin(), members.end(), lead, heard.clip);
            Rough rough_heard = rough;
            rough_heard[lead->name] = rough.at(lead->name) - heard.before_s;
            const auto names = names_of(heard.across);
            // The few clips heard again learn little among themselves of the cameras' clocks, or
            // of how far off the timeline lays its clips: the clocks the take's other clips show
            // where the file alone placed them point where to listen, and how far off those lie
            // tells how far a rough position may point from a clip's place.
            std::set<std::string> skip = names;
            for (const auto& f : take.files) skip.insert(f);
            const Clocks clocks =
                clocks_from(result.placed, skip, rough_heard.at(lead->name), context.times, context.devices);
            auto again = context.place(joined(members, heard.across), take.files, rough_heard, take.lead,
                                       clocks.empty() ? std::nullopt : std::optional<Clocks>(clocks),
                                       std::max(own_reach, reach.value_or(0.0)));
            heard_as_the_file(again, heard, lead);
            std::erase_if(result.placed, [&](const Placement& p) { return names.count(p.clip->name) != 0; });
            result.unmatched = without(result.unmatched, names);
            std::erase_if(result.repeated, [&](const std::string& name) { return names.count(name) != 0; });
            for (auto& p : again.placed)
                if (names.count(p.clip->name)) result.placed.push_back(std::move(p));
            result.unmatched.insert(result.unmatched.end(), again.unmatched.begin(), again.unmatched.end());
            result.repeated.insert(result.repeated.end(), again.repeated.begin(), again.repeated.end());
            std::stable_sort(result.placed.begin(), result.placed.end(),
                             [](const Placement& a, const Placement& b) { return a.start < b.start; });
        }
        if (lead)
            left_for_an_unlaid_take(context, room, rough, take.files, {take.from, take.to}, *lead, leads,
                                    result);
        return PlacedTake{lead, take.from, std::move(result), heard, own_reach};
    };
    auto placed_takes = map_in_order(usable_threads(1, stages::WORKERS), laid.size(),
                                     [&](std::size_t i) { return place_take(laid[i], laid[i].clips); });
    // Each take learns from its own clips how far off the timeline lays them. A take whose clips
    // placed by listening lie within a search of their rough positions, where the timeline lays
    // the others tens of seconds off, heard its clips as if nothing further off could be their
    // place: it is placed again knowing how far off the whole timeline lays its clips.
    std::vector<Placement> every;
    for (const auto& take : placed_takes) append(every, take.result.placed);
    const double timeline_reach = reach_shown(every, rough);
    std::vector<std::optional<double>> reaches(laid.size());
    if (timeline_reach > 2.0 * stages::EAR_SEARCH_S) {
        std::vector<std::size_t> again;
        for (std::size_t i = 0; i < laid.size(); ++i)
            if (placed_takes[i].reach <= 2.0 * stages::EAR_SEARCH_S) {
                again.push_back(i);
                reaches[i] = timeline_reach;
            }
        auto replaced = map_in_order(usable_threads(1, stages::WORKERS), again.size(), [&](std::size_t k) {
            return place_take(laid[again[k]], laid[again[k]].clips, timeline_reach);
        });
        for (std::size_t k = 0; k < again.size(); ++k) placed_takes[again[k]] = std::move(replaced[k]);
    }
    std::stable_sort(placed_takes.begin(), placed_takes.end(),
                     [](const PlacedTake& a, const PlacedTake& b) { return a.from < b.from; });
    if (std::all_of(placed_takes.begin(), placed_takes.end(), [](const PlacedTake& t) { return t.lead; })) {
        // A camera rolling on from one take into the next lies over both take files, each of which
        // hears only its own part of it; placed by the take it lies on most over the other one,
        // which hears nothing of it there, it is tried on that other take. It belongs to the take
        // it started in, which hears its first stretch. Both parts hear the same song, so only the
        // editor's place tells the takes apart: it is kept only where the timeline lays it, within
        // the ear's search of its rough start.
        for (const auto& [cam, j] : heard_best_on_a_neighbour(context, placed_takes)) {
            const auto at = rough.find(cam->name);
            const auto take = std::find_if(laid.begin(), laid.end(), [&](const Laid& l) {
                return l.lead == placed_takes[j].lead->name;
            });
            if (at == rough.end() || take == laid.end() ||
                apart(at->second, at->second + cam->duration(), take->from, take->to) >= 0.0)
                continue;
            const PlacedTake again =
                place_take(*take, {cam}, reaches[static_cast<std::size_t>(take - laid.begin())]);
            const Placement* lead = nullptr;
            for (const auto& p : again.result.placed)
                if (p.clip == again.lead) lead = &p;
            for (const auto& p : again.result.placed) {
                if (p.clip != cam || !lead || !(p.confidence >= context.min_confidence) ||
                    std::abs(first(p) - at->second) > stages::EAR_SEARCH_S)
                    continue;
                // The take it started in hears its first stretch; the next take, which it rolled
                // on into, does not.
                const std::vector<double> heard = context.live.heard_along(
                    again.lead->audio, cam->audio, cam->sample_rate,
                    align::Match{p.first_sample() - lead->first_sample(), p.confidence, p.drift});
                if (heard.empty() || barely(heard.front())) continue;
                placed_takes[j].result.placed.push_back(p);
                for (auto& t : placed_takes) t.result.unmatched = without(t.result.unmatched, {cam->name});
            }
        }
    }
    std::vector<Placement> placed;
    std::vector<ClipRef> unmatched;
    for (const auto& take : placed_takes) {
        append(placed, take.result.placed);
        unmatched.insert(unmatched.end(), take.result.unmatched.begin(), take.result.unmatched.end());
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placement& a, const Placement& b) { return a.start < b.start; });
    append(placed, context.chained(placed, unmatched));
    const auto names = names_of(placed);
    out.groups.push_back(
        Group{name_of_group(clips, names), group_base, placed, time_of(context.times, base.at(0))});
    return joined(without(unmatched, names), left);
}

// One recorder take: the longest of its files, whose recording time and length say which clips
// were recorded near it, and all its files in take order.
struct RecorderTake {
    ClipRef lead;
    std::vector<ClipRef> files;
};

// The take of the longest recorder file of `left` that can lead one; none when no take is left.
std::optional<RecorderTake> next_take(const Context& context, const std::vector<ClipRef>& left) {
    const auto leads =
        keep_if(left, [&](const Clip& c) { return context.is_recorder(c) && c.duration() >= MIN_BASE_S; });
    if (leads.empty()) return std::nullopt;
    ClipRef lead = leads.front();
    for (const auto& c : leads) {
        if (c->duration() > lead->duration()) lead = c;
    }
    const auto files = keep_if(
        leads, [&](const Clip& c) { return same_take(c, *lead, context.times, context.clock_tolerance); });
    return RecorderTake{lead, sorted_take(files, lead)};
}

// The clips of `near_clips` placed around `take` (its files at 0.0), each member of the take
// trying as lead in turn for the clips still unplaced, then their chains.
std::vector<Placement> place_take(const Context& context, const std::vector<ClipRef>& take,
                                  const std::vector<ClipRef>& near_clips, const Clocks& known) {
    const auto names = names_of(take);
    std::vector<std::string> base_names;
    Rough rough_take;
    for (const auto& c : take) {
        base_names.push_back(c->name);
        rough_take[c->name] = 0.0;
    }
    // Where the timeline lays a clip near the take tells where to listen first, as it does for
    // the first group: a camera of a long show recorded in several files, laid over the file it
    // was recorded with.
    if (const auto lead_at = context.laid.find(take.front()->name); lead_at != context.laid.end()) {
        for (const auto& c : near_clips)
            if (const auto at = context.laid.find(c->name); at != context.laid.end())
                rough_take[c->name] = at->second - lead_at->second;
    }
    auto found =
        context.place(joined(take, near_clips), base_names, rough_take, take.front()->name, known).placed;
    // A take member that hears the others better may lead where the first did not.
    for (std::size_t k = 1; k < take.size(); ++k) {
        const auto rest = without(near_clips, names_of(found));
        if (rest.empty()) break;
        const auto again = context.place(joined(take, rest), base_names, rough_take, take[k]->name, known);
        for (const auto& p : again.placed) {
            if (names.count(p.clip->name) == 0) found.push_back(p);
        }
    }
    over_own_recorder(context, found, base_names);
    append(found, context.chained(found, without(near_clips, names_of(found))));
    return found;
}

// Groups the clips of `left` recorded near `recorded` around it. The take forms a group when it
// placed another clip or continues a set already grouped; else its files stay unplaced. Returns
// the clips still left.
std::vector<ClipRef> group_take(const Context& context, const RecorderTake& recorded,
                                std::vector<ClipRef> left, std::set<std::string>& searched, Takes& takes,
                                Grouping& out) {
    const ClipRef& lead = recorded.lead;
    const std::vector<ClipRef>& take = recorded.files;
    const auto names = names_of(take);
    const auto clocks = camera_clocks(out.groups, context.times, context.devices);
    const auto real = real_times(left, context.times, context.devices, clocks);
    const auto lead_time = time_of(context.times, lead->name);
    Clocks known;
    if (lead_time) {
        for (const auto& [dev, offset] : clocks) known.set(dev, offset - *lead_time);
    }
    const auto near_clips = keep_if(left, [&](const Clip& c) {
        return names.count(c.name) == 0 && near(time_of(real, c.name), lead_time, lead->duration());
    });
    for (const auto& c : near_clips) searched.insert(c->name);

    const auto found = place_take(context, take, near_clips, known);
    auto placed = names_of(found);
    const bool placed_more =
        std::any_of(placed.begin(), placed.end(), [&](const std::string& n) { return names.count(n) == 0; });
    if (placed_more || continues(out.groups, lead_time)) {
        std::vector<std::string> base_names;
        for (const auto& c : take) base_names.push_back(c->name);
        out.groups.push_back(
            Group{name_of_group(joined(take, near_clips), placed), base_names, found, lead_time});
        takes.emplace_back(out.groups.size() - 1, take);
    } else {
        out.unplaced.insert(out.unplaced.end(), take.begin(), take.end());
        placed = names;
    }
    return without(left, placed);
}

}  // namespace

Grouping sync_groups(const Hearing& hearing, const std::vector<ClipRef>& clips, Request request) {
    Live& live = hearing.live;
    if (!request.times) {
        request.times.emplace();
        for (const auto& c : clips) (*request.times)[c->name] = live.recorded_at(c->path);
    }
    if (!request.devices) {
        request.devices.emplace();
        for (const auto& c : clips) (*request.devices)[c->name] = live.device(c->path);
    }
    const Context context{.live = live,
                          .stages = hearing.stages ? hearing.stages : real_stages(live),
                          .times = *request.times,
                          .devices = *request.devices,
                          .recorders = request.recorders,
                          .tracks = request.tracks,
                          .laid = request.rough,
                          .min_confidence = request.min_confidence,
                          .clock_tolerance = live.constants.clock_tolerance};
    widen_base(clips, request.recorders, context.times, context.clock_tolerance, request.base, request.rough);

    Grouping out;
    const auto repeats = repeated_takes(context, clips, request.base, request.rough);
    const bool by_takes =
        !repeats.empty() || takes_of_one_recorder(context, laid_takes(clips, request.base, request.rough));
    std::vector<ClipRef> left =
        by_takes ? first_group_by_takes(context, clips, request.base, request.rough, repeats, out)
                 : first_group(context, clips, request.base, request.rough, out);
    std::set<std::string> searched;
    Takes takes;  // in the order formed
    while (const auto take = next_take(context, left))
        left = group_take(context, *take, std::move(left), searched, takes, out);

    stray_pass(context, searched, takes, out.groups, left);
    // Whatever placed a clip, one its sound does not place surely is not synced.
    std::vector<ClipRef> unsure;
    for (auto& g : out.groups) {
        std::erase_if(g.placed, [&](const Placement& p) {
            if (contains(g.base, p.clip->name) || p.confidence >= context.min_confidence) return false;
            unsure.push_back(p.clip);
            return true;
        });
    }
    std::set<std::string> taken = names_of(left);
    for (const auto& g : out.groups) taken.merge(names_of(g.placed));
    for (const auto& c : unsure)
        if (taken.insert(c->name).second) left.push_back(c);
    out.unplaced.insert(out.unplaced.end(), left.begin(), left.end());
    const auto unplaced = names_of(out.unplaced);
    std::erase_if(out.repeated, [&](const std::string& name) { return !unplaced.count(name); });
    return out;
}

namespace {

// Whether a seam measured `correction` seconds from where it was expected lies within its search:
// one found at the very edge of the search lies beyond it, where nothing was heard.
bool within_search(double correction) {
    return std::abs(correction) < SEAM_SEARCH_S - SEAM_EDGE_S;
}

}  // namespace

namespace detail {

double seam(Live& live, const LaidGroup& previous, const LaidGroup& current) {
    return heard_seam(live, previous, current).value_or(0.0);
}

std::optional<double> heard_seam(Live& live, const LaidGroup& previous, const LaidGroup& current) {
    struct Pair {
        const Placement* cam;
        double cam_shift;
        const Placement* base;
        double base_shift;
        double sign;
    };
    std::vector<Pair> pairs;
    for (const auto& p : previous.group.placed) {
        if (!contains(previous.group.base, p.clip->name))
            pairs.push_back({&p, previous.shift_s, &current.lead, current.shift_s, -1.0});
    }
    for (const auto& p : current.group.placed) {
        if (!contains(current.group.base, p.clip->name))
            pairs.push_back({&p, current.shift_s, &previous.lead, previous.shift_s, +1.0});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return a.cam->clip->duration() > b.cam->clip->duration();
    });
    for (const auto& pair : pairs) {
        const double b0 = first(*pair.base) + pair.base_shift;
        const double c0 = first(*pair.cam) + pair.cam_shift;
        const double overlap =
            std::min(end(*pair.base) + pair.base_shift, end(*pair.cam) + pair.cam_shift) - std::max(b0, c0);
        if (overlap < SEAM_OVERLAP_S) continue;
        const auto& cam = *pair.cam->clip;
        const auto heard = live.track(pair.base->clip->audio, cam.audio, cam.sample_rate, c0 - b0,
                                      SEAM_SEARCH_S, pair.cam->drift);
        if (heard && heard->confidence >= SEAM_CONFIDENCE && within_search(heard->offset - (c0 - b0)))
            return pair.sign * (heard->offset - (c0 - b0));
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

const Placement& lead_of(const Group& g) {
    const Placement* lead = g.base.empty() ? nullptr : placement_of(g.placed, g.base.front());
    if (!lead) throw GroupError("group '" + g.name + "' holds no placement of its lead recording");
    return *lead;
}

Placement shifted(const Placement& p, double shift) {
    Placement copy = p;
    copy.start = p.start + shift;
    if (has_segments(p)) {
        for (auto& s : *copy.segments) s.offset += shift;
    } else {
        copy.segments.reset();
    }
    return copy;
}

}  // namespace

namespace {

// Where the caller's timeline lays a group's recording, from its first sample to its end, when it
// lays it at all.
std::optional<std::pair<double, double>> laid_at(const Rough& rough, const Placement& lead) {
    const auto at = rough.find(lead.clip->name);
    if (at == rough.end()) return std::nullopt;
    return std::pair(at->second, at->second + lead.clip->duration() * (1.0 + lead.drift));
}

}  // namespace

Layout lay_out(Live& live, const std::vector<Group>& groups, const Rough& rough) {
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        auto key = [&](std::size_t i) {
            return std::tuple(!groups[i].time.has_value(), groups[i].time.value_or(0.0), i);
        };
        return key(a) < key(b);
    });

    Layout out;
    struct Previous {
        const Group* group;
        double shift;
        double pend;  // the furthest end laid out so far
    };
    std::optional<Previous> prev;
    // The base recordings of the groups laid so far that the caller's timeline lays: the group,
    // its shift, the recording's placement and where the timeline lays it.
    struct Laid {
        const Group* group;
        double shift;
        const Placement* base;
        std::pair<double, double> at;
    };
    std::vector<Laid> laid;
    for (std::size_t i : order) {
        const Group& g = groups[i];
        if (g.placed.empty()) throw GroupError("group '" + g.name + "' holds no placement");
        const Placement& lead = lead_of(g);
        double lowest = first(g.placed.front());
        double highest = end(g.placed.front());
        for (const auto& p : g.placed) {
            lowest = std::min(lowest, first(p));
            highest = std::max(highest, end(p));
        }

        double shift = 0.0;
        if (prev) {
            const Group& pg = *prev->group;
            const Placement& plead = lead_of(pg);
            shift = prev->pend + GROUP_GAP_S - lowest;
            // Where the editor's timeline lays the lead against the recording laid so far that it
            // lies over most (else the last laid).
            const auto at = laid_at(rough, lead);
            const Laid* near = laid.empty() ? nullptr : &laid.back();
            double most = LAID_OVER_S;
            if (at) {
                for (const Laid& l : laid) {
                    const double shared = std::min(at->second, l.at.second) - std::max(at->first, l.at.first);
                    if (shared > most) {
                        most = shared;
                        near = &l;
                    }
                }
            }
            const double expected = at && near ? at->first - near->at.first : 0.0;
            const double kept = near ? first(*near->base) + near->shift + expected - first(lead) : 0.0;
            // A lead laid over a recording laid so far and heard in it there lies where its own
            // sound says, whatever its clock (a desk feed's runs on a clock of its own).
            std::optional<double> heard;
            if (at && near && most >= SEAM_OVERLAP_S) {
                const auto& clip = *lead.clip;
                const auto match = live.track(near->base->clip->audio, clip.audio, clip.sample_rate, expected,
                                              SEAM_SEARCH_S, lead.drift);
                if (match && match->confidence >= SEAM_CONFIDENCE && within_search(match->offset - expected))
                    heard = match->offset - expected;
            }
            if (heard) {
                shift = kept + *heard;
            } else if (g.time && pg.time) {
                const double natural = first(plead) + prev->shift + (*g.time - *pg.time);
                const double plead_end = end(plead) + prev->shift;
                const double pause = natural - plead_end;
                if (-GROUP_GAP_S <= pause && pause <= SAME_SET_S) {
                    shift = std::max(natural, plead_end) - first(lead);
                    shift = shift + detail::seam(live, {pg, prev->shift, plead}, {g, shift, lead});
                }
            } else if (at && near) {
                // Without both recording times only the editor's timeline tells where a group
                // belongs: a recording split into consecutive files laid end to end, a desk feed
                // laid beside them. The group keeps the timeline's distance to that recording,
                // refined by a seam. A lead laid clear of every recording so far keeps the distance
                // anyway; one laid over another only where a seam is heard, else it follows
                // everything so far.
                const bool over = most > LAID_OVER_S;
                const auto seam =
                    detail::heard_seam(live, {*near->group, near->shift, *near->base}, {g, kept, lead});
                if (seam || !over) shift = kept + seam.value_or(0.0);
            }
        }
        for (const auto& name : g.base) {
            const Placement* base = placement_of(g.placed, name);
            if (!base) continue;
            if (const auto at = laid_at(rough, *base)) laid.push_back(Laid{&g, shift, base, *at});
        }

        for (const auto& p : g.placed) {
            out.placed.push_back(shifted(p, shift));
            out.group_of.set(p.clip->name, static_cast<int>(i));
        }
        const double group_end = highest + shift;
        out.spans.push_back(Span{g.name, g.base, static_cast<int>(i), round_decimals(lowest + shift, 3),
                                 round_decimals(group_end, 3)});
        prev = Previous{&g, shift, prev ? std::max(group_end, prev->pend) : group_end};
    }
    return out;
}

}  // namespace brindle::groups
