#pragma once
// EmbySessionStore: the community's Emby session across launches, in one keychain generic-password
// item (service "com.varnu.ios.emby", account "session") whose data is the session's JSON form,
// readable after first unlock, on this device only. A value record without state: each call is
// one synchronous exchange with the process keychain (platform::Keychain::shared()); the main-
// thread Emby model makes them.
#include <optional>
#include <string>

namespace varnu {

struct EmbySession;

struct EmbySessionStore {
    std::string service = "com.varnu.ios.emby";
    std::string account = "session";

    // A store that holds nothing: load() gives none, save() and clear() touch no item. The models
    // lent to the member's own servers take it, so that their sign-in, sign-out or account reset
    // can never overwrite or delete the community server's stored session.
    static EmbySessionStore none() { return EmbySessionStore{"", ""}; }
    bool holdsNothing() const { return service.empty(); }

    bool operator==(const EmbySessionStore&) const = default;

    // The stored session; none when there is no item, it cannot be read or its data is not a
    // session (the item is left in place). A damaged item (a file of other bytes, which no read can
    // ever give again) is removed, with a line on standard error. Never throws.
    std::optional<EmbySession> load() const;
    // Replaces the stored session (updates the item, or adds it when there is none or in place of
    // a damaged one). Throws
    // ZeroRerid message "无法安全保存 Emby 会话" when the keychain refuses; the previous item
    // stays.
    void save(const EmbySession& session) const;
    // Deletes the item; the result is not looked at.
    void clear() const;
};

}  // namespace varnu
