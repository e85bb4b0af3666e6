// The app in the background: the grace window before a paused video pipeline is torn down, the
// paused teardown with the selection it records, the return to the foreground, and the resume
// after an audio-session interruption.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/System/Application.h"

namespace halvex {

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

platform::Clock::Duration secondsDuration(double seconds) {
    // The cast drops what is finer than the clock's own tick, rounding toward zero.
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// ---- the background state ----------------------------------------------------------------------------

void HalvexEngine::BackgroundState::resetForTeardown() { resumeAfterInterruption = false; }

// The recorded selection is cleared by a load and not by a teardown. The background teardown
// records it just before stopping the session, so clearing it in resetForTeardown could discard it
// straight away.
void HalvexEngine::BackgroundState::resetForLoad() { backgroundTeardownSelection.reset(); }

// Decides from the current state alone and changes nothing, so it can be asked again when the
// grace window ends and may then give another answer.
HalvexEngine::BackgroundDisposition HalvexEngine::backgroundDisposition() const {
    // The audio-only routes come first: they have no video pipeline to give up, so neither the
    // state nor the background setting matters to them.
    if (audioRoute_.audioAVPlayerActive || audioRoute_.audioHost) return BackgroundDisposition::keepRunning;
    const PlaybackState::Kind kind = state->kind();
    // With background playback enabled, a playing software session without picture in picture
    // drops to audio only. A paused one without picture in picture does not count as continuing
    // and falls through to the teardown.
    const bool continues = settings_.backgroundPlaybackEnabled &&
                           (kind == PlaybackState::Kind::playing || settings_.pictureInPictureActive);
    if (continues) {
        return (softwareHost_ && !settings_.pictureInPictureActive) ? BackgroundDisposition::softwareAudioOnly
                                                                    : BackgroundDisposition::keepRunning;
    }
    // States other than playing and paused, such as loading or seeking, are left running.
    if (kind == PlaybackState::Kind::playing || kind == PlaybackState::Kind::paused) {
        return BackgroundDisposition::tearDownVideo;
    }
    return BackgroundDisposition::keepRunning;
}

void HalvexEngine::switchSoftwareHostToAudioOnly() {
    if (softwareHost_) softwareHost_->enterBackgroundAudioOnly();
}

void HalvexEngine::handleDidEnterBackground() {
    // Set before the decision, because the end of the grace window and the expiry handler act only
    // while this flag is true.
    background_.isBackgrounded = true;
    switch (backgroundDisposition()) {
        case BackgroundDisposition::tearDownVideo:
            // Only a paused session gets the grace window. A playing one that may not continue is
            // torn down at once, as is a paused one when the configured grace is zero or less.
            if (state->kind() == PlaybackState::Kind::paused && settings_.backgroundTeardownGraceSeconds > 0) {
                armBackgroundGraceWindow(settings_.backgroundTeardownGraceSeconds);
            } else {
                startBackgroundVideoTeardown();
            }
            break;
        case BackgroundDisposition::softwareAudioOnly: switchSoftwareHostToAudioOnly(); break;
        case BackgroundDisposition::keepRunning: break;
    }
}

void HalvexEngine::handleDidBecomeActive() {
    // The window is cancelled first, so that no teardown from it can follow once the app is active
    // again.
    cancelBackgroundGraceWindow();
    if (softwareHost_) softwareHost_->leaveBackgroundAudioOnly();
    background_.isBackgrounded = false;
}

void HalvexEngine::armBackgroundGraceWindow(double graceSeconds) {
    // A window already running is kept with its original deadline; a second call does not extend
    // it.
    if (background_.backgroundGraceTask) return;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    const auto identifier = platform::Application::shared().beginBackgroundTask("HalvexEngine.bgGraceWindow", [weak] {
        if (auto engine = weak.lock()) engine->backgroundGraceAssertionExpired();
    });
    // The system refused background time, so waiting could mean being suspended with the pipeline
    // still up. The teardown starts right away instead.
    if (identifier == platform::Application::invalidBackgroundTask) {
        startBackgroundVideoTeardown();
        return;
    }
    background_.backgroundGraceAssertion = identifier;
    // The grace is held between 0 and 60 seconds, so 90 becomes 60. NaN is turned into 0 first,
    // since a clamp cannot order it.
    const double grace = std::isnan(graceSeconds) ? 0.0 : std::clamp(graceSeconds, 0.0, 60.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", grace);
    EngineLog::emit(std::string("[HalvexEngine] background grace window armed (") + text +
                    "s) before paused teardown (#127)");
    platform::Clock* clock = &timeSource_;
    background_.backgroundGraceTask = platform::spawn(platform::mainExecutor(),
                                                      [weak, clock, grace]() -> platform::Task<void> {
                                                          bool cancelled = false;
                                                          try {
                                                              // The wait holds no reference to the engine, which
                                                              // may therefore be released while the window is
                                                              // open.
                                                              co_await platform::sleepFor(*clock,
                                                                                          secondsDuration(grace));
                                                          } catch (const platform::CancellationError&) {
                                                              cancelled = true;
                                                          }
                                                          // A cancelled task leaves the assertion alone,
                                                          // because both places that cancel it,
                                                          // cancelBackgroundGraceWindow and
                                                          // backgroundGraceAssertionExpired, end the assertion
                                                          // themselves.
                                                          if (cancelled) co_return;
                                                          std::optional<PendingBackgroundTime> pending;
                                                          {
                                                              // The engine is held for the decision and the teardown only, not through the
                                                              // teardown's background time.
                                                              auto engine = weak.lock();
                                                              if (!engine) co_return;
                                                              pending = engine->finishBackgroundGraceWindow();
                                                          }
                                                          if (pending) co_await holdBackgroundTime(*pending);
                                                      });
}

void HalvexEngine::endBackgroundGraceAssertion() {
    // Ending is idempotent: the identifier is set to invalid once it has been ended, so the paths
    // that meet here cannot end it twice.
    if (background_.backgroundGraceAssertion == platform::Application::invalidBackgroundTask) return;
    platform::Application::shared().endBackgroundTask(background_.backgroundGraceAssertion);
    background_.backgroundGraceAssertion = platform::Application::invalidBackgroundTask;
}

std::optional<HalvexEngine::PendingBackgroundTime> HalvexEngine::finishBackgroundGraceWindow() {
    // The handle is cleared before anything else. The task is past its wait, and a later return to
    // the foreground must not cancel it while it holds the teardown's background time.
    background_.backgroundGraceTask = {};
    std::optional<std::uint64_t> teardownAssertion;
    // The disposition is worked out afresh, as things may have changed during the window. If
    // picture in picture became active with background playback enabled, the session is kept
    // instead of torn down.
    if (background_.isBackgrounded) {
        switch (backgroundDisposition()) {
            case BackgroundDisposition::keepRunning:
                EngineLog::emit("[HalvexEngine] background grace window expired, session now kept alive (#127)");
                break;
            case BackgroundDisposition::softwareAudioOnly: switchSoftwareHostToAudioOnly(); break;
            case BackgroundDisposition::tearDownVideo:
                EngineLog::emit("[HalvexEngine] background grace window expired, tearing down paused pipeline (#127)");
                teardownAssertion = beginBackgroundVideoTeardown();
                break;
        }
    }
    // Without a teardown there is nothing left to cover, so the window's assertion ends now.
    // Otherwise it moves into the returned value and the engine's field becomes invalid, which
    // leaves exactly one owner to end it.
    if (!teardownAssertion) {
        endBackgroundGraceAssertion();
        return std::nullopt;
    }
    // The window's assertion ends after the teardown's background time, which the engine need not
    // outlive.
    return PendingBackgroundTime{&timeSource_, *teardownAssertion,
                                 std::exchange(background_.backgroundGraceAssertion,
                                               platform::Application::invalidBackgroundTask)};
}

// Works on the handed-over values alone and needs no engine. The teardown's own assertion ends
// first, and the window's assertion covers the time until then.
platform::Task<void> HalvexEngine::holdBackgroundTime(PendingBackgroundTime pending) {
    co_await holdBackgroundTeardownTime(*pending.clock, pending.teardownAssertion);
    if (pending.graceAssertion != platform::Application::invalidBackgroundTask) {
        platform::Application::shared().endBackgroundTask(pending.graceAssertion);
    }
}

platform::Task<void> HalvexEngine::backgroundGraceWindowElapsed() {
    if (auto pending = finishBackgroundGraceWindow()) co_await holdBackgroundTime(*pending);
}

// Called when the system is about to withdraw the background time. The work is done synchronously,
// because the app can be suspended as soon as the handler returns and a spawned task might not get
// to run.
void HalvexEngine::backgroundGraceAssertionExpired() {
    background_.backgroundGraceTask.cancel();
    background_.backgroundGraceTask = {};
    if (background_.isBackgrounded && backgroundDisposition() == BackgroundDisposition::tearDownVideo) {
        EngineLog::emit("[HalvexEngine] background grace assertion expired early, synchronous teardown (#127)");
        // Same order as in beginBackgroundVideoTeardown, but without a new assertion or a hold,
        // for which no time is left.
        recordBackgroundTeardownSelection();
        stopInternal(true, true, false, false);
        setState(PlaybackState::paused());
    }
    // Reached whether or not a teardown was needed. The system expects an expired background task
    // to be ended before its handler returns and may terminate the app otherwise.
    endBackgroundGraceAssertion();
}

void HalvexEngine::cancelBackgroundGraceWindow() {
    // Three cases: a waiting task is cancelled, an assertion without a task is just ended, and
    // with neither the call returns without a log line.
    if (background_.backgroundGraceTask) {
        background_.backgroundGraceTask.cancel();
    } else if (background_.backgroundGraceAssertion == platform::Application::invalidBackgroundTask) {
        return;
    }
    background_.backgroundGraceTask = {};
    endBackgroundGraceAssertion();
    EngineLog::emit("[HalvexEngine] background grace window cancelled, session survives the app switch (#127)");
}

// Captures the subtitle carryover, the active audio track and the disc title while the session
// still exists. It must run before stopInternal, after which these values may no longer describe
// the session.
void HalvexEngine::recordBackgroundTeardownSelection() {
    background_.backgroundTeardownSelection = BackgroundTeardownSelection{subtitleSessionCarryover(),
                                                                          activeAudioTrackIndex.get(),
                                                                          source_.activeDiscTitleID};
}

// The background time is requested before the teardown so that it covers all of it. The caller
// receives the assertion, which may be invalid, and has to pass it to holdBackgroundTeardownTime,
// where it is ended.
std::uint64_t HalvexEngine::beginBackgroundVideoTeardown() {
    const auto assertion = platform::Application::shared().beginBackgroundTask("HalvexEngine.bgVideoTeardown");
    recordBackgroundTeardownSelection();
    stopInternal(true, true, false, false);
    // The teardown is reached from playing as well as from paused; in both cases the published
    // state afterwards is paused.
    setState(PlaybackState::paused());
    return assertion;
}

platform::Task<void> HalvexEngine::holdBackgroundTeardownTime(platform::Clock& clock, std::uint64_t assertion) {
    // Background time for the components torn down to finish on their own threads.
    try {
        // Waits 3.5 seconds. A cancellation only shortens the wait: it is caught, so that the
        // assertion below is still ended.
        co_await platform::sleepFor(clock, std::chrono::milliseconds(3500));
    } catch (const platform::CancellationError&) {
    }
    if (assertion != platform::Application::invalidBackgroundTask) {
        platform::Application::shared().endBackgroundTask(assertion);
    }
}

// Awaitable form of the teardown, which finishes only after the hold; startBackgroundVideoTeardown
// is the one to use when nobody waits.
platform::Task<void> HalvexEngine::performBackgroundVideoTeardown() {
    const auto assertion = beginBackgroundVideoTeardown();
    co_await holdBackgroundTeardownTime(timeSource_, assertion);
}

void HalvexEngine::startBackgroundVideoTeardown() {
    // A main-thread task that does not keep the engine alive through the background time.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak]() -> platform::Task<void> {
        platform::Clock* clock = nullptr;
        std::uint64_t assertion = platform::Application::invalidBackgroundTask;
        // The strong reference lasts only for the teardown itself. If the engine is already gone,
        // the clock stays null, no assertion was taken and there is nothing to hold.
        if (auto engine = weak.lock()) {
            clock = &engine->timeSource_;
            assertion = engine->beginBackgroundVideoTeardown();
        }
        if (clock) co_await holdBackgroundTeardownTime(*clock, assertion);
    });
}

void HalvexEngine::handleAudioSessionInterruption(const AudioSessionInterruption& interruption) {
    auto& session = platform::AVAudioSession::sharedInstance();
    // Type 1 is the began value; a missing type is handled like an end.
    const bool began = interruption.type && *interruption.type == 1;
    const std::uint64_t options = interruption.options.value_or(0);
    const std::string reason = interruption.reason ? std::to_string(*interruption.reason) : std::string("n/a");
    const PlaybackState::Kind kind = state->kind();
    if (began) {
        // With a native host its play intent decides, so a seek in a session meant to be playing
        // still arms the resume. Without one only the playing state counts, and a seek does not
        // arm it.
        const bool running = nativeHost_ ? nativeHost_->playIntent : kind == PlaybackState::Kind::playing;
        const bool armable = kind == PlaybackState::Kind::loading || kind == PlaybackState::Kind::playing ||
                             kind == PlaybackState::Kind::paused || kind == PlaybackState::Kind::seeking ||
                             kind == PlaybackState::Kind::ended;
        // Each beginning overwrites the earlier answer, so an interruption that starts while the
        // user has paused disarms the resume.
        background_.resumeAfterInterruption = armable && running;
        EngineLog::emit("[HalvexEngine] AVAudioSession interruption BEGAN reason=" + reason +
                        " resumeArmed=" + boolText(background_.resumeAfterInterruption) +
                        " otherAudio=" + boolText(session.isOtherAudioPlaying()) +
                        " silenceHint=" + boolText(session.secondaryAudioShouldBeSilencedHint()));
        return;
    }
    // The lowest bit is the system's hint that playback may resume. Options of 1 set it, while 0
    // or missing options do not.
    const bool shouldResume = (options & 1) != 0;
    // In the background only the audio routes and the software host may resume. A native video
    // session has to wait until the app is active.
    const bool mayResumeHere = !background_.isBackgrounded || audioRoute_.audioAVPlayerActive ||
                               audioRoute_.audioHost || softwareHost_;
    const bool autoResume = mayResumeHere && shouldResume && background_.resumeAfterInterruption;
    EngineLog::emit("[HalvexEngine] AVAudioSession interruption ENDED shouldResume=" + boolText(shouldResume) +
                    " otherAudio=" + boolText(session.isOtherAudioPlaying()) + " resumeArmed=" +
                    boolText(background_.resumeAfterInterruption) + " autoResume=" + boolText(autoResume));
    // When the resume does not happen, the armed flag is kept as it is, until the next beginning
    // or a teardown sets it anew.
    if (!autoResume) return;
    // Disarmed before the resume, so that a repeated end notice does not start playback a second
    // time.
    background_.resumeAfterInterruption = false;
    if (softwareHost_ || audioRoute_.audioHost) {
        EngineLog::emit("[HalvexEngine] HV#549: reactivating the renderer audio session before the resume");
        // The strong reference keeps the engine alive until play() has been called. Activation is
        // awaited first because these hosts render through the shared session, which the
        // interruption deactivated; with no index given, the active audio track sets the channel
        // count.
        auto self = shared_from_this();
        platform::spawn(platform::mainExecutor(), [self]() -> platform::Task<void> {
            co_await self->activateRendererAudioSession(std::nullopt);
            self->play();
        });
        return;
    }
    // The remaining routes resume directly, without reactivating the session here.
    play();
}

}  // namespace halvex
