#pragma once
// TorrentPushSheet: pushes the torrent whose detail the detail view shows to the selected download
// client: its .torrent file downloaded from the site, then added with the form's options (save
// path, category, tags, limits in KiB/s, paused). A success closes the sheet; a failure leaves it
// open with the fields as typed. The outcome ("种子已推送到 …", or why it failed) goes to the
// downloader model's messages and to the site model's, which the site mode the push starts from
// shows in its alert. Made with the detail shown (none: it cannot push). Both models come from the
// environment. Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/resources/TorrentPushForm.h"
#include "VarnuIOS/site/SiteTorrentDetail.h"

namespace varnu {

class DownloaderModel;
class SiteResourceModel;

class TorrentPushSheet : public platform::ui::View {
public:
    static constexpr const char* limitMessage = "限速请输入数字，0 表示不限速";

    explicit TorrentPushSheet(std::optional<SiteTorrentDetail> detail) : detail_(std::move(detail)) {}

    platform::ui::Node body() override;

    // The single push of `detail`; `dismiss` closes the sheet after a success. `pushing` is up
    // while it runs: a press meanwhile (a double click's second, which comes before the window
    // draws the button disabled) pushes nothing.
    static platform::Task<void> push(std::shared_ptr<SiteResourceModel> siteModel,
                                     std::shared_ptr<DownloaderModel> downloaderModel,
                                     std::optional<SiteTorrentDetail> detail, TorrentPushFields fields,
                                     platform::ui::Binding<bool> pushing, std::function<void()> dismiss);
    // Fills an empty category with the detail's, unless that is "未分类".
    static void presetCategory(const std::optional<SiteTorrentDetail>& detail,
                               const platform::ui::Binding<std::string>& category);

private:
    std::optional<SiteTorrentDetail> detail_;
    platform::ui::State<std::string> savePath_{this};
    platform::ui::State<bool> paused_{this, false};
    platform::ui::State<std::string> category_{this};
    platform::ui::State<std::string> tags_{this};
    platform::ui::State<std::string> downloadLimit_{this, "0"};
    platform::ui::State<std::string> uploadLimit_{this, "0"};
    platform::ui::State<std::string> validationError_{this};
    platform::ui::State<bool> pushing_{this, false};
};

}  // namespace varnu
