// The rebuild of the whole session at the current position, and the startup progress a load
// reports through its checkpoints. Main executor.
#include <string>

#include "HalvexEngine/HalvexEngine+LoadPending.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

// ---- startup checkpoints ---------------------------------------------------------------------------

void HalvexEngine::markStartupCheckpoint(StartupCheckpoint checkpoint, std::optional<std::uint64_t> generation) {
    // Without an explicit generation the call speaks for the current startup. A caller that kept
    // its own number across a suspension passes it, so that the check below can drop it once a
    // newer load has published its progress.
    const std::uint64_t gen = generation.value_or(startupGeneration_);
    const auto& progress = startupProgress.get();
    if (!progress) return;
    // Within one generation progress only moves forward: with checkpoint 3 published, a late 2 or
    // a second 3 returns here, while 5 passes even if 4 was never reported.
    if (progress->generation != gen || static_cast<int>(progress->checkpoint) >= static_cast<int>(checkpoint)) return;
    startupProgress = StartupProgress{gen, checkpoint};
    EngineLog::emit("[HalvexEngine] #361 startup " + std::to_string(static_cast<int>(checkpoint)) + "/8 " +
                    std::string(name(checkpoint)) + " (gen " + std::to_string(gen) + ")");
}

// ---- reload at the current position ----------------------------------------------------------------

platform::Task<void> HalvexEngine::reloadAtCurrentPosition() {
    // Taken before the first suspension, so the engine outlives every await below even if the
    // caller lets go of it.
    const auto self = shared_from_this();
    co_await platform::resumeOn(platform::mainExecutor());
    // 1.
    Pending::endActiveRecordingForSourceReset(*this);
    // 2. The selection the rebuild carries over.
    const bool carried = background_.backgroundTeardownSelection.has_value();
    const auto selection = Pending::takeReloadSelection(*this);
    // With no carried selection, the present play or pause intent goes into the loaded options
    // before step 3 copies them; a carried one leaves their autoplay as it stands.
    if (!carried) {
        auto options = loadedOptions_;
        options.autoplay = transportIntentForRebuild();
        setLoadedOptions(options);
    }
    const std::optional<std::int32_t> audio = selection.audioTrackIndex
                                                  ? std::optional<std::int32_t>(
                                                        static_cast<std::int32_t>(*selection.audioTrackIndex))
                                                  : std::nullopt;

    // 3. A URL source.
    if (!source_.isCustomSource && source_.loadedURL) {
        double resume = clock().currentTime().get();
        // A reload arriving while an earlier rebuild is still loading takes the position being
        // rebuilt instead of the clock's.
        if (state.get().kind() == PlaybackState::Kind::loading && reload_.positionUnderReconstruction) {
            resume = *reload_.positionUnderReconstruction;
        }
        // Reloads can nest: an inner one remembers true, puts true back and skips the reconcile,
        // which is left to the outermost.
        const bool remembered = reload_.sessionPreservingReloadInFlight;
        reload_.sessionPreservingReloadInFlight = true;
        auto options = loadedOptions_;
        const bool wasLive = options.isLive;
        options.isLiveRejoin = options.isLive;
        options.subtitleSessionCarryover = selection.subtitles;
        // A position of 0.8 gives no start and 42.5 gives 42.5; a live source gets none at any
        // position and relies on the rejoin flag.
        const std::optional<double> start = (resume > 1.0 && !wasLive) ? std::optional<double>(resume) : std::nullopt;
        std::exception_ptr failure;
        try {
            (void)co_await load(MediaSource::url(*source_.loadedURL), start, options, audio, selection.discTitleID);
        } catch (...) {
            // Held rather than thrown on, because the in-flight flag must be put back on failure
            // too.
            failure = std::current_exception();
        }
        if (!failure) {
            Pending::restoreSubtitleSelection(*this, selection, start);
            // The backend is read after the load, so it is the one the load settled on.
            if (wasLive && !options.nativeRemoteHLS && playbackBackend.get() == PlaybackBackend::native) {
                Pending::startLiveReloadWatchdog(*this);
            }
        }
        reload_.sessionPreservingReloadInFlight = remembered;
        if (!remembered) Pending::reconcileHeldExternalPlaybackEdge(*this);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    // 4. A seekable custom source reloads in place.
    if (source_.isCustomSource && source_.customSourceIsSeekable && source_.loadedURL) {
        co_await Pending::reload(*this, audio, std::nullopt, selection.discTitleID);
        // Skipped if the reload throws, since the exception goes straight to the caller.
        if (carried) Pending::restoreSubtitleSelection(*this, selection, std::nullopt);
        co_return;
    }
    // 5. Refused.
    const auto reason = source_.loadedURL ? SessionReloadRefusal::customSourceNotSeekable
                                          : SessionReloadRefusal::noActiveSession;
    // A custom source without a loaded URL also lands here and is reported as no active session.
    EngineLog::emit(std::string("[HalvexEngine] #526 reload at current position refused: ") +
                        (source_.loadedURL ? "the custom source is not seekable" : "no active session") +
                        ". A session on a forward-only custom source has no position to reopen at; a live host's "
                        "answer to this is to tune again, not to wait for a rebuild that cannot come",
                    EngineLog::Category::session);
    throw HalvexEngineError::sessionNotReloadable(reason);
}

}  // namespace halvex
