#pragma once
// The bookkeeping of a refreshed live (or event) HLS media playlist: turns each refresh into the
// segments to fetch next. Joins a little behind the live edge on the first refresh, then hands out
// only segments not handed out before, and re-joins (marking a discontinuity) when the window has
// slid past it or the numbering went backwards three refreshes in a row. No I/O, no clock.
// A value owned and mutated by one task (the live ingest reader, the audio tap).
#include <cstdint>
#include <optional>
#include <vector>

#include "HalvexEngine/ingest/HLSMediaPlaylist.h"

namespace halvex {

struct HLSPlaylistTracker {
    std::int64_t edgeOffset = 8;              // the most segments a join may take from the end
    double minJoinCoverageSeconds = 8.0;      // the least media a join tries to cover
    std::optional<std::int64_t> nextSequence;  // one past the last handed out; none before the first refresh
    std::int64_t stallCount = 0;              // consecutive refreshes that handed out nothing
    std::int64_t sequenceRegressionCount = 0;  // consecutive refreshes whose window ended before nextSequence

    // The segments of the refreshed playlist to fetch, in order (possibly none); updates the state.
    std::vector<HLSMediaSegment> newSegments(const HLSMediaPlaylist& playlist);

    // The sequence number at which a join into `playlist` starts (reads the two settings only).
    std::int64_t joinStartSequence(const HLSMediaPlaylist& playlist) const;

    // The playlist's segments from sequence number `sequence` on; with `markDiscontinuity` the first
    // one returned carries discontinuityBefore. Changes no state.
    static std::vector<HLSMediaSegment> segments(std::int64_t sequence, const HLSMediaPlaylist& playlist,
                                                 bool markDiscontinuity);

    bool operator==(const HLSPlaylistTracker&) const = default;

private:
    std::vector<HLSMediaSegment> rejoin(const HLSMediaPlaylist& playlist);
};

}  // namespace halvex
