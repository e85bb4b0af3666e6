// The ingest fallback's guards on the remote route: the carriage probe and watchdog (a stream whose
// video the player will not build a track for is handed to the engine's ingest) and the readiness
// deadline that turns a stream that never resolves into a terminal failure.
#include <cmath>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Media/FourCharCode.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;

namespace RemoteHLSIngestFallback {

// Three tasks on the main executor judge a remote stream while the player mounts it. The probe
// reads the asset's variants, then the playlists and, if those settle nothing, a segment head; its
// verdict goes to applyCarriageVerdict. The watchdog counts the player's video tracks every half
// second and also reads the evidence the probe left. Both report by setting
// remoteHLSVideoCarriageRejected, which the readiness deadline takes as a reason to stop;
// otherwise that task ends in a failure when its time is spent. All three hold the host weakly and
// check it again after a wait, since a new load may have replaced the session.
std::string_view name(CarriageEvidence evidence) {
    switch (evidence) {
        case CarriageEvidence::pending: return "pending";
        case CarriageEvidence::transportStreamHEVC: return "transportStreamHEVC";
        case CarriageEvidence::nativeCapable: return "nativeCapable";
    }
    // Reached only when the value matches no enumerator. With no default label, a compiler can
    // warn when a new enumerator has no case.
    return "?";
}

using Verdict = MPEGTransportStreamCodecProbe::Verdict;

std::string_view name(Verdict verdict) {
    switch (verdict) {
        case Verdict::hevcInMPEGTS: return "hevcInMPEGTS";
        case Verdict::otherCarriage: return "otherCarriage";
        case Verdict::inconclusive: return "inconclusive";
    }
    return "?";
}

// Folds three verdicts into two: an inconclusive probe counts as nativeCapable as well, so only a
// positive hevcInMPEGTS finding can make the watchdog reroute early.
CarriageEvidence evidence(Verdict verdict) {
    return verdict == Verdict::hevcInMPEGTS ? CarriageEvidence::transportStreamHEVC : CarriageEvidence::nativeCapable;
}

// One listed code among many is enough for true. An empty list gives false, so the caller must
// itself tell "no codecs declared" from "none of these codecs", as runCarriageProbe does.
bool needsCarriageCheck(const std::vector<std::uint32_t>& codecTypes) {
    static const std::vector<std::uint32_t> checked{0x68766331, 0x68657631, 0x64766831, 0x64766865, 0x61763031};
    for (auto code : codecTypes) {
        if (std::find(checked.begin(), checked.end(), code) != checked.end()) return true;
    }
    return false;
}

namespace {

// Keeps no state and only forwards to HLSCarriageProbe, so a single instance can be shared between
// sessions.
class IngestCarriageProbe final : public RemoteHLSCarriageProbing {
public:
    Task<HLSCarriageProbe::PlaylistEvidence> probe(URL playlistURL, HTTPHeaderMap httpHeaders, bool declaredHEVCFamily,
                                                   Clock& clock) override {
        return HLSCarriageProbe::probe(std::move(playlistURL), std::move(httpHeaders), declaredHEVCFamily,
                                       HLSCarriageProbe::sharedSession(), &clock);
    }
    Task<Verdict> probeSegmentHead(URL segmentURL, HTTPHeaderMap httpHeaders, URL credentialOrigin,
                                   Clock& clock) override {
        return HLSCarriageProbe::segmentHeadVerdict(std::move(segmentURL), std::move(httpHeaders),
                                                    std::move(credentialOrigin), nullptr, &clock);
    }
};

}  // namespace

// The static is built on the first call, once even if threads race, and callers share ownership of
// it.
std::shared_ptr<RemoteHLSCarriageProbing> ingestCarriageProbe() {
    static const auto probe = std::make_shared<IngestCarriageProbe>();
    return probe;
}

}  // namespace RemoteHLSIngestFallback

