// The software route and the two audio-only routes: the engine demuxes and decodes the source
// itself (SoftwarePlaybackHost, AudioPlaybackHost) or hands an audio URL to the system player
// (AudioAVPlayerHost). Each load builds and wires its host, then opens the source and starts the
// host off the main thread; a superseded load stops what it started and ends with a cancellation.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/decode/DeinterlaceFilter.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/SoftwarePiPSource.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {
namespace {

std::string softwareLoadFixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

}  // namespace

// ---- the audio route state ---------------------------------------------------------------------------

void HalvexEngine::AudioRouteState::resetForTeardown() {
    // Subscriptions go before the host is stopped, so nothing it publishes while stopping reaches
    // the engine as if it were still playing.
    audioCancellables.clear();
    if (audioHost) audioHost->stop();
    audioHost.reset();
    audioNativeCancellables.clear();
    audioAVPlayerActive = false;
    // This host is stopped but not released: loadAudioAVPlayerHost creates it once and uses it
    // again for the next title, while audioHost is built anew for each load.
    if (audioAVPlayerHost) audioAVPlayerHost->stop();
}

DemuxerOpenProfile HalvexEngine::pumpOpenProfile(const LoadOptions& options) {
    DemuxerOpenProfile profile;
    // The fallbacks apply when the caller set no value: 52428800 is 50 × 1024 × 1024, or 50 MiB,
    // and 60000000 is 60 seconds in the microseconds libavformat counts in.
    profile.probesize = options.probesize.value_or(52428800);
    profile.maxAnalyzeDuration = options.maxAnalyzeDuration.value_or(60000000);
    profile.avioSequentialOnly = options.sequentialOrigin;
    profile.avioHeldConnection = options.heldSourceConnection;
    profile.declaredDurationSeconds = options.declaredDurationSeconds;
    profile.readerLabel = "pump";
    profile.auditsRecordlessDolbyVision = true;
    return profile;
}

platform::Task<std::shared_ptr<Demuxer>> HalvexEngine::openRouteDemuxer(std::shared_ptr<Demuxer> preopened,
                                                                        platform::URL url,
                                                                        std::map<std::string, std::string> headers,
                                                                        bool isLive) {
    // A demuxer handed in is used as it is, with the profile it was opened with; url, headers and
    // isLive then have no effect.
    std::shared_ptr<Demuxer> demuxer = preopened;
    if (!demuxer) {
        // The profile is built before the work moves to the blocking executor, and the lambda
        // captures copies, so the open itself reads no engine state from another thread.
        const DemuxerOpenProfile profile = pumpOpenProfile(loadedOptions_);
        auto open = [url, headers, profile, isLive] {
            auto opened = std::make_shared<Demuxer>();
            opened->open(url, headers, profile, isLive);
            return opened;
        };
        demuxer = co_await platform::blocking(std::move(open));
    }
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // Installed on a handed-in demuxer as well as on a new one. The phase change is passed on
    // through the main executor, and both lambdas hold the engine weakly, so a reader that
    // outlives the engine neither keeps it alive nor calls into it.
    demuxer->setOnNetworkPhaseChanged([weak](ReaderNetworkPhase phase) {
        platform::mainExecutor().enqueue([weak, phase] {
            if (auto engine = weak.lock()) engine->updateReaderStall(phase);
        });
    });
    co_return demuxer;
}

void HalvexEngine::clearPresentationAxisForHostClock() {
    // The hosts on these routes report their own time, so a shift or map left from an earlier
    // session would misplace positions. The mirror is a separate copy and has to be stored after
    // the map is reset, or its readers would go on using the old one.
    playlistShiftSeconds = 0;
    axis_.presentationAxis = PresentationAxisMap();
    axis_.presentationAxisMirror->store(axis_.presentationAxis);
}

// ---- software route ---------------------------------------------------------------------------

