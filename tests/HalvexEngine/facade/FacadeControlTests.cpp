// The facade's controls on the scriptable backend (ManualClock): transport, the background grace
// window and interruptions, the audio session, view binding, and stop with its teardown.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/model/HalvexPlayerView.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/System/Application.h"
#include "tests/HalvexEngine/facade/FacadeTestSupport.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::FacadeTest;
using K = PlaybackState::Kind;

// Adds scene phases, stepped time and a record of seek events to the shared facade fixture. The
// application and the audio session are shared instances, so what a test changes on them reaches
// the engine as a system event would.
class FacadeControlTest : public FacadeTest {
protected:
    platform::Application& app() { return platform::Application::shared(); }
    platform::AVAudioSession& session() { return platform::AVAudioSession::sharedInstance(); }

    // The scene's notification queues the engine's handler on the main executor; these run it and
    // what it queues in turn until the engine stands in the new phase.
    void enterBackground() {
        app().setScenePhase(platform::ScenePhase::background);
        EXPECT_TRUE(inPhase(true)) << "the engine never saw the background";
    }
    void becomeActive() {
        app().setScenePhase(platform::ScenePhase::active);
        EXPECT_TRUE(inPhase(false)) << "the engine never saw the return";
    }
    // Waits for the flag and for an empty queue together. The flag alone could already have
    // changed while jobs it queued still wait, and a test would then look at a half-finished
    // transition.
    bool inPhase(bool backgrounded) {
        return drainUntil([&] {
            return platform::mainExecutor().pendingJobCount() == 0 && access->isBackgrounded() == backgrounded;
        });
    }
    // Advances the ManualClock by `by` in steps; after each, the tasks whose sleeps came due resume
    // on the main executor and run there until they wait again.
    void advance(std::chrono::milliseconds by) {
        // 250 ms is advanced as 100, 100 and 50. Small steps let a task that sleeps several times
        // in a row wake and set its next deadline close to the right moment, instead of after one
        // large jump.
        for (auto left = by; left.count() > 0; left -= 100ms) {
            env.clock.advance(std::min(left, std::chrono::milliseconds(100)));
            platform::mainExecutor().runUntilIdle();
        }
    }
    // The log lines so far that contain `fragment`, counted.
    int logged(const std::string& fragment) const { return static_cast<int>(linesContaining(fragment).size()); }
    // Declared before the subscription, so it is destroyed after it and the callback never writes
    // to a dead vector.
    std::vector<std::string> seekEvents;
    // The base class has built the engine by the time this initializer runs, so no seek event of
    // the test body is missed.
    platform::AnyCancellable seekSubscription = engine->seekEvents().sink(
        [this](const SeekEvent& event) { seekEvents.push_back(event.description()); });
};

// ---- transport ---------------------------------------------------------------------------------

TEST_F(FacadeControlTest, RatesAreClampedToWhatTheRouteSupports) {
    struct Case {
        bool audioRoute;
        float requested;
        float applied;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases = {
        {false, 4.0f, 2.0f, "[HalvexEngine] setRate(4.0) clamped to 2.0 (max supported on this path)"},
        {false, 1.5f, 1.5f, std::nullopt},
        {true, 2.5f, 2.5f, std::nullopt},
        {true, 4.0f, 3.0f, "[HalvexEngine] setRate(4.0) clamped to 3.0 (max supported on this path)"},
    };
    // One native host serves all the cases; the presence of an audio host alone raises the limit
    // from 2 to 3.
    auto host = installNativeHost();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // Assigning null takes the audio route away again, which matters because the cases share
        // one engine.
        access->audioHost() = c.audioRoute ? AudioPlaybackHost::make(&env.clock) : nullptr;
        engine->setRate(c.requested);
        // The remembered rate is the clamped one, so a request for 4.0 leaves 2.0 or 3.0 here and
        // not the original wish.
        EXPECT_EQ(access->desiredRate(), c.applied);
        if (c.line) {
            EXPECT_TRUE(log.contains(*c.line));
        }
        if (!c.audioRoute) {
            EXPECT_EQ(host->avPlayer->rate(), c.applied);
        }
    }
    access->audioHost() = nullptr;
    engine->setRate(0);
    // The 3.0 is left from the last case, so the order of the table matters to this line.
    EXPECT_EQ(access->desiredRate(), 3.0f);  // 0 reaches the host but is not remembered
    EXPECT_EQ(host->avPlayer->rate(), 0.0f);
    // Two of the four cases exceed their limit. The exact count also shows that the other two, and
    // the rate of 0, logged no clamping.
    EXPECT_EQ(log.count("clamped"), 2);
}

TEST_F(FacadeControlTest, TheVolumeIsRememberedWithoutAHostAndSentToOne) {
    EXPECT_EQ(engine->volume(), 1.0f);
    engine->setVolume(0.5f);
    EXPECT_EQ(engine->volume(), 0.5f);
    auto host = installNativeHost();
    // A value other than the remembered 0.5, so that the player's volume can be told apart from
    // anything carried over from the earlier call.
    engine->setVolume(0.25f);
    EXPECT_EQ(host->avPlayer->volume(), 0.25f);
    EXPECT_EQ(engine->volume(), 0.25f);
}

// Play leads to playing from paused and loading, and pause leads from playing to paused. A seek or
// an ended film keeps its state, yet the intent still reaches the host in all six cases.
TEST_F(FacadeControlTest, PlayAndPauseMoveOnlyTheirOwnStates) {
    auto host = installNativeHost();
    struct Case {
        PlaybackState from;
        bool play;
        K to;
    };
    const std::vector<Case> cases = {
        {PlaybackState::paused(), true, K::playing},  {PlaybackState::loading(), true, K::playing},
        {PlaybackState::seeking(), true, K::seeking}, {PlaybackState::ended(), true, K::ended},
        {PlaybackState::playing(), false, K::paused}, {PlaybackState::seeking(), false, K::seeking},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.description() + (c.play ? " play" : " pause"));
        engine->setState(c.from);
        if (c.play) {
            engine->play();
            EXPECT_TRUE(host->playIntent);
        } else {
            // Armed by hand first, so that the check below shows the pause clearing it and not
            // merely finding it false.
            access->resumeAfterInterruption() = true;
            engine->pause();
            EXPECT_FALSE(host->playIntent);
            EXPECT_FALSE(access->resumeAfterInterruption());
        }
        EXPECT_EQ(engine->state->kind(), c.to);
    }
}

