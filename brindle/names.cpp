#include "brindle/names.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace brindle::names {
namespace {

// The folders that hold the file at `path`, the nearest last; empty and "." parts left out.
std::vector<std::string> folders(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = end + 1;
    }
    if (!parts.empty() && path.back() != '/') parts.pop_back();  // the file itself
    return parts;
}

// `name` under the last `count` of `folders` (all of them when there are fewer).
std::string under(const std::vector<std::string>& folders, std::size_t count, const std::string& name) {
    std::string out;
    for (std::size_t i = folders.size() - std::min(count, folders.size()); i < folders.size(); ++i)
        out += folders[i] + '/';
    return out + name;
}

}  // namespace

std::vector<std::string> unique(const std::vector<File>& files) {
    // The distinct paths that go by each name, in the order met.
    std::map<std::string, std::vector<std::string>> paths_of;
    for (const auto& [name, path] : files) {
        auto& paths = paths_of[name];
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    std::map<File, std::string> shown;
    for (const auto& [name, paths] : paths_of) {
        if (paths.size() == 1) {
            shown[{name, paths.front()}] = name;
            continue;
        }
        std::vector<std::vector<std::string>> held;
        std::size_t deepest = 0;
        for (const auto& path : paths) {
            held.push_back(folders(path));
            deepest = std::max(deepest, held.back().size());
        }
        bool told_apart = false;
        for (std::size_t count = 1; count <= deepest && !told_apart; ++count) {
            std::set<std::string> seen;
            for (const auto& f : held) seen.insert(under(f, count, name));
            if (seen.size() != paths.size()) continue;
            for (std::size_t i = 0; i < paths.size(); ++i)
                shown[{name, paths[i]}] = under(held[i], count, name);
            told_apart = true;
        }
        // Files in one folder whose own file names differ, though the name they go by does not.
        if (!told_apart)
            for (const auto& path : paths) shown[{name, path}] = path.empty() ? name : path;
    }
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const auto& file : files) out.push_back(shown.at(file));
    return out;
}

}  // namespace brindle::names
