// The sound-analysis facilities the placement and grouping code calls, behind one interface so
// that tests can script them. `real_live()` forwards to the align and clock modules.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brindle/align.hpp"
#include "brindle/clock.hpp"

namespace brindle {

// Tuning values of the modules behind `Live` that the placement code reads. `real_live()` holds
// the align and clock modules' own; a scripted stand-in states the ones its test needs.
struct LiveConstants {
    double window = 0.0;           // align::WINDOW, seconds
    int min_windows = 0;           // align::MIN_WINDOWS
    double envelope_margin = 0.0;  // align::ENVELOPE_MARGIN, seconds
    double clock_tolerance = 0.0;  // clock::CLOCK_TOLERANCE, seconds
    int contour_places = 0;        // align::CONTOUR_PLACES; 0: lists are never taken as whole
};

class Live {
  public:
    explicit Live(LiveConstants constants = {}) : constants(constants) {}
    virtual ~Live() = default;

    const LiveConstants constants;

    virtual std::optional<align::Match> track(align::Sound reference, align::Sound clip, int rate,
                                              double expected, double search,
                                              std::optional<double> drift_hint) = 0;
    virtual align::Match align(align::Sound reference, align::Sound clip, int rate) = 0;
    virtual std::vector<align::Match> contour_candidates(align::Sound lead, align::Sound clip, int rate) = 0;
    virtual align::Segments minute_segments(align::Sound lead, align::Sound clip, int rate,
                                            const align::Match& match) = 0;
    virtual std::vector<double> heard_along(align::Sound reference, align::Sound clip, int rate,
                                            const align::Match& line) = 0;
    virtual void focus(std::optional<std::string> clip, double reference_start) = 0;
    virtual void envelope_of(align::Sound sound, int rate) = 0;

    virtual std::optional<double> recorded_at(const std::string& path) = 0;
    virtual std::string device(const std::string& path) = 0;
    virtual std::vector<std::pair<std::string, double>> clock_offsets(
        const std::vector<std::pair<std::string, double>>& starts,
        const std::map<std::string, std::optional<double>>& times,
        const std::map<std::string, std::string>& devices) = 0;
};

// The real modules. Thread-safe.
Live& real_live();

// While one lives, keeps the results of the searches behind `real_live()` between runs
// (brindle/kept_searches.hpp): a search asked again of the same sounds is recalled, and what it
// measured is reported again. Measurements of every search, run or recalled, go to `observer`
// (nobody hears them when it is empty). Make one only while no search runs, one at a time, and
// set no observer through `align::set_observer` while it lives.
class KeptSearches {
  public:
    explicit KeptSearches(align::Observer observer = nullptr);
    ~KeptSearches();
    KeptSearches(const KeptSearches&) = delete;
    KeptSearches& operator=(const KeptSearches&) = delete;

    // Checks the sounds the searches read and keeps the searches (kept_searches::Keeper::settle):
    // call it once the searches are done and before their results are used. Throws
    // audio::SoundChanged when a sound changed while it was read.
    void settle();
};

// Runs `search` with the progress focus on `clip` at `reference_start`, and clears the focus
// afterwards, also when the search fails (its failure then goes on).
template <class Search>
auto focused(Live& live, const std::string& clip, double reference_start, Search search) {
    live.focus(clip, reference_start);
    std::optional<decltype(search())> found;
    try {
        found.emplace(search());
    } catch (...) {
        live.focus(std::nullopt, 0.0);
        throw;
    }
    live.focus(std::nullopt, 0.0);
    return std::move(*found);
}

}  // namespace brindle
