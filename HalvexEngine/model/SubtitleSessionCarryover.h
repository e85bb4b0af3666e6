#pragma once
// The subtitle state the engine carries into its own reloads, so the host's external tracks keep
// their ids and its selections come back. Engine-internal; plain value.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/ExternalSubtitleTrack.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

struct SubtitleSessionCarryover {
    struct SeededExternalTrack {
        long id = 0;
        ExternalSubtitleTrack track;
        bool operator==(const SeededExternalTrack&) const = default;
    };

    std::vector<SeededExternalTrack> externalTracks;
    long nextExternalOrdinal = 0;
    bool hostExplicitSubtitleAction = false;
    std::optional<long> activeSubtitleTrackIndex;
    std::optional<platform::URL> primarySidecarURL;
    std::optional<long> secondaryTrackIndex;
    std::optional<platform::URL> secondarySidecarURL;
    std::optional<long> nativeReapplyOrdinal;
    bool reapplyOrdinalMatchesActiveTrack = false;
    // The headers the host gave with each bare sidecar (none: it gave none, and the load's headers
    // go to the sidecar only on the load's own origin, as at the first selection).
    std::optional<std::map<std::string, std::string>> primarySidecarHeaders;
    std::optional<std::map<std::string, std::string>> secondarySidecarHeaders;

    bool operator==(const SubtitleSessionCarryover&) const = default;
};

}  // namespace halvex
