// The engine's subtitle session: the host it sees the engine through, the public subtitle
// operations (forwarded to the session), the mirror between the session's published values and the
// engine's, and the moments of a load, a seek and a teardown at which the session is told.
// Main executor only, like the rest of the facade.
#include <algorithm>
#include <cmath>
#include <string>

#include "HalvexEngine/HalvexEngine+LoadPending.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/subtitles/CanonicalLanguageCode.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/NativeSubtitleRows.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "HalvexEngine/subtitles/session/ClosedCaptionTap.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/MainExecutor.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace halvex {

// The engine as its subtitle session sees it. Lives as long as the engine; every call on the
// main thread.
class HalvexEngine::SubtitleHost final : public SubtitleSessionHost {
public:
    explicit SubtitleHost(HalvexEngine& engine) : engine_(engine) {}

    platform::Clock& clock() override { return engine_.timeSource_; }
    double sourceTime() const override { return engine_.sourceTime(); }
    double currentTime() const override { return engine_.currentTime(); }
    double duration() const override { return engine_.duration.get(); }
    bool hasLoadedSource() const override { return engine_.loadedURL_.has_value(); }
    const LoadOptions& loadedOptions() const override { return engine_.loadedOptions_; }
    SubtitleResolutionStatement::Fence fence() const override {
        return {engine_.loadGeneration_, engine_.seekGeneration_};
    }
    std::shared_ptr<SubtitlePacketStore> subtitlePacketStore() const override {
        if (engine_.nativeVideoSession_) return engine_.nativeVideoSession_->subtitlePacketStore();
        return engine_.softwareSubtitlePacketStore_;
    }
    std::unique_ptr<EmbeddedSubtitleDecoder> makeSubtitleDecoder(std::int32_t streamIndex) override {
        if (engine_.nativeVideoSession_) return engine_.nativeVideoSession_->embeddedSubtitleDecoder(streamIndex);
        if (engine_.softwareHost_) return engine_.softwareHost_->embeddedSubtitleDecoder(streamIndex);
        return nullptr;
    }

    bool hasRemuxSession() const override { return engine_.nativeVideoSession_ != nullptr; }
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> nativeSubtitleCueStores() const override {
        if (!engine_.nativeVideoSession_) return {};
        return engine_.nativeVideoSession_->nativeSubtitleCueStores();
    }
    long subtitleTapRouteCount() const override {
        return engine_.nativeVideoSession_ ? engine_.nativeVideoSession_->subtitleTapRouteCount() : 0;
    }
    void dropNativeSubtitleCueStores() override {
        if (engine_.nativeVideoSession_) engine_.nativeVideoSession_->dropNativeSubtitleCueStores();
    }
    bool remuxRestartInFlight() const override {
        return engine_.nativeVideoSession_ && engine_.nativeVideoSession_->restartInFlight();
    }
    void applyTeletextPage(std::optional<long> page) override {
        auto options = engine_.loadedOptions_;
        options.teletextPage = page;
        engine_.setLoadedOptions(options);
        std::optional<int> tap;
        if (page) tap = static_cast<int>(*page);
        if (engine_.softwareHost_) engine_.softwareHost_->teletextPageForSubtitleTap = tap;
        if (auto session = engine_.nativeVideoSession_) {
            session->setTeletextPageForSubtitleTap(tap);
            if (!session->nativeSubtitleCueStores().empty()) {
                session->armSubtitlePumpTap();
                session->wireSubtitleTapIntoRunningProducer();
            }
        }
    }

