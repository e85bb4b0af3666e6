/*
 * Switches playback from one controller to another without interrupting the first until the second
 * is ready. prepareCandidate() builds a muted second controller, starts runCandidateLoad() as a
 * task and polls until a picture stands at the resume position, then leaves it paused.
 * restoreCandidateAudioTrack() may then change its track, and commitCandidate() makes it the
 * active one. The coroutines share `candidate`, `preparationError` and `loadFinished`; after each
 * wait they compare `candidate` with their own controller, which is how a replaced attempt learns
 * that it must not touch the new one.
 */
#include "VarnuIOS/player/HalvexPlaybackHost.h"

#include <cmath>
#include <limits>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::Task;

namespace {

// Whether the engine's own clock stands within 3 s of where a session was (re)built to start; a
// start under 3 s needs no proof.
bool clockReached(const PlaybackEngine& engine, double startSeconds) {
    // With a start of 600 s, a clock of 597 passes and 596.9 does not. A NaN clock fails for a
    // start of 3 s or more.
    const double clockSeconds = engine.currentTime();
    return startSeconds < 3 || (std::isfinite(clockSeconds) && clockSeconds >= startSeconds - 3);
}

}  // namespace

std::shared_ptr<HalvexPlaybackHost> HalvexPlaybackHost::make(platform::Executor& executor, platform::Clock* clock) {
    std::shared_ptr<HalvexPlaybackHost> host(new HalvexPlaybackHost(executor, clock));
    // Needs the owning shared_ptr made above, since the subscription holds the host weakly.
    host->observeActiveController();
    return host;
}

HalvexPlaybackHost::HalvexPlaybackHost(platform::Executor& executor, platform::Clock* clock)
    : active(HalvexPlaybackController::make(clock)),
      executor_(&executor),
      clock_(clock ? clock : &platform::systemClock()) {}

void HalvexPlaybackHost::observeActiveController() {
    std::weak_ptr<HalvexPlaybackHost> weak = weak_from_this();
    // Assigning replaces the previous subscription, so this must run again whenever `active`
    // changes; otherwise the host would go on announcing the old controller's changes.
    activeChanges = (*active)->snapshot.sink([weak](const VarnuPlaybackSnapshot&) {
        if (auto host = weak.lock()) host->objectWillChange.send(0);
    });
}

PlaybackVideoGravity HalvexPlaybackHost::videoGravity(const std::string& text) {
    if (text == "fill") return PlaybackVideoGravity::fill;
    if (text == "stretch") return PlaybackVideoGravity::stretch;
    return PlaybackVideoGravity::fit;
}

void HalvexPlaybackHost::discardCandidate() {
    if (loadTask) {
        // Cancelling is cooperative: the load may still resume later, and then finds that
        // `candidate` is no longer its controller.
        loadTask->cancel();
        loadTask.reset();
    }
    if (auto current = *candidate) {
        if (current->engine) current->engine->stop(true);
        // Lets anyone still holding the controller see its state after the stop.
        current->refreshSnapshot();
        candidate = nullptr;
    }
    // Left in place, these results would be taken by the next prepareCandidate() for its own.
    preparationError = nullptr;
    loadFinished = false;
}

