// The facade's load and seek rules that need no media: the load's open profile and log texts, the
// startup checkpoints, seeks refused or stashed by the state they meet, and the deadline recovery
// of a native seek on the scriptable playback backend with a ManualClock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/engine/EngineLogCapture.h"

namespace halvex {
namespace halvex_engine_load_seek_tests {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// Arranges the stored fields a test cannot reach through the public surface (through the facade
// suites' access class: the engine has one test friend).
struct Access {
    // Sets only the engine's host field. The playback backend is not switched and the host's
    // player is not published, so a test that depends on either must arrange it itself.
    static void attachNativeHost(HalvexEngine& engine, std::shared_ptr<NativeAVPlayerHost> host) {
        HalvexEngineTestAccess(engine).nativeHost() = std::move(host);
    }
    // Writes the published duration without a loaded item. Seek targets are clamped against it:
    // with 60 set, a seek to 90 shows 60 on the clock.
    static void setDuration(HalvexEngine& engine, double seconds) {
        HalvexEngineTestAccess::write(engine.duration, seconds);
    }
    static bool programmaticSeekInFlight(HalvexEngine& engine) {
        return HalvexEngineTestAccess(engine).programmaticSeekInFlight();
    }
    // The target a native seek is still trying to reach. It is nullopt once the seek has landed,
    // or once playback has moved on elsewhere and the target was dropped.
    static std::optional<double> recoveryTarget(HalvexEngine& engine) {
        return HalvexEngineTestAccess(engine).pendingRecoverySeekClockTarget();
    }
    // The seek kept back while the state is loading. Its seconds are the ones requested, before
    // any clamping to the duration.
    static std::optional<HalvexEngine::PendingPreReadySeek> stash(HalvexEngine& engine) {
        return HalvexEngineTestAccess(engine).pendingPreReadySeek();
    }
    static std::uint64_t loadGeneration(HalvexEngine& engine) { return HalvexEngineTestAccess(engine).loadGeneration(); }
    // Hands the engine one rendered-time reading directly. The host's own renderedTime stays as it
    // was, so a test that needs both to agree sets both.
    static void rendered(HalvexEngine& engine, double seconds) {
        HalvexEngineTestAccess(engine).hostRenderedTimeSink(seconds);
    }
};

// Reduces an event to the kind of its outcome, so that a whole sequence compares as plain strings.
// The rejection reason, id and origin are lost here; tests that care about them read the event
// itself.
std::string outcomeName(const SeekEvent& event) {
    switch (event.outcome.kind()) {
        case SeekEvent::Outcome::Kind::landed: return "landed";
        case SeekEvent::Outcome::Kind::rejected: return "rejected";
        case SeekEvent::Outcome::Kind::began: return "began";
        case SeekEvent::Outcome::Kind::stalled: return "stalled";
        case SeekEvent::Outcome::Kind::superseded: return "superseded";
    }
    return "";
}

TEST(HalvexEngineLoadHelpersTest, OpenProfileUsesTheOptionsOrTheLoadDefaults) {
    LoadOptions options;
    // With untouched options every value comes from the load's own defaults. The second half sets
    // values unlike these (1000 against 52428800, for example), so an option that was ignored
    // would show up as the default.
    auto profile = HalvexEngine::loadOpenProfile(options);
    EXPECT_EQ(profile.probesize, 52428800);
    EXPECT_EQ(profile.maxAnalyzeDuration, 60000000);
    EXPECT_TRUE(profile.avioPrefetch);
    EXPECT_EQ(profile.avioChunkSize, 4194304);
    EXPECT_EQ(profile.avioRequestTimeout, 35.0);
    EXPECT_EQ(profile.avioMaxRetries, 3);
    EXPECT_FALSE(profile.skipStreamInfo);
    EXPECT_EQ(profile.readerLabel, "pump");
    EXPECT_TRUE(profile.auditsRecordlessDolbyVision);
    options.probesize = 1000;
    options.maxAnalyzeDuration = 2000;
    options.sequentialOrigin = true;
    options.heldSourceConnection = true;
    options.declaredDurationSeconds = 42.5;
    profile = HalvexEngine::loadOpenProfile(options);
    EXPECT_EQ(profile.probesize, 1000);
    EXPECT_EQ(profile.maxAnalyzeDuration, 2000);
    EXPECT_TRUE(profile.avioSequentialOnly);
    EXPECT_TRUE(profile.avioHeldConnection);
    EXPECT_EQ(profile.declaredDurationSeconds, 42.5);
}

TEST(HalvexEngineLoadHelpersTest, LogTextsAreWrittenAsTheLinesNeedThem) {
    EXPECT_EQ(HalvexEngine::secondsRangeText(std::make_pair(0.0, 30.0)), "0.00..30.00s");
    // A missing value still yields readable text, since these strings are placed in the middle of
    // log sentences.
    EXPECT_EQ(HalvexEngine::secondsRangeText(std::nullopt), "a range it cannot state");
    EXPECT_EQ(HalvexEngine::rateText(25.0), "25.000");
    EXPECT_EQ(HalvexEngine::rateText(std::nullopt), "n/a");
    EXPECT_EQ(HalvexEngine::flagText(true), "true");
    EXPECT_EQ(HalvexEngine::rpuProfileClause(8), "reads profile 8");
    // The text inside the parentheses is the clause checked just above for the same profile
    // number, so a change to that clause changes this line too.
    EXPECT_EQ(HalvexEngine::rpuContradictionLogLine(8),
              "[HalvexEngine] HV#532: DV Profile 5 record contradicted by its own RPU (RPU reads profile 8); this "
              "session routes it as Profile 8");
    // Id 0 gives no name at all instead of an empty string, so a caller can tell "no codec" apart
    // from a name.
    EXPECT_EQ(HalvexEngine::codecNameText(0), std::nullopt);
    EXPECT_EQ(HalvexEngine::codecNameText(27), "h264");
    EXPECT_EQ(HalvexEngine::plainSeconds(12.5), "12.5");
    // A whole number keeps one decimal, so 100 reads "100.0". The refused-seek line uses this form
    // (12.5), while the stash line prints two decimals (20.00).
    EXPECT_EQ(HalvexEngine::plainSeconds(100), "100.0");
    EXPECT_EQ(HalvexEngine::interlaceVerdictText(InterlaceProbe::Progressive{12}), "progressive(framesDecoded: 12)");
    EXPECT_EQ(HalvexEngine::interlaceVerdictText(InterlaceProbe::Interlaced{3}), "interlaced(afterFrames: 3)");
    EXPECT_EQ(HalvexEngine::interlaceVerdictText(InterlaceProbe::Inconclusive{"only 3 frame(s) decoded"}),
              "inconclusive(reason: \"only 3 frame(s) decoded\")");
}

class HalvexEngineFacadeTest : public ::testing::Test {
protected:
    // The subscription is made before the first drain, so events from work queued by the engine's
    // construction would be recorded as well.
    void SetUp() override {
        engine = HalvexEngine::make();
        subscription = engine->seekEvents().sink([this](const SeekEvent& event) { events.push_back(event); });
        mainExecutor().runUntilIdle();
    }
    // The sink writes into events through this fixture, so it is cut off before the engine goes.
    // The last drain then runs whatever the engine's release queued, while the environment and its
    // clock still exist.
    void TearDown() override {
        subscription = {};
        engine.reset();
        mainExecutor().runUntilIdle();
    }
    // Moves virtual time in small steps, settling what each step wakes.
    void advance(Clock::Duration by, Clock::Duration step = 50ms) {
        // Small steps let a task woken by one timer arm its next timer at nearly the right virtual
        // time; a single jump would arm it only at the end of the jump. The total rounds up to
        // whole steps: 8.1 s at 50 ms is 162 steps, and 120 ms would move the clock 150 ms.
        for (Clock::Duration done{}; done < by; done += step) {
            env.clock.advance(step);
            settle();
        }
    }
    // Runs the main executor until nothing is left, letting the host's buffer readings (a hop to
    // its read queue and back) come home.
    void settle() {
        // The empty sync returns after the reading queued ahead of it has run, and the next round
        // delivers its answer on the main executor. Four rounds allow for answers that ask for
        // another reading while keeping the loop bounded.
        for (int round = 0; round < 4; ++round) {
            mainExecutor().runUntilIdle();
            NativeAVPlayerHost::readQueue().sync([] {});
        }
        // Delivers what the last round's reading posted back.
        mainExecutor().runUntilIdle();
    }
    std::vector<std::string> story() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(outcomeName(event));
        return out;
    }