    bool hasCurrentPlayerItem() const override { return currentItem() != nullptr; }
    void selectRemoteLegibleOption(long ordinal) override {
        auto item = currentItem();
        if (!item) return;
        auto self = engine_.shared_from_this();
        platform::spawn(platform::mainExecutor(), [self, ordinal, item]() -> platform::Task<void> {
            co_await self->selectRemoteHLSLegibleOption(ordinal, item);
        });
    }
    void selectInjectedRendition(const std::string& name, long externalID) override {
        auto item = currentItem();
        if (!item) return;
        auto self = engine_.shared_from_this();
        platform::spawn(platform::mainExecutor(), [self, name, externalID, item]() -> platform::Task<void> {
            co_await self->selectInjectedRendition(name, externalID, item);
        });
    }
    void clearLegibleSelection() override {
        auto item = currentItem();
        if (!item) return;
        auto self = engine_.shared_from_this();
        platform::spawn(platform::mainExecutor(), [self, item]() -> platform::Task<void> {
            try {
                co_await self->clearNativeLegibleSelection(item);
            } catch (...) {
            }
        });
    }
    void applyNativeLegibleSelection(std::optional<long> ordinal) override {
        auto item = currentItem();
        if (!item) return;
        auto self = engine_.shared_from_this();
        auto tracks = engine_.nativeSubtitleTracks.get();
        platform::spawn(platform::mainExecutor(), [self, item, ordinal, tracks]() -> platform::Task<void> {
            co_await self->applyNativeLegibleSelection(item, ordinal, tracks);
        });
    }

    std::optional<platform::URL> loadedURL() const override {
        if (engine_.isCustomSource_) return std::nullopt;
        return engine_.loadedURL_;
    }
    bool isLive() const override { return engine_.isLive.get(); }
    std::optional<int> activeDiscTitleID() const override { return engine_.activeDiscTitleID_; }
    bool isCustomSource() const override { return engine_.isCustomSource_; }
    bool hasCustomReader() const override { return engine_.isCustomSource_ && engine_.customReader_ != nullptr; }
    std::shared_ptr<IOReader> makeIndependentSourceReader() override {
        if (!engine_.isCustomSource_ || !engine_.customReader_) return nullptr;
        return engine_.customReader_->makeIndependentReader();
    }
    std::optional<std::string> customFormatHint() const override {
        return engine_.isCustomSource_ ? engine_.customFormatHint_ : std::nullopt;
    }
    SideReaderLinkGate* sideReaderLinkGate() override { return engine_.sideReaderLinkGate_.get(); }
    std::pair<int, int> sourceVideoSize() const override {
        return {engine_.sourceVideoWidth.get(), engine_.sourceVideoHeight.get()};
    }
    const LiveIngestSourceInfo* liveIngestSource() const override {
        return dynamic_cast<const LiveIngestSourceInfo*>(engine_.customReader_.get());
    }
    double playlistShiftSeconds() const override { return engine_.playlistShiftSeconds.get(); }

private:
    std::shared_ptr<platform::AVPlayerItem> currentItem() const {
        const auto& player = engine_.currentAVPlayer.get();
        return player ? player->currentItem.value() : nullptr;
    }

    HalvexEngine& engine_;
};

std::shared_ptr<HalvexEngine::SubtitleHost> HalvexEngine::makeSubtitleHost() {
    return std::make_shared<SubtitleHost>(*this);
}

std::shared_ptr<SubtitleSession> HalvexEngine::makeSubtitleSession() { return SubtitleSession::make(*subtitleHost_); }

namespace {

// Whether a mirrored value already holds `value`. Cue lists compare whole cues: a cue's own
// equality looks at its id and times only, and a cue whose text alone changed must still be copied.
bool subtitleCueBodiesMatch(const SubtitleCue& a, const SubtitleCue& b) {
    if (a.body.kind() != b.body.kind() || a.placement != b.placement) return false;
    if (const auto* text = a.body.asText()) return *text == *b.body.asText();
    if (const auto* runs = a.body.asRichText()) return *runs == *b.body.asRichText();
    const auto* image = a.body.asImage();
    const auto* other = b.body.asImage();
    return image->cgImage == other->cgImage && image->isForced == other->isForced &&
           image->position == other->position && image->canvasSize == other->canvasSize;
}

template <class T>
bool mirroredValueHolds(const T& held, const T& value) {
    if constexpr (std::is_same_v<T, std::vector<SubtitleCue>>) {
        if (held.size() != value.size()) return false;
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (!(held[i] == value[i]) || !subtitleCueBodiesMatch(held[i], value[i])) return false;
        }
        return true;
    } else {
        return held == value;
    }
}

