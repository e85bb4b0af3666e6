// The engine's subtitle session: the host it sees the engine through, the public subtitle
// operations (forwarded to the session), the mirror between the session's published values and the
// engine's, and the moments of a load, a seek and a teardown at which the session is told.
// Main executor only, like the rest of the facade.
#include <algorithm>
#include <cmath>
#include <string>

#include "HalvexEngine/HalvexEngine+LoadPending.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/log/EngineLog.h"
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
    bool hasLoadedSource() const override { return engine_.source_.loadedURL.has_value(); }
    const LoadOptions& loadedOptions() const override { return engine_.loadedOptions_; }
    // Both counters are read at the moment of the call. A caller that kept an earlier pair can
    // compare it with a fresh one, and a difference in either half shows that the engine has moved
    // on in between.
    SubtitleResolutionStatement::Fence fence() const override {
        return {engine_.loadGeneration_, engine_.seek_.seekGeneration};
    }
    std::optional<long> preferredSubtitleTrack(const std::vector<TrackInfo>& tracks,
                                               const std::vector<std::string>& languages) const override {
        // The class name in front is needed: without it the lookup would find this override, not
        // the engine's function. The result is unwrapped and wrapped again to give the interface
        // its own optional type, and no pick stays empty.
        const auto pick = HalvexEngine::preferredSubtitleTrack(tracks, languages);
        if (!pick) return std::nullopt;
        return *pick;
    }
    // The remux session's store wins whenever there is such a session. Otherwise this is the
    // software route's store, which is null until prepareSoftwareSubtitles makes one and again
    // after resetForTeardown drops it.
    std::shared_ptr<SubtitlePacketStore> subtitlePacketStore() const override {
        if (engine_.nativeVideoSession_) return engine_.nativeVideoSession_->subtitlePacketStore();
        return engine_.subtitles_.softwareSubtitlePacketStore;
    }
    // Asks the routes in the same order as subtitlePacketStore, so that the decoder and the
    // packets it is fed come from the same route. With neither route running the result is null.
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
    // The page goes into the loaded options first, because prepareNativeRouteSubtitles reads it
    // from there when it sets up a session. After that it is handed to whichever route is running
    // now. An empty page travels through as empty and takes the earlier page away.
    void applyTeletextPage(std::optional<long> page) override {
        auto options = engine_.loadedOptions_;
        options.teletextPage = page;
        engine_.setLoadedOptions(options);
        std::optional<int> tap;
        if (page) tap = static_cast<int>(*page);
        if (engine_.softwareHost_) engine_.softwareHost_->teletextPageForSubtitleTap = tap;
        if (auto session = engine_.nativeVideoSession_) {
            session->setTeletextPageForSubtitleTap(tap);
            // Only a session that has cue stores gets its pump tap armed again and wired into the
            // running producer. The new page is already set at this point, so the tap is armed
            // with it in place.
            if (!session->nativeSubtitleCueStores().empty()) {
                session->armSubtitlePumpTap();
                session->wireSubtitleTapIntoRunningProducer();
            }
        }
    }

    bool hasCurrentPlayerItem() const override { return currentItem() != nullptr; }
    // The item is taken now and handed to the task, so the selection applies to the item that was
    // current at the call, even if the player has moved to another by the time the task runs. The
    // shared pointer keeps the engine alive until the task ends, which requires that the engine
    // itself is owned by a shared pointer. The caller does not wait for the outcome.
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
            // The caller has long returned when this runs, so nobody is left to receive an error:
            // a deselection that throws simply ends here.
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
        // The track list is copied together with the item. The ordinal is an index into this list,
        // so the task must read it against the list of the time of the call and not against one
        // published later.
        auto tracks = engine_.nativeSubtitleTracks.get();
        platform::spawn(platform::mainExecutor(), [self, item, ordinal, tracks]() -> platform::Task<void> {
            co_await self->applyNativeLegibleSelection(item, ordinal, tracks);
        });
    }

    // A custom source has no URL to hand out, even when one is recorded for it. hasLoadedSource,
    // by contrast, looks at the recorded URL alone and is true for custom sources as well.
    std::optional<platform::URL> loadedURL() const override {
        if (engine_.source_.isCustomSource) return std::nullopt;
        return engine_.source_.loadedURL;
    }
    bool isLive() const override { return engine_.isLive.get(); }
    std::optional<int> activeDiscTitleID() const override { return engine_.source_.activeDiscTitleID; }
    bool isCustomSource() const override { return engine_.source_.isCustomSource; }
    bool hasCustomReader() const override {
        return engine_.source_.isCustomSource && engine_.source_.customReader != nullptr;
    }
    // Null means that the source is not a custom one or has no reader, the same two conditions
    // that hasCustomReader tests. Otherwise the answer is whatever the custom reader itself
    // returns.
    std::shared_ptr<IOReader> makeIndependentSourceReader() override {
        if (!engine_.source_.isCustomSource || !engine_.source_.customReader) return nullptr;
        return engine_.source_.customReader->makeIndependentReader();
    }
    std::optional<std::string> customFormatHint() const override {
        return engine_.source_.isCustomSource ? engine_.source_.customFormatHint : std::nullopt;
    }
    SideReaderLinkGate* sideReaderLinkGate() override { return engine_.subtitles_.sideReaderLinkGate.get(); }
    std::pair<int, int> sourceVideoSize() const override {
        return {engine_.sourceVideoWidth.get(), engine_.sourceVideoHeight.get()};
    }
    const LiveIngestSourceInfo* liveIngestSource() const override {
        // The cast gives null both when there is no reader and when the reader is not a live
        // ingest. The pointer is borrowed from the engine's source record, so it must not be kept
        // beyond the reader's life.
        return dynamic_cast<const LiveIngestSourceInfo*>(engine_.source_.customReader.get());
    }
    double playlistShiftSeconds() const override { return engine_.playlistShiftSeconds.get(); }

