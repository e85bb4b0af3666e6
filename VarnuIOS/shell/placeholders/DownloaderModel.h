#pragma once
// Placeholder until the downloader subsystem lands: its error line and the configured clients. Main executor only.
#include <optional>
#include <string>
#include <vector>

#include "Platform/Combine/Published.h"

namespace varnu {

class DownloaderModel {
public:
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<std::vector<std::string>> servers;  // the configured download clients (names)
};

}  // namespace varnu
