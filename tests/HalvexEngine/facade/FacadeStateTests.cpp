// The facade's declared state: a new engine's values, the derived playback phase, video route and
// audio delivery, the follow-up of state changes (the stashed seek), the seek slots and their
// events, the startup generation, the errors' texts and the lifecycle observers.
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/model/HalvexPlayerView.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerHDRSupport.h"
#include "Platform/System/ApplicationNotifications.h"
#include "Platform/System/NotificationCenter.h"
#include "tests/HalvexEngine/facade/FacadeTestSupport.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::FacadeTest;
using K = PlaybackState::Kind;

// Drives an engine without loading any media: each test puts the engine's inputs in place by hand,
// triggers a recomputation and reads the published result. Private inputs are set through the
// fixture's access object, while calls such as setState, setPlaybackBackend and
// refreshSeekingState derive the public values from them, so the inputs have to be written before
// the call. Work the engine posts runs when a test drains the queue with runQueuedJobs or
// drainUntil, and timed work moves with the fixture's clock. Log lines and seek events are
// compared as text, so their wording is part of what is pinned here.
class FacadeStateTest : public FacadeTest {};

// Pins the defaults that the other tests and a first load start from. A changed default shows up
// here first, before it surfaces as a confusing failure in a test that relies on it.
TEST_F(FacadeStateTest, ANewEngineIsIdleWithItsConstructionValues) {
    EXPECT_EQ(engine->state.get(), PlaybackState::idle());
    EXPECT_EQ(engine->playbackPhase.get(), PlaybackPhase::idle());
    EXPECT_EQ(engine->videoRoute.get(), VideoRoute::none);
    EXPECT_EQ(engine->audioDelivery.get(), AudioDelivery::none);
    EXPECT_EQ(engine->playbackBackend.get(), PlaybackBackend::none);
    EXPECT_TRUE(engine->audioTracks->empty());
    EXPECT_TRUE(engine->subtitleTracks->empty());
    EXPECT_TRUE(engine->subtitleCues->empty());
    EXPECT_EQ(engine->duration.get(), 0.0);
    EXPECT_FALSE(engine->isSeeking.get());
    EXPECT_FALSE(engine->startupProgress.get());
    EXPECT_FALSE(engine->currentAVPlayer.get());
    EXPECT_EQ(engine->videoFormat.get(), VideoFormat::sdr);
    EXPECT_TRUE(engine->backgroundPlaybackEnabled());
    EXPECT_EQ(engine->backgroundTeardownGraceSeconds(), 15.0);
    EXPECT_EQ(engine->videoGravity(), "AVLayerVideoGravityResizeAspect");
    EXPECT_FALSE(engine->deactivatesAudioSessionOnStop());
    EXPECT_TRUE(engine->loadedOptions().autoplay);
    EXPECT_TRUE(engine->loadedOptions().matchContentEnabled);
    EXPECT_EQ(engine->sourceVideoPixelAspectRatio(), 1.0);
    EXPECT_EQ(engine->volume(), 1.0f);
    EXPECT_EQ(HalvexEngine::version(), "7.10.0");

    // The two gates share one type and differ only in their first value, 3 against 2. Both start
    // with a zero count and no recorded time, so nothing from an earlier session weighs on the
    // first use.
    EXPECT_EQ(access->itemDeathReviveGate(), (ItemDeathReviveGate{3, 0, std::nullopt, 0.5}));
    EXPECT_EQ(access->stallReloadReviveGate(), (ItemDeathReviveGate{2, 0, std::nullopt, 0.5}));
    EXPECT_EQ(access->nativeLegibleDeselectPinBurst(), (NativeLegibleDeselectPin{5, 1.0, 0, std::nullopt}));
    EXPECT_EQ(access->subtitleCueDiagnosticBudget(), (SubtitleDeliveryStatement::EventBudget{20, std::nullopt, 0}));
    EXPECT_EQ(access->subtitleCueRetentionSeconds(), 300.0);
    // Minus one stands for "none" in both fields, because zero is already a usable index or
    // generation.
    EXPECT_EQ(access->activeEmbeddedSubtitleStreamIndex(), -1);
    EXPECT_EQ(access->liveAcceptedItemGeneration(), -1);
    EXPECT_TRUE(access->playIntentMirror()->value());
    // The smallest duration lies before any clock reading, so the stall recovery window counts as
    // already over and the first settle that arms can open one.
    EXPECT_EQ(access->stallRecoveryWindowUntil(), platform::Clock::Duration::min());
    EXPECT_EQ(access->backgroundGraceAssertion(), platform::Application::invalidBackgroundTask);
    // The three observers match the notifications checked in the release test further down:
    // entering the background, becoming active and the audio session interruption.
    EXPECT_EQ(access->lifecycleObserverCount(), 3u);
    EXPECT_TRUE(engine->presentationAxisMap().isEmpty());
    EXPECT_FALSE(engine->diagnostics().liveTelemetry.get());
}

