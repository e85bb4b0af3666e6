#pragma once
// ScratchCoverage: how much of a scratch cell's coating the pointer has passed over, measured on a
// 10 × 10 grid of sub-cells laid over the cell (index row × 10 + column). Each recorded location
// marks its sub-cell and the eight around it; the path between two locations of a stroke is filled
// in at steps of a tenth of the cell's shorter side (at most 200 marks per move, so a fast pointer
// costs bounded work). A plain value.
#include <optional>
#include <set>

namespace varnu {

struct ScratchPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScratchPoint&) const = default;
};

struct ScratchCoverage {
    static constexpr int gridSide = 10;
    static constexpr int revealThreshold = 35;  // touched sub-cells that ask for the reveal
    static constexpr double tapTravel = 6;      // a stroke shorter than this (points) is a tap

    std::set<int> touched;
    double travel = 0;  // the current stroke's length in points
    std::optional<ScratchPoint> lastPoint;

    // Records a pointer location of the current stroke in a cell of `width` × `height` points;
    // nothing changes for a cell without area.
    void record(ScratchPoint location, double width, double height);
    // Marks the sub-cells around `location` (one outside the cell counts as its nearest border).
    void mark(ScratchPoint location, double width, double height);
    // A new stroke: the travel starts again, the touched sub-cells carry over.
    void beginStroke() {
        travel = 0;
        lastPoint.reset();
    }
    bool reachedThreshold() const { return static_cast<int>(touched.size()) >= revealThreshold; }
    bool operator==(const ScratchCoverage&) const = default;
};

}  // namespace varnu
