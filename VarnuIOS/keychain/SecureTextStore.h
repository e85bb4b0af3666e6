#pragma once
// SecureTextStore: secret texts of the app (downloader passwords, the site cookie, the vault of
// extra Emby servers), one keychain generic-password item per key: service = `service`, account =
// the key, data = the text's UTF-8 bytes. Items are created readable after first unlock, on this
// device only. A value record without state: every call is one synchronous exchange with the
// process keychain (platform::Keychain::shared()) and may run on any thread; callers that read,
// change and write back serialise that themselves.
#include <optional>
#include <string>
#include <string_view>

namespace varnu {

struct SecureTextStore {
    std::string service;

    // The text stored under `key`; none when there is no item, it cannot be read (locked, damaged)
    // or its bytes are not valid UTF-8. A damaged item (a file of other bytes, which no read can
    // ever give again) is removed, with a line on standard error. An item with empty data reads as
    // the empty text. Never throws.
    std::optional<std::string> read(std::string_view key) const;

    // Stores `text` under `key`: updates the item's data, or adds the item when there is none or
    // in place of a damaged one.
    // Throws SecureTextError carrying the keychain status of the failing update or add.
    void write(std::string_view text, std::string_view key) const;

    // Removes the item of `key`; a missing item or any failure is ignored.
    void remove(std::string_view key) const;

    bool operator==(const SecureTextStore&) const = default;
};

}  // namespace varnu
