// The sound-analysis facilities the placement and grouping code calls, behind one interface so
// that tests can script them. `real_live()` forwards to the align and clock modules.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brindle/align.hpp"
#include "brindle/clock.hpp"

namespace brindle {

class Live {
  public:
    virtual ~Live() = default;

    virtual std::optional<align::Match> track(align::Sound reference, align::Sound clip, int rate,
                                              double expected, double search,
                                              std::optional<double> drift_hint) = 0;
    virtual align::Match align(align::Sound reference, align::Sound clip, int rate) = 0;
    virtual std::vector<align::Match> contour_candidates(align::Sound lead, align::Sound clip, int rate) = 0;
    virtual align::Segments minute_segments(align::Sound lead, align::Sound clip, int rate,
                                            const align::Match& match) = 0;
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

}  // namespace brindle
