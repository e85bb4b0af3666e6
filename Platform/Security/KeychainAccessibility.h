#pragma once
// When a keychain item may be read, as the platform's accessibility attribute. The stand-in
// records it with the item (it is data here: files are readable whenever the process runs), so
// callers and tests can see what an item was created with.
#include <optional>
#include <string_view>

namespace platform {

enum class KeychainAccessibility {
    whenUnlocked,                    // the platform's default for new items
    afterFirstUnlock,
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,  // what the app's stores ask for
    whenPasscodeSetThisDeviceOnly,
};

std::string_view rawValue(KeychainAccessibility accessibility);  // "afterFirstUnlockThisDeviceOnly", ...
std::optional<KeychainAccessibility> keychainAccessibilityFromRawValue(std::string_view raw);

}  // namespace platform
