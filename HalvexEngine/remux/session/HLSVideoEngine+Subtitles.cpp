// Native subtitle renditions of a session: one cue store per rendition, filled from the pump's tap
// (each tapped packet decoded by the EmbeddedSubtitleDecoder of its stream) and served as WebVTT by
// the provider; and the packet sink that keeps every subtitle packet the pump reads in the session's
// SubtitlePacketStore. Bitmap tracks get no rendition of their own at start.
#include <algorithm>
#include <cctype>

#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "HalvexEngine/subtitles/CanonicalLanguageCode.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

using session::log;

namespace {

constexpr std::int32_t fallbackVideoWidth = 1920;
constexpr std::int32_t fallbackVideoHeight = 1080;

bool namesBitmapFormat(std::string codec) {
    std::transform(codec.begin(), codec.end(), codec.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* bitmap : {"pgs", "hdmv", "dvb_sub", "dvbsub", "dvd_sub", "dvdsub", "vobsub", "xsub"}) {
        if (codec.find(bitmap) != std::string::npos) return true;
    }
    return false;
}

// The video picture size the decoders fall back on: the saved video configuration's, each term
// below 1 (or no configuration) replaced by 1920 x 1080. Caller holds restartLock.
std::pair<std::int32_t, std::int32_t> tapVideoSize(const HLSVideoEngine::State& s) {
    std::int32_t width = 0, height = 0;
    if (s.savedVideoConfig && s.savedVideoConfig->codecpar) {
        width = s.savedVideoConfig->codecpar->width;
        height = s.savedVideoConfig->codecpar->height;
    }
    return {width >= 1 ? width : fallbackVideoWidth, height >= 1 ? height : fallbackVideoHeight};
}

// Subtitle streams whose display sets arrive split over several packets (PGS in MPEG-TS): the
// packet store assembles them.
std::set<std::int32_t> splitDisplaySetStreams(const RemuxDemuxer& demuxer) {
    std::set<std::int32_t> streams;
    if (demuxer.formatName().find("mpegts") == std::string::npos) return streams;
    for (int i = 0; i < demuxer.streamCount(); ++i) {
        const AVStream* stream = demuxer.stream(i);
        if (stream && stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
            stream->codecpar->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE) {
            streams.insert(i);
        }
    }
    return streams;
}

std::string indexList(const std::map<std::int32_t, session::SubtitleTapRoute>& routes) {
    std::string list;
    for (const auto& [index, route] : routes) list += (list.empty() ? "" : ", ") + std::to_string(index);
    return "[" + list + "]";
}

HLSSegmentProducer::SubtitleTaps subtitleTapsOf(const std::weak_ptr<HLSVideoEngine>& weak, HLSVideoEngine& session,
                                                HLSVideoEngine::State& s) {
    HLSSegmentProducer::SubtitleTaps taps;
    {
        std::lock_guard guard(s.subtitleTapLock);
        for (const auto& [index, route] : s.subtitleTapRoutes) taps.tapStreamIndices.insert(index);
    }
    if (!taps.tapStreamIndices.empty()) {
        taps.tapObserver = [weak](std::int32_t streamIndex, const AVPacket& packet, TimeBase timeBase) {
            if (auto alive = weak.lock()) alive->deliverTappedSubtitlePacket(streamIndex, packet, timeBase);
        };
    }
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        std::lock_guard guard(s.restartLock);
        demuxer = s.demuxer;
    }
    taps.packetStreamIndices = session.subtitlePacketStreamIndices();
    const auto splitSets = demuxer ? splitDisplaySetStreams(*demuxer) : std::set<std::int32_t>{};
    taps.packetSink = [store = s.subtitlePacketStore, splitSets](std::int32_t streamIndex, const AVPacket& packet,
                                                                 TimeBase timeBase) {
        const AVRational rational{timeBase.num, timeBase.den};
        store->append(streamIndex, &packet, rational, splitSets.count(streamIndex) > 0, SubtitlePacketWriter::pump);
    };
    return taps;
}

}  // namespace

