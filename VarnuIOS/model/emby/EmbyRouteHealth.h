#pragma once
// EmbyRouteHealth: the last test result of a route (not stored). A plain value.
#include <cstdint>
#include <string>

namespace varnu {

struct EmbyRouteHealth {
    bool testing = false;
    bool reachable = false;
    std::int64_t latencyMilliseconds = 0;
    std::string message;

    bool operator==(const EmbyRouteHealth&) const = default;
};

}  // namespace varnu