// Keeps one engine value and one session value equal in both directions. A write on either side
// is copied to the other unless it already holds it; the flag stops the copy from echoing back
// (a published value tells its subscribers before it stores the new value).
template <class EngineValue, class SessionValue, class Write>
void mirrorSubtitleValue(std::vector<platform::AnyCancellable>& into, bool& syncing, const EngineValue& engineValue,
                         const platform::Published<SessionValue>& sessionValue, Write writeEngine,
                         std::function<void(const SessionValue&)> writeSession) {
    using E = std::decay_t<decltype(engineValue.get())>;
    into.push_back(sessionValue.sink([&syncing, &engineValue, writeEngine](const SessionValue& value) {
        if (syncing) return;
        E converted;
        if constexpr (std::is_same_v<E, SessionValue>) {
            converted = value;
        } else {
            if (value) converted = static_cast<typename E::value_type>(*value);
        }
        if (mirroredValueHolds(engineValue.get(), converted)) return;
        syncing = true;
        writeEngine(converted);
        syncing = false;
    }));
    into.push_back(engineValue.sink([&syncing, &sessionValue, writeSession](const E& value) {
        if (syncing) return;
        SessionValue converted;
        if constexpr (std::is_same_v<E, SessionValue>) {
            converted = value;
        } else {
            if (value) converted = static_cast<typename SessionValue::value_type>(*value);
        }
        if (mirroredValueHolds(sessionValue.get(), converted)) return;
        syncing = true;
        writeSession(converted);
        syncing = false;
    }));
}

}  // namespace

std::vector<platform::AnyCancellable> HalvexEngine::mirrorSubtitleSession() {
    std::vector<platform::AnyCancellable> tokens;
    SubtitleSession& s = *subtitleSession_;
    bool& flag = subtitleMirrorSyncing_;
#define HALVEX_MIRROR_SUBTITLE_VALUE(name)                               \
    mirrorSubtitleValue(                                                 \
        tokens, flag, name, s.name, [this](const auto& v) { name = v; }, \
        std::function<void(const std::decay_t<decltype(s.name.get())>&)>([&s](const auto& v) { s.name = v; }))
    HALVEX_MIRROR_SUBTITLE_VALUE(subtitleTracks);
    HALVEX_MIRROR_SUBTITLE_VALUE(subtitleCues);
    HALVEX_MIRROR_SUBTITLE_VALUE(isSubtitleActive);
    HALVEX_MIRROR_SUBTITLE_VALUE(isLoadingSubtitles);
    HALVEX_MIRROR_SUBTITLE_VALUE(activeSubtitleTrackIndex);
    HALVEX_MIRROR_SUBTITLE_VALUE(sidecarASSHeader);
    HALVEX_MIRROR_SUBTITLE_VALUE(secondarySubtitleCues);
    HALVEX_MIRROR_SUBTITLE_VALUE(isSecondarySubtitleActive);
    HALVEX_MIRROR_SUBTITLE_VALUE(isLoadingSecondarySubtitles);
    HALVEX_MIRROR_SUBTITLE_VALUE(nativeSubtitleRenditionAvailable);
#undef HALVEX_MIRROR_SUBTITLE_VALUE
    return tokens;
}

// ---- public operations -------------------------------------------------------------------------

void HalvexEngine::selectSubtitleTrack(long index) { subtitleSession_->selectSubtitleTrack(index); }
void HalvexEngine::selectSecondarySubtitleTrack(long index) { subtitleSession_->selectSecondarySubtitleTrack(index); }
void HalvexEngine::selectSidecarSubtitle(const platform::URL& url, std::optional<SubtitleHTTPHeaders> httpHeaders) {
    subtitleSession_->selectSidecarSubtitle(url, std::move(httpHeaders));
}
void HalvexEngine::selectSecondarySidecarSubtitle(const platform::URL& url,
                                                  std::optional<SubtitleHTTPHeaders> httpHeaders) {
    subtitleSession_->selectSecondarySidecarSubtitle(url, std::move(httpHeaders));
}
std::optional<TrackInfo> HalvexEngine::firstClosedCaptionTrack() const {
    return subtitleSession_->firstClosedCaptionTrack();
}
void HalvexEngine::clearSubtitle() { subtitleSession_->clearSubtitle(); }
void HalvexEngine::clearSecondarySubtitle() { subtitleSession_->clearSecondarySubtitle(); }
void HalvexEngine::setNativeSubtitleRendering(bool on) { subtitleSession_->setNativeSubtitleRendering(on); }
void HalvexEngine::setNativeSubtitleSelected(std::optional<long> track) {
    subtitleSession_->setNativeSubtitleSelected(track);
}
TrackInfo HalvexEngine::addExternalSubtitleTrack(const ExternalSubtitleTrack& track) {
    return subtitleSession_->addExternalSubtitleTrack(track);
}
void HalvexEngine::removeExternalSubtitleTrack(long id) { subtitleSession_->removeExternalSubtitleTrack(id); }
std::optional<long> HalvexEngine::teletextPage() const { return subtitleSession_->teletextPage(); }
void HalvexEngine::setTeletextPage(std::optional<long> page) { subtitleSession_->setTeletextPage(page); }

