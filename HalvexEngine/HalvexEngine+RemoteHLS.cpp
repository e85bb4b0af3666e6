// The remote-HLS bypass: the system player plays the origin's playlist itself, with no probe and
// no remux session. Sidecar subtitles ride along as renditions of a rewritten master served by a
// loopback proxy (#316); an origin whose certificate fails the system's trust while the app's own
// evaluator accepts it is fetched through the proxy's origin relay (HV#495). A master that gives
// the player no video (the system player builds no track for HEVC carried in MPEG-TS), or an origin
// that refuses the player, is loaded again through the engine's own HLS ingest on the remux route
// (#168): a live one through the live ingest, a finished one through the seekable ingest at the
// member's position. An origin that refuses the ingest as well fails the load with its refusal.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/ingest/HLSVODIngestReader.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/native/RemoteHLSSubtitleProxy.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

// The proxy of the current remote-HLS load (torn down with the session).
struct HalvexEngine::RemoteHLSProxyHandle {
    RemoteHLSSubtitleProxy::Prepared prepared;
    ~RemoteHLSProxyHandle() { prepared.stop(); }
};

namespace {

constexpr EngineLogEmitter remoteHLSLog{EngineLog::Category::engine};

std::string remoteHLSLowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool injectable(const ExternalSubtitleTrack& track) {
    const std::string format = remoteHLSLowered(track.formatHint.value_or(track.url.pathExtension()));
    for (const char* known : {"srt", "subrip", "ass", "ssa", "vtt", "webvtt"}) {
        if (format == known) return true;
    }
    return false;
}

// A reroute that did not take: cancellation (a newer load) is quiet, anything else is logged.
void logIngestRerouteFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::CancellationError&) {
    } catch (const std::exception& error) {
        remoteHLSLog(std::string("[HalvexEngine] #168: ingest reroute load failed: ") + error.what());
    }
}

}  // namespace

