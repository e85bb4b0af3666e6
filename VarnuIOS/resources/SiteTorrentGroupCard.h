#pragma once
// SiteTorrentGroupCard: the torrents of one series and season (two or more) as one card. Its
// header sums the group up (cover poster, title and season, Chinese name, cast, episode count,
// selection and swarm figures, category); expanded, one block per format (one release at one
// resolution, highest first), each opened in place to list its episodes. Outside selection mode
// the header expands or collapses (onToggle) and a row opens its torrent (onOpen); in selection
// mode taps select: the whole group, a format's torrents, one torrent. The card keeps only which
// formats are open; the owner keeps whether it is expanded. While shown it asks the model to find
// the cover's missing poster. The model comes from the environment. Main executor only.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/site/SiteTorrentGroup.h"

namespace varnu {

class SiteTorrentGroupCard : public platform::ui::View {
public:
    SiteTorrentGroupCard(SiteTorrentGroup group, bool expanded, std::function<void()> onToggle,
                         std::function<void(const SiteTorrent&)> onOpen)
        : group_(std::move(group)), expanded_(expanded), onToggle_(std::move(onToggle)), onOpen_(std::move(onOpen)) {}

    platform::ui::Node body() override;

    // How many of `torrents` are in `selected`.
    static std::size_t selectedCount(const std::vector<SiteTorrent>& torrents, const std::set<std::int64_t>& selected);
    // Line 5: "已选 <n> · 做种 <most seeders> · 下载 <most leechers>".
    static std::string summaryLine(const std::vector<SiteTorrent>& torrents, const std::set<std::int64_t>& selected);

private:
    platform::ui::Node header(bool selectionMode, const std::set<std::int64_t>& selected);
    platform::ui::Node formatBlock(const SiteTorrentFormatGroup& format, bool selectionMode,
                                   const std::set<std::int64_t>& selected);
    platform::ui::Node torrentRow(const SiteTorrent& torrent, bool selectionMode, bool selected);

    SiteTorrentGroup group_;
    bool expanded_;
    std::function<void()> onToggle_;
    std::function<void(const SiteTorrent&)> onOpen_;
    platform::ui::State<std::set<std::string>> expandedFormats_{this};
};

}  // namespace varnu
