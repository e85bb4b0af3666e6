// DownloaderModel: the task list (filters, sort, selection), adding tasks, task actions, the
// batch edit and the batch deletion.
#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextCompare.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloaders/private/DownloaderText.h"

namespace varnu {

using platform::Task;

namespace {

constexpr std::string_view untagged = "无标签";

std::vector<std::string> sortedUnique(std::vector<std::string> texts) {
    std::erase_if(texts, [](const std::string& t) { return t.empty(); });
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

std::string_view withoutFinalSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

int compareKeys(const DownloadTask& a, const DownloadTask& b, DownloadSort sort, const std::string* keyA, const std::string* keyB) {
    switch (sort) {
    case DownloadSort::added: return a.addedAtSeconds > b.addedAtSeconds ? -1 : a.addedAtSeconds < b.addedAtSeconds ? 1 : 0;
    case DownloadSort::name:
        if (keyA && keyB) return *keyA < *keyB ? -1 : *keyB < *keyA ? 1 : 0;
        return static_cast<int>(platform::localizedCaseInsensitiveCompare(a.title, b.title));
    case DownloadSort::size: return a.totalSize > b.totalSize ? -1 : a.totalSize < b.totalSize ? 1 : 0;
    case DownloadSort::progress: return a.progress > b.progress ? -1 : a.progress != b.progress ? 1 : 0;
    }
    return 0;
}

bool precedes(int order, const DownloadTask& a, const DownloadTask& b, bool reversed) {
    if (order == 0) return a.id < b.id;
    return reversed ? order > 0 : order < 0;
}

}  // namespace

// --- Task list ---------------------------------------------------------------------------------

bool DownloaderModel::taskPrecedes(const DownloadTask& a, const DownloadTask& b) const {
    return precedes(compareKeys(a, b, sort.get(), nullptr, nullptr), a, b, sortReversed.get());
}

std::vector<DownloadTask> DownloaderModel::visibleTasks(const std::string& serverID) const {
    const VisibleTasks view = visibleTaskView(serverID);
    std::vector<DownloadTask> visible;
    visible.reserve(view.tasks.size());
    for (const DownloadTask* task : view.tasks) visible.push_back(*task);
    return visible;
}

DownloaderModel::VisibleTasks DownloaderModel::visibleTaskView(const std::string& serverID) const {
    const auto& list = servers.get();
    auto server = std::find_if(list.begin(), list.end(), [&](const DownloaderServer& s) { return s.config.id == serverID; });
    if (server == list.end()) return {};
    const platform::CaseInsensitiveMatcher search(query.get()), category(categoryFilter.get()), tag(tagFilter.get()),
        path(pathFilter.get()), tracker(trackerFilter.get());
    const DownloadFilterStatus status = statusFilter.get();
    std::vector<const DownloadTask*> kept;
    kept.reserve(server->tasks.size());
    for (const DownloadTask& task : server->tasks) {
        if (!search.empty() && !search.matches(task.title) && !search.matches(task.category) && !search.matches(task.tags) &&
            !search.matches(task.savePath) && !search.matches(task.trackerAddress)) {
            continue;
        }
        if (status != DownloadFilterStatus::all && downloadFilterStatus(task) != status) continue;
        if (!category.empty() && !category.matches(task.category)) continue;
        if (!tag.empty() && !tag.matches(task.tags)) continue;
        if (!path.empty() && !path.matches(task.savePath)) continue;
        if (!tracker.empty() && !tracker.matches(task.trackerAddress)) continue;
        kept.push_back(&task);
    }
    const DownloadSort key = sort.get();
    const bool reversed = sortReversed.get();
    std::vector<std::size_t> order(kept.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (key == DownloadSort::name) {
        // Collation keys once per task, not one collation per comparison.
        keepTitleKeysOf(platform::currentLocaleIdentifier());
        std::vector<const std::string*> keys;
        keys.reserve(kept.size());
        for (const DownloadTask* task : kept) {
            auto found = titleKeys_.find(task->title);
            if (found == titleKeys_.end()) found = titleKeys_.emplace(task->title, platform::localizedCaseInsensitiveSortKey(task->title)).first;
            keys.push_back(&found->second);
        }
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return precedes(compareKeys(*kept[x], *kept[y], key, keys[x], keys[y]), *kept[x], *kept[y], reversed);
        });
    } else {
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return precedes(compareKeys(*kept[x], *kept[y], key, nullptr, nullptr), *kept[x], *kept[y], reversed);
        });
    }
    VisibleTasks visible{server->tasks.shared(), {}};
    visible.tasks.reserve(kept.size());
    for (std::size_t i : order) visible.tasks.push_back(kept[i]);
    return visible;
}

