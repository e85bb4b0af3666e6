#pragma once
// The small value records of the live half of VideoSegmentProvider, with the pure rules they carry:
// how many segments the sliding live playlist lists (LiveWindowSizing), the TARGETDURATION chosen
// once and kept for the life of the window (LiveTargetDurationSeal), and the rhythm at which the
// producer hands over finished live segments (SourceDeliveryCadenceMeter), which the outage rule
// turns into the patience a silent source is given (liveOutagePatience).
//
// Plain values: the provider keeps them under its stateLock; the rules are pure functions, so any
// thread may call them.
#include <cstdint>
#include <optional>
#include <vector>

namespace halvex {

// round3(v): v rounded to the nearest thousandth, halves away from zero.
double round3(double value);

// The live window's parameters, fixed by the session at start.
struct LiveWindowSizing {
    double targetSegmentDurationSeconds = 4;  // the session's live cut target
    std::optional<double> dvrWindowSeconds;   // the DVR window the load asked for; absent: 60 s
    std::int64_t retentionBudgetBytes = 0;    // the cache's byte budget; 0 or less: none

    static constexpr std::int64_t minimumCount = 8;
    static constexpr std::int64_t maximumCount = 900;

    struct Size {
        std::int64_t count = 0;      // segments listed (clamped to 8 ... 900)
        std::int64_t wanted = 0;     // segments the DVR window asks for, before the budget and clamp
        double perSegment = 0;       // seconds one segment is taken to last
        bool budgetClipped = false;  // the byte budget (not the 900 cap) is what cut the count
    };

    // The window: p = max(target, 0.5), raised to the mean of the recent durations when that is
    // at least p; wanted = ceil(DVR window / p); the budget holds budget / average bytes segments.
    Size windowSize(std::optional<double> meanRecentDuration, std::optional<std::int64_t> averageSegmentBytes) const;
    // The same without the recent durations and the byte budget: what the first playlist waits for.
    std::int64_t startWindowCount() const;

    bool operator==(const LiveWindowSizing&) const = default;
};

// The live TARGETDURATION, sealed at its first use and never changed after.
struct LiveTargetDurationSeal {
    std::optional<std::int64_t> value;  // absent until sealed
    bool didLogUpwardDrift = false;     // a larger later candidate has been noted

    // The candidate for a window whose longest listed segment lasts `longestSeconds`:
    // max(ceil(round3(max(x, 1))), ceil(round3(1.5 x cut target))), and, with a measured delivery
    // floor f, at least ceil(round3(f / 1.5)).
    static std::int64_t candidate(double longestSeconds, double cutTargetSeconds, std::optional<double> measuredFloor);

    bool operator==(const LiveTargetDurationSeal&) const = default;
};

// Seconds between consecutive live segment appends; the last 12 are kept.
struct SourceDeliveryCadenceMeter {
    std::vector<double> intervals;

    static constexpr std::size_t kept = 12;

    // Keeps a finite interval above 0.25 s, dropping the oldest beyond 12.
    void record(double seconds);
    // The delivery cadence k: with at least 4 intervals the second largest, raised to the measured
    // floor when one is known; with fewer, the floor when known; otherwise unknown.
    std::optional<double> cadence(std::optional<double> measuredFloor) const;

    bool operator==(const SourceDeliveryCadenceMeter&) const = default;
};

// How long a silent live source is waited for, given the sealed TARGETDURATION S and the delivery
// cadence k: patience P = 1.5 S, or with k above 0 min(max(1.5 S, 1.25 k), max(1.5 S, 35 - 1.5 S));
// give-up G = max(35 - 1.5 S, P), 0 while unsealed.
struct LiveOutagePatience {
    double patience = 0;
    double giveUp = 0;

    static LiveOutagePatience of(std::optional<std::int64_t> sealed, std::optional<double> cadence);
    bool operator==(const LiveOutagePatience&) const = default;
};

}  // namespace halvex