// The age limit is inclusive: 6 h is 21600 s, so an entry is still known at exactly that age and
// gone one second later. The size limit is separate from the age: 1 + 40 different addresses are
// recorded within 40 s, so none has expired, yet only 32 remain.
TEST_F(FacadeStateTest, TheRerouteMemoryForgetsAfterSixHoursAndHoldsThirtyTwo) {
    auto& memory = access->rerouteVerdictMemory();
    const auto t0 = std::chrono::nanoseconds(std::chrono::hours(1000));
    const auto url = *platform::URL::parse("https://origin.example/live/master.m3u8");
    memory.record(url, t0);
    EXPECT_TRUE(memory.contains(url, t0 + std::chrono::seconds(21600)));
    EXPECT_FALSE(memory.contains(url, t0 + std::chrono::seconds(21601)));
    for (int i = 0; i < 40; ++i) {
        memory.record(*platform::URL::parse("https://origin.example/" + std::to_string(i) + ".m3u8"),
                      t0 + std::chrono::seconds(i));
    }
    EXPECT_EQ(memory.recordedAt.size(), 32u);
}

// The rows are ordered by precedence, and most carry inputs that a lower rule would also match, so
// moving a rule up or down breaks a row. Idle, loading, ended and error win over everything; then
// a reader that is not flowing; then the seeking flag; only after that do the rolled and buffering
// flags count.
TEST_F(FacadeStateTest, ThePlaybackPhaseFollowsTheFirstMatchingRow) {
    struct Case {
        PlaybackState state;
        ReaderNetworkPhase reader;
        bool seeking;
        bool rolled;
        bool buffering;
        PlaybackPhase expected;
    };
    const auto flowing = ReaderNetworkPhase::flowing;
    // The argument of stalled tells whether the reader is still trying: true for reconnecting,
    // false for exhausted. With a flowing reader and no seek, buffering while playing reads as
    // loading until the transport has rolled and as rebuffering afterwards, but buffering while
    // paused reads as rebuffering even before it has rolled. The seeking state alone is not enough
    // for the seeking phase: with the flag false and the transport rolled, the phase is playing.
    const std::vector<Case> cases = {
        {PlaybackState::idle(), ReaderNetworkPhase::reconnecting, true, true, true, PlaybackPhase::idle()},
        {PlaybackState::loading(), ReaderNetworkPhase::exhausted, true, true, true, PlaybackPhase::loading()},
        {PlaybackState::ended(), flowing, true, true, true, PlaybackPhase::ended()},
        {PlaybackState::error("boom"), ReaderNetworkPhase::reconnecting, false, true, false,
         PlaybackPhase::error("boom")},
        {PlaybackState::paused(), ReaderNetworkPhase::reconnecting, true, true, true, PlaybackPhase::stalled(true)},
        {PlaybackState::playing(), ReaderNetworkPhase::exhausted, true, false, true, PlaybackPhase::stalled(false)},
        {PlaybackState::seeking(), flowing, true, false, true, PlaybackPhase::seeking()},
        {PlaybackState::playing(), flowing, false, false, true, PlaybackPhase::loading()},
        {PlaybackState::paused(), flowing, false, false, false, PlaybackPhase::paused()},
        {PlaybackState::paused(), flowing, false, false, true, PlaybackPhase::rebuffering()},
        {PlaybackState::playing(), flowing, false, true, true, PlaybackPhase::rebuffering()},
        {PlaybackState::seeking(), flowing, false, true, false, PlaybackPhase::playing()},
        {PlaybackState::playing(), flowing, false, true, false, PlaybackPhase::playing()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        // One engine serves all rows, so each pass sets all five inputs and leaves nothing over
        // from the row before. The state goes last, and the phase is read after it. The two
        // neighbouring paused rows differ only in buffering, so the phase has to move although the
        // state keeps its value.
        engine->updateReaderStall(c.reader);
        access->hasTransportRolled() = c.rolled;
        HalvexEngineTestAccess::writeRaw(engine->isSeeking, c.seeking);
        HalvexEngineTestAccess::writeRaw(engine->isBuffering, c.buffering);
        engine->setState(c.state);
        EXPECT_EQ(engine->playbackPhase.get(), c.expected);
    }
}

// No state change follows the reader update here, so updateReaderStall must recompute the phase by
// itself. The repeated call with the same reader phase must not log the axis a second time.
TEST_F(FacadeStateTest, AReaderStallLogsItsAxisOnceAndWinsOverPause) {
    engine->setState(PlaybackState::paused());
    engine->updateReaderStall(ReaderNetworkPhase::reconnecting);
    engine->updateReaderStall(ReaderNetworkPhase::reconnecting);
    EXPECT_EQ(engine->playbackPhase.get(), PlaybackPhase::stalled(true));
    EXPECT_EQ(log.count("[HalvexEngine] source network axis flowing -> reconnecting"), 1);
}

TEST_F(FacadeStateTest, TheRouteAndDeliveryFollowTheBackendAndLogOnlyChanges) {
    // The options are copied, edited and stored back as a whole. The flag has to be in place
    // before the backend is set, since the native backend maps to remoteBypass or loopback
    // depending on it.
    auto options = engine->loadedOptions();
    options.nativeRemoteHLS = true;
    engine->setLoadedOptions(options);
    engine->setPlaybackBackend(PlaybackBackend::native);
    EXPECT_EQ(engine->videoRoute.get(), VideoRoute::remoteBypass);
    EXPECT_EQ(engine->audioDelivery.get(), AudioDelivery::playerManaged);
    EXPECT_EQ(log.count("[HalvexEngine] #321: effective video route = remoteBypass"), 1);
    EXPECT_EQ(log.count("[HalvexEngine] HV#462: audio delivery = playerManaged"), 1);
    // Setting the same backend again leaves route and delivery equal, so neither line may be
    // logged twice.
    engine->setPlaybackBackend(PlaybackBackend::native);
    EXPECT_EQ(log.count("#321"), 1);
    EXPECT_EQ(log.count("HV#462"), 1);

    // Without the flag the native backend is the loopback route; no remux session: no delivery.
    options.nativeRemoteHLS = false;
    // Storing the options is enough to derive the route again: the backend stays native and is not
    // set here, yet the route moves from remoteBypass to loopback.
    engine->setLoadedOptions(options);
    EXPECT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    EXPECT_EQ(engine->audioDelivery.get(), AudioDelivery::none);

    // The route really changes here, from loopback to none, but falling back to none writes no log
    // line. The whole line count is compared, so an unrelated new line in this step would fail the
    // test too.
    const auto before = log.lines().size();
    engine->setPlaybackBackend(PlaybackBackend::halvex);
    EXPECT_EQ(engine->videoRoute.get(), VideoRoute::none);
    EXPECT_EQ(engine->audioDelivery.get(), AudioDelivery::none);
    EXPECT_EQ(log.lines().size(), before);
}

// The route is audio in every row; only the delivery differs. An existing system-player host is
// not enough, since it is present in all three rows: the active flag decides for playerManaged, a
// decoding host for decoded, and with neither there is no delivery.
TEST_F(FacadeStateTest, TheAudioRoutesDeliveryIsTheSystemPlayersOnlyWhileItsHostCarriesTheRoute) {
    // The system-player audio host outlives its load (a stop keeps the object): an FFmpeg audio
    // load after it decodes its own audio.
    access->audioAVPlayerHost() = AudioAVPlayerHost::make(ItemDiagnosticReadPool::make());
    struct Case {
        bool playerActive;
        bool decodingHost;
        AudioDelivery delivery;
    };
    for (const Case& c : {Case{true, false, AudioDelivery::playerManaged}, Case{false, true, AudioDelivery::decoded},
                          Case{false, false, AudioDelivery::none}}) {
        SCOPED_TRACE(std::string(rawValue(c.delivery)));
        access->audioAVPlayerActive() = c.playerActive;
        access->audioHost() = c.decodingHost ? AudioPlaybackHost::make(&env.clock) : nullptr;
        // Passing through none makes each row a real change to the audio backend, so the delivery
        // is worked out from this row's flag and host and is not left over from the previous row.
        engine->setPlaybackBackend(PlaybackBackend::none);
        engine->setPlaybackBackend(PlaybackBackend::audio);
        EXPECT_EQ(engine->videoRoute.get(), VideoRoute::audio);
        EXPECT_EQ(engine->audioDelivery.get(), c.delivery);
    }
    access->audioHost() = nullptr;
}

TEST_F(FacadeStateTest, PlainValuesNotifyEveryWriteAndDerivedValuesOnlyChanges) {
    int durations = 0, phases = 0, willChange = 0;
    auto a = engine->duration.sink([&](double) { ++durations; });
    auto b = engine->playbackPhase.sink([&](const PlaybackPhase&) { ++phases; });
    auto c = engine->objectWillChange().sink([&](std::monostate) { ++willChange; });
    HalvexEngineTestAccess::write(engine->duration, 0.0);
    HalvexEngineTestAccess::write(engine->duration, 0.0);
    engine->updatePlaybackPhase();
    engine->updatePlaybackPhase();
    EXPECT_EQ(durations, 3);  // the current value, then both writes
    EXPECT_EQ(phases, 1);     // only the current value
    EXPECT_EQ(willChange, 2);
}

// What happens to the stash depends on the pair of old and new state, not on the new state alone.
// Only leaving loading settles it, and loading to playing is the case that replays it.
TEST_F(FacadeStateTest, AStashedSeekIsReplayedOrDroppedWhenTheLoadSettles) {
    engine->setState(PlaybackState::loading());
    access->pendingPreReadySeek() = HalvexEngine::PendingPreReadySeek{42.5, HalvexEngine::SeekOrigin::liveRejoin};
    engine->setState(PlaybackState::playing());
    EXPECT_FALSE(access->pendingPreReadySeek());
    EXPECT_TRUE(log.contains("[HalvexEngine] replaying seek stashed during load to 42.50s (#178)"));

    // loading -> seeking keeps the stash; seeking -> paused does not look at it.
    engine->setState(PlaybackState::loading());
    // The stash is filled again because the replay above consumed the first one. From here on it
    // must survive each transition, and the final count of 1 shows that no second replay took
    // place.
    access->pendingPreReadySeek() = HalvexEngine::PendingPreReadySeek{7, HalvexEngine::SeekOrigin::host};
    engine->setState(PlaybackState::seeking());
    EXPECT_TRUE(access->pendingPreReadySeek());
    engine->setState(PlaybackState::paused());
    EXPECT_TRUE(access->pendingPreReadySeek());

    // playing -> idle does nothing with it.
    engine->setState(PlaybackState::playing());
    engine->setState(PlaybackState::idle());
    EXPECT_TRUE(access->pendingPreReadySeek());
    EXPECT_EQ(log.count("replaying seek stashed"), 1);
}

// A seek made during a load leaves two traces, the stash and an open deferred ticket, and a
// failing load has to clean up both. Were the ticket left open, isSeeking would stay true with no
// session that could ever finish the seek.
TEST_F(FacadeStateTest, ALoadThatEndsInErrorDropsTheStashAndRejectsTheDeferredSeek) {
    std::vector<SeekEvent> events;
    auto sub = engine->seekEvents().sink([&](const SeekEvent& event) { events.push_back(event); });
    engine->setState(PlaybackState::loading());
    engine->beginDeferredSeek(12);
    access->pendingPreReadySeek() = HalvexEngine::PendingPreReadySeek{12, HalvexEngine::SeekOrigin::host};
    // The failure details are written before the error state, so entering that state must not
    // clear them. They go only with the later change to idle.
    HalvexEngineTestAccess::write(engine->errorInfo,
                                  PlaybackErrorInfo::make(PlaybackErrorKind::sourceOpenFailed(), "no"));
    engine->setState(PlaybackState::error("no"));
    EXPECT_FALSE(access->pendingPreReadySeek());
    // The first event is the deferred seek's own "began"; the second closes it as rejected.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].outcome, SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession));
    EXPECT_FALSE(engine->isSeeking.get());
    EXPECT_TRUE(engine->errorInfo.get());  // an error state keeps its failure
    engine->setState(PlaybackState::idle());
    EXPECT_FALSE(engine->errorInfo.get());
}

TEST_F(FacadeStateTest, DeferredSeeksSupersedeEachOtherWithIncreasingIds) {
    std::vector<std::string> events;
    auto sub = engine->seekEvents().sink([&](const SeekEvent& event) { events.push_back(event.description()); });
    engine->beginDeferredSeek(10);
    engine->beginDeferredSeek(20);
    // The order matters to a listener: the old seek is closed before the new one is announced, so
    // at most one deferred seek appears open. A superseded event keeps its own id and target, 1
    // and 10, and not those of the seek that replaced it.
    EXPECT_EQ(events,
              (std::vector<std::string>{"seek#1 deferred began target=10.00", "seek#1 deferred superseded target=10.00",
                                        "seek#2 deferred began target=20.00"}));
    EXPECT_TRUE(log.contains("[HalvexEngine] seek#2 deferred began target=20.00"));
    EXPECT_TRUE(engine->isSeeking.get());
    // The side reader's link gate mirrors the seeking flag, so it has to be raised and lowered
    // together with isSeeking; the end of this test checks the way down.
    EXPECT_TRUE(access->sideReaderLinkGate()->linkState().seeking);
    EXPECT_EQ(engine->seekTarget.get(), 20.0);

    // The programmatic slot's target comes first.
    access->programmaticSeekInFlight() = true;
    access->programmaticSeekTarget() = 5.0;
    // Writing the slot's fields by hand publishes nothing. refreshSeekingState looks at all slots
    // and picks the target: the deferred seek to 20 is still open, but the programmatic 5 wins.
    engine->refreshSeekingState();
    EXPECT_EQ(engine->seekTarget.get(), 5.0);

    engine->cancelDeferredSeek(SeekEvent::Outcome::superseded());
    access->programmaticSeekInFlight() = false;
    access->programmaticSeekTarget().reset();
    // isSeeking can fall only when no slot is in use, so both the deferred seek and the
    // programmatic one are cleared before this refresh.
    engine->refreshSeekingState();
    EXPECT_FALSE(engine->isSeeking.get());
    EXPECT_FALSE(engine->seekTarget.get());
    EXPECT_FALSE(access->sideReaderLinkGate()->linkState().seeking);
}

// Stalled is a progress report and not an end: the ticket stays, so the same seek can still report
// its real outcome later under id 4.
TEST_F(FacadeStateTest, AProgrammaticStallIsReportedWithoutClosingTheTicket) {
    std::vector<std::string> events;
    auto sub = engine->seekEvents().sink([&](const SeekEvent& event) { events.push_back(event.description()); });
    engine->reportProgrammaticSeekStalled();  // no ticket: nothing
    access->ticket(HalvexEngine::SeekSlot::programmatic) = HalvexEngine::SeekTicket{4, 30,
                                                                                    SeekEvent::Origin::programmatic};
    engine->reportProgrammaticSeekStalled();
    EXPECT_EQ(events, (std::vector<std::string>{"seek#4 programmatic stalled target=30.00"}));
    EXPECT_TRUE(access->ticket(HalvexEngine::SeekSlot::programmatic));
}

TEST_F(FacadeStateTest, AScrubLandingThatNeverArrivesIsReportedStalledByItsWatch) {
    std::vector<std::string> events;
    auto sub = engine->seekEvents().sink([&](const SeekEvent& event) { events.push_back(event.description()); });
    // The scrub slot is filled by hand as if a scrub were under way. The flag and target feed
    // isSeeking, the ticket supplies the id and target of the event, and the pending landing is
    // what the watch waits for.
    access->nativeScrubSeekInFlight() = true;
    access->nativeScrubSeekTarget() = 50;
    access->ticket(HalvexEngine::SeekSlot::nativeScrub) = HalvexEngine::SeekTicket{3, 50,
                                                                                   SeekEvent::Origin::nativeScrub};
    access->pendingScrubLanding() = HalvexEngine::PendingScrubLanding{50, 40, 12};
    engine->refreshSeekingState();
    // The count is taken before the watch starts, so one more timer proves that it has begun to
    // rest. Advancing the clock earlier would let the watch measure its 3 s from the later time,
    // and the checks at the limit would fail.
    const auto timers = env.clock.pendingTimerCount();
    engine->startScrubLandingWatch(3);
    ASSERT_TRUE(drainUntil([&] { return env.clock.pendingTimerCount() == timers + 1; }));  // the watch rests
    // The limit is checked from both sides: at 2999 ms nothing is reported even after the queue
    // has run, and 1 ms more makes the 3 s complete.
    env.clock.advance(2999ms);
    runQueuedJobs();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(env.clock.pendingTimerCount(), timers + 1);  // still resting
    env.clock.advance(1ms);
    ASSERT_TRUE(drainUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"seek#3 nativeScrub stalled target=50.00"}));
    EXPECT_TRUE(log.contains("[HalvexEngine] scrub landing watch expired after 3s; reporting stalled"));
    // Unlike the programmatic stall, an expired watch gives the scrub up: the seeking flag falls
    // and the pending landing is removed.
    EXPECT_FALSE(engine->isSeeking.get());
    EXPECT_FALSE(access->pendingScrubLanding());

    // A cancelled watch reports nothing.
    access->pendingScrubLanding() = HalvexEngine::PendingScrubLanding{1, 1, 1};
    engine->startScrubLandingWatch(3);
    // Clearing the landing also cancels its watch. The timer count has to drop back to the
    // starting value before the clock moves; the 5 s advance then passes the limit without adding
    // a second expiry line.
    engine->clearScrubLanding(SeekEvent::Outcome::superseded());
    ASSERT_TRUE(drainUntil([&] { return env.clock.pendingTimerCount() == timers; }));  // its rest is gone
    env.clock.advance(5s);
    runQueuedJobs();
    EXPECT_EQ(log.count("scrub landing watch expired"), 1);
}

