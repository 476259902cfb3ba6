// The media's files: the local path of the file behind a mob, from the URL of its locator.
#include <algorithm>
#include <cctype>
#include <deque>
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

// How far the search for a media's file follows references: the mob first given and five more
// along one chain. Exports chain two or three (a master mob, its file mob, an import or tape mob
// behind that); a longer chain is not followed to its end.
constexpr int MOST_REFERENCES = 5;

// A mob that the search reached: what its locator says, if it has one, and the mobs its slots
// refer to.
struct Reached {
    Object mob;
    int references = 0;                  // from the mob first given, along the shortest chain
    std::optional<std::string> located;  // the path of its first locator with a URL
    std::vector<std::size_t> next;       // the mobs its slots' SourceClips refer to, in slot order
};

std::optional<std::string> located_at(const Object& mob) {
    if (Object descriptor = mob.essence_descriptor()) {
        // A locator without a URL is passed over for the next one.
        for (const Object& locator : descriptor.locators())
            if (locator.has("URLString")) return media_path(locator.url_string());
    }
    return std::nullopt;
}

// Every mob within MOST_REFERENCES of `mob`, breadth first, each read once however many
// references lead to it: mobs that refer to each other in circles cost what they hold.
std::vector<Reached> mobs_within_reach(const Object& mob) {
    std::vector<Reached> reached{{mob, 0, located_at(mob), {}}};
    std::map<aafmodel::MobId, std::size_t> by_id;
    for (std::size_t i = 0; i < reached.size(); ++i) {
        // A mob with a locator ends every chain through it; the slots of a mob at the end of the
        // reach lead beyond it.
        if (reached[i].located || reached[i].references == MOST_REFERENCES) continue;
        const Object at = reached[i].mob;
        for (const Object& slot : at.slots()) {
            Object seg = slot.segment();
            if (!seg || seg.class_name() != "SourceClip") continue;
            Object next = seg.referenced_mob();
            if (!next || next == at) continue;
            std::size_t n = 0;
            if (next != mob) {
                auto [known, added] = by_id.try_emplace(seg.source_id(), reached.size());
                if (added) reached.push_back({next, reached[i].references + 1, located_at(next), {}});
                n = known->second;
            }
            reached[i].next.push_back(n);
        }
    }
    return reached;
}

// For each reached mob, the fewest references from it to a mob whose locator gives a path; -1
// when none lies within reach. Each reference is followed once, backwards from those mobs.
std::vector<int> references_to_a_file(const std::vector<Reached>& reached) {
    std::vector<std::vector<std::size_t>> referred_by(reached.size());
    for (std::size_t i = 0; i < reached.size(); ++i)
        for (std::size_t n : reached[i].next) referred_by[n].push_back(i);
    std::vector<int> fewest(reached.size(), -1);
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < reached.size(); ++i)
        if (reached[i].located && !reached[i].located->empty()) {
            fewest[i] = 0;
            queue.push_back(i);
        }
    while (!queue.empty()) {
        const std::size_t at = queue.front();
        queue.pop_front();
        for (std::size_t from : referred_by[at])
            if (fewest[from] < 0) {
                fewest[from] = fewest[at] + 1;
                queue.push_back(from);
            }
    }
    return fewest;
}

}  // namespace

// The local path of the media file behind `mob`: its own first locator with a URL, else, slot by
// slot in stored order, the first path found behind the mob that a slot's SourceClip refers to,
// searched the same way, at most MOST_REFERENCES references away. Which chain gives the path is
// decided with the fewest references from each mob to a file, so every mob is read once.
std::optional<std::string> file_path(const Object& mob) {
    if (!mob) return std::nullopt;
    const std::vector<Reached> reached = mobs_within_reach(mob);
    // The mob's own locator decides, even when its path is empty.
    if (reached.front().located) return reached.front().located;
    const std::vector<int> fewest = references_to_a_file(reached);
    std::size_t at = 0;
    for (int references = 1; references <= MOST_REFERENCES; ++references) {
        // The first slot whose chain reaches a file within the references left.
        const auto& next = reached[at].next;
        auto first = std::find_if(next.begin(), next.end(), [&](std::size_t n) {
            return fewest[n] >= 0 && fewest[n] <= MOST_REFERENCES - references;
        });
        if (first == next.end()) return std::nullopt;
        at = *first;
        if (reached[at].located) return reached[at].located;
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
