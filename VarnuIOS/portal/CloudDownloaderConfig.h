#pragma once
// A copy of a download-client connection stored on the portal, password included (the feature
// exists to carry it between devices). A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/portal/DownloaderKind.h"

namespace varnu {

struct CloudDownloaderConfig {
    std::int64_t id = 0;  // at least 1
    DownloaderKind kind = DownloaderKind::qbittorrent;
    std::string name;     // trimmed, never empty
    std::string url;      // trimmed, never empty
    std::string username;
    std::string password;
    std::string group = "default";
    bool hideURL = false;
    bool isDefault = false;

    // One stored copy, or none when the object does not describe a usable one: "kind" (any case)
    // must name a kind, "id" must be a JSON number of at least 1, "name" and "url" texts that are
    // not blank. Never throws.
    static std::optional<CloudDownloaderConfig> fromJSON(const platform::JSON& object);

    bool operator==(const CloudDownloaderConfig&) const = default;
};

// The copies under `key` of a reply, in order, skipping unusable ones; empty unless the value is
// an array of objects only.
std::vector<CloudDownloaderConfig> cloudDownloaderConfigs(const platform::JSON& reply, std::string_view key);

}  // namespace varnu