    // Declared first, so it is built before the other members and destroyed after them: the engine
    // never outlives the clock and fakes it runs on.
    varnu::testing::AVFoundationTestEnvironment env;
    varnu::testing::EngineLogCapture log;
    std::shared_ptr<HalvexEngine> engine;
    AnyCancellable subscription;
    std::vector<SeekEvent> events;
};

TEST_F(HalvexEngineFacadeTest, StartupCheckpointsOnlyMoveForwardWithinTheirGeneration) {
    // Without a startup to belong to, the mark is dropped instead of opening one.
    engine->markStartupCheckpoint(StartupCheckpoint::routed);
    EXPECT_EQ(engine->startupProgress.get(), std::nullopt);  // no startup has begun
    const auto generation = engine->beginStartup();
    ASSERT_TRUE(engine->startupProgress.get());
    EXPECT_EQ(engine->startupProgress.get()->checkpoint, StartupCheckpoint::dispatched);
    // Checkpoints may be skipped: the jump from here to presenting, the eighth of eight, is
    // accepted without the ones between.
    engine->markStartupCheckpoint(StartupCheckpoint::sessionConstructed);
    engine->markStartupCheckpoint(StartupCheckpoint::presenting);
    EXPECT_TRUE(log.contains("[HalvexEngine] #361 startup 8/8 presenting (gen " + std::to_string(generation) + ")"));
    // Counted after the accepted marks, so the unchanged count at the end shows that the refused
    // ones wrote no line either.
    const int lines = log.count("#361 startup");
    engine->markStartupCheckpoint(StartupCheckpoint::routed);                 // before the published one
    engine->markStartupCheckpoint(StartupCheckpoint::ready, generation - 1);  // another startup
    EXPECT_EQ(engine->startupProgress.get()->checkpoint, StartupCheckpoint::presenting);
    EXPECT_EQ(log.count("#361 startup"), lines);
}

TEST_F(HalvexEngineFacadeTest, ASeekWithoutSessionIsRejectedOnce) {
    // The seek is a task and does its work on the main executor, so nothing can be checked before
    // the drain.
    auto task = spawn(mainExecutor(), engine->seek(12.5));
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession));
    EXPECT_EQ(events[0].origin, SeekEvent::Origin::programmatic);
    // A refused seek still takes an id, and ids start at 1 on a new engine.
    EXPECT_EQ(events[0].id, 1u);
    EXPECT_TRUE(log.contains("[HalvexEngine] seek(to:12.5) ignored: no active session (state=idle)"));
    EXPECT_EQ(engine->state.get(), PlaybackState::idle());
}

