#pragma once
// EmbyPlaybackMarker: one chapter or intro/credits marker of an item. Identity: `type` + "-" +
// `startMilliseconds`. Stored as {"type", "startMilliseconds", "name"}, all required. A plain value.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbyPlaybackMarker {
    std::string type;
    std::int64_t startMilliseconds = 0;
    std::string name;

    bool operator==(const EmbyPlaybackMarker&) const = default;

    std::string id() const;

    platform::JSON toJSON() const;
    static std::optional<EmbyPlaybackMarker> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