TEST_F(FacadeControlTest, PlayNearTheEndOfALiveOrUnknownLengthSourceNeverRestarts) {
    auto host = installNativeHost();
    engine->setState(PlaybackState::paused());
    // The clock stands 0.2 s before the end of a 100 s source, close enough for a restart if
    // nothing spoke against it; here the live flag does.
    engine->clock().setCurrentTime(99.8);
    HalvexEngineTestAccess::write(engine->isLive, true);
    HalvexEngineTestAccess::write(engine->duration, 100.0);
    engine->play();
    EXPECT_EQ(engine->state->kind(), K::playing);
    engine->setState(PlaybackState::paused());
    // The live flag is taken back so that only the unknown length, a duration of 0, can hold back
    // the restart in the second half.
    HalvexEngineTestAccess::write(engine->isLive, false);
    HalvexEngineTestAccess::write(engine->duration, 0.0);
    engine->play();
    EXPECT_EQ(engine->state->kind(), K::playing);
}

TEST_F(FacadeControlTest, PlayNearTheEndRestartsOnceEvenWhenTheSeekIsRefused) {
    auto host = installNativeHost();
    HalvexEngineTestAccess::write(engine->duration, 100.0);
    // In the error state the seek to 0 is refused and the clock stays near the end: the play after
    // it must not restart again.
    engine->setState(PlaybackState::error("decoder died"));
    // With a known duration of 100 s and no live flag, this position makes play() start over from
    // 0.
    engine->clock().setCurrentTime(99.8);
    engine->play();
    // Jobs run one at a time until none is left, or until far more ran than one restart needs.
    int jobs = 0;
    // The counter rises only when jobs are pending, because the first half of the condition is
    // tested first. A healthy run ends with an empty queue and a low count; an endless restart
    // ends above 10000.
    platform::mainExecutor().runUntil(
        [&] { return platform::mainExecutor().pendingJobCount() == 0 || ++jobs > 10000; });
    if (jobs > 10000) {
        HalvexEngineTestAccess::write(engine->duration, 0.0);  // lets the loop end, and the test with it
        drainUntil([] { return platform::mainExecutor().pendingJobCount() == 0; });
        FAIL() << "play() keeps restarting itself";
    }
    // Exactly one event, so one restart was tried. A second attempt would add a seek#2 here.
    EXPECT_EQ(seekEvents, (std::vector<std::string>{"seek#1 programmatic rejected(noActiveSession) target=0.00"}));
    EXPECT_EQ(log.count("[HalvexEngine] seek(to:0.0) ignored: no active session"), 1);
    EXPECT_TRUE(host->playIntent) << "the play after the refused seek still reaches the host";
    // Neither the refused seek nor the play after it hides the error.
    EXPECT_EQ(engine->state->kind(), K::error);
}

TEST_F(FacadeControlTest, ToggleFollowsThePlayersOwnStatusOnTheNativeRoute) {
    auto host = installNativeHost();
    // In these three states the toggle must do nothing, so the whole state is compared and not
    // only its kind; for the error that includes its text.
    for (auto state : {PlaybackState::ended(), PlaybackState::error("x"), PlaybackState::idle()}) {
        engine->setState(state);
        engine->togglePlayPause();
        EXPECT_EQ(engine->state.get(), state);
    }
    engine->setState(PlaybackState::paused());
    engine->togglePlayPause();  // the player is paused: play
    EXPECT_EQ(engine->state->kind(), K::playing);
    EXPECT_TRUE(host->playIntent);
}

// ---- background and interruptions ------------------------------------------------------------

TEST_F(FacadeControlTest, APausedNativeSessionSurvivesAQuickAppSwitch) {
    auto host = installNativeHost();
    engine->setState(PlaybackState::paused());
    // A teardown raises the load generation, so an unchanged number at the end proves that none
    // ran.
    const auto generation = access->loadGeneration();
    enterBackground();
    EXPECT_TRUE(log.contains("[HalvexEngine] background grace window armed (15s) before paused teardown (#127)"));
    EXPECT_EQ(app().activeBackgroundTaskNames(), std::vector<std::string>{"HalvexEngine.bgGraceWindow"});
    // Ten of the fifteen seconds pass, so the window is still open when the app returns.
    advance(10s);
    becomeActive();
    EXPECT_TRUE(
        log.contains("[HalvexEngine] background grace window cancelled, session survives the app switch (#127)"));
    EXPECT_TRUE(app().activeBackgroundTaskNames().empty());
    // Now twenty seconds have passed since the window was armed. A timer that outlived the
    // cancellation would have fired at fifteen and changed the generation.
    advance(10s);
    EXPECT_EQ(access->loadGeneration(), generation);
    EXPECT_EQ(access->nativeHost(), host);
    EXPECT_FALSE(access->backgroundTeardownSelection());
}

