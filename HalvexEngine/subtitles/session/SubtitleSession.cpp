// Selection: the public subtitle operations, the routing of a track id to its source, the
// automatic choice by preferred languages, and the player's own rendering of the selected track.
#include "HalvexEngine/subtitles/session/SubtitleSession.h"

#include <algorithm>
#include <cctype>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/subtitles/LanguageEquivalence.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/NativeSubtitleRows.h"
#include "HalvexEngine/subtitles/session/ClosedCaptionTap.h"

namespace halvex {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold for bytes outside ASCII.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Both ends count: with 200000 and 299999, the id 299999 matches and 300000 does not.
bool inRange(long id, long low, long high) { return id >= low && id <= high; }

}  // namespace

// Sessions are handed out under a shared_ptr because the sidecar decodes get their weak pointer
// through weak_from_this.
std::shared_ptr<SubtitleSession> SubtitleSession::make(SubtitleSessionHost& host) {
    return std::shared_ptr<SubtitleSession>(new SubtitleSession(host));
}

SubtitleSession::SubtitleSession(SubtitleSessionHost& host) : host_(host) {}

// Only asks the tasks to stop and waits for none of them. A sidecar decode that finishes later
// finds its weak pointer empty and publishes nothing; the external store fill never looks at the
// session, so this cancel is what ends it early.
SubtitleSession::~SubtitleSession() {
    if (liveSubtitleFetchTask_) liveSubtitleFetchTask_->cancel();
    if (nativeSubtitleReadersTask_) nativeSubtitleReadersTask_->cancel();
    if (nativeSubtitleReadersDemuxer_) nativeSubtitleReadersDemuxer_->cancel();
    if (nativeSubtitleReaderDeferralTask_) nativeSubtitleReaderDeferralTask_->cancel();
    if (nativeSubtitleReanchorTask_) nativeSubtitleReanchorTask_->cancel();
    if (subtitleForwardPrefetchTask_) subtitleForwardPrefetchTask_->cancel();
    if (subtitleForwardPrefetchDemuxer_) subtitleForwardPrefetchDemuxer_->cancel();
    if (subtitleDrainerTask_) subtitleDrainerTask_->cancel();
    if (sidecarTask_) sidecarTask_->cancel();
    if (secondarySidecarTask_) secondarySidecarTask_->cancel();
    if (externalNativeStoreFillTask_) externalNativeStoreFillTask_->cancel();
    if (subtitleOCRWorkerTask_) subtitleOCRWorkerTask_->cancel();
    if (subtitleOCRSidecarFillTask_) subtitleOCRSidecarFillTask_->cancel();
}

// Compares the whole name without regard to case, so "EIA_608" matches but a longer name that
// merely contains it does not. A match sends the selection to the caption snapshot instead of the
// packet drainer.
bool SubtitleSession::isClosedCaptionCodecName(const std::string& codec) {
    const std::string name = lowered(codec);
    // "cc_dec": FFmpeg's line-21 decoder, whose name the probe gives an EIA-608 stream.
    return name == "eia_608" || name == "eia_708" || name == "cea708" || name == "cea_708" || name == "cc_dec";
}

// The row found here indexes both nativeSubtitleTrackTable and the host's cue stores, so the two
// must keep the same order.
std::optional<std::size_t> SubtitleSession::nativeRow(long trackID) const {
    return NativeSubtitleRows::nativeSubtitleEntryIndex(trackID, nativeSubtitleTrackTable);
}

bool SubtitleSession::isChannelActive(SubtitleChannel channel) const {
    return channel == SubtitleChannel::primary ? isSubtitleActive.get() : isSecondarySubtitleActive.get();
}

// Uses find so that a channel without a gate does not gain an empty one.
void SubtitleSession::resetGate(SubtitleChannel channel) {
    if (auto gate = pgsStaleArrivalGates_.find(channel); gate != pgsStaleArrivalGates_.end()) gate->second.clear();
}

// Cancelling is cooperative: a decode already under way may still finish, but it sees the
// cancellation before it publishes.
void SubtitleSession::cancelSidecarTask() {
    if (sidecarTask_) sidecarTask_->cancel();
    sidecarTask_.reset();
}

void SubtitleSession::cancelSecondarySidecarTask() {
    if (secondarySidecarTask_) secondarySidecarTask_->cancel();
    secondarySidecarTask_.reset();
}

// ---- public operations ----------------------------------------------------------------------

