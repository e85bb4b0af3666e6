#pragma once
// EmbyLandscapeImage: the landscape artwork of an item (episode stills, backdrops of the item or
// its series) filling its frame through the poster cache. Its candidates (the item's landscape
// artwork list, then its backdrop, asked in the size bucket of `height`) are tried one after the
// other; the first that gives a landscape picture (wider than 1.25 times its height) is shown, and
// refreshed quietly when the cache's copy is stale. Square or upright pictures offered as
// candidates are passed over, not cropped. Without one the item's poster is shown whole (fitted),
// whatever its shape; without that the empty artwork. A candidate the cache holds in memory shows
// in the first frame. The image handler receives each decoded picture the view starts to show
// (not the first frame's). The cache is the environment's EmbyPosterImageCache when an ancestor
// provides one, else the shared one. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Bitmap.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct PosterImage;

class EmbyLandscapeImage : public platform::ui::View {
public:
    using ImageHandler = std::function<void(std::shared_ptr<const PosterImage>)>;
    EmbyLandscapeImage(EmbyMediaItem item, int height, ImageHandler onImage = {})
        : item_(std::move(item)), height_(height), onImage_(std::move(onImage)) {}

    // Wider than 1.25 times its height (and not empty).
    static bool isLandscape(const PosterImage& image);
    // The landscape candidates of an item in display order: its landscape artwork list, then its
    // backdrop, each sized for `height`; those that give no address and later repeats dropped.
    static std::vector<std::string> candidateURLs(const EmbyMediaItem& item, int height);
    // An Emby image address asked in the size bucket of `height` (180, 360, 720, 1200): its size
    // items ("maxHeight", "maxWidth", "height", "width", any case) replaced by one "maxHeight" at
    // the end; another address unchanged; none for an empty or unreadable text.
    static std::optional<std::string> sizedURL(const std::string& url, int height);
    static int sizeBucket(int height);

    platform::ui::Node body() override;

private:
    EmbyMediaItem item_;
    int height_;
    ImageHandler onImage_;
    platform::ui::State<std::shared_ptr<const platform::ui::Bitmap>> image_{this, nullptr};
    platform::ui::State<bool> portrait_{this, false};
};

}  // namespace varnu