Task<std::shared_ptr<HalvexPlaybackController>> HalvexPlaybackHost::prepareCandidate(
    EmbyPlaybackSource source, std::map<std::string, std::string> headers, std::int64_t resumeMilliseconds,
    EmbyContentPlaybackPreference preference, std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    discardCandidate();
    auto controller = HalvexPlaybackController::make(clock_);
    if (!controller->engine) throw ZeroRerid::message(controller->startupError->value_or("播放器初始化失败"));
    // The active player may still be sounding, so stopping a candidate must not deactivate the
    // audio session.
    controller->engine->setDeactivatesAudioSessionOnStop(false);
    // The candidate has to play to reach its first frame; muted, it does not sound over the active
    // player. commitCandidate() sets the real volume.
    controller->engine->setVolume(0);
    controller->engine->setVideoGravity(videoGravity(preference.videoGravity));
    // Set before the load is spawned, because the load compares itself with `candidate` to decide
    // whether it may play.
    candidate = controller;
    // A negative resume point counts as 0; 90500 ms becomes 90.5 s.
    const double startSeconds = static_cast<double>(std::max<std::int64_t>(0, resumeMilliseconds)) / 1000.0;
    loadTask = platform::spawn(*executor_, runCandidateLoad(weak_from_this(), controller, source, headers, startSeconds,
                                                            preference));
    // The limit covers the whole preparation: the load, the first frame and reaching the resume
    // position.
    const auto deadline = clock_->deadlineAfter(timeout);
    std::exception_ptr failure;
    try {
        for (;;) {
            if (clock_->continuous() >= deadline) {
                throw ZeroRerid::message("新线路播放流未能及时就绪（" + controller->snapshot->phase + "）");
            }
            // A candidate discarded or replaced during a wait ends as a cancellation, not as a
            // playback failure.
            if (platform::isCancelled() || *candidate != controller) throw platform::CancellationError();
            // The load's own exception is passed on ahead of the snapshot's failure text.
            if (preparationError) std::rethrow_exception(preparationError);
            const auto& snap = *controller->snapshot;
            if (snap.state.kind() == VarnuPlaybackState::Kind::failed)
                throw ZeroRerid::message(snap.state.failureMessage());
            if (snap.audioDelivery == "droppedNoPipeline") throw ZeroRerid::message("新线路音频需要服务器转码");
            // The snapshot's position starts at the load's start before the engine has shown a
            // frame there, and an opening seek is not a seek the engine reports: only the engine's
            // own clock proves the picture is at the resume position, not a first frame at 0.
            if (loadFinished && snap.hasFirstFrame && !snap.isSeeking &&
                clockReached(*controller->engine, startSeconds)) {
                controller->engine->pause();
                controller->refreshSnapshot();
                // The load has finished, so its handle is dropped without a cancel; a later
                // discard just stops the engine.
                loadTask.reset();
                co_return controller;
            }
            // Suspending lets the load and the engine's change notices run on the executor between
            // checks.
            co_await platform::sleepFor(*clock_, std::chrono::milliseconds(100));
        }
    } catch (...) {
        // Holds its own reference to the exception, so it survives discardCandidate() clearing
        // preparationError.
        failure = std::current_exception();
    }
    // If a newer attempt has taken the place, its candidate is left alone.
    if (*candidate == controller) discardCandidate();
    std::rethrow_exception(failure);
}

Task<void> HalvexPlaybackHost::runCandidateLoad(std::weak_ptr<HalvexPlaybackHost> weakHost,
                                                std::weak_ptr<HalvexPlaybackController> weakCandidate,
                                                EmbyPlaybackSource source, std::map<std::string, std::string> headers,
                                                double startSeconds, EmbyContentPlaybackPreference preference) {
    auto host = weakHost.lock();
    auto controller = weakCandidate.lock();
    if (!host || !controller) co_return;
    try {
        // A disc source is hinted as "ts" whatever its container says, so that container cannot
        // switch on native HLS below.
        const std::string formatHint = source.discIndex ? "ts" : source.container;
        std::optional<double> discDuration;
        if (source.discIndex) discDuration = static_cast<double>(source.discIndex->durationMilliseconds) / 1000.0;
        if (!controller->engine) {
            throw HalvexPlaybackControllerError(controller->startupError->value_or("HalvexEngine 初始化失败"));
        }
        auto options = HalvexPlaybackController::loadOptions(source.url, std::move(headers));
        if (discDuration && std::isfinite(*discDuration) && *discDuration > 0)
            options.declaredDurationSeconds = discDuration;
        const auto hint = platform::lowercased(formatHint);
        // Covers playlists whose URL has no playlist extension. The hint can turn native HLS on
        // but not off.
        if (hint == "m3u8" || hint == "m3u" || hint == "hls") options.nativeRemoteHLS = true;
        options.confirmAtmos = false;
        // Playback starts below instead, once the load is known to belong to the current
        // candidate.
        options.autoplay = false;
        // Repeats the resets of the controller's own load(), which is bypassed here to pass an
        // audio stream and a declared duration.
        controller->hardwareRouteFailure.reset();
        controller->lastValidPosition = std::isfinite(startSeconds) && startSeconds > 0 ? startSeconds : 0;
        controller->timingStarted = controller->clock().uptime();
        controller->loggedFirstFrame = false;
        std::optional<double> start;
        if (controller->lastValidPosition > 0) start = controller->lastValidPosition;
        std::optional<std::int32_t> audio;
        // Checked before narrowing: -1 or 2147483648 leaves the audio choice to the engine instead
        // of wrapping to another index.
        if (preference.audioStreamIndex >= 0 &&
            preference.audioStreamIndex <= std::numeric_limits<std::int32_t>::max()) {
            audio = static_cast<std::int32_t>(preference.audioStreamIndex);
        }
        co_await controller->engine->load(source.url, start, std::move(options), audio, std::nullopt);
        if (controller->engine->videoRoute() == halvex::VideoRoute::software) {
            controller->engine->stop(true);
            throw HalvexPlaybackControllerError(HalvexPlaybackController::softwareRouteRefusal);
        }
        controller->refreshSnapshot();
        if (platform::isCancelled()) throw platform::CancellationError();
        // A discarded candidate has already been stopped; playing it here would start it again.
        if (*host->candidate == controller) {
            controller->engine->setRate(preference.playbackRate);
            controller->refreshSnapshot();
            controller->engine->play();
            controller->refreshSnapshot();
            // Set last, so the polling loop cannot pause the engine before it has been told to
            // play.
            host->loadFinished = true;
        }
    } catch (...) {
        // A stale load's error is dropped, so it cannot fail the attempt that replaced it.
        if (*host->candidate == controller) host->preparationError = std::current_exception();
    }
}

