/*
 * Works out a favourite card's kind, title and subtitle afresh from the key and items on each
 * call. The title and subtitle both branch on isSeriesGroup, so they agree on what counts as a
 * series.
 */
#include "VarnuIOS/model/emby/EmbyFavoriteGroup.h"

#include <set>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace varnu {

bool EmbyFavoriteGroup::isSeriesGroup() const {
    return key.starts_with("series|") || (!items.empty() && platform::lowercased(items.front().type) == "series");
}

std::string EmbyFavoriteGroup::title() const {
    if (items.empty()) return {};
    return isSeriesGroup() ? items.front().groupingTitle() : items.front().name;
}

std::string EmbyFavoriteGroup::subtitle() const {
    if (!isSeriesGroup()) return "已聚合 " + std::to_string(items.size()) + " 个版本";
    std::set<std::int64_t> seasons;
    for (const auto& item : items) {
        std::optional<std::int64_t> season;
        if (auto identity = EmbyEpisodeClassifier::identity(item)) season = identity->season;
        else season = EmbySeason::parsedNumber(item.name);
        // Season 0 and items without a number add nothing; items of seasons 1, 1 and 2 leave two
        // entries, giving "已识别 2 季".
        if (season && *season >= 1) seasons.insert(*season);
    }
    if (seasons.size() < 2) return "已聚合剧集资源";
    return "已识别 " + std::to_string(seasons.size()) + " 季";
}

}  // namespace varnu
