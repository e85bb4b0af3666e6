// The remux session's construction, read-outs, statistics, resident-range publishing and failure
// surfacing. Start, restart and recovery, stop and the probes live in the HLSVideoEngine+*.cpp files.
#include <algorithm>
#include <cstdio>

#include "HalvexEngine/audio/AudioBridge.h"
#include "HalvexEngine/ffmpeg/PacketCensus.h"
#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/LiveCadencePolicy.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "Platform/Concurrency/SystemClock.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

namespace session {

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

OwnedCodecParameters copyCodecParameters(const AVCodecParameters& source) {
    AVCodecParameters* copy = avcodec_parameters_alloc();
    if (!copy) return nullptr;
    if (avcodec_parameters_copy(copy, &source) < 0) {
        avcodec_parameters_free(&copy);
        return nullptr;
    }
    return OwnedCodecParameters(copy, [](AVCodecParameters* parameters) { avcodec_parameters_free(&parameters); });
}

}  // namespace session

namespace {

DemuxerOpenProfile sessionOpenProfile(const HLSVideoEngine::Configuration& config) {
    DemuxerOpenProfile profile;
    profile.readerLabel = "pump";
    profile.probesize = config.probesize.value_or(52428800);
    profile.maxAnalyzeDuration = config.maxAnalyzeDurationMicroseconds.value_or(60000000);
    profile.avioPrefetch = true;
    profile.avioChunkSize = 4194304;
    profile.avioRequestTimeout = 35;
    profile.avioMaxRetries = 3;
    profile.skipStreamInfo = false;
    profile.boundedInitialFetch.reset();
    profile.avioSequentialOnly = config.sequentialOrigin;
    profile.avioHeldConnection = config.heldSourceConnection;
    profile.declaredDurationSeconds = config.declaredDurationSeconds;
    profile.auditsRecordlessDolbyVision = true;
    return profile;
}

double liveCutTarget(const HLSVideoEngine::Configuration& config) {
    if (config.liveCutTargetSeconds) return *config.liveCutTargetSeconds;
    return config.liveJoinProfile == LiveJoinProfile::fastZap ? 0.5 : 4.0;
}

// The delivery policy of a live source read from an ingested HLS stream; none without its cadence.
std::shared_ptr<LiveCadencePolicy> livePolicy(const HLSVideoEngine::Configuration& config, platform::Clock& clock,
                                              double cutTarget) {
    if (!config.isLiveSession || !config.liveCadenceObservation) return nullptr;
    auto policyConfig = LiveCadencePolicy::configuration(clock, 1.5 * cutTarget);
    policyConfig.observe = config.liveCadenceObservation;
    policyConfig.observeSealEvidence = [closed = config.liveClosedCadenceObservation,
                                        served = config.liveUpstreamSegmentDurationObservation] {
        LiveCadenceEvidence evidence;
        if (closed) evidence.closedCadenceSeconds = closed();
        if (served) evidence.servedSegmentDurationSeconds = served();
        return std::optional<LiveCadenceEvidence>(evidence);
    };
    policyConfig.selfReportedTargetDurationSeconds = config.upstreamSelfReportedTargetDuration;
    return std::make_shared<LiveCadencePolicy>(std::move(policyConfig));
}

std::int64_t forwardWindow(const std::optional<std::int64_t>& requested) {
    if (!requested) return 10;
    return std::clamp<std::int64_t>(*requested, 4, 2700);
}

}  // namespace

HLSVideoEngine::State::State(Configuration configuration)
    : config(std::move(configuration)),
      clock(config.clock ? *config.clock : platform::systemClock()),
      forwardWindowSegments(forwardWindow(config.forwardBufferSegments)),
      openProfile(sessionOpenProfile(config)),
      liveCutTargetSeconds(liveCutTarget(config)),
      liveCadencePolicy(livePolicy(config, clock, liveCutTargetSeconds)),
      preopenedDemuxer(config.preopenedDemuxer),
      placementAxis(session::placementAxisHooks(*this)) {}

std::shared_ptr<HLSVideoEngine> HLSVideoEngine::make(Configuration configuration) {
    return std::shared_ptr<HLSVideoEngine>(new HLSVideoEngine(std::move(configuration)));
}

HLSVideoEngine::HLSVideoEngine(Configuration configuration)
    : state_(std::make_unique<State>(std::move(configuration))) {}

HLSVideoEngine::~HLSVideoEngine() { stop(); }

