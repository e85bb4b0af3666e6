#pragma once
// SiteTorrentPage: one fetched torrent list page. No identity; equal field by field. A plain value.
#include <cstdint>
#include <vector>

#include "VarnuIOS/site/SiteResourceCategory.h"
#include "VarnuIOS/site/SiteTorrent.h"

namespace varnu {

struct SiteTorrentPage {
    std::vector<SiteTorrent> items;                // rows in page order
    std::vector<SiteResourceCategory> categories;  // the page's category filter, in page order
    std::int64_t page = 1;                         // the page that was asked for, counted from 1
    bool hasNextPage = false;                      // the page links to a next page

    bool operator==(const SiteTorrentPage&) const = default;
};

}  // namespace varnu
