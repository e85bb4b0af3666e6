#include "VarnuIOS/portal/DownloaderKind.h"

namespace varnu {

std::string_view rawValue(DownloaderKind kind) { return kind == DownloaderKind::qbittorrent ? "qbittorrent" : "transmission"; }

std::optional<DownloaderKind> downloaderKindFromRawValue(std::string_view text) {
    if (text == "qbittorrent") return DownloaderKind::qbittorrent;
    if (text == "transmission") return DownloaderKind::transmission;
    return std::nullopt;
}

}  // namespace varnu
