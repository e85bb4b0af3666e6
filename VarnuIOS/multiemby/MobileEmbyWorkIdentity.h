#pragma once
// The rules every merged list of the multi-server store relies on: whether two sources (an item
// with its server) are the same work, an item's season and episode numbers, the short episode
// label of update cards, and a server date as milliseconds since 1970. Pure functions; any thread
// (the episode classifier they consult keeps its own thread-safe cache).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

// Whether `a` and `b` are one work: the same item of one server; else, when either is an episode,
// false unless every non-episode of the two is of type "Series" (any case), and true for two
// sources of one server when a's non-empty series id equals b's series id or b's id; otherwise
// whether a's item belongs to the same series as b's. Not symmetric: callers name the first.
bool isSameEmbyWork(const MobileEmbySource& a, const MobileEmbySource& b);

// (season, episode): the season is the item's parentIndexNumber, else the classifier's; the
// episode its indexNumber when 1 or more, else the classifier's. None when either is unknown.
std::optional<std::pair<std::int64_t, std::int64_t>> embyEpisodeNumbers(const EmbyMediaItem& item);

// "第 2 季 · 第 5 集", "2023 年 · 第 12 集" for a season of 1900 to 2099; the item's name when it
// has no numbers.
std::string embyEpisodeLabel(const EmbyMediaItem& item);

// Milliseconds since 1970 of an internet date-time, with or without fractional seconds (truncated
// toward zero); 0 for anything else, the empty text included.
std::int64_t embyDateMilliseconds(std::string_view text);

}  // namespace varnu