platform::Task<void> HalvexEngine::loadSoftware(platform::URL url, std::map<std::string, std::string> httpHeaders,
                                                std::optional<double> startPosition,
                                                std::optional<std::int32_t> audioSourceStreamIndex, bool isLive,
                                                std::optional<double> dvrWindowSeconds,
                                                std::shared_ptr<Demuxer> preopenedDemuxer, std::uint64_t generation) {
    // An awaited task may resume elsewhere, so the hop to the main executor is repeated after the
    // awaits below, before engine state is touched again.
    co_await platform::resumeOn(platform::mainExecutor());
    // A copy, so the steps that read it see the same values across the suspensions, even if
    // loadedOptions_ changes meanwhile.
    const LoadOptions options = loadedOptions_;

    // 1. The hardware deinterlacer's warm-up (no wait when software deinterlacing is asked for).
    const auto waitStart = std::chrono::steady_clock::now();
    const auto warmup = co_await DeinterlaceHardwareWarmup::shared().awaitOutcome(options.deinterlaceMode ==
                                                                                  DeinterlaceMode::software);
    co_await platform::resumeOn(platform::mainExecutor());
    if (warmup) {
        // Ends a superseded load before it touches the audio session. Without a warm-up outcome
        // this check is skipped, and the one after the session activation does the work.
        ensureLoadCurrent(generation);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
        // Waits under 50 ms are not logged; one of 0.2 s is.
        if (waited >= 0.05) {
            EngineLog::emit("[HalvexEngine] software load waited " + softwareLoadFixed(waited, 3) +
                                "s for hardware deinterlace warm-up (" +
                                std::string(DeinterlaceHardwareWarmup::rawValue(*warmup)) + ")",
                            EngineLog::Category::swPlayback);
        }
    }
    // 2.–3.
    co_await activateRendererAudioSession(audioSourceStreamIndex);
    co_await platform::resumeOn(platform::mainExecutor());
    // Must come before the host is built: a superseded load going on from here would clear the
    // newer load's subscriptions and replace its softwareHost_.
    ensureLoadCurrent(generation);

    // 4.–6. The host.
    softwareCancellables_.clear();
    // Audio delay and deinterlacing are set on the host before host->load below starts it.
    auto host = SoftwarePlaybackHost::make(settings_.videoGravity);
    host->setAudioDelay(options.audioDelaySeconds);
    host->deinterlaceConfig = DeinterlaceConfig{options.deinterlaceMode, options.deinterlaceFieldRate};
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // The host's callbacks do not touch the engine directly: each queues its work on the main
    // executor and looks the engine up again there, since it may be gone by the time the work
    // runs.
    host->onFirstHDR10PlusDetected = [weak] {
        platform::mainExecutor().enqueue([weak] {
            if (auto engine = weak.lock()) engine->upgradeToHDR10Plus();
        });
    };
    host->onLiveEdge = [weak](double edge) {
        platform::mainExecutor().enqueue([weak, edge] {
            if (auto engine = weak.lock()) engine->updateLiveEdgeVerdict(edge);
        });
    };
    // Stored before the source is opened, so the rest of the engine can reach the host while the
    // load is still waiting.
    softwareHost_ = host;
    if (frameTimeObservers_.softwareVideoFrameTimeObserver)
        host->renderer()->setFrameEnqueuedObserver(frameTimeObservers_.softwareVideoFrameTimeObserver);

    // 7.–9.
    auto keep = [this](platform::AnyCancellable token) { softwareCancellables_.push_back(std::move(token)); };
    keep(host->videoDisplaySize.sink([weak](const std::optional<platform::CGSize>& size) {
        if (auto engine = weak.lock()) engine->hostDisplaySizeSink(size);
    }));
    // The source gets the display layer and a weak reference to the engine facade. The facade is
    // kept alive by the engine's own softwarePiPEngine_, not by this source.
    softwarePiPSource = std::make_shared<SoftwarePiPSource>(host->renderer()->displayLayer, isLive,
                                                            std::weak_ptr<SoftwarePiPEngine>(softwarePiPEngine()));
    std::weak_ptr<SoftwarePlaybackHost> weakHost = host;
    // Reads both cue lists afresh whichever of them changed, so the host receives the complete
    // merged set and a change in one track does not wipe out the other. The weak host keeps the
    // subscriptions from holding it alive.
    auto composite = [weak, weakHost] {
        auto engine = weak.lock();
        auto softwareHost = weakHost.lock();
        if (!engine || !softwareHost) return;
        engine->softwareCompositedSubtitlesSink(*softwareHost, engine->subtitleCues.get(),
                                                engine->secondarySubtitleCues.get());
    };
    // dropFirst passes over the value held at the time of subscribing, so compositing starts with
    // the next change of either list.
    keep(subtitleCues.publisher().dropFirst().sink([composite](const std::vector<SubtitleCue>&) { composite(); }));
    keep(secondarySubtitleCues.publisher().dropFirst().sink(
        [composite](const std::vector<SubtitleCue>&) { composite(); }));

    // 11. Volume and rate.
    if (transport_.desiredVolume && host->audioOutput()) host->setVolume(*transport_.desiredVolume);
    const float rate = desiredRateForNewHost(audioRoute_.audioAVPlayerActive || audioRoute_.audioHost != nullptr);
    // A desired rate of 0 is not passed on, which leaves the new host as it was made.
    if (rate != 0) host->setRate(rate);

    // 12. Subtitle settings of the host's tap.
    host->preserveASSMarkupForSubtitleTap = options.preserveASSMarkup;
    if (options.teletextPage) host->teletextPageForSubtitleTap = static_cast<int>(*options.teletextPage);
    prepareSoftwareSubtitles(*host, startPosition);

    // 13.–17.
    clearPresentationAxisForHostClock();
    // Passes the host along because the sink reads its live edge, newest frame and buffered
    // position as well as the time.
    keep(host->currentTime.sink([weak, weakHost](double t) {
        auto engine = weak.lock();
        auto softwareHost = weakHost.lock();
        if (engine && softwareHost) engine->softwareHostCurrentTimeSink(*softwareHost, t);
    }));
    keep(host->sourceClockSeconds.sink([weak](double t) {
        if (auto engine = weak.lock()) engine->softwareHostSourceClockSink(t);
    }));
    // The flag is set first so that updatePlaybackPhase can take it into account.
    readiness_.hasTransportRolled = true;
    updatePlaybackPhase();
    readiness_.sessionPublishesVideoDisplaySignal = true;
    keep(watchFirstFrame(host->isVideoReadyForDisplay.publisher()));
    // These go into softwareCancellables_ with the others, so the next load drops the whole set
    // with one clear.
    subscribeCommonHostSignals(host->duration.publisher(), host->isReady.publisher(), host->failure.publisher(),
                               host->didReachEnd.publisher(), softwareCancellables_);

    // 18.
    if (loadGeneration_ == generation) markStartupCheckpoint(StartupCheckpoint::sessionConstructed, generation);

    // 19.–20. Open and start off the main thread.
    std::shared_ptr<Demuxer> demuxer = co_await openRouteDemuxer(preopenedDemuxer, url, httpHeaders, isLive);
    std::optional<int> audioIndex;
    if (audioSourceStreamIndex) audioIndex = *audioSourceStreamIndex;
    std::optional<int> forward;
    if (options.forwardBufferSegments) forward = static_cast<int>(*options.forwardBufferSegments);
    co_await host->load(demuxer, startPosition, audioIndex, isLive, dvrWindowSeconds, forward);
    co_await platform::resumeOn(platform::mainExecutor());
    if (transport_.desiredVolume && host->audioOutput()) host->setVolume(*transport_.desiredVolume);
    // Stops the local host, not softwareHost_, which may by now belong to a newer load. The stop
    // has to come first, because ensureLoadCurrent leaves the function and the host would go on
    // playing.
    if (loadGeneration_ != generation) {
        host->stop();
        ensureLoadCurrent(generation);
    }
}

