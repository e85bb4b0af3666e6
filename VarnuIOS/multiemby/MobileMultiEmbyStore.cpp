// The store object: its construction, the vault's stored form and the keys of its stored items.
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLSessionConfiguration.h"
#include "VarnuIOS/emby/EmbyClient.h"

namespace varnu {

using platform::JSON;

// Sets up the store on the platform's services unless others are given, and reads and writes the
// form in which vaults are kept. Watchers installed at construction clear the built lists whenever
// their inputs are published, so readers rebuild them on demand. A vault travels as JSON in base64
// under a key that carries the member's id, and readVault turns it back or reports nothing.
MobileMultiEmbyStore::MobileMultiEmbyStore() : MobileMultiEmbyStore(MobileMultiEmbyStoreServices{}) {}

MobileMultiEmbyStore::MobileMultiEmbyStore(MobileMultiEmbyStoreServices services)
    : executor_(services.executor ? services.executor : &platform::mainExecutor()),
      clock_(services.clock ? services.clock : &platform::systemClock()),
      defaults_(services.defaults ? services.defaults : &platform::UserDefaults::standard()),
      client_(services.client ? std::move(services.client)
                              : std::make_shared<EmbyClient>(platform::URLSessionConfiguration::ephemeral(), true)),
      modelServices_(std::move(services.modelServices)) {
    // Filled in only after the members above are settled, so lent models share the store's
    // executor, clock and defaults wherever the caller named none.
    if (!modelServices_.executor) modelServices_.executor = executor_;
    if (!modelServices_.clock) modelServices_.clock = clock_;
    if (!modelServices_.defaults) modelServices_.defaults = defaults_;
    // Set whatever the caller passed, as lent models must not pre-cache.
    modelServices_.localPrecacheStaysOff = true;
    // The built shelves are dropped on every notification of what they are made of (an equal
    // value too) and rebuilt on the next ask.
    auto drop = [this](const auto&) {
        arranged_[0].reset();
        arranged_[1].reset();
    };
    // So are the merged favourites and continue-watching rows on a change of the accounts or
    // their snapshots (the community model's own fields are watched once a list of it is asked).
    auto dropMerged = [this](const auto&) { merged_ = MergedLists{}; };
    // Accounts and snapshots are watched twice because both the merged lists and the shelves are
    // made from them. The native snapshot clears only the shelves: the merged lists read the
    // community model's live fields, which watchMergedOf watches.
    arrangedWatchers_.push_back(accounts.sink(dropMerged));
    arrangedWatchers_.push_back(snapshots.sink(dropMerged));
    arrangedWatchers_.push_back(accounts.sink(drop));
    arrangedWatchers_.push_back(snapshots.sink(drop));
    arrangedWatchers_.push_back(native.sink(drop));
    arrangedWatchers_.push_back(order.sink(drop));
    arrangedWatchers_.push_back(hidden.sink(drop));
}

MobileMultiEmbyStore::~MobileMultiEmbyStore() {
    // The task may be absent, as it is reset on a change of member.
    if (layoutTask) layoutTask->cancel();
}

// --- The vault's stored form -----------------------------------------------------------------------

JSON MobileMultiEmbyStore::Vault::toJSON() const {
    JSON list = JSON::array();
    for (const auto& account : preferences.accounts) list.push_back(account.toJSON());
    JSON pairs = JSON::array();
    // Sessions are written as one flat array of id, session, id, session, so two sessions give
    // four elements.
    for (const auto& [id, session] : sessions) {
        pairs.push_back(id.uuidString());
        pairs.push_back(session.toJSON());
    }
    return JSON{{"schema", schema},
                {"preferences", JSON{{"accounts", std::move(list)}}},
                {"sessions", std::move(pairs)}};
}

// Decodes all or nothing: one malformed account, id or session refuses the whole vault. The schema
// number is only read here; applyVault decides whether it is accepted. A session without an
// account passes and is ignored by the merge.
std::optional<MobileMultiEmbyStore::Vault> MobileMultiEmbyStore::Vault::fromJSON(const JSON& object) {
    if (!object.is_object()) return std::nullopt;
    auto schema = object.find("schema");
    auto preferences = object.find("preferences");
    auto pairs = object.find("sessions");
    // Each lookup is compared with end before it is used, so the order within these tests matters.
    // An array of five elements is refused, since its last id would have no session.
    if (schema == object.end() || !schema->is_number_integer() || preferences == object.end() ||
        !preferences->is_object() || pairs == object.end() || !pairs->is_array() || pairs->size() % 2 != 0)
        return std::nullopt;
    auto list = preferences->find("accounts");
    if (list == preferences->end() || !list->is_array()) return std::nullopt;
    Vault vault;
    vault.schema = schema->get<std::int64_t>();
    for (const JSON& element : *list) {
        auto account = MobileEmbyAccount::fromJSON(element);
        if (!account) return std::nullopt;
        vault.preferences.accounts.push_back(std::move(*account));
    }
    // The even size checked above keeps i + 1 within the array.
    for (std::size_t i = 0; i < pairs->size(); i += 2) {
        const JSON& key = (*pairs)[i];
        if (!key.is_string()) return std::nullopt;
        auto id = platform::UUID::fromString(key.get<std::string>());
        auto session = EmbySession::fromJSON((*pairs)[i + 1]);
        if (!id || !session) return std::nullopt;
        // If an id occurs twice, the later session replaces the earlier.
        vault.sessions[*id] = std::move(*session);
    }
    return vault;
}

// For member 42 the keys are vault.42 and local.42. Being separate, the portal's cached copy can
// be removed without losing the local accounts.
std::string MobileMultiEmbyStore::remoteVaultKey(std::int64_t uid) { return "vault." + std::to_string(uid); }
std::string MobileMultiEmbyStore::localVaultKey(std::int64_t uid) { return "local." + std::to_string(uid); }

// Undoes the stored form step by step. A missing item and a damaged one both give nullopt, so
// callers treat a spoilt copy as none.
std::optional<MobileMultiEmbyStore::Vault> MobileMultiEmbyStore::readVault(const std::string& key) const {
    auto text = keychain.read(key);
    if (!text) return std::nullopt;
    auto bytes = platform::base64Decode(*text);
    if (!bytes) return std::nullopt;
    auto json = platform::parseJSON(*bytes);
    if (!json) return std::nullopt;
    return Vault::fromJSON(*json);
}

std::string MobileMultiEmbyStore::layoutKey(std::int64_t uid, std::string_view suffix) {
    // The suffix is appended without a separator, so it has to bring its own.
    return "varnu.ios.multi-emby.layout." + std::to_string(uid) + std::string(suffix);
}

std::string MobileMultiEmbyStore::routesKey(const platform::UUID& accountID) const {
    // The owner is part of the key, so two members with the same account id keep separate routes;
    // owner must be set before this is called.
    return "varnu.ios.external.routes." + std::to_string(owner) + "." + accountID.uuidString();
}

// Returns a copy, which tasks keep and compare with a new call after waiting. A removed session
// gives nullopt, which differs from any session, so removal is noticed as well as replacement.
std::optional<EmbySession> MobileMultiEmbyStore::currentSession(const platform::UUID& accountID) const {
    auto found = sessions.find(accountID);
    if (found == sessions.end()) return std::nullopt;
    return found->second;
}

}  // namespace varnu