void HLSVideoEngine::requestNativeSubtitleTrack() { state_->enableNativeSubtitleTrackForSession = true; }
bool HLSVideoEngine::nativeSubtitleTrackEnabled() const { return state_->enableNativeSubtitleTrackForSession; }

std::vector<TrackInfo> HLSVideoEngine::textSubtitleTracks(const std::vector<TrackInfo>& tracks) {
    std::vector<TrackInfo> text;
    for (const auto& track : tracks) {
        if (!namesBitmapFormat(track.codec)) text.push_back(track);
    }
    return text;
}

void HLSVideoEngine::attachNativeSubtitleStores(int count, const std::vector<std::optional<std::string>>& languages,
                                                const std::vector<std::optional<std::int32_t>>& sourceStreamIndices) {
    if (count < 1) return;
    auto& s = *state_;
    const auto n = static_cast<std::size_t>(count);
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;
    std::vector<std::optional<std::string>> storeLanguages(n);
    std::vector<std::optional<std::int32_t>> streams(n);
    for (std::size_t i = 0; i < n; ++i) {
        stores.push_back(std::make_shared<NativeSubtitleCueStore>());
        if (i < languages.size()) storeLanguages[i] = languages[i];
        if (i < sourceStreamIndices.size()) streams[i] = sourceStreamIndices[i];
    }
    std::shared_ptr<HLSSegmentProducer> producer;
    {
        std::lock_guard guard(s.restartLock);
        s.nativeSubtitleCueStoresForSession = std::move(stores);
        s.nativeSubtitleLanguagesForSession = std::move(storeLanguages);
        s.nativeSubtitleSourceStreamIndicesForSession = std::move(streams);
        producer = s.producer;
    }
    armSubtitlePumpTap();
    wireSubtitleTap(producer);
}

std::vector<std::optional<std::string>> HLSVideoEngine::attachAllNativeSubtitleStores() {
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        std::lock_guard guard(state_->restartLock);
        demuxer = state_->demuxer;
    }
    if (!demuxer) return {};
    std::vector<std::optional<std::string>> languages;
    std::vector<std::optional<std::int32_t>> streams;
    for (const auto& track : textSubtitleTracks(demuxer->subtitleTracks())) {
        languages.push_back(track.language ? canonicalLanguageCode(std::string_view(*track.language)) : std::nullopt);
        streams.push_back(static_cast<std::int32_t>(track.id));
    }
    attachNativeSubtitleStores(static_cast<int>(languages.size()), languages, streams);
    return languages;
}

void HLSVideoEngine::attachNativeSubtitleStoresAtStart() {
    auto& s = *state_;
    if (!s.config.nativeSubtitleRenditions && !s.enableNativeSubtitleTrackForSession) return;
    {
        std::lock_guard guard(s.restartLock);
        if (!s.nativeSubtitleCueStoresForSession.empty()) return;
    }
    const auto languages = attachAllNativeSubtitleStores();
    if (languages.empty()) return;
    std::string list;
    for (const auto& language : languages)
        list += (list.empty() ? "" : ", ") + ("\"" + language.value_or("und") + "\"");
    log("[HLSVideoEngine] #15 auto-attached " + std::to_string(languages.size()) +
        " native subtitle store(s) for the WebVTT rendition (langs=[" + list + "])");
}

