#pragma once
// The two kinds of download client the app controls. Its raw value is the word the portal's
// configuration copies carry. A plain enumeration; any thread.
#include <optional>
#include <string_view>

namespace varnu {

enum class DownloaderKind { qbittorrent, transmission };

std::string_view rawValue(DownloaderKind kind);  // "qbittorrent", "transmission"
std::optional<DownloaderKind> downloaderKindFromRawValue(std::string_view text);

}  // namespace varnu
