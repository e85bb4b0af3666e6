// The decisions of the H.264 timestamp repairs on sample tables: the composition-offset verdict, its
// arithmetic and rewriter, and the Matroska slot verdict and ranking.
#include <gtest/gtest.h>

#include <limits>

#include "HalvexEngine/remux/repair/H264CompositionOffsetRepair.h"
#include "HalvexEngine/remux/repair/H264MatroskaSlotPermutation.h"

namespace halvex {
namespace h264_repair_verdict_tests {
namespace {

using Repair = H264CompositionOffsetRepair;
using Sample = Repair::Sample;
using Verdict = Repair::Verdict;
// Stands for a missing timestamp in three places here: the absent DTS of the Matroska samples, the
// last argument of evaluate() in the capped shift test, and an input that scaled() refuses.
constexpr std::int64_t none = Repair::noTimestamp;

// Samples with PTS == DTS on a ladder from `start` by `steps` (repeated), with the given POCs.
std::vector<Sample> flatSamples(std::int64_t start, std::vector<std::int64_t> steps, const std::vector<std::int64_t>& pocs) {
    std::vector<Sample> samples;
    std::int64_t dts = start;
    for (std::size_t i = 0; i < pocs.size(); ++i) {
        // PTS and DTS are equal, which is the flat table the composition-offset verdict looks for.
        // The last field marks the first sample alone as a keyframe.
        samples.push_back({dts, dts, pocs[i], i == 0});
        // The steps repeat in a cycle: {512} gives 0, 512, 1024, while {1001, 1002} gives 0, 1001,
        // 2003, 3004.
        dts += steps[i % steps.size()];
    }
    return samples;
}

// POCs in decode order, two apart per displayed picture, so the display indexes are 0, 4, 2, 1, 3,
// 8, 6, 5, 7, 12, 10, 9. The picture decoded fourth has index 1 and so lies two places behind its
// decode position. That is the largest lag in the table, and it fits the reorder delay of 2 the
// tests pass.
const std::vector<std::int64_t> kPyramidPocs = {0, 8, 4, 2, 6, 16, 12, 10, 14, 24, 20, 18};

TEST(H264CompositionOffsetVerdict, DecidesFromTheSampleTable) {
    auto unreadableLater = kPyramidPocs;
    unreadableLater[7] = -1;
    auto unreadableFirst = kPyramidPocs;
    unreadableFirst[0] = -1;
    auto healthyThird = flatSamples(0, {512}, {0, 8, 4});
    // Sample 2 has DTS 1024, so its PTS now differs from it by 512. One such sample settles the
    // verdict as healthy even though the table has three samples, whereas the flat table of eight
    // is turned down for its length.
    healthyThird[2].pts = 1536;
    auto sharedIndex = kPyramidPocs;
    // Sample 10 already has POC 20, and 20 / 2 = 10 is the index named in the expected reason.
    sharedIndex[11] = 20;
    auto stalled = flatSamples(0, {512}, kPyramidPocs);
    stalled[5].dts = stalled[4].dts;
    // The PTS is copied along with the DTS. Changing the DTS alone would make the two differ, and
    // the table would no longer be flat.
    stalled[5].pts = stalled[4].pts;
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        int videoDelay;
        Verdict expected;
    };
    // Apart from the healthy one, each row breaks a single condition of the pyramid table, so the
    // reason text shows which check answered. In the uneven ladder two steps add up to 512 + 600 =
    // 1112, which shares the divisor 2 with the period of two pictures. 1001 + 1002 = 2003 does
    // not, and that ladder is accepted as a cadence below.
    const std::vector<Case> cases = {
        {"third sample with an offset", healthyThird, 2, Verdict::healthy()},
        {"reorder delay 17", flatSamples(0, {512}, kPyramidPocs), 17, Verdict::inconclusiveBecause("reorder delay 17 outside 1...16")},
        {"eight samples", flatSamples(0, {512}, {0, 8, 4, 2, 6, 16, 12, 10}), 2, Verdict::inconclusiveBecause("only 8 sampled pictures")},
        {"later POC unreadable", flatSamples(0, {512}, unreadableLater), 2, Verdict::inconclusiveBecause("negative picture order count")},
        {"first POC unreadable", flatSamples(0, {512}, unreadableFirst), 2,
         Verdict::inconclusiveBecause("sample does not start on a picture-order origin")},
        {"no B-frames", flatSamples(0, {512}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}), 2,
         Verdict::inconclusiveBecause("picture order never regresses")},
        {"two pictures on one display index", flatSamples(0, {512}, sharedIndex), 2,
         Verdict::inconclusiveBecause("two pictures share display index 10")},
        {"decode timestamps stall", stalled, 2, Verdict::inconclusiveBecause("decode timestamps do not advance")},
        {"uneven ladder", flatSamples(0, {512, 600}, kPyramidPocs), 2, Verdict::inconclusiveBecause("decode ladder is not uniform")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both start arguments equal the first DTS, so no difference between them can influence
        // the verdict.
        EXPECT_EQ(Repair::evaluate(c.samples, c.videoDelay, c.samples.front().dts, c.samples.front().dts), c.expected);
    }
}

TEST(H264CompositionOffsetVerdict, RepairsAPyramidLadderAndRewritesFromThePictureOrder) {
    const auto samples = flatSamples(10000, {512}, kPyramidPocs);
    const auto verdict = Repair::evaluate(samples, 2, 10000, 10000);
    ASSERT_EQ(verdict.kind, Verdict::Kind::repair) << verdict.reason;
    Repair::Plan expected;
    expected.step = 512;
    expected.pocStep = 2;
    // Two reorder places of 512 each. Moving the DTS back this far lets the picture that lags by
    // two places keep its PTS at or above its DTS.
    expected.decodeLead = 1024;
    expected.shift = 0;
    EXPECT_EQ(verdict.plan, expected);

    Repair::Rewriter rewriter(verdict.plan);
    // The keyframe with POC 0 anchors the sequence at 10000. Its PTS stays there and its DTS moves
    // back by the decode lead to 8976.
    EXPECT_EQ(rewriter.rewrite(10000, 0, true), std::make_pair(std::int64_t{10000}, std::int64_t{10000 - 1024}));
    // POC 8 is 8 / 2 = 4 display steps after the anchor: 10000 + 4 * 512 = 12048. The DTS still
    // follows the incoming ladder, 10512 - 1024 = 9488.
    EXPECT_EQ(rewriter.rewrite(10512, 8, false), std::make_pair(std::int64_t{10000 + 2048}, std::int64_t{10512 - 1024}));
    EXPECT_EQ(rewriter.repairedPictures, 2);
}

TEST(H264CompositionOffsetVerdict, StreamStartAheadOfTheLadderBecomesTheShift) {
    const auto samples = flatSamples(0, {512}, kPyramidPocs);
    // The two start arguments are 512 and 0, and their difference is the shift.
    const auto verdict = Repair::evaluate(samples, 2, 512, 0);
    ASSERT_EQ(verdict.kind, Verdict::Kind::repair);
    EXPECT_EQ(verdict.plan.shift, 512);
    // 5000 is far beyond the lead of 2 * 512 = 1024, so the shift stops at 1024.
    const auto capped = Repair::evaluate(samples, 2, 5000, none);
    EXPECT_EQ(capped.plan.shift, 1024) << "never more than the decode lead";
}

TEST(H264CompositionOffsetVerdict, AlternatingStepsFollowTheirCadence) {
    const auto samples = flatSamples(0, {1001, 1002}, kPyramidPocs);
    const auto verdict = Repair::evaluate(samples, 2, 0, 0);
    ASSERT_EQ(verdict.kind, Verdict::Kind::repair) << verdict.reason;
    ASSERT_TRUE(verdict.plan.cadence);
    // The cadence reads as 2003 units for two pictures, which keeps the half unit that a whole
    // step has to round off.
    EXPECT_EQ(*verdict.plan.cadence, (Repair::Cadence{2003, 2}));
    // 2003 / 2 = 1001.5, rounded away from zero.
    EXPECT_EQ(verdict.plan.step, 1002);
    // Two pictures of lead are taken from the cadence, giving exactly 2003. Twice the rounded step
    // would be 2004.
    EXPECT_EQ(verdict.plan.decodeLead, 2003);
    // Rounded multiples of 2003 / 2 run 0, 1002, 2003, 3005, so their steps start with 1002. This
    // ladder starts with 1001 and therefore matches the pattern from one picture further on.
    EXPECT_EQ(verdict.plan.ladderPhase, 1);

    EXPECT_EQ(Repair::cadence({1001, 1002, 1001, 1002, 1001}), (Repair::Cadence{2003, 2}));
    EXPECT_FALSE(Repair::cadence({1001, 1002, 1001})) << "more than three differences are needed";
    EXPECT_FALSE(Repair::cadence({1000, 1000, 1000, 1000})) << "a period whose sum shares a divisor with it";
    // A lattice every phase fits is no lattice.
    EXPECT_FALSE(Repair::ladderPhase(flatSamples(0, {1000}, {0, 2, 4, 6}), Repair::Cadence{2000, 2}));
}

TEST(H264CompositionOffsetVerdict, ScalesHalfAwayFromZeroAndRefusesOverflow) {
    // 1001.5 becomes 1002 and -1001.5 becomes -1002, so the sign does not change the size of the
    // result. 3 * 1 / 4 = 0.75 becomes 1, and -2 * 2003 / 2 is exact.
    EXPECT_EQ(Repair::scaled(1, 2003, 2), 1002);
    EXPECT_EQ(Repair::scaled(-1, 2003, 2), -1002);
    EXPECT_EQ(Repair::scaled(3, 1, 4), 1);
    EXPECT_EQ(Repair::scaled(-2, 2003, 2), -2003);
    EXPECT_FALSE(Repair::scaled(none, 1, 1));
    EXPECT_FALSE(Repair::scaled(1, 0, 1));
    EXPECT_FALSE(Repair::scaled(std::numeric_limits<std::int64_t>::max(), 2, 1));
}

TEST(H264CompositionOffsetVerdict, AfterASeekOnlyAKeyframeReanchors) {
    Repair::Plan plan;
    plan.step = 512;
    plan.pocStep = 2;
    plan.decodeLead = 1024;
    Repair::Rewriter rewriter(plan);
    // From here the rewriter has no usable anchor until a keyframe arrives, because a DTS after a
    // seek says nothing about where the earlier sequence began.
    rewriter.awaitReanchor();
    EXPECT_FALSE(rewriter.rewrite(20000, 4, false)) << "pictures before the next keyframe keep their timestamps";
    const auto keyframe = rewriter.rewrite(20000, 8, true);
    ASSERT_TRUE(keyframe);
    // The keyframe has POC 8, four display steps into its sequence, so the anchor is placed at
    // 20000 - 2048 = 17952. Counting the four steps forward again gives the keyframe its own 20000
    // as PTS.
    EXPECT_EQ(*rewriter.sequenceAnchorDTS, 20000 - 4 * 512);
    EXPECT_EQ(keyframe->first, 20000);
    // A picture whose rebuilt PTS would fall below its new DTS keeps its own.
    EXPECT_FALSE(rewriter.rewrite(40000, 0 + 2, false));
    // The first is the picture refused before the keyframe. For the second, POC 2 gives a PTS of
    // 17952 + 512 = 18464, well below its new DTS of 40000 - 1024 = 38976.
    EXPECT_EQ(rewriter.unrepairedPictures, 2);
}

using Slots = H264MatroskaSlotPermutation;

// Matroska-style samples: no DTS, and PTS slots that rise in coding order whatever the POCs say,
// such as 0, 40, 80.
std::vector<Sample> slotSamples(const std::vector<std::int64_t>& pocs, std::int64_t step = 40) {
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < pocs.size(); ++i) {
        const auto pts = static_cast<std::int64_t>(i) * step;
        samples.push_back({none, pts, pocs[i], i == 0});
    }
    return samples;
}

TEST(H264MatroskaSlotVerdict, DecidesFromTheSampleTable) {
    const std::vector<std::int64_t> pocs = {0, 6, 2, 4, 12, 8, 10, 18, 14, 16, 24, 20};
    auto falling = slotSamples(pocs);
    // The slot before it is 80, so the PTS falls here. Timestamps that already go back in coding
    // order count as healthy.
    falling[3].pts = 10;
    auto shared = slotSamples(pocs);
    shared[4].pts = shared[3].pts;
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        int videoDelay;
        Slots::Verdict expected;
    };
    // In the row with rank 2 at sample 5, POC 4 gives display index 4 / 2 = 2, three places behind
    // position 5 and one more than the delay of 2 permits. The first row lags by one place at most
    // and is accepted.
    const std::vector<Case> cases = {
        {"coding-order slots", slotSamples(pocs), 2, {Slots::Verdict::Kind::permute, {}, 2}},
        {"a timestamp already falls", falling, 2, {Slots::Verdict::Kind::healthy, {}, 0}},
        {"two neighbours share a slot", shared, 2,
         {Slots::Verdict::Kind::inconclusive, "two pictures share a presentation slot", 0}},
        {"no B-frames", slotSamples({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}), 2,
         {Slots::Verdict::Kind::inconclusive, "picture order never regresses", 0}},
        {"rank 2 at sample 5", slotSamples({0, 2, 6, 8, 10, 4, 12, 14, 16, 18, 20, 22}), 2,
         {Slots::Verdict::Kind::inconclusive, "picture 5 is 3 slots behind its own, past a reorder delay of 2", 0}},
        {"reorder delay 0", slotSamples(pocs), 0, {Slots::Verdict::Kind::inconclusive, "reorder delay 0 outside 1...16", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Slots::evaluate(c.samples, c.videoDelay), c.expected);
    }
}

TEST(H264MatroskaSlotVerdict, RanksPicturesAndStopsWhenTheLadderStopsRising) {
    // The calls below share this one sequence and depend on their order, since it keeps the slots
    // seen, the counters and the reason it broke.
    Slots::Sequence sequence;
    sequence.pocStep = 2;
    sequence.videoDelay = 2;
    EXPECT_FALSE(sequence.rank(40, 6, false)) << "nothing is ranked before a sequence starts";
    EXPECT_EQ(sequence.rank(0, 0, true), 0);
    EXPECT_EQ(sequence.rank(40, 6, false), 3);
    EXPECT_EQ(sequence.rank(80, 2, false), 1);
    EXPECT_EQ(sequence.rank(100, 8, true), 4) << "a keyframe that is not an IDR picture does not restart the sequence";
    // The slots are 0, 40, 80 and 100. The call refused before the sequence began left none
    // behind.
    EXPECT_EQ(sequence.slots.size(), 4u);
    // 90 comes after slot 100, so the slots no longer rise in coding order and the sequence breaks
    // for good.
    EXPECT_FALSE(sequence.rank(90, 4, false));
    ASSERT_TRUE(sequence.brokenReason);
    EXPECT_EQ(*sequence.brokenReason, "the slot ladder stopped rising");
    EXPECT_FALSE(sequence.rank(0, 0, true)) << "a broken sequence ranks nothing more";
    EXPECT_EQ(sequence.repairedPictures, 4);
    // Three calls came back empty, yet the counter stands at one, so it is not a count of empty
    // results.
    EXPECT_EQ(sequence.unrepairedPictures, 1);

    // A sequence needs the POC of its opening keyframe to rank from, so a missing one breaks it at
    // once with a reason.
    Slots::Sequence unreadable;
    EXPECT_FALSE(unreadable.rank(0, std::nullopt, true));
    EXPECT_EQ(unreadable.brokenReason, "a keyframe carries no readable picture order");
}

}  // namespace
}  // namespace h264_repair_verdict_tests
}  // namespace halvex
