#pragma once
// The display-name resolver of the signed-in member's profile (`PortalProfile.resolveDisplayName`).
// The portal may send a forum nickname, a display name with its origin, only Telegram names, or no
// usable name; a later answer may also drop the member's forum name or replace it by the generic
// "Varnu <uid>". The resolver picks the best name by a fixed precedence and remembers the last real
// forum name per portal and site uid in the defaults store, so such a later answer still shows it.
// Stateless; any thread (the defaults store is thread-safe).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

// The member's name for an account object of a portal answer; never empty. `portalAddress` is
// the absolute text of the portal client's base URL, exactly as the client holds it. Writes the
// remembered forum name when the answer carries a real one; never fails.
std::string resolveProfileDisplayName(const platform::JSON& account, std::string_view portalAddress,
                                      platform::UserDefaults& defaults);

// The site uid of an account object: "varnuUid" as a number (fraction cut off) or as a strict
// decimal text (not trimmed); none when missing, unreadable or below 1.
std::optional<std::int64_t> profileSiteUID(const platform::JSON& account);

// "varnu.identity.forum-name." + the lower-case SHA-256 hex of the portal address + "." + uid.
std::string rememberedForumNameKey(std::string_view portalAddress, std::int64_t uid);

// "Varnu " followed by the uid in decimal.
std::string genericProfileName(std::int64_t uid);

}  // namespace varnu
