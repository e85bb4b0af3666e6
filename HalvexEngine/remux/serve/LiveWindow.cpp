/*
 * Decides whether playback counts as being at the live edge and limits seeks to the window.
 * Distances recorded at the edge become the tolerance of later evaluations when no target duration
 * is set.
 */
#include "HalvexEngine/remux/serve/LiveWindow.h"

#include <algorithm>

namespace halvex {

void LiveWindow::evaluateEdge(bool recordingDistance) {
    double tolerance = lastEdgeStepSeconds;
    if (targetDurationSeconds) {
        tolerance = *targetDurationSeconds;
    } else if (auto learned = trackingTolerance()) {
        tolerance = *learned;
    }
    // The wider margin once at the edge stops flicker: with a target duration of 6, it is entered
    // within 8 s and left beyond 10 s.
    const double threshold = tolerance + (isAtEdge ? 4.0 : 2.0);
    const double distance = edgeTime - playhead;
    isAtEdge = distance >= 0 ? distance <= threshold : threshold >= 0;
    if (recordingDistance && isAtEdge) {
        trackingDistances.push_back(std::max(distance, 0.0));
        if (trackingDistances.size() > maxTrackingDistances) {
            trackingDistances.erase(trackingDistances.begin(),
                                    trackingDistances.end() - static_cast<std::ptrdiff_t>(maxTrackingDistances));
        }
    }
}

std::optional<double> LiveWindow::trackingTolerance() const {
    if (trackingDistances.size() < 4) return std::nullopt;
    auto sorted = trackingDistances;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() - 2];
}

double LiveWindow::seekableFloor() const {
    if (!windowSeconds) return 0;
    return std::min(std::max(residentFloorSeconds.value_or(0), std::max(0.0, edgeTime - *windowSeconds)), edgeTime);
}

double LiveWindow::clampedSeekTarget(double target) const {
    if (!windowSeconds) return edgeTime;
    const double upper = edgeTime - 2;
    // The floor is applied after the 2 s margin and wins over it: with the edge at 100 and a floor
    // of 99, every target gives 99.
    return std::min(std::max(std::min(target, upper), seekableFloor()), edgeTime);
}

}  // namespace halvex
