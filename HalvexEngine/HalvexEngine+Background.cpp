// The app in the background: the grace window before a paused video pipeline is torn down, the
// paused teardown with the selection it records, the return to the foreground, and the resume
// after an audio-session interruption.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/diagnostics/EngineLog.h"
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
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

HalvexEngine::BackgroundDisposition HalvexEngine::backgroundDisposition() const {
    if (audioAVPlayerActive_ || audioHost_) return BackgroundDisposition::keepRunning;
    const PlaybackState::Kind kind = state->kind();
    const bool continues = backgroundPlaybackEnabled_ &&
                           (kind == PlaybackState::Kind::playing || pictureInPictureActive_);
    if (continues) {
        return (softwareHost_ && !pictureInPictureActive_) ? BackgroundDisposition::softwareAudioOnly
                                                           : BackgroundDisposition::keepRunning;
    }
    if (kind == PlaybackState::Kind::playing || kind == PlaybackState::Kind::paused) {
        return BackgroundDisposition::tearDownVideo;
    }
    return BackgroundDisposition::keepRunning;
}

void HalvexEngine::switchSoftwareHostToAudioOnly() {
    if (softwareHost_) softwareHost_->enterBackgroundAudioOnly();
}

void HalvexEngine::handleDidEnterBackground() {
    isBackgrounded_ = true;
    switch (backgroundDisposition()) {
        case BackgroundDisposition::tearDownVideo:
            if (state->kind() == PlaybackState::Kind::paused && backgroundTeardownGraceSeconds_ > 0) {
                armBackgroundGraceWindow(backgroundTeardownGraceSeconds_);
            } else {
                auto self = shared_from_this();
                platform::spawn(platform::mainExecutor(),
                                [self]() -> platform::Task<void> { co_await self->performBackgroundVideoTeardown(); });
            }
            break;
        case BackgroundDisposition::softwareAudioOnly: switchSoftwareHostToAudioOnly(); break;
        case BackgroundDisposition::keepRunning: break;
    }
}

void HalvexEngine::handleDidBecomeActive() {
    cancelBackgroundGraceWindow();
    if (softwareHost_) softwareHost_->leaveBackgroundAudioOnly();
    isBackgrounded_ = false;
}

