#pragma once
// EmbyPerson: one cast entry of an item. Identity: `id`. `imageURL` is ready to load while the
// record is in memory; its stored form never carries the access token (see EmbyImageToken.h).
// Stored as a JSON object with the four field names as keys, all required. A plain value.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbyPerson {
    std::string id;
    std::string name;
    std::string role;
    std::string imageURL;

    bool operator==(const EmbyPerson&) const = default;

    platform::JSON toJSON() const;
    static std::optional<EmbyPerson> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
