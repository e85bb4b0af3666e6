// Connecting an external account and adding routes to it: the sign-in, the server's identity, the
// limit of 30, the local vault, and the check a new address passes before the token goes there.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyServerAddress.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// Host (lower case) and port (the scheme's default when none) of an address; "https://" assumed
// when it names no scheme.
std::optional<std::pair<std::string, int>> addressOrigin(const std::string& text) {
    // A bare name is read as https, so it and the same name written with the https scheme both
    // give port 443 and compare equal. Without the added scheme a bare name would not parse into a
    // host at all reliably, and two spellings of one server would look different.
    auto url = platform::URL::parse(text.find("://") == std::string::npos ? "https://" + text : text);
    if (!url || !url->scheme()) return std::nullopt;
    auto host = url->host();
    if (!host || host->empty()) return std::nullopt;
    const std::string scheme = platform::lowercased(*url->scheme());
    // Only http gets 80; an address with any other scheme and no port is taken as 443. Http and
    // https addresses of one host therefore differ unless both name the same port.
    const int port = url->port().value_or(scheme == "http" ? 80 : 443);
    return std::pair<std::string, int>(platform::lowercased(*host), port);
}

}  // namespace

// The first element is the main route, built here from the account's address and not read from
// storage. addRoute and forgetRoute rely on that position: they start at index 1 when they write
// the list back.
std::vector<EmbyRoute> MobileMultiEmbyStore::routes(const MobileEmbyAccount& account) const {
    std::vector<EmbyRoute> list{EmbyRoute{account.address, "主线路", account.address}};
    auto data = defaults_->dataForKey(routesKey(account.id));
    if (!data) return list;
    auto json = platform::parseJSON(*data);
    if (!json || !json->is_array()) return list;
    std::vector<EmbyRoute> stored;
    for (const JSON& element : *json) {
        auto route = EmbyRoute::fromJSON(element);
        // Stored routes are gathered apart from the result, so one unreadable element drops them
        // all and leaves just the main route, not a partly read list.
        if (!route) return list;
        stored.push_back(std::move(*route));
    }
    for (auto& route : stored) {
        // The account's address can also be among the stored routes, for instance when the account
        // was connected again through one of them. It is skipped here so that the main route does
        // not appear twice.
        if (route.url != account.address) list.push_back(std::move(route));
    }
    return list;
}

Task<void> MobileMultiEmbyStore::connect(std::string address, std::string username, std::string password,
                                         std::string label, EmbyModel& nativeModel) {
    auto self = shared_from_this();
    if (owner < 1) throw ZeroRerid::message("请先登录 Varnu");
    // A snapshot of the store's generation, compared after the network calls and handed on to the
    // refreshes, so that work begun under one generation is not applied under another.
    const platform::UUID started = generation;
    std::shared_ptr<EmbyClient> client = client_;
    EmbySession session = co_await client->authenticate(std::move(address), std::move(username), std::move(password));
    std::string serverID = co_await client->publicServerID(session);
    // Nothing has been stored up to this point, so a sign-in overtaken by a change of generation
    // or by cancellation leaves the vault and the account list as they were.
    if (generation != started || platform::isCancelled()) throw platform::CancellationError();

    Vault local;
    if (auto stored = readVault(localVaultKey(owner)); stored && stored->schema == 1) local = std::move(*stored);

    std::optional<platform::UUID> id;
    // An account is the same when both server id and user id match, whatever address was typed. It
    // then keeps its id, and with it the routes stored under routesKey of that id.
    for (const auto& account : *accounts) {
        if (account.serverID == serverID && account.userID == session.userID) {
            id = account.id;
            break;
        }
    }
    if (!id) {
        // The limit counts only for a new account: with 30 connected, signing in to one of them
        // again still works, while a 31st is refused.
        if (accounts->size() >= accountLimit) throw ZeroRerid::message("外服账号数量已达上限");
        id = platform::UUID();
    }
    // The name shown is the given label, else the host of the session's address, else the user
    // name when that address has no host.
    std::string name = label;
    if (name.empty()) {
        auto url = platform::URL::parse(session.serverURL);
        auto host = url ? url->host() : std::nullopt;
        name = host && !host->empty() ? *host : session.userName;
    }
    MobileEmbyAccount account{*id, serverID, session.userID, session.serverURL, name};

    // The account's previous entry is left out and the new one goes to the end, so an id occurs
    // once. The sessions of the other accounts are carried over; only this account's session is
    // replaced.
    Vault changed;
    changed.schema = 1;
    for (const auto& kept : local.preferences.accounts) {
        if (kept.id != account.id) changed.preferences.accounts.push_back(kept);
    }
    changed.preferences.accounts.push_back(account);
    changed.sessions = local.sessions;
    changed.sessions[account.id] = session;
    const std::string encoded = platform::base64Encode(platform::JSONEncoder().encode(changed.toJSON()));
    // The write comes before applyVault, which is handed the remote vault or an empty one and not
    // the local vault changed here.
    keychain.write(encoded, localVaultKey(owner));

    applyVault(remoteVault ? *remoteVault : Vault{});
    co_await refreshBoth(nativeModel, account, session, started);
}

