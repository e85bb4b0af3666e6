#pragma once
// The public description of one natively rendered subtitle option, as the facade publishes it in
// `nativeSubtitleTracks`; the host passes `ordinal` back to select it. Public value record.
#include <optional>
#include <string>
#include <vector>

namespace halvex {

struct NativeSubtitleTrack {
    long ordinal = 0;                     // the rendition's number in the session (0 for the first)
    std::optional<std::string> language;  // language tag of the rendition
    std::string displayName;

    bool operator==(const NativeSubtitleTrack&) const = default;

    // Which of several options of the same language the track at `index` is: the number of
    // earlier tracks with the same (case-sensitive) language; 0 past the end or without a
    // language. `index` must not be negative.
    static long sameLanguageRank(long index, const std::vector<NativeSubtitleTrack>& tracks);
};

}  // namespace halvex
