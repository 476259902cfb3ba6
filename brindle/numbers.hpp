// Number helpers shared by the reports: rounding as the reports promise it, the statistics of
// the check, and the cells of the printed tables.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brindle::numbers {

// Rounds to `decimals` places judged on the double's exact binary value, halves to even:
// 0.25 → 0.2, 2.675 → 2.67 (the double lies just below), −0.04 → −0.0 (the sign is kept).
double round_to(double value, int decimals);

// The middle value, or the mean of the two middle ones. Empty input gives 0.0.
double median(std::vector<double> values);

// The 95th percentile, linear between neighbouring ranks. Empty input gives 0.0.
double percentile95(std::vector<double> values);

// Fixed-point text with `decimals` places (printf's rounding: the exact value, ties to even);
// `sign` puts a plus sign before positive values and zero.
std::string fixed(double value, int decimals, bool sign = false);

// Pads `text` with spaces to `width` characters (not bytes: accented names line up); a longer
// text is never cut.
std::string pad(const std::string& text, size_t width, bool left);

}  // namespace brindle::numbers