namespace {

// The facade as the picture-in-picture source sees it; every call is on the main thread and does
// nothing (or answers the idle values) once the facade is gone.
class FacadePiPEngine final : public SoftwarePiPEngine {
public:
    // Holds the engine weakly: the engine owns this object, so a strong reference would form a
    // cycle and neither would be released.
    explicit FacadePiPEngine(std::weak_ptr<HalvexEngine> engine) : engine_(std::move(engine)) {}
    PlaybackState state() const override {
        auto engine = engine_.lock();
        return engine ? engine->state.get() : PlaybackState::idle();
    }
    double duration() const override {
        auto engine = engine_.lock();
        return engine ? engine->duration.get() : 0;
    }
    double clockSourceTime() const override {
        auto engine = engine_.lock();
        return engine ? engine->clock().sourceTime().get() : 0;
    }
    double clockCurrentTime() const override {
        auto engine = engine_.lock();
        return engine ? engine->clock().currentTime().get() : 0;
    }
    void play() override {
        if (auto engine = engine_.lock()) engine->play();
    }
    void pause() override {
        if (auto engine = engine_.lock()) engine->pause();
    }
    platform::Task<void> seekFromHost(double seconds) override {
        // The strong reference lives in the coroutine, so the engine stays alive until the seek
        // has finished. If the engine is already gone, the task completes at once without seeking.
        auto engine = engine_.lock();
        if (!engine) co_return;
        co_await engine->seek(seconds, HalvexEngine::SeekOrigin::host);
    }

private:
    std::weak_ptr<HalvexEngine> engine_;
};

}  // namespace

