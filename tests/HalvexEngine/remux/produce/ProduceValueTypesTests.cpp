// The small value types of the producing pipeline: output timestamp sanitizer, plan boundary axis,
// VOD cutter and epoch table.
#include <gtest/gtest.h>

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"
#include "HalvexEngine/remux/produce/EpochAxis.h"
#include "HalvexEngine/remux/produce/OutputTimestampSanitizer.h"
#include "HalvexEngine/remux/produce/PlanBoundaryAxis.h"
#include "HalvexEngine/remux/produce/VODSegmentCutter.h"

namespace halvex {
namespace {

using Timestamps = OutputTimestampSanitizer::Timestamps;

// Arguments are stream, pts, dts. A decode time must lie strictly above the last one returned for
// its stream, and pts is lifted to dts when it would fall below it.
TEST(OutputTimestampSanitizer, RaisesRepeatedAndFallingDecodeTimesAndLiftsPresentation) {
    OutputTimestampSanitizer sanitizer;
    EXPECT_EQ(sanitizer.sanitize(0, 100, 100), (Timestamps{100, 100}));
    EXPECT_EQ(sanitizer.sanitize(0, 100, 100), (Timestamps{101, 101}));
    // The comparison is with the last returned value, 101, and not with the last input, 100, so 99
    // comes out as 102.
    EXPECT_EQ(sanitizer.sanitize(0, 99, 99), (Timestamps{102, 102}));
    EXPECT_EQ(sanitizer.sanitize(0, 300, 103), (Timestamps{300, 103}));
}

TEST(OutputTimestampSanitizer, KeepsStreamsApartAndLetsUnsetDecodeTimesThrough) {
    OutputTimestampSanitizer sanitizer;
    EXPECT_EQ(sanitizer.sanitize(0, 50, 50), (Timestamps{50, 50}));
    EXPECT_EQ(sanitizer.sanitize(1, 50, 50), (Timestamps{50, 50}));
    // An unset decode time leaves the stream's record at 50 and gives pts no floor, which is why 7
    // stays 7.
    EXPECT_EQ(sanitizer.sanitize(1, 7, noTimestamp), (Timestamps{7, noTimestamp}));
    EXPECT_EQ(sanitizer.lastDtsByStream.at(1), 50);
    EXPECT_EQ(sanitizer.sanitize(2, 90, 100), (Timestamps{100, 100}));        // pts below dts, first on its stream
    EXPECT_EQ(sanitizer.sanitize(3, noTimestamp, 40), (Timestamps{40, 40}));  // unset pts becomes dts
}

TEST(PlanBoundaryAxis, PicksTheAxisTimestampWithFallback) {
    // The decode time comes before the presentation time here, the reverse of sanitize(). Each
    // axis falls back to the other timestamp when its own is unset.
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::presentation, 500, noTimestamp), 500);
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::presentation, 400, 420), 420);
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::decode, 400, 420), 400);
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::decode, noTimestamp, 420), 420);
}

// Names are compared between commas, so "xmatroska" does not match although it contains a known
// name, and the empty pieces of ",,webm," do no harm.
TEST(PlanBoundaryAxis, RecognisesMatroskaFamilyNamesByWholePiece) {
    const struct {
        std::optional<std::string_view> name;
        bool matroska;
    } cases[] = {
        {"matroska,webm", true}, {"webm", true},       {"matroska", true}, {"mov,mp4,m4a,3gp,3g2,mj2", false},
        {"mpegts", false},       {"xmatroska", false}, {",,webm,", true},  {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMatroskaFamily(c.name), c.matroska) << c.name.value_or("<absent>");
    }
}

TEST(VODSegmentCutter, CutsOnlyAtKeyframesAtOrPastBoundaries) {
    // Four boundaries make three segments, 0 to 2. The final 1000 is only the end of the plan, so
    // a keyframe at 5000 stays in segment 2.
    VODSegmentCutter cutter({0, 400, 800, 1000}, 0, 0);
    // The steps share one cutter and depend on their order: 900 without a keyframe stays in
    // segment 1, and the keyframe at the same time then moves on to 2. An unset pts keeps the
    // current segment.
    const struct {
        std::int64_t pts;
        bool keyframe;
        std::int64_t segment;
    } steps[] = {{0, true, 0},   {399, true, 0},  {400, true, 1},        {900, false, 1},
                 {900, true, 2}, {5000, true, 2}, {noTimestamp, true, 2}};
    for (const auto& step : steps) {
        EXPECT_EQ(cutter.segmentIndex(step.pts, step.keyframe), step.segment) << step.pts;
    }
}

TEST(VODSegmentCutter, JumpsOverSeveralBoundariesAndCountsFromItsStart) {
    VODSegmentCutter jump({0, 400, 800, 1000}, 0, 0);
    EXPECT_EQ(jump.segmentIndex(850, true), 2);

    // Restarted at index 5 of a plan whose boundaries carry an origin of 1000.
    VODSegmentCutter restarted({3000, 3400, 3800}, 1000, 5);
    // The origin is subtracted from each boundary once, so later timestamps are compared without
    // it: 3400 becomes 2400, the first point at which index 5 can give way to 6.
    EXPECT_EQ(restarted.boundaries, (std::vector<std::int64_t>{2000, 2400, 2800}));
    EXPECT_EQ(restarted.segmentIndex(1500, true), 5);
    EXPECT_EQ(restarted.segmentIndex(2399, true), 5);
    EXPECT_EQ(restarted.segmentIndex(2400, true), 6);

    // With one segment there is no inner boundary, so the index stays at its start value, 3.
    VODSegmentCutter single({0, 1000}, 0, 3);
    EXPECT_EQ(single.segmentIndex(5000, true), 3);
}

TEST(EpochAxisTable, LooksUpTheEpochInForceAndItsExactEntry) {
    EpochAxisTable table;
    EXPECT_EQ(table.epoch(4), std::nullopt);
    EXPECT_EQ(table.entry(4), std::nullopt);
    // The two offsets differ on purpose, so each lookup shows which one it took. epoch() gives the
    // second, while entry() gives the first only at the registered index of an epoch whose flag is
    // false.
    table.registerEpoch(3, {10.0, 12.5, false});
    table.registerEpoch(8, {40.0, 41.0, true});
    EXPECT_EQ(table.epoch(2), std::nullopt);
    EXPECT_EQ(table.entry(3), 10.0);  // registered here and not re-cut: the presented offset
    EXPECT_EQ(table.entry(4), 12.5);  // a later segment of the same epoch: the carried one
    EXPECT_EQ(table.epoch(7), 12.5);
    EXPECT_EQ(table.entry(8), 41.0);  // re-cut: carried even at its own index
    EXPECT_EQ(table.epoch(100), 41.0);

    // Registering at 5 removes what was registered at a higher index but keeps the epoch at 3, so
    // two remain and index 9 now resolves to the new one.
    table.registerEpoch(5, {20.0, 21.0, false});  // drops the epoch at 8
    EXPECT_EQ(table.epochs.size(), 2u);
    EXPECT_EQ(table.epoch(9), 21.0);
}

}  // namespace
}  // namespace halvex
