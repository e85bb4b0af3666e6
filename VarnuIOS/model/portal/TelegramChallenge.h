#pragma once
// A Telegram bot sign-in request: the challenge to poll, the bot link to open and its lifetime.
// Read by parseTelegramChallenge (PortalParsers.h). A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace varnu {

struct TelegramChallenge {
    std::string challenge;
    std::optional<platform::URL> deepLink;  // absent when the text forms no URL
    std::int64_t expiresIn = 300;            // seconds
    bool operator==(const TelegramChallenge&) const = default;
};

}  // namespace varnu
