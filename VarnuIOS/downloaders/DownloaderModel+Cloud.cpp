// DownloaderModel: the portal's copies of the downloader configurations (passwords included),
// reached only through the PortalClient and so only at the portal's origin.
#include <algorithm>

#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Task;

namespace {

// The key the portal keeps its copies under.
bool sameCopy(DownloaderKind kind, const std::string& url, const std::string& username,
              const DownloaderConfig& config) {
    // Name and password take no part, so a pair whose password differs from the copy's still
    // matches. The address is compared as plain text, which is why a portal copy's address is
    // normalized before it comes here.
    return kind == config.kind && url == config.url && username == config.username;
}

}  // namespace

// Picks the pairs a backup should send. Those whose server is connected go in any case; the others
// go only when neither the portal nor a connected pair already has the same kind, address and
// username. An unconnected entry is thus left out where a copy of it exists.
Task<std::vector<DownloaderModel::BackupPair>> DownloaderModel::backupWorthy(std::vector<BackupPair> pairs) {
    // Looks the id up in the list as it is now, not as it was when the pairs were gathered; an
    // entry no longer listed counts as unconnected.
    const auto answered = [&](const std::string& id) {
        const auto& list = servers.get();
        return std::any_of(list.begin(), list.end(),
                           [&](const DownloaderServer& s) { return s.config.id == id && s.connected; });
    };
    std::vector<BackupPair> going, unsure;
    for (auto& pair : pairs) (answered(pair.first.id) ? going : unsure).push_back(std::move(pair));
    // With each server connected there is nothing to compare, and the portal is not asked for its
    // list.
    if (unsure.empty()) co_return going;
    std::vector<CloudDownloaderConfig> copies;
    bool listed = false;
    try {
        copies = co_await portalClient_->fetchDownloaderConfigs();
        listed = true;
    } catch (...) {
        // Tells a cancelled task apart from a portal that failed. Another failure is swallowed
        // here and leaves listed false, which an empty but successful answer does not.
        platform::checkCancellation();
    }
    if (!listed) {
        // Nothing tells what the portal holds: the list goes as it stands (the backup that follows
        // meets the same portal, and most often fails the same way).
        for (auto& pair : unsure) going.push_back(std::move(pair));
        co_return going;
    }
    // Fixed before the loop appends to going, so the comparison below covers connected pairs only.
    // With 2 connected and 3 unsure pairs, going may grow to 5 but the first 2 alone are searched;
    // two unsure pairs with the same key do not shut each other out.
    const std::size_t answeredCount = going.size();
    for (auto& pair : unsure) {
        const DownloaderConfig& config = pair.first;
        const bool held = std::any_of(copies.begin(), copies.end(), [&](const CloudDownloaderConfig& copy) {
            // A copy whose address cannot be normalized matches nothing and so holds no pair back.
            const auto address = DownloaderClient::normalizedServerURL(copy.url);
            return address && sameCopy(copy.kind, *address, copy.username, config);
        });
        const bool sent = std::any_of(going.begin(), going.begin() + static_cast<std::ptrdiff_t>(answeredCount),
                                      [&](const BackupPair& other) {
                                          return sameCopy(other.first.kind, other.first.url, other.first.username,
                                                          config);
                                      });
        // The move comes after both searches, because config refers into the pair that is moved
        // from.
        if (!held && !sent) going.push_back(std::move(pair));
    }
    co_return going;
}

// Opens the manager with nothing selected, sends the local configurations to the portal and then
// lists what it holds. The list is fetched after the backup so that it can include what was just
// sent.
Task<void> DownloaderModel::loadCloudConfigs() {
    showCloudManager = true;
    cloudSelectedIDs = std::set<std::int64_t>();
    std::vector<BackupPair> backup;
    // Configurations and passwords are copied before the first suspension, so a later change to
    // the server list does not disturb the backup under way.
    for (const auto& server : servers.get()) backup.emplace_back(server.config, passwordFor(server.config.id));
    co_await cloudAction_.run(
        [&]() -> Task<void> {
            // The backup has its own try: when it fails, the list is still fetched and no error is
            // reported for it. A failure of the fetch below does leave the lambda and reaches
            // cloudAction_.
            try {
                auto worthy = co_await backupWorthy(std::move(backup));
                co_await portalClient_->backupDownloaderConfigs(std::move(worthy));
            } catch (...) {
                platform::checkCancellation();
            }
            cloudConfigs = co_await portalClient_->fetchDownloaderConfigs();
        },
        platform::ModelAction::ErrorLine::kept);
}

