#pragma once
// What the two push sheets share: the option fields and their rows (the same prompts, keyboards
// and named limits in both), the download client picker (bound to the downloader model's
// selection, so a choice here is the app's), and the add of one downloaded .torrent file to the
// selected client. Main executor only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/portal/DownloaderConfig.h"
#include "VarnuIOS/site/DownloadedTorrent.h"

namespace varnu {

class DownloaderModel;

// The options handed to the download client, converted as the sheets send them.
struct TorrentPushRequest {
    std::string savePath;  // as typed
    bool paused = false;
    std::string category;  // trimmed
    std::vector<std::string> tags;
    std::int64_t downloadLimit = 0;  // bytes per second, 0: none
    std::int64_t uploadLimit = 0;
};

// The sheets' view state behind their fields (bindings to it), read when the adds go out.
struct TorrentPushFields {
    platform::ui::Binding<std::string> savePath, category, tags, downloadLimit, uploadLimit, validationError;
    platform::ui::Binding<bool> paused;
};

// The rows of the option fields, each tagged `<prefix>.<field>` ("push" or "batch"); the limit
// rows bring up the number pad and, once typed, name what they limit and its unit beside the
// figure (their fields keep `<prefix>.downloadLimit`, the rows add ".field").
struct TorrentPushRows {
    platform::ui::Node savePath, paused, category, tags, downloadLimit, uploadLimit;
};
TorrentPushRows torrentPushRows(const TorrentPushFields& fields, const std::string& prefix);

// The options as the fields read now, the limits as given (bytes per second).
TorrentPushRequest torrentPushRequest(const TorrentPushFields& fields, std::int64_t downloadLimit,
                                      std::int64_t uploadLimit);

// "下载器": the configured clients in their order, each by its name, tagged with its id.
platform::ui::Node downloaderPicker(const std::shared_ptr<DownloaderModel>& downloaderModel);

// Adds `torrent` to the client `config` (with its password from the downloader model) through the
// downloader model's client. Throws what the client throws.
platform::Task<void> addToDownloader(std::shared_ptr<DownloaderModel> downloaderModel, DownloaderConfig config,
                                     const DownloadedTorrent& torrent, const TorrentPushRequest& request);

}  // namespace varnu
