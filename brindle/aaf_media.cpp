// The media's files: the local path of the file behind a mob, from the URL of its locator.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brindle/aaf.hpp"
#include "brindle/aaf_internal.hpp"

namespace brindle::aaf {
using namespace detail;

namespace {

// Top-level directories of the local machine: a media path under one of them is local, any other
// first directory is the name of a mounted volume. macOS names first, then Linux ones.
const std::set<std::string> ROOT = {
    "Users", "Volumes", "Applications", "Library", "System", "private", "tmp",  "var", "opt",
    "usr",   "cores",   "home",         "media",   "mnt",    "srv",     "root", "run", "etc",
    "boot",  "dev",     "proc",         "sys",     "lib",    "bin",     "sbin", "snap"};

// A directory at the root of this machine (/work, /data, ...) holds local media, not a volume.
bool is_top_level_directory(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path("/") / name, ec);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The path part of a URL: scheme and network location left out, query and fragment too.
std::string url_path(const std::string& url) {
    std::string rest = url;
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<long>(colon),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        rest = rest.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) {
        std::size_t end = rest.find_first_of("/?#", 2);
        rest = end == std::string::npos ? "" : rest.substr(end);
    }
    std::size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
    return rest;
}

}  // namespace

namespace detail {

// The local path of the media file behind `mob`, following SourceClips of its slots.
std::optional<std::string> file_path(const Object& mob, int depth) {
    if (!mob || depth > 5) return std::nullopt;
    if (Object descriptor = mob.essence_descriptor()) {
        // A locator without a URL is passed over for the next one.
        for (const Object& locator : descriptor.locators())
            if (locator.has("URLString")) return media_path(locator.url_string());
    }
    for (const Object& slot : mob.slots()) {
        Object seg = slot.segment();
        if (!seg || seg.class_name() != "SourceClip") continue;
        Object next = seg.referenced_mob();
        if (!next || next == mob) continue;
        auto path = file_path(next, depth + 1);
        if (path && !path->empty()) return path;
    }
    return std::nullopt;
}

}  // namespace detail

std::string media_path(const std::string& url, const std::string& volumes) {
    const std::string path = percent_decoded(url_path(url));
    // A path with a NUL names no file: the system would read it only up to the NUL, and so find
    // another file than the one named.
    if (path.find('\0') != std::string::npos) return "";
    std::vector<std::string> parts;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        parts.push_back("/");
        i = path.find_first_not_of('/');
    }
    while (i != std::string::npos && i < path.size()) {
        std::size_t end = path.find('/', i);
        std::string part = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = end == std::string::npos ? end : end + 1;
    }
    if (parts.size() < 2 || ROOT.count(parts[1]) || is_top_level_directory(parts[1])) return path;
    std::string out = volumes;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (out.empty() || out.back() != '/') out += '/';
        out += parts[k];
    }
    return out;
}

}  // namespace brindle::aaf
