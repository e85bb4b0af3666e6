#pragma once
// Placeholder until the downloader subsystem lands: its error line. Main executor only.
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"

namespace varnu {

class DownloaderModel {
public:
    platform::Published<std::optional<std::string>> errorMessage;
};

}  // namespace varnu
