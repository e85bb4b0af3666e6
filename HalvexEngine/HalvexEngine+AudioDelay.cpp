// The audio delay the host sets while a session plays: stored in the loaded options (so every later
// load and rebuild carries it), applied at once where the engine owns the audio timestamps, and
// re-anchored at the playhead (a rebuild on the loopback route, a seek on the software route) so
// it is heard now rather than at the next seam. Main thread; every outcome is a log line (HV#464).
#include <cmath>
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/ErrorText.h"

namespace halvex {

namespace {

// The limit holds in both directions, so stored delays lie between -2.0 and +2.0 seconds.
constexpr double kAudioDelayLimitSeconds = 2.0;

// Seconds as "%+.0f ms".
std::string audioDelayMilliseconds(double seconds) {
    char text[48];
    // The sign is printed for positive values too: 0.25 gives "+250 ms" and -0.08 gives "-80 ms".
    // Rounding is to whole milliseconds, for the text only.
    std::snprintf(text, sizeof text, "%+.0f ms", seconds * 1000);
    return text;
}

constexpr EngineLogEmitter emitAudioDelayLine{EngineLog::Category::engine, "[HalvexEngine] HV#464: "};

}  // namespace

double HalvexEngine::audioDelaySeconds() const { return loadedOptions_.audioDelaySeconds; }

// Tells whether a rebuild or a seek at the playhead can work now. It is asked before the first
// pass and again before each repeated one, because the state can change while a pass runs.
bool HalvexEngine::audioDelayCanReanchor() const {
    const auto kind = state.get().kind();
    const bool settled = kind == PlaybackState::Kind::playing || kind == PlaybackState::Kind::paused ||
                         kind == PlaybackState::Kind::seeking;
    if (!settled) return false;
    // On-demand content passes once the state is settled. A live session also needs a window with
    // a known length, as otherwise there is no range behind the live edge to return to.
    return !isLive.get() || (live_.liveWindow && live_.liveWindow->windowSeconds.has_value());
}

// The value goes into the loaded options first, then into the running session or host, and only
// then is a re-anchor asked for. The re-anchor loop reads the options, so storing must come before
// the request.
void HalvexEngine::setAudioDelay(double seconds) {
    // 1.–2. Clamp.
    const bool finite = std::isfinite(seconds);
    // A request of 3.5 becomes 2.0 and one of -2.0 stays as it is without a log line. NaN and
    // infinities become 0, and they are sorted out before the clamp because NaN has no order for
    // it to work with.
    const double value = finite ? std::clamp(seconds, -kAudioDelayLimitSeconds, kAudioDelayLimitSeconds) : 0.0;
    if (!finite || std::fabs(seconds) > kAudioDelayLimitSeconds) {
        emitAudioDelayLine("audio delay " + audioDelayMilliseconds(seconds) + " is outside +/-" +
                           audioDelayMilliseconds(kAudioDelayLimitSeconds) + "; using " +
                           audioDelayMilliseconds(value));
    }
    // 3.–4.
    if (loadedOptions_.audioDelaySeconds == value) return;
    // The comparison above uses the clamped value, so asking for 5 when 2.0 is in force ends there
    // without a rebuild. Past it, a full copy with one changed field goes through
    // setLoadedOptions, which leaves the other options as they were.
    auto options = loadedOptions_;
    options.audioDelaySeconds = value;
    setLoadedOptions(std::move(options));
    // 5.
    if (state.get().kind() == PlaybackState::Kind::loading) {
        // No re-anchor is requested during a load, since a second rebuild would only compete with
        // the one already under way.
        emitAudioDelayLine("audio delay = " + audioDelayMilliseconds(value) +
                           " set while the session is being rebuilt; the load in flight reads it from the options "
                           "and delivers it");
        return;
    }
    // 6. By route.
    const VideoRoute route = videoRoute.get();
    if (route == VideoRoute::loopback) {
        // The session must have the new value before the re-cut is requested, or the segments
        // could be cut with the old delay.
        if (nativeVideoSession_) nativeVideoSession_->setAudioDelaySeconds(value);
        emitAudioDelayLine("audio delay = " + audioDelayMilliseconds(value) + " on the loopback path");
        requestAudioDelayReanchor(&HalvexEngine::recutAtPlayhead);
    } else if (route == VideoRoute::software) {
        if (softwareHost_) softwareHost_->setAudioDelay(value);
        emitAudioDelayLine("audio delay = " + audioDelayMilliseconds(value) + " on the software path");
        requestAudioDelayReanchor(&HalvexEngine::reseekAtPlayhead);
    } else {
        // On the remaining routes only the stored options change; nothing running is touched and
        // no re-anchor is requested.
        emitAudioDelayLine("audio delay = " + audioDelayMilliseconds(value) +
                           ", kept for the next load: this session's audio timestamps are not the engine's to move "
                           "(route=" +
                           std::string(rawValue(route)) + ")");
    }
}

// Starts at most one re-anchor loop per engine. The work is a member function, recutAtPlayhead or
// reseekAtPlayhead, and the loop repeats it until the delay it delivered equals the delay in the
// options.
void HalvexEngine::requestAudioDelayReanchor(AudioDelayReanchorWork work) {
    // 1.
    if (!audioDelayCanReanchor()) {
        emitAudioDelayLine(
            "audio delay = " + audioDelayMilliseconds(loadedOptions_.audioDelaySeconds) +
            " stands, but this session cannot re-anchor at the playhead (state=" + state.get().description() +
            ", live=" + (isLive.get() ? "true" : "false") + "); it arrives at the next seam");
        return;
    }
    // 2.
    if (audioDelay_.audioDelayReanchorInFlight) {
        // Returning is enough here, because the caller has already stored the new value and the
        // running loop compares the options with its own delay after the pass.
        emitAudioDelayLine("audio delay = " + audioDelayMilliseconds(loadedOptions_.audioDelaySeconds) +
                           " folded into the re-anchor already in flight; that rebuild delivers it");
        return;
    }
    // 3.
    audioDelay_.audioDelayReanchorInFlight = true;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak, work]() -> platform::Task<void> {
        while (true) {
            double delay = 0;
            double playhead = 0;
            {
                // The strong reference spans the whole pass, since the work is a coroutine running
                // on this object. It is dropped at the end of the block, and the engine is locked
                // anew for the check that follows.
                auto engine = weak.lock();
                if (!engine) co_return;
                // 4.
                delay = engine->loadedOptions_.audioDelaySeconds;
                // While a load is rebuilding the session, the position it is restoring replaces
                // the clock's time, if one is recorded.
                const bool loading = engine->state.get().kind() == PlaybackState::Kind::loading;
                playhead = loading && engine->reload_.positionUnderReconstruction
                               ? *engine->reload_.positionUnderReconstruction
                               : engine->clock().currentTime().get();
                // A pass has to deal with its own errors. An exception leaving it would end the
                // task with the in-flight flag still set, and each later request would then be
                // folded into a loop that no longer runs.
                auto pass = ((*engine).*work)(playhead, delay);
                co_await std::move(pass);
            }
            auto engine = weak.lock();
            if (!engine) co_return;
            // 5.
            const double now = engine->loadedOptions_.audioDelaySeconds;
            // If 0.1 was delivered and 0.3 was set meanwhile, the values differ and another pass
            // follows; if the user went to 0.3 and back to 0.1, the loop ends. Exact comparison
            // works because both are copies of the same field.
            if (now == delay) break;
            if (engine->audioDelayCanReanchor()) continue;
            emitAudioDelayLine("audio delay = " + audioDelayMilliseconds(now) +
                               " was asked for while the last rebuild ran and this session can no longer re-anchor "
                               "(state=" +
                               engine->state.get().description() + "); it arrives at the next seam");
            break;
        }
        // 6.
        if (auto engine = weak.lock()) engine->audioDelay_.audioDelayReanchorInFlight = false;
    });
}

