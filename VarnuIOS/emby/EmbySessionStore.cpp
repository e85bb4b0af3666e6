#include "VarnuIOS/emby/EmbySessionStore.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using namespace platform;

std::optional<EmbySession> EmbySessionStore::load() const {
    if (holdsNothing()) return std::nullopt;
    std::optional<KeychainItem> item;
    KeychainQuery query{service, account, true, false};
    if (Keychain::shared()->copyMatching(query, &item) != errSecSuccess || !item || !item->data) return std::nullopt;
    auto json = parseJSON(*item->data);
    if (!json) return std::nullopt;
    return EmbySession::fromJSON(*json);
}

void EmbySessionStore::save(const EmbySession& session) const {
    if (holdsNothing()) return;
    Data data = JSONEncoder().encode(session.toJSON());
    auto keychain = Keychain::shared();
    KeychainQuery query{service, account, false, false};
    OSStatus status = keychain->update(query, KeychainAttributesToUpdate{data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly});
    if (status == errSecItemNotFound) {
        status = keychain->add(KeychainItem{service, account, data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly});
    }
    if (status != errSecSuccess) throw ZeroRerid::message("无法安全保存 Emby 会话");
}

void EmbySessionStore::clear() const {
    if (holdsNothing()) return;
    Keychain::shared()->deleteItem(KeychainQuery{service, account, false, false});
}

}  // namespace varnu