private:
    // Null without a player and also when the player has no item. The legible selection methods
    // above then return before they start a task, so a selection made without an item is dropped
    // and not queued.
    std::shared_ptr<platform::AVPlayerItem> currentItem() const {
        const auto& player = engine_.currentAVPlayer.get();
        return player ? player->currentItem.value() : nullptr;
    }

    // A plain reference, which keeps nothing alive. Work that goes on after a call returns must
    // hold the engine through shared_from_this, as the spawned tasks above do.
    HalvexEngine& engine_;
};

std::shared_ptr<HalvexEngine::SubtitleHost> HalvexEngine::makeSubtitleHost() {
    return std::make_shared<SubtitleHost>(*this);
}

// Dereferences the host, so subtitleHost_ must have been set from makeSubtitleHost before this is
// called.
std::shared_ptr<SubtitleSession> HalvexEngine::makeSubtitleSession() { return SubtitleSession::make(*subtitleHost_); }

namespace {

// Whether a mirrored value already holds `value`. Cue lists compare whole cues: a cue's own
// equality looks at its id and times only, and a cue whose text alone changed must still be copied.
bool subtitleCueBodiesMatch(const SubtitleCue& a, const SubtitleCue& b) {
    // The kinds must be compared first. The lines below pick the branch by the kind of the first
    // body and then dereference the second body's pointer unchecked, which is valid only when both
    // kinds are the same.
    if (a.body.kind() != b.body.kind() || a.placement != b.placement) return false;
    if (const auto* text = a.body.asText()) return *text == *b.body.asText();
    if (const auto* runs = a.body.asRichText()) return *runs == *b.body.asRichText();
    // Neither plain text nor rich text, so both bodies hold an image. Position, canvas size and
    // the forced mark count too: the same picture moved on the canvas is a change that must be
    // copied.
    const auto* image = a.body.asImage();
    const auto* other = b.body.asImage();
    return image->cgImage == other->cgImage && image->isForced == other->isForced &&
           image->position == other->position && image->canvasSize == other->canvasSize;
}

template <class T>
bool mirroredValueHolds(const T& held, const T& value) {
    // Cue lists are compared position by position, so the same cues in another order count as
    // different. A cue whose text goes from "Hello" to "Hello!" with the same id and times passes
    // the first test and fails the second, so the list is copied. Other types rely on their own
    // equality.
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
    // The callback works with the value it is given and does not read sessionValue, which still
    // holds the old one at this moment. The flag and the engine value are captured by reference,
    // so both must outlive the token.
    into.push_back(sessionValue.sink([&syncing, &engineValue, writeEngine](const SessionValue& value) {
        if (syncing) return;
        E converted;
        if constexpr (std::is_same_v<E, SessionValue>) {
            converted = value;
        } else {
            // When the two types differ, both must be optionals, and only the contained number is
            // converted. An empty optional leaves the default-made result empty, so "no track"
            // does not turn into track 0.
            if (value) converted = static_cast<typename E::value_type>(*value);
        }
        if (mirroredValueHolds(engineValue.get(), converted)) return;
        // Example: the session's isSubtitleActive goes from false to true. Writing true to the
        // engine at once calls the engine's sink below, while the session still reads as false.
        // Without the flag that sink would see a difference and write true back, which would call
        // this sink again, and so on.
        syncing = true;
        writeEngine(converted);
        syncing = false;
    }));
    // The same path in the other direction: a write to the engine's value reaches the session
    // through writeSession. The test against the held value also spares the session's subscribers
    // a notice about nothing new.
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

// ---- the facade's subtitle state ---------------------------------------------------------------------

void HalvexEngine::SubtitleState::resetForTeardown() {
    // The pin is released first, then the discovery task is cancelled and the store let go. The
    // software tap holds that store weakly, so once its last owner is gone, packets that still
    // arrive are dropped.
    resetNativeLegibleDeselectPin();
    remoteHLSSubtitleDiscoveryTask.cancel();
    softwareSubtitlePacketStore.reset();
    nativeSubtitleTrackTable.clear();
}

// Stops the task and the observer before letting go of the item and the group they work on. The
// burst count and the time of the last reassertion are cleared as well, so that the next pin
// starts counting from nothing.
void HalvexEngine::SubtitleState::resetNativeLegibleDeselectPin() {
    cancelAndClear(nativeLegibleDeselectPinTask);
    nativeLegibleDeselectPinObserver.cancel();
    nativeLegibleDeselectPinObserver = {};
    nativeLegibleDeselectPinItem.reset();
    nativeLegibleDeselectPinGroup.reset();
    nativeLegibleDeselectPinBurst.burst = 0;
    nativeLegibleDeselectPinBurst.lastReassert.reset();
}

// Sets up the two-way mirror for each value listed below and returns two tokens for each, one per
// direction. The caller has to keep them for as long as the mirror should work. The session must
// exist already, since it is dereferenced here and captured by reference.
std::vector<platform::AnyCancellable> HalvexEngine::mirrorSubtitleSession() {
    std::vector<platform::AnyCancellable> tokens;
    SubtitleSession& s = *subtitleSession_;
    bool& flag = subtitles_.subtitleMirrorSyncing;
// The name is used for both sides, so a mirrored member must be called the same on the engine and
// on the session. The second write is wrapped in an explicit std::function because a bare lambda
// would not let the template deduce the session's value type.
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

// Returns the session's own map by reference, not a copy, so its content changes with the next
// noteInjectedSubtitleRenditions.
const std::map<long, std::string>& HalvexEngine::injectedSubtitleRenditionNames() const {
    return subtitleSession_->injectedSubtitleRenditionNames;
}

// Replaces the whole map, so an empty list leaves no names. If an id comes twice the later name
// stays: (5, "A") followed by (5, "B") leaves "B" for 5.
void HalvexEngine::noteInjectedSubtitleRenditions(const std::vector<std::pair<long, std::string>>& renditions) {
    subtitleSession_->injectedSubtitleRenditionNames.clear();
    for (const auto& [id, name] : renditions) {
        subtitleSession_->injectedSubtitleRenditionNames[id] = name;
    }
}

// ---- load, seek and teardown --------------------------------------------------------------------

// Runs after a teardown (the load's, the stop's), which reset the facade's subtitle state.
void HalvexEngine::resetSubtitleSessionForLoad() {
    subtitleSession_->stopLiveSubtitleRenditions();
    subtitleSession_->resetForLoad();
}

void HalvexEngine::seedSubtitleSession(const LoadOptions& options) {
    // The probe published the source's own tracks on the engine; the session lists them too
    // before the external tracks join them.
    if (subtitleSession_->subtitleTracks.get() != subtitleTracks.get()) {
        subtitleSession_->subtitleTracks = subtitleTracks.get();
    }
    // The session gets a copy of the engine's flag, set before the external tracks are seeded.
    // Pending::restoreSubtitleSelection puts the copy back to false once the selection has been
    // restored.
    subtitleSession_->sessionPreservingReloadInFlight = reload_.sessionPreservingReloadInFlight;
    subtitleSession_->seedExternalSubtitleTracks(options);
}

void HalvexEngine::autoSelectPreferredSubtitleForLoad() {
    std::optional<double> limit;
    // A duration of zero or less is not known yet or not bounded, and is passed on as no limit. A
    // duration of 5400 gives a limit of 5400 seconds; a zero passed on as a limit would leave no
    // room for any position.
    if (duration.get() > 0) limit = duration.get();
    subtitleSession_->autoSelectPreferredSubtitle(reload_.positionUnderReconstruction, limit);
}

void HalvexEngine::prepareSoftwareSubtitles(SoftwarePlaybackHost& host, std::optional<double> startPosition) {
    // 32 MiB per stream, 96 MiB in all: the software route keeps what its demuxer read.
    auto store = std::make_shared<SubtitlePacketStore>(33554432, 100663296);
    // Stored before the tap sink is installed, because this member is the lasting owner on the
    // engine's side and the sink below holds the store only weakly. It also replaces the store of
    // an earlier software load.
    subtitles_.softwareSubtitlePacketStore = store;
    // The demuxer reads every packet from the start position on: its harvest spans from there, so a
    // display set written before the drainer's first tick counts as harvested.
    store->beginHarvestSpan(SubtitlePacketWriter::pump, startPosition.value_or(0.0));
    // With a strong pointer the host's sink would keep up to 96 MiB of packets alive after the
    // teardown has let the store go. With a weak one the lock fails then, and the packet is
    // ignored.
    std::weak_ptr<SubtitlePacketStore> weakStore = store;
    host.setSubtitleTapSink([weakStore](std::int32_t stream, const AVPacket& packet, int num, int den, bool pgs) {
        if (auto target = weakStore.lock()) {
            target->append(stream, &packet, AVRational{num, den}, pgs, SubtitlePacketWriter::pump);
        }
    });
    // Captions carried inside the video are tapped only when the source lists no caption track of
    // its own. The session may still decline to arm a tap, and then the host's caption callback is
    // left as it was.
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
                                             const platform::URL& sourceURL) {
    // The track table and the start position used below belong to the engine's current session. A
    // call that arrives for a session that has since been replaced must not start readers for it.
    if (!session || nativeVideoSession_ != session) return;
    // The rows the loopback master serves, in the session's own record.
    std::vector<halvex::NativeSubtitleTrackEntry> rows;
    for (const auto& row : subtitles_.nativeSubtitleTrackTable) {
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
    if (session->nativeSubtitleTrackEnabled() && !stores.empty()) {
        // The stores serve on the playlist's axis from their first request on.
        const double shift = session->playlistShiftSeconds();
        for (const auto& store : stores) {
            // An empty slot is skipped, not removed, because a store's index is also its track's
            // ordinal. Each store's shift is written under that store's own lock.
            if (!store) continue;
            std::lock_guard guard(store->lock);
            store->shiftSeconds = shift;
        }
        subtitleSession_->nativeSubtitleReaderParams = SubtitleSession::NativeSubtitleReaderParams{sourceURL, stores};
        startExternalNativeStoreFill(session);
        // A store of a source stream (an embedded text track or the captions) is fed by the pump's
        // tap or the caption tap: readers would only read the source a second time.
        bool sourceStreamStore = session->subtitleTapRouteCount() > 0;
        // A route count above zero settles it already. The rows are needed for captions, whose
        // store is given no pump stream: a table with just a caption row has a source index and
        // needs no OCR, so the result is true. An external file's row has no source index and a
        // bitmap row needs OCR, so neither changes it.
        for (const auto& row : subtitles_.nativeSubtitleTrackTable)
            sourceStreamStore |= row.sourceStreamIndex && !row.needsOCR;
        subtitleSession_->startEagerNativeSubtitleReaders(sourceStreamStore, recovery_.lastNativeVideoStartPosition);
    }
    // Stands outside the block on purpose of the flow: it runs for a session without cue stores
    // too.
    armNativeLegibleDeselectPinIfUnselected();
}

// Picks the tracks to serve natively, publishes them and attaches one cue store to the session for
// each. It returns true only when native tracks were requested from the session. It fills the
// track table that startNativeRouteSubtitles reads, so it has to come first.
bool HalvexEngine::prepareNativeRouteSubtitles(const std::shared_ptr<HLSVideoEngine>& session,
                                               std::optional<double> startPosition) {
    const LoadOptions& options = loadedOptions_;
    const std::vector<TrackInfo> tracks = subtitleTracks.get();
    // Text tracks only: bitmap subtitles go through OCR and closed captions through their own tap;
    // a live load leaves the external tracks out (their files do not follow a moving window).
    std::vector<TrackInfo> candidates;
    for (const TrackInfo& track : tracks) {
        if (isBitmapSubtitleCodecName(track.codec) || isClosedCaptionCodecName(track.codec)) continue;
        if (track.isExternal && options.isLive) continue;
        candidates.push_back(track);
    }
    // The first track of the first preferred language present goes first; the rest keep their order.
    for (const std::string& language : options.nativeSubtitlePreferredLanguages) {
        const auto match = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const TrackInfo& t) { return languageCodesMatch(t.language, language); });
        if (match == candidates.end()) continue;
        // Moves the match to the front and shifts those before it by one. With tracks en, fr, de
        // and preferred languages it, fr, nothing matches "it", "fr" is found second, and the
        // order becomes fr, en, de. The loop ends there, so lower preferences move nothing.
        std::rotate(candidates.begin(), match, match + 1);
        break;
    }
    std::vector<halvex::NativeSubtitleTrackEntry> table;
    for (const TrackInfo& track : candidates) table.push_back(NativeSubtitleRows::rowOf(track));
    const auto ocrEntries = NativeSubtitleRows::ocrCandidateTracks(tracks, options.isLive);
    // Text and OCR entries are named in one pass over a joint list, so the infos follow its order:
    // the text entries first, then the OCR entries.
    std::vector<halvex::NativeSubtitleTrackEntry> named = table;
    named.insert(named.end(), ocrEntries.begin(), ocrEntries.end());
    std::vector<NativeSubtitleRenditionInfo> infos = NativeSubtitleRows::nativeSubtitleRenditionInfos(named);
    // Fixed here, before caption and OCR rows are added to the table, because it marks where the
    // OCR infos begin. With two text tracks and one bitmap track it is 2, and infos[2] belongs to
    // the bitmap track.
    const std::size_t tableCount = table.size();
    // Copies the local table into the engine's own row type, replacing what was there. It captures
    // the table by reference and runs twice: now with the text rows, which is what remains if
    // native tracks are not enabled, and again when the caption and OCR rows have been added.
    auto keepTable = [this, &table] {
        subtitles_.nativeSubtitleTrackTable.clear();
        for (const auto& row : table) {
            NativeSubtitleTrackEntry entry;
            if (row.sourceStreamIndex) entry.sourceStreamIndex = static_cast<int>(*row.sourceStreamIndex);
            if (row.externalID) entry.externalID = static_cast<int>(*row.externalID);
            entry.language = row.language;
            entry.isForced = row.isForced;
            entry.needsOCR = row.needsOCR;
            subtitles_.nativeSubtitleTrackTable.push_back(entry);
        }
    };
    keepTable();
    std::vector<NativeSubtitleTrack> published;
    for (std::size_t i = 0; i < tableCount; ++i)
        published.push_back(NativeSubtitleTrack{static_cast<long>(i), infos[i].language, infos[i].name});
    nativeSubtitleTracks = published;

    const auto captionTrack = firstClosedCaptionTrack();
    // The option alone is not enough; there must also be something to serve. A source with no text
    // track and no captions but one bitmap track that can go through OCR still qualifies.
    const bool enable = options.prepareNativeSubtitles &&
                        (tableCount > 0 || captionTrack.has_value() || !ocrEntries.empty());
    // The markup and teletext settings, like the caption tap further down, are applied before the
    // early return, so they hold for a session without native tracks as well.
    session->setPreserveASSMarkupForSubtitleTap(options.preserveASSMarkup);
    std::optional<int> page;
    if (options.teletextPage) page = static_cast<int>(*options.teletextPage);
    session->setTeletextPageForSubtitleTap(page);
    EngineLog::emit(
        "[HalvexEngine] native subtitles: prepare=" + std::string(options.prepareNativeSubtitles ? "true" : "false") +
        " eager=" + std::string(options.eagerNativeSubtitleReaders ? "true" : "false") +
        " textTracks=" + std::to_string(tableCount) + " bitmapOCR=" + std::to_string(ocrEntries.size()) +
        " enable=" + (enable ? "true" : "false"));
    armClosedCaptionTap(session);
    if (!enable) return false;
    session->requestNativeSubtitleTrack();

    // Store order: the table's entries, then the caption store, then the OCR stores; a published
    // track's ordinal is its store's index.
    auto canonical = [](const std::optional<std::string>& language) -> std::optional<std::string> {
        return language ? canonicalLanguageCode(std::string_view(*language)) : std::nullopt;
    };
    // These lists, storeInfos, table and published are parallel: index i means the same store in
    // each. Whoever adds a kind of track must append to all of them. With two text tracks, a
    // caption track and one OCR track the indices are 0 and 1, 2, and 3.
    std::vector<std::optional<std::string>> languages;
    std::vector<std::optional<std::int32_t>> streams;
    std::vector<NativeSubtitleRenditionInfo> storeInfos(infos.begin(), infos.begin() + static_cast<long>(tableCount));
    for (const auto& entry : table) {
        languages.push_back(canonical(entry.language));
        // An external track has no source stream and gets an empty entry, which keeps its place in
        // the list without naming a stream for the tap.
        std::optional<std::int32_t> stream;
        if (entry.sourceStreamIndex) stream = static_cast<std::int32_t>(*entry.sourceStreamIndex);
        streams.push_back(stream);
    }
    // The default: the first entry of the first preferred language any entry has, which the move
    // above put first.
    const int defaultOrdinal = 0;
    // The session and the engine must be given the same ordinal. Index 0 exists here, since enable
    // requires at least one entry: it is a text track if there is one, otherwise the captions,
    // otherwise the first OCR track.
    session->setNativeSubtitleDefaultOrdinal(defaultOrdinal);
    nativeSubtitleDefaultOrdinal = defaultOrdinal;
    std::optional<std::size_t> captionStoreIndex;
    if (captionTrack) {
        // The caption store is written by the caption tap's snapshots alone: the pump tap is given no
        // source stream for it (it would decode the same captions into the same store beside them).
        const auto& language = captionTrack->language;
        // Read before the caption's language is appended, so it equals the number of text tracks.
        captionStoreIndex = languages.size();
        // A caption track with the language "en" is shown as "CC (en)", and one without a language
        // as "Closed Captions".
        storeInfos.push_back(
            NativeSubtitleRenditionInfo{language, language ? "CC (" + *language + ")" : std::string("Closed Captions"),
                                        false});
        languages.push_back(canonical(language));
        streams.push_back(std::nullopt);
        halvex::NativeSubtitleTrackEntry captionEntry;
        // The row names the source although the tap's stream list does not.
        // startNativeRouteSubtitles relies on this to see that the store is fed from the source.
        captionEntry.sourceStreamIndex = captionTrack->id;
        captionEntry.language = language;
        table.push_back(captionEntry);
        published.push_back(
            NativeSubtitleTrack{static_cast<long>(*captionStoreIndex), language, storeInfos.back().name});
    }
    for (std::size_t i = 0; i < ocrEntries.size(); ++i) {
        const NativeSubtitleRenditionInfo& info = infos[tableCount + i];
        // The size is taken as the ordinal before this entry's language is appended. With two text
        // tracks and a caption store the first OCR track gets 3. Appending first would make every
        // OCR ordinal one too high.
        published.push_back(NativeSubtitleTrack{static_cast<long>(languages.size()), info.language, info.name});
        storeInfos.push_back(info);
        languages.push_back(canonical(ocrEntries[i].language));
        streams.push_back(std::nullopt);
        table.push_back(ocrEntries[i]);
    }
    keepTable();
    // The sizes differ only if a caption or OCR track was added. Otherwise the list published
    // earlier is complete, and subscribers are not told again.
    if (published.size() != tableCount) nativeSubtitleTracks = published;
    session->setNativeSubtitleRenditionInfos(storeInfos);
    session->attachNativeSubtitleStores(static_cast<int>(streams.size()), languages, streams);
    if (captionStoreIndex) {
        const auto stores = session->nativeSubtitleCueStores();
        // The caption store can only be looked up once the stores have been attached. The bounds
        // check leaves the session's caption store as it is if the session holds fewer stores than
        // expected.
        if (*captionStoreIndex < stores.size()) subtitleSession_->ccNativeStore = stores[*captionStoreIndex];
    }
    // Cue stores hold source times and the served WebVTT maps them through the playlist shift
    // alone; the start position is recorded for the whole-program document, which adds it.
    session->setNativeSubtitleWholeProgram(false);
    session->setSubtitleStreamStartSeconds(startPosition.value_or(0));

    // Builds a list such as ["en", "?"] for the log, with a question mark for a missing language.
    // The text starts as one bracket, so a length above one means that an entry precedes and a
    // comma is due. An empty list gives [].
    auto quotedList = [](const auto& values) {
        std::string list = "[";
        for (const auto& value : values) {
            if (list.size() > 1) list += ", ";
            list += "\"" + value.value_or("?") + "\"";
        }
        return list + "]";
    };
    // Wrapped in optionals only so that the same helper can print both lists, since it calls
    // value_or on each entry.
    std::vector<std::optional<std::string>> preferred(options.nativeSubtitlePreferredLanguages.begin(),
                                                      options.nativeSubtitlePreferredLanguages.end());
    std::vector<std::optional<std::string>> entryLanguages;
    for (const auto& entry : table) entryLanguages.push_back(entry.language);
    EngineLog::emit("[HalvexEngine] native subtitle default ordinal=" + std::to_string(defaultOrdinal) +
                    " wholeProgram=false prefLangs=" + quotedList(preferred) +
                    " trackLangs=" + quotedList(entryLanguages));
    return true;
}

void HalvexEngine::armClosedCaptionTap(const std::shared_ptr<HLSVideoEngine>& session) {
    if (!session) return;
    const auto tap = subtitleSession_->armClosedCaptionTap();
    if (!tap) return;
    std::weak_ptr<ClosedCaptionTap> weakTap = tap;
    // Turns the "not set" timestamp into an empty optional, so that the tap does not take the
    // marker value for a real time.
    const auto present = [](std::int64_t ticks) {
        return isSetTimestamp(ticks) ? std::optional<std::int64_t>(ticks) : std::nullopt;
    };
    // There are two sources of captions. A track with a stream of its own is observed by packet,
    // under its stream index. The track id for captions inside the video is no real stream, so the
    // call further down passes -1 and the triplet observer instead. Exactly one of the two
    // observers is set in either case.
    if (tap->ccStreamIndex() != SubtitleSession::a53ClosedCaptionTrackID) {
        session->setClosedCaptionObservers(
            tap->ccStreamIndex(),
            [weakTap, present](const AVPacket& packet, TimeBase timeBase) {
                auto live = weakTap.lock();
                // The size is checked before the cast below: a negative size would become a huge
                // unsigned one. An empty packet carries no caption data and is passed over.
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

// Does nothing without a target, on a route without a software store, or when the target is
// infinite or not a number, since no span can begin at such a time. The software harvest entry of
// the load comes through here as well.
void HalvexEngine::noteSubtitleSeek(std::optional<double> sourceSeconds) {
    // The software route's demuxer reads on from the seek target: its harvest starts a new span.
    if (sourceSeconds && subtitles_.softwareSubtitlePacketStore && std::isfinite(*sourceSeconds)) {
        subtitles_.softwareSubtitlePacketStore->beginHarvestSpan(SubtitlePacketWriter::pump, *sourceSeconds);
    }
}

void HalvexEngine::flushSubtitleCuesForSeek() {
    // Caption cues belong to the old position; the drainer notices the jump of the playhead itself
    // (its cursors and gates start over there).
    subtitleSession_->noteSeekForClosedCaptions();
}

void HalvexEngine::restartSubtitleReanchorTask() {
    // Tests the engine's own flag, not the session's copy. While such a reload runs, the call
    // leaves the session's task as it is.
    if (reload_.sessionPreservingReloadInFlight) return;
    subtitleSession_->restartSubtitleReanchorTask();
}

// Drops the engine's subtitle state first and then stops the session. Only a final teardown also
// resets the session; after any other, what resetForLoad would clear is still there until
// resetSubtitleSessionForLoad runs.
void HalvexEngine::teardownSubtitleSession(bool final) {
    subtitles_.resetForTeardown();
    subtitleSession_->stop();
    if (final) subtitleSession_->resetForLoad();
}

// ---- the load's adapter entries -------------------------------------------------------------------

void HalvexEngine::Pending::applySubtitleCarryover(HalvexEngine& e, const LoadOptions& options) {
    e.seedSubtitleSession(options);
}

void HalvexEngine::Pending::restoreSubtitleSelection(HalvexEngine& e, const BackgroundTeardownSelection& selection,
                                                     std::optional<double> resumeAt) {
    e.subtitleSession_->restoreSubtitleSelection(selection.subtitles, resumeAt);
    // Cleared after the restore, so the session still counts as being in the reload while its
    // selection is put back.
    e.subtitleSession_->sessionPreservingReloadInFlight = false;
}

void HalvexEngine::Pending::autoSelectPreferredSubtitle(HalvexEngine& e) { e.autoSelectPreferredSubtitleForLoad(); }

void HalvexEngine::Pending::beginSoftwareSubtitleHarvest(HalvexEngine& e, double sourceSeconds) {
    e.noteSubtitleSeek(sourceSeconds);
}

// The counterpart of subtitleSessionCarryover: it takes the state captured there and gives it back
// to the session. Unlike the load's entry above, it leaves the reload flag alone.
void HalvexEngine::restoreSubtitlesAfterRebuild(const SubtitleSessionCarryover& carried,
                                                std::optional<double> resumeAt) {
    subtitleSession_->restoreSubtitleSelection(carried, resumeAt);
}

SubtitleSessionCarryover HalvexEngine::subtitleSessionCarryover() const {
    return subtitleSession_->subtitleSessionCarryover();
}

}  // namespace halvex