// The playhead argument is unnamed because reloadAtCurrentPosition takes no position from here.
// The delay is used only for the log lines, as the rebuild does not receive it as an argument.
platform::Task<void> HalvexEngine::recutAtPlayhead(double, double audioDelay) {
    // 1.
    if (const auto refusal = sessionReloadRefusal()) {
        emitAudioDelayLine("audio delay = " + audioDelayMilliseconds(audioDelay) +
                           " stands, but this session cannot be rebuilt in place (" + std::string(rawValue(*refusal)) +
                           "); it arrives at the next seam the session makes on its own");
        co_return;
    }
    // 2.–5.
    std::exception_ptr failure;
    bool superseded = false;
    // Cancellation is kept apart from real failures, since it means a newer load took over. None
    // of the outcomes is thrown on, so the loop in requestAudioDelayReanchor goes on to its
    // comparison.
    try {
        co_await reloadAtCurrentPosition();
    } catch (const platform::CancellationError&) {
        superseded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (superseded) {
        // Prints the delay from the options rather than the argument, as the newer load may
        // already be working with a later value.
        emitAudioDelayLine("the re-cut at the playhead was superseded by a newer load; the audio delay in force (" +
                           audioDelayMilliseconds(loadedOptions_.audioDelaySeconds) + ") is what that load cuts with");
    } else if (failure) {
        emitAudioDelayLine("the re-cut at the playhead failed (" + platform::errorText(failure) +
                           "); the audio delay " + audioDelayMilliseconds(audioDelay) +
                           " stands and arrives at the next seam");
    } else {
        emitAudioDelayLine("re-cut at the playhead with audio delay " + audioDelayMilliseconds(audioDelay));
    }
}

platform::Task<void> HalvexEngine::reseekAtPlayhead(double playhead, double) {
    // The software host already runs with the new delay; a seek to the playhead re-anchors it.
    try {
        // A failed seek is dropped without a trace here. The delay stays in the options and in the
        // host, so only the immediate re-anchor is lost.
        co_await seek(playhead, SeekOrigin::host);
    } catch (...) {
    }
}

}  // namespace halvex
