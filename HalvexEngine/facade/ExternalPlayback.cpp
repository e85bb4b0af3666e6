// AirPlay and external playback of the engine.
//
// The loopback route's playlists live on the device. When the system player sends the picture to a
// wireless receiver, the receiver fetches them itself over the LAN: the player is handed the LAN
// address, and a receiver that does not start an HDR master within 5 s is given the media playlist
// (and remembered, for HDR sources). A change of the player's external playback rebuilds the
// session in place for the new address; during a session-preserving reload the change is held and
// replayed when the reload ends. A wired HDMI output plays locally and keeps the master.
//
// The loopback server itself stays bound to 127.0.0.1 (this system serves nothing to the network),
// so a LAN address handed to a receiver is the choice only; in the window, external playback is the
// browser's Remote Playback API, whose prompt the app cannot drive as an audio route.
#include "HalvexEngine/facade/ExternalPlayback.h"

#include <chrono>

#include "HalvexEngine/facade/ExternalPlaybackHost.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/FixedDigits.h"
#include "Platform/Foundation/URLComponents.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter airPlayLog{EngineLog::Category::engine};

const char* airPlayFlag(bool value) { return value ? "true" : "false"; }

std::string airPlayTwoDecimals(double value) { return platform::fixedDigits(value, 2); }

// `url` with `host` as its host and, when `mediaPlaylist`, "media.m3u8" as its last path component.
platform::URL airPlayLANURL(const platform::URL& url, const std::string& host, bool mediaPlaylist) {
    platform::URLComponents components(url);
    if (!components.setHost(host)) return url;
    if (mediaPlaylist) {
        std::string path = components.path();
        const auto slash = path.rfind('/');
        path = (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + "media.m3u8";
        components.setPath(path);
    }
    return components.url().value_or(url);
}

}  // namespace

std::shared_ptr<ExternalPlayback> ExternalPlayback::make(ExternalPlaybackHost& host) {
    return std::shared_ptr<ExternalPlayback>(new ExternalPlayback(host));
}

ExternalPlayback::ExternalPlayback(ExternalPlaybackHost& host) : host_(host) {}

ExternalPlayback::~ExternalPlayback() {
    airPlayProgressWatchdog_.cancel();
    externalPlaybackObservation_.cancel();
}

// ---- route facts ---------------------------------------------------------------------------------

std::optional<std::string> ExternalPlayback::currentAirPlayReceiverUID() {
    const auto route = platform::AVAudioSession::sharedInstance().currentRoute();
    for (const auto& output : route.outputs) {
        if (output.portType == platform::AVAudioSessionPortAirPlay) return output.uid;
    }
    return std::nullopt;
}

bool ExternalPlayback::audioRouteHasOutput(std::string_view portType) {
    return platform::AVAudioSession::sharedInstance().currentRoute().hasOutput(portType);
}

// ---- the serving choice of the loopback load ----------------------------------------------------

ExternalPlayback::Serving ExternalPlayback::resolveServing(const platform::URL& playlist,
                                                           const HLSVideoEngine& session) {
    airPlayServedMasterToReceiver_ = false;
    const bool sessionServesMaster = session.servingMasterPlaylist();
    if (!airPlayActive_) return {playlist, sessionServesMaster};

    const bool sourceIsHDR = session.servedSourceIsHDR();
    const std::optional<std::string> receiver = currentAirPlayReceiverUID();
    const bool refused = receiver && airPlayReceiversRefusingHDRMaster_.contains(*receiver);
    const bool media = (refused && sourceIsHDR) || !sessionServesMaster;
    const std::optional<std::string> lan = HLSLocalServer::primaryLANIPv4Address();
    if (!lan) {
        airPlayLog("[AirPlay] no LAN IP; keeping " + playlist.absoluteString());
        return {playlist, sessionServesMaster};
    }
    const platform::URL url = airPlayLANURL(playlist, *lan, media);
    airPlayServedMasterToReceiver_ = !media;
    airPlayLog("[AirPlay] loadNative serving via " + url.absoluteString() +
               " (playlist=" + (media ? "media" : "master") + " sourceIsHDR=" + airPlayFlag(sourceIsHDR) +
               " refusedBefore=" + airPlayFlag(refused) + " subtitle renditions " + (media ? "dropped" : "carried") +
               ")");
    return {url, !media};
}

// ---- the receiver's start check -------------------------------------------------------------------