TEST_F(HalvexEngineFacadeTest, SeeksWhileLoadingAreStashedAndTheLaterOneSupersedesTheFirst) {
    // Loading is set by hand and no session ever settles, so neither seek is replayed and both
    // stay in the stash path.
    engine->setState(PlaybackState::loading());
    Access::setDuration(*engine, 60);
    auto first = spawn(mainExecutor(), engine->seek(20));
    mainExecutor().runUntilIdle();
    // The clock shows the target at once, although no player has moved.
    EXPECT_EQ(engine->currentTime(), 20.0);
    auto second = spawn(mainExecutor(), engine->seek(90));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(engine->currentTime(), 60.0);  // clamped to the duration
    ASSERT_TRUE(Access::stash(*engine));
    // Only the displayed time was clamped to 60; the stash keeps the 90 that was asked for.
    EXPECT_EQ(Access::stash(*engine)->seconds, 90.0);
    // The first ticket is closed before the second opens, so at most one seek is open at a time.
    EXPECT_EQ(story(), (std::vector<std::string>{"began", "superseded", "began"}));
    EXPECT_EQ(events[0].origin, SeekEvent::Origin::deferred);
    EXPECT_TRUE(engine->isSeeking.get());
    EXPECT_TRUE(
        log.contains("[HalvexEngine] seek(to:20.00) stashed during load; will replay when the session "
                     "settles (#178)"));
}

