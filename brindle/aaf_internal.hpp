// The AAF module's parts and what they share: one file a concern (the walk, the media's files and
// names, the readers, the writers, laying tracks again, the track organisation's routing, the
// checks before storing). Only the module's own files include this header; others use aaf.hpp.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "brindle/aaf.hpp"
#include "brindle/aaf_layout.hpp"
#include "brindle/names.hpp"

namespace brindle::aaf::detail {

using aafmodel::File;
using aafmodel::Object;

// ---------------------------------------------------------------------------------------------
// The walk (aaf_walk.cpp): components, their clips and the tracks under effects.

bool has_time(const Object& slot);
// The segment of a slot that runs in time; none for a slot without time.
Object timed_segment(const Object& slot);
long long length_of(const Object& c);
void source_clips(const Object& c, std::vector<Object>& out);
std::vector<Object> source_clips(const Object& c);
long long source_start(const Object& c);
Object under_effect(const Object& seg);
Object track_sequence(const Object& seg);
bool only_scope_references(const Object& seq);
bool holds_events(const Object& seq);
long long content_length(const Object& seq);
std::optional<Rational> usable_rate(const aafmodel::Rational& r);
bool within_reach(long long units, Rational rate);

// ---------------------------------------------------------------------------------------------
// The file's damage (aaf_read.cpp): what the object model cannot read among the objects of a file
// is that file's fault, never the engine's.

// The engine's error for the file at `path` one of whose objects the object model cannot read (a
// property missing or of another type than the model gives it, a list that is not a list, ...):
// `not_aaf`, naming the file and what in it could not be read.
EngineError unreadable(const std::string& path, const aafmodel::Error& error);

// Opens the AAF at `path` for reading, refusing as `not_aaf` what cannot be opened, each for what
// it is: a file the system does not let this process read (saying why, in the system's words), a
// file marked as an AAF whose objects cannot be read (as `unreadable` says it), and any other file
// as not an AAF at all.
File open_to_read(const std::string& path);

// Runs `read`, which reads the objects of the open file at `path`, and refuses the file as
// unreadable when the object model fails on one of them. Every reader reads under it, and every
// writer reads the timeline under it before it changes anything; what fails while a writer
// builds its output is the engine's own fault and passes unchanged.
template <class Read>
auto reading(const std::string& path, Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const aafmodel::Error& error) {
        throw unreadable(path, error);
    }
}

// ---------------------------------------------------------------------------------------------
// The media's files and names (aaf_media.cpp).

// The local paths of the media files behind the mobs of one open file. A mob's path is its own
// first locator with a URL, else the first path found, slot by slot, behind the mobs that its
// slots' SourceClips refer to, at most MOST_REFERENCES references away. What each mob leads to is
// remembered, so that many clips over one web of mobs cost what the web holds, once.
class MobFiles {
  public:
    // How far the search follows references: the mob first given and five more along one chain.
    // Exports chain two or three (a master mob, its file mob, an import or tape mob behind that); a
    // longer chain is not followed to its end.
    static constexpr int MOST_REFERENCES = 5;

    std::optional<std::string> path_of(const Object& mob);

  private:
    struct Known {
        std::optional<std::string> located;                    // its first locator's path
        std::vector<std::pair<aafmodel::MobId, Object>> next;  // the mobs its slots refer to
        std::array<std::optional<std::optional<std::string>>, MOST_REFERENCES + 1> within = {};
    };
    static std::vector<std::pair<aafmodel::MobId, Object>> references_of(const Object& mob);
    std::optional<std::string> within(const aafmodel::MobId& id, const Object& mob, int left);

    std::map<aafmodel::MobId, Known> known_;
};

// The name and the file of every media of a timeline, by the mob its pieces refer to. Two mobs of
// one name and one file are one media (a file brought in twice); of one name and two files, two.
class MediaNames {
  public:
    explicit MediaNames(const Object& comp) {
        std::vector<names::File> files;
        for (const auto& [slot, seq] : sequences(comp))
            for (const TrackPiece& p : pieces(seq)) {
                if (known(p.mob)) continue;
                mobs_.push_back(p.mob);
                files.emplace_back(p.name, files_.path_of(p.mob).value_or(""));
            }
        const auto shown = names::unique(files);
        for (std::size_t i = 0; i < files.size(); ++i) media_.push_back({shown[i], files[i].second});
        for (std::size_t i = 0; i < files.size(); ++i) by_file_[files[i]] = shown[i];
    }

