// DownloaderModel: creation, the downloader list, and the refreshes with their speed samples.
#include "VarnuIOS/downloaders/DownloaderModel.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderError.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Task;

DownloaderModel::DownloaderModel(std::shared_ptr<DownloaderClient> client, DownloaderStore store, std::shared_ptr<PortalClient> portalClient,
                                 DownloaderModelServices services)
    : client_(std::move(client)),
      store_(std::move(store)),
      portalClient_(std::move(portalClient)),
      executor_(services.executor ? services.executor : &platform::mainExecutor()),
      clock_(services.clock ? services.clock : &platform::systemClock()) {}

std::shared_ptr<DownloaderModel> DownloaderModel::make(std::shared_ptr<DownloaderClient> client, platform::UserDefaults& defaults,
                                                       std::string service, std::string key, std::shared_ptr<PortalClient> portalClient,
                                                       DownloaderModelServices services) {
    DownloaderStore store{&defaults, SecureTextStore{std::move(service)}, std::move(key)};
    std::shared_ptr<DownloaderModel> model(new DownloaderModel(std::move(client), std::move(store), std::move(portalClient), services));
    std::vector<DownloaderServer> loaded;
    auto entries = model->store_.load();
    // An address stored with its user part (an earlier version kept what was typed) gives it to
    // the fields it stands in for, and the list is stored again without it.
    bool carriedCredentials = false;
    for (auto& [config, password] : entries) {
        const auto carried = DownloaderClient::credentialsInAddress(config.url);
        if (carried.username.empty() && carried.password.empty()) continue;
        const auto address = DownloaderClient::normalizedServerURL(config.url);
        if (!address) continue;
        config.url = *address;
        if (config.username.empty()) config.username = carried.username;
        if (password.empty()) password = carried.password;
        carriedCredentials = true;
    }
    if (carriedCredentials) {
        try {
            model->store_.save(entries);
        } catch (...) {
            // The next save of the list writes it without the user part.
        }
    }
    for (auto& [config, password] : entries) {
        model->passwords[config.id] = std::move(password);
        model->renewEntry(config.id);
        loaded.push_back(DownloaderServer::fresh(std::move(config)));
    }
    model->servers = std::move(loaded);
    const auto& list = model->servers.get();
    auto chosen = std::find_if(list.begin(), list.end(), [](const DownloaderServer& s) { return s.config.isDefault; });
    if (chosen == list.end() && !list.empty()) chosen = list.begin();
    if (chosen != list.end()) {
        model->selectedServerID = chosen->config.id;
        platform::spawn(*model->executor_, refreshAfterCreation(model->weak_from_this()));
    }
    return model;
}

Task<void> DownloaderModel::refreshAfterCreation(std::weak_ptr<DownloaderModel> weak) {
    auto model = weak.lock();
    if (!model) co_return;
    co_await model->refreshSelectedServer();
}

const DownloaderServer* DownloaderModel::selectedServer() const {
    const std::string& id = selectedServerID.get();
    if (id.empty()) return nullptr;
    for (const auto& server : servers.get()) {
        if (server.config.id == id) return &server;
    }
    return nullptr;
}

std::string DownloaderModel::passwordFor(const std::string& id) const {
    auto found = passwords.find(id);
    return found == passwords.end() ? std::string() : found->second;
}

std::string DownloaderModel::failureLine(const DownloaderConfig& config, const std::string& message) {
    return config.name.empty() ? message : config.name + "：" + message;
}

void DownloaderModel::rethrowNamed(const DownloaderConfig& config) {
    const std::exception_ptr error = std::current_exception();
    if (platform::isCancelled() || platform::isCancellation(error)) std::rethrow_exception(error);
    try {
        std::rethrow_exception(error);
    } catch (const DownloaderInputError&) {
        throw;  // nothing was asked of the downloader
    } catch (...) {
    }
    throw DownloaderError(failureLine(config, platform::localizedDescription(error)));
}

void DownloaderModel::appendServer(DownloaderConfig config) {
    renewEntry(config.id);
    servers.modify([&](auto& list) { list.push_back(DownloaderServer::fresh(std::move(config))); });
}

// --- The downloader list -----------------------------------------------------------------------

void DownloaderModel::saveServers() {
    std::vector<DownloaderStore::Entry> entries;
    for (const auto& server : servers.get()) entries.emplace_back(server.config, passwordFor(server.config.id));
    store_.save(entries);
}

