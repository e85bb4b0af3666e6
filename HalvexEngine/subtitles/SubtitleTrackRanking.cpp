/*
 * Walks the preferred languages in order and scores the tracks that match each one; the score only
 * decides between tracks of the same language.
 */
#include "HalvexEngine/subtitles/SubtitleTrackRanking.h"

#include <cctype>

namespace halvex {

bool SubtitleTrackRanking::isBitmapCodecName(std::string_view name) {
    std::string lowered(name);
    // tolower is undefined for negative values other than EOF, hence the cast.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* family : {"pgs", "hdmv", "dvb_sub", "dvbsub", "dvd_sub", "dvdsub", "vobsub", "xsub"}) {
        if (lowered.find(family) != std::string::npos) return true;
    }
    return false;
}

int SubtitleTrackRanking::penalty(const TrackInfo& track) {
    // The flags do not add up: a forced commentary scores 6, not 10. The steps of 2 leave room for
    // the bitmap point, so a bitmap full track (1) still beats a text hearing-impaired one (2).
    int penalty = track.isCommentary ? 6 : track.isForced ? 4 : track.isHearingImpaired ? 2 : 0;
    if (isBitmapCodecName(track.codec)) penalty += 1;
    return penalty;
}

std::optional<long> SubtitleTrackRanking::preferredTrack(const std::vector<TrackInfo>& tracks,
                                                         const std::vector<std::string>& languages,
                                                         LanguageMatch matches) {
    for (const std::string& language : languages) {
        const TrackInfo* pick = nullptr;
        int pickPenalty = 0;
        for (const TrackInfo& track : tracks) {
            if (!matches(track.language, language)) continue;
            const int trackPenalty = penalty(track);
            if (!pick || trackPenalty < pickPenalty) {
                pick = &track;
                pickPenalty = trackPenalty;
            }
        }
        if (pick) return pick->id;
    }
    return std::nullopt;
}

}  // namespace halvex
