#pragma once
// EmbyRoute: one saved address (line) of the community's server. Identity: `id`. Stored as a JSON
// object with the three field names as keys, all required. A plain value; any thread.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbyRoute {
    std::string id;
    std::string name;
    std::string url;

    bool operator==(const EmbyRoute&) const = default;

    platform::JSON toJSON() const;
    static std::optional<EmbyRoute> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