void DownloaderModel::memberSignedIn(std::int64_t uid) {
    if (uid < 1 || !store_.defaults) return;
    const std::string ownerKey = store_.key + ".owner";
    const std::int64_t owner = store_.defaults->integerForKey(ownerKey);
    if (owner >= 1 && owner != uid) {
        for (const auto& server : servers.get()) store_.secure.remove(server.config.id);
        servers = std::vector<DownloaderServer>();
        passwords.clear();
        // A refresh or action of theirs still on its way finds no entry to land on.
        storedStamps_.clear();
        pendingRunStates_.clear();
        ++detailsGeneration_;
        selectedServerID = std::string();
        selectedTaskIDs = std::set<std::string>();
        speedHistory = std::vector<DownloaderSpeedSample>();
        qbDetails = std::nullopt;
        cloudConfigs = std::vector<CloudDownloaderConfig>();
        cloudSelectedIDs = std::set<std::int64_t>();
        showCloudManager = false;
        resetFilters();
        errorMessage = std::nullopt;
        noticeMessage = std::nullopt;
        try {
            saveServers();
        } catch (...) {
            // The list stays empty in memory; the next save writes it.
        }
    }
    store_.defaults->setInteger(ownerKey, uid);
}

Task<bool> DownloaderModel::addServer(DownloaderKind kind, std::string name, std::string url, std::string username, std::string password,
                                      std::string group, bool hideURL) {
    auto address = DownloaderClient::normalizedServerURL(url);
    if (!address) {
        errorMessage = std::string("请输入包含 http:// 或 https:// 的下载器地址");
        co_return false;
    }
    const std::string trimmedName = platform::trimmingWhitespaceAndNewlines(name);
    if (trimmedName.empty()) {
        errorMessage = std::string("请输入服务器名称");
        co_return false;
    }
    const PressOnItsWay press(pressesOnTheirWay_,
                              "server|" + std::to_string(static_cast<int>(kind)) + "|" + *address + "|" + trimmedName);
    if (!press.taken) co_return false;
    DownloaderConfig config;
    config.id = platform::UUID().uuidString();
    config.kind = kind;
    config.name = trimmedName;
    config.url = *address;
    config.username = platform::trimmingWhitespaceAndNewlines(username);
    // A user part typed into the address ("http://admin:secret@nas:9091") stands in for the fields
    // left empty; the address is stored and shown without it.
    const auto carried = DownloaderClient::credentialsInAddress(url);
    if (config.username.empty()) config.username = carried.username;
    if (password.empty()) password = carried.password;
    config.group = platform::trimmingWhitespaceAndNewlines(group).empty() ? std::string("default") : group;
    config.hideURL = hideURL;
    config.isDefault = servers.get().empty();
    const std::string id = config.id;
    passwords[id] = password;
    appendServer(config);
    selectedServerID = id;
    try {
        saveServers();
    } catch (...) {
        auto error = std::current_exception();
        servers.modify([&](auto& list) { std::erase_if(list, [&](const DownloaderServer& s) { return s.config.id == id; }); });
        passwords.erase(id);
        storedStamps_.erase(id);
        store_.secure.remove(id);  // a password written before the failure does not stay behind
        selectedServerID = servers.get().empty() ? std::string() : servers.get().front().config.id;
        errorMessage = platform::localizedDescription(error);
        co_return false;
    }
    // The add holds `busy` until its first refresh has said how the downloader answered: the sheet
    // keeps "保存并测试" disabled meanwhile. The backup goes after that refresh, which tells whether
    // these credentials work (a refused one does not replace a working copy; see backupWorthy).
    co_await action_.run(
        [&]() -> Task<void> {
            noticeMessage = "已添加 " + trimmedName + "，正在连接";
            co_await refreshSelectedServer();  // says its own failure
            if (!portalClient_) co_return;
            std::vector<BackupPair> added;
            added.emplace_back(config, password);
            try {
                auto backup = co_await backupWorthy(std::move(added));
                co_await portalClient_->backupDownloaderConfigs(std::move(backup));
            } catch (...) {
                // A member who is not signed in, or a portal that is down, keeps the local add.
                platform::checkCancellation();
            }
        },
        platform::ModelAction::ErrorLine::kept);
    co_return true;
}

