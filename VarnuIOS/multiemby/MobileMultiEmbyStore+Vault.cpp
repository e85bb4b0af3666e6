// Loading the member's store: the change of member, the cached and local vaults, the portal's
// vault, and the merge that accepts only checked accounts and sessions.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// An HTTPS URL with a host and without user, password, query or fragment.
bool isUsableVaultAddress(const std::string& text) {
    auto components = platform::URLComponents::parse(text);
    // The scheme is compared in lower case, so one written in capitals passes too.
    if (!components || !components->scheme() || platform::lowercased(*components->scheme()) != "https") return false;
    auto host = components->host();
    if (!host || host->empty()) return false;
    // The presence of any of these parts is enough to refuse the address.
    return !components->percentEncodedUser() && !components->percentEncodedPassword() &&
           !components->percentEncodedQuery() && !components->percentEncodedFragment();
}

MobileMultiEmbyStore::Vault emptyVault() { return MobileMultiEmbyStore::Vault{}; }

}  // namespace

// Clears what belongs to the previous member before anything of the new one is read. The steps do
// not suspend, so no other coroutine on the same executor sees a half-emptied store.
void MobileMultiEmbyStore::emptyForNewOwner(std::int64_t newOwner) {
    if (layoutTask) layoutTask->cancel();
    layoutTask.reset();
    owner = newOwner;
    // Running loads and refreshes hold the earlier value as started, and give up their results
    // when they find it changed.
    generation = platform::UUID();
    accounts = std::vector<MobileEmbyAccount>{};
    sessions.clear();
    models.clear();
    snapshots = std::map<platform::UUID, Snapshot>{};
    unavailable = std::set<platform::UUID>{};
    remoteVault.reset();
    native = Snapshot{};
    error = std::string();
    readLayout();
}

// Brings the store up in stages: the cached vault first, so accounts are there without the
// network, then the portal's vault, then a refresh of the servers. Loading the same member again
// keeps the accounts, models and snapshots whose sessions did not change.
Task<void> MobileMultiEmbyStore::load(std::int64_t newOwner, std::shared_ptr<PortalClient> newPortal,
                                      EmbyModel& nativeModel) {
    auto self = shared_from_this();
    if (newOwner != owner) emptyForNewOwner(newOwner);
    // An owner below 1, such as 0, stands for no member: the store has been emptied if the owner
    // changed, and nothing is loaded.
    if (owner < 1) co_return;
    portal = std::move(newPortal);
    const platform::UUID started = generation;
    // The cache is read only while no session is in use, so a repeated load does not put an older
    // copy over the accounts at hand.
    if (sessions.empty()) {
        if (auto cached = readVault(remoteVaultKey(owner))) {
            remoteVault = *cached;
            applyVault(*cached);
        }
    }
    // Merging an empty vault still brings in the accounts of the local vault, which applyVault
    // reads itself.
    if (!remoteVault) applyVault(emptyVault());

    bool proceed = true;
    co_await fetchVault(started, proceed);
    // A failed sync leaves proceed true, so accounts from the cache are still refreshed. With no
    // accounts the load ends here, without refreshing the community's snapshot either.
    if (!proceed || platform::isCancelled() || generation != started || accounts->empty()) co_return;

    // The pending layout goes up (or the portal's comes down) while every server refreshes.
    co_await platform::withTaskGroup<void>(platform::unboundedTaskGroup,
                                           [&](platform::TaskGroup<void>& group) -> Task<void> {
                                               group.addTask([self, started]() -> Task<void> {
                                                   co_await self->flushPendingLayout(started);
                                               });
                                               co_await refresh(nativeModel);
                                           });
}

