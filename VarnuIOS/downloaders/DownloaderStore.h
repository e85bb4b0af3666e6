#pragma once
// DownloaderStore: the member's downloaders kept on the device between launches. The list of
// configurations is one JSON array (binary data) under `key` in the defaults; each password is a
// keychain item of `secure`'s service whose account is the configuration's id. Passwords never
// enter the defaults document. No cache: every load reads both stores, every save writes both.
// Owned by DownloaderModel, which calls it on the main executor only; the defaults object must
// outlive it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/portal/DownloaderConfig.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct DownloaderStore {
    using Entry = std::pair<DownloaderConfig, std::string>;  // a configuration and its password

    platform::UserDefaults* defaults = nullptr;
    SecureTextStore secure;
    std::string key;

    // The stored pairs in list order. No data, data that is not a JSON array of complete
    // configurations (every one of the eight keys with its type), gives an empty list and leaves
    // the data in place. A missing or unreadable password reads as the empty text. Never fails.
    std::vector<Entry> load() const;

    // Writes every password (also empty ones) to the keychain in order, then the configurations
    // as the JSON array. A failing keychain write stops there and throws SecureTextError: the
    // passwords before it stay written, the list is untouched. Throws JSONEncoder::InvalidValue
    // for a text that is not UTF-8.
    void save(const std::vector<Entry>& entries) const;

    // The JSON form of the list (the eight keys of each configuration); the parse of it.
    static platform::Data encode(const std::vector<DownloaderConfig>& configs);
    static std::optional<std::vector<DownloaderConfig>> decode(const platform::Data& data);
};

}  // namespace varnu