void DownloaderModel::keepTitleKeysOf(const std::string& locale) const {
    if (locale != titleKeysLocale_ || titleKeys_.size() > 50'000) {
        titleKeys_.clear();
        titleKeysLocale_ = locale;
    }
}

void DownloaderModel::prepareTitleKeys() {
    if (preparingTitleKeys_) return;
    preparingTitleKeys_ = true;
    executor_->enqueue(platform::Job([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->preparingTitleKeys_ = false;
        self->keepTitleKeysOf(platform::currentLocaleIdentifier());
        std::size_t made = 0;
        for (const DownloaderServer& server : self->servers.get()) {
            for (const DownloadTask& task : server.tasks) {
                if (self->titleKeys_.contains(task.title)) continue;
                if (made == titleKeysSlice) {
                    self->prepareTitleKeys();  // the rest after the executor's other jobs
                    return;
                }
                self->titleKeys_.emplace(task.title, platform::localizedCaseInsensitiveSortKey(task.title));
                ++made;
            }
        }
    }));
}

std::vector<std::string> DownloaderModel::categoryFilterOptions() const {
    const DownloaderServer* server = selectedServer();
    if (!server) return {};
    std::vector<std::string> texts;
    for (const auto& task : server->tasks) texts.push_back(task.category);
    return sortedUnique(std::move(texts));
}

std::vector<std::string> DownloaderModel::tagFilterOptions() const {
    const DownloaderServer* server = selectedServer();
    if (!server) return {};
    std::vector<std::string> texts;
    for (const auto& task : server->tasks) {
        for (auto& piece : downloader::commaSeparatedPieces(task.tags)) {
            if (piece != untagged) texts.push_back(std::move(piece));
        }
    }
    return sortedUnique(std::move(texts));
}

std::vector<std::string> DownloaderModel::pathFilterOptions() const {
    const DownloaderServer* server = selectedServer();
    if (!server) return {};
    std::vector<std::string> texts;
    for (const auto& task : server->tasks) texts.push_back(task.savePath);
    return sortedUnique(std::move(texts));
}

void DownloaderModel::resetFilters() {
    query = std::string();
    statusFilter = DownloadFilterStatus::all;
    categoryFilter = std::string();
    tagFilter = std::string();
    pathFilter = std::string();
    trackerFilter = std::string();
    sort = DownloadSort::added;
    sortReversed = false;
}

void DownloaderModel::toggleSelection(const std::string& taskID) {
    selectedTaskIDs.modify([&](auto& ids) {
        if (!ids.erase(taskID)) ids.insert(taskID);
    });
}

// --- Adding and acting on tasks ----------------------------------------------------------------

Task<bool> DownloaderModel::addMagnet(std::string magnet, std::string savePath, bool paused) {
    const DownloaderServer* server = selectedServer();
    if (!server || platform::trimmingWhitespaceAndNewlines(magnet).empty()) {
        errorMessage = std::string("请输入磁力链接");
        co_return false;
    }
    co_return co_await submitTask(*server, std::move(magnet), std::nullopt, "upload.torrent", std::move(savePath), paused, "任务已提交到 ");
}

Task<void> DownloaderModel::readAgainUntil(std::function<bool()> shows, std::function<Task<void>()> read) {
    const platform::Clock::Duration giveUp = clock_->continuous() + addedTaskWait;
    platform::Clock::Duration pause = addedTaskFirstPause;
    while (!shows()) {
        const platform::Clock::Duration left = giveUp - clock_->continuous();
        if (left <= platform::Clock::Duration::zero()) break;
        co_await platform::sleepFor(*clock_, std::min(pause, left));
        co_await read();
        pause = std::min<platform::Clock::Duration>(pause * 2, addedTaskLongestPause);
    }
}

