// The facade's live window rules on the scriptable backend (ManualClock): the window step and the
// clock's live figures, the resume clamp, the jump to the edge, the outage window's decision on a
// session that is not in an outage, and the item-death confirmation with its revive budget.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "tests/HalvexEngine/facade/FacadeTestSupport.h"

namespace halvex {
namespace live_edge_rules_tests {
namespace {

using namespace std::chrono_literals;
using testing::FacadeTest;

class LiveEdgeRulesTest : public FacadeTest {
protected:
    // A live session with a window of `windowSeconds` (none: live-only).
    void beginLive(std::optional<double> windowSeconds, bool clamps = true) {
        LoadOptions options;
        options.isLive = true;
        options.dvrWindowSeconds = windowSeconds;
        options.clampsLiveResumeToWindow = clamps;
        access->setLoadedOptions(options);
        access->setLive(true);
        LiveWindow window;
        window.windowSeconds = windowSeconds;
        access->liveWindow() = window;
    }
    void at(double playhead) { access->playbackClock().setCurrentTime(playhead); }
    void advance(std::chrono::milliseconds by) {
        for (auto left = by; left.count() > 0; left -= 100ms) {
            env.clock.advance(std::min(left, std::chrono::milliseconds(100)));
            runQueuedJobs();  // the tasks whose sleeps came due
        }
    }

