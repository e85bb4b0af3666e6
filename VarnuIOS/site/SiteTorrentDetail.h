#pragma once
// SiteTorrentDetail: one fetched torrent detail page. Identified by the id of its torrent; equal
// field by field. A plain value.
#include <string>
#include <vector>

#include "VarnuIOS/site/SiteTorrent.h"
#include "VarnuIOS/site/SiteTorrentField.h"

namespace varnu {

struct SiteTorrentDetail {
    SiteTorrent torrent;                   // the torrent as the detail page describes it
    std::string subtitle;                  // "" when none
    std::string description;               // plain-text synopsis
    std::vector<SiteTorrentField> fields;  // labelled facts in display order
    std::string downloadFileName;          // proposed .torrent file name, ends in ".torrent"

    bool operator==(const SiteTorrentDetail&) const = default;
};

}  // namespace varnu