Task<void> MobileMultiEmbyStore::refreshBoth(EmbyModel& nativeModel, MobileEmbyAccount account, EmbySession session,
                                             platform::UUID started) {
    auto self = shared_from_this();
    auto nativeShared = nativeModel.shared_from_this();
    co_await platform::withTaskGroup<void>(platform::unboundedTaskGroup,
                                           [&](platform::TaskGroup<void>& group) -> Task<void> {
                                               // This task owns what it uses: self and nativeShared
                                               // keep the store and the model alive until the
                                               // native refresh ends. The account's refresh runs in
                                               // the group's own body beside it, with parameters
                                               // held by this coroutine's frame.
                                               group.addTask([self, nativeShared, started]() -> Task<void> {
                                                   co_await self->refreshNative(*nativeShared, started);
                                               });
                                               co_await refreshAccount(account, session, started);
                                           });
}

Task<void> MobileMultiEmbyStore::addRoute(std::string address, std::string label, MobileEmbyAccount account,
                                          EmbyModel& nativeModel) {
    auto self = shared_from_this();
    // The whole session is kept, not just its presence, because it is compared with the current
    // one after the network calls below.
    const std::optional<EmbySession> taken = currentSession(account.id);
    if (!taken) throw ZeroRerid::message("请重新连接服务器");
    const platform::UUID started = generation;
    const std::string normalized = normalizeHTTPSEmbyAddress(address);
    std::shared_ptr<EmbyClient> client = client_;

    // The identity question carries no token: the address is not trusted yet.
    EmbySession probe = *taken;
    probe.serverURL = normalized;
    probe.accessToken.clear();
    const std::string serverID = co_await client->publicServerID(probe);
    if (serverID != account.serverID) throw ZeroRerid::message("该线路属于其他 Emby 服务器");

    // Anyone can repeat a server's public id, so before the account's token may ever go to the new
    // address the server itself, asked over the account's own address, must name it as one of its
    // addresses (an address of the account's own host and port needs no such word).
    const auto known = routes(account);
    // An address already in the list was accepted before, so it skips the question to the server.
    // The match is on the normalized text, the form in which routes are stored.
    const bool alreadyKnown = std::any_of(known.begin(), known.end(),
                                          [&](const EmbyRoute& r) { return r.url == normalized; });
    const auto routeOrigin = addressOrigin(normalized);
    if (!alreadyKnown && routeOrigin != addressOrigin(account.address)) {
        const std::vector<std::string> declared = co_await client->declaredServerAddresses(*taken);
        // The test of routeOrigin comes first because two empty optionals compare equal: without
        // it, an unreadable new address would match any unreadable address the server declares.
        const bool vouched = routeOrigin && std::any_of(declared.begin(), declared.end(), [&](const std::string& text) {
                                 return addressOrigin(text) == routeOrigin;
                             });
        if (!vouched) throw ZeroRerid::message(unverifiedRouteMessage);
    }

    const auto now = currentSession(account.id);
    // The account may have been removed or signed in again during the calls above. The route is
    // then not stored, since it was checked with a session that no longer holds.
    if (generation != started || !now || *now != *taken || platform::isCancelled()) throw platform::CancellationError();
    const std::string name = label.empty() ? std::string("备用线路") : label;
    // The list is read a second time because it may have changed while the calls ran. If the
    // address is in it by now, the method ends quietly and writes nothing.
    std::vector<EmbyRoute> list = routes(account);
    if (std::any_of(list.begin(), list.end(), [&](const EmbyRoute& r) { return r.url == normalized; })) co_return;
    list.push_back(EmbyRoute{normalized, name, normalized});
    JSON stored = JSON::array();
    for (std::size_t i = 1; i < list.size(); ++i) stored.push_back(list[i].toJSON());
    defaults_->setData(routesKey(account.id), platform::JSONEncoder().encode(stored));
    // A model in use for this account gets the full list, main route included, whereas the stored
    // form written above leaves the main route out.
    if (auto lent = model(account, nativeModel)) lent->replaceRoutes(list);
}

void MobileMultiEmbyStore::forgetRoute(const MobileEmbyAccount& account, const std::string& url) {
    std::vector<EmbyRoute> list = routes(account);
    JSON stored = JSON::array();
    bool forgotten = false;
    // Starting at 1 means the main route cannot be forgotten, even when its address is passed. An
    // address that matches no stored route leaves the defaults unwritten.
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i].url == url) forgotten = true;
        else stored.push_back(list[i].toJSON());
    }
    if (forgotten) defaults_->setData(routesKey(account.id), platform::JSONEncoder().encode(stored));
}

}  // namespace varnu
