/*
 * Shows the form for pushing one torrent and runs the push behind its button. The body binds the
 * view state into fields, and the button spawns a task that checks the limits, downloads the
 * torrent file, adds it to the selected client, refreshes that model and closes the sheet. A
 * failed check, download or add ends the task early and leaves the sheet open with its fields
 * intact. Outcomes travel through the two models' messages, apart from the limit check, which
 * writes into the form.
 */
#include "VarnuIOS/resources/TorrentPushSheet.h"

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

// Fills the field just when it is empty, so a category already typed survives the form appearing
// again. The site's "uncategorised" label is not copied, since it would become a real category at
// the client.
void TorrentPushSheet::presetCategory(const std::optional<SiteTorrentDetail>& detail,
                                      const Binding<std::string>& category) {
    if (!category.get().empty() || !detail || detail->torrent.category == "未分类") return;
    category.set(detail->torrent.category);
}

Task<void> TorrentPushSheet::push(std::shared_ptr<SiteResourceModel> siteModel,
                                  std::shared_ptr<DownloaderModel> downloaderModel,
                                  std::optional<SiteTorrentDetail> detail, TorrentPushFields fields,
                                  platform::ui::Binding<bool> pushing, std::function<void()> dismiss) {
    // No suspension lies between this test and the set below, so of two pushes queued on the same
    // executor the second sees the flag and leaves.
    if (!detail || pushing.get()) co_return;
    pushing.set(true);
    // The destructor clears the flag on each way out, whether an early return, an exception or the
    // normal end, so the button cannot stay disabled after a push.
    struct PushEnds {
        platform::ui::Binding<bool> pushing;
        ~PushEnds() { pushing.set(false); }
    };
    const PushEnds pushEnds{pushing};
    const auto downloadLimit = TorrentPushOptions::limitKiB(fields.downloadLimit.get());
    // The upload text is parsed only once the download limit is valid; either failure gives the
    // same message. An empty text is refused here too, unlike in the batch check, so no limit has
    // to be entered as 0.
    const auto uploadLimit = downloadLimit ? TorrentPushOptions::limitKiB(fields.uploadLimit.get()) : std::nullopt;
    if (!downloadLimit || !uploadLimit) {
        fields.validationError.set(limitMessage);
        co_return;
    }
    fields.validationError.set(std::string());

    std::optional<DownloadedTorrent> file;
    std::exception_ptr failure;
    std::string fileName = detail->downloadFileName;
    try {
        file = co_await siteModel->client()->downloadTorrent(detail->torrent.id, std::move(fileName));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed download is reported on the site model alone; the downloader model has not been
        // involved yet and its busy flag is still untouched.
        siteModel->errorMessage = platform::localizedDescription(failure);
        co_return;
    }

    // Built after the download, so path, category, tags and pause are taken as they read now,
    // while the limits are those checked before it. The check's upper bound keeps both products
    // within 64 bits.
    const TorrentPushRequest request = torrentPushRequest(fields, *downloadLimit * 1024, *uploadLimit * 1024);

    // The push starts in the site mode, whose alert shows the site model's messages: the outcome the
    // downloader model keeps goes there too, so the member reads it where the push was made.
    const DownloaderServer* selected = downloaderModel->selectedServer();
    if (!selected) {
        downloaderModel->errorMessage = std::string("请先添加下载器");
        siteModel->errorMessage = std::string("请先添加下载器");
        co_return;
    }
    // Copied before the next suspension: `selected` points into the model, whose servers or
    // selection may change while the add runs. The add and both messages then name the same
    // client.
    const DownloaderConfig config = selected->config;
    // Set by hand, without a guard object, so the failure path and the success path must each
    // clear it.
    downloaderModel->busy = true;
    try {
        co_await addToDownloader(downloaderModel, config, *file, request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string reason = DownloaderModel::failureLine(config, platform::localizedDescription(failure));
        downloaderModel->errorMessage = reason;
        siteModel->errorMessage = reason;
        downloaderModel->busy = false;
        co_return;
    }
    const std::string pushed = "种子已推送到 " + config.name;
    downloaderModel->noticeMessage = pushed;
    siteModel->noticeMessage = pushed;
    // The push's hold ends with the add: the refresh after it holds none (with the client deleted
    // meanwhile it runs none at all).
    downloaderModel->busy = false;
    // The sheet closes after the refresh has finished, not as soon as the add succeeds.
    co_await downloaderModel->refreshSelectedServer();
    dismiss();
}

Node TorrentPushSheet::body() {
    auto siteModel = environmentObject<SiteResourceModel>();
    auto downloaderModel = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    // The results are unused; observing is what rebuilds the picker and the client-specific note
    // when the servers or the choice change.
    observe(downloaderModel->servers);
    observe(downloaderModel->selectedServerID);
    const bool busy = observe(downloaderModel->busy).get();
    const DownloaderServer* selected = downloaderModel->selectedServer();

    // Positional, in the member order of TorrentPushFields: six text bindings, then the flag. Two
    // swapped text bindings would still compile and would send one field's text as another.
    TorrentPushFields fields{savePath_.binding(),      category_.binding(),    tags_.binding(),
                             downloadLimit_.binding(), uploadLimit_.binding(), validationError_.binding(),
                             paused_.binding()};
    // The limits start at "0", where their prompts are gone: each row names its limit and unit.
    TorrentPushRows fieldRows = torrentPushRows(fields, "push");
    std::vector<Node> rows{downloaderPicker(downloaderModel), fieldRows.savePath,    fieldRows.category, fieldRows.tags,
                           fieldRows.downloadLimit,           fieldRows.uploadLimit, fieldRows.paused};
    if (selected && selected->config.kind == DownloaderKind::transmission) {
        rows.push_back(Text("Transmission 会将分类和标签统一保存为 labels。")
                           .foregroundStyle(AppTheme::inkMuted())
                           .accessibilityIdentifier("push.transmissionNote"));
    }
    if (!validationError_.get().empty()) {
        rows.push_back(
            Text(validationError_.get()).foregroundStyle(AppTheme::red()).accessibilityIdentifier("push.validation"));
    }
    Node start = Button("下载并推送", [siteModel, downloaderModel, detail = detail_, fields,
                                       pushing = pushing_.binding(), dismiss] {
        // The push takes its arguments by value and does not use the sheet object, so it can go on
        // after the sheet is closed by the cancel button.
        platform::spawn(siteModel->executor(), push(siteModel, downloaderModel, detail, fields, pushing, dismiss));
    });
    // Both flags are needed: `pushing` covers this sheet's check and download, before the
    // downloader model is marked busy, and `busy` covers work that model does for others as well.
    start.disabled(!detail_ || busy || pushing_.get()).accessibilityIdentifier("push.start");
    rows.push_back(start);

    // The form scrolls as a whole (the window's lists do not scroll by themselves).
    Node form = ScrollView(List(std::move(rows)), Axis::vertical, true);
    form.onAppear([detail = detail_, category = fields.category] { presetCategory(detail, category); });
    Node cancel = Button("取消", [dismiss] { dismiss(); });
    cancel.accessibilityIdentifier("push.cancel");
    cancel.attribute("toolbarPlacement", "topBarTrailing");
    form.navigationTitle("推送种子").toolbar({cancel});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("push.sheet");
    return stack;
}

}  // namespace varnu
