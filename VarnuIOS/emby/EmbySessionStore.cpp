#include "VarnuIOS/emby/EmbySessionStore.h"

#include <nlohmann/json.hpp>

#include <cstdio>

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
    const OSStatus status = Keychain::shared()->copyMatching(query, &item);
    if (status == errSecDecode) {
        // Nothing of a damaged item can be read again: it goes, and reads as no session from now on.
        const bool removed = Keychain::shared()->deleteItem(query) == errSecSuccess;
        std::fprintf(stderr, "varnu: the keychain item %s/%s is damaged; %s\n", service.c_str(), account.c_str(),
                     removed ? "it is removed" : "it could not be removed");
    }
    if (status != errSecSuccess || !item || !item->data) return std::nullopt;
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
    // A damaged item (cut short, overwritten) can be neither read nor updated: the new session
    // replaces it, or no later sign-in could ever be kept.
    if (status == errSecDecode && keychain->deleteItem(query) == errSecSuccess) status = errSecItemNotFound;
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
