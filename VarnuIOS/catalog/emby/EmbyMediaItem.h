#pragma once
// EmbyMediaItem: one item of a library (a film, series, season, episode or other video) as the app
// holds it. Identity: `id`.
//
// This is the part of the Emby client's item record that the catalog reads and sets, fields in the
// record's declared order. The Emby client's area takes the record over when it lands and adds the
// remaining fields (year, run time, dates, cast, artwork lists, streams, versions, provider ids,
// ...) and its stored form; nothing here depends on those fields being absent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/catalog/model/MobileDirectoryIdentity.h"

namespace varnu {

struct EmbyMediaItem {
    std::string id;
    std::string name;
    std::string type;       // "Movie", "Series", "Season", "Episode", "Video", ...
    std::string overview;
    std::int64_t indexNumber = 0;  // episode or season number within its parent; 0 or less: unknown
    std::string seriesID;
    std::string seriesName;
    std::string posterURL;  // never carries an access token (added when the image is loaded)
    bool isFavorite = false;
    bool isPlayed = false;
    std::optional<std::int64_t> parentIndexNumber;  // season number of an episode
    std::optional<MobileDirectoryIdentity> catalogIdentity;
    std::optional<std::string> catalogCanonicalID;  // "series|<work id>" or "movie|<work id>"
    std::optional<std::vector<std::int64_t>> catalogSeasonNumbers;

    bool operator==(const EmbyMediaItem&) const = default;
};

}  // namespace varnu
