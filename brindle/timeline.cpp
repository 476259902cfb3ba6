#include "brindle/timeline.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

#include "brindle/ordered.hpp"
#include "brindle/pool.hpp"

namespace brindle::timeline {
namespace {

constexpr double SURE_PLACED = std::numeric_limits<double>::infinity();
// What `Live::device` names a file by when neither its tags nor its folder and file name tell
// its device: files so named may come from any device.
constexpr std::string_view NO_DEVICE = "unknown";
// Threads that read whole recordings at once before a whole-length alignment, at most (one per
// processor the process may use, at least two).
constexpr int READERS = 4;
// Threads that search for the clips of one pass at once, at most (one per processor the process
// may use).
constexpr int SEARCHERS = 4;

using Placed = OrderedMap<Placement>;

// Results kept by key for threads that ask for them at once: each is made once its key is asked
// for (two threads asking for one key at the same moment may both make it; the first made is
// kept), and stays where it is while others are added.
template <class Key, class Value>
class Kept {
  public:
    template <class Make>
    const Value& get(const Key& key, Make make) {
        {
            std::lock_guard lock(mutex_);
            if (const auto known = values_.find(key); known != values_.end()) return known->second;
        }
        Value made = make();
        std::lock_guard lock(mutex_);
        return values_.emplace(key, std::move(made)).first->second;
    }
    const Value& at(const Key& key) const {
        std::lock_guard lock(mutex_);
        return values_.at(key);
    }

  private:
    mutable std::mutex mutex_;
    std::map<Key, Value> values_;
};

// A place to search a clip: where its first sample is expected on the timeline, and how far
// around it to look (seconds).
struct Near {
    double start = 0.0;
    double search = 0.0;
};
using Candidates = OrderedMap<std::vector<Near>>;

void remove_clip(std::vector<ClipRef>& clips, const ClipRef& clip) {
    clips.erase(std::remove(clips.begin(), clips.end(), clip), clips.end());
}

// The longest clip (the first of equals), or the first one named `reference`.
ClipRef pick_reference(const std::vector<ClipRef>& clips, const std::optional<std::string>& reference) {
    if (!reference) {
        if (clips.empty()) throw PlacementError("no clips to place");
        ClipRef longest = clips.front();
        for (const ClipRef& clip : clips)
            if (clip->duration() > longest->duration()) longest = clip;
        return longest;
    }
    for (const ClipRef& clip : clips)
        if (clip->name == *reference) return clip;
    throw PlacementError("reference clip not found: " + *reference);
}

std::vector<Placement> sorted_by_start(const Placed& placed) {
    std::vector<Placement> sorted;
    sorted.reserve(placed.size());
    for (const auto& [name, placement] : placed) sorted.push_back(placement);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Placement& a, const Placement& b) { return a.start < b.start; });
    return sorted;
}

// Moves the placements onto a timeline whose earliest clip starts at 0.0, sorted by start.
Result finish(Placed& placed, std::vector<ClipRef> pending) {
    double first = std::numeric_limits<double>::infinity();
    for (const auto& [name, placement] : placed) first = std::min(first, placement.start);
    for (auto& [name, placement] : placed) placement.start -= first;
    return Result{.placed = sorted_by_start(placed), .unmatched = std::move(pending)};
}

// Places `pending` clips pass after pass until a pass places nothing: `best_of(clip)` is a clip's
// best placement against the clips placed before the pass, kept when it reaches `min_confidence`;
// it is asked for the clips of a pass from several threads at once. Two placements of one pass
// that `clash` (they cannot both hold) are both doubtful: neither clip is placed, then or later.
// With `covered_waits`, a clip whose place a longer file of the same pass covers waits for the
// next pass, where that file is heard too: it may hold the clip's sound again, beyond what the
// clip's anchor reaches (a desk feed that stops before a recorder does).
// Returns the clips left unplaced.
template <class Clash, class BestOf>
std::vector<ClipRef> in_passes(Placed& placed, std::vector<ClipRef> pending, double min_confidence,
                               Clash clash, BestOf best_of, bool covered_waits = false) {
    std::set<std::string> doubtful;
    while (!pending.empty()) {
        // A pass reads only what earlier passes placed: its clips are searched at once.
        std::vector<ClipRef> searched;
        for (const ClipRef& clip : pending)
            if (!doubtful.count(clip->name)) searched.push_back(clip);
        // Each clip's pages go back once it is searched, to be read again only by a later
        // search: a pass over hundreds of short clips would otherwise end holding all their sound.
        const std::vector<std::optional<Placement>> found =
            map_in_order(usable_threads(1, SEARCHERS), searched.size(), [&](std::size_t i) {
                std::optional<Placement> best = best_of(searched[i]);
                searched[i]->audio.give_back();
                return best;
            });
        std::vector<Placement> newly;
        for (const std::optional<Placement>& best : found)
            if (best && best->confidence >= min_confidence) newly.push_back(*best);
        for (std::size_t i = 0; i < newly.size(); ++i)
            for (std::size_t j = i + 1; j < newly.size(); ++j)
                if (clash(newly[i], newly[j])) {
                    doubtful.insert(newly[i].clip->name);
                    doubtful.insert(newly[j].clip->name);
                }
        std::erase_if(newly, [&](const Placement& p) { return doubtful.count(p.clip->name) != 0; });
        if (newly.empty()) break;
        const auto covered = [&](const Placement& p) {
            return covered_waits && std::any_of(newly.begin(), newly.end(), [&](const Placement& file) {
                       return file.clip != p.clip && file.clip->duration() > p.clip->duration() &&
                              file.first_sample() <= p.first_sample() &&
                              p.first_sample() + p.clip->duration() <=
                                  file.first_sample() + file.clip->duration();
                   });
        };
        std::set<std::string> waiting;
        for (const Placement& p : newly)
            if (covered(p)) waiting.insert(p.clip->name);
        std::erase_if(newly, [&](const Placement& p) { return waiting.count(p.clip->name) != 0; });
        for (Placement& placement : newly) {
            remove_clip(pending, placement.clip);
            const std::string name = placement.clip->name;
            placed.set(name, std::move(placement));
        }
    }
    return pending;
}

// Places `pending` clips against the placements of `placed` (extended in place), searching each
// clip only around its candidate positions, pass after pass until a pass places nothing.
void place_near(Live& live, Placed& placed, const std::vector<ClipRef>& pending_clips,
                const Candidates& candidates, double min_confidence) {
    const auto never = [](const Placement&, const Placement&) { return false; };
    in_passes(placed, pending_clips, min_confidence, never, [&](const ClipRef& clip) {
        const std::vector<Near>& spots = candidates.at(clip->name);
        std::optional<Placement> best;
        for (const auto& [anchor_name, anchor] : placed) {
            // The anchor's own drift is allowed for: its first sample is the reference point.
            const double anchor_first = anchor.first_sample();
            for (const Near& spot : spots) {
                const double expected = spot.start - anchor_first;
                std::optional<align::Match> match;
                // The narrow radius first; the wide one only when the narrow finds nothing sure.
                for (const double radius : {std::min(spot.search, NEAR_SEARCH), spot.search}) {
                    match = focused(live, clip->name, anchor.start, [&] {
                        return live.track(anchor.clip->audio, clip->audio, clip->sample_rate, expected,
                                          radius, std::nullopt);
                    });
                    if (match && match->confidence >= min_confidence) break;
                }
                if (!match) continue;
                if (!best || match->confidence > best->confidence)
                    best = Placement{clip,
                                     anchor_first + match->offset_at(clip->duration() / 2.0),
                                     match->confidence,
                                     anchor.clip->name,
                                     match->drift,
                                     std::nullopt};
            }
        }
        return best;
    });
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::vector<ClipRef> anchors_of(const std::vector<ClipRef>& clips,
                                const std::optional<std::vector<std::string>>& reference) {
    if (!reference) return {pick_reference(clips, std::nullopt)};
    std::vector<ClipRef> anchors;
    for (const ClipRef& clip : clips)
        if (std::find(reference->begin(), reference->end(), clip->name) != reference->end())
            anchors.push_back(clip);
    if (anchors.empty()) throw PlacementError("reference clip not found: " + joined(*reference));
    return anchors;
}

// Replaces the partial sound of each clip that offers its whole recording, reading up to four
// recordings at once; the clips themselves are changed on the calling thread, in order.
void read_whole(std::vector<ClipRef> clips) {
    std::erase_if(clips, [](const ClipRef& clip) { return !clip->full; });
    auto recordings = map_in_order(usable_threads(2, READERS), clips.size(),
                                   [&](std::size_t i) { return clips[i]->full(); });
    for (std::size_t i = 0; i < clips.size(); ++i) clips[i]->audio = std::move(recordings[i]);
}

// Whether the minutes of `clip` around its whole-length `match` against `anchor` show that the
// clip's clock jumped (samples lost): more than one line, or a jump the sound cannot place.
bool jumps(Live& live, const Placement& anchor, const ClipRef& clip, const align::Match& match,
           double origin) {
    const align::Segments minutes = focused(live, clip->name, origin + anchor.start, [&] {
        return live.minute_segments(anchor.clip->audio, clip->audio, clip->sample_rate, match);
    });
    return minutes.jump_unlocated || minutes.parts.size() > 1;
}

// A stretch of the timeline, seconds [from, to).
using Span = std::pair<double, double>;

bool overlaps(const std::vector<Span>& spans, const Span& other) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const Span& s) { return s.first < other.second && other.first < s.second; });
}

// What of `spans` lies outside `cut`.
std::vector<Span> without(const std::vector<Span>& spans, const Span& cut) {
    std::vector<Span> left;
    for (const Span& s : spans) {
        if (s.first < cut.first) left.emplace_back(s.first, std::min(s.second, cut.first));
        if (s.second > cut.second) left.emplace_back(std::max(s.first, cut.second), s.second);
    }
    return left;
}

}  // namespace

namespace {

// Seconds: the nearest repeat listened for either side of a place, where places become two.
constexpr double REPEAT_NEAREST = SAME_PLACE_S;

}  // namespace