namespace {

using Verdict = MPEGTransportStreamCodecProbe::Verdict;

// unknown (no variants), true (some variant has video attributes), false (none has).
struct Advertisement {
    // An empty value equals neither true nor false, so a test for false holds only when variants
    // were loaded and none has video.
    std::optional<bool> video;
    std::vector<std::uint32_t> codecTypes;
    std::size_t variants = 0;
};

// Codec types are gathered from the variants with video and may repeat. With one audio-only and
// one video variant, video is true, variants is 2 and the codec list comes from the second alone.
Advertisement advertisementOf(const std::vector<AVAssetVariant>& variants) {
    Advertisement ad;
    ad.variants = variants.size();
    if (variants.empty()) return ad;
    ad.video = false;
    for (const auto& variant : variants) {
        if (!variant.videoAttributes) continue;
        ad.video = true;
        ad.codecTypes.insert(ad.codecTypes.end(), variant.videoAttributes->codecTypes.begin(),
                             variant.videoAttributes->codecTypes.end());
    }
    return ad;
}

// A null asset or a failed load gives an empty list, which advertisementOf reports as unknown
// rather than as "no video". Cancellation is passed on so that the calling task ends instead of
// judging on nothing.
Task<std::vector<AVAssetVariant>> loadVariants(std::shared_ptr<AVAsset> asset) {
    std::vector<AVAssetVariant> variants;
    if (!asset) co_return variants;
    try {
        variants = co_await asset->loadVariants();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        variants.clear();
    }
    co_return variants;
}

}  // namespace

// Counts the tracks the item holds at this moment, so the result can change while the stream
// mounts. Without an item it is 0, and a track without an asset track is not counted.
int NativeAVPlayerHost::videoTrackCount() const {
    if (!playerItem) return 0;
    int count = 0;
    for (const auto& track : playerItem->tracks()) {
        if (track && track->assetTrack() && track->assetTrack()->mediaType() == AVMediaTypeVideo) ++count;
    }
    return count;
}

// The session number is taken now, not when the task runs, so a verdict that arrives after another
// load is recognised as stale and dropped.
void NativeAVPlayerHost::startCarriageProbe(std::shared_ptr<AVURLAsset> asset, URL url,
                                            std::map<std::string, std::string> headers) {
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    const int session = sessionID;
    Clock* clock = clock_;
    carriageProbeTask = spawn(mainExecutor(), [weak, asset, url, headers, session, clock]() {
        return runCarriageProbe(weak, asset, url, headers, session, clock);
    });
}

// Records the evidence first, even when no reroute follows, because the watchdog reads it on its
// next look. The caller must already have checked that the session is current.
void NativeAVPlayerHost::applyCarriageVerdict(Verdict verdict, int session, const std::string& source) {
    carriageProbeEvidence = RemoteHLSIngestFallback::evidence(verdict);
    const std::string prefix = "[NativeAVPlayerHost] #" + std::to_string(session) + " ";
    // On a finished playlist the verdict alone decides: the engine's seekable ingest plays HEVC in
    // MPEG-TS as it plays a file (its seeks, HDR and subtitles its own), whatever the player made of it.
    const bool noVideoOrFinished = videoTrackCount() == 0 || !isLiveSession;
    // A live stream that already has a video track is left with the player. The check of the
    // rejected flag keeps a second verdict from rerouting the same session again.
    if (verdict == Verdict::hevcInMPEGTS && ingestFallbackArmed && !remoteHLSVideoCarriageRejected.get() &&
        noVideoOrFinished) {
        log(prefix + "carriage probe: hevcInMPEGTS from " + source +
            " evidence; rerouting without waiting for readyToPlay (#334)");
        // The watchdog is stopped before the flag is set, so it cannot report the same rejection a
        // second time.
        carriageWatchdogTask.cancel();
        carriageWatchdogTask = {};
        remoteHLSVideoCarriageRejected = true;
        return;
    }
    log(prefix + "carriage probe: " + std::string(RemoteHLSIngestFallback::name(verdict)) + " from " + source +
        " evidence (#293)");
}

// The task owns a reference to the item but only a weak one to the host, so the item lives at
// least until the watchdog ends.
void NativeAVPlayerHost::startCarriageWatchdog(std::shared_ptr<AVPlayerItem> item) {
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    Clock* clock = clock_;
    carriageWatchdogTask = spawn(mainExecutor(),
                                 [weak, item, clock]() { return runCarriageWatchdog(weak, item, clock); });
}

