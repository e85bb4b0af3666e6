#pragma once
// The engine's one rule for which subtitle track to show for the member's preferred languages: the
// first language that any track matches decides, and of its tracks the one a member means when
// asking for that language: a full track before a hearing-impaired one, before a forced one, before
// a commentary; a text track before a bitmap one. Whether a track is marked default plays no part
// (a container's default is often the forced or the signs track). Stateless; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/model/TrackInfo.h"

namespace halvex {

class SubtitleTrackRanking {
public:
    // Whether a track's language names the preferred language (the caller's equivalence of codes).
    using LanguageMatch = bool (*)(const std::optional<std::string>& trackLanguage, std::string_view preferred);

    // Whether the codec name is one of a bitmap subtitle (PGS, DVB, DVD, XSUB; a substring test on
    // the lower-cased name, so libavcodec's hdmv_pgs_subtitle and dvd_subtitle qualify).
    static bool isBitmapCodecName(std::string_view name);
    // 6 for a commentary, else 4 for a forced track, else 2 for a hearing-impaired one, else 0; plus
    // 1 for a bitmap codec. Lower is better.
    static int penalty(const TrackInfo& track);
    // For each language in order, the tracks it matches; the first language with any decides, and
    // of its tracks the lowest penalty wins (the earliest among equals). None when no track matches.
    static std::optional<long> preferredTrack(const std::vector<TrackInfo>& tracks,
                                              const std::vector<std::string>& languages, LanguageMatch matches);

    SubtitleTrackRanking() = delete;
};

}  // namespace halvex
