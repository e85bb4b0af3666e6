// The facade's load: the entry and the reset of the previous session, the probe with the source
// facts and the display capabilities, the route decision, and the completion of the route with its
// failures and HLS reroutes. Main executor throughout; it leaves it only for the awaited steps (the
// audio-session preparation, the probe open, the RPU read, the interlace sample and the route loads).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "HalvexEngine/HalvexEngine+LoadPending.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/DemuxerError.h"
#include "HalvexEngine/decode/InterlaceProbe.h"
#include "HalvexEngine/decode/SoftwareVideoDecoder.h"
#include "HalvexEngine/decode/VideoRoutePredicates.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/facade/ExternalPlayback.h"
#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/model/DisplayCriteriaController.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/repair/DolbyVisionRecordAudit.h"
#include "HalvexEngine/remux/repair/H264Extradata.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/remux/session/VTProbe.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVPlayerHDRSupport.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/NamedThread.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/PathMarks.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter loadingLog{EngineLog::Category::engine};

// Counts a load as running for as long as its coroutine lives, whichever way it ends.
class LoadRunningMark {
public:
    // The count is held by reference, so it must outlive the mark. In load the mark is declared
    // after self, so it is destroyed first and still finds the engine alive.
    explicit LoadRunningMark(int& count) : count_(count) { ++count_; }
    ~LoadRunningMark() { --count_; }
    // A copy would run the destructor a second time for one increment and leave the count too low,
    // so copying is ruled out.
    LoadRunningMark(const LoadRunningMark&) = delete;
    LoadRunningMark& operator=(const LoadRunningMark&) = delete;

private:
    int& count_;
};
// Takes the lines on display capabilities and display criteria, so they are logged under the
// session category while the rest of the load logs under the engine one.
constexpr EngineLogEmitter logSession{EngineLog::Category::session};