TEST_F(FacadeControlTest, APausedNativeSessionIsTornDownWhenTheWindowRunsOut) {
    auto host = installNativeHost();
    engine->setState(PlaybackState::paused());
    // The track and the title are set to recognizable values, so that the selection saved by the
    // teardown can be told from a default one.
    HalvexEngineTestAccess::write(engine->activeAudioTrackIndex, 2);
    access->activeDiscTitleID() = 1;
    const auto generation = access->loadGeneration();
    enterBackground();
    // Stops 0.1 s short of the window; the next step of 200 ms crosses it at 15 s. The two checks
    // together pin the length from both sides.
    advance(14900ms);
    EXPECT_EQ(access->loadGeneration(), generation);
    advance(200ms);
    EXPECT_TRUE(log.contains("[HalvexEngine] background grace window expired, tearing down paused pipeline (#127)"));
    EXPECT_EQ(access->loadGeneration(), generation + 1);
    // Must stop the test when it fails, because the lines below read through the optional.
    ASSERT_TRUE(access->backgroundTeardownSelection());
    EXPECT_EQ(access->backgroundTeardownSelection()->audioTrackIndex, 2);
    EXPECT_EQ(access->backgroundTeardownSelection()->discTitleID, 1);
    // To the host app the session still looks paused; only the pipeline under it has gone.
    EXPECT_EQ(engine->state->kind(), K::paused);
    EXPECT_EQ(access->nativeHost(), host);  // the host object survives, its item does not
    EXPECT_EQ(engine->currentAVPlayer.get(), host->avPlayer);
    EXPECT_EQ(engine->playbackBackend.get(), PlaybackBackend::none);
    // The teardown holds its background task 3.5 s; the window's assertion ends after it.
    EXPECT_EQ(app().activeBackgroundTaskNames(),
              (std::vector<std::string>{"HalvexEngine.bgGraceWindow", "HalvexEngine.bgVideoTeardown"}));
    // 3.6 s is just past the 3.5 s hold, after which both background tasks have to be released.
    advance(3600ms);
    EXPECT_TRUE(app().activeBackgroundTaskNames().empty());
    // The rebuild takes the selection back; a stop discards it.
    EXPECT_EQ(engine->consumeBackgroundTeardownSelection().audioTrackIndex, 2);
    // Taking the selection also clears it, so a second rebuild cannot pick up the same choice
    // again.
    EXPECT_FALSE(access->backgroundTeardownSelection());
}

TEST_F(FacadeControlTest, AnEngineLetGoDuringTheWindowEndsItsBackgroundTask) {
    installNativeHost();
    engine->setState(PlaybackState::paused());
    enterBackground();
    ASSERT_EQ(app().activeBackgroundTaskNames(), std::vector<std::string>{"HalvexEngine.bgGraceWindow"});
    // Watches the engine without keeping it alive, which is how the test learns that the last
    // owner let go.
    const std::weak_ptr<HalvexEngine> released = engine;
    // The access object refers to the engine, so it goes first. The drain after both resets runs
    // queued jobs that could still hold a reference.
    access.reset();
    engine.reset();
    ASSERT_TRUE(drainUntil([&] { return released.expired(); }));
    EXPECT_TRUE(app().activeBackgroundTaskNames().empty());
    advance(20s);  // past the window: nothing of the engine is left to end it
    EXPECT_TRUE(app().activeBackgroundTaskNames().empty());
}

TEST_F(FacadeControlTest, TheGraceLengthIsClampedAndZeroTearsDownAtOnce) {
    installNativeHost();
    engine->setState(PlaybackState::paused());
    // 120 is above the limit, and the log line shows the 60 that is really used.
    engine->setBackgroundTeardownGraceSeconds(120);
    enterBackground();
    EXPECT_TRUE(log.contains("[HalvexEngine] background grace window armed (60s) before paused teardown (#127)"));
    // Coming back cancels this window, so the second half starts without a timer or a teardown
    // left from the first.
    becomeActive();

    const auto generation = access->loadGeneration();
    engine->setBackgroundTeardownGraceSeconds(0);
    enterBackground();
    // The clock is not advanced here: with a grace of zero the teardown has to come from the
    // queued jobs alone.
    ASSERT_TRUE(drainUntil([&] { return access->loadGeneration() != generation; }));
    EXPECT_EQ(access->loadGeneration(), generation + 1);
    // The one line stems from the first half; a zero grace arms no window at all.
    EXPECT_EQ(log.count("grace window armed"), 1);
}

TEST_F(FacadeControlTest, PlayingInTheBackgroundContinuesOnlyWhenEnabled) {
    installNativeHost();
    engine->setState(PlaybackState::playing());
    const auto generation = access->loadGeneration();
    // Nothing was enabled by the test, so this checks the default: a playing session goes on in
    // the background.
    enterBackground();
    EXPECT_EQ(access->loadGeneration(), generation);
    becomeActive();
    engine->setBackgroundPlaybackEnabled(false);
    enterBackground();
    EXPECT_EQ(access->loadGeneration(), generation + 1);
    EXPECT_EQ(engine->state->kind(), K::paused);
    // Neither path uses the window. It is for paused sessions, while a playing one is either kept
    // or torn down directly.
    EXPECT_EQ(log.count("grace window armed"), 0);
}

TEST_F(FacadeControlTest, AudioOnlyRoutesAndPictureInPictureAreNeverTornDown) {
    installNativeHost();
    engine->setState(PlaybackState::paused());
    access->audioHost() = AudioPlaybackHost::make(&env.clock);
    // The state is paused, which would otherwise open the window; the audio host alone decides for
    // keeping the session.
    EXPECT_EQ(engine->backgroundDisposition(), HalvexEngine::BackgroundDisposition::keepRunning);
    access->audioHost() = nullptr;
    engine->setState(PlaybackState::playing());
    engine->setPictureInPictureActive(true);
    const auto generation = access->loadGeneration();
    enterBackground();
    EXPECT_EQ(access->loadGeneration(), generation);
    // Compares the whole list, so neither an armed nor a cancelled or expired window may have left
    // a line.
    EXPECT_EQ(linesContaining("grace window"), std::vector<std::string>{});
}

