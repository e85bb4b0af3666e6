#pragma once
// One edit of tasks: `kind` names the setting; only its fields are read (`path`, `category`,
// `tags`, or both limits in bytes per second, 0 or less meaning none). A plain value.
#include <cstdint>
#include <string>
#include <vector>

#include "VarnuIOS/downloaders/DownloaderTaskEditKind.h"

namespace varnu {

struct DownloaderTaskEdit {
    DownloaderTaskEditKind kind = DownloaderTaskEditKind::path;
    std::string path;
    std::string category;
    std::vector<std::string> tags;
    std::int64_t downloadLimit = 0;
    std::int64_t uploadLimit = 0;

    bool operator==(const DownloaderTaskEdit&) const = default;
};

}  // namespace varnu