bool lists_all(const std::vector<align::Match>& coarse, int most, double share) {
    return coarse.empty() || static_cast<int>(coarse.size()) < most ||
           coarse.back().confidence <= share * coarse.front().confidence;
}

double stretch_noise(double heard) {
    return std::clamp(1.0 - heard, 0.0, HEARD_DROP);
}

std::vector<bool> stretches_within(double reference_s, double clip_s, const align::Match& line,
                                   std::size_t count) {
    std::vector<bool> within(count, false);
    for (std::size_t s = 0; s < count; ++s) {
        const double from = clip_s * static_cast<double>(s) / static_cast<double>(count);
        const double to = clip_s * static_cast<double>(s + 1) / static_cast<double>(count);
        within[s] = line.offset + from * (1.0 + line.drift) >= 0.0 &&
                    line.offset + to * (1.0 + line.drift) <= reference_s;
    }
    return within;
}

bool holds_whole(const std::vector<double>& here, const std::vector<double>& there) {
    std::vector<double> drops;
    double unheard = 0.0;
    for (std::size_t i = 0; i < here.size(); ++i) {
        if (here[i] < HEARD_LEAST) continue;
        if (i >= there.size() || there[i] < HELD_SHARE * here[i] ||
            there[i] < here[i] - stretch_noise(here[i]))
            return false;
        drops.push_back(here[i] - there[i]);
        unheard += 1.0 - here[i];
    }
    if (drops.empty()) return false;
    // The clip as a whole: heard there as well as here within what its stretches scatter by.
    const double n = static_cast<double>(drops.size());
    double mean = 0.0;
    for (double d : drops) mean += d / n;
    double spread = 0.0;
    for (double d : drops) spread += (d - mean) * (d - mean);
    const double standard_error = drops.size() > 1 ? std::sqrt(spread / (n - 1.0) / n) : 0.0;
    return mean <= std::min(HEARD_NOISE, unheard / n) + 2.0 * standard_error;
}

namespace {

// A place either side of `here` (heard as `heard_here`), from REPEAT_NEAREST to `within` seconds
// away, that holds the whole clip as well, where `search` finds the clip on either side.
std::optional<align::Match> beside_here(
    Live& live, align::Sound reference, const Clip& clip, const align::Match& here,
    const std::vector<double>& heard_here, double within,
    const std::function<std::optional<align::Match>(double, double)>& search) {
    const double reach = (within - REPEAT_NEAREST) / 2.0;
    for (const double side : {-1.0, 1.0}) {
        const auto there = search(here.offset + side * (REPEAT_NEAREST + reach), reach);
        if (there && std::abs(there->offset - here.offset) >= REPEAT_NEAREST / 2.0 &&
            holds_whole(heard_here, live.heard_along(reference, clip.audio, clip.sample_rate, *there)))
            return there;
    }
    return std::nullopt;
}

// Whether a place heard as `at` misses a stretch of the clip that a place heard as `from` hears,
// by more than the stretch's noise there (stretch_noise).
bool misses_a_stretch(const std::vector<double>& from, const std::vector<double>& at) {
    if (from.empty() || at.size() != from.size()) return false;
    for (std::size_t i = 0; i < from.size(); ++i)
        if (from[i] >= HEARD_LEAST && at[i] < from[i] - stretch_noise(from[i])) return true;
    return false;
}

// Whether a place heard as `there` hears a stretch of the clip that `here` misses while hearing
// about as much of the clip in all (on average within HEARD_NOISE a stretch), or more: each place
// then holds a part of the clip the other lacks, as where a song's bars come back with a change,
// and the sound alone cannot tell which is the clip's.
bool heard_as_much_elsewhere(const std::vector<double>& here, const std::vector<double>& there) {
    if (!misses_a_stretch(there, here)) return false;
    double lost = 0.0;
    for (std::size_t i = 0; i < here.size(); ++i) lost += here[i] - there[i];
    return lost <= HEARD_NOISE * static_cast<double>(here.size());
}

double total(const std::vector<double>& heard) {
    double sum = 0.0;
    for (double h : heard) sum += h;
    return sum;
}

// Whether a place heard as `there` holds more of the clip than one heard as `here`, where the most
// any place heard so far holds is `most`: all that `here` holds and more. One that misses a part
// `here` holds holds other parts, however much more of them.
bool holds_more(const std::vector<double>& here, const std::vector<double>& there, double most) {
    return total(there) > most && !holds_whole(there, here) && !misses_a_stretch(here, there);
}

// A place is weighed against another only on the stretches both lay within the reference: a clip
// that runs on past the end of the recording it is heard on (a desk feed across the split of a
// recording in several files) holds there no less than a place that lays those stretches over a
// repeat of their sound.
void unheard_beyond(std::vector<double>& heard_there, const std::vector<bool>& within_here) {
    for (std::size_t s = 0; s < heard_there.size() && s < within_here.size(); ++s)
        if (!within_here[s]) heard_there[s] = 0.0;
}

// Whether a place heard as `here` hears a stretch of the clip that one heard as `there` holds less
// than HELD_SHARE of: a slate spoken in one take only, not a song both hear alike (their small
// differences near full hearing tell nothing here).
bool hears_what_lacks(const std::vector<double>& here, const std::vector<double>& there) {
    for (std::size_t i = 0; i < here.size() && i < there.size(); ++i)
        if (here[i] >= HEARD_LEAST && there[i] < HELD_SHARE * here[i]) return true;
    return false;
}

}  // namespace

Verdict weigh_place(Live& live, align::Sound reference, const Clip& clip, const align::Match& here,
                    const std::vector<align::Match>& places, std::size_t searched, double width,
                    Weighed& found, const std::function<std::optional<align::Match>(double, double)>& search,
                    double beside) {
    found = Weighed{};
    std::optional<align::Match>& better = found.better;
    std::vector<align::Match>& repeats = found.repeats;
    std::vector<align::Match> others;
    std::vector<bool> others_searched;
    for (std::size_t i = 0; i < places.size(); ++i)
        if (std::abs(places[i].offset - here.offset) >= REPEAT_NEAREST / 2.0) {
            others.push_back(places[i]);
            others_searched.push_back(i < searched);
        }
    if (others.empty()) return Verdict::take;
    const auto heard_on = [&](const align::Match& line) {
        return live.heard_along(reference, clip.audio, clip.sample_rate, line);
    };
    const std::vector<double> heard_here = heard_on(here);
    const std::vector<bool> within_here = stretches_within(
        static_cast<double>(reference.size()) / clip.sample_rate, clip.duration(), here, heard_here.size());
    double most = total(heard_here);
    for (std::size_t k = 0; k < others.size(); ++k) {
        const align::Match& place = others[k];
        // Heard on the clock of the place it is weighed against: a coarse place has no drift.
        align::Match line{place.offset, place.confidence, here.drift};
        std::vector<double> heard_there = heard_on(line);
        // A crowded coarse list (a click track, a loop) may name a place a beat off the one its
        // sound repeats at: heard there too, where the ear finds it near the coarse place.
        if (others_searched[k] && !(total(heard_there) > most) && !holds_whole(heard_here, heard_there))
            if (const auto near = search(place.offset, live.constants.envelope_margin);
                near && std::abs(near->offset - here.offset) >= REPEAT_NEAREST / 2.0) {
                line = align::Match{near->offset, place.confidence, here.drift};
                heard_there = heard_on(line);
            }
        unheard_beyond(heard_there, within_here);
        if (holds_more(heard_here, heard_there, most)) {
            most = total(heard_there);
            better = line;
        } else if (holds_whole(heard_here, heard_there) || heard_as_much_elsewhere(heard_here, heard_there)) {
            repeats.push_back(line);
        }
    }
    if (better) return Verdict::next;
    const auto repeated_beside = [&](double within) {
        return beside_here(live, reference, clip, here, heard_here, within, search);
    };
    if (!(width > 0.0)) {
        if (!repeats.empty()) return Verdict::next;
        // A sound that repeats every few seconds (a click track, a loop) crowds the coarse list
        // with places a beat apart, which may leave its repeats beside `here` off it.
        if (const auto repeat = repeated_beside(beside)) {
            repeats.push_back(*repeat);
            return Verdict::next;
        }
        return Verdict::take;
    }
    // A sound repeating within the position's reach (a click track, a loop) is heard about
    // equally wherever the position could have meant.
    for (const align::Match& repeat : repeats)
        if (std::abs(repeat.offset - here.offset) <= width) return Verdict::unmatched;
    // Repeats off the list may lie there too (a list crowded by a click track names places a
    // beat off its bars): listen either side.
    return repeated_beside(width) ? Verdict::unmatched : Verdict::take;
}

Weighed weigh_others(Live& live, align::Sound reference, const Clip& clip, const align::Match& here,
                     const std::vector<align::Match>& places) {
    Weighed found;
    if (places.empty()) return found;
    const std::vector<double> heard_here = live.heard_along(reference, clip.audio, clip.sample_rate, here);
    for (const align::Match& place : places) {
        const std::vector<double> heard_there =
            live.heard_along(reference, clip.audio, clip.sample_rate, place);
        if (holds_more(heard_here, heard_there, total(heard_here))) {
            found.better = place;
            found.repeats.clear();
            return found;
        }
        if (holds_whole(heard_here, heard_there)) found.repeats.push_back(place);
    }
    return found;
}

std::optional<align::Match> repeated_beside(
    Live& live, align::Sound reference, const Clip& clip, const align::Match& here, double within,
    const std::function<std::optional<align::Match>(double, double)>& search) {
    const std::vector<double> heard_here = live.heard_along(reference, clip.audio, clip.sample_rate, here);
    return beside_here(live, reference, clip, here, heard_here, within, search);
}

Placement laid_at(const ClipRef& clip, double start) {
    return Placement{clip, start, SURE_PLACED, std::nullopt, 0.0, std::nullopt};
}

double rough_of(const Rough& rough, const std::string& name) {
    auto it = rough.find(name);
    if (it == rough.end()) throw RoughError("no rough position for " + name);
    return it->second;
}

