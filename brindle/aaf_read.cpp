// The readers: each opens its file for one call and takes from the timeline what the engine uses.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/aaf_internal.hpp"
#include "brindle/aaf_layout.hpp"
#include "brindle/media_open.hpp"

namespace brindle::aaf {
using namespace detail;

namespace {

namespace fs = std::filesystem;

double seconds(long long units, Rational rate) {
    return layout::to_double(Rational(units) / rate);
}

// The whole open-for-one-call pattern of the readers: the file is closed when `read` returns or
// throws, since `File` closes itself when it goes out of scope. A file that cannot be opened, or
// one whose objects cannot be read, fails as this module's `not_aaf`.
template <class Read>
auto with_file(const std::string& path, Read read) {
    File f = open_to_read(path);
    return reading(path, [&] { return read(f); });
}

// What the object model says of the file at `path`, without the path it puts first.
std::string without_path(const std::string& path, const aafmodel::Error& error) {
    const std::string said = error.what();
    const std::string head = path + ": ";
    return said.rfind(head, 0) == 0 ? said.substr(head.size()) : said;
}

}  // namespace

// --- readers ---

EngineError unreadable(const std::string& path, const TimelineError& error) {
    return EngineError("not_aaf", fs::path(path).filename().string() +
                                      " holds no timeline that can be read: " + error.what());
}

namespace detail {

EngineError unreadable(const std::string& path, const aafmodel::Error& error) {
    return EngineError("not_aaf", fs::path(path).filename().string() +
                                      " holds objects that cannot be read: " + without_path(path, error));
}

File open_to_read(const std::string& path) {
    try {
        return File::open(path, "r");
    } catch (const aafmodel::Error& error) {
        const std::string name = fs::path(path).filename().string();
        switch (error.kind()) {
            case aafmodel::ErrorKind::io: {
                // Gone since it was looked at, or never there: said as before opening.
                require_file(path);
                // The system is asked why, as it is for media: it refuses a file of another owner,
                // or one behind a folder that may not be entered, in its own words.
                std::string why = media_open::screen(path).unreadable;
                if (why.empty()) why = without_path(path, error);
                std::error_code ec;
                throw EngineError("not_aaf",
                                  name + " cannot be read (" + why + "): " + fs::absolute(path, ec).string());
            }
            case aafmodel::ErrorKind::damaged:
                throw unreadable(path, error);
            default:
                throw EngineError("not_aaf", name + " is not an AAF file");
        }
    }
}

}  // namespace detail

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
                if (const std::string* shown = named->name_of({name, named->file_of(mob).value_or("")}))
                    name = *shown;
                else if (named->names_media(name))
                    continue;  // another file of a media's name, which the timeline does not use
            }
            double best = 0.0;
            for (const Object& slot : mob.slots()) {
                Object seg = timed_segment(slot);
                // A slot whose rate was not stored tells nothing of the media's length either.
                if (!seg || !slot.has("EditRate")) continue;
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
            Object seg = timed_segment(slot);
            // A timecode slot tells how far its count runs, not where the timeline ends: audio
            // workstations write a whole day's count beside a few minutes of tracks.
            if (seg && seg.media_kind() == "Timecode") continue;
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

void require_file(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    const std::string name = fs::path(path).filename().string();
    const std::string where = fs::absolute(path, ec).string();
    if (status.type() == fs::file_type::not_found) {
        // Not "not an AAF": the file may be whole where it went, and only needs to be found.
        throw EngineError("not_aaf", name +
                                         " is not there (it was moved or deleted, or its drive is not "
                                         "connected); looked for at " +
                                         where);
    }
    if (fs::is_directory(status))
        throw EngineError("not_aaf", name + " is a folder, not an AAF file: " + where);
    // Opening a pipe for reading would wait for a writer that may never come.
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw EngineError("not_aaf", name +
                                         " is not a regular file (it is a pipe, a device or a socket), "
                                         "not an AAF file: " +
                                         where);
}

void require_reference_at_hand(const std::string& name, const std::string& path) {
    if (path.empty())
        throw EngineError("reference_offline",
                          "reference media not found: " + name + " (the AAF gives no file location for it)");
    const auto found = media_open::screen(path);
    if (!found.there) throw EngineError("reference_offline", "reference media not found: " + path);
    if (!found.readable())
        throw EngineError("reference_offline",
                          "reference media cannot be read (" + found.unreadable + "): " + path);
}

}  // namespace brindle::aaf
