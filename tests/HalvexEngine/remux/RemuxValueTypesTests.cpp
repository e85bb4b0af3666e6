// The small value types of the remux pipeline: output timestamp sanitizer, plan boundary axis, VOD
// cutter, epoch table, revive budget, restart coalescer, live cadence policy and live window.
#include <gtest/gtest.h>

#include <chrono>

#include "HalvexEngine/remux/EpochAxis.h"
#include "HalvexEngine/remux/LiveCadencePolicy.h"
#include "HalvexEngine/remux/LiveWindow.h"
#include "HalvexEngine/remux/MediaTimestamp.h"
#include "HalvexEngine/remux/OutputTimestampSanitizer.h"
#include "HalvexEngine/remux/PlanBoundaryAxis.h"
#include "HalvexEngine/remux/RefusingSourceReviveBudget.h"
#include "HalvexEngine/remux/RestartCoalescer.h"
#include "HalvexEngine/remux/VODSegmentCutter.h"
#include "Platform/Concurrency/ManualClock.h"

namespace halvex {
namespace {

using Timestamps = OutputTimestampSanitizer::Timestamps;

// The arguments are stream, presentation time and decode time. A decode time that doesn't pass the
// last one emitted on its stream becomes that value plus one, and a presentation time below the
// resulting decode time is lifted to it.
TEST(OutputTimestampSanitizer, RaisesRepeatedAndFallingDecodeTimesAndLiftsPresentation) {
    OutputTimestampSanitizer sanitizer;
    EXPECT_EQ(sanitizer.sanitize(0, 100, 100), (Timestamps{100, 100}));
    EXPECT_EQ(sanitizer.sanitize(0, 100, 100), (Timestamps{101, 101}));
    // 99 is compared with the 101 emitted just before, not with the 100 that came in, so it
    // becomes 102. Comparing inputs instead would let the output run backwards.
    EXPECT_EQ(sanitizer.sanitize(0, 99, 99), (Timestamps{102, 102}));
    EXPECT_EQ(sanitizer.sanitize(0, 300, 103), (Timestamps{300, 103}));
}

TEST(OutputTimestampSanitizer, KeepsStreamsApartAndLetsUnsetDecodeTimesThrough) {
    OutputTimestampSanitizer sanitizer;
    EXPECT_EQ(sanitizer.sanitize(0, 50, 50), (Timestamps{50, 50}));
    EXPECT_EQ(sanitizer.sanitize(1, 50, 50), (Timestamps{50, 50}));
    // A packet without a decode time passes as it is and leaves the stream's memory alone, so the
    // next real decode time on stream 1 is still compared with 50.
    EXPECT_EQ(sanitizer.sanitize(1, 7, noTimestamp), (Timestamps{7, noTimestamp}));
    EXPECT_EQ(sanitizer.lastDtsByStream.at(1), 50);
    EXPECT_EQ(sanitizer.sanitize(2, 90, 100), (Timestamps{100, 100}));            // pts below dts, first on its stream
    EXPECT_EQ(sanitizer.sanitize(3, noTimestamp, 40), (Timestamps{40, 40}));      // unset pts becomes dts
}

TEST(PlanBoundaryAxis, PicksTheAxisTimestampWithFallback) {
    // The axis names the preferred timestamp; the other one stands in only when the preferred one
    // is unset. The arguments after the axis are presentation time, then decode time.
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::presentation, 500, noTimestamp), 500);
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::presentation, 400, 420), 420);
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::decode, 400, 420), 400);
    EXPECT_EQ(boundaryTimestamp(PlanBoundaryAxis::decode, noTimestamp, 420), 420);
}

// The demuxer name is a comma-separated list, and one whole piece has to match. "xmatroska"
// therefore fails although it contains the word, empty pieces as in ",,webm," do no harm, and an
// absent name counts as no match.
TEST(PlanBoundaryAxis, RecognisesMatroskaFamilyNamesByWholePiece) {
    const struct {
        std::optional<std::string_view> name;
        bool matroska;
    } cases[] = {
        {"matroska,webm", true}, {"webm", true}, {"matroska", true}, {"mov,mp4,m4a,3gp,3g2,mj2", false},
        {"mpegts", false},       {"xmatroska", false}, {",,webm,", true}, {"", false}, {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMatroskaFamily(c.name), c.matroska) << c.name.value_or("<absent>");
    }
}