TEST_F(FacadeControlTest, ARefusedOrWithdrawnAssertionTearsDownWithoutWaiting) {
    installNativeHost();
    engine->setState(PlaybackState::paused());
    // Without a background task nothing would keep the process running through the window, so the
    // engine has to tear down at once instead of arming it.
    app().setRefusesBackgroundTasks(true);
    auto generation = access->loadGeneration();
    enterBackground();
    ASSERT_TRUE(drainUntil([&] { return access->loadGeneration() != generation; }));
    EXPECT_EQ(access->loadGeneration(), generation + 1);
    EXPECT_EQ(log.count("grace window armed"), 0);
    becomeActive();

    app().setRefusesBackgroundTasks(false);
    // The first half ended in a teardown, so the second starts again with a host and a paused
    // state of its own.
    installNativeHost();
    engine->setState(PlaybackState::paused());
    generation = access->loadGeneration();
    enterBackground();
    EXPECT_TRUE(access->graceWindowArmed());
    EXPECT_EQ(app().activeBackgroundTaskNames(), std::vector<std::string>{"HalvexEngine.bgGraceWindow"});
    // Stands for the system ending the task early. The result counts the tasks ended, here only
    // the window's.
    EXPECT_EQ(app().expireBackgroundTasks(), 1u);
    EXPECT_TRUE(log.contains("[HalvexEngine] background grace assertion expired early, synchronous teardown (#127)"));
    // Checked with no drain in between: the teardown has to be complete when the expiry call
    // returns, because the app may be suspended right after it.
    EXPECT_EQ(access->loadGeneration(), generation + 1);
    EXPECT_FALSE(access->graceWindowArmed());
    EXPECT_TRUE(app().activeBackgroundTaskNames().empty());
    EXPECT_EQ(engine->state->kind(), K::paused);
}

TEST_F(FacadeControlTest, PausingInTheBackgroundArmsTheWindow) {
    installNativeHost();
    engine->setState(PlaybackState::playing());
    enterBackground();  // playing with background playback: kept
    // The same pause in the foreground arms nothing. In the background it ends the reason for
    // keeping the session, so the window opens from here.
    engine->pause();
    EXPECT_TRUE(log.contains("[HalvexEngine] background grace window armed (15s) before paused teardown (#127)"));
}

TEST_F(FacadeControlTest, AnInterruptionResumesOnlyWhatWasPlayingAndWhereItMay) {
    auto host = installNativeHost();
    engine->setState(PlaybackState::playing());
    // State and intent are both set, so that the player counts as playing when the interruption
    // begins.
    host->playIntent = true;
    // Each edge of the interruption is handled in a task of its own: wait for its line.
    const std::string began = "[HalvexEngine] AVAudioSession interruption BEGAN";
    const std::string ended = "[HalvexEngine] AVAudioSession interruption ENDED";
    // The 7 only has to come back in the log as the reason; the behaviour is the same as for the
    // later calls without one.
    session().beginInterruption(7);
    ASSERT_TRUE(drainUntil([&] { return logged(began) == 1; }));
    EXPECT_TRUE(
        log.contains("[HalvexEngine] AVAudioSession interruption BEGAN reason=7 resumeArmed=true "
                     "otherAudio=false silenceHint=false"));
    // Pauses the player, the intent and the state directly, as an interruption would. Going
    // through engine->pause() would cancel the resume, which is what the next part tests.
    host->avPlayer->pause();
    host->playIntent = false;
    engine->setState(PlaybackState::paused());
    session().endInterruption(true);
    // The line alone is not enough, because the resume comes after it; the wait covers both.
    ASSERT_TRUE(drainUntil([&] { return logged(ended) == 1 && engine->state->kind() == K::playing; }));
    EXPECT_TRUE(
        log.contains("[HalvexEngine] AVAudioSession interruption ENDED shouldResume=true otherAudio=false "
                     "resumeArmed=true autoResume=true"));
    // The resume is used up, so a later end without a beginning of its own cannot start playback
    // again.
    EXPECT_FALSE(access->resumeAfterInterruption());

    // A pause during the interruption cancels the resume.
    session().beginInterruption();
    ASSERT_TRUE(drainUntil([&] { return logged(began) == 2; }));
    // A pause through the engine counts as the user's choice and outweighs the system's hint that
    // playback should resume.
    engine->pause();
    session().endInterruption(true);
    ASSERT_TRUE(drainUntil([&] { return logged(ended) == 2; }));
    EXPECT_EQ(engine->state->kind(), K::paused);

    // In the background a native video route does not resume by itself.
    engine->play();
    session().beginInterruption();
    ASSERT_TRUE(drainUntil([&] { return logged(began) == 3; }));
    // Entering the background between the two edges changes only the last field: the system still
    // suggests a resume and the engine is still armed, yet autoResume is false.
    enterBackground();
    session().endInterruption(true);
    ASSERT_TRUE(drainUntil([&] { return logged(ended) == 3; }));
    EXPECT_TRUE(
        log.contains("[HalvexEngine] AVAudioSession interruption ENDED shouldResume=true otherAudio=false "
                     "resumeArmed=true autoResume=false"));
}

TEST_F(FacadeControlTest, AnInterruptionWithoutUserInformationCountsAsEnded) {
    installNativeHost();
    // Empty information falls through to the end of an interruption with no hint to resume, so at
    // worst playback stays stopped.
    engine->handleAudioSessionInterruption({});
    EXPECT_TRUE(
        log.contains("[HalvexEngine] AVAudioSession interruption ENDED shouldResume=false otherAudio=false "
                     "resumeArmed=false autoResume=false"));
    engine->setState(PlaybackState::idle());
    // The first value marks a beginning, and the reason left out is logged as n/a. From idle
    // nothing was playing, so no resume is armed.
    engine->handleAudioSessionInterruption({1, std::nullopt, std::nullopt});
    EXPECT_TRUE(
        log.contains("[HalvexEngine] AVAudioSession interruption BEGAN reason=n/a resumeArmed=false "
                     "otherAudio=false silenceHint=false"));
}

