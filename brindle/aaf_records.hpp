// The records and values that the AAF writer and its layout arithmetic share: exact edit rates,
// maps in insertion order, the writers' warnings, a media's fix and its lane. Below both, so that
// the layout arithmetic never needs the module that reads and writes files.
#pragma once

#include <boost/rational.hpp>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace brindle::aaf {

// Edit units per second, reduced to lowest terms (a stored 50/2 is 25).
using Rational = boost::rational<long long>;

// A map that keeps its keys in the order of first insertion (results and reports rely on it).
template <class V>
using Named = std::vector<std::pair<std::string, V>>;

// The value under `key`, or nullptr.
template <class V>
const V* lookup(const Named<V>& map, const std::string& key) {
    for (const auto& [name, value] : map)
        if (name == key) return &value;
    return nullptr;
}
template <class V>
V* lookup(Named<V>& map, const std::string& key) {
    for (auto& [name, value] : map)
        if (name == key) return &value;
    return nullptr;
}

// A problem met while writing an AAF. The module writes only the code "overlap".
struct Warning {
    std::string file;
    std::string code;
    std::string message;
    bool operator==(const Warning&) const = default;
};

// One line of a media's fix: over media time [t0, t1) seconds (infinite: unbounded), media time t
// lies at start + t + drift * t on the timeline.
struct Line {
    double t0 = -std::numeric_limits<double>::infinity();
    double t1 = std::numeric_limits<double>::infinity();
    double start = 0.0;
    double drift = 0.0;
    bool operator==(const Line&) const = default;
};

// A media's fix: its lines, applied one by one.
using Fix = std::vector<Line>;

// The fix of an (offset, drift) pair: one unbounded line.
inline Fix fix(double offset, double drift) {
    return {Line{.start = offset, .drift = drift}};
}

// The lane of a media for the track organisation: its show, and a key that orders the lanes of
// one show (the sound recorder (0, 0) before camera n as (1, n)).
struct Lane {
    long long show = 0;
    std::vector<long long> key;
    bool operator==(const Lane&) const = default;
};

}  // namespace brindle::aaf
