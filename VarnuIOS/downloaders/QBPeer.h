#pragma once
// One connected peer of a qBittorrent task, keyed by the address the WebUI gives it.
#include <cstdint>
#include <string>

namespace varnu {

struct QBPeer {
    std::string address;
    std::string client;
    double progress = 0;
    std::int64_t downloadSpeed = 0;
    std::int64_t uploadSpeed = 0;
    std::string flags;

    bool operator==(const QBPeer&) const = default;
};

}  // namespace varnu
