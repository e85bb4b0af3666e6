#pragma once
// The disc inspection report: what the engine's disc readers find in a local disc image at each
// step (signatures, the UDF root, Blu-ray playlists and stream files, DVD video files) and what
// disc recognition makes of it. A public diagnostic value; never used during playback.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace halvex {

struct DiscInspection {
    enum class Kind { notADisc, dvdVideo, bluRay, iso9660NoTitle, udfNoBDMV, udfNoTitle, udfParseFailed };

    struct PlaylistSummary {
        std::string name;
        int clipCount = 0;
        double durationSeconds = 0;
        bool operator==(const PlaylistSummary&) const = default;
    };
    struct TitleSummary {
        int id = 0;
        double durationSeconds = 0;
        std::vector<double> chapterStartsSeconds;
        std::map<int, std::string> streamLanguages;
        bool operator==(const TitleSummary&) const = default;
    };

    Kind kind = Kind::notADisc;
    bool iso9660Signature = false;
    bool udfAnchor = false;
    std::optional<std::string> udfParseError;
    std::vector<std::string> rootEntries;       // "[d] BDMV", "[f] ..."
    bool bdmvPresent = false;
    std::vector<std::string> playlistFiles;
    std::vector<PlaylistSummary> parsedPlaylists;
    std::vector<std::string> selectedTitleClipIDs;
    std::vector<std::string> streamFiles;
    int resolvedM2TSExtentCount = 0;
    std::int64_t resolvedM2TSBytes = 0;
    std::vector<std::string> dvdVOBFiles;
    bool wrapRecognized = false;
    std::optional<std::string> wrapFormatHint;
    std::vector<TitleSummary> titles;
    int selectedTitleIndex = 0;

    bool operator==(const DiscInspection&) const = default;

    // Walks the local image at `url` (a file URL) on the caller's thread with its own file reader.
    // Never throws: every failure shows in the report. `verbose` turns the UDF trace lines on for
    // the walk (discTraceEnabled is cleared at its end).
    static DiscInspection inspect(const platform::URL& url, bool verbose);
};

std::string_view rawValue(DiscInspection::Kind kind);
std::optional<DiscInspection::Kind> discInspectionKindFromRawValue(std::string_view raw);

}  // namespace halvex
