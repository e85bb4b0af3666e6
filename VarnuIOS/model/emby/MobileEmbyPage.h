#pragma once
// MobileEmbyPage: one page of the listing request that every multi-server list is made of: the
// items in the server's order (items without an id left out), the answer's "TotalRecordCount"
// when it is a number, the start index of the following page (none when there is none), and, for
// requests of played items only, each item's last played time in milliseconds since 1970. Made
// only by EmbyClient::itemsPage. A plain value; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct MobileEmbyPage {
    std::vector<EmbyMediaItem> items;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> next;
    std::map<std::string, std::int64_t> playedAt;
};

}  // namespace varnu