namespace {

// The letters before the number a recorder or camera writes into its file names: "T" for
// T001.WAV, "PB" for PB001.WAV, "A" for A001C002.mov; "" for a name that does not start with
// letters and a number. Two units of one make name their files in series of their own (an A and a
// B camera, a take recorder and a boom recorder).
std::string file_series(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    std::string letters;
    for (const char c : stem) {
        if (std::isdigit(static_cast<unsigned char>(c))) return letters;
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        letters.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return "";
}

// The number a device writes after those letters into its file names: 31 for ZOOM0031.WAV, 1 for
// T001.WAV and for A001C002.mov (the reel); none for a name without one. A recorder numbers its
// files one after another, so two files of one series under two numbers are two files it wrote;
// channel files of one take share the take's number (T001_1.WAV, T001_2.WAV).
std::optional<long> file_number(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    std::size_t i = 0;
    while (i < stem.size() && std::isalpha(static_cast<unsigned char>(stem[i]))) ++i;
    std::size_t j = i;
    while (j < stem.size() && j - i < 9 && std::isdigit(static_cast<unsigned char>(stem[j]))) ++j;
    if (i == 0 || j == i) return std::nullopt;
    return std::stol(stem.substr(i, j - i));
}

// When and with what device each clip was recorded, as its media say.
struct Recorded {
    Times times;
    Devices devices;

    double clock_tolerance = 0.0;  // seconds

    // Whether `a` lies over `b` on the timeline although their device recorded them one after the
    // other, by its own clock: it records one file at a time. Files recorded together (channel
    // files of one take) and files whose times are unknown (the device named only by a guess from
    // the file name) may overlap.
    bool lies_over(const Placement& a, const Placement& b) const {
        if (a.clip == b.clip) return false;
        const auto da = devices.find(a.clip->name);
        const auto db = devices.find(b.clip->name);
        const auto ta = time_of(a.clip), tb = time_of(b.clip);
        if (da == devices.end() || db == devices.end() || da->second != db->second || !ta || !tb)
            return false;
        const bool one_after_other = *ta + a.clip->duration() <= *tb + clock_tolerance ||
                                     *tb + b.clip->duration() <= *ta + clock_tolerance;
        return one_after_other && overlap(a, b) > DEVICE_OVERLAP;
    }
    // Seconds by which two placed files lie over one another; negative when they do not.
    static double overlap(const Placement& a, const Placement& b) {
        const double a0 = a.first_sample(), b0 = b.first_sample();
        const double a1 = a0 + a.clip->duration() * (1.0 + a.drift);
        const double b1 = b0 + b.clip->duration() * (1.0 + b.drift);
        return std::min(a1, b1) - std::max(a0, b0);
    }
    bool same_device(const ClipRef& a, const ClipRef& b) const {
        const auto da = devices.find(a->name);
        const auto db = devices.find(b->name);
        return da != devices.end() && db != devices.end() && da->second == db->second &&
               da->second != NO_DEVICE;
    }
    // Whether `a` and `b` are files of one device in one series of names that it did not record
    // together: it records one file at a time, so neither holds the other's sound, however alike
    // the sound each recorded (a live set's loop). Files recorded together: recording times that
    // overlap, or channel files of one take, as long as each other.
    bool recorded_apart(const ClipRef& a, const ClipRef& b) const {
        if (a == b || !same_device(a, b) || file_series(a->path) != file_series(b->path)) return false;
        const auto ta = time_of(a), tb = time_of(b);
        if (ta && tb)
            return *ta + a->duration() <= *tb + clock_tolerance ||
                   *tb + b->duration() <= *ta + clock_tolerance;
        // A recording split at a size limit: its files but the last are as long as each other.
        const auto na = file_number(a->path), nb = file_number(b->path);
        return std::abs(a->duration() - b->duration()) > SAME_LENGTH || (na && nb && *na != *nb);
    }
    // Whether `b` may be the file its device wrote right after `a`, as a recorder splits one long
    // recording into files at a size limit: of one device, named in one series, numbered next,
    // and when both recording times are known, `b`'s continuing `a`'s.
    bool may_continue(const ClipRef& a, const ClipRef& b) const {
        if (a == b || !same_device(a, b) || file_series(a->path).empty() ||
            file_series(a->path) != file_series(b->path))
            return false;
        const auto na = file_number(a->path), nb = file_number(b->path);
        if (!na || !nb || *nb != *na + 1) return false;
        const auto ta = time_of(a), tb = time_of(b);
        return !ta || !tb || std::abs(*ta + a->duration() - *tb) <= clock_tolerance;
    }
    // Whether `a` and `b` are files of one device named in two series of their own (a take's
    // T001.WAV beside a boom's B001.WAV): two units of one make, which may record at once.
    bool in_series_of_their_own(const ClipRef& a, const ClipRef& b) const {
        const std::string series_a = file_series(a->path), series_b = file_series(b->path);
        return same_device(a, b) && !series_a.empty() && !series_b.empty() && series_a != series_b;
    }
    bool lies_over_any(const Placement& p, const Placed& placed) const {
        return std::any_of(placed.begin(), placed.end(),
                           [&](const auto& q) { return lies_over(p, q.second); });
    }
    // Whether `p` lies over a placed file that its device recorded apart from it, by their
    // recording times or, without them, by their names and lengths (recorded_apart).
    bool lies_over_own_device(const Placement& p, const Placed& placed) const {
        return std::any_of(placed.begin(), placed.end(), [&](const auto& q) {
            return recorded_apart(p.clip, q.second.clip) && overlap(p, q.second) > DEVICE_OVERLAP;
        });
    }
    std::optional<double> time_of(const ClipRef& clip) const {
        const auto it = times.find(clip->name);
        return it == times.end() ? std::nullopt : it->second;
    }
};

Recorded recorded_of(Live& live, const std::vector<ClipRef>& clips) {
    Recorded r;
    r.clock_tolerance = live.constants.clock_tolerance;
    for (const ClipRef& clip : clips) {
        r.times[clip->name] = live.recorded_at(clip->path);
        r.devices[clip->name] = live.device(clip->path);
    }
    return r;
}

// Seconds either side of the middle of each stretch of an anchor listened to for a clip's other
// places: a search over a minute or two hears its best place there, where one over a whole set
// may miss it.
constexpr double ELSEWHERE_REACH_S = 30.0;

// Weighs `here`, where `clip` was heard on `anchor`, against the places the sound alone may mean:
// those a coarse search of it on `anchor` lists at more than half its best, or all it lists when
// its best scores under `min_confidence` (weigh_place): a bed heard at every bar, or a like
// section of a song, may score best where the clip's own place scores far behind.
// `focus_start` is where the anchor lies for the progress focus. `also` is a place weighed first
// besides those: where the anchor's own whole-length alignment hears the clip. `along` tells
// whether the rest of the anchor is listened to, stretch by stretch, when the coarse list does not
// name `here`.
Verdict weigh_on_coarse(Live& live, const Placement& anchor, double focus_start, const ClipRef& clip,
                        const align::Match& here, double width, double min_confidence,
                        const std::function<std::optional<align::Match>(double, double)>& search,
                        const std::optional<align::Match>& also = std::nullopt, bool along = true) {
    const std::vector<align::Match> coarse = focused(live, clip->name, focus_start, [&] {
        return live.contour_candidates(anchor.clip->audio, clip->audio, clip->sample_rate);
    });
    std::vector<align::Match> places;
    if (also) places.push_back(*also);
    for (const align::Match& m : coarse)
        if (m.confidence > HELD_SHARE * coarse.front().confidence) places.push_back(m);
    const std::size_t searched = places.size();
    if (!coarse.empty() && coarse.front().confidence < min_confidence)
        for (const align::Match& m : coarse)
            if (!(m.confidence > HELD_SHARE * coarse.front().confidence)) places.push_back(m);
    Weighed found;
    // A coarse list sure of other places than `here` (a loop's other bars crowding it) tells the
    // clip's place from others no better than one unsure of all.
    const bool names_here = std::any_of(coarse.begin(), coarse.end(), [&](const align::Match& m) {
        return m.confidence > HELD_SHARE * coarse.front().confidence &&
               std::abs(m.offset - here.offset) <= SAME_PLACE_S;
    });
    const bool unsure = coarse.empty() || coarse.front().confidence < min_confidence || !names_here;
    // Nor does it name the clip's other places: a whole-length search keeps only its few best
    // peaks, which a loop-built song's bars may crowd, and another place holding the whole clip
    // (its section played again), or more of it, may lie anywhere along the anchor. With no
    // position to choose by, the rest of the anchor is listened to stretch by stretch, beyond the
    // repeats beside `here` listened for below.
    if (unsure && along) {
        const double last = anchor.clip->duration() - clip->duration();
        for (const auto& [from, to] :
             {std::pair{0.0, here.offset - REPEAT_LOOPED}, std::pair{here.offset + REPEAT_LOOPED, last}})
            for (double at = from; at < to; at += 2.0 * ELSEWHERE_REACH_S) {
                const double end = std::min(to, at + 2.0 * ELSEWHERE_REACH_S);
                // The stretch's best place is weighed by what it holds, however unsure the ear is
                // of it there: a sound that comes again within the stretch scores low for the very
                // repeat that makes its place a rival of `here`.
                if (const auto there = search((at + end) / 2.0, (end - at) / 2.0)) places.push_back(*there);
            }
    }
    return weigh_place(live, anchor.clip->audio, *clip, here, places, searched, width, found, search,
                       unsure ? REPEAT_LOOPED : REPEAT_BESIDE);
}

// Where `clip` sits when `match` places it against `anchor`.
Placement heard_at(const ClipRef& clip, const Placement& anchor, const align::Match& match) {
    return Placement{clip,
                     anchor.start + match.offset_at(clip->duration() / 2.0),
                     match.confidence,
                     anchor.clip->name,
                     match.drift,
                     std::nullopt};
}

// Of the places where `heard` lays a clip that the reference's takes hold more than once, the
// one its recording time points at on the reference's clock, when that is clearly the nearest;
// none when the time is unknown or lies between takes.
std::optional<Placement> by_clock(const std::vector<Placement>& heard, const Placement& best,
                                  std::optional<double> from_reference) {
    const bool elsewhere = std::any_of(heard.begin(), heard.end(), [&](const Placement& p) {
        return std::abs(p.first_sample() - best.first_sample()) > NEAR_SEARCH;
    });
    if (!elsewhere) return best;
    if (!from_reference) return std::nullopt;
    auto off = [&](const Placement& p) { return std::abs(p.first_sample() - *from_reference); };
    const Placement* nearest = &heard.front();
    for (const Placement& p : heard)
        if (off(p) < off(*nearest)) nearest = &p;
    for (const Placement& p : heard)
        if (std::abs(p.first_sample() - nearest->first_sample()) > NEAR_SEARCH &&
            off(p) < 2.0 * off(*nearest))
            return std::nullopt;
    return *nearest;
}

// Moves the clips named in `dropped` from `placed` to the end of `pending`, in the order they were
// placed, with every clip laid against one of them.
void drop_with_dependents(Placed& placed, std::vector<ClipRef>& pending, std::set<std::string> dropped) {
    for (bool more = !dropped.empty(); more;) {
        more = false;
        for (const auto& [name, placement] : placed)
            if (placement.anchor && dropped.count(*placement.anchor) && dropped.insert(name).second)
                more = true;
    }
    if (dropped.empty()) return;
    Placed kept;
    for (const auto& [name, placement] : placed) {
        if (dropped.count(name))
            pending.push_back(placement.clip);
        else
            kept.set(name, placement);
    }
    placed = std::move(kept);
}

// A device's clock: the offset (first sample on the timeline minus recording time) that more than
// half of its placed clips, `offsets` (name, offset), agree on within `tolerance`; the reference's
// own (`ref`) when the reference is among them. None without such a majority.
std::optional<double> agreed_clock(const std::vector<std::pair<std::string, double>>& offsets,
                                   const std::string& ref, double tolerance) {
    const auto agreeing = [&](double offset) {
        return std::count_if(offsets.begin(), offsets.end(),
                             [&](const auto& o) { return std::abs(o.second - offset) <= tolerance; });
    };
    std::optional<double> clock;
    long most = 0;
    for (const auto& [name, offset] : offsets) {
        if (name == ref) return offset;
        if (const long n = agreeing(offset); n > most) {
            most = n;
            clock = offset;
        }
    }
    if (!clock || 2 * agreeing(*clock) <= static_cast<long>(offsets.size())) return std::nullopt;
    return clock;
}

// Drops from `placed` (to `pending`) every clip laid where its device's clock does not agree: a
// device records on one clock, so its clips lie each at its recording time plus one offset. Where
// more than half a device's placed clips with recording times agree on that offset (within the
// clock tolerance; the reference's device: on the reference's own), those that lie elsewhere
// were laid by a sound that another place holds too; so were the clips laid against them.
void keep_to_device_clocks(Placed& placed, std::vector<ClipRef>& pending, const Recorded& recorded,
                           const ClipRef& ref) {
    std::map<std::string, std::vector<std::pair<std::string, double>>> by_device;  // name, offset
    for (const auto& [name, placement] : placed) {
        const auto device = recorded.devices.find(name);
        const std::optional<double> time = recorded.time_of(placement.clip);
        if (device == recorded.devices.end() || device->second == NO_DEVICE || !time) continue;
        by_device[device->second].emplace_back(name, placement.first_sample() - *time);
    }
    std::set<std::string> dropped;
    for (const auto& [device, offsets] : by_device) {
        const std::optional<double> clock = agreed_clock(offsets, ref->name, recorded.clock_tolerance);
        if (!clock) continue;
        for (const auto& [name, offset] : offsets)
            if (std::abs(offset - *clock) > recorded.clock_tolerance && name != ref->name)
                dropped.insert(name);
    }
    drop_with_dependents(placed, pending, std::move(dropped));
}

// Where a file of the reference's recorder stays unplaced (in `pending`), a clip laid where none
// of that recorder's placed files lies may belong to the unplaced file's take, laid through other
// clips on a sound that take shares with another: only that file could place it. Such clips are
// dropped from `placed` (to `pending`), with the clips laid against them.
void keep_to_laid_takes(Placed& placed, std::vector<ClipRef>& pending, const Recorded& recorded,
                        const ClipRef& ref) {
    if (std::none_of(pending.begin(), pending.end(),
                     [&](const ClipRef& clip) { return recorded.same_device(clip, ref); }))
        return;
    std::vector<Span> takes;
    for (const auto& [name, placement] : placed)
        if (placement.clip == ref || recorded.same_device(placement.clip, ref))
            takes.emplace_back(
                placement.first_sample(),
                placement.first_sample() + placement.clip->duration() * (1.0 + placement.drift));
    std::set<std::string> dropped;
    for (const auto& [name, placement] : placed) {
        if (placement.clip == ref || recorded.same_device(placement.clip, ref)) continue;
        const double first = placement.first_sample();
        if (!overlaps(takes, Span{first, first + placement.clip->duration() * (1.0 + placement.drift)}))
            dropped.insert(name);
    }
    drop_with_dependents(placed, pending, std::move(dropped));
}

// Seconds by which the places a clip is heard at on two files of a split recording laid end to end
// may differ: the clip lies across the split where the files meet, heard on both. So far apart may
// two placed files of such a recording lie and still meet end to end.
constexpr double SERIES_MEETS = 0.02;
// Seconds of each of two files of a split recording heard joined where they meet: as much as a
// clip across the split that neither file places alone holds.
constexpr double JOIN_REACH_S = 60.0;

// Where each file of `unplaced` lies when it is the next or the last file of a recording its
// device split into files, of which one is placed: laid right after the file written before it,
// or right before the one written after it, on that file's drift, file after file from the placed
// one. Each is anchored to the file it lies beside, placed or laid so.
std::vector<Placement> laid_end_to_end(const Placed& placed, const std::vector<ClipRef>& unplaced,
                                       const Recorded& recorded) {
    std::vector<Placement> laid;
    const auto lay_beside = [&](const ClipRef& clip, const Placement& k) -> bool {
        const double end = k.first_sample() + k.clip->duration() * (1.0 + k.drift);
        double first = 0.0;
        if (recorded.may_continue(k.clip, clip))
            first = end;
        else if (recorded.may_continue(clip, k.clip))
            first = k.first_sample() - clip->duration() * (1.0 + k.drift);
        else
            return false;
        laid.push_back(Placement{clip, first + k.drift * clip->duration() / 2.0, 0.0, k.clip->name, k.drift,
                                 std::nullopt});
        return true;
    };
    for (bool grew = true; grew;) {
        grew = false;
        for (const ClipRef& clip : unplaced) {
            if (std::any_of(laid.begin(), laid.end(), [&](const Placement& p) { return p.clip == clip; }))
                continue;
            bool beside = false;
            for (const auto& [name, k] : placed)
                if ((beside = lay_beside(clip, k))) break;
            for (std::size_t i = 0; !beside && i < laid.size(); ++i)
                beside = lay_beside(clip, Placement(laid[i]));
            grew = grew || beside;
        }
    }
    return laid;
}

// build_timeline; `listen_along` as weigh_on_coarse's `along`.
Result laid_by_sound(Live& live, const std::vector<ClipRef>& clips,
                     const std::optional<std::string>& reference, double min_confidence, double origin,
                     bool listen_along) {
    if (clips.empty()) return {};
    const ClipRef ref = pick_reference(clips, reference);
    Placed placed;
    placed.set(ref->name, laid_at(ref, 0.0));
    std::vector<ClipRef> pending;
    for (const ClipRef& clip : clips)
        if (clip != ref) pending.push_back(clip);
    const Recorded recorded = recorded_of(live, clips);

    // Each pair (anchor, clip) is aligned once, however many passes ask for it, and heard from
    // head to tail at most once.
    Kept<std::pair<std::string, std::string>, align::Match> cache;
    Kept<std::pair<std::string, std::string>, bool> jumped;
    auto aligned = [&](const Placement& anchor, const ClipRef& clip) -> const align::Match& {
        return cache.get({anchor.clip->name, clip->name}, [&] {
            return focused(live, clip->name, origin + anchor.start,
                           [&] { return live.align(anchor.clip->audio, clip->audio, clip->sample_rate); });
        });
    };

    // Another file of the reference's device that the reference does not clearly hold elsewhere
    // than over itself, where that device was busy, is another take (of the same sound, or of
    // other sound the reference hardly hears): laid by its recording time on the device's clock,
    // which the reference shares.
    const std::optional<double> ref_time = recorded.time_of(ref);
    // Every file of the reference's device is aligned with it below, one after another: all at
    // once here.
    std::vector<ClipRef> own_device;
    for (const ClipRef& clip : pending)
        if (recorded.same_device(clip, ref)) own_device.push_back(clip);
    map_in_order(usable_threads(1, SEARCHERS), own_device.size(),
                 [&](std::size_t i) { return aligned(placed.at(ref->name), own_device[i]); });
    bool takes = false;
    for (const ClipRef& clip : pending) {
        const std::optional<double> time = recorded.time_of(clip);
        if (!ref_time || !time || !recorded.same_device(clip, ref)) continue;
        const align::Match& match = aligned(placed.at(ref->name), clip);
        const Placement heard = heard_at(clip, placed.at(ref->name), match);
        const double at_clock = *time - *ref_time;  // where its time zero lies: no drift on one clock
        const Placement take{clip,      at_clock, std::max(match.confidence, min_confidence),
                             ref->name, 0.0,      std::nullopt};
        const bool heard_elsewhere =
            match.confidence >= min_confidence && !recorded.lies_over(heard, placed.at(ref->name));
        if (!heard_elsewhere && !recorded.lies_over_any(take, placed)) {
            placed.set(clip->name, take);
            takes = true;
        }
    }
    // A file of a series of its own (a boom's B001.WAV beside the take's T001.WAV) that the
    // reference hears over all of it that lies within the reference, every stretch at least
    // HELD_SHARE as well as the best, was recorded with it, by another unit of the make. One that
    // misses a stretch holds sound the reference never heard there (a take file's slate and
    // count-in, where a scene's jukebox played a stretch of its song low under the speech, or
    // another take spoke another slate): recorded elsewhere.
    const auto recorded_with_reference = [&](const ClipRef& clip, const align::Match& match) {
        if (!recorded.in_series_of_their_own(clip, ref)) return false;
        const std::vector<double> heard = live.heard_along(ref->audio, clip->audio, clip->sample_rate, match);
        const std::vector<bool> within =
            stretches_within(ref->duration(), clip->duration(), match, heard.size());
        double best = 0.0;
        for (std::size_t s = 0; s < heard.size(); ++s)
            if (within[s]) best = std::max(best, heard[s]);
        if (best < HEARD_LEAST) return false;
        for (std::size_t s = 0; s < heard.size(); ++s)
            if (within[s] && heard[s] < HELD_SHARE * best) return false;
        return true;
    };
    // A unit records one file at a time: where the reference hears several files of one series
    // over all of them, their sound repeats (a playback deck's song, the same in every take), and
    // none of them tells that it was recorded with the reference.
    std::vector<std::pair<ClipRef, bool>> heard_takes;  // the file, recorded with the reference
    std::map<std::string, int> with_reference;          // by series of names
    for (const ClipRef& clip : pending) {
        if (placed.contains(clip->name) || !recorded.same_device(clip, ref) ||
            (ref_time && recorded.time_of(clip)))
            continue;
        const align::Match& match = aligned(placed.at(ref->name), clip);
        const bool channel_file = std::abs(clip->duration() - ref->duration()) <= SAME_LENGTH &&
                                  std::abs(match.offset) <= SAME_LENGTH;
        if (channel_file || match.confidence < min_confidence) continue;
        const bool with = recorded_with_reference(clip, match);
        if (with) ++with_reference[file_series(clip->path)];
        heard_takes.emplace_back(clip, with);
    }
    std::vector<ClipRef> unlaid;
    for (const auto& [clip, with] : heard_takes)
        if (!with || with_reference[file_series(clip->path)] > 1) unlaid.push_back(clip);
    // Of those, a file that may continue the reference's recording, file after file (a song that
    // runs on across the split comes again in it), may still lie end to end with it, where what
    // crosses the split says so; nowhere else.
    std::vector<ClipRef> split_only;
    for (const Placement& p : laid_end_to_end(placed, unlaid, recorded)) split_only.push_back(p.clip);
    const auto in = [](const std::vector<ClipRef>& list, const ClipRef& clip) {
        return std::find(list.begin(), list.end(), clip) != list.end();
    };
    std::erase_if(pending, [&](const ClipRef& clip) {
        return placed.contains(clip->name) || (in(unlaid, clip) && !in(split_only, clip));
    });
    // Whether a clip laid at `p` may be of the take of one of the `unplaced` files: that file hears
    // it, and its place does not hear a stretch of it that the file lacks while the file lacks none
    // its place hears. A take played back after another holds the song of every camera of the
    // day; a camera's own take holds its slate and count-in too, which no other take heard.
    Kept<std::pair<std::string, std::string>, align::Match> in_unlaid;
    const auto heard_in = [&](const std::vector<ClipRef>& unplaced, const Placement& p, const Placed& laid) {
        const ClipRef& clip = p.clip;
        std::optional<std::vector<double>> heard_here;
        for (const ClipRef& take : unplaced) {
            const align::Match& there = in_unlaid.get({take->name, clip->name}, [&] {
                return focused(live, clip->name, origin,
                               [&] { return live.align(take->audio, clip->audio, clip->sample_rate); });
            });
            if (there.confidence < min_confidence) continue;
            if (!p.anchor) return true;
            if (!heard_here) {
                const Placement& anchor = laid.at(*p.anchor);
                const align::Match line{p.first_sample() - anchor.start, p.confidence, p.drift};
                heard_here = live.heard_along(anchor.clip->audio, clip->audio, clip->sample_rate, line);
            }
            const std::vector<double> heard_there =
                live.heard_along(take->audio, clip->audio, clip->sample_rate, there);
            // What the clip holds beyond the end of that file, that file never heard: only the
            // stretches it lays within itself tell whether it lacks one the place hears.
            std::vector<double> here_within = *heard_here;
            const std::vector<bool> within =
                stretches_within(take->duration(), clip->duration(), there, heard_there.size());
            for (std::size_t s = 0; s < here_within.size() && s < within.size(); ++s)
                if (!within[s]) here_within[s] = 0.0;
            if (!hears_what_lacks(here_within, heard_there) || hears_what_lacks(heard_there, *heard_here))
                return true;
        }
        return false;
    };
    const auto heard_in_unlaid = [&](const Placement& p) {
        std::vector<ClipRef> unplaced;
        for (const ClipRef& clip : unlaid)
            if (!placed.contains(clip->name)) unplaced.push_back(clip);
        return heard_in(unplaced, p, placed);
    };

    // The line on which the sound of two files of a split recording, `earlier` and `later` laid
    // end to end, joined where they meet, hears `clip` across the split, heard on both sides of it;
    // its offset counted from `earlier`'s first sample, and how well it hears each stretch of the
    // clip there. None where the joined sound hears the clip under `min_confidence`, on one file
    // only, or not across the split.
    Kept<std::pair<std::string, std::string>, ClipRef> joins;
    Kept<std::pair<std::string, std::string>, align::Match> heard_on_join;
    struct Across {
        align::Match line;
        std::vector<double> heard;  // each stretch of the clip, as align::heard_along hears it there
    };
    const auto across_the_join = [&](const Placement& earlier, const Placement& later,
                                     const ClipRef& clip) -> std::optional<Across> {
        const int rate = earlier.clip->sample_rate;
        if (later.clip->sample_rate != rate || clip->sample_rate != rate) return std::nullopt;
        const ClipRef& join = joins.get({earlier.clip->name, later.clip->name}, [&] {
            const auto reach = static_cast<std::size_t>(JOIN_REACH_S * rate);
            const std::size_t ahead = std::min(reach, earlier.clip->audio.size());
            const std::size_t behind = std::min(reach, later.clip->audio.size());
            std::vector<float> sound(earlier.clip->audio.end() - static_cast<std::ptrdiff_t>(ahead),
                                     earlier.clip->audio.end());
            sound.insert(sound.end(), later.clip->audio.begin(),
                         later.clip->audio.begin() + static_cast<std::ptrdiff_t>(behind));
            return std::make_shared<Clip>(Clip{earlier.clip->name + "+" + later.clip->name,
                                               earlier.clip->path, audio::SoundBuffer(std::move(sound)), rate,
                                               nullptr});
        });
        // Where the join starts within `earlier`, and where the files meet within the join.
        const double join_from = earlier.clip->duration() - std::min(JOIN_REACH_S, earlier.clip->duration());
        const double meets = earlier.clip->duration() - join_from;
        const align::Match& m = heard_on_join.get({join->name, clip->name}, [&] {
            return focused(live, clip->name, origin + earlier.start + join_from,
                           [&] { return live.align(join->audio, clip->audio, clip->sample_rate); });
        });
        if (m.confidence < min_confidence) return std::nullopt;
        const std::vector<double> heard = live.heard_along(join->audio, clip->audio, clip->sample_rate, m);
        const std::vector<bool> before = stretches_within(meets, clip->duration(), m, heard.size());
        const std::vector<bool> after =
            stretches_within(join->duration() - meets, clip->duration(),
                             align::Match{m.offset - meets, m.confidence, m.drift}, heard.size());
        double best = 0.0, best_before = 0.0, best_after = 0.0;
        for (std::size_t k = 0; k < heard.size(); ++k) {
            best = std::max(best, heard[k]);
            if (before[k]) best_before = std::max(best_before, heard[k]);
            if (after[k]) best_after = std::max(best_after, heard[k]);
        }
        if (std::min(best_before, best_after) < std::max(HEARD_LEAST, HELD_SHARE * best)) return std::nullopt;
        return Across{align::Match{m.offset + join_from, m.confidence, m.drift}, heard};
    };

    // Whether no other place of `anchor` holds the whole clip as `here` does, weighed once per
    // anchor, clip and place.
    Kept<std::tuple<std::string, std::string, double>, bool> once;
    const auto held_once_at = [&](const Placement& anchor, const ClipRef& clip, const align::Match& here,
                                  const std::optional<align::Match>& also = std::nullopt) {
        return once.get({anchor.clip->name, clip->name, here.offset}, [&] {
            return weigh_on_coarse(
                       live, anchor, origin + anchor.start, clip, here, 0.0, min_confidence,
                       [&](double expected, double radius) {
                           return focused(live, clip->name, origin + anchor.start, [&] {
                               return live.track(anchor.clip->audio, clip->audio, clip->sample_rate, expected,
                                                 radius, here.drift);
                           });
                       },
                       also, listen_along) == Verdict::take;
        });
    };
    // The files of the recording the reference is one of: the reference and the files that
    // continue it, file after file, where its device split one recording at a size limit; placed,
    // or laid end to end with the placed ones (`laid`).
    const auto recording_files = [&](const std::vector<Placement>& laid) {
        std::vector<Placement> files{placed.at(ref->name)};
        const auto next_to_one = [&](const ClipRef& c) {
            return std::none_of(files.begin(), files.end(),
                                [&](const Placement& f) { return f.clip == c; }) &&
                   std::any_of(files.begin(), files.end(), [&](const Placement& f) {
                       return recorded.may_continue(f.clip, c) || recorded.may_continue(c, f.clip);
                   });
        };
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [name, p] : placed)
                if (next_to_one(p.clip)) files.push_back(p), grew = true;
            for (const Placement& p : laid)
                if (next_to_one(p.clip)) files.push_back(p), grew = true;
        }
        return files;
    };
    // An anchor that holds the clip's sound once may hold only one of its repeats, the others
    // lying beyond its ends: the recording that holds the day is weighed too. Where a file of it
    // covers the whole clip at the place the anchor puts it, that file is weighed at that place:
    // an anchor that holds only part of the clip's sound (a camera that stopped before the song's
    // end) may hear that part at a repeat of it, where the recording hears the rest of the clip
    // elsewhere. A recording split into files holds the day in all of them: a clip whose whole
    // sound another of its files holds as well (a song's loop played again after the split) has
    // no place the sound tells. A take of the reference's recorder that lies beyond the
    // reference holds its own sound: where the reference does not hear the clip at all, it holds
    // none of its repeats either.
    const auto held_once = [&](const Placement& best, const std::vector<Placement>& laid) {
        const Placement& anchor = placed.at(*best.anchor);
        if (!held_once_at(anchor, best.clip, cache.at({anchor.clip->name, best.clip->name}))) return false;
        const std::vector<Placement> files = recording_files(laid);
        const auto line_on = [&](const Placement& file) {
            return align::Match{best.first_sample() - file.first_sample(), best.confidence, best.drift};
        };
        // How well the recording explains each stretch of the clip with its time zero at timeline
        // second `first`, file by file: a clip across a split is heard partly on each file.
        const auto heard_from = [&](double first) {
            std::vector<double> heard;
            for (const Placement& file : files) {
                const std::vector<double> on_file =
                    live.heard_along(file.clip->audio, best.clip->audio, best.clip->sample_rate,
                                     align::Match{first - file.first_sample(), best.confidence, best.drift});
                heard.resize(std::max(heard.size(), on_file.size()), 0.0);
                for (std::size_t s = 0; s < on_file.size(); ++s) heard[s] = std::max(heard[s], on_file[s]);
            }
            return heard;
        };
        const auto holder = std::find_if(files.begin(), files.end(), [&](const Placement& file) {
            const double first = best.first_sample() - file.first_sample();
            return first >= 0.0 &&
                   first + best.clip->duration() * (1.0 + best.drift) <= file.clip->duration();
        });
        if (holder != files.end() && holder->clip != anchor.clip &&
            !held_once_at(*holder, best.clip, line_on(*holder), aligned(*holder, best.clip)))
            return false;
        // The recording may stop before the day does (a desk feed), where another recorder goes
        // on: the longest other placed file that covers the whole clip there and reaches beyond
        // the recording, where its repeats go unheard, is weighed as well.
        double from = std::numeric_limits<double>::infinity();
        double to = -from;
        for (const Placement& f : files) {
            from = std::min(from, f.first_sample());
            to = std::max(to, f.first_sample() + f.clip->duration());
        }
        const Placement* longest = nullptr;
        for (const auto& [name, p] : placed) {
            if (p.clip == anchor.clip || p.clip->duration() <= best.clip->duration() ||
                std::any_of(files.begin(), files.end(), [&](const Placement& f) { return f.clip == p.clip; }))
                continue;
            if (p.first_sample() >= from && p.first_sample() + p.clip->duration() <= to) continue;
            const double first = best.first_sample() - p.first_sample();
            if (first >= 0.0 && first + best.clip->duration() * (1.0 + best.drift) <= p.clip->duration() &&
                (!longest || p.clip->duration() > longest->clip->duration()))
                longest = &p;
        }
        if (longest && !held_once_at(*longest, best.clip, line_on(*longest), aligned(*longest, best.clip)))
            return false;
        // Each file's own alignment of the clip names the place of it that file hears best, and
        // the sound of two of them joined where they meet the place it hears across the split.
        const std::vector<double> heard_here = heard_from(best.first_sample());
        const auto elsewhere = [&](double first, const std::vector<double>& there) {
            return std::abs(first - best.first_sample()) >= SAME_PLACE_S && holds_whole(heard_here, there);
        };
        for (const Placement& file : files) {
            const double first = file.first_sample() + aligned(file, best.clip).offset;
            if (elsewhere(first, heard_from(first))) return false;
            for (const Placement& next : files)
                if (recorded.may_continue(file.clip, next.clip))
                    if (const auto across = across_the_join(file, next, best.clip);
                        across && elsewhere(file.first_sample() + across->line.offset, across->heard))
                        return false;
        }
        if (holder != files.end()) return true;
        if (*best.anchor == ref->name) return true;
        const align::Match& on_ref_own = aligned(placed.at(ref->name), best.clip);
        const bool own_sound =
            recorded.same_device(anchor.clip, ref) ||
            std::any_of(clips.begin(), clips.end(), [&](const ClipRef& c) {
                return recorded.may_continue(c, anchor.clip) || recorded.may_continue(anchor.clip, c);
            });
        if (own_sound && on_ref_own.confidence < min_confidence) return true;
        return held_once_at(placed.at(ref->name), best.clip, on_ref_own);
    };

