#include "brindle/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <tuple>

#include "brindle/aaf.hpp"
#include "brindle/audio.hpp"
#include "brindle/media_open.hpp"
#include "brindle/numbers.hpp"

namespace brindle::check {

using windows::Range;
using windows::READ_AROUND_S;
using windows::SoundPieces;

namespace detail {

size_t own(const Span& clip, const std::vector<Span>& references) {
    size_t best = 0;
    double best_overlap = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < references.size(); ++i) {
        double overlap =
            std::min(clip.second, references[i].second) - std::max(clip.first, references[i].first);
        if (overlap > best_overlap) {
            best = i;
            best_overlap = overlap;
        }
    }
    return best;
}

}  // namespace detail

namespace {

// Why the file at `path` is not read, as the sync says it of a skipped file; "" when it may be.
std::string why_not_read(const std::string& path) {
    const auto found = media_open::screen(path);
    if (!found.there) return "file not found";
    return found.unreadable;
}

// The timeline's frame rate and every media's sound pieces, in the order the names are met.
std::pair<double, aaf::Named<SoundPieces>> sound_pieces(const std::string& path) {
    auto [media, rate] = aaf::read_media(path);
    (void)media;
    aaf::Named<SoundPieces> pieces;
    for (const auto& [name, list] : aaf::read_pieces(path)) {
        SoundPieces sound = windows::sound_pieces(list);
        if (!sound.empty()) pieces.emplace_back(name, std::move(sound));
    }
    return {boost::rational_cast<double>(rate), pieces};
}

detail::Span span_of(const SoundPieces& pieces) {
    detail::Span span{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const auto& p : pieces) {
        span.first = std::min(span.first, p.timeline_s);
        span.second = std::max(span.second, p.timeline_s + p.length_s);
    }
    return span;
}

// A file's whole sound at RATE, as one stretch from time zero.
audio::Stretches whole(const std::string& path) {
    audio::Stretches sound;
    sound.rate = RATE;
    std::vector<float> samples = audio::load_audio(path, RATE);
    sound.length = static_cast<int64_t>(samples.size());
    if (!samples.empty()) sound.parts.push_back({0, std::move(samples)});
    return sound;
}

// A clip's outcome: its residuals, or why its file could not be read at all.
struct Measured {
    std::vector<double> residuals;
    std::string not_read;  // "" when the file was read
};

Json clip_entry(const std::string& name, const Measured& measured, double fps) {
    const std::vector<double>& res = measured.residuals;
    Json entry = Json::object();
    entry["name"] = name;
    entry["windows"] = static_cast<int>(res.size());
    // A clip never read is not one whose sound matched nowhere: it says why.
    if (!measured.not_read.empty()) entry["not_read"] = measured.not_read;
    if (res.empty()) return entry;
    double worst = res.front();
    for (double r : res)
        if (std::fabs(r) > std::fabs(worst)) worst = r;
    entry["median_ms"] = numbers::round_to(numbers::median(res), 1);
    entry["worst_ms"] = numbers::round_to(worst, 1);
    entry["worst_frames"] = numbers::round_to(worst / 1000.0 * fps, 2);
    return entry;
}

}  // namespace

namespace {

// What the check reads of the timeline: its frame rate, and each media's file path and sound
// pieces.
struct Laid {
    double fps = 0.0;
    aaf::Named<std::string> paths;  // the later of equal names wins
    aaf::Named<SoundPieces> pieces;