platform::Task<void> HalvexEngine::loadNativeRemoteHLS(platform::URL url, std::optional<double> startPosition,
                                                       LoadOptions options) {
    co_await platform::resumeOn(platform::mainExecutor());
    // 1.
    setPlaybackBackend(PlaybackBackend::native);
    const std::uint64_t generation = loadGeneration_;

    // 2.–5. The host: one that survived an in-place handover, else a new one.
    const std::shared_ptr<NativeAVPlayerHost> host = prepareNativeHost();
    reattachBoundSurface();

    // 6.–8.
    if (transport_.desiredVolume) host->avPlayer->setVolume(*transport_.desiredVolume);
    const float rate = desiredRateForNewHost(audioRoute_.audioAVPlayerActive || audioRoute_.audioHost != nullptr);
    if (rate != 0) host->avPlayer->setDefaultRate(rate);
    clearPresentationAxisForHostClock();
    if (currentAVPlayer.get() != host->avPlayer) publishCurrentAVPlayer(host->avPlayer);

    // 9. Subscriptions.
    nativeCancellables_.clear();
    startLiveWindowTimer(host);
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::weak_ptr<NativeAVPlayerHost> weakHost = host;
    auto keep = [this](platform::AnyCancellable token) { nativeCancellables_.push_back(std::move(token)); };
    keep(host->currentTime.sink([weak](double t) {
        if (auto engine = weak.lock()) engine->remoteHostCurrentTimeSink(t);
    }));
    keep(host->renderedTime.sink([weak](double t) {
        if (auto engine = weak.lock()) engine->remoteHostRenderedTimeSink(t);
    }));
    keep(host->detectedVideoFormat.sink([weak, weakHost](const std::optional<VideoFormat>& format) {
        auto engine = weak.lock();
        auto remoteHost = weakHost.lock();
        if (format && engine && remoteHost) engine->remoteHostVideoFormatSink(*format, *remoteHost);
    }));
    // Each refusal signal counts once: its first true value.
    using RefusalSink = void (HalvexEngine::*)(platform::URL, std::uint64_t, std::optional<double>);
    auto firstTrue = [weak, url, generation, startPosition](RefusalSink sinkFn) {
        auto fired = std::make_shared<bool>(false);
        return [weak, url, generation, startPosition, sinkFn, fired](bool value) {
            if (!value || *fired) return;
            *fired = true;
            if (auto engine = weak.lock()) ((*engine).*sinkFn)(url, generation, startPosition);
        };
    };
    keep(host->remoteHLSVideoCarriageRejected.sink(firstTrue(&HalvexEngine::remoteCarriageRejectedSink)));
    keep(host->remoteHLSOriginRefused.sink(firstTrue(&HalvexEngine::remoteOriginRefusedSink)));
    readiness_.sessionPublishesVideoDisplaySignal = true;
    keep(watchFirstFrame(host->isVideoReadyForDisplay.publisher()));
    keep(host->duration.sink([weak](double d) {
        if (auto engine = weak.lock()) engine->hostDurationSink(d);
    }));
    // Read when the item is ready: a pause asked during the load holds it paused there.
    keep(host->isReady.sink([weak](bool ready) {
        if (auto engine = weak.lock()) engine->hostReadinessSink(ready, !engine->loadedOptions_.autoplay);
    }));
    keep(host->failure.sink([weak](const std::optional<PlaybackErrorInfo>& failure) {
        if (!failure) return;
        if (auto engine = weak.lock()) engine->hostFailureSink(*failure);
    }));
    // The host holds a startup failure it takes for a master rejection back for the route to
    // absorb; here no loopback master stands in front of the remote one, so the rejection is the
    // load's error, not a load left loading. A kept host still holds its previous item's rejection
    // until its load below clears it: only what comes after counts.
    keep(host->pendingDisplayRejection.publisher().dropFirst().sink(
        [weak](const std::optional<DisplayRejection>& rejection) {
            if (!rejection) return;
            if (auto engine = weak.lock()) engine->hostDisplayRejectionSink(*rejection);
        }));
    keep(host->didReachEnd.sink([weak](bool ended) {
        if (!ended) return;
        if (auto engine = weak.lock()) engine->hostEndOfMediaSink();
    }));
    keep(host->timeControlStatus.sink([weak](platform::AVPlayerTimeControlStatus status) {
        if (auto engine = weak.lock()) engine->remoteHostTransportStatusSink(status);
    }));

    // 10.–11. The subtitle proxy (and the relay), then the question the host asks about refusals.
    std::optional<platform::URL> proxied = co_await prepareRemoteSubtitleProxy(url, options, generation);
    co_await platform::resumeOn(platform::mainExecutor());
    // A load superseded during the proxy set-up hands nothing to the shared host: its URL would
    // replace the newer load's item.
    if (loadGeneration_ != generation) co_return;
    const platform::URL playURL = proxied.value_or(url);
    // A kept host may still ask an earlier load's relay: only this load's relay answers it. Nor does
    // it hand this route's refusals to the engine's own decoders, as a loopback load before taught
    // it (the remote route has no such escalation and would never hear the request).
    host->upstreamTrustRefusal = nullptr;
    host->softwarePathAvailability = nullptr;
    if (remoteHLSProxy_ && remoteHLSProxy_->prepared.server && remoteHLSProxy_->prepared.server->relay()) {
        std::weak_ptr<HLSOriginRelay> weakRelay = remoteHLSProxy_->prepared.server->relay();
        host->upstreamTrustRefusal = [weakRelay]() -> std::optional<int> {
            auto relay = weakRelay.lock();
            return relay ? relay->upstreamTrustRefusalCode() : std::nullopt;
        };
    }

    // 12.–14.
    const bool handOver = reload_.pendingInPlaceItemHandover;
    reload_.pendingInPlaceItemHandover = false;
    markStartupCheckpoint(StartupCheckpoint::sessionConstructed, generation);
    SessionLoadContract contract;
    contract.isLive = options.isLive;
    contract.liveJoinStartsImmediately = options.liveJoinStartsImmediately;
    contract.forwardBufferDuration = 0;
    contract.surfaceEndFailures = true;
    contract.httpHeaders = options.httpHeaders;
    // Armed for finished playlists too: an HEVC-in-MPEG-TS transcode handed to the system player
    // would show no picture, and the engine's seekable ingest plays it as it plays a file.
    contract.armIngestFallback = options.nativeRemoteHLSIngestFallback;
    contract.readinessDeadline = 45;
    contract.audioIsAtmosStreamCopy = false;
    // The origin's credentials travel only to the origin: the loopback proxy's URL gets none.
    if (proxied) contract.httpHeaders.clear();
    host->load(playURL, startPosition, true, !startPosition.has_value(), handOver, contract);
    startRemoteHLSSubtitleDiscovery(host);

    // 16.–17. The options' autoplay as a play or pause asked during the load left it.
    if (loadedOptions_.autoplay) {
        host->playIntent = true;
        host->play();
    }
    startMemoryProbe();
}

