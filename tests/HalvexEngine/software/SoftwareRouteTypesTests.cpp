// The escalation rule and its once-per-load budget, and the picture-in-picture source's answers
// and commands over a recording engine (released engine, live, unknown duration, skips).
#include <gtest/gtest.h>

#include "HalvexEngine/model/SoftwarePathEscalation.h"
#include "HalvexEngine/model/SoftwarePiPSource.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"

namespace halvex {
namespace {

using namespace platform;
namespace Escalation = SoftwarePathEscalation;

// Cases are compared as whole inputs, and only the first is expected to escalate.
TEST(SoftwarePathEscalationTest, EscalatesOnlyCoreMediaFailuresOfALoadThatMay) {
    // The baseline that permits escalation. Every later case departs from it, or from the matching
    // domain, in one input, so a false result can be put down to that input alone.
    const Escalation::Availability open{false, DecodePath::automatic, false};
    struct Case {
        std::optional<std::string> domain;
        std::optional<Escalation::Availability> availability;
        bool expected;
    };
    const std::vector<Case> cases{
        {"CoreMediaErrorDomain", open, true},
        {"AVFoundationErrorDomain", open, false},
        {std::nullopt, open, false},
        {"CoreMediaErrorDomain", std::nullopt, false},
        {"CoreMediaErrorDomain", Escalation::Availability{true, DecodePath::automatic, false}, false},
        {"CoreMediaErrorDomain", Escalation::Availability{false, DecodePath::software, false}, false},
        {"CoreMediaErrorDomain", Escalation::Availability{false, DecodePath::automatic, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Escalation::shouldEscalate(c.domain, c.availability), c.expected);
    // spend() both takes the budget and tells whether there was any left to take: true the first
    // time, false after that. spent() only reads the state.
    Escalation::Budget budget;
    EXPECT_FALSE(budget.spent());
    EXPECT_TRUE(budget.spend());
    EXPECT_FALSE(budget.spend());
    EXPECT_TRUE(budget.spent());
    EXPECT_STREQ(StartupGateFailure().what(),
                 "The video could not start (no playable tracks after the display handshake).");
}

// The public fields are set by the test and returned by the getters. Commands change none of them;
// they are only appended to calls, in order.
class RecordingEngine : public SoftwarePiPEngine {
public:
    PlaybackState current = PlaybackState::playing();
    double length = 120;
    double source = 3600.5;
    double now = 20.5;
    std::vector<std::string> calls;
    PlaybackState state() const override { return current; }
    double duration() const override { return length; }
    double clockSourceTime() const override { return source; }
    double clockCurrentTime() const override { return now; }
    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    Task<void> seekFromHost(double seconds) override {
        // std::to_string prints a double with six decimals, hence "seek 40.000000" in the expected
        // list.
        calls.push_back("seek " + std::to_string(seconds));
        co_return;
    }
};

TEST(SoftwarePiPSourceTest, AnswersRangesAndPauseAndForwardsCommands) {
    ManualClock clock;
    AVFoundationEnvironment::Scope scope = AVFoundationEnvironment::install(
        {&clock, nullptr, std::make_shared<HeadlessMediaSurfaces>(clock)});
    auto layer = AVSampleBufferDisplayLayer::make();
    auto engine = std::make_shared<RecordingEngine>();
    SoftwarePiPSource source(layer, false, engine);
    EXPECT_EQ(source.layer(), layer);
    const CMTimeRange range = source.timeRange();
    // The start is the source time less the current time: 3600.5 - 20.5 = 3580. The range is thus
    // placed on the source clock, not at zero.
    EXPECT_NEAR(CMTimeGetSeconds(range.start), 3580.0, 1e-9);
    EXPECT_NEAR(CMTimeGetSeconds(range.duration), 120.0, 1e-9);
    EXPECT_FALSE(source.isPaused());
    // Loading, seeking and ended count as paused too, although no one paused the engine.
    for (const auto& state :
         {PlaybackState::loading(), PlaybackState::seeking(), PlaybackState::ended(), PlaybackState::paused()}) {
        engine->current = state;
        EXPECT_TRUE(source.isPaused());
    }
    source.setPlaying(true);
    source.setPlaying(false);
    // Both skips count from 10, since the recorded seek does not move the clock: 10 - 15 is held
    // at 0, and 10 + 30 gives 40.
    engine->now = 10;
    source.skip(-15);
    source.skip(30);
    // Skips reach the engine through a Task, so the executor is drained before the calls are
    // compared.
    mainExecutor().runUntilIdle();
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"play", "pause", "seek 0.000000", "seek 40.000000"}));

    // A zero length stands for an unknown duration, which the source answers with an infinite
    // range start.
    engine->length = 0;
    EXPECT_EQ(source.timeRange().start, kCMTimeNegativeInfinity);
    engine->length = 120;
    SoftwarePiPSource live(layer, true, engine);
    EXPECT_EQ(live.timeRange().duration, kCMTimePositiveInfinity);

    // This drops the test's only strong reference. The source must not keep the engine alive, and
    // the two commands below must do nothing.
    engine.reset();
    EXPECT_EQ(source.timeRange().start, kCMTimeNegativeInfinity);
    EXPECT_TRUE(source.isPaused());
    source.setPlaying(true);
    source.skip(5);
}

}  // namespace
}  // namespace halvex