void SubtitleSession::selectSubtitleTrack(long index) {
    // Blocks automatic selection until the next resetForLoad. It is set here and not in the
    // overload with a playhead, because the automatic choice goes through that overload too.
    hostExplicitSubtitleAction_ = true;
    selectSubtitleTrack(index, host_.sourceTime());
    // The new track can sit in a different native row, or in none, so the player's selection has
    // to be worked out again. This relies on the call above having already updated
    // activeSubtitleTrackIndex.
    if (nativeSubtitleRenderingRequested_) {
        EngineLog::emit("[HalvexEngine] #156 native rendition re-asserted for track " + std::to_string(index) +
                        " (hostExplicit=" + (hostExplicitSubtitleAction_ ? "true" : "false") + ")");
        setNativeSubtitleRendering(true);
    }
}

void SubtitleSession::selectSecondarySubtitleTrack(long index) {
    // Here the overload sets the host-action flag itself, unlike the primary pair.
    selectSecondarySubtitleTrack(index, host_.sourceTime());
}

void SubtitleSession::selectSidecarSubtitle(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders) {
    hostExplicitSubtitleAction_ = true;
    // With neither id nor stream index, activeSubtitleTrackIndex ends up empty and the choice of
    // stream is left to the decoder.
    startSidecarDecode(url, std::move(httpHeaders), std::nullopt, std::nullopt);
}

void SubtitleSession::selectSecondarySidecarSubtitle(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders) {
    hostExplicitSubtitleAction_ = true;
    cancelSecondarySidecarTask();
    releaseSubtitleDrainChannel(SubtitleChannel::secondary, SubtitleDrainStopReason::secondarySidecarSelected);
    activeSecondaryEmbeddedSubtitleStreamIndex_ = -1;
    // Forgotten so that removing the external track shown earlier does not clear the sidecar that
    // has taken its place.
    activeSecondaryExternalSubtitleTrackID_.reset();
    startSecondarySidecarDecode(url, std::move(httpHeaders), std::nullopt);
}

void SubtitleSession::clearSubtitle() {
    hostExplicitSubtitleAction_ = true;
    if (liveSubtitleFetchTask_) liveSubtitleFetchTask_->cancel();
    liveSubtitleFetchTask_.reset();
    // Has to read the active id before it is cleared below. The player is asked to drop its
    // selection only if it may be drawing: native rendering is requested, the id is a remote
    // option such as 200003, or the id is an injected rendition. An embedded track 3 shown as an
    // overlay leaves the player alone.
    if (const auto active = activeSubtitleTrackIndex.get()) {
        const bool playerDraws = nativeSubtitleRenderingRequested_ || inRange(*active, 200000, 299999) ||
                                 injectedSubtitleRenditionNames.count(*active);
        if (playerDraws && host_.hasCurrentPlayerItem()) host_.clearLegibleSelection();
    }
    cancelSidecarTask();
    cancelSubtitleOCRWorker();
    releaseSubtitleDrainChannel(SubtitleChannel::primary, SubtitleDrainStopReason::subtitlesCleared);
    activeEmbeddedSubtitleStreamIndex_ = -1;
    activeSubtitleTrackIndex = std::nullopt;
    loadedSidecarURL_.reset();
    loadedSidecarHeaders_.reset();
    isSubtitleActive = false;
    subtitleCues = std::vector<SubtitleCue>{};
    resetGate(SubtitleChannel::primary);
    sidecarASSHeader = std::nullopt;
    isLoadingSubtitles = false;
    stopNativeSubtitleReaders();
    if (host_.hasRemuxSession()) {
        // While tap routes exist the stores stay filled and nativeSubtitleRenditionAvailable keeps
        // its value; only the overlay side has been cleared.
        if (host_.subtitleTapRouteCount() > 0) return;
        for (const auto& store : host_.nativeSubtitleCueStores()) {
            if (!store) continue;
            store->replace({});
            // Guards the two direct field writes; replace is called before the lock is taken.
            std::lock_guard guard(store->lock);
            store->maxCueEndSeconds = 0;
            // An emptied store must not count as complete, since tryExternalStoreBackfill takes
            // finished stores as a source.
            store->finished = false;
        }
        host_.dropNativeSubtitleCueStores();
    }
    nativeSubtitleRenditionAvailable = false;
}

