#pragma once
// DownloaderTaskCard: one task in a downloader's task list: title and progress, filter status and
// category, the added time, the progress bar in the status colour, transfer figures, what remains,
// the save path and tags, with the accent outline while the task is in the model's selection. A
// tap opens the task's detail (in selection mode it marks or unmarks the task); a long press, or
// "选择任务" of its context menu, enters selection mode with the task marked; the menu, and the two
// swipe actions on the card's trailing edge ("暂停" or "继续" in amber, "删除"), pause or start the
// task alone and delete it alone (the delete sheet opens with this task its only selection). The
// save path is cut in the middle. Takes DownloaderModel from the environment; writes the screen's
// state through the bindings. Main executor only.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadTask.h"

namespace varnu {

class DownloaderTaskCard : public platform::ui::View {
public:
    DownloaderTaskCard(DownloadTask task, bool selectionMode,
                       platform::ui::Binding<std::optional<DownloadTask>> selectedTask,
                       platform::ui::Binding<bool> selectionModeBinding, platform::ui::Binding<bool> showDelete)
        : task_(std::move(task)),
          selectionMode_(selectionMode),
          selectedTask_(std::move(selectedTask)),
          selectionModeBinding_(std::move(selectionModeBinding)),
          showDelete_(std::move(showDelete)) {}

    platform::ui::Node body() override;

    // The added time as "MM-dd HH:mm" in this device's time zone; "未记录时间" below 1.
    static std::string addedText(std::int64_t addedAtSeconds);
    // What remains to download: the total less what is complete, 0 when that is negative (or
    // beyond 64 bits below), the largest figure when it is beyond them above.
    static std::int64_t remainingBytes(std::int64_t totalSize, std::int64_t completedSize);

private:
    DownloadTask task_;
    bool selectionMode_;
    platform::ui::Binding<std::optional<DownloadTask>> selectedTask_;
    platform::ui::Binding<bool> selectionModeBinding_, showDelete_;
};

}  // namespace varnu
