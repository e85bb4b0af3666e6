#pragma once
// DownloaderTaskDetail: one task in full as it was when it was tapped (later refreshes do not
// change its rows), with start, pause, reannounce, recheck and delete through DownloaderModel. An
// action closes the sheet once the model has carried it out, whatever the outcome; "删除" goes
// through the deletion sheet and closes after a confirmed deletion. While the selected downloader
// is a qBittorrent one, a link opens the qBittorrent detail of the task inside the sheet. Shows no
// message of its own. Takes DownloaderModel from the environment. Main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadTask.h"

namespace varnu {

class DownloaderTaskDetail : public platform::ui::View {
public:
    explicit DownloaderTaskDetail(DownloadTask task, bool showDelete = false)
        : task_(std::move(task)), showDelete_(this, showDelete) {}

    platform::ui::Node body() override;

private:
    DownloadTask task_;
    platform::ui::State<bool> showDelete_;
};

}  // namespace varnu
