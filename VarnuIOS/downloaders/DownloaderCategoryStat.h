#pragma once
// The current rates of one category of tasks (bytes per second). A plain value.
#include <cstdint>
#include <string>

namespace varnu {

struct DownloaderCategoryStat {
    std::string label;
    std::int64_t downloadRate = 0;
    std::int64_t uploadRate = 0;

    bool operator==(const DownloaderCategoryStat&) const = default;
};

}  // namespace varnu
