#pragma once
// DownloaderDeleteSheet: confirms the deletion of tasks and chooses how: the tasks' titles (five
// lines at most) and the four switches of TaskDeleteOptions, which start from their defaults at
// every presentation. "确定删除" hands the options to `onConfirm` once, then closes; "取消" and a
// swipe close without it. It deletes nothing itself and touches no model. Main executor only.
#include <functional>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/TaskDeleteOptions.h"

namespace varnu {

class DownloaderDeleteSheet : public platform::ui::View {
public:
    DownloaderDeleteSheet(std::vector<DownloadTask> tasks, std::function<void(TaskDeleteOptions)> onConfirm)
        : tasks_(std::move(tasks)), onConfirm_(std::move(onConfirm)) {}

    platform::ui::Node body() override;

    // The titles, one per line, in list order.
    static std::string titleLines(const std::vector<DownloadTask>& tasks);

private:
    std::vector<DownloadTask> tasks_;
    std::function<void(TaskDeleteOptions)> onConfirm_;
    platform::ui::State<TaskDeleteOptions> options_{this, TaskDeleteOptions{}};
};

}  // namespace varnu