// Settling compares what the host wants with what the player reports. While the host means to play
// and the player is paused, play is issued again, but only three times per window; the fourth
// settle accepts the pause and publishes it. Without this cap a player that keeps pausing would be
// restarted without end.
TEST_F(FacadeStateTest, SettlingAfterASeekReassertsPlayAtMostThreeTimesInTheWindow) {
    auto host = installNativeHost();
    host->playIntent = true;
    std::vector<K> states;
    for (int i = 0; i < 4; ++i) {
        host->avPlayer->pause();  // the player reports paused although the host means to play
        engine->settleNativeTransportAfterSeek(true);
        // The kind is recorded after each settle, so the four entries show exactly where the
        // allowance runs out.
        states.push_back(engine->state->kind());
    }
    EXPECT_EQ(states, (std::vector<K>{K::playing, K::playing, K::playing, K::paused}));
    EXPECT_EQ(access->stallRecoveryReasserts(), 3);
    EXPECT_FALSE(engine->isBuffering.get());

    // A wall clock set forward (by the member or the network) does not end the window: it runs on
    // the time source's continuous timeline.
    env.clock.setWallTime(env.clock.now() + 31s);
    host->avPlayer->pause();
    engine->settleNativeTransportAfterSeek(true);
    EXPECT_EQ(engine->state->kind(), K::paused);
    EXPECT_EQ(access->stallRecoveryReasserts(), 3);

    // After the window a settle that arms opens a new one.
    env.clock.advance(31s);
    host->avPlayer->pause();
    engine->settleNativeTransportAfterSeek(true);
    EXPECT_EQ(engine->state->kind(), K::playing);
    EXPECT_EQ(access->stallRecoveryReasserts(), 1);
}

