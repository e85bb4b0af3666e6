#include "VarnuIOS/watch/views/CachedRemoteImage.h"

#include <utility>

#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/EmptyArtwork.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "VarnuIOS/watch/views/PosterLoadOrder.h"
#include "VarnuIOS/watch/views/PosterPicture.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

using Picture = std::shared_ptr<const Bitmap>;

}  // namespace

std::optional<platform::URL> CachedRemoteImage::address(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return platform::URL::parse(text);
}

void CachedRemoteImage::setLoadRank(Node& node, int rank) {
    node.environment([rank](EnvironmentValues& values) { values.values[loadRankKey] = rank; });
}

void CachedRemoteImage::Awaited::reset(std::string to) {
    if (picture) picture->fail();  // a request held for it ends (a picture already given stays given)
    address = std::move(to);
    picture = address.empty() ? nullptr : std::make_shared<AwaitedPicture>();
}

int CachedRemoteImage::loadRank(const EnvironmentValues& environment) { return environment.value<int>(loadRankKey, 0); }

Node CachedRemoteImage::body() {
    std::shared_ptr<EmbyPosterImageCache> cache = posterImageCacheOf(environment());
    PosterLoadOrder* order = &PosterLoadOrder::shared();
    if (auto it = environment().objects.find(std::type_index(typeid(PosterLoadOrder)));
        it != environment().objects.end()) {
        order = static_cast<PosterLoadOrder*>(it->second.get());
    }
    const Color& accent = AppTheme::accent();
    // A poster the cache holds decoded (and already encoded for the window) shows in the first
    // frame, before the task has answered.
    Picture image = image_.get();
    if (!image && url_ && !failed_.get()) image = encodedPosterBitmap(cache->memoryImage(*url_));
    const std::string key = url_ ? url_->absoluteString() : std::string();
    // The awaited picture of this address serves while it is what the view shows (or has nothing
    // yet): a refreshed picture or another address is shown as a picture of its own.
    std::shared_ptr<Awaited> slot = awaited_.get();
    if (!slot) slot = std::make_shared<Awaited>();
    Awaited& awaited = *slot;
    if (awaited.picture && (awaited.address != key || (image && awaited.picture->picture() != image) ||
                            awaited.picture->outcome() == AwaitedPicture::Outcome::failed)) {
        awaited.reset();
    }
    Node content;
    if (!url_ || (!image && failed_.get())) {
        awaited.reset();
        content = view<EmptyArtwork>(placeholderSymbol_, accent);
    } else if (image && !awaited.picture) {
        content = Image(image).resizable().scaledTo(contentMode_);
    } else {
        if (!awaited.picture) awaited.reset(key);
        Node picture = Image(image, awaited.picture).resizable().scaledTo(contentMode_);
        content = image ? picture : ZStack({ProgressView().tint(accent), picture});
    }
    const std::shared_ptr<AwaitedPicture> held = awaited.picture;

    auto imageBinding = image_.binding();
    auto failedBinding = failed_.binding();
    const std::optional<platform::URL> url = url_;
    const ImageHandler onImage = onImage_;
    // The task sits on a frame that stays the same node while its content changes kind, so that
    // showing the answer does not restart the load.
    Node frame = ZStack({content});
    // Where the page shows the frame decides when a picture not in memory loads: those in sight
    // go before those the rows hold out of it.
    std::shared_ptr<PosterLoadOrder::Place> place = place_.get();
    if (!place) place = std::make_shared<PosterLoadOrder::Place>();
    place->setRank(loadRank(environment()));
    frame.onScrollVisibilityChange([place](bool visible) { place->setVisible(visible); });
    frame.task(key, TaskPriority::userInitiated,
               [cache, order, place, url, imageBinding, failedBinding, onImage, held]() -> Task<void> {
                   if (!url) {
                       imageBinding.set(nullptr);
                       failedBinding.set(false);
                       co_return;
                   }
                   PosterLoadOrder::Turn turn;
                   if (!cache->memoryImage(*url)) {
                       turn = co_await order->turn(place);
                       if (platform::isCancelled()) co_return;
                   }
                   auto lookup = cache->cachedImage(*url);
                   auto answer = co_await platform::withTaskCancellationHandler(std::move(lookup), turn.releaser());
                   turn.release();
                   if (platform::isCancelled()) co_return;
                   Picture shown = co_await posterPicture(answer.first);
                   if (platform::isCancelled()) co_return;
                   // The page's request for it is answered now, beside the render that follows.
                   if (held) held->fulfil(shown);
                   imageBinding.set(shown);
                   failedBinding.set(!shown);
                   if (shown && onImage) onImage(answer.first);
                   if (!answer.second) co_return;
                   // A stale copy: refresh it quietly; a failed refresh leaves it on screen.
                   auto fresh = co_await cache->image(*url);
                   if (!fresh || platform::isCancelled()) co_return;
                   Picture freshShown = co_await posterPicture(fresh);
                   if (!freshShown || platform::isCancelled()) co_return;
                   imageBinding.set(std::move(freshShown));
                   failedBinding.set(false);
                   if (onImage) onImage(fresh);
               });
    return frame;
}

}  // namespace varnu