void ExternalPlayback::armReceiverStartCheck(std::uint64_t generation, double startPosition) {
    airPlayProgressWatchdog_.cancel();
    airPlayProgressWatchdog_ = {};
    if (!airPlayActive_ || !airPlayServedMasterToReceiver_) return;
    const double armedAt = host_.currentTime();
    std::weak_ptr<ExternalPlayback> weak = weak_from_this();
    platform::Clock* timeSource = &host_.clock();
    airPlayProgressWatchdog_ = platform::spawn(
        platform::mainExecutor(), [weak, timeSource, generation, startPosition, armedAt]() -> platform::Task<void> {
            try {
                co_await platform::sleepFor(*timeSource, std::chrono::seconds(5));
            } catch (const platform::CancellationError&) {
                co_return;
            }
            if (platform::isCancelled()) co_return;
            auto self = weak.lock();
            if (!self || self->host_.loadGeneration() != generation) co_return;
            if (!self->airPlayActive_ || !self->airPlayServedMasterToReceiver_) co_return;
            const std::shared_ptr<HLSVideoEngine> session = self->host_.remuxSession();
            if (!self->host_.hasNativePlayer() || !session) co_return;
            const std::optional<platform::URL> media = session->mediaPlaylistURL();
            if (!media) co_return;

            const double advanced = self->host_.currentTime() - armedAt;
            if (advanced >= 0.5 || session->hasServedMediaSegment()) co_return;  // the receiver started

            const std::optional<std::string> receiver = currentAirPlayReceiverUID();
            bool remembered = false;
            if (receiver && session->servedSourceIsHDR()) {
                self->airPlayReceiversRefusingHDRMaster_.insert(*receiver);
                remembered = true;
            }
            airPlayLog("[AirPlay] receiver did not start in 5s (clock advanced " + airPlayTwoDecimals(advanced) +
                           "s, no segment fetched); the playlist it was handed is refused, falling back to the LAN "
                           "media playlist (subtitle renditions dropped" +
                           (remembered ? std::string(", and this receiver is remembered as refusing HDR masters")
                                       : std::string()) +
                           ")",
                       EngineLog::Category::session);
            session->stopServingMasterPlaylist();
            self->host_.subtitleRenditionsNoLongerServed();
            self->airPlayServedMasterToReceiver_ = false;

            platform::URL target = *media;
            if (auto lan = HLSLocalServer::primaryLANIPv4Address()) target = airPlayLANURL(target, *lan, false);
            self->host_.playOnNativePlayer(target, startPosition);
        });
}

void ExternalPlayback::resetForTeardown() {
    airPlayProgressWatchdog_.cancel();
    airPlayProgressWatchdog_ = {};
    airPlayServedMasterToReceiver_ = false;
}

// ---- the player's external playback --------------------------------------------------------------

void ExternalPlayback::observe(const std::shared_ptr<platform::AVPlayer>& player) {
    externalPlaybackObservation_.cancel();
    externalPlaybackObservation_ = {};
    if (!player) return;
    std::weak_ptr<ExternalPlayback> weak = weak_from_this();
    externalPlaybackObservation_ = player->isExternalPlaybackActive.observe(
        {.initial = false, .newValue = true},
        [weak](const platform::NSKeyValueObservedChange<bool>& change) {
            if (auto self = weak.lock()) self->externalPlaybackActiveChanged(change.newValue.value_or(false));
        },
        &platform::mainExecutor());
}

void ExternalPlayback::externalPlaybackActiveChanged(std::optional<bool> active) {
    std::weak_ptr<ExternalPlayback> weak = weak_from_this();
    const bool value = active.value_or(false);
    // A hop: the observation may report on any thread.
    platform::mainExecutor().enqueue(platform::Job([weak, value] {
        if (auto self = weak.lock()) self->applyEdge(value);
    }));
}

void ExternalPlayback::applyEdge(bool active) {
    if (host_.sessionPreservingReloadInFlight()) {
        externalPlaybackEdgeHeld_ = true;
        airPlayLog(std::string("[AirPlay] external playback ") + airPlayFlag(active) +
                   " during a session-preserving reload; holding the edge until the rebuilt item settles");
        return;
    }
    bool wireless = false;
    if (active) {
        host_.latchFirstFrameForExternalScreen();
        const bool hdmi = audioRouteHasOutput(platform::AVAudioSessionPortHDMI);
        if (hdmi)
            airPlayLog(
                "[AirPlay] external playback active on wired HDMI -> keep loopback + master (DV/HDR passthrough)");
        wireless = !hdmi;
        if (airPlayActive_ == wireless) return;
    } else {
        if (!airPlayActive_) return;
        wireless = false;
    }
    airPlayActive_ = wireless;
    if (!host_.playsLoadedSourceOnSystemPlayer()) return;
    const bool remoteHLS = host_.isRemoteHLSBypass();
    // The remote playlist is reachable from the receiver as it is.
    if (remoteHLS && !host_.hasRemoteHLSSubtitleProxy()) return;
    airPlayLog(std::string("[AirPlay] external playback ") +
               (wireless ? "active (wireless) -> LAN reload" : "ended -> loopback reload") +
               (remoteHLS ? " (remote-HLS bypass on its #316 subtitle origin)" : ""));
    host_.rebuildAtCurrentPosition();
}

void ExternalPlayback::reconcileHeldEdge() {
    if (!externalPlaybackEdgeHeld_) return;
    externalPlaybackEdgeHeld_ = false;
    const bool active = host_.externalScreenHoldsPicture();
    airPlayLog(std::string("[AirPlay] reconciling the held edge after the reload: active=") + airPlayFlag(active) +
               " (player=" + airPlayFlag(host_.playerPlaysExternally()) +
               " route=" + airPlayFlag(audioRouteHasOutput(platform::AVAudioSessionPortAirPlay)) + ")");
    applyEdge(active);
}

}  // namespace halvex
