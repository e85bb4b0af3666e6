#pragma once
// A download-client connection saved in the app (its password is kept apart, in the keychain).
// A plain value; any thread.
#include <string>

#include "VarnuIOS/portal/DownloaderKind.h"

namespace varnu {

struct DownloaderConfig {
    std::string id;
    DownloaderKind kind = DownloaderKind::qbittorrent;
    std::string name;
    std::string url;
    std::string username;
    std::string group;
    bool hideURL = false;
    bool isDefault = false;
    bool operator==(const DownloaderConfig&) const = default;
};

}  // namespace varnu
