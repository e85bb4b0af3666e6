/*
 * Carries the push options from bound text fields to one call on the download client. The rows
 * edit the bindings, torrentPushRequest reads those bindings when it is called, and
 * addToDownloader spreads the request over the client's arguments. Limits arrive at the request as
 * finished numbers, so the caller must have checked and converted the limit texts beforehand.
 */
#include "VarnuIOS/resources/TorrentPushForm.h"

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/resources/TorrentPushOptions.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// A limit field and its row: while it holds a figure, the row says what it limits and in what (a
// field holding only "0" would otherwise read as a bare number, its prompt gone).
Node limitRow(const Binding<std::string>& text, std::string prompt, std::string name, const std::string& identifier) {
    // Full-width digits from a Chinese input method are 0-9; anything else stays to be refused.
    Node field = TextField(std::move(prompt), Binding<std::string>([text] { return text.get(); },
                                                                   [text](std::string value) {
                                                                       // Converting on each edit means the stored text is
                                                                       // what the strict limit parser accepts: a typed "１２"
                                                                       // is kept as "12", which reads as 12.
                                                                       text.set(platform::withHalfWidthDigits(value));
                                                                   }));
    field.keyboardType("numberPad").accessibilityIdentifier(identifier);
    Node row = DownloaderLook::figureField(std::move(name), field, "KiB/s", Font::body(), text.get());
    row.accessibilityIdentifier(identifier + ".field");
    return row;
}

}  // namespace

// The initialisers follow the member order of TorrentPushRows. All members are of type Node, so
// swapping two would still compile and would put a field in the wrong row.
TorrentPushRows torrentPushRows(const TorrentPushFields& fields, const std::string& prefix) {
    TorrentPushRows rows{TextField("保存路径（可选）", fields.savePath),
                         Toggle("添加后暂停", fields.paused),
                         TextField("分类（可选）", fields.category),
                         TextField("标签，逗号分隔（可选）", fields.tags),
                         limitRow(fields.downloadLimit, "下载限速 KiB/s，0 为不限速", "下载限速",
                                  prefix + ".downloadLimit"),
                         limitRow(fields.uploadLimit, "上传限速 KiB/s，0 为不限速", "上传限速",
                                  prefix + ".uploadLimit")};
    rows.savePath.accessibilityIdentifier(prefix + ".savePath");
    rows.paused.accessibilityIdentifier(prefix + ".paused");
    rows.category.accessibilityIdentifier(prefix + ".category");
    rows.tags.accessibilityIdentifier(prefix + ".tags");
    return rows;
}

// The path goes out untouched, whereas category and tags pass through the trimming helpers. The
// limits are not read from the fields here, so an edit to them after the caller's check has no
// effect on the request.
TorrentPushRequest torrentPushRequest(const TorrentPushFields& fields, std::int64_t downloadLimit,
                                      std::int64_t uploadLimit) {
    TorrentPushRequest request;
    request.savePath = fields.savePath.get();
    request.paused = fields.paused.get();
    request.category = TorrentPushOptions::category(fields.category.get());
    request.tags = TorrentPushOptions::tagList(fields.tags.get());
    request.downloadLimit = downloadLimit;
    request.uploadLimit = uploadLimit;
    return request;
}

// The options are a snapshot of the servers at build time. This function observes nothing itself,
// so a view using it has to observe the servers and the selected id to be rebuilt when they
// change.
Node downloaderPicker(const std::shared_ptr<DownloaderModel>& downloaderModel) {
    std::vector<Node> options;
    for (const auto& server : downloaderModel->servers.get()) {
        options.push_back(Text(server.config.name).tag(server.config.id));
    }
    // Reads and writes go straight to the model, and the captured shared pointer keeps that model
    // alive as long as the binding is held.
    Binding<std::string> selection([downloaderModel] { return downloaderModel->selectedServerID.get(); },
                                   [downloaderModel](std::string id) {
                                       downloaderModel->selectedServerID = std::move(id);
                                   });
    Node picker = Picker("下载器", selection, std::move(options));
    picker.accessibilityIdentifier("push.downloader");
    return picker;
}

// `torrent` and `request` are references held across a suspension, so the caller must keep both
// alive until the task ends; awaiting it directly does that.
Task<void> addToDownloader(std::shared_ptr<DownloaderModel> downloaderModel, DownloaderConfig config,
                           const DownloadedTorrent& torrent, const TorrentPushRequest& request) {
    auto found = downloaderModel->passwords.find(config.id);
    // A client with no stored password is still tried, with an empty one, and not refused here.
    std::string password = found == downloaderModel->passwords.end() ? std::string() : found->second;
    // A copy is moved into the call, so the caller's torrent keeps its bytes and can be added
    // again.
    std::optional<platform::Data> bytes = torrent.data;
    co_await downloaderModel->client()->addTask(std::string(), std::move(bytes), torrent.fileName, request.savePath,
                                                request.paused, request.category, request.tags, request.downloadLimit,
                                                request.uploadLimit, std::move(config), std::move(password));
}

}  // namespace varnu