const std::map<long, std::string>& HalvexEngine::injectedSubtitleRenditionNames() const {
    return subtitleSession_->injectedSubtitleRenditionNames;
}

void HalvexEngine::noteInjectedSubtitleRenditions(const std::vector<std::pair<long, std::string>>& renditions) {
    injectedSubtitleRenditionNames_.clear();
    subtitleSession_->injectedSubtitleRenditionNames.clear();
    for (const auto& [id, name] : renditions) {
        injectedSubtitleRenditionNames_.push_back(name);
        subtitleSession_->injectedSubtitleRenditionNames[id] = name;
    }
}

// ---- load, seek and teardown --------------------------------------------------------------------

void HalvexEngine::resetSubtitleSessionForLoad() {
    cancelNativeLegibleDeselectPin();
    remoteHLSSubtitleDiscoveryTask_.cancel();
    subtitleSession_->stopLiveSubtitleRenditions();
    subtitleSession_->resetForLoad();
    softwareSubtitlePacketStore_.reset();
}

void HalvexEngine::seedSubtitleSession(const LoadOptions& options) {
    // The probe published the source's own tracks on the engine; the session lists them too
    // before the external tracks join them.
    if (subtitleSession_->subtitleTracks.get() != subtitleTracks.get()) {
        subtitleSession_->subtitleTracks = subtitleTracks.get();
    }
    subtitleSession_->sessionPreservingReloadInFlight = sessionPreservingReloadInFlight_;
    subtitleSession_->seedExternalSubtitleTracks(options);
}

void HalvexEngine::autoSelectPreferredSubtitleForLoad() {
    std::optional<double> limit;
    if (duration.get() > 0) limit = duration.get();
    subtitleSession_->autoSelectPreferredSubtitle(positionUnderReconstruction_, limit);
}

void HalvexEngine::prepareSoftwareSubtitles(SoftwarePlaybackHost& host) {
    // 32 MiB per stream, 96 MiB in all: the software route keeps what its demuxer read.
    auto store = std::make_shared<SubtitlePacketStore>(33554432, 100663296);
    softwareSubtitlePacketStore_ = store;
    std::weak_ptr<SubtitlePacketStore> weakStore = store;
    host.setSubtitleTapSink([weakStore](std::int32_t stream, const AVPacket& packet, int num, int den, bool pgs) {
        if (auto target = weakStore.lock()) {
            target->append(stream, &packet, AVRational{num, den}, pgs, SubtitlePacketWriter::pump);
        }
    });
    bool hasCaptionTrack = false;
    for (const auto& track : subtitleTracks.get()) hasCaptionTrack |= isClosedCaptionCodecName(track.codec);
    if (!hasCaptionTrack) {
        if (auto tap = subtitleSession_->armSoftwareClosedCaptionTap()) {
            std::weak_ptr<ClosedCaptionTap> weakTap = tap;
            host.onA53Captions = [weakTap](std::vector<CCDataParser::CCTriplet> triplets, double seconds) {
                if (auto live = weakTap.lock()) live->ingestA53(triplets, seconds);
            };
        }
    }
}