void SubtitleSession::clearSecondarySubtitle() {
    // The flag is shared by both channels, so clearing the secondary one also ends automatic
    // selection of the primary for this load.
    hostExplicitSubtitleAction_ = true;
    cancelSecondarySidecarTask();
    releaseSubtitleDrainChannel(SubtitleChannel::secondary, SubtitleDrainStopReason::subtitlesCleared);
    activeSecondaryEmbeddedSubtitleStreamIndex_ = -1;
    activeSecondaryExternalSubtitleTrackID_.reset();
    loadedSecondarySidecarURL_.reset();
    loadedSecondarySidecarHeaders_.reset();
    isSecondarySubtitleActive = false;
    secondarySubtitleCues = std::vector<SubtitleCue>{};
    resetGate(SubtitleChannel::secondary);
    isLoadingSecondarySubtitles = false;
}

// Remembers the wish even when it cannot be applied yet. During a session-preserving reload it is
// only parked in pendingNativeRenderingRequest_, and neither readers nor player are touched.
void SubtitleSession::setNativeSubtitleRendering(bool on) {
    nativeSubtitleRenderingRequested_ = on;
    if (sessionPreservingReloadInFlight) {
        pendingNativeRenderingRequest_ = on;
        return;
    }
    // Switching on needs an active track with a native row: a track in row 2 selects ordinal 2.
    // Without a track or a row, switching on falls through and deselects, just like switching off.
    if (on) {
        if (const auto active = activeSubtitleTrackIndex.get()) {
            if (const auto row = nativeRow(*active)) {
                setNativeSubtitleSelected(static_cast<long>(*row));
                return;
            }
        }
    }
    setNativeSubtitleSelected(std::nullopt);
}

void SubtitleSession::setNativeSubtitleSelected(std::optional<long> track) {
    // Stored before the check for a player item, so the ordinal is kept even when there is nothing
    // to apply it to yet.
    nativeSubtitleReapplyOrdinal_ = track;
    if (!track) {
        // Readers that were set to run to the end of the source are left running when the track is
        // deselected.
        if (!nativeSubtitleReadersRunToEOF_) stopNativeSubtitleReaders();
    } else {
        ensureNativeSubtitleReaders();
    }
    if (host_.hasCurrentPlayerItem()) host_.applyNativeLegibleSelection(track);
}

// ---- selection cores ------------------------------------------------------------------------

