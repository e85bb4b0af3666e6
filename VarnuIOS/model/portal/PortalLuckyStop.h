#pragma once
// One drawn stop of a lucky-wheel batch. A value record; any thread.
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalLuckyStop {
    std::string key{};  // matched against a prize's key
    std::string icon = "✦";
    std::string label = "奖励";
    bool rare = false;

    static PortalLuckyStop fromJSON(const platform::JSON& object);
    bool operator==(const PortalLuckyStop&) const = default;
};

}  // namespace varnu