// Ends in one of three ways: a vault is applied, an error is set while the present accounts stay
// in use, or proceed turns false because the answer is of no use to this load.
Task<void> MobileMultiEmbyStore::fetchVault(platform::UUID started, bool& proceed) {
    auto self = shared_from_this();
    // The local pointer keeps this client alive through the request even if another load replaces
    // portal.
    std::shared_ptr<PortalClient> client = portal;
    if (!client) co_return;
    std::optional<JSON> reply;
    bool failed = false;
    try {
        auto url = platform::URL::parse(vaultPath, client->baseURL());
        if (!url) throw std::runtime_error("vault address");
        PortalRequestFlags flags;
        // A 401 to this request is to count as a failed sync, not as the end of the member's
        // portal session.
        flags.clearsSessionOn401 = false;
        reply = co_await client->request(*url, "GET", std::nullopt, flags);
    } catch (...) {
        failed = true;
    }
    // Tested before failed, because a cancelled request may throw as well and should not show up
    // as a sync error.
    if (platform::isCancelled()) {
        proceed = false;
        co_return;
    }
    if (failed) {
        if (generation != started) {
            proceed = false;
            co_return;
        }
        error = std::string(vaultSyncFailedMessage);
        co_return;
    }
    if (generation != started || !reply || !reply->is_object() || reply->empty()) {
        proceed = false;
        co_return;
    }
    auto uid = reply->find("varnuUid");
    if (uid == reply->end() || !uid->is_number_integer() || uid->get<std::int64_t>() != owner) {
        // An answer for another member: nothing of it is used, not even its failure.
        proceed = false;
        co_return;
    }
    auto vault = reply->find("vault");
    auto revision = reply->find("revision");
    if (vault != reply->end() && vault->is_object()) {
        std::optional<Vault> decoded;
        std::string serialised;
        try {
            // The vault is decoded from the same bytes that are stored, so what was accepted here
            // is what readVault will later find in the cache.
            platform::Data bytes = platform::JSONEncoder().encode(*vault);
            serialised = platform::base64Encode(bytes);
            if (auto parsed = platform::parseJSON(bytes)) decoded = Vault::fromJSON(*parsed);
        } catch (...) {
        }
        // A vault that cannot be decoded changes no accounts and does not reach the cache; the
        // error is shown and the load goes on.
        if (!decoded) {
            if (platform::isCancelled() || generation != started) {
                proceed = false;
                co_return;
            }
            error = std::string(vaultSyncFailedMessage);
            co_return;
        }
        remoteVault = *decoded;
        applyVault(*decoded);
        try {
            keychain.write(serialised, remoteVaultKey(owner));
        } catch (...) {
            // The copy on the device is a cache; the accounts are in use without it.
        }
        error = std::string();
        co_return;
    }
    // Only a null vault at revision 0 counts as having none. Null at revision 3 falls through to
    // the end, where the accounts and cache stay untouched.
    if (vault != reply->end() && vault->is_null() && revision != reply->end() && revision->is_number_integer() &&
        revision->get<std::int64_t>() == 0) {
        remoteVault = emptyVault();
        applyVault(*remoteVault);
        // Without this, the next start would bring the removed accounts back from the cache.
        keychain.remove(remoteVaultKey(owner));
        error = std::string();
        co_return;
    }
    error = std::string();
}

// Merges the local vault with the given one, checks each account against its session, then
// replaces the accounts and sessions in use. Models and snapshots survive for accounts whose
// session is unchanged.
void MobileMultiEmbyStore::applyVault(const Vault& vault) {
    // A refused vault leaves everything as it was; exactly accountLimit accounts are still
    // allowed.
    if (vault.schema != 1 || vault.preferences.accounts.size() > accountLimit) return;
    Vault local;
    if (auto stored = readVault(localVaultKey(owner)); stored && stored->schema == 1) local = std::move(*stored);

    std::vector<const MobileEmbyAccount*> candidates;
    // Local accounts go first because the first one accepted wins. The pointers lead into local
    // and vault, so neither may change until the loop is done.
    for (const auto& account : local.preferences.accounts) candidates.push_back(&account);
    for (const auto& account : vault.preferences.accounts) candidates.push_back(&account);

    std::vector<MobileEmbyAccount> accepted;
    std::map<platform::UUID, EmbySession> accepting;
    for (const MobileEmbyAccount* candidate : candidates) {
        // If a local and a portal account name the same user on the same server, the portal's is
        // skipped. Only accepted accounts are compared, so a local one that fails its checks does
        // not block the portal's.
        const bool sameUser = std::any_of(accepted.begin(), accepted.end(), [&](const MobileEmbyAccount& a) {
            return a.serverID == candidate->serverID && a.userID == candidate->userID;
        });
        if (sameUser || accepting.contains(candidate->id)) continue;
        const EmbySession* session = nullptr;
        // The local session is preferred, even for an account that came from the portal.
        if (auto found = local.sessions.find(candidate->id); found != local.sessions.end()) {
            session = &found->second;
        } else if (auto other = vault.sessions.find(candidate->id); other != vault.sessions.end()) {
            session = &other->second;
        }
        if (!session) continue;
        // The session must name the same address and user as its account, or its token would be
        // used under another account's name.
        if (session->serverURL != candidate->address || session->userID != candidate->userID) continue;
        if (session->accessToken.empty() || session->userID.empty() || candidate->serverID.empty()) continue;
        if (!isUsableVaultAddress(session->serverURL)) continue;
        accepted.push_back(*candidate);
        accepting.emplace(candidate->id, *session);
    }

    std::vector<platform::UUID> dropped;
    // An id is dropped when its session is gone or differs, for instance by a new token, since its
    // model and snapshot were made with the old one.
    for (const auto& [id, session] : sessions) {
        auto now = accepting.find(id);
        if (now == accepting.end() || now->second != session) dropped.push_back(id);
    }
    // Skipped when nothing was dropped, because each modify of snapshots notifies its watchers and
    // throws away the built lists.
    if (!dropped.empty()) {
        for (const auto& id : dropped) models.erase(id);
        snapshots.modify([&](auto& all) {
            for (const auto& id : dropped) all.erase(id);
        });
        unavailable.modify([&](auto& ids) {
            for (const auto& id : dropped) ids.erase(id);
        });
    }
    // Sessions are set first: assigning accounts notifies watchers, and a lookup made from there
    // should find the matching sessions.
    sessions = std::move(accepting);
    accounts = std::move(accepted);
}

}  // namespace varnu
