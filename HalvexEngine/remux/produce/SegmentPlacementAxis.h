#pragma once
// The presentation axis of a VOD remux session: where the player places each producer run on its
// item timeline, and the playlist shift (source seconds = item seconds + shift) composed from it.
// Each producer run registers its epoch axis at its first segment; when the player fetches that
// segment the run is placed, the placement is published and the shift moves. A later read-out of
// where the player really holds the segment confirms the placement, or corrects the axis and
// learns the distance by which the player sits below it for the next composition.
//
// Owned by one HLSVideoEngine (a member of its state). Called from the pump thread (runs), the
// server's connection threads (placement, deliveries) and the facade's tasks (seek landing and
// read-outs). Its fields are guarded by its own lock (anchorShiftLock_, the session's anchor-shift lock), which is
// never held while a hook runs; the hooks take the session's other locks one at a time.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/remux/produce/EpochAxis.h"

namespace halvex {

class SegmentPlacementAxis {
public:
    // What the axis needs of its session. Each hook is called with no axis lock held.
    struct Hooks {
        bool isLive = false;
        // The plan's start of a segment on the playlist's axis; nothing outside the plan.
        std::function<std::optional<double>(std::int64_t)> advertisedStart;
        // The published playlist shift.
        std::function<double()> shift;
        // Publishes a new shift: stores it, sets every native cue store's shift, then tells the host
        // with the item time the shift was measured at.
        std::function<void(double shift, double itemSeconds)> publishShift;
        // The source's start time (the offset a discarded axis falls back to is its negative).
        std::function<double()> sourceStartSeconds;
        // Where the axis's lines go (the session's log).
        std::function<void(const std::string&)> log;
    };

    // The last composed placement, until a read-out consumes it.
    struct PublishedPlacement {
        std::int64_t index = 0;      // the placed segment
        double advertisedStart = 0;  // the plan's start of that segment
        EpochAxis epoch;             // the run's axis the placement used
        double assumedBase = 0;      // offset in force minus the learned displacement
        double offsetInForce = 0;    // the offset in force at composition
        std::int64_t deliverySerialAtCompose = 0;

        bool operator==(const PublishedPlacement&) const = default;
    };

    struct Delivery {
        std::int64_t serial = 0;
        bool delivered = false;
        bool operator==(const Delivery&) const = default;
    };

    // The axis's fields (a copy of them for diagnostics and tests).
    struct Snapshot {
        EpochAxisTable axes;
        std::set<std::int64_t> recutIndices;
        double placementOffsetSeconds = 0;
        double lastPlacementDisplacement = 0;
        std::optional<PublishedPlacement> lastPublishedPlacement;
        std::int64_t lastPlacedIndex = std::numeric_limits<std::int64_t>::min();
        std::map<std::int64_t, Delivery> segmentDeliveryByIndex;
        std::int64_t segmentDeliverySerial = 0;
        std::optional<std::int64_t> firstDeliveredIndexSinceSeek;
    };

    // What a run registration found.
    struct Registration {
        EpochAxis axis;
        bool placedBefore = false;  // the player fetched the run's first segment before its axis was known
    };

    // Flags of displacementLesson.
    static constexpr unsigned lessonChanged = 1u << 0;
    static constexpr unsigned lessonRebuiltTimeline = 1u << 7;

    explicit SegmentPlacementAxis(Hooks hooks);

    // ---- composition and placement ----------------------------------------------------------------
    // The run whose first segment is `index` fixed its shifts (seconds): consumes a re-cut mark at
    // the index, forgets every axis at or after it and registers the run's axis there.
    Registration registerRun(std::int64_t index, double presented, double carried);
    // Marks (or unmarks, when the re-cut's run never opened) a segment whose next run is a re-cut.
    void markRecut(std::int64_t index);
    void forgetRecut(std::int64_t index);
    // The player fetched segment `index` (the first of a run, or one the cache did not expect):
    // places the run registered exactly there and moves the shift. Nothing live, outside the plan or
    // without an axis at the index.
    void measurePlacement(std::int64_t index);
    // Numbers each served segment; remembers the first successful one since the last seek landing.
    void recordSegmentDelivery(std::int64_t index, bool succeeded);
    // After a VOD seek landed: a non-zero sub-second shift is discarded unless the player already
    // holds the landing.
    void settleAxisAfterSeek(bool playerHoldsLanding, double landing);

    // ---- displacement learning --------------------------------------------------------------------
    // Learns the distance between the offset in force at `placement` and the base the player used;
    // returns it and whether it changed by more than 1 ms.
    std::pair<double, bool> recordDisplacement(const PublishedPlacement& placement, double measuredBase);
    // The closing words of a confirmation line for a displacement `value`.
    static std::string displacementLesson(double value, unsigned flags);

    // ---- read-outs of where the player holds the media --------------------------------------------
    // The run holding a seek landing opens at the first delivered segment's own playlist position
    // while the session maps it elsewhere: corrects the axis; true when it did. VOD only.
    bool landingRunStatement(const std::vector<std::pair<double, double>>& heldRanges, double landing);
    // The player holds the pending placement's segment from item `itemSeconds`: confirms or moves the
    // axis. `reuseDisplacement` keeps the learned distance (the timeline was rebuilt). VOD only.
    void confirmPlacement(bool reuseDisplacement, double itemSeconds, double clock);
    // The delivery outcome of the pending placement's segment since it was composed; nothing when no
    // placement is pending or the segment was not served since.
    std::optional<bool> hasPublishedPlacement() const;
    // The pending placement itself (under the lock); nothing when none is pending.
    std::optional<PublishedPlacement> lastPublishedPlacement() const;
    // Reads the pending placement when no run of its own can be measured: keeps it, or rolls it back
    // when the served segment never reached the player's timeline.
    void placementReadout(bool playerHoldsBytes, bool segmentServed);
    // The player's run opened where it landed, at item `landing`, inside the pending placement's
    // segment: the range it holds begins there whatever the segment's place, so it measures nothing.
    // Consumes the placement and keeps the composed axis; false (nothing consumed) when the landing
    // lies outside that segment.
    bool placementHeldFromLanding(double landing);

    // ---- placement audit helpers ------------------------------------------------------------------
    // The finite time within 0.5 s of `time` closest to it (the first of equals); nothing when none.
    static std::optional<double> closestTime(double time, const std::vector<std::pair<double, double>>& pairs);
    // Whether some finite (start, end) pair holds `time`.
    static bool rangesContain(const std::vector<std::pair<double, double>>& ranges, double time);

    Snapshot snapshot() const;

private:
    std::optional<PublishedPlacement> takePlacement();
    void log(const std::string& line) const;

    const Hooks hooks_;
    mutable std::mutex anchorShiftLock_;
    Snapshot fields_;  // the fields, under anchorShiftLock_
};

}  // namespace halvex
