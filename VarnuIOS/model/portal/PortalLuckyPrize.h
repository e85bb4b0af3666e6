#pragma once
// One segment of the lucky wheel, drawn in the server's order. A value record; any thread.
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalLuckyPrize {
    std::string key;
    std::string icon = "✦";
    std::string label = "奖项";
    std::string detail;  // "description"; may be empty

    // The key when not empty, else the label.
    const std::string& id() const { return key.empty() ? label : key; }
    static PortalLuckyPrize fromJSON(const platform::JSON& object);
    bool operator==(const PortalLuckyPrize&) const = default;
};

}  // namespace varnu