void HalvexEngine::startNativeRouteSubtitles(const std::shared_ptr<HLSVideoEngine>& session,
                                             const platform::URL& playlist) {
    (void)playlist;
    if (!session || nativeVideoSession_ != session) return;
    // The rows the loopback master serves, in the session's own record.
    std::vector<halvex::NativeSubtitleTrackEntry> rows;
    for (const auto& row : nativeSubtitleTrackTable_) {
        halvex::NativeSubtitleTrackEntry entry;
        if (row.sourceStreamIndex) entry.sourceStreamIndex = *row.sourceStreamIndex;
        if (row.externalID) entry.externalID = *row.externalID;
        entry.language = row.language;
        entry.isForced = row.isForced;
        entry.needsOCR = row.needsOCR;
        rows.push_back(entry);
    }
    subtitleSession_->nativeSubtitleTrackTable = rows;
    const auto stores = session->nativeSubtitleCueStores();
    // A custom source's readers read it through independent readers of the load's reader; its URL
    // stands for the source (the disc recognition's cache key).
    const bool readable = !stores.empty() && loadedURL_;
    if (readable) {
        // The stores serve on the playlist's axis from their first request on.
        const double shift = session->playlistShiftSeconds();
        for (const auto& store : stores) {
            if (!store) continue;
            std::lock_guard guard(store->lock);
            store->shiftSeconds = shift;
        }
        subtitleSession_->nativeSubtitleReaderParams = SubtitleSession::NativeSubtitleReaderParams{*loadedURL_, stores};
    }
    startExternalNativeStoreFill(session);
    if (readable) {
        // The pump decodes every stream the session was handed for a rendition (all but the caption
        // track's, whose store the caption tap writes): readers would only read them twice.
        bool pumpTaps = session->subtitleTapRouteCount() > 0;
        for (std::size_t i = 0; i < rows.size() && i < stores.size(); ++i) {
            const auto& row = rows[i];
            if (row.sourceStreamIndex && !row.externalID && stores[i] != subtitleSession_->ccNativeStore)
                pumpTaps = true;
        }
        subtitleSession_->startEagerNativeSubtitleReaders(pumpTaps, lastNativeVideoStartPosition_);
    }
    armNativeLegibleDeselectPinIfUnselected();
}

void HalvexEngine::prepareNativeRouteSubtitles(const std::shared_ptr<HLSVideoEngine>& session, bool servesRenditions,
                                               std::optional<double> startPosition) {
    if (!session) return;
    const auto captionTrack = subtitleSession_->firstClosedCaptionTrack();
    const bool captionStore = servesRenditions && captionTrack.has_value();
    if (servesRenditions && (!nativeSubtitleTrackTable_.empty() || captionStore)) {
        // The stores follow the table (preferred languages first), so ordinal i of the published
        // tracks, rendition i of the master and store i are the same track.
        std::vector<halvex::NativeSubtitleTrackEntry> rows;
        std::vector<std::optional<std::string>> languages;
        std::vector<std::optional<std::int32_t>> streams;
        for (const auto& row : nativeSubtitleTrackTable_) {
            halvex::NativeSubtitleTrackEntry entry;
            if (row.sourceStreamIndex) entry.sourceStreamIndex = *row.sourceStreamIndex;
            if (row.externalID) entry.externalID = *row.externalID;
            entry.language = row.language;
            entry.isForced = row.isForced;
            entry.needsOCR = row.needsOCR;
            rows.push_back(entry);
            languages.push_back(row.language ? canonicalLanguageCode(std::string_view(*row.language)) : std::nullopt);
            std::optional<std::int32_t> stream;
            if (row.sourceStreamIndex && !row.externalID) stream = static_cast<std::int32_t>(*row.sourceStreamIndex);
            streams.push_back(stream);
        }
        auto infos = NativeSubtitleRows::nativeSubtitleRenditionInfos(rows);
        if (captionStore) {
            // The source caption track as one more rendition, after the text tracks. Its store is
            // written by the caption tap's snapshots alone: the session's pump tap is given no source
            // stream for it (it would decode the same captions into the same store beside them).
            const auto& language = captionTrack->language;
            infos.push_back(NativeSubtitleRenditionInfo{
                language, language ? "CC (" + *language + ")" : std::string("Closed Captions"), false});
            languages.push_back(language ? canonicalLanguageCode(std::string_view(*language)) : std::nullopt);
            streams.push_back(std::nullopt);
            nativeSubtitleTrackTable_.push_back(
                NativeSubtitleTrackEntry{static_cast<int>(captionTrack->id), std::nullopt, language, false, false});
            nativeSubtitleTracks.modify([&](auto& tracks) {
                tracks.push_back(NativeSubtitleTrack{static_cast<long>(infos.size() - 1), language, infos.back().name});
            });
        }
        session->setNativeSubtitleRenditionInfos(std::move(infos));
        session->attachNativeSubtitleStores(static_cast<int>(streams.size()), languages, streams);
        // Cue stores hold source times and the served WebVTT maps them through the playlist shift
        // alone; the start position is recorded for the whole-program document, which adds it.
        session->setSubtitleStreamStartSeconds(startPosition.value_or(0));
    }
    armClosedCaptionTap(session);
    if (captionStore) {
        const auto stores = session->nativeSubtitleCueStores();
        if (!stores.empty()) subtitleSession_->ccNativeStore = stores.back();
    }
}

