/*
 * Feeds HLSPlaylistTracker windows of a live playlist, as successive refreshes would show them,
 * and checks which segments each call hands out. The tracker keeps the next sequence number and
 * its counts of stalls and regressions between calls, so the order of the newSegments() calls is
 * what each test is about. window() puts the sequence number into the URI, which lets uris() show
 * exactly which segments came out.
 */
#include "HalvexEngine/ingest/HLSPlaylistTracker.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

HLSMediaPlaylist window(std::int64_t firstSequence, int count, double duration, double target) {
    HLSMediaPlaylist p;
    p.targetDuration = target;
    p.mediaSequence = firstSequence;
    for (int i = 0; i < count; ++i) {
        HLSMediaSegment s;
        s.uri = "s" + std::to_string(firstSequence + i) + ".ts";
        s.duration = duration;
        p.segments.push_back(s);
    }
    return p;
}

std::vector<std::string> uris(const std::vector<HLSMediaSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.uri);
    return out;
}

TEST(HLSPlaylistTrackerTest, FirstRefreshJoinsBehindTheEdge) {
    struct Case { int count; double duration; double target; std::size_t expected; };
    // Segments are taken from the newest backwards: two of 6 seconds are enough, while of ten
    // one-second segments eight are needed. Five of one second stop at four, one short of the
    // window. Windows of three segments and of one are taken whole.
    const std::vector<Case> cases = {{10, 6, 6, 2}, {10, 1, 1, 8}, {5, 1, 1, 4}, {3, 2, 2, 3}, {1, 6, 6, 1}};
    for (const auto& c : cases) {
        HLSPlaylistTracker tracker;
        auto p = window(100, c.count, c.duration, c.target);
        auto out = tracker.newSegments(p);
        EXPECT_EQ(out.size(), c.expected) << c.count << " x " << c.duration;
        // The next number is one past the newest segment, although the older ones were not handed
        // out.
        EXPECT_EQ(tracker.nextSequence, 100 + c.count);
        if (!out.empty()) {
            EXPECT_EQ(out.back().uri, p.segments.back().uri);
            EXPECT_FALSE(out.front().discontinuityBefore);
        }
    }
}

TEST(HLSPlaylistTrackerTest, HandsOutOnlyNewSegmentsAndCountsStalls) {
    HLSPlaylistTracker tracker;
    tracker.newSegments(window(0, 10, 6, 6));
    EXPECT_TRUE(tracker.newSegments(window(0, 10, 6, 6)).empty());
    EXPECT_EQ(tracker.stallCount, 1);
    // The join left the next number at 10, so of the window 2 to 11 just 10 and 11 are new.
    EXPECT_EQ(uris(tracker.newSegments(window(2, 10, 6, 6))), (std::vector<std::string>{"s10.ts", "s11.ts"}));
    EXPECT_EQ(tracker.stallCount, 0);
    EXPECT_EQ(tracker.nextSequence, 12);
}

TEST(HLSPlaylistTrackerTest, RejoinsAfterThreeRegressionsInARow) {
    HLSPlaylistTracker tracker;
    tracker.newSegments(window(50, 10, 6, 6));
    // The tracker expects 60 next, but this window ends at 19, so the numbering has gone back.
    EXPECT_TRUE(tracker.newSegments(window(10, 10, 6, 6)).empty());
    EXPECT_TRUE(tracker.newSegments(window(10, 10, 6, 6)).empty());
    EXPECT_EQ(tracker.sequenceRegressionCount, 2);
    auto joined = tracker.newSegments(window(10, 10, 6, 6));
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_TRUE(joined.front().discontinuityBefore);
    EXPECT_EQ(tracker.nextSequence, 20);
    EXPECT_EQ(tracker.sequenceRegressionCount, 0);

    HLSPlaylistTracker cleared;
    cleared.newSegments(window(50, 10, 6, 6));
    cleared.newSegments(window(10, 10, 6, 6));
    cleared.newSegments(window(10, 10, 6, 6));
    cleared.newSegments(window(51, 10, 6, 6));  // a normal refresh clears the count
    EXPECT_EQ(cleared.sequenceRegressionCount, 0);
    // Counting starts again from one after the normal refresh, so this regression alone does not
    // cause a rejoin.
    EXPECT_TRUE(cleared.newSegments(window(10, 10, 6, 6)).empty());
}

TEST(HLSPlaylistTrackerTest, RejoinsAtOnceWhenTheWindowSlidPast) {
    HLSPlaylistTracker tracker;
    tracker.newSegments(window(0, 10, 6, 6));
    // The tracker expects 10, but the window now starts at 30 and the numbers between are gone
    // from the list. It joins near the edge again and marks the gap on the first segment alone.
    auto out = tracker.newSegments(window(30, 10, 6, 6));
    EXPECT_EQ(uris(out), (std::vector<std::string>{"s38.ts", "s39.ts"}));
    EXPECT_TRUE(out.front().discontinuityBefore);
    EXPECT_FALSE(out.back().discontinuityBefore);
}

TEST(HLSPlaylistTrackerTest, ZeroEdgeOffsetJoinsWithNothing) {
    HLSPlaylistTracker tracker;
    tracker.edgeOffset = 0;
    // Nothing is handed out, but the next number still moves to 5, so the following window gives
    // its one new segment.
    EXPECT_TRUE(tracker.newSegments(window(0, 5, 6, 6)).empty());
    EXPECT_EQ(uris(tracker.newSegments(window(1, 5, 6, 6))), (std::vector<std::string>{"s5.ts"}));
}

TEST(HLSPlaylistTrackerTest, SegmentsFromASequenceNumber) {
    auto p = window(10, 4, 6, 6);
    // The window holds 10 to 13. A start below it gives all four, and a start past its end gives
    // none, where the discontinuity flag has no first segment to mark.
    EXPECT_EQ(HLSPlaylistTracker::segments(8, p, false).size(), 4u);
    EXPECT_EQ(HLSPlaylistTracker::segments(12, p, false).size(), 2u);
    EXPECT_TRUE(HLSPlaylistTracker::segments(14, p, true).empty());
    EXPECT_TRUE(HLSPlaylistTracker::segments(12, p, true).front().discontinuityBefore);
}

}  // namespace
}  // namespace halvex
