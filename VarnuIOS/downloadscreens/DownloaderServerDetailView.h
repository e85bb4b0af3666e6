#pragma once
// DownloaderServerDetailView: the task list of one download client: a header with its speeds and
// actions, a summary (count, total size, sort), the tasks as the model filters and sorts them, and
// a selection mode in which the chosen tasks are started, paused, reannounced, rechecked, edited
// or deleted together. It opens the filter, add-task, edit and delete sheets and a task's detail
// (the qBittorrent detail on a qBittorrent downloader, DownloaderTaskDetail otherwise). While it is
// on screen in the active scene it selects its downloader and refreshes it every 3 s (the model's
// clock); leaving empties the model's task selection.
//
// Batch work and what the member sees agree: the count, the sizes and select-all look at the
// visible tasks, and a batch action, edit or deletion acts on the visible chosen tasks too (a
// filter that hides a chosen task takes it out of the batch; the selection is narrowed to them
// before a sheet opens). Takes DownloaderModel from the environment. Main executor only.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/DownloaderTaskAction.h"
#include "VarnuIOS/downloaders/DownloaderTaskEditKind.h"
#include "VarnuIOS/downloadscreens/TorrentFileImporter.h"

namespace varnu {

class DownloaderModel;
struct DownloaderServer;

class DownloaderServerDetailView : public platform::ui::View {
public:
    explicit DownloaderServerDetailView(std::string serverID) : serverID_(std::move(serverID)) {}
    platform::ui::Node body() override;

    // The summary's sort text: "排序：" and the sort's name, then " · 逆序" when reversed.
    static std::string sortText(const DownloaderModel& model);
    // The sum of the tasks' sizes; a sum beyond 64 bits is held at the largest figure.
    static std::int64_t totalSize(const std::vector<DownloadTask>& tasks);
    // Select all: empties the selection when every visible task is chosen, else chooses exactly them.
    static void selectAll(DownloaderModel& model, const std::vector<DownloadTask>& visible);
    // The visible tasks whose id is selected, in list order: what the header counts and the batch
    // actions change.
    static std::vector<DownloadTask> selectedTasks(const std::vector<DownloadTask>& visible,
                                                   const std::set<std::string>& selectedIDs);
    // The visible list is not empty and every one of its tasks is selected.
    static bool allVisibleSelected(const std::vector<DownloadTask>& visible, const std::set<std::string>& selectedIDs);

private:
    // `visible` and `chosen` point into the model's stored list of tasks.
    platform::ui::Node header(const std::shared_ptr<DownloaderModel>& model, const DownloaderServer& server,
                              const std::vector<const DownloadTask*>& chosen);
    platform::ui::Node summary(const std::shared_ptr<DownloaderModel>& model,
                               const std::vector<const DownloadTask*>& visible,
                               const std::vector<const DownloadTask*>& chosen);

    std::string serverID_;
    platform::ui::State<bool> showAddTorrent_{this, false};
    platform::ui::State<bool> showImporter_{this, false};
    platform::ui::State<bool> showFilters_{this, false};
    platform::ui::State<bool> showEdit_{this, false};
    platform::ui::State<bool> showDelete_{this, false};
    platform::ui::State<std::optional<DownloadTask>> selectedTask_{this};
    platform::ui::State<bool> selectionMode_{this, false};
    platform::ui::State<std::string> pendingEditKind_{this, "path"};
    platform::ui::State<bool> showBatchMenu_{this, false};
    platform::ui::State<double> listWidth_{this, 0.0};  // the list's laid-out width; 0 until measured
};

}  // namespace varnu
