#include "VarnuIOS/keychain/SecureTextStore.h"

#include "Platform/Foundation/UTF8Validation.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/keychain/SecureTextError.h"

namespace varnu {

using namespace platform;

std::optional<std::string> SecureTextStore::read(std::string_view key) const {
    std::optional<KeychainItem> item;
    KeychainQuery query{service, std::string(key), true, false};
    if (Keychain::shared()->copyMatching(query, &item) != errSecSuccess || !item || !item->data) return std::nullopt;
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
