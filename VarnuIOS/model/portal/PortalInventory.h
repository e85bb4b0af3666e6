#pragma once
// The member's item-card counts (invite and rename cards) inside a profile. A value record; any
// thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalInventory {
    std::optional<std::int64_t> inviteCards;  // absent when the portal gave no usable count
    std::optional<std::int64_t> renameCards;

    // The value under the profile's "inventory" key (nullptr when missing): an object gives an
    // inventory, even with both counts absent; anything else gives none.
    static std::optional<PortalInventory> fromJSON(const platform::JSON* value);
    bool operator==(const PortalInventory&) const = default;
};

// A non-negative count under `key` of `object`: a JSON number (not a boolean) that is a whole
// value from 0 below 2^63 (12.0 counts as 12), or a strict decimal text of 0 or more; anything
// else, or a missing key, gives none.
std::optional<std::int64_t> inventoryCount(std::string_view key, const platform::JSON& object);

}  // namespace varnu