void SubtitleSession::selectSubtitleTrack(long id, double playhead) {
    // Routes the id to its source, first match wins: injected rendition, external track, remote
    // option (200000 to 299999), live rendition, then embedded stream (0 to 99999). Injected and
    // external ids are looked up before any range test, so their numbers may fall anywhere. The
    // OCR worker of the previous track is stopped for every route, even when the id is rejected
    // further down.
    cancelSubtitleOCRWorker();
    if (auto injected = injectedSubtitleRenditionNames.find(id); injected != injectedSubtitleRenditionNames.end()) {
        // Only the player can draw an injected rendition, so without an item the previous
        // selection stays as it is.
        if (!host_.hasCurrentPlayerItem()) return;
        cancelSidecarTask();
        releaseSubtitleDrainChannel(SubtitleChannel::primary, SubtitleDrainStopReason::injectedRenditionSelected);
        activeEmbeddedSubtitleStreamIndex_ = -1;
        subtitleCues = std::vector<SubtitleCue>{};
        loadedSidecarURL_.reset();
        loadedSidecarHeaders_.reset();
        isSubtitleActive = true;
        activeSubtitleTrackIndex = id;
        isLoadingSubtitles = false;
        host_.selectInjectedRendition(injected->second, id);
        return;
    }
    if (auto external = externalSubtitleRegistry_.find(id); external != externalSubtitleRegistry_.end()) {
        // Copied, so the calls below do not depend on the registry entry staying in place.
        const ExternalSubtitleTrack track = external->second;
        // The store path publishes no ASS header, while a sidecar decode does. An ASS file whose
        // markup is to be kept therefore always goes through the decoder, even if its store is
        // complete.
        const bool keepsMarkup = host_.loadedOptions().preserveASSMarkup &&
                                 ExternalSubtitleTrack::codecName(track.url, track.formatHint) == "ass";
        if (!keepsMarkup && tryExternalStoreBackfill(id, track)) return;
        startSidecarDecode(track.url, track.httpHeaders, id, track.sourceStreamIndex);
        return;
    }
    if (inRange(id, 200000, 299999)) {
        if (!host_.hasCurrentPlayerItem()) return;
        cancelSidecarTask();
        subtitleCues = std::vector<SubtitleCue>{};
        isSubtitleActive = true;
        activeSubtitleTrackIndex = id;
        isLoadingSubtitles = false;
        // The offset within the range is the option number: id 200003 selects option 3.
        host_.selectRemoteLegibleOption(id - 200000);
        return;
    }
    // Live renditions own a window of 1000 ids starting at the base.
    if (inRange(id, liveSubtitleRenditionTrackIDBase, liveSubtitleRenditionTrackIDBase + 999)) {
        selectLiveSubtitleRendition(id);
        return;
    }
    // What remains must be an embedded stream. The bound also guarantees that the casts to int32
    // below lose nothing.
    if (id > 99999 || id < 0) return;
    if (!host_.hasLoadedSource()) return;

    const auto& tracks = subtitleTracks.get();
    const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const TrackInfo& t) { return t.id == id; });
    // Captions need no drain target or decoder. The channel is released so that the drainer stops
    // feeding it, and the captions gathered so far in ccCueSnapshot_ appear at once.
    if (track != tracks.end() && isClosedCaptionCodecName(track->codec)) {
        cancelSidecarTask();
        releaseSubtitleDrainChannel(SubtitleChannel::primary, SubtitleDrainStopReason::closedCaptionsSelected);
        isSubtitleActive = true;
        activeEmbeddedSubtitleStreamIndex_ = static_cast<std::int32_t>(id);
        activeSubtitleTrackIndex = id;
        isLoadingSubtitles = false;
        subtitleCues = ccCueSnapshot_;
        return;
    }

    cancelSidecarTask();
    isSubtitleActive = true;
    subtitleCues = std::vector<SubtitleCue>{};
    resetGate(SubtitleChannel::primary);
    activeEmbeddedSubtitleStreamIndex_ = static_cast<std::int32_t>(id);
    activeSubtitleTrackIndex = id;
    // The new target must be in place, and the old decoder and cursor gone, before the drainer
    // starts. Otherwise the new stream would be read with the decoder and position of the previous
    // one.
    subtitleDrainTargets_[SubtitleChannel::primary] = static_cast<std::int32_t>(id);
    subtitleDrainDecoders_.erase(SubtitleChannel::primary);
    subtitleDrainCursors_.erase(SubtitleChannel::primary);
    // Only tracks whose native row is marked needsOCR get a worker; a track without a row has no
    // place to put the recognised text.
    if (const auto row = nativeRow(id); row && nativeSubtitleTrackTable[*row].needsOCR) {
        armSubtitleOCRWorker(static_cast<long>(*row), static_cast<std::int32_t>(id));
    }
    startSubtitleDrainer();
    armSubtitleForwardPrefetch(playhead);
    isLoadingSubtitles = false;
    // The count is whatever has been published by this moment, so it can be 0 for a stream with
    // few packets stored so far.
    EngineLog::emit("[HalvexEngine] overlay fed by packet-store drainer for stream=" + std::to_string(id) +
                    " (backfilled " + std::to_string(subtitleCues.get().size()) + " cues)");
}

// Shows an external track straight from its native store and so saves a second decode. All checks
// come before the first change of state, so on false the caller can start a sidecar decode as if
// nothing had happened.
bool SubtitleSession::tryExternalStoreBackfill(long id, const ExternalSubtitleTrack& track) {
    const auto row = nativeRow(id);
    if (!row || nativeSubtitleTrackTable[*row].needsOCR || !host_.hasRemuxSession()) return false;
    const auto stores = host_.nativeSubtitleCueStores();
    // The table can have more rows than there are stores, and a store slot can be null.
    if (*row >= stores.size() || !stores[*row]) return false;
    std::vector<SubtitleCue> cues;
    {
        auto& store = *stores[*row];
        std::lock_guard guard(store.lock);
        // A store still being filled would show a cut-off track, and an empty one nothing at all;
        // both go to the decoder instead.
        if (!store.finished || store.cueCount() == 0) return false;
        // Copied under the lock, which the closing brace releases, so sorting and publishing do
        // not hold up whoever fills the store.
        cues = store.storedCues();
    }
    cancelSidecarTask();
    releaseSubtitleDrainChannel(SubtitleChannel::primary, SubtitleDrainStopReason::externalStoreBackfill);
    activeEmbeddedSubtitleStreamIndex_ = -1;
    loadedSidecarURL_ = track.url;
    loadedSidecarHeaders_ = track.httpHeaders;
    sidecarASSHeader = std::nullopt;
    isSubtitleActive = true;
    activeSubtitleTrackIndex = id;
    // Orders by start time and keeps the stored order of cues that start together: starts 5, 2, 2
    // become 2, 2, 5 with the two cues at 2 in their old sequence.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.startTime < b.startTime; });
    const auto count = cues.size();
    subtitleCues = std::move(cues);
    isLoadingSubtitles = false;
    EngineLog::emit("[HalvexEngine] external subtitle backfilled from finished store: id=" + std::to_string(id) +
                    " cues=" + std::to_string(count));
    return true;
}

