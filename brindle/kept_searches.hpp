// Search results kept between runs. A clip's search against a reference depends only on the two
// sounds, the search's parameters and the program that searched, so its result, and the
// measurements it reported, are kept in the cache folder beside the decoded sound and recalled
// when the same search is asked again: a sync run again after a change of option searches only
// what the change touched, and reports exactly what a fresh run reports.
//
// An entry's key names the program (its build), the kind of search and every parameter, both
// sounds by their own cache keys (file path, size, modification time, rate; a part of a sound also
// by where it lies in the whole), and whether and where measurements were being reported. Entries
// are kept as the decoded sound is (checksum, temporary file and rename; a damaged entry is
// searched again). Sounds nobody named, and any search while no `Keeper` lives, are searched as
// they are, never kept.
//
// An entry also holds what the samples the search read summed to (the piece sums of the sounds,
// brindle/cache_entry.hpp), checked after the search (`Keeper::settle`): a search whose sounds
// changed while it ran is not kept and fails the run (audio::SoundChanged), and one kept of other
// samples than those named now is searched again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brindle/align.hpp"
#include "brindle/audio.hpp"

namespace brindle::kept_searches {

// Names `sound`, a file's whole sound as `audio::load_sound` gave it, by `key` (from
// `audio::sound_key`) for as long as it lives with the same samples at the same place, and takes
// what its samples must sum to: its piece sums as verified, or for samples of its own their sums
// now. A sound is changed in place never; one that is replaced is a new sound, and nameless.
// Thread-safe.
void name_sound(const std::shared_ptr<const audio::SoundBuffer>& sound, std::string key);

// The name of `part` when it lies within a named sound; nothing otherwise.
std::optional<std::string> name_of(align::Sound part);

// One search as its key tells it: the kind ("track", "align", …), its parameters besides the
// two sounds in one exact text, and the two sounds.
struct Search {
    std::string kind;
    std::string parameters;
    align::Sound reference;
    align::Sound clip;
};

// Keeps and recalls searches while it lives: measurements of every search (measured now or
// recalled) go to `observer`; it is align's observer meanwhile, so make one only while no search
// runs, and set align's observer through no one else while it lives. One at a time.
class Keeper {
  public:
    explicit Keeper(align::Observer observer);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // The result of `search`, recalled, or found by `run` and kept once settled. Thread-safe.
    // Throws audio::SoundChanged when the sounds of this or an earlier search were found changed
    // since they were read.
    std::optional<align::Match> track(const Search& search,
                                      const std::function<std::optional<align::Match>()>& run);
    align::Match align(const Search& search, const std::function<align::Match()>& run);
    std::vector<align::Match> candidates(const Search& search,
                                         const std::function<std::vector<align::Match>()>& run);
    align::Segments segments(const Search& search, const std::function<align::Segments()>& run);
    std::vector<double> heard(const Search& search, const std::function<std::vector<double>()>& run);

    // Checks the sounds of the searches found since the last check and keeps those searches;
    // throws audio::SoundChanged, keeping none of them, when a sound changed since it was read.
    // Searches also settle by themselves every few seconds; call this once they are all done,
    // before their results are trusted. Searches never settled are never kept.
    void settle();

    // Searches recalled and kept since this keeper began (for tests and benchmarks).
    int recalled() const;
    int kept() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// As `align::focus` (the clip the calling thread's measurements belong to); set the focus through
// this, so that kept searches know what to report.
void focus(std::optional<std::string> clip, double reference_start);

// The text of a number in a key: exact (hexadecimal floating point), so that two parameters
// share a key only when they are the same number.
std::string exact(double value);

}  // namespace brindle::kept_searches
