/*
 * Rebuilds the subtitle track list from the player's legible options. Non-external tracks of the
 * current list are dropped and made anew each time, so a repeated call does not pile up
 * duplicates.
 */
#include "HalvexEngine/native/RemoteHLSMediaSelection.h"

namespace halvex::RemoteHLSMediaSelection {

std::vector<TrackInfo> subtitleTracks(const std::vector<TrackInfo>& current, const std::vector<LegibleOption>& options,
                                      const std::set<std::string>& injectedNames) {
    std::vector<TrackInfo> result;
    for (const auto& track : current) {
        if (track.isExternal) result.push_back(track);
    }
    for (auto& track : trackInfos(options, injectedNames)) result.push_back(std::move(track));
    return result;
}

std::vector<TrackInfo> trackInfos(const std::vector<LegibleOption>& options,
                                  const std::set<std::string>& injectedNames) {
    std::vector<TrackInfo> tracks;
    for (std::size_t p = 0; p < options.size(); ++p) {
        const auto& option = options[p];
        const std::string& key = option.playlistName ? *option.playlistName : option.displayName;
        if (injectedNames.count(key)) continue;
        TrackInfo track;
        // The id follows the position among all options, skipped ones included, so filtering does
        // not shift it. If option 0 is an injected one, option 1 still gets 200001 and, without a
        // display name, is called "Subtitle 2".
        track.id = TrackInfo::firstRemoteLegibleTrackID + static_cast<long>(p);
        track.name = option.displayName.empty() ? "Subtitle " + std::to_string(p + 1) : option.displayName;
        track.codec = "webvtt";
        track.language = option.extendedLanguageTag;
        track.isDefault = option.isDefault;
        track.isForced = option.isForced;
        track.isHearingImpaired = option.isSDH;
        track.isNativelyRenderedSubtitle = true;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

platform::Task<std::optional<std::string>> renditionName(platform::AVMediaSelectionOption option) {
    for (const auto& item : option.commonMetadata) {
        if (item.identifier != "m3u8/NAME") continue;
        // An item with the right identifier but no string value is passed over, and a later one
        // may still answer.
        if (auto value = item.stringValue()) co_return value;
    }
    co_return std::nullopt;
}

}  // namespace halvex::RemoteHLSMediaSelection