// ---- read-outs ------------------------------------------------------------------------------------

const DemuxerOpenProfile& HLSVideoEngine::openProfile() const { return state_->openProfile; }

std::shared_ptr<SideReaderLinkGate> HLSVideoEngine::sideReaderLinkGate() const {
    return state_->config.sideReaderLinkGate;
}

namespace {

template <typename T>
std::shared_ptr<T> under(std::mutex& lock, const std::shared_ptr<T>& field) {
    std::lock_guard guard(lock);
    return field;
}

}  // namespace

std::optional<platform::URL> HLSVideoEngine::masterPlaylistURL() const {
    auto server = under(state_->restartLock, state_->server);
    return server ? server->playlistURL() : std::nullopt;
}

std::optional<platform::URL> HLSVideoEngine::mediaPlaylistURL() const {
    auto server = under(state_->restartLock, state_->server);
    return server ? server->mediaPlaylistURL() : std::nullopt;
}

std::optional<platform::URL> HLSVideoEngine::reducedHDRMasterPlaylistURL() const {
    auto server = under(state_->restartLock, state_->server);
    return server ? server->hdrMasterPlaylistURL() : std::nullopt;
}

bool HLSVideoEngine::hasServedMediaSegment() const {
    auto server = under(state_->restartLock, state_->server);
    return server && server->servedMediaBytes();
}

bool HLSVideoEngine::servingMasterPlaylist() const {
    std::lock_guard guard(state_->restartLock);
    return state_->servingMasterPlaylist;
}

bool HLSVideoEngine::servedSourceIsHDR() const {
    std::lock_guard guard(state_->restartLock);
    return state_->servedSourceIsHDR;
}

std::vector<TrackInfo> HLSVideoEngine::companionAudioTracks() const {
    std::lock_guard guard(state_->restartLock);
    return state_->companionAudioTracks;
}

std::optional<DolbyVisionConversion> HLSVideoEngine::servedDolbyVisionConversion() const {
    std::lock_guard guard(state_->restartLock);
    return state_->servedDolbyVisionConversion;
}

bool HLSVideoEngine::restartInFlight() const {
    std::lock_guard guard(state_->restartLock);
    return state_->restartCoalescer.inFlight;
}

std::optional<std::string> HLSVideoEngine::failureMessage() const {
    std::lock_guard guard(state_->restartLock);
    return state_->failureMessage;
}

bool HLSVideoEngine::productionFinished() const {
    std::shared_ptr<HLSSegmentProducer> producer;
    {
        std::lock_guard guard(state_->restartLock);
        if (state_->restartCoalescer.inFlight) return false;
        producer = state_->producer;
    }
    return producer && producer->didFinish();
}

void HLSVideoEngine::stopServingMasterPlaylist() {
    std::lock_guard guard(state_->restartLock);
    state_->servingMasterPlaylist = false;
}

AudioDelivery HLSVideoEngine::audioDelivery() const {
    std::lock_guard guard(state_->restartLock);
    return state_->audioDelivery;
}

std::optional<std::string> HLSVideoEngine::audioPipelineDescription() const {
    std::lock_guard guard(state_->restartLock);
    return state_->audioPipelineDescription;
}

std::int32_t HLSVideoEngine::activeAudioSourceStreamIndex() const {
    std::lock_guard guard(state_->restartLock);
    return state_->activeAudioSourceStreamIndex;
}

double HLSVideoEngine::firstKeyframeSeconds() const {
    std::lock_guard guard(state_->restartLock);
    return state_->firstKeyframeSeconds;
}

double HLSVideoEngine::sourceStartSeconds() const {
    std::lock_guard guard(state_->restartLock);
    return state_->sourceStartSeconds;
}

double HLSVideoEngine::playlistShiftSeconds() const {
    std::lock_guard guard(state_->shiftLock);
    return state_->playlistShiftSeconds;
}

std::vector<HLSVideoEngine::Segment> HLSVideoEngine::segmentPlan() const {
    std::lock_guard guard(state_->restartLock);
    return state_->segmentPlan;
}

std::optional<std::filesystem::path> HLSVideoEngine::sessionDirectory() const {
    auto cache = under(state_->restartLock, state_->cache);
    if (!cache) return std::nullopt;
    return cache->sessionDirectory();
}

std::uint64_t HLSVideoEngine::producerEpoch() const {
    auto producer = under(state_->restartLock, state_->producer);
    return producer ? producer->epoch() : 0;
}

