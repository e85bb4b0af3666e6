#pragma once
// SiteResourceDetailView: one torrent of the site's list in full, with its two actions: saving
// its .torrent file through the file exporter, and pushing it to a download client (the single
// push sheet). It starts no load itself: it shows the site model's detail once that is the
// detail of its own torrent (a cached one first, then the fetched one), and the list row's
// poster, title and subtitle until then. "关闭" clears the model's detail. Dark, whatever the
// app's appearance. Both models come from the environment. Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/TorrentDocument.h"
#include "VarnuIOS/site/SiteTorrent.h"
#include "VarnuIOS/site/SiteTorrentDetail.h"

namespace varnu {

class SiteResourceModel;

class SiteResourceDetailView : public platform::ui::View {
public:
    explicit SiteResourceDetailView(SiteTorrent torrent) : torrent_(std::move(torrent)) {}

    platform::ui::Node body() override;

    // The model's detail when it is the detail of `torrent` (no other torrent's is ever shown,
    // saved or pushed here).
    static std::optional<SiteTorrentDetail> shownDetail(const SiteResourceModel& model, const SiteTorrent& torrent);
    // The exporter's default name: the file name without its last extension.
    static std::string exportName(const std::string& fileName);

private:
    SiteTorrent torrent_;
    platform::ui::State<std::optional<TorrentDocument>> exportDocument_{this};
    platform::ui::State<std::shared_ptr<const std::string>> exportBytes_{this,
                                                                         nullptr};  // the document's, for the window
    platform::ui::State<std::string> exportName_{this, "torrent"};
    platform::ui::State<bool> exporting_{this, false};
    platform::ui::State<bool> showPush_{this, false};
};

}  // namespace varnu