std::shared_ptr<SoftwarePiPEngine> HalvexEngine::softwarePiPEngine() {
    // Made on first use and kept, so later loads hand the same facade to their picture-in-picture
    // source.
    if (!softwarePiPEngine_) softwarePiPEngine_ = std::make_shared<FacadePiPEngine>(weak_from_this());
    return softwarePiPEngine_;
}

void HalvexEngine::upgradeToHDR10Plus() {
    // The source fact is recorded whatever the formats are. The source format and the published
    // format are then tested apart, so a format other than hdr10 stays as it is: an hdr10 source
    // shown in another format changes only sourceVideoFormat. A repeated call finds no hdr10 left
    // and neither logs nor changes anything.
    sourceFacts_.sourceCarriesHDR10PlusMetadata = true;
    if (sourceVideoFormat.get() == VideoFormat::hdr10) sourceVideoFormat = VideoFormat::hdr10Plus;
    if (videoFormat.get() == VideoFormat::hdr10) {
        EngineLog::emit("[HalvexEngine] HDR10+ T.35 detected, upgrading videoFormat .hdr10 \u2192 .hdr10Plus");
        videoFormat = VideoFormat::hdr10Plus;
    }
}

void HalvexEngine::subscribeCommonHostSignals(platform::Publisher<double> hostDuration,
                                              platform::Publisher<bool> hostReady,
                                              platform::Publisher<std::optional<PlaybackErrorInfo>> hostFailure,
                                              platform::Publisher<bool> hostEnded,
                                              std::vector<platform::AnyCancellable>& into) {
    // Shared by the three routes. The subscriptions live as long as the caller's vector, and the
    // caller may trim a publisher beforehand, as the system player route does with the duration.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    into.push_back(hostDuration.sink([weak](double d) {
        if (auto engine = weak.lock()) engine->hostDurationSink(d);
    }));
    into.push_back(hostReady.sink([weak](bool ready) {
        if (auto engine = weak.lock()) engine->hostReadinessSink(ready, true);
    }));
    into.push_back(hostFailure.sink([weak](const std::optional<PlaybackErrorInfo>& failure) {
        // An empty value means no failure, so the one held at the time of subscribing does not put
        // the engine into an error.
        if (!failure) return;
        if (auto engine = weak.lock()) engine->hostFailureSink(*failure);
    }));
    into.push_back(hostEnded.sink([weak](bool ended) {
        // Reacts to true alone; a host that sets the flag back to false triggers nothing.
        if (!ended) return;
        if (auto engine = weak.lock()) engine->hostEndOfMediaSink();
    }));
}

// ---- the software and audio hosts' sinks ----------------------------------------------------------

void HalvexEngine::softwareHostCurrentTimeSink(const SoftwarePlaybackHost& host, double seconds) {
    // Buffered as far as anything of the host reaches: the live edge, the newest frame handed to the
    // display layer, the reader's buffered position.
    double buffered = std::max(seconds, host.liveEdgeSeconds());
    if (auto newest = host.newestEnqueuedVideoSeconds()) buffered = std::max(buffered, *newest);
    // Falls back to the playing time when the reader gives no position, which cannot lower the
    // maximum. With time 100, live edge 98, newest frame 101.5 and reader at 112, the result is
    // 112; without the reader it is 101.5. It is never below the current time.
    buffered = std::max(buffered, host.bufferedPositionSeconds().value_or(seconds));
    clock().setCurrentTime(seconds);
    clock().setBufferedPosition(buffered);
}

