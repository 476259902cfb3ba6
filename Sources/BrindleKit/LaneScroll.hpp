#pragma once
// Vertical scrolling of a lane area (the camera area or the sound area of the timeline).

namespace brindlekit {

// A half-open range of lane rows [first, end).
struct RowRange {
    int first = 0;
    int end = 0;

    int count() const { return end - first; }
    bool contains(int row) const { return row >= first && row < end; }
    bool operator==(const RowRange&) const = default;
};

struct LaneScroll {
    LaneScroll() = delete;

    // `offset` kept between 0 and the offset that shows the last lane at the bottom edge.
    static double clamped(double offset, int lanes, double laneHeight, double visible);
    // The rows at least partly visible at `offset`. Defined for every input: a lane height that
    // is not a positive number shows no rows, and a NaN offset or height counts as 0.
    static RowRange visibleRows(double offset, int lanes, double laneHeight, double visible);
};

}  // namespace brindlekit
