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
        std::vector<std::string> own;  // each path's own file name
        std::size_t deepest = 0;
        for (const auto& path : paths) {
            held.push_back(folders(path));
            own.push_back(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
            deepest = std::max(deepest, held.back().size());
        }
        // The fewest folders before the shared name; else, for files that an application named
        // alike though their own names differ, before their own names; else their whole paths.
        const auto try_runs = [&](std::size_t fewest, const auto& leaf) {
            for (std::size_t count = fewest; count <= deepest; ++count) {
                std::set<std::string> seen;
                for (std::size_t i = 0; i < paths.size(); ++i) seen.insert(under(held[i], count, leaf(i)));
                if (seen.size() != paths.size()) continue;
                for (std::size_t i = 0; i < paths.size(); ++i)
                    shown[{name, paths[i]}] = under(held[i], count, leaf(i));
                return true;
            }
            return false;
        };
        if (try_runs(1, [&](std::size_t) { return name; })) continue;
        if (try_runs(0, [&](std::size_t i) { return own[i].empty() ? name : own[i]; })) continue;
        for (const auto& path : paths) shown[{name, path}] = path.empty() ? name : path;
    }
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const auto& file : files) out.push_back(shown.at(file));
    return out;
}

}  // namespace brindle::names