std::int64_t HLSVideoEngine::segmentIndex(double seconds) const {
    std::vector<double> durations;
    {
        std::lock_guard guard(state_->restartLock);
        durations.reserve(state_->segmentPlan.size());
        for (const auto& segment : state_->segmentPlan) durations.push_back(segment.durationSeconds);
    }
    return halvex::segmentIndex(seconds, durations);
}

std::optional<double> HLSVideoEngine::advertisedStart(std::int64_t segment) const {
    std::lock_guard guard(state_->restartLock);
    if (segment < 0 || segment >= static_cast<std::int64_t>(state_->segmentPlan.size())) return std::nullopt;
    return state_->segmentPlan[static_cast<std::size_t>(segment)].startSeconds;
}

std::optional<bool> HLSVideoEngine::isPlanSegmentProduced(std::int64_t index) const {
    auto provider = under(state_->restartLock, state_->provider);
    if (!provider) return std::nullopt;
    return provider->isProduced(index);
}

void HLSVideoEngine::dropPendingAuthoritativeRestart() {
    std::lock_guard guard(state_->restartLock);
    if (!state_->restartCoalescer.pendingAuthoritative) return;
    state_->restartCoalescer.pending = std::nullopt;
    state_->restartCoalescer.pendingAuthoritative = false;
}

// ---- statistics -----------------------------------------------------------------------------------

HLSVideoEngine::DiagnosticStats HLSVideoEngine::diagnosticStats() const {
    std::shared_ptr<SegmentCache> cache;
    std::shared_ptr<HLSSegmentProducer> producer;
    std::shared_ptr<HLSLocalServer> server;
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::shared_ptr<AudioBridge> bridge;
    {
        std::lock_guard guard(state_->restartLock);
        bridge = state_->audioBridge;
        cache = state_->cache;
        producer = state_->producer;
        server = state_->server;
        demuxer = state_->demuxer;
    }
    DiagnosticStats stats;
    if (demuxer) stats.avioBytesFetched = demuxer->bytesFetched();
    if (cache) {
        stats.segmentCacheCount = cache->entryCount();
        stats.segmentCacheBytes = cache->measureDiskBytes();
    }
    if (producer) {
        stats.producerPacketsWritten = producer->packetsWrittenCount();
        const auto [bytes, cuts] = producer->lifetimeMuxerTotals();
        stats.muxerLifetimeFragmentBytes = bytes;
        stats.muxerFragmentCuts = cuts;
        stats.producerRestartCount = producer->restartCount();
        stats.lastAVGapMs = producer->lastAVGapMs();
    }
    if (server) {
        stats.serverConnectionCount = server->openConnectionCount();
        stats.serverLifetimeBytesSent = server->lifetimeBytesSent();
        stats.serverSendfileBytesSent = server->lifetimeSendfileBytes();
        stats.serverRequestCount = server->requestCount();
    }
    if (bridge) {
        const auto pending = bridge->pendingSampleCount();
        stats.audioFifoSamples = pending.fifoSamples;
        stats.audioBridgeFifoBytes = pending.fifoBytes;
        stats.audioBridgeSwrBytes = pending.swrDelayBytes;
    }
    const auto packets = PacketCensus::counts();
    stats.packetsAlive = packets.live();
    stats.packetsTotalAllocs = packets.allocated;
    return stats;
}

std::int64_t HLSVideoEngine::producerRestartCount() const {
    auto producer = under(state_->restartLock, state_->producer);
    std::lock_guard guard(state_->retiredCounterLock);
    return (producer ? producer->restartCount() : 0) + state_->retiredProducerRestarts;
}

std::int64_t HLSVideoEngine::sourceBytesFetched() const {
    auto demuxer = under(state_->restartLock, state_->demuxer);
    const std::int64_t current = demuxer ? demuxer->bytesFetched() : 0;
    std::lock_guard guard(state_->retiredCounterLock);
    return current + state_->retiredDemuxerBytes;
}

std::int64_t HLSVideoEngine::muxerLifetimeFragmentBytes() const {
    auto producer = under(state_->restartLock, state_->producer);
    const std::int64_t current = producer ? producer->lifetimeMuxerTotals().first : 0;
    std::lock_guard guard(state_->retiredCounterLock);
    return current + state_->retiredMuxedBytes;
}

std::int64_t HLSVideoEngine::liveSegmentCount() const {
    if (!state_->config.isLiveSession) return 0;
    auto provider = under(state_->restartLock, state_->provider);
    return provider ? provider->segmentCount() : 0;
}

