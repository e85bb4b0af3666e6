/*
 * Picks a default subtitle track by handing the tracks and languages to SubtitleTrackRanking, with
 * a language test that hosts share unless they override the method.
 */
#include "HalvexEngine/subtitles/session/SubtitleSessionHost.h"

#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/subtitles/LanguageEquivalence.h"
#include "HalvexEngine/subtitles/SubtitleTrackRanking.h"

namespace halvex {

namespace {
bool equivalentLanguage(const std::optional<std::string>& trackLanguage, std::string_view preferred) {
    // The optional is tested first, so a track without a language matches no preference.
    return trackLanguage && LanguageEquivalence::codesMatch(*trackLanguage, preferred);
}
}  // namespace

std::optional<long> SubtitleSessionHost::preferredSubtitleTrack(const std::vector<TrackInfo>& tracks,
                                                                const std::vector<std::string>& languages) const {
    return SubtitleTrackRanking::preferredTrack(tracks, languages, &equivalentLanguage);
}

}  // namespace halvex