// Three starts give generations 1, 1 and 2. The continue flag is used up by the start that reads
// it, so a reroute joins exactly one following start to the running generation.
TEST_F(FacadeStateTest, StartupGenerationsOpenUnlessARerouteContinuesOne) {
    std::vector<std::optional<StartupProgress>> published;
    // The first value is dropped because the publisher sends the current, still empty progress on
    // subscription. What remains is two entries for three starts: the continued start publishes
    // nothing new.
    auto sub = engine->startupProgress.publisher().dropFirst().sink(
        [&](const std::optional<StartupProgress>& value) { published.push_back(value); });
    EXPECT_EQ(engine->beginStartup(), 1u);
    EXPECT_TRUE(log.contains("[HalvexEngine] #361 startup 0/8 dispatched (gen 1)"));
    access->startupContinuesAcrossReroute() = true;
    EXPECT_EQ(engine->beginStartup(), 1u);
    EXPECT_FALSE(access->startupContinuesAcrossReroute());
    EXPECT_EQ(engine->beginStartup(), 2u);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1], (StartupProgress{2, StartupCheckpoint::dispatched}));
}

// The lead is the current time minus the source time, 10 - 12.5 = -2.5. frameAhead sets the
// producer shift against the playlist shift, 0 - 4 = -4, so a playlist shift alone makes it
// negative.
TEST_F(FacadeStateTest, GettersReadTheClockAndTheShifts) {
    engine->clock().setCurrentTime(10);
    engine->clock().setSourceTime(12.5);
    EXPECT_DOUBLE_EQ(engine->clockLeadSeconds(), -2.5);
    HalvexEngineTestAccess::write(engine->playlistShiftSeconds, 4.0);
    EXPECT_DOUBLE_EQ(engine->activeProducerShiftSeconds(), 0);
    EXPECT_DOUBLE_EQ(engine->frameAhead(), -4.0);
    EXPECT_FALSE(engine->nativePlayerLayer());
}

