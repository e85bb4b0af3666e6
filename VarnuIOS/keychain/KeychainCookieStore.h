#pragma once
// KeychainCookieStore: a cookie jar kept as one JSON document in one keychain generic-password
// item (the portal client keeps its copy of the portal cookies here: service
// "com.varnu.ios.portal", account "portal-cookies"). The document is a JSON array with one object
// per cookie: "name", "value", "domain", "path" (texts), "expiresAt" (seconds since 2001-01-01
// UTC, left out for a session cookie) and "secure" (boolean).
//
// A value record without state: every call is one synchronous exchange with the process keychain
// (platform::Keychain::shared()) and may run on any thread. A load followed by a save is not
// atomic; the portal client serialises that on its own executor.
#include <string>
#include <vector>

#include "Platform/Network/HTTPCookie.h"
#include "Platform/Security/KeychainQuery.h"

namespace varnu {

struct KeychainCookieStore {
    std::string service;
    std::string account;

    // The query that names the item (service and account); no data requested.
    platform::KeychainQuery baseQuery() const { return platform::KeychainQuery{service, account, false, false}; }

    // The stored cookies in stored order. Never throws: a missing, locked or unreadable item, or a
    // document that does not decode (one bad record discards it all), gives an empty list; a
    // damaged item (a file of other bytes) is removed, with a line on standard error.
    // Records of which no cookie can be made (empty name or domain, control characters or ";" in
    // the name or value) are skipped. Expired cookies are returned too; the caller decides.
    std::vector<platform::HTTPCookie> load() const;

    // Replaces the document with these cookies, in order: updates the item's data, or adds the item
    // (readable after first unlock, this device only) when there is none or in place of a damaged
    // one. An empty list stores
    // "[]". Throws CookieStoreError with the keychain's status, or JSONEncoder::InvalidValue for a
    // cookie text that is not UTF-8 (before the keychain is touched).
    void save(const std::vector<platform::HTTPCookie>& cookies) const;

    // Deletes the item; the status is ignored.
    void deleteItem() const;

    bool operator==(const KeychainCookieStore&) const = default;
};

}  // namespace varnu
