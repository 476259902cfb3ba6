#include "BrindleKit/LaneScroll.hpp"

#include <algorithm>
#include <cmath>

namespace brindlekit {

namespace {

// A row position as an int, for any double: NaN is 0 and everything is held to [0, lanes],
// so the conversion is always defined.
int rowIndex(double rows, int lanes) {
    if (!(rows > 0.0)) return 0;
    if (rows >= static_cast<double>(lanes)) return lanes;
    return static_cast<int>(rows);
}

}  // namespace

double LaneScroll::clamped(double offset, int lanes, double laneHeight, double visible) {
    const double last = std::max(laneHeight * lanes - visible, 0.0);
    if (offset > last) return last;
    if (offset >= 0.0) return offset;
    return 0.0;
}

RowRange LaneScroll::visibleRows(double offset, int lanes, double laneHeight, double visible) {
    lanes = std::max(lanes, 0);
    if (!(laneHeight > 0.0)) return {};
    if (std::isnan(offset)) offset = 0.0;
    if (std::isnan(visible)) visible = 0.0;
    const int first = rowIndex(std::trunc(offset / laneHeight), lanes);
    const int end = rowIndex(std::ceil((offset + visible) / laneHeight), lanes);
    return {first, std::max(end, first)};
}

}  // namespace brindlekit