// The capabilities are read afresh on each call: the second result reflects the new support values
// without a new engine or a reset in between.
TEST_F(FacadeStateTest, DisplayCapabilitiesFollowTheSystemPlayersQueries) {
    platform::AVPlayerHDRSupport::set(true, {});
    auto caps = HalvexEngine::displayCapabilities();
    EXPECT_EQ(caps, (DisplayCapabilities{true, false, true, true}));
    platform::AVPlayerHDRSupport::set(false, {.hlg = false, .hdr10 = true, .dolbyVision = true});
    EXPECT_EQ(HalvexEngine::displayCapabilities(), (DisplayCapabilities{false, true, true, false}));
    // The support values belong to the process and not to the fixture, so they are put back for
    // the tests that run after this one.
    platform::AVPlayerHDRSupport::set(false, {});
}

// A negative throttle is stored as 0. Both hooks are static and outlive the engine, so each is set
// back at the end; a throttle or forced software path left on would change later tests in the same
// process.
TEST_F(FacadeStateTest, TestingHooksAreProcessWide) {
    HalvexEngine::setSourceThrottleKbpsForTesting(-5);
    EXPECT_EQ(HalvexEngine::sourceThrottleKbpsForTesting(), 0);
    HalvexEngine::setSourceThrottleKbpsForTesting(800);
    EXPECT_EQ(HalvexEngine::sourceThrottleKbpsForTesting(), 800);
    HalvexEngine::setSourceThrottleKbpsForTesting(0);
    HalvexEngine::setForceSoftwarePathForTesting(true);
    EXPECT_TRUE(HalvexEngine::forceSoftwarePathForTesting());
    HalvexEngine::setForceSoftwarePathForTesting(false);
}

