/*
 * Turns pointer locations into a set of touched grid indices. record() joins each location to the
 * previous one of the stroke and calls mark() along the way; the set counts a sub-cell once
 * however often it is crossed.
 */
#include "VarnuIOS/games/scratch/ScratchCoverage.h"

#include <algorithm>
#include <cmath>

namespace varnu {

namespace {

int scratchGridIndex(double coordinate, double extent) {
    const double scaled = coordinate / extent * ScratchCoverage::gridSide;
    if (!std::isfinite(scaled) || scaled <= 0) return 0;  // NaN and points before the cell: the first band
    // Clamped before the cast, since converting a double beyond int's range is undefined.
    if (scaled >= ScratchCoverage::gridSide - 1) return ScratchCoverage::gridSide - 1;
    return static_cast<int>(scaled);
}

}  // namespace

void ScratchCoverage::mark(ScratchPoint location, double width, double height) {
    const int column = scratchGridIndex(location.x, width);
    const int row = scratchGridIndex(location.y, height);
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            const int r = row + dr;
            const int c = column + dc;
            // Neighbours outside the grid are dropped: a corner marks 4 sub-cells, an inner point
            // 9.
            if (r >= 0 && r < gridSide && c >= 0 && c < gridSide) touched.insert(r * gridSide + c);
        }
    }
}

void ScratchCoverage::record(ScratchPoint location, double width, double height) {
    if (!(width > 0) || !(height > 0)) return;
    if (!lastPoint) {
        mark(location, width, height);
    } else {
        const ScratchPoint last = *lastPoint;
        const double d = std::hypot(location.x - last.x, location.y - last.y);
        if (std::isfinite(d)) travel += d;
        const double step = std::max(std::min(width, height) / gridSide, 1.0);
        const double steps = std::isfinite(d) ? std::floor(d / step) : 200;
        const int n = static_cast<int>(std::clamp(steps, 1.0, 200.0));
        // Starts at 1 because the last point is already marked. In a 112 × 100 cell, moving 50
        // points gives five marks, 10 apart.
        for (int k = 1; k <= n; ++k) {
            const double t = static_cast<double>(k) / n;
            mark({last.x + (location.x - last.x) * t, last.y + (location.y - last.y) * t}, width, height);
        }
    }
    lastPoint = location;
}

}  // namespace varnu