    std::vector<LiveResumeClamp> clamps;
    platform::AnyCancellable clampSubscription = engine->liveResumeClamped.publisher().sink(
        [this](const LiveResumeClamp& c) { clamps.push_back(c); });
};

TEST(LiveWindowLanding, ALiveLandingIsHeldInsideTheWindowAndBehindTheEdge) {
    struct Case {
        std::optional<double> window;
        std::optional<double> floor;
        double target;
        double landing;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 10, 100},  // live-only: the edge, whatever was asked
        {60.0, std::nullopt, 99, 98},           // at least 2 s behind the edge
        {60.0, std::nullopt, 10, 40},           // not before edge - window
        {60.0, 70.0, 50, 70},                   // not before the resident floor
        {60.0, 99.5, 50, 99.5},                 // a window narrower than 2 s lands on its floor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        LiveWindow window;
        window.windowSeconds = c.window;
        window.edgeTime = 100;
        window.residentFloorSeconds = c.floor;
        EXPECT_DOUBLE_EQ(window.clampedSeekTarget(c.target), c.landing);
    }
}

TEST_F(LiveEdgeRulesTest, TheWindowStepPublishesTheEdgeFiguresAndStatesEachVerdictFlip) {
    beginLive(60.0);
    struct Step {
        double edge;
        double playhead;
        double publishedEdge;
        bool atEdge;
        double behind;
        double rangeStart;
    };
    // The first step sets no edge step (tolerance 0 + 2 s); then 10 s steps widen it (leave above 14 s).
    const std::vector<Step> steps = {
        {100, 98, 100, true, 2, 40},    // 2 s behind, within 0 + 2
        {110, 98, 110, true, 12, 50},   // step 10: stays until beyond 10 + 4
        {105, 98, 110, true, 12, 50},   // a candidate below the edge changes nothing
        {120, 98, 120, false, 22, 60},  // beyond 14: BEHIND
        {130, 129, 130, true, 1, 70},   // back within 10 + 2
        {140, 141, 140, true, 0, 80},   // a playhead ahead of the edge is at the edge
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.edge);
        at(s.playhead);
        access->updateLiveEdgeVerdict(s.edge);
        EXPECT_DOUBLE_EQ(engine->liveEdgeTime(), s.publishedEdge);
        EXPECT_EQ(engine->isAtLiveEdge(), s.atEdge);
        EXPECT_DOUBLE_EQ(engine->behindLiveSeconds(), s.behind);
        EXPECT_DOUBLE_EQ(engine->liveEdgeDistance(), s.behind);
        ASSERT_TRUE(engine->liveWindowStart());
        EXPECT_DOUBLE_EQ(*engine->liveWindowStart(), s.rangeStart);
        EXPECT_DOUBLE_EQ(*engine->liveWindowEnd(), engine->liveEdgeTime());
    }
    EXPECT_EQ(access->liveWindow()->lastEdgeStepSeconds, 10);
    EXPECT_TRUE(log.contains(
        "[HalvexEngine] #104 live edge verdict AT EDGE: behind=2.00s playhead=98.00s edge=100.00s lastEdgeStep=0.00s "
        "targetDuration=none trackingCadence=none tolerance=2.00s exitAbove=4.00s"));
    EXPECT_TRUE(
        log.contains("[HalvexEngine] #104 live edge verdict BEHIND: behind=22.00s playhead=98.00s edge=120.00s "
                     "lastEdgeStep=10.00s targetDuration=none trackingCadence=none tolerance=12.00s exitAbove=14.00s"));
    EXPECT_EQ(log.count("#104 live edge verdict"), 3);
}

TEST_F(LiveEdgeRulesTest, ALiveOnlySessionHasNoSeekableRangeAndAVODSessionNoWindowStep) {
    beginLive(std::nullopt);
    at(10);
    access->updateLiveEdgeVerdict(12);
    EXPECT_DOUBLE_EQ(engine->liveEdgeTime(), 12);
    EXPECT_FALSE(engine->seekableLiveRange());
    EXPECT_FALSE(engine->liveWindowStart());

    access->liveWindow().reset();
    access->setLive(false);
    access->updateLiveEdgeVerdict(50);
    EXPECT_DOUBLE_EQ(engine->liveEdgeTime(), 12);
}

TEST_F(LiveEdgeRulesTest, TheResumeClampMovesOnlyAPlayheadOutsideTheWindow) {
    struct Case {
        std::optional<double> window;
        double edge;
        std::optional<double> floor;
        double playhead;
        bool clampsOption;
        std::optional<LiveResumeClamp> clamp;
        std::string line;  // empty: no line
    };
    const std::vector<Case> cases = {
        {60.0, 200, std::nullopt, 142, true, LiveResumeClamp{3, 55},
         "[HalvexEngine] live resume clamp: behind=58.0s window=60 -> seek 145.0"},
        {60.0, 200, std::nullopt, 146, true, std::nullopt, ""},
        {60.0, 50, 10.0, 12, true, std::nullopt, ""},
        {60.0, 50, 10.0, 8, true, LiveResumeClamp{7, 35},
         "[HalvexEngine] live resume clamp: behind=42.0s window=60 -> seek 15.0"},
        {std::nullopt, 100, std::nullopt, 54, true, LiveResumeClamp{46, 0},
         "[HalvexEngine] live resume clamp: behind=46.0s window=live-only -> edge snap"},
        {std::nullopt, 100, std::nullopt, 55, true, std::nullopt, ""},
        {std::nullopt, 100, std::nullopt, 54, false, std::nullopt,
         "[HalvexEngine] live resume clamp deferred to host: behind=46.0s window=live-only"},
        {60.0, 200, std::nullopt, 100, false, std::nullopt,
         "[HalvexEngine] live resume clamp deferred to host: behind=100.0s window=60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.edge) + " " + std::to_string(c.playhead));
        log.clear();
        clamps.clear();
        beginLive(c.window, c.clampsOption);
        access->liveWindow()->edgeTime = c.edge;
        access->liveWindow()->playhead = c.playhead;
        access->liveWindow()->residentFloorSeconds = c.floor;
        access->applyLiveResumeClamp();
        runQueuedJobs();
        if (c.clamp) {
            ASSERT_EQ(clamps.size(), 1u);
            EXPECT_EQ(clamps[0], *c.clamp);
        } else {
            EXPECT_TRUE(clamps.empty());
        }
        if (c.line.empty()) {
            EXPECT_EQ(log.count("live resume clamp"), 0);
        } else {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
}

TEST_F(LiveEdgeRulesTest, PlayResumesAndThenClampsALiveSession) {
    installNativeHost();
    beginLive(60.0);
    access->liveWindow()->edgeTime = 200;
    access->liveWindow()->playhead = 100;
    engine->setState(PlaybackState::paused());
    engine->play();
    ASSERT_TRUE(drainUntil([&] { return !clamps.empty(); }));
    ASSERT_EQ(clamps.size(), 1u);
    EXPECT_EQ(clamps[0], (LiveResumeClamp{45, 55}));
}

TEST_F(LiveEdgeRulesTest, TheJumpToTheEdgeSaysWhyItDoesNothing) {
    run(engine->seekToLiveEdge());
    EXPECT_TRUE(log.contains("[HalvexEngine] seekToLiveEdge() ignored: no live session (state=idle, live=false)"));
    beginLive(std::nullopt);
    run(engine->seekToLiveEdge());
    EXPECT_TRUE(log.contains("[HalvexEngine] seekToLiveEdge() ignored: live-only session with no native item to snap"));
}

TEST_F(LiveEdgeRulesTest, WithoutAnOutageTheEndOfAnItemIsARealEnd) {
    // VOD, and live without a remux session: not an outage, nothing logged, the end is published.
    for (bool live : {false, true}) {
        SCOPED_TRACE(live);
        access->setLive(live);
        engine->setState(PlaybackState::playing());
        EXPECT_FALSE(access->liveOutageWindowExpired());
        access->hostEndOfMediaSink();
        EXPECT_EQ(engine->state.get().kind(), PlaybackState::Kind::ended);
    }
    EXPECT_EQ(log.count("#446"), 0);
    // Giving up the source read without a watch running is silent.
    access->endLiveOutageWait();
    EXPECT_TRUE(access->liveOutageSourceGivenUp());
    EXPECT_EQ(log.count("#446"), 0);
}

TEST_F(LiveEdgeRulesTest, AnItemDeathIsRevivedThreeTimesAtOnePositionThenEscalated) {
    auto host = installNativeHost();
    engine->setState(PlaybackState::playing());
    host->renderedTime = 42.0;
    // A death followed by progress within 3 s does nothing.
    access->hostEndFailureSink(host->endFailureCount.get());
    host->renderedTime = 43.0;
    advance(3100ms);
    EXPECT_EQ(log.count("#93 item death"), 0);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        access->hostEndFailureSink(host->endFailureCount.get());
        advance(3100ms);
        EXPECT_TRUE(
            log.contains("[HalvexEngine] #93 item death (failedToPlayToEndTime) at 43.00s; reloading item "
                         "through stage-2 recovery (attempt " +
                         std::to_string(attempt) + ", pause guard bypassed)"));
    }
    // A newer death supersedes an unconfirmed one.
    access->hostEndFailureSink(host->endFailureCount.get());
    advance(1000ms);
    access->hostEndFailureSink(host->endFailureCount.get());
    advance(3100ms);
    EXPECT_TRUE(
        log.contains("[HalvexEngine] #93 item death (failedToPlayToEndTime) at 43.00s; revive budget exhausted"));
    EXPECT_EQ(log.count("#93 item death"), 4);
    // The software rebuild has no session to rebuild here: the item's own failure is published.
    EXPECT_TRUE(drainUntil([&] { return engine->state.get().kind() == PlaybackState::Kind::error; }));
    ASSERT_TRUE(engine->errorInfo.get());
    EXPECT_EQ(engine->errorInfo.get()->kind, PlaybackErrorKind::nativeItemFailed());
}

// The rejoin placement audit belongs to the item that rejoined: a teardown closes its window, and
// the next session's item is not audited for a rejoin it never made.
TEST_F(LiveEdgeRulesTest, ATeardownClosesTheRejoinAuditWindow) {
    beginLive(60.0);
    installNativeHost();
    access->liveRejoinAuditUntil() = env.clock.continuous() + 20s;
    engine->auditLivePlacement();
    ASSERT_EQ(log.count("#446 placement audit"), 1);

    engine->stop();
    EXPECT_FALSE(access->liveRejoinAuditUntil().has_value());
    beginLive(60.0);
    installNativeHost();
    env.clock.advance(2s);
    engine->auditLivePlacement();
    EXPECT_EQ(log.count("#446 placement audit"), 1);
}

}  // namespace
}  // namespace live_edge_rules_tests
}  // namespace halvex