void DownloaderModel::deleteServer(const DownloaderServer& server) {
    const std::string id = server.config.id;
    servers.modify([&](auto& list) { std::erase_if(list, [&](const DownloaderServer& s) { return s.config.id == id; }); });
    passwords.erase(id);
    storedStamps_.erase(id);
    store_.secure.remove(id);
    selectedServerID = servers.get().empty() ? std::string() : servers.get().front().config.id;
    try {
        saveServers();
    } catch (...) {
    }
}

// --- Refresh -----------------------------------------------------------------------------------

std::optional<std::size_t> DownloaderModel::takeCurrentEntry(std::uint64_t stamp, const std::string& id) {
    const auto& list = servers.get();
    auto entry = std::find_if(list.begin(), list.end(), [&](const DownloaderServer& s) { return s.config.id == id; });
    if (entry == list.end() || stamp <= storedStamps_[id]) return std::nullopt;
    storedStamps_[id] = stamp;
    return static_cast<std::size_t>(entry - list.begin());
}

void DownloaderModel::expectRunState(const std::string& serverID, const std::vector<std::string>& taskIDs,
                                     bool paused) {
    auto& pending = pendingRunStates_[serverID];
    for (const auto& id : taskIDs) pending[id] = PendingRunState{paused};
}

void DownloaderModel::applyPendingRunStates(DownloaderServer& result) {
    auto found = pendingRunStates_.find(result.config.id);
    if (found == pendingRunStates_.end()) return;
    auto& pending = found->second;
    bool shownOtherwise = false;
    for (auto& task : result.tasks.edit()) {
        auto mark = pending.find(task.id);
        if (mark == pending.end()) continue;
        const DownloadFilterStatus listed = downloadFilterStatus(task);
        const bool listedPaused = listed == DownloadFilterStatus::pausedUploading ||
                                  listed == DownloadFilterStatus::pausedDownloading;
        if (listedPaused == mark->second.paused || --mark->second.refreshes < 0) {
            pending.erase(mark);
            continue;
        }
        shownOtherwise = true;
        const bool complete = task.progress >= 0.999;
        if (mark->second.paused) {
            task.status = DownloadTaskStatus::paused;
            task.rawStatus = complete ? "pausedUP" : "pausedDL";
            task.downloadSpeed = 0;
            task.uploadSpeed = 0;
        } else {
            task.status = complete ? DownloadTaskStatus::seeding : DownloadTaskStatus::downloading;
            task.rawStatus = complete ? "stalledUP" : "stalledDL";
        }
    }
    // The downloader's counts follow the tasks as shown, so its card says what its list says.
    if (shownOtherwise) {
        const DownloaderStats s = result.stats;
        result.stats = DownloaderStats::counting(result.tasks, s.uploadSpeed, s.downloadSpeed, s.freeSpace,
                                                 s.uploadLimit, s.downloadLimit);
        result.stats.uploadHeldAtZero = s.uploadHeldAtZero;
        result.stats.downloadHeldAtZero = s.downloadHeldAtZero;
    }
    // Marks of tasks the list no longer holds go with them (looked up, not searched for: a batch
    // pause of thousands of tasks leaves thousands of marks over a list of thousands).
    if (!pending.empty()) {
        std::unordered_set<std::string_view> listed;
        listed.reserve(result.tasks.size());
        for (const auto& task : result.tasks) listed.insert(task.id);
        std::erase_if(pending, [&](const auto& entry) { return !listed.contains(std::string_view(entry.first)); });
    }
    if (pending.empty()) pendingRunStates_.erase(found);
}

bool DownloaderModel::storeRefresh(std::uint64_t stamp, DownloaderServer result) {
    auto current = takeCurrentEntry(stamp, result.config.id);
    if (!current) return false;
    const std::size_t index = *current;
    applyPendingRunStates(result);
    servers.modify([&](auto& entries) {
        auto samples = std::move(entries[index].analytics.speedSamples);
        auto& fresh = result.analytics.speedSamples;
        samples.insert(samples.end(), fresh.begin(), fresh.end());
        if (samples.size() > serverSampleLimit) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(serverSampleLimit));
        fresh = std::move(samples);
        entries[index] = std::move(result);
    });
    prepareTitleKeys();
    return true;
}