// A native VOD seek whose player never lands: the clock holds the target through the first
// deadline, the re-seek and the four waits, and the seek is reported stalled, never reverted.
class SeekDeadlineRecoveryTest : public HalvexEngineFacadeTest {
protected:
    // The order matters: probing is switched off before the load, the backend is fetched after the
    // drain that follows the load, and the host is attached once its item is ready. The item's 60
    // s and the engine's duration agree, so clamping and end checks see one length.
    void SetUp() override {
        HalvexEngineFacadeTest::SetUp();
        host = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
        host->carriageProbing = nullptr;
        host->load(*URL::parse("https://origin.invalid/vod/master.m3u8"), std::nullopt, true, true, false, {});
        mainExecutor().runUntilIdle();
        backend = env.fakes->last();
        backend->becomeReady(CMTimeMake(60, 1));
        mainExecutor().runUntilIdle();
        Access::attachNativeHost(*engine, host);
        Access::setDuration(*engine, 60);
        engine->setState(PlaybackState::playing());
        mainExecutor().runUntilIdle();
        // Set after the last drain as the position every test starts from; the deadline log
        // reports it as rendered=5.00s.
        host->renderedTime = 5.0;
    }
    // The item is torn down while the engine, clock and executor still exist. The reset drops only
    // the fixture's reference; the engine was given its own and lets go of it in the base
    // teardown.
    void TearDown() override {
        host->tearDownItem();
        host.reset();
        HalvexEngineFacadeTest::TearDown();
    }
    std::shared_ptr<NativeAVPlayerHost> host;
    std::shared_ptr<varnu::testing::FakePlaybackBackend> backend;
};

TEST_F(SeekDeadlineRecoveryTest, AStarvedSeekIsReSentThenHeldAtTheTargetAndReportedStalled) {
    // The backend is never told to complete a seek, and renderedTime stays at 5, so neither sign
    // of a landing appears. The whole recovery takes 8.1 + 4.1 + 4 x 4.1 = 28.6 s of virtual time,
    // the extra 100 ms carrying each step past its deadline.
    auto seek = spawn(mainExecutor(), engine->seek(30));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(story(), (std::vector<std::string>{"began"}));
    EXPECT_EQ(Access::recoveryTarget(*engine), 30.0);
    advance(8s + 100ms);  // the first deadline
    EXPECT_TRUE(log.count("[HalvexEngine] seek did not land within budget (0 extensions; starved, island=0.00s at "
                          "target, rendered=5.00s buffered=") == 1);
    EXPECT_TRUE(log.count("holding clock at target 30.00s and re-anchored producer at 30.00s, re-seeking") == 1);
    EXPECT_EQ(engine->currentTime(), 30.0);
    advance(4s + 100ms);  // the re-seek's deadline
    // Each wait logs its line when it begins, so the line is checked before the clock moves
    // through that wait. The fourth advance ends the last wait and with it the seek.
    for (int wait = 1; wait <= 4; ++wait) {
        EXPECT_TRUE(
            log.contains("[HalvexEngine] holding clock at target 30.00s while re-anchored producer serves it "
                         "(wait " +
                         std::to_string(wait) + "/4)"))
            << wait;
        advance(4s + 100ms);
    }
    ASSERT_TRUE(seek.isFinished());
    EXPECT_TRUE(
        log.contains("[HalvexEngine] seek still buffering after re-anchor + full budget (4 waits); holding "
                     "clock at target 30.00s (no revert), reported as stalled"));
    EXPECT_EQ(story(), (std::vector<std::string>{"began", "stalled"}));
    EXPECT_EQ(engine->currentTime(), 30.0);
    EXPECT_FALSE(Access::programmaticSeekInFlight(*engine));

    // The next seek closes the stalled ticket as superseded.
    auto next = spawn(mainExecutor(), engine->seek(10));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(story(), (std::vector<std::string>{"began", "stalled", "superseded", "began"}));
    // The superseded event carries the first seek's id: a stalled report leaves the ticket open
    // until a later seek closes it.
    EXPECT_EQ(events[2].id, events[0].id);
    backend->completeSeek();
    backend->completeSeek();
    mainExecutor().runUntilIdle();
}

