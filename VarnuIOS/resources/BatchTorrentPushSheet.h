#pragma once
// BatchTorrentPushSheet: pushes the torrents the member selected in the resources tab to the
// selected download client. It downloads every .torrent file from the site first, one after
// another, then adds the downloaded ones with the options of the form (save path, paused,
// category, tags, limits in KiB/s; read after the last download), lists one result line per
// torrent (a failed one with its reason, which outlasts the refresh that ends the batch) and leaves a summary on the site model; it ends selection mode and stays open.
// Both models come from the environment. Main executor only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/resources/TorrentPushForm.h"
#include "VarnuIOS/resources/TorrentPushOptions.h"
#include "VarnuIOS/site/SiteTorrent.h"

namespace varnu {

class DownloaderModel;
class SiteResourceModel;

class BatchTorrentPushSheet : public platform::ui::View {
public:
    static constexpr const char* limitMessage = "限速请输入数字，0 或留空表示不限速";

    explicit BatchTorrentPushSheet(std::vector<SiteTorrent> torrents) : torrents_(std::move(torrents)) {}

    platform::ui::Node body() override;

    // The batch push over `torrents`, reading and writing the sheet's state through the bindings.
    static platform::Task<void> push(std::shared_ptr<SiteResourceModel> siteModel,
                                     std::shared_ptr<DownloaderModel> downloaderModel,
                                     std::vector<SiteTorrent> torrents, TorrentPushFields fields,
                                     platform::ui::Binding<bool> pushing,
                                     platform::ui::Binding<std::vector<std::string>> results);
    // The limit check of the batch sheet: empty, or a decimal integer from 0 (TorrentPushOptions).
    static bool isValidLimit(std::string_view text) { return TorrentPushOptions::isValidBatchLimit(text); }
    // A limit field as bytes per second: 0 for empty or not a limit, else × 1024.
    static std::int64_t bytesPerSecond(std::string_view text) { return TorrentPushOptions::bytesPerSecond(text); }
    // The tags text as a list: split at ASCII commas, pieces trimmed, empty ones dropped.
    static std::vector<std::string> tagList(std::string_view text) { return TorrentPushOptions::tagList(text); }
    // Fills an empty category with the first torrent's, unless that is "未分类".
    static void presetCategory(const std::vector<SiteTorrent>& torrents,
                               const platform::ui::Binding<std::string>& category);

private:
    std::vector<SiteTorrent> torrents_;
    platform::ui::State<std::string> savePath_{this};
    platform::ui::State<bool> paused_{this, false};
    platform::ui::State<bool> pushing_{this, false};
    platform::ui::State<std::vector<std::string>> results_{this};
    platform::ui::State<std::string> category_{this};
    platform::ui::State<std::string> tags_{this};
    platform::ui::State<std::string> downloadLimit_{this};
    platform::ui::State<std::string> uploadLimit_{this};
    platform::ui::State<std::string> validationError_{this};
};

}  // namespace varnu
