#pragma once
// Keys of the environment values the chat views share. Main executor only, like the views.
#include <string_view>

namespace varnu {

// Bool, default true: animated member names may move. The chat timeline sets it true exactly while
// its list rests.
inline constexpr std::string_view chatNameAnimationsAllowedKey = "chatNameAnimationsAllowed";

}  // namespace varnu
