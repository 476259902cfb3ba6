#include "brindle/fcpxml.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/rational.hpp>
#include <cerrno>
#include <cmath>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "brindle/arguments.hpp"
#include "brindle/events.hpp"

namespace brindle::fcpxml {

namespace fs = std::filesystem;

namespace detail {

std::string time(std::int64_t frames, Fraction frame) {
    if (frames == 0) return "0s";
    const auto seconds =
        boost::rational<std::int64_t>(frames) * boost::rational<std::int64_t>(frame.num, frame.den);
    return std::to_string(seconds.numerator()) + "/" + std::to_string(seconds.denominator()) + "s";
}

}  // namespace detail

namespace {

const FrameRate& rate_named(const std::string& fps) {
    for (const auto& rate : FRAME_RATES)
        if (rate.name == fps) return rate;
    std::string names;
    for (const auto& rate : FRAME_RATES) {
        if (!names.empty()) names += ", ";
        names += rate.name;
    }
    throw FcpxmlError("unsupported frame rate " + fps + "; use one of " + names);
}

// Seconds to frames: the seconds times the nearest double of the exact rate (24000/1001 becomes
// 23.976023976023978), then that product rounded or floored.
struct FrameCounter {
    double fps_value;

    // The nearest whole frame, halves to the even one.
    std::int64_t nearest(double seconds) const {
        const double x = finite(seconds) * fps_value;
        double whole = std::floor(x);
        const double rest = x - whole;
        if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
        return static_cast<std::int64_t>(whole);
    }
    // The last whole frame not after `seconds`.
    std::int64_t to_frames(double seconds) const {
        return static_cast<std::int64_t>(std::floor(finite(seconds) * fps_value));
    }

    // A NaN would become an undefined frame count.
    static double finite(double seconds) {
        if (!std::isfinite(seconds)) throw FcpxmlError("clip time is not a finite number");
        return seconds;
    }
};

// Decodes one UTF-8 sequence at `i`; returns its code point and advances `i`, or returns -1 and
// advances by one byte when the bytes there are not well-formed UTF-8.
long next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return s[i++];
    int extra = 0;
    long cp = 0;
    long least = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        extra = 1, cp = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        extra = 2, cp = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        extra = 3, cp = lead & 0x07, least = 0x10000;
    else {
        ++i;
        return -1;
    }
    if (i + extra >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += extra + 1;
    return cp;
}

// Names come from file names and may hold anything; XML 1.0 admits neither most control
// characters nor malformed UTF-8, and one such byte makes an editing application reject the
// whole document. Those become U+FFFD; tab, line feed and carriage return are kept (`escaped`
// writes them as character references, so that they survive attribute normalisation).
std::string xml_text(const std::string& text) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t begin = i;
        const long cp = next_code_point(text, i);
        const bool allowed =
            cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
        if (allowed)
            out.append(text, begin, i - begin);
        else
            out += replacement;
    }
    return out;
}

// "file://" and the path's bytes, percent-encoded except for the unreserved characters and "/".
std::string file_url(const fs::path& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path.native()) {
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_' || b == '~' || b == '/';
        if (keep) {
            url += c;
        } else {
            url += '%';
            url += hex[b >> 4];
            url += hex[b & 0xF];
        }
    }
    return url;
}

// Absolute against the working directory, links and "."/".." resolved; the file need not exist.
fs::path resolved(const std::string& path) {
    return fs::weakly_canonical(fs::absolute(path));
}

// The paths of the result's media files, placed and unmatched.
std::vector<std::string> media_paths(const timeline::Result& result) {
    std::vector<std::string> paths;
    for (const auto& p : result.placed)
        if (p.clip) paths.push_back(p.clip->path);
    for (const auto& clip : result.unmatched)
        if (clip) paths.push_back(clip->path);
    return paths;
}

void set(pugi::xml_node node, const char* name, const std::string& value) {
    node.append_attribute(name).set_value(value.c_str());
}

// An attribute value between double quotes. Everything else is written as it is, in UTF-8.
std::string escaped(const char* value) {
    std::string out;
    for (const char* c = value; *c; ++c) {
        switch (*c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += *c;
        }
    }
    return out;
}

// One element a line, two spaces of indent per level, attributes in the order they were added;
// an element without children is one empty-element tag.
void serialize(std::string& out, pugi::xml_node node, int depth) {
    const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
    out += indent + "<" + node.name();
    for (const auto& attribute : node.attributes())
        out += std::string(" ") + attribute.name() + "=\"" + escaped(attribute.value()) + "\"";
    if (!node.first_child()) {
        out += " />\n";
        return;
    }
    out += ">\n";
    for (const auto& child : node.children()) serialize(out, child, depth + 1);
    out += indent + "</" + node.name() + ">\n";
}

[[noreturn]] void fail(const fs::path& path, int error) {
    throw fs::filesystem_error("could not write", path, std::error_code(error, std::generic_category()));
}