void HalvexEngine::softwareHostSourceClockSink(double seconds) { clock().setSourceTime(seconds); }

void HalvexEngine::softwareCompositedSubtitlesSink(SoftwarePlaybackHost& host, const std::vector<SubtitleCue>& primary,
                                                   const std::vector<SubtitleCue>& secondary) {
    // Works on a copy, primary cues before secondary. When both lists are empty an empty list is
    // still sent, so the host learns that there is nothing left to draw.
    std::vector<SubtitleCue> cues = primary;
    cues.insert(cues.end(), secondary.begin(), secondary.end());
    host.setCompositedSubtitles(std::move(cues), settings_.pictureInPictureActive);
}

void HalvexEngine::audioHostCurrentTimeSink(double seconds) {
    clock().setCurrentTime(seconds);
    clock().setSourceTime(seconds);
    // Nothing beyond the playing time is claimed as buffered on this route. Source time equals
    // current time because the load has cleared the presentation axis.
    clock().setBufferedPosition(seconds);
}

void HalvexEngine::audioPlayerCurrentTimeSink(double seconds) {
    // Sets no buffered position, unlike the sink of the engine's own audio host above.
    clock().setCurrentTime(seconds);
    clock().setSourceTime(seconds);
}

void HalvexEngine::audioPlayerRebufferingSink(bool rebuffering) {
    const auto kind = state.get().kind();
    // An error state is left untouched, so a late signal from the player cannot alter the
    // buffering flag behind it.
    if (kind == PlaybackState::Kind::error) return;
    // Buffering is shown during playback alone: playing with a rebuffer gives true, while paused
    // with a rebuffer gives false and clears an earlier true.
    setIsBuffering(kind == PlaybackState::Kind::playing && rebuffering);
}

// ---- audio-only routes ------------------------------------------------------------------------

platform::Task<void> HalvexEngine::loadAudioPlaybackHost(platform::URL url,
                                                         std::map<std::string, std::string> httpHeaders,
                                                         std::optional<double> startPosition,
                                                         std::optional<std::int32_t> audioSourceStreamIndex,
                                                         std::shared_ptr<Demuxer> preopenedDemuxer,
                                                         std::uint64_t generation) {
    co_await platform::resumeOn(platform::mainExecutor());
    co_await activateRendererAudioSession(audioSourceStreamIndex);
    co_await platform::resumeOn(platform::mainExecutor());
    // Has to precede the assignment of audioHost, or a superseded load would replace the host of
    // the newer one.
    ensureLoadCurrent(generation);

    auto host = AudioPlaybackHost::make();
    audioRoute_.audioHost = host;
    if (transport_.desiredVolume && host->audioOutput()) host->setVolume(*transport_.desiredVolume);
    // The argument is the constant true, where the software route works it out from the audio
    // route's state.
    const float rate = desiredRateForNewHost(true);
    if (rate != 0) host->setRate(rate);
    clearPresentationAxisForHostClock();

    // Drops the previous host's subscriptions before this one's are added; otherwise both could
    // write to the same clock.
    audioRoute_.audioCancellables.clear();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    audioRoute_.audioCancellables.push_back(host->currentTime.sink([weak](double t) {
        if (auto engine = weak.lock()) engine->audioHostCurrentTimeSink(t);
    }));
    readiness_.hasTransportRolled = true;
    updatePlaybackPhase();
    subscribeCommonHostSignals(host->duration.publisher(), host->isReady.publisher(), host->failure.publisher(),
                               host->didReachEnd.publisher(), audioRoute_.audioCancellables);
    if (loadGeneration_ == generation) markStartupCheckpoint(StartupCheckpoint::sessionConstructed, generation);

    // The audio route opens its source as not live.
    std::shared_ptr<Demuxer> demuxer = co_await openRouteDemuxer(preopenedDemuxer, url, httpHeaders, false);
    std::optional<int> audioIndex;
    if (audioSourceStreamIndex) audioIndex = *audioSourceStreamIndex;
    // The audio index comes before the start position here, the reverse of the software host's
    // load.
    co_await host->load(demuxer, audioIndex, startPosition);
    co_await platform::resumeOn(platform::mainExecutor());
    // The output exists only once the host started: the volume asked for before applies now.
    if (transport_.desiredVolume && host->audioOutput()) host->setVolume(*transport_.desiredVolume);
    if (loadGeneration_ != generation) {
        // As on the software route, the local host is stopped, since audioRoute_.audioHost may
        // already be another load's.
        host->stop();
        ensureLoadCurrent(generation);
    }
}