    // Whether `p` lies on the take file of the reference's recorder that a clip recorded at
    // `from_reference` on the reference's clock points at, when it points at one: a camera's clock
    // and the recorder's agree within a few seconds, and a take played again holds the clip's
    // sound as well as its own. Files of the recorder that lie over one another were recorded
    // together (a take and its boom): one take.
    const auto on_take_pointed_at = [&](const Placement& p, double from_reference) {
        std::optional<Span> pointed;
        for (const auto& [name, take] : placed) {
            if (!recorded.same_device(take.clip, ref)) continue;
            const Span span{take.first_sample(), take.first_sample() + take.clip->duration()};
            if (from_reference < span.first - CLOCK_SEARCH || from_reference > span.second + CLOCK_SEARCH)
                continue;
            if (pointed && overlaps({*pointed}, span)) {
                pointed = Span{std::min(pointed->first, span.first), std::max(pointed->second, span.second)};
                continue;
            }
            if (pointed) return true;  // between two takes: it points at neither
            pointed = span;
        }
        if (!pointed) return true;
        return overlaps({*pointed}, Span{p.first_sample(), p.first_sample() + p.clip->duration()});
    };

    // A file of a recording its device split into files, laid end to end with a placed one: placed
    // there when a placed clip that lies across the split is heard on it at that clip's own place.
    // What crosses the split tells that the two are one recording, and where the next one lies.
    // The file is listened to right there: the part of the clip it holds may be heard as well at
    // other places of it (a song's loop), which leaves a whole-length alignment unsure. A clip
    // still unplaced (`unplaced`) tells it too, where the file hears it across the split and the
    // placed file hears the rest of it right there: the part the placed file holds may be too
    // short, or come again in it, for the placed file alone to place the clip.
    Kept<std::pair<std::string, std::string>, std::optional<align::Match>> heard_across;
    const auto across_the_split = [&](const Placement& here,
                                      const std::vector<ClipRef>& unplaced) -> std::optional<Placement> {
        if (!placed.contains(*here.anchor)) return std::nullopt;
        const Placement& beside = placed.at(*here.anchor);
        const double meets = std::max(here.first_sample(), beside.first_sample());
        const auto crosses = [&](const Placement& p) {
            const double first = p.first_sample();
            return first < meets && meets < first + p.clip->duration() * (1.0 + p.drift);
        };
        std::optional<Placement> found;
        for (const ClipRef& clip : unplaced) {
            if (clip == here.clip || recorded.same_device(clip, here.clip)) continue;
            const align::Match& on_here = aligned(here, clip);
            if (on_here.confidence < min_confidence) continue;
            const Placement p = heard_at(clip, here, on_here);
            if (!crosses(p)) continue;
            const std::optional<align::Match>& m = heard_across.get({beside.clip->name, clip->name}, [&] {
                return focused(live, clip->name, origin + beside.start, [&] {
                    return live.track(beside.clip->audio, clip->audio, clip->sample_rate,
                                      p.first_sample() - beside.first_sample(), NEAR_SEARCH, p.drift);
                });
            });
            if (!m || m->confidence < min_confidence ||
                std::abs(heard_at(clip, beside, *m).first_sample() - p.first_sample()) > SERIES_MEETS)
                continue;
            const double confidence = std::min(m->confidence, on_here.confidence);
            if (!found || confidence > found->confidence) {
                found = here;
                found->confidence = confidence;
            }
        }
        for (const auto& [name, p] : placed) {
            if (recorded.same_device(p.clip, here.clip) || !crosses(p)) continue;
            const double first = p.first_sample();
            const std::optional<align::Match>& m = heard_across.get({here.clip->name, name}, [&] {
                return focused(live, here.clip->name, origin + here.start, [&] {
                    return live.track(here.clip->audio, p.clip->audio, p.clip->sample_rate,
                                      first - here.first_sample(), NEAR_SEARCH, p.drift);
                });
            });
            if (!m || m->confidence < min_confidence ||
                std::abs(heard_at(p.clip, here, *m).first_sample() - first) > SERIES_MEETS)
                continue;
            if (!found || m->confidence > found->confidence) {
                found = here;
                found->confidence = m->confidence;
            }
        }
        if (found) return found;
        // Heard on the two files' sound joined where they meet: a clip whose part on either file is
        // too short, or too like another stretch of that file, for the file alone to place it.
        const bool first = here.first_sample() < beside.first_sample();
        for (const ClipRef& clip : unplaced) {
            if (clip == here.clip || recorded.same_device(clip, here.clip)) continue;
            const std::optional<Across> m =
                first ? across_the_join(here, beside, clip) : across_the_join(beside, here, clip);
            if (m && (!found || m->line.confidence > found->confidence)) {
                found = here;
                found->confidence = m->line.confidence;
            }
        }
        return found;
    };
    const auto clash = [&](const Placement& a, const Placement& b) { return recorded.lies_over(a, b); };
    const auto best_here = [&](const ClipRef& clip) {
        // The unplaced files of a split recording, laid end to end with its placed files: a clip
        // one of them hears better, elsewhere than where the placed files hear it, waits for it
        // (its sound may come again in the placed files: a song's loop, a chorus).
        std::vector<ClipRef> unplaced;
        for (const ClipRef& c : clips)
            if (!placed.contains(c->name) && (!in(unlaid, c) || in(split_only, c))) unplaced.push_back(c);
        const std::vector<Placement> end_to_end = laid_end_to_end(placed, unplaced, recorded);
        for (const Placement& here : end_to_end)
            if (here.clip == clip)
                if (std::optional<Placement> laid = across_the_split(here, unplaced)) return laid;
        if (in(split_only, clip)) return std::optional<Placement>{};
        // Every place an anchor hears the clip at, but over a file of its own device recorded apart
        // from it (a take file on another take's song); nor through one, which may hold only a
        // repeat of its sound.
        std::vector<Placement> heard;
        for (const auto& [anchor_name, anchor] : placed) {
            if (recorded.recorded_apart(anchor.clip, clip)) continue;
            Placement p = heard_at(clip, anchor, aligned(anchor, clip));
            if (p.confidence >= min_confidence && !recorded.lies_over_any(p, placed) &&
                !recorded.lies_over_own_device(p, placed))
                heard.push_back(std::move(p));
        }
        if (heard.empty()) return std::optional<Placement>{};
        std::optional<Placement> best = heard.front();
        for (const Placement& p : heard)
            if (p.confidence > best->confidence) best = p;
        // A clip across the split of a recording in files is heard whole only on the two files'
        // sound joined where they meet. Each file alone hears a part of it, which may come again
        // elsewhere in that file (a loop played on after the split) and be heard better there:
        // where the joined sound hears the clip better than that, the place one of the two files
        // hears its own part at, where the join lays the clip, is the one weighed, as sure as the
        // join is of it (the file alone, hearing a part, may be unsure).
        const std::vector<Placement> files = recording_files(end_to_end);
        for (const Placement& file : files)
            for (const Placement& next : files) {
                if (!recorded.may_continue(file.clip, next.clip) || recorded.same_device(file.clip, clip))
                    continue;
                const std::optional<Across> across = across_the_join(file, next, clip);
                if (!across || !(across->line.confidence > best->confidence)) continue;
                const double joined = heard_at(clip, file, across->line).first_sample();
                for (const Placement* own : {&file, &next}) {
                    if (!placed.contains(own->clip->name)) continue;
                    Placement p = heard_at(clip, *own, aligned(*own, clip));
                    if (std::abs(p.first_sample() - joined) > SERIES_MEETS ||
                        recorded.lies_over_any(p, placed) || recorded.lies_over_own_device(p, placed))
                        continue;
                    p.confidence = across->line.confidence;
                    best = p;
                    break;
                }
            }
        for (const Placement& here : end_to_end) {
            if (recorded.same_device(here.clip, clip)) continue;
            const align::Match& m = aligned(here, clip);
            if (m.confidence >= min_confidence && m.confidence > best->confidence &&
                std::abs(heard_at(clip, here, m).first_sample() - best->first_sample()) > SERIES_MEETS)
                return std::optional<Placement>{};
        }
        if (takes) {
            std::optional<double> from_reference;
            if (const auto time = recorded.time_of(clip); time && ref_time)
                from_reference = *time - *ref_time;
            best = by_clock(heard, *best, from_reference);
            if (!best || (from_reference && !on_take_pointed_at(*best, *from_reference)))
                return std::optional<Placement>{};
        }
        // With no position to choose by, a clip heard whole at several places of its anchor (a
        // bar of a song, a chorus sung twice) stays unplaced here; its clock may place it later.
        if (!held_once(*best, end_to_end) || heard_in_unlaid(*best)) return std::optional<Placement>{};
        // One line laid over a clip whose samples were lost somewhere would leave everything after
        // the gap off by its length; a placement here is one line, so such a clip stays unmatched.
        // Its anchor hears it only as far as the anchor reaches: one that ends before the gap
        // hears no jump. So the clip is heard over its whole length, against its anchor and
        // against every placed clip that covers what the anchors before it did not.
        const double first = best->first_sample();
        std::vector<Span> rest{{first, first + clip->duration() * (1.0 + best->drift)}};
        std::vector<const Placement*> heard_against{&placed.at(*best->anchor)};
        for (const auto& [anchor_name, anchor] : placed)
            if (anchor_name != *best->anchor) heard_against.push_back(&anchor);
        for (const Placement* anchor : heard_against) {
            const Span reach{anchor->start, anchor->start + anchor->clip->duration()};
            if (anchor != heard_against.front() && !overlaps(rest, reach)) continue;
            const auto key = std::make_pair(anchor->clip->name, clip->name);
            if (jumped.get(key, [&] { return jumps(live, *anchor, clip, cache.at(key), origin); }))
                return std::optional<Placement>{};
            rest = without(rest, reach);
            if (rest.empty()) break;
        }
        return best;
    };
    pending = in_passes(placed, std::move(pending), min_confidence, clash, best_here, true);
    keep_to_device_clocks(placed, pending, recorded, ref);
    // A file of the reference's recorder that no clock lays and nothing placed is another take
    // all the same when the reference heard it too unsurely to call it one (a song whose bars
    // come back alike leaves the alignment doubting between them): a clip whose sound it holds
    // may be of its take, which only it could place. A file as long as the reference is one of
    // its channels, recorded with it.
    std::vector<ClipRef> unplaced_takes;
    for (const ClipRef& clip : pending)
        if (recorded.same_device(clip, ref) && !(ref_time && recorded.time_of(clip)) &&
            std::abs(clip->duration() - ref->duration()) > SAME_LENGTH)
            unplaced_takes.push_back(clip);
    std::set<std::string> of_unplaced_takes;
    for (const auto& [name, placement] : placed)
        if (placement.clip != ref && !recorded.same_device(placement.clip, ref) &&
            heard_in(unplaced_takes, placement, placed))
            of_unplaced_takes.insert(name);
    drop_with_dependents(placed, pending, std::move(of_unplaced_takes));
    for (const ClipRef& clip : unlaid)
        if (!in(split_only, clip)) pending.push_back(clip);
    keep_to_laid_takes(placed, pending, recorded, ref);
    return finish(placed, std::move(pending));
}

}  // namespace