TEST_F(FacadeControlTest, OnARendererRouteTheSessionIsReactivatedBeforeTheResume) {
    auto host = AudioPlaybackHost::make(&env.clock);
    access->audioHost() = host;
    engine->setPlaybackBackend(PlaybackBackend::audio);
    engine->setState(PlaybackState::playing());
    session().beginInterruption();
    ASSERT_TRUE(drainUntil([&] { return logged("[HalvexEngine] AVAudioSession interruption BEGAN") == 1; }));
    // Written to the state directly, because a pause through the engine would disarm the resume.
    engine->setState(PlaybackState::paused());
    enterBackground();  // audio routes resume in the background too
    session().endInterruption(true);
    ASSERT_TRUE(drainUntil([&] { return engine->state->kind() == K::playing; }));
    const auto lines = log.lines();
    // The second search starts from this match, so an activation logged before the reactivation
    // line does not count. That is what proves the order of the two.
    const auto reactivating = std::find(
        lines.begin(), lines.end(), "[HalvexEngine] HV#549: reactivating the renderer audio session before the resume");
    ASSERT_NE(reactivating, lines.end());
    EXPECT_NE(std::find_if(reactivating, lines.end(),
                           [](const std::string& line) {
                               return line.rfind("[HalvexEngine] renderer audio session active: sourceCh=unknown", 0) ==
                                      0;
                           }),
              lines.end());
}

// ---- audio session -----------------------------------------------------------------------------

TEST_F(FacadeControlTest, TheCategoryIsSetOnceAtConstructionWithoutActivation) {
    EXPECT_EQ(session().category(), "AVAudioSessionCategoryPlayback");
    EXPECT_EQ(session().mode(), "AVAudioSessionModeMoviePlayback");
    EXPECT_TRUE(session().supportsMultichannelContent());
    // The category is in place, but the session stays inactive until something is really played.
    EXPECT_FALSE(session().isActive());
    EXPECT_TRUE(
        log.contains("[HalvexEngine] AVAudioSession: category set off-main, not activated (AVKit drives "
                     "activation) policy=0 maxChannels=2 output=2"));
    run(engine->prepareAudioSession());
}

TEST_F(FacadeControlTest, AFailedCategoryIsLoggedOnce) {
    // Armed before the second engine is made. The fixture's own engine set its category earlier,
    // so the failure can hit only the new one.
    session().failNext("setCategory", platform::NSError("NSOSStatusErrorDomain", 1, "category refused"));
    auto second = HalvexEngine::make();
    HalvexEngineTestAccess secondAccess(*second);
    // The category is set off the main executor, so draining that executor would not be enough;
    // this waits for the task itself.
    ASSERT_TRUE(varnu::testing::eventually([&] { return secondAccess.audioSessionCategoryTask().isFinished(); }));
    EXPECT_TRUE(log.contains("[HalvexEngine] AVAudioSession setup error: category refused"));
}

TEST_F(FacadeControlTest, TheRendererAsksForTheSourceChannelsWithinTheRoutesMaximum) {
    // Builds a route with a single output port of the given number of channels, which becomes the
    // session's maximum.
    auto route = [](int channels) {
        platform::AVAudioSessionPortDescription port{"HDMI", "HDMI", "hdmi", {}};
        for (int i = 0; i < channels; ++i) port.channels.push_back({"ch", i + 1});
        return platform::AVAudioSessionRouteDescription{{}, {port}};
    };
    auto track = [](long id, long channels) {
        TrackInfo info;
        info.id = id;
        info.channels = channels;
        return info;
    };
    // Track 2 has 0 channels, which has to be treated as unknown and not as a request for silence.
    HalvexEngineTestAccess::write(engine->audioTracks, std::vector<TrackInfo>{track(1, 6), track(2, 0)});
    struct Case {
        int maximum;
        std::optional<std::int32_t> index;
        std::string expected;
    };
    // The preferred count is the smaller of source and maximum: 6 on a stereo route gives 2, on
    // eight channels 6. With no index, an index outside the list or a track of 0 channels, the
    // source is unknown and the maximum itself, 8, is asked for.
    const std::vector<Case> cases = {
        {2, 1, "sourceCh=6 maxChannels=2 preferred=2"},
        {8, 1, "sourceCh=6 maxChannels=8 preferred=6"},
        {8, std::nullopt, "sourceCh=unknown maxChannels=8 preferred=8"},
        {8, 9, "sourceCh=unknown maxChannels=8 preferred=8"},
        {8, 2, "sourceCh=unknown maxChannels=8 preferred=8"},
    };
    for (const auto& c : cases) {
        session().changeRoute(route(c.maximum), platform::AVAudioSessionRouteChangeReason::newDeviceAvailable);
        run(engine->activateRendererAudioSession(c.index));
        const auto lines = linesContaining("[HalvexEngine] renderer audio session active: ");
        ASSERT_FALSE(lines.empty());
        // Earlier cases leave their lines in the same log, so only the last is read. It is cut
        // before the output part, which is not under test here.
        EXPECT_EQ(lines.back().substr(0, lines.back().find(" output=")),
                  "[HalvexEngine] renderer audio session active: " + c.expected);
    }
    EXPECT_TRUE(session().isActive());
}

