// AirPlay and external playback, now playing, the system's media controls and the frame
// extractors of the current load.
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
#include <cmath>
#include <cstdio>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/AVFoundation/MPRemoteCommand.h"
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

// ---- the external playback state -------------------------------------------------------------------

void HalvexEngine::ExternalPlaybackState::resetForTeardown() {
    cancelAndClear(airPlayProgressWatchdog);
    airPlayServedMasterToReceiver = false;
}

void HalvexEngine::ExternalPlaybackState::resetForStop() {
    pendingExternalMetadata.clear();
    pendingVideoNowPlayingInfo.clear();
}

// ---- route facts ---------------------------------------------------------------------------------

std::optional<std::string> HalvexEngine::currentAirPlayReceiverUID() {
    const auto route = platform::AVAudioSession::sharedInstance().currentRoute();
    for (const auto& output : route.outputs) {
        if (output.portType == platform::AVAudioSessionPortAirPlay) return output.uid;
    }
    return std::nullopt;
}

bool HalvexEngine::audioRouteHasOutput(std::string_view portType) {
    return platform::AVAudioSession::sharedInstance().currentRoute().hasOutput(portType);
}

bool HalvexEngine::externalScreenHoldsPicture() const {
    if (playbackBackend.get() != PlaybackBackend::native) return false;
    if (auto player = currentAVPlayer.get(); player && player->isExternalPlaybackActive()) return true;
    return audioRouteHasOutput(platform::AVAudioSessionPortAirPlay);
}

// ---- the serving choice of the loopback load ----------------------------------------------------

HalvexEngine::AirPlayServing HalvexEngine::resolveAirPlayServing(const platform::URL& playlist,
                                                                 const HLSVideoEngine& session) {
    externalPlayback_.airPlayServedMasterToReceiver = false;
    const bool sessionServesMaster = session.servingMasterPlaylist();
    if (!externalPlayback_.airPlayActive) return {playlist, sessionServesMaster};

    const bool sourceIsHDR = session.servedSourceIsHDR();
    const std::optional<std::string> receiver = currentAirPlayReceiverUID();
    const bool refused = receiver && externalPlayback_.airPlayReceiversRefusingHDRMaster.contains(*receiver);
    const bool media = (refused && sourceIsHDR) || !sessionServesMaster;
    const std::optional<std::string> lan = HLSLocalServer::primaryLANIPv4Address();
    if (!lan) {
        airPlayLog("[AirPlay] no LAN IP; keeping " + playlist.absoluteString());
        return {playlist, sessionServesMaster};
    }
    const platform::URL url = airPlayLANURL(playlist, *lan, media);
    externalPlayback_.airPlayServedMasterToReceiver = !media;
    airPlayLog("[AirPlay] loadNative serving via " + url.absoluteString() +
               " (playlist=" + (media ? "media" : "master") + " sourceIsHDR=" + airPlayFlag(sourceIsHDR) +
               " refusedBefore=" + airPlayFlag(refused) + " subtitle renditions " + (media ? "dropped" : "carried") +
               ")");
    return {url, !media};
}

// ---- the receiver's start check -------------------------------------------------------------------

