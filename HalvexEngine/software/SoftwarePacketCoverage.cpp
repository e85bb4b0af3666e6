/*
 * Tracks which media time is covered as sorted, separate timestamp ranges, and converts to seconds
 * only when asked for a covered end. One class merges the ranges it is handed. The other gets bare
 * presentation timestamps, sorts a few of them, and inserts the distance between neighbouring
 * released ones into a range set of the first kind. A missing or late timestamp empties that
 * second class, which then refuses input until it is reset.
 */
#include "HalvexEngine/software/SoftwarePacketCoverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvex {

namespace {

constexpr std::int64_t noTimestamp = std::numeric_limits<std::int64_t>::min();

// The bound in seconds when a double holds it exactly.
std::optional<double> exactSeconds(std::int64_t bound, std::int32_t numerator, std::int32_t denominator) {
    const double asDouble = static_cast<double>(bound);
    // The first test keeps the cast defined, because the largest 64-bit value rounds up to 2^63 as
    // a double and no longer fits. The second catches rounding: 2^53 + 1 comes back as 2^53 and is
    // refused.
    if (asDouble >= 9223372036854775808.0 || static_cast<std::int64_t>(asDouble) != bound) return std::nullopt;
    return asDouble * numerator / denominator;
}

}  // namespace

bool SoftwarePacketCoverage::insert(std::int64_t start, std::int64_t length) {
    if (start == noTimestamp || length <= 0) return false;
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, length, &end)) return false;
    // Skips ranges that end before `start`; one ending exactly there is kept so that touching
    // ranges merge. With [0, 10) and [20, 30) stored, inserting 10 with length 10 joins both into
    // [0, 30).
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), start,
                                  [](const Range& range, std::int64_t value) { return range.end < value; });
    auto last = first;
    std::int64_t mergedStart = start;
    std::int64_t mergedEnd = end;
    while (last != ranges_.end() && last->start <= end) {
        mergedStart = std::min(mergedStart, last->start);
        mergedEnd = std::max(mergedEnd, last->end);
        ++last;
    }
    const auto merged = static_cast<std::size_t>(last - first);
    // Tested before the list is touched, so a refusal changes nothing. A full list still accepts a
    // range that merges, since it replaces at least one entry.
    if (ranges_.size() - merged >= maximumRangeCount_) return false;
    if (merged == 0) {
        ranges_.insert(first, Range{mergedStart, mergedEnd});
    } else {
        *first = Range{mergedStart, mergedEnd};
        ranges_.erase(first + 1, last);
    }
    return true;
}

std::optional<double> SoftwarePacketCoverage::coveredEnd(double seconds, std::int32_t numerator,
                                                         std::int32_t denominator) const {
    if (!std::isfinite(seconds) || numerator <= 0 || denominator <= 0) return std::nullopt;
    for (const Range& range : ranges_) {
        const auto start = exactSeconds(range.start, numerator, denominator);
        const auto end = exactSeconds(range.end, numerator, denominator);
        if (!start || !end) return std::nullopt;
        // The ranges are sorted, so once one starts after `seconds` the time lies in a gap and no
        // later range can hold it.
        if (*start > seconds || !std::isfinite(*end) || *end <= *start) return std::nullopt;
        if (seconds < *end) return *end;
    }
    return std::nullopt;
}

SoftwareVideoPacketCoverage::SoftwareVideoPacketCoverage(std::int32_t timeBaseNumerator,
                                                         std::int32_t timeBaseDenominator, int reorderDepth)
    : timeBaseNumerator_(timeBaseNumerator),
      timeBaseDenominator_(timeBaseDenominator),
      validConfiguration_(reorderDepth >= 1 && reorderDepth <= 32 && timeBaseNumerator > 0 && timeBaseDenominator > 0),
      reorderDepth_(std::clamp(reorderDepth, 1, 32)),
      isInvalidated_(!validConfiguration_) {
    // Room for the greatest depth of 32 plus the one entry that is inserted before the smallest is
    // taken out.
    pending_.reserve(33);
}

bool SoftwareVideoPacketCoverage::insert(std::int64_t pts) {
    if (isInvalidated_ || isFinished_) return false;
    if (pts == noTimestamp) {
        invalidate();
        return false;
    }
    if (emittedPTS_) {
        if (pts < *emittedPTS_) {
            ++lateTimestampCount_;
            invalidate();
            return false;
        }
        if (pts == *emittedPTS_) return true;
    }
    auto place = std::lower_bound(pending_.begin(), pending_.end(), pts);
    if (place != pending_.end() && *place == pts) return true;
    pending_.insert(place, pts);
    if (pending_.size() <= static_cast<std::size_t>(reorderDepth_)) return true;
    // With a depth of 2, the timestamps 0, 3, 1 leave three waiting, so 0 is released. A following
    // 2 pushes out 1, and [0, 1) becomes covered.
    const std::int64_t smallest = pending_.front();
    pending_.erase(pending_.begin());
    return release(smallest);
}

bool SoftwareVideoPacketCoverage::release(std::int64_t pts) {
    if (emittedPTS_) {
        std::int64_t step = 0;
        if (__builtin_sub_overflow(pts, *emittedPTS_, &step) || step < 1) {
            invalidate();
            return false;
        }
        const std::int64_t oneSecond = timeBaseDenominator_ / timeBaseNumerator_;
        // A step longer than a second leaves a hole but still moves `emittedPTS_` on, so coverage
        // resumes after the jump. With a time base of 1/90000 the limit is 90000 ticks.
        if (step <= oneSecond && !coverage_.insert(*emittedPTS_, step)) {
            invalidate();
            return false;
        }
    }
    emittedPTS_ = pts;
    return true;
}

void SoftwareVideoPacketCoverage::finish() {
    if (isInvalidated_ || isFinished_) return;
    std::vector<std::int64_t> held;
    // The loop walks its own copy because a failing release() calls invalidate(), which clears
    // `pending_`.
    held.swap(pending_);
    for (std::int64_t pts : held) {
        if (!release(pts)) break;
    }
    pending_.clear();
    isFinished_ = true;
}

void SoftwareVideoPacketCoverage::reset() {
    coverage_.removeAll();
    pending_.clear();
    emittedPTS_.reset();
    lateTimestampCount_ = 0;
    isInvalidated_ = !validConfiguration_;
    isFinished_ = false;
}

// `lateTimestampCount_` is left alone, so the reason for the invalidation can still be read until
// reset().
void SoftwareVideoPacketCoverage::invalidate() {
    isInvalidated_ = true;
    coverage_.removeAll();
    pending_.clear();
    emittedPTS_.reset();
}

std::optional<double> combinedCoveredEnd(std::optional<double> videoEnd, std::optional<double> audioEnd,
                                         bool hasAudioStream) {
    if (!videoEnd || !std::isfinite(*videoEnd)) return std::nullopt;
    if (!hasAudioStream) return videoEnd;
    if (!audioEnd || !std::isfinite(*audioEnd)) return std::nullopt;
    return std::min(*videoEnd, *audioEnd);
}

}  // namespace halvex
