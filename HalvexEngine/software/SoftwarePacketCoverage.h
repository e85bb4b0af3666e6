#pragma once
// Which stretch of media time the software read-ahead holds on disk, in stream timestamps.
//
// SoftwarePacketCoverage is a bounded, sorted set of half-open timestamp ranges fed with each stored
// packet's [pts, pts + duration): audio, and video when no presentation coverage is kept.
// SoftwareVideoPacketCoverage builds coverage from video presentation timestamps alone, for streams
// whose packets arrive in decoding order and whose durations cannot be trusted: it holds a few
// timestamps back in a reorder buffer, releases them in presentation order and covers the gap
// between consecutive released ones (up to one second). Any sign that the timestamps cannot be
// trusted invalidates it until reset().
//
// Value types without locks: the read-ahead reads and changes them under its own condition lock.
#include <cstdint>
#include <optional>
#include <vector>

namespace halvex {

class SoftwarePacketCoverage {
public:
    struct Range {
        std::int64_t start = 0;  // inclusive
        std::int64_t end = 0;    // exclusive
        bool operator==(const Range&) const = default;
    };

    explicit SoftwarePacketCoverage(std::size_t maximumRangeCount = 4096) : maximumRangeCount_(maximumRangeCount) {}

    // Adds [start, start + length). False (nothing changes) for the no-timestamp start, a length of
    // 0 or less, an overflowing end, or when the list would hold more than the maximum of ranges.
    // Touching ranges merge.
    bool insert(std::int64_t start, std::int64_t length);
    void removeAll() { ranges_.clear(); }
    // The end in seconds of the range holding `seconds` (start <= time < end), walking the ranges
    // in order with their bounds converted exactly to seconds; nothing for a non-finite time, a
    // non-positive time-base term, or a bound a double does not hold exactly.
    std::optional<double> coveredEnd(double seconds, std::int32_t numerator, std::int32_t denominator) const;

    const std::vector<Range>& ranges() const { return ranges_; }
    std::size_t maximumRangeCount() const { return maximumRangeCount_; }

private:
    std::vector<Range> ranges_;
    std::size_t maximumRangeCount_;
};

class SoftwareVideoPacketCoverage {
public:
    SoftwareVideoPacketCoverage(std::int32_t timeBaseNumerator, std::int32_t timeBaseDenominator, int reorderDepth);

    // Offers one presentation timestamp; false when refused (invalidated, finished, missing or late).
    bool insert(std::int64_t pts);
    // The source ended: releases what is held back.
    void finish();
    // Back to the state after construction (keeping storage).
    void reset();
    // Drops everything and refuses further timestamps until reset().
    void invalidate();

    const SoftwarePacketCoverage& coverage() const { return coverage_; }
    const std::vector<std::int64_t>& pending() const { return pending_; }
    std::optional<std::int64_t> emittedPTS() const { return emittedPTS_; }
    std::int32_t timeBaseNumerator() const { return timeBaseNumerator_; }
    std::int32_t timeBaseDenominator() const { return timeBaseDenominator_; }
    bool validConfiguration() const { return validConfiguration_; }
    int reorderDepth() const { return reorderDepth_; }
    bool isInvalidated() const { return isInvalidated_; }
    int lateTimestampCount() const { return lateTimestampCount_; }
    bool isFinished() const { return isFinished_; }

private:
    bool release(std::int64_t pts);

    SoftwarePacketCoverage coverage_{4096};
    std::vector<std::int64_t> pending_;
    std::optional<std::int64_t> emittedPTS_;
    std::int32_t timeBaseNumerator_;
    std::int32_t timeBaseDenominator_;
    bool validConfiguration_;
    int reorderDepth_;
    bool isInvalidated_;
    int lateTimestampCount_ = 0;
    bool isFinished_ = false;
};

// The read-ahead's combined end of the buffered span: nothing when the video end is missing or not
// finite; the video end without an audio stream; nothing when the audio end is missing or not
// finite; else the smaller of the two.
std::optional<double> combinedCoveredEnd(std::optional<double> videoEnd, std::optional<double> audioEnd,
                                         bool hasAudioStream);

}  // namespace halvex