void HalvexEngine::armAirPlayProgressWatchdog(std::uint64_t generation, double startPosition) {
    externalPlayback_.airPlayProgressWatchdog.cancel();
    externalPlayback_.airPlayProgressWatchdog = {};
    if (!externalPlayback_.airPlayActive || !externalPlayback_.airPlayServedMasterToReceiver) return;
    const double armedAt = clock_->currentTime().get();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    externalPlayback_.airPlayProgressWatchdog =
        platform::spawn(platform::mainExecutor(), [weak, generation, startPosition, armedAt]() -> platform::Task<void> {
            platform::Clock* timeSource = nullptr;
            {
                auto engine = weak.lock();
                if (!engine) co_return;
                timeSource = &engine->timeSource_;
            }
            try {
                co_await platform::sleepFor(*timeSource, std::chrono::seconds(5));
            } catch (const platform::CancellationError&) {
                co_return;
            }
            if (platform::isCancelled()) co_return;
            auto engine = weak.lock();
            if (!engine || engine->loadGeneration_ != generation) co_return;
            if (!engine->externalPlayback_.airPlayActive || !engine->externalPlayback_.airPlayServedMasterToReceiver)
                co_return;
            const std::shared_ptr<NativeAVPlayerHost> host = engine->nativeHost_;
            const std::shared_ptr<HLSVideoEngine> session = engine->nativeVideoSession_;
            if (!host || !session) co_return;
            const std::optional<platform::URL> media = session->mediaPlaylistURL();
            if (!media) co_return;

            const double advanced = engine->clock_->currentTime().get() - armedAt;
            if (advanced >= 0.5 || session->hasServedMediaSegment()) co_return;  // the receiver started

            const std::optional<std::string> receiver = currentAirPlayReceiverUID();
            bool remembered = false;
            if (receiver && session->servedSourceIsHDR()) {
                engine->externalPlayback_.airPlayReceiversRefusingHDRMaster.insert(*receiver);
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
            engine->nativeSubtitleRenditionsServed = false;
            engine->externalPlayback_.airPlayServedMasterToReceiver = false;

            platform::URL target = *media;
            if (auto lan = HLSLocalServer::primaryLANIPv4Address()) target = airPlayLANURL(target, *lan, false);
            const SessionLoadContract contract = host->sessionContract;
            host->load(target, startPosition, true, false, false, contract);
            host->playIntent = true;
            host->play();
        });
}

// ---- the player's external playback --------------------------------------------------------------

void HalvexEngine::handleExternalPlaybackChange(bool active) { externalPlaybackActiveChanged(active); }

void HalvexEngine::externalPlaybackActiveChanged(std::optional<bool> active) {
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    const bool value = active.value_or(false);
    // A hop: the observation may report on any thread.
    platform::mainExecutor().enqueue(platform::Job([weak, value] {
        if (auto engine = weak.lock()) engine->applyExternalPlaybackEdge(value);
    }));
}

void HalvexEngine::applyExternalPlaybackEdge(bool active) {
    if (reload_.sessionPreservingReloadInFlight) {
        externalPlayback_.externalPlaybackEdgeHeld = true;
        airPlayLog(std::string("[AirPlay] external playback ") + airPlayFlag(active) +
                   " during a session-preserving reload; holding the edge until the rebuilt item settles");
        return;
    }
    bool wireless = false;
    if (active) {
        latchFirstFrameForExternalScreen();
        const bool hdmi = audioRouteHasOutput(platform::AVAudioSessionPortHDMI);
        if (hdmi)
            airPlayLog(
                "[AirPlay] external playback active on wired HDMI -> keep loopback + master (DV/HDR passthrough)");
        wireless = !hdmi;
        if (externalPlayback_.airPlayActive == wireless) return;
    } else {
        if (!externalPlayback_.airPlayActive) return;
        wireless = false;
    }
    externalPlayback_.airPlayActive = wireless;
    if (playbackBackend.get() != PlaybackBackend::native || !source_.loadedURL) return;
    const bool remoteHLS = loadedOptions_.nativeRemoteHLS;
    // The remote playlist is reachable from the receiver as it is.
    if (remoteHLS && !remoteHLSProxy_) return;
    airPlayLog(std::string("[AirPlay] external playback ") +
               (wireless ? "active (wireless) -> LAN reload" : "ended -> loopback reload") +
               (remoteHLS ? " (remote-HLS bypass on its #316 subtitle origin)" : ""));
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak]() -> platform::Task<void> {
        auto engine = weak.lock();
        if (!engine) co_return;
        try {
            co_await engine->reloadAtCurrentPosition();
        } catch (...) {
            // The rebuild publishes its own failure.
        }
    });
}

void HalvexEngine::reconcileHeldExternalPlaybackEdge() {
    if (!externalPlayback_.externalPlaybackEdgeHeld) return;
    externalPlayback_.externalPlaybackEdgeHeld = false;
    const bool active = externalScreenHoldsPicture();
    const auto player = currentAVPlayer.get();
    airPlayLog(std::string("[AirPlay] reconciling the held edge after the reload: active=") + airPlayFlag(active) +
               " (player=" + airPlayFlag(player && player->isExternalPlaybackActive()) +
               " route=" + airPlayFlag(audioRouteHasOutput(platform::AVAudioSessionPortAirPlay)) + ")");
    applyExternalPlaybackEdge(active);
}

void HalvexEngine::bridgeReconcileHeldExternalPlaybackEdge() { reconcileHeldExternalPlaybackEdge(); }

// ---- now playing and metadata --------------------------------------------------------------------

std::shared_ptr<platform::MPNowPlayingSession> HalvexEngine::audioNowPlayingSession() const {
    if (!audioRoute_.audioAVPlayerActive || !audioRoute_.audioAVPlayerHost) return nullptr;
    return audioRoute_.audioAVPlayerHost->nowPlayingSession;
}

std::shared_ptr<platform::MPNowPlayingSession> HalvexEngine::videoNowPlayingSession() const {
    return nativeHost_ ? nativeHost_->nowPlayingSession : nullptr;
}

void HalvexEngine::setExternalMetadata(platform::AVMetadataItems items) {
    externalPlayback_.pendingExternalMetadata = items;
    if (nativeHost_) nativeHost_->setExternalMetadata(items);
    if (audioRoute_.audioAVPlayerHost) {
        audioRoute_.audioAVPlayerHost->pendingExternalMetadata = items;
        if (const auto& item = audioRoute_.audioAVPlayerHost->playerItem()) item->setExternalMetadata(items);
    }
}

void HalvexEngine::setVideoNowPlayingInfo(platform::MediaDictionary info) {
    externalPlayback_.pendingVideoNowPlayingInfo = info;
    if (nativeHost_) nativeHost_->setNowPlayingInfo(std::move(info));
}