// Looks at the host every half second for the given time and publishes a failure only if nothing
// else has settled the session by then.
void NativeAVPlayerHost::startReadinessDeadline(std::shared_ptr<AVPlayerItem> item, double seconds) {
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    const int session = sessionID;
    Clock* clock = clock_;
    readinessDeadlineTask = spawn(mainExecutor(), [weak, item, session, clock, seconds]() -> Task<void> {
        // Rejects values whose double would not fit in a long long, for which the rounding below
        // has no defined result. In that case there is no deadline at all.
        if (!std::isfinite(seconds) || std::fabs(seconds * 2) > 9.0e18) co_return;
        // One look per half second: 20 seconds gives 40 looks. Zero or negative seconds still give
        // one look, so the host has at least 500 ms before it can fail.
        long long looks = std::llround(2 * seconds);
        if (looks < 2) looks = 1;
        const long long whole = std::llround(seconds);
        if (isCancelled()) co_return;
        for (long long k = 1;; ++k) {
            try {
                co_await sleepFor(*clock, 500ms);
            } catch (const CancellationError&) {
                co_return;
            }
            auto host = weak.lock();
            if (!host || isCancelled() || host->sessionID != session || !host->playerItem || host->playerItem != item) {
                co_return;
            }
            // A failure, readiness or a rejected carriage each settles the session, and a later
            // terminal failure would overwrite that outcome.
            if (host->failure.get() || host->isReady.get() || host->remoteHLSVideoCarriageRejected.get()) co_return;
            if (k < looks) continue;
            const std::string n = std::to_string(whole);
            host->log(host->tag() + "readiness deadline: no track, no readiness and no failure in " + n +
                      "s; surfacing a terminal state (#334)");
            host->failure =
                PlaybackErrorInfo::make(PlaybackErrorKind::noPlayableTrackWithinBudget(),
                                        "The stream never became playable: AVFoundation built no track for it within " +
                                            n + "s and the source's carriage could not be identified.");
            co_return;
        }
    });
}

// Works from the cheapest evidence to the dearest: declared variants, playlists, then a segment
// head. Parameters are taken by value because they must outlive the caller across the suspensions.
Task<void> NativeAVPlayerHost::runCarriageProbe(std::weak_ptr<NativeAVPlayerHost> weak,
                                                std::shared_ptr<AVURLAsset> asset, URL url,
                                                std::map<std::string, std::string> headers, int session, Clock* clock) {
    std::vector<AVAssetVariant> variants;
    try {
        variants = co_await loadVariants(asset);
    } catch (const CancellationError&) {
        co_return;
    }
    auto host = weak.lock();
    if (!host || host->sessionID != session || isCancelled()) co_return;
    const Advertisement ad = advertisementOf(variants);
    const bool checked = RemoteHLSIngestFallback::needsCarriageCheck(ad.codecTypes);
    // Stops when the variants show no video, or name codecs of which none is on the checked list.
    // Unknown variants, or video without declared codecs, go on to the playlist probe, since
    // nothing has been ruled out.
    if (ad.video == false || (ad.video == true && !ad.codecTypes.empty() && !checked)) co_return;
    auto probing = host->carriageProbing;
    // The strong reference is dropped before the wait so that a slow probe does not keep a closed
    // host alive. The probing object is held separately for the later segment read.
    host.reset();
    auto evidence = HLSCarriageProbe::PlaylistEvidence::settled(Verdict::inconclusive);
    try {
        // Thrown into the handler below, so a missing probe takes the same path as a failed one:
        // logged and settled as inconclusive.
        if (!probing) throw std::runtime_error("no carriage probe available");
        evidence = co_await probing->probe(url, headers, checked, *clock);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        EngineLog::emit(std::string("[HLSCarriageProbe] carriage probe inconclusive: ") + error.what());
        evidence = HLSCarriageProbe::PlaylistEvidence::settled(Verdict::inconclusive);
    }
    host = weak.lock();
    if (!host || isCancelled() || host->sessionID != session) co_return;
    // Without a segment address there is nothing more to read, so the playlist verdict is final
    // even if it is not marked as settled.
    if (evidence.kind == HLSCarriageProbe::PlaylistEvidence::Kind::settled || !evidence.segmentURL) {
        host->applyCarriageVerdict(evidence.verdict, session, "playlist");
        co_return;
    }
    const URL segment = *evidence.segmentURL;
    host->log(host->tag() +
              "carriage probe: the playlists cannot settle this one, so the segment head waits for readyToPlay "
              "rather than compete with the mount (#296)");
    if (!host->isReady.get()) {
        bool ready = false;
        // Up to 400 looks 50 ms apart give readiness about 20 seconds. The host is released during
        // each sleep and locked again after it.
        for (int look = 0; look < 400 && !ready; ++look) {
            if (isCancelled() || host->sessionID != session) co_return;
            host.reset();
            try {
                co_await sleepFor(*clock, 50ms);
            } catch (const CancellationError&) {
                co_return;
            }
            host = weak.lock();
            if (!host) co_return;
            ready = host->isReady.get();
        }
        if (isCancelled() || host->sessionID != session) co_return;
        if (!ready) {
            host->log(host->tag() +
                      "carriage probe: readyToPlay never arrived, reading the segment head anyway rather than "
                      "leaving the source unjudged (#334)");
        }
    }
    host.reset();
    Verdict verdict = Verdict::inconclusive;
    // Runs whether or not readiness came. The playlist address goes along as the credential
    // origin, beside the same headers.
    if (probing) verdict = co_await probing->probeSegmentHead(segment, headers, url, *clock);
    host = weak.lock();
    if (!host || isCancelled() || host->sessionID != session) co_return;
    host->applyCarriageVerdict(verdict, session, "segment PMT");
}