TEST_F(FacadeControlTest, TransitionsRunOneAtATimeInRequestOrder) {
    std::vector<std::string> order;
    std::mutex lock;
    // Keeps the first transition busy while the second is queued. Were they to run side by side,
    // the second would be noted first. All three locals are captured by reference, so the test
    // must not end before both tasks do.
    std::atomic<bool> release{false};
    auto first = engine->enqueueAudioSessionTransition([&]() -> platform::Task<void> {
        while (!release) std::this_thread::yield();
        std::lock_guard guard(lock);
        order.push_back("first");
        co_return;
    });
    auto second = engine->enqueueAudioSessionTransition([&]() -> platform::Task<void> {
        std::lock_guard guard(lock);
        order.push_back("second");
        co_return;
    });
    release = true;
    // Waiting for the second is enough, because it may start only after the first has finished.
    ASSERT_TRUE(varnu::testing::eventually([&] { return second.isFinished(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// ---- view binding ------------------------------------------------------------------------------

TEST_F(FacadeControlTest, TheNewestLiveViewHostsThePicture) {
    auto a = HalvexPlayerView::make();
    auto b = HalvexPlayerView::make();
    engine->bind(a);  // no route yet: recorded, empty
    EXPECT_FALSE(a->hostedLayer());
    auto host = installNativeHost();
    // Binding alone could not show a picture while there was no host; this hands the new host's
    // layer to the view already on record.
    engine->reattachBoundSurface();
    EXPECT_EQ(a->hostedLayer(), host->playerLayer);
    engine->bind(b);
    EXPECT_EQ(b->hostedLayer(), host->playerLayer);
    // There is one layer, so giving it to the newer view has to take it from the older.
    EXPECT_FALSE(a->hostedLayer());
    engine->unbind(b);
    // The picture falls back to the view bound before, not to nothing.
    EXPECT_EQ(a->hostedLayer(), host->playerLayer);
    EXPECT_FALSE(b->bindingEngine());

    // A released view's entry goes at the next bind.
    auto c = HalvexPlayerView::make();
    engine->bind(b);
    // The list does not keep views alive. The dead entry stays until the next bind sweeps it out,
    // which leaves `a` and `c`.
    b.reset();
    engine->bind(c);
    EXPECT_EQ(c->hostedLayer(), host->playerLayer);
    EXPECT_EQ(access->boundSurfaces().size(), 2u);
    engine->bind(c);  // twice: one entry, at the end
    EXPECT_EQ(access->boundSurfaces().size(), 2u);

    // Unbinding a view that is not bound changes nothing.
    auto stranger = HalvexPlayerView::make();
    engine->unbind(stranger);
    EXPECT_EQ(c->hostedLayer(), host->playerLayer);
    // The current view goes first, so the layer passes back to `a` before that is unbound too and
    // the list is empty.
    engine->unbind(c);
    engine->unbind(a);
    EXPECT_FALSE(a->hostedLayer());
    EXPECT_TRUE(access->boundSurfaces().empty());
}

TEST_F(FacadeControlTest, AViewBoundToAnotherEngineLeavesTheFirst) {
    auto hostOne = installNativeHost();
    auto other = HalvexEngine::make();
    HalvexEngineTestAccess otherAccess(*other);
    auto hostTwo = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
    otherAccess.nativeHost() = hostTwo;
    auto a = HalvexPlayerView::make();
    auto b = HalvexPlayerView::make();
    engine->bind(b);
    // Bound last, so it shows the first engine's picture at the moment the other engine takes it
    // over.
    engine->bind(a);
    other->bind(a);
    EXPECT_EQ(a->bindingEngine(), other);
    EXPECT_EQ(a->hostedLayer(), hostTwo->playerLayer);
    // The first engine noticed the departure and gave its layer back to the view that remained.
    EXPECT_EQ(b->hostedLayer(), hostOne->playerLayer);
    // Only `b` is left on the first engine's list, so a later rebind there cannot pull `a` back.
    EXPECT_EQ(access->boundSurfaces().size(), 1u);
}

// ---- stop and teardown -------------------------------------------------------------------------

TEST_F(FacadeControlTest, StopOnAnIdleEngineStillAdvancesTheGenerationAndMayReleaseTheSession) {
    engine->setDeactivatesAudioSessionOnStop(true);
    const auto generation = access->loadGeneration();
    engine->stop();
    // The step happens with nothing loaded too, so work started under the old number can tell that
    // it is out of date.
    EXPECT_EQ(access->loadGeneration(), generation + 1);
    EXPECT_EQ(engine->state.get(), PlaybackState::idle());
    // The deactivation finishes some time after stop() returns, so the log is polled while the
    // main executor is drained.
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return log.count("[HalvexEngine] AVAudioSession deactivated on final teardown in ") == 1; }, 10s,
        [&] { drain(); }));
    EXPECT_EQ(log.count("ms (release passthrough render ring)"), 1);
}

TEST_F(FacadeControlTest, OnlyAFinalStopReleasesTheAudioSession) {
    engine->setDeactivatesAudioSessionOnStop(true);
    // Neither of these two calls is a final stop, so the setting made above must not take effect
    // for them.
    engine->stop(false);
    engine->stop(true, false);
    runQueuedJobs();
    // Shows that something does not happen: for 200 ms the jobs keep running, so that a late
    // deactivation would have the chance to appear.
    ASSERT_TRUE(varnu::testing::stillTrueAfter(
        [&] {
            drain();
            return log.count("AVAudioSession deactivate") == 0;
        },
        200ms));
    // The next attempt to change the active state is made to fail. The engine still has to report
    // the session as released, with the note about running I/O.
    session().failNext("setActive", platform::NSError("NSOSStatusErrorDomain", 560030580, "busy"));
    engine->stop(false, true);
    ASSERT_TRUE(varnu::testing::eventually([&] { return log.count("(session released; I/O was still running)") == 1; },
                                           10s, [&] { drain(); }));
}

TEST_F(FacadeControlTest, ALoadRightAfterAFinalStopVoidsTheQueuedDeactivation) {
    engine->setDeactivatesAudioSessionOnStop(true);
    // Shared between the test and the queued lambda, so it stays valid for whichever of them lives
    // longer.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    // Hold the chain so the deactivation is still queued when the next teardown comes.
    engine->enqueueAudioSessionTransition([gate]() -> platform::Task<void> {
        while (!*gate) std::this_thread::yield();
        co_return;
    });
    engine->stop();
    // The handle is kept before the next teardown, which may replace or clear the one the engine
    // holds.
    auto queued = access->audioSessionDeactivationTask();
    engine->stopInternal(true, false, false, false);  // what a load does first
    *gate = true;
    ASSERT_TRUE(varnu::testing::eventually([&] { return queued.isFinished(); }, 10s, [&] { drain(); }));
    // The queued task ran to its end but found itself out of date, so it did nothing and logged
    // nothing.
    EXPECT_EQ(log.count("AVAudioSession deactivate"), 0);
    EXPECT_TRUE(session().isActive() == false);
}

TEST_F(FacadeControlTest, TheTeardownAnswersEveryOpenSeekInSlotOrder) {
    installNativeHost();
    // The tickets are placed in the reverse of the expected order, so the answers can follow only
    // the slots and not the order of arrival. The numbers come from the slot plus one: 1 for
    // programmatic, 2 for nativeScrub and 3 for deferred.
    for (auto slot : {HalvexEngine::SeekSlot::deferred, HalvexEngine::SeekSlot::nativeScrub,
                      HalvexEngine::SeekSlot::programmatic}) {
        const auto origin = slot == HalvexEngine::SeekSlot::programmatic  ? SeekEvent::Origin::programmatic
                            : slot == HalvexEngine::SeekSlot::nativeScrub ? SeekEvent::Origin::nativeScrub
                                                                          : SeekEvent::Origin::deferred;
        access->ticket(slot) = HalvexEngine::SeekTicket{static_cast<std::uint64_t>(slot) + 1, 10, origin};
    }
    access->programmaticSeekInFlight() = access->nativeScrubSeekInFlight() = access->deferredSeekInFlight() = true;
    // Setting the flags by hand does not update the published value; this derives it from them, so
    // that its later fall to false means something.
    engine->refreshSeekingState();
    ASSERT_TRUE(engine->isSeeking.get());
    engine->stopInternal(false, false, false, false);
    EXPECT_EQ(seekEvents, (std::vector<std::string>{"seek#1 programmatic rejected(noActiveSession) target=10.00",
                                                    "seek#2 nativeScrub rejected(noActiveSession) target=10.00",
                                                    "seek#3 deferred rejected(noActiveSession) target=10.00"}));
    // Once the last open seek is answered, neither the seeking flag nor a target may remain
    // visible to the host app.
    EXPECT_FALSE(engine->isSeeking.get());
    EXPECT_FALSE(engine->seekTarget.get());
}

TEST_F(FacadeControlTest, AReloadTeardownKeepsWhatTheHostSeesAndStopResetsIt) {
    auto host = installNativeHost();
    engine->setState(PlaybackState::playing());
    HalvexEngineTestAccess::write(engine->duration, 90.0);
    TrackInfo track;
    track.id = 1;
    HalvexEngineTestAccess::write(engine->audioTracks, std::vector<TrackInfo>{track});
    HalvexEngineTestAccess::write(engine->sourceVideoWidth, 1920);
    HalvexEngineTestAccess::write(engine->isSessionReady, true);
    access->sourceVideoPixelAspectRatio() = 1.333;
    engine->clock().setCurrentTime(30);
    // The first two flags are set, as for a rebuild of the same title: the pipeline goes, while
    // state, length, tracks and position stay, so the host app sees no jump to empty values.
    engine->stopInternal(true, true, false, false);
    EXPECT_EQ(engine->state->kind(), K::playing);
    EXPECT_EQ(engine->duration.get(), 90.0);
    EXPECT_EQ(engine->audioTracks->size(), 1u);
    EXPECT_EQ(engine->currentTime(), 30.0);
    // Readiness is an exception, because it belongs to the pipeline that has just gone.
    EXPECT_FALSE(engine->isSessionReady.get());
    EXPECT_EQ(access->nativeHost(), host);
    EXPECT_EQ(engine->playbackBackend.get(), PlaybackBackend::none);

    // A wish meant for the next load. It is set here to show that a full stop withdraws it, so
    // that it cannot affect an unrelated title.
    access->nextLoadRequestsInPlaceItemHandover() = true;
    engine->stop();
    EXPECT_EQ(engine->state->kind(), K::idle);
    EXPECT_EQ(engine->duration.get(), 0.0);
    EXPECT_TRUE(engine->audioTracks->empty());
    EXPECT_EQ(engine->currentTime(), 0.0);
    EXPECT_EQ(engine->sourceVideoWidth.get(), 0);
    EXPECT_EQ(engine->sourceVideoPixelAspectRatio(), 1.0);
    // Unlike the reload above, which kept the host object, a stop lets go of the host and the
    // published player too.
    EXPECT_FALSE(access->nativeHost());
    EXPECT_FALSE(engine->currentAVPlayer.get());
    EXPECT_FALSE(access->nextLoadRequestsInPlaceItemHandover());
}

TEST_F(FacadeControlTest, StopForgetsTheTitlesInformationSoTheNextLoadStartsWithoutIt) {
    installNativeHost();
    // This host outlives the stop, so the metadata it holds has to be cleared separately from the
    // engine's own copy.
    access->audioAVPlayerHost() = AudioAVPlayerHost::make(ItemDiagnosticReadPool::make());
    const platform::AVMetadataItems title{
        {platform::AVMetadataCommonIdentifierTitle, platform::MediaValue("First"), std::nullopt}};
    platform::MediaDictionary info;
    info.emplace("title", platform::MediaValue("First"));
    engine->setExternalMetadata(title);
    engine->setVideoNowPlayingInfo(info);
    engine->setAudioNowPlayingInfo(info);
    // A reload's teardown keeps them for the rebuilt session.
    engine->stopInternal(true, true, false, false);
    EXPECT_EQ(engine->pendingExternalMetadata(), title);
    EXPECT_EQ(access->pendingVideoNowPlayingInfo(), info);

    engine->stop();
    EXPECT_TRUE(engine->pendingExternalMetadata().empty());
    EXPECT_TRUE(access->pendingVideoNowPlayingInfo().empty());
    // The audio host was kept, so its pointer can still be read after the stop.
    EXPECT_TRUE(access->audioAVPlayerHost()->pendingExternalMetadata.empty()) << "the kept audio host hands none on";
    // The audio now-playing information is the host app's across titles.
    EXPECT_EQ(access->pendingAudioNowPlayingInfo(), info);
}

TEST_F(FacadeControlTest, AnInPlaceHandoverStopsTheHostKeepingItsItem) {
    auto host = installNativeHost();
    auto item = platform::AVPlayerItem::make(*platform::URL::parse("http://127.0.0.1:9/a.m3u8"));
    host->avPlayer->replaceCurrentItem(item);
    // The third flag asks for the handover: the host stops but its player keeps the item, ready to
    // be exchanged by the next load. The second call without the flag removes it.
    engine->stopInternal(true, false, true, false);
    EXPECT_EQ(host->avPlayer->currentItem(), item);
    engine->stopInternal(true, false, false, false);
    EXPECT_FALSE(host->avPlayer->currentItem());
}

// ---- selection ---------------------------------------------------------------------------------

TEST_F(FacadeControlTest, SelectionsCheckTheirArgumentsAndSayWhatTheyRefuse) {
    auto track = [](long id) {
        TrackInfo info;
        info.id = id;
        return info;
    };
    // Ids 1 and 2 exist and 1 is playing, so 7 is unknown, 1 is already chosen and 2 is a valid
    // change.
    HalvexEngineTestAccess::write(engine->audioTracks, std::vector<TrackInfo>{track(1), track(2)});
    HalvexEngineTestAccess::write(engine->activeAudioTrackIndex, 1);
    HalvexEngineTestAccess::write(engine->discTitles,
                                  std::vector<TitleInfo>{{0, "Title 1", 100, 2}, {3, "Title 4", 50, 1}});
    engine->selectAudioTrack(2);  // no loaded URL: silent
    access->loadedURL() = *platform::URL::parse("file:///media/film.mkv");
    engine->selectAudioTrack(7);
    engine->selectAudioTrack(1);  // already playing: silent
    engine->selectTitle(9);
    access->activeDiscTitleID() = 0;
    engine->selectTitle(0);  // already playing: silent
    // Set last, because from here on even valid choices are refused: a forward-only source cannot
    // be read again from the start.
    access->isCustomSource() = true;
    engine->selectAudioTrack(2);
    engine->selectTitle(3);
    // The whole list is compared in order, which also proves that the silent calls above left no
    // line.
    EXPECT_EQ(linesContaining("[HalvexEngine] select"),
              (std::vector<std::string>{
                  "[HalvexEngine] selectAudioTrack: index=7 not in audioTracks ([1, 2]), ignored",
                  "[HalvexEngine] selectTitle: id=9 not in discTitles ([0, 3]), ignored",
                  "[HalvexEngine] selectAudioTrack(2) ignored: forward-only custom source cannot rebuild its pipeline "
                  "(live ingest / demuxed-audio sessions switch tracks only via a fresh load)",
                  "[HalvexEngine] selectTitle(3) ignored: forward-only custom source cannot rebuild its pipeline"}));
    // Looked up by id and not by position: id 3 is the second entry, and 5 finds nothing.
    EXPECT_EQ(engine->selectedTitle(3)->name, "Title 4");
    EXPECT_FALSE(engine->selectedTitle(5));
}

TEST_F(FacadeControlTest, AChapterSeeksFromTheBaseOfTheRoute) {
    HalvexEngineTestAccess::write(engine->discChapters,
                                  std::vector<ChapterInfo>{{0, "Chapter 1", 0, 120}, {1, "Chapter 2", 120, 200}});
    engine->setPlaybackBackend(PlaybackBackend::software);
    // Off the native route the base is the source's start: 600 + 120 = 720.
    access->sourceStartSeconds() = 600;
    engine->selectChapter(1);
    EXPECT_TRUE(
        log.contains("[HalvexEngine] selectChapter: seeking to chapter 1 @ title-relative 120.00s -> source "
                     "720.00s (base 600.00s, backend software)"));
    engine->setPlaybackBackend(PlaybackBackend::native);
    // On the native route the playlist shift is the base: 10 + 120 = 130. The 600 from before is
    // still set and must not be added.
    HalvexEngineTestAccess::write(engine->playlistShiftSeconds, 10.0);
    engine->selectChapter(1);
    EXPECT_TRUE(
        log.contains("[HalvexEngine] selectChapter: seeking to chapter 1 @ title-relative 120.00s -> source "
                     "130.00s (base 10.00s, backend native)"));
    engine->selectChapter(4);
    EXPECT_TRUE(log.contains("[HalvexEngine] selectChapter: id=4 not in discChapters ([0, 1]), ignored"));
    // Without a session the seek engine answers each chapter seek with one rejected event.
    ASSERT_TRUE(drainUntil([&] { return seekEvents.size() >= 2u && platform::mainExecutor().pendingJobCount() == 0; }));
    // Three chapters were chosen but the unknown one is refused before any seek, so it adds no
    // event.
    EXPECT_EQ(seekEvents.size(), 2u);
}

// A film's own chapters (no disc): the chapter page lists them, and one chosen is sought to at its
// start on the source's axis; an id the film does not have is refused as before.
TEST_F(FacadeControlTest, AFilmsOwnChapterSeeksToItsStart) {
    HalvexEngineTestAccess::write(engine->mediaChapters,
                                  std::vector<ChapterInfo>{{0, "出港", 0, 8}, {1, "风浪", 8, 6}, {2, "归航", 14, 6}});
    engine->setPlaybackBackend(PlaybackBackend::native);
    // A shift other than zero, to show that it is not added here: chapter 2 starts at 14 and is
    // sought at 14.00, not at 24.00.
    HalvexEngineTestAccess::write(engine->playlistShiftSeconds, 10.0);
    engine->selectChapter(2);
    EXPECT_TRUE(log.contains("[HalvexEngine] selectChapter: seeking to the file's chapter 2 @ source 14.00s"));
    engine->selectChapter(5);
    // The message lists the disc's chapters even for a file, and there are none, hence the empty
    // brackets.
    EXPECT_TRUE(log.contains("[HalvexEngine] selectChapter: id=5 not in discChapters ([]), ignored"));
    // Without a session the seek engine answers the one chapter seek with one rejected event.
    ASSERT_TRUE(drainUntil([&] { return seekEvents.size() >= 1u && platform::mainExecutor().pendingJobCount() == 0; }));
    EXPECT_EQ(seekEvents.size(), 1u);
}

}  // namespace
}  // namespace halvex