void HalvexEngine::armBackgroundGraceWindow(double graceSeconds) {
    if (backgroundGraceTask_) return;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    const auto identifier = platform::Application::shared().beginBackgroundTask("HalvexEngine.bgGraceWindow", [weak] {
        if (auto engine = weak.lock()) engine->backgroundGraceAssertionExpired();
    });
    if (identifier == platform::Application::invalidBackgroundTask) {
        auto self = shared_from_this();
        platform::spawn(platform::mainExecutor(),
                        [self]() -> platform::Task<void> { co_await self->performBackgroundVideoTeardown(); });
        return;
    }
    backgroundGraceAssertion_ = identifier;
    const double grace = std::isnan(graceSeconds) ? 0.0 : std::clamp(graceSeconds, 0.0, 60.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", grace);
    EngineLog::emit(std::string("[HalvexEngine] background grace window armed (") + text +
                    "s) before paused teardown (#127)");
    platform::Clock* clock = &timeSource_;
    backgroundGraceTask_ = platform::spawn(platform::mainExecutor(), [weak, clock, grace]() -> platform::Task<void> {
        bool cancelled = false;
        try {
            co_await platform::sleepFor(*clock, secondsDuration(grace));
        } catch (const platform::CancellationError&) {
            cancelled = true;
        }
        if (cancelled) co_return;
        auto engine = weak.lock();
        if (!engine) co_return;
        co_await engine->backgroundGraceWindowElapsed();
    });
}

void HalvexEngine::endBackgroundGraceAssertion() {
    if (backgroundGraceAssertion_ == platform::Application::invalidBackgroundTask) return;
    platform::Application::shared().endBackgroundTask(backgroundGraceAssertion_);
    backgroundGraceAssertion_ = platform::Application::invalidBackgroundTask;
}

platform::Task<void> HalvexEngine::backgroundGraceWindowElapsed() {
    auto self = shared_from_this();  // the engine lives until the window's decision is carried out
    backgroundGraceTask_ = {};
    if (isBackgrounded_) {
        switch (backgroundDisposition()) {
            case BackgroundDisposition::keepRunning:
                EngineLog::emit("[HalvexEngine] background grace window expired, session now kept alive (#127)");
                break;
            case BackgroundDisposition::softwareAudioOnly: switchSoftwareHostToAudioOnly(); break;
            case BackgroundDisposition::tearDownVideo:
                EngineLog::emit("[HalvexEngine] background grace window expired, tearing down paused pipeline (#127)");
                co_await performBackgroundVideoTeardown();
                break;
        }
    }
    endBackgroundGraceAssertion();
}

void HalvexEngine::backgroundGraceAssertionExpired() {
    backgroundGraceTask_.cancel();
    backgroundGraceTask_ = {};
    if (isBackgrounded_ && backgroundDisposition() == BackgroundDisposition::tearDownVideo) {
        EngineLog::emit("[HalvexEngine] background grace assertion expired early, synchronous teardown (#127)");
        recordBackgroundTeardownSelection();
        stopInternal(true, true, false, false);
        setState(PlaybackState::paused());
    }
    endBackgroundGraceAssertion();
}

void HalvexEngine::cancelBackgroundGraceWindow() {
    if (backgroundGraceTask_) {
        backgroundGraceTask_.cancel();
    } else if (backgroundGraceAssertion_ == platform::Application::invalidBackgroundTask) {
        return;
    }
    backgroundGraceTask_ = {};
    endBackgroundGraceAssertion();
    EngineLog::emit("[HalvexEngine] background grace window cancelled, session survives the app switch (#127)");
}

void HalvexEngine::recordBackgroundTeardownSelection() {
    backgroundTeardownSelection_ = BackgroundTeardownSelection{subtitleSessionCarryover(), activeAudioTrackIndex.get(),
                                                               activeDiscTitleID_};
}

platform::Task<void> HalvexEngine::performBackgroundVideoTeardown() {
    auto self = shared_from_this();
    auto& app = platform::Application::shared();
    const auto assertion = app.beginBackgroundTask("HalvexEngine.bgVideoTeardown");
    recordBackgroundTeardownSelection();
    stopInternal(true, true, false, false);
    setState(PlaybackState::paused());
    // Background time for the components torn down above to finish on their own threads.
    try {
        co_await platform::sleepFor(timeSource_, std::chrono::milliseconds(3500));
    } catch (const platform::CancellationError&) {
    }
    if (assertion != platform::Application::invalidBackgroundTask) app.endBackgroundTask(assertion);
}

void HalvexEngine::handleAudioSessionInterruption(const AudioSessionInterruption& interruption) {
    auto& session = platform::AVAudioSession::sharedInstance();
    const bool began = interruption.type && *interruption.type == 1;
    const std::uint64_t options = interruption.options.value_or(0);
    const std::string reason = interruption.reason ? std::to_string(*interruption.reason) : std::string("n/a");
    const PlaybackState::Kind kind = state->kind();
    if (began) {
        const bool running = nativeHost_ ? nativeHost_->playIntent : kind == PlaybackState::Kind::playing;
        const bool armable = kind == PlaybackState::Kind::loading || kind == PlaybackState::Kind::playing ||
                             kind == PlaybackState::Kind::paused || kind == PlaybackState::Kind::seeking ||
                             kind == PlaybackState::Kind::ended;
        resumeAfterInterruption_ = armable && running;
        EngineLog::emit("[HalvexEngine] AVAudioSession interruption BEGAN reason=" + reason + " resumeArmed=" +
                        boolText(resumeAfterInterruption_) + " otherAudio=" + boolText(session.isOtherAudioPlaying()) +
                        " silenceHint=" + boolText(session.secondaryAudioShouldBeSilencedHint()));
        return;
    }
    const bool shouldResume = (options & 1) != 0;
    const bool mayResumeHere = !isBackgrounded_ || audioAVPlayerActive_ || audioHost_ || softwareHost_;
    const bool autoResume = mayResumeHere && shouldResume && resumeAfterInterruption_;
    EngineLog::emit("[HalvexEngine] AVAudioSession interruption ENDED shouldResume=" + boolText(shouldResume) +
                    " otherAudio=" + boolText(session.isOtherAudioPlaying()) +
                    " resumeArmed=" + boolText(resumeAfterInterruption_) + " autoResume=" + boolText(autoResume));
    if (!autoResume) return;
    resumeAfterInterruption_ = false;
    if (softwareHost_ || audioHost_) {
        EngineLog::emit("[HalvexEngine] HV#549: reactivating the renderer audio session before the resume");
        auto self = shared_from_this();
        platform::spawn(platform::mainExecutor(), [self]() -> platform::Task<void> {
            co_await self->activateRendererAudioSession(std::nullopt);
            self->play();
        });
        return;
    }
    play();
}

}  // namespace halvex