TEST(VODSegmentCutter, CutsOnlyAtKeyframesAtOrPastBoundaries) {
    // Four boundaries make three segments, 0 to 2: the last one, 1000, closes the plan and opens
    // nothing, which is why a keyframe at 5000 still belongs to segment 2.
    VODSegmentCutter cutter({0, 400, 800, 1000}, 0, 0);
    const struct {
        std::int64_t pts;
        bool keyframe;
        std::int64_t segment;
    } steps[] = {{0, true, 0}, {399, true, 0}, {400, true, 1}, {900, false, 1},
                 {900, true, 2}, {5000, true, 2}, {noTimestamp, true, 2}};
    // The cutter carries its position from step to step, so the order matters. The packet at 900
    // that is no keyframe stays in segment 1 although it is past 800; the keyframe at the same
    // time moves on to 2. An unset timestamp never advances the segment.
    for (const auto& step : steps) {
        EXPECT_EQ(cutter.segmentIndex(step.pts, step.keyframe), step.segment) << step.pts;
    }
}

TEST(VODSegmentCutter, JumpsOverSeveralBoundariesAndCountsFromItsStart) {
    VODSegmentCutter jump({0, 400, 800, 1000}, 0, 0);
    // One keyframe can pass several boundaries: 850 is beyond both 400 and 800, so the index goes
    // from 0 straight to 2 and segment 1 gets no packets.
    EXPECT_EQ(jump.segmentIndex(850, true), 2);

    // Restarted at index 5 of a plan whose boundaries carry an origin of 1000.
    VODSegmentCutter restarted({3000, 3400, 3800}, 1000, 5);
    // The origin is taken off each boundary once, at construction, so packet times are compared on
    // an axis without it: 3400 - 1000 = 2400 is where segment 6 begins. A keyframe before the
    // first boundary, such as 1500, still gets the start index 5.
    EXPECT_EQ(restarted.boundaries, (std::vector<std::int64_t>{2000, 2400, 2800}));
    EXPECT_EQ(restarted.segmentIndex(1500, true), 5);
    EXPECT_EQ(restarted.segmentIndex(2399, true), 5);
    EXPECT_EQ(restarted.segmentIndex(2400, true), 6);

    // A plan with a single segment has no inner boundary, so its index holds at the start index
    // however late the keyframe comes.
    VODSegmentCutter single({0, 1000}, 0, 3);
    EXPECT_EQ(single.segmentIndex(5000, true), 3);
}

// An epoch holds from its registered index until the next registered one. Below the first index
// there is none, so lookups there are empty rather than zero.
TEST(EpochAxisTable, LooksUpTheEpochInForceAndItsExactEntry) {
    EpochAxisTable table;
    EXPECT_EQ(table.epoch(4), std::nullopt);
    EXPECT_EQ(table.entry(4), std::nullopt);
    table.registerEpoch(3, {10.0, 12.5, false});
    table.registerEpoch(8, {40.0, 41.0, true});
    EXPECT_EQ(table.epoch(2), std::nullopt);
    EXPECT_EQ(table.entry(3), 10.0);  // registered here and not re-cut: the presented offset
    EXPECT_EQ(table.entry(4), 12.5);  // a later segment of the same epoch: the carried one
    EXPECT_EQ(table.epoch(7), 12.5);
    EXPECT_EQ(table.entry(8), 41.0);  // re-cut: carried even at its own index
    EXPECT_EQ(table.epoch(100), 41.0);

    table.registerEpoch(5, {20.0, 21.0, false});  // drops the epoch at 8
    // Registering at 5 leaves the epochs at 3 and 5. Later epochs go because they were built on
    // what the new one replaces, so index 9 now resolves to 21.0 and not to 41.0.
    EXPECT_EQ(table.epochs.size(), 2u);
    EXPECT_EQ(table.epoch(9), 21.0);
}