Task<void> HalvexPlaybackHost::restoreCandidateAudioTrack(int index,
                                                          std::shared_ptr<HalvexPlaybackController> controller) {
    auto self = shared_from_this();
    if (controller->engine && controller->engine->activeAudioTrackIndex() == index) co_return;
    // The track change rebuilds the session at this position, and the rebuilt session can show its
    // first picture near 0 before its opening seek lands (and the snapshot's position then follows
    // the clock): the position is taken before the change, and the clock must reach it.
    const double resumeSeconds = controller->lastValidPosition;
    if (controller->engine) controller->engine->selectAudioTrack(index, resumeSeconds);
    co_await platform::sleepFor(*clock_, std::chrono::milliseconds(0));  // other main-thread work first
    // prepareCandidate() left the engine paused, and the clock must run to prove the position.
    if (controller->engine) controller->engine->play();
    controller->refreshSnapshot();
    const auto deadline = clock_->deadlineAfter(std::chrono::seconds(10));
    for (;;) {
        if (clock_->continuous() >= deadline) throw ZeroRerid::message("新线路未能恢复所选音轨");
        // Unlike prepareCandidate(), an error thrown from this loop leaves the candidate in place.
        if (platform::isCancelled() || *candidate != controller) throw platform::CancellationError();
        const auto& snap = *controller->snapshot;
        if (snap.state.kind() == VarnuPlaybackState::Kind::failed)
            throw ZeroRerid::message(snap.state.failureMessage());
        if (snap.audioDelivery == "droppedNoPipeline") throw ZeroRerid::message("新线路音频需要服务器转码");
        // The index must match too, as a first frame alone does not show that the new track is in
        // use.
        if (controller->engine && controller->engine->activeAudioTrackIndex() == index && snap.hasFirstFrame &&
            !snap.isSeeking && clockReached(*controller->engine, resumeSeconds)) {
            controller->engine->pause();
            controller->refreshSnapshot();
            co_return;
        }
        co_await platform::sleepFor(*clock_, std::chrono::milliseconds(100));
    }
}

void HalvexPlaybackHost::commitCandidate(const std::shared_ptr<HalvexPlaybackController>& controller, bool resume) {
    // A stale or already committed controller is ignored without an error.
    if (!*candidate || *candidate != controller) return;
    auto old = *active;
    const float volume = old->engine ? old->engine->volume() : 1.0f;
    // Must come before the old engine's stop, which would otherwise deactivate the audio session
    // the new one is about to use.
    if (old->engine) old->engine->setDeactivatesAudioSessionOnStop(false);
    active = controller;
    observeActiveController();
    // Cleared without a stop, so a later discardCandidate() does not halt what is now the active
    // engine.
    candidate = nullptr;
    if (old->engine) old->engine->stop(true);
    old->refreshSnapshot();
    if (controller->engine) {
        controller->engine->setDeactivatesAudioSessionOnStop(true);
        // The old volume is applied after the old engine has stopped, so the two are not heard
        // together.
        controller->engine->setVolume(volume);
        if (resume) controller->engine->play();
        else controller->engine->pause();
    }
    controller->refreshSnapshot();
}

}  // namespace varnu
