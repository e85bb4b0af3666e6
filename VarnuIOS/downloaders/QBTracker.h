#pragma once
// One tracker of a qBittorrent task. A plain value.
#include <cstdint>
#include <string>

namespace varnu {

struct QBTracker {
    std::string url;
    std::int64_t status = 0;  // the WebUI tracker status code
    std::string message;
    std::int64_t seeds = 0;
    std::int64_t peers = 0;
    std::int64_t leeches = 0;

    bool operator==(const QBTracker&) const = default;
};

}  // namespace varnu
