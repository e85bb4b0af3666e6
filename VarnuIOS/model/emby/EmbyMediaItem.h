#pragma once
// EmbyMediaItem: one item of a library (a film, series, season, episode or other video) as the
// app holds it, filled by the Emby client's item reader and completed by the catalog flow.
// Identity: `id`; equal only when all 33 fields are equal.
//
// Stored form: a JSON object keyed by the field names; fields 1 to 23 are required keys, 24 to 33
// optional (left out when absent; missing or null reads as absent; a value of another type fails
// the record). Image addresses are written without the access token (EmbyImageToken.h adds it
// back for a session).
//
// The naming and classification helpers below are pure computations shared by every screen that
// shows or groups items. A plain value; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/catalog/MobileDirectoryIdentity.h"
#include "VarnuIOS/model/emby/EmbyPerson.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"
#include "VarnuIOS/model/emby/EmbyResourceVersion.h"

namespace varnu {

struct EmbyMediaItem {
    std::string id;
    std::string name;
    std::string type;  // "Movie", "Series", "Season", "Episode", "Video", ...
    std::int64_t year = 0;
    std::string overview;
    std::int64_t runtimeTicks = 0;  // 100 ns ticks; 10,000 per millisecond
    std::string videoType;
    std::string container;
    std::string sortName;
    std::string premiereDate;  // ISO 8601 text as the server sends it
    std::string dateCreated;
    std::int64_t indexNumber = 0;  // episode or season number within its parent
    std::string seriesID;
    std::string seriesName;
    std::vector<EmbyPerson> cast;
    std::string posterURL;
    std::string backdropURL;
    std::string path;
    bool isFavorite = false;
    bool isPlayed = false;
    bool hasHDR = false;
    bool has4K = false;
    std::vector<std::string> audioCodecs;
    std::optional<std::int64_t> parentIndexNumber;  // season number of an episode
    std::optional<std::vector<std::string>> landscapeArtworkURLs;
    std::optional<std::vector<EmbyPlaybackStream>> versionStreams;
    std::optional<MobileDirectoryIdentity> catalogIdentity;
    std::optional<bool> personalStateKnown;
    std::optional<std::string> catalogCanonicalID;
    std::optional<std::vector<std::int64_t>> catalogSeasonNumbers;
    std::optional<std::map<std::string, std::string>> providerIDs;
    std::optional<std::string> serverCatalogLabel;
    std::optional<std::vector<EmbyResourceVersion>> resourceVersions;

    bool operator==(const EmbyMediaItem&) const = default;

    platform::JSON toJSON() const;
    static std::optional<EmbyMediaItem> fromJSON(const platform::JSON& object);

    // The running time for the detail page: empty under one minute (and for negative values),
    // "<m> 分钟" under one hour, else "<h> 小时 <m> 分".
    std::string runtimeText() const;

    // --- Naming and classification ---------------------------------------------------------
    // Treated as an episode: type "episode" (trimmed, any case), a non-blank series id, an index
    // number of 1 or more, or an episode number read from the name or path.
    bool isEpisode() const;
    // A series, season, folder, collection folder, box set, music album or artist (any case): an
    // item without a media file of its own.
    bool isContainerType() const;
    // The Chinese label of the type ("电影", "剧集", "季", "单集", "视频", "文件夹", "合集"); any
    // other type as it stands.
    std::string kindLabel() const;
    // An episode number (above 0) read from the name, then the path: "S01E03", "第 12 集", "Ep.7".
    std::optional<std::int64_t> parsedEpisodeNumber() const;
    // A series name read from the folders of the path of an episode (season folders, folders of a
    // single episode and generic folder names skipped).
    std::optional<std::string> inferredSeriesName() const;
    // The series title shown: the episode identity's title, the trimmed series name, the name of a
    // series, or the inferred series name. Absent only when the last gives none.
    std::optional<std::string> seriesDisplayName() const;
    // "第 <n> 集" for an episode with a known number.
    std::optional<std::string> episodeLabel() const;
    // The title shown on cards and in the player ("Show · 第1季第3集", "Show · 第 3 集", the name).
    std::string displayTitle() const;

    // --- Grouping of one work across libraries --------------------------------------------------
    // The title the item is grouped under: the catalog identity's title, the episode identity's
    // title, the normalised name of a series, else the normalised series title shown.
    std::string groupingTitle() const;
    // The key shared by the items of one work: the catalog canonical id; "series|" + the title key
    // of an episode identity or of a series, season or episode; "movie|" + title key + "|" + year
    // for films and videos; else "item|" or the type, "|" and the id.
    std::string groupKey() const;
    // tmdb, tvdb and imdb ids (names and ids lower-cased, empty ids left out); none for an item
    // with an episode identity.
    std::map<std::string, std::string> providerKeys() const;
    // A poster address that parses and is no server image without its "tag".
    bool hasUsablePoster() const;
    // One series or work: equal canonical ids, else shared provider ids, else equal group keys
    // (works of different years without a season marker kept apart).
    bool belongsToSameSeries(const EmbyMediaItem& other) const;
    // The same numbered episode (season 0 counts) of the same series.
    bool isSameEpisode(const EmbyMediaItem& other) const;
    // Some provider names the two items with different ids.
    bool hasConflictingProviderIDs(const EmbyMediaItem& other) const;

    // --- Episodes of a season ----------------------------------------------------------------------
    // The entry of `list` standing for `target`: the first with the target's id or, when both are
    // of type "episode", the same season (0 or above) and episode number (1 or above) under the
    // same group key; without a target or a match the first entry; none for an empty list.
    static std::optional<EmbyMediaItem> matchingEpisode(const std::optional<EmbyMediaItem>& target,
                                                        const std::vector<EmbyMediaItem>& list);
    // One episode per number, in episode order: the episodes ranked (of the preferred series
    // first, then the preferred item, then the better version label, then list order), the first
    // of each season-and-episode number kept (episodes numbered 0 or below kept by id), sorted by
    // episode number, then id.
    static std::vector<EmbyMediaItem> preferredEpisodes(const std::vector<EmbyMediaItem>& episodes,
                                                        const std::optional<std::string>& seriesID,
                                                        const std::optional<std::string>& itemID,
                                                        const std::map<std::string, std::string>& labels);
};

// Title keys: only the letters, marks and digits of a text after folding. The identity form
// normalises season markers away and folds in the current locale; the catalog form is NFKC, folded
// in "en_US_POSIX" and lower-cased.
std::string identityTitleKey(std::string_view title);
std::string catalogTitleKey(std::string_view title);

// The item's container as one lower-cased token: the first non-empty comma-separated piece of the
// lower-cased container text, else the lower-cased extension of the path's last component.
std::string primaryContainerName(std::string_view container, std::string_view path);

}  // namespace varnu