void HalvexEngine::remoteHostCurrentTimeSink(double seconds) {
    axis_.nativeClockSeconds = seconds;
    clock().setCurrentTime(seconds);
    if (isLive.get() && nativeHost_) updateLiveEdgeVerdict(nativeHost_->seekableEnd.get());
}

void HalvexEngine::remoteHostRenderedTimeSink(double seconds) {
    clock().setSourceTime(seconds);
    mirrors_.renderedPositionMirror->setValue(seconds);
}

void HalvexEngine::remoteHostVideoFormatSink(VideoFormat format, const NativeAVPlayerHost& host) {
    sourceVideoFormat = format;
    videoFormat = format;
    if (auto fps = host.detectedVideoFrameRate.get()) sourceVideoFrameRate = *fps;
    if (auto codec = host.detectedVideoCodecName.get()) sourceVideoCodecName = *codec;
}

void HalvexEngine::remoteCarriageRejectedSink(platform::URL url, std::uint64_t generation,
                                              std::optional<double> startPosition) {
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak, url, generation, startPosition]() -> platform::Task<void> {
        auto engine = weak.lock();
        if (!engine) co_return;
        if (engine->loadedOptions_.isLive) {
            co_await engine->rerouteOntoLiveIngest(url, generation, true, std::nullopt);
        } else {
            co_await engine->rerouteFinishedPlaylistOntoIngest(url, generation, startPosition, std::nullopt);
        }
    });
}

void HalvexEngine::remoteOriginRefusedSink(platform::URL url, std::uint64_t generation,
                                           std::optional<double> startPosition) {
    // The refusal as the player's item tells it: "authentication required" is the origin's 401,
    // "no permission" its 403.
    OriginRefusal refusal;
    const auto error = nativeHost_ && nativeHost_->playerItem ? nativeHost_->playerItem->error() : std::nullopt;
    refusal.status = error && error->code == -1013 ? 401 : 403;
    refusal.description = error ? error->localizedDescription : std::string("the origin refused the stream");
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(),
                    [weak, url, generation, startPosition, refusal]() -> platform::Task<void> {
                        auto engine = weak.lock();
                        if (!engine) co_return;
                        std::optional<std::string> detail = std::string("origin refusal");
                        if (engine->loadedOptions_.isLive) {
                            co_await engine->rerouteOntoLiveIngest(url, generation, false, detail, refusal);
                        } else {
                            co_await engine->rerouteFinishedPlaylistOntoIngest(url, generation, startPosition, detail,
                                                                               refusal);
                        }
                    });
}

void HalvexEngine::remoteHostTransportStatusSink(platform::AVPlayerTimeControlStatus status) {
    using Status = platform::AVPlayerTimeControlStatus;
    using Kind = PlaybackState::Kind;
    const Kind kind = state.get().kind();
    if (kind == Kind::error || kind == Kind::idle || kind == Kind::ended) return;
    setIsBuffering(kind == Kind::playing && status == Status::waitingToPlayAtSpecifiedRate);
    if (status == Status::paused) {
        const bool hostDoesNotWantPlay = nativeHost_ && !nativeHost_->playIntent;
        if ((readiness_.hasTransportRolled || hostDoesNotWantPlay) &&
            (kind == Kind::playing || kind == Kind::loading)) {
            setState(PlaybackState::paused());
        }
    } else if (status == Status::waitingToPlayAtSpecifiedRate) {
        if (kind != Kind::playing) setState(PlaybackState::loading());
    } else {
        if (kind != Kind::playing) setState(PlaybackState::playing());
        readiness_.hasTransportRolled = true;
        updatePlaybackPhase();
    }
}