platform::Task<void> HalvexEngine::loadAudioAVPlayerHost(platform::URL url, std::optional<double> startPosition,
                                                         std::map<std::string, std::string> httpHeaders,
                                                         std::uint64_t generation) {
    co_await platform::resumeOn(platform::mainExecutor());
    // No stream index is given: the system player takes the URL itself, and no demuxer is opened
    // on this route.
    co_await activateRendererAudioSession(std::nullopt);
    co_await platform::resumeOn(platform::mainExecutor());
    ensureLoadCurrent(generation);

    // Created by the first title and reused by later ones, so what is set on it below has to
    // replace whatever the previous title left.
    if (!audioRoute_.audioAVPlayerHost)
        audioRoute_.audioAVPlayerHost = AudioAVPlayerHost::make(sharedItemDiagnosticPool());
    auto host = audioRoute_.audioAVPlayerHost;
    // The player is there from the start, so the volume needs no check for an output and no second
    // attempt after the load.
    if (transport_.desiredVolume) host->avPlayer->setVolume(*transport_.desiredVolume);
    audioRoute_.audioAVPlayerActive = true;
    const float rate = desiredRateForNewHost(true);
    if (rate != 0) host->setRate(rate);
    clearPresentationAxisForHostClock();
    if (host->nowPlayingSession) host->nowPlayingSession->becomeActiveIfPossible();
    // The metadata goes to the host and, when it already has a player item, to that item too.
    host->pendingExternalMetadata = nowPlaying_.pendingExternalMetadata;
    if (const auto& item = host->playerItem()) item->setExternalMetadata(nowPlaying_.pendingExternalMetadata);
    host->setNowPlayingInfo(nowPlaying_.pendingAudioNowPlayingInfo);

    // The host is reused, so without this clear each new title would add another set of sinks and
    // every time update would arrive more than once.
    audioRoute_.audioNativeCancellables.clear();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // The host outlives its title, and still holds the previous title's position and duration until
    // its load below publishes this one's: only what comes after counts.
    audioRoute_.audioNativeCancellables.push_back(host->currentTime.publisher().dropFirst().sink([weak](double t) {
        if (auto engine = weak.lock()) engine->audioPlayerCurrentTimeSink(t);
    }));
    readiness_.hasTransportRolled = true;
    updatePlaybackPhase();
    // Duration is trimmed for the same reason as the time above; readiness, failure and end of
    // media are subscribed with their held values.
    subscribeCommonHostSignals(host->duration.publisher().dropFirst(), host->isReady.publisher(),
                               host->failure.publisher(), host->didReachEnd.publisher(),
                               audioRoute_.audioNativeCancellables);
    audioRoute_.audioNativeCancellables.push_back(host->isRebuffering.sink([weak](bool rebuffering) {
        if (auto engine = weak.lock()) engine->audioPlayerRebufferingSink(rebuffering);
    }));
    // Ends a superseded load before the player is given its URL, whereas the other two routes
    // check again after their host has loaded.
    ensureLoadCurrent(generation);
    markStartupCheckpoint(StartupCheckpoint::sessionConstructed, generation);

    // Not awaited: the call returns and the outcome arrives through the readiness and failure
    // sinks, which is why they are subscribed first.
    host->load(url, httpHeaders, startPosition);
    // A newer load must not hear this one: its player is stopped before the load unwinds.
    if (loadGeneration_ != generation) {
        host->stop();
        // Cleared along with the stop, so the flag does not report an active system player for a
        // load that is about to be cancelled.
        audioRoute_.audioAVPlayerActive = false;
        ensureLoadCurrent(generation);
    }
}

}  // namespace halvex
