/*
 * Computes the sizes and times of a live playlist from plain numbers: the window's segment count,
 * the target duration candidate, the delivery cadence and the patience for a silent source. The
 * sealed target duration and the cadence are the two inputs of the outage rule. Only recording an
 * interval changes stored state.
 */
#include "HalvexEngine/remux/serve/LiveSegmentRecords.h"

#include <algorithm>
#include <cmath>

namespace halvex {

namespace {

// ceil(seconds / perSegment) as a count, kept finite for absurd windows.
std::int64_t segmentsFor(double seconds, double perSegment) {
    const double wanted = std::ceil(seconds / perSegment);
    // The negated test also sends NaN to 0; the cap below keeps the integer conversion in range.
    if (!(wanted > 0)) return 0;
    return static_cast<std::int64_t>(std::min(wanted, 1e12));
}

std::int64_t clampCount(std::int64_t count) {
    return std::clamp(count, LiveWindowSizing::minimumCount, LiveWindowSizing::maximumCount);
}

}  // namespace

double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

LiveWindowSizing::Size LiveWindowSizing::windowSize(std::optional<double> meanRecentDuration,
                                                    std::optional<std::int64_t> averageSegmentBytes) const {
    Size size;
    size.perSegment = std::max(targetSegmentDurationSeconds, 0.5);
    // The mean can only lengthen a segment: with a 4 s target and a 60 s window, a mean of 6 gives
    // 10 segments, a mean of 3 leaves 15.
    if (meanRecentDuration && *meanRecentDuration >= size.perSegment) size.perSegment = *meanRecentDuration;
    size.wanted = segmentsFor(dvrWindowSeconds.value_or(60), size.perSegment);
    std::int64_t count = size.wanted;
    if (retentionBudgetBytes > 0 && averageSegmentBytes && *averageSegmentBytes > 0) {
        const std::int64_t held = retentionBudgetBytes / *averageSegmentBytes;
        count = std::min(count, held);
        size.budgetClipped = held <= maximumCount;
    }
    // Clamping comes last, so a budget that holds 3 segments still lists 8.
    size.count = clampCount(count);
    return size;
}

std::int64_t LiveWindowSizing::startWindowCount() const {
    return clampCount(segmentsFor(dvrWindowSeconds.value_or(60), std::max(targetSegmentDurationSeconds, 0.5)));
}

std::int64_t LiveTargetDurationSeal::candidate(double longestSeconds, double cutTargetSeconds,
                                               std::optional<double> measuredFloor) {
    // Rounding first keeps floating-point noise from adding a second: 4.0000001 gives 4, not 5.
    auto ceiling = [](double value) { return static_cast<std::int64_t>(std::ceil(halvex::round3(value))); };
    std::int64_t c = std::max(ceiling(std::max(longestSeconds, 1.0)), ceiling(1.5 * cutTargetSeconds));
    if (measuredFloor) c = std::max(c, ceiling(*measuredFloor / 1.5));
    return c;
}

void SourceDeliveryCadenceMeter::record(double seconds) {
    if (!std::isfinite(seconds) || !(seconds > 0.25)) return;
    intervals.push_back(seconds);
    if (intervals.size() > kept) intervals.erase(intervals.begin(), intervals.end() - kept);
}

std::optional<double> SourceDeliveryCadenceMeter::cadence(std::optional<double> measuredFloor) const {
    if (intervals.size() >= 4) {
        // Sorts a copy because record drops the oldest from the front and needs arrival order. The
        // second largest ignores a lone outlier: 4, 4, 5, 20 gives 5.
        auto sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const double second = sorted[sorted.size() - 2];
        return measuredFloor ? std::max(second, *measuredFloor) : second;
    }
    return measuredFloor;
}

LiveOutagePatience LiveOutagePatience::of(std::optional<std::int64_t> sealed, std::optional<double> cadence) {
    LiveOutagePatience result;
    const double s = sealed ? static_cast<double>(*sealed) : 0.0;
    result.patience = 1.5 * s;
    if (cadence && *cadence > 0) {
        // With 6 sealed, a cadence of 20 gives 25, and one of 30 is capped at 26.
        result.patience = std::min(std::max(1.5 * s, 1.25 * *cadence), std::max(1.5 * s, 35 - 1.5 * s));
    }
    result.giveUp = sealed ? std::max(35 - 1.5 * s, result.patience) : 0.0;
    return result;
}

}  // namespace halvex
