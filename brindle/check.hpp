// The sync check: how far each clip of a timeline lies from its reference recording, window by
// window, and the table that shows it to a person.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "brindle/events.hpp"
#include "brindle/windows.hpp"

namespace brindle::check {

// A timeline the check cannot read as it expects (a clip without a media file entry).
class CheckError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

inline constexpr int RATE = windows::RATE;
inline constexpr double MIN_CONFIDENCE = windows::MIN_CONFIDENCE;
// Seconds read on each side of every requested stretch, so that resampling edges stay outside.
inline constexpr double EDGE_S = 0.02;
// Read only what the windows need; when false, every file is read whole.
inline constexpr bool WINDOWED = true;

// Measures the AAF against its references (one per show) and returns the check report:
// "clips" and "summary", as the `checked` event carries them. Emits `reading` per clip. A clip
// whose file is missing, may not be read or holds no sound it can decode has 0 windows and says
// why in "not_read"; the rest are measured all the same.
Json measure(const std::string& aaf, const std::vector<std::string>& references, const Emitter& emit,
             const windows::GccPhat& gcc_phat = align::gcc_phat);

// Prints the report for a person on the printed output.
void print_table(const Json& checked);

namespace detail {

using Span = std::pair<double, double>;
// The reference that a clip spanning `clip` is measured against: the largest overlap (or the
// smallest gap), the first named among equals.
size_t own(const Span& clip, const std::vector<Span>& references);

}  // namespace detail

}  // namespace brindle::check