// Looks at the track count up to eight times with seven half-second sleeps between, so a stream
// has about 3.5 seconds to show a video track.
Task<void> NativeAVPlayerHost::runCarriageWatchdog(std::weak_ptr<NativeAVPlayerHost> weak,
                                                   std::shared_ptr<AVPlayerItem> item, Clock* clock) {
    std::vector<AVAssetVariant> variants;
    try {
        variants = co_await loadVariants(item->asset());
    } catch (const CancellationError&) {
        co_return;
    }
    const Advertisement ad = advertisementOf(variants);
    const std::string advertised = !ad.video ? "unknown" : (*ad.video ? "true" : "false");
    for (int sleeps = 0;; ++sleeps) {
        auto host = weak.lock();
        // The item, not the session number, ties this task to its load: once the host plays
        // another item, the count would describe the wrong stream.
        if (isCancelled() || !host || host->playerItem != item) co_return;
        const int n = host->videoTrackCount();
        // Ends the watch without a reroute. On a live session the probe is cancelled too, since
        // its verdict is no longer needed.
        const auto disarm = [&] {
            // A finished playlist's probe still runs to its verdict (see applyCarriageVerdict).
            if (host->isLiveSession) host->carriageProbeTask.cancel();
            host->log(host->tag() + "carriage watchdog disarmed (videoTracks=" + std::to_string(n) +
                      " advertised=" + advertised + ")");
        };
        // A built track shows that the player accepts the video, and variants without video
        // explain why there is none. Unknown variants do not stop the watch.
        if (n >= 1 || ad.video == false) {
            disarm();
            co_return;
        }
        // When applyCarriageVerdict reroutes, it cancels this task, so this branch acts on
        // evidence that was recorded without a reroute.
        if (host->carriageProbeEvidence == RemoteHLSIngestFallback::CarriageEvidence::transportStreamHEVC) {
            const double saved = sleeps == 0 ? 4.0 : (8 - sleeps) * 0.5;
            host->log(host->tag() +
                      "the source's own PMT declares HEVC in MPEG-TS, so AVPlayer will build no video track; "
                      "rerouting " +
                      formatSeconds("%.1f", saved) +
                      "s before the watchdog grace would have concluded the same (#293)");
            host->remoteHLSVideoCarriageRejected = true;
            co_return;
        }
        // The last look. Only variants known to have video justify a rejection; with unknown
        // variants the stream may be audio alone, so the watchdog disarms.
        if (sleeps == 7) {
            if (ad.video == true) {
                host->log(host->tag() + "master advertises video (" + std::to_string(ad.variants) +
                          " variant(s)) but AVPlayer built no video track after grace; HEVC-in-MPEG-TS carriage "
                          "suspected (#168)");
                host->remoteHLSVideoCarriageRejected = true;
            } else {
                disarm();
            }
            co_return;
        }
        host.reset();
        try {
            co_await sleepFor(*clock, 500ms);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

}  // namespace halvex