// The AVIOReaderError kind a failure carries, when it is one.
std::optional<AVIOReaderError::Kind> readerErrorKind(const std::exception_ptr& error) {
    // Rethrowing is the standard way to look inside an exception_ptr. The pointer must not be
    // null, since rethrowing a null one is undefined; the callers pass it only after a failure was
    // caught.
    try {
        std::rethrow_exception(error);
    } catch (const AVIOReaderError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

// Closes a demuxer off the main executor once its pending reads were cancelled.
void cancelAndCloseInBackground(const std::shared_ptr<Demuxer>& demuxer) {
    if (!demuxer) return;
    // The cancel comes before the close so that a read still pending is told to give up first. The
    // thread's lambda holds its own shared_ptr, which keeps the demuxer alive until close returns
    // even if the load has already dropped it.
    demuxer->cancel();
    platform::startDetachedThread("HalvexEngine.Demuxer.close", [demuxer] { demuxer->close(); });
}

}  // namespace

// ---- the loaded source and its facts ----------------------------------------------------------------

void HalvexEngine::LoadedSource::resetForTeardown(bool keepingCustomReader) {
    // The reader, its format hint and its seekability go together: either all three survive for a
    // reload of the same custom source, or the reader is closed and all three are cleared. The
    // fields below belong to one session and are cleared in both cases.
    if (!keepingCustomReader) {
        if (customReader) customReader->close();
        customReader.reset();
        customFormatHint.reset();
        customSourceIsSeekable = false;
    }
    lastDetectedVideoCodec = 0;
    readerStall = ReaderNetworkPhase::flowing;
    activeDiscTitleID.reset();
    sourceStartSeconds = 0;
}

// With loadedURL empty, the next load counts as another source in its first step, so a rate set
// before the stop is not carried over on the strength of an equal URL. The custom reader is not
// touched here.
void HalvexEngine::LoadedSource::resetForStop() {
    loadedURL.reset();
    isCustomSource = false;
    customSourceIsSeekable = false;
}

// Assigning a default-constructed value means a field added to SourceFacts later is reset too,
// without an edit here.
void HalvexEngine::SourceFacts::reset() { *this = SourceFacts{}; }

// What one load learns on its way to a route: locals of the load, not fields of the facade.
struct HalvexEngine::LoadRun {
    MediaSource source;
    platform::URL url = platform::URL::fileURL("/");
    bool isCustom = false;
    std::optional<double> startPosition;
    LoadOptions options;
    std::optional<std::int32_t> audioSourceStreamIndex;
    std::optional<int> discTitleID;
    // The facade's loadGeneration_ as this load found it after its own teardown. Once the two
    // differ, a newer load or stop has taken over and this one must publish nothing more.
    std::uint64_t generation = 0;
    std::uint64_t startupGeneration = 0;

    // What the system reports, untouched by the host. clampCapabilities is the same set with the
    // host's Dolby Vision assertion applied, and it alone feeds the format clamp and the native
    // route.
    DisplayCapabilities observed;
    DisplayCapabilities clampCapabilities;
    bool systemDolbyVisionBit = false;
    bool systemHDREligible = false;

    std::shared_ptr<Demuxer> demuxer;
    std::exception_ptr probeError;
    bool probeSucceeded = false;
    // -1 means no video stream was found, which is also the value after a failed probe. Code that
    // wants to tell the two apart has to read probeSucceeded as well.
    int videoStreamIndex = -1;
    int codecID = 0;
    int fieldOrder = 0;
    VideoFormat sourceFormat = VideoFormat::sdr;
    VideoFormat effectiveFormat = VideoFormat::sdr;
    // Three profile values live side by side: the container's record here, the one read from the
    // first RPU in rpuProfile, and routingProfile, which starts as the record's and is replaced
    // when the RPU contradicts it.
    std::optional<HalvexEngine::DolbyVisionRecord> dvRecord;
    bool presentable = false;
    std::optional<int> rpuProfile;
    std::optional<int> routingProfile;
    // True only when the host asked for the base layer and the source has one to present; the
    // host's wish alone does not set it.
    bool baseLayerHonoured = false;
    std::optional<SourceProbe> probe;
    // Holds what the selection rules settled on, not the demuxer's best-stream fallback. It can be
    // empty while activeAudioTrackIndex names a stream.
    std::optional<std::int32_t> resolvedAudio;

    LoadRun(MediaSource s) : source(std::move(s)) {}
};

// ---- entry and reset --------------------------------------------------------------------------

platform::Task<std::optional<SourceProbe>> HalvexEngine::load(MediaSource source, std::optional<double> startPosition,
                                                              LoadOptions options,
                                                              std::optional<std::int32_t> audioSourceStreamIndex,
                                                              std::optional<int> discTitleID) {
    // The engine outlives every load it runs: its continuations touch it after each await.
    const auto self = shared_from_this();
    // The caller may be on any executor. The facade's fields are touched only after this hop,
    // which includes the running count on the next line.
    co_await platform::resumeOn(platform::mainExecutor());
    const LoadRunningMark running(transport_.loadsRunning);

    // 1. The host's rate survives a reload of the same URL and any custom-source load.
    const bool otherSource = !source_.loadedURL || (source.asURL() && !(*source.asURL() == *source_.loadedURL));
    // A custom source has no URL to compare, so it counts as the same source whenever something
    // was loaded before. With A loaded, loading A or a custom reader passes true, and loading B
    // passes false.
    transport_.resetForLoad(!otherSource);

    // 2. A remembered no-video master goes straight to the live-ingest path (#199).
    if (source.asURL() && options.nativeRemoteHLS &&
        recovery_.rerouteVerdictMemory.contains(*source.asURL(), timeSource_.continuous()) && options.isLive &&
        options.nativeRemoteHLSIngestFallback) {
        loadingLog(
            "[HalvexEngine] #199: master is a remembered no-video-track carriage case; routing directly onto the "
            "live-ingest loopback path");
        // With the flag cleared, the load further down takes the probe path instead of the bypass,
        // and the live window takes its length from dvrWindowSeconds.
        options.nativeRemoteHLS = false;
        auto reader = HLSLiveIngestReader::make(*source.asURL(), options.httpHeaders,
                                                HLSLiveIngestReader::Role::mainVideo, std::nullopt, &timeSource_);
        // From here on the load is a custom one: the source record, the loaded URL and the failure
        // handling all follow the custom branch, and the original URL lives on only inside the
        // reader.
        source = MediaSource::custom(reader, std::string("mpegts"));
    }

    // 3. In-place item handover.
    const bool handover = playbackBackend.get() == PlaybackBackend::native &&
                          (reload_.nextLoadRequestsInPlaceItemHandover || settings_.pictureInPictureActive);
    // The request is good for one load, so it is consumed here whether or not the handover
    // applies. The decision itself was taken before the teardown, while playbackBackend still
    // describes the session that is ending.
    reload_.nextLoadRequestsInPlaceItemHandover = false;
    reload_.pendingInPlaceItemHandover = handover;

    // 4. Teardown: this is what supersedes a load still running.
    Pending::stopInternal(*this, playbackBackend.get() == PlaybackBackend::native || nativeHost_ != nullptr, handover);

    // 5, 6.
    mirrors_.hasRenderedFirstFrameMirror->setValue(false);
    DiscRecognition::clearCache();

    // 7. Generations.
    auto run = std::make_shared<LoadRun>(source);
    // Read after the teardown, not before it: a generation taken earlier would be the one the
    // teardown has just made stale, and this load would then treat itself as superseded.
    run->generation = loadGeneration_;
    run->startupGeneration = beginStartup();

    // 8. Source record.
    if (const auto* custom = source.asCustom()) {
        // A custom source has no address of its own, so a fixed placeholder URL stands in wherever
        // one is needed. The parse result is dereferenced unchecked, which relies on that constant
        // being a valid URL.
        run->url = *platform::URL::parse(std::string(SourceProbe::customSourceURL));
        run->isCustom = true;
        source_.isCustomSource = true;
        source_.customReader = custom->reader;
        source_.customFormatHint = custom->formatHint;
    } else {
        run->url = *source.asURL();
        source_.isCustomSource = false;
        source_.customReader = nullptr;
        source_.customFormatHint = std::nullopt;
    }
    // For a custom source this records the placeholder, so a URL load that follows compares
    // unequal and counts as another source.
    source_.loadedURL = run->url;

    // 9. Options; the subtitle carry-over is applied once, from the load's own copy.
    setLoadedOptions(options);
    // The request limit is tied to the URL's origin, so a custom reader has nothing to configure.
    // It is set before the probe so that the first open already falls under it.
    if (!run->isCustom) OriginRequestBudget::shared()->configure(run->url, options.maxConcurrentSourceRequests);
    {
        // The stored options lose the carry-over while run->options keeps it. Reloads and reroutes
        // start from loadedOptions_, so they cannot apply the same carry-over again.
        auto stored = loadedOptions_;
        stored.subtitleSessionCarryover = std::nullopt;
        setLoadedOptions(stored);
    }

    // 10. Live.
    isLive = options.isLive;
    // An empty liveWindow marks on-demand playback. A live source on the remote bypass gets the
    // largest double as its window, in effect no limit of the engine's own, and any other live
    // source gets the host's DVR length, which may be unset.
    if (!options.isLive) {
        live_.liveWindow = std::nullopt;
    } else {
        LiveWindow window;
        window.windowSeconds = options.nativeRemoteHLS ? std::optional<double>(std::numeric_limits<double>::max())
                                                       : options.dvrWindowSeconds;
        live_.liveWindow = window;
    }

    // 11. Transport state.
    setState(PlaybackState::loading());
    // The clock is set to zero a few steps below, so the requested start and the wish to play are
    // kept here while the load is still building its session. Without a start position the value
    // is 0.
    reload_.positionUnderReconstruction = startPosition.value_or(0);
    reload_.transportIntentUnderReconstruction = options.autoplay;
    setIsBuffering(false);
    views_.residentPlaylistRanges.clear();
    residentRanges = std::vector<SecondsRange>{};
    source_.readerStall = ReaderNetworkPhase::flowing;
    updatePlaybackPhase();

    // 12. Per-load reset.
    resetPerLoadFields();

    run->startPosition = startPosition;
    run->options = options;
    run->audioSourceStreamIndex = audioSourceStreamIndex;
    run->discTitleID = discTitleID;

    // 13. The audio session's category, off the main thread; then on with the probe or the bypass.
    co_await prepareAudioSession();

    // Result and failure are held until after the try block, so the in-flight demuxer is cleared
    // in one place for success, error and cancellation alike.
    std::optional<SourceProbe> result;
    std::exception_ptr failure;
    try {
        if (run->options.nativeRemoteHLS) {
            result = co_await loadRemoteHLSBypass(run);
        } else {
            result = co_await loadProbedSource(run);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // 7 (completion). Every exit clears the in-flight demuxer only when it is still this load's.
    if (run->demuxer && source_.inFlightProbeDemuxer == run->demuxer) source_.inFlightProbeDemuxer = nullptr;
    // The exception leaves unchanged. Publishing it is the job of the step that failed, so nothing
    // is reported a second time here.
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

// What a new load starts without beyond its teardown (which already emptied the route, the seek
// state and the axes).
void HalvexEngine::resetPerLoadFields() {
    // The clock goes to zero, not to the start position, because nothing has been opened yet.
    clock().setCurrentTime(0);
    clock().setBufferedPosition(0);
    duration = 0;
    clock().setProgress(0);
    audioTracks = std::vector<TrackInfo>{};
    subtitleTracks = std::vector<TrackInfo>{};
    background_.resetForLoad();
    telemetry_.resetForLoad();
    // The previous remote-HLS load's proxy and relay end with it.
    stopRemoteHLSSubtitleProxy();
    recovery_.resetForLoad();
    metadata = MediaMetadata{};
    discTitles = std::vector<TitleInfo>{};
    selectedDiscTitle = std::nullopt;
    discChapters = std::vector<ChapterInfo>{};
    resetSourceFacts();
}

// Clears the published facts in one go, so that a load that fails early does not leave the
// previous title's size, codec or Dolby Vision profile on show. publishEmptySourceFacts relies on
// this for width, height and pixel aspect, which it does not write itself.
void HalvexEngine::resetSourceFacts() {
    sourceFacts_.reset();
    mediaChapters = std::vector<ChapterInfo>{};
    videoFormat = VideoFormat::sdr;
    sourceVideoFormat = VideoFormat::sdr;
    sourceDVProfile = std::nullopt;
    sourceVideoFrameRate = std::nullopt;
    sourceVideoBitrate = 0;
    sourceVideoCodecName = std::nullopt;
    sourceContainerFormat = std::nullopt;
    sourceVideoWidth = 0;
    sourceVideoHeight = 0;
}

// ---- the remote-HLS bypass ----------------------------------------------------------------------

platform::Task<std::optional<SourceProbe>> HalvexEngine::loadRemoteHLSBypass(std::shared_ptr<LoadRun> run) {
    if (run->options.preferredDecodePath == DecodePath::software) {
        loadingLog(
            "[HalvexEngine] #461: preferredDecodePath=.software ignored on the nativeRemoteHLS bypass; AVPlayer plays "
            "the remote playlist and the engine decodes nothing. Drop nativeRemoteHLS to reach a decode path the "
            "engine owns.");
    }
    Pending::applySubtitleCarryover(*this, run->options);
    // No probe runs on this path, so the route counts as chosen as soon as the bypass is entered.
    markStartupCheckpoint(StartupCheckpoint::routed, run->startupGeneration);
    // A live playlist has no meaningful start offset, so any requested position is dropped and the
    // player begins where it chooses. On-demand playlists keep theirs.
    const std::optional<double> start = run->options.isLive ? std::nullopt : run->startPosition;
    co_await awaitRemoteHLSRoute(run->url, start, run->options);
    // An empty result here still means success: the engine opened nothing itself and so has no
    // probe to hand back.
    co_return std::nullopt;
}

// The bypass route and its failures: a cancellation publishes nothing; any other failure is
// published as the source's open failure and rethrown.
platform::Task<void> HalvexEngine::awaitRemoteHLSRoute(platform::URL url, std::optional<double> start,
                                                       LoadOptions options) {
    std::exception_ptr failure;
    try {
        co_await Pending::loadNativeRemoteHLS(*this, url, start, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A fresh CancellationError is thrown whatever form the cancellation arrived in, so callers
    // have one type to catch. It skips the publishing below, because a load that was replaced is
    // not a playback error.
    if (platform::isCancellationError(failure)) throw platform::CancellationError();
    Pending::fail(*this, PlaybackErrorKind::sourceOpenFailed(), failure,
                  "Failed to load: " + platform::errorText(failure));
    std::rethrow_exception(failure);
}

// ---- display capabilities and probe ---------------------------------------------------------------

DisplayCapabilities HalvexEngine::observedDisplayCapabilities(bool& dolbyVisionBit, bool& eligible) {
    eligible = platform::AVPlayerHDRSupport::eligibleForHDRPlayback();
    const auto modes = platform::AVPlayerHDRSupport::availableHDRModes();
    DisplayCapabilities observed;
    // Eligibility stands in for HDR10 and HLG when the mode list is silent, but not for Dolby
    // Vision. With eligible true and an empty list the result is hdr, hdr10 and hlg true, dv
    // false.
    observed.supportsHDR = eligible;
    observed.supportsDolbyVision = modes.dolbyVision;
    observed.supportsHDR10 = modes.hdr10 || eligible;
    observed.supportsHLG = modes.hlg || eligible;
    dolbyVisionBit = observed.supportsDolbyVision;
    return observed;
}

platform::Task<std::optional<SourceProbe>> HalvexEngine::loadProbedSource(std::shared_ptr<LoadRun> run) {
    // The reference points into the LoadRun, which this coroutine's own shared_ptr keeps alive, so
    // it stays valid across every await below.
    const auto& options = run->options;
    // 1-3. Display capabilities.
    run->observed = observedDisplayCapabilities(run->systemDolbyVisionBit, run->systemHDREligible);
    {
        std::string line = "[DisplayCapabilities] observed: hdr=" + flagText(run->systemHDREligible) +
                           " hdr10=" + flagText(run->observed.supportsHDR10) +
                           " hlg=" + flagText(run->observed.supportsHLG) +
                           " dv=" + flagText(run->observed.supportsDolbyVision);
        if (options.panelPresentsDolbyVision) line += " (session dv asserted true)";
        logSession(line);
    }
    // The host's assertion goes into a separate copy. The observed set must stay as the system
    // reported it, because dispatchRoute publishes it as sessionObservedDisplayCaps.
    run->clampCapabilities = run->observed.applyingHostAssertion(options.panelPresentsDolbyVision);

    // 4, 5. The probe open, off the main executor.
    run->demuxer = std::make_shared<Demuxer>();
    // Put on the facade before the open is awaited, so code outside this coroutine can reach the
    // demuxer while it is still opening. Every place that clears the field first checks that it
    // still holds this load's demuxer, since a newer load may have stored its own.
    source_.inFlightProbeDemuxer = run->demuxer;
    {
        // The callback holds the engine weakly, so a demuxer that is slow to open does not keep it
        // alive. The startup generation travels along to tie each reported stage to the startup it
        // belongs to.
        std::weak_ptr<HalvexEngine> weak = weak_from_this();
        const auto startup = run->startupGeneration;
        run->demuxer->setOnOpenProgress(
            [weak, startup](DemuxerOpenStage stage) { relayDemuxerOpenStage(weak, stage, startup); });
    }
    platform::pathMark("engine: probe open");
    // A failed probe is kept, not thrown, because it need not end the load: a playlist can be
    // rerouted, and an ordinary URL can still go to the native route, which opens the source
    // again.
    try {
        co_await openProbeDemuxer(run->demuxer, run->source, options, run->discTitleID);
        run->probeSucceeded = true;
    } catch (...) {
        run->probeError = std::current_exception();
    }
    platform::pathMark("engine: probe opened");

    if (run->probeSucceeded) {
        readSourceFacts(*run);  // 6, 8-11 (the RPU check of 7 below needs an await)
        platform::pathMark("engine: source facts read");
        // 7. HV#532: a profile 5 record over HDR colour tags is checked against its first RPU.
        if (run->dvRecord && run->videoStreamIndex >= 0) {
            const auto* stream = run->demuxer->stream(run->videoStreamIndex);
            // The RPU is read through a second access to the URL, so custom sources, which have
            // only a placeholder URL, are left out, as are live ones.
            if (!run->isCustom && !options.isLive &&
                DolbyVisionRecordAudit::isProfile5WithHDRTags(run->codecID, run->dvRecord->profile, false,
                                                              stream->codecpar->color_trc,
                                                              stream->codecpar->color_space)) {
                const auto rpu = co_await readFirstRPUProfile(run->url, options.httpHeaders);
                // Stored whatever it says, since it is published as a fact and passed to the
                // native route even when the record stands.
                run->rpuProfile = rpu;
                if (rpu && (*rpu == 7 || *rpu == 8) && *rpu != 5) {
                    loadingLog(rpuContradictionLogLine(*rpu));
                    // Only routing changes; the record keeps its value. With a record of 5 and an
                    // RPU of 8, routingProfile becomes 8, so the profile 5 exemption in
                    // dispatchRoute no longer applies and the stream takes the hardware-decode
                    // test, while sourceDVProfile is still published as 5.
                    run->routingProfile = *rpu;
                } else {
                    loadingLog("[HalvexEngine] HV#532: DV Profile 5 record over a BT.2020 YCbCr VUI, but the RPU " +
                               (rpu ? rpuProfileClause(*rpu) : std::string("could not be read")) +
                               "; the record stands");
                }
            }
        }
        // Safe to run before the generation check because, like readSourceFacts, it writes only to
        // the LoadRun and the log. The facade's published fields wait until the check has passed.
        settleDolbyVisionHandling(*run);  // 8, 9
        // 12. Supersession.
        if (loadGeneration_ != run->generation) {
            // The open and the RPU read may have taken long enough for another load to start. The
            // demuxer is closed here because the check below ends this load, and the close goes to
            // the background so the main executor does not wait for it.
            cancelAndCloseInBackground(run->demuxer);
            if (source_.inFlightProbeDemuxer == run->demuxer) source_.inFlightProbeDemuxer = nullptr;
        }
        ensureLoadCurrent(run->generation);
        publishSourceFacts(*run);  // 13-17
    } else {
        loadingLog("[HalvexEngine] probe failed (" + platform::errorText(run->probeError) +
                   "); proceeding without criteria");
        // 19. Supersession.
        if (loadGeneration_ != run->generation) {
            cancelAndCloseInBackground(run->demuxer);
            if (source_.inFlightProbeDemuxer == run->demuxer) source_.inFlightProbeDemuxer = nullptr;
        }
        ensureLoadCurrent(run->generation);
        // 20. Classification.
        const auto kind = readerErrorKind(run->probeError);
        // Custom sources are dealt with first and always end here, so the reroutes further down
        // only ever see a real URL.
        if (run->isCustom) {
            // The caller gets the same open error in both cases; only the published error differs.
            // The refusal counts only if it was recorded for this very reader, compared by
            // address, so one left from an earlier reader is ignored.
            auto error = std::make_exception_ptr(DemuxerError::openFailed(-1));
            if (originRefusal_ && originRefusal_->reader == source_.customReader.get()) {
                // The ingest of a playlist whose origin refused the system player got nothing
                // either: the refusal is what the member is told.
                publishError(PlaybackErrorInfo::make(PlaybackErrorKind::sourceRefused(),
                                                     "Failed to load: " + originRefusal_->description, std::nullopt,
                                                     originRefusal_->status));
            } else {
                Pending::fail(*this, PlaybackErrorKind::customSourceProbeFailed(), nullptr,
                              "Failed to load: custom source probe failed");
            }
            std::rethrow_exception(error);
        }
        // The raw live path found a playlist where it expected a stream. Instead of failing, the
        // load starts over with a reader that ingests the playlist as MPEG-TS.
        if (kind == AVIOReaderError::Kind::hlsPlaylistOnRawLivePath) {
            loadingLog(
                "[HalvexEngine] HV#363: HLS playlist on the raw live path; routing through the live-ingest reader "
                "(headers ride every fetch)");
            // Must be set before the nested load, which calls beginStartup on its way in: the
            // reroute is the same startup to the user, not a new one.
            startupContinuesAcrossReroute_ = true;
            auto reader = HLSLiveIngestReader::make(run->url, options.httpHeaders, HLSLiveIngestReader::Role::mainVideo,
                                                    std::nullopt, &timeSource_);
            // The nested load tears this one down and takes a new generation, so nothing may be
            // published here afterwards. Its result is simply passed on, and its exceptions have
            // already been reported where they arose.
            auto inner = co_await load(MediaSource::custom(reader, std::string("mpegts")), run->startPosition,
                                       loadedOptions_, run->audioSourceStreamIndex, run->discTitleID);
            co_return inner;
        }
        if (kind == AVIOReaderError::Kind::hlsPlaylistOnVODPath) {
            auto probe = co_await hlsVODCheckAfterFailedProbe(run);
            co_return probe;
        }
        // A live source gets no second chance on the native route: an unclassified probe failure
        // ends the load here. Only on-demand URLs go on with empty facts.
        if (options.isLive) {
            Pending::fail(*this, PlaybackErrorKind::liveSourceUnavailable(), nullptr, "Live source unavailable");
            throw DemuxerError::openFailed(-5);
        }
        publishEmptySourceFacts(*run);  // 21, 22
    }

    auto probe = co_await dispatchRoute(run);
    co_return probe;
}

// Fills the LoadRun and publishes nothing, which is why it may run before the generation check.
// Without a video stream the defaults stay: codec 0, SDR and no Dolby Vision record.
void HalvexEngine::readSourceFacts(LoadRun& run) {
    auto& demuxer = *run.demuxer;
    run.videoStreamIndex = demuxer.bestVideoStreamIndex();
    if (run.videoStreamIndex >= 0) {
        const auto* stream = demuxer.stream(run.videoStreamIndex);
        const auto* parameters = stream->codecpar;
        run.sourceFormat = videoFormatOf(*stream);
        run.dvRecord = dolbyVisionConfiguration(*stream);
        run.codecID = parameters->codec_id;
        run.fieldOrder = parameters->field_order;
        // Whether the base layer can be shown by itself is judged from the codec, the record's
        // profile and compatibility ID, and the colour tags together. An absent record is passed
        // as empty, not as profile 0.
        run.presentable = dolbyVisionBaseLayerPresentable(
            run.codecID, run.dvRecord ? std::optional<int>(run.dvRecord->profile) : std::nullopt,
            run.dvRecord ? std::optional<int>(run.dvRecord->baseLayerCompatibilityID) : std::nullopt,
            parameters->color_trc, parameters->color_space);
        if (run.dvRecord) run.routingProfile = run.dvRecord->profile;
    }
}

void HalvexEngine::settleDolbyVisionHandling(LoadRun& run) {
    const auto& options = run.options;
    // This block only logs. The decision is the assignment after it, which needs the host's wish
    // and a presentable base layer both.
    if (options.dolbyVisionHandling == DolbyVisionHandling::baseLayerOnly &&
        run.sourceFormat == VideoFormat::dolbyVision) {
        const std::string profile = run.dvRecord ? std::to_string(run.dvRecord->profile) : std::string("?");
        if (run.presentable) {
            loadingLog("[HalvexEngine] dolbyVisionHandling=baseLayerOnly: DV Profile " + profile +
                       " presents its base layer; the format clamp and the criteria request leave Dolby Vision "
                       "unclaimed");
        } else {
            const std::string compat = run.dvRecord ? std::to_string(run.dvRecord->baseLayerCompatibilityID)
                                                    : std::string("?");
            loadingLog("[HalvexEngine] dolbyVisionHandling=baseLayerOnly ignored: DV Profile " + profile +
                       " compat=" + compat +
                       " has no base layer to present (IPT-PQ-c2, VUI unspecified); keeping the Dolby Vision route");
        }
    }
    run.baseLayerHonoured = options.dolbyVisionHandling == DolbyVisionHandling::baseLayerOnly && run.presentable;
    // Honouring the base layer works by telling the clamp that the display lacks Dolby Vision. If
    // baseLayerOnly is asked for but the source has no presentable base layer, the full set is
    // used and the Dolby Vision route stays open.
    const auto caps = run.baseLayerHonoured ? run.clampCapabilities.droppingDolbyVision() : run.clampCapabilities;
    run.effectiveFormat = run.sourceFormat;
    if (run.videoStreamIndex >= 0) {
        run.effectiveFormat = clampDolbyVisionFormat(run.sourceFormat, *run.demuxer->stream(run.videoStreamIndex),
                                                     caps.supportsDolbyVision, caps.supportsHDR10, caps.supportsHLG);
    }
}

// Runs without an await from start to end, straight after the generation check, so no other load
// can slip in between two of these assignments. It needs a successful probe, because it reads the
// demuxer throughout.
void HalvexEngine::publishSourceFacts(LoadRun& run) {
    auto& demuxer = *run.demuxer;
    std::optional<double> rate;
    // 10. Size and rate.
    if (run.videoStreamIndex >= 0) {
        const auto* stream = demuxer.stream(run.videoStreamIndex);
        const auto* parameters = stream->codecpar;
        sourceVideoWidth = parameters->width;
        sourceVideoHeight = parameters->height;
        // The pixel shape can be declared in the bitstream and in the container. Both are handed
        // over with the picture size, and the helper picks a plausible one or none.
        const SoftwareVideoDecoder::Rational bitstream{parameters->sample_aspect_ratio.num,
                                                       parameters->sample_aspect_ratio.den};
        const SoftwareVideoDecoder::Rational container{stream->sample_aspect_ratio.num,
                                                       stream->sample_aspect_ratio.den};
        if (const auto sar = SoftwareVideoDecoder::plausibleSampleAspectRatio(bitstream, container, parameters->width,
                                                                              parameters->height)) {
            // The zero check guards the division. A ratio of 4:3 is published as about 1.333; with
            // no plausible ratio the field stays as the reset left it.
            if (sar->den != 0) sourceFacts_.sourceVideoPixelAspectRatio = static_cast<double>(sar->num) / sar->den;
        }
        rate = frameRate(*stream);
        sourceVideoBitrate = demuxer.streamBitrate(run.videoStreamIndex);
        source_.lastDetectedVideoCodec = run.codecID;
    }
    // 11, 13. Tracks and facts.
    const auto audio = demuxer.audioTracks();
    const auto subtitles = demuxer.subtitleTracks();
    const int bestAudio = demuxer.bestAudioStreamIndex();
    source_.customSourceIsSeekable = run.isCustom ? demuxer.isSeekable() : false;
    // This is the format of the source itself. The one after the display clamp goes to videoFormat
    // in dispatchRoute, so the two can differ, for example for a Dolby Vision source on a display
    // without it.
    sourceVideoFormat = run.sourceFormat;
    sourceDVProfile = run.dvRecord ? std::optional<int>(run.dvRecord->profile) : std::nullopt;
    sourceFacts_.sourceDVBLCompatID = run.dvRecord ? std::optional<int>(run.dvRecord->baseLayerCompatibilityID)
                                                   : std::nullopt;
    sourceFacts_.sourceDolbyVisionBaseLayerPresentable = run.presentable;
    sourceFacts_.sourceDolbyVisionRPUProfile = run.rpuProfile;
    sourceVideoFrameRate = rate;
    sourceVideoCodecName = codecNameText(run.codecID);
    sourceContainerFormat = demuxer.formatName();
    audioTracks = audio;
    applyAtmosConfirmation();
    subtitleTracks = subtitles;
    // Uses the load's own options, since the stored ones have already lost the carry-over, and
    // runs after the new track list is in place.
    Pending::applySubtitleCarryover(*this, run.options);
    metadata = demuxer.metadata();
    // 14. Attachments and discs.
    sourceFacts_.fontAttachments = demuxer.fontAttachments();
    discTitles = demuxer.discTitleInfos();
    discChapters = demuxer.discChapters();
    // Disc titles and container chapters exclude each other: as soon as the source lists any
    // title, the plain chapter list is left empty and discChapters is the one to read.
    mediaChapters = discTitles.get().empty() ? demuxer.chapters() : std::vector<ChapterInfo>{};
    source_.activeDiscTitleID = demuxer.selectedDiscTitleID();
    selectedDiscTitle = source_.activeDiscTitleID ? discTitle(*source_.activeDiscTitleID) : std::nullopt;
    // 15. Start and probe.
    const auto* context = demuxer.formatContext();
    source_.sourceStartSeconds = 0;
    // start_time is counted in units of AV_TIME_BASE, a million to the second, so 1400000 becomes
    // 1.4. An unknown, zero or negative start leaves the value at 0.
    if (context && context->start_time != AV_NOPTS_VALUE && context->start_time >= 1) {
        source_.sourceStartSeconds = static_cast<double>(context->start_time) / AV_TIME_BASE;
    }
    run.probe = probeVideoStream(demuxer, run.url);
    // 16. Audio selection.
    auto resolved = resolveAudioStreamIndex(audio, run.audioSourceStreamIndex, run.options.preferredAudioLanguages);
    // Stored before the fallback is applied. If the rules find nothing and the best stream is 2,
    // activeAudioTrackIndex becomes 2 while the video route is handed no index.
    run.resolvedAudio = resolved;
    std::optional<std::int32_t> chosen = resolved ? resolved : std::optional<std::int32_t>(bestAudio);
    // The demuxer reports a missing audio stream as a negative index. It is turned into an empty
    // value so that no negative number is published as a track.
    if (chosen && *chosen < 0) chosen = std::nullopt;
    activeAudioTrackIndex = chosen ? std::optional<int>(*chosen) : std::nullopt;
    // 17.
    std::optional<double> nominal;
    // The nominal rate is only for the log line; the published frame rate stays the one measured
    // from the stream.
    if (rate) nominal = DisplayCriteriaController::nominalFrameRate(*rate);
    loadingLog("[HalvexEngine] load url=" + run.url.absoluteString() + " source-format=" +
               std::string(name(run.sourceFormat)) + " effective-format=" + std::string(name(run.effectiveFormat)) +
               " rate=" + (rate ? rateText(nominal.value_or(0)) : std::string("n/a")));
}

// The counterpart of publishSourceFacts for an on-demand URL whose probe failed. The load goes on
// to a route from here, so each field has to read as unknown and not as a leftover.
void HalvexEngine::publishEmptySourceFacts(LoadRun& run) {
    source_.customSourceIsSeekable = false;
    sourceVideoFormat = VideoFormat::sdr;
    sourceDVProfile = std::nullopt;
    sourceFacts_.sourceDVBLCompatID = std::nullopt;
    sourceFacts_.sourceDolbyVisionBaseLayerPresentable = false;
    sourceFacts_.sourceDolbyVisionRPUProfile = std::nullopt;
    sourceVideoFrameRate = std::nullopt;
    sourceVideoBitrate = 0;
    sourceVideoCodecName = std::nullopt;
    sourceContainerFormat = std::nullopt;
    audioTracks = std::vector<TrackInfo>{};
    applyAtmosConfirmation();
    subtitleTracks = std::vector<TrackInfo>{};
    Pending::applySubtitleCarryover(*this, run.options);
    metadata = MediaMetadata{};
    sourceFacts_.fontAttachments = {};
    discTitles = std::vector<TitleInfo>{};
    discChapters = std::vector<ChapterInfo>{};
    mediaChapters = std::vector<ChapterInfo>{};
    source_.activeDiscTitleID = std::nullopt;
    source_.sourceStartSeconds = 0;
    run.probe = std::nullopt;
    run.sourceFormat = VideoFormat::sdr;
    run.effectiveFormat = VideoFormat::sdr;
    // With no stream list to check against, the caller's requested index is published as it came;
    // without a request nothing is active.
    activeAudioTrackIndex = run.audioSourceStreamIndex ? std::optional<int>(*run.audioSourceStreamIndex) : std::nullopt;
    loadingLog("[HalvexEngine] load url=" + run.url.absoluteString() +
               " source-format=sdr effective-format=sdr rate=n/a");
}

// ---- route decision ------------------------------------------------------------------------------

platform::Task<std::optional<SourceProbe>> HalvexEngine::dispatchRoute(std::shared_ptr<LoadRun> run) {
    const auto& options = run->options;
    // The probe must have succeeded for this to hold. A failed probe also leaves the index at -1,
    // and treating that as no video would turn an unreadable film into an audio-only session.
    const bool noVideo = run->probeSucceeded && run->videoStreamIndex < 0;
    if (options.audioOnly || noVideo) {
        auto probe = co_await dispatchAudioRoute(run);
        co_return probe;
    }
    if (!run->probeSucceeded) {
        loadingLog(
            "[HalvexEngine] probe failed; falling through to the native video path (HLSVideoEngine will reopen and "
            "discover the stream) rather than degrading to audio-only");
    }

    // 9. Display preparation.
    sourceFacts_.sessionPanelHDRReadout = options.suppressDisplayCriteria ? std::nullopt : std::optional<bool>(false);
    sourceFacts_.sessionObservedDisplayCaps = run->observed;
    bool serveMaster = false;
    // The host's word that the panel is in HDR settles it. Otherwise the master is served only if
    // the host allows the attempt, the source is on-demand, the system is HDR-eligible and no
    // panel has refused it earlier in this process.
    if (options.panelIsInHDRMode) {
        serveMaster = true;
    } else if (options.attemptsHDRMasterOnUnprovenPanel && !options.isLive && run->systemHDREligible &&
               !Pending::panelRefusedHDRMasterInProcess(*this)) {
        serveMaster = true;
        logSession(
            "[DisplayCriteria] panel unproven but HDR-eligible: serving the master and letting AVPlayer answer "
            "(refusal costs one in-place media fallback)");
    }
    if (options.panelIsInHDRMode || options.panelPresentsDolbyVision) {
        logSession("[DisplayCriteria] host assertion in force: panelIsInHDRMode=" + flagText(options.panelIsInHDRMode) +
                   " panelPresentsDolbyVision=" + flagText(options.panelPresentsDolbyVision) +
                   " (observed: panelReadout=" + std::string(options.suppressDisplayCriteria ? "suppressed" : "false") +
                   " supportsDolbyVision=" + flagText(run->systemDolbyVisionBit) + ")");
    }
    // 10.
    videoFormat = run->effectiveFormat;
    markStartupCheckpoint(StartupCheckpoint::displayPrepared, run->startupGeneration);

    // The pointer belongs to the demuxer, so it is good only while that stays open. It is null
    // after a failed probe, which is why the later steps test it.
    const AVStream* stream = run->videoStreamIndex >= 0 ? run->demuxer->stream(run->videoStreamIndex) : nullptr;
    // 11. SPS interlace (#150).
    bool spsInterlaced = false;
    // The parameter set is consulted only when the container left the field order unknown; a
    // declared order is taken as it is. Extradata must be present, since the span below is built
    // straight on its pointer and size without a copy.
    if (run->codecID == AV_CODEC_ID_H264 && run->fieldOrder == AV_FIELD_UNKNOWN && run->probeSucceeded && stream &&
        stream->codecpar->extradata && stream->codecpar->extradata_size > 0) {
        const std::span<const std::uint8_t> extradata(stream->codecpar->extradata,
                                                      static_cast<std::size_t>(stream->codecpar->extradata_size));
        if (const auto sps = H264Extradata::firstSPS(extradata)) {
            // frame_mbs_only_flag at 0 allows field coding but does not prove that the pictures
            // use it. The source is therefore treated as interlaced for now, and the frame sample
            // below can still overturn that.
            if (const auto info = H264Extradata::parseSPS(*sps); info && !info->frameMbsOnly) {
                loadingLog(
                    "[HalvexEngine] fieldOrder=UNKNOWN but SPS frame_mbs_only_flag=0; treating as interlaced for "
                    "routing (#150)");
                spsInterlaced = true;
            }
        }
    }
    // 12. Stereo (#435).
    std::optional<std::int32_t> stereoType;
    bool stereoFired = false;
    if (stream) {
        stereoType = stereo3DType(*stream);
        // Matters twice: it is part of what sends the stream to software, and stereoFired then
        // keeps the interlace sample from sending it back to the native route.
        if (run->codecID == AV_CODEC_ID_H264 && stereoType == 3) {
            stereoFired = true;
            loadingLog(
                "[HalvexEngine] H.264 carries both stereo views in one track (container stereo3d=frame sequence, MVC "
                "3D remux); VideoToolbox has no base-view-only mode, routing to the software path so the left eye "
                "plays as 2D (#435)");
        }
    }
    // 13, 14. Software predicate and the interlace sample (#232).
    bool software = requiresSoftwareRoute(run->codecID, run->fieldOrder, VTProbe::av1HardwareDecodeSupported(),
                                          spsInterlaced, stereoType);
    // Tracks who still has to face the hardware-decode test. A stream sent to software skips it,
    // unless the frame sample clears it below.
    bool nativeCandidate = !software;
    if (software) {
        // Interlacing counts as declared in two ways: by a field order from the known set, or by
        // an unknown order together with the parameter set's answer.
        const bool declaredInterlaced = interlacedFieldOrders().count(run->fieldOrder) > 0 ||
                                        (run->fieldOrder == AV_FIELD_UNKNOWN && spsInterlaced);
        // The sample can only rescue a stream whose reason for software was declared interlacing.
        // Other codecs, stereo tracks, live sources and sources that cannot seek keep the software
        // choice without it.
        if (run->probeSucceeded && !options.isLive && run->demuxer->isSeekable() && stream &&
            run->codecID == AV_CODEC_ID_H264 && !stereoFired && declaredInterlaced) {
            const auto verdict = co_await runInterlaceProbe(run->demuxer, run->videoStreamIndex);
            // The sample was awaited, so another load may have started meanwhile; without the
            // check this one would carry on choosing a route for a session that is gone.
            ensureLoadCurrent(run->generation);
            // Only a clear progressive verdict changes the route. Anything else, an inconclusive
            // sample included, keeps the software path.
            if (std::holds_alternative<InterlaceProbe::Progressive>(verdict)) {
                loadingLog("[HalvexEngine] declared interlaced (fieldOrder=" + std::to_string(run->fieldOrder) +
                           ") but " + interlaceVerdictText(verdict) +
                           "; the deinterlacer would never engage, routing native for HW decode (#232)");
                software = false;
                // Puts the stream back among the candidates, so it still has to pass the hardware
                // test: an H.264 file declared interlaced but sampled progressive can return to
                // software if VideoToolbox cannot decode it.
                nativeCandidate = true;
            } else {
                loadingLog("[HalvexEngine] declared interlaced and the frame sample agrees (" +
                           interlaceVerdictText(verdict) + "); keeping the software deinterlace path (#232)");
            }
        }
    }
    // 15. Native candidate: the hardware-decode test.
    if (nativeCandidate && run->probeSucceeded && !options.isLive && stream) {
        // routingProfile is used here, not the record. A record of 5 contradicted by its RPU does
        // not get this exemption, nor does a stream whose base layer is being presented.
        if (run->codecID == AV_CODEC_ID_HEVC && run->dvRecord && run->routingProfile == 5 && !run->baseLayerHonoured) {
            loadingLog(
                "[HalvexEngine] DV Profile 5: VT probe skipped, native dvh1 path is the only correct decode (#176)");
        } else if (run->codecID == AV_CODEC_ID_HEVC || run->codecID == AV_CODEC_ID_H264) {
            const auto verdict = VTProbe::canHardwareDecode(*stream->codecpar);
            // Only an explicit unsupported answer moves the stream to software; every other
            // verdict leaves it on the native route.
            if (verdict.kind == VTProbe::HardwareDecodeVerdict::Kind::unsupported) {
                loadingLog("[HalvexEngine] codec=" + std::to_string(run->codecID) +
                           " not hardware-decodable by VideoToolbox; routing to the software path so it plays instead "
                           "of a black screen (#2)");
                software = true;
            }
        }
    }
    // 16. Forward-only source.
    if (run->probeSucceeded && !run->demuxer->isSeekable() && !options.isLive) {
        // A sequential origin keeps whatever was chosen so far; it does not undo an earlier
        // software choice. Any other source that cannot seek goes to software. From here on, the
        // steps can only turn software on, so their order does not change the result.
        if (options.sequentialOrigin) {
            if (!software) {
                loadingLog(
                    "[HalvexEngine] sequential origin keeps the native path (linear read, declared duration, seeks "
                    "unavailable)");
            }
        } else {
            loadingLog("[HalvexEngine] source is forward-only, forcing software path");
            software = true;
        }
    }
    // 17. Host preference (#461).
    if (options.preferredDecodePath == DecodePath::software) {
        loadingLog(software ? "[HalvexEngine] #461: host asked for the software path; the routing had already chosen it"
                            : "[HalvexEngine] #461: host asked for the software path, overriding the native route");
        software = true;
    }
    // 18. Test switch.
    if (forceSoftwarePathForTesting()) {
        loadingLog("[HalvexEngine] TEST override: forcing software path");
        software = true;
    }
    // 19.
    loadingLog("[HalvexEngine] dispatch: codec=" + std::to_string(run->codecID) +
               (software ? " \u2192 software" : " \u2192 native"));
    markStartupCheckpoint(StartupCheckpoint::routed, run->startupGeneration);

    // 22. The audio stream handed to the video route.
    std::optional<std::int32_t> audioIndex = run->resolvedAudio
                                                 ? run->resolvedAudio
                                                 : (run->probeSucceeded ? std::nullopt : run->audioSourceStreamIndex);
    // A null demuxer tells the route that there is nothing to take over and it has to open the
    // source itself, which is the case after a failed probe.
    const auto demuxer = run->probeSucceeded ? run->demuxer : nullptr;

    if (software) {
        // 20. Fail-fast checks of the software route.
        if (run->probeSucceeded && run->dvRecord &&
            dolbyVisionRequiresHardware(run->codecID, run->routingProfile,
                                        std::optional<int>(run->dvRecord->baseLayerCompatibilityID),
                                        run->baseLayerHonoured)) {
            const std::string profile = run->codecID == AV_CODEC_ID_AV1 ? "10.0" : "5";
            // This exit hands the demuxer to no host, so it is closed here before the error is
            // raised.
            cancelAndCloseInBackground(run->demuxer);
            if (source_.inFlightProbeDemuxer == run->demuxer) source_.inFlightProbeDemuxer = nullptr;
            loadingLog("[HalvexEngine] DV Profile " + profile +
                       " routed to the software path; IPT-PQ-c2 has no compatible base layer and would render "
                       "green/purple, failing fast (#176)");
            Pending::fail(*this, PlaybackErrorKind::dolbyVisionRequiresHardware(), nullptr,
                          "Dolby Vision Profile " + profile + " requires a hardware playback path on this device");
            // Thrown before completeVideoRoute is entered, so its failure handling does not
            // publish a second error over the one just reported.
            throw HalvexEngineError::dolbyVisionUnplayableOnSoftwarePath(profile);
        }
        if (options.isLive && run->probeSucceeded && run->demuxer->audioTracks().empty()) {
            // The cast gives null when there is no custom reader or when the reader does not
            // describe a live ingest. Such a source without audio is simply silent video and goes
            // on to the software route.
            const auto* info = dynamic_cast<const LiveIngestSourceInfo*>(source_.customReader.get());
            if (info && info->companionAudioReader()) {
                cancelAndCloseInBackground(run->demuxer);
                if (source_.inFlightProbeDemuxer == run->demuxer) source_.inFlightProbeDemuxer = nullptr;
                loadingLog("[HalvexEngine] demuxed-audio live source routed to the software path (codec=" +
                           std::to_string(run->codecID) + "); side-audio merge is native-only, failing fast");
                Pending::fail(*this, PlaybackErrorKind::demuxedAudioLiveUnsupported(), nullptr,
                              "Demuxed-audio live source not supported on this codec path");
                throw HLSIngestError::demuxedAudioNotSupported();
            }
        }
        // 21.
        dropLeftoverNativeHost();
        auto probe = co_await completeVideoRoute(run, true, demuxer, audioIndex, serveMaster);
        co_return probe;
    }
    auto probe = co_await completeVideoRoute(run, false, demuxer, audioIndex, serveMaster);
    co_return probe;
}

void HalvexEngine::dropLeftoverNativeHost() {
    // Used by the software and audio routes, which do not play through this host. The native route
    // skips it, so its host can be carried over. The item is torn down before the pointer is
    // dropped, and observers are then told there is no player.
    if (!nativeHost_) return;
    nativeHost_->tearDownItem();
    nativeHost_ = nullptr;
    publishCurrentAVPlayer(nullptr);
}

platform::Task<std::optional<SourceProbe>> HalvexEngine::dispatchAudioRoute(std::shared_ptr<LoadRun> run) {
    const auto& options = run->options;
    markStartupCheckpoint(StartupCheckpoint::routed, run->startupGeneration);
    // 5, 6. The audio codec picks the host.
    int audioCodec = 0;
    // The codec stays 0 when the probe failed or no track is active. The range check matters
    // because the active index may have come from the caller and not from the stream list.
    if (run->probeSucceeded && activeAudioTrackIndex.get()) {
        const int index = *activeAudioTrackIndex.get();
        if (index >= 0 && index < run->demuxer->streamCount()) {
            if (const auto* stream = run->demuxer->stream(index)) audioCodec = stream->codecpar->codec_id;
        }
    }
    // AVPlayer opens the URL itself, so a custom source, whose URL is only a placeholder, goes to
    // the FFmpeg host whatever its codec.
    const bool systemPlayer = !run->isCustom && isStreamCopyAudioCodec(audioCodec);
    loadingLog("[HalvexEngine] audio dispatch: codec=" + std::to_string(audioCodec) +
               (systemPlayer ? " -> AVPlayer" : " -> FFmpeg"));
    // 7.
    dropLeftoverNativeHost();
    std::exception_ptr failure;
    try {
        if (systemPlayer) {
            if (run->probeSucceeded && run->demuxer) {
                // AVPlayer reads the source on its own and takes no demuxer, so the probe's one is
                // finished with before the player starts loading.
                run->demuxer->close();
                if (source_.inFlightProbeDemuxer == run->demuxer) source_.inFlightProbeDemuxer = nullptr;
            }
            co_await Pending::loadAudioAVPlayerHost(*this, run->url, run->startPosition, options, run->generation);
        } else {
            const std::optional<std::int32_t> active = activeAudioTrackIndex.get()
                                                           ? std::optional<std::int32_t>(*activeAudioTrackIndex.get())
                                                           : std::nullopt;
            // Named before the await: the toolchain destroys an owning value that a ?: makes inside
            // a co_await expression twice (the README's note); here that let the demuxer go while
            // the audio host still held it.
            std::shared_ptr<Demuxer> probed = run->probeSucceeded ? run->demuxer : nullptr;
            co_await Pending::loadAudioPlaybackHost(*this, std::move(probed), run->url, run->startPosition, options,
                                                    active, run->generation);
        }
        // Completion (steps 2, 3).
        ensureLoadCurrent(run->generation);
    } catch (...) {
        failure = std::current_exception();
    }
    // A supersession found by the check inside the try ends up here as well. Cancellation leaves
    // without publishing; everything else is reported once and rethrown.
    if (failure) {
        if (platform::isCancellationError(failure)) throw platform::CancellationError();
        Pending::failLoad(*this, failure);
        std::rethrow_exception(failure);
    }
    // Backend and decoder labels are set only after the host has loaded, so a failed load does not
    // announce an audio session.
    setPlaybackBackend(PlaybackBackend::audio);
    activeVideoDecoder = std::nullopt;
    if (systemPlayer) {
        activeAudioDecoder = std::string("AVPlayer");
    } else {
        activeAudioDecoder = activeAudioTrackIndex.get()
                                 ? audioDecoderLabel(*activeAudioTrackIndex.get(), audioTracks.get())
                                 : std::nullopt;
    }
    videoFormat = VideoFormat::sdr;
    // Reads the stored options, not the load's copy, because a play or pause asked for during the
    // load changes the stored ones.
    if (loadedOptions_.autoplay) {
        if (systemPlayer && audioRoute_.audioAVPlayerHost) {
            audioRoute_.audioAVPlayerHost->play();
        } else if (audioRoute_.audioHost) {
            audioRoute_.audioHost->play();
        }
        setState(PlaybackState::playing());
    }
    // 4.
    Pending::startMemoryProbe(*this);
    Pending::startAtmosConfirmation(*this);
    co_return run->probe;
}

// ---- route completion -----------------------------------------------------------------------------

platform::Task<std::optional<SourceProbe>> HalvexEngine::completeVideoRoute(std::shared_ptr<LoadRun> run, bool software,
                                                                            std::shared_ptr<Demuxer> demuxer,
                                                                            std::optional<std::int32_t> audioIndex,
                                                                            bool serveMaster) {
    const auto& options = run->options;
    // The failure is carried out of the handler because C++ forbids co_await inside a catch block,
    // and the HLS reroute below has to await.
    std::exception_ptr failure;
    try {
        if (software) {
            co_await Pending::loadSoftware(*this, demuxer, run->generation, run->url, run->startPosition, options,
                                           audioIndex);
            finishSoftwareRoute(*run);
        } else {
            co_await Pending::loadNative(*this, run->url, options.httpHeaders, run->startPosition, audioIndex,
                                         options.keepDvh1TagWithoutDV, options.forceDolbyVisionOnNonDVDisplay,
                                         options.dolbyVisionHandling, run->rpuProfile, options.matchContentEnabled,
                                         serveMaster, run->clampCapabilities, options.audioBridgeMode, options.isLive,
                                         options.dvrWindowSeconds, options.isLiveRejoin, demuxer, run->generation);
            // Runs before the extra hop, so the backend and decoder labels are in place when the
            // generation is checked and playback starts.
            finishNativeRouteFacts(*run);
            // One more hop onto the main executor, then the supersession check.
            co_await platform::resumeOn(platform::mainExecutor());
            ensureLoadCurrent(run->generation);
            // The options' autoplay as a play or pause asked during the load left it.
            if (loadedOptions_.autoplay) {
                const double start = run->startPosition.value_or(0);
                // When an AirPlay receiver was given the master playlist of an on-demand title,
                // starting is left to the readiness gate. In all other cases the host is told to
                // play at once, if there is one.
                if (externalPlayback_->airPlayServedMasterToReceiver() && nativeVideoSession_ &&
                    nativeVideoSession_->servingMasterPlaylist() && !options.isLive) {
                    co_await Pending::awaitReadinessGate(*this, nativeVideoSession_, start, run->generation);
                } else if (nativeHost_) {
                    // The intent is recorded before the call, so it already stands should the host
                    // consult it while acting on play.
                    nativeHost_->playIntent = true;
                    nativeHost_->play();
                }
                setState(PlaybackState::playing());
                Pending::armAirPlayProgressWatchdog(*this, run->generation, start);
            }
            Pending::startMemoryProbe(*this);
            Pending::restartLiveTelemetrySampler(*this);
            Pending::autoSelectPreferredSubtitle(*this);
            Pending::startAtmosConfirmation(*this);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return run->probe;

    // 11-13. Failures of the video routes.
    if (platform::isCancellationError(failure)) throw platform::CancellationError();
    // The probe passed here, and it was the route's own open that recognised a playlist. The
    // generation must still match, because the reroute calls load and a stale load would otherwise
    // tear down the newer one.
    if (!run->isCustom && readerErrorKind(failure) == AVIOReaderError::Kind::hlsPlaylistOnVODPath &&
        run->generation == loadGeneration_) {
        const auto answer = co_await Pending::probeHLSVODIngestReroute(
            *this, MediaSource::url(run->url), loadedOptions_, run->startPosition, run->audioSourceStreamIndex,
            run->discTitleID, run->generation, "second open confirmed finite HEVC-in-MPEG-TS HLS");
        // When the ingest reroute was taken, its result is this load's result. Otherwise the
        // playlist goes to the system player below.
        if (answer.taken) co_return answer.probe;
        loadingLog(
            "[HalvexEngine] HV#246: the loopback session's own open classified the source as HLS; taking the HV#154 "
            "reroute onto the native remote-HLS bypass");
        auto copy = loadedOptions_;
        // This flag is what makes the nested load take the bypass. The audio stream and disc title
        // are left empty because the bypass uses neither.
        copy.nativeRemoteHLS = true;
        startupContinuesAcrossReroute_ = true;
        auto inner = co_await load(MediaSource::url(run->url), run->startPosition, copy, std::nullopt, std::nullopt);
        co_return inner;
    }
    // A failure that surfaces after a newer load took over is reported as a cancellation, whatever
    // it was, so the old session's error is not published over the new one.
    if (run->generation != loadGeneration_) throw platform::CancellationError();
    Pending::failLoad(*this, failure);
    std::rethrow_exception(failure);
}

void HalvexEngine::finishSoftwareRoute(LoadRun& run) {
    setPlaybackBackend(PlaybackBackend::software);
    if (Pending::audioRouteHasAirPlayOutput(*this)) {
        loadingLog(
            "[HalvexEngine] HV#550: software path with a wireless receiver on the audio route; the sound goes to the "
            "receiver and the picture stays on this device (screen mirroring is what carries it)");
    }
    activeVideoDecoder = videoDecoderLabel(run.codecID, true);
    // Asks the host which stream it is really playing, since that may differ from the requested
    // one; -1 stands for no host.
    activeAudioDecoder = audioDecoderLabel(softwareHost_ ? softwareHost_->audioStreamIndex() : -1, audioTracks.get());
    Pending::reattachBoundSurface(*this);
    // The options' autoplay as a play or pause asked during the load left it.
    if (loadedOptions_.autoplay && softwareHost_) {
        softwareHost_->play();
        setState(PlaybackState::playing());
    }
    Pending::startMemoryProbe(*this);
    Pending::restartLiveTelemetrySampler(*this);
    Pending::autoSelectPreferredSubtitle(*this);
    Pending::startAtmosConfirmation(*this);
}

void HalvexEngine::finishNativeRouteFacts(LoadRun& run) {
    setPlaybackBackend(PlaybackBackend::native);
    activeVideoDecoder = videoDecoderLabel(run.codecID, false);
    // Read from the session that loadNative has set up, so this must not run earlier. With no
    // session the label is left empty.
    activeAudioDecoder = nativeVideoSession_ ? nativeVideoSession_->audioPipelineDescription() : std::nullopt;
    Pending::reconcilePublishedActiveAudio(*this);
    Pending::reattachBoundSurface(*this);
}

// 14. The HLS VOD check after a failed probe.
platform::Task<std::optional<SourceProbe>> HalvexEngine::hlsVODCheckAfterFailedProbe(std::shared_ptr<LoadRun> run) {
    const auto answer = co_await Pending::probeHLSVODIngestReroute(*this, MediaSource::url(run->url), loadedOptions_,
                                                                   run->startPosition, run->audioSourceStreamIndex,
                                                                   run->discTitleID, run->generation,
                                                                   "finite HEVC-in-MPEG-TS HLS");
    if (answer.taken) co_return answer.probe;
    loadingLog(
        "[HalvexEngine] HV#154: HLS playlist on the VOD loopback path; rerouting to the native remote-HLS bypass");
    // Unlike the reroute in completeVideoRoute, this starts no nested load: it goes on under the
    // same generation, with no second teardown. The changed options are stored first, so a later
    // reload built from them goes straight to the bypass.
    auto options = loadedOptions_;
    options.nativeRemoteHLS = true;
    setLoadedOptions(options);
    markStartupCheckpoint(StartupCheckpoint::routed, run->startupGeneration);
    co_await awaitRemoteHLSRoute(run->url, run->startPosition, loadedOptions_);
    co_return std::nullopt;
}

}  // namespace halvex