Result build_timeline(Live& live, const std::vector<ClipRef>& clips,
                      const std::optional<std::string>& reference, double min_confidence, double origin) {
    return laid_by_sound(live, clips, reference, min_confidence, origin, true);
}

Result keep_devices_apart(Live& live, Result result) {
    const double tolerance = live.constants.clock_tolerance;
    std::map<std::string, std::string> devices;
    std::map<std::string, std::optional<double>> times;
    for (const Placement& p : result.placed) {
        devices[p.clip->name] = live.device(p.clip->path);
        times[p.clip->name] = live.recorded_at(p.clip->path);
    }
    const auto extent = [](const Placement& p) {
        const double first =
            p.segments && !p.segments->empty() ? p.segments->front().offset : p.first_sample();
        const double drift = p.segments && !p.segments->empty() ? p.segments->back().drift : p.drift;
        const double last_offset = p.segments && !p.segments->empty() ? p.segments->back().offset : first;
        return std::pair(first, last_offset + p.clip->duration() * (1.0 + drift));
    };
    const auto together = [&](const Placement& a, const Placement& b) {
        const auto ta = times.at(a.clip->name), tb = times.at(b.clip->name);
        if (ta && tb)
            return *ta < *tb + b.clip->duration() - tolerance && *tb < *ta + a.clip->duration() - tolerance;
        return std::abs(a.clip->duration() - b.clip->duration()) <= SAME_LENGTH &&
               std::abs(extent(a).first - extent(b).first) <= SAME_LENGTH;
    };
    const auto lies_over = [&](const Placement& a, const Placement& b) {
        if (a.clip == b.clip || devices.at(a.clip->name) != devices.at(b.clip->name) ||
            devices.at(a.clip->name) == NO_DEVICE || together(a, b))
            return false;
        // Named in series of their own, the two came from two units of one make.
        const std::string series_a = file_series(a.clip->path), series_b = file_series(b.clip->path);
        if (!series_a.empty() && !series_b.empty() && series_a != series_b) return false;
        const auto [a0, a1] = extent(a);
        const auto [b0, b1] = extent(b);
        return std::min(a1, b1) - std::max(a0, b0) > DEVICE_OVERLAP;
    };
    std::vector<std::size_t> order(result.placed.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return result.placed[a].confidence > result.placed[b].confidence;
    });
    std::vector<bool> kept(result.placed.size(), false);
    for (const std::size_t i : order) {
        bool clear = true;
        for (std::size_t k = 0; k < kept.size() && clear; ++k)
            if (kept[k] && lies_over(result.placed[i], result.placed[k])) clear = false;
        kept[i] = clear;
    }
    // A file laid against one that goes is laid by where that one was heard: it goes too, so
    // that every placement's anchor stays placed.
    std::set<std::string> dropped;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!kept[i]) dropped.insert(result.placed[i].clip->name);
    for (bool more = !dropped.empty(); more;) {
        more = false;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const Placement& p = result.placed[i];
            if (kept[i] && p.anchor && dropped.count(*p.anchor)) {
                kept[i] = false;
                more = dropped.insert(p.clip->name).second || more;
            }
        }
    }
    std::vector<Placement> placed;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i])
            placed.push_back(std::move(result.placed[i]));
        else
            result.unmatched.push_back(result.placed[i].clip);
    }
    result.placed = std::move(placed);
    return result;
}

