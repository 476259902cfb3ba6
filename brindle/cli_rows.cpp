// The sound rows of the synced timeline: shows, then recorders before cameras by rank.
#include <algorithm>
#include <map>

#include "brindle/cli.hpp"
#include "brindle/clock.hpp"

namespace brindle::cli {

namespace {

// --- sound rows ----------------------------------------------------------------------------

// A group's extent on the common timeline: the earliest start and latest end of its clips.
struct GroupSpan {
    int group = 0;
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
};

// The extent of every group, in the order in which the groups first appear in `placed`.
std::vector<GroupSpan> group_spans(const std::vector<timeline::Placement>& placed,
                                   const std::map<std::string, int>& group_of) {
    std::vector<GroupSpan> spans;
    for (const auto& p : placed) {
        const int g = group_of.at(p.clip->name);
        const double end = p.start + p.clip->duration();
        auto it = std::find_if(spans.begin(), spans.end(), [&](const GroupSpan& s) { return s.group == g; });
        if (it == spans.end()) {
            spans.push_back(GroupSpan{.group = g, .start = p.start, .end = end});
        } else {
            it->start = std::min(it->start, p.start);
            it->end = std::max(it->end, end);
        }
    }
    return spans;
}

// The show of every group. Going by span start (equal starts in span order), a group that starts
// before the running end of the show so far belongs to it, any other opens the next show: a chain
// of groups that each overlap the one before is one show.
std::map<int, int> shows(std::vector<GroupSpan> spans) {
    std::stable_sort(spans.begin(), spans.end(),
                     [](const GroupSpan& a, const GroupSpan& b) { return a.start < b.start; });
    std::map<int, int> show;
    std::optional<double> running_end;
    int opened = 0;
    for (const GroupSpan& s : spans) {
        if (!running_end || s.start >= *running_end) {
            ++opened;
            running_end = s.end;
        } else {
            running_end = std::max(*running_end, s.end);
        }
        show[s.group] = opened - 1;
    }
    return show;
}

// What the layer keys of one timeline are worked out from.
class Rows {
  public:
    Rows(const std::map<std::string, int>& group_of, const std::vector<std::string>& recorders,
         const std::map<int, int>& show, DeviceOf device)
        : group_of_(group_of), recorders_(recorders), show_(show), device_(std::move(device)) {}

    int show_of(const std::string& name) const { return show_.at(group_of_.at(name)); }
    bool is_recorder(const std::string& name) const {
        return std::find(recorders_.begin(), recorders_.end(), name) != recorders_.end();
    }
    // The show and recording device of a clip's footage.
    std::pair<int, std::string> footage(const timeline::Placement& p) const {
        return {show_of(p.clip->name), device_(p.clip->path)};
    }

  private:
    const std::map<std::string, int>& group_of_;
    const std::vector<std::string>& recorders_;
    const std::map<int, int>& show_;
    DeviceOf device_;
};

// The rank of every (show, device) that recorded footage other than a recorder's: by show, then
// the most footage first, then by device name; one count runs over all shows.
std::map<std::pair<int, std::string>, int> device_ranks(const std::vector<timeline::Placement>& placed,
                                                        const Rows& rows) {
    std::vector<std::pair<std::pair<int, std::string>, double>> footage;  // in order of first appearance
    for (const auto& p : placed) {
        if (rows.is_recorder(p.clip->name)) continue;
        const auto key = rows.footage(p);
        auto it = std::find_if(footage.begin(), footage.end(), [&](const auto& f) { return f.first == key; });
        if (it == footage.end())
            footage.emplace_back(key, p.clip->duration());
        else
            it->second += p.clip->duration();
    }
    std::stable_sort(footage.begin(), footage.end(), [](const auto& a, const auto& b) {
        if (a.first.first != b.first.first) return a.first.first < b.first.first;
        if (a.second != b.second) return a.second > b.second;
        return a.first.second < b.first.second;
    });
    std::map<std::pair<int, std::string>, int> rank;
    for (size_t i = 0; i < footage.size(); ++i) rank[footage[i].first] = static_cast<int>(i);
    return rank;
}

}  // namespace

std::vector<std::pair<std::string, LayerKey>> layers(const std::vector<timeline::Placement>& placed,
                                                     const std::map<std::string, int>& group_of,
                                                     const std::vector<std::string>& recorders,
                                                     const DeviceOf& device_of) {
    const std::map<int, int> show = shows(group_spans(placed, group_of));
    const Rows rows(
        group_of, recorders, show,
        device_of ? device_of : [](const std::string& path) { return clock::device(path); });
    const auto rank = device_ranks(placed, rows);

    // A clip placed twice keeps the place of its first placement and the key of its last.
    std::vector<std::pair<std::string, LayerKey>> result;
    for (const auto& p : placed) {
        const std::string& name = p.clip->name;
        const LayerKey key =
            rows.is_recorder(name)
                ? LayerKey{.show = rows.show_of(name), .lane = 0, .rank = 0}
                : LayerKey{.show = rows.show_of(name), .lane = 1, .rank = rank.at(rows.footage(p))};
        auto it = std::find_if(result.begin(), result.end(), [&](const auto& r) { return r.first == name; });
        if (it == result.end())
            result.emplace_back(name, key);
        else
            it->second = key;
    }
    return result;
}

}  // namespace brindle::cli