Task<bool> DownloaderModel::submitTask(const DownloaderServer& server, std::string magnet, std::optional<platform::Data> torrent,
                                       std::string fileName, std::string savePath, bool paused, std::string notice) {
    const DownloaderConfig config = server.config;
    std::string what = "task|" + config.id + "|" + magnet + "|" + fileName + "|" + savePath + "|";
    if (torrent) what.append(torrent->begin(), torrent->end());
    const PressOnItsWay press(pressesOnTheirWay_, std::move(what));
    if (!press.taken) co_return false;
    const std::string password = passwordFor(config.id);
    std::set<std::string> listedBefore;
    for (const auto& task : server.tasks) listedBefore.insert(task.id);
    // Whether the last refresh shows the added task: a task not listed before the add (or the
    // downloader is no longer the one selected, gone or away, when another read would not tell).
    auto showsAddedTask = [&] {
        const DownloaderServer* shown = selectedServer();
        if (!shown || shown->config.id != config.id || !shown->connected) return true;
        return std::any_of(shown->tasks.begin(), shown->tasks.end(),
                           [&](const DownloadTask& task) { return !listedBefore.contains(task.id); });
    };
    co_return co_await action_.run(
        [&]() -> Task<void> {
            try {
                co_await client_->addTask(magnet, torrent, fileName, savePath, paused, "", std::vector<std::string>(),
                                          0, 0, config, password);
            } catch (...) {
                rethrowNamed(config);
            }
            noticeMessage = notice + config.name;
            co_await refreshSelectedServer();
            if (config.kind != DownloaderKind::qbittorrent) co_return;
            std::function<bool()> shows = showsAddedTask;
            std::function<Task<void>()> read = [this] { return refreshSelectedServer(); };
            co_await readAgainUntil(std::move(shows), std::move(read));
        },
        platform::ModelAction::ErrorLine::kept);
}

Task<bool> DownloaderModel::addTorrentFile(platform::Data torrent, std::string fileName, std::string savePath, bool paused) {
    if (torrent.size() < 8) {
        errorMessage = std::string("种子文件为空或无效");
        co_return false;
    }
    const DownloaderServer* server = selectedServer();
    if (!server) {
        errorMessage = std::string("请先添加下载器");
        co_return false;
    }
    co_return co_await submitTask(*server, "", std::move(torrent), std::move(fileName), std::move(savePath), paused, "种子已推送到 ");
}

Task<void> DownloaderModel::perform(DownloaderTaskAction action, std::optional<std::vector<std::string>> ids, bool deleteFiles) {
    const DownloaderServer* server = selectedServer();
    if (!server) co_return;
    const std::vector<std::string> taskIDs = ids ? *ids : std::vector<std::string>(selectedTaskIDs->begin(), selectedTaskIDs->end());
    const DownloaderConfig config = server->config;
    const std::string password = passwordFor(config.id);
    co_await action_.run(
        [&]() -> Task<void> {
            try {
                co_await client_->perform(action, taskIDs, action == DownloaderTaskAction::remove && deleteFiles,
                                          config, password);
            } catch (...) {
                rethrowNamed(config);
            }
            if (action == DownloaderTaskAction::pause || action == DownloaderTaskAction::start)
                expectRunState(config.id, taskIDs, action == DownloaderTaskAction::pause);
            selectedTaskIDs.modify([](auto& selection) { selection.clear(); });
            noticeMessage = std::string("操作已完成");
            co_await refreshSelectedServer();
        },
        platform::ModelAction::ErrorLine::kept);
}

// --- Batch edit and deletion ---------------------------------------------------------------------

Task<bool> DownloaderModel::applyEdit(DownloaderTaskEdit edit) {
    const DownloaderServer* server = selectedServer();
    if (!server || selectedTaskIDs->empty()) {
        errorMessage = std::string("请先选择任务");
        co_return false;
    }
    const DownloaderConfig config = server->config;
    const std::string password = passwordFor(config.id);
    const std::vector<std::string> ids(selectedTaskIDs->begin(), selectedTaskIDs->end());
    co_return co_await action_.run(
        [&]() -> Task<void> {
            try {
                if (config.kind == DownloaderKind::transmission) {
                    co_await client_->transmissionApplyEdit(edit, ids, config, password);
                } else {
                    co_await client_->qbApplyEdit(edit, ids, config, password);
                }
            } catch (...) {
                rethrowNamed(config);
            }
            selectedTaskIDs.modify([](auto& selection) { selection.clear(); });
            noticeMessage = std::string("批量编辑已完成");
            co_await refreshSelectedServer();
        },
        platform::ModelAction::ErrorLine::kept);
}

