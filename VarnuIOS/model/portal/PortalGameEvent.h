#pragma once
// One entry of a game table's event log. A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalGameEvent {
    std::string id;
    std::string type = "action";
    std::string label;
    std::string actorName;
    std::int64_t amount = 0;
    double total = 0;  // a number, or a text read as a decimal number; else 0

    // None when the entry's "id" is not a non-empty text.
    static std::optional<PortalGameEvent> fromJSON(const platform::JSON& object);
    // A list of objects (else empty); entries without id are dropped, order kept.
    static std::vector<PortalGameEvent> listFromJSON(const platform::JSON* value);
    bool operator==(const PortalGameEvent&) const = default;
};

}  // namespace varnu