Result place_by_clock(Live& live, Result result, double min_confidence) {
    if (result.unmatched.empty()) return result;
    const auto reference = std::find_if(result.placed.begin(), result.placed.end(),
                                        [](const Placement& p) { return !p.anchor; });
    if (reference == result.placed.end()) return result;
    const Placement ref = *reference;
    const std::optional<double> ref_time = live.recorded_at(ref.clip->path);
    if (!ref_time) return result;
    Placed placed;
    for (const Placement& placement : result.placed) placed.set(placement.clip->name, placement);
    const double tolerance = live.constants.clock_tolerance;
    // The other files of the reference's recorder that lie where their recording times put them
    // on its clock hold takes of their own: a clip whose clock points into one is heard there, as
    // on the reference.
    const std::string ref_device = live.device(ref.clip->path);
    std::vector<Placement> takes{ref};
    for (const Placement& placement : result.placed) {
        if (placement.clip == ref.clip || ref_device == NO_DEVICE ||
            live.device(placement.clip->path) != ref_device)
            continue;
        const std::optional<double> time = live.recorded_at(placement.clip->path);
        if (time && std::abs(placement.first_sample() - ref.start - (*time - *ref_time)) <= tolerance)
            takes.push_back(placement);
    }
    // So do the files of a recording its recorder split into files, laid end to end by their
    // sound, where the reference is another device's (a desk feed longer than each of them).
    std::vector<ClipRef> placed_clips;
    for (const Placement& placement : result.placed) placed_clips.push_back(placement.clip);
    const Recorded recorded = recorded_of(live, placed_clips);
    const auto add_take = [&](const Placement& file) {
        if (std::none_of(takes.begin(), takes.end(), [&](const Placement& t) { return t.clip == file.clip; }))
            takes.push_back(file);
    };
    for (const Placement& a : result.placed)
        for (const Placement& b : result.placed)
            if (recorded.may_continue(a.clip, b.clip) &&
                std::abs(b.first_sample() - (a.first_sample() + a.clip->duration() * (1.0 + a.drift))) <=
                    SERIES_MEETS) {
                add_take(a);
                add_take(b);
            }
    // Where `clip` lies by its recording time on its device's clock, `by_device` (each device's
    // placed clips: name, offset), heard on the take file its clock points into; none where that
    // file does not hear it, or hears it as well at another place within the clock's reach.
    using Offsets = std::vector<std::pair<std::string, double>>;
    const auto by_its_clock =
        [&](const ClipRef& clip,
            const std::map<std::string, Offsets>& by_device) -> std::optional<Placement> {
        const std::optional<double> time = live.recorded_at(clip->path);
        if (!time) return std::nullopt;
        std::optional<double> clock;
        if (const auto device = by_device.find(live.device(clip->path)); device != by_device.end())
            clock = agreed_clock(device->second, ref.clip->name, tolerance);
        const double radius = clock ? tolerance : CLOCK_SEARCH;
        const double expected = ref.start + *time - *ref_time + clock.value_or(0.0);  // its first sample
        const auto search_on = [&](const Placement& on) {
            return [&live, &clip, anchor = &on](double offset, double reach) {
                return focused(live, clip->name, anchor->start, [&] {
                    return live.track(anchor->clip->audio, clip->audio, clip->sample_rate, offset, reach,
                                      std::nullopt);
                });
            };
        };
        const Placement* take = nullptr;
        std::optional<align::Match> heard;
        for (const Placement& file : takes) {
            const double first = file.first_sample();
            if (file.clip != ref.clip && (expected + clip->duration() < first - radius ||
                                          expected > first + file.clip->duration() + radius))
                continue;
            const auto there = search_on(file)(expected - first, radius);
            if (there && there->confidence >= min_confidence &&
                (!heard || there->confidence > heard->confidence)) {
                take = &file;
                heard = there;
            }
        }
        if (!heard) return std::nullopt;
        const Verdict verdict = weigh_on_coarse(live, *take, take->start, clip, *heard, 2.0 * radius,
                                                min_confidence, search_on(*take));
        if (verdict != Verdict::take || jumps(live, *take, clip, *heard, 0.0)) return std::nullopt;
        return Placement{clip,
                         take->first_sample() + heard->offset_at(clip->duration() / 2.0),
                         heard->confidence,
                         take->clip->name,
                         heard->drift,
                         std::nullopt};
    };
    // Each device's clock on the reference's, as its placed clips agree on it: a camera's clock
    // may run seconds off the recorder's, by one offset for all its clips. A clip placed here
    // tells its device's clock too (a slate, heard once within the reach of a clock not yet
    // known): the clips of that device still unplaced are searched again on it.
    std::vector<ClipRef> still = result.unmatched;
    std::optional<std::set<std::string>> told;  // the devices whose clocks the last pass told anew
    while (!still.empty() && (!told || !told->empty())) {
        std::map<std::string, Offsets> by_device;
        for (const auto& [name, placement] : placed) {
            const std::string device = live.device(placement.clip->path);
            const std::optional<double> time = live.recorded_at(placement.clip->path);
            if (device != NO_DEVICE && time)
                by_device[device].emplace_back(name,
                                               placement.first_sample() - ref.start - (*time - *ref_time));
        }
        std::set<std::string> telling;
        std::vector<ClipRef> left;
        for (const ClipRef& clip : still) {
            const std::string device = live.device(clip->path);
            std::optional<Placement> found;
            if (!told || told->count(device)) found = by_its_clock(clip, by_device);
            if (!found) {
                left.push_back(clip);
                continue;
            }
            placed.set(clip->name, std::move(*found));
            telling.insert(device);
        }
        still = std::move(left);
        told = std::move(telling);
    }
    return finish(placed, std::move(still));
}

