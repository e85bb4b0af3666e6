#pragma once
// One audio or subtitle track as the engine describes it to the app. Plain value; equality over
// all fields; identified by `id`.
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

struct TrackInfo {
    // Reserved id ranges besides container stream indices.
    static constexpr long closedCaptionTrackID = 99608;
    static constexpr long firstExternalTrackID = 100000;
    static constexpr long firstRemoteLegibleTrackID = 200000;  // up to, not including, 300000
    static constexpr long firstLiveWebVTTTrackID = 300000;

    long id = 0;
    std::string name;
    std::string codec;
    std::optional<std::string> language;
    long channels = 0;
    std::int64_t bitrate = 0;
    bool isDefault = false;
    bool isForced = false;
    bool isHearingImpaired = false;
    bool isCommentary = false;
    bool isAtmos = false;
    std::optional<std::string> assHeader;
    bool isExternal = false;
    bool isNativelyRenderedSubtitle = false;

    bool operator==(const TrackInfo&) const = default;
};

}  // namespace halvex
