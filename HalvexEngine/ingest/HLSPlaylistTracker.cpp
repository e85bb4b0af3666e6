/*
 * Compares one cursor, nextSequence, with the window of each refreshed playlist. A first join and
 * a rejoin both move the cursor to the window's end and start a few segments before it, while a
 * normal refresh continues from the cursor.
 */
#include "HalvexEngine/ingest/HLSPlaylistTracker.h"

#include <algorithm>

namespace halvex {

std::vector<HLSMediaSegment> HLSPlaylistTracker::newSegments(const HLSMediaPlaylist& playlist) {
    const auto end = playlist.endSequence();
    if (!nextSequence) {
        nextSequence = end;
        return segments(joinStartSequence(playlist), playlist, false);
    }
    if (*nextSequence < playlist.mediaSequence) return rejoin(playlist);
    // With the cursor at 110 and windows ending at 106, two refreshes give nothing and the third
    // rejoins.
    if (end < *nextSequence) {
        sequenceRegressionCount += 1;
        if (sequenceRegressionCount >= 3) return rejoin(playlist);
        return {};
    }
    sequenceRegressionCount = 0;
    auto fresh = segments(*nextSequence, playlist, false);
    if (!fresh.empty()) {
        stallCount = 0;
        nextSequence = end;
    } else {
        stallCount += 1;
    }
    return fresh;
}

std::vector<HLSMediaSegment> HLSPlaylistTracker::rejoin(const HLSMediaPlaylist& playlist) {
    nextSequence = playlist.endSequence();
    stallCount = 0;
    sequenceRegressionCount = 0;
    return segments(joinStartSequence(playlist), playlist, true);
}

std::int64_t HLSPlaylistTracker::joinStartSequence(const HLSMediaPlaylist& playlist) const {
    const auto n = static_cast<std::int64_t>(playlist.segments.size());
    const auto end = playlist.endSequence();
    if (n == 0) return end;
    // For 6 segments and an edgeOffset of 8 the limit is 5, so a window longer than 3 never joins
    // at its first segment.
    const auto limit = n > 3 ? std::min(edgeOffset, n - 1) : edgeOffset;
    if (limit < 1) return end;
    if (n == 1) return end - 1;
    // A 6-second target asks for 9 seconds, so with 6-second segments k stops at 2.
    const double threshold = std::max(minJoinCoverageSeconds, 1.5 * playlist.targetDuration);
    std::int64_t k = 1;
    double covered = playlist.segments[n - 1].duration;
    while (true) {
        if (k == limit || covered >= threshold) break;
        k += 1;
        covered += playlist.segments[n - k].duration;
        if (k == n) break;
    }
    return end - k;
}

std::vector<HLSMediaSegment> HLSPlaylistTracker::segments(std::int64_t sequence, const HLSMediaPlaylist& playlist,
                                                          bool markDiscontinuity) {
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(sequence, playlist.mediaSequence, &offset)) {
        // An overflowing difference lies far outside the window: -1 is raised to 0 below, and the
        // size gives an empty result.
        offset = sequence < playlist.mediaSequence ? -1 : static_cast<std::int64_t>(playlist.segments.size());
    }
    const auto count = static_cast<std::int64_t>(playlist.segments.size());
    if (offset >= count) return {};
    std::vector<HLSMediaSegment> result(playlist.segments.begin() + std::max<std::int64_t>(offset, 0),
                                        playlist.segments.end());
    if (markDiscontinuity && !result.empty()) result.front().discontinuityBefore = true;
    return result;
}

}  // namespace halvex
