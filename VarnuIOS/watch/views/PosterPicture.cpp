/*
 * Finds the cache a view reads through and turns a poster into a window picture, leaving the
 * caller's executor only when the image carries no encoded file.
 */
#include "VarnuIOS/watch/views/PosterPicture.h"

#include <typeindex>
#include <utility>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/UI/EnvironmentValues.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"

namespace varnu {

std::shared_ptr<EmbyPosterImageCache> posterImageCacheOf(const platform::ui::EnvironmentValues& environment) {
    if (auto it = environment.objects.find(std::type_index(typeid(EmbyPosterImageCache)));
        it != environment.objects.end()) {
        return std::static_pointer_cast<EmbyPosterImageCache>(it->second);
    }
    // The empty owner makes this pointer non-owning: dropping it never deletes the shared cache.
    return std::shared_ptr<EmbyPosterImageCache>(std::shared_ptr<void>(), &EmbyPosterImageCache::shared());
}

platform::Task<std::shared_ptr<const platform::ui::Bitmap>> posterPicture(std::shared_ptr<const PosterImage> image) {
    if (!image) co_return nullptr;
    if (!image->encoded.empty()) co_return posterBitmap(image);
    // The captured copy of `image` keeps its rows alive while the pool encodes.
    auto encode = [image] { return posterBitmap(image); };
    co_return co_await platform::blocking(std::move(encode));
}

}  // namespace varnu
