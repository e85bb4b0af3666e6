#pragma once
// ResourcesView: the resources tab of the main shell. Two modes, chosen by the two large buttons
// at its top: the site's torrent list read with the member's site cookie (SiteResourceModel), and
// the downloader pane (DownloaderModel). The site mode shows a header with the connection state and
// its tools, a login card while no site cookie is stored, and otherwise a search row, the category
// bar, the selection bar in selection mode, the torrents grouped by title and season as cards, and
// a paging bar. The tab presents the cookie sheet, a torrent's detail, the batch push and the
// category order, and shows the active mode's model messages in one alert. It keeps no data of its
// own beyond presentation state, which lasts while the tab is shown. Both models come from the
// environment. Main executor only.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/site/SiteTorrent.h"
#include "VarnuIOS/site/SiteTorrentGroup.h"

namespace varnu {

class DownloaderModel;
class SiteResourceModel;

class ResourcesView : public platform::ui::View {
public:
    platform::ui::Node body() override;

    // The torrents of `items`, in list order, whose ids are selected: what a batch push gets.
    static std::vector<SiteTorrent> batchList(const std::vector<SiteTorrent>& items,
                                              const std::set<std::int64_t>& selected);

private:
    platform::ui::Node modeSwitch();
    platform::ui::Node siteMode(const std::shared_ptr<SiteResourceModel>& siteModel);
    platform::ui::Node header(const std::shared_ptr<SiteResourceModel>& siteModel);
    platform::ui::Node loginCard(const std::shared_ptr<SiteResourceModel>& siteModel);
    platform::ui::Node searchRow(const std::shared_ptr<SiteResourceModel>& siteModel);
    platform::ui::Node categorySection(const std::shared_ptr<SiteResourceModel>& siteModel);
    platform::ui::Node selectionBar(const std::shared_ptr<SiteResourceModel>& siteModel);
    platform::ui::Node groupRow(const std::shared_ptr<SiteResourceModel>& siteModel, const SiteTorrentGroup& group,
                                const std::set<std::int64_t>& selected, bool selectionMode);
    platform::ui::Node pagingBar(const std::shared_ptr<SiteResourceModel>& siteModel);

    platform::ui::State<int> mode_{this, 0};
    platform::ui::State<bool> showCookie_{this, false};
    platform::ui::State<std::optional<SiteTorrent>> selectedTorrent_{this};
    platform::ui::State<bool> showBatchPush_{this, false};
    platform::ui::State<std::vector<SiteTorrent>> batch_{this};  // the batch list as the sheet opened
    platform::ui::State<bool> showCategoryOrder_{this, false};
    platform::ui::State<std::set<std::string>> expandedGroups_{this};
    platform::ui::State<bool> confirmClearCookie_{this, false};
    // How far the page stands scrolled, as the page last said (kept out of the view's state: it moves
    // with every scroll and draws nothing).
    struct ScrollPlace {
        double offsetY = 0;
    };
    platform::ui::StateObject<ScrollPlace> scrollPlace_{this, [] { return std::make_shared<ScrollPlace>(); }};
};

}  // namespace varnu
