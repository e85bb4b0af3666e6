/*
 * Pins down the bookkeeping that tells which stretches of a subtitle stream have been read, when a
 * drain has to restart, and how image cues wait for release. Coverage keeps one open span per
 * writer plus a sorted list of closed spans; extending grows an open span, closing moves it into
 * the list, and a query looks at both together. The pending state is fed cues with the playback
 * times and hands back those whose turn has passed. Expectations sit right on the limits, so a
 * changed comparison operator shows up here.
 */
#include "HalvexEngine/subtitles/SubtitleDrainCursor.h"
#include "HalvexEngine/subtitles/SubtitleHarvestCoverage.h"
#include "HalvexEngine/subtitles/SubtitleOCRPendingState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvex {
namespace {

using Span = SubtitleHarvestCoverage::Span;
using Writer = SubtitlePacketWriter;

TEST(SubtitleHarvestCoverageTest, ExtendMovesOnlyForward) {
    SubtitleHarvestCoverage coverage;
    coverage.extend(Writer::pump, 10);
    coverage.extend(Writer::pump, 12);
    // Times behind the span's end, such as 11 and 5 after 12, neither shrink it nor move its
    // start. An infinite time must be dropped too, or the span would claim everything to come.
    coverage.extend(Writer::pump, 11);
    coverage.extend(Writer::pump, 5);
    coverage.extend(Writer::pump, std::numeric_limits<double>::infinity());
    // NaN must not even create an entry for the writer, which is why the check below is on the key
    // and not on a span's value.
    coverage.extend(Writer::prefetch, std::nan(""));
    EXPECT_EQ(coverage.open.at(Writer::pump), (Span{10, 12}));
    EXPECT_FALSE(coverage.open.count(Writer::prefetch));
}

TEST(SubtitleHarvestCoverageTest, ExtendBoundedStartsANewSpanAfterALongStep) {
    SubtitleHarvestCoverage coverage;
    coverage.extendBounded(Writer::prefetch, 90);
    coverage.extendBounded(Writer::prefetch, 100);
    auto copy = coverage;
    // A step of exactly 30 s, from 100 to 130, still extends the span. The copy lets the same
    // starting state be tried again with 31 s, which closes [90, 100] and opens a new span at 131.
    copy.extendBounded(Writer::prefetch, 130);
    EXPECT_EQ(copy.open.at(Writer::prefetch), (Span{90, 130}));
    EXPECT_TRUE(copy.closed.empty());
    coverage.extendBounded(Writer::prefetch, 131);
    EXPECT_EQ(coverage.closed, (std::vector<Span>{{90, 100}}));
    EXPECT_EQ(coverage.open.at(Writer::prefetch), (Span{131, 131}));
}

TEST(SubtitleHarvestCoverageTest, CloseMergesWithinAQuarterSecond) {
    SubtitleHarvestCoverage coverage;
    coverage.extend(Writer::pump, 3);
    coverage.close(Writer::pump);
    EXPECT_TRUE(coverage.closed.empty());  // a single instant
    EXPECT_FALSE(coverage.open.count(Writer::pump));

    coverage.mergeClosed(0, 1);
    // The gap from 1 to 1.25 is exactly 0.25 s and is bridged, while the 0.26 s from 2 to 2.26
    // further down is not.
    coverage.mergeClosed(1.25, 2);
    EXPECT_EQ(coverage.closed, (std::vector<Span>{{0, 2}}));
    coverage.mergeClosed(2.26, 3);
    coverage.mergeClosed(10, 11);
    // Arrives after [10, 11] but must be stored before it, since the closed list stays sorted by
    // start.
    coverage.mergeClosed(5, 6);
    EXPECT_EQ(coverage.closed, (std::vector<Span>{{0, 2}, {2.26, 3}, {5, 6}, {10, 11}}));
    coverage.mergeClosed(1.5, 10.2);  // bridges everything
    EXPECT_EQ(coverage.closed, (std::vector<Span>{{0, 11}}));
}

TEST(SubtitleHarvestCoverageTest, KeepsTheLatest128Spans) {
    SubtitleHarvestCoverage coverage;
    // The spans lie 9 s apart, so none merge. The 129th pushes out the earliest, [0, 1], leaving
    // [10, 11] in front.
    for (int i = 0; i < 129; ++i) coverage.mergeClosed(i * 10, i * 10 + 1);
    ASSERT_EQ(coverage.closed.size(), 128u);
    EXPECT_EQ(coverage.closed.front(), (Span{10, 11}));
}

TEST(SubtitleHarvestCoverageTest, CoversAcrossWritersAndDetectsGaps) {
    SubtitleHarvestCoverage coverage;
    // A range with a NaN bound, no length or reversed ends asks for nothing and so counts as
    // covered, even with no spans recorded.
    EXPECT_TRUE(coverage.covers(std::nan(""), 5));
    EXPECT_TRUE(coverage.covers(5, 5));
    EXPECT_TRUE(coverage.covers(6, 5));
    EXPECT_FALSE(coverage.covers(0, 5));
    coverage.mergeClosed(0, 4);
    // The open span joins the closed one across 0.2 s, so 1 to 8 is covered by two writers' work.
    // The same 0.25 s allowance applies before the first span, hence -0.25 passes, whereas 9.5
    // lies 0.5 s past the end.
    coverage.open[Writer::prefetch] = Span{4.2, 9};
    EXPECT_TRUE(coverage.covers(1, 8));
    EXPECT_TRUE(coverage.covers(-0.25, 9));
    EXPECT_FALSE(coverage.covers(1, 9.5));
    coverage.open[Writer::prefetch] = Span{4.3, 9};
    EXPECT_FALSE(coverage.covers(1, 8));  // a 0.3 s gap
    // The second writer's span overlaps both neighbours and closes the hole between 4 and 4.3.
    coverage.open[Writer::pump] = Span{3, 5};
    EXPECT_TRUE(coverage.covers(1, 8));
}

TEST(SubtitleDrainCursorTest, RestartsOnJumpsBeyondTolerance) {
    // Going back 2.5 s is tolerated and 2.6 s is a jump. With 1 as the third argument, going
    // forward 3.5 s is tolerated and 3.6 s is a jump.
    EXPECT_FALSE(SubtitleDrainCursor::playheadJumped(10, 7.5, 0.1));
    EXPECT_TRUE(SubtitleDrainCursor::playheadJumped(10, 7.4, 0.1));
    EXPECT_FALSE(SubtitleDrainCursor::playheadJumped(10, 13.5, 1));
    EXPECT_TRUE(SubtitleDrainCursor::playheadJumped(10, 13.6, 1));
    SubtitleDrainCursor cursor;
    EXPECT_EQ(cursor.lastDecodedSequence, 0u);
    EXPECT_FALSE(cursor.coverageStart || cursor.retained || cursor.harvestGapAt);
}

SubtitleCue image(long id, double start, double end) {
    return SubtitleCue{id, start, end, SubtitleCue::Body::image({}), std::nullopt};
}

TEST(SubtitleOCRPendingStateTest, ReleasesAtTheCutOffAndQueuesOnlyImages) {
    SubtitleOCRPendingState state;
    EXPECT_TRUE(state.absorb({image(1, 10, 1e9), SubtitleCue{2, 10, 12, SubtitleCue::Body::text("t"), std::nullopt}},
                             std::nullopt, 10)
                    .empty());
    ASSERT_EQ(state.pending.size(), 1u);
    // Starts exactly at the cut-off: stays pending.
    EXPECT_TRUE(state.absorb({}, std::nullopt, 10).empty());
    // The second argument shortens cue 1 from 1e9 to 14, and the third releases it because its
    // start, 10, lies before 15. Cue 3 starts at 15 itself and waits.
    auto released = state.absorb({image(3, 15, 1e9)}, 14, 15);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].id, 1);
    EXPECT_EQ(released[0].endTime, 14);
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].id, 3);
}

TEST(SubtitleOCRPendingStateTest, ReleasesCuesEndedMoreThanTwoSecondsAgo) {
    SubtitleOCRPendingState state;
    state.pending = {image(1, 0, 5), image(2, 1, 8), image(3, 2, 4)};
    // At 7 the limit is 5: cue 3 ended at 4 and goes, while cue 1 ended exactly at 5 and stays. At
    // 7.01 the limit passes 5 and cue 1 follows.
    auto released = state.releaseExpired(7);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].id, 3);
    released = state.releaseExpired(7.01);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].id, 1);
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].id, 2);
}

}  // namespace
}  // namespace halvex
