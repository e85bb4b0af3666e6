#pragma once
// EmbyEpisodeIdentity: the series title, season number (0 allowed) and episode number (1 or more)
// that episode classification finds for an item. A plain value.
#include <cstdint>
#include <string>

namespace varnu {

struct EmbyEpisodeIdentity {
    std::string title;
    std::int64_t season = 0;
    std::int64_t episode = 0;

    bool operator==(const EmbyEpisodeIdentity&) const = default;
};

}  // namespace varnu