// No host is installed, so the call has to cope with having nothing to forward the flag to.
TEST_F(FacadeStateTest, PictureInPictureWithoutASoftwareHostOnlyStoresTheFlag) {
    engine->setPictureInPictureActive(true);
    EXPECT_TRUE(engine->pictureInPictureActive());
}

// The host is installed before the gravity changes, so this covers passing the value on to a layer
// that already exists.
TEST_F(FacadeStateTest, TheGravityReachesTheNativeLayer) {
    auto host = installNativeHost();
    engine->setVideoGravity("AVLayerVideoGravityResizeAspectFill");
    EXPECT_EQ(host->playerLayer->videoGravity(), "AVLayerVideoGravityResizeAspectFill");
    EXPECT_EQ(engine->nativePlayerLayer(), host->playerLayer);
}

TEST_F(FacadeStateTest, TheCurrentItemFollowsThePublishedPlayer) {
    auto host = installNativeHost();
    EXPECT_EQ(engine->currentAVPlayer.get(), host->avPlayer);
    EXPECT_FALSE(engine->currentAVPlayerItem.get());
    auto item = platform::AVPlayerItem::make(*platform::URL::parse("http://127.0.0.1:9/a.m3u8"));
    host->avPlayer->replaceCurrentItem(item);
    // The item change arrives through the queue, not within replaceCurrentItem, so the test has to
    // drain until it shows up.
    ASSERT_TRUE(drainUntil([&] { return engine->currentAVPlayerItem.get() == item; }));
    // Withdrawing the player clears the item at once, without draining, and must also end the
    // observation of the old player.
    engine->publishCurrentAVPlayer(nullptr);
    EXPECT_FALSE(engine->currentAVPlayerItem.get());
    // The item is removed first so that setting it again is a real change on the old player. If
    // the engine were still observing it, the item would reappear once the queue has run.
    host->avPlayer->replaceCurrentItem(nullptr);
    host->avPlayer->replaceCurrentItem(item);
    runQueuedJobs();
    EXPECT_FALSE(engine->currentAVPlayerItem.get());
}