bool DownloaderModel::recordRefreshFailure(std::uint64_t stamp, const std::string& id, const std::string& message) {
    auto current = takeCurrentEntry(stamp, id);
    if (!current) return false;
    const std::size_t index = *current;
    servers.modify([&](auto& entries) {
        entries[index].connected = false;
        entries[index].error = message;
    });
    return true;
}

// One refresh of the downloader `id`. True when a result was stored; a current failure is marked
// on the entry and its text is thrown as a DownloaderError when `reportFailure`; a stale outcome
// is dropped silently; a cancellation goes on as it is.
Task<bool> DownloaderModel::refreshOne(const std::string& id, bool reportFailure, bool repeatFailures) {
    const auto& list = servers.get();
    auto entry = std::find_if(list.begin(), list.end(), [&](const DownloaderServer& s) { return s.config.id == id; });
    if (entry == list.end()) co_return false;
    const DownloaderConfig config = entry->config;
    const std::string password = passwordFor(id);
    const std::uint64_t stamp = beginRefresh();
    std::optional<DownloaderServer> result;
    std::exception_ptr failure;
    try {
        result = co_await client_->refresh(config, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (platform::isCancelled() || platform::isCancellation(failure)) std::rethrow_exception(failure);
        const std::string message = platform::localizedDescription(failure);
        const auto& now = servers.get();
        auto shown = std::find_if(now.begin(), now.end(), [&](const DownloaderServer& s) { return s.config.id == id; });
        const bool repeated = shown != now.end() && !shown->connected && shown->error == message;
        // The card shows the bare text under the downloader's name; the error line stands alone
        // and says which downloader failed.
        if (recordRefreshFailure(stamp, id, message) && reportFailure && (repeatFailures || !repeated))
            throw DownloaderError(failureLine(config, message));
        co_return false;
    }
    co_return storeRefresh(stamp, std::move(*result));
}

void DownloaderModel::appendSpeedSample(const DownloaderServer& server) {
    DownloaderSpeedSample sample{clock_->now(), server.stats.downloadSpeed, server.stats.uploadSpeed};
    speedHistory.modify([&](auto& history) {
        history.push_back(sample);
        if (history.size() > speedHistoryLimit) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(speedHistoryLimit));
    });
}

// The loops leave the error line as it stands: a failure an operation just showed (a refused
// deletion, a push the client did not take) stays until the member puts it away, where the pass that
// comes up to three seconds later would have taken it off the screen unread. The member's own
// refreshes and an operation's follow-up start afresh.
Task<void> DownloaderModel::refreshSelectedServer() {
    co_await refreshSelected(true, platform::ModelAction::ErrorLine::cleared);
}

Task<void> DownloaderModel::refreshSelected(bool repeatFailures, platform::ModelAction::ErrorLine errorLine) {
    const DownloaderServer* selected = selectedServer();
    if (!selected) co_return;
    const std::string id = selected->config.id;
    co_await refreshAction_.run(
        [&]() -> Task<void> {
            if (!co_await refreshOne(id, true, repeatFailures)) co_return;
            for (const auto& server : servers.get()) {
                if (server.config.id == id) {
                    appendSpeedSample(server);
                    break;
                }
            }
        },
        errorLine);
}

// Every downloader at once, each stored as it answers: one that takes its time (a daemon that took
// the connection and sends nothing, up to the client's time-outs) holds back no other's list.
Task<void> DownloaderModel::refreshAll() {
    if (servers.get().empty()) co_return;
    std::vector<std::string> ids;
    for (const auto& server : servers.get()) ids.push_back(server.config.id);
    const auto everyOne = [&](platform::TaskGroup<void>& group) -> Task<void> {
        for (const auto& id : ids) group.addTask([this, &id] { return refreshInPass(id); });
        while (co_await group.next()) {
        }
    };
    co_await refreshAction_.run([&]() -> Task<void> {
        co_await platform::withTaskGroup<void>(platform::unboundedTaskGroup, everyOne);
        if (const DownloaderServer* selected = selectedServer()) appendSpeedSample(*selected);
    });
}

Task<void> DownloaderModel::refreshInPass(const std::string& id) {
    try {
        co_await refreshOne(id, true);
    } catch (...) {
        auto error = std::current_exception();
        if (platform::isCancelled() || platform::isCancellation(error)) throw;
        if (id == selectedServerID.get()) errorMessage = platform::localizedDescription(error);
    }
}

