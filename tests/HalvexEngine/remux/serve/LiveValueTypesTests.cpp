// The small value types of live serving: live cadence policy and live window.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "HalvexEngine/remux/serve/LiveCadencePolicy.h"
#include "HalvexEngine/remux/serve/LiveWindow.h"
#include "Platform/Concurrency/ManualClock.h"

namespace halvex {
namespace {

// Drives a policy through plain fields that stand for the clock, the observed interval and the
// seal evidence. The callbacks capture `this`, so a rig must stay where it was constructed: a
// copy's policy would still read the fields of the first one.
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
    // The inputs are set first, then `refresh` and `state` run under one hold of the policy's
    // mutex, so the returned state belongs to this refresh. A caller must not already hold that
    // mutex, because `std::mutex` cannot be locked twice by one thread.
    LiveCadencePolicy::GateState refreshAt(double t, std::optional<double> interval) {
        now = t;
        observed = interval;
        std::lock_guard<std::mutex> lock(policy.lock());
        policy.refresh();
        return policy.state();
    }
};

TEST(LiveCadencePolicy, BecomesDisciplinedAfterTwelveSecondsAndBurstyForGood) {
    CadenceRig rig;
    using State = LiveCadencePolicy::GateState;
    EXPECT_EQ(rig.refreshAt(100, 4), State::observing);
    EXPECT_EQ(rig.refreshAt(105, 5), State::observing);
    // The limit is 12 seconds from the first observation at 100: 111.9 falls just short and 112
    // meets it. An interval of 6 equals the threshold and is still accepted, while 6.5 turns even
    // a disciplined policy bursty.
    EXPECT_EQ(rig.refreshAt(111.9, 6), State::observing);
    EXPECT_EQ(rig.refreshAt(112, 6), State::disciplined);
    EXPECT_EQ(rig.refreshAt(120, 6.5), State::bursty);
    EXPECT_EQ(rig.refreshAt(200, 1), State::bursty);
}

TEST(LiveCadencePolicy, AbsentObservationsStillRaiseTheFloorOnly) {
    CadenceRig rig;
    rig.evidence = LiveCadenceEvidence{6.0, 4.0};
    EXPECT_EQ(rig.refreshAt(10, std::nullopt), LiveCadencePolicy::GateState::observing);
    std::lock_guard<std::mutex> lock(rig.policy.lock());
    EXPECT_EQ(rig.policy.firstObservationTime(), std::nullopt);
    EXPECT_EQ(rig.policy.measuredFloorSeconds(), 6.0);
    rig.evidence = LiveCadenceEvidence{std::nullopt, 5.0};
    // The policy is refreshed directly because this test already holds the lock that `refreshAt`
    // would take. Evidence without a first value keeps the earlier floor of 6.0.
    rig.policy.refresh();
    EXPECT_EQ(rig.policy.measuredFloorSeconds(), 6.0);
}

TEST(LiveCadencePolicy, ReadsTimeFromAnInjectedClock) {
    platform::ManualClock clock;
    auto configuration = LiveCadencePolicy::configuration(clock, 6);
    configuration.observe = [] { return std::optional<double>(4); };
    LiveCadencePolicy policy(configuration);
    std::lock_guard<std::mutex> lock(policy.lock());
    policy.refresh();
    clock.advance(std::chrono::seconds(12));
    policy.refresh();
    EXPECT_EQ(policy.state(), LiveCadencePolicy::GateState::disciplined);
}

TEST(LiveWindow, JudgesTheEdgeWithHysteresis) {
    LiveWindow window;
    window.targetDurationSeconds = 6;
    window.edgeTime = 100;
    // The steps depend on their order, since each starts from the previous verdict. The playhead
    // enters the edge at a distance of 8 seconds (92) but not at 8.1, and once there it stays
    // until the distance exceeds 10 (89.99). A playhead beyond the edge, at 110, counts as being
    // at it.
    const struct {
        double playhead;
        bool atEdge;
    } steps[] = {{91.9, false}, {92, true}, {90, true}, {89.99, false}, {110, true}};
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
        // The flag is set by hand so that the verdict on one distance does not affect how the next
        // is handled.
        window.isAtEdge = true;
        window.evaluateEdge(true);
    }
    EXPECT_EQ(window.trackingTolerance(), std::nullopt);  // three: the last edge step decides
    window.playhead = 97;
    window.evaluateEdge(true);
    EXPECT_EQ(window.trackingDistances, (std::vector<double>{1, 5, 2, 3}));
    // A fourth distance makes the learned tolerance available. Sorted, the distances are 1, 2, 3,
    // 5, and the result is 3.0, so the single outlier of 5 does not set it.
    EXPECT_EQ(window.trackingTolerance(), 3.0);

    for (int i = 0; i < 20; ++i) window.evaluateEdge(true);
    EXPECT_EQ(window.trackingDistances.size(), LiveWindow::maxTrackingDistances);
}

}  // namespace
}  // namespace halvex
