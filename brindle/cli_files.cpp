// The sync of loose media files to an FCPXML timeline.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <utility>

#include "brindle/arguments.hpp"
#include "brindle/audio.hpp"
#include "brindle/cli.hpp"
#include "brindle/cli_internal.hpp"
#include "brindle/fcpxml.hpp"
#include "brindle/kept_searches.hpp"
#include "brindle/media_open.hpp"
#include "brindle/names.hpp"

namespace brindle::cli {
namespace fs = std::filesystem;

namespace {

// The system's words for `error`, as the engine's other reasons are written: in lower case.
std::string said(const std::error_code& error) {
    std::string text = error.message();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// What the inputs give: the media files, and every named file or folder below a named folder that
// cannot take part, with why.
struct Gathered {
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> refused;  // path, why
};

// A file the rule for opening media refuses before FFmpeg sees it (a WAV header that cannot be
// believed): a damaged media file, to be named with why, not passed over as a file of another kind.
bool refused_media(const std::string& path) {
    std::string why;
    int error = 0;
    AVFormatContext* format = media_open::open_format(path, why, &error);
    media_open::close_format(format);
    return !format && error == 0 && !why.empty();
}

// A file whose name says it is a recording, whatever it holds.
bool named_media(const std::string& path) {
    const std::string ext = detail::lower(extension(path));
    return std::find(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end(), ext) != MEDIA_EXTENSIONS.end();
}

// The regular files below `folder` (links to files followed, links to folders not), and what in it
// cannot be read: a file that may not be read may be a media file all the same, and a folder that
// cannot be listed may hold some.
void walk(const fs::path& folder, std::vector<fs::path>& found, Gathered& gathered) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code kind;
        const fs::file_type type = it->symlink_status(kind).type();
        const auto screened = media_open::screen(path.string());
        if (kind) {
            // Listed but not looked at: a folder that may be read but not entered.
            gathered.refused.emplace_back(path.string(), screened.there ? screened.unreadable : said(kind));
            continue;
        }
        if (type == fs::file_type::directory) {
            walk(path, found, gathered);
            continue;
        }
        if (!it->is_regular_file(kind)) continue;
        if (!screened.readable())
            gathered.refused.emplace_back(path.string(),
                                          screened.there ? screened.unreadable : "file not found");
        else if (named_media(path.string()) || audio::is_media(path.string()) || refused_media(path.string()))
            found.push_back(path);
    }
    if (ec) gathered.refused.emplace_back(folder.string(), "folder cannot be listed: " + said(ec));
}

// The media files of the inputs: a folder gives every media file below it, in path order, a
// file itself. A file reached twice (given twice, given and inside a folder given, or reached
// through a link) is one file, kept where it came first: a file is its device and inode, as the
// output's check knows it. A named path that is not there or cannot be read, and whatever below a
// named folder cannot be read, is refused with why, before any sound is read.
Gathered media_files(const std::vector<std::string>& inputs) {
    Gathered gathered;
    std::set<std::pair<dev_t, ino_t>> seen;
    const auto add = [&](const fs::path& file) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) return;
        if (seen.insert({st.st_dev, st.st_ino}).second) gathered.files.push_back(file.string());
    };
    for (const auto& given : inputs) {
        std::error_code ec;
        // The sound loader opens absolute paths only; a path given relative to the working
        // folder means the same file there.
        const std::string input = given.empty() ? given : fs::absolute(given, ec).string();
        const auto screened = media_open::screen(input);
        if (!screened.there) {
            gathered.refused.emplace_back(given, "file not found");
        } else if (fs::is_directory(input, ec)) {
            std::vector<fs::path> found;
            walk(input, found, gathered);
            std::sort(found.begin(), found.end());  // component by component
            for (const auto& f : found) add(f);
        } else if (!screened.readable()) {
            gathered.refused.emplace_back(given, screened.unreadable);
        } else {
            add(input);
        }
    }
    return gathered;
}

// Files named that cannot take part stop the sync before any sound is read, each named with why:
// a sync that left them out would read as a sync of everything given.
void refuse_unreadable(const std::vector<std::pair<std::string, std::string>>& refused) {
    if (refused.empty()) return;
    std::string list;
    for (const auto& [path, why] : refused) list += (list.empty() ? "" : ", ") + path + " (" + why + ")";
    throw EngineError("nothing_synced", "media that cannot be read: " + list);
}

// The device and inode of the file at `path`, when there is one.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair(st.st_dev, st.st_ino);
}