// Knows two sources only, external tracks and embedded streams. Any other id returns without
// changing the channel, but still counts as a host action.
void SubtitleSession::selectSecondarySubtitleTrack(long id, double playhead) {
    hostExplicitSubtitleAction_ = true;
    if (auto external = externalSubtitleRegistry_.find(id); external != externalSubtitleRegistry_.end()) {
        const ExternalSubtitleTrack track = external->second;
        cancelSecondarySidecarTask();
        releaseSubtitleDrainChannel(SubtitleChannel::secondary, SubtitleDrainStopReason::secondarySidecarSelected);
        activeSecondaryEmbeddedSubtitleStreamIndex_ = -1;
        // Remembered so that removeExternalSubtitleTrack can tell that this channel is showing the
        // track.
        activeSecondaryExternalSubtitleTrackID_ = id;
        startSecondarySidecarDecode(track.url, track.httpHeaders, track.sourceStreamIndex);
        return;
    }
    if (id > 99999 || id < 0) return;
    activeSecondaryExternalSubtitleTrackID_.reset();
    if (!host_.hasLoadedSource()) return;
    cancelSecondarySidecarTask();
    isSecondarySubtitleActive = true;
    secondarySubtitleCues = std::vector<SubtitleCue>{};
    resetGate(SubtitleChannel::secondary);
    activeSecondaryEmbeddedSubtitleStreamIndex_ = static_cast<std::int32_t>(id);
    // Both channels share one drainer and are told apart by their key in the target, decoder and
    // cursor maps, so only the secondary entries are replaced here.
    subtitleDrainTargets_[SubtitleChannel::secondary] = static_cast<std::int32_t>(id);
    subtitleDrainDecoders_.erase(SubtitleChannel::secondary);
    subtitleDrainCursors_.erase(SubtitleChannel::secondary);
    startSubtitleDrainer();
    armSubtitleForwardPrefetch(playhead);
    isLoadingSecondarySubtitles = false;
}

void SubtitleSession::autoSelectPreferredSubtitle(std::optional<double> start, std::optional<double> limit) {
    const auto& languages = host_.loadedOptions().preferredSubtitleLanguages;
    // Never overrides anything: it gives up if no languages are preferred, a primary subtitle is
    // already on, or the host has selected or cleared one since the load.
    if (languages.empty() || isSubtitleActive.get() || hostExplicitSubtitleAction_) return;
    const auto chosen = host_.preferredSubtitleTrack(subtitleTracks.get(), languages);
    if (!chosen) return;
    std::string list = "[";
    for (std::size_t i = 0; i < languages.size(); ++i) list += (i ? ", \"" : "\"") + languages[i] + "\"";
    list += "]";
    EngineLog::emit("[HalvexEngine] preferred-subtitle auto-select stream=" + std::to_string(*chosen) +
                    " langs=" + list);
    // Picks the position from which to prefetch. A start of 90 with a limit of 60 gives 60; a
    // missing or negative start gives 0 and then falls back to the current source time. The
    // negated test below also catches NaN.
    double playhead = std::max(start.value_or(0.0), 0.0);
    if (limit && *limit > 0 && *limit < playhead) playhead = *limit;
    if (!(playhead > 0)) playhead = host_.sourceTime();
    // Uses the overload that leaves the host-action flag alone, so an automatic choice does not
    // pass for one made by the host.
    selectSubtitleTrack(*chosen, playhead);
}

// ---- load lifecycle ---------------------------------------------------------------------------