    // The media name and file of a mob that the timeline's pieces refer to; a mob they do not
    // refer to goes by its own Name.
    std::pair<std::string, std::string> media_of(const Object& mob) const {
        if (const auto* found = known(mob)) return media_[static_cast<std::size_t>(found - mobs_.data())];
        return {mob.name(), ""};
    }
    // Whether a media of the timeline goes by `name`.
    bool names_media(const std::string& name) const {
        return std::any_of(media_.begin(), media_.end(), [&](const auto& m) { return m.first == name; });
    }
    // The media name of a file of the timeline, when it is one.
    const std::string* name_of(const names::File& file) const {
        auto it = by_file_.find(file);
        return it == by_file_.end() ? nullptr : &it->second;
    }
    // The path of the media file behind a mob of the file, as MobFiles finds it.
    std::optional<std::string> file_of(const Object& mob) const { return files_.path_of(mob); }
    // The pieces of a Sequence, each under the name of its media.
    std::vector<TrackPiece> pieces_of(const Object& seq) const {
        auto out = pieces(seq);
        for (TrackPiece& p : out) p.name = media_of(p.mob).first;
        return out;
    }

  private:
    const Object* known(const Object& mob) const {
        auto it = std::find(mobs_.begin(), mobs_.end(), mob);
        return it == mobs_.end() ? nullptr : &*it;
    }

    mutable MobFiles files_;
    std::vector<Object> mobs_;
    std::vector<std::pair<std::string, std::string>> media_;  // name and file, as mobs_
    std::map<names::File, std::string> by_file_;
};

// ---------------------------------------------------------------------------------------------
// Writing: the tables of the open output, shared by the writers (aaf_write.cpp), laying tracks
// again (aaf_rebuild.cpp), the routing of the track organisation (aaf_tracks.cpp) and the checks
// before storing (aaf_store.cpp).

// Components and Sequences of the open output, by the indices that the layout uses.
struct Tables {
    std::vector<Object> objects;
    std::vector<layout::Component> components;
    std::vector<Object> seqs;

    int component(const Object& c) {
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i] == c) return static_cast<int>(i);
        objects.push_back(c);
        components.push_back(layout::Component{
            .length = length_of(c), .source = source_start(c), .shape = shape(c), .trimmable = trimmable(c)});
        return static_cast<int>(objects.size() - 1);
    }

    int seq(const Object& s) {
        for (std::size_t i = 0; i < seqs.size(); ++i)
            if (seqs[i] == s) return static_cast<int>(i);
        seqs.push_back(s);
        return static_cast<int>(seqs.size() - 1);
    }

    static long long shape(const Object& c) {
        return c.class_name() == "OperationGroup" ? static_cast<long long>(c.input_segments().size()) : 1;
    }

    // Whether a head trim can be written into the component: its SourceClips are reached
    // through OperationGroups and Selectors only, so adding to their StartTime shows the
    // material from the right point.
    static bool trimmable(const Object& c) {
        const std::string cls = c.class_name();
        if (cls == "SourceClip" || cls == "Filler" || cls == "ScopeReference") return true;
        if (cls == "OperationGroup") {
            auto inputs = c.input_segments();
            return std::all_of(inputs.begin(), inputs.end(), [](const Object& s) { return trimmable(s); });
        }
        if (cls == "Selector") {
            Object s = c.selected();
            return !s || trimmable(s);
        }
        return false;
    }
};

std::vector<layout::Laid> rebuild(File& f, const Object& comp, const std::vector<layout::Entry>& entries,
                                  Tables& tables, const std::vector<layout::Transition>& transitions,
                                  std::vector<Warning>& warnings, layout::Asked asked,
                                  std::map<std::string, long long>* uncut = nullptr);
layout::Tracks routing_tracks(File& f, Object comp, Tables& tables);
void store(File& f, const Object& comp, const std::vector<layout::Laid>& laid, const Tables& tables,
           const std::string& dst);

}  // namespace brindle::aaf::detail
