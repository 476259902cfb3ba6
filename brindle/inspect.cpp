#include "brindle/inspect.hpp"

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
