#include "VarnuIOS/resources/BatchTorrentPushSheet.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/resources/TorrentPushOptions.h"
#include "VarnuIOS/site/SiteResourceClient.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

void BatchTorrentPushSheet::presetCategory(const std::vector<SiteTorrent>& torrents,
                                           const Binding<std::string>& category) {
    if (!category.get().empty() || torrents.empty() || torrents.front().category == "未分类") return;
    category.set(torrents.front().category);
}

Task<void> BatchTorrentPushSheet::push(std::shared_ptr<SiteResourceModel> siteModel,
                                       std::shared_ptr<DownloaderModel> downloaderModel,
                                       std::vector<SiteTorrent> torrents, TorrentPushFields fields,
                                       Binding<bool> pushing, Binding<std::vector<std::string>> results) {
    // A press while a batch runs (a double click's second, which comes before the window draws the
    // button disabled) would download and push every torrent again.
    if (pushing.get()) co_return;
    if (!isValidLimit(fields.downloadLimit.get()) || !isValidLimit(fields.uploadLimit.get())) {
        fields.validationError.set(limitMessage);
        co_return;
    }
    fields.validationError.set(std::string());
    pushing.set(true);
    std::vector<std::string> lines;
    results.set(lines);

    struct Downloaded {
        SiteTorrent torrent;
        DownloadedTorrent file;
        bool added = false;
        // Why its add failed. The refresh that ends the batch clears the downloader model's
        // message, so the reason stays with the torrent's own line.
        std::string reason;
    };
    std::vector<Downloaded> kept;
    for (const auto& torrent : torrents) {
        std::string fileName = "varnu-" + std::to_string(torrent.id) + ".torrent";
        std::exception_ptr failure;
        try {
            DownloadedTorrent file = co_await siteModel->client()->downloadTorrent(torrent.id, std::move(fileName));
            kept.push_back({torrent, std::move(file), false, std::string()});
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            lines.push_back("失败 · " + torrent.title + " · " + platform::localizedDescription(failure));
            results.set(lines);
        }
    }

    // The options as the form reads now: edits made while the downloads ran count.
    const TorrentPushRequest request = torrentPushRequest(fields, bytesPerSecond(fields.downloadLimit.get()),
                                                          bytesPerSecond(fields.uploadLimit.get()));

    const DownloaderServer* selected = downloaderModel->selectedServer();
    if (!selected) {
        downloaderModel->errorMessage = std::string("请先添加下载器");
        for (auto& entry : kept) entry.reason = "请先添加下载器";
    } else if (!kept.empty()) {
        const DownloaderConfig config = selected->config;
        downloaderModel->busy = true;
        std::size_t added = 0;
        for (auto& entry : kept) {
            std::exception_ptr failure;
            try {
                co_await addToDownloader(downloaderModel, config, entry.file, request);
                entry.added = true;
                ++added;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // The result line stands under the sheet's downloader; the error line names it.
                entry.reason = platform::localizedDescription(failure);
                downloaderModel->errorMessage = DownloaderModel::failureLine(config, entry.reason);
            }
        }
        if (added > 0) {
            // Only a batch the client took something of is "submitted". The batch's hold ends with
            // its adds: the refresh after them holds none (with the client deleted meanwhile it runs
            // none at all).
            downloaderModel->noticeMessage = "批量任务已提交到 " + config.name;
            downloaderModel->busy = false;
            co_await downloaderModel->refreshSelectedServer();
        } else {
            // Every add failed: the last failure stays on screen, nothing was submitted.
            downloaderModel->busy = false;
        }
    }
    for (const auto& entry : kept) {
        std::string line = std::string(entry.added ? "成功" : "失败") + " · " + entry.torrent.title;
        if (!entry.added && !entry.reason.empty()) line += " · " + entry.reason;
        lines.push_back(std::move(line));
    }
    results.set(lines);

    std::size_t succeeded = 0;
    for (const auto& line : lines) succeeded += line.rfind("成功", 0) == 0;
    siteModel->noticeMessage = "批量推送完成：成功 " + std::to_string(succeeded) + "，失败 " +
                               std::to_string(lines.size() - succeeded);
    siteModel->selectedTorrentIDs = std::set<std::int64_t>();
    siteModel->selectionMode = false;
    pushing.set(false);
}

Node BatchTorrentPushSheet::body() {
    auto siteModel = environmentObject<SiteResourceModel>();
    auto downloaderModel = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    observe(downloaderModel->servers);
    observe(downloaderModel->selectedServerID);
    const bool pushing = pushing_.get();
    const bool hasServer = downloaderModel->selectedServer() != nullptr;

    TorrentPushFields fields{savePath_.binding(),      category_.binding(),    tags_.binding(),
                             downloadLimit_.binding(), uploadLimit_.binding(), validationError_.binding(),
                             paused_.binding()};

    // An empty limit has its prompt alone, which names it; a typed one its name and unit beside it.
    TorrentPushRows fieldRows = torrentPushRows(fields, "batch");

    std::vector<Node> chosen;
    for (const auto& torrent : torrents_) {
        chosen.push_back(Text(torrent.title).lineLimit(2).id(std::to_string(torrent.id)));
    }
    std::vector<Node> sections{
        Section(Text("目标"), {downloaderPicker(downloaderModel), fieldRows.savePath, fieldRows.paused}),
        Section(Text("分类、标签与限速"),
                {fieldRows.category, fieldRows.tags, fieldRows.downloadLimit, fieldRows.uploadLimit}),
        Section(Text("已选资源 · " + std::to_string(torrents_.size())), std::move(chosen))
            .accessibilityIdentifier("batch.torrents"),
    };
    if (!results_.get().empty()) {
        std::vector<Node> lines;
        for (std::size_t i = 0; i < results_.get().size(); ++i) {
            lines.push_back(Text(results_.get()[i]).accessibilityIdentifier("batch.result." + std::to_string(i)));
        }
        sections.push_back(Section(Text("推送结果"), std::move(lines)).accessibilityIdentifier("batch.results"));
    }
    if (!validationError_.get().empty()) {
        sections.push_back(
            Text(validationError_.get()).foregroundStyle(AppTheme::red()).accessibilityIdentifier("batch.validation"));
    }
    auto pushingBinding = pushing_.binding();
    auto results = results_.binding();
    Node start = Button(pushing ? "推送中…" : "批量下载并推送",
                        [siteModel, downloaderModel, torrents = torrents_, fields, pushingBinding, results] {
                            platform::spawn(siteModel->executor(), push(siteModel, downloaderModel, torrents, fields,
                                                                        pushingBinding, results));
                        });
    start.disabled(pushing || torrents_.empty() || !hasServer).accessibilityIdentifier("batch.push");
    sections.push_back(start);

    // The form scrolls as a whole (the window's lists do not scroll by themselves).
    Node form = ScrollView(List(std::move(sections)), Axis::vertical, true);
    form.onAppear([torrents = torrents_, category = fields.category] { presetCategory(torrents, category); });
    Node close = Button(
        "关闭", [dismiss] { dismiss(); }, ButtonRole::cancel);
    close.disabled(pushing).accessibilityIdentifier("batch.close");
    close.attribute("toolbarPlacement", "cancellationAction");
    form.navigationTitle("批量推送").toolbar({close});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("batch.sheet");
    return stack;
}

}  // namespace varnu