std::optional<std::uint64_t> HLSVideoEngine::mediaFetchCount() const {
    auto provider = under(state_->restartLock, state_->provider);
    if (!provider) return std::nullopt;
    return provider->mediaFetchCount();
}

bool HLSVideoEngine::audioIsAtmosStreamCopy() const {
    std::lock_guard guard(state_->restartLock);
    return state_->audioIsAtmosStreamCopy;
}

bool HLSVideoEngine::segmentsStartAtRecoveryPoints() const {
    std::lock_guard guard(state_->restartLock);
    return state_->cutKeyframeKind == KeyframeKind::recoveryPoint;
}

double HLSVideoEngine::residentSecondsAhead(double seconds) const {
    std::shared_ptr<SegmentCache> cache;
    std::vector<Segment> plan;
    {
        std::lock_guard guard(state_->restartLock);
        cache = state_->cache;
        plan = state_->segmentPlan;
    }
    if (!cache || plan.empty()) return 0;
    const std::int64_t b = segmentIndex(seconds);
    std::int64_t e = 0;
    {
        SegmentCache::Monitor monitor(*cache);
        const std::int64_t start = b < monitor.fetchFloor() ? b : std::max(monitor.currentTargetIndex(), b);
        e = monitor.contiguousEnd(start);
    }
    if (e < b || e >= static_cast<std::int64_t>(plan.size())) return 0;
    const auto& last = plan[static_cast<std::size_t>(e)];
    return std::max(last.startSeconds + last.durationSeconds - seconds, 0.0);
}

// ---- resident ranges ------------------------------------------------------------------------------

namespace {

constexpr auto kResidentRangesDelay = std::chrono::milliseconds(250);

std::vector<std::pair<double, double>> residentRangesOf(SegmentCache& cache,
                                                        const std::vector<HLSVideoEngine::Segment>& plan) {
    std::vector<std::pair<double, double>> ranges;
    const auto count = static_cast<std::int64_t>(plan.size());
    for (const auto& [first, last] : cache.residentRanges()) {
        if (first < 0 || last >= count) continue;
        const double start = plan[static_cast<std::size_t>(first)].startSeconds;
        const double end = last + 1 < count ? plan[static_cast<std::size_t>(last + 1)].startSeconds
                                            : plan[static_cast<std::size_t>(last)].startSeconds +
                                                  plan[static_cast<std::size_t>(last)].durationSeconds;
        ranges.emplace_back(start, end);
    }
    return ranges;
}

}  // namespace

namespace {

void publishResidentRanges(const std::weak_ptr<HLSVideoEngine>& weak, HLSVideoEngine::State& state) {
    {
        std::lock_guard guard(state.residentRangesPublishLock);
        state.residentRangesPublishPending = false;
    }
    if (state.config.residentRangesObserver) {
        std::shared_ptr<SegmentCache> cache;
        std::vector<HLSVideoEngine::Segment> plan;
        {
            std::lock_guard guard(state.restartLock);
            cache = state.cache;
            plan = state.segmentPlan;
        }
        std::vector<std::pair<double, double>> ranges;
        if (cache && !plan.empty() && !state.config.isLiveSession) ranges = residentRangesOf(*cache, plan);
        state.config.residentRangesObserver(ranges);
    }
    bool again = false;
    {
        std::lock_guard guard(state.residentRangesPublishLock);
        state.residentRangesPublishTimer.reset();
        again = state.residentRangesPublishPending;
    }
    if (again) HLSVideoEngine::requestResidentRangesPublish(weak);
}

}  // namespace

// A publish 250 ms after the first request; requests while one is pending only set the flag.
void HLSVideoEngine::requestResidentRangesPublish(const std::weak_ptr<HLSVideoEngine>& weak) {
    auto session = weak.lock();
    if (!session) return;
    auto& state = *session->state_;
    std::lock_guard guard(state.residentRangesPublishLock);
    if (state.residentRangesStopped) return;
    state.residentRangesPublishPending = true;
    if (state.residentRangesPublishTimer) return;
    state.residentRangesPublishTimer = state.clock.schedule(state.clock.deadlineAfter(kResidentRangesDelay), [weak] {
        auto session = weak.lock();
        if (session) publishResidentRanges(weak, *session->state_);
    });
}

// ---- failure --------------------------------------------------------------------------------------

