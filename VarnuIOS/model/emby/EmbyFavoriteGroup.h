#pragma once
// EmbyFavoriteGroup: one card of the favourites shelf: the key of the media group it was made
// from and its favourite items, the group's representative first (never empty). Identity: `key`.
// Its two texts are what the favourite card shows. A plain value; any thread.
#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct EmbyFavoriteGroup {
    std::string key;
    std::vector<EmbyMediaItem> items;

    bool operator==(const EmbyFavoriteGroup&) const = default;

    // A series group: the key begins with "series|" or the first item is a series.
    bool isSeriesGroup() const;
    // The grouping title of a series group's first item; otherwise the first item's name.
    std::string title() const;
    // Not a series: "已聚合 <n> 个版本". A series: the distinct seasons (1 or above) of its items
    // (episode identity, else the number the name gives): "已识别 <n> 季" from two on, else
    // "已聚合剧集资源".
    std::string subtitle() const;
};

}  // namespace varnu
