#pragma once
// One kind of fodder on offer in the horse game; identified by its key, sent back as the feed
// action's "feedType". A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalHorseFeed {
    std::string key;
    std::string label;
    std::int64_t amount = 0;  // silver coins per feeding
    std::int64_t staminaGain = 0;
    std::int64_t moodGain = 0;
    std::int64_t satietyGain = 0;
    bool operator==(const PortalHorseFeed&) const = default;
};

}  // namespace varnu
