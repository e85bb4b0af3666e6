#pragma once
// A short chat line a player sent over a game table, from the app or another client. A value
// record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalCloudLine {
    std::string id;
    std::string key;
    std::string icon = "💬";
    std::string label = "台词";
    std::string headline;
    std::string line;
    std::string audioKey;
    std::string senderName = "社区玩家";
    std::string senderSource = "telegram";
    std::int64_t sentAtMilliseconds = 0;  // "sentAtMs"

    // None when "id" or "line" is not a non-empty text.
    static std::optional<PortalCloudLine> fromJSON(const platform::JSON& object);
    // A list of objects (else empty); dropped entries leave no gap, order kept.
    static std::vector<PortalCloudLine> listFromJSON(const platform::JSON* value);
    bool operator==(const PortalCloudLine&) const = default;
};

}  // namespace varnu
