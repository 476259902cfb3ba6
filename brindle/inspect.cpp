#include "brindle/inspect.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "brindle/aaf.hpp"
#include "brindle/clock.hpp"
#include "brindle/media_open.hpp"

namespace brindle::inspect {
namespace {

// read_media, with its failures told apart: no timeline, a file it refuses itself (objects it
// cannot read), or not an AAF at all.
std::vector<aaf::Media> media_of(const std::string& path) {
    try {
        return aaf::read_media(path).first;
    } catch (const EngineError&) {
        throw;
    } catch (const aaf::NoTimeline& error) {
        throw EngineError("no_timeline", error.what());
    } catch (const aaf::TimelineError& error) {
        throw aaf::unreadable(path, error);
    } catch (const std::exception&) {
        throw EngineError("not_aaf", std::filesystem::path(path).filename().string() + " is not an AAF file");
    }
}

std::vector<aaf::Media> usable_media(const std::string& path) {
    aaf::require_file(path);
    auto media = media_of(path);
    if (media.empty()) throw EngineError("no_reference", "the AAF timeline has no media");
    return media;
}

}  // namespace

std::vector<std::string> inspectable_media(const std::string& path) {
    std::vector<std::string> paths;
    for (const auto& m : usable_media(path)) paths.push_back(m.path);
    return paths;
}

std::vector<std::string> media_names(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& m : usable_media(path)) names.push_back(m.name);
    return names;
}

namespace {

// The number of a sound track named "A<n>"; 0 for any other name.
int sound_track_number(const Json& piece) {
    const std::string track = piece.value("track", "");
    if (track.size() < 2 || track[0] != 'A') return 0;
    int n = 0;
    for (std::size_t i = 1; i < track.size(); ++i) {
        if (track[i] < '0' || track[i] > '9') return 0;
        n = n * 10 + (track[i] - '0');
    }
    return n;
}

// The earliest sound track that one of a file's pieces lies on; 0 when none is numbered.
int first_sound_track(const Json& file) {
    int first = 0;
    if (file.contains("pieces"))
        for (const auto& p : file["pieces"]) {
            const int n = sound_track_number(p);
            if (n > 0 && (first == 0 || n < first)) first = n;
        }
    return first;
}

// Seconds of the timeline where a piece of `a` and a piece of `b` lie at once.
double laid_together(const Json& a, const Json& b) {
    double together = 0.0;
    if (!a.contains("pieces") || !b.contains("pieces")) return together;
    for (const auto& p : a["pieces"])
        for (const auto& q : b["pieces"]) {
            const double p0 = p.value("start", 0.0), q0 = q.value("start", 0.0);
            const double from = std::max(p0, q0);
            const double to = std::min(p0 + p.value("length", 0.0), q0 + q.value("length", 0.0));
            together += std::max(0.0, to - from);
        }
    return together;
}

}  // namespace

std::string pick_reference(const Json& files) {
    if (files.empty()) throw InspectError("no file to pick a reference from");
    const Json* best = nullptr;
    for (const char* want : {"audio", ""}) {
        for (const auto& f : files) {
            if (*want && f["kind"] != want) continue;
            if (!best || f["duration"].get<double>() > (*best)["duration"].get<double>()) best = &f;
        }
        if (best) break;
    }
    // An editor lays a day's take files on the first sound tracks, and a second recorder's file of
    // a take (a boom, the playback deck) on a later one, over its take file. A boom that rolled a
    // little longer than the take file is still the second file: the take file it lies over, for
    // most of its length, on an earlier track is the reference. Each step goes to an earlier
    // track, so this ends.
    for (bool moved = true; moved && (*best)["kind"] == "audio";) {
        moved = false;
        const int track = first_sound_track(*best);
        const double half = 0.5 * (*best)["duration"].get<double>();
        const Json* under = nullptr;
        for (const auto& f : files) {
            const int own = first_sound_track(f);
            if (&f == best || f["kind"] != "audio" || own == 0 || track == 0 || own >= track) continue;
            if (laid_together(f, *best) < half) continue;
            if (!under || f["duration"].get<double>() > (*under)["duration"].get<double>()) under = &f;
        }
        if (under) {
            best = under;
            moved = true;
        }
    }
    return (*best)["name"].get<std::string>();
}

Json inspect_aaf(const std::string& path) {
    auto media = usable_media(path);
    auto pieces = aaf::read_pieces(path);
    auto lengths = aaf::media_lengths(path);
    auto info = aaf::timeline_info(path);

    Json files = Json::array();
    for (const auto& m : media) {
        const auto* found = aaf::lookup(pieces, m.name);
        std::vector<aaf::Piece> ps = found ? *found : std::vector<aaf::Piece>{};
        bool video = false;
        for (const auto& p : ps)
            if (p.kind == "video") {
                video = true;
                break;
            }
        const double* length = aaf::lookup(lengths, m.name);
        double duration = length ? *length : 0.0;
        for (const auto& p : ps) duration = std::max(duration, p.source + p.length);
        Json sound = Json::array(), all = Json::array();
        for (const auto& p : ps) {
            all.push_back(aaf::to_json(p));
            if (p.kind == "audio") sound.push_back(aaf::to_json(p));
        }
        Json entry = Json::object();
        entry["name"] = m.name;
        entry["path"] = m.path;
        entry["kind"] = video ? "video" : "audio";
        entry["device"] = clock::device(m.path);
        // Online as the sync takes it: a regular file it may read. Something else at the path (a
        // folder, a named pipe, a file the user may not read) is there but is never read, and
        // says why, so that it is not taken for a file on a disconnected drive.
        const auto screened = m.path.empty() ? media_open::Screening{} : media_open::screen(m.path);
        entry["online"] = screened.readable();
        entry["duration"] = duration;
        entry["pieces"] = sound.empty() ? all : sound;
        if (!screened.unreadable.empty()) entry["unreadable"] = screened.unreadable;
        files.push_back(std::move(entry));
    }

    Json report = Json::object();
    report["aaf"] = path;
    report["editor"] = aaf::editor(path);
    report["timeline"] = info.name;
    report["fps"] = info.rate;
    report["duration"] = info.duration;
    report["files"] = files;
    report["reference"] = pick_reference(files);
    return report;
}

}  // namespace brindle::inspect
