// The media's files: the local path of the file behind a mob, from the URL of its locator.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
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

namespace {

std::optional<std::string> located_at(const Object& mob) {
    if (Object descriptor = mob.essence_descriptor()) {
        // A locator without a URL is passed over for the next one.
        for (const Object& locator : descriptor.locators())
            if (locator.has("URLString")) return media_path(locator.url_string());
    }
    return std::nullopt;
}

}  // namespace

// The path behind `mob`: its own first locator with a URL, even an empty one; else, slot by slot
// in stored order, the first non-empty path found behind the mob that a slot's SourceClip refers
// to (not `mob` itself), searched the same way with one reference fewer left.
std::optional<std::string> MobFiles::path_of(const Object& mob) {
    if (!mob) return std::nullopt;
    if (auto own = located_at(mob)) return own;
    for (const auto& [id, next] : references_of(mob))
        if (auto path = within(id, next, MOST_REFERENCES - 1); path && !path->empty()) return path;
    return std::nullopt;
}

std::vector<std::pair<aafmodel::MobId, Object>> MobFiles::references_of(const Object& mob) {
    std::vector<std::pair<aafmodel::MobId, Object>> out;
    for (const Object& slot : mob.slots()) {
        Object seg = slot.segment();
        if (!seg || seg.class_name() != "SourceClip") continue;
        Object next = seg.referenced_mob();
        if (next && next != mob) out.emplace_back(seg.source_id(), next);
    }
    return out;
}

// Each mob is read once, and its search with each number of references left is made once:
// mobs that many clips lead to, or that refer to each other in circles, cost what they hold.
std::optional<std::string> MobFiles::within(const aafmodel::MobId& id, const Object& mob, int left) {
    auto [at, added] = known_.try_emplace(id);
    Known& k = at->second;
    if (added) {
        k.located = located_at(mob);
        if (!k.located) k.next = references_of(mob);
    }
    if (k.located) return k.located;
    if (left == 0) return std::nullopt;
    auto& found = k.within[static_cast<std::size_t>(left)];
    if (found) return *found;
    std::optional<std::string> path;
    // `k` stays where it is while the map grows.
    for (const auto& [next_id, next] : k.next)
        if (auto p = within(next_id, next, left - 1); p && !p->empty()) {
            path = p;
            break;
        }
    found = path;
    return path;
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
