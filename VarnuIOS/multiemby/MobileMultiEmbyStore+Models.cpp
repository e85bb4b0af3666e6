// The EmbyModel lent to each external account, and the refresh of every server's resume list.
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"

namespace varnu {

using platform::Task;

namespace {

// A route pasted in the routes dialog of a lent model takes the store's way: its address is asked
// who it is without the account's token, and the server must name it as its own.
Task<void> addLentRoute(std::weak_ptr<MobileMultiEmbyStore> weakStore, std::weak_ptr<EmbyModel> weakNative,
                        MobileEmbyAccount account, std::string address, std::string name) {
    auto store = weakStore.lock();
    auto native = weakNative.lock();
    if (!store || !native) throw platform::CancellationError();
    co_await store->addRoute(std::move(address), std::move(name), std::move(account), *native);
}

}  // namespace

std::shared_ptr<EmbyModel> MobileMultiEmbyStore::model(const std::optional<MobileEmbyAccount>& account,
                                                       EmbyModel& nativeModel) {
    if (!account) return nativeModel.session->has_value() ? nativeModel.shared_from_this() : nullptr;
    auto session = currentSession(account->id);
    if (!session) return nullptr;
    if (auto found = models.find(account->id); found != models.end()) return found->second;

    // A lent model holds no keychain item (it can never replace or delete the community's stored
    // session) and keeps the member's own pre-cache setting out of its stored preferences.
    auto lent = EmbyModel::make(client_, EmbySessionStore::none(), nullptr, false, modelServices_);
    lent->applySession(*session);
    lent->replaceRoutes(routes(*account));
    lent->setRouteAdder([weakStore = weak_from_this(),
                         weakNative = std::weak_ptr<EmbyModel>(nativeModel.shared_from_this()),
                         owner = *account](std::string address, std::string name) {
        return addLentRoute(weakStore, weakNative, owner, std::move(address), std::move(name));
    });
    lent->setRouteRemover([weakStore = weak_from_this(), owner = *account](const std::string& url) {
        if (auto store = weakStore.lock()) store->forgetRoute(owner, url);
    });
    EmbyPlayerPreferences preferences = *lent->preferences;
    preferences.localPrecacheEnabled = false;
    lent->preferences = preferences;
    lent->savePlayerPreferences();
    if (auto snapshot = snapshots->find(account->id); snapshot != snapshots->end()) {
        std::vector<EmbyLibrary> libraries;
        for (const auto& shelf : snapshot->second.shelves) {
            if (!shelf.recent) libraries.push_back(shelf.library);
        }
        lent->setLibraries(std::move(libraries));
        lent->applyHistory(snapshot->second.history);
    }
    models[account->id] = lent;
    return lent;
}

Task<void> MobileMultiEmbyStore::refreshResume(EmbyModel& nativeModel) {
    auto self = shared_from_this();
    const platform::UUID started = generation;
    if (accounts->empty()) co_return;
    std::vector<std::pair<MobileEmbyAccount, EmbySession>> pairs;
    for (const auto& account : *accounts) {
        if (auto session = currentSession(account.id)) pairs.emplace_back(account, *session);
    }
    auto nativeShared = nativeModel.shared_from_this();
    std::shared_ptr<EmbyClient> client = client_;
    co_await platform::withTaskGroup<void>(
        platform::unboundedTaskGroup, [&](platform::TaskGroup<void>& group) -> Task<void> {
            group.addTask([nativeShared]() -> Task<void> { co_await nativeShared->refreshResumeHistory(); });
            for (const auto& pair : pairs) {
                group.addTask([self, client, id = pair.first.id, session = pair.second, started]() -> Task<void> {
                    std::vector<EmbyHistoryEntry> entries;
                    try {
                        entries = co_await client->resumeItems(session);
                    } catch (...) {
                        co_return;
                    }
                    if (self->currentSession(id) != session || self->generation != started || platform::isCancelled())
                        co_return;
                    if (!self->snapshots->contains(id)) co_return;
                    self->snapshots.modify([&](auto& all) { all[id].history = std::move(entries); });
                });
            }
            co_return;
        });
}

}  // namespace varnu