// Every reference named must be one of the files, by the name the tables show, before any sound
// is read, as the AAF sync asks of its timeline. A reference that names a file that can be read
// but was not given is said to be not among the files given: "not found" would send the user
// looking for a file that is there.
void refuse_unknown_references(const std::optional<std::vector<std::string>>& references,
                               const std::vector<std::string>& shown, const std::vector<std::string>& files) {
    if (!references) return;
    std::string missing, not_given;
    const auto add = [](std::string& list, const std::string& name) {
        list += (list.empty() ? "" : ", ") + name;
    };
    for (const auto& r : *references) {
        if (std::find(shown.begin(), shown.end(), r) != shown.end()) continue;
        std::error_code ec;
        const std::string path = r.empty() ? r : fs::absolute(r, ec).string();
        const auto id = identity(path);
        const bool given = id && std::any_of(files.begin(), files.end(),
                                             [&](const std::string& f) { return identity(f) == id; });
        if (media_open::screen(path).readable() && !given)
            add(not_given, r);
        else
            add(missing, r);
    }
    std::string message;
    if (!missing.empty()) message = "reference clip not found: " + missing;
    if (!not_given.empty())
        message +=
            std::string(message.empty() ? "" : "; ") + "reference is not among the files given: " + not_given;
    if (!message.empty()) throw EngineError("no_reference", message);
}

// The files left out, each with why, for a message.
std::string listed(const std::vector<LeftOut>& left_out) {
    std::string list;
    for (const auto& file : left_out) list += (list.empty() ? "" : ", ") + file.name + " (" + file.why + ")";
    return list;
}

// The longest file without a moving picture (the first of equals): a recorder's file is heard
// through no camera's microphone, and holds what the cameras of its take hear. None when every
// file has a picture.
std::optional<std::string> longest_sound_only(const std::vector<timeline::ClipRef>& clips) {
    const timeline::ClipRef* longest = nullptr;
    for (const auto& clip : clips)
        if (!audio::has_video(clip->path) && (!longest || clip->duration() > (*longest)->duration()))
            longest = &clip;
    if (!longest) return std::nullopt;
    return (*longest)->name;
}

}  // namespace

int run_files(const SyncOptions& args, const Emitter& emit) {
    const Gathered gathered = media_files(args.inputs);
    refuse_unreadable(gathered.refused);
    const std::vector<std::string>& files = gathered.files;
    if (files.size() < 2) arguments::reject("ondrel sync", "need at least two media files");
    const std::string output = args.output ? *args.output : "synced.fcpxml";
    arguments::check_output(output);
    arguments::refuse_media(output, files);
    std::vector<names::File> given;
    for (const auto& f : files)
        given.emplace_back(fs::path(f).filename().string(), fs::path(f).lexically_normal().string());
    const auto shown = names::unique(given);
    std::vector<std::pair<std::string, std::string>> named;
    for (size_t i = 0; i < files.size(); ++i) named.emplace_back(shown[i], files[i]);
    refuse_unknown_references(args.reference, shown, files);
    const Loading loading = load(named, &emit, Told::account);
    const auto& clips = loading.clips;
    std::optional<std::string> reference;
    if (args.reference && !args.reference->empty()) reference = args.reference->front();
    if (!reference) reference = longest_sound_only(clips);
    if (reference &&
        std::none_of(clips.begin(), clips.end(), [&](const auto& c) { return c->name == *reference; })) {
        std::string why;
        for (const auto& file : loading.left_out)
            if (file.name == *reference) why = " (" + file.why + ")";
        throw EngineError("no_reference", "reference has no usable audio: " + *reference + why);
    }
    if (clips.size() < 2) {
        // Placing fewer than two clips syncs nothing: write no timeline rather than an empty one.
        throw EngineError("nothing_synced", "need at least two media files with usable sound; " +
                                                std::to_string(clips.size()) + " of " +
                                                std::to_string(files.size()) +
                                                " have it; left out: " + listed(loading.left_out));
    }
    timeline::Result result;
    {
        // A re-sync of the same files recalls its searches, as an AAF sync does.
        KeptSearches keeping;
        result = timeline::build_timeline(clips, reference, args.min_confidence);
        // Where the sound alone cannot choose among the places a file is heard at, the files'
        // recording times are their position.
        result = timeline::place_by_clock(real_live(), std::move(result), args.min_confidence);
        result = timeline::keep_devices_apart(real_live(), std::move(result));
        keeping.settle();
    }
    report(result, std::nullopt, 25.0, loading.left_out);
    try {
        fcpxml::write_fcpxml(result, output, args.fps);
    } catch (const fs::filesystem_error& error) {
        throw EngineError("write_failed", "could not write " + output + ": " + error.code().message());
    }
    std::cout << "\nwrote " << output << '\n';
    return result.unmatched.empty() ? 0 : 1;
}

}  // namespace brindle::cli