// Writes `bytes` to a new file in `out`'s folder and renames it over `out`; on any failure the
// temporary file is removed and `out` is untouched.
void write_replacing(const fs::path& out, const std::string& bytes) {
    const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
    std::random_device seed;
    std::mt19937_64 random(seed());
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        std::ostringstream name;
        name << "." << out.filename().string() << "." << ::getpid() << "." << std::hex << random() << ".tmp";
        temp = folder / name.str();
        // 0666 under the umask: the document gets the permissions of any file the user writes.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) fail(out, errno);
    }
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), out.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        fail(out, error);
    }
}

// A placed clip as the sequence shows it: its asset, name, and start and length in frames.
struct ClipEntry {
    std::string ref;
    std::string name;
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// The document's one format: 1080p at the chosen rate.
void add_format(pugi::xml_node resources, const FrameRate& rate) {
    auto format = resources.append_child("format");
    set(format, "id", "r1");
    set(format, "name", "FFVideoFormat1080p" + std::string(rate.suffix));
    set(format, "frameDuration", detail::time(1, rate.frame));
    set(format, "width", "1920");
    set(format, "height", "1080");
}

// The asset `id` of a placed clip's media file; the clip as the sequence will show it.
ClipEntry add_asset(pugi::xml_node resources, const timeline::Placement& placement, const std::string& id,
                    Fraction frame, const MediaProbe& probe) {
    const FrameCounter count{static_cast<double>(frame.den) / static_cast<double>(frame.num)};
    const timeline::Clip& clip = *placement.clip;
    const std::int64_t length = std::max<std::int64_t>(1, count.to_frames(clip.duration()));
    const fs::path path = resolved(clip.path);
    const std::optional<audio::MediaInfo> info = probe(path.string());
    const bool video = info && info->has_video;

    auto asset = resources.append_child("asset");
    set(asset, "id", id);
    set(asset, "name", xml_text(clip.name));
    set(asset, "start", "0s");
    set(asset, "duration", detail::time(length, frame));
    set(asset, "hasAudio", "1");
    set(asset, "hasVideo", video ? "1" : "0");
    set(asset, "format", "r1");
    set(asset, "audioSources", "1");
    // The channels of the sound the clip is heard by; left unsaid when the file no longer says.
    if (info && info->audio_channels > 0) set(asset, "audioChannels", std::to_string(info->audio_channels));
    auto rep = asset.append_child("media-rep");
    set(rep, "kind", "original-media");
    set(rep, "src", file_url(path));
    return {id, xml_text(clip.name), count.nearest(placement.start), length};
}

// A connected clip cannot start before its sequence: moves everything right by whole frames,
// which keeps every distance between clips exactly as placed. Returns the frames they span.
std::int64_t start_at_zero(std::vector<ClipEntry>& clips) {
    std::int64_t earliest = 0;
    for (const auto& c : clips) earliest = std::min(earliest, c.start);
    std::int64_t total = 0;
    for (auto& c : clips) {
        c.start -= earliest;
        total = std::max(total, c.start + c.length);
    }
    return total;
}

// The project: one sequence of `total` frames whose gap carries every clip on a lane of its own.
void add_project(pugi::xml_node root, const std::string& project, const std::vector<ClipEntry>& clips,
                 std::int64_t total, Fraction frame) {
    const auto time = [&](std::int64_t frames) { return detail::time(frames, frame); };
    auto event = root.append_child("library").append_child("event");
    set(event, "name", xml_text(project));
    auto project_node = event.append_child("project");
    set(project_node, "name", xml_text(project));
    auto sequence = project_node.append_child("sequence");
    set(sequence, "format", "r1");
    set(sequence, "duration", time(total));
    set(sequence, "tcStart", "0s");
    set(sequence, "tcFormat", "NDF");
    set(sequence, "audioLayout", "stereo");
    set(sequence, "audioRate", "48k");
    auto gap = sequence.append_child("spine").append_child("gap");
    set(gap, "name", "Gap");
    set(gap, "offset", "0s");
    set(gap, "start", "0s");
    set(gap, "duration", time(total));

    for (std::size_t i = 0; i < clips.size(); ++i) {
        auto clip = gap.append_child("asset-clip");
        set(clip, "ref", clips[i].ref);
        set(clip, "name", clips[i].name);
        set(clip, "lane", std::to_string(i + 1));
        set(clip, "offset", time(clips[i].start));
        set(clip, "start", "0s");
        set(clip, "duration", time(clips[i].length));
    }
}

}  // namespace

void write_fcpxml(const timeline::Result& result, const fs::path& out, const std::string& fps,
                  const std::string& project, const MediaProbe& probe) {
    const FrameRate& rate = rate_named(fps);
    arguments::refuse_media(out.string(), media_paths(result));

    pugi::xml_document doc;
    auto root = doc.append_child("fcpxml");
    set(root, "version", "1.10");
    auto resources = root.append_child("resources");
    add_format(resources, rate);
    std::vector<ClipEntry> clips;
    for (const auto& placement : result.placed)
        clips.push_back(
            add_asset(resources, placement, "a" + std::to_string(clips.size() + 1), rate.frame, probe));
    const std::int64_t total = start_at_zero(clips);
    add_project(root, project, clips, total, rate.frame);

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
    serialize(text, root, 0);
    write_replacing(out, text);
}

}  // namespace brindle::fcpxml
