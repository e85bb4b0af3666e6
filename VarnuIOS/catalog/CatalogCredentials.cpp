/*
 * Searches a JSON value at any depth and throws at the first member key or text that holds a
 * credential. Keys are judged by isCredentialKey; texts by isCredentialURLText, which asks for an
 * http(s) start before it has the URL parsed. Both word lists are lower-case, and candidates are
 * lower-cased before the comparison, so letter case does not matter. Nothing is changed or
 * remembered between calls.
 */
#include "VarnuIOS/catalog/CatalogCredentials.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLComponents.h"

namespace varnu {

using platform::CocoaError;
using platform::JSON;

namespace {

// Entries must be lower-case ASCII: isCredentialKey compares them with folded bytes, so an entry
// with a capital letter would never match.
constexpr std::array<std::string_view, 9> forbiddenKeys = {"userdata",      "accesstoken", "api_key",
                                                           "apikey",        "authorization", "cookie",
                                                           "password",      "playbackurl", "directstreamurl"};
constexpr std::array<std::string_view, 7> forbiddenQueryNames = {"api_key", "apikey",        "access_token", "accesstoken",
                                                                 "token",   "authorization", "x-emby-token"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
    for (auto entry : list) {
        if (entry == text) return true;
    }
    return false;
}

bool hasHTTPScheme(std::string_view text) {
    auto startsWith = [&](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

bool urlCarriesCredentials(std::string_view text) {
    auto components = platform::URLComponents::parse(text);
    if (!components) return false;  // a text that does not parse is accepted
    if (components->percentEncodedUser() || components->percentEncodedPassword()) return true;
    if (auto items = components->queryItems()) {
        for (const auto& item : *items) {
            if (contains(forbiddenQueryNames, lowercasedKey(item.name))) return true;
        }
    }
    return false;
}

void check(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::object:
            for (const auto& [key, member] : value.items()) {
                // The key is tested before its member is walked, so a credential key is refused
                // whatever its value, null included.
                if (isCredentialKey(key)) throw CocoaError(CocoaError::fileReadCorruptFile);
                check(member);
            }
            break;
        case JSON::value_t::array:
            for (const auto& element : value) check(element);
            break;
        case JSON::value_t::string:
            if (isCredentialURLText(value.get_ref<const std::string&>()))
                throw CocoaError(CocoaError::fileReadCorruptFile);
            break;
        default: break;
    }
}

}  // namespace

std::string lowercasedKey(std::string_view key) {
    std::string lower(key);
    bool ascii = true;
    for (char& c : lower) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The loop stops at the first non-ASCII byte with `lower` half folded, so the platform starts
    // again from the untouched `key`.
    return ascii ? lower : platform::lowercased(key);
}

void rejectCredentials(const JSON& value) { check(value); }

bool isCredentialKey(std::string_view key) {
    // Most keys are plain ASCII of another length than every credential key: no lower-cased copy.
    bool ascii = true;
    for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        for (auto entry : forbiddenKeys) {
            if (entry.size() != key.size()) continue;
            bool same = true;
            for (std::size_t i = 0; same && i < key.size(); ++i) {
                char c = key[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                same = c == entry[i];
            }
            if (same) return true;
        }
        return false;
    }
    return contains(forbiddenKeys, lowercasedKey(key));
}

bool isCredentialURLText(std::string_view text) { return hasHTTPScheme(text) && urlCarriesCredentials(text); }

}  // namespace varnu