void HLSVideoEngine::failSession(std::int32_t code, const std::string& message, const PlaybackErrorKind& kind) {
    std::shared_ptr<VideoSegmentProvider> provider;
    {
        // Recorded before the host hears it: a load that has not yet taken the session in (and so
        // would drop the callback) reads it here.
        std::lock_guard guard(state_->restartLock);
        if (!state_->failureMessage) state_->failureMessage = message;
        provider = state_->provider;
    }
    if (provider) {
        provider->markSequentialStartupAborted();
        provider->cancelWaiters();
        // Segment requests waiting for the producer are answered now, and later ones at once; the
        // segments made before the failure are still served.
        provider->markProductionFailed();
    }
    if (state_->config.onVODSourceFailed) state_->config.onVODSourceFailed(code, message, kind);
}

// ---- audio families -------------------------------------------------------------------------------

HLSVideoEngine::AudioCodecCompat HLSVideoEngine::audioCodecCompat(int codecID) {
    switch (codecID) {
        case AV_CODEC_ID_AAC: return AudioCodecCompat::aac;
        case AV_CODEC_ID_AC3: return AudioCodecCompat::ac3;
        case AV_CODEC_ID_EAC3: return AudioCodecCompat::eac3;
        case AV_CODEC_ID_FLAC: return AudioCodecCompat::flac;
        case AV_CODEC_ID_ALAC: return AudioCodecCompat::alac;
        case AV_CODEC_ID_MP3: return AudioCodecCompat::mp3;
        case AV_CODEC_ID_OPUS: return AudioCodecCompat::opus;
        case AV_CODEC_ID_TRUEHD: return AudioCodecCompat::truehd;
        case AV_CODEC_ID_DTS: return AudioCodecCompat::dts;
        case AV_CODEC_ID_VORBIS: return AudioCodecCompat::vorbis;
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_PCM_ALAW:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_F32LE: return AudioCodecCompat::pcm;
        case AV_CODEC_ID_MP2: return AudioCodecCompat::mp2;
        case AV_CODEC_ID_AAC_LATM: return AudioCodecCompat::aacLatm;
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAVOICE:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS: return AudioCodecCompat::wma;
        case AV_CODEC_ID_NELLYMOSER: return AudioCodecCompat::nellymoser;
        case AV_CODEC_ID_ADPCM_SWF: return AudioCodecCompat::adpcmSwf;
        case AV_CODEC_ID_SPEEX: return AudioCodecCompat::speex;
        default: return AudioCodecCompat::unsupported;
    }
}

std::string_view HLSVideoEngine::rawValue(AudioCodecCompat value) {
    switch (value) {
        case AudioCodecCompat::aac: return "aac";
        case AudioCodecCompat::ac3: return "ac3";
        case AudioCodecCompat::eac3: return "eac3";
        case AudioCodecCompat::flac: return "flac";
        case AudioCodecCompat::alac: return "alac";
        case AudioCodecCompat::mp3: return "mp3";
        case AudioCodecCompat::opus: return "opus";
        case AudioCodecCompat::truehd: return "truehd";
        case AudioCodecCompat::dts: return "dts";
        case AudioCodecCompat::vorbis: return "vorbis";
        case AudioCodecCompat::pcm: return "pcm";
        case AudioCodecCompat::mp2: return "mp2";
        case AudioCodecCompat::aacLatm: return "aacLatm";
        case AudioCodecCompat::wma: return "wma";
        case AudioCodecCompat::nellymoser: return "nellymoser";
        case AudioCodecCompat::adpcmSwf: return "adpcmSwf";
        case AudioCodecCompat::speex: return "speex";
        case AudioCodecCompat::unsupported: return "unsupported";
    }
    return "unsupported";
}

std::string_view HLSVideoEngine::hlsCodecsString(AudioCodecCompat value) {
    switch (value) {
        case AudioCodecCompat::aac: return "mp4a.40.2";
        case AudioCodecCompat::ac3: return "ac-3";
        case AudioCodecCompat::eac3: return "ec-3";
        case AudioCodecCompat::flac: return "fLaC";
        case AudioCodecCompat::alac: return "alac";
        default: return "";
    }
}

double HLSVideoEngine::refusingOriginBackoffSeconds(int attempt) {
    static constexpr double delays[] = {3, 8, 20, 45};
    if (attempt < 1) return 3;
    return delays[std::min(attempt, 4) - 1];
}

}  // namespace halvex
