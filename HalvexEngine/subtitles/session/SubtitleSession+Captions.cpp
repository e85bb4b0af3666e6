// Closed captions on the session's side: arming a tap per load, surfacing the synthetic A53 track,
// taking the tap's snapshots, and the reset a seek asks for.
#include <algorithm>
#include <cctype>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/session/ClosedCaptionTap.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"

namespace halvex {

// Closed-caption cues reach the session through one tap at a time, armed for a source caption
// track or, without one, for A53 captions under a synthetic track id. Arming drops the previous
// tap together with its snapshot, sequence number and native store. A tap that is no longer the
// held one cannot surface the synthetic track. Snapshots replace the whole cue list in sequence
// order, and a seek empties that list and asks the tap to reset.
bool SubtitleSession::isClosedCaptionTrack(long streamIndex) const {
    const auto& tracks = subtitleTracks.get();
    const auto track = std::find_if(tracks.begin(), tracks.end(),
                                    [&](const TrackInfo& t) { return t.id == streamIndex; });
    return track != tracks.end() && isClosedCaptionCodecName(track->codec);
}

std::optional<TrackInfo> SubtitleSession::firstClosedCaptionTrack() const {
    for (const auto& track : subtitleTracks.get()) {
        // The synthetic entry is passed over, since once surfaced it would count as a source track
        // and the next arming would bind to it as one.
        if (track.id != a53ClosedCaptionTrackID && isClosedCaptionCodecName(track.codec)) return track;
    }
    return std::nullopt;
}

std::shared_ptr<ClosedCaptionTap> SubtitleSession::armClosedCaptionTap() {
    closedCaptionTap_.reset();
    ccCueSnapshot_.clear();
    // Has to go back to 0 with the tap: if 40 were left here, a new tap's snapshots numbered up to
    // 40 would be dropped as stale.
    ccLastSnapshotSeq_ = 0;
    ccNativeStore.reset();
    if (const auto track = firstClosedCaptionTrack()) {
        const auto index = static_cast<std::int32_t>(track->id);
        // The tap gets a weak pointer, so it does not keep the session alive; the session itself
        // must be owned by a shared_ptr.
        closedCaptionTap_ = std::make_shared<ClosedCaptionTap>(weak_from_this(), index);
        EngineLog::emit("[HalvexEngine] CC tap armed on source stream=" + std::to_string(index));
    } else {
        closedCaptionTap_ = std::make_shared<ClosedCaptionTap>(weak_from_this(), a53ClosedCaptionTrackID);
        EngineLog::emit("[HalvexEngine] A53 SEI caption tap armed (synthetic id " +
                        std::to_string(a53ClosedCaptionTrackID) + ")");
    }
    return closedCaptionTap_;
}

std::shared_ptr<ClosedCaptionTap> SubtitleSession::armSoftwareClosedCaptionTap() {
    closedCaptionTap_.reset();
    ccCueSnapshot_.clear();
    ccLastSnapshotSeq_ = 0;
    ccNativeStore.reset();
    // With a source caption track no tap is armed on this path, so callers must accept null; the
    // old tap is gone by then as well.
    if (firstClosedCaptionTrack()) return nullptr;
    closedCaptionTap_ = std::make_shared<ClosedCaptionTap>(weak_from_this(), a53ClosedCaptionTrackID);
    return closedCaptionTap_;
}

void SubtitleSession::surfaceA53CaptionTrack(const std::shared_ptr<ClosedCaptionTap>& tap) {
    if (closedCaptionTap_ != tap) return;
    const auto& tracks = subtitleTracks.get();
    if (std::any_of(tracks.begin(), tracks.end(), [](const TrackInfo& t) { return t.id == a53ClosedCaptionTrackID; }))
        return;
    TrackInfo track;
    track.id = a53ClosedCaptionTrackID;
    track.name = "Closed Captions";
    track.codec = "eia_608";
    subtitleTracks.modify([&](auto& list) { list.push_back(track); });
    EngineLog::emit("[HalvexEngine] A53 captions detected, surfaced synthetic CC track id=" +
                    std::to_string(a53ClosedCaptionTrackID));
}

void SubtitleSession::applyClosedCaptionSnapshot(std::vector<SubtitleCue> snapshot, long seq,
                                                 std::int32_t streamIndex) {
    // Late or repeated snapshots stop here; after arming, the first one accepted has a sequence of
    // at least 1.
    if (seq <= ccLastSnapshotSeq_) return;
    ccLastSnapshotSeq_ = seq;
    ccCueSnapshot_ = std::move(snapshot);
    // The native store follows each accepted snapshot, even while another track is the one on
    // display.
    if (ccNativeStore) ccNativeStore->replace(ccCueSnapshot_);
    if (isSubtitleActive.get() && activeEmbeddedSubtitleStreamIndex_ == streamIndex) subtitleCues = ccCueSnapshot_;
}

void SubtitleSession::noteSeekForClosedCaptions() {
    const auto active = activeSubtitleTrackIndex.get();
    if (!active || !isClosedCaptionTrack(*active)) return;
    subtitleCues = std::vector<SubtitleCue>{};
    ccCueSnapshot_.clear();
    if (closedCaptionTap_) closedCaptionTap_->requestReset();
}

}  // namespace halvex
