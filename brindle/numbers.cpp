/*
 * Formats numbers through printf and sorts copies of samples for order statistics; the functions
 * share no state, so they can be called in any order.
 */
#include "brindle/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace brindle::numbers {

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // glibc's printf rounds the exact binary value correctly, ties to even.
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return std::strtod(text, nullptr);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    // The vector came by value, so sorting leaves the caller's order alone.
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double percentile95(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    double p = 0.95 * static_cast<double>(values.size() - 1);
    size_t k = static_cast<size_t>(p);
    // A single value gives k = 0 and has no upper neighbour to blend with.
    if (k + 1 >= values.size()) return values[k];
    // Five values give p = 3.8: the fourth smallest plus 0.8 of the gap to the fifth.
    return values[k] + (p - static_cast<double>(k)) * (values[k + 1] - values[k]);
}

std::string fixed(double value, int decimals, bool sign) {
    char text[512];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
    return text;
}

std::string pad(const std::string& text, size_t width, bool left) {
    size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;  // UTF-8 continuation bytes take no column
    // Also keeps the unsigned subtraction below from wrapping around.
    if (chars >= width) return text;
    std::string fill(width - chars, ' ');
    return left ? text + fill : fill + text;
}

}  // namespace brindle::numbers
