#pragma once
// Which account's avatar a screen stands for: the signed-in member's account id (0 for nobody) and
// the portal base URL text. The root view hands it down under avatarOwnerScopeKey. A value record.
#include <cstdint>
#include <string>
#include <string_view>

namespace varnu {

struct AvatarOwnerScope {
    std::int64_t accountID = 0;
    std::string environment;
    bool operator==(const AvatarOwnerScope&) const = default;
};

// The environment key of the scope (the platform's AvatarOwnerScopeKey).
inline constexpr std::string_view avatarOwnerScopeKey = "AvatarOwnerScopeKey";

}  // namespace varnu
