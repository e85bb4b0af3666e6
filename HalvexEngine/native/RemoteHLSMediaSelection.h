#pragma once
// The subtitle renditions of a remote HLS master as the engine publishes them: the player's legible
// options merged into the subtitle track list, leaving out the renditions the engine injected itself
// (already listed as external tracks). Pure functions; any thread, except renditionName (a task).
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/model/TrackInfo.h"
#include "Platform/AVFoundation/AVMediaSelection.h"
#include "Platform/Concurrency/Task.h"

namespace halvex::RemoteHLSMediaSelection {

struct LegibleOption {
    std::string displayName;
    std::optional<std::string> extendedLanguageTag;
    bool isDefault = false;
    bool isForced = false;
    bool isSDH = false;
    std::optional<std::string> playlistName;  // the rendition's NAME attribute
    bool operator==(const LegibleOption&) const = default;
};

// The external tracks of `current`, then the tracks made from the options.
std::vector<TrackInfo> subtitleTracks(const std::vector<TrackInfo>& current, const std::vector<LegibleOption>& options,
                                      const std::set<std::string>& injectedNames);
// One track per option whose playlist name (else display name) is not an injected name; ids 200000 +
// position.
std::vector<TrackInfo> trackInfos(const std::vector<LegibleOption>& options,
                                  const std::set<std::string>& injectedNames);
// The first string value of the option's "m3u8/NAME" metadata items.
platform::Task<std::optional<std::string>> renditionName(platform::AVMediaSelectionOption option);

}  // namespace halvex::RemoteHLSMediaSelection
