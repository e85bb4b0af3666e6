#pragma once
// The engine's bookkeeping of a live DVR window seen from the player: where the live edge is, where
// the playhead is, and whether the playhead counts as "at the edge", with a tolerance learned from
// how far behind the edge the player settles. A value owned by the facade's live code on the main
// thread, updated and re-evaluated on every live window step.
#include <optional>
#include <vector>

namespace halvex {

struct LiveWindow {
    static constexpr std::size_t maxTrackingDistances = 12;

    std::optional<double> windowSeconds;         // the DVR window length; nothing for live-only
    double edgeTime = 0;                         // the live edge on the session's axis
    double playhead = 0;                         // the player's position on the same axis
    std::optional<double> residentFloorSeconds;  // the oldest time still available
    double lastEdgeStepSeconds = 0;              // the size of the edge's last forward step
    std::optional<double> targetDurationSeconds;
    std::vector<double> trackingDistances;       // distances behind the edge recorded at the edge (last 12)
    bool isAtEdge = false;

    // Recomputes isAtEdge with a tolerance of the target duration (else the learned tolerance, else
    // the last edge step) plus 2 s, or plus 4 s while already at the edge; a playhead ahead of the
    // edge is at the edge. With `recordingDistance` and a true verdict, records the distance.
    void evaluateEdge(bool recordingDistance);
    // The second largest recorded distance; nothing with fewer than 4 recorded.
    std::optional<double> trackingTolerance() const;
    // The oldest seekable time: the resident floor or edge - window, whichever is later, never past
    // the edge (0 for a live-only window).
    double seekableFloor() const;
    // Where a live landing may go: the edge for a live-only window; otherwise the target held inside
    // [seekableFloor(), edge - 2 s] (the floor when the window is narrower than that).
    double clampedSeekTarget(double target) const;

    bool operator==(const LiveWindow&) const = default;
};

}  // namespace halvex
