#include "VarnuIOS/emby/views/EmbyLandscapeImage.h"

#include "VarnuIOS/emby/views/CachedRemoteImage.h"

namespace varnu {

using namespace platform::ui;

std::optional<std::string> EmbyLandscapeImage::artworkAddress(const EmbyMediaItem& item) {
    if (item.landscapeArtworkURLs) {
        for (const auto& url : *item.landscapeArtworkURLs) {
            if (!url.empty()) return url;
        }
    }
    if (!item.backdropURL.empty()) return item.backdropURL;
    if (!item.posterURL.empty()) return item.posterURL;
    return std::nullopt;
}

Node EmbyLandscapeImage::body() {
    auto address = artworkAddress(item_);
    Node image = view<CachedRemoteImage>(address ? CachedRemoteImage::address(*address) : std::nullopt,
                                         ContentMode::fill, "photo");
    image.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    return image;
}

}  // namespace varnu