TEST(RefusingSourceReviveBudget, AdmitsWithinTheWindowAndOpensANewOneAfterAQuietGap) {
    using std::chrono::seconds;
    RefusingSourceReviveBudget budget;
    // The gaps here are at most 150 s, so all five requests share the window that began at 0.
    for (int at : {0, 100, 250, 400, 550}) EXPECT_TRUE(budget.admit(seconds(at))) << at;
    EXPECT_FALSE(budget.admit(seconds(610)));
    EXPECT_FALSE(budget.admit(seconds(700)));  // 90 s gap: same window, 700 s in
    // Refused requests count as attempts too: five admitted and two refused make seven.
    EXPECT_EQ(budget.attempts, 7);
    EXPECT_TRUE(budget.admit(seconds(900)));  // 200 s gap
    EXPECT_EQ(budget.attempts, 1);
    EXPECT_EQ(budget.windowStartedAt, seconds(900));

    RefusingSourceReviveBudget gap;
    gap.admit(seconds(0));
    // 190 s would also fit into the first window's budget, so admission alone proves little; the
    // moved window start shows that the gap opened a new one.
    EXPECT_TRUE(gap.admit(seconds(190)));
    EXPECT_EQ(gap.windowStartedAt, seconds(190));

    RefusingSourceReviveBudget none;
    none.budgetSeconds = 0;
    // With a budget of zero even the request that opens the window is refused.
    EXPECT_FALSE(none.admit(seconds(0)));
    EXPECT_FALSE(none.admit(seconds(1)));
}

// Only the first begin returns true and runs the restart. Requests arriving meanwhile return false
// and leave their target behind, to be collected once the running restart is done.
TEST(RestartCoalescer, RestartsOnceMoreAtTheNewestTargetKeepingAnAuthoritativeOne) {
    struct Case {
        std::vector<std::pair<std::int64_t, bool>> requests;  // arriving while the first restart runs
        std::optional<std::int64_t> settled;
    };
    // An authoritative target outlasts later ordinary ones, so 5 survives 7, but a newer
    // authoritative one replaces it, so 9 gives way to 6. Among ordinary targets the newest wins.
    const Case cases[] = {
        {{{5, true}, {7, false}}, 5},
        {{{5, false}, {6, false}, {8, false}}, 8},
        {{{5, false}, {9, true}, {6, true}}, 6},
        {{{2, false}}, std::nullopt},  // equals the target just restarted at
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        RestartCoalescer coalescer;
        ASSERT_TRUE(coalescer.begin(2, false));
        for (const auto& [target, authoritative] : c.requests) EXPECT_FALSE(coalescer.begin(target, authoritative));
        const auto next = coalescer.takeSettledTarget(2);
        EXPECT_EQ(next, c.settled);
        if (next) {
            // Taking the target also clears it; otherwise the caller would restart at the same
            // place again and again.
            EXPECT_EQ(coalescer.takeSettledTarget(*next), std::nullopt);
        }
        coalescer.finish();
        EXPECT_EQ(coalescer, RestartCoalescer{});
    }
}

// The policy's callbacks capture this rig's address, so a rig must stay where it was built; a
// copy's policy would go on reading the first rig. The policy is declared last so that the values
// it reads are initialised before it.
struct CadenceRig {
    double now = 0;
    std::optional<double> observed;
    std::optional<LiveCadenceEvidence> evidence;
    LiveCadencePolicy policy{[this] {
        LiveCadencePolicy::Configuration configuration;
        configuration.observe = [this] { return observed; };
        configuration.observeSealEvidence = [this] { return evidence; };
        configuration.clock = [this] { return now; };
        configuration.burstThresholdSeconds = 6;
        return configuration;
    }()};
    LiveCadencePolicy::GateState refreshAt(double t, std::optional<double> interval) {
        now = t;
        observed = interval;
        // The caller holds the policy's lock across both calls, so the state returned belongs to
        // this very refresh.
        std::lock_guard<std::mutex> lock(policy.lock());
        policy.refresh();
        return policy.state();
    }
};

