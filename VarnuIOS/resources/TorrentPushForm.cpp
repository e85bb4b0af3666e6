#include "VarnuIOS/resources/TorrentPushForm.h"

#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node downloaderPicker(const std::shared_ptr<DownloaderModel>& downloaderModel) {
    std::vector<Node> options;
    for (const auto& server : downloaderModel->servers.get()) {
        options.push_back(Text(server.config.name).tag(server.config.id));
    }
    Binding<std::string> selection([downloaderModel] { return downloaderModel->selectedServerID.get(); },
                                   [downloaderModel](std::string id) {
                                       downloaderModel->selectedServerID = std::move(id);
                                   });
    Node picker = Picker("下载器", selection, std::move(options));
    picker.accessibilityIdentifier("push.downloader");
    return picker;
}

Task<void> addToDownloader(std::shared_ptr<DownloaderModel> downloaderModel, DownloaderConfig config,
                           const DownloadedTorrent& torrent, const TorrentPushRequest& request) {
    auto found = downloaderModel->passwords.find(config.id);
    std::string password = found == downloaderModel->passwords.end() ? std::string() : found->second;
    std::optional<platform::Data> bytes = torrent.data;
    co_await downloaderModel->client()->addTask(std::string(), std::move(bytes), torrent.fileName, request.savePath,
                                                request.paused, request.category, request.tags, request.downloadLimit,
                                                request.uploadLimit, std::move(config), std::move(password));
}

}  // namespace varnu
