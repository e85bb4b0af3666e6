#pragma once
// EmbyDetailSnapshot: what a detail page showed for one item of one account (the item, its related
// items, its seasons and the catalog's library names) and when, so that opening the same item
// again soon shows it without asking the server. Kept in memory by the Emby model only. A plain
// value.
#include <map>
#include <string>
#include <vector>

#include "Platform/Foundation/Date.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace varnu {

struct EmbyDetailSnapshot {
    platform::Date date;
    EmbyMediaItem item;
    std::vector<EmbyMediaItem> related;
    std::vector<EmbySeason> seasons;
    std::map<std::string, std::string> libraryNames;

    bool operator==(const EmbyDetailSnapshot&) const = default;
};

}  // namespace varnu