platform::Task<std::optional<platform::URL>> HalvexEngine::prepareRemoteSubtitleProxy(platform::URL url,
                                                                                      LoadOptions options,
                                                                                      std::uint64_t generation) {
    // 1.–3. The relay is needed only when the app trusts what the system does not.
    const bool relayCandidate = EngineTLS::hasServerTrustEvaluator() &&
                                remoteHLSLowered(url.scheme().value_or("")) == "https";
    std::vector<RemoteHLSSubtitleProvider::Track> tracks;
    if (!options.isLive) {
        for (std::size_t i = 0; i < options.externalSubtitles.size(); ++i) {
            const ExternalSubtitleTrack& track = options.externalSubtitles[i];
            if (injectable(track)) {
                tracks.push_back({externalSubtitleTrackIDBase + static_cast<long>(i), track});
            }
        }
    }
    bool relayNeeded = false;
    if (relayCandidate) relayNeeded = co_await HLSOriginRelay::preflightTrust(url, options.httpHeaders);

    // 4.–5.
    std::optional<RemoteHLSSubtitleProxy::Prepared> prepared;
    if (!tracks.empty()) {
        std::exception_ptr refusal;
        try {
            prepared = co_await RemoteHLSSubtitleProxy::prepare(url, tracks, options.httpHeaders, relayNeeded);
        } catch (...) {
            refusal = std::current_exception();
        }
        if (prepared) {
            remoteHLSLog("[HalvexEngine] #316: serving " + std::to_string(tracks.size()) +
                         " external subtitle rendition(s) over a rewritten master at " +
                         prepared->masterURL.absoluteString() + ", media " +
                         (relayNeeded ? "comes back through the HV#495 relay" : "stays at the origin"));
        } else {
            remoteHLSLog("[HalvexEngine] #316: no subtitle renditions on this remote-HLS source (" +
                         RemoteHLSSubtitleProxy::Refusal::message(refusal) +
                         "), the declared sidecars stay host-overlay only");
        }
    }
    if (!prepared && relayNeeded) prepared = RemoteHLSSubtitleProxy::prepareRelayOnly(url, options.httpHeaders);
    if (!prepared) co_return std::nullopt;

    // 6.–7.
    co_await platform::resumeOn(platform::mainExecutor());
    if (loadGeneration_ != generation) {
        prepared->stop();
        co_return std::nullopt;
    }
    // Made in place: a temporary handle would stop the proxy as it is destroyed.
    remoteHLSProxy_.reset(new RemoteHLSProxyHandle{*prepared});
    std::vector<std::pair<long, std::string>> injected;
    if (prepared->provider) {
        const auto& injectedTracks = prepared->provider->tracks;
        const auto renditions = RemoteHLSSubtitleProvider::renditions(injectedTracks);
        for (std::size_t i = 0; i < renditions.size() && i < injectedTracks.size(); ++i) {
            injected.emplace_back(injectedTracks[i].externalID, renditions[i].name);
        }
    }
    noteInjectedSubtitleRenditions(injected);
    co_return prepared->masterURL;
}

void HalvexEngine::stopRemoteHLSSubtitleProxy() {
    auto proxy = std::move(remoteHLSProxy_);
    remoteHLSProxy_.reset();
    if (proxy) proxy->prepared.stop();
}