namespace {

// The lost clips as the whole-length alignment against `ref` hears them.
struct WholeLength {
    Placed found;               // placements on the alignment's own timeline (reference at 0.0)
    OrderedMap<double> starts;  // first samples moved onto the rough timeline
    double shift = 0.0;         // from the alignment's timeline to the rough one
};

WholeLength align_whole(Live& live, const ClipRef& ref, const std::vector<ClipRef>& lost, double ref_rough,
                        double min_confidence) {
    std::vector<ClipRef> whole{ref};
    whole.insert(whole.end(), lost.begin(), lost.end());
    read_whole(whole);
    // The clips are of a timeline: where this alignment hears one is searched again near, and its
    // clock may dispute it. Listening along the whole recording is for a loose clip with nothing
    // else to go by.
    const Result rest = laid_by_sound(live, whole, ref->name, min_confidence, ref_rough, false);

    WholeLength heard;
    for (const Placement& placement : rest.placed)
        if (!placement.anchor) {
            heard.shift = ref_rough - placement.start;
            break;
        }
    for (const Placement& placement : rest.placed)
        if (placement.anchor) {
            heard.found.set(placement.clip->name, placement);
            heard.starts.set(placement.clip->name, placement.first_sample() + heard.shift);
        }
    return heard;
}

// Where to search each lost clip again: near its whole-length position, and near where its
// device's clock puts it when that disagrees (the clip is then `disputed`).
Candidates lost_spots(Live& live, const std::vector<ClipRef>& clips, const std::vector<ClipRef>& lost,
                      const Placed& placed, const OrderedMap<double>& starts,
                      std::set<std::string>& disputed) {
    Times times;
    Devices devices;
    for (const ClipRef& clip : clips) {
        times[clip->name] = live.recorded_at(clip->path);
        devices[clip->name] = live.device(clip->path);
    }
    // Clips placed by the near search know their start better than the whole-length alignment.
    OrderedMap<double> known = starts;
    for (const auto& [name, placement] : placed)
        if (placement.anchor) known.set(name, placement.first_sample());
    std::map<std::string, double> offsets;
    for (const auto& [device, offset] : live.clock_offsets(known.items(), times, devices))
        offsets.emplace(device, offset);

    Candidates candidates;
    for (const ClipRef& clip : lost) {
        const std::optional<double> recorded = times.at(clip->name);
        const auto offset = offsets.find(devices.at(clip->name));
        std::optional<double> predicted;
        if (recorded && offset != offsets.end()) predicted = *recorded + offset->second;
        const double* sound = starts.find(clip->name);

        std::vector<Near> spots;
        if (sound) spots.push_back(Near{*sound, NEAR_SEARCH});
        if (predicted && (!sound || std::abs(*sound - *predicted) > live.constants.clock_tolerance)) {
            spots.push_back(Near{*predicted, live.constants.clock_tolerance});
            disputed.insert(clip->name);
        }
        if (!spots.empty()) candidates.set(clip->name, std::move(spots));
    }
    return candidates;
}

// Places the clips the first near search missed: aligned over their whole length against `ref`
// and by their devices' clocks, then searched near those positions again.
void place_lost(Live& live, Placed& placed, const std::vector<ClipRef>& clips,
                const std::vector<ClipRef>& lost, const ClipRef& ref, double ref_rough,
                double min_confidence) {
    WholeLength heard = align_whole(live, ref, lost, ref_rough, min_confidence);
    std::set<std::string> disputed;
    const Candidates candidates = lost_spots(live, clips, lost, placed, heard.starts, disputed);
    std::vector<ClipRef> again;
    for (const ClipRef& clip : lost)
        if (candidates.contains(clip->name)) again.push_back(clip);
    place_near(live, placed, again, candidates, min_confidence);

    // A whole-length placement stands where the near search failed, unless the clock disputes it.
    for (auto& [name, placement] : heard.found) {
        if (placed.contains(name) || disputed.count(name)) continue;
        placement.start += heard.shift;
        placed.set(name, placement);
    }
}

}  // namespace