Task<void> DownloaderModel::downloadSelectedCloudConfigs() {
    // A copy of the selection, which may change while the portal is answering. The request and the
    // count in the notice both use this copy.
    const std::vector<std::int64_t> ids(cloudSelectedIDs->begin(), cloudSelectedIDs->end());
    if (ids.empty()) {
        errorMessage = std::string("请选择要下载的云端配置");
        co_return;
    }
    co_await cloudAction_.run(
        [&]() -> Task<void> {
            std::vector<CloudDownloaderConfig> copies = co_await portalClient_->downloadDownloaderConfigs(ids);
            // Reached only when the whole download succeeded, so a failed one leaves the server
            // list and the selection as they were. The merge comes before the save, which would
            // otherwise store the old list.
            mergeCloudConfigs(copies);
            saveServers();
            noticeMessage = "已下载 " + std::to_string(ids.size()) + " 个下载器配置";
            cloudSelectedIDs = std::set<std::int64_t>();
            showCloudManager = false;
            if (!selectedServerID->empty()) co_await refreshSelectedServer();
        },
        platform::ModelAction::ErrorLine::kept);
}

Task<void> DownloaderModel::deleteSelectedCloudConfigs() {
    const std::vector<std::int64_t> ids(cloudSelectedIDs->begin(), cloudSelectedIDs->end());
    if (ids.empty()) {
        errorMessage = std::string("请选择要删除的云端配置");
        co_return;
    }
    // The ids come from a set and so in ascending order: choosing 7 and then 3 gives
    // "cloud-delete|3|7", the same text as choosing 3 and then 7. The same selection therefore
    // always makes the same key.
    std::string what = "cloud-delete";
    for (std::int64_t id : ids) what += "|" + std::to_string(id);
    // The guard is a named local so that it lives until the coroutine ends, across the request; a
    // temporary would be gone before the deletion is sent.
    const PressOnItsWay press(pressesOnTheirWay_, std::move(what));
    if (!press.taken) co_return;
    co_await cloudAction_.run(
        [&]() -> Task<void> {
            co_await portalClient_->deleteDownloaderConfigs(ids);
            // The shown list is trimmed in place once the portal has accepted the deletion, with
            // no second fetch. If the request throws, copies and selection stay.
            cloudConfigs.modify([&](auto& copies) {
                std::erase_if(copies, [&](const CloudDownloaderConfig& c) { return std::count(ids.begin(), ids.end(), c.id) > 0; });
            });
            cloudSelectedIDs = std::set<std::int64_t>();
            noticeMessage = "已删除 " + std::to_string(ids.size()) + " 个云端配置";
        },
        platform::ModelAction::ErrorLine::kept);
}

// Brings portal copies into the local list. A copy with the kind, name and normalized address of
// an entry replaces it under the same id; another is appended under a new one. The username is not
// compared, so a copy with a different username still replaces the entry. Saving is left to the
// caller.
void DownloaderModel::mergeCloudConfigs(const std::vector<CloudDownloaderConfig>& copies) {
    servers.modify([&](std::vector<DownloaderServer>& list) {
        for (const auto& copy : copies) {
            auto address = DownloaderClient::normalizedServerURL(copy.url);
            if (!address) continue;
            // Searches the list as it grows, so two copies with the same kind, name and address
            // end as one entry, with the later copy's fields.
            auto found = std::find_if(list.begin(), list.end(), [&](const DownloaderServer& s) {
                return s.config.kind == copy.kind && s.config.name == copy.name && s.config.url == *address;
            });
            DownloaderConfig config;
            // Keeping the id matters: the selection and the password map refer to an entry by it.
            config.id = found != list.end() ? found->config.id : platform::UUID().uuidString();
            config.kind = copy.kind;
            config.name = copy.name;
            config.url = *address;
            config.username = copy.username;
            // A copy whose address carries a user part gives it to the fields it left empty.
            const auto carried = DownloaderClient::credentialsInAddress(copy.url);
            if (config.username.empty()) config.username = carried.username;
            config.group = copy.group.empty() ? std::string("default") : copy.group;
            config.hideURL = copy.hideURL;
            // An existing entry keeps its own flag. A new one may bring the flag only into an
            // empty list: of two new copies both marked default, the first is added as default and
            // the second is not, as the list then has one entry.
            config.isDefault = found != list.end() ? found->config.isDefault : (list.empty() && copy.isDefault);
            passwords[config.id] = copy.password.empty() ? carried.password : copy.password;
            renewEntry(config.id);
            if (found != list.end()) {
                *found = DownloaderServer::fresh(std::move(config));
            } else {
                list.push_back(DownloaderServer::fresh(std::move(config)));
            }
        }
        // A list that is not empty must leave here with a default, so the first entry takes the
        // role when no other has it.
        if (!list.empty() && std::none_of(list.begin(), list.end(), [](const DownloaderServer& s) { return s.config.isDefault; })) {
            DownloaderConfig first = list.front().config;
            first.isDefault = true;
            renewEntry(first.id);
            list.front() = DownloaderServer::fresh(std::move(first));
        }
    });
    // An empty id means no selection. A selection already made is left alone, and its id is still
    // valid because replaced entries keep theirs.
    if (selectedServerID->empty() && !servers->empty()) selectedServerID = servers->front().config.id;
}

}  // namespace varnu