// The reroute's load of the ingest's reader, in the member's current transport intent; with the
// origin's refusal held for it while it runs.
platform::Task<void> HalvexEngine::loadRefusedPlaylist(std::shared_ptr<IOReader> reader, std::optional<double> position,
                                                       LoadOptions options, std::optional<OriginRefusal> refusal) {
    if (refusal) {
        refusal->reader = reader.get();
        originRefusal_ = refusal;
    }
    struct Forget {
        HalvexEngine& engine;
        const IOReader* reader;
        ~Forget() {
            if (engine.originRefusal_ && engine.originRefusal_->reader == reader) engine.originRefusal_.reset();
        }
    } forget{*this, reader.get()};
    // The switch is the engine's own, not the member's: it goes on as the member left the film (a
    // pause made after the first load completed holds), not as that load's autoplay said. The remote
    // player's host carries that word; the intent a load left for its rebuild may be older.
    options.autoplay = nativeHost_ ? nativeHost_->playIntent : transportIntentForRebuild();
    std::exception_ptr failure;
    try {
        co_await load(MediaSource::custom(reader, std::string("mpegts")), position, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A failed load leaves nothing of its own asking the origin: the reader made for it ends with
    // it (its downloads, its session and the session's connections), not at the next load.
    reader->close();
    std::rethrow_exception(failure);
}

platform::Task<void> HalvexEngine::rerouteOntoLiveIngest(platform::URL url, std::uint64_t generation,
                                                         bool recordVerdict, std::optional<std::string> detail,
                                                         std::optional<OriginRefusal> refusal) {
    co_await platform::resumeOn(platform::mainExecutor());
    if (loadGeneration_ != generation) {
        remoteHLSLog("[HalvexEngine] #168: ingest reroute dropped (session superseded)");
        co_return;
    }
    const std::string reason = detail ? "HV#363: " + *detail
                                      : "#168: nativeRemoteHLS built no video track for a master that advertises video";
    remoteHLSLog("[HalvexEngine] " + reason + "; rerouting onto the live-ingest loopback path (TS -> fMP4 remux)");
    if (recordVerdict) recovery_.rerouteVerdictMemory.record(url, timeSource_.continuous());
    LoadOptions options = loadedOptions_;
    options.nativeRemoteHLS = false;
    auto reader = HLSLiveIngestReader::make(url, options.httpHeaders, HLSLiveIngestReader::Role::mainVideo,
                                            std::nullopt, &timeSource_);
    std::exception_ptr failure;
    try {
        co_await loadRefusedPlaylist(reader, std::nullopt, options, refusal);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logIngestRerouteFailure(failure);
}

platform::Task<void> HalvexEngine::rerouteFinishedPlaylistOntoIngest(platform::URL url, std::uint64_t generation,
                                                                     std::optional<double> startPosition,
                                                                     std::optional<std::string> detail,
                                                                     std::optional<OriginRefusal> refusal) {
    co_await platform::resumeOn(platform::mainExecutor());
    const auto keep = shared_from_this();  // the engine outlives the playlist fetch and the nested load
    if (loadGeneration_ != generation) {
        remoteHLSLog("[HalvexEngine] #168: ingest reroute dropped (session superseded)");
        co_return;
    }
    // Where the member is: the player's time once it has rolled, else where the load started.
    std::optional<double> position = startPosition;
    if (nativeHost_ && readiness_.hasTransportRolled) {
        const double now = nativeHost_->currentTime.get();
        if (std::isfinite(now) && now > 0) position = now;
    }
    LoadOptions options = loadedOptions_;
    options.nativeRemoteHLS = false;
    std::shared_ptr<HLSVODIngestReader> reader;
    std::exception_ptr failure;
    try {
        reader = co_await HLSVODIngestReader::resolveMedia(url, options.httpHeaders);
        // The player was refused, not unable to carry the video: any finished playlist of MPEG-TS
        // segments goes on seekably from where the member is, not from the start on the live ingest.
        if (!reader && refusal) {
            auto direct = HLSVODIngestReader::make(url, options.httpHeaders);
            std::exception_ptr unfit;
            try {
                co_await direct->fetchFiniteMedia();
            } catch (const platform::CancellationError&) {
                direct->close();
                throw;
            } catch (...) {
                unfit = std::current_exception();
            }
            if (unfit) {
                direct->close();
            } else {
                reader = direct;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await platform::resumeOn(platform::mainExecutor());
    if (!failure && loadGeneration_ != generation) {
        if (reader) reader->close();
        remoteHLSLog("[HalvexEngine] #168: ingest reroute dropped (session superseded)");
        co_return;
    }
    // Not HEVC in MPEG-TS (or not finished after all): the live ingest reads any playlist to its end.
    if (!failure && !reader) {
        co_await rerouteOntoLiveIngest(url, generation, false, detail, refusal);
        co_return;
    }
    if (!failure) {
        const std::string reason = detail ? "HV#363: " + *detail + " of a finished playlist"
                                          : "#168: the remote player cannot carry this finished playlist's video";
        char at[48] = "its start";
        if (position) std::snprintf(at, sizeof at, "%.1fs", *position);
        remoteHLSLog("[HalvexEngine] " + reason + "; rerouting onto the seekable ingest at " + std::string(at) +
                     " (TS -> fMP4 remux)");
        try {
            co_await loadRefusedPlaylist(reader, position, options, refusal);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) logIngestRerouteFailure(failure);
}

}  // namespace halvex
