#pragma once
// The avatar address of a member object of a portal reply (chat messages, game seats). Pure; any
// thread.
#include <optional>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"

namespace varnu {

// The first present key of "avatarUrl", "avatar_url", "avatar", "photoUrl" (later keys are not
// tried even when its value is unusable); the value is a text, or an object whose "url" (else
// "src") is a text; trimmed; empty gives none; otherwise read relative to `base` and made
// absolute, none when it forms no URL.
std::optional<platform::URL> chatAvatarURL(const platform::JSON& object, const platform::URL& base);

}  // namespace varnu
