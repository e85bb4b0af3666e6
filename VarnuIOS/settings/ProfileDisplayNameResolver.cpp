#include "VarnuIOS/settings/ProfileDisplayNameResolver.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"

namespace varnu {
namespace {

// A string value trimmed at both ends; any other value or a missing key gives the empty text.
std::string keyText(const platform::JSON& account, std::string_view key) {
    auto text = platform::readJSONText(account, key);
    return text ? platform::trimmingWhitespaceAndNewlines(*text) : std::string();
}

std::string withoutUID(const platform::JSON& account) {
    if (auto username = keyText(account, "telegramUsername"); !username.empty()) return username;
    std::string first = keyText(account, "telegramFirstName");
    std::string last = keyText(account, "telegramLastName");
    if (!first.empty() || !last.empty()) {
        if (first.empty()) return last;
        if (last.empty()) return first;
        return first + " " + last;
    }
    if (auto display = keyText(account, "displayName"); !display.empty()) return display;
    return "Telegram 用户";
}

}  // namespace

std::optional<std::int64_t> profileSiteUID(const platform::JSON& account) {
    const platform::JSON* value = platform::jsonMember(account, "varnuUid");
    // A number or a text of digits; true or false is no uid (it would read as account 1 or 0).
    if (!value || !(value->is_number() || value->is_string())) return std::nullopt;
    auto uid = platform::readJSONInt64(*value);  // strict decimal for texts: no trimming
    if (!uid || *uid < 1) return std::nullopt;
    return uid;
}

std::string rememberedForumNameKey(std::string_view portalAddress, std::int64_t uid) {
    return "varnu.identity.forum-name." + platform::SHA256::hexDigest(portalAddress) + "." + std::to_string(uid);
}

std::string genericProfileName(std::int64_t uid) { return "Varnu " + std::to_string(uid); }

std::string resolveProfileDisplayName(const platform::JSON& account, std::string_view portalAddress,
                                      platform::UserDefaults& defaults) {
    auto uid = profileSiteUID(account);
    if (!uid) return withoutUID(account);

    const std::string key = rememberedForumNameKey(portalAddress, *uid);
    const std::string generic = genericProfileName(*uid);
    const std::string source = platform::lowercased(keyText(account, "displayNameSource"));
    const std::string nickname = keyText(account, "varnuNickname");

    std::string candidate;
    if (!nickname.empty()) {
        candidate = nickname;
    } else if (source == "varnu" || source == "forum") {
        candidate = keyText(account, "displayName");
    }

    // A real name, or the generic text sent as the nickname itself, is remembered and shown.
    if (!candidate.empty() && (candidate != generic || !nickname.empty())) {
        defaults.setString(key, candidate);
        return candidate;
    }
    if (auto remembered = defaults.stringForKey(key)) return *remembered;
    return generic;
}

}  // namespace varnu