Result refine_timeline(Live& live, const std::vector<ClipRef>& clips, const Rough& rough,
                       const std::optional<std::vector<std::string>>& reference, double search,
                       double min_confidence) {
    const std::vector<ClipRef> anchors = anchors_of(clips, reference);
    ClipRef ref = anchors.front();
    for (const ClipRef& anchor : anchors)
        if (anchor->duration() > ref->duration()) ref = anchor;

    Placed placed;
    for (const ClipRef& anchor : anchors)
        if (rough.count(anchor->name)) placed.set(anchor->name, laid_at(anchor, rough.at(anchor->name)));
    const double ref_rough = rough_of(rough, ref->name);
    if (!placed.contains(ref->name)) placed.set(ref->name, laid_at(ref, ref_rough));

    std::vector<ClipRef> pending;
    for (const ClipRef& clip : clips)
        if (std::find(anchors.begin(), anchors.end(), clip) == anchors.end()) pending.push_back(clip);

    // First near search: every clip with a rough position, around it.
    Candidates around_rough;
    for (const auto& [name, start] : rough) around_rough.set(name, {Near{start, search}});
    std::vector<ClipRef> with_rough;
    for (const ClipRef& clip : pending)
        if (rough.count(clip->name)) with_rough.push_back(clip);
    place_near(live, placed, with_rough, around_rough, min_confidence);

    std::vector<ClipRef> lost;
    for (const ClipRef& clip : pending)
        if (!placed.contains(clip->name)) lost.push_back(clip);
    if (!lost.empty()) place_lost(live, placed, clips, lost, ref, ref_rough, min_confidence);

    std::vector<ClipRef> unmatched;
    for (const ClipRef& clip : pending)
        if (!placed.contains(clip->name)) unmatched.push_back(clip);
    return Result{.placed = sorted_by_start(placed), .unmatched = std::move(unmatched)};
}

}  // namespace brindle::timeline
