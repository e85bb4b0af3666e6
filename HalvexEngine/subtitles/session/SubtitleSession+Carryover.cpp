// The subtitle state carried across the engine's own session-preserving reloads: captured from the
// old session, seeded into the new load's registry, re-applied once the new session is ready.
#include <algorithm>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/subtitles/NativeSubtitleRows.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"

namespace halvex {

// Selections are copied into a carryover value before a reload and replayed from it afterwards.
// Seeding must come before restoring, because a restored selection may name an external track that
// the registry has to know by its old id. Restoring settles the primary choice first, then the
// secondary one, then native rendering, and reports what it did for the primary.
SubtitleSessionCarryover SubtitleSession::subtitleSessionCarryover() const {
    SubtitleSessionCarryover carried;
    for (const auto& [id, track] : externalSubtitleRegistry_) carried.externalTracks.push_back({id, track});
    carried.nextExternalOrdinal = nextExternalSubtitleOrdinal_;
    carried.hostExplicitSubtitleAction = hostExplicitSubtitleAction_;
    carried.activeSubtitleTrackIndex = activeSubtitleTrackIndex.get();
    // A sidecar URL is carried just for an active subtitle that has neither a track index nor an
    // embedded stream; otherwise the track index is the thing to restore.
    if (isSubtitleActive.get() && !carried.activeSubtitleTrackIndex && activeEmbeddedSubtitleStreamIndex_ < 0) {
        carried.primarySidecarURL = loadedSidecarURL_;
        if (carried.primarySidecarURL) carried.primarySidecarHeaders = loadedSidecarHeaders_;
    }
    // An external secondary track wins over an embedded one, and the sidecar URL below is the last
    // resort when neither gave an index.
    if (activeSecondaryExternalSubtitleTrackID_) {
        carried.secondaryTrackIndex = activeSecondaryExternalSubtitleTrackID_;
    } else if (activeSecondaryEmbeddedSubtitleStreamIndex_ >= 0) {
        carried.secondaryTrackIndex = activeSecondaryEmbeddedSubtitleStreamIndex_;
    }
    if (!carried.secondaryTrackIndex && isSecondarySubtitleActive.get()) {
        carried.secondarySidecarURL = loadedSecondarySidecarURL_;
        if (carried.secondarySidecarURL) carried.secondarySidecarHeaders = loadedSecondarySidecarHeaders_;
    }
    carried.nativeReapplyOrdinal = nativeSubtitleReapplyOrdinal_;
    if (nativeSubtitleReapplyOrdinal_ && carried.activeSubtitleTrackIndex) {
        const auto row = nativeRow(*carried.activeSubtitleTrackIndex);
        // Remembers whether the native ordinal pointed at the active track's row, since that row
        // may have another number after the reload.
        carried.reapplyOrdinalMatchesActiveTrack = row && static_cast<long>(*row) == *nativeSubtitleReapplyOrdinal_;
    }
    return carried;
}

void SubtitleSession::seedExternalSubtitleTracks(const LoadOptions& options) {
    // Without a carryover the tracks come from the load options and are registered as new ones;
    // with one, the options' external list is not read.
    if (!options.subtitleSessionCarryover) {
        for (const auto& track : options.externalSubtitles) registerExternalSubtitleTrack(track);
        return;
    }
    const auto& carried = *options.subtitleSessionCarryover;
    for (const auto& seeded : carried.externalTracks) {
        externalSubtitleRegistry_.insert_or_assign(seeded.id, seeded.track);
        // The last argument turns the id into a position counted from 1: firstExternalTrackID
        // gives 1, the id after it gives 2.
        TrackInfo info = seeded.track.trackInfo(seeded.id, seeded.id - (TrackInfo::firstExternalTrackID - 1));
        subtitleTracks.modify([&](auto& tracks) { tracks.push_back(info); });
    }
    // Taking the larger ordinal keeps it from falling behind the carried ids, so a track
    // registered later does not reuse one.
    nextExternalSubtitleOrdinal_ = std::max(nextExternalSubtitleOrdinal_, carried.nextExternalOrdinal);
    if (carried.hostExplicitSubtitleAction) hostExplicitSubtitleAction_ = true;
}

SubtitleSelectionRestoreAction SubtitleSession::restoreSubtitleSelection(const SubtitleSessionCarryover& carried,
                                                                         std::optional<double> resumeAt) {
    double playhead = std::max(resumeAt.value_or(0.0), 0.0);
    if (const double duration = host_.duration(); duration > 0) playhead = std::min(playhead, duration);
    // Written as a negated comparison so that NaN, like 0 or a missing resume time, falls back to
    // the host's source time.
    if (!(playhead > 0)) playhead = host_.sourceTime();

    SubtitleSelectionRestoreAction action;
    if (!carried.activeSubtitleTrackIndex) {
        if (carried.primarySidecarURL) {
            action.kind = SubtitleSelectionRestoreAction::Kind::sidecar;
            action.url = carried.primarySidecarURL;
            startSidecarDecode(*carried.primarySidecarURL, carried.primarySidecarHeaders, std::nullopt, std::nullopt);
        } else if (isSubtitleActive.get() && carried.hostExplicitSubtitleAction) {
            action.kind = SubtitleSelectionRestoreAction::Kind::clear;
            clearSubtitle();
        }
    } else if (activeSubtitleTrackIndex.get() != carried.activeSubtitleTrackIndex) {
        action.kind = SubtitleSelectionRestoreAction::Kind::reselect;
        action.index = *carried.activeSubtitleTrackIndex;
        selectSubtitleTrack(*carried.activeSubtitleTrackIndex, playhead);
    }

    if (carried.secondaryTrackIndex) {
        selectSecondarySubtitleTrack(*carried.secondaryTrackIndex, playhead);
    } else if (carried.secondarySidecarURL) {
        selectSecondarySidecarSubtitle(*carried.secondarySidecarURL, carried.secondarySidecarHeaders);
    }

    // A rendering request that waited for this session outranks the carried ordinal, even when it
    // asks for off. It is cleared before being applied so that it takes effect once.
    if (pendingNativeRenderingRequest_) {
        const bool on = *pendingNativeRenderingRequest_;
        pendingNativeRenderingRequest_.reset();
        setNativeSubtitleRendering(on);
    } else if (carried.nativeReapplyOrdinal && !nativeSubtitleReapplyOrdinal_) {
        long ordinal = *carried.nativeReapplyOrdinal;
        if (carried.activeSubtitleTrackIndex && carried.reapplyOrdinalMatchesActiveTrack) {
            // The row is looked up again in the new session: an ordinal of 2 becomes 3 if the
            // active track now sits in row 3. If the track has no row, the carried ordinal stands.
            if (const auto row = nativeRow(*carried.activeSubtitleTrackIndex)) ordinal = static_cast<long>(*row);
        }
        EngineLog::emit("[HalvexEngine] #170 re-applying native subtitle ordinal=" + std::to_string(ordinal) +
                        " after audio-switch reload");
        setNativeSubtitleSelected(ordinal);
    }
    return action;
}

}  // namespace halvex
