#pragma once
// EmbyLocalPrecacheState: the figures of the on-device block cache of the stream being played, as
// the Emby model publishes them (not stored). A plain value.
#include <cstdint>
#include <string>

namespace varnu {

struct EmbyLocalPrecacheState {
    bool remoteAllowed = true;
    std::string remoteMessage;
    std::int64_t storedBytes = 0;
    std::int64_t cacheReadBytes = 0;
    std::int64_t upstreamReadBytes = 0;

    bool operator==(const EmbyLocalPrecacheState&) const = default;
};

}  // namespace varnu