TEST(LiveCadencePolicy, BecomesDisciplinedAfterTwelveSecondsAndBurstyForGood) {
    CadenceRig rig;
    using State = LiveCadencePolicy::GateState;
    // The twelve seconds run from the first observation at 100: 111.9 is still short, 112 is
    // enough. An interval of exactly 6 doesn't exceed the threshold, while 6.5 does, and the short
    // interval at 200 can't undo that.
    EXPECT_EQ(rig.refreshAt(100, 4), State::observing);
    EXPECT_EQ(rig.refreshAt(105, 5), State::observing);
    EXPECT_EQ(rig.refreshAt(111.9, 6), State::observing);
    EXPECT_EQ(rig.refreshAt(112, 6), State::disciplined);
    EXPECT_EQ(rig.refreshAt(120, 6.5), State::bursty);
    EXPECT_EQ(rig.refreshAt(200, 1), State::bursty);
}

TEST(LiveCadencePolicy, AbsentObservationsStillRaiseTheFloorOnly) {
    CadenceRig rig;
    rig.evidence = LiveCadenceEvidence{6.0, 4.0};
    EXPECT_EQ(rig.refreshAt(10, std::nullopt), LiveCadencePolicy::GateState::observing);
    // refreshAt has released the lock by now. While this guard is held, refreshAt must not be
    // called again, because std::mutex isn't recursive; the second refresh below therefore goes to
    // the policy directly.
    std::lock_guard<std::mutex> lock(rig.policy.lock());
    EXPECT_EQ(rig.policy.firstObservationTime(), std::nullopt);
    EXPECT_EQ(rig.policy.measuredFloorSeconds(), 6.0);
    rig.evidence = LiveCadenceEvidence{std::nullopt, 5.0};
    rig.policy.refresh();
    EXPECT_EQ(rig.policy.measuredFloorSeconds(), 6.0);
}

TEST(LiveCadencePolicy, ReadsTimeFromAnInjectedClock) {
    platform::ManualClock clock;
    auto configuration = LiveCadencePolicy::configuration(clock, 6);
    configuration.observe = [] { return std::optional<double>(4); };
    LiveCadencePolicy policy(configuration);
    std::lock_guard<std::mutex> lock(policy.lock());
    // This first refresh marks the start of the twelve seconds; without it the clock's advance
    // would not be measured from anything.
    policy.refresh();
    clock.advance(std::chrono::seconds(12));
    policy.refresh();
    EXPECT_EQ(policy.state(), LiveCadencePolicy::GateState::disciplined);
}

TEST(LiveWindow, JudgesTheEdgeWithHysteresis) {
    LiveWindow window;
    window.targetDurationSeconds = 6;
    window.edgeTime = 100;
    const struct {
        double playhead;
        bool atEdge;
    } steps[] = {{91.9, false}, {92, true}, {90, true}, {89.99, false}, {110, true}};
    // Each step starts from the verdict of the one before. With the edge at 100, a playhead 8 s
    // behind enters, one 10 s behind stays in, and 10.01 s leaves. A playhead beyond the edge,
    // 110, counts as being at it.
    for (const auto& step : steps) {
        window.playhead = step.playhead;
        window.evaluateEdge(false);
        EXPECT_EQ(window.isAtEdge, step.atEdge) << step.playhead;
    }
}

TEST(LiveWindow, LearnsItsToleranceFromRecordedDistances) {
    LiveWindow window;
    window.lastEdgeStepSeconds = 1;
    window.edgeTime = 100;
    for (double distance : {1.0, 5.0, 2.0}) {
        window.playhead = 100 - distance;
        // Set by hand so that each evaluation starts from the at-edge state, whatever the previous
        // distance led to.
        window.isAtEdge = true;
        window.evaluateEdge(true);
    }
    EXPECT_EQ(window.trackingTolerance(), std::nullopt);  // three: the last edge step decides
    window.playhead = 97;
    window.evaluateEdge(true);
    EXPECT_EQ(window.trackingDistances, (std::vector<double>{1, 5, 2, 3}));
    // Sorted, the four distances are 1, 2, 3 and 5, and the tolerance is 3, the upper of the two
    // middle values. The order of arrival is kept in the list itself.
    EXPECT_EQ(window.trackingTolerance(), 3.0);

    // With these twenty, 24 distances have been offered, and the list stops at its limit instead
    // of growing with the length of the session.
    for (int i = 0; i < 20; ++i) window.evaluateEdge(true);
    EXPECT_EQ(window.trackingDistances.size(), LiveWindow::maxTrackingDistances);
}

}  // namespace
}  // namespace halvex