// A seek the player answers takes its deadline off the clock: nothing of it waits on (it held a
// timer and the main executor's work for the rest of the deadline, past a close too).
TEST_F(SeekDeadlineRecoveryTest, ASeekThePlayerAnswersLeavesNoDeadlineOnTheClock) {
    // Compared with a baseline because the fixture's load may have timers of its own on the clock.
    const std::size_t before = env.clock.pendingTimerCount();
    // Goes to the host directly with a budget of 8 s, bypassing the engine's recovery, so the one
    // added timer is the host's deadline.
    auto seek = spawn(mainExecutor(), host->seek(30, 8.0));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(env.clock.pendingTimerCount(), before + 1);  // the deadline's wait
    backend->completeSeek();
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(seek.isFinished());
    EXPECT_TRUE(seek.result());
    EXPECT_EQ(env.clock.pendingTimerCount(), before);
}

TEST_F(SeekDeadlineRecoveryTest, ALandingSeenDuringAWaitCompletesTheSeek) {
    auto seek = spawn(mainExecutor(), engine->seek(30));
    mainExecutor().runUntilIdle();
    advance(8s + 100ms);
    advance(4s + 100ms);  // the re-seek misses too: the first wait begins
    ASSERT_TRUE(
        log.contains("[HalvexEngine] holding clock at target 30.00s while re-anchored producer serves it "
                     "(wait 1/4)"));
    host->renderedTime = 29.5;  // within 0.75 s of the target, moving forward
    // Far less than the 4 s wait, so the seek can finish here only if the rendered time is looked
    // at during the wait and not just at its end. The backend has completed nothing.
    advance(300ms);
    ASSERT_TRUE(seek.isFinished());
    ASSERT_EQ(story(), (std::vector<std::string>{"began", "landed"}));
    // The clock settles on the requested 30, not on the 29.5 that was rendered.
    EXPECT_EQ(engine->currentTime(), 30.0);
    EXPECT_EQ(Access::recoveryTarget(*engine), std::nullopt);
    EXPECT_FALSE(engine->isSeeking.get());
}

TEST_F(SeekDeadlineRecoveryTest, ALandingAtTheDeadlineFinishesWithoutReSeek) {
    auto seek = spawn(mainExecutor(), engine->seek(30));
    mainExecutor().runUntilIdle();
    // 0.6 s short of the target, which counts as landed. The player still has not answered, so the
    // rendered time alone decides when the deadline comes, and no re-seek follows.
    host->renderedTime = 29.4;
    advance(8s + 100ms);
    ASSERT_TRUE(seek.isFinished());
    EXPECT_TRUE(
        log.contains("[HalvexEngine] seek landed at deadline (rendered=29.40s target=30.00s fwd); finalizing "
                     "without re-seek"));
    EXPECT_EQ(story(), (std::vector<std::string>{"began", "landed"}));
}

TEST_F(SeekDeadlineRecoveryTest, ASeekToTheLastHalfSecondLandsPausedWhileThePlayerPlays) {
    host->playIntent = true;
    host->play();
    settle();
    // The player must really be playing first, otherwise the paused result below could simply be
    // its own status.
    ASSERT_EQ(host->avPlayer->timeControlStatus(), AVPlayerTimeControlStatus::playing);
    struct Case {
        double target;
        PlaybackState::Kind after;
    };
    // Away from the end the player's own status is published; within 0.5 s of it the seek ends paused.
    for (const Case& c : {Case{30, PlaybackState::Kind::playing}, Case{59.8, PlaybackState::Kind::paused}}) {
        SCOPED_TRACE(c.target);
        // Both passes share one engine, so the events and the state left by the previous pass are
        // reset before the next seek.
        events.clear();
        engine->setState(PlaybackState::playing());
        auto seek = spawn(mainExecutor(), engine->seek(c.target));
        settle();
        backend->completeSeek();
        settle();
        ASSERT_TRUE(seek.isFinished());
        EXPECT_EQ(story(), (std::vector<std::string>{"began", "landed"}));
        EXPECT_EQ(engine->state.get().kind(), c.after);
        EXPECT_FALSE(engine->isSeeking.get());
    }
}