void HLSVideoEngine::armSubtitlePumpTap() {
    auto& s = *state_;
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;
    std::vector<std::optional<std::int32_t>> streams;
    std::pair<std::int32_t, std::int32_t> size;
    {
        std::lock_guard guard(s.restartLock);
        demuxer = s.demuxer;
        stores = s.nativeSubtitleCueStoresForSession;
        streams = s.nativeSubtitleSourceStreamIndicesForSession;
        size = tapVideoSize(s);
    }
    std::string armed;
    {
        std::lock_guard guard(s.subtitleTapLock);
        s.subtitleTapRoutes.clear();
        if (!demuxer) return;
        for (std::size_t i = 0; i < streams.size() && i < stores.size(); ++i) {
            if (!streams[i]) continue;
            const AVStream* stream = demuxer->stream(*streams[i]);
            if (!stream) continue;
            std::shared_ptr<EmbeddedSubtitleDecoder> decoder = EmbeddedSubtitleDecoder::make(
                *stream, size.first, size.second, s.preserveASSMarkupForSubtitleTap, s.teletextPageForSubtitleTap);
            if (decoder) s.subtitleTapRoutes[*streams[i]] = session::SubtitleTapRoute{std::move(decoder), stores[i]};
        }
        if (!s.subtitleTapRoutes.empty()) armed = indexList(s.subtitleTapRoutes);
    }
    if (!armed.empty()) log("[HLSVideoEngine] subtitle pump tap armed for streams " + armed);
}

void HLSVideoEngine::wireSubtitleTap(const std::shared_ptr<HLSSegmentProducer>& producer) {
    if (!producer) return;
    producer->setSubtitleTaps(subtitleTapsOf(weak_from_this(), *this, *state_));
}

void HLSVideoEngine::wireSubtitleTapIntoRunningProducer() {
    std::shared_ptr<HLSSegmentProducer> producer;
    {
        std::lock_guard guard(state_->restartLock);
        producer = state_->producer;
    }
    wireSubtitleTap(producer);
}

std::set<std::int32_t> HLSVideoEngine::subtitlePacketStreamIndices() const {
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        std::lock_guard guard(state_->restartLock);
        demuxer = state_->demuxer;
    }
    std::set<std::int32_t> streams;
    if (!demuxer) return streams;
    for (const auto& track : demuxer->subtitleTracks()) streams.insert(static_cast<std::int32_t>(track.id));
    return streams;
}

void HLSVideoEngine::deliverTappedSubtitlePacket(std::int32_t streamIndex, const AVPacket& packet, TimeBase timeBase) {
    auto& s = *state_;
    std::lock_guard guard(s.subtitleTapLock);
    const auto route = s.subtitleTapRoutes.find(streamIndex);
    if (route == s.subtitleTapRoutes.end()) return;
    const auto event = route->second.decoder->decode(packet, AVRational{timeBase.num, timeBase.den});
    if (!event || event->cues.empty()) return;
    std::lock_guard storeGuard(route->second.store->lock);
    route->second.store->append(event->cues);
}

std::unique_ptr<EmbeddedSubtitleDecoder> HLSVideoEngine::embeddedSubtitleDecoder(std::int32_t streamIndex) const {
    auto& s = *state_;
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::pair<std::int32_t, std::int32_t> size;
    {
        std::lock_guard guard(s.restartLock);
        demuxer = s.demuxer;
        size = tapVideoSize(s);
    }
    if (!demuxer || streamIndex < 0 || streamIndex >= demuxer->streamCount()) return nullptr;
    const AVStream* stream = demuxer->stream(streamIndex);
    if (!stream) return nullptr;
    bool preserve = false;
    std::optional<int> page;
    {
        std::lock_guard guard(s.subtitleTapLock);
        preserve = s.preserveASSMarkupForSubtitleTap;
        page = s.teletextPageForSubtitleTap;
    }
    return EmbeddedSubtitleDecoder::make(*stream, size.first, size.second, preserve, page);
}

void HLSVideoEngine::setPreserveASSMarkupForSubtitleTap(bool preserve) {
    std::lock_guard guard(state_->subtitleTapLock);
    state_->preserveASSMarkupForSubtitleTap = preserve;
}

void HLSVideoEngine::setTeletextPageForSubtitleTap(std::optional<int> page) {
    std::lock_guard guard(state_->subtitleTapLock);
    state_->teletextPageForSubtitleTap = page;
}

