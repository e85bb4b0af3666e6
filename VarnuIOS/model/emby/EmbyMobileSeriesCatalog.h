#pragma once
// EmbyMobileSeriesCatalog: the related items of an item (its group across libraries) and the
// seasons of the series it belongs to, server seasons and seasons inferred from loose videos
// merged by number. The rules here are pure and shared by the detail page, the classified-series
// library and the player's episode list: the episode form of an item, the inferred seasons of a
// list, and the playback episode list of a series (ordered, one entry per season and episode
// number, the current item's own copy first, then copies of its series). The catalog's loader
// lives with the Emby model (EmbyModel::loadMobileSeriesCatalog). Plain values; any thread.
#include <cstdint>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace varnu {

struct EmbyMobileSeriesCatalog {
    std::vector<EmbyMediaItem> related;
    std::vector<EmbySeason> seasons;

    bool operator==(const EmbyMobileSeriesCatalog&) const = default;

    // The episode form of an item: a film or video with an episode identity, an item of an
    // inferred series ("varnu.inferred." series id) and a series with an identity become episodes
    // of their classified series; any other item (a server episode too) stays as it is.
    static EmbyMediaItem seriesTarget(const EmbyMediaItem& item);
    // The seasons that the items' episodes form: films, videos and episodes with an identity (each
    // id once), in episode form, grouped by season number (none: 1), in season order.
    static std::vector<EmbySeason> inferredSeasons(const std::vector<EmbyMediaItem>& items);
    // "mobile-inferred-season-<n>", "第 <n> 季", the first episode's poster, the episodes in episode
    // order, no version label.
    static EmbySeason inferredSeason(std::int64_t number, std::vector<EmbyMediaItem> episodes);
    // The episodes the player steps through for `current`: every episode of the seasons (season
    // order) for an item that is no episode; none when no season holds the episode; else one entry
    // per "<season number>|<episode number or id>", where the current item wins its key, then a
    // copy of its series, then the first one met.
    static std::vector<EmbyMediaItem> playbackEpisodes(const EmbyMediaItem& current,
                                                       const std::vector<EmbySeason>& seasons);

    // Ascending episode number, then id (stable); ascending season number (stable).
    static std::vector<EmbyMediaItem> inEpisodeOrder(std::vector<EmbyMediaItem> items);
    static std::vector<EmbySeason> inSeasonOrder(std::vector<EmbySeason> seasons);
    // Film types ("movie", "video") and container types ("series", "season", "folder",
    // "collectionfolder", "boxset", "musicalbum", "musicartist"), compared lower-cased.
    static bool isFilmType(const EmbyMediaItem& item);
    static bool isContainerType(const EmbyMediaItem& item);
};

}  // namespace varnu
