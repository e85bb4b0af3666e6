// Stand-ins for members that the load-and-seek and state areas of the facade provide, so the
// loading paths build and run on their own. Each does the least its caller relies on and is
// replaced by a forward to the real member once that lands.
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/Concurrency/CancellationError.h"

namespace halvex {

void HalvexEngine::bridgeEnsureLoadCurrent(std::uint64_t generation) {
    if (generation == loadGeneration_) return;
    EngineLog::emit("[HalvexEngine] load superseded (gen " + std::to_string(generation) +
                    " != " + std::to_string(loadGeneration_) + "); unwinding");
    throw platform::CancellationError();
}

void HalvexEngine::bridgeMarkStartupCheckpoint(StartupCheckpoint checkpoint, std::optional<std::uint64_t> generation) {
    std::optional<StartupProgress> progress = startupProgress.get();
    if (!progress) progress = StartupProgress{generation.value_or(startupGeneration_), StartupCheckpoint::dispatched};
    if (StartupProgress::advance(progress, checkpoint, generation.value_or(progress->generation))) {
        startupProgress = progress;
    }
}

void HalvexEngine::bridgePublishError(const PlaybackErrorInfo& info) {
    errorInfo = info;
    setState(PlaybackState::error(info.message));
}

platform::Task<void> HalvexEngine::bridgeSeek(double seconds, SeekOrigin) {
    if (nativeHost_) co_await nativeHost_->seek(seconds, std::nullopt);
}

void HalvexEngine::bridgeSetPendingRecoverySeekTarget(std::optional<double> seconds) {
    pendingRecoverySeekClockTarget_ = seconds;
    recoverySeekTargetMirror_->setValue(seconds);
}

void HalvexEngine::bridgeFinishProgrammaticSeek(double) {}
void HalvexEngine::bridgeResolvePendingScrubLanding(double) {}
void HalvexEngine::bridgeTrackNativeScrubSeek(std::optional<double>, bool) {}
void HalvexEngine::bridgeReconcileHeldExternalPlaybackEdge() {}
bool HalvexEngine::bridgeExternalScreenHoldsPicture() const { return false; }

platform::Task<void> HalvexEngine::bridgeReloadAtCurrentPosition() {
    if (auto refusal = sessionReloadRefusal()) throw HalvexEngineError::sessionNotReloadable(*refusal);
    const std::optional<int> audio = activeAudioTrackIndex.get();
    auto failure = co_await reload(*loadedURL_, audio ? std::optional<std::int32_t>(*audio) : std::nullopt,
                                   loadGeneration_, activeDiscTitleID_, std::nullopt);
    if (failure && *failure) std::rethrow_exception(*failure);
}

platform::Task<void> HalvexEngine::bridgeLoad(MediaSource, LoadOptions) {
    // The facade's load entry performs the live-ingest reroute; nothing to do without it.
    co_return;
}

}  // namespace halvex
