#include "VarnuIOS/keychain/SecureTextStore.h"

#include <cstdio>

#include "Platform/Foundation/UTF8Validation.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/keychain/SecureTextError.h"

namespace varnu {

using namespace platform;

std::optional<std::string> SecureTextStore::read(std::string_view key) const {
    std::optional<KeychainItem> item;
    KeychainQuery query{service, std::string(key), true, false};
    const OSStatus status = Keychain::shared()->copyMatching(query, &item);
    if (status == errSecDecode) {
        // Nothing of a damaged item can be read again: it goes, and reads as none from now on.
        const bool removed = Keychain::shared()->deleteItem(query) == errSecSuccess;
        std::fprintf(stderr, "varnu: the keychain item %s/%.*s is damaged; %s\n", service.c_str(),
                     static_cast<int>(key.size()), key.data(), removed ? "it is removed" : "it could not be removed");
    }
    if (status != errSecSuccess || !item || !item->data) return std::nullopt;
    std::string text = stringFromData(*item->data);
    if (!detail::isValidUTF8(text)) return std::nullopt;
    return text;
}

void SecureTextStore::write(std::string_view text, std::string_view key) const {
    auto keychain = Keychain::shared();
    Data data = dataFromString(text);
    KeychainQuery query{service, std::string(key), false, false};
    OSStatus status = keychain->update(query, KeychainAttributesToUpdate{data, std::nullopt});
    if (status == errSecSuccess) return;
    // A damaged item (cut short, overwritten) can be neither read nor updated: the new text
    // replaces it, or no later write could ever store one.
    if (status == errSecDecode && keychain->deleteItem(query) == errSecSuccess) status = errSecItemNotFound;
    if (status == errSecItemNotFound) {
        OSStatus added = keychain->add(KeychainItem{service, std::string(key), data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly});
        if (added != errSecSuccess) throw SecureTextError::keychain(added);
        return;
    }
    throw SecureTextError::keychain(status);
}

void SecureTextStore::remove(std::string_view key) const {
    Keychain::shared()->deleteItem(KeychainQuery{service, std::string(key), false, false});
}

}  // namespace varnu
