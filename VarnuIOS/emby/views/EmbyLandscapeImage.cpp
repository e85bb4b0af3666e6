/*
 * Chooses artwork addresses for an item by two separate paths. For drawing, body() takes the first
 * address from artworkAddress() and hands it to the cached image as it stands, without a size. For
 * a list of candidates, candidateURLs() passes each address through sizedURL(), which rounds the
 * wanted height with sizeBucket().
 */
#include "VarnuIOS/emby/views/EmbyLandscapeImage.h"

#include <algorithm>

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/emby/views/CachedRemoteImage.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Changes ASCII letters only; other bytes, such as those of UTF-8 text, stay as they are.
std::string lowered(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

}  // namespace

// Rounds up to the next step, so 181 gives 360 and nearby heights share one address. Above 720 the
// result is 1200, which is also the ceiling: 2000 still gives 1200.
int EmbyLandscapeImage::sizeBucket(int height) {
    if (height <= 180) return 180;
    if (height <= 360) return 360;
    if (height <= 720) return 720;
    return 1200;
}

std::optional<std::string> EmbyLandscapeImage::sizedURL(const std::string& url, int height) {
    if (url.empty()) return std::nullopt;
    auto components = platform::URLComponents::parse(url);
    if (!components) return std::nullopt;
    // Only the path is tested, in any case, so "/images/" in a query does not count. Other
    // addresses go back as the original text, not rebuilt from their parts.
    if (lowered(components->path()).find("/images/") == std::string::npos) return url;
    std::vector<platform::URLQueryItem> items = components->queryItems().value_or(
        std::vector<platform::URLQueryItem>{});
    // Old limits go first, or they would stand beside the new one. For height 400 the query
    // "width=300&tag=x" becomes "tag=x&maxHeight=720".
    std::erase_if(items, [](const platform::URLQueryItem& item) {
        const std::string name = lowered(item.name);
        return name == "maxheight" || name == "maxwidth" || name == "height" || name == "width";
    });
    items.push_back({"maxHeight", std::to_string(sizeBucket(height))});
    components->setQueryItems(items);
    auto sized = components->url();
    if (!sized) return std::nullopt;
    return sized->absoluteString();
}

std::vector<std::string> EmbyLandscapeImage::candidateURLs(const EmbyMediaItem& item, int height) {
    std::vector<std::string> texts = item.landscapeArtworkURLs.value_or(std::vector<std::string>{});
    texts.push_back(item.backdropURL);
    std::vector<std::string> candidates;
    for (const auto& text : texts) {
        auto sized = sizedURL(text, height);
        // Repeats are compared after sizing, so two addresses that differed only in their size
        // items count as one, and the earlier keeps its place.
        if (!sized || std::find(candidates.begin(), candidates.end(), *sized) != candidates.end()) continue;
        candidates.push_back(std::move(*sized));
    }
    return candidates;
}

// Empty texts are skipped at each stage, so a list holding only empty ones falls through to the
// backdrop. The poster is a last resort here, while candidateURLs() leaves it out.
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
