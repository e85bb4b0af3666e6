/*
 * Shows one poster by trying its candidate addresses in turn until the cache yields a picture. The
 * load runs in a task tied to the address and reports through two states, the picture and a
 * finished flag, from which body picks what to draw.
 */
#include "VarnuIOS/resources/SitePosterImage.h"

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

std::vector<platform::URL> SitePosterImage::candidateURLs(std::string_view url) {
    return SitePosterDiskCache::shared()->settings().posterCandidateURLs(url);
}

Node SitePosterImage::body() {
    Node shown;
    if (const auto& picture = image_.get()) {
        shown = Image(picture);
        shown.resizable().scaledTo(contentMode_);
    } else {
        shown = Image(finished_.get() ? symbol_ : std::string("photo"));
        shown.foregroundStyle(AppTheme::accent());
    }
    shown.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});

    auto image = image_.binding();
    auto finished = finished_.binding();
    // The cache keeps a poster no larger than this page shows it, in its device pixels.
    const double displayScale = environment().displayScale;
    // The closure takes copies and bindings instead of the view itself.
    shown.task(AnyEquatable(url_), TaskPriority::userInitiated,
               [url = url_, publicOnly = publicOnly_, displayScale, image, finished]() -> Task<void> {
                   // State outlasts a change of address, so the previous poster and failure mark
                   // are cleared first.
                   if (image.get()) image.set(nullptr);
                   if (finished.get()) finished.set(false);
                   std::shared_ptr<SitePosterDiskCache> cache = SitePosterDiskCache::shared();
                   const auto candidates = candidateURLs(url);
                   for (const auto& candidate : candidates) {
                       if (platform::isCancelled()) co_return;
                       SitePosterDiskCache::Image got = co_await cache->image(candidate, publicOnly, displayScale);
                       // Checked again after the wait, so a cancelled load cannot put its picture
                       // over that of the load which replaced it.
                       if (platform::isCancelled()) co_return;
                       if (got) {
                           image.set(std::move(got));
                           co_return;
                       }
                   }
                   // Reached also with no candidates at all; success returns earlier and leaves
                   // the flag false.
                   finished.set(true);
               });
    return shown;
}

}  // namespace varnu