std::shared_ptr<SubtitlePacketStore> HLSVideoEngine::subtitlePacketStore() const { return state_->subtitlePacketStore; }

std::vector<std::shared_ptr<NativeSubtitleCueStore>> HLSVideoEngine::nativeSubtitleCueStores() const {
    std::lock_guard guard(state_->restartLock);
    return state_->nativeSubtitleCueStoresForSession;
}

void HLSVideoEngine::setNativeSubtitleRenditionInfos(std::vector<NativeSubtitleRenditionInfo> infos) {
    std::lock_guard guard(state_->restartLock);
    state_->nativeSubtitleRenditionInfosForSession = std::move(infos);
}

void HLSVideoEngine::setSubtitleStreamStartSeconds(double seconds) {
    std::lock_guard guard(state_->restartLock);
    state_->subtitleStreamStartSeconds = seconds;
}

void HLSVideoEngine::setNativeSubtitleDefaultOrdinal(std::int64_t ordinal) {
    std::lock_guard guard(state_->restartLock);
    state_->nativeSubtitleDefaultOrdinal = ordinal;
}

std::int64_t HLSVideoEngine::nativeSubtitleDefaultOrdinal() const {
    std::lock_guard guard(state_->restartLock);
    return state_->nativeSubtitleDefaultOrdinal;
}

void HLSVideoEngine::setNativeSubtitleWholeProgram(bool wholeProgram) {
    std::lock_guard guard(state_->restartLock);
    state_->nativeSubtitleWholeProgram = wholeProgram;
}

long HLSVideoEngine::subtitleTapRouteCount() const {
    std::lock_guard guard(state_->subtitleTapLock);
    return static_cast<long>(state_->subtitleTapRoutes.size());
}

void HLSVideoEngine::dropNativeSubtitleCueStores() {
    std::lock_guard guard(state_->restartLock);
    state_->nativeSubtitleCueStoresForSession.clear();
    state_->nativeSubtitleLanguagesForSession.clear();
}

void HLSVideoEngine::setClosedCaptionObservers(std::int32_t streamIndex, CaptionPacketObserver packetObserver,
                                               A53CaptionObserver a53Observer) {
    std::lock_guard guard(state_->restartLock);
    state_->closedCaptionStreamIndexForSession = streamIndex;
    state_->closedCaptionObserverForSession = std::move(packetObserver);
    state_->a53CaptionObserverForSession = std::move(a53Observer);
}

std::int32_t HLSVideoEngine::closedCaptionStreamIndex() const {
    std::lock_guard guard(state_->restartLock);
    return state_->closedCaptionStreamIndexForSession;
}

void session::wireSubtitleTap(const std::weak_ptr<HLSVideoEngine>& weak, HLSVideoEngine::State& s,
                              HLSSegmentProducer::Inputs& inputs) {
    auto session = weak.lock();
    if (!session) return;
    // A new producer finds the routes missing when stores with source streams were attached before
    // the tap could be armed (or a stop cleared them): arm first.
    bool routed = false;
    {
        std::lock_guard guard(s.subtitleTapLock);
        routed = !s.subtitleTapRoutes.empty();
    }
    bool waiting = false;
    if (!routed) {
        std::lock_guard guard(s.restartLock);
        waiting = !s.nativeSubtitleCueStoresForSession.empty() &&
                  std::any_of(s.nativeSubtitleSourceStreamIndicesForSession.begin(),
                              s.nativeSubtitleSourceStreamIndicesForSession.end(),
                              [](const auto& index) { return index.has_value(); });
    }
    if (waiting) session->armSubtitlePumpTap();
    auto taps = subtitleTapsOf(weak, *session, s);
    inputs.subtitleTapStreamIndices = std::move(taps.tapStreamIndices);
    inputs.subtitleTapObserver = std::move(taps.tapObserver);
    inputs.subtitlePacketStreamIndices = std::move(taps.packetStreamIndices);
    inputs.subtitlePacketSink = std::move(taps.packetSink);
}

}  // namespace halvex