void HalvexEngine::setAudioNowPlayingInfo(platform::MediaDictionary info) {
    externalPlayback_.pendingAudioNowPlayingInfo = info;
    if (audioRoute_.audioAVPlayerHost) audioRoute_.audioAVPlayerHost->setNowPlayingInfo(std::move(info));
}

// ---- the system's media controls -------------------------------------------------------------------

std::shared_ptr<void> HalvexEngine::attachRemoteCommands(platform::MPRemoteCommandCenter& commands) {
    using platform::MPRemoteCommandEvent;
    using Status = platform::MPRemoteCommandHandlerStatus;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // The engine when it has something to act on.
    auto loaded = [weak]() -> std::shared_ptr<HalvexEngine> {
        auto engine = weak.lock();
        if (!engine || engine->playbackBackend.get() == PlaybackBackend::none) return nullptr;
        return engine;
    };
    auto seekTo = [](const std::shared_ptr<HalvexEngine>& engine, double seconds) {
        std::weak_ptr<HalvexEngine> held = engine;
        platform::spawn(platform::mainExecutor(), [held, seconds]() -> platform::Task<void> {
            auto target = held.lock();
            if (!target) co_return;
            co_await target->seek(seconds);
        });
    };

    struct Registrations {
        std::vector<std::pair<platform::MPRemoteCommand*, std::shared_ptr<void>>> targets;
        ~Registrations() {
            for (auto& [command, token] : targets) command->removeTarget(token);
        }
    };
    auto registrations = std::make_shared<Registrations>();
    auto add = [&](platform::MPRemoteCommand& command, platform::MPRemoteCommand::Handler handler) {
        registrations->targets.emplace_back(&command, command.addTarget(std::move(handler)));
    };
    add(commands.playCommand, [loaded](const MPRemoteCommandEvent&) {
        auto engine = loaded();
        if (!engine) return Status::noActionableNowPlayingItem;
        engine->play();
        return Status::success;
    });
    add(commands.pauseCommand, [loaded](const MPRemoteCommandEvent&) {
        auto engine = loaded();
        if (!engine) return Status::noActionableNowPlayingItem;
        engine->pause();
        return Status::success;
    });
    add(commands.togglePlayPauseCommand, [loaded](const MPRemoteCommandEvent&) {
        auto engine = loaded();
        if (!engine) return Status::noActionableNowPlayingItem;
        engine->togglePlayPause();
        return Status::success;
    });
    add(commands.stopCommand, [loaded](const MPRemoteCommandEvent&) {
        auto engine = loaded();
        if (!engine) return Status::noActionableNowPlayingItem;
        engine->stop();
        return Status::success;
    });
    add(commands.changePlaybackPositionCommand, [loaded, seekTo](const MPRemoteCommandEvent& event) {
        auto engine = loaded();
        if (!engine) return Status::noActionableNowPlayingItem;
        if (!event.positionTime || !std::isfinite(*event.positionTime)) return Status::commandFailed;
        seekTo(engine, std::max(0.0, *event.positionTime));
        return Status::success;
    });
    auto skip = [loaded, seekTo](double direction, platform::MPRemoteCommand* command) {
        return [loaded, seekTo, direction, command](const MPRemoteCommandEvent& event) {
            auto engine = loaded();
            if (!engine) return Status::noActionableNowPlayingItem;
            double interval = event.interval.value_or(0);
            if (!event.interval) {
                const auto offered = command->preferredIntervals();
                interval = offered.empty() ? 15.0 : offered.front();
            }
            if (!std::isfinite(interval) || interval <= 0) return Status::commandFailed;
            double target = engine->currentTime() + direction * interval;
            const double length = engine->duration.get();
            if (length > 0 && !engine->isLive.get()) target = std::min(target, length);
            seekTo(engine, std::max(0.0, target));
            return Status::success;
        };
    };
    add(commands.skipForwardCommand, skip(1.0, &commands.skipForwardCommand));
    add(commands.skipBackwardCommand, skip(-1.0, &commands.skipBackwardCommand));
    return registrations;
}

// ---- frame extractors ------------------------------------------------------------------------------

std::shared_ptr<ExtractorYieldState> HalvexEngine::makeExtractorYieldState() {
    return std::make_shared<ExtractorYieldState>();
}

std::shared_ptr<FrameExtractor> HalvexEngine::makeFrameExtractor() {
    FrameExtractorLoadSource load;
    load.isCustomSource = source_.isCustomSource;
    load.reader = source_.customReader;
    load.formatHint = source_.customFormatHint;
    load.url = source_.loadedURL;
    load.httpHeaders = loadedOptions_.httpHeaders;
    load.discTitleID = source_.activeDiscTitleID;
    return FrameExtractor::makeForLoad(load, extractorYieldState_);
}

std::shared_ptr<FrameExtractor> HalvexEngine::makeFrameExtractor(const platform::URL& url,
                                                                 std::map<std::string, std::string> httpHeaders) {
    return FrameExtractor::makeForURL(url, std::move(httpHeaders), extractorYieldState_);
}

}  // namespace halvex
