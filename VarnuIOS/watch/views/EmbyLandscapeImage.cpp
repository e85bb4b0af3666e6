/*
 * Chooses, sizes and shows the wide artwork of an item. A body run turns the item into a list of
 * sized addresses, draws at once from image_ or from a bitmap already encoded in memory, and
 * attaches a task that walks the same list through the cache. The task answers by writing image_
 * and portrait_, which later body runs read before they look in memory. The poster has its turn
 * after every candidate has failed, and portrait_ records that it is what is shown.
 */
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/EmptyArtwork.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "VarnuIOS/watch/views/PosterPicture.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

using LandscapePicture = std::shared_ptr<const Bitmap>;

// Changes the ASCII letters A to Z and leaves other bytes alone, so UTF-8 text stays intact and
// the result does not depend on the locale.
std::string lowered(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

}  // namespace

// Rounds up to a step, so that views of nearly the same height ask for the same address: 200 and
// 360 both give 360. Zero or less gives 180, and anything above 720 gives 1200.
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
    // The test looks at the path alone; "/images/" inside a query does not count. The text goes
    // back as it came, not rebuilt from its components.
    if (lowered(components->path()).find("/images/") == std::string::npos) return url;
    std::vector<platform::URLQueryItem> items = components->queryItems().value_or(
        std::vector<platform::URLQueryItem>{});
    // Former size items go first, or the address would carry two limits. At height 300,
    // "?MaxWidth=400&tag=a" becomes "?tag=a&maxHeight=360".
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
        // Repeats are compared after sizing, so two addresses that differ only in their size items
        // count as one. An item without a backdrop adds an empty text here, which sizedURL turns
        // into none.
        if (!sized || std::find(candidates.begin(), candidates.end(), *sized) != candidates.end()) continue;
        candidates.push_back(std::move(*sized));
    }
    return candidates;
}

bool EmbyLandscapeImage::isLandscape(const PosterImage& image) {
    // The height test comes first to keep the division from a zero. The limit itself is outside:
    // 125 by 100 is not landscape, 126 by 100 is.
    return image.height > 0 && static_cast<double>(image.width) / image.height > 1.25;
}

Node EmbyLandscapeImage::body() {
    std::shared_ptr<EmbyPosterImageCache> cache = posterImageCacheOf(environment());
    std::vector<platform::URL> candidates;
    std::string identity;
    for (const auto& text : candidateURLs(item_, height_)) {
        if (auto url = platform::URL::parse(text)) candidates.push_back(std::move(*url));
        // The identity takes the sized texts, also one that does not parse, so another size bucket
        // changes it for image addresses. The poster is added below because the task falls back to
        // it.
        identity += text;
    }
    identity += item_.posterURL;

    // A candidate the cache holds in memory (and the window already has) shows before the task
    // has answered.
    LandscapePicture image = image_.get();
    bool portrait = portrait_.get();
    if (!image) {
        for (const auto& url : candidates) {
            auto held = cache->memoryImage(url);
            if (!held || !isLandscape(*held)) continue;
            // This is a lookup that encodes nothing, so body stays cheap; a picture in memory
            // without a bitmap is left to the task.
            if (auto shown = encodedPosterBitmap(held)) {
                image = std::move(shown);
                portrait = false;
            }
            // Stops at the first landscape picture in memory even when it has no bitmap, so a
            // later candidate is not put in its place.
            break;
        }
    }
    Node content = image ? Image(image).resizable().scaledTo(portrait ? ContentMode::fit : ContentMode::fill)
                         : view<EmptyArtwork>("film.stack", AppTheme::accent());
    content.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});

    auto imageBinding = image_.binding();
    auto portraitBinding = portrait_.binding();
    // The task runs on after body has returned, so it gets its own copies and the two bindings
    // instead of the view itself.
    const ImageHandler onImage = onImage_;
    const std::string poster = item_.posterURL;
    const int height = height_;
    // The task sits on a frame that stays the same node while its content changes kind.
    Node frame = ZStack({content});
    frame.task(identity, TaskPriority::userInitiated,
               [cache, candidates, poster, height, imageBinding, portraitBinding, onImage]() -> Task<void> {
                   for (const auto& url : candidates) {
                       auto answer = co_await cache->cachedImage(url);
                       // Cancellation is asked again after each wait: without that, a task that
                       // was given up meanwhile could still write its picture over a newer one.
                       if (platform::isCancelled()) co_return;
                       if (!answer.first || !isLandscape(*answer.first)) continue;
                       LandscapePicture shown = co_await posterPicture(answer.first);
                       if (platform::isCancelled()) co_return;
                       if (!shown) continue;
                       imageBinding.set(shown);
                       // A true left by an earlier poster would make body fit this picture instead
                       // of filling the frame.
                       portraitBinding.set(false);
                       if (onImage) onImage(answer.first);
                       // The second part of the answer tells that the copy is stale. A current
                       // copy ends the task here, and later candidates are not loaded.
                       if (!answer.second) co_return;
                       // A stale copy: refreshed quietly, replaced only by a landscape picture.
                       auto fresh = co_await cache->image(url);
                       // A refresh that fails, or brings an upright picture, leaves the one
                       // already shown in place.
                       if (platform::isCancelled() || !fresh || !isLandscape(*fresh)) co_return;
                       LandscapePicture freshShown = co_await posterPicture(fresh);
                       if (platform::isCancelled() || !freshShown) co_return;
                       imageBinding.set(std::move(freshShown));
                       if (onImage) onImage(fresh);
                       co_return;
                   }
                   // No landscape candidate: the poster, whole, whatever its shape.
                   auto sized = sizedURL(poster, height);
                   // An empty or unreadable poster text gives no address; the task then ends with
                   // the states untouched, so the empty artwork stays if nothing was shown.
                   auto url = sized ? platform::URL::parse(*sized) : std::nullopt;
                   if (!url) co_return;
                   auto answer = co_await cache->cachedImage(*url);
                   if (platform::isCancelled() || !answer.first) co_return;
                   LandscapePicture shown = co_await posterPicture(answer.first);
                   if (platform::isCancelled() || !shown) co_return;
                   imageBinding.set(std::move(shown));
                   portraitBinding.set(true);
                   if (onImage) onImage(answer.first);
               });
    return frame;
}

}  // namespace varnu
