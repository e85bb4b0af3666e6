/*
 * Gives the load and seek code one set of static entry points into the engine, so a call site
 * passes the engine explicitly and no state is kept here. Route loads, the readiness wait, the
 * reroute probe and the reload are coroutines to be awaited, while the other entries return
 * directly. Control usually starts with stopInternal, goes on to one route load and ends in
 * failLoad if the source cannot be opened. Where an entry takes a generation, it identifies the
 * load that the work belongs to and is passed on to the engine.
 */
#pragma once
// The load's and the seek engine's calls into the facade's other areas (HalvexEngine+LoadPending.cpp):
// private to the facade's own files.
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "HalvexEngine/HalvexEngine.h"

namespace halvex {

// The declaration is enough here because the host is only taken by reference.
class NativeAVPlayerHost;

// Being nested in HalvexEngine gives these functions access to its private members, such as
// recovery_ and loadGeneration_. The coroutine entries hold the engine only as a reference in
// their frame, so the engine must outlive every task they return.
struct HalvexEngine::Pending {
    // The session teardown the load asks for: the supersession mark, the per-load tasks and seek
    // flags, the hosts (the native host kept or dropped, its item handed over in place or torn down).
    static void stopInternal(HalvexEngine& e, bool keepNativeHost, bool handOverItemInPlace);
    // errorInfo first, then the error state with the message.
    static void fail(HalvexEngine& e, PlaybackErrorKind kind, std::exception_ptr error, std::string message);
    // Sorts the error into one of four kinds, tested in this order: certificate rejected, rate
    // limited, refused by status, and open failed for everything else, a null error included.
    static void failLoad(HalvexEngine& e, std::exception_ptr error);

    // The URL, headers and demuxer are taken by value and moved on, so they stay valid while the
    // coroutine is suspended even if the caller's own copies are gone.
    static platform::Task<void> loadNative(HalvexEngine& e, platform::URL url,
                                           std::map<std::string, std::string> httpHeaders,
                                           std::optional<double> startPosition,
                                           std::optional<std::int32_t> audioSourceStreamIndex,
                                           bool keepDvh1TagWithoutDV, bool forceDolbyVisionOnNonDVDisplay,
                                           DolbyVisionHandling dolbyVisionHandling, std::optional<int> rpuProfile,
                                           bool matchContentEnabled, bool panelIsInHDRMode,
                                           DisplayCapabilities displayCapabilities, AudioBridgeMode audioBridgeMode,
                                           bool isLive, std::optional<double> dvrWindowSeconds, bool isLiveRejoin,
                                           std::shared_ptr<Demuxer> preopenedDemuxer, std::uint64_t generation);
    // Takes no generation, unlike the other route loads.
    static platform::Task<void> loadNativeRemoteHLS(HalvexEngine& e, platform::URL url,
                                                    std::optional<double> startPosition, LoadOptions options);
    static platform::Task<void> loadSoftware(HalvexEngine& e, std::shared_ptr<Demuxer> demuxer,
                                             std::uint64_t generation, platform::URL url,
                                             std::optional<double> startPosition, LoadOptions options,
                                             std::optional<std::int32_t> audioStreamIndex);
    static platform::Task<void> loadAudioAVPlayerHost(HalvexEngine& e, platform::URL url,
                                                      std::optional<double> startPosition, LoadOptions options,
                                                      std::uint64_t generation);
    static platform::Task<void> loadAudioPlaybackHost(HalvexEngine& e, std::shared_ptr<Demuxer> demuxer,
                                                      platform::URL url, std::optional<double> startPosition,
                                                      LoadOptions options, std::optional<std::int32_t> activeAudio,
                                                      std::uint64_t generation);
    static platform::Task<void> awaitReadinessGate(HalvexEngine& e, std::shared_ptr<HLSVideoEngine> session,
                                                   double startPosition, std::uint64_t generation);
    // The default value is the answer "no reroute": taken is false and probe is empty. Check taken
    // first, and test probe separately before reading it.
    struct RerouteAnswer {
        bool taken = false;
        std::optional<SourceProbe> probe;
    };
    static platform::Task<RerouteAnswer> probeHLSVODIngestReroute(HalvexEngine& e, MediaSource source,
                                                                  LoadOptions options,
                                                                  std::optional<double> startPosition,
                                                                  std::optional<std::int32_t> audioSourceStreamIndex,
                                                                  std::optional<int> discTitleID,
                                                                  std::uint64_t generation, std::string reason);
    // Failures arrive as exceptions from the awaited task, so the caller needs a handler; an
    // engine without a loaded URL is not treated as a failure.
    static platform::Task<void> reload(HalvexEngine& e, std::optional<std::int32_t> audioSourceStreamIndex,
                                       std::optional<double> resumeAt, std::optional<int> discTitleID);

    // This does more than read the player: it may call play() on the host again and use up one of
    // the limited attempts. Pass true for renewingStallWindow only where a fresh set of attempts
    // is wanted.
    static void syncStateFromNativeHost(HalvexEngine& e, NativeAVPlayerHost& host, bool renewingStallWindow);
    static bool settlePendingRecoverySeek(HalvexEngine& e, double rendered, double shift, bool force);
    static void reconcilePublishedActiveAudio(HalvexEngine& e);
    static BackgroundTeardownSelection takeReloadSelection(HalvexEngine& e);

    static void applySubtitleCarryover(HalvexEngine& e, const LoadOptions& options);
    static void restoreSubtitleSelection(HalvexEngine& e, const BackgroundTeardownSelection& selection,
                                         std::optional<double> resumeAt);
    static void autoSelectPreferredSubtitle(HalvexEngine& e);
    static void beginSoftwareSubtitleHarvest(HalvexEngine& e, double sourceSeconds);
    static void startMemoryProbe(HalvexEngine& e);
    static void restartLiveTelemetrySampler(HalvexEngine& e);
    static void startAtmosConfirmation(HalvexEngine& e);
    static void armAirPlayProgressWatchdog(HalvexEngine& e, std::uint64_t generation, double startPosition);
    static void startLandingAxisTask(HalvexEngine& e, double itemSeconds);
    static void startLiveReloadWatchdog(HalvexEngine& e);
    static void reattachBoundSurface(HalvexEngine& e);
    static void reconcileHeldExternalPlaybackEdge(HalvexEngine& e);
    static void endActiveRecordingForSourceReset(HalvexEngine& e);
    static bool panelRefusedHDRMasterInProcess(HalvexEngine& e);
    static bool audioRouteHasAirPlayOutput(HalvexEngine& e);
    static std::optional<std::pair<double, double>> nativeLiveSegmentWindow(HalvexEngine& e);
};

}  // namespace halvex
