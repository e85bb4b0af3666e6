// The engine's side of external playback (its host, and the public calls that forward to it), now
// playing, the system's media controls and the frame extractors of the current load. AirPlay itself
// is facade/ExternalPlayback's.
#include <cmath>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/facade/ExternalPlayback.h"
#include "HalvexEngine/facade/ExternalPlaybackHost.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/AVFoundation/MPRemoteCommand.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

// ---- the external playback's host ------------------------------------------------------------------

class HalvexEngine::ExternalPlaybackHostImpl final : public ExternalPlaybackHost {
public:
    // Keeps a plain reference to the engine, not a shared one, so the host must not be used once
    // the engine that made it is gone.
    explicit ExternalPlaybackHostImpl(HalvexEngine& engine) : engine_(engine) {}

    platform::Clock& clock() override { return engine_.timeSource_; }
    double currentTime() const override { return engine_.currentTime(); }
    std::uint64_t loadGeneration() const override { return engine_.loadGeneration_; }
    bool sessionPreservingReloadInFlight() const override { return engine_.reload_.sessionPreservingReloadInFlight; }
    // Both conditions must hold. A native session whose source_.loadedURL is empty answers false,
    // because there is no URL to hand to another player.
    bool playsLoadedSourceOnSystemPlayer() const override {
        return engine_.playbackBackend.get() == PlaybackBackend::native && engine_.source_.loadedURL.has_value();
    }
    bool isRemoteHLSBypass() const override { return engine_.loadedOptions_.nativeRemoteHLS; }
    bool hasRemoteHLSSubtitleProxy() const override { return engine_.remoteHLSProxy_ != nullptr; }
    // Returns before the rebuild has run: the reload is a coroutine, spawned on the main executor
    // and not awaited. The task carries a weak pointer, so an engine destroyed before it starts is
    // left alone, and the lock inside then keeps the engine alive until the reload ends.
    void rebuildAtCurrentPosition() override {
        std::weak_ptr<HalvexEngine> weak = engine_.weak_from_this();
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
    void latchFirstFrameForExternalScreen() override { engine_.latchFirstFrameForExternalScreen(); }
    bool externalScreenHoldsPicture() const override { return engine_.externalScreenHoldsPicture(); }
    // A missing player counts as not playing externally.
    bool playerPlaysExternally() const override {
        const auto player = engine_.currentAVPlayer.get();
        return player && player->isExternalPlaybackActive();
    }
    std::shared_ptr<HLSVideoEngine> remuxSession() const override { return engine_.nativeVideoSession_; }
    bool hasNativePlayer() const override { return engine_.nativeHost_ != nullptr; }
    void playOnNativePlayer(const platform::URL& url, double startPosition) override {
        // This local shared pointer keeps the host alive through load and play, even if
        // nativeHost_ is replaced meanwhile.
        const std::shared_ptr<NativeAVPlayerHost> host = engine_.nativeHost_;
        if (!host) return;
        // Copied out before load, so the new item is loaded under the contract of the session it
        // continues and the argument does not alias the host's own field.
        const SessionLoadContract contract = host->sessionContract;
        host->load(url, startPosition, true, false, false, contract);
        host->playIntent = true;
        host->play();
    }
    void subtitleRenditionsNoLongerServed() override { engine_.nativeSubtitleRenditionsServed = false; }

private:
    HalvexEngine& engine_;
};

std::shared_ptr<HalvexEngine::ExternalPlaybackHostImpl> HalvexEngine::makeExternalPlaybackHost() {
    return std::make_shared<ExternalPlaybackHostImpl>(*this);
}

// Dereferences externalPlaybackHost_, so makeExternalPlaybackHost must have run and its result
// been stored before this is called.
std::shared_ptr<ExternalPlayback> HalvexEngine::makeExternalPlayback() {
    return ExternalPlayback::make(*externalPlaybackHost_);
}

// ---- AirPlay, as the engine's public calls reach it ------------------------------------------------

std::optional<std::string> HalvexEngine::currentAirPlayReceiverUID() {
    return ExternalPlayback::currentAirPlayReceiverUID();
}

bool HalvexEngine::audioRouteHasOutput(std::string_view portType) {
    return ExternalPlayback::audioRouteHasOutput(portType);
}

// Two signs count, and either is enough: the player reports external playback, or the audio route
// has an AirPlay output. Backends other than native answer false first, so a software session
// whose sound goes to AirPlay does not count as having its picture on an external screen.
bool HalvexEngine::externalScreenHoldsPicture() const {
    if (playbackBackend.get() != PlaybackBackend::native) return false;
    if (auto player = currentAVPlayer.get(); player && player->isExternalPlaybackActive()) return true;
    return audioRouteHasOutput(platform::AVAudioSessionPortAirPlay);
}

HalvexEngine::AirPlayServing HalvexEngine::resolveAirPlayServing(const platform::URL& playlist,
                                                                 const HLSVideoEngine& session) {
    auto serving = externalPlayback_->resolveServing(playlist, session);
    // The URL is moved out of the local result, so serving.url must not be read after this.
    return {std::move(serving.url), serving.servesMaster};
}

void HalvexEngine::armAirPlayProgressWatchdog(std::uint64_t generation, double startPosition) {
    externalPlayback_->armReceiverStartCheck(generation, startPosition);
}

void HalvexEngine::externalPlaybackActiveChanged(std::optional<bool> active) {
    externalPlayback_->externalPlaybackActiveChanged(active);
}

void HalvexEngine::reconcileHeldExternalPlaybackEdge() { externalPlayback_->reconcileHeldEdge(); }

void HalvexEngine::bridgeReconcileHeldExternalPlaybackEdge() { reconcileHeldExternalPlaybackEdge(); }

bool HalvexEngine::airPlayActive() const { return externalPlayback_->airPlayActive(); }

bool HalvexEngine::airPlayServedMasterToReceiver() const { return externalPlayback_->airPlayServedMasterToReceiver(); }

// Passes on the reference it gets from externalPlayback_, without a copy. A caller that needs the
// set beyond that object's life has to copy it.
const std::set<std::string>& HalvexEngine::airPlayReceiversRefusingHDRMaster() const {
    return externalPlayback_->airPlayReceiversRefusingHDRMaster();
}

// ---- the now-playing state -----------------------------------------------------------------------

void HalvexEngine::NowPlayingState::resetForStop() {
    // Drops what setExternalMetadata and setVideoNowPlayingInfo stored, so the stopped title's
    // data is not left for the next one.
    pendingExternalMetadata.clear();
    pendingVideoNowPlayingInfo.clear();
}

// ---- now playing and metadata --------------------------------------------------------------------

std::shared_ptr<platform::MPNowPlayingSession> HalvexEngine::audioNowPlayingSession() const {
    // The route must be active and have a host. A host left over while the route is inactive gives
    // null, so callers have to handle null in both cases.
    if (!audioRoute_.audioAVPlayerActive || !audioRoute_.audioAVPlayerHost) return nullptr;
    return audioRoute_.audioAVPlayerHost->nowPlayingSession;
}

std::shared_ptr<platform::MPNowPlayingSession> HalvexEngine::videoNowPlayingSession() const {
    return nativeHost_ ? nativeHost_->nowPlayingSession : nullptr;
}

void HalvexEngine::setExternalMetadata(platform::AVMetadataItems items) {
    // Stored whether or not a host exists, so metadata set before a load is not lost; the hosts
    // that do exist get it right away.
    nowPlaying_.pendingExternalMetadata = items;
    if (nativeHost_) nativeHost_->setExternalMetadata(items);
    if (audioRoute_.audioAVPlayerHost) {
        // The audio host keeps its own pending copy as well, because it may not have an item yet.
        // When it has one, the item is updated directly too.
        audioRoute_.audioAVPlayerHost->pendingExternalMetadata = items;
        if (const auto& item = audioRoute_.audioAVPlayerHost->playerItem()) item->setExternalMetadata(items);
    }
}

void HalvexEngine::setVideoNowPlayingInfo(platform::MediaDictionary info) {
    // The copy is stored before info is moved into the host; the other way round would store a
    // moved-from dictionary.
    nowPlaying_.pendingVideoNowPlayingInfo = info;
    if (nativeHost_) nativeHost_->setNowPlayingInfo(std::move(info));
}

void HalvexEngine::setAudioNowPlayingInfo(platform::MediaDictionary info) {
    nowPlaying_.pendingAudioNowPlayingInfo = info;
    if (audioRoute_.audioAVPlayerHost) audioRoute_.audioAVPlayerHost->setNowPlayingInfo(std::move(info));
}

// ---- the system's media controls -------------------------------------------------------------------

std::shared_ptr<void> HalvexEngine::attachRemoteCommands(platform::MPRemoteCommandCenter& commands) {
    using platform::MPRemoteCommandEvent;
    using Status = platform::MPRemoteCommandHandlerStatus;
    // The handlers reach the engine through this weak pointer, so registered commands do not keep
    // it alive.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // The engine when it has something to act on.
    auto loaded = [weak]() -> std::shared_ptr<HalvexEngine> {
        // A destroyed engine and one with nothing loaded look the same to the handlers: both give
        // null, which they report as noActionableNowPlayingItem.
        auto engine = weak.lock();
        if (!engine || engine->playbackBackend.get() == PlaybackBackend::none) return nullptr;
        return engine;
    };
    // A command handler has to return its status at once, while seek is a coroutine. The seek is
    // therefore spawned, and the success reported to the system means that it was accepted, not
    // that it has landed.
    auto seekTo = [](const std::shared_ptr<HalvexEngine>& engine, double seconds) {
        std::weak_ptr<HalvexEngine> held = engine;
        platform::spawn(platform::mainExecutor(), [held, seconds]() -> platform::Task<void> {
            auto target = held.lock();
            if (!target) co_return;
            co_await target->seek(seconds);
        });
    };

    // Owns the registrations: its destructor removes the targets from their commands. It stores
    // raw command pointers, so the command center has to outlive the returned handle.
    struct Registrations {
        std::vector<std::pair<platform::MPRemoteCommand*, std::shared_ptr<void>>> targets;
        ~Registrations() {
            for (auto& [command, token] : targets) command->removeTarget(token);
        }
    };
    auto registrations = std::make_shared<Registrations>();
    auto add = [&](platform::MPRemoteCommand& command, platform::MPRemoteCommand::Handler handler) {
        // The token is kept beside its command because removeTarget needs both.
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
        // The finite check has to come before the clamp: std::max(0.0, NaN) yields 0.0, so a NaN
        // position would otherwise jump to the start.
        if (!event.positionTime || !std::isfinite(*event.positionTime)) return Status::commandFailed;
        seekTo(engine, std::max(0.0, *event.positionTime));
        return Status::success;
    });
    // Builds the handler for both skip commands; direction is +1 or -1. The command pointer is
    // captured so that its preferred intervals are read when the user skips, and a change made
    // after registration still counts.
    auto skip = [loaded, seekTo](double direction, platform::MPRemoteCommand* command) {
        return [loaded, seekTo, direction, command](const MPRemoteCommandEvent& event) {
            auto engine = loaded();
            if (!engine) return Status::noActionableNowPlayingItem;
            double interval = event.interval.value_or(0);
            // The event's own interval wins, then the first preferred one, then 15 seconds. An
            // explicit interval of 0 is not replaced by a default; the check below rejects it.
            if (!event.interval) {
                const auto offered = command->preferredIntervals();
                interval = offered.empty() ? 15.0 : offered.front();
            }
            if (!std::isfinite(interval) || interval <= 0) return Status::commandFailed;
            double target = engine->currentTime() + direction * interval;
            const double length = engine->duration.get();
            // With a length of 100 s, a 15 s skip forward from 95 gives 110 and is cut to 100, and
            // a 15 s skip back from 10 gives -5 and becomes 0. A length of 0 must not be applied,
            // since it would send the skip to the start.
            if (length > 0 && !engine->isLive.get()) target = std::min(target, length);
            seekTo(engine, std::max(0.0, target));
            return Status::success;
        };
    };
    add(commands.skipForwardCommand, skip(1.0, &commands.skipForwardCommand));
    add(commands.skipBackwardCommand, skip(-1.0, &commands.skipBackwardCommand));
    // The caller has to keep this handle: releasing its last copy unregisters the commands.
    return registrations;
}

// ---- frame extractors ------------------------------------------------------------------------------

std::shared_ptr<ExtractorYieldState> HalvexEngine::makeExtractorYieldState() {
    return std::make_shared<ExtractorYieldState>();
}

std::shared_ptr<FrameExtractor> HalvexEngine::makeFrameExtractor() {
    // Filled from the load that is current at the time of the call. An extractor made earlier does
    // not pick up the URL, headers or disc title of a later load.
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
    // Independent of the loaded source, but it gets the same yield state as the extractors made
    // for the load.
    return FrameExtractor::makeForURL(url, std::move(httpHeaders), extractorYieldState_);
}

}  // namespace halvex