    const std::string& path_of(const std::string& name) const {
        const auto* path = aaf::lookup(paths, name);
        if (!path) throw CheckError("the timeline names no media file for clip '" + name + "'");
        return *path;
    }
    const SoundPieces& pieces_of(const std::string& name) const { return *aaf::lookup(pieces, name); }
};

Laid read_laid(const std::string& aaf_path) {
    aaf::require_file(aaf_path);
    Laid laid;
    std::vector<aaf::Media> media;
    try {
        media = aaf::read_media(aaf_path).first;
    } catch (const aaf::NoTimeline&) {
        throw;
    } catch (const aaf::TimelineError& error) {
        // Refused as the other commands refuse it.
        throw aaf::unreadable(aaf_path, error);
    } catch (const aafmodel::Error& error) {
        // A file the object model cannot take for an AAF at all, as the inspection says it.
        if (error.kind() == aafmodel::ErrorKind::io) throw;
        throw EngineError("not_aaf",
                          std::filesystem::path(aaf_path).filename().string() + " is not an AAF file");
    }
    for (const auto& m : media) {
        if (auto* p = aaf::lookup(laid.paths, m.name))
            *p = m.path;
        else
            laid.paths.emplace_back(m.name, m.path);
    }
    std::tie(laid.fps, laid.pieces) = sound_pieces(aaf_path);
    return laid;
}

// Every reference must lie on a sound track and have its file at hand.
void require_references(const Laid& laid, const std::vector<std::string>& refs) {
    for (const auto& r : refs) {
        if (!aaf::lookup(laid.pieces, r)) throw EngineError("no_reference", "reference clip not found: " + r);
        aaf::require_reference_at_hand(r, laid.path_of(r));
    }
}

// Progress of the reading, one `reading` event per file.
struct Reading {
    const Emitter& emit;
    int count = 1;
    int total = 0;
};

// Measures the clips `members` against the reference `ref`: reads only the stretches of the
// reference their windows need, then each clip's windows. Residuals per clip, in order.
aaf::Named<Measured> measure_against(const Laid& laid, const std::string& ref,
                                     const std::vector<std::string>& members, Reading& reading,
                                     const windows::GccPhat& gcc_phat) {
    double ref_zero = std::numeric_limits<double>::infinity();
    for (const auto& p : laid.pieces_of(ref)) ref_zero = std::min(ref_zero, p.timeline_s - p.source_s);

    aaf::Named<std::vector<windows::Window>> plan;
    aaf::Named<std::string> not_read;
    std::vector<Range> ranges;
    for (const auto& n : members) {
        if (std::string why = why_not_read(laid.path_of(n)); !why.empty()) {
            not_read.emplace_back(n, std::move(why));
            continue;
        }
        auto windows =
            WINDOWED ? windows::measurements(laid.pieces_of(n), ref_zero) : std::vector<windows::Window>{};
        for (const auto& w : windows)
            ranges.emplace_back(w.reference_s - READ_AROUND_S - EDGE_S,
                                w.length_s + 2 * (READ_AROUND_S + EDGE_S));
        plan.emplace_back(n, std::move(windows));
    }
    // Only the stretches read are kept, so memory follows the number of windows, not the
    // length of the recording.
    // A reference without sound leaves nothing to measure against: the file's fault, said as the
    // sync says it.
    audio::Stretches R;
    try {
        R = ranges.empty() ? whole(laid.path_of(ref))
                           : audio::windowed_stretches(laid.path_of(ref), windows::merge(ranges), RATE);
    } catch (const audio::LoadError& error) {
        throw EngineError("no_reference",
                          "reference has no usable audio: " + ref + " (" + error.what() + ")");
    }

    aaf::Named<Measured> residuals;
    for (const auto& name : members) {
        reading.emit("reading", {{"file", name}, {"index", ++reading.count}, {"total", reading.total}});
        Measured measured;
        if (const auto* why = aaf::lookup(not_read, name)) measured.not_read = *why;
        if (const auto* windows = aaf::lookup(plan, name)) {
            std::vector<Range> clip_ranges;
            for (const auto& w : *windows)
                clip_ranges.emplace_back(w.clip_s - EDGE_S, w.length_s + 2 * EDGE_S);
            try {
                const audio::Stretches A =
                    clip_ranges.empty()
                        ? whole(laid.path_of(name))
                        : audio::windowed_stretches(laid.path_of(name), windows::merge(clip_ranges), RATE);
                measured.residuals = windows::residuals(R, A, ref_zero, laid.pieces_of(name), gcc_phat);
            } catch (const audio::LoadError& error) {
                // A clip without sound (media relinked to a picture-only copy) or whose sound
                // cannot be read has nothing to measure, as a missing one: the others still are.
                std::cerr << "  not measured: " << error.what() << '\n';
                measured.not_read = error.what();
            }
        }
        residuals.emplace_back(name, std::move(measured));
    }
    return residuals;
}

// The summary of every residual measured: median, 95th percentile and worst distance, in ms.
Json summary_of(const std::vector<double>& everything, double fps) {
    std::vector<double> values;
    for (double r : everything) values.push_back(std::fabs(r));
    if (values.empty()) values.push_back(0.0);
    Json summary = Json::object();
    summary["median_ms"] = numbers::round_to(numbers::median(values), 1);
    summary["p95_ms"] = numbers::round_to(numbers::percentile95(values), 1);
    summary["worst_ms"] = numbers::round_to(*std::max_element(values.begin(), values.end()), 1);
    summary["frame_ms"] = numbers::round_to(1000.0 / fps, 1);
    return summary;
}

}  // namespace

