#pragma once
// SiteTorrentCard: one torrent of the site's list as a card: its poster (with the full-size
// preview on a long press) and promotion, the title, the Chinese name and cast read from its
// subtitle, the subtitle and category, the size, the swarm figures and the publish time. The
// outline is the accent while `selected`. While shown it asks the model to find a missing poster.
// The model comes from the environment; the owner makes the card a button. Main executor only.
#include "Platform/UI/View.h"
#include "VarnuIOS/site/SiteTorrent.h"

namespace varnu {

class SiteTorrentCard : public platform::ui::View {
public:
    SiteTorrentCard(SiteTorrent torrent, bool selected) : torrent_(std::move(torrent)), selected_(selected) {}

    platform::ui::Node body() override;

    // Line 4: the subtitle and the category, the empty ones left out, joined by " · ".
    static std::string subtitleAndCategory(const SiteTorrent& torrent);
    // Line 6: "做种 <seeders> · 下载 <leechers> · 完成 <completed>".
    static std::string swarmLine(const SiteTorrent& torrent);

private:
    SiteTorrent torrent_;
    bool selected_;
};

}  // namespace varnu