void SubtitleSession::resetForLoad() {
    // Running work is stopped before the state it feeds is cleared, so that nothing from the old
    // source is written into the new load.
    stopSubtitleDrainer(SubtitleDrainStopReason::sessionStopped);
    subtitleDrainTargets_.clear();
    cancelSidecarTask();
    cancelSecondarySidecarTask();
    if (externalNativeStoreFillTask_) externalNativeStoreFillTask_->cancel();
    externalNativeStoreFillTask_.reset();
    resetSubtitleOCRState();
    externalSubtitleRegistry_.clear();
    // Ids start again from firstExternalTrackID, so an external id from the previous load may name
    // a different track in this one.
    nextExternalSubtitleOrdinal_ = 0;
    hostExplicitSubtitleAction_ = false;
    activeSecondaryExternalSubtitleTrackID_.reset();
    // Only the parked request is dropped. nativeSubtitleRenderingRequested_ is not touched here,
    // so the wish for native rendering carries over to the next load.
    pendingNativeRenderingRequest_.reset();
    activeEmbeddedSubtitleStreamIndex_ = -1;
    activeSecondaryEmbeddedSubtitleStreamIndex_ = -1;
    loadedSidecarURL_.reset();
    loadedSecondarySidecarURL_.reset();
    loadedSidecarHeaders_.reset();
    loadedSecondarySidecarHeaders_.reset();
    pgsStaleArrivalGates_.clear();
    closedCaptionTap_.reset();
    ccCueSnapshot_.clear();
    ccLastSnapshotSeq_ = 0;
    ccNativeStore.reset();
    nativeSubtitleTrackTable.clear();
    nativeSubtitleReapplyOrdinal_.reset();
    // The native load of this load sets them again for its own source and stores.
    nativeSubtitleReaderParams.reset();
    injectedSubtitleRenditionNames.clear();
    subtitleCueDiagnosticBudget_ = SubtitleDeliveryStatement::EventBudget{};
    subtitleTracks = std::vector<TrackInfo>{};
    subtitleCues = std::vector<SubtitleCue>{};
    secondarySubtitleCues = std::vector<SubtitleCue>{};
    isSubtitleActive = false;
    isSecondarySubtitleActive = false;
    isLoadingSubtitles = false;
    isLoadingSecondarySubtitles = false;
    activeSubtitleTrackIndex = std::nullopt;
    sidecarASSHeader = std::nullopt;
}

// Ends the background work but, unlike resetForLoad, does not itself clear the registry, the track
// list, the selection or the published cues.
void SubtitleSession::stop() {
    stopSubtitleDrainer(SubtitleDrainStopReason::sessionStopped);
    stopLiveSubtitleRenditions();
    stopNativeSubtitleReaders();
    nativeSubtitleReaderParams.reset();
    if (nativeSubtitleReanchorTask_) nativeSubtitleReanchorTask_->cancel();
    nativeSubtitleReanchorTask_.reset();
    cancelSidecarTask();
    cancelSecondarySidecarTask();
    if (externalNativeStoreFillTask_) externalNativeStoreFillTask_->cancel();
    externalNativeStoreFillTask_.reset();
    cancelSubtitleOCRWorker();
}

// ---- teletext -----------------------------------------------------------------------------------

std::optional<long> SubtitleSession::teletextPage() const { return host_.loadedOptions().teletextPage; }

// Changes the page and decodes again whatever teletext is showing. The page is applied before any
// decoder is dropped, so that decoders made afterwards can pick it up.
void SubtitleSession::setTeletextPage(std::optional<long> page) {
    if (page == teletextPage()) return;
    host_.applyTeletextPage(page);
    long reset = 0;
    // The body may drop decoders, cursors and cues but must not add or remove targets, since it is
    // iterating over that map. Keeping the target is also what lets the drainer take up the same
    // stream again from scratch.
    for (const auto& [channel, stream] : subtitleDrainTargets_) {
        const auto& tracks = subtitleTracks.get();
        const auto track = std::find_if(tracks.begin(), tracks.end(),
                                        [&](const TrackInfo& t) { return t.id == stream; });
        // Other codecs do not depend on the page and keep their cues. With teletext on the primary
        // and a text track on the secondary channel, reset ends at 1.
        if (track == tracks.end() || lowered(track->codec).find("teletext") == std::string::npos) continue;
        subtitleDrainDecoders_.erase(channel);
        subtitleDrainCursors_.erase(channel);
        resetGate(channel);
        setCues({}, channel);
        ++reset;
    }
    // One pass after the loop is enough for both channels, and it is skipped when nothing was
    // reset.
    if (reset > 0) drainSubtitlePackets();
    const std::string p = page ? std::to_string(*page) : std::string("auto");
    if (reset > 0) {
        EngineLog::emit("[HalvexEngine] #364: teletext page = " + p + ", re-decoding " + std::to_string(reset) +
                        " channel(s)");
    } else {
        EngineLog::emit("[HalvexEngine] #364: teletext page = " + p + ", no active teletext track to re-decode");
    }
}

}  // namespace halvex