Json measure(const std::string& aaf_path, const std::vector<std::string>& refs, const Emitter& emit,
             const windows::GccPhat& gcc_phat) {
    const Laid laid = read_laid(aaf_path);
    require_references(laid, refs);

    std::vector<std::string> names;
    for (const auto& [name, ps] : laid.pieces)
        if (std::find(refs.begin(), refs.end(), name) == refs.end()) names.push_back(name);
    std::stable_sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
        return span_of(laid.pieces_of(a)).first < span_of(laid.pieces_of(b)).first;
    });
    Reading reading{.emit = emit, .count = 1, .total = static_cast<int>(names.size()) + 1};
    emit("reading", {{"file", refs.front()}, {"index", 1}, {"total", reading.total}});

    std::vector<std::string> distinct;
    for (const auto& r : refs)
        if (std::find(distinct.begin(), distinct.end(), r) == distinct.end()) distinct.push_back(r);
    std::vector<detail::Span> ref_spans;
    for (const auto& r : refs) ref_spans.push_back(span_of(laid.pieces_of(r)));

    aaf::Named<Json> results;
    std::vector<double> everything;
    for (const auto& ref : distinct) {
        std::vector<std::string> members;
        for (const auto& n : names)
            if (refs[detail::own(span_of(laid.pieces_of(n)), ref_spans)] == ref) members.push_back(n);
        if (members.empty()) continue;
        for (const auto& [name, measured] : measure_against(laid, ref, members, reading, gcc_phat)) {
            everything.insert(everything.end(), measured.residuals.begin(), measured.residuals.end());
            results.emplace_back(name, clip_entry(name, measured, laid.fps));
        }
    }

    Json clips = Json::array();
    for (const auto& n : names) clips.push_back(*aaf::lookup(results, n));
    Json report = Json::object();
    report["clips"] = clips;
    report["summary"] = summary_of(everything, laid.fps);
    return report;
}

using numbers::pad;

std::string number(double value, int decimals, bool sign) {
    return numbers::fixed(value, decimals, sign);
}

void print_table(const Json& checked) {
    std::cout << pad("clip", 28, true) << ' ' << pad("windows", 7, false) << ' ' << pad("median ms", 9, false)
              << ' ' << pad("worst ms", 9, false) << ' ' << pad("worst fr", 8, false) << '\n';
    bool measured = false;
    for (const auto& c : checked["clips"]) {
        std::string name = c["name"].get<std::string>();
        int count = c["windows"].get<int>();
        if (count == 0) {
            const std::string why = c.value("not_read", "");
            std::cout << pad(name, 28, true) << ' ' << pad("0", 7, false)
                      << (why.empty() ? "  no clear match" : "  not read: " + why) << '\n';
            continue;
        }
        measured = true;
        std::cout << pad(name, 28, true) << ' ' << pad(std::to_string(count), 7, false) << ' '
                  << pad(number(c["median_ms"].get<double>(), 1, true), 9, false) << ' '
                  << pad(number(c["worst_ms"].get<double>(), 1, true), 9, false) << ' '
                  << pad(number(c["worst_frames"].get<double>(), 2, true), 8, false) << '\n';
    }
    const Json& s = checked["summary"];
    std::cout << '\n';
    if (!measured) {
        // A check that measured nothing must not read as perfect sync.
        std::cout << "no window could be measured (one frame = "
                  << number(s["frame_ms"].get<double>(), 1, false) << " ms)\n";
        return;
    }
    std::cout << "all windows: median " << number(s["median_ms"].get<double>(), 1, false) << " ms, 95% under "
              << number(s["p95_ms"].get<double>(), 1, false) << " ms, worst "
              << number(s["worst_ms"].get<double>(), 1, false)
              << " ms (one frame = " << number(s["frame_ms"].get<double>(), 1, false) << " ms)\n";
}

}  // namespace brindle::check