void HalvexEngine::armClosedCaptionTap(const std::shared_ptr<HLSVideoEngine>& session) {
    if (!session) return;
    const auto tap = subtitleSession_->armClosedCaptionTap();
    if (!tap) return;
    std::weak_ptr<ClosedCaptionTap> weakTap = tap;
    const auto present = [](std::int64_t ticks) {
        return isSetTimestamp(ticks) ? std::optional<std::int64_t>(ticks) : std::nullopt;
    };
    if (tap->ccStreamIndex() != SubtitleSession::a53ClosedCaptionTrackID) {
        session->setClosedCaptionObservers(
            tap->ccStreamIndex(),
            [weakTap, present](const AVPacket& packet, TimeBase timeBase) {
                auto live = weakTap.lock();
                if (!live || !packet.data || packet.size <= 0) return;
                live->ingest(packet.data, static_cast<std::size_t>(packet.size), present(packet.pts),
                             present(packet.dts), timeBase.num, timeBase.den);
            },
            nullptr);
        return;
    }
    session->setClosedCaptionObservers(-1, nullptr,
                                       [weakTap, present](const std::vector<CCDataParser::CCTriplet>& triplets,
                                                          std::int64_t pts, std::int64_t dts, TimeBase timeBase) {
                                           if (auto live = weakTap.lock())
                                               live->ingestA53(triplets, present(pts), present(dts), timeBase.num,
                                                               timeBase.den);
                                       });
}

void HalvexEngine::noteSubtitleSeek(std::optional<double> sourceSeconds) {
    // The software route's demuxer reads on from the seek target: its harvest starts a new span.
    if (sourceSeconds && softwareSubtitlePacketStore_ && std::isfinite(*sourceSeconds)) {
        softwareSubtitlePacketStore_->beginHarvestSpan(SubtitlePacketWriter::pump, *sourceSeconds);
    }
}

void HalvexEngine::flushSubtitleCuesForSeek() {
    // Caption cues belong to the old position; the drainer notices the jump of the playhead itself
    // (its cursors and gates start over there).
    subtitleSession_->noteSeekForClosedCaptions();
}

void HalvexEngine::teardownSubtitleSession(bool final) {
    cancelNativeLegibleDeselectPin();
    remoteHLSSubtitleDiscoveryTask_.cancel();
    subtitleSession_->stop();
    if (final) subtitleSession_->resetForLoad();
    softwareSubtitlePacketStore_.reset();
}

// ---- the load's adapter entries -------------------------------------------------------------------

void HalvexEngine::Pending::applySubtitleCarryover(HalvexEngine& e, const LoadOptions& options) {
    e.seedSubtitleSession(options);
}

void HalvexEngine::Pending::restoreSubtitleSelection(HalvexEngine& e, const BackgroundTeardownSelection& selection,
                                                     std::optional<double> resumeAt) {
    e.subtitleSession_->restoreSubtitleSelection(selection.subtitles, resumeAt);
    e.subtitleSession_->sessionPreservingReloadInFlight = false;
}

void HalvexEngine::Pending::autoSelectPreferredSubtitle(HalvexEngine& e) { e.autoSelectPreferredSubtitleForLoad(); }

void HalvexEngine::Pending::beginSoftwareSubtitleHarvest(HalvexEngine& e, double sourceSeconds) {
    e.noteSubtitleSeek(sourceSeconds);
}

void HalvexEngine::restoreSubtitlesAfterRebuild(const SubtitleSessionCarryover& carried,
                                                std::optional<double> resumeAt) {
    subtitleSession_->restoreSubtitleSelection(carried, resumeAt);
}

SubtitleSessionCarryover HalvexEngine::subtitleSessionCarryover() const {
    return subtitleSession_->subtitleSessionCarryover();
}

}  // namespace halvex
