/*
 * Keeps a cookie list as one JSON array in a single keychain item, so a save replaces the whole
 * list and a load reads it whole. Reading checks twice: decodeRecords refuses a document of the
 * wrong shape entirely, while httpCookie drops single records that make no usable cookie. Failures
 * differ by direction: load answers them with an empty list, save throws the keychain's status.
 * Both delete an item that the keychain reports as undecodable.
 */
#include "VarnuIOS/keychain/KeychainCookieStore.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/keychain/CookieStoreError.h"

namespace varnu {

using namespace platform;

namespace {

// The stored form of one cookie.
struct CookieRecord {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::optional<double> expiresAt;  // seconds since 2001-01-01 UTC
    bool secure = false;

    // None for a record no cookie can be made of: an empty name or domain, or a name or value that
    // would break the Cookie header it is later written into.
    std::optional<HTTPCookie> httpCookie() const {
        auto unsafe = [](const std::string& text) {
            // Bytes are taken as unsigned, so the bytes of UTF-8 text above 0x7f are not mistaken
            // for control characters. A tab is refused, a space is not.
            for (unsigned char c : text) {
                if (c < 0x20 || c == 0x7f || c == ';') return true;
            }
            return false;
        };
        // Only the name may not hold '=', as the first one ends the name in a Cookie header; a
        // value such as "a=b" is kept.
        if (name.empty() || domain.empty() || unsafe(name) || unsafe(value) || name.find('=') != std::string::npos) return std::nullopt;
        HTTPCookie cookie;
        cookie.name = name;
        cookie.value = value;
        cookie.domain = domain;
        cookie.path = path;
        if (expiresAt) cookie.expiresDate = Date(*expiresAt).systemClockTime();
        cookie.isSecure = secure;
        return cookie;
    }
};

// All or nothing: one element with a missing or mistyped field makes the whole document
// unreadable, and load then returns no cookies. Types are tested before each get, which would
// throw on a mismatch.
std::optional<std::vector<CookieRecord>> decodeRecords(const Data& bytes) {
    auto document = parseJSON(bytes);
    if (!document || !document->is_array()) return std::nullopt;
    std::vector<CookieRecord> records;
    for (const auto& element : *document) {
        if (!element.is_object()) return std::nullopt;
        CookieRecord record;
        for (auto [key, target] : {std::pair{"name", &record.name}, std::pair{"value", &record.value},
                                   std::pair{"domain", &record.domain}, std::pair{"path", &record.path}}) {
            auto it = element.find(key);
            if (it == element.end() || !it->is_string()) return std::nullopt;
            *target = it->get<std::string>();
        }
        auto secure = element.find("secure");
        if (secure == element.end() || !secure->is_boolean()) return std::nullopt;
        record.secure = secure->get<bool>();
        // A missing or null expiry both leave the cookie without an expiry date; any other value
        // that is not a number rejects the document.
        auto expires = element.find("expiresAt");
        if (expires != element.end() && !expires->is_null()) {
            if (!expires->is_number()) return std::nullopt;
            record.expiresAt = expires->get<double>();
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

std::vector<HTTPCookie> KeychainCookieStore::load() const {
    auto query = baseQuery();
    query.returnData = true;
    std::optional<KeychainItem> item;
    const OSStatus status = Keychain::shared()->copyMatching(query, &item);
    if (status == errSecDecode) {
        // Nothing of a damaged item can be read again: it goes, and reads as no cookies from now on.
        const bool removed = Keychain::shared()->deleteItem(baseQuery()) == errSecSuccess;
        std::fprintf(stderr, "varnu: the keychain item %s/%s is damaged; %s\n", service.c_str(), account.c_str(),
                     removed ? "it is removed" : "it could not be removed");
    }
    // A missing item, a refused read and the damaged item just handled all end here, so a caller
    // cannot tell them from an empty list.
    if (status != errSecSuccess || !item || !item->data) return {};
    auto records = decodeRecords(*item->data);
    if (!records) return {};
    std::vector<HTTPCookie> cookies;
    for (const auto& record : *records) {
        if (auto cookie = record.httpCookie()) cookies.push_back(std::move(*cookie));
    }
    return cookies;
}

void KeychainCookieStore::save(const std::vector<HTTPCookie>& cookies) const {
    // Created as an array explicitly, so an empty list is stored as [] and not as null, which
    // decodeRecords would refuse.
    JSON document = JSON::array();
    for (const auto& cookie : cookies) {
        JSON record = {{"name", cookie.name}, {"value", cookie.value}, {"domain", cookie.domain}, {"path", cookie.path},
                       {"secure", cookie.isSecure}};
        // Written as seconds from the same reference date that httpCookie reads back; without an
        // expiry the field is left out.
        if (cookie.expiresDate) record["expiresAt"] = Date::fromSystemClock(*cookie.expiresDate).timeIntervalSinceReferenceDate();
        document.push_back(std::move(record));
    }
    Data bytes = JSONEncoder().encode(document);
    auto keychain = Keychain::shared();
    // Update comes first, because adding an item that exists fails as a duplicate; the add below
    // runs only when there is nothing to update.
    OSStatus status = keychain->update(baseQuery(), KeychainAttributesToUpdate{bytes, std::nullopt});
    if (status == errSecSuccess) return;
    // A damaged item (cut short, overwritten) can be neither read nor updated: the new document
    // replaces it, or no later save could ever keep a cookie.
    if (status == errSecDecode && keychain->deleteItem(baseQuery()) == errSecSuccess) status = errSecItemNotFound;
    if (status == errSecItemNotFound) {
        // With this accessibility the item can be read while the device is locked, once it has
        // been unlocked after a restart, and it does not move to another device.
        OSStatus added = keychain->add(KeychainItem{service, account, bytes, KeychainAccessibility::afterFirstUnlockThisDeviceOnly});
        if (added != errSecSuccess) throw CookieStoreError::keychain(added);
        return;
    }
    throw CookieStoreError::keychain(status);
}

// The status is dropped, so deleting an item that is not there passes silently, as does a deletion
// the keychain refuses.
void KeychainCookieStore::deleteItem() const { Keychain::shared()->deleteItem(baseQuery()); }

}  // namespace varnu
