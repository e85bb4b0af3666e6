#pragma once
// SiteTorrentFormatGroup and SiteTorrentGroup: a list page in the form the resources tab shows it:
// the torrents of one series and season gathered, ordered by episode and split by format (one
// release at one resolution), or a single torrent on its own. Plain values made by
// SiteResourceGrouping; identified by `id`, equal field by field.
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/site/SiteTorrent.h"

namespace varnu {

struct SiteTorrentFormatGroup {
    std::string id;          // normalised release text from the resolution mark on, or "other"
    std::string label;       // the release text as shown, or "其他规格"
    std::string resolution;  // lower-case mark ("1080p", "2160p", "4k"), "" for "other"
    std::vector<SiteTorrent> torrents;

    bool operator==(const SiteTorrentFormatGroup&) const = default;
};

struct SiteTorrentGroup {
    std::string id;                     // "<normalised title>|s<NN>", or "torrent-<id>" for a single torrent
    std::string title;                  // the cleaned title, or the single torrent's title
    std::string seasonLabel;            // "S01"; "" for a single torrent
    std::vector<SiteTorrent> torrents;  // in episode order
    std::vector<SiteTorrentFormatGroup> formatGroups;  // highest resolution first; none for a single torrent

    // The first member with a poster (after trimming), else the first member; none when empty.
    std::optional<SiteTorrent> coverTorrent() const;
    // The first non-empty SiteResourceGrouping::displaySubtitle (castLine) of the members' subtitles.
    std::string displaySubtitle() const;
    std::string castLine() const;

    bool operator==(const SiteTorrentGroup&) const = default;
};

}  // namespace varnu