TEST_F(FacadeStateTest, ErrorTextsAndRefusals) {
    struct Case {
        HalvexEngineError error;
        std::string text;
    };
    // The refused options are each given the LoadOptions prefix and joined with commas, and the
    // last word follows their number: "change them" for two, "change it" for one.
    const std::vector<Case> cases = {
        {HalvexEngineError::dolbyVisionUnplayableOnSoftwarePath("7"),
         "Dolby Vision Profile 7 has no compatible base layer and cannot be color-correctly decoded on the software "
         "playback path"},
        {HalvexEngineError::loadIdentityNotCorrectable({"isLive", "audioOnly"}),
         "LoadOptions.isLive, LoadOptions.audioOnly name the session and cannot be changed by a session-preserving "
         "reload; load the source again to change them"},
        {HalvexEngineError::loadIdentityNotCorrectable({"isLive"}),
         "LoadOptions.isLive names the session and cannot be changed by a session-preserving reload; load the source "
         "again to change it"},
        {HalvexEngineError::sessionNotReloadable(SessionReloadRefusal::noActiveSession),
         "The session cannot be rebuilt at its current position: no active session"},
        {HalvexEngineError::noVideoStream(), "No video stream in source"},
        {HalvexEngineError::noAudioStream(), "No audio stream in source"},
        {HalvexEngineError::hlsPlaylistOnRawLivePath(),
         "HLS playlist supplied to the raw live path. Use LoadOptions.nativeRemoteHLS or HLSLiveIngestReader for "
         "m3u8 sources."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription(), c.text);
    for (auto refusal : {SessionReloadRefusal::noActiveSession, SessionReloadRefusal::customSourceNotSeekable,
                         SessionReloadRefusal::softwarePathCannotRepresentSource,
                         SessionReloadRefusal::demuxedAudioLiveIsNativeOnly}) {
        // Every refusal must survive the way to its raw value and back. The lookup is
        // case-sensitive, so the spelling with a capital N below finds nothing.
        EXPECT_EQ(sessionReloadRefusalFromRawValue(rawValue(refusal)), refusal);
    }
    EXPECT_FALSE(sessionReloadRefusalFromRawValue("NoActiveSession"));
}

TEST_F(FacadeStateTest, AReleasedEngineLeavesNoObserverAndIgnoresLateNotifications) {
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto names = {std::string(platform::UIApplicationDidEnterBackgroundNotification),
                        std::string(platform::UIApplicationDidBecomeActiveNotification),
                        std::string(platform::AVAudioSessionInterruptionNotification)};
    // The fixture's own engine observes the same notifications, so the counts are compared with a
    // snapshot and not with fixed numbers: one more while the second engine lives, the same as
    // before once it is gone.
    std::vector<std::size_t> before;
    for (const auto& name : names) before.push_back(center.observerCount(name));
    auto second = HalvexEngine::make();
    std::size_t i = 0;
    for (const auto& name : names) EXPECT_EQ(center.observerCount(name), before[i++] + 1);
    // A notification queued for the engine, then the engine released: nothing happens.
    platform::Application::shared().setScenePhase(platform::ScenePhase::background);
    // The engine is released between posting the notification and running the queue. The queued
    // work must therefore not keep the engine alive or touch it afterwards.
    second.reset();
    runQueuedJobs();
    i = 0;
    for (const auto& name : names) EXPECT_EQ(center.observerCount(name), before[i++]);
}

TEST_F(FacadeStateTest, ALiveSessionTimeGoesOntoTheOutputAxisThroughTheSeamThatHoldsItNearestThePicture) {
    // A looping origin: the source clock went back 8 s at output 7 s, so session times from -0.6 s
    // to 9.4 s stand for a picture before the wrap and one after it.
    const double inf = std::numeric_limits<double>::infinity();
    // Each seam gives an output start and a shift, and output = session - shift holds only within
    // that seam's stretch. Session 7.9 gives 7.9 - 2.4 = 5.5 before the wrap and 7.9 + 5.6 = 13.5
    // after it, and both lie in their stretches, so the position of the picture has to decide.
    access->presentationAxis() = PresentationAxisMap({{-inf, 2.4}, {7, -5.6}});
    access->liveItemAxisOffsetSeconds() = 0.5;
    struct Case {
        const char* name;
        double now;  // the player's clock
        double session;
        std::optional<double> output;
    };
    // The picture is at the player's clock plus the 0.5 s item offset. At 8.1, session 7.9 becomes
    // 5.5 (2.6 s away) and not 13.5 (5.4 s away); at 20.5 it becomes 13.5. Session 12.0 would give
    // 9.6 through the older seam, which is past its end at 7, so only 17.6 is left. Session -3.0
    // would give 2.6 through the newer seam, before its start at 7, so only -5.4 is left.
    for (const auto& c : {Case{"before the wrap, the picture just after it", 8.1 - 0.5, 7.9, 5.5},
                          Case{"after the wrap, the picture just after it", 8.1 - 0.5, 2.0, 7.6},
                          Case{"far after the wrap, the older stretch's twin", 20.0, 7.9, 13.5},
                          Case{"a time only the newer seam gives", 8.1 - 0.5, 12.0, 17.6},
                          Case{"a time only the older seam gives", 8.1 - 0.5, -3.0, -5.4}}) {
        SCOPED_TRACE(c.name);
        access->nativeClockSeconds() = c.now;
        const auto output = engine->liveOutputSeconds(c.session);
        ASSERT_EQ(output.has_value(), c.output.has_value());
        if (output) {
            EXPECT_NEAR(*output, *c.output, 1e-9);
        }
    }
    // One seam: a plain shift; none: nothing.
    access->presentationAxis() = PresentationAxisMap::anchored(2);
    EXPECT_NEAR(engine->liveOutputSeconds(5).value_or(-1), 3, 1e-9);
    access->presentationAxis() = PresentationAxisMap();
    EXPECT_FALSE(engine->liveOutputSeconds(5));
}

// Each end of a range takes the shift of the seam it falls under, and the source origin is then
// subtracted: 50 + 10 - 5 = 55 and 150 + 12 - 5 = 157. The range {10, 5} ends before it starts and
// is left out.
TEST_F(FacadeStateTest, ResidentRangesAreMappedOntoTheDisplayAxis) {
    access->presentationAxis() = PresentationAxisMap({{0, 10}, {100, 12}});
    access->sourcePresentationOrigin() = 5;
    access->residentPlaylistRanges() = {{50, 150}, {10, 5}};
    engine->republishResidentRanges();
    EXPECT_EQ(engine->residentRanges.get(), (std::vector<HalvexEngine::SecondsRange>{{55, 157}}));
    // When the display already runs on the item axis, the ranges pass through unchanged; applying
    // seams and origin as well would shift them twice.
    access->displayAxisIsItemAxis() = true;
    access->residentPlaylistRanges() = {{50, 150}};
    engine->republishResidentRanges();
    EXPECT_EQ(engine->residentRanges.get(), (std::vector<HalvexEngine::SecondsRange>{{50, 150}}));
    // Without seams the published shift applies.
    access->displayAxisIsItemAxis() = false;
    access->presentationAxis() = PresentationAxisMap();
    HalvexEngineTestAccess::write(engine->playlistShiftSeconds, 3.0);
    // With an empty map the single published shift replaces the seams, and the origin is still
    // subtracted: 50 + 3 - 5 = 48 and 150 + 3 - 5 = 148.
    engine->republishResidentRanges();
    EXPECT_EQ(engine->residentRanges.get(), (std::vector<HalvexEngine::SecondsRange>{{48, 148}}));
}

TEST_F(FacadeStateTest, ResidentRangesOfASessionThatIsNotCurrentAreDropped) {
    // The observer receives a holder whose weak pointer is empty, so it can name no session.
    // Nothing has been loaded here either, and the absence of a session on both sides must not
    // count as a match.
    auto observer = engine->makeResidentRangesObserver(std::make_shared<std::weak_ptr<HLSVideoEngine>>());
    observer({{0, 10}});
    runQueuedJobs();
    EXPECT_TRUE(engine->residentRanges->empty());
}

}  // namespace
}  // namespace halvex
