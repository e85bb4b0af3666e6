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
    auto url = address ? CachedRemoteImage::address(*address) : std::nullopt;
    // Without a handler the picture's inputs stay comparable, so an unchanged one needs no new body.
    Node image = onImage_ ? view<CachedRemoteImage>(url, ContentMode::fill, "photo", onImage_)
                          : view<CachedRemoteImage>(url, ContentMode::fill, "photo");
    image.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    return image;
}

}  // namespace varnu
