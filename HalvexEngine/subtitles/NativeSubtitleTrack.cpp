/*
 * Ranks a track among those sharing its language by counting the equal ones before it.
 */
#include "HalvexEngine/subtitles/NativeSubtitleTrack.h"

namespace halvex {

long NativeSubtitleTrack::sameLanguageRank(long index, const std::vector<NativeSubtitleTrack>& tracks) {
    if (index < 0 || static_cast<std::size_t>(index) >= tracks.size()) return 0;
    const auto& language = tracks[static_cast<std::size_t>(index)].language;
    if (!language) return 0;
    long rank = 0;
    // For languages "en", "de", "en" and index 2, only the first track counts, giving 1.
    for (long i = 0; i < index; ++i) {
        if (tracks[static_cast<std::size_t>(i)].language == language) ++rank;
    }
    return rank;
}

}  // namespace halvex