Task<void> DownloaderModel::refreshAllByHand() {
    co_await client_->retryRefusedLogins();
    co_await refreshAll();
}

Task<void> DownloaderModel::refreshSelectedServerByHand() {
    co_await client_->retryRefusedLogins();
    co_await refreshSelectedServer();
}

Task<void> DownloaderModel::refreshLoop(std::string leftToItsList) {
    if (selectedServerID.get().empty()) co_return;
    // The error line stays as it stands: the loop starts again whenever the pane comes back (the
    // page reloaded or shown again, the task list closed), and a failure shown before, which the
    // member has not put away yet, must still be there to read. A failure of the first refreshes
    // is said all the same.
    std::set<std::string> laned;  // the downloaders whose lane runs
    bool first = true;
    const auto lanes = [&](platform::TaskGroup<std::string>& group) -> Task<void> {
        const auto startLanes = [&] {
            for (const auto& server : servers.get()) {
                const std::string& id = server.config.id;
                if (id == leftToItsList || !laned.insert(id).second) continue;
                group.addTask([this, id, &laned, &leftToItsList, first]() -> Task<std::string> {
                    co_await refreshLane(id, laned, leftToItsList, first);
                    co_return id;
                });
            }
            first = false;
        };
        startLanes();
        while (auto ended = co_await group.next()) {
            laned.erase(*ended);
            if (!platform::isCancelled()) startLanes();
        }
    };
    co_await platform::withTaskGroup<std::string>(platform::unboundedTaskGroup, lanes);
}

Task<void> DownloaderModel::refreshLane(std::string id, const std::set<std::string>& laned,
                                        const std::string& leftToItsList, bool first) {
    const auto listed = [&] {
        const auto& list = servers.get();
        return std::any_of(list.begin(), list.end(), [&](const DownloaderServer& s) { return s.config.id == id; });
    };
    for (;;) {
        co_await refreshInLane(id, first);
        first = false;
        if (platform::isCancelled() || !listed()) co_return;
        try {
            co_await platform::sleepFor(*clock_, refreshPause);
        } catch (const platform::CancellationError&) {
        }
        if (platform::isCancelled() || !listed()) co_return;
        // A downloader without a lane (one the cloud copies brought): the loop starts its lane,
        // and this one again, which refreshes at once.
        const auto& list = servers.get();
        if (std::any_of(list.begin(), list.end(), [&](const DownloaderServer& s) {
                return s.config.id != leftToItsList && !laned.contains(s.config.id);
            }))
            co_return;
    }
}

Task<void> DownloaderModel::refreshInLane(const std::string& id, bool first) {
    // The selected downloader's refresh is the one the screens show: it turns the refresh button to
    // a spinner, says its failure and samples the speed history; the others' refreshes are quiet
    // (their cards show how they went).
    auto refresh = [&]() -> Task<void> {
        std::exception_ptr failure;
        try {
            co_await refreshOne(id, true, first);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && (platform::isCancelled() || platform::isCancellation(failure))) std::rethrow_exception(failure);
        if (id != selectedServerID.get()) co_return;
        if (const DownloaderServer* selected = selectedServer()) appendSpeedSample(*selected);
        if (failure) std::rethrow_exception(failure);
    };
    if (id == selectedServerID.get()) {
        co_await refreshAction_.run(refresh, platform::ModelAction::ErrorLine::kept);
        co_return;
    }
    try {
        co_await refresh();
    } catch (...) {
        refreshAction_.reportFailure(std::current_exception());  // it became the selected one meanwhile
    }
}

Task<void> DownloaderModel::refreshServerLoop(std::string serverID) {
    selectedServerID = std::move(serverID);
    // The first refresh leaves the error line as the pane's loop does (the list comes back with the
    // page, the alert before it must stay), and says its own failure.
    co_await refreshSelected(true, platform::ModelAction::ErrorLine::kept);
    while (!platform::isCancelled()) {
        try {
            co_await platform::sleepFor(*clock_, refreshPause);
        } catch (const platform::CancellationError&) {
        }
        if (platform::isCancelled()) co_return;
        co_await refreshSelected(false, platform::ModelAction::ErrorLine::kept);
    }
}

}  // namespace varnu
