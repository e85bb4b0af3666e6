#pragma once
// One file of a qBittorrent task. `index` is the file's position in the torrent (what priority
// calls send); `priority` the WebUI file priority (0 skip, 1 normal, 6 high, 7 maximal).
#include <cstdint>
#include <string>

namespace varnu {

struct QBTaskFile {
    std::int64_t index = 0;
    std::string name;
    std::int64_t size = 0;
    double progress = 0;
    std::int64_t priority = 0;

    bool operator==(const QBTaskFile&) const = default;
};

}  // namespace varnu