// A recovery target is dropped once playback has moved on 3 s elsewhere while it waits; only the
// progress made while that target waits counts, not what earlier targets saw.
TEST_F(SeekDeadlineRecoveryTest, EachRecoveryTargetCountsOnlyTheProgressMadeWhileItWaits) {
    auto first = spawn(mainExecutor(), engine->seek(30));
    mainExecutor().runUntilIdle();
    ASSERT_EQ(Access::recoveryTarget(*engine), 30.0);
    // Eight readings from 5.5 to 9.0, 3.5 s apart in total, which is enough to pass the 3 s limit.
    // Steps of 0.5 are exact in binary, so the loop does reach its last value.
    for (double t = 5.5; t <= 9.0; t += 0.5) Access::rendered(*engine, t);
    EXPECT_EQ(Access::recoveryTarget(*engine), std::nullopt);
    EXPECT_EQ(log.count("[HalvexEngine] pending recovery seek target 30.00s dropped (playback resumed elsewhere)"), 1);

    // Brings the host in line with the last reading, so the second seek starts from where playback
    // now is.
    host->renderedTime = 9.0;
    auto second = spawn(mainExecutor(), engine->seek(40));
    mainExecutor().runUntilIdle();
    ASSERT_EQ(Access::recoveryTarget(*engine), 40.0);
    // If the progress seen by the first target were carried over, this single reading would
    // already drop the new one.
    Access::rendered(*engine, 9.5);
    EXPECT_EQ(Access::recoveryTarget(*engine), 40.0) << "half a second of progress drops no target";
    EXPECT_EQ(log.count("dropped (playback resumed elsewhere)"), 1);
    for (double t = 10.0; t <= 12.5; t += 0.5) Access::rendered(*engine, t);
    EXPECT_EQ(Access::recoveryTarget(*engine), std::nullopt);
    EXPECT_EQ(log.count("[HalvexEngine] pending recovery seek target 40.00s dropped (playback resumed elsewhere)"), 1);

    // Lets both seeks end before the fixture goes: the position is at the second target, the
    // player answers, and 9 s passes the 8 s deadline.
    host->renderedTime = 40.0;
    backend->completeSeek();
    backend->completeSeek();
    advance(9s);
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
}

TEST_F(SeekDeadlineRecoveryTest, ANewerSeekStopsTheOlderRecoverySilently) {
    auto first = spawn(mainExecutor(), engine->seek(30));
    mainExecutor().runUntilIdle();
    // Past the first deadline at 8 s but well inside the 4 s given to the re-seek, so the second
    // seek arrives in the middle of the recovery.
    advance(8s + 100ms);  // in its re-seek
    auto second = spawn(mainExecutor(), engine->seek(40));
    mainExecutor().runUntilIdle();
    host->renderedTime = 40.0;
    backend->completeSeek();
    backend->completeSeek();
    backend->completeSeek();
    // Longer than the re-seek's 4 s, so the older recovery had time to start a wait and log it;
    // that makes the zero count below meaningful. It is shorter than the second seek's own 8 s
    // deadline, so that seek lands without any recovery.
    advance(5s);
    ASSERT_TRUE(first.isFinished());
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(story(), (std::vector<std::string>{"began", "superseded", "began", "landed"}));
    EXPECT_EQ(log.count("while re-anchored producer serves it"), 0);
}

}  // namespace
}  // namespace halvex_engine_load_seek_tests
}  // namespace halvex