bool DownloaderModel::sharesData(const DownloadTask& task, const std::vector<DownloadTask>& tasks) {
    const std::string_view path = withoutFinalSlashes(task.savePath);
    return std::any_of(tasks.begin(), tasks.end(), [&](const DownloadTask& other) {
        return other.id != task.id && other.title == task.title && withoutFinalSlashes(other.savePath) == path;
    });
}

Task<void> DownloaderModel::deleteTasks(std::optional<std::vector<std::string>> ids, TaskDeleteOptions options) {
    const DownloaderServer* server = selectedServer();
    if (!server) co_return;
    const std::set<std::string> named = ids ? std::set<std::string>(ids->begin(), ids->end()) : selectedTaskIDs.get();
    std::vector<DownloadTask> targets;
    for (const auto& task : server->tasks) {
        if (!named.count(task.id)) continue;
        if (!options.includeSeedingTasks && task.status == DownloadTaskStatus::seeding) continue;
        targets.push_back(task);
    }
    if (targets.empty()) {
        errorMessage = std::string("未选择需要删除的任务");
        co_return;
    }
    std::vector<std::string> targetIDs;
    for (const auto& task : targets) targetIDs.push_back(task.id);
    // Data is deleted with a task only where nothing that stays behind uses it: a cross-seeded
    // twin (same save path and name) outside this removal keeps the files of the whole group.
    std::set<std::string> withData;
    if (options.deleteFiles) {
        withData.insert(targetIDs.begin(), targetIDs.end());
    } else if (options.deleteFilesWithoutSeeds) {
        // The data of what stays (its folder and name), gathered once: a removal of thousands of
        // tasks looks each one up instead of walking the list for each.
        const std::unordered_set<std::string_view> removing(targetIDs.begin(), targetIDs.end());
        std::set<std::pair<std::string_view, std::string_view>> keptData;
        for (const auto& task : server->tasks) {
            if (!removing.contains(task.id)) keptData.emplace(withoutFinalSlashes(task.savePath), task.title);
        }
        for (const auto& task : targets) {
            if (!keptData.contains({withoutFinalSlashes(task.savePath), task.title})) withData.insert(task.id);
        }
    }
    std::vector<std::string> keepData;
    for (const auto& id : targetIDs) {
        if (!withData.count(id)) keepData.push_back(id);
    }
    const DownloaderConfig config = server->config;
    std::string what = "delete|" + config.id;
    for (const auto& id : targetIDs) what += "|" + id;
    const PressOnItsWay press(pressesOnTheirWay_, std::move(what));
    if (!press.taken) co_return;
    const std::size_t count = targets.size();
    co_await action_.run(
        [&]() -> Task<void> {
            if (options.reannounceBeforeDelete) {
                try {
                    co_await client_->perform(DownloaderTaskAction::reannounce, targetIDs, false, config, passwordFor(config.id));
                } catch (...) {
                    platform::checkCancellation();
                    if (platform::isCancellation(std::current_exception())) throw;
                }
            }
            try {
                if (!keepData.empty())
                    co_await client_->perform(DownloaderTaskAction::remove, keepData, false, config,
                                              passwordFor(config.id));
                if (!withData.empty()) {
                    const std::vector<std::string> list(withData.begin(), withData.end());
                    co_await client_->perform(DownloaderTaskAction::remove, list, true, config, passwordFor(config.id));
                }
            } catch (...) {
                rethrowNamed(config);
            }
            selectedTaskIDs.modify([](auto& selection) { selection.clear(); });
            noticeMessage = "已删除 " + std::to_string(count) + " 个种子";
            co_await refreshSelectedServer();
        },
        platform::ModelAction::ErrorLine::kept);
}

}  // namespace varnu
